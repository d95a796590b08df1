// The bridges page through the real server: listing, settings, imports, damaged sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../fixtures/ponts/empreinte.hpp"
#include "core/db.hpp"
#include "serveur_test.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace ponts = services::ponts;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using test::ponts::contenu;

// Each test gets its own server, an administrator's session and two demo source files. The
// destructor compares those files with the bytes and times kept at the start, so every test here
// also checks that the bridges only read their sources.
class PontsPages : public ::testing::Test {
 protected:
  PontsPages() : nav(serveur) {
    // Detection looks under HOME, so this points it at a folder of the test; without it, files in
    // the real home could change the results. The final 1 replaces a value already set.
    setenv("HOME", (serveur.dossier.dir / "maison").c_str(), 1);
    unsetenv("QARO_DB_PATH");
    unsetenv("QARO_DATA_DIR");
    nav.administrateur();
    auto c = serveur.dossier.con();
    // The demo files are written for the year of the first exercice, so their documents fall
    // inside it: a date_debut of 2026-01-01 gives 2026.
    annee = std::stoi(c.valeur("SELECT substr(date_debut, 1, 4) FROM exercice ORDER BY id LIMIT 1")
                          .get<std::string>());
    qf = ponts::ecrire_demo_raduvovezur(serveur.dossier.dir / "qf", annee);
    at = ponts::ecrire_demo_atelier(serveur.dossier.dir / "at", annee);
    // Taken once both files are written and before any request that names them, so a later
    // difference comes from the test itself.
    octets_qf = contenu(qf);
    octets_at = contenu(at);
    mtime_qf = fs::last_write_time(qf);
    mtime_at = fs::last_write_time(at);
  }
  // This body runs before the members are destroyed, so the files can still be read. EXPECT is
  // used because the ASSERT macros do not work in a destructor.
  ~PontsPages() override {
    EXPECT_EQ(contenu(qf), octets_qf);
    EXPECT_EQ(contenu(at), octets_at);
    EXPECT_EQ(fs::last_write_time(qf), mtime_qf);
    EXPECT_EQ(fs::last_write_time(at), mtime_at);
  }
  // The qf path is sent with a space on each side; the tests that read the parameter back expect
  // it without them. A failed ASSERT leaves only this function, and the calling test goes on.
  void configurer(const std::string& q, const std::string& a) {
    auto r = nav.suivre(nav.post("/ponts/config", {{"qf", " " + q + " "}, {"at", a}}));
    ASSERT_EQ(r.chemin, "/ponts");
    ASSERT_EQ(r.flashes, (std::vector<test::Flash>{{"ok", "Chemins des ponts enregistrés."}}));
  }
  // Opens a new connection for each count, so it sees what the server has committed.
  int64_t ecritures() {
    return serveur.dossier.con().valeur("SELECT COUNT(*) FROM ecriture").get<int64_t>();
  }
  // Puts the year in front: for 2026, "-001" gives "2026-001" and "0315-538" gives "20260315-538".
  std::string a(const std::string& suffixe) { return std::to_string(annee) + suffixe; }

  // Must stay declared before nav, which is built from it.
  test::ServeurTest serveur;
  test::Navigateur nav;
  int annee = 0;
  fs::path qf, at;
  std::string octets_qf, octets_at;
  fs::file_time_type mtime_qf, mtime_at;
};

// The demo files exist, but in folders where detection does not look, and no path has been saved.
TEST_F(PontsPages, SansSourceLaPageDitQueRienNEstInstalle) {
  auto r = nav.get("/ponts");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("RaduVovezur n'est pas installé"));
  EXPECT_THAT(r.corps, HasSubstr("QARO Dudared n'est pas installé"));
}

TEST_F(PontsPages, ListeEtImportDesDeuxSources) {
  configurer(qf.string(), at.string());
  auto r = nav.get("/ponts");
  EXPECT_THAT(r.corps, HasSubstr("value=\"" + a("-001") + "\""));
  EXPECT_THAT(r.corps, Not(HasSubstr(a("-005"))));  // the pro-forma
  EXPECT_THAT(r.corps, HasSubstr(a("0315-538")));
  r = nav.suivre(nav.post("/ponts/raduvovezur",
                          {{"numero", a("-001")}, {"numero", a("-004")}, {"avec_tva", "1"}}));
  EXPECT_EQ(
      r.flashes,
      (std::vector<test::Flash>{{"ok", "2 facture(s) RaduVovezur importée(s) en brouillard."}}));
  EXPECT_THAT(r.corps, Not(HasSubstr("value=\"" + a("-001") + "\"")));  // imported now
  r = nav.suivre(nav.post("/ponts/atelier", {{"piece", "AT-" + a("0315-538")}, {"avec_tva", "1"}}));
  EXPECT_EQ(r.flashes, (std::vector<test::Flash>{
                           {"ok", "1 journée(s) de recettes Dudared importée(s) en brouillard."}}));
  auto c = serveur.dossier.con();
  // Two invoices and one day of takings make three entries, all drafts in journal VE.
  EXPECT_EQ(c.valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'VE' AND statut = "
                     "'brouillard'"),
            3);
  EXPECT_EQ(c.valeur("SELECT detail FROM audit WHERE action = 'pont_raduvovezur'"),
            "2 documents importés (factures et avoirs)");
  EXPECT_EQ(c.valeur("SELECT detail FROM audit WHERE action = 'pont_atelier'"),
            "1 journées de recettes importées");
}

