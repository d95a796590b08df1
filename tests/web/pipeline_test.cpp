// The request pipeline served for real: first start, sign-in, origins, roles, company files,
// the fiscal year of the session, the end of every request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/db.hpp"
#include "serveur_test.hpp"
#include "web/pipeline.hpp"

namespace {

using test::Flash;
using test::Navigateur;
using test::ServeurTest;
using ::testing::HasSubstr;
using ::testing::Not;

// These messages are compared whole, category and text, so a change of wording in the application
// has to be repeated here.
const Flash ORIGINE{"err", "Requête refusée : origine non reconnue."};
const Flash ROLE{"err", "Votre rôle ne permet pas cette action."};
const Flash SANS_DOSSIER{"err", "Aucun dossier ne vous est attribué : voyez l'administrateur."};

// Opens the users database directly, which creates its file if there is none. A test that needs
// the file to be absent must therefore look at the disk and not call this.
int64_t nb_comptes() {
  return core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur").get<int64_t>();
}

// The account must exist: the JSON value is converted to an integer without any check for a
// missing row.
int64_t id_compte(const std::string& identifiant) {
  return core::db::get_users_db()
      .valeur("SELECT id FROM utilisateur WHERE identifiant = ?", {identifiant})
      .get<int64_t>();
}

TEST(Pipeline, TantQuAucunCompteNestActifToutMeneAuPremierDemarrage) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  // The unknown page and the sign-out are in the list because the redirect comes before the choice
  // of a route. Even an address that leads nowhere goes to the first start.
  for (const std::string chemin : {"/", "/login", "/utilisateurs", "/inconnue", "/deconnexion"}) {
    auto r = nav.get(chemin);
    EXPECT_EQ(r.statut, 302) << chemin;
    EXPECT_EQ(r.location, "/premier-demarrage") << chemin;
  }
  auto r = nav.post("/login", {{"identifiant", "x"}, {"mdp", "yyyy"}});
  EXPECT_EQ(r.location, "/premier-demarrage");
  EXPECT_EQ(nav.get("/premier-demarrage").statut, 200);
  // Static files need neither a user nor a session.
  auto css = nav.get("/static/style.css");
  EXPECT_EQ(css.statut, 200);
  EXPECT_EQ(css.entetes.find("Content-Type")->second, "text/css; charset=utf-8");
  EXPECT_EQ(nav.get("/static/favicon.svg").statut, 200);
  EXPECT_EQ(nav.get("/static/absent.css").statut, 404);
  // Neither the redirects nor the static files have given this browser a cookie.
  EXPECT_TRUE(nav.cookie().empty());

  nav.premier_demarrage("Awa Koné", "awa", "secret");
  // Once an account is active the page is closed, to reading and to posting alike. The count below
  // shows that the second form created nobody.
  EXPECT_EQ(nav.get("/premier-demarrage").location, "/login");
  r = nav.post("/premier-demarrage",
               {{"nom", "Intrus"}, {"identifiant", "intrus"}, {"mdp", "1234"}});
  EXPECT_EQ(r.location, "/login");
  EXPECT_EQ(nb_comptes(), 1);
  // The first start signed its administrator in; another browser has no session.
  Navigateur autre(serveur);
  EXPECT_EQ(autre.get("/login").statut, 200);
  // Without a session, an unknown address leads to the sign-in page and not to a 404.
  EXPECT_EQ(autre.get("/").location, "/login");
  EXPECT_EQ(autre.get("/inconnue").location, "/login");
}

