// Accounts: first start, signing in and out, the administrators' account page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "formulaire_refuse.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "web/mots_de_passe.hpp"

namespace {

using test::Flash;
using test::Navigateur;
using test::ServeurTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Each failed sign-in is compared with this one message as a one-element vector, so a second flash
// or a different wording for some cause of failure breaks the tests.
const Flash INCORRECT{"err", "Identifiant ou mot de passe incorrect."};
const Flash CREATION_REFUSEE{"err", "Vérifiez identifiant, rôle et mot de passe (4 car. min)."};

// Reads the row straight from the users database, so a test checks what was stored and not what a
// page shows. The result is empty when no account matches. Callers pass the identifier as it is
// stored, trimmed and in lower case, and dereference without a check only where the account must
// exist.
std::optional<core::db::Rangee> compte(const std::string& identifiant) {
  return core::db::get_users_db().ligne("SELECT * FROM utilisateur WHERE identifiant = ?",
                                        {identifiant});
}

// Rows come in the order they were written, so back() is the latest action. The columns are
// limited to the three that ligne_audit builds, which lets a test compare a whole row with ==.
std::vector<core::db::Rangee> audit(const test::DossierTemp& d, const std::string& nom = {}) {
  return d.con(nom).lignes("SELECT action, detail, utilisateur FROM audit ORDER BY id");
}

// The keys must stay the same as the columns selected by audit; one more or one less on either
// side and no row would compare equal.
core::db::Rangee ligne_audit(const std::string& action, const std::string& detail,
                             const std::string& utilisateur) {
  return {{"action", action}, {"detail", detail}, {"utilisateur", utilisateur}};
}

// No case here creates an account, so each one still meets a server without users, and the count
// at the end covers them all.
TEST(PremierDemarrage, RefusDansLOrdreDesTests) {
  ServeurTest serveur;
  struct Cas {
    std::string nom, identifiant, mdp;
    std::string message;
  };
  // The first row breaks both rules at once and so fixes which message wins. The rows of blanks
  // show that a name or identifier is trimmed before it is tested for being empty.
  const std::vector<Cas> cas = {
      {"", "", "abc", "Mot de passe : 4 caractères minimum."},        // the length comes first
      {"Awa", "awa", "été", "Mot de passe : 4 caractères minimum."},  // 3 characters, 5 bytes
      {"Awa", "awa", "", "Mot de passe : 4 caractères minimum."},
      {"", "awa", "secret", "Nom et identifiant obligatoires."},
      {"Awa", "   ", "secret", "Nom et identifiant obligatoires."},
      {"  ", "awa", "secret", "Nom et identifiant obligatoires."},
  };
  for (const auto& c : cas) {
    // A new browser for each case starts with its own session, so a message left by one case
    // cannot be counted in the next.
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
  // The password sits exactly on the limit: 4 characters, though 7 bytes in UTF-8. The name loses
  // its outer blanks, and the identifier is also put in lower case, so "  Awa.K " is stored as
  // "awa.k".
  auto r = nav.premier_demarrage(" Awa Koné ", "  Awa.K ", "étéé");  // 4 characters
  // Signed in, the administrator goes on to present the company.
  EXPECT_EQ(r.chemin, "/parametres/demarrage");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{
                {"ok", "Compte administrateur créé. Bienvenue, Awa Koné : présentez votre société."}}));
  auto c = compte("awa.k");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["nom"], "Awa Koné");
  EXPECT_EQ((*c)["role"], "admin");
  EXPECT_EQ((*c)["dossiers"], "*");
  EXPECT_EQ((*c)["actif"], 1);
  // The hash cannot be compared with a fixed text, so it is checked by verifying the password
  // against it. The next line pins the scheme and the scrypt parameters written at the head of the
  // hash.
  EXPECT_TRUE(web::verifier_mdp((*c)["mdp_hash"].get<std::string>(), "étéé"));
  EXPECT_THAT((*c)["mdp_hash"].get<std::string>(), ::testing::StartsWith("scrypt:32768:8:1$"));
  // The session refers to the account by its row id, which shows that the first start also signs
  // the new administrator in.
  EXPECT_EQ(nav.session().entier("uid"), (*c)["id"].get<int64_t>());
  EXPECT_EQ(nav.get("/").statut, 200);
  EXPECT_TRUE(audit(serveur.dossier).empty());  // no audit line for the first start
}

