// The payslip as a worker can check it: every contribution with its base and its rate, the
// year-to-date totals, and every payslip of a month printed at once, one per A4 page.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "services/paie.hpp"
#include "web/routes/paie.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace paie = services::paie;
using nlohmann::json;

// Payslips of one printed page: bounds the page's memory whatever the company's size.
constexpr int64_t BULLETINS_PAR_IMPRESSION = 200;

// Ends with a space because callers append their WHERE clause directly. The employee's number of
// parts is renamed `e_parts`, the name parts_utilisees looks for.
constexpr std::string_view SELECT_BULLETIN =
    "SELECT b.*, e.nom, e.prenoms, e.matricule, e.poste, e.num_cnps, e.num_cmu, "
    "e.date_embauche, e.parts AS e_parts FROM bulletin b JOIN employe e ON e.id = b.employe_id ";

// A key that is absent, null or not a number counts as 0, so a payslip whose detail lacks an item
// can still be shown.
int64_t valeur_entiere(const json& d, const char* cle) {
  const auto it = d.find(cle);
  return it != d.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// `base` and `taux` are text already formatted for display; leaving them empty means there is
// nothing to show in that place.
json ligne(std::string libelle, int64_t montant, std::string base = "", std::string taux = "") {
  return {{"libelle", std::move(libelle)},
          {"montant", montant},
          {"base", std::move(base)},
          {"taux", std::move(taux)}};
}

// What the payslips of a page read once: the rates, the employer's CNPS number.
struct Contexte_bulletins {
  paie::Parametres p;
  std::string num_cnps_employeur;
};

// A missing parameter counts as 0 and does not throw. For a ceiling, this brings the base down to
// 0.
double parametre(const paie::Parametres& p, const char* cle) {
  const auto it = p.find(cle);
  return it == p.end() ? 0.0 : it->second;
}

// "6,3 %" when the rate gives the stored amount on that base; empty when the rate was changed
// after the payslip was computed (the payslip keeps its figures until recalculated).
std::string taux_de(int64_t base, double taux, int64_t montant) {
  // Rates are percentages here. A base of 300 000 at 6.3 gives 18 900: if the payslip holds that
  // amount the rate is shown, and if it holds 16 500 the text stays empty.
  if (core::utils::arrondir(static_cast<double>(base) * taux / 100.0) != montant) return "";
  return nombre_fr(taux) + " %";
}

// The number of parts the ITS credit used: parts * 2 rounded to the nearest, ties to even,
// then halved; empty or 0 counts 1.
double parts_utilisees(const json& d, const json& b) {
  double parts = 0;
  // The parts kept in the payslip's detail come before the employee's current ones, which may have
  // changed since.
  if (d.contains("parts") && d["parts"].is_number()) {
    parts = d["parts"].get<double>();
  } else if (b.contains("e_parts") && b["e_parts"].is_number()) {
    parts = b["e_parts"].get<double>();
  }
  if (parts == 0 || !std::isfinite(parts)) parts = 1;
  // For example 2.3 doubles to 4.6, rounds to 5 and gives 2.5, while 2.25 doubles to 4.5, rounds
  // to the even 4 and gives 2.
  return std::nearbyint(parts * 2) / 2;
}

// The zeros serve as the totals of an employee for whom the query returned no row.
struct Cumuls {
  int64_t brut = 0, imposable = 0, cotisations = 0, its = 0, net = 0;
};

// `mois` runs from 1 to 12 and MOIS_FR is indexed from 0: 3 reads index 2 and gives "janvier à
// mars", while 1 gives "janvier" alone.
json cumuls_vue(const Cumuls& c, int mois) {
  return {{"brut", c.brut},
          {"imposable", c.imposable},
          {"cotisations", c.cotisations},
          {"its", c.its},
          {"net", c.net},
          {"periode", mois == 1
                          ? std::string("janvier")
                          : fmt::format("janvier à {}",
                                        core::utils::minuscules(core::utils::MOIS_FR[mois - 1]))}};
}

// Year-to-date totals of the employees' payslips from January to the month: one query.
std::map<int64_t, Cumuls> cumuls_annuels(core::db::Connexion& con, int annee, int mois,
                                         std::optional<int64_t> employe_id) {
  // Keyed by employee id; an employee with no payslip in the period has no entry.
  std::map<int64_t, Cumuls> c;
  std::string sql =
      "SELECT employe_id, SUM(brut) AS brut, SUM(imposable) AS imposable, "
      "SUM(cnps_sal + cmu_sal) AS cotisations, SUM(its) AS its, SUM(net) AS net FROM bulletin "
      "WHERE annee = ? AND mois <= ?";
  core::db::Params params{annee, mois};
  // The condition and its parameter are added together, so the number of question marks keeps
  // matching the parameters. GROUP BY is appended only afterwards because it must follow the whole
  // WHERE clause.
  if (employe_id) {
    sql += " AND employe_id = ?";
    params.emplace_back(*employe_id);
  }
  for (const auto& r : con.lignes(sql + " GROUP BY employe_id", params))
    c[r["employe_id"].get<int64_t>()] = {valeur_entiere(r, "brut"), valeur_entiere(r, "imposable"),
                                         valeur_entiere(r, "cotisations"), valeur_entiere(r, "its"),
                                         valeur_entiere(r, "net")};
  return c;
}

// The view of one payslip row (with its employee's columns).
json vue_bulletin(const core::db::Rangee& b, const Contexte_bulletins& cb, const Cumuls& cumuls) {
  const paie::Parametres& p = cb.p;
  const int annee = b["annee"].get<int>(), mois = b["mois"].get<int>();
  // Amounts come from two places: the columns of the row, read directly and expected to be
  // numbers, and this parsed detail, read through valeur_entiere, where an item may be missing.
  const json d = services::declarations::_detail(b);
  const int64_t imposable = b["imposable"].get<int64_t>();
  const std::string fmt_imposable = core::utils::fmt_montant(imposable);

  json gains = json::array();
  // The base salary is listed even at 0; the bonuses and the transport allowance only when they
  // are not 0.
  gains.push_back(ligne("Salaire de base", valeur_entiere(d, "salaire_base")));
  if (valeur_entiere(d, "primes_imposables") != 0)
    gains.push_back(ligne("Primes imposables", valeur_entiere(d, "primes_imposables")));
  if (valeur_entiere(d, "prime_transport") != 0)
    gains.push_back(
        ligne("Prime de transport", valeur_entiere(d, "prime_transport"),
              "dont imposable " + core::utils::fmt_montant(valeur_entiere(d, "transport_impose"))));
  if (d.contains("variables") && d["variables"].is_array()) {
    for (const auto& v : d["variables"]) {
      // Reading a key with value() throws on anything but a JSON object, so other elements are
      // skipped.
      if (!v.is_object()) continue;
      gains.push_back(ligne(v.value("libelle", std::string()), valeur_entiere(v, "montant"),
                            valeur_entiere(v, "imposable") ? "imposable" : "non imposable"));
    }
  }

  // The base stops at the ceiling: with a ceiling of 1 000 000, a taxable pay of 1 200 000 counts
  // for 1 000 000 and one of 800 000 for itself. Family benefits and work accidents share a
  // separate ceiling.
  const int64_t base_retraite =
      std::min<int64_t>(imposable, static_cast<int64_t>(parametre(p, "plafond_cnps_retraite")));
  const int64_t base_pf_at =
      std::min<int64_t>(imposable, static_cast<int64_t>(parametre(p, "plafond_cnps_pf_at")));
  const std::string fmt_retraite = core::utils::fmt_montant(base_retraite);
  const std::string fmt_pf_at = core::utils::fmt_montant(base_pf_at);
  // At least one person is counted, even when the detail gives no number.
  const int64_t cmu_personnes = std::max<int64_t>(1, valeur_entiere(d, "cmu_personnes"));
  const int64_t cmu_sal = b["cmu_sal"].get<int64_t>(), cmu_pat = b["cmu_pat"].get<int64_t>();
  const int64_t part_cmu_sal = static_cast<int64_t>(parametre(p, "cmu_sal"));
  const int64_t part_cmu_pat = static_cast<int64_t>(parametre(p, "cmu_pat"));
  // The employer shares the CMU of the first children only: the persons it pays for.
  const int64_t personnes_pat = part_cmu_pat > 0 ? cmu_pat / part_cmu_pat : 0;
  const auto par_personne = [](int64_t part) {
    return core::utils::fmt_montant(part) + "\u00A0F / pers.";
  };
  const double parts = parts_utilisees(d, b);
  // The CMU amount per person appears only if it explains the stored amount: 500 for 3 persons
  // matches 1 500, but not 1 000, which leaves the text empty. This is the same rule as taux_de
  // applies to percentages.
  const json retenues = {
      ligne("CNPS retraite (part salariale)", b["cnps_sal"].get<int64_t>(), fmt_retraite,
            taux_de(base_retraite, parametre(p, "taux_cnps_retraite_sal"),
                    b["cnps_sal"].get<int64_t>())),
      ligne("ITS (impôt sur les traitements et salaires)", b["its"].get<int64_t>(), fmt_imposable,
            fmt::format("barème, {} part{}", nombre_fr(parts), parts > 1 ? "s" : "")),
      ligne("CMU (part salariale)", cmu_sal, fmt::format("{} personne(s)", cmu_personnes),
            cmu_sal == part_cmu_sal * cmu_personnes ? par_personne(part_cmu_sal) : "")};
  // This rate comes from the payslip's own detail and not from the current parameters, so it is
  // shown without the check made by taux_de.
  const double taux_ce =
      d.contains("taux_ce") && d["taux_ce"].is_number() ? d["taux_ce"].get<double>() : 0.0;
  const json charges = {
      ligne("CNPS retraite (part patronale)", valeur_entiere(d, "cnps_retraite_pat"), fmt_retraite,
            taux_de(base_retraite, parametre(p, "taux_cnps_retraite_pat"),
                    valeur_entiere(d, "cnps_retraite_pat"))),
      ligne("CNPS prestations familiales", valeur_entiere(d, "cnps_pf"), fmt_pf_at,
            taux_de(base_pf_at, parametre(p, "taux_cnps_pf"), valeur_entiere(d, "cnps_pf"))),
      ligne("CNPS accident du travail", valeur_entiere(d, "cnps_at"), fmt_pf_at,
            taux_de(base_pf_at, parametre(p, "taux_cnps_at"), valeur_entiere(d, "cnps_at"))),
      ligne("CMU (part patronale)", cmu_pat, fmt::format("{} personne(s)", personnes_pat),
            part_cmu_pat > 0 ? par_personne(part_cmu_pat) : ""),
      ligne("FDFP taxe d'apprentissage", valeur_entiere(d, "fdfp_ta"), fmt_imposable,
            taux_de(imposable, parametre(p, "taux_fdfp_ta"), valeur_entiere(d, "fdfp_ta"))),
      ligne("FDFP formation continue", valeur_entiere(d, "fdfp_fpc"), fmt_imposable,
            taux_de(imposable, parametre(p, "taux_fdfp_fpc"), valeur_entiere(d, "fdfp_fpc"))),
      ligne("Contribution employeur", b["contrib_emp"].get<int64_t>(), fmt_imposable,
            nombre_fr(taux_ce) + " %")};
  // Both totals add the stored columns and not the lines above. `cnps_pat` and `fdfp` have no line
  // of their own, because the lines for these contributions are read from the detail.
  const int64_t total_retenues = b["cnps_sal"].get<int64_t>() + b["its"].get<int64_t>() + cmu_sal;
  const int64_t total_charges = b["cnps_pat"].get<int64_t>() + cmu_pat + b["fdfp"].get<int64_t>() +
                                b["contrib_emp"].get<int64_t>();
  json vue_b = b;
  // The raw detail is dropped from the row, as its parsed form goes into the view under `d`.
  vue_b.erase("detail");
  vue_b["nom_complet"] = nom_complet(vue_b);
  vue_b["comptabilise"] = !b["ecriture_id"].is_null();
  // The period covers the whole month: February 2024 runs from 01/02/2024 to 29/02/2024. The total
  // cost is the gross pay plus the employer's charges, so 300 000 and 60 000 give 360 000.
  return {{"b", vue_b},
          {"d", d},
          {"label", core::utils::mois_label(annee, mois)},
          {"parts_fr", nombre_fr(parts)},
          {"periode_du", fmt::format("01/{:02d}/{:04d}", mois, annee)},
          {"periode_au", fmt::format("{:02d}/{:02d}/{:04d}",
                                     core::utils::jours_dans_mois(annee, mois), mois, annee)},
          {"num_cnps_employeur", cb.num_cnps_employeur},
          {"gains", gains},
          {"retenues", retenues},
          {"charges", charges},
          {"total_retenues", total_retenues},
          {"total_charges", total_charges},
          {"cout_total", b["brut"].get<int64_t>() + total_charges},
          {"cumuls", cumuls_vue(cumuls, mois)}};
}

Contexte_bulletins contexte_bulletins(Contexte& ctx) {
  return {paie::params(ctx.db), core::db::get_param(ctx.db, "num_cnps_employeur")};
}

Reponse bulletin(Contexte& ctx) {
  const int64_t bid = ctx.id("bid");
  auto b = ctx.db.ligne(std::string(SELECT_BULLETIN) + "WHERE b.id = ?", {bid});
  if (!b) return rediriger("/paie");
  const int annee = (*b)["annee"].get<int>(), mois = (*b)["mois"].get<int>();
  const int64_t eid = (*b)["employe_id"].get<int64_t>();
  // The totals are limited to this employee. Indexing the returned map gives zeros if the id were
  // absent, and the temporary map lives until vue_bulletin has returned.
  json vue =
      vue_bulletin(*b, contexte_bulletins(ctx), cumuls_annuels(ctx.db, annee, mois, eid)[eid]);
  vue.update({{"titre", fmt::format("Bulletin de paie — {} — {}", (*b)["nom"].get<std::string>(),
                                    core::utils::mois_label(annee, mois))},
              {"retour", chemin_mois(annee, mois)},
              {"seul", true},
              {"variables_du_mois", fmt::format("/paie/variables?annee={}&mois={}", annee, mois)},
              {"peut_supprimer", peut(ctx, fmt::format("/paie/bulletin/{}/supprimer", bid))}});
  return page("bulletin.html", std::move(vue));
}

Reponse bulletins(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const int64_t n =
      ctx.db.valeur("SELECT COUNT(*) FROM bulletin WHERE annee = ? AND mois = ?", {annee, mois})
          .get<int64_t>();
  // Rounds up: 200 payslips make 1 page and 201 make 2. An empty month still counts as 1 page,
  // which keeps the upper bound of the clamp below from falling under its lower one.
  const int64_t pages =
      std::max<int64_t>(1, (n + BULLETINS_PAR_IMPRESSION - 1) / BULLETINS_PAR_IMPRESSION);
  // A page number outside the range is brought to the nearest page: with 2 pages, 0 gives 1 and 9
  // gives 2.
  const int64_t numero = std::clamp<int64_t>(ctx.entier_ou("page", 1), 1, pages);
  const Contexte_bulletins cb = contexte_bulletins(ctx);
  // One query covers every employee of the month, so the loop below needs no query per payslip.
  const auto cumuls = cumuls_annuels(ctx.db, annee, mois, std::nullopt);
  json fiches = json::array();
  // The payslip id settles equal names; without a fixed order, a payslip could appear on two pages
  // or on none.
  for (const auto& b : ctx.db.lignes(
           std::string(SELECT_BULLETIN) +
               "WHERE b.annee = ? AND b.mois = ? ORDER BY e.nom, b.id LIMIT ? OFFSET ?",
           {annee, mois, BULLETINS_PAR_IMPRESSION, (numero - 1) * BULLETINS_PAR_IMPRESSION})) {
    const auto it = cumuls.find(b["employe_id"].get<int64_t>());
    fiches.push_back(vue_bulletin(b, cb, it == cumuls.end() ? Cumuls{} : it->second));
  }
  const std::string label = core::utils::mois_label(annee, mois);
  const auto lien = [&](int64_t p) {
    return fmt::format("/paie/bulletins?annee={}&mois={}&page={}", annee, mois, p);
  };
  json vue = {{"titre", "Bulletins de paie — " + label},
              {"label", label},
              {"annee", annee},
              {"mois", mois},
              {"fiches", fiches},
              {"a_fiches", !fiches.empty()},
              {"nb", n},
              {"retour", chemin_mois(annee, mois)}};
  if (pages > 1) {
    vue["pagination"] = {{"page", numero}, {"pages", pages}};
    // A link exists only where there is a neighbouring page: the first has no `precedente`, the
    // last no `suivante`.
    if (numero > 1) vue["pagination"]["precedente"] = lien(numero - 1);
    if (numero < pages) vue["pagination"]["suivante"] = lien(numero + 1);
  }
  return page("bulletins.html", std::move(vue));
}

}  // namespace

void enregistrer_paie_bulletins(Routeur& r) {
  // The singular path shows one payslip by its id; the plural one takes its month and page from
  // the query.
  r.get("/paie/bulletin/<int:bid>", bulletin);
  r.get("/paie/bulletins", bulletins);
}

}  // namespace web::routes
