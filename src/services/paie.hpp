// Payroll of Côte d'Ivoire: the monthly payslip of one employee, the employees and their
// dependants, and the payroll month (generation, recalculation, book, posting).
//
// The calculation is pure: it reads an employee record, the month's variable items, the
// dependants covered by the CMU and the payroll parameters, and returns the payslip figures
// with their `detail` document. Every rate and ceiling is a row of `paie_param`, so that a
// change of the legal texts needs no change of program; only the ITS scale and its credit
// table come from the company's country pack. A pack without a scale is in preparation and
// has no payroll: no payslip rather than a wrong one.
//
// Amounts are whole francs (int64_t). A percentage is arrondir(amount * rate / 100.0), the
// product first, then the division; every component is rounded on its own before any sum.
//
// Records are the rows of the company file as read by core::db (column -> value): employees
// (`employe`), variable items (`paie_variable`) and dependants (`ayant_droit`).
//
// Calling order for a month: _pack_ou_erreur once, params once, then for each employee
// employe_du_mois, variables_du_mois and calcul_bulletin.
//
// A payslip is stored once per employee and month (table `bulletin`): generated unposted,
// recalculated or deleted while unposted, then posted with the whole month as one entry of
// journal "OD"; from then on it never changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/pays.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::paie {

// ---- Payroll parameters and country pack ----

// `paie_param`: key -> value. Percentages are in percent (6.3), amounts are whole values
// stored as reals. Every key read by calcul_bulletin must be present, except
// `cmu_enfants_max_employeur` (6 when missing); a missing one is a core::ErreurValidation
// naming the key, and no payslip is computed.
using Parametres = std::map<std::string, double, std::less<>>;

// Every row of `paie_param`. A value that is not a finite number is a core::ErreurValidation
// naming its key.
Parametres params(core::db::Connexion& con);

// The monthly ITS scale, slices in order, the last one without bound.
using Tranches = std::vector<core::pays::Tranche>;
// Monthly ITS credit by number of tax parts: (parts, credit in FCFA), 1 to 5 by halves.
using Credits = std::vector<std::pair<double, double>>;

// The scale and the credit table of the Côte d'Ivoire pack.
const Tranches& TRANCHES_ITS();
const Credits& CREDITS_PARTS();

// The company's pack with its scale and credits (both absent for a pack in preparation).
struct PackPaie {
  core::pays::Pack pack;
  std::optional<Tranches> tranches;
  std::optional<Credits> credits;
};

// The pack of `entreprise.pays`; no company row, an empty or an unknown code give CI.
PackPaie pack_pays(core::db::Connexion& con);

struct Baremes {
  Tranches tranches;
  std::optional<Credits> credits;
};

// The scale and credits of the company's pack. For a pack in preparation, a
// core::ErreurValidation: "Pack paie {nom} en préparation : le barème {impôt} n'est pas
// encore chargé. Contactez {éditeur} pour activer la paie de ce pays."
Baremes _pack_ou_erreur(core::db::Connexion& con);

// ---- ITS ----

// The wage tax for a monthly taxable amount: the progressive scale, rounded once, less the
// credit of the parts (parts * 2 rounded to the nearest integer, ties to even, then halved:
// 1.25 -> 1, 1.75 -> 2); never below 0. A number of parts missing from the credit table
// (0.5, 5.5, 6) has no credit at all. An absent or empty `tranches` means TRANCHES_ITS(), an
// absent `credits` CREDITS_PARTS(); an empty credit table given by the caller means no credit.
int64_t its_bareme(int64_t imposable, double parts = 1.0,
                   const std::optional<Tranches>& tranches = std::nullopt,
                   const std::optional<Credits>& credits = std::nullopt);

// ---- Variable items, dependants and CMU ----

// The `paie_variable` rows of the employee for the month, every column, by ascending id.
std::vector<core::db::Rangee> variables_du_mois(core::db::Connexion& con, int64_t employe_id,
                                                int annee, int mois);

// True when a person born on `date_naissance` (its first ten characters, "AAAA-MM-JJ") is
// not yet 21 on `au`. The 21st birthday of someone born on 29 February is 1 March in a year
// without 29 February. An empty or unreadable birth date counts as under 21.
bool _moins_de_21_ans(std::string_view date_naissance, const core::utils::Date& au);

// The dependants covered by the CMU in the month, every column, ordered by type, birth
// date and id: the first spouse ("C"; any other is ignored) and every child ("E") still
// under 21 on the first day of the month.
std::vector<core::db::Rangee> ayants_droit_couverts(core::db::Connexion& con, int64_t employe_id,
                                                    int annee, int mois);

struct AyantsDroitCmu {
  int64_t conjoint = 0;  // 0 or 1
  int64_t enfants = 0;
};

