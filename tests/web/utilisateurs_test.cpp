// Accounts: first start, signing in and out, the administrators' account page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "serveur_test.hpp"
#include "web/mots_de_passe.hpp"

namespace {

using test::Flash;
using test::Navigateur;
using test::ServeurTest;
using ::testing::HasSubstr;

const Flash INCORRECT{"err", "Identifiant ou mot de passe incorrect."};
const Flash CREATION_REFUSEE{"err", "Vérifiez identifiant, rôle et mot de passe (4 car. min)."};

std::optional<core::db::Rangee> compte(const std::string& identifiant) {
  return core::db::get_users_db().ligne("SELECT * FROM utilisateur WHERE identifiant = ?",
                                        {identifiant});
}

std::vector<core::db::Rangee> audit(const test::DossierTemp& d, const std::string& nom = {}) {
  return d.con(nom).lignes("SELECT action, detail, utilisateur FROM audit ORDER BY id");
}

core::db::Rangee ligne_audit(const std::string& action, const std::string& detail,
                             const std::string& utilisateur) {
  return {{"action", action}, {"detail", detail}, {"utilisateur", utilisateur}};
}

TEST(PremierDemarrage, RefusDansLOrdreDesTests) {
  ServeurTest serveur;
  struct Cas {
    std::string nom, identifiant, mdp;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"", "", "abc", "Mot de passe : 4 caractères minimum."},        // the length comes first
      {"Awa", "awa", "été", "Mot de passe : 4 caractères minimum."},  // 3 characters, 5 bytes
      {"Awa", "awa", "", "Mot de passe : 4 caractères minimum."},
      {"", "awa", "secret", "Nom et identifiant obligatoires."},
      {"Awa", "   ", "secret", "Nom et identifiant obligatoires."},
      {"  ", "awa", "secret", "Nom et identifiant obligatoires."},
  };
  for (const auto& c : cas) {
    Navigateur nav(serveur);
    auto r = nav.post("/premier-demarrage",
                      {{"nom", c.nom}, {"identifiant", c.identifiant}, {"mdp", c.mdp}});
    EXPECT_EQ(r.statut, 200) << c.mdp;  // the page is shown again
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", c.message}})) << c.nom << "|" << c.mdp;
    EXPECT_THAT(r.corps, HasSubstr("action=\"/premier-demarrage\""));
  }
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 0);
}

TEST(PremierDemarrage, CreeLAdministrateur) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  auto r = nav.premier_demarrage(" Awa Koné ", "  Awa.K ", "étéé");  // 4 characters
  EXPECT_EQ(r.chemin, "/login");
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"ok", "Compte administrateur créé. Connectez-vous, Awa Koné."}}));
  auto c = compte("awa.k");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["nom"], "Awa Koné");
  EXPECT_EQ((*c)["role"], "admin");
  EXPECT_EQ((*c)["dossiers"], "*");
  EXPECT_EQ((*c)["actif"], 1);
  EXPECT_TRUE(web::verifier_mdp((*c)["mdp_hash"].get<std::string>(), "étéé"));
  EXPECT_THAT((*c)["mdp_hash"].get<std::string>(), ::testing::StartsWith("scrypt:32768:8:1$"));
  EXPECT_TRUE(audit(serveur.dossier).empty());  // no audit line for the first start
}

TEST(Connexion, IdentifiantSansBlancsEnMinuscules) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.premier_demarrage("Awa Koné", "  Awa.K ", "secret");
  for (const std::string saisi : {"AWA.K", " awa.k ", "Awa.K"}) {
    Navigateur autre(serveur);
    auto r = autre.connexion(saisi, "secret");
    EXPECT_EQ(r.chemin, "/") << saisi;
    EXPECT_EQ(r.statut, 200) << saisi;
  }
  nav.connexion("awa.k", "secret");
  nav.creer_compte("  ÉLODIE.Ä ", "secret", "saisie");
  EXPECT_TRUE(compte("élodie.ä"));
  Navigateur elodie(serveur);
  EXPECT_EQ(elodie.connexion("Élodie.ä", "secret").chemin, "/");
}

