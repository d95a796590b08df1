#include "web/rendu.hpp"
#include "web/fil_ariane.hpp"

#include "web/routes/ponts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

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
  // Whole doubles below 1e15 are printed without a fraction: 1250.0 gives "1250". 0.18 falls
  // through and gives "0.18", as do infinities and NaN, which `{}` prints as words.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return fmt::format("{:.0f}", v);
  return fmt::format("{}", v);
}

// The items of a list, to be built in place: kainjow's push_back copies each item whole,
// and so does the growth of its vector (the move of a data may throw), so that a list of
// rows built item by item was copied over and over.
mu::basic_list<std::string>& elements(mu::data& liste) {
  return const_cast<mu::basic_list<std::string>&>(liste.list_value());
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
      auto& items = elements(d);
      items.reserve(j.size());
      for (const auto& valeur : j) items.emplace_back(en_donnees(valeur));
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
  // The section body can bring spaces or line breaks around the number, and from_chars refuses
  // leading ones.
  const std::string propre = sans_blancs(rendu);
  const std::string_view s = propre;
  if (s.empty()) return {};
  int64_t entier = 0;
  // Whole numbers are tried first so that large amounts do not lose digits in a double. The whole
  // text must be consumed: "12.5" stops at the point and goes on to the double, while "12 F" fails
  // both attempts and is returned unchanged.
  if (auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), entier);
      ec == std::errc{} && fin == s.data() + s.size())
    return core::utils::fmt_montant(entier);
  double reel = 0;
  // from_chars also reads "inf" and "nan"; isfinite leaves those as plain text.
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

// The lookup of names, as kainjow's own context does it (the last layer pushed first; a dotted
// name goes down from the first layer holding its first part), but without the string stream
// that one builds to split each dotted name.
class Couches final : public mu::basic_context<std::string> {
 public:
  void push(const mu::data* d) override { items_.push_back(d); }
  void pop() override { items_.pop_back(); }
  const mu::data* get(const std::string& nom) const override {
    if (nom == ".") return items_.back();
    const auto point = nom.find('.');
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (point == std::string::npos) {
        if (const auto* v = (*it)->get(nom)) return v;
        continue;
      }
      const mu::data* v = *it;
      std::string_view reste = nom;
      while (v) {
        const auto fin = reste.find('.');
        v = v->get(std::string(reste.substr(0, fin)));
        if (fin == std::string_view::npos) break;
        reste.remove_prefix(fin + 1);
      }
      if (v) return v;
    }
    return nullptr;
  }
  const mu::data* get_partial(const std::string& nom) const override {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if (const auto* v = (*it)->get(nom)) return v;
    }
    return nullptr;
  }

 private:
  std::vector<const mu::data*> items_;
};

// What the renderer writes, appended to one text (kainjow writes to a string stream).
struct Sortie {
  std::string& texte;
  Sortie& operator<<(const std::string& morceau) {
    texte += morceau;
    return *this;
  }
};

// `couches` from the bottom up: a name is looked up in the last one first, so that a page's
// data hides the shared context's names, as a merge of both would.
std::string rendre_couches(mu::mustache& modele, std::initializer_list<const mu::data*> couches) {
  Couches contexte;
  contexte.push(&communes());
  for (const mu::data* c : couches) contexte.push(c);
  std::string html;
  html.reserve(16 * 1024);
  Sortie sortie{html};
  modele.render(contexte, sortie);
  if (!modele.is_valid()) throw std::runtime_error(modele.error_message());
  return html;
}

std::string rendre_analyse(mu::mustache& modele, const nlohmann::json& vue) {
  const mu::data donnees = en_donnees(vue.is_object() ? vue : nlohmann::json::object());
  return rendre_couches(modele, {&donnees});
}

// The templates of the binary, parsed once and kept for the next renders. A parsed template
// may not be rendered from two threads at once: each copy is lent to one render at a time, and
// a template rendered by several threads at once gets one more copy for each. They are kept
// in one store rather than per thread: the Windows build runs the destructors of thread-local
// objects after its thread storage is gone, and templates kept there corrupted the heap as a
// thread ended.
class ModelesAnalyses {
 public:
  std::unique_ptr<mu::mustache> emprunter(const std::string& chemin, std::string_view texte) {
    {
      std::lock_guard verrou(m_);
      auto it = libres_.find(chemin);
      if (it != libres_.end() && !it->second.empty()) {
        auto m = std::move(it->second.back());
        it->second.pop_back();
        return m;
      }
    }
    auto nouveau = std::make_unique<mu::mustache>(std::string(texte));
    if (!nouveau->is_valid()) throw std::runtime_error(nouveau->error_message());
    return nouveau;
  }
  void rendre(const std::string& chemin, std::unique_ptr<mu::mustache> m) {
    std::lock_guard verrou(m_);
    libres_[chemin].push_back(std::move(m));
  }