TEST(Pipeline, FichierDesComptesRemplacePendantQueLeServeurTourne) {
  // The users file deleted and made again at the same place (a restore, a reset by hand):
  // its sign-ins table comes back with it.
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const auto chemin = core::db::reglages().USERS_DB;
  // The -wal and -shm files belong to the SQLite database beside them and have to go with it, or
  // the new file would find the journal of the old one. remove() does not fail when a file is
  // absent.
  for (const char* fin : {"", "-wal", "-shm"}) std::filesystem::remove(chemin.string() + fin);
  // With the accounts gone, the first start is open again, so a new browser can go through it on
  // the same running server.
  Navigateur autre(serveur);
  autre.premier_demarrage("Awa Koné", "awa", "secret");
  // Signing in has to work against the new file, without restarting the server.
  auto r = autre.post("/login", {{"identifiant", "awa"}, {"mdp", "secret"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(autre.get("/").statut, 200);
}

TEST(Pipeline, PageInconnueEtMethodeRefuseeApresLePipeline) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  // The browser is signed in, so the request gets past the session checks and the router's own
  // answers become visible.
  auto r = nav.get("/inconnue");
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, "Page introuvable.");
  // This path exists for POST only. The 405 names the accepted method in Allow, while a path
  // unknown for every method gives 404, as "/login/x" does below.
  r = nav.get("/exercice-courant");
  EXPECT_EQ(r.statut, 405);
  EXPECT_EQ(r.entetes.find("Allow")->second, "POST");
  EXPECT_EQ(nav.post("/").statut, 405);
  EXPECT_EQ(nav.post("/login/x").statut, 404);
  // PUT and HEAD go through a plain httplib client, so the session cookie has to be added by hand.
  // Its result is empty when no answer came, hence the fatal checks before it is dereferenced.
  httplib::Client client("127.0.0.1", serveur.port);
  auto put = client.Put("/", {{"Cookie", "session=" + nav.cookie()}}, "", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  // HEAD is answered on a page made for GET, with the same status and no body.
  auto head = client.Head("/", {{"Cookie", "session=" + nav.cookie()}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST(Pipeline, OrigineDesFormulairesContreLeHost) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string ici = "http://" + serveur.hote();
  struct Cas {
    httplib::Headers entetes;
    bool passe;
  };
  // The origin is compared with the request's Host header and not with the address the server
  // listens on: the first row passes with a network address on both sides. When there is an
  // Origin, it decides alone, even against a good Referer. Otherwise the Referer's host is
  // compared, so this server's address inside another site's query string does not count. With
  // neither header, the form is accepted.
  const std::vector<Cas> cas = {
      {{{"Origin", "http://192.168.1.10:5023"}, {"Host", "192.168.1.10:5023"}}, true},
      {{{"Origin", "http://192.168.1.10:5023"}, {"Host", "127.0.0.1:5023"}}, false},
      {{{"Origin", ici}}, true},
      {{{"Origin", ""}, {"Referer", ici + "/balance?annee=2026"}}, true},
      {{{"Origin", ""}, {"Referer", "http://autre.site/page"}}, false},
      {{{"Origin", ""}, {"Referer", "http://autre.site/?u=" + ici}}, false},
      {{{"Origin", "http://autre.site"}, {"Referer", ici + "/"}}, false},
      {{{"Origin", ""}}, true},  // neither Origin nor Referer
  };
  for (const auto& c : cas) {
    // Removes the year left by an earlier accepted row; otherwise a refused row would find 77 in
    // the session and fail wrongly. The lambda edits a copy of the session and hands it back at
    // once.
    nav.definir_session([&] {
      auto s = nav.session();
      s.retirer("exercice_id");
      return s;
    }());
    auto r =
        nav.post("/exercice-courant", {{"exercice_id", "77"}, {"next", "/balance"}}, c.entetes);
    ASSERT_EQ(r.statut, 302);
    if (c.passe) {
      EXPECT_EQ(r.location, "/balance");
      // The switch stores the id without checking that such a year exists; the choice is resolved
      // later, when a page asks for the current year.
      EXPECT_EQ(nav.session().entier("exercice_id"), 77);
    } else {
      // A refusal ignores "next" and goes to the home page, with the session's year untouched.
      EXPECT_EQ(r.location, "/");
      EXPECT_FALSE(nav.session().contient("exercice_id"));
      EXPECT_EQ(nav.suivre(r).flashes, std::vector<Flash>{ORIGINE});
    }
  }
}

TEST(Pipeline, LaConnexionEchappeAuControleDOrigine) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  // A temporary browser creates the account, so that nav is still signed out when it posts the
  // form.
  Navigateur(serveur).premier_demarrage("Awa Koné", "awa", "secret");
  auto r = nav.post("/login", {{"identifiant", "awa"}, {"mdp", "secret"}},
                    {{"Origin", "http://autre.site"}});
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(nav.get("/").statut, 200);
}

TEST(Pipeline, UnFormulaireRefuseNOuvreRienEtNeChangeRien) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  const auto fichier_comptes = serveur.dossier.dir / "utilisateurs.db";
  // Starting the server does not create the users file, which is what gives the check after the
  // request its meaning.
  ASSERT_FALSE(std::filesystem::exists(fichier_comptes));
  auto r = nav.post("/exercice-courant", {{"exercice_id", "1"}}, {{"Origin", "http://autre.site"}});
  EXPECT_EQ(r.location, "/");
  // The users file does not exist yet: had the request opened it, it would.
  EXPECT_FALSE(std::filesystem::exists(fichier_comptes));

  nav.administrateur();
  // The baseline is taken after the administrator has been created, so that only the refused form
  // could change the count.
  const auto audit_avant = serveur.dossier.con().valeur("SELECT COUNT(*) FROM audit");
  // The session is an administrator's, so the role cannot be the reason for the refusal.
  r = nav.post("/utilisateurs/nouveau",
               {{"identifiant", "pirate"}, {"nom", ""}, {"mdp", "12345"}, {"role", "admin"}},
               {{"Origin", "http://autre.site"}});
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(nb_comptes(), 1);
  EXPECT_EQ(serveur.dossier.con().valeur("SELECT COUNT(*) FROM audit"), audit_avant);
}

// True when the role check refused the request (its message then leaves the session).
bool refuse_par_role(Navigateur& nav, const test::Reponse& r) {
  // The flashes are read in the session itself before a page is shown, because showing one removes
  // them.
  const auto en_attente = nav.session().flashes();
  // All four conditions are needed, since an accepted action may also redirect to the home page.
  // Only the message tells the two apart.
  const bool refuse = r.statut == 302 && r.location == "/" && en_attente.size() == 1 &&
                      en_attente[0].message == ROLE.message;
  // Shows the home page to use up the message. If it stayed, the next call would find two and miss
  // the refusal.
  nav.get("/");
  return refuse;
}

TEST(Pipeline, RolesAuFilDesRequetes) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("lea", "lecture", "lecture");
  admin.creer_compte("sam", "saisie", "saisie");
  admin.creer_compte("cyr", "comptable", "comptable");

  Navigateur lea(serveur), sam(serveur), cyr(serveur);
  lea.connexion("lea", "lecture");
  sam.connexion("sam", "saisie");
  cyr.connexion("cyr", "comptable");

  // Read-only: every page but the accounts, the fiscal-year switch, nothing else.
  EXPECT_EQ(lea.get("/").statut, 200);
  // The accounts page is the one page refused to this role even for reading.
  auto r = lea.get("/utilisateurs");
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(lea.suivre(r).flashes, std::vector<Flash>{ROLE});
  // The fiscal-year switch is a post that the read-only role may make, as it changes the session
  // and not the books.
  EXPECT_EQ(lea.post("/exercice-courant", {{"exercice_id", "1"}, {"next", "/balance"}}).location,
            "/balance");
  for (const std::string chemin : {"/ecritures/nouvelle", "/utilisateurs/nouveau", "/tiers/3"})
    EXPECT_TRUE(refuse_par_role(lea, lea.post(chemin, {{"x", "1"}}))) << chemin;
  // Data entry: drafts pass the role check, validation and centralisation do not.
  EXPECT_FALSE(refuse_par_role(sam, sam.post("/ecritures/nouvelle")));
  // The role is judged on the path, so the answer does not depend on whether entry 3 exists.
  EXPECT_TRUE(refuse_par_role(sam, sam.post("/ecritures/3/valider")));
  EXPECT_TRUE(refuse_par_role(sam, sam.post("/tva/centraliser")));
  // Accountant: everything but the accounts and the reset.
  EXPECT_TRUE(refuse_par_role(cyr, cyr.get("/utilisateurs")));
  EXPECT_TRUE(refuse_par_role(cyr, cyr.post("/utilisateurs/1", {{"nom", "x"}})));
  EXPECT_TRUE(refuse_par_role(cyr, cyr.post("/reinitialiser")));
  // A false result means only that the role check let the request through; it does not say that
  // the entry was validated.
  EXPECT_FALSE(refuse_par_role(cyr, cyr.post("/ecritures/3/valider")));
  EXPECT_EQ(admin.get("/utilisateurs").statut, 200);
}

TEST(Pipeline, CompteDesactiveRenvoyeALaConnexion) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "saisie", {}, "Awa");
  Navigateur awa(serveur);
  ASSERT_EQ(awa.connexion("awa", "secret").chemin, "/");

  // The form's address needs the account's id, which is read from the database and not from the
  // page.
  const auto id = std::to_string(id_compte("awa"));
  admin.post("/utilisateurs/" + id, {{"nom", "Awa"}, {"role", "saisie"}});  // actif unticked
  // The account is looked up again on each request, so a session that is already open ends at its
  // next page and does not last until sign-out.
  auto r = awa.get("/");
  EXPECT_EQ(r.location, "/login");
  EXPECT_TRUE(awa.suivre(r).flashes.empty());  // no message
  // The password is right, yet the message is the one for a wrong sign-in and does not tell that
  // the account is disabled.
  EXPECT_EQ(awa.connexion("awa", "secret").flashes,
            (std::vector<Flash>{{"err", "Identifiant ou mot de passe incorrect."}}));
}

