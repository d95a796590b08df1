// The general ledger: the one posting road (creer_ecriture), piece numbering, movements,
// trial balance, general ledger, VAT return and dashboard figures.
//
// Every figure counts draft ("brouillard") and validated ("valide") entries alike unless a
// caller asks for one status, and is computed from the lines on each call: nothing is cached.
// Dates are texts "AAAA-MM-JJ" compared as texts; amounts are whole francs CFA.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace services::rirudu {

// ---- Fiscal years ----

// A row of `exercice`.
struct Exercice {
  int64_t id = 0;
  std::string libelle;
  std::string date_debut;  // first day, "AAAA-MM-JJ"
  std::string date_fin;    // last day, included
  std::string statut;      // "ouvert" or "cloture"
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Exercice, id, libelle, date_debut, date_fin, statut)

// The fiscal year `id`, or nullopt when there is no such row.
std::optional<Exercice> lire_exercice(core::db::Connexion& con, int64_t id);

// ---- Posting engine ----

// One line handed to the posting engine; an amount on one side only.
struct LigneSaisie {
  std::string compte;
  int64_t debit = 0;
  int64_t credit = 0;
  std::string libelle;
  std::optional<int64_t> tiers_id;
};

// Checks, numbers, stores (or replaces the draft `ecriture_id`), audits and commits every
// uncommitted change of the connection. Throws core::ErreurValidation having written nothing.
//
// The checks run in this order, the first failure giving its message: open year, date within
// the year, period lock (`date_verrou`, the lock date itself included), known journal, at least
// two lines with an amount (lines at 0 on both sides are dropped) and at most
// LIGNES_MAX_ECRITURE of them, no line above
// 999 999 999 999 999 F ("Le montant de l'écriture est trop élevé."), balance, positive total, then
// line by line: no negative amount, one side only, known account; for a replacement, the entry
// exists and is still a draft. A replacement keeps its id, year, status and creation stamp,
// stores the piece exactly as given (a blank piece stays blank) and keeps the stored
// `reference_fne` when the new one is empty, and first removes the lettering codes its old
// lines carried from every line sharing them (audit line "lettrage_annule"), so that no line
// keeps a code without its partners. A new entry with a blank piece is numbered by
// prochaine_piece. A database failure during the writes (for instance a line naming a third
// party that does not exist) rolls back the connection's whole transaction and is rethrown.
int64_t creer_ecriture(core::db::Connexion& con, const Exercice& exercice,
                       std::string_view journal_code, std::string_view date_iso,
                       std::string_view piece, std::string_view libelle,
                       const std::vector<LigneSaisie>& lignes,
                       std::optional<int64_t> ecriture_id = std::nullopt,
                       std::string_view reference_fne = {});

// The most lines with an amount one entry may hold: an entry is shown, modified and posted as
// a whole, so its size must stay within what one request may cost.
inline constexpr size_t LIGNES_MAX_ECRITURE = 10'000;

// The checks of creer_ecriture, in its order, and nothing else: no write, no lock taken.
// Throws core::ErreurValidation with the message creer_ecriture would give. The engine runs
// exactly these checks before its writes, so a batch that checks each of its entries here
// first is refused, item by item, as the engine would refuse it.
void controler_ecriture(core::db::Connexion& con, const Exercice& exercice,
                        std::string_view journal_code, std::string_view date_iso,
                        const std::vector<LigneSaisie>& lignes,
                        std::optional<int64_t> ecriture_id = std::nullopt);

// creer_ecriture without its commit: the same checks and writes, left in the connection's
// open transaction for the caller to commit with work of its own (the year-end closing
// validates the carry-forward entry before anything is committed). A database failure during
// the writes rolls the whole transaction back, as creer_ecriture does.
int64_t _poser_ecriture(core::db::Connexion& con, const Exercice& exercice,
                        std::string_view journal_code, std::string_view date_iso,
                        std::string_view piece, std::string_view libelle,
                        const std::vector<LigneSaisie>& lignes,
                        std::optional<int64_t> ecriture_id = std::nullopt,
                        std::string_view reference_fne = {});

// Deletes the draft `ecriture_id` with its lines, writes the audit line "ecriture_supprimee"
// and commits. The lettering codes its lines carried are removed from every line sharing them
// (audit line "lettrage_annule"); creer_ecriture does the same when it replaces a draft's
// lines. Refused, with nothing written, with "Impossible : seule une écriture en brouillard
// peut être supprimée." and with the period-lock message of creer_ecriture for a draft dated
// on or before the lock. A database refusal (a bank statement line pointing one of its lines,
// a payslip naming it) rolls the connection's transaction back and is rethrown.
void supprimer_brouillard(core::db::Connexion& con, int64_t ecriture_id);

