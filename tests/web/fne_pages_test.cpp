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

TEST(FnePages, RegistreEtCsvOctetPourOctet) {
  test::ServeurTest serveur;
  test::Navigateur nav(serveur);
  setenv("HOME", (serveur.dossier.dir / "maison").c_str(), 1);
  unsetenv("QARO_DB_PATH");
  unsetenv("QARO_DATA_DIR");
  nav.administrateur();

  // Both sources absent: the page still renders, with its empty state.
  auto r = nav.get("/fne");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Aucune facture certifiée"));
  EXPECT_THAT(r.corps, HasSubstr("par jour"));

  auto c = serveur.dossier.con();
  const auto ex = *services::rirudu::lire_exercice(
      c, c.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  const int annee = std::stoi(ex.date_debut.substr(0, 4));
  const auto qf = services::ponts::ecrire_demo_raduvovezur(serveur.dossier.dir / "qf", annee);
  const auto at = services::ponts::ecrire_demo_atelier(serveur.dossier.dir / "at", annee);
  const auto oqf = contenu(qf), oat = contenu(at);
  const auto mqf = fs::last_write_time(qf), mat = fs::last_write_time(at);
  core::db::set_param(c, "pont_qf_chemin", qf.string());
  core::db::set_param(c, "pont_at_chemin", at.string());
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
  EXPECT_EQ(r.corps,
            services::fne::registre_csv(services::fne::registre(c, ex, qf.string(), at.string())));
  EXPECT_EQ(r.corps.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_THAT(r.corps, HasSubstr("\r\n\r\nVentes comptabilisées sans numéro fiscal\r\n"));
  EXPECT_THAT(r.entetes.find("Content-Type")->second, HasSubstr("text/csv"));
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("registre_fne_" + ex.libelle + ".csv"));

  // A damaged source: its message on the page, the other source still listed.
  const auto faux = serveur.dossier.dir / "faux.db";
  std::ofstream(faux) << "pas une base";
  core::db::set_param(c, "pont_qf_chemin", faux.string());
  c.commit();
  r = nav.get("/fne");
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("RaduVovezur : Base RaduVovezur illisible"));
  EXPECT_THAT(r.corps, HasSubstr("Traoré Moussa"));

  EXPECT_EQ(contenu(qf), oqf);
  EXPECT_EQ(contenu(at), oat);
  EXPECT_EQ(fs::last_write_time(qf), mqf);
  EXPECT_EQ(fs::last_write_time(at), mat);
}

}  // namespace
