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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/erreurs.hpp"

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

// Validates the draft `ecriture_id` in the connection's transaction (opened here), without
// committing, and chains it (_chainer_validation). False, with nothing written, when there is
// no such draft.
bool valider_ecriture(core::db::Connexion& con, int64_t ecriture_id);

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

// The label of every VAT centralisation entry begins with this text, followed by the month
// label: "Centralisation TVA — Janvier 2026". The deadline board and the notes recognise the
// entries by it.
inline constexpr std::string_view PREFIXE_CENTRALISATION_TVA = "Centralisation TVA — ";
// "Centralisation TVA — {mois_label(annee, mois)}".
std::string libelle_centralisation_tva(int annee, int mois);

// A centralisation entry of a month: an entry of journal "OD" dated within the month whose
// label is libelle_centralisation_tva of that month.
struct CentralisationTva {
  int64_t id = 0;
  std::string piece;
  std::string date;
  std::string statut;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CentralisationTva, id, piece, date, statut)

// The VAT return of one calendar month of a fiscal year, as it is filed: computed without the
// month's own centralisation entries, so that a centralised month still shows what was
// centralised.
struct DeclarationTva {
  int annee = 0;
  int mois = 0;
  int64_t collectee = 0;   // 443..., credit - debit
  int64_t deductible = 0;  // 445..., debit - credit
  Mouvements collectee_detail;
  Mouvements deductible_detail;
  int64_t credit_reporte = 0;  // debit balance of 4449... at the start of the month, else 0
  int64_t tva_due = 0;         // collectee - deductible - credit_reporte when positive, else 0
  int64_t credit_tva = 0;      // the credit left to carry forward: the opposite, when positive
  std::vector<CentralisationTva> centralisations;  // the month's, in the order they were posted
  bool a_centraliser = false;  // centraliser_tva would post an entry (nothing, or what is new)
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DeclarationTva, annee, mois, collectee, deductible,
                                   collectee_detail, deductible_detail, credit_reporte, tva_due,
                                   credit_tva, centralisations, a_centraliser)

// The return of month `mois` (1 to 12; any other month gives an empty return) of `annee`,
// every status. The month's movements are those of the lines dated from day 01 to day 31; the
// credit carried forward is the balance of 4449... over the lines dated before day 01 and the
// lines of the opening entry (journal "AN"). Reads only.
DeclarationTva declaration_tva(core::db::Connexion& con, int64_t exercice_id, int annee, int mois);

// The return of every calendar month of the fiscal year, from the month of its first day to
// that of its last day, in order, from one read of the year's VAT lines.
std::vector<DeclarationTva> declarations_tva(core::db::Connexion& con, const Exercice& exercice);

// Posts, through creer_ecriture, the draft entry of journal "OD" dated on the month's last day,
// labelled libelle_centralisation_tva, that brings to zero the month's balance of each 443 and
// 445 account (a debit for a credit balance, a credit for a debit balance: a credit note alone
// is centralised too) and posts the return's result: 4441 credited with the VAT due, 4449
// debited with the new credit or credited with the part of the carried credit used. When the
// month already holds centralisation entries, only what they leave is posted. Returns the id.
// Refused with "Mois invalide." for a month outside 1 to 12, with "Aucun mouvement de TVA sur
// ce mois." when there is nothing to post (so a month already centralised is refused), and
// with the engine's messages.
int64_t centraliser_tva(core::db::Connexion& con, const Exercice& exercice, int annee, int mois);

// The VAT of a fiscal year's own movements: outside the opening entry and the centralisation
// entries, every status.
struct TvaExercice {
  int64_t collectee = 0;   // 443..., credit - debit
  int64_t deductible = 0;  // 445..., debit - credit
};
TvaExercice tva_exercice(core::db::Connexion& con, int64_t exercice_id);

// ---- Fiscal years and year-end closing ----

// Refuses, with core::ErreurDeChamp at "date_debut" or "date_fin", the days from `date_debut`
// to `date_fin` as a fiscal year: a date that is not a real "AAAA-MM-JJ" day, an end that does
// not come after the start ("La date de fin doit être après la date de début."), and days that
// another year than `sauf_id` already covers ("Cet exercice chevauche l'exercice 2026 (du
// 01/01/2026 au 31/12/2026)."). Writes nothing.
void verifier_dates_exercice(core::db::Connexion& con, std::string_view date_debut,
                             std::string_view date_fin, int64_t sauf_id = 0);

