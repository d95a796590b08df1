// Payroll declarations: everything the employer declares for a month and its year (CNPS call
// and quarter, CMU return, DGI return, DISA and DASC, État 301), the four workbooks to upload
// to the portals, and the employer's CNPS number.
#include <map>
#include <set>

#include <fmt/format.h>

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
constexpr size_t MAX_NUM_CNPS = 64;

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

Reponse _xlsx(std::string octets, std::string nom_fichier) {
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

// The to-do entries, each linked to the employee it concerns: the employee whose payroll
// name opens the entry or is named after "de " (a dependant's employee); the list of
// employees when the name is not found or is shared.
json a_faire(core::db::Connexion& con, const std::vector<std::string>& entrees) {
  std::map<std::string, int64_t> ids;
  std::set<std::string> doubles;
  for (const auto& e : con.lignes("SELECT id, nom FROM employe")) {
    const std::string nom = sans_blancs(e["nom"].is_string() ? e["nom"].get<std::string>() : "");
    if (!ids.emplace(nom, e["id"].get<int64_t>()).second) doubles.insert(nom);
  }
  const auto lien = [&](const std::string& nom) {
    auto it = ids.find(nom);
    if (it == ids.end() || doubles.contains(nom)) return std::string("/paie/employes");
    return "/paie/employes/" + std::to_string(it->second);
  };
  json res = json::array();
  for (const auto& texte : entrees) {
    std::string nom = texte;
    const auto de = texte.find(" de ");
    const auto fin = texte.find(") : ");
    if (texte.find(" (salarié)") != std::string::npos) {
      nom = texte.substr(0, texte.find(" (salarié)"));
    } else if (de != std::string::npos && fin != std::string::npos && fin > de) {
      nom = texte.substr(de + 4, fin - de - 4);
    }
    res.push_back({{"texte", texte}, {"lien", lien(sans_blancs(nom))}});
  }
  return res;
}

Reponse declarations(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const std::string label = core::utils::mois_label(annee, mois);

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
      {"sans_cnps", a_faire(ctx.db, appel.sans_cnps)},
      {"a_completer", a_faire(ctx.db, cmu.a_completer)},
      {"sans_naissance", a_faire(ctx.db, disa.sans_naissance)},
      {"peut_modifier", _role_autorise("/paie/declarations/employeur", "POST", ctx.role())}};
  vue.update(selecteur_mois("/paie/declarations", annee, mois));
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
  return page("paie_declarations.html", std::move(vue));
}

Reponse enregistrer_employeur(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const std::string retour = chemin_page(annee, mois);
  const std::string numero = sans_blancs(ctx.champ_ou("num_cnps"));
  if (numero.size() > MAX_NUM_CNPS)
    return refuser(
        ctx,
        fmt::format("Le numéro CNPS de l'employeur ne peut dépasser {} caractères.", MAX_NUM_CNPS),
        retour);
  core::db::set_param(ctx.db, "num_cnps_employeur", numero);
  core::db::journaliser(ctx.db, "parametre", "N° CNPS employeur : " + numero);
  ctx.db.commit();
  return reussir(ctx, "Numéro CNPS de l'employeur enregistré.", retour);
}

Reponse cmu_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  const int mois = lire_mois(ctx);
  return _xlsx(decl::xlsx_cmu(ctx.db, annee, mois),
               fmt::format("cotisation_CMU_{}-{:02}.xlsx", annee, mois));
}

Reponse mensuel_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  const int mois = lire_mois(ctx);
  return _xlsx(decl::xlsx_mensuel(ctx.db, annee, mois),
               fmt::format("declarations_CNPS_DGI_{}-{:02}.xlsx", annee, mois));
}

Reponse disa_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  return _xlsx(decl::xlsx_disa(ctx.db, annee), fmt::format("DISA_DASC_{}.xlsx", annee));
}

Reponse etat301_xlsx(Contexte& ctx) {
  const int annee = lire_annee(ctx);
  return _xlsx(decl::xlsx_etat_301(ctx.db, annee), fmt::format("etat_301_{}.xlsx", annee));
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
