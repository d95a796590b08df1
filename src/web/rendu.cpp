#include "web/rendu.hpp"
#include "web/fil_ariane.hpp"

#include "web/routes/ponts.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <stdexcept>

#include <fmt/format.h>
#include <kainjow/mustache.hpp>

#include "core/pays.hpp"
#include "core/utils.hpp"
#include "core/version.hpp"
#include "web/impression.hpp"
#include "web/pipeline.hpp"
#include "web/ressources.hpp"

namespace web {

namespace mu = kainjow::mustache;

namespace {

std::string texte_nombre(const nlohmann::json& j) {
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  const double v = j.get<double>();
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return fmt::format("{:.0f}", v);
  return fmt::format("{}", v);
}

mu::data en_donnees(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      mu::data d{mu::data::type::object};
      for (const auto& [cle, valeur] : j.items()) d[cle] = en_donnees(valeur);
      return d;
    }
    case nlohmann::json::value_t::array: {
      mu::data d{mu::data::type::list};
      for (const auto& valeur : j) d.push_back(en_donnees(valeur));
      return d;
    }
    case nlohmann::json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      if (s.empty()) return mu::data{false};
      return mu::data{s};
    }
    case nlohmann::json::value_t::boolean:
      return mu::data{j.get<bool>()};
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return mu::data{texte_nombre(j)};
    default:
      return mu::data{false};
  }
}

// The amount shown by {{#fcfa}}...{{/fcfa}}; a text that is no number is shown as it is.
std::string filtre_fcfa(const std::string& rendu) {
  const std::string propre = sans_blancs(rendu);
  const std::string_view s = propre;
  if (s.empty()) return {};
  int64_t entier = 0;
  if (auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), entier);
      ec == std::errc{} && fin == s.data() + s.size())
    return core::utils::fmt_montant(entier);
  double reel = 0;
  if (auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), reel);
      ec == std::errc{} && fin == s.data() + s.size() && std::isfinite(reel))
    return core::utils::fmt_montant(reel);
  return rendu;
}

// What every render shares and never changes: the templates as partials
// ({{> utilisateur_form.html}}) and the filters. Built once; only read afterwards, so every
// thread may look into it at once.
const mu::data& communes() {
  static const mu::data d = [] {
    mu::data c{mu::data::type::object};
    for (const auto& [chemin, texte] : ressources::toutes()) {
      if (!chemin.starts_with("templates/")) continue;
      const std::string_view modele = texte;
      c.set(chemin.substr(10), mu::partial{[modele] { return std::string(modele); }});
    }
    c.set("fcfa", mu::lambda2{[](const std::string& texte, const mu::renderer& rendre) {
            return filtre_fcfa(rendre(texte));
          }});
    // {{#francs}}...{{/francs}}: the amount and its unit, kept on one line ("144 000 F").
    c.set("francs", mu::lambda2{[](const std::string& texte, const mu::renderer& rendre) {
            const std::string montant = filtre_fcfa(rendre(texte));
            return montant.empty() ? montant : montant + "\u00A0F";
          }});
    c.set("dfr", mu::lambda2{[](const std::string& texte, const mu::renderer& rendre) {
            return core::utils::fmt_date(sans_blancs(rendre(texte)));
          }});
    return c;
  }();
  return d;
}

std::string rendre_analyse(mu::mustache& modele, const nlohmann::json& vue) {
  const mu::data donnees = en_donnees(vue.is_object() ? vue : nlohmann::json::object());
  mu::context<std::string> contexte;
  contexte.push(&communes());
  contexte.push(&donnees);
  std::string html = modele.render(contexte);
  if (!modele.is_valid()) throw std::runtime_error(modele.error_message());
  return html;
}

// The templates of the binary, each parsed once per thread: a parsed template may not be
// rendered from two threads at once, and a page's template is the same on every request.
mu::mustache& modele_analyse(const std::string& chemin, std::string_view texte) {
  thread_local std::unordered_map<std::string, std::unique_ptr<mu::mustache>> analyses;
  auto& m = analyses[chemin];
  if (!m) {
    auto nouveau = std::make_unique<mu::mustache>(std::string(texte));
    if (!nouveau->is_valid()) throw std::runtime_error(nouveau->error_message());
    m = std::move(nouveau);
  }
  return *m;
}