TEST(Pipeline, SessionDontLUtilisateurNExistePas) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  // A uid that no account has, one held as text, one that is null and a session with none at all.
  // Each must lead to the sign-in page and not to an error.
  const std::vector<nlohmann::json> sessions = {
      {{"uid", 999}}, {{"uid", "1"}}, {{"uid", nullptr}}, {{"dossier", "qaro_rirudu.db"}}};
  for (const auto& s : sessions) {
    nav.definir_session(web::Session(s));
    auto r = nav.get("/");
    EXPECT_EQ(r.statut, 302) << s;
    EXPECT_EQ(r.location, "/login") << s;
  }
}

TEST(Pipeline, CookieAltereOuTronque) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string bon = nav.cookie();
  ASSERT_EQ(nav.get("/").statut, 200);
  std::string altere = bon;
  // Makes sure that the character really changes: an 'x' becomes 'y', and anything else becomes
  // 'x'.
  altere[2] = altere[2] == 'x' ? 'y' : 'x';
  // One changed character, a shortened end, the part before the first dot alone, plain text,
  // broken percent signs and a very long value. All are treated as having no session.
  const std::vector<std::string> mauvais = {altere,
                                            bon.substr(0, bon.size() - 3),
                                            bon.substr(0, bon.find('.')),
                                            "n'importe quoi",
                                            "%%%",
                                            std::string(5000, 'A') + "." + std::string(43, 'B')};
  for (const auto& c : mauvais) {
    nav.definir_cookie(c);
    auto r = nav.get("/");
    EXPECT_EQ(r.statut, 302) << c;
    EXPECT_EQ(r.location, "/login") << c;
  }
  // The intact cookie still works, so the refused ones did not end the session they were made
  // from.
  nav.definir_cookie(bon);
  EXPECT_EQ(nav.get("/").statut, 200);
}