// Next automatic piece "{journal}-{AAAAMM}-{NNN}" for the month of `date_iso`. Reads only.
// The sequence is one more than the greatest number ending a piece that begins with the prefix
// (letters compared without regard to case), over every entry of the file whatever its year or
// status; it starts at 001, is written with at least three digits and goes on past 999. Read
// from idx_ecriture_piece_numero: its cost does not grow with the pieces of the month.
std::string prochaine_piece(core::db::Connexion& con, std::string_view journal_code,
                            std::string_view date_iso);

// ---- Movements ----

// Totals of one account over a selection of lines.
struct Mouvement {
  std::string intitule;
  int64_t debit = 0;
  int64_t credit = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Mouvement, intitule, debit, credit)

// Account number -> totals, in increasing text order of the numbers (401, 4011, 41).
// Only accounts with at least one line in the selection appear.
using Mouvements = std::map<std::string, Mouvement, std::less<>>;

// The movements of the fiscal year `exercice_id`. Non-empty `date_min` / `date_max` bound the
// entry dates (inclusive); non-empty `prefixes` keep the accounts beginning with one of them;
// a non-empty `statut` keeps the entries of that status. A month is selected with the bounds
// day 01 and day 31, which covers its last day whatever its length.
Mouvements mouvements_par_compte(core::db::Connexion& con, int64_t exercice_id,
                                 std::string_view date_min = {}, std::string_view date_max = {},
                                 const std::vector<std::string>& prefixes = {},
                                 std::string_view statut = {});

// Sum over the accounts beginning with at least one of `prefixes` (each account counted once):
// credit - debit when `sens` is "credit", otherwise ("debit", "solde") debit - credit.
int64_t somme_prefixes(const Mouvements& mvts, const std::vector<std::string>& prefixes,
                       std::string_view sens = "solde");
// True when `numero` begins with one of `prefixes`, compared as character strings.
bool commence_par_un(std::string_view numero, const std::vector<std::string>& prefixes);

// ---- Trial balance ----

struct LigneBalance {
  std::string numero;
  std::string intitule;
  int64_t debit = 0;
  int64_t credit = 0;
  int64_t sd = 0;  // debit balance, 0 when the balance is a credit
  int64_t sc = 0;  // credit balance, 0 when the balance is a debit
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneBalance, numero, intitule, debit, credit, sd, sc)

struct TotauxBalance {
  int64_t debit = 0;
  int64_t credit = 0;
  int64_t sd = 0;
  int64_t sc = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TotauxBalance, debit, credit, sd, sc)

struct Balance {
  std::vector<LigneBalance> lignes;
  TotauxBalance tot;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Balance, lignes, tot)

// The trial balance of the whole fiscal year, every status. A `classe` other than 0 keeps the
// accounts whose number begins with its digits.
Balance balance(core::db::Connexion& con, int64_t exercice_id,
                std::optional<int64_t> classe = std::nullopt);

// ---- General ledger ----

// One line of an entry with its entry, and the running balance after it.
struct LigneGrandLivre {
  int64_t id = 0;  // line id
  std::string l_libelle;
  int64_t debit = 0;
  int64_t credit = 0;
  std::optional<std::string> lettre;
  std::optional<int64_t> tiers_id;
  std::string date;
  std::string piece;
  std::string e_libelle;
  std::string journal_code;
  int64_t ecriture_id = 0;
  std::string statut;
  std::optional<std::string> tiers_nom;  // absent when the line has no third party
  int64_t solde = 0;
};
// `lettre` and `tiers_id` are null when absent; `tiers_nom` is left out.
void to_json(nlohmann::json& j, const LigneGrandLivre& l);

struct GrandLivre {
  std::vector<LigneGrandLivre> rows;
  int64_t solde = 0;  // the last running balance, 0 without rows
};
void to_json(nlohmann::json& j, const GrandLivre& g);

// The lines of the fiscal year on the accounts beginning with `compte` ("411" gives 411 and its
// sub-accounts), of the third party `tiers_id` when given, ordered by entry date, entry id and
// line id, with the running balance debit - credit.
GrandLivre grand_livre(core::db::Connexion& con, std::string_view compte, int64_t exercice_id,
                       std::optional<int64_t> tiers_id = std::nullopt);

