// CSV imports: the reader shared by every upload (bank statements included), and the
// migration of books kept elsewhere as an opening balance and as entry lines.
//
// Both imports are whole or nothing: every row and every entry of the file is checked first
// (the rows by the import, the entries by the posting engine's own checks), every error is
// reported at once with its row, and only a file without any error is posted, in the
// connection's one transaction. An imported entry is checked like a typed one and ends as a
// draft.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/erreurs.hpp"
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

// A row read with its number as a spreadsheet shows it: the records of the file counted from
// 1, the header and the blank rows included (a quoted cell holding a line break stays in its
// record).
struct RangeeNumerotee {
  size_t numero = 0;
  Rangee cellules;
};
// _lire_csv, each row with its number.
std::vector<RangeeNumerotee> _lire_csv_numerote(std::string_view contenu);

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

// ---- Opening balance and entries ----

// One error of a refused file: the row as a spreadsheet numbers it (0 when the error concerns
// the whole file), what identifies its entry (the date as written, the piece and the label;
// for an opening-balance row, the account and its title in `libelle`), and the message.
struct ErreurImport {
  size_t ligne = 0;
  std::string date;
  std::string piece;
  std::string libelle;
  std::string message;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ErreurImport, ligne, date, piece, libelle, message)

// The errors kept to show; beyond, they are only counted (a page listing them must stay small).
inline constexpr size_t ERREURS_GARDEES = 1000;

// A refused import. what() is "Import annulé — corrigez d'abord : " then the first five errors
// as "ligne {n} : {message}" joined by " · ", and " (… {total} erreurs en tout)" when there are
// more; a single error of the whole file (row 0) is its message alone. Nothing of the file is
// stored: the connection has been rolled back.
class ImportRefuse : public core::ErreurValidation {
 public:
  ImportRefuse(std::vector<ErreurImport> erreurs, size_t total);
  const std::vector<ErreurImport>& erreurs() const { return erreurs_; }
  size_t total() const { return total_; }  // every error found, kept or not

 private:
  std::vector<ErreurImport> erreurs_;
  size_t total_ = 0;
};

// Where an import stands, for a page that shows its progress: `etape` is "lecture" (`fait`
// and `total` in bytes), "controle" (rows), "verification" (entries checked by the engine) or
// "ecriture" (entries posted). Reported every thousand rows or entries, and at each end.
struct Avancement {
  std::string etape;
  size_t fait = 0;
  size_t total = 0;
};
using Suivi = std::function<void(const Avancement&)>;

// Optional third-party columns, after the columns of each file: the third party's code
// (blank: none), its type ("client", "fournisseur" or "autre") and its name. A code unknown
// to the company file is an error of its row unless the file gives its type: the third party
// is then created with that code, that type and the name given (the code when blank).

struct ResultatBalance {
  int64_t ecriture_id = 0;
  int64_t lignes = 0;  // lines posted (accounts whose debit or credit is not 0)
};

// Posts the opening-balance file (account;title;debit;credit[;third party;type;name]) as one
// draft entry of journal "AN" on the first day of `exercice`, labelled "Balance d'ouverture
// (import)", its lines labelled "Balance d'ouverture". Missing accounts and third parties are
// created. Does not commit: the caller commits, with its audit line. Refused with "Fichier
// vide.", with the line bound of an entry (more than rirudu::LIGNES_MAX_ECRITURE accounts with
// an amount) before anything is written, or with ImportRefuse (row errors, the engine's
// refusal of the entry); a refusal rolls back the connection, so nothing is stored.
ResultatBalance importer_balance(core::db::Connexion& con, const rirudu::Exercice& exercice,
                                 std::string_view contenu, const Suivi& suivi = {});

// Posts the entries file (date;journal;piece;label;account;line label;debit;credit[;third
// party;type;name]) and returns the number of entries posted. Rows sharing (date, journal in
// capitals, piece, label) make one entry, in the order of their first row; a blank piece is
// numbered, a blank label gives "Écriture importée". Every row is checked (columns, date,
// account, amounts, third party), then every entry whose rows are sound by the engine's
// checks (journal, date within the year, period lock, balance, lines); all errors are
// reported at once by ImportRefuse and nothing is stored. Otherwise every entry is posted in
// the connection's one transaction, which the caller commits once, with its audit line; a
// failure while posting rolls the whole import back.
int64_t importer_ecritures(core::db::Connexion& con, const rirudu::Exercice& exercice,
                           std::string_view contenu, const Suivi& suivi = {});

// The model file offered for download: "balance" gives the opening balance, any other name the
// entries. UTF-8 with a byte-order mark, every row ending with a line feed.
std::string modele(std::string_view nom);

}  // namespace services::imports