// Inserts the open fiscal year `libelle` (trimmed) from `date_debut` to `date_fin`
// and commits; returns its id. Refused with core::ErreurDeChamp, with nothing written, as
// verifier_dates_exercice says: two fiscal years never share a day.
int64_t creer_exercice(core::db::Connexion& con, std::string_view libelle,
                       std::string_view date_debut, std::string_view date_fin);

// Closes the fiscal year `exercice.id` and returns the id of the year that follows it.
//
// The following year is the year that starts the day after the closed one ends, when the file
// already holds one (the one created first among several): the accountant often opens the new
// year to post its first month before the old one is closed. Otherwise it is created: it ends
// on 31 December of its first year when the closed year ended on 31 December, otherwise one
// year after the closed year's end, and is labelled "Exercice {année of its first day}". Its
// first day carries one validated entry of journal "AN" (automatic piece, label "À-nouveaux
// au JJ/MM/AAAA"): one line per (account, third party) of classes 1 to 5 whose balance over
// the closed year is not 0, in account order, on the side of its balance, then the result on
// 121 (profit, credit) or 129 (loss, debit) labelled "Résultat {libelle}". A year without such
// balances and with a result of 0 gets no entry. When these lines are more than
// LIGNES_MAX_ECRITURE, they are posted as one validated entry per class of accounts (the result
// with class 1), labelled "À-nouveaux au JJ/MM/AAAA — classe 4", a class too large for one
// entry being cut into consecutive parts ("… — classe 4 (2/3)"); each entry is balanced by a
// line on 588 "Autres virements internes" (added to the chart when missing), which the entries
// leave at 0 together: every balance carried is the one a single entry would carry.
// Writes the audit line "cloture_exercice" (the closed year's label) and commits once: the
// closed status, the new year, the carry-forward entries, their validation and the audit line
// land together or not at all.
//
// Refused with a validation error, having changed nothing (the connection's open work is
// rolled back): "Exercice introuvable ou déjà clôturé." (the status is read under the write
// lock, so a closing sent twice is refused once), "{n} écriture(s) encore en brouillard :
// validez-les ou supprimez-les avant de clôturer.", an existing year that overlaps the next
// year without starting the day after the closed one (it is named), an existing following
// year that is closed or already holds an entry of journal "AN" (the balances would be carried
// twice), a closed year ending on 29 February when its successor must be created (it would end
// on a day that does not exist), and every refusal of creer_ecriture while posting the
// carry-forward entry (a period lock on the new year's first day, say).
int64_t cloturer_exercice(core::db::Connexion& con, const Exercice& exercice);

// The year whose `date_fin` is the latest among those before `exercice.date_debut` (text
// comparison), or nullopt. Among years ending the same day, the one created last.
std::optional<Exercice> exercice_precedent(core::db::Connexion& con, const Exercice& exercice);

// ---- Allocation of the result ----
//
// After the closing the result waits on 121 (profit) or 129 (loss) of the carry-forward entry
// until the shareholders allocate it: legal reserve 111, other reserves 118, dividends 465 and
// the remainder left in retained earnings (121 or 129). The allocation is one draft entry of
// journal "OD" in the year that holds the carry-forward, labelled "Affectation du résultat —
// {libelle of the closed year}", dated on the day of the decision.

// The allocation waiting for the last closed year (the closed year ending last), with the
// figures the page proposes. Every figure comes from the carry-forward entry (the closed
// year's closing balances).
struct PropositionAffectation {
  Exercice exercice;  // the closed year
  Exercice suivant;   // the year holding its carry-forward entry
  // The result line of the carry-forward: the profit credited to 121 (> 0) or the loss
  // debited to 129 (< 0).
  int64_t resultat = 0;
  int64_t capital = 0;                 // 101, credit - debit
  int64_t reserve_legale_acquise = 0;  // 111, credit - debit
  int64_t pertes_anterieures = 0;      // 129 outside the result line, debit - credit, at least 0
  int64_t report_anterieur = 0;        // 121 outside the result line, credit - debit, at least 0
  // The legal reserve due: 10 % of the profit less the earlier losses, no more than what
  // brings 111 to one fifth of the capital; 0 for a loss.
  int64_t reserve_legale = 0;
  int64_t plafond_reserve_legale = 0;  // one fifth of the capital less 111, at least 0
  // The least that must stay in retained earnings for a profit: the earlier losses not
  // covered by the earlier retained earnings (0 without them).
  int64_t report_minimum = 0;
  // The proposal: the legal reserve due, nothing to other reserves or dividends, the rest of
  // the result to retained earnings.
  int64_t report = 0;
  // The allocation entry already posted for this year (draft or validated), when there is one.
  std::optional<int64_t> ecriture_id;
  std::string ecriture_piece;
  std::string ecriture_date;
  std::string ecriture_statut;
};