// The covered spouse and children of the month, counted.
AyantsDroitCmu ayants_droit_cmu(core::db::Connexion& con, int64_t employe_id, int annee, int mois);

// A copy of the employee record (which holds `id`) with `cmu_conjoint` and `cmu_enfants`
// set from ayants_droit_cmu.
core::db::Rangee employe_du_mois(core::db::Connexion& con, const core::db::Rangee& emp, int annee,
                                 int mois);

struct PartsCmu {
  int64_t sal = 0;  // withheld from the employee
  int64_t pat = 0;  // paid by the employer
};

// The month's CMU. The employer pays its share (`cmu_pat`) for the employee, one spouse and
// the first `cmu_enfants_max_employeur` children; beyond them the employee pays both shares.
PartsCmu cmu_du_mois(const Parametres& p, int64_t conjoint = 0, int64_t enfants = 0);

// ---- Payslip ----

// The figures of one payslip; the first ten are stored in the `bulletin` columns of the
// same names, `detail` as JSON text written by json_classique. The document holds, in
// this order: salaire_base, primes_imposables, prime_transport, transport_impose,
// cnps_retraite_pat, cnps_pf, cnps_at, fdfp_ta, fdfp_fpc (integers), parts (the employee's
// value as stored: null, 0, 2.5...), taux_ce (the employer-contribution rate applied, %),
// cmu_personnes (1 + a covered spouse + every covered child) and variables (one object per
// item, in input order: libelle, montant, imposable 0 or 1, source).
struct Bulletin {
  int64_t brut = 0;         // base, bonuses, the whole transport allowance, every item
  int64_t imposable = 0;    // base of ITS, CNPS, FDFP and the employer contribution
  int64_t cnps_sal = 0;     // employee pension contribution
  int64_t its = 0;          // wage tax withheld
  int64_t cmu_sal = 0;      // CMU withheld
  int64_t net = 0;          // brut - cnps_sal - its - cmu_sal; may be negative
  int64_t cnps_pat = 0;     // employer pension + family benefits + work accidents
  int64_t cmu_pat = 0;      // employer CMU
  int64_t fdfp = 0;         // apprenticeship tax + continuing-training tax
  int64_t contrib_emp = 0;  // employer contribution, local or expatriate rate
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Bulletin, brut, imposable, cnps_sal, its, cmu_sal, net, cnps_pat,
                                   cmu_pat, fdfp, contrib_emp, detail)

// The payslip of `employe` (a row of `employe`, with the `cmu_conjoint` and `cmu_enfants`
// of employe_du_mois; missing counts 0) for its variable items. Empty `salaire_base`,
// `primes_imposables` or `prime_transport` count 0; empty or 0 `parts` count 1. An item
// without `imposable` is taxable, without `source` is "manuel". Gross and taxable pay never
// go below 0; the CMU is due even then. A value that is not a number is a
// core::ErreurValidation naming the field, as is a missing parameter.
Bulletin calcul_bulletin(const core::db::Rangee& employe, const Parametres& p,
                         const std::optional<Tranches>& tranches = std::nullopt,
                         const std::optional<Credits>& credits = std::nullopt,
                         const std::vector<core::db::Rangee>& variables = {});

// ---- Employees and dependants ----

// The sixteen values of an employee record that the employee form writes, in the order of
// the columns. The number `matricule` is chosen by creer_employe and never changes.
struct FicheEmploye {
  std::string nom;
  std::string poste;
  std::string num_cnps;
  std::string telephone;
  std::string date_embauche;
  int64_t salaire_base = 0;
  int64_t primes_imposables = 0;
  int64_t prime_transport = 0;
  double parts = 1.0;
  int64_t expatrie = 0;
  int64_t actif = 1;
  std::string prenoms;
  std::string sexe;  // "M", "F" or empty
  std::string date_naissance;
  std::string date_sortie;
  std::string num_cmu;
};

// Longest text kept in a field of an employee or a dependant, in characters.
inline constexpr size_t LONGUEUR_MAX_CHAMP = 200;
// Largest amount of an employee record (a thousand billion francs): every sum of a payslip
// and of a month stays exact.
inline constexpr int64_t MONTANT_MAX = 1'000'000'000'000;

// Creates the employee and returns its id, without committing. Its number is "E" and the
// count of employees plus one on at least three digits (E001, E1000); when that number is
// already taken (employees brought from another product), the next free one. Refused with
// a core::ErreurValidation, nothing written: an empty name, a text longer than
// LONGUEUR_MAX_CHAMP, an amount below 0 or above MONTANT_MAX.
int64_t creer_employe(core::db::Connexion& con, const FicheEmploye& f);
// Replaces the sixteen values of employee `id` (same checks), without committing.
void modifier_employe(core::db::Connexion& con, int64_t id, const FicheEmploye& f);