// ---- The company, presented after the first start ----

class PresentationSociete : public ::testing::Test {
 protected:
  // Each test of this fixture starts right after the first start: one administrator signed in, and
  // the company not yet presented.
  PresentationSociete() : nav(serveur) {
    nav.premier_demarrage("Awa Koné", "awa", "secret");
  }
  // The row is returned by value, so a result kept before a request serves as a snapshot to
  // compare with afterwards. The telephone and e-mail are read too, although the forms sent here
  // have no such fields, so that a change to them would show. The table must hold a row, since the
  // result is dereferenced unchecked.
  core::db::Rangee fiche() {
    return *serveur.dossier.con().ligne(
        "SELECT raison_sociale, forme, ncc, rccm, adresse, telephone, email FROM entreprise");
  }
  // Sorted by id, so index 0 is the year made with the file and index 1 the one added later by a
  // test.
  std::vector<core::db::Rangee> exercices() {
    return serveur.dossier.con().lignes(
        "SELECT id, libelle, date_debut, date_fin, statut FROM exercice ORDER BY id");
  }
  // The order of these members matters, as C++ builds them from top to bottom: the date is fixed
  // before the server starts, so the first fiscal year is 2026 whatever the real day, and the
  // browser comes last because it needs the server. They are destroyed in the reverse order.
  test::AujourdhuiFixe aujourdhui{"2026-03-15"};
  ServeurTest serveur;
  Navigateur nav;
};

TEST_F(PresentationSociete, PageSansLesValeursDeDemonstration) {
  auto r = nav.get("/parametres/demarrage");
  EXPECT_EQ(r.statut, 200);
  // The checks below look only at this form, so text elsewhere on the page can neither satisfy nor
  // break them.
  const auto debut = r.corps.find("<form method=\"post\" action=\"/parametres/demarrage\"");
  // This has to stop the test: substr throws when it is given npos as its start.
  ASSERT_NE(debut, std::string::npos);
  // The closing tag is searched from the start of the form, so another form placed earlier on the
  // page is not taken for its end.
  const std::string formulaire = r.corps.substr(debut, r.corps.find("</form>", debut) - debut);
  const auto& d = core::db::DEMONSTRATION;
  // The company's file starts with demonstration values, and the form must not offer them as if
  // they were the user's own.
  for (const auto valeur : {d.raison_sociale, d.rccm, d.adresse})
    EXPECT_THAT(formulaire, Not(HasSubstr(std::string(valeur))));
  for (const auto* champ : {"raison_sociale", "forme", "ncc", "rccm", "adresse"})
    EXPECT_THAT(formulaire, HasSubstr("name=\"" + std::string(champ) + "\" value=\"\""));
  // Unlike the company's fields, the dates come filled in, with the calendar year of the fixed
  // day, 2026-03-15.
  EXPECT_THAT(formulaire, HasSubstr("name=\"date_debut\" value=\"2026-01-01\""));
  EXPECT_THAT(formulaire, HasSubstr("name=\"date_fin\" value=\"2026-12-31\""));
}

