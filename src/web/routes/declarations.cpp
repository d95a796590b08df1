// Payroll declarations: everything the employer declares for a month and its year (CNPS call
// and quarter, CMU return, DGI return, DISA and DASC, État 301), the four workbooks to upload
// to the portals, and the employer's CNPS number.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace decl = services::declarations;
using nlohmann::json;

constexpr std::string_view TYPE_XLSX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view MSG_HORS_LIMITES =
    "Un taux ou un montant des paramètres de la paie donne une cotisation hors limites : "
    "corrigez les paramètres de la paie.";

// A year or month of a download: required, a whole number within its range.
int lire_periode(const Contexte& ctx, std::string_view nom, int min, int max) {
  const auto v = ctx.entier_facultatif(nom);
  if (!v || *v < min || *v > max)
    throw RequeteInvalide(
        nom == "annee"
            ? "Indiquez l'année de la déclaration en chiffres (par exemple annee=2026)."
            : "Indiquez le mois de la déclaration en chiffres, de 1 à 12 (par exemple mois=3).");
  return static_cast<int>(*v);
}

int lire_annee(const Contexte& ctx) { return lire_periode(ctx, "annee", 1, 9999); }
int lire_mois(const Contexte& ctx) { return lire_periode(ctx, "mois", 1, 12); }

// Runs `f`; the French message when the stored payroll values cannot give a declaration (a
// parameter or payslip value out of bounds, an amount that no longer fits), nullopt otherwise.
template <typename F>
std::optional<std::string> refus_de(F&& f) {
  try {
    f();
    return std::nullopt;
  } catch (const core::ErreurValidation& e) {
    return std::string(e.what());
  } catch (const core::utils::ErreurConversion&) {
    return std::string(MSG_HORS_LIMITES);
  }
}

// The workbook that `ecrire` makes, or the French message of why it cannot be made.
template <typename F>
Reponse _xlsx(F&& ecrire, std::string nom_fichier) {
  std::string octets;
  if (auto refus = refus_de([&] { octets = ecrire(); })) return erreur_http(422, *refus);
  return telecharger(std::move(octets), std::string(TYPE_XLSX), std::move(nom_fichier));
}

// Adds `taux_fr` to each line of `lignes` that has a rate.
void taux_en_francais(json& lignes) {
  for (auto& l : lignes)
    if (l.contains("taux") && l["taux"].is_number())
      l["taux_fr"] = nombre_fr(l["taux"].get<double>(), 4);
}

std::string chemin_page(int annee, int mois) {
  return fmt::format("/paie/declarations?annee={}&mois={}", annee, mois);
}

// The to-do entries, each linked to the page of the employee it concerns (`employes` holds
// the employee of each entry).
json a_faire(const std::vector<std::string>& entrees, const std::vector<int64_t>& employes) {
  json res = json::array();
  for (size_t i = 0; i < entrees.size(); ++i)
    res.push_back(
        {{"texte", entrees[i]}, {"lien", "/paie/employes/" + std::to_string(employes.at(i))}});
  return res;
}

// Everything the page shows for the month and its year.
json vue_declarations(Contexte& ctx, int annee, int mois, const std::string& label) {
  const auto appel = decl::cnps_appel(ctx.db, annee, mois);
  const auto cmu = decl::cmu_nominatif(ctx.db, annee, mois);
  const auto dgi = decl::dgi_mensuel(ctx.db, annee, mois);
  const auto disa = decl::disa(ctx.db, annee);
  const auto e301 = decl::etat_301(ctx.db, annee);
  json vue = {
      {"titre", "Déclarations — " + label},
      {"annee", annee},
      {"mois", mois},
      {"label", label},
      {"appel", appel},
      {"cmu", cmu},
      {"dgi", dgi},
      {"disa", disa},
      {"e301", e301},
      {"employeur", decl::employeur(ctx.db)},
      {"sans_cnps", a_faire(appel.sans_cnps, appel.sans_cnps_employes)},
      {"a_completer", a_faire(cmu.a_completer, cmu.a_completer_employes)},
      {"sans_naissance", a_faire(disa.sans_naissance, disa.sans_naissance_employes)},
      {"peut_modifier", _role_autorise("/paie/declarations/employeur", "POST", ctx.role())}};
  if (!appel.mensuel) vue["trimestre"] = decl::cnps_trimestre(ctx.db, annee, appel.trimestre);
  vue["dgi"]["impots"][0]["bareme"] = true;
  taux_en_francais(vue["appel"]["decompte"]);
  taux_en_francais(vue["dgi"]["impots"]);
  taux_en_francais(vue["dgi"]["fdfp"]);
  vue["ecarts"] = {{"cnps", appel.ecart != 0},
                   {"cmu", cmu.ecart != 0},
                   {"dgi", dgi.ecart != 0},
                   {"regularisation", disa.regularisation != 0}};
  vue["a_sans_cnps"] = !appel.sans_cnps.empty();
  vue["a_a_completer"] = !cmu.a_completer.empty();
  vue["a_sans_naissance"] = !disa.sans_naissance.empty();
  vue["a_cmu"] = !cmu.lignes.empty();
  vue["a_e301"] = !e301.lignes.empty();
  vue["a_faire"] =
      !appel.sans_cnps.empty() || !cmu.a_completer.empty() || !disa.sans_naissance.empty();
  return vue;
}

Reponse declarations(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const std::string label = core::utils::mois_label(annee, mois);
  json vue;
  if (auto refus = refus_de([&] { vue = vue_declarations(ctx, annee, mois, label); }))
    vue = {{"titre", "Déclarations — " + label},
           {"annee", annee},
           {"mois", mois},
           {"label", label},
           {"erreur", *refus}};
  vue.update(selecteur_mois("/paie/declarations", annee, mois));
  return page("paie_declarations.html", std::move(vue));
}

Reponse enregistrer_employeur(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const std::string retour = chemin_page(annee, mois);
  try {
    decl::enregistrer_num_cnps_employeur(ctx.db, ctx.champ_ou("num_cnps"));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
  ctx.db.commit();
  return reussir(ctx, "Numéro CNPS de l'employeur enregistré.", retour);
}

Reponse cmu_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  const int mois = lire_mois(ctx);
  return _xlsx([&] { return decl::xlsx_cmu(ctx.db, annee, mois); },
               fmt::format("cotisation_CMU_{}-{:02}.xlsx", annee, mois));
}

Reponse mensuel_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  const int mois = lire_mois(ctx);
  return _xlsx([&] { return decl::xlsx_mensuel(ctx.db, annee, mois); },
               fmt::format("declarations_CNPS_DGI_{}-{:02}.xlsx", annee, mois));
}

Reponse disa_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  return _xlsx([&] { return decl::xlsx_disa(ctx.db, annee); },
               fmt::format("DISA_DASC_{}.xlsx", annee));
}

Reponse etat301_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  return _xlsx([&] { return decl::xlsx_etat_301(ctx.db, annee); },
               fmt::format("etat_301_{}.xlsx", annee));
}

}  // namespace

void enregistrer_declarations(Routeur& r) {
  r.get("/paie/declarations", declarations);
  r.post("/paie/declarations/employeur", enregistrer_employeur);
  r.get("/paie/declarations/cmu.xlsx", cmu_xlsx);
  r.get("/paie/declarations/mensuel.xlsx", mensuel_xlsx);
  r.get("/paie/declarations/disa.xlsx", disa_xlsx);
  r.get("/paie/declarations/etat301.xlsx", etat301_xlsx);
  r.menu({"Paie", "Déclarations", "/paie/declarations", 520});
}

}  // namespace web::routes
