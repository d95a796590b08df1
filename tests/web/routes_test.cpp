// The route table of the application with the roles admitted for each method, and the
// pieces of the web layer that decide on it: roles, allowed files, origins, router.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "web/pipeline.hpp"
#include "web/rendu.hpp"
#include "web/routeur.hpp"

namespace {

using Roles = std::set<std::string>;
const Roles TOUS = {"admin", "comptable", "saisie", "lecture"};
const Roles ACS = {"admin", "comptable", "saisie"};
const Roles AC = {"admin", "comptable"};
const Roles ADMIN = {"admin"};
const Roles AUCUN = {};
const Roles PUBLIC = {"*"};  // reached before sign-in: no role decision

struct Route {
  std::string methodes;  // "GET", "POST" or "GET, POST"
  std::string motif;
  Roles get;   // roles admitted for GET
  Roles post;  // roles admitted for POST
};

// Every route of the application.
const std::vector<Route>& table() {
  static const std::vector<Route> t = {
      {"GET, POST", "/premier-demarrage", PUBLIC, PUBLIC},
      {"GET, POST", "/login", PUBLIC, PUBLIC},
      {"GET", "/deconnexion", TOUS, AUCUN},
      {"GET", "/utilisateurs", ADMIN, AUCUN},
      {"POST", "/utilisateurs/nouveau", AUCUN, ADMIN},
      {"POST", "/utilisateurs/<int:uid>", AUCUN, ADMIN},
      {"POST", "/exercice-courant", AUCUN, TOUS},
      {"GET", "/", TOUS, AUCUN},
      {"GET", "/recherche", TOUS, AUCUN},
      {"GET", "/ecritures", TOUS, AUCUN},
      {"GET, POST", "/ecritures/nouvelle", TOUS, ACS},
      {"GET", "/ecritures/<int:eid>", TOUS, AUCUN},
      {"GET, POST", "/ecritures/<int:eid>/modifier", TOUS, ACS},
      {"POST", "/ecritures/<int:eid>/valider", AUCUN, AC},
      {"POST", "/ecritures/valider-selection", AUCUN, AC},
      {"POST", "/ecritures/<int:eid>/dupliquer", AUCUN, ACS},
      {"POST", "/ecritures/<int:eid>/supprimer", AUCUN, AC},
      {"POST", "/ecritures/<int:eid>/contre-passer", AUCUN, AC},
      {"GET", "/balance", TOUS, AUCUN},
      {"GET", "/balance.csv", TOUS, AUCUN},
      {"GET", "/balance/imprimer", TOUS, AUCUN},
      {"GET", "/grand-livre", TOUS, AUCUN},
      {"GET", "/grand-livre.csv", TOUS, AUCUN},
      {"GET", "/grand-livre.xlsx", TOUS, AUCUN},
      {"GET", "/grand-livre/imprimer", TOUS, AUCUN},
      {"GET", "/balance-agee", TOUS, AUCUN},
      {"GET", "/balance-agee.csv", TOUS, AUCUN},
      {"GET", "/balance-agee.xlsx", TOUS, AUCUN},
      {"GET", "/import", TOUS, AUCUN},
      {"POST", "/import/balance", AUCUN, AC},
      {"POST", "/import/ecritures", AUCUN, AC},
      {"GET", "/import/modele/<nom>", TOUS, AUCUN},
      {"GET", "/import/avancement", TOUS, AUCUN},
      {"GET", "/rapprochement", TOUS, AUCUN},
      {"GET, POST", "/rapprochement/importer", TOUS, AC},
      {"POST", "/rapprochement/auto", AUCUN, AC},
      {"POST", "/rapprochement/pointer", AUCUN, AC},
      {"POST", "/rapprochement/depointer", AUCUN, AC},
      {"GET, POST", "/rapprochement/ecriture", TOUS, AC},
      {"GET", "/plan", TOUS, AUCUN},
      {"POST", "/plan/nouveau", AUCUN, ACS},
      {"POST", "/plan/supprimer", AUCUN, AC},
      {"GET", "/tiers", TOUS, AUCUN},
      {"GET, POST", "/tiers/nouveau", TOUS, ACS},
      {"GET, POST", "/tiers/<int:tid>", TOUS, ACS},
      {"POST", "/tiers/<int:tid>/lettrage-auto", AUCUN, AC},
      {"POST", "/tiers/lettrer", AUCUN, AC},
      {"POST", "/tiers/delettrer", AUCUN, AC},
      {"GET", "/immobilisations", TOUS, AUCUN},
      {"POST", "/immobilisations/nouvelle", AUCUN, ACS},
      {"GET", "/immobilisations/<int:iid>", TOUS, AUCUN},
      {"POST", "/immobilisations/<int:iid>/ceder", AUCUN, AC},
      {"POST", "/immobilisations/<int:iid>/supprimer", AUCUN, AC},
      {"POST", "/immobilisations/dotations", AUCUN, AC},
      {"GET", "/tva", TOUS, AUCUN},
      {"POST", "/tva/centraliser", AUCUN, AC},
      {"GET", "/etats/bilan", TOUS, AUCUN},
      {"GET", "/etats/compte-resultat", TOUS, AUCUN},
      {"GET", "/etats/flux", TOUS, AUCUN},
      {"GET", "/etats/annexes", TOUS, AUCUN},
      {"GET", "/etats/bilan.csv", TOUS, AUCUN},
      {"GET", "/etats/compte-resultat.csv", TOUS, AUCUN},
      {"GET", "/etats/flux.csv", TOUS, AUCUN},
      {"GET", "/etats/annexes.csv", TOUS, AUCUN},
      {"GET", "/exercices", TOUS, AUCUN},
      {"GET, POST", "/exercices/nouveau", TOUS, ACS},
      {"POST", "/exercices/<int:exid>/cloturer", AUCUN, AC},
      {"GET, POST", "/exercices/affectation", TOUS, ACS},
      {"GET", "/paie", TOUS, AUCUN},
      {"POST", "/paie/generer", AUCUN, ACS},
      {"POST", "/paie/comptabiliser", AUCUN, AC},
      {"GET", "/paie/bulletin/<int:bid>", TOUS, AUCUN},
      {"POST", "/paie/bulletin/<int:bid>/supprimer", AUCUN, AC},
      {"POST", "/paie/recalculer", AUCUN, ACS},
      {"GET", "/paie/employes", TOUS, AUCUN},
      {"GET, POST", "/paie/employes/nouveau", TOUS, ACS},
      {"GET, POST", "/paie/employes/<int:eid>", TOUS, ACS},
      {"POST", "/paie/employes/<int:eid>/ayants-droit", AUCUN, ACS},
      {"POST", "/paie/employes/<int:eid>/ayants-droit/<int:aid>/supprimer", AUCUN, AC},
      {"GET, POST", "/paie/parametres", TOUS, AC},
      {"GET", "/paie/declarations", TOUS, AUCUN},
      {"POST", "/paie/declarations/employeur", AUCUN, AC},
      {"GET", "/paie/declarations/cmu.xlsx", TOUS, AUCUN},
      {"GET", "/paie/declarations/mensuel.xlsx", TOUS, AUCUN},
      {"GET", "/paie/declarations/disa.xlsx", TOUS, AUCUN},
      {"GET", "/paie/declarations/etat301.xlsx", TOUS, AUCUN},
      {"GET", "/paie/rh", TOUS, AUCUN},
      {"POST", "/paie/rh/importer", AUCUN, AC},
      {"GET", "/paie/variables", TOUS, AUCUN},
      {"POST", "/paie/variables/ajouter", AUCUN, ACS},
      {"POST", "/paie/variables/<int:vid>/modifier", AUCUN, ACS},
      {"POST", "/paie/variables/<int:vid>/supprimer", AUCUN, AC},
      {"GET", "/paie/bulletins", TOUS, AUCUN},
      {"GET", "/ponts", TOUS, AUCUN},
      {"POST", "/ponts/config", AUCUN, AC},
      {"POST", "/ponts/raduvovezur", AUCUN, AC},
      {"POST", "/ponts/atelier", AUCUN, AC},
      {"GET", "/fne", TOUS, AUCUN},
      {"GET", "/fne.csv", TOUS, AUCUN},
      {"GET, POST", "/parametres", TOUS, AC},
      {"POST", "/parametres/verrou", AUCUN, AC},
      {"GET, POST", "/parametres/demarrage", TOUS, AC},
      {"POST", "/parametres/demarrage/masquer", AUCUN, AC},
      {"GET", "/audit", TOUS, AUCUN},
      {"GET", "/sauvegarde", TOUS, AUCUN},
      {"POST", "/reinitialiser", AUCUN, ADMIN},
      {"GET", "/dossiers", TOUS, AUCUN},
      {"POST", "/dossiers/choisir", AUCUN, TOUS},
      {"POST", "/dossiers/creer", AUCUN, AC},
      {"GET", "/dossiers/echeancier", TOUS, AUCUN},
      {"GET", "/sauvegardes", ADMIN, AUCUN},
      {"POST", "/sauvegardes/maintenant", AUCUN, ADMIN},
      {"POST", "/sauvegardes/reglage", AUCUN, ADMIN},
      {"GET", "/sauvegardes/copie/<nom>", ADMIN, AUCUN},
      {"POST", "/sauvegardes/restaurer", AUCUN, ADMIN},
      {"GET", "/audit/verification", TOUS, AUCUN},
  };
  return t;
}

// A concrete path for a pattern: ids become 12, text parameters "balance.csv".
std::string chemin_exemple(const std::string& motif) {
  std::string c = std::regex_replace(motif, std::regex("<int:[a-z]+>"), "12");
  return std::regex_replace(c, std::regex("<[a-z]+>"), "balance.csv");
}

TEST(Roles, TableDesRoutes) {
  int verifies = 0;
  for (const auto& r : table()) {
    const std::string chemin = chemin_exemple(r.motif);
    for (const std::string methode : {"GET", "POST"}) {
      if (r.methodes.find(methode) == std::string::npos) continue;
      const Roles& admis = methode == "GET" ? r.get : r.post;
      if (admis == PUBLIC) continue;
      for (const auto& role : TOUS) {
        EXPECT_EQ(web::_role_autorise(chemin, methode, role), admis.count(role) == 1)
            << methode << " " << chemin << " " << role;
        ++verifies;
      }
    }
  }
  // Every route after sign-in, for the four roles. That the table and the registered routes
  // are the same is checked both ways by the tests below, so no count is kept here.
  EXPECT_GE(verifies, 4 * 90);
}

TEST(Roles, CasParticuliers) {
  struct Cas {
    std::string chemin, methode, role;
    bool attendu;
  };
  const std::vector<Cas> cas = {
      // A role text outside the four: it may read, never write.
      {"/balance", "GET", "invite", true},
      {"/ecritures/nouvelle", "POST", "invite", false},
      {"/exercice-courant", "POST", "invite", true},
      {"/utilisateurs", "GET", "invite", false},
      {"/utilisateurs", "GET", "", false},
      // The rules read the path, whatever route serves it.
      {"/utilisateursX", "POST", "comptable", false},
      {"/reinitialiser/tout", "POST", "comptable", false},
      {"/ecritures/12/supprimer", "POST", "saisie", false},
      {"/import/", "POST", "saisie", false},
      {"/import", "POST", "saisie", true},  // "/import/" is the sensitive prefix
      {"/exercice-courant/x", "POST", "lecture", false},
      {"/une/page/inconnue", "POST", "saisie", true},
      {"/une/page/inconnue", "POST", "lecture", false},
      {"/une/page/inconnue", "PUT", "lecture", false},
      {"/une/page/inconnue", "HEAD", "lecture", true},
      {"/tiers/3/lettrage", "POST", "saisie", false},
      {"/immobilisations/3/ceder-partiel", "POST", "saisie", false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(web::_role_autorise(c.chemin, c.methode, c.role), c.attendu)
        << c.methode << " " << c.chemin << " " << c.role;
}

// A route registered by an area must be one of the table, with a method the table gives it.
TEST(Roles, RoutesEnregistreesDansLaTable) {
  web::Routeur r;
  web::routes::enregistrer_toutes(r);
  ASSERT_FALSE(r.routes().empty());
  for (const auto& [methode, motif] : r.routes()) {
    auto it = std::find_if(table().begin(), table().end(),
                           [&](const Route& t) { return t.motif == motif; });
    ASSERT_NE(it, table().end()) << motif;
    EXPECT_NE(it->methodes.find(methode), std::string::npos) << methode << " " << motif;
  }
}

// And every route of the table is served, with each of its methods.
TEST(Roles, TableEntierementEnregistree) {
  web::Routeur r;
  web::routes::enregistrer_toutes(r);
  const auto routes = r.routes();
  for (const auto& t : table()) {
    for (const std::string methode : {"GET", "POST"}) {
      if (t.methodes.find(methode) == std::string::npos) continue;
      EXPECT_NE(std::find(routes.begin(), routes.end(), std::pair{methode, t.motif}), routes.end())
          << methode << " " << t.motif;
    }
  }
}

TEST(Roles, RolesEtLibelles) {
  ASSERT_EQ(web::ROLES.size(), 4u);
  EXPECT_EQ(web::ROLES[0].code, "admin");
  EXPECT_EQ(web::libelle_role("comptable"), "Comptable");
  EXPECT_EQ(web::libelle_role("lecture"), "Lecture seule");
  EXPECT_EQ(web::libelle_role("autre"), "autre");
  EXPECT_TRUE(web::role_connu("saisie"));
  EXPECT_FALSE(web::role_connu("Saisie"));
  EXPECT_EQ(web::roles_json()[3],
            (nlohmann::json{{"code", "lecture"}, {"libelle", "Lecture seule"}}));
}

TEST(Pipeline, DossiersAutorises) {
  using Liste = std::optional<std::vector<std::string>>;
  const std::vector<std::pair<nlohmann::json, Liste>> cas = {
      {"*", std::nullopt},
      {"  * ", std::nullopt},
      {"a.db; b.db;", std::vector<std::string>{"a.db", "b.db"}},
      {"b.db", std::vector<std::string>{"b.db"}},
      {";;", std::vector<std::string>{}},
      {"", std::vector<std::string>{}},
      {"*;a.db", std::vector<std::string>{"*", "a.db"}},
      {nullptr, std::vector<std::string>{}},
  };
  for (const auto& [texte, attendu] : cas) {
    core::db::Rangee u = {{"id", 1}, {"dossiers", texte}};
    EXPECT_EQ(web::_dossiers_autorises(u), attendu) << texte;
  }
}

TEST(Pipeline, OrigineDesFormulaires) {
  struct Cas {
    std::string origin, referer, host;
    bool attendu;
  };
  const std::vector<Cas> cas = {
      {"http://192.168.1.10:5023", "", "192.168.1.10:5023", true},
      {"http://192.168.1.10:5023", "", "127.0.0.1:5023", false},
      {"https://192.168.1.10:5023", "", "192.168.1.10:5023", true},
      {"http://192.168.1.10", "", "192.168.1.10:5023", false},  // the port counts
      {"", "http://127.0.0.1:5023/balance?x=1", "127.0.0.1:5023", true},
      {"", "http://autre.site/balance", "127.0.0.1:5023", false},
      {"http://autre.site", "http://127.0.0.1:5023/", "127.0.0.1:5023", false},  // Origin first
      {"", "", "127.0.0.1:5023", true},                                          // neither header
      {"", "", "", true},
      {"null", "", "127.0.0.1:5023", false},
      {"127.0.0.1:5023", "", "127.0.0.1:5023", true},  // no scheme: the whole text
      {"http://127.0.0.1:5023", "", "", false},        // no Host header
      // A query that names this host does not make another site ours.
      {"", "http://autre.site/?u=http://127.0.0.1:5023", "127.0.0.1:5023", false},
      {"", "http://autre.site?http://127.0.0.1:5023", "127.0.0.1:5023", false},
      {"http://127.0.0.1:5023@autre.site", "", "127.0.0.1:5023", false},
  };
  for (const auto& c : cas)
    EXPECT_EQ(web::_origine_reconnue(c.origin, c.referer, c.host), c.attendu)
        << c.origin << " | " << c.referer << " | " << c.host;
}

web::Reponse rien(web::Contexte&) { return web::rediriger("/"); }

TEST(Routeur, Correspondances) {
  web::Routeur r;
  r.get("/ecritures", rien);
  r.get("/ecritures/nouvelle", rien);
  r.post("/ecritures/nouvelle", rien);
  r.get("/ecritures/<int:eid>", rien);
  r.post("/ecritures/<int:eid>/valider", rien);
  r.post("/paie/employes/<int:eid>/ayants-droit/<int:aid>/supprimer", rien);
  r.get("/import/modele/<nom>", rien);
  struct Cas {
    std::string methode, chemin;
    bool trouve;
    std::vector<std::string> permises;
  };
  const std::vector<Cas> cas = {
      {"GET", "/ecritures", true, {"GET"}},
      {"HEAD", "/ecritures", true, {"GET"}},
      {"POST", "/ecritures", false, {"GET"}},  // 405
      {"GET", "/ecritures/", false, {}},       // 404: no trailing slash
      {"GET", "/ecritures/nouvelle", true, {"GET", "POST"}},
      {"GET", "/ecritures/42", true, {"GET"}},
      {"GET", "/ecritures/-1", false, {}},
      {"GET", "/ecritures/4x", false, {}},
      {"GET", "/ecritures/99999999999999999999", false, {}},  // beyond 64 bits
      {"POST", "/ecritures/42/valider", true, {"POST"}},
      {"GET", "/ecritures/42/valider", false, {"POST"}},
      {"POST", "/paie/employes/3/ayants-droit/9/supprimer", true, {"POST"}},
      {"GET", "/import/modele/balance.csv", true, {"GET"}},
      {"GET", "/import/modele/", false, {}},
      {"GET", "/inconnue", false, {}},
      {"GET", "", false, {}},
  };
  for (const auto& c : cas) {
    auto res = r.trouver(c.methode, c.chemin);
    EXPECT_EQ(res.gestionnaire != nullptr, c.trouve) << c.methode << " " << c.chemin;
    EXPECT_EQ(res.permises, c.permises) << c.methode << " " << c.chemin;
  }
  auto res = r.trouver("POST", "/paie/employes/3/ayants-droit/9/supprimer");
  EXPECT_EQ(res.ids.at("eid"), 3);
  EXPECT_EQ(res.ids.at("aid"), 9);
  EXPECT_EQ(r.trouver("GET", "/import/modele/ecritures.csv").textes.at("nom"), "ecritures.csv");
  EXPECT_THROW(r.get("/ecritures", rien), std::logic_error);  // registered twice
}

TEST(Reponses, NomDeFichierTelecharge) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cas = {
      {"balance_2026.csv", "balance_2026.csv",
       "attachment; filename=\"balance_2026.csv\"; filename*=UTF-8''balance_2026.csv"},
      {"Relevé\r\nSet-Cookie: x=1.csv", "RelevéSet-Cookie: x=1.csv",
       "attachment; filename=\"Relev__Set-Cookie: x=1.csv\"; "
       "filename*=UTF-8''Relev%C3%A9Set-Cookie%3A%20x%3D1.csv"},
      {"a\"b'c\\d\t.xlsx", "abcd.xlsx",
       "attachment; filename=\"abcd.xlsx\"; filename*=UTF-8''abcd.xlsx"},
      {"\n\"\n", "fichier", "attachment; filename=\"fichier\"; filename*=UTF-8''fichier"},
  };
  for (const auto& [brut, propre, entete] : cas) {
    EXPECT_EQ(web::nettoyer_nom_fichier(brut), propre);
    EXPECT_EQ(web::entete_disposition(brut), entete);
  }
}

TEST(Reponses, NombresEnFrancais) {
  struct Cas {
    double v;
    int decimales;
    const char* texte;
  };
  const Cas cas[] = {{2.5, 6, "2,5"},          {3375000, 6, "3375000"}, {0.16 * 100, 6, "16"},
                     {-0.0, 6, "0"},           {100, 0, "100"},         {0.75, 4, "0,75"},
                     {9.2000000001, 4, "9,2"}, {-1.25, 6, "-1,25"}};
  for (const auto& c : cas) EXPECT_EQ(web::nombre_fr(c.v, c.decimales), c.texte) << c.v;
}

TEST(Rendu, FiltresEtEchappement) {
  const nlohmann::json vue = {{"m", 1250000},
                              {"neg", -1500},
                              {"reel", 1250.5},
                              {"texte", "abc"},
                              {"vide", ""},
                              {"nul", nullptr},
                              {"d", "2026-07-19"},
                              {"dt", "2026-07-19 10:22:01"},
                              {"html", "<b>\"x\" & 'y'</b>"},
                              {"zero", 0},
                              {"e", {{"raison_sociale", "Kossi & Fils"}}},
                              {"rows", {{{"n", 1}}, {{"n", 2}}}},
                              {"aucun", nlohmann::json::array()}};
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"{{#fcfa}}{{m}}{{/fcfa}}", "1\u202F250\u202F000"},
      {"{{#fcfa}}{{neg}}{{/fcfa}}", "-1\u202F500"},
      {"{{#fcfa}}{{reel}}{{/fcfa}}", "1\u202F251"},
      {"{{#fcfa}}{{texte}}{{/fcfa}}", "abc"},
      {"{{#fcfa}}{{nul}}{{/fcfa}}", ""},
      {"{{#fcfa}}{{zero}}{{/fcfa}}", "0"},
      {"{{#francs}}{{m}}{{/francs}}", "1\u202F250\u202F000\u00A0F"},
      {"{{#francs}}{{neg}}{{/francs}}", "-1\u202F500\u00A0F"},
      {"{{#francs}}{{zero}}{{/francs}}", "0\u00A0F"},
      {"{{#francs}}{{nul}}{{/francs}}", ""},
      {"{{#dfr}}{{d}}{{/dfr}}", "19/07/2026"},
      {"{{#dfr}}{{dt}}{{/dfr}}", "19/07/2026"},
      {"{{#dfr}}{{texte}}{{/dfr}}", "abc"},
      {"{{html}}", "&lt;b&gt;&quot;x&quot; &amp; &apos;y&apos;&lt;/b&gt;"},
      {"{{{html}}}", "<b>\"x\" & 'y'</b>"},
      {"{{#fcfa}}{{html}}{{/fcfa}}", "&lt;b&gt;&quot;x&quot; &amp; &apos;y&apos;&lt;/b&gt;"},
      {"{{#vide}}oui{{/vide}}{{^vide}}non{{/vide}}", "non"},
      {"{{#nul}}oui{{/nul}}{{^nul}}non{{/nul}}", "non"},
      {"{{#zero}}{{zero}}{{/zero}}", "0"},
      {"{{e.raison_sociale}}", "Kossi &amp; Fils"},
      {"{{#rows}}[{{n}}]{{/rows}}", "[1][2]"},
      {"{{^aucun}}rien{{/aucun}}", "rien"},
      {"{{absent}}", ""},
  };
  for (const auto& [modele, attendu] : cas)
    EXPECT_EQ(web::rendre_modele(modele, vue), attendu) << modele;
  EXPECT_THROW(web::rendre_modele("{{#rows}}", vue), std::runtime_error);
  EXPECT_THROW(web::rendre("absent.html", vue), std::runtime_error);
}

}  // namespace
