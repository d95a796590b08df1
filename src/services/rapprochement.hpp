// Bank reconciliation of one bank account of the chart: the bank's statement is imported into
// `releve_banque`, each statement line is pointed against one ledger line of that account, and
// the state compares the statement's balance with the ledger's.
//
// A statement line's amount is signed: positive for money coming in (a debit of the bank
// account in the books), negative for money going out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace services::rapprochement {

// Largest amount of one statement line, so that the balances of an account always add up.
inline constexpr int64_t MONTANT_RELEVE_MAX = 10'000'000'000'000;

// A row of `releve_banque`; `ligne_id` is absent while the line is not pointed.
struct LigneReleve {
  int64_t id = 0;
  std::string compte;
  std::string date;
  std::string libelle;
  int64_t montant = 0;
  std::optional<int64_t> ligne_id;
};
void to_json(nlohmann::json& j, const LigneReleve& l);

// A ledger line of the bank account; `libelle` is the line's, or its entry's when empty.
struct LigneBanque {
  int64_t id = 0;
  int64_t debit = 0;
  int64_t credit = 0;
  std::string date;
  std::string piece;
  std::string libelle;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneBanque, id, debit, credit, date, piece, libelle)

struct CompteBancaire {
  std::string numero;
  std::string intitule;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CompteBancaire, numero, intitule)

// One row of a statement file read as a statement line (its `compte` left empty), or nullopt
// when the row is skipped: fewer than three cells, a date holding "/" that is not
// day/month/year, an amount of 0. Refused when the amount cannot be read or is beyond
// MONTANT_RELEVE_MAX.
std::optional<LigneReleve> _ligne_releve(const std::vector<std::string>& cellules);

// The accounts of the chart beginning with 52 or 53, of at least three characters, by number.
std::vector<CompteBancaire> comptes_bancaires(core::db::Connexion& con);

// Stores the statement file `contenu` for the bank account `compte` and commits; returns the
// number of lines stored. Rows of fewer than three cells, with a date holding "/" that is not
// day/month/year, with an amount of 0, or repeating a line of the account (same date, label and
// amount, also within the file) are skipped. The amount is credit - debit when the row has a
// fourth cell and its third or fourth is not blank, else the signed third cell ("−" read as
// "-"). Refused, with nothing stored, for an account that is not a bank account of the chart,
// for an amount that cannot be read or is beyond MONTANT_RELEVE_MAX, and by the CSV reader.
int64_t importer_releve(core::db::Connexion& con, std::string_view compte,
                        std::string_view contenu);

// The lines of the fiscal year (every status) on the accounts beginning with `compte` that no
// statement line carries, by entry date, entry id and line id. `limite` keeps the first ones.
std::vector<LigneBanque> lignes_banque_non_pointees(core::db::Connexion& con,
                                                    std::string_view compte, int64_t exercice_id,
                                                    std::optional<int64_t> limite = std::nullopt);

// Points each unpointed statement line of the account, by date, against the earliest unpointed
// ledger line of the year of exactly the same signed amount (debit - credit) not yet taken;
// commits and returns the number of pointings. Refused with "Compte bancaire inconnu : « … »."
// for an account that is not a bank account of the chart.
int64_t pointage_auto(core::db::Connexion& con, std::string_view compte, int64_t exercice_id);

// Points the statement line `releve_id` against the ledger line `ligne_id` and commits; neither
// account nor amount is compared. Refused with "Ligne de relevé introuvable." or "Ligne
// d'écriture introuvable." when either does not exist, changing nothing.
void pointer(core::db::Connexion& con, int64_t releve_id, int64_t ligne_id);
// Clears the pointing of the statement line and commits; an unknown line changes nothing.
void depointer(core::db::Connexion& con, int64_t releve_id);

struct EtatRapprochement {
  std::vector<LigneReleve> releve;  // every statement line of the account, by date then id
  int64_t solde_releve = 0;         // sum of their amounts
  int64_t solde_comptable = 0;      // debit - credit of the year on the accounts `compte...`
  int64_t ecart = 0;                // solde_comptable - solde_releve
  std::vector<LigneReleve> non_pointes_releve;
  std::vector<LigneBanque> non_pointes_rirudu;
  std::vector<LigneReleve> pointes;  // the pointed statement lines, newest (date, id) first
  // Sizes of the four lists, also when `limite` shortened them.
  int64_t nb_releve = 0;
  int64_t nb_non_pointes_releve = 0;
  int64_t nb_non_pointes_rirudu = 0;
  int64_t nb_pointes = 0;
};
void to_json(nlohmann::json& j, const EtatRapprochement& e);

// The reconciliation state of the account for the fiscal year: the statement side covers every
// line ever imported for the account, the ledger side the year only. `limite` keeps the first
// lines of each list (the balances and the sizes always cover everything).
EtatRapprochement etat_rapprochement(core::db::Connexion& con, std::string_view compte,
                                     int64_t exercice_id,
                                     std::optional<int64_t> limite = std::nullopt);

}  // namespace services::rapprochement
