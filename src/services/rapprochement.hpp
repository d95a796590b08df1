// Bank reconciliation of one bank account of the chart: the bank's statement is imported into
// `releve_banque` (its balances kept in `releve_import`), each statement line is pointed
// against one ledger line of that account, and the state compares, at the statement's closing
// date, the statement's balance with the ledger's and explains the gap by what is not pointed.
//
// A statement line's amount is signed: positive for money coming in (a debit of the bank
// account in the books), negative for money going out.
//
// The ledger lines that can be pointed are those of the fiscal year and of the years before
// it (a cheque issued on 30 December clears in January), never the carry-forward lines of
// journal "AN", which move no money.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::rapprochement {

// Largest amount of one statement line, so that the balances of an account always add up.
inline constexpr int64_t MONTANT_RELEVE_MAX = 10'000'000'000'000;
// The automatic pointing pairs lines at most so many days apart: 10 unless the form says
// otherwise, never more than 31.
inline constexpr int64_t FENETRE_DEFAUT = 10;
inline constexpr int64_t FENETRE_MAX = 31;
// The account proposed against a bank line that takes money out (fees, agios, charges).
inline constexpr std::string_view COMPTE_FRAIS = "631";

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
// `anterieure` marks a line of an earlier fiscal year than the one reconciled.
struct LigneBanque {
  int64_t id = 0;
  int64_t debit = 0;
  int64_t credit = 0;
  std::string date;
  std::string piece;
  std::string libelle;
  int64_t ecriture_id = 0;
  bool anterieure = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneBanque, id, debit, credit, date, piece, libelle,
                                   ecriture_id, anterieure)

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

// What a row marking a balance of the statement says ("Solde initial", "Ancien solde",
// "Solde final", "Nouveau solde", "Solde au 31/01/2026"...): `ouverture` for an opening
// balance, `cloture` for a closing one, neither for a bare "Solde" (its place in the file
// tells). nullopt for a row that marks no balance, or whose amount cell is blank.
struct SoldeMarque {
  enum class Sorte { ouverture, cloture, selon_place } sorte = Sorte::selon_place;
  std::string date;  // as _date_jma reads it; empty when the cell is blank or unreadable
  int64_t montant = 0;
};
std::optional<SoldeMarque> _solde_marque(const std::vector<std::string>& cellules);

// The accounts of the chart beginning with 52 or 53, of at least three characters, by number.
std::vector<CompteBancaire> comptes_bancaires(core::db::Connexion& con);

// ---- Statement import ----

// The balances of a statement as the import form gives them; each absent one is taken from
// the rows of the file that mark it.
struct SoldesReleve {
  std::optional<int64_t> ouverture;
  std::optional<int64_t> cloture;
  std::string date_cloture;  // "AAAA-MM-JJ"; empty: the marked row's date, else the last line's
};

// A statement as imported (a row of `releve_import`): its account, the dates of its first and
// last lines (the closing date when given), its balances when known, the lines the file held
// and those it added.
struct ReleveImporte {
  int64_t id = 0;
  std::string compte;
  std::string date_debut;
  std::string date_fin;
  std::optional<int64_t> solde_ouverture;
  std::optional<int64_t> solde_cloture;
  int64_t nb_lignes = 0;
  int64_t nb_stockees = 0;
  std::string fichier;
};
void to_json(nlohmann::json& j, const ReleveImporte& r);

struct ResultatImport {
  int64_t stockees = 0;              // lines added to the account
  int64_t lues = 0;                  // movement lines the file holds
  std::optional<int64_t> releve_id;  // the statement kept; absent for a file without lines
};

// Stores the statement file `contenu` for the bank account `compte`, keeps its balances, and
// commits. Rows of fewer than three cells, with a date holding "/" that is not day/month/year,
// or with an amount of 0 are skipped; rows marking a balance (_solde_marque) give the balances
// the form leaves blank and are not lines. The amount is credit - debit when the row has a
// fourth cell and its third or fourth is not blank, else the signed third cell ("−" read as
// "-").
//
// A line (date, label, amount) is stored as many times as the file holds it beyond the times
// the account already holds it: two genuine identical fees of one day are both kept, and the
// same file imported again stores nothing. The statement is kept once: importing it again
// with the same dates and balances adds no second one. Without a closing balance, the opening
// balance plus the file's lines gives it.
//
// Refused, with nothing stored, for an account that is not a bank account of the chart, for
// an amount that cannot be read or is beyond MONTANT_RELEVE_MAX, by the CSV reader, for a
// closing date that is no real day, and when the opening balance plus the file's lines is
// not the closing balance.
ResultatImport importer_releve(core::db::Connexion& con, std::string_view compte,
                               std::string_view contenu, const SoldesReleve& soldes,
                               std::string_view fichier = {});
// The same without balances; returns the number of lines stored.
int64_t importer_releve(core::db::Connexion& con, std::string_view compte,
                        std::string_view contenu);

// The statements imported for the account, latest closing date first.
std::vector<ReleveImporte> releves_importes(core::db::Connexion& con, std::string_view compte);
// The statement `id`, or nullopt.
std::optional<ReleveImporte> lire_releve_importe(core::db::Connexion& con, int64_t id);

// ---- Lists ----

// What the lists of the page keep: entry or statement dates from `du` to `au` (empty: no
// bound), and lines of `montant` (compared without its sign) when given.
struct Filtre {
  std::string du;
  std::string au;
  std::optional<int64_t> montant;
};

template <class T>
struct Liste {
  std::vector<T> lignes;  // the page asked for
  int64_t nb = 0;         // lines of the whole selection
  int64_t total = 0;      // their sum (statement amounts, or ledger debit - credit), saturated
};