// ---- Result ----

// Income (7, 82, 84, 86, 88, credit - debit) minus expenses (6, 81, 83, 85, 87, 89,
// debit - credit); positive for a profit. Classes 0, 9 and accounts 80... take no part.
int64_t resultat_net(const Mouvements& mvts);
// The net result of the fiscal year, up to `date_max` when not empty.
int64_t resultat_net(core::db::Connexion& con, int64_t exercice_id, std::string_view date_max = {});

// ---- Dashboard ----

// The key figures of a fiscal year (FCFA).
struct Indicateurs {
  int64_t tresorerie = 0;    // 50, 51, 52, 53, 57, 58 (debit - credit) less 56 (credit - debit)
  int64_t ca = 0;            // 70, credit - debit
  int64_t charges = 0;       // 6, debit - credit
  int64_t resultat = 0;      // resultat_net
  int64_t clients = 0;       // 411, 416, debit - credit
  int64_t fournisseurs = 0;  // 401, 4081, credit - debit
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Indicateurs, tresorerie, ca, charges, resultat, clients,
                                   fournisseurs)

// The key figures of the whole fiscal year; only `exercice.id` is used.
Indicateurs kpis(core::db::Connexion& con, const Exercice& exercice);

// Income and expenses of one calendar month.
struct MoisSerie {
  int annee = 0;
  int mois = 0;          // 1 to 12
  int64_t produits = 0;  // 7, credit - debit
  int64_t charges = 0;   // 6, debit - credit
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MoisSerie, annee, mois, produits, charges)

// One record per calendar month from the month of `date_debut` to that of `date_fin`, in
// chronological order (a year from July to June gives July to June), from one grouped query.
std::vector<MoisSerie> series_mensuelles(core::db::Connexion& con, const Exercice& exercice);

// ---- VAT ----

// The VAT position of one calendar month of a fiscal year.
struct DeclarationTva {
  int annee = 0;
  int mois = 0;
  int64_t collectee = 0;   // 443..., credit - debit
  int64_t deductible = 0;  // 445..., debit - credit
  Mouvements collectee_detail;
  Mouvements deductible_detail;
  int64_t tva_due = 0;     // collectee - deductible when positive, else 0
  int64_t credit_tva = 0;  // deductible - collectee when positive, else 0
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DeclarationTva, annee, mois, collectee, deductible,
                                   collectee_detail, deductible_detail, tva_due, credit_tva)

// The return of month `mois` (1 to 12) of `annee`, from the movements of the fiscal year
// between day 01 and day 31 of that month, every status. Reads only.
DeclarationTva declaration_tva(core::db::Connexion& con, int64_t exercice_id, int annee, int mois);

// Posts, through creer_ecriture, the draft entry of journal "OD" dated on the month's last day,
// labelled "Centralisation TVA — {Mois AAAA}", that empties the month's 443 and 445 balances
// into 4441 (VAT due) or 4449 (VAT credit). Returns its id. Refused with "Mois invalide." for a
// month outside 1 to 12, with "Aucun mouvement de TVA sur ce mois." when both figures are 0
// (so a month already centralised is refused), and with the engine's messages.
int64_t centraliser_tva(core::db::Connexion& con, const Exercice& exercice, int annee, int mois);

// ---- Fiscal years and year-end closing ----

// Inserts the open fiscal year `libelle` (trimmed) from `date_debut` to `date_fin` and commits;
// returns its id. Refused, with nothing written, when a date is not a real "AAAA-MM-JJ" day
// and with "La date de fin doit être après la date de début." when the end does not come after
// the start. The other years are not looked at: years may overlap or leave gaps.
int64_t creer_exercice(core::db::Connexion& con, std::string_view libelle,
                       std::string_view date_debut, std::string_view date_fin);

// Closes the fiscal year `exercice.id` and returns the id of the year that follows it.
//
// The new year starts the day after the closed one ends and ends on 31 December of its first
// year when the closed year ended on 31 December, otherwise one year after the closed year's
// end. It is labelled "Exercice {année of its first day}". Its first day carries one validated
// entry of journal "AN" (automatic piece, label "À-nouveaux au JJ/MM/AAAA"): one line per
// (account, third party) of classes 1 to 5 whose balance over the closed year is not 0, in
// account order, on the side of its balance, then the result on 121 (profit, credit) or 129
// (loss, debit) labelled "Résultat {libelle}". A year without such balances and with a result
// of 0 gets no entry. Writes the audit line "cloture_exercice" (the closed year's label) and
// commits once: the closed status, the new year, the carry-forward entry, its validation and
// the audit line land together or not at all.
//
// Refused with a validation error, having changed nothing (the connection's open work is
// rolled back): "Exercice introuvable ou déjà clôturé." (the status is read under the write
// lock, so a closing sent twice is refused once), "{n} écriture(s) encore en brouillard :
// validez-les ou supprimez-les avant de clôturer.", a closed year ending on 29 February (its
// successor would end on a day that does not exist), and every refusal of creer_ecriture
// while posting the carry-forward entry (a period lock on the new year's first day, say).
int64_t cloturer_exercice(core::db::Connexion& con, const Exercice& exercice);