TEST_F(PresentationSociete, ChampsEnregistres) {
  // Kept for the id of the existing year: finding the same id afterwards proves that the year was
  // changed in place and not replaced by a new row.
  const auto avant = exercices();
  auto r = nav.post("/parametres/demarrage", {{"raison_sociale", "  Bâtiments Kouassi & Fils "},
                                               {"forme", "SARL"},
                                               {"ncc", "1234567A"},
                                               {"rccm", "CI-ABJ-2019-B-12345"},
                                               {"adresse", "Rue des Jardins, Cocody"},
                                               {"date_debut", "2026-07-01"},
                                               {"date_fin", "2027-06-30"}});
  EXPECT_EQ(r.location, "/");
  // The message is not in the answer to the form, which is a redirect; it appears on the page
  // reached by following it.
  EXPECT_EQ(nav.suivre(r).flashes,
            (std::vector<Flash>{{"ok",
                                 "Société enregistrée. La liste du tableau de bord montre ce qui "
                                 "reste à faire."}}));
  // The name is stored trimmed, with a plain "&". It becomes "&amp;" only when written into a
  // page, as the last check of this test shows.
  EXPECT_EQ(fiche(), (core::db::Rangee{{"raison_sociale", "Bâtiments Kouassi & Fils"},
                                       {"forme", "SARL"},
                                       {"ncc", "1234567A"},
                                       {"rccm", "CI-ABJ-2019-B-12345"},
                                       {"adresse", "Rue des Jardins, Cocody"},
                                       {"telephone", ""},
                                       {"email", ""}}));
  // The year made with the file, still empty, takes the company's dates.
  EXPECT_EQ(exercices(), (std::vector<core::db::Rangee>{{{"id", avant[0]["id"]},
                                                         {"libelle", "Exercice 2026"},
                                                         {"date_debut", "2026-07-01"},
                                                         {"date_fin", "2027-06-30"},
                                                         {"statut", "ouvert"}}}));
  EXPECT_THAT(nav.get("/").corps, HasSubstr("selected>Exercice 2026</option>"));
  // Shown again, the page holds what was saved.
  EXPECT_THAT(nav.get("/parametres/demarrage").corps,
              HasSubstr("name=\"raison_sociale\" value=\"Bâtiments Kouassi &amp; Fils\""));
}

TEST_F(PresentationSociete, ChampsLaissesPourPlusTard) {
  const auto avant = exercices();
  auto r = nav.post("/parametres/demarrage", {{"raison_sociale", "Awa Services"},
                                               {"forme", ""},
                                               {"ncc", ""},
                                               {"rccm", ""},
                                               {"adresse", ""},
                                               {"date_debut", ""},
                                               {"date_fin", ""}});
  EXPECT_EQ(r.location, "/");
  // Nothing made up is left to print; the fiscal year is untouched.
  EXPECT_EQ(fiche(), (core::db::Rangee{{"raison_sociale", "Awa Services"},
                                       {"forme", ""},
                                       {"ncc", ""},
                                       {"rccm", ""},
                                       {"adresse", ""},
                                       {"telephone", ""},
                                       {"email", ""}}));
  // Two empty dates together mean "leave the year alone". A single empty date is refused instead,
  // as ValeursRefuseesRevenantRemplies shows with date_fin.
  EXPECT_EQ(exercices(), avant);
  // A form without any field is the same as every field left empty.
  r = nav.post("/parametres/demarrage", {});
  EXPECT_EQ(r.location, "/");
  // Saving is not a merge: the name "Awa Services" stored just before is replaced by an empty one
  // when the field is absent.
  EXPECT_EQ(fiche()["raison_sociale"], "");
  EXPECT_EQ(exercices(), avant);
}