nlohmann::json pack_json(const core::pays::Pack& p) {
  nlohmann::json bareme = nullptr;
  if (p.bareme_mensuel) {
    bareme = nlohmann::json::array();
    for (const auto& t : *p.bareme_mensuel)
      bareme.push_back(
          {{"plafond", t.plafond ? nlohmann::json(*t.plafond) : nullptr}, {"taux", t.taux}});
  }
  nlohmann::json credits = nullptr;
  if (p.credits_parts) {
    credits = nlohmann::json::array();
    for (const auto& [parts, credit] : *p.credits_parts) credits.push_back({parts, credit});
  }
  return {{"code", p.code},
          {"nom", p.nom},
          {"devise", p.devise},
          {"tva", p.tva},
          {"id_fiscal", p.id_fiscal},
          {"portail", p.portail},
          {"impot_salaires", p.impot_salaires},
          {"organisme_social", p.organisme_social},
          {"bareme_mensuel", bareme},
          {"credits_parts", credits}};
}

nlohmann::json menu_json(Contexte& ctx, const std::vector<EntreeMenu>& menu) {
  std::vector<const EntreeMenu*> visibles;
  const std::string role = ctx.role();
  for (const auto& e : menu) {
    if (_role_autorise(e.chemin, "GET", role)) visibles.push_back(&e);
  }
  std::stable_sort(visibles.begin(), visibles.end(),
                   [](const auto* a, const auto* b) { return a->ordre < b->ordre; });
  // The current entry is the one whose path is the longest prefix of the request's path.
  const std::string_view chemin = ctx.req.path;
  const EntreeMenu* actif = nullptr;
  for (const auto* e : visibles) {
    const bool prefixe = e->chemin == "/"
                             ? chemin == "/"
                             : chemin == e->chemin || chemin.starts_with(e->chemin + "/");
    if (prefixe && (!actif || e->chemin.size() > actif->chemin.size())) actif = e;
  }
  nlohmann::json groupes = nlohmann::json::array();
  std::map<std::string, size_t> position;
  for (const auto* e : visibles) {
    auto [it, nouveau] = position.try_emplace(e->groupe, groupes.size());
    if (nouveau) groupes.push_back({{"groupe", e->groupe}, {"entrees", nlohmann::json::array()}});
    groupes[it->second]["entrees"].push_back(
        {{"libelle", e->libelle}, {"chemin", e->chemin}, {"actif", e == actif}});
  }
  return groupes;
}

// The margins of the page's printed sheets: the company of the page context, the page's
// `titre`, the fiscal year of the page (its `ex`, else the page context's), and the provisional
// mark when the page says `provisoire`.
EnteteImpression entete_impression(const nlohmann::json& globales, const Page& p) {
  EnteteImpression e;
  e.societe = lignes_societe(globales.value("entreprise", nlohmann::json::object()));
  if (auto it = p.donnees.find("titre"); it != p.donnees.end() && it->is_string())
    e.document.push_back(it->get<std::string>());
  const auto& annee = p.donnees.contains("ex") ? p.donnees : globales;
  if (auto ex = annee.find("ex"); ex != annee.end() && ex->is_object())
    e.document.push_back(ligne_exercice(ex->value("date_debut", ""), ex->value("date_fin", "")));
  e.imprime = "Imprimé le " + core::utils::fmt_date(globales.value("today", ""));
  const auto provisoire = p.donnees.find("provisoire");
  e.provisoire =
      provisoire != p.donnees.end() && provisoire->is_boolean() && provisoire->get<bool>();
  return e;
}

nlohmann::json mise_en_page(Contexte& ctx, const Page& p, const std::vector<EntreeMenu>& menu,
                            const nlohmann::json& vue) {
  nlohmann::json flashes = nlohmann::json::array();
  for (auto& f : ctx.session.prendre_flashes())
    flashes.push_back({{"categorie", f.categorie},
                       {"message", f.message},
                       {"aria", f.categorie == "err" ? "alert" : "status"}});
  std::string titre(core::version::NOM_PRODUIT);
  if (auto it = p.donnees.find("titre"); it != p.donnees.end() && it->is_string())
    titre = it->get<std::string>() + " — " + titre;
  nlohmann::json l = {{"titre", titre},
                      {"produit", core::version::NOM_PRODUIT},
                      {"version", core::version::VERSION},
                      {"editeur", core::version::EDITEUR},
                      {"flashes", flashes},
                      {"a_flashes", !flashes.empty()},
                      {"connecte", ctx.db.ouverte()}};
  if (!ctx.db.ouverte()) return l;

  l["menu"] = menu_json(ctx, menu);
  nlohmann::json dossiers = nlohmann::json::array();
  for (const auto& e : ctx.dossiers) dossiers.push_back(e);
  l["dossiers"] = dossiers;
  l["plusieurs_dossiers"] = ctx.dossiers.size() > 1;
  nlohmann::json exercices = nlohmann::json::array();
  const int64_t courant =
      vue.contains("ex") && vue["ex"].is_object() ? vue["ex"]["id"].get<int64_t>() : 0;
  for (const auto& e : vue["exercices"]) {
    exercices.push_back({{"id", e["id"]},
                         {"libelle", e["libelle"]},
                         {"cloture", e["statut"] == "cloture"},
                         {"selectionne", e["id"].get<int64_t>() == courant}});
  }
  l["exercices"] = exercices;
  l["next"] = ctx.req.target.empty() ? ctx.req.path : ctx.req.target;
  l["utilisateur"] = ctx.nom_utilisateur();
  l["role"] = libelle_role(ctx.role());
  l["style_impression"] = style_impression(entete_impression(vue, p));
  return l;
}

}  // namespace