// The year whose `date_fin` is the latest among those before `exercice.date_debut` (text
// comparison), or nullopt. Among years ending the same day, the one created last.
std::optional<Exercice> exercice_precedent(core::db::Connexion& con, const Exercice& exercice);

// ---- Third parties ----

// The texts of a third party's record that a user types.
struct FicheTiers {
  std::string nom;
  std::string ncc;
  std::string telephone;
  std::string email;
  std::string adresse;
};

// The collective account of a type of third party, a prefix of account numbers: "411" for
// "client", "401" for "fournisseur", "4" (the whole class) otherwise.
std::string collectif_tiers(std::string_view type);

// The code the next third party of `type` receives: "C" (client), "F" (fournisseur) or "T"
// (autre), then the number of third parties of that type plus one on at least three digits
// (C001, F012, C1000). Refused for any other type. Reads only.
std::string code_tiers(core::db::Connexion& con, std::string_view type);

// Inserts a third party of `type` with the next code and the record's texts (the name
// trimmed) and returns its id. Does not commit. Refused, with nothing written, for a type other
// than "client", "fournisseur" and "autre", and for an empty name.
int64_t creer_tiers(core::db::Connexion& con, std::string_view type, const FicheTiers& fiche);

// Replaces the record's texts of the third party `id` (the name trimmed); its type and code
// never change. Does not commit. Refused for an empty name, with nothing written.
void modifier_tiers(core::db::Connexion& con, int64_t id, const FicheTiers& fiche);

// The balance (debit - credit) of every third party over the fiscal year, counting only its
// lines on its collective account. Third parties without such lines are absent.
std::map<int64_t, int64_t> soldes_tiers(core::db::Connexion& con, int64_t exercice_id);

// ---- Lettering ----

// The code that follows `derniere` in AA, AB, ..., AZ, BA, ..., ZZ; AA when there is none.
// After ZZ the rule goes on with the character that follows Z ("[A").
std::string _lettre_suivante(std::optional<std::string_view> derniere);

// Marks the lines `ligne_ids` with the next code over the whole company file and returns it;
// commits. Lines of any account, fiscal year and status may be lettered together. Refused,
// with nothing written, in the order of these checks: "Sélectionnez au moins deux lignes à
// lettrer.", "Lignes introuvables." (an unknown id, or an id given twice), "Certaines lignes
// sont déjà lettrées.", "Le lettrage se fait tiers par tiers." (lines without a third party
// count as one), "La sélection n'est pas équilibrée (débit ≠ crédit).". The write lock is
// taken before the lines are read, so two letterings at once never share a code.
std::string lettrer(core::db::Connexion& con, const std::vector<int64_t>& ligne_ids);

// Letters one to one, each pair with its own code (committed at once), the open lines of the
// fiscal year on the accounts beginning with `compte_prefixe` of the third party `tiers_id`:
// walking the lines by entry date then line id, each credit takes the earliest debit of the
// same amount not yet taken. Returns the number of pairs lettered (0 when there is none).
int64_t lettrage_auto(core::db::Connexion& con, int64_t exercice_id,
                      std::string_view compte_prefixe, int64_t tiers_id);

// Removes the code `lettre` from every line that carries it; commits. An unused code changes
// nothing.
void delettrer(core::db::Connexion& con, std::string_view lettre);

// ---- Aged balance ----

// Open items of one third party (or of "(sans tiers)"), debit - credit, by age of the entry
// at the reference date: b0 up to 30 days (and dates after the reference), b30 from 31 to 60,
// b60 from 61 to 90, b90 beyond.
struct LigneBalanceAgee {
  std::string tiers;
  int64_t total = 0;
  int64_t b0 = 0;
  int64_t b30 = 0;
  int64_t b60 = 0;
  int64_t b90 = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneBalanceAgee, tiers, total, b0, b30, b60, b90)