TEST_F(PresentationSociete, ValeursRefuseesRevenantRemplies) {
  const test::Champs bon = {{"raison_sociale", "Awa Services"}, {"forme", "SA"},
                            {"ncc", "1234567A"},                {"rccm", "CI-ABJ-2019-B-1"},
                            {"adresse", "Plateau"},             {"date_debut", "2026-01-01"},
                            {"date_fin", "2026-12-31"}};
  // Copies the valid form and changes one field, so a refusal can only come from that field. The
  // name must be one of those in bon; with any other, the form would stay valid.
  const auto avec = [&](const std::string& nom, const std::string& valeur) {
    test::Champs c = bon;
    for (auto& [n, v] : c)
      if (n == nom) v = valeur;
    return c;
  };
  struct Cas {
    test::Champs champs;
    std::string champ, message;
  };
  // Each length is one above its limit: 151 for 150, 51 for 50, 301 for 300. The dates cover an
  // end before the start, a missing end and a start not written as year-month-day, and each
  // message must appear at the date that is wrong.
  const std::vector<Cas> cas = {
      {avec("raison_sociale", std::string(151, 'x')), "raison_sociale",
       "Le champ « Raison sociale » est trop long : 150 caractères au plus."},
      {avec("ncc", std::string(51, '9')), "ncc",
       "Le champ « N° compte contribuable » est trop long : 50 caractères au plus."},
      {avec("adresse", std::string(301, 'a')), "adresse",
       "Le champ « Adresse » est trop long : 300 caractères au plus."},
      {avec("date_fin", "2025-12-31"), "date_fin",
       "La date de fin doit être après la date de début."},
      {avec("date_fin", ""), "date_fin",
       "Dates invalides : saisissez le premier et le dernier jour de l'exercice."},
      {avec("date_debut", "31/12/2026"), "date_debut",
       "Dates invalides : saisissez le premier et le dernier jour de l'exercice."},
  };
  // These snapshots are taken once for all the cases. Every form also carries valid fields, so
  // finding both unchanged at the end shows that a refused form is not saved in part.
  const auto fiche_avant = fiche();
  const auto exercices_avant = exercices();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    auto r = nav.post("/parametres/demarrage", c.champs);
    test::refuse_au_champ(r, c.champ, c.message);
    const std::string corps = test::texte_html(r.corps);
    EXPECT_THAT(corps, HasSubstr("id=\"erreur-" + c.champ + "\">" + c.message + "</span>"));
    // All the fields must come back as typed, the wrong one included, so that the user corrects
    // one value without typing the rest again.
    for (const auto& [nom, valeur] : c.champs)
      EXPECT_THAT(corps, HasSubstr("name=\"" + nom + "\" value=\"" + valeur + "\""));
  }
  EXPECT_EQ(fiche(), fiche_avant);
  EXPECT_EQ(exercices(), exercices_avant);
}

// Once the file holds entries, the page adds a year rather than moving the one in use, and
// refuses one that overlaps it.
TEST_F(PresentationSociete, ExerciceDejaEnUsage) {
  auto con = serveur.dossier.con();
  // The file has a single fiscal year at this point, so the query without a condition returns its
  // id.
  const auto ex = *services::rirudu::lire_exercice(
      con, con.valeur("SELECT id FROM exercice").get<int64_t>());
  // One balanced entry, 1,000 on each side, is enough to make the year count as in use.
  services::rirudu::creer_ecriture(
      con, ex, "OD", "2026-02-01", "", "apport",
      {{"521", 1'000, 0, "", std::nullopt}, {"101", 0, 1'000, "", std::nullopt}});
  auto r = nav.post("/parametres/demarrage", {{"date_debut", "2026-07-01"}, {"date_fin", "2027-06-30"}});
  // July 2026 to June 2027 shares six months with the year in use. ChampsEnregistres sends the
  // same dates and has them accepted, because there the year is still empty and simply moves.
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(test::texte_html(r.corps),
              HasSubstr("Cet exercice chevauche l'exercice 2026 (du 01/01/2026 au 31/12/2026)."));
  r = nav.post("/parametres/demarrage", {{"date_debut", "2027-01-01"}, {"date_fin", "2027-12-31"}});
  EXPECT_EQ(r.location, "/");
  // The new year starts the day after the old one ends: years that touch do not overlap, so it is
  // added beside the first.
  EXPECT_EQ(exercices().size(), 2u);
  EXPECT_EQ(exercices()[1]["libelle"], "Exercice 2027");
  // The new year also becomes the current one in the session, so the user goes on working in it
  // without choosing it.
  EXPECT_EQ(nav.session().entier("exercice_id"), exercices()[1]["id"].get<int64_t>());
  // The same dates again change nothing.
  r = nav.post("/parametres/demarrage", {{"date_debut", "2027-01-01"}, {"date_fin", "2027-12-31"}});
  EXPECT_EQ(r.location, "/");
  // Sending the form twice must neither add a third year nor be refused as overlapping the year it
  // has just created.
  EXPECT_EQ(exercices().size(), 2u);
}