// A dependant as the employee page writes it; `source` and `source_ref` are never touched.
struct FicheAyantDroit {
  std::string type;  // "C" or "E"
  std::string nom;   // upper case
  std::string prenoms;
  std::string sexe;  // "H", "F" or empty
  std::string date_naissance;
  std::string num_cnps;
  std::string num_cmu;
};

// Adds a dependant to the employee (aid absent) or updates the dependant `aid` when it is
// one of the employee's (nothing changes otherwise), without committing. Refused, nothing
// written: empty first names, a second spouse added, a text longer than LONGUEUR_MAX_CHAMP.
void enregistrer_ayant_droit(core::db::Connexion& con, int64_t employe_id,
                             std::optional<int64_t> aid, const FicheAyantDroit& f);

// True when `valeur` may stand for the parameter `cle`: a rate ("taux_…", in percent) from 0 to
// 100, any other value from 0 to MONTANT_MAX. Beyond, no payslip could be computed to the franc.
bool param_admissible(std::string_view cle, double valeur);

// Writes the parameters whose key exists; a value that is not a finite number ("5,75" is
// 5.75) or not admissible, and an unknown key, are skipped. Returns how many rows changed; does not
// commit.
int64_t enregistrer_params(core::db::Connexion& con,
                           const std::vector<std::pair<std::string, std::string>>& champs);

// A decimal number typed by a user: a comma is read as a point, spaces around it ignored;
// nullopt when the text is not a finite number.
std::optional<double> lire_reel(std::string_view texte);

// ---- Payroll runs ----

// A year outside 1 to 9999 or a month outside 1 to 12 is a core::ErreurValidation.
void verifier_mois(int annee, int mois);

// The eleven values stored in a `bulletin` row, in the order brut, imposable, cnps_sal, its,
// cmu_sal, net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail (its classic JSON text).
core::db::Params _valeurs(const Bulletin& b);

// Creates the missing payslips of the month for every active employee, in name order, and
// commits once. A payslip already there (posted or not) is left alone. Returns how many were
// created. A month outside 1 to 12, a year outside 1 to 9999, a pack in preparation or an
// unreadable record are core::ErreurValidation with nothing written (the transaction of the
// connection is rolled back).
int64_t generer_bulletins(core::db::Connexion& con, int annee, int mois);

struct Recalcul {
  int64_t n = 0;                         // payslips recalculated
  std::vector<std::string> verrouilles;  // employees whose payslip is posted, by name
};

// Recalculates the month's unposted payslips (of the listed employees only when a list is
// given) from the current records, dependants, variable items and rates, and commits once.
// A posted payslip is never changed.
Recalcul recalculer_bulletins(
    core::db::Connexion& con, int annee, int mois,
    const std::optional<std::vector<int64_t>>& employe_ids = std::nullopt);

struct TotauxPaie {
  int64_t brut = 0;
  int64_t cnps_sal = 0;
  int64_t its = 0;
  int64_t cmu_sal = 0;
  int64_t net = 0;
  int64_t cnps_pat = 0;
  int64_t cmu_pat = 0;
  int64_t fdfp = 0;
  int64_t contrib_emp = 0;
  int64_t nb = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TotauxPaie, brut, cnps_sal, its, cmu_sal, net, cnps_pat, cmu_pat,
                                   fdfp, contrib_emp, nb)

struct LivrePaie {
  // Every payslip of the month with all its columns and the employee's nom, matricule and
  // poste, by employee name.
  std::vector<core::db::Rangee> rows;
  TotauxPaie tot;
};

LivrePaie livre_paie(core::db::Connexion& con, int annee, int mois);

// Posts the month's unposted payslips as one draft entry of journal "OD" in `exercice`, dated
// the month's last day, labelled "Paie — {mois} ({n} salarié(s))", and links them to it. When
// the month already has a payroll entry (an employee entered late), the new one is its
// complement: the same label followed by " — complément", over the new payslips only, so that
// nothing is posted twice. Refused (core::ErreurValidation, nothing linked): no payslip, no
// unposted payslip (the message names the first entry), or any refusal of the posting engine.
// Returns the entry id.
int64_t ecriture_paie(core::db::Connexion& con, const services::rirudu::Exercice& exercice,
                      int annee, int mois);

// Deletes the payslip `id` when it is not posted; false when it is posted or missing.
// Does not commit.
bool supprimer_bulletin(core::db::Connexion& con, int64_t id);

// ---- Variable items entered by hand ----