TEST(Pipeline, DossiersAutorisesDisparus) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  // The only file given to this account does not exist, so the right password is not enough to
  // enter.
  admin.creer_compte("awa", "secret", "comptable", {"disparu.db"});
  Navigateur awa(serveur);
  auto r = awa.connexion("awa", "secret");
  EXPECT_EQ(r.chemin, "/login");
  EXPECT_EQ(r.flashes, std::vector<Flash>{SANS_DOSSIER});
  // The refused sign-in must not leave the user in the session, or the next page would open.
  EXPECT_FALSE(awa.session().contient("uid"));
  EXPECT_EQ(awa.get("/").location, "/login");
}

TEST(Pipeline, DossierDeSessionRameneAUnDossierAutorise) {
  ServeurTest serveur;
  // A second company file, so that the account can be limited to a file that is not the
  // installation default.
  const std::string b = core::db::creer_dossier("Bâtiments Kouassi");
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "saisie", {b});
  Navigateur awa(serveur);
  auto r = awa.connexion("awa", "secret");
  EXPECT_EQ(awa.session().texte("dossier"), b);
  EXPECT_THAT(r.corps, HasSubstr("Bâtiments Kouassi"));

  auto s = awa.session();
  // Points the session at a file that exists but that this account may not open. The next request
  // must bring it back to the permitted one.
  s.definir("dossier", "qaro_rirudu.db");
  s.definir("exercice_id", 5);
  awa.definir_session(s);
  r = awa.get("/");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(awa.session().texte("dossier"), b);
  EXPECT_EQ(awa.session().entier("exercice_id"), 5);  // unchanged by the move

  // An administrator sees every file and starts on the installation default.
  EXPECT_EQ(admin.session().texte("dossier"), "qaro_rirudu.db");
  s = admin.session();
  // A path that climbs out of the folder is not used, even for an administrator, and the default
  // file takes its place.
  s.definir("dossier", "../qaro_rirudu.db");
  admin.definir_session(s);
  admin.get("/");
  EXPECT_EQ(admin.session().texte("dossier"), "qaro_rirudu.db");
}

