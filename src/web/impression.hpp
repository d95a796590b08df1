// The texts printed in the page margins of every sheet of a document: the company, the
// document and its fiscal year at the top, the printing date at the bottom (the page number
// beside it comes from static/impression.css). The server writes them into the page as a
// style sheet of @page margin boxes, so that they print without any script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace web {

struct EnteteImpression {
  std::vector<std::string> societe;   // the company, its NCC, its RCCM: one line each
  std::vector<std::string> document;  // the title, the fiscal year, the selection
  std::string imprime;                // "Imprimé le 16/11/2026"
  bool provisoire = false;            // the document counts draft entries
};

inline constexpr std::string_view MENTION_PROVISOIRE =
    "Provisoire — comprend des écritures en brouillard";

// The lines given as one CSS string, quotes included, a line break ("\A ") between lines:
// each line's runs of white space (a line break typed in a name) made one space, empty lines
// left out, and every character that could end the string, the declaration or the <style>
// element around it (quote, backslash, < > &, control characters) written as a CSS escape.
std::string chaine_css(const std::vector<std::string>& lignes);

// A <style> element giving the margin boxes of every printed sheet their texts.
std::string style_impression(const EnteteImpression& e);

// The lines of the company of the page context `entreprise` (raison_sociale, ncc, rccm).
std::vector<std::string> lignes_societe(const nlohmann::json& entreprise);

// "Exercice du 01/01/2026 au 31/12/2026" for dates "AAAA-MM-JJ".
std::string ligne_exercice(std::string_view date_debut, std::string_view date_fin);

}  // namespace web