// The unpointed lines of the account that the filter keeps, by date then id, `limite` of them
// from `decalage`.
Liste<LigneReleve> releve_non_pointe(core::db::Connexion& con, std::string_view compte,
                                     const Filtre& filtre, int64_t limite = -1,
                                     int64_t decalage = 0);

// The lines of the fiscal year and of the entries dated before it on the accounts beginning
// with `compte` (a prefix compared as text) that no statement line carries, other than the
// lines of journal "AN", by entry date, entry id and line id. `limite` keeps the first ones.
std::vector<LigneBanque> lignes_banque_non_pointees(core::db::Connexion& con,
                                                    std::string_view compte, int64_t exercice_id,
                                                    std::optional<int64_t> limite = std::nullopt);
// The same, filtered and paged, with the size and the sum of the whole selection.
Liste<LigneBanque> ecritures_non_pointees(core::db::Connexion& con, std::string_view compte,
                                          int64_t exercice_id, const Filtre& filtre,
                                          int64_t limite = -1, int64_t decalage = 0);

// A statement line and the ledger line it is pointed against.
struct Paire {
  LigneReleve releve;
  LigneBanque ligne;
};
void to_json(nlohmann::json& j, const Paire& p);

// The pointed statement lines of the account that the filter keeps (on the statement line's
// date and amount), newest first, each beside its ledger line.
Liste<Paire> paires_pointees(core::db::Connexion& con, std::string_view compte,
                             const Filtre& filtre, int64_t limite = -1, int64_t decalage = 0);

// ---- Pointing ----

// Points unpointed statement lines of the account against unpointed ledger lines
// (lignes_banque_non_pointees) of exactly the same signed amount whose dates are at most
// `fenetre` days apart: the nearest dates first, then, at the same distance, a common
// reference in the labels (rirudu::references: a cheque or invoice number), then the earlier
// lines. Commits; the pairs made are kept as the account's last automatic pointing. Returns
// their number. Refused with "Compte bancaire inconnu : « … »." for an account that is not a
// bank account of the chart, and with a message for a window outside 0 to FENETRE_MAX.
int64_t pointage_auto(core::db::Connexion& con, std::string_view compte, int64_t exercice_id,
                      int64_t fenetre = FENETRE_DEFAUT);
// The pairs of the account's last automatic pointing still pointed so, by statement date.
Liste<Paire> dernier_pointage_auto(core::db::Connexion& con, std::string_view compte,
                                   int64_t limite = -1);

// Points the statement line `releve_id` against the ledger line `ligne_id` and commits; neither
// account nor amount is compared. Refused with "Ligne de relevé introuvable." or "Ligne
// d'écriture introuvable." when either does not exist, changing nothing.
void pointer(core::db::Connexion& con, int64_t releve_id, int64_t ligne_id);
// Clears the pointing of the statement line and commits; an unknown line changes nothing.
void depointer(core::db::Connexion& con, int64_t releve_id);

// Posts, through the posting engine, the entry of journal "BQ" of an unpointed statement line
// that the books lack (fees, agios, a direct debit): dated and labelled as the line, the bank
// account of the statement against `contrepartie`, on the side the money moved; points the
// line against its bank line at once and commits both together. The year is the one holding
// the line's date (`exercice` when it does). Returns the entry's id. Refused, with nothing
// written, for an unknown statement line ("Ligne de relevé introuvable."), one already
// pointed, a blank counterpart or the bank account itself, and with the engine's messages.
int64_t creer_ecriture_releve(core::db::Connexion& con, const rirudu::Exercice& exercice,
                              int64_t releve_id, std::string_view contrepartie);

// ---- Reconciliation state ----

// The reconciliation of the account as at `date`. The statement's balance is the closing
// balance given when known, else the latest known closing balance of a statement of the
// account up to `date` plus the lines dated after it, else the sum of the lines up to `date`.
// A pair counts as pointed at `date` when both its lines are dated on or before it.
struct EtatRapprochement {
  std::string date;
  int64_t solde_comptable = 0;  // debit - credit of the account's lines dated up to `date`
  int64_t solde_releve = 0;
  bool solde_releve_connu = false;  // from a closing balance rather than the lines alone
  int64_t releve_non_pointe = 0;    // statement lines up to `date` not pointed at `date`
  int64_t nb_releve_non_pointe = 0;
  int64_t comptable_non_pointe = 0;  // ledger lines up to `date` not pointed at `date`
  int64_t nb_comptable_non_pointe = 0;
  // (solde_comptable - comptable_non_pointe) - (solde_releve - releve_non_pointe): 0 when the
  // unpointed lines explain the whole difference of the two balances.
  int64_t ecart = 0;
  bool plafonne = false;  // a sum stopped at the 64-bit bound
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(EtatRapprochement, date, solde_comptable, solde_releve,
                                   solde_releve_connu, releve_non_pointe, nb_releve_non_pointe,
                                   comptable_non_pointe, nb_comptable_non_pointe, ecart, plafonne)

// The ledger balance counts every line of the account dated up to `date`, in every year,
// except the carry-forward entries ("AN") of a year that follows a closed year of the file
// (the closed year's lines are counted instead); the opening-balance entry of the first year
// is counted. Unpointed ledger lines leave out every "AN" line. Reads only. Refused when
// `date` is not a real day.
EtatRapprochement etat_rapprochement(core::db::Connexion& con, std::string_view compte,
                                     std::string_view date,
                                     std::optional<int64_t> solde_cloture = std::nullopt);

}  // namespace services::rapprochement