// Whatever is wrong with a path (missing, a folder, not a database, a database of another
// product), the field, the page and the imports say the same thing, and nothing is written.
TEST_F(PontsPages, CheminsIllisiblesUnSeulMessageEtRienDEcrit) {
  const auto faux = serveur.dossier.dir / "faux.db";
  std::ofstream(faux) << "pas une base de données";
  const std::string msg_qf = "Aucune base RaduVovezur lisible à ce chemin.";
  const std::string msg_at = "Aucune base QARO Dudared lisible à ce chemin.";
  auto c = serveur.dossier.con();
  // The last path, at, is a readable database of the other bridge, so opening the file is not
  // enough to be accepted.
  for (const auto& chemin : {faux, serveur.dossier.dir / "nulle", serveur.dossier.dir, at}) {
    auto r = nav.suivre(nav.post("/ponts/config", {{"qf", chemin.string()}, {"at", ""}}));
    EXPECT_EQ(r.flashes, (std::vector<test::Flash>{{"err", msg_qf}})) << chemin;
    EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), "") << chemin;
  }
  // A file saved once and damaged since: the same message on the page and at the import.
  for (const auto& chemin : {faux, serveur.dossier.dir / "nulle"}) {
    // Written straight to the parameters, because the form refuses such paths, as the loop above
    // shows.
    core::db::set_param(c, "pont_qf_chemin", chemin.string());
    core::db::set_param(c, "pont_at_chemin", chemin.string());
    // The server reads through its own connection and sees the paths only once they are committed.
    c.commit();
    auto r = nav.get("/ponts");
    EXPECT_EQ(r.statut, 200);
    EXPECT_THAT(r.corps, HasSubstr(msg_qf));
    EXPECT_THAT(r.corps, HasSubstr(msg_at));
    // The number X matches no document, yet the message is about the file: the source is checked
    // before the selection.
    r = nav.suivre(nav.post("/ponts/raduvovezur", {{"numero", "X"}}));
    EXPECT_EQ(r.flashes, (std::vector<test::Flash>{{"err", msg_qf}}));
    r = nav.suivre(nav.post("/ponts/atelier", {{"piece", "AT-1"}}));
    EXPECT_EQ(r.flashes, (std::vector<test::Flash>{{"err", msg_at}}));
  }
  EXPECT_EQ(ecritures(), 0);
  EXPECT_EQ(c.valeur("SELECT COUNT(*) FROM audit WHERE action LIKE 'pont_%'"), 0);
  // Oversized forms are refused before anything is read.
  auto r = nav.suivre(nav.post("/ponts/config", {{"qf", std::string(2000, 'a')}, {"at", ""}}));
  EXPECT_EQ(r.flashes[0].categorie, "err");
  EXPECT_EQ(r.flashes[0].message, "Chemin trop long ou illisible.");
}

TEST_F(PontsPages, SelectionsHorsBornesRefuseesSansRienEcrire) {
  configurer(qf.string(), at.string());
  const std::vector<std::pair<std::string, std::string>> une_valeur_longue = {
      {"numero", std::string(101, '1')}};
  std::vector<std::pair<std::string, std::string>> trop_de_numeros;
  // The same valid number 1001 times: the limit counts the values sent, before duplicates are
  // merged.
  for (int i = 0; i < 1001; ++i) trop_de_numeros.push_back({"numero", a("-001")});
  std::vector<std::pair<std::string, std::string>> trop_de_pieces;
  for (int i = 0; i < 1001; ++i) trop_de_pieces.push_back({"piece", "AT-" + a("0315-538")});
  const struct {
    std::string route;
    std::vector<std::pair<std::string, std::string>> champs;
  } cas[] = {{"/ponts/raduvovezur", trop_de_numeros},
             {"/ponts/raduvovezur", une_valeur_longue},
             {"/ponts/atelier", trop_de_pieces},
             {"/ponts/atelier", {{"piece", std::string(101, 'A')}}}};
  for (const auto& c : cas) {
    auto r = nav.suivre(nav.post(c.route, c.champs));
    EXPECT_EQ(r.flashes, (std::vector<test::Flash>{{"err", "Sélection trop longue."}}))
        << c.route << " " << c.champs.size();
  }
  // 1000 values of 100 characters are still accepted.
  std::vector<std::pair<std::string, std::string>> a_la_borne(999, {"numero", a("-001")});
  a_la_borne.push_back({"numero", std::string(100, '1')});
  auto r = nav.suivre(nav.post("/ponts/raduvovezur", a_la_borne));
  EXPECT_EQ(
      r.flashes,
      (std::vector<test::Flash>{{"ok", "1 facture(s) RaduVovezur importée(s) en brouillard."}}));
  // The single entry comes from the accepted form, so the four refused ones wrote none.
  EXPECT_EQ(ecritures(), 1);

  // A path holding a NUL byte is refused and nothing is saved.
  auto c = serveur.dossier.con();
  // The NUL is added as a one-character string, because a plain "\0" literal would be read as
  // empty.
  r = nav.post("/ponts/config", {{"qf", qf.string() + std::string(1, '\0') + "x"}, {"at", ""}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), qf.string());
  EXPECT_EQ(core::db::get_param(c, "pont_at_chemin"), at.string());
  // The one line is the accepted import; saving the paths adds none under these action names.
  EXPECT_EQ(c.valeur("SELECT COUNT(*) FROM audit WHERE action LIKE 'pont_%'"), 1);
}

