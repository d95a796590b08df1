// Payroll declarations computed from the stored payslips, never recalculated: the CNPS
// contribution call (monthly or quarterly) and the CMU nominative return. Each compares its
// own totals with what the payslips hold; the difference is shown to the user as a gap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace services::declarations {

// The two kinds of CMU dependant and their labels, as the employee page and the CMU return
// name them.
inline const std::map<std::string, std::string, std::less<>> TYPES_AYANT_DROIT = {
    {"C", "Conjoint sans emploi"}, {"E", "Enfant"}};

// Columns A to J of the CMU contribution file.
inline constexpr std::array<std::string_view, 10> ENTETES_CMU = {
    "NUMERO CNPS ASSURE",       "NUMERO CMU ASSURE",       "NOM ASSURE",
    "PRENOMS ASSURE",           "NUMERO CNPS BENEFICIAIRE", "NUMERO CMU BENEFICIAIRE",
    "TYPE BENEFICIAIRE",        "NOM BENEFICIAIRE",         "PRENOMS BENEFICIAIRE",
    "GENRE BENEFICIAIRE"};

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

// Day `jour` of the month after (annee, mois), or that month's last day when shorter.
std::string _echeance(int annee, int mois, int jour = 15);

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
  std::vector<std::string> sans_cnps;
  int64_t plafond_pf = 0;
  int64_t plafond_retraite = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AppelCnps, annee, mois, label, categories, total, masse,
                                   decompte, a_payer, comptabilise, ecart, effectif, mensuel,
                                   echeance, trimestre, cmu_personnes, cmu_montant, sans_cnps,
                                   plafond_pf, plafond_retraite)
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
  std::vector<std::string> a_completer;
  int64_t salaries = 0;
  int64_t personnes = 0;
  int64_t montant_fichier = 0;
  int64_t montant_bulletins = 0;
  int64_t ecart = 0;
  std::string label;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RetourCmu, lignes, a_completer, salaries, personnes,
                                   montant_fichier, montant_bulletins, ecart, label)
RetourCmu cmu_nominatif(core::db::Connexion& con, int annee, int mois);

}  // namespace services::declarations
