// The trial balance and the general ledger printed whole: documents that the server cuts into
// A4 sheets of a fixed number of rows. Each sheet carries the company, the document, its
// fiscal year and its selection, the amounts brought from the sheets before it (« Report »),
// its rows, its own totals (« Total de la page ») and what it carries to the next sheet
// (« À reporter »), the last sheet the document's totals (« Totaux généraux »). The document
// is written while it is sent: the server holds one sheet at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/rirudu.hpp"
#include "web/routeur.hpp"

namespace web::routes {

// Rows on a sheet: the most that fits an A4 sheet (portrait for the trial balance, landscape
// for the ledger), and the least that may be asked.
inline constexpr int64_t LIGNES_FEUILLE_BALANCE = 52;
inline constexpr int64_t LIGNES_FEUILLE_GRAND_LIVRE = 32;
inline constexpr int64_t LIGNES_FEUILLE_MIN = 5;
// A printed book stops there: beyond it, a selection is narrowed, or downloaded.
inline constexpr int64_t FEUILLES_MAX = 1000;

// What every sheet of a printed book shows above its rows.
struct LivreImprime {
  std::string titre;                   // "Balance générale"
  std::vector<std::string> selection;  // what is printed, one line each
  services::rirudu::Exercice exercice;
  bool provisoire = false;  // the book counts draft entries
  std::string retour;       // the screen page of the same selection
  int64_t lignes_par_feuille = 0;
};

// The rows per sheet asked in the query's `lignes`, from LIGNES_FEUILLE_MIN to `maximum`;
// anything else (absent, not a whole number, out of that range) gives `maximum`.
int64_t lignes_par_feuille(const Contexte& ctx, int64_t maximum);

// The refusal, back to `livre.retour`, of a book of `nb_lignes` rows that would print on more
// than FEUILLES_MAX sheets; nullopt when it fits.
std::optional<Reponse> refus_trop_de_feuilles(Contexte& ctx, const LivreImprime& livre,
                                              int64_t nb_lignes);

// The printed trial balance `b`.
Reponse imprimer_balance(Contexte& ctx, LivreImprime livre, services::rirudu::Balance b);

// The printed ledger of `sel` in the fiscal year of `livre`, read while it is sent.
Reponse imprimer_grand_livre(Contexte& ctx, LivreImprime livre,
                             services::rirudu::SelectionGrandLivre sel);

}  // namespace web::routes
