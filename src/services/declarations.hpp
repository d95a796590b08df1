// Payroll declarations computed from the stored payslips, never recalculated: the CNPS
// contribution call (monthly or quarterly) and the CMU nominative return. Each compares its
// own totals with what the payslips hold; the difference is shown to the user as a gap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/xlsx.hpp"

namespace services::declarations {

// The two kinds of CMU dependant and their labels, as the employee page and the CMU return
// name them.
inline const std::map<std::string, std::string, std::less<>> TYPES_AYANT_DROIT = {
    {"C", "Conjoint sans emploi"}, {"E", "Enfant"}};

// Columns A to J of the CMU contribution file.
inline constexpr std::array<std::string_view, 10> ENTETES_CMU = {
    "NUMERO CNPS ASSURE",       "NUMERO CMU ASSURE",       "NOM ASSURE",        "PRENOMS ASSURE",
    "NUMERO CNPS BENEFICIAIRE", "NUMERO CMU BENEFICIAIRE", "TYPE BENEFICIAIRE", "NOM BENEFICIAIRE",
    "PRENOMS BENEFICIAIRE",     "GENRE BENEFICIAIRE"};

// (family name, first names) from the payroll name ("ZERDAN Lili Anne") and the first
// names when they are known apart. Without them, the leading words written in capitals are
// the family name when some words follow.
std::pair<std::string, std::string> nom_et_prenoms(std::string_view nom,
                                                   std::string_view prenoms = {});
// "H", "F" or "" from a recorded sex (employees M/F, dependants H/F).
std::string genre_cmu(std::string_view sexe);

// The payslips of `annee` whose month is in `mois`, every column plus the employee's
// identity (nom, prenoms, matricule, num_cnps, num_cmu, sexe, date_naissance,
// date_embauche, date_sortie, expatrie, poste), by employee name then month.
std::vector<core::db::Rangee> _bulletins(core::db::Connexion& con, int annee,
                                         const std::vector<int>& mois);
// The payslip's `detail` document; empty when absent or unreadable.
nlohmann::json _detail(const core::db::Rangee& bulletin);
// The taxable benefits in kind of the employee for the month (HR import items).
int64_t _avantages(core::db::Connexion& con, int64_t employe_id, int annee, int mois);

struct Employeur {
  std::string raison_sociale;  // name and legal form
  std::string ncc;
  std::string adresse;
  std::string telephone;
  std::string num_cnps;  // the parameter num_cnps_employeur
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Employeur, raison_sociale, ncc, adresse, telephone, num_cnps)
Employeur employeur(core::db::Connexion& con);

// The company name followed by its legal form, trimmed: "Kouamé & Fils SARL" for the name
// "Kouamé & Fils" or "Kouamé & Fils SARL" and the form "SARL" (the form is added only when the
// name does not already end with it as a word, letters compared without regard to case).
std::string nom_avec_forme(std::string_view raison_sociale, std::string_view forme);

// Longest employer CNPS number, in bytes.
inline constexpr size_t NUM_CNPS_MAX = 64;
// Stores the employer's CNPS number (trimmed), the one value the settings page and the
// declarations page show, with its audit line; does not commit. Longer than NUM_CNPS_MAX: a
// core::ErreurValidation, nothing written.
void enregistrer_num_cnps_employeur(core::db::Connexion& con, std::string_view numero);

// Day `jour` of the month after (annee, mois), or that month's last day when shorter.
std::string _echeance(int annee, int mois, int jour = 15);
// The due date of the CNPS call (with the CMU) of the month for `effectif` payslips: the 15th
// of the next month from 20 payslips on, else the 15th of the month after the quarter's end.
std::string echeance_cnps(int annee, int mois, int64_t effectif);

struct CategorieCnps {
  std::string libelle;
  int64_t nombre = 0;
  int64_t retraite = 0;
  int64_t pf = 0;
  int64_t am = 0;
  int64_t at = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CategorieCnps, libelle, nombre, retraite, pf, am, at)

struct LigneDecompte {
  std::string rubrique;
  int64_t assiette = 0;
  double taux = 0;
  int64_t montant = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneDecompte, rubrique, assiette, taux, montant)

// The monthly CNPS contribution call. `mensuel` when 20 payslips or more; otherwise the
// call is paid with the quarter and `echeance` follows the quarter's last month.
struct AppelCnps {
  int annee = 0;
  int mois = 0;
  std::string label;
  std::vector<CategorieCnps> categories;  // five, categories 1 and 2 always empty
  CategorieCnps total;
  int64_t masse = 0;
  std::vector<LigneDecompte> decompte;  // four lines
  int64_t a_payer = 0;
  int64_t comptabilise = 0;
  int64_t ecart = 0;
  int64_t effectif = 0;
  bool mensuel = false;
  std::string echeance;
  int trimestre = 0;
  int64_t cmu_personnes = 0;
  int64_t cmu_montant = 0;
  std::vector<std::string> sans_cnps;       // names of the employees without number
  std::vector<int64_t> sans_cnps_employes;  // the employee of each of them
  int64_t plafond_pf = 0;
  int64_t plafond_retraite = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AppelCnps, annee, mois, label, categories, total, masse,
                                   decompte, a_payer, comptabilise, ecart, effectif, mensuel,
                                   echeance, trimestre, cmu_personnes, cmu_montant, sans_cnps,
                                   sans_cnps_employes, plafond_pf, plafond_retraite)
AppelCnps cnps_appel(core::db::Connexion& con, int annee, int mois);

struct TrimestreCnps {
  std::vector<AppelCnps> appels;
  int64_t a_payer = 0;
  int64_t cmu = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TrimestreCnps, appels, a_payer, cmu)
TrimestreCnps cnps_trimestre(core::db::Connexion& con, int annee, int trimestre);

// The CMU nominative return: one line per insured person, the employee first, then the
// spouse and children covered as the dependants are today.
struct RetourCmu {
  std::vector<std::vector<std::string>> lignes;  // columns A to J
  std::vector<std::string> a_completer;          // what is missing, per person
  std::vector<int64_t> a_completer_employes;     // the employee of each entry (his own or his
                                                 // dependant's)
  int64_t salaries = 0;
  int64_t personnes = 0;
  int64_t montant_fichier = 0;
  int64_t montant_bulletins = 0;
  int64_t ecart = 0;
  std::string label;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RetourCmu, lignes, a_completer, a_completer_employes, salaries,
                                   personnes, montant_fichier, montant_bulletins, ecart, label)
RetourCmu cmu_nominatif(core::db::Connexion& con, int annee, int mois);

// ---- Wage taxes (DGI) and the yearly statements ----

// One line of a tax or FDFP group; the ITS has no rate (`taux` absent).
struct LigneTaxe {
  std::string libelle;
  int64_t base = 0;
  std::optional<double> taux;
  int64_t montant = 0;
};
void to_json(nlohmann::json& j, const LigneTaxe& l);
void from_json(const nlohmann::json& j, LigneTaxe& l);

struct LigneAnnexeIts {
  int64_t ordre = 0;
  std::string matricule;
  std::string nom;
  std::string prenoms;
  std::string statut;    // "Expatrié" or "Local"
  nlohmann::json parts;  // as the payslip's detail holds it; null when absent
  int64_t imposable = 0;
  int64_t its = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneAnnexeIts, ordre, matricule, nom, prenoms, statut, parts,
                                   imposable, its)

// The monthly return of wage taxes: ITS withheld, national and employer contributions, the
// two FDFP taxes, and the nominative annex. Gross always means the taxable pay.
struct DgiMensuel {
  std::string label;
  int64_t effectif_locaux = 0;
  int64_t effectif_expatries = 0;
  int64_t base_locaux = 0;
  int64_t base_expatries = 0;
  int64_t base = 0;
  int64_t avantages = 0;
  int64_t remunerations = 0;
  int64_t frais = 0;
  std::vector<LigneTaxe> impots;  // ITS, CN, CE
  std::vector<LigneTaxe> fdfp;    // apprenticeship, FPC
  int64_t total_impots = 0;
  int64_t total_fdfp = 0;
  int64_t total = 0;
  int64_t comptabilise = 0;
  int64_t ecart = 0;
  std::vector<LigneAnnexeIts> annexe;
  std::string echeance;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DgiMensuel, label, effectif_locaux, effectif_expatries,
                                   base_locaux, base_expatries, base, avantages, remunerations,
                                   frais, impots, fdfp, total_impots, total_fdfp, total,
                                   comptabilise, ecart, annexe, echeance)
DgiMensuel dgi_mensuel(core::db::Connexion& con, int annee, int mois);

// One employee's year: his identity as his record reads now and the totals of his payslips.
struct SalarieAnnee {
  int64_t employe_id = 0;
  std::string nom, prenoms, matricule, num_cnps, sexe, date_naissance, date_embauche, date_sortie,
      poste;
  bool expatrie = false;
  int64_t mois = 0;
  int64_t brut = 0;  // total taxable pay
  int64_t soumis_pf = 0;
  int64_t soumis_retraite = 0;
  int64_t avantages = 0;
  int64_t frais = 0;
  int64_t its = 0;
  nlohmann::json parts;  // the latest payslip's value; null when none holds one
};
// One record per employee paid in the year (never merged by name), in the order of
// _bulletins: by name, two employees of the same name in the order of their first payslip.
std::vector<SalarieAnnee> _par_salarie(core::db::Connexion& con, int annee);

// Columns of the individual statement of annual wages.
inline constexpr std::array<std::string_view, 14> ENTETES_DISA = {
    "N° D'ORDRE",
    "NOM",
    "PRÉNOMS",
    "N° C.N.P.S",
    "ANNÉE DE NAISSANCE",
    "DATE D'EMBAUCHE",
    "DATE DE DÉPART",
    "TYPE DE SALARIÉ (H, J, M)",
    "NOMBRE D'HEURES, DE JOURS OU DE MOIS TRAVAILLÉS",
    "SALAIRES BRUTS ANNUELS NON PLAFONNÉS",
    "SALAIRES ANNUELS SOUMIS À COTISATIONS AM, PF, AT",
    "SALAIRES ANNUELS SOUMIS À COTISATIONS RETRAITE",
    "COTISÉ AU TITRE DE (1=PF 2=AT 3=AV 4=AM)",
    "OBSERVATIONS"};

struct LigneDisa {
  int64_t ordre = 0;
  std::string nom, prenoms, num_cnps, annee_naissance, embauche, depart;
  std::string type = "M";
  int64_t mois = 0;
  int64_t brut = 0;
  int64_t soumis_pf = 0;
  int64_t soumis_retraite = 0;
  std::string regimes = "1 2 3 4";
  std::string observations;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LigneDisa, ordre, nom, prenoms, num_cnps, annee_naissance,
                                   embauche, depart, type, mois, brut, soumis_pf, soumis_retraite,
                                   regimes, observations)

struct TotalDisa {
  int64_t brut = 0;
  int64_t soumis_pf = 0;
  int64_t soumis_retraite = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TotalDisa, brut, soumis_pf, soumis_retraite)

struct RegimeDasc {
  std::string regime;
  double taux = 0;
  int64_t assiette = 0;
  int64_t cotisations = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RegimeDasc, regime, taux, assiette, cotisations)

struct MoisDeclare {
  int mois = 0;
  std::string label;
  int64_t cotisations = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MoisDeclare, mois, label, cotisations)

// The DISA and its summary DASC, with the annual adjustment against the monthly calls.
struct Disa {
  int annee = 0;
  std::vector<LigneDisa> lignes;
  TotalDisa total;
  int64_t effectif = 0;
  std::vector<RegimeDasc> regimes;
  std::vector<MoisDeclare> mois_declares;
  int64_t total_i = 0;
  int64_t total_iii = 0;
  int64_t regularisation = 0;
  std::vector<std::string> sans_naissance;       // names of the employees without birth date
  std::vector<int64_t> sans_naissance_employes;  // the employee of each of them
  std::string echeance;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Disa, annee, lignes, total, effectif, regimes, mois_declares,
                                   total_i, total_iii, regularisation, sans_naissance,
                                   sans_naissance_employes, echeance)
Disa disa(core::db::Connexion& con, int annee);

struct Ligne301 {
  int64_t ordre = 0;
  std::string matricule, num_cnps, nom, prenoms, sexe, statut;
  nlohmann::json parts;
  int64_t mois = 0;
  std::string emploi;
  int64_t salaires = 0;
  int64_t avantages = 0;
  int64_t brut = 0;
  int64_t frais = 0;
  int64_t its = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Ligne301, ordre, matricule, num_cnps, nom, prenoms, sexe, statut,
                                   parts, mois, emploi, salaires, avantages, brut, frais, its)

struct Total301 {
  int64_t salaires = 0;
  int64_t avantages = 0;
  int64_t brut = 0;
  int64_t frais = 0;
  int64_t its = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Total301, salaires, avantages, brut, frais, its)

// The yearly summary of wages paid, for the tax administration.
struct Etat301 {
  int annee = 0;
  std::vector<Ligne301> lignes;
  Total301 total;
  std::string echeance;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Etat301, annee, lignes, total, echeance)
Etat301 etat_301(core::db::Connexion& con, int annee);

// ---- Workbooks to upload to the portals ----

// The five rows opening every sheet but the CMU file: title, employer, numbers, period, blank.
std::vector<core::xlsx::Ligne> _en_tete(core::db::Connexion& con, std::string_view titre,
                                        std::string_view periode);
// The bytes of each workbook.
std::string xlsx_cmu(core::db::Connexion& con, int annee, int mois);
std::string xlsx_mensuel(core::db::Connexion& con, int annee, int mois);
std::string xlsx_disa(core::db::Connexion& con, int annee);
std::string xlsx_etat_301(core::db::Connexion& con, int annee);

}  // namespace services::declarations