struct TotauxBalanceAgee {
  int64_t total = 0;
  int64_t b0 = 0;
  int64_t b30 = 0;
  int64_t b60 = 0;
  int64_t b90 = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TotauxBalanceAgee, total, b0, b30, b60, b90)

struct BalanceAgee {
  std::vector<LigneBalanceAgee> rows;
  TotauxBalanceAgee totaux;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(BalanceAgee, rows, totaux)

// The aged balance of the lines without a lettering code of the fiscal year on the accounts
// beginning with `prefixe`, at `date_ref` ("AAAA-MM-JJ"). One row per third-party name (two
// third parties of the same name share it), "(sans tiers)" for lines without one, in plain
// character order of the names; rows whose total is 0 are left out and the totals sum the
// rows kept. Reads only. Refused when `date_ref` is not a real day.
BalanceAgee balance_agee(core::db::Connexion& con, int64_t exercice_id, std::string_view prefixe,
                         std::string_view date_ref);

// ---- Paged general ledger, its downloads, the dashboard in one pass, sums that stay exact ----

// a + b and a - b, stopping at the largest or the smallest 64-bit value instead of overflowing:
// a report over lines that no longer fit in 64 bits (an old file) still answers.
int64_t somme_saturee(int64_t a, int64_t b);
int64_t difference_saturee(int64_t a, int64_t b);
// True when `v` is one of the two values where the sums above stop.
bool est_sature(int64_t v);

// The lines a general ledger reads: the accounts beginning with `compte`, of the third party
// `tiers_id` when given, entries dated from `date_min` to `date_max` (empty: no bound), in the
// order of grand_livre.
struct SelectionGrandLivre {
  std::string compte;
  std::optional<int64_t> tiers_id;
  std::string date_min;
  std::string date_max;
};

// The figures of a whole selection. The running balance starts at `a_nouveau`, the balance of
// the lines of the year dated before `date_min` (0 without a start date).
struct ResumeGrandLivre {
  int64_t nb_lignes = 0;
  int64_t a_nouveau = 0;
  int64_t total_debit = 0;
  int64_t total_credit = 0;
  int64_t solde = 0;  // a_nouveau + total_debit - total_credit
};

inline constexpr int64_t LIGNES_PAR_PAGE = 500;

// How a ledger reads its selection: `choisie` takes the cheaper way for its size; the others
// force one way, all giving the same lines, figures and balances: the walk of the year's
// entries (`par_annee`), or the selection's own lines from the index by account, each entry
// looked up (`par_comptes`) or, for a page, the year's entries read once beforehand
// (`par_comptes_et_annee`; a download then reads as `par_comptes`).
enum class LectureGrandLivre { choisie, par_annee, par_comptes, par_comptes_et_annee };

// One page of a general ledger with the figures of the whole selection.
struct PageGrandLivre {
  std::vector<LigneGrandLivre> rows;  // at most the page size, with their running balance
  int64_t page = 1;                   // 1-based, brought within [1, nb_pages]
  int64_t nb_pages = 1;               // 1 for an empty selection
  int64_t report = 0;                 // the balance brought forward above the page's first row
  ResumeGrandLivre resume;
};

// Page `page` (a page beyond the last gives the last, below 1 the first) of `par_page` lines.
// One ordered read of the selection; only the page's lines are kept.
PageGrandLivre page_grand_livre(core::db::Connexion& con, int64_t exercice_id,
                                const SelectionGrandLivre& sel, int64_t page,
                                int64_t par_page = LIGNES_PAR_PAGE,
                                LectureGrandLivre lecture = LectureGrandLivre::choisie);

// Walks the whole selection in ledger order through one statement, holding only the current
// line: `ouvrir(a_nouveau)` once before the first line, then `ligne(row, compte)` for each line
// with its running balance. Returns the figures of the selection.
ResumeGrandLivre parcourir_grand_livre(
    core::db::Connexion& con, int64_t exercice_id, const SelectionGrandLivre& sel,
    const std::function<void(int64_t a_nouveau)>& ouvrir,
    const std::function<void(const LigneGrandLivre& row, std::string_view compte)>& ligne,
    LectureGrandLivre lecture = LectureGrandLivre::choisie);

// The key figures and the monthly series of a fiscal year, from one read of its lines.
struct TableauDeBord {
  Indicateurs k;
  std::vector<MoisSerie> series;
};
TableauDeBord tableau_de_bord(core::db::Connexion& con, const Exercice& exercice);

}  // namespace services::rirudu