// nullopt when no year is closed, or when the last closed year carried no result (no
// carry-forward entry, or a result of 0). Reads only.
std::optional<PropositionAffectation> proposition_affectation(core::db::Connexion& con);

// The allocation as typed: a date "AAAA-MM-JJ" and amounts in francs ("1 200 000").
struct SaisieAffectation {
  std::string date;
  std::string reserve_legale;
  std::string autres_reserves;
  std::string dividendes;
  std::string report;  // the remainder left in retained earnings; negative for a loss
};

// Posts the allocation of the last closed year's result through creer_ecriture (which
// commits) and returns the entry's id. Lines, those of 0 left out: for a profit, 121 debited
// with the result, then 111, 118, 465 and 121 (the remainder) credited; for a loss, 129
// credited with the loss and debited with it again as retained earnings; then, when 121 and
// 129 both keep a balance, 121 debited and 129 credited with the smaller of the two (the
// earlier losses absorbed by the retained earnings).
//
// Refused with core::ErreurDeChamp, at the form field its message belongs to ("date",
// "reserve_legale", "autres_reserves", "dividendes", "report", or "" for the whole form),
// having written nothing: no result to allocate, an allocation already posted (named by its
// piece), a date that is not a real day, an amount that cannot be read, negative or above
// 999 999 999 999 999 F, a legal reserve below the one due or above its cap, reserves or
// dividends for a loss, retained earnings below report_minimum, and an allocation whose four
// amounts do not add up to the result. The posting engine's refusals (a date
// outside the year that holds the carry-forward, a locked period, an account missing from the
// chart) come back with the field "date" or "".
int64_t affecter_resultat(core::db::Connexion& con, const SaisieAffectation& saisie);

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
// (autre), then one more than the highest number among the codes made of that letter and
// digits (imported ones included), on at least three digits (C001, F012, C1000). Refused for
// any other type. Reads only.
std::string code_tiers(core::db::Connexion& con, std::string_view type);

// Inserts a third party of `type` with the next code, chosen inside the transaction it opens,
// and the record's texts (the name trimmed) and returns its id. Does not commit. Refused, with
// nothing written, for a type other than "client", "fournisseur" and "autre", and for an empty
// name.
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
// first a credit and a debit of the same amount that share a reference (references), then a
// credit and a debit of the same amount, the nearest in date first (apparier; at the same
// distance the earlier credit, then the earlier debit). Groups are left to
// propositions_lettrage. Returns the number of pairs lettered (0 when there is none).
int64_t lettrage_auto(core::db::Connexion& con, int64_t exercice_id,
                      std::string_view compte_prefixe, int64_t tiers_id);

// Removes the code `lettre` from every line that carries it; commits. An unused code changes
// nothing.
void delettrer(core::db::Connexion& con, std::string_view lettre);

// The references a label carries, by which a payment names its invoice or a bank line its
// entry: the words (letters, digits and the joiners - / _ .) of at least three characters
// that hold a digit, in capitals, an all-digit word without its leading zeros ("CHQ 0012345"
// gives "12345", "Facture FA-2026-015" gives "FA-2026-015"). Dates and years (1900 to 2099)
// are no references.
std::vector<std::string> references(std::string_view texte);
// True when the two lists share a reference.
bool reference_commune(const std::vector<std::string>& a, const std::vector<std::string>& b);

// An item to pair with another: its id, its day (core::utils::jours_depuis_epoque), its
// amount and its references.
struct Appariable {
  int64_t id = 0;
  int64_t jour = 0;
  int64_t montant = 0;
  std::vector<std::string> refs;
};

// Pairs items of `a` with items of `b` of the same amount whose days are at most `fenetre`
// apart, each item used once: the nearest days first; at the same distance a pair sharing a
// reference first, then `a` in its order, then `b` in its order (the earlier day first).
// With `reference_exigee`, only pairs sharing a reference are made. Returns the pairs
// (id in a, id in b) in the order they were made. Its memory grows with the items only.
std::vector<std::pair<int64_t, int64_t>> apparier(const std::vector<Appariable>& a,
                                                  const std::vector<Appariable>& b,
                                                  int64_t fenetre, bool reference_exigee = false);

