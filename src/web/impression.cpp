/*
 * Turns the company, document and printing-date texts into one <style> element for the page
 * margins. style_impression passes each group of lines through chaine_css, which cleans and
 * escapes them, then places the results in the @page boxes. lignes_societe and ligne_exercice
 * prepare lines for that header, and empty lines may be passed on because chaine_css drops them.
 */
#include "web/impression.hpp"

#include <fmt/format.h>

#include "core/utils.hpp"

namespace web {

namespace {

bool blanc(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool a_echapper(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// A missing key or a value that is not a string, such as null, reads as the empty text.
std::string texte(const nlohmann::json& objet, const char* cle) {
  const auto it = objet.find(cle);
  return it != objet.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Cleans each line first, then escapes it: {"A & B", "", " C "} gives "A \26  B\A C", quotes
// included.
std::string chaine_css(const std::vector<std::string>& lignes) {
  std::string css = "\"";
  bool premiere = true;
  for (const auto& ligne : lignes) {
    std::string propre;
    for (const unsigned char c : ligne) {
      if (!blanc(c)) {
        propre += static_cast<char>(c);
      } else if (!propre.empty() && propre.back() != ' ') {
        propre += ' ';
      }
    }
    if (!propre.empty() && propre.back() == ' ') propre.pop_back();
    if (propre.empty()) continue;
    if (!premiere) css += "\\A ";
    premiere = false;
    for (const unsigned char c : propre) {
      if (a_echapper(c)) {
        // The space ends the escape. Without it, "<b" would become \3cb, a single code point,
        // instead of \3c followed by b.
        css += fmt::format("\\{:x} ", c);
      } else {
        css += static_cast<char>(c);
      }
    }
  }
  return css + '"';
}

std::string style_impression(const EnteteImpression& e) {
  // When there is no mention to print, the one line is empty, so the top-center box receives an
  // empty CSS string.
  const std::vector<std::string> provisoire = {e.provisoire ? std::string(MENTION_PROVISOIRE)
                                                            : std::string()};
  return fmt::format(
      "<style id=\"marges-impression\">@page {{ @top-left {{ content: {}; }} "
      "@top-center {{ content: {}; }} @top-right {{ content: {}; }} "
      "@bottom-left {{ content: {}; }} }}</style>",
      chaine_css(e.societe), chaine_css(provisoire), chaine_css(e.document),
      chaine_css({e.imprime}));
}

std::vector<std::string> lignes_societe(const nlohmann::json& entreprise) {
  std::vector<std::string> lignes = {texte(entreprise, "raison_sociale")};
  if (const auto ncc = texte(entreprise, "ncc"); !ncc.empty()) lignes.push_back("NCC " + ncc);
  if (const auto rccm = texte(entreprise, "rccm"); !rccm.empty()) lignes.push_back("RCCM " + rccm);
  return lignes;
}

std::string ligne_exercice(std::string_view date_debut, std::string_view date_fin) {
  return fmt::format("Exercice du {} au {}", core::utils::fmt_date(date_debut),
                     core::utils::fmt_date(date_fin));
}

}  // namespace web