TEST(Connexion, UnSeulMessagePourToutEchec) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "saisie", {}, "Awa");
  admin.post("/utilisateurs/" + std::to_string((*compte("awa"))["id"].get<int64_t>()),
             {{"nom", "Awa"}, {"role", "saisie"}});  // deactivated
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"inconnu", "secret"},
      {"admin", "mauvais"},
      {"admin", ""},
      {"awa", "secret"},
      {"", ""},
      {std::string(10'000, 'x'), "secret"}};
  for (const auto& [identifiant, mdp] : cas) {
    Navigateur nav(serveur);
    auto r = nav.post("/login", {{"identifiant", identifiant}, {"mdp", mdp}});
    EXPECT_EQ(r.statut, 200) << identifiant.substr(0, 20);
    EXPECT_EQ(r.flashes, std::vector<Flash>{INCORRECT}) << identifiant.substr(0, 20);
    EXPECT_FALSE(nav.session().contient("uid"));
  }
}

TEST(Connexion, VideLaSessionEtJournaliseDansLeFichierDesUtilisateurs) {
  ServeurTest serveur;
  const std::string b = core::db::creer_dossier("Bâtiments Kouassi");
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "comptable", {b}, "Awa Koné");
  const auto audit_b = audit(serveur.dossier, b);
  const auto audit_defaut = audit(serveur.dossier);

  Navigateur awa(serveur);
  web::Session ancienne(
      nlohmann::json{{"dossier", "x.db"}, {"exercice_id", 4}, {"ponts_scan_x.db", true}});
  ancienne.flash("err", "vieux message");
  awa.definir_session(ancienne);
  auto r = awa.post("/login", {{"identifiant", "awa"}, {"mdp", "secret"}});
  EXPECT_EQ(r.location, "/");
  // A fresh session: the account and the sign-in's identifier kept on the server.
  auto donnees = awa.session().donnees();
  ASSERT_TRUE(donnees.contains("sid"));
  EXPECT_EQ(donnees["sid"].get<std::string>().size(), 64u);
  donnees.erase("sid");
  EXPECT_EQ(donnees, (nlohmann::json{{"uid", (*compte("awa"))["id"]}}));

  // One line per sign-in, in the users file's own log, never in a company's audit.
  const auto lignes = core::db::get_users_db().lignes(
      "SELECT action, detail, utilisateur FROM audit ORDER BY id");
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes.front(), ligne_audit("connexion", "Admin Principal (admin)", ""));
  EXPECT_EQ(lignes.back(), ligne_audit("connexion", "Awa Koné (comptable)", ""));
  EXPECT_EQ(audit(serveur.dossier, b), audit_b);
  EXPECT_EQ(audit(serveur.dossier), audit_defaut);
  // Shown to the administrator on the accounts page.
  const auto page = admin.get("/utilisateurs");
  EXPECT_THAT(page.corps, HasSubstr("Journal des connexions"));
  EXPECT_THAT(test::texte_html(page.corps), HasSubstr("<td>Awa Koné (comptable)</td>"));
}

// The sign-in's log line cannot be written (here its table is gone, as a full disk would
// refuse it): the user signs in all the same.
TEST(Connexion, JournalImpossibleNEmpechePasLaConnexion) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  {
    auto users = core::db::get_users_db();
    users.executer("DROP TABLE audit");
    users.executer(
        "CREATE TABLE audit (id INTEGER PRIMARY KEY, ts TEXT, action TEXT CHECK (0), detail TEXT, "
        "utilisateur TEXT)");
    users.commit();
  }
  Navigateur nav(serveur);
  EXPECT_EQ(nav.connexion("admin", "admin-mdp").chemin, "/");
  EXPECT_EQ(nav.get("/").statut, 200);
}

TEST(Connexion, DeconnexionVideLaSession) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  nav.post("/exercice-courant", {{"exercice_id", "1"}});
  auto r = nav.get("/deconnexion");
  EXPECT_EQ(r.location, "/login");
  EXPECT_TRUE(nav.session().donnees().empty());
  EXPECT_EQ(nav.get("/").location, "/login");
}

