// Search across a company file: accounts, third parties, entries, employees and fixed assets.
//
// Matching ignores case and accents (« kone » finds « Koné »): both sides are folded to
// lower-case ASCII letters. A query that reads as an amount (« 150000 », « 150 000 »,
// « 150 000 F ») also finds the entries with a line of that amount. Each kind returns at most
// `LIMITE_PAR_GENRE` results, the most recent entries first, so that one search costs a
// bounded amount of memory whatever the books hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace services::recherche {

inline constexpr size_t LIMITE_PAR_GENRE = 50;
// The longest query read, in bytes; a longer one is refused by the caller's form.
inline constexpr size_t LONGUEUR_MAX = 100;

struct Trouve {
  std::string titre;   // what the user recognises first: a number, a code, a piece
  std::string detail;  // a title, a name, a date and label
  std::string lien;    // the page of the item
  std::optional<int64_t> montant;  // entries found by their amount: that amount
};
void to_json(nlohmann::json& j, const Trouve& t);

struct Genre {
  std::string nom;  // « Comptes », « Tiers », « Écritures », « Salariés », « Immobilisations »
  std::vector<Trouve> resultats;
  bool tronque = false;  // more results exist than LIMITE_PAR_GENRE
};
void to_json(nlohmann::json& j, const Genre& g);

// Lower-case ASCII with the accents of French and of the region's names taken off; other
// bytes are kept as they are (so a search in another script still matches itself).
std::string replier(std::string_view texte);

// The amount a query reads as: digits with optional spaces between thousands (ASCII, no-break
// or narrow no-break) and an optional « F » or « FCFA » after. None for anything else.
std::optional<int64_t> montant_cherche(std::string_view q);

// Makes replier() an SQL function of `con`, replier(texte), so that filters run in the queries.
void installer_replier(core::db::Connexion& con);

// The kinds with at least one result, in the order above. An empty or blank query gives none.
std::vector<Genre> rechercher(core::db::Connexion& con, std::string_view q);

}  // namespace services::recherche