TEST(Pipeline, ChoixDeLExercice) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  struct Cas {
    std::string next;
    std::string cible;
  };
  // Only a path on this server is followed. "//" starts the address of another host, browsers read
  // a backslash as a slash, and they drop a tab, which would turn "/\t/autre.site" into
  // "//autre.site". A name with no leading slash is refused too. Every refusal leads to the home
  // page.
  const std::vector<Cas> cas = {
      {"/balance", "/balance"},
      {"/grand-livre?compte=401", "/grand-livre?compte=401"},
      {"http://autre.site/balance", "/"},
      {"//autre.site", "/"},
      {"/\\autre.site", "/"},
      {"/\t/autre.site", "/"},
      {"balance", "/"},
      {"", "/"},
  };
  for (const auto& c : cas) {
    auto r = nav.post("/exercice-courant", {{"exercice_id", "3"}, {"next", c.next}});
    EXPECT_EQ(r.location, c.cible) << c.next;
  }
  // Spaces around the number are accepted, and a form with no "next" goes home.
  EXPECT_EQ(nav.post("/exercice-courant", {{"exercice_id", " 4 "}}).location, "/");
  EXPECT_EQ(nav.session().entier("exercice_id"), 4);
}

TEST(Pipeline, ExerciceNonEntierRefuseSessionInchangee) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  nav.post("/exercice-courant", {{"exercice_id", "2"}});
  const std::string avant = nav.cookie();
  // Letters, a decimal, an empty field, a number beyond 64 bits and a missing field. The year
  // chosen just before must survive them all.
  const std::vector<test::Champs> mauvais = {{{"exercice_id", "abc"}},
                                             {{"exercice_id", "1.5"}},
                                             {{"exercice_id", ""}},
                                             {{"exercice_id", "99999999999999999999"}},
                                             {{"next", "/balance"}}};
  for (const auto& champs : mauvais) {
    auto r = nav.post("/exercice-courant", champs);
    EXPECT_EQ(r.statut, 400);
    EXPECT_THAT(r.corps, HasSubstr("exercice_id"));
    // With no Set-Cookie in the answer, the session cannot have been changed by the refused form.
    EXPECT_EQ(r.entetes.count("Set-Cookie"), 0u);
    EXPECT_EQ(nav.cookie(), avant);
  }
  EXPECT_EQ(nav.session().entier("exercice_id"), 2);
}