TEST_F(PresentationSociete, ReserveeAuxComptablesEtAdministrateurs) {
  nav.connexion("awa", "secret");
  nav.creer_compte("lea", "lecture", "lecture");
  nav.creer_compte("sam", "saisie", "saisie");
  const auto avant = fiche();
  for (const std::string role : {"lecture", "saisie"}) {
    SCOPED_TRACE(role);
    Navigateur autre(serveur);
    // Each account was created with its role's name as its password, which is why role is passed
    // here as the password.
    autre.connexion(role == "lecture" ? "lea" : "sam", role);
    auto page = autre.get("/parametres/demarrage");
    EXPECT_EQ(page.statut, 200);
    EXPECT_THAT(page.corps, Not(HasSubstr("action=\"/parametres/demarrage\"")));
    autre.post("/parametres/demarrage", {{"raison_sociale", "Intrus"}});
  }
  // The answers to the two forms were not looked at; the unchanged company row is what proves they
  // had no effect.
  EXPECT_EQ(fiche(), avant);
  // A form sent from another site is refused.
  auto r = nav.post("/parametres/demarrage", {{"raison_sociale", "Intrus"}},
                    {{"Origin", "http://site.malveillant"}});
  // The session is the administrator's, so only the Origin header can cause the refusal. An
  // accepted form also redirects to "/", so the comparison that follows is the one that tells the
  // two apart.
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(fiche(), avant);
}