// A refusal that names the form field it is about ("montant", "libelle", "employe_id",
// "annee", "mois"; empty for the whole form), so that the page shows it beside that field.
// `ligne` is the item's rank in a form of several items (from 0), -1 for the whole form.
class ErreurChamp : public core::ErreurValidation {
 public:
  ErreurChamp(std::string champ, const std::string& message, int ligne = -1)
      : core::ErreurValidation(message), champ_(std::move(champ)), ligne_(ligne) {}
  const std::string& champ() const { return champ_; }
  int ligne() const { return ligne_; }

 private:
  std::string champ_;
  int ligne_;
};

// One item of an employee's month as the entry screen writes it (source "manuel").
struct FicheVariable {
  std::string code = "autre";  // heures_supp, absence, prorata, prime, avantage_nature, autre
  std::string libelle;
  int64_t montant = 0;  // signed: a gain above 0, a deduction below
  int64_t imposable = 1;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FicheVariable, code, libelle, montant, imposable)

// The codes of FicheVariable; any other is stored "autre".
const std::vector<std::string>& CODES_VARIABLES();

// Adds the items to the employee's month, every item checked before the first write, and
// returns how many were added, without committing. Refused with an ErreurChamp, nothing
// written: an unknown employee, a month outside 1 to 12 or a year outside 1 to 9999, an empty
// label or one over LONGUEUR_MAX_CHAMP characters, an amount of 0 or beyond ±MONTANT_MAX, no
// item, or the employee's payslip of the month already posted.
int64_t ajouter_variables(core::db::Connexion& con, int64_t employe_id, int annee, int mois,
                          const std::vector<FicheVariable>& items);

// Where an item belongs.
struct MoisVariable {
  int64_t employe_id = 0;
  int annee = 0;
  int mois = 0;
};

// The item `id` (every column), or nullopt.
std::optional<core::db::Rangee> lire_variable(core::db::Connexion& con, int64_t id);
// Replaces the label, amount and taxable flag of item `id` (same checks; its employee, month
// and source do not change), without committing; returns its month.
MoisVariable modifier_variable(core::db::Connexion& con, int64_t id, const FicheVariable& f);
// Deletes item `id` unless its payslip is posted, without committing; returns its month.
MoisVariable supprimer_variable(core::db::Connexion& con, int64_t id);

// An employee of the month on the items screen: the active ones and anyone with a payslip or
// an item that month, by name.
struct SalarieDuMois {
  core::db::Rangee employe;                  // every column of `employe`
  std::optional<core::db::Rangee> bulletin;  // id and ecriture_id of the month's payslip
  std::vector<core::db::Rangee> variables;   // the month's items, by id
};
std::vector<SalarieDuMois> salaries_du_mois(core::db::Connexion& con, int annee, int mois);

// What the screen's helpers compute from the employee record, with the HR bridge's rules:
// "heures_supp" (the hours at each rate), "absence" (`jours` working days, `categorie`
// "sans_solde" or "injustifiee"), "entree" or "sortie" (the prorata from `date`, a day of the
// month), "prime" (`montant`, taxable, labelled `libelle` or "Prime"), "avantage_nature"
// (`montant`: the taxable value and the same taken back as not paid).
struct Aide {
  std::string sorte;
  double h15 = 0;
  double h50 = 0;
  double h75 = 0;
  double h100 = 0;
  int64_t jours = 0;
  std::string categorie = "sans_solde";
  std::string date;
  int64_t montant = 0;
  std::string libelle;
};
// The items the helper proposes, for the user to check before saving. Refused with an
// ErreurChamp: an unknown employee or kind, a date outside the month, days outside 1 to 31,
// an amount of 0 or beyond ±MONTANT_MAX, hours out of range.
std::vector<FicheVariable> calculer_aide(core::db::Connexion& con, int64_t employe_id, int annee,
                                         int mois, const Aide& aide);

// ---- The payroll entry deleted ----

// True when `ecriture_id` is a payroll entry still in draft: journal "OD", a label beginning
// with "Paie — ", and payslips linked to it. Only such an entry may be deleted while payslips
// name it.
bool brouillard_de_paie(core::db::Connexion& con, int64_t ecriture_id);

// Before the draft payroll entry `ecriture_id` is deleted: its payslips lose their link,
// become unposted and recalculable again, with the audit line "paie_deliee"; returns how many.
// Does nothing for any other entry (a validated payroll entry is reversed, never deleted);
// does not commit (the deletion commits it with the entry).
int64_t delier_bulletins(core::db::Connexion& con, int64_t ecriture_id);

// ---- The detail document as text ----

// The classic JSON text of a value: ", " and ": " as separators, keys in their order,
// characters outside ASCII as \u escapes (UTF-16 pairs beyond U+FFFF; an invalid UTF-8 byte
// as U+FFFD), reals as their shortest round-trip form with ".0" when integral (1.0, 2.5,
// 1e+16). Non-finite reals are written null.
std::string json_classique(const nlohmann::ordered_json& valeur);

}  // namespace services::paie