TEST(Pipeline, ExerciceCourantEtSesReplis) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const int64_t courant = con.valeur("SELECT id FROM exercice").get<int64_t>();
  con.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES "
      "('Exercice 2024', '2024-01-01', '2024-12-31', 'cloture'), "
      "('Exercice 2025', '2025-01-01', '2025-12-31', 'cloture')");
  con.commit();
  const int64_t e2024 =
      con.valeur("SELECT id FROM exercice WHERE libelle = 'Exercice 2024'").get<int64_t>();

  // Calls exercice_courant without a server, on a context made by hand. Each call opens its own
  // connection, so the changes below must be committed before they can be seen. An empty result is
  // returned as "absent".
  auto courant_pour = [](const nlohmann::json& session) {
    httplib::Request req;
    web::Session s(session);
    web::Contexte ctx(req, s);
    ctx.db = core::db::get_db();
    auto ex = web::exercice_courant(ctx);
    return ex ? ex->libelle : std::string("absent");
  };
  const std::string seed =
      con.valeur("SELECT libelle FROM exercice WHERE id = ?", {courant}).get<std::string>();
  EXPECT_EQ(courant_pour(nlohmann::json::object()), seed);
  // A closed year can be consulted when the user has chosen it; being closed matters only when
  // there is no valid choice.
  EXPECT_EQ(courant_pour({{"exercice_id", e2024}}), "Exercice 2024");
  EXPECT_EQ(courant_pour({{"exercice_id", 999}}), seed);  // a year of another file
  EXPECT_EQ(courant_pour({{"exercice_id", "abc"}}), seed);

  // Every year closed: the latest closed one.
  con.executer("UPDATE exercice SET statut = 'cloture'");
  con.commit();
  // The file's first year is expected here because it is later than the 2024 and 2025 years added
  // above.
  EXPECT_EQ(courant_pour({{"exercice_id", 999}}), seed);
  // An open year comes before closed ones, even an older one.
  con.executer("UPDATE exercice SET statut = 'ouvert' WHERE id = ?", {e2024});
  con.commit();
  EXPECT_EQ(courant_pour(nlohmann::json::object()), "Exercice 2024");
  // No year at all.
  con.executer("DELETE FROM exercice");
  con.commit();
  EXPECT_EQ(courant_pour(nlohmann::json::object()), "absent");
}

TEST(Pipeline, CorpsTropVolumineux) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  // 33 MiB, or 34 603 008 bytes, is above the size the server accepts.
  const std::string enorme(33u * 1024 * 1024, 'a');
  auto r = nav.post_brut("/exercice-courant", "exercice_id=1&x=" + enorme,
                         "application/x-www-form-urlencoded");
  EXPECT_EQ(r.statut, 413);
  // The oversized request must not harm the server: the same session is served straight
  // afterwards.
  EXPECT_EQ(nav.get("/").statut, 200);
}

TEST(Pipeline, JournalDAccesSansSecret) {
  // Held by pointer so that the server can be destroyed in the middle of the test, before the log
  // is read.
  auto serveur = std::make_unique<ServeurTest>();
  Navigateur nav(*serveur);
  nav.premier_demarrage("Awa Koné", "awa", "mdp-tres-secret");
  ::testing::internal::CaptureStderr();
  // Signing in and following the redirect produces two of the lines expected below, the POST and
  // the home page.
  nav.connexion("awa", "mdp-tres-secret");
  nav.get("/inconnue?jeton=abc");
  // A line is written once its answer is sent: stopping the server waits for the last ones.
  serveur.reset();
  // The server no longer exists from here on, so nav can still give its cookie but must not send
  // anything.
  const std::string journal = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(journal, HasSubstr("POST /login 302 "));
  EXPECT_THAT(journal, HasSubstr("GET / 200 "));
  EXPECT_THAT(journal, HasSubstr("GET /inconnue 404 "));
  EXPECT_THAT(journal, Not(HasSubstr("mdp-tres-secret")));
  // The path is logged without its query string, so the parameter's name must not appear, nor its
  // value.
  EXPECT_THAT(journal, Not(HasSubstr("jeton")));
  EXPECT_THAT(journal, Not(HasSubstr(nav.cookie())));
}