TEST(Comptes, Creation) {
  ServeurTest serveur;
  const std::string b = core::db::creer_dossier("Bâtiments Kouassi");
  Navigateur admin(serveur);
  admin.administrateur();
  auto r = admin.creer_compte("  Awa.K ", "secret", "comptable", {}, " Awa ");
  EXPECT_EQ(r.chemin, "/utilisateurs");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Utilisateur « awa.k » créé."}}));
  EXPECT_EQ((*compte("awa.k"))["dossiers"], "*");
  EXPECT_EQ((*compte("awa.k"))["nom"], "Awa");
  EXPECT_EQ(audit(serveur.dossier).back(),
            ligne_audit("utilisateur_cree", "awa.k (comptable)", "Admin Principal"));

  admin.creer_compte("kofi", "secret", "lecture", {b, "qaro_rirudu.db"});
  EXPECT_EQ((*compte("kofi"))["dossiers"], b + ";qaro_rirudu.db");
  // Role missing: "saisie". The name may be empty.
  admin.suivre(
      admin.post("/utilisateurs/nouveau", {{"identifiant", "sam"}, {"nom", ""}, {"mdp", "1234"}}));
  EXPECT_EQ((*compte("sam"))["role"], "saisie");

  r = admin.creer_compte("AWA.K", "autre", "saisie");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Cet identifiant existe déjà."}}));
  const std::vector<std::tuple<std::string, std::string, std::string>> refus = {
      {"zoe", "secret", "chef"},
      {"zoe", "secret", "Admin"},
      {"zoe", "abc", "saisie"},
      {"zoe", "été", "saisie"},
      {"   ", "secret", "saisie"}};
  for (const auto& [identifiant, mdp, role] : refus) {
    r = admin.creer_compte(identifiant, mdp, role);
    EXPECT_EQ(r.flashes, std::vector<Flash>{CREATION_REFUSEE}) << identifiant << mdp << role;
  }
  EXPECT_FALSE(compte("zoe"));
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 4);

  // Bounded like every name of the system; nothing written.
  r = admin.creer_compte(std::string(151, 'z'), "secret", "saisie");
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{
                {"err", "Le champ « Identifiant » est trop long : 150 caractères au plus."}}));
  r = admin.creer_compte("zoe", "secret", "saisie", {}, std::string(151, 'e'));
  EXPECT_EQ(
      r.flashes,
      (std::vector<Flash>{{"err", "Le champ « Nom » est trop long : 150 caractères au plus."}}));
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 4);
}

