// What the payslip reads from the company file: parameters, country pack, variable items
// and the dependants covered by the CMU.
#include <cmath>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/version.hpp"
#include "services/paie.hpp"

namespace services::paie {

namespace {

// Gives a readable form of a cell for error messages: text comes without the quotes that dump()
// would add, and null or integer values go through dump().
std::string texte_de(const core::db::Rangee& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return fmt::format("{}", v.get<double>());
  return v.dump();
}

}  // namespace

// One value that is not a finite number refuses the whole set, naming the key, so no payslip is
// calculated with a parameter silently left out.
Parametres params(core::db::Connexion& con) {
  Parametres p;
  for (const auto& r : con.lignes("SELECT cle, valeur FROM paie_param")) {
    const std::string cle = texte_de(r["cle"]);
    const auto& v = r["valeur"];
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
      throw core::ErreurValidation(
          fmt::format("Paramètre de paie « {} » illisible : « {} ».", cle, texte_de(v)));
    }
    p.emplace(cle, v.get<double>());
  }
  return p;
}

PackPaie pack_pays(core::db::Connexion& con) {
  const auto pays = con.valeur("SELECT pays FROM entreprise LIMIT 1");
  // A missing or empty country falls back to the "CI" pack.
  const std::string code = pays.is_string() ? pays.get<std::string>() : "";
  const core::pays::Pack& pack = core::pays::infos(code.empty() ? "CI" : code);
  return {pack, pack.bareme_mensuel, pack.credits_parts};
}

// A pack may exist without its tax brackets. Generation and recalculation stop here in that case,
// before any payslip is touched; pack_pays itself reports the absence without throwing.
Baremes _pack_ou_erreur(core::db::Connexion& con) {
  PackPaie pp = pack_pays(con);
  if (!pp.tranches) {
    throw core::ErreurValidation(fmt::format(
        "Pack paie {} en préparation : le barème {} n'est pas encore chargé. Contactez {} pour "
        "activer la paie de ce pays.",
        pp.pack.nom, pp.pack.impot_salaires, core::version::EDITEUR));
  }
  return {std::move(*pp.tranches), std::move(pp.credits)};
}

std::vector<core::db::Rangee> variables_du_mois(core::db::Connexion& con, int64_t employe_id,
                                                int annee, int mois) {
  return con.lignes(
      "SELECT * FROM paie_variable WHERE employe_id = ? AND annee = ? AND mois = ? ORDER BY id",
      {employe_id, annee, mois});
}

// Compares a day with the 21st birthday, which is itself excluded. A child born 2005-06-15 counts
// on 2026-06-01 but no longer on 2026-07-01. A birth date that cannot be read counts as under 21,
// so the child stays covered.
bool _moins_de_21_ans(std::string_view date_naissance, const core::utils::Date& au) {
  const auto naissance = core::utils::lire_date(date_naissance.substr(0, 10));
  if (!naissance) return true;
  core::utils::Date anniversaire{naissance->annee + 21, naissance->mois, naissance->jour};
  // A child born on 29 February 2004 would turn 21 on a day that 2025 does not have, so the
  // birthday moves to 1 March 2025.
  if (anniversaire.mois == 2 && anniversaire.jour == 29 &&
      !core::utils::bissextile(anniversaire.annee)) {
    anniversaire = {anniversaire.annee, 3, 1};
  }
  return au < anniversaire;
}

// Loads the dependants and hands them to the overload below. The sort decides which spouse is kept
// if several are recorded, since that overload takes the first.
std::vector<core::db::Rangee> ayants_droit_couverts(core::db::Connexion& con, int64_t employe_id,
                                                    int annee, int mois) {
  return ayants_droit_couverts(con.lignes("SELECT * FROM ayant_droit WHERE employe_id = ? "
                                          "ORDER BY type, date_naissance, id",
                                          {employe_id}),
                               annee, mois);
}

std::vector<core::db::Rangee> ayants_droit_couverts(std::vector<core::db::Rangee> ayants_droit,
                                                    int annee, int mois) {
  // Age is judged on the first of the month, so a child who turns 21 during the month is covered
  // for all of it.
  const core::utils::Date premier{annee, mois, 1};
  std::vector<core::db::Rangee> couverts;
  bool conjoint = false;
  for (auto& r : ayants_droit) {
    const auto& type = r["type"];
    const auto& naissance = r["date_naissance"];
    // Only the first spouse passes; a further "C" row fails both branches and is dropped. type and
    // naissance refer into r, so they must not be read after the move.
    if (type == "C" && !conjoint) {
      conjoint = true;
      couverts.push_back(std::move(r));
    } else if (type == "E" &&
               _moins_de_21_ans(naissance.is_string() ? naissance.get<std::string>() : "",
                                premier)) {
      couverts.push_back(std::move(r));
    }
  }
  return couverts;
}

// The filter lets through only types "C" and "E", so whatever is not a spouse is counted as a
// child.
AyantsDroitCmu ayants_droit_cmu(core::db::Connexion& con, int64_t employe_id, int annee, int mois) {
  AyantsDroitCmu n;
  for (const auto& r : ayants_droit_couverts(con, employe_id, annee, mois)) {
    (r["type"] == "C" ? n.conjoint : n.enfants) += 1;
  }
  return n;
}

core::db::Rangee employe_du_mois(core::db::Connexion& con, const core::db::Rangee& emp, int annee,
                                 int mois) {
  const AyantsDroitCmu n = ayants_droit_cmu(con, emp.at("id").get<int64_t>(), annee, mois);
  // The two counts are set on a copy, overriding any such values in the record, and the caller's
  // row stays unchanged.
  core::db::Rangee copie = emp;
  copie["cmu_conjoint"] = n.conjoint;
  copie["cmu_enfants"] = n.enfants;
  return copie;
}

}  // namespace services::paie