 private:
  std::mutex m_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<mu::mustache>>> libres_;
};

ModelesAnalyses& modeles_analyses() {
  // Never destroyed: a server thread may still render while the process ends.
  static auto* modeles = new ModelesAnalyses;
  return *modeles;
}

// A parsed template lent to one render, given back to the store after it (unless the render
// left it in error).
class ModelePrete {
 public:
  ModelePrete(const std::string& chemin, std::string_view texte)
      : chemin_(chemin), modele_(modeles_analyses().emprunter(chemin, texte)) {}
  ~ModelePrete() {
    if (modele_->is_valid()) modeles_analyses().rendre(chemin_, std::move(modele_));
  }
  ModelePrete(const ModelePrete&) = delete;
  ModelePrete& operator=(const ModelePrete&) = delete;
  mu::mustache& operator*() { return *modele_; }

 private:
  const std::string& chemin_;
  std::unique_ptr<mu::mustache> modele_;
};

nlohmann::json pack_json(const core::pays::Pack& p) {
  // Stays null when the pack has no scale, which a template can tell apart from a list. Likewise,
  // a bracket without a ceiling keeps a null `plafond` rather than 0.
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
    // Each credit is a two-element array, the parts and then the credit, not an object with named
    // fields.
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

// A text as the templates read it: the empty text is false for a section.
mu::data texte(std::string_view s) {
  if (s.empty()) return mu::data{false};
  return mu::data{std::string(s)};
}

mu::data menu_donnees(Contexte& ctx, const std::vector<EntreeMenu>& menu) {
  std::vector<const EntreeMenu*> visibles;
  visibles.reserve(menu.size());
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
    const bool prefixe =
        e->chemin == "/" ? chemin == "/"
                         : chemin.starts_with(e->chemin) && (chemin.size() == e->chemin.size() ||
                                                             chemin[e->chemin.size()] == '/');
    if (prefixe && (!actif || e->chemin.size() > actif->chemin.size())) actif = e;
  }
  // The groups in the order of their first entry.
  std::vector<std::pair<std::string_view, std::vector<const EntreeMenu*>>> groupes;
  for (const auto* e : visibles) {
    auto it = std::find_if(groupes.begin(), groupes.end(),
                           [&](const auto& g) { return g.first == e->groupe; });
    if (it == groupes.end()) it = groupes.insert(groupes.end(), {e->groupe, {}});
    it->second.push_back(e);
  }
  mu::data liste{mu::data::type::list};
  auto& items = elements(liste);
  items.reserve(groupes.size());
  for (const auto& [nom, entrees] : groupes) {
    mu::data lignes{mu::data::type::list};
    auto& l = elements(lignes);
    l.reserve(entrees.size());
    for (const auto* e : entrees) {
      mu::data entree{mu::data::type::object};
      entree["libelle"] = texte(e->libelle);
      entree["chemin"] = texte(e->chemin);
      entree["actif"] = mu::data{e == actif};
      l.emplace_back(std::move(entree));
    }
    mu::data groupe{mu::data::type::object};
    groupe["groupe"] = texte(nom);
    groupe["entrees"] = std::move(lignes);
    items.emplace_back(std::move(groupe));
  }
  return liste;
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

// The files of the layout's selector: all of them up to DOSSIERS_AU_SELECTEUR; above, the
// current one, the session's recent ones, then the first by name, shown in name order.
std::vector<const core::db::EntreeDossier*> dossiers_du_selecteur(Contexte& ctx) {
  std::vector<const core::db::EntreeDossier*> choisis;
  const auto& tous = ctx.dossiers;
  if (tous.size() <= DOSSIERS_AU_SELECTEUR) {
    for (const auto& e : tous) choisis.push_back(&e);
    return choisis;
  }
  std::vector<bool> pris(tous.size(), false);
  std::size_t n = 0;
  auto prendre = [&](std::size_t i) {
    if (!pris[i] && n < DOSSIERS_AU_SELECTEUR) {
      pris[i] = true;
      ++n;
    }
  };
  auto trouver = [&](std::string_view nom) {
    auto it = std::lower_bound(tous.begin(), tous.end(), nom,
                               [](const auto& e, std::string_view v) { return e.fichier < v; });
    if (it != tous.end() && it->fichier == nom)
      prendre(static_cast<std::size_t>(it - tous.begin()));
  };
  trouver(ctx.dossier);
  for (const auto& nom : dossiers_recents(ctx.session)) trouver(nom);
  for (std::size_t i = 0; i < tous.size() && n < DOSSIERS_AU_SELECTEUR; ++i) prendre(i);
  for (std::size_t i = 0; i < tous.size(); ++i)
    if (pris[i]) choisis.push_back(&tous[i]);
  return choisis;
}

mu::data dossiers_donnees(Contexte& ctx) {
  const auto choisis = dossiers_du_selecteur(ctx);
  mu::data liste{mu::data::type::list};
  auto& items = elements(liste);
  items.reserve(choisis.size());
  for (const auto* e : choisis) {
    mu::data d{mu::data::type::object};
    d["fichier"] = texte(e->fichier);
    d["entreprise"] = texte(e->entreprise);
    d["ecritures"] = mu::data{std::to_string(e->ecritures)};
    d["actuel"] = mu::data{e->actuel};
    items.emplace_back(std::move(d));
  }
  return liste;
}

// The layout's own data (base.html reads it under `layout`). `globales` is the page context
// of _globals.
mu::data mise_en_page(Contexte& ctx, const Page& p, const std::vector<EntreeMenu>& menu,
                      const nlohmann::json& globales, std::string contenu) {
  mu::data flashes{mu::data::type::list};
  auto& f = elements(flashes);
  for (auto& flash : ctx.session.prendre_flashes()) {
    mu::data d{mu::data::type::object};
    d["categorie"] = texte(flash.categorie);
    d["message"] = texte(flash.message);
    d["aria"] = mu::data{flash.categorie == "err" ? "alert" : "status"};
    f.emplace_back(std::move(d));
  }
  std::string titre(core::version::NOM_PRODUIT);
  if (auto it = p.donnees.find("titre"); it != p.donnees.end() && it->is_string())
    titre = it->get<std::string>() + " — " + titre;
  mu::data l{mu::data::type::object};
  l["titre"] = texte(titre);
  l["produit"] = texte(core::version::NOM_PRODUIT);
  l["version"] = texte(core::version::VERSION);
  l["editeur"] = texte(core::version::EDITEUR);
  l["a_flashes"] = mu::data{!f.empty()};
  l["flashes"] = std::move(flashes);
  l["connecte"] = mu::data{ctx.db.ouverte()};
  l["contenu"] = texte(contenu);
  if (!ctx.db.ouverte()) return l;

  l["menu"] = menu_donnees(ctx, menu);
  l["dossiers"] = dossiers_donnees(ctx);
  l["plusieurs_dossiers"] = mu::data{ctx.dossiers.size() > 1};
  if (ctx.dossiers.size() > DOSSIERS_AU_SELECTEUR) {
    l["dossiers_tous"] = mu::data{true};
    l["nb_dossiers"] = mu::data{std::to_string(ctx.dossiers.size())};
  }
  mu::data exercices{mu::data::type::list};
  auto& ex = elements(exercices);
  const auto courant_it = globales.find("ex");
  const int64_t courant = courant_it != globales.end() && courant_it->is_object()
                              ? (*courant_it)["id"].get<int64_t>()
                              : 0;
  if (auto it = globales.find("exercices"); it != globales.end()) {
    ex.reserve(it->size());
    for (const auto& e : *it) {
      mu::data d{mu::data::type::object};
      d["id"] = en_donnees(e["id"]);
      d["libelle"] = en_donnees(e["libelle"]);
      d["cloture"] = mu::data{e["statut"] == "cloture"};
      d["selectionne"] = mu::data{e["id"].get<int64_t>() == courant};
      ex.emplace_back(std::move(d));
    }
  }
  l["exercices"] = std::move(exercices);
  l["next"] = texte(ctx.req.target.empty() ? ctx.req.path : ctx.req.target);
  l["utilisateur"] = texte(ctx.nom_utilisateur());
  l["role"] = texte(libelle_role(ctx.role()));
  l["style_impression"] = texte(style_impression(entete_impression(globales, p)));
  return l;
}

// What the page context holds whatever the company file: built once.
const nlohmann::json& constantes() {
  static const nlohmann::json c = [] {
    nlohmann::json tous = nlohmann::json::array();
    for (const auto& p : core::pays::PAYS()) tous.push_back(pack_json(p));
    nlohmann::json mois = nlohmann::json::array();
    for (auto m : core::utils::MOIS_FR) mois.push_back(m);
    return nlohmann::json{{"version", core::version::VERSION},
                          {"roles", roles_json()},
                          {"tous_pays", std::move(tous)},
                          {"mois_fr", std::move(mois)}};
  }();
  return c;
}

// The constants as the templates read them: all of them once a company file is open, only
// the version before.
const mu::data& constantes_donnees(bool dossier_ouvert) {
  static const mu::data avec = en_donnees(constantes());
  static const mu::data sans = en_donnees({{"version", core::version::VERSION}});
  return dossier_ouvert ? avec : sans;
}

// The page context but its constants: the company, the user, the fiscal years, the journals.
nlohmann::json globales_du_dossier(Contexte& ctx) {
  nlohmann::json g = nlohmann::json::object();
  if (!ctx.db.ouverte()) return g;
  auto entreprise = ctx.db.ligne("SELECT * FROM entreprise ORDER BY id LIMIT 1");
  g["entreprise"] = entreprise ? nlohmann::json(*entreprise) : nlohmann::json::object();
  g["utilisateur"] = ctx.utilisateur ? nlohmann::json(*ctx.utilisateur) : nlohmann::json(nullptr);
  std::string pays = entreprise ? entreprise->value("pays", std::string{}) : std::string{};
  g["pays_info"] = pack_json(core::pays::infos(pays.empty() ? "CI" : pays));
  g["exercices"] = ctx.db.lignes("SELECT * FROM exercice ORDER BY date_debut DESC, id DESC");
  if (auto ex = exercice_courant(ctx)) {
    g["ex"] = *ex;
    g["ex"]["empreinte"] = services::rirudu::derniere_empreinte(ctx.db, ex->id);
  }
  g["journaux"] = ctx.db.lignes("SELECT * FROM journal ORDER BY code");
  g["today"] = core::utils::iso(core::utils::aujourdhui());
  // The bridges show once a sibling product is found; a failure there never breaks a page.
  try {
    g["ponts_actifs"] = routes::ponts_actifs(ctx);
  } catch (const std::exception&) {
    g["ponts_actifs"] = false;
  }
  return g;
}

std::string rendre_gabarit(std::string_view gabarit,
                           std::initializer_list<const mu::data*> couches) {
  const auto& fichiers = ressources::toutes();
  auto it = fichiers.find("templates/" + std::string(gabarit));
  if (it == fichiers.end())
    throw std::runtime_error("gabarit introuvable : " + std::string(gabarit));
  ModelePrete modele(it->first, it->second);
  try {
    return rendre_couches(*modele, couches);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("gabarit " + std::string(gabarit) + " : " + e.what());
  }
}

}  // namespace