TEST(Comptes, Modification) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "saisie", {}, "Awa");
  const auto c = *compte("awa");
  const std::string chemin = "/utilisateurs/" + std::to_string(c["id"].get<int64_t>());

  // A short password: the other changes are saved, the old password stays.
  auto r = admin.suivre(admin.post(chemin, {{"nom", "Awa Koné"},
                                            {"role", "comptable"},
                                            {"actif", "1"},
                                            {"dossiers", "qaro_rirudu.db"},
                                            {"mdp", "été"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Mot de passe trop court : non modifié."},
                                           {"ok", "Utilisateur mis à jour."}}));
  auto apres = *compte("awa");
  EXPECT_EQ(apres["nom"], "Awa Koné");
  EXPECT_EQ(apres["role"], "comptable");
  EXPECT_EQ(apres["dossiers"], "qaro_rirudu.db");
  EXPECT_EQ(apres["actif"], 1);
  EXPECT_EQ(apres["mdp_hash"], c["mdp_hash"]);
  EXPECT_EQ(audit(serveur.dossier).back(),
            ligne_audit("utilisateur_modifie", "awa → comptable", "Admin Principal"));

  // Role missing: unchanged; empty password: unchanged; a good one replaces it.
  admin.suivre(admin.post(chemin, {{"nom", "Awa"}, {"actif", "on"}, {"mdp", ""}}));
  EXPECT_EQ((*compte("awa"))["role"], "comptable");
  EXPECT_EQ((*compte("awa"))["dossiers"], "*");
  EXPECT_EQ((*compte("awa"))["mdp_hash"], c["mdp_hash"]);
  admin.suivre(admin.post(chemin, {{"nom", "Awa"}, {"actif", "1"}, {"mdp", "nouveau"}}));
  Navigateur awa(serveur);
  EXPECT_EQ(awa.connexion("awa", "secret").flashes, std::vector<Flash>{INCORRECT});
  EXPECT_EQ(awa.connexion("awa", "nouveau").chemin, "/");

  // An unknown role text is refused; an unknown account goes back to the list silently.
  r = admin.suivre(admin.post(chemin, {{"nom", "Awa"}, {"role", "chef"}, {"actif", "1"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Rôle inconnu : compte non modifié."}}));
  EXPECT_EQ((*compte("awa"))["role"], "comptable");
  r = admin.post("/utilisateurs/999", {{"nom", "x"}});
  EXPECT_EQ(r.location, "/utilisateurs");
  EXPECT_TRUE(admin.suivre(r).flashes.empty());
}

TEST(Comptes, PasDeRetrogradationDeSoiMeme) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  const std::string chemin =
      "/utilisateurs/" + std::to_string((*compte("admin"))["id"].get<int64_t>());
  const Flash soi{"err", "Impossible de rétrograder ou désactiver votre propre compte."};
  const std::vector<test::Champs> cas = {
      {{"nom", "Moi"}, {"role", "admin"}},  // actif unticked
      {{"nom", "Moi"}, {"role", "comptable"}, {"actif", "1"}},
      {{"nom", "Moi"}, {"role", "admin"}, {"actif", ""}},
  };
  for (const auto& champs : cas) {
    auto r = admin.suivre(admin.post(chemin, champs));
    EXPECT_EQ(r.flashes, std::vector<Flash>{soi});
  }
  const auto moi = *compte("admin");
  EXPECT_EQ(moi["actif"], 1);
  EXPECT_EQ(moi["role"], "admin");
  EXPECT_EQ(moi["nom"], "Admin Principal");
  auto r = admin.suivre(admin.post(chemin, {{"nom", "Moi"}, {"actif", "1"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Utilisateur mis à jour."}}));
  EXPECT_EQ((*compte("admin"))["nom"], "Moi");
}

TEST(Comptes, PageDesComptes) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("zoe", "secret", "saisie", {}, "Zoé <b>");
  admin.creer_compte("bea", "secret", "lecture", {"qaro_rirudu.db"}, "Béatrice");
  admin.post(
      "/utilisateurs/" + std::to_string((*compte("bea"))["id"].get<int64_t>()),
      {{"nom", "Béatrice"}, {"role", "lecture"}, {"dossiers", "qaro_rirudu.db"}});  // deactivated
  auto r = admin.get("/utilisateurs");
  ASSERT_EQ(r.statut, 200);
  const auto& html = r.corps;
  EXPECT_THAT(html, HasSubstr("Zoé &lt;b&gt;"));
  EXPECT_LT(html.find("<code>admin</code>"), html.find("<code>zoe</code>"));
  EXPECT_LT(html.find("<code>zoe</code>"), html.find("<code>bea</code>"));
  EXPECT_THAT(html, HasSubstr("value=\"qaro_rirudu.db\" checked"));
  EXPECT_THAT(html, HasSubstr("<option value=\"lecture\" selected>Lecture seule</option>"));
  EXPECT_THAT(html, HasSubstr("action=\"/utilisateurs/nouveau\""));
}

TEST(Comptes, ChampsManquants) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  struct Cas {
    std::string chemin;
    test::Champs champs;
    std::string champ;
  };
  const std::vector<Cas> cas = {
      {"/login", {{"identifiant", "admin"}}, "mdp"},
      {"/login", {{"mdp", "admin-mdp"}}, "identifiant"},
      {"/utilisateurs/nouveau", {{"nom", "x"}, {"mdp", "secret"}}, "identifiant"},
      {"/utilisateurs/nouveau", {{"identifiant", "x"}, {"nom", "x"}}, "mdp"},
      {"/utilisateurs/nouveau", {{"identifiant", "x"}, {"mdp", "secret"}}, "nom"},
      {"/utilisateurs/1", {{"role", "admin"}, {"actif", "1"}}, "nom"},
  };
  for (const auto& c : cas) {
    auto r = admin.post(c.chemin, c.champs);
    EXPECT_EQ(r.statut, 400) << c.chemin << " " << c.champ;
    EXPECT_EQ(r.corps, "Champ manquant : " + c.champ + ".");
  }
  EXPECT_FALSE(compte("x"));
  EXPECT_EQ((*compte("admin"))["nom"], "Admin Principal");
}

TEST(Comptes, PremierDemarrageChampsManquants) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  auto r = nav.post("/premier-demarrage", {{"nom", "Awa"}, {"mdp", "secret"}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, "Champ manquant : identifiant.");
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 0);
}

}  // namespace