// An open line of a third party on its collective account, as the lettering proposals list it.
struct LigneOuverte {
  int64_t id = 0;
  std::string date;
  std::string piece;
  std::string libelle;  // the line's, or its entry's when empty
  int64_t debit = 0;
  int64_t credit = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneOuverte, id, date, piece, libelle, debit, credit)

// The open lines of the fiscal year on the accounts beginning with `compte_prefixe` of the
// third party `tiers_id`, by entry date then line id.
std::vector<LigneOuverte> lignes_ouvertes(core::db::Connexion& con, int64_t exercice_id,
                                          std::string_view compte_prefixe, int64_t tiers_id);

// Groups of open lines of the third party that balance and could be lettered together, each
// line in one group at most: one line settled by two or more lines of the other side (one
// payment for several invoices, an invoice paid in parts, an invoice less its credit note and
// its payment), the lines sharing a reference with it and the nearest in date tried first;
// then, when the lines left open balance, all of them. A search of bounded size: an awkward
// set of amounts may leave a balancing group unfound. Reads only.
std::vector<std::vector<LigneOuverte>> propositions_lettrage(core::db::Connexion& con,
                                                             int64_t exercice_id,
                                                             std::string_view compte_prefixe,
                                                             int64_t tiers_id);

// ---- Aged balance ----

// Open items of one third party (or of "(sans tiers)"), debit - credit, by age of the entry
// at the reference date: b0 up to 30 days (and dates after the reference), b30 from 31 to 60,
// b60 from 61 to 90, b90 beyond.
struct LigneBalanceAgee {
  std::string tiers;
  int64_t tiers_id = 0;  // the third party of the row; 0 for "(sans tiers)" and a shared name
  int64_t total = 0;
  int64_t b0 = 0;
  int64_t b30 = 0;
  int64_t b60 = 0;
  int64_t b90 = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneBalanceAgee, tiers, tiers_id, total, b0, b30, b60, b90)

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
// beginning with `prefixe`, at `date_ref` ("AAAA-MM-JJ"). For each third party (and for the
// lines without one), the open credits settle the oldest open debits first and the open debits
// the oldest open credits (a customer who pays on account, a supplier paid on account): what
// stays open is the newest lines of the side that outweighs the other, the oldest of them only
// in part, each aged by its own date. One row per third-party name (two third parties of the
// same name share it), "(sans tiers)" for lines without one, in plain character order of the
// names; rows whose total is 0 are left out and the totals sum the rows kept. Sums saturate
// (somme_saturee). Reads only. Refused when `date_ref` is not a real day.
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
// (`par_comptes_et_annee`; a download then reads as `par_comptes`). `par_mois` (a page of a
// selection without third party or dates, chosen for it by `choisie`) reads the totals and the
// balance above the page from the sums by account and month (table somme_compte_mois), then
// only the lines of the page's months; where those sums cannot give the figures exactly (a
// sum beyond 64 bits) or disagree with the lines, it reads as `choisie` does without it.
enum class LectureGrandLivre { choisie, par_annee, par_comptes, par_comptes_et_annee, par_mois };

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

// ---- The trial balance and the ledger printed on sheets ----
//
// A printed sheet carries a fixed number of rows; the sums of its amount columns are brought
// to the next sheet ("Report") and, on the last one, make the document's totals.

struct FeuilleBalance {
  int64_t numero = 1;  // from 1
  bool derniere = false;
  std::span<const LigneBalance> lignes;  // within the balance cut
  TotauxBalance report;                  // the sums of the sheets before
  TotauxBalance page;                    // the sums of this sheet's lines
  TotauxBalance a_reporter;              // report + page: the balance's totals on the last sheet
};

// Hands `b` to `feuille` in sheets of `par_feuille` accounts (at least 1), in order; an empty
// balance makes one empty sheet. Sums saturate as the balance's own do.
void feuilles_balance(const Balance& b, int64_t par_feuille,
                      const std::function<void(const FeuilleBalance&)>& feuille);

struct MouvementsFeuille {
  int64_t debit = 0;
  int64_t credit = 0;
};

struct FeuilleGrandLivre {
  int64_t numero = 1;  // from 1
  bool derniere = false;
  std::vector<LigneGrandLivre> rows;  // with their running balance
  std::vector<std::string> comptes;   // the account of each row
  MouvementsFeuille report;           // the lines of the sheets before
  MouvementsFeuille page;             // this sheet's lines
  MouvementsFeuille a_reporter;       // report + page: the selection's totals on the last sheet
  int64_t solde_reporte = 0;          // the running balance above the first row (on the first
                                      // sheet, the balance brought forward to the start date)
  int64_t solde_a_reporter = 0;       // the running balance after the last row
};