std::vector<std::string> dossiers_recents(const Session& session) {
  std::vector<std::string> noms;
  auto it = session.donnees().find(CLE_DOSSIERS_RECENTS);
  if (it == session.donnees().end() || !it->is_array()) return noms;
  for (const auto& n : *it)
    if (n.is_string() && noms.size() < DOSSIERS_RECENTS_MAX) noms.push_back(n.get<std::string>());
  return noms;
}

void retenir_dossier_recent(Session& session, const std::string& fichier) {
  // The cookie must stay within what browsers keep: a long name is not remembered.
  if (fichier.size() > DOSSIER_RECENT_OCTETS_MAX) return;
  auto noms = dossiers_recents(session);
  if (!noms.empty() && noms.front() == fichier) return;
  noms.erase(std::remove(noms.begin(), noms.end(), fichier), noms.end());
  noms.insert(noms.begin(), fichier);
  if (noms.size() > DOSSIERS_RECENTS_MAX) noms.resize(DOSSIERS_RECENTS_MAX);
  session.definir(CLE_DOSSIERS_RECENTS, noms);
}

std::string rendre_modele(std::string_view texte, const nlohmann::json& vue) {
  mu::mustache modele{std::string(texte)};
  if (!modele.is_valid()) throw std::runtime_error(modele.error_message());
  return rendre_analyse(modele, vue);
}