TEST(Connexion, IdentifiantSansBlancsEnMinuscules) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.premier_demarrage("Awa Koné", "  Awa.K ", "secret");
  // What is typed at sign-in goes through the same trimming and lower-casing as at creation;
  // otherwise these forms would not find the stored "awa.k".
  for (const std::string saisi : {"AWA.K", " awa.k ", "Awa.K"}) {
    Navigateur autre(serveur);
    auto r = autre.connexion(saisi, "secret");
    EXPECT_EQ(r.chemin, "/") << saisi;
    EXPECT_EQ(r.statut, 200) << saisi;
  }
  nav.connexion("awa.k", "secret");
  nav.creer_compte("  ÉLODIE.Ä ", "secret", "saisie");
  // Lower-casing must reach beyond ASCII: "É" and "Ä" are stored as "é" and "ä".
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
  // In turn: an unknown account, a wrong password, an empty one, a deactivated account with its
  // right password, nothing at all, and an identifier far beyond the 150 characters allowed at
  // creation. The same answer to all of them keeps the page from telling which accounts exist.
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
    // Only the first 20 characters go into the failure text, so the identifier of 10,000 does not
    // flood the output.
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
  // Both logs are read after the account is created, because creating one writes an audit line of
  // its own; from here on, only the sign-in could add any.
  const auto audit_b = audit(serveur.dossier, b);
  const auto audit_defaut = audit(serveur.dossier);

  Navigateur awa(serveur);
  // The browser arrives with leftovers of an earlier session: a company, a fiscal year, a scan
  // mark and a waiting message. None of them may survive the sign-in.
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
  // The value of sid is not known in advance, so it is checked by its length and taken out. The
  // rest is then compared as a whole, and any leftover key makes the test fail.
  donnees.erase("sid");
  EXPECT_EQ(donnees, (nlohmann::json{{"uid", (*compte("awa"))["id"]}}));

  // One line per sign-in, in the users file's own log, never in a company's audit.
  const auto lignes = core::db::get_users_db().lignes(
      "SELECT action, detail, utilisateur FROM audit ORDER BY id");
  // Two sign-ins, two lines: the administrator's, then Awa's. The name and role are in the detail,
  // and the user column stays empty.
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
    // The connection lives in this block, so it is closed before the browser signs in.
    auto users = core::db::get_users_db();
    users.executer("DROP TABLE audit");
    // The table is made again with a CHECK that is false for every row, so each insert fails while
    // queries on the table still work.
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
  // Puts a choice into the session beside the account, so the emptiness checked after signing out
  // covers more than the uid.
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
  // No company was chosen, and this is stored as "*", the value that the first administrator's
  // account also has. Chosen companies are stored as file names joined by ";", as with kofi below.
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

  // A refused account comes back in the creation form as typed (never the password), the
  // message at its field.
  r = admin.creer_compte("AWA.K", "autre", "saisie", {}, "Awa bis");
  // "AWA.K" clashes with the stored "awa.k" because the identifier is put in lower case before it
  // is looked up.
  test::refuse_au_champ(r, "identifiant", "Cet identifiant existe déjà.");
  EXPECT_THAT(r.corps, HasSubstr("name=\"nom\" value=\"Awa bis\""));
  struct Refus {
    std::string identifiant, mdp, role, champ;
  };
  // Roles are matched exactly, so "Admin" is as unknown as "chef". "été" counts as 3 characters
  // despite its 5 bytes, and an identifier of blanks counts as empty.
  for (const auto& c : std::vector<Refus>{{"zoe", "secret", "chef", "role"},
                                          {"zoe", "secret", "Admin", "role"},
                                          {"zoe", "abc", "saisie", "mdp"},
                                          {"zoe", "été", "comptable", "mdp"},
                                          {"   ", "secret", "saisie", "identifiant"}}) {
    r = admin.creer_compte(c.identifiant, c.mdp, c.role, {"qaro_rirudu.db"}, "Zoé");
    test::refuse_au_champ(r, c.champ, CREATION_REFUSEE.message);
    // The message is shown at the field alone, not a second time as a flash.
    EXPECT_TRUE(r.flashes.empty());
    EXPECT_THAT(r.corps, HasSubstr("value=\"" + c.identifiant + "\""));
    EXPECT_THAT(r.corps, HasSubstr("name=\"nom\" value=\"Zoé\""));
    EXPECT_THAT(r.corps, Not(HasSubstr("value=\"" + c.mdp + "\"")));
    // Only this case can prove that the chosen role comes back: a missing role counts as "saisie",
    // and "chef" and "Admin" are not roles.
    if (c.role == "comptable") {
      EXPECT_THAT(r.corps, HasSubstr("value=\"comptable\" selected"));
    }
    EXPECT_THAT(r.corps, HasSubstr("value=\"qaro_rirudu.db\" checked"));
  }
  EXPECT_FALSE(compte("zoe"));
  // The four are the administrator, awa.k, kofi and sam; no refused form has added a row.
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 4);

  // Bounded like every name of the system; nothing written.
  r = admin.creer_compte(std::string(151, 'z'), "secret", "saisie");
  test::refuse_au_champ(r, "identifiant",
                        "Le champ « Identifiant » est trop long : 150 caractères au plus.");
  r = admin.creer_compte("zoe", "secret", "saisie", {}, std::string(151, 'e'));
  test::refuse_au_champ(r, "nom", "Le champ « Nom » est trop long : 150 caractères au plus.");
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
  // A password that is too short does not block the form. Its warning comes first, then the
  // confirmation for the fields that were saved.
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Mot de passe trop court : non modifié."},
                                           {"ok", "Utilisateur mis à jour."}}));
  auto apres = *compte("awa");
  EXPECT_EQ(apres["nom"], "Awa Koné");
  EXPECT_EQ(apres["role"], "comptable");
  EXPECT_EQ(apres["dossiers"], "qaro_rirudu.db");
  EXPECT_EQ(apres["actif"], 1);
  // The whole hash is compared with the row read before the change, which proves that the password
  // was not even hashed again.
  EXPECT_EQ(apres["mdp_hash"], c["mdp_hash"]);
  EXPECT_EQ(audit(serveur.dossier).back(),
            ligne_audit("utilisateur_modifie", "awa → comptable", "Admin Principal"));

  // Role missing: unchanged; empty password: unchanged; a good one replaces it.
  admin.suivre(admin.post(chemin, {{"nom", "Awa"}, {"actif", "on"}, {"mdp", ""}}));
  EXPECT_EQ((*compte("awa"))["role"], "comptable");
  // A missing role keeps the old one, but missing companies do not: the account, limited to one
  // file a moment ago, is back to "*". A form must therefore always send the companies it wants to
  // keep.
  EXPECT_EQ((*compte("awa"))["dossiers"], "*");
  EXPECT_EQ((*compte("awa"))["mdp_hash"], c["mdp_hash"]);
  admin.suivre(admin.post(chemin, {{"nom", "Awa"}, {"actif", "1"}, {"mdp", "nouveau"}}));
  Navigateur awa(serveur);
  EXPECT_EQ(awa.connexion("awa", "secret").flashes, std::vector<Flash>{INCORRECT});
  EXPECT_EQ(awa.connexion("awa", "nouveau").chemin, "/");

  // An unknown role text is refused; an unknown account goes back to the list silently.
  r = admin.post(chemin, {{"nom", "Awa tapée"}, {"role", "chef"}, {"actif", "1"}});
  test::refuse_au_champ(r, "role", "Rôle inconnu : compte non modifié.");
  EXPECT_THAT(r.corps, HasSubstr("<details open>"));  // the account's form is open
  EXPECT_THAT(r.corps, HasSubstr("name=\"nom\" value=\"Awa tapée\""));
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
  // A box left unticked is not sent by a browser, and an empty value counts the same, so the first
  // and last rows both ask to deactivate the account.
  const std::vector<test::Champs> cas = {
      {{"nom", "Moi"}, {"role", "admin"}},  // actif unticked
      {{"nom", "Moi"}, {"role", "comptable"}, {"actif", "1"}},
      {{"nom", "Moi"}, {"role", "admin"}, {"actif", ""}},
  };
  for (const auto& champs : cas) {
    auto r = admin.post(chemin, champs);
    // The role must stay the second field of each row, as it is read by position. When it is still
    // "admin", the refusal must be about actif.
    const bool admin_garde = champs[1].second == "admin";
    test::refuse_au_champ(r, admin_garde ? "actif" : "role", soi.message);
    EXPECT_THAT(r.corps, HasSubstr("name=\"nom\" value=\"Moi\""));
  }
  const auto moi = *compte("admin");
  EXPECT_EQ(moi["actif"], 1);
  EXPECT_EQ(moi["role"], "admin");
  // The form is refused as a whole: even the harmless change of name is not saved.
  EXPECT_EQ(moi["nom"], "Admin Principal");
  // Without a role the current one is kept, so this is not a demotion, and the administrator may
  // change their own name.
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
  // The accounts are not in alphabetical order: zoe, created first and still active, comes before
  // bea, created later and deactivated.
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
  // A field absent from the form is a malformed request and gets status 400, whereas the same
  // field sent empty gets the page's usual message, as UnSeulMessagePourToutEchec shows for the
  // sign-in. Each row leaves out one required field, the one named last.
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
  // The last row addressed account 1, the administrator's own; its name must be as it was.
  EXPECT_EQ((*compte("admin"))["nom"], "Admin Principal");
}

// The same rule holds before any account exists: the missing field is reported with status 400,
// and no administrator is created from the remaining ones.
TEST(Comptes, PremierDemarrageChampsManquants) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  auto r = nav.post("/premier-demarrage", {{"nom", "Awa"}, {"mdp", "secret"}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, "Champ manquant : identifiant.");
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur"), 0);
}

}  // namespace
