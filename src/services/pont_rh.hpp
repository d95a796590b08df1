// The HR bridge: what the sibling product QARO RH knows of a month, turned into payroll.
//
// The HR database is opened read-only, read for one month and closed before anything is
// written. From that month's picture the bridge derives, per HR employee, the values the
// payroll record should have, the variable items of the month (entry or exit prorata, unpaid
// absences, disciplinary lay-offs, overtime, benefits in kind) and the points that need a
// human decision and are never automated (sick, accident and maternity pay, severance,
// employees paid by the hour or the day).
//
// The preview writes nothing. The import updates or creates the payroll records, brings the
// CMU children in line, replaces the month's imported items (source "rh"; hand-made items,
// source "manuel", are never touched), deactivates the employees who left before the month
// and recalculates the month's unposted payslips of the employees it touched. A posted
// payslip is never changed: its employee is skipped entirely.
//
// A payroll employee becomes linked to an HR employee (`source_rh` = the HR number) the first
// time an import writes him; from then on he is matched by that link only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/utils.hpp"

namespace services::pont_rh {

using core::db::Rangee;
using core::utils::Date;

// Employee column -> label, in the order of the target values.
extern const std::vector<std::pair<std::string, std::string>> LIBELLES_CHAMPS;
// Absence category -> label, for the absences left to a decision.
extern const std::map<std::string, std::string, std::less<>> TYPES_ABSENCE_A_TRAITER;
// Severance item code -> label.
extern const std::map<std::string, std::string, std::less<>> LIBELLES_INDEMNITES;

// Bounds on what is read from the HR file: beyond them the file is refused as unreadable.
inline constexpr size_t SALARIES_MAX = 10'000;      // employees concerned or gone
inline constexpr size_t LIGNES_MAX = 200'000;       // rows of each other table of the month
inline constexpr size_t ENFANTS_MAX = 50;           // dependent children of one employee
inline constexpr size_t CALCUL_JSON_MAX = 1 << 20;  // bytes of one termination computation

// ---- Finding the HR database ----

// QARO_RH_DB ("~" expanded) when set, then the product's usual places under the home folder.
std::vector<std::string> candidats_rh();
// The most plausible existing candidate holding a table `employe`; "" when none exists.
std::string detecter_rh();

// ---- Small rules ----

// Tax parts from the family situation ("celibataire", "marie", "divorce", "veuf", trimmed and
// lower-cased) and the dependent children (below 0 counts 0); nullopt for another situation.
std::optional<double> parts_fiscales(std::string_view situation, int64_t enfants_a_charge);
// Days from `debut` to `fin`, both included, that are neither a Sunday nor a holiday (ISO).
int64_t _jours_ouvrables(const Date& debut, const Date& fin, const std::set<std::string>& feries);
// Half away from zero.
int64_t _arrondi(double v);
// The date in the first ten characters; nullopt when empty or not a real date.
std::optional<Date> _d(std::string_view s);
// First and last day of the month.
std::pair<Date, Date> _bornes(int annee, int mois);

// ---- Rules of the month's items ----
//
// One set of rules for the items the import derives from the HR file and for those a user
// enters by hand on the payroll's own screen.

// A variable item as the import stores it in `paie_variable` (source "rh").
struct Element {
  std::string code;  // prorata, absence, mise_a_pied, heures_supp, avantage_nature, prime
  std::string libelle;
  int64_t montant = 0;  // signed francs
  int64_t imposable = 1;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Element, code, libelle, montant, imposable)

// Legal monthly hours: the hourly wage is the base salary divided by them.
inline constexpr double HEURES_MENSUELLES = 173.33;
double taux_horaire(int64_t base);

// Overtime hours of a month by rate: +15 % from the 41st to the 46th hour of a week, +50 %
// beyond, +75 % at night or on the rest day, +100 % on the rest day's night.
struct HeuresMajorees {
  double h15 = 0;
  double h50 = 0;
  double h75 = 0;
  double h100 = 0;
};
// One taxable item "Heures supplémentaires majorées ({h} h)": each rate's hours times the
// hourly wage raised by the rate, rounded on its own, then summed. Hours below 0 or not finite
// are a core::ErreurValidation.
Element heures_supplementaires(int64_t base, const HeuresMajorees& h);

// The entry or exit prorata on calendar days: the present days run from the later of the
// entry date and the first day to the earlier of the leaving date and the last day. When
// they are fewer than the days of the month, a taxable deduction of base and bonuses, then a
// non-taxable one of the transport allowance (each only when not 0); motif "entrée" when the
// entry falls after the first day, else "sortie".
std::vector<Element> prorata(int64_t base, int64_t primes, int64_t transport,
                             const std::optional<Date>& entree, const std::optional<Date>& sortie,
                             const Date& premier, const Date& dernier);

// The deduction of `jours` days on the base salary alone, per working day of a month of
// `base_jour` days (26 as a rule): -(base * jours / base_jour), rounded.
int64_t _retenue_jours(int64_t base, int64_t jours, int64_t base_jour);
inline constexpr int64_t BASE_JOUR_OUVRABLE = 26;
// An unpaid absence: "Congé sans solde" ("sans_solde") or "Absence injustifiée" (any other
// category) of `jours` working days, taxable.
Element absence_non_payee(std::string_view categorie, int64_t base, int64_t jours,
                          int64_t base_jour = BASE_JOUR_OUVRABLE);

// A benefit in kind: its taxable value and the same amount taken back as not paid in cash,
// so that the taxable base grows and the cash pay does not. Empty for 0.
std::vector<Element> avantages_nature(int64_t montant);

// ---- The month as read ----

// Rows of the HR file by HR employee id, each list in the order read.
using ParSalarie = std::map<int64_t, std::vector<Rangee>>;
// The rows grouped by their `employe_id`; a row without a readable id is dropped.
ParSalarie _par_salarie(std::vector<Rangee> rangees);

struct Instantane {
  std::vector<Rangee> salaries;        // concerned employees, by nom then prenoms
  std::map<int64_t, int64_t> enfants;  // HR id -> dependent children
  std::map<int64_t, std::vector<Rangee>> enfants_detail;  // HR id -> children, by id
  ParSalarie absences;           // approved or recorded, overlapping the month
  ParSalarie heures;             // one row per employee: heures, montant, sans_heures
  ParSalarie mises_a_pied;       // disciplinary lay-offs overlapping the month
  ParSalarie ruptures;           // terminations whose leaving date is in the month
  std::set<std::string> feries;  // holidays of the month, ISO
  int64_t base_jour = 26;        // working days of a month for daily deductions
  Date premier;
  Date dernier;
  bool a_transport = false;    // the HR table has `prime_transport`
  std::vector<Rangee> sortis;  // left before the month: matricule, nom, prenoms, date_sortie
};

// The month's picture. SourceAbsente when the file is not there; a core::ErreurValidation
// when it is not an HR database, cannot be read, or goes beyond the bounds above.
Instantane _lire_rh(std::string_view chemin, int annee, int mois);

// The variable items of one HR employee for the month, and the texts to handle by hand.
std::pair<std::vector<Element>, std::vector<std::string>> _variables(const Rangee& s,
                                                                     const Instantane& rh);

// The payroll employee matching an HR employee (every column) and the way it was found:
// "lien", "matricule", "nom"; (nullopt, "") when none. An HR employee without a number is
// never matched.
std::pair<std::optional<Rangee>, std::string> _employe_rirudu(core::db::Connexion& con,
                                                              const Rangee& s);

// The values the payroll record should have, keys in the order of LIBELLES_CHAMPS' target
// order: nom, prenoms, poste, num_cnps, telephone, date_embauche, date_sortie, salaire_base,
// primes_imposables, actif, then when present sexe, date_naissance, prime_transport, parts.
// A value beyond what a payroll record holds (text over 200 characters, amount below 0 or
// over a thousand billion) is a core::ErreurValidation naming the employee.
Rangee _cible(const Rangee& s, const Instantane& rh, bool maj_parts);

// Brings the dependants of payroll employee `eid` that came from the HR file (source "rh",
// reference "enfant-{HR id}") in line with the HR employee's dependent children. Hand-made
// dependants are never touched. Does not commit.
void _ayants_droit_rh(core::db::Connexion& con, int64_t eid, const Rangee& s, const Instantane& rh);

// ---- Preview and import ----

struct Changement {
  std::string champ;  // label of LIBELLES_CHAMPS
  nlohmann::json actuel;
  nlohmann::json cible;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Changement, champ, actuel, cible)

struct LigneApercu {
  std::string matricule;
  std::string nom;            // the target name
  std::string action;         // "creer", "maj", "inchange"; "ignore" without HR number
  std::string rapprochement;  // "lien", "matricule", "nom" or ""
  nlohmann::json employe_id;  // the matched payroll employee's id, or null
  std::vector<Changement> changements;
  std::vector<Element> variables;
  std::vector<std::string> a_traiter;
  nlohmann::json parts;     // the target parts, or null when not computed
  nlohmann::json bulletin;  // {id, ecriture_id} of the month's payslip, or null
  bool verrouille = false;  // that payslip is posted
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneApercu, matricule, nom, action, rapprochement, employe_id,
                                   changements, variables, a_traiter, parts, bulletin, verrouille)

struct HorsRh {
  std::string matricule;
  std::string nom;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(HorsRh, matricule, nom)

struct ADesactiver {
  std::string matricule;  // the HR number
  std::string nom;        // the payroll name
  std::string date_sortie;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ADesactiver, matricule, nom, date_sortie)

struct Apercu {
  std::vector<LigneApercu> lignes;
  std::vector<std::string> alertes;
  std::vector<HorsRh> hors_rh;
  std::vector<ADesactiver> a_desactiver;
  std::string premier;
  std::string dernier;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Apercu, lignes, alertes, hors_rh, a_desactiver, premier, dernier)

// What an import would do for the month; writes nothing.
Apercu apercu(core::db::Connexion& con, std::string_view chemin, int annee, int mois,
              bool maj_parts = true);

struct ResultatImport {
  int64_t crees = 0;
  int64_t maj = 0;
  int64_t variables = 0;
  std::vector<std::string> verrouilles;  // payroll names whose payslip of the month is posted
  int64_t recalcules = 0;
  int64_t desactives = 0;
  // The records and items are committed, but the recalculation was refused (a pack in
  // preparation): its message. Empty when the recalculation ran.
  std::string erreur_recalcul;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ResultatImport, crees, maj, variables, verrouilles, recalcules,
                                   desactives, erreur_recalcul)

// Applies the month: records, dependants, items and departures in one transaction with its
// audit line (committed), then the recalculation of the touched employees' payslips. Every
// value is checked before the first write: a refusal leaves the company file as it was.
// A month outside 1 to 12 or a year outside 1 to 9999 is refused.
ResultatImport importer(core::db::Connexion& con, std::string_view chemin, int annee, int mois,
                        bool maj_parts = true);

}  // namespace services::pont_rh