std::string rendre(std::string_view gabarit, const nlohmann::json& vue) {
  const mu::data donnees = en_donnees(vue.is_object() ? vue : nlohmann::json::object());
  return rendre_gabarit(gabarit, {&donnees});
}

nlohmann::json _globals(Contexte& ctx) {
  nlohmann::json g = {{"version", core::version::VERSION}};
  if (!ctx.db.ouverte()) return g;
  g.update(constantes());
  g.update(globales_du_dossier(ctx));
  return g;
}

std::string rendre_page(Contexte& ctx, const Page& p, const std::vector<EntreeMenu>& menu) {
  // The page and the layout read the same context, converted once; the constants were
  // converted at the first page. The layout gets the page context only: page data can be
  // large and is the page's own.
  const bool ouvert = ctx.db.ouverte();
  const nlohmann::json globales = globales_du_dossier(ctx);
  const mu::data& fixes = constantes_donnees(ouvert);
  const mu::data contexte = en_donnees(globales);
  static const nlohmann::json vide = nlohmann::json::object();
  const nlohmann::json& propres = p.donnees.is_object() ? p.donnees : vide;
  mu::data page = en_donnees(propres);
  if (!propres.contains("fil")) page["fil"] = en_donnees(fil_ariane(ctx.req.path, propres));
  std::string contenu = rendre_gabarit(p.gabarit, {&fixes, &contexte, &page});
  mu::data layout{mu::data::type::object};
  layout["layout"] = mise_en_page(ctx, p, menu, globales, std::move(contenu));
  return rendre_gabarit("base.html", {&fixes, &contexte, &layout});
}

}  // namespace web
