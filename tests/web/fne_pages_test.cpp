// The FNE register page and its CSV file through the real server.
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
#include "services/fne.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

using test::ponts::contenu;

// An administrator's session on a machine where no sibling product is installed.
void sans_produit_voisin(test::ServeurTest& serveur, test::Navigateur& nav) {
  // The environment belongs to the whole process, so this must run before the first request. HOME
  // moves into the test's own folder and the two variables go, otherwise a real database on the
  // developer's machine could turn up in the page and spoil the empty state.
  setenv("HOME", (serveur.dossier.dir / "maison").c_str(), 1);
  unsetenv("QARO_DB_PATH");
  unsetenv("QARO_DATA_DIR");
  nav.administrateur();
}

TEST(FnePages, RegistreEtCsvDesDeuxSources) {
  test::ServeurTest serveur;
  test::Navigateur nav(serveur);
  sans_produit_voisin(serveur, nav);

  // Both sources absent: the page still renders, with its empty state.
  auto r = nav.get("/fne");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Aucune facture certifiée"));
  EXPECT_THAT(r.corps, HasSubstr("par jour"));

  auto c = serveur.dossier.con();
  // The result is dereferenced without a test: a fresh company folder is expected to hold at least
  // one financial year, and the lowest id is taken.
  const auto ex = *services::rirudu::lire_exercice(
      c, c.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  // The demo sources are written for the year in which the company's first financial year starts,
  // so their documents fall inside it whatever the date of the run.
  const int annee = std::stoi(ex.date_debut.substr(0, 4));
  const auto qf = services::ponts::ecrire_demo_raduvovezur(serveur.dossier.dir / "qf", annee);
  const auto at = services::ponts::ecrire_demo_atelier(serveur.dossier.dir / "at", annee);
  // Bytes and modification times are taken before the server opens the sources. The last four
  // checks compare them again, to prove that importing and displaying leave the source files
  // untouched.
  const auto oqf = contenu(qf), oat = contenu(at);
  const auto mqf = fs::last_write_time(qf), mat = fs::last_write_time(at);
  core::db::set_param(c, "pont_qf_chemin", qf.string());
  core::db::set_param(c, "pont_at_chemin", at.string());
  // The server reads through its own connection, so the two paths must be committed before the
  // next request can see them.
  c.commit();
  services::ponts::importer_raduvovezur(c, ex, qf.string(), {std::to_string(annee) + "-001"}, true,
                                        18);

  r = nav.get("/fne");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("FNE" + std::to_string(annee) + "A0000111"));
  EXPECT_THAT(r.corps, HasSubstr("comptabilisé"));
  EXPECT_THAT(r.corps, HasSubstr("Traoré Moussa"));

  r = nav.get("/fne.csv");
  EXPECT_EQ(r.statut, 200);
  // The expected first row is computed by the service from the same sources, since its values
  // depend on the year. The ASSERT stops the test on an empty register, where front() would be
  // undefined.
  const auto reg = services::fne::registre(c, ex, qf.string(), at.string());
  ASSERT_FALSE(reg.lignes.empty());
  EXPECT_THAT(r.corps, HasSubstr(reg.lignes.front().reference_dgi + ";" + reg.lignes.front().date +
                                 ";" + reg.lignes.front().source));
  // The file opens with the three bytes of the UTF-8 mark, which spreadsheets use to read the
  // accents correctly.
  EXPECT_EQ(r.corps.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_THAT(r.corps, HasSubstr("\r\n\r\nVentes comptabilisées sans numéro fiscal\r\n"));
  EXPECT_THAT(r.entetes.find("Content-Type")->second, HasSubstr("text/csv"));
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("registre_fne_" + ex.libelle + ".csv"));

  // A damaged source: its message on the page, the other source still listed.
  const auto faux = serveur.dossier.dir / "faux.db";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the server tries to open it as a database.
  std::ofstream(faux) << "pas une base";
  core::db::set_param(c, "pont_qf_chemin", faux.string());
  c.commit();
  r = nav.get("/fne");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("RaduVovezur : Base RaduVovezur illisible"));
  // This customer comes from the second source, as the first can no longer be read.
  EXPECT_THAT(r.corps, HasSubstr("Traoré Moussa"));

  EXPECT_EQ(contenu(qf), oqf);
  EXPECT_EQ(contenu(at), oat);
  EXPECT_EQ(fs::last_write_time(qf), mqf);
  EXPECT_EQ(fs::last_write_time(at), mat);
}

TEST(FnePages, CsvDuRegistreOctetPourOctet) {
  test::ServeurTest serveur;
  test::Navigateur nav(serveur);
  sans_produit_voisin(serveur, nav);
  auto c = serveur.dossier.con();
  const auto an = c.valeur("SELECT substr(date_debut, 1, 4) FROM exercice ORDER BY id LIMIT 1")
                      .get<std::string>();
  // The year before the financial year gives document C its date of 31 December, one day too early
  // to belong to it.
  const auto avant = std::to_string(std::stoi(an) - 1);
  // A separator and quotes in a customer's name, a document of the year before.
  const auto p = serveur.dossier.dir / "seuil" / "raduvovezur.db";
  test::ponts::ecrire_base(
      p,
      "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, "
      "client_nom TEXT, client_tel TEXT, objet TEXT, total_ht REAL);"
      "CREATE TABLE certifications_fne (id INTEGER PRIMARY KEY, devis_id INTEGER, reference "
      "TEXT, mode TEXT);"
      "INSERT INTO devis VALUES (1, 'A', '" +
          an +
          "-04-01', 'Client; \"X\"', '', '', 5000),"
          "(2, 'B', '" +
          an + "-04-02', 'Y', '', '', 5001), (3, 'C', '" + avant +
          "-12-31', 'Z', '', '', 9000);"
          "INSERT INTO certifications_fne VALUES (1, 1, 'R1', 'production'),"
          "(2, 2, 'R2', 'production'), (3, 3, 'R3', 'production');");
  core::db::set_param(c, "pont_qf_chemin", p.string());
  core::db::set_param(c, "pont_at_chemin", "");
  c.commit();
  const auto r = nav.get("/fne.csv");
  EXPECT_EQ(r.statut, 200);
  // Rows run from the newest date to the oldest: R2 (2 April), R1 (1 April), then R3 of the year
  // before, kept but marked "hors exercice". The name Client; "X" holds a separator and quotes, so
  // it is wrapped in quotes and its own are doubled. Amounts stored as REAL come out without
  // decimals, and the piece is "QF-" plus the document number. Nothing was imported, so the second
  // table has its heading alone.
  EXPECT_EQ(r.corps,
            "\xEF\xBB\xBFN° fiscal DGI;Date;Source;Nature;Document;Client;Montant HT;"
            "Pièce comptable;État\r\n"
            "R2;" +
                an +
                "-04-02;RaduVovezur;facture;B;Y;5001;QF-B;non comptabilisé\r\n"
                "R1;" +
                an +
                "-04-01;RaduVovezur;facture;A;\"Client; \"\"X\"\"\";5000;QF-A;"
                "non comptabilisé\r\n"
                "R3;" +
                avant +
                "-12-31;RaduVovezur;facture;C;Z;9000;QF-C;hors exercice\r\n"
                "\r\n"
                "Ventes comptabilisées sans numéro fiscal\r\n"
                "Date;Pièce;Libellé;Montant;Origine;Statut\r\n");
}

}  // namespace