// Handlers of the test itself: what the end of a request does after a failure.
void routes_de_test(web::Routeur& r) {
  // Writes to the company file, the users file and the session, then throws, so that the test can
  // check all three. The return type has to be written out, because a lambda that only throws
  // would be deduced as void.
  r.post("/essai/echec", [](web::Contexte& ctx) -> web::Reponse {
    ctx.db.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai', '1')");
    ctx.users.executer("UPDATE utilisateur SET nom = 'Modifié'");
    ctx.flash("ok", "jamais vu");
    throw std::runtime_error("panne");
  });
  r.post("/essai/entier", [](web::Contexte& ctx) -> web::Reponse {
    // The session is changed before the number is read, so a bad number shows whether a failed
    // request still saves its session.
    ctx.session.definir("marque", true);
    return web::rediriger("/?n=" + std::to_string(ctx.entier("n")));
  });
  r.get("/essai/telechargement", [](web::Contexte&) {
    return web::telecharger("a;b\n1;2\n", "text/csv; charset=utf-8", "Relevé\n\"mars\".csv");
  });
}

TEST(Pipeline, FinDeRequeteApresUnePanne) {
  ServeurTest serveur(true, routes_de_test);
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string avant = nav.cookie();
  auto r = nav.post("/essai/echec");
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(r.corps, "Erreur interne du serveur.");
  // The same cookie as before means that the flash set by the handler was dropped with the rest.
  EXPECT_EQ(nav.cookie(), avant);
  EXPECT_TRUE(serveur.dossier.con().lignes("SELECT * FROM parametre WHERE cle = 'essai'").empty());
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT nom FROM utilisateur"), "Admin Principal");
  // Both write locks were released: the next writers get them at once.
  r = nav.creer_compte("awa", "secret", "saisie");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Utilisateur « awa » créé."}}));

  // A bad number is the caller's mistake: the answer is a 400 that names the field, not the 500 of
  // an unexpected failure.
  r = nav.post("/essai/entier", {{"n", "douze"}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, "Nombre entier attendu pour n.");
  EXPECT_FALSE(nav.session().contient("marque"));
  EXPECT_EQ(nav.post("/essai/entier", {{"n", "12"}}).location, "/?n=12");
  EXPECT_TRUE(nav.session().drapeau("marque"));

  r = nav.get("/essai/telechargement");
  // The line break and the quotes are taken out of the file name. In the plain name each of the
  // two bytes of "é" becomes an underscore, hence "Relev__mars.csv"; the second form keeps the
  // accent.
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "a;b\n1;2\n");
  // The HTTP client decodes %XX in header values: the server sent "Relev%C3%A9mars.csv".
  EXPECT_EQ(r.entetes.find("Content-Disposition")->second,
            "attachment; filename=\"Relev__mars.csv\"; filename*=UTF-8''Relevémars.csv");
}

TEST(Pipeline, RequetesSimultanees) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  // The threads share this text and not nav, as each one sends its requests through its own
  // browser.
  const std::string cookie = nav.cookie();
  // Threads only count their successes, and the comparison is made once, in the main thread.
  std::atomic<int> reussies{0};
  std::vector<std::thread> fils;
  for (int i = 0; i < 24; ++i) {
    fils.emplace_back([&] {
      Navigateur autre(serveur);
      autre.definir_cookie(cookie);
      for (int j = 0; j < 4; ++j) {
        // Even turns ask for the accounts and odd ones for the home page. Both show the
        // administrator's name, which proves that a real page came back and not just a 200.
        auto r = autre.get(j % 2 ? "/" : "/utilisateurs");
        if (r.statut == 200 && r.corps.find("Admin Principal") != std::string::npos) ++reussies;
      }
    });
  }
  // Every thread must be finished before the total is read and before the server they use is
  // destroyed. 24 threads with 4 requests each make 96.
  for (auto& f : fils) f.join();
  EXPECT_EQ(reussies, 24 * 4);
}

}  // namespace