TEST_F(PontsPages, DeuxMoyensDuMemeCompteCochesDonnentUneEcriture) {
  const auto p = serveur.dossier.dir / "deux" / "qaro.db";
  // Two payments of the same day by different methods, both booked on account 538, so they share
  // one piece number.
  test::ponts::ecrire_base(p,
                           "CREATE TABLE payments (created_at TEXT, method TEXT, amount);"
                           "INSERT INTO payments VALUES ('" +
                               a("-04-01 09:00") + "', 'wave', 7000), ('" + a("-04-01 10:00") +
                               "', 'orange', 3000);");
  configurer(qf.string(), p.string());
  const std::string piece = "AT-" + a("0401-538");
  auto r = nav.get("/ponts");
  EXPECT_THAT(r.corps, HasSubstr("value=\"" + piece + "\""));
  // The piece is sent twice, as a browser does when two ticked boxes hold the same value.
  r = nav.suivre(nav.post("/ponts/atelier", {{"piece", piece}, {"piece", piece}}));
  EXPECT_EQ(r.flashes, (std::vector<test::Flash>{
                           {"ok", "1 journée(s) de recettes Dudared importée(s) en brouillard."}}));
  EXPECT_EQ(serveur.dossier.con().valeur("SELECT COUNT(*) FROM ecriture WHERE piece = ?", {piece}),
            1);
}

TEST_F(PontsPages, DetectionSauveLeCheminEtCheminVideRedetecte) {
  // The demo invoicing file where the product keeps it: found and used by the first page, saved
  // by the first form that may change the bridges, never by a page view.
  const auto dest = serveur.dossier.dir / "maison" / "Documents" / "RaduVovezur" / "raduvovezur.db";
  fs::create_directories(dest.parent_path());
  // A copy, so the server works on this file while the fixture still watches the original.
  fs::copy_file(qf, dest);
  auto r = nav.get("/ponts");
  EXPECT_THAT(r.corps, HasSubstr(a("-001")));
  auto c = serveur.dossier.con();
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), "");
  // Nothing is ticked, yet the form still saves the detected path.
  nav.suivre(nav.post("/ponts/raduvovezur", {}));
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), dest.string());
  // A blank path saved by hand is detected again, and saved again by a form.
  configurer("", "");
  nav.get("/ponts");
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), "");
  nav.suivre(nav.post("/ponts/raduvovezur", {}));
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), dest.string());
  // The rh field is saved only when the form carries it.
  core::db::set_param(c, "pont_rh_chemin", "/garde");
  c.commit();
  configurer("", "");
  EXPECT_EQ(core::db::get_param(c, "pont_rh_chemin"), "/garde");
}

// A read-only user's pages find the siblings (the menu shows the bridges) and write nothing
// into the company file.
TEST_F(PontsPages, LectureNEcritRien) {
  const auto dest = serveur.dossier.dir / "maison" / "Documents" / "RaduVovezur" / "raduvovezur.db";
  fs::create_directories(dest.parent_path());
  fs::copy_file(qf, dest);
  nav.creer_compte("lea", "lea-mdp", "lecture");
  // A second browser with its own session; nav stays signed in as administrator.
  test::Navigateur lea(serveur);
  lea.connexion("lea", "lea-mdp");
  auto r = lea.get("/ponts");
  EXPECT_THAT(r.corps, HasSubstr(a("-001")));
  EXPECT_THAT(lea.get("/").corps, HasSubstr("href=\"/ponts\""));
  auto c = serveur.dossier.con();
  EXPECT_EQ(core::db::get_param(c, "pont_qf_chemin"), "");
  // Looks at every pont_ parameter, so a path saved for another bridge would be caught too.
  EXPECT_EQ(c.valeur("SELECT COUNT(*) FROM parametre WHERE cle LIKE 'pont_%' AND valeur <> ''"), 0);
}

}  // namespace