std::string rendre_modele(std::string_view texte, const nlohmann::json& vue) {
  mu::mustache modele{std::string(texte)};
  if (!modele.is_valid()) throw std::runtime_error(modele.error_message());
  return rendre_analyse(modele, vue);
}

std::string rendre(std::string_view gabarit, const nlohmann::json& vue) {
  const auto& fichiers = ressources::toutes();
  auto it = fichiers.find("templates/" + std::string(gabarit));
  if (it == fichiers.end())
    throw std::runtime_error("gabarit introuvable : " + std::string(gabarit));
  try {
    return rendre_analyse(modele_analyse(it->first, it->second), vue);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("gabarit " + std::string(gabarit) + " : " + e.what());
  }
}

nlohmann::json _globals(Contexte& ctx) {
  nlohmann::json g = {{"version", core::version::VERSION}};
  if (!ctx.db.ouverte()) return g;

  auto entreprise = ctx.db.ligne("SELECT * FROM entreprise ORDER BY id LIMIT 1");
  g["entreprise"] = entreprise ? nlohmann::json(*entreprise) : nlohmann::json::object();
  g["utilisateur"] = ctx.utilisateur ? nlohmann::json(*ctx.utilisateur) : nlohmann::json(nullptr);
  g["roles"] = roles_json();
  std::string pays = entreprise ? entreprise->value("pays", std::string{}) : std::string{};
  g["pays_info"] = pack_json(core::pays::infos(pays.empty() ? "CI" : pays));
  static const nlohmann::json tous = [] {
    nlohmann::json t = nlohmann::json::array();
    for (const auto& p : core::pays::PAYS()) t.push_back(pack_json(p));
    return t;
  }();
  g["tous_pays"] = tous;
  g["exercices"] = ctx.db.lignes("SELECT * FROM exercice ORDER BY date_debut DESC, id DESC");
  if (auto ex = exercice_courant(ctx)) {
    g["ex"] = *ex;
    g["ex"]["empreinte"] = services::rirudu::derniere_empreinte(ctx.db, ex->id);
  }
  g["journaux"] = ctx.db.lignes("SELECT * FROM journal ORDER BY code");
  g["today"] = core::utils::iso(core::utils::aujourdhui());
  nlohmann::json mois = nlohmann::json::array();
  for (auto m : core::utils::MOIS_FR) mois.push_back(m);
  g["mois_fr"] = mois;
  // The bridges show once a sibling product is found; a failure there never breaks a page.
  try {
    g["ponts_actifs"] = routes::ponts_actifs(ctx);
  } catch (const std::exception&) {
    g["ponts_actifs"] = false;
  }
  return g;
}

std::string rendre_page(Contexte& ctx, const Page& p, const std::vector<EntreeMenu>& menu) {
  // The layout gets the page context only: page data can be large and is the page's own.
  nlohmann::json globales = _globals(ctx);
  nlohmann::json vue = globales;
  if (p.donnees.is_object()) {
    for (const auto& [cle, valeur] : p.donnees.items()) vue[cle] = valeur;
  }
  if (!vue.contains("fil")) vue["fil"] = fil_ariane(ctx.req.path, vue);
  const std::string contenu = rendre(p.gabarit, vue);
  globales["layout"] = mise_en_page(ctx, p, menu, globales);
  globales["layout"]["contenu"] = contenu;
  return rendre("base.html", globales);
}

}  // namespace web