// Walks the ledger of the selection once (parcourir_grand_livre) and hands it to `feuille`
// sheet by sheet, `par_feuille` lines each (at least 1), the last one with fewer; an empty
// selection makes one empty sheet. Only the current sheet is held, so that a ledger of any
// size is printed in bounded memory. Returns the figures of the selection.
ResumeGrandLivre feuilles_grand_livre(core::db::Connexion& con, int64_t exercice_id,
                                      const SelectionGrandLivre& sel, int64_t par_feuille,
                                      const std::function<void(const FeuilleGrandLivre&)>& feuille);

// What the print of a ledger knows before its first sheet: the lines of the selection,
// counted up to `plafond` + 1 at most, and whether a draft is among those counted.
struct ApercuGrandLivre {
  int64_t nb_lignes = 0;
  bool brouillard = false;
  // Lines of the selection before its start date: they make the balance brought forward.
  bool anterieures = false;
  bool brouillard_anterieur = false;
};
ApercuGrandLivre apercu_grand_livre(core::db::Connexion& con, int64_t exercice_id,
                                    const SelectionGrandLivre& sel, int64_t plafond);

// True when the fiscal year holds a draft entry.
bool a_des_brouillards(core::db::Connexion& con, int64_t exercice_id);

}  // namespace services::rirudu

namespace services::rirudu {

// ---- Validation and the chained fingerprint of the validated entries ----
//
// Every validated entry carries the next sequence number of its company file and a fingerprint,
// SHA-256 of the previous entry's fingerprint followed by the entry's canonical text (id,
// fiscal year, journal, date, piece, label, then each line's account, third party, label,
// debit and credit, in line order; lettering marks are not part of it). Table `empreinte` keeps
// one row per validated entry: sequence, entry, year, canonical text, fingerprint, when.

// Called by valider_ecriture once the entry's status is "valide", in the same transaction:
// gives it the next sequence number and its fingerprint (the file's older validated entries
// are chained first when it has never been). A failure rolls the whole transaction back and
// is rethrown: an entry is never validated without its fingerprint.
void _chainer_validation(core::db::Connexion& con, int64_t ecriture_id);

// The canonical text of the entry `ecriture_id` as it stands now; empty when there is no such
// entry.
std::string texte_canonique(core::db::Connexion& con, int64_t ecriture_id);
// SHA-256 of `precedente` followed by `texte`, 64 lower-case hexadecimal characters.
std::string empreinte_de(std::string_view precedente, std::string_view texte);

// Brings the chain of a company file of an older version up: creates its table when missing
// and, once, chains the entries validated before it existed, in id order, noting where the
// chain starts (parameter `chaine_debut`); commits when it wrote. Cheap when already done.
void mettre_chaine_a_niveau(core::db::Connexion& con);

// After the books are emptied: the chain starts again from nothing, with the audit line
// "chaine_nouvelle". Does not commit.
void nouvelle_chaine(core::db::Connexion& con);

// The fingerprint of the last validated entry of the fiscal year `exercice_id` (empty when
// none).
std::string derniere_empreinte(core::db::Connexion& con, int64_t exercice_id);

// " Empreinte de la dernière écriture validée de {libelle} : {empreinte}." for the closing's
// message, or empty when the year has no validated entry.
std::string mention_empreinte(core::db::Connexion& con, const Exercice& exercice);

// The chain recomputed from the books.
struct VerificationChaine {
  bool intacte = true;
  int64_t nb = 0;                   // validated entries found in order before any break
  std::string derniere_validation;  // "AAAA-MM-JJ HH:MM:SS" of the last one checked
  std::string derniere_empreinte;
  std::string debut;  // where the chain starts (older files, resets)
  // The first break.
  int64_t sequence = 0;
  int64_t ecriture_id = 0;
  std::string ecart;  // what no longer matches, in French
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VerificationChaine, intacte, nb, derniere_validation,
                                   derniere_empreinte, debut, sequence, ecriture_id, ecart)

// Walks the chain in sequence order through one statement and stops at the first entry whose
// content, fingerprint or place no longer matches: a changed amount, account or label, a
// deleted entry, a gap in the numbers, an entry set back to draft, and then any validated entry
// missing from the chain.
VerificationChaine verifier_chaine(core::db::Connexion& con);

}  // namespace services::rirudu
