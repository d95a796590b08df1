// CSV imports: the reader shared by every upload (bank statements included), and the
// migration of books kept elsewhere as an opening balance and as entry lines.
//
// Both imports check the whole file before anything is written and post through
// creer_ecriture, so an imported entry is checked like a typed one and ends as a draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::imports {

using Rangee = std::vector<std::string>;

// Bounds of an uploaded file, beyond which it is refused as a whole.
inline constexpr size_t CELLULE_MAX = 1000;        // bytes of one cell
inline constexpr size_t COLONNES_MAX = 256;        // cells of one row
inline constexpr size_t CELLULES_MAX = 3'000'000;  // cells of the whole file

// The rows of a CSV file, each a list of cells as written (not trimmed).
//
// The bytes are read as UTF-8 (a leading byte-order mark dropped) or, when they are not valid
// UTF-8, as Latin-1. The separator is ";" when the text holds at least as many ";" as ",",
// otherwise ",". Double quotes enclose a cell, which may then hold separators and line breaks;
// a doubled quote inside stands for one. Rows whose cells are all blank are dropped; then the
// first row is dropped as a header when none of its cells from the third on is an amount (a
// row of fewer than three cells has none). Refused with a validation error when the file holds
// a NUL byte (it is no text) or goes beyond the bounds above.
std::vector<Rangee> _lire_csv(std::string_view contenu);

// `s` without the white space around it: what every cell goes through before it is read.
std::string _rogner(std::string_view s);

// True when `s` is not blank and parse_montant reads it ("1 250 000", "-500", "12,5").
bool _est_montant(std::string_view s);

// "15/1/2026" -> "2026-01-15": day/month/year in exactly three parts with a whole-number day
// and month, the year kept as written; nullopt when a date holding "/" does not split so. A
// text without "/" is returned trimmed, unchecked.
std::optional<std::string> _date_jma(std::string_view cellule);

// The account number of `cellule` (trimmed, cut at its first space), created with the title
// `intitule` (trimmed; "Compte {numero}" when blank), class = its first digit, when it does not
// exist yet. Does not commit. Refused with "Numéro de compte invalide : « {numero} »" when the
// number is not made of decimal digits only (or is longer than 30 of them).
std::string _assurer_compte(core::db::Connexion& con, std::string_view cellule,
                            std::string_view intitule = {});

struct ResultatBalance {
  int64_t ecriture_id = 0;
  int64_t lignes = 0;  // lines posted (accounts whose debit or credit is not 0)
};

// Posts the opening-balance file (account;title;debit;credit) as one draft entry of journal
// "AN" on the first day of `exercice`, labelled "Balance d'ouverture (import)", its lines
// labelled "Balance d'ouverture". Missing accounts are created. Refused with "Fichier vide.",
// with "Import annulé — corrigez d'abord : {the first five row errors joined by " · "}", or
// with the engine's message; a refusal rolls back the connection, so nothing is stored.
ResultatBalance importer_balance(core::db::Connexion& con, const rirudu::Exercice& exercice,
                                 std::string_view contenu);

// Posts the entries file (date;journal;piece;label;account;line label;debit;credit) and
// returns the number of entries posted. Rows sharing (date, journal in capitals, piece,
// label) make one entry, in the order of their first row; a blank piece is numbered, a
// blank label gives "Écriture importée". Row errors (columns, date, account, amount) are
// collected over the whole file and refuse it like importer_balance, storing nothing. Each
// entry is then posted and committed in turn: when the engine refuses one, its message is
// raised and the entries posted before it stay, with every account the file created.
int64_t importer_ecritures(core::db::Connexion& con, const rirudu::Exercice& exercice,
                           std::string_view contenu);

// The model file offered for download: "balance" gives the opening balance, any other name the
// entries. UTF-8 with a byte-order mark, every row ending with a line feed.
std::string modele(std::string_view nom);

}  // namespace services::imports
