// The platform unit: data directories, private files, durable writes, the directory watch.
#include "core/plateforme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dossier_temp.hpp"

namespace fs = std::filesystem;
namespace pf = core::plateforme;

namespace {

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

TEST(Plateforme, DossierDeDonneesInstalleSelonLeSysteme) {
  test::DossierTemp d(false);
  const fs::path m = d.dir / "maison";
  const fs::path ancien = m / "Library" / "Application Support" / "QARO Veraza" / "data";
  struct Cas {
    pf::Systeme s;
    std::string xdg;
    fs::path attendu;
  } cas[] = {
      {pf::Systeme::Windows, "", m / "QaroRirudu" / "data"},
      {pf::Systeme::Windows, "/ailleurs", m / "QaroRirudu" / "data"},
      {pf::Systeme::MacOS, "/ailleurs", ancien},
      {pf::Systeme::Linux, "", m / ".local" / "share" / "qaro-veraza"},
      {pf::Systeme::Linux, "/srv/xdg", fs::path("/srv/xdg") / "qaro-veraza"},
      {pf::Systeme::Linux, "relatif", m / ".local" / "share" / "qaro-veraza"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(pf::dossier_donnees_installe(c.s, m, c.xdg), c.attendu) << c.xdg;
  // An empty older directory is not an installation.
  fs::create_directories(ancien);
  EXPECT_EQ(pf::dossier_donnees_installe(pf::Systeme::Linux, m, ""),
            m / ".local" / "share" / "qaro-veraza");
  std::ofstream(ancien / "qaro_rirudu.db") << "";
  EXPECT_EQ(pf::dossier_donnees_installe(pf::Systeme::Linux, m, "/srv/xdg"), ancien);
}

TEST(Plateforme, FichiersPrivesEtEcrituresDurables) {
  test::DossierTemp d(false);
  const fs::path f = d.dir / "a.txt";
  EXPECT_TRUE(pf::creer_fichier_prive(f));
  EXPECT_FALSE(pf::creer_fichier_prive(f));
  EXPECT_TRUE(pf::existait_deja());
  EXPECT_FALSE(pf::creer_fichier_prive(d.dir / "absent" / "b.txt"));
  EXPECT_FALSE(pf::existait_deja());
  EXPECT_EQ(fs::status(f).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  const fs::path cle = d.dir / "cle";
  EXPECT_TRUE(pf::ecrire_durable(cle, "premier", false));
  EXPECT_FALSE(pf::ecrire_durable(cle, "second", false));  // never replaced
  EXPECT_EQ(lire(cle), "premier");
  EXPECT_TRUE(pf::ecrire_durable(cle, "troisième", true));
  EXPECT_EQ(lire(cle), "troisième");
  EXPECT_EQ(fs::status(cle).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing is left beside it.
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.dir)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(pf::ecrire_durable(d.dir / "absent" / "x", "x", true));

  const auto id1 = pf::identite(cle);
  ASSERT_TRUE(id1.has_value());
  EXPECT_EQ(pf::identite(cle), id1);
  EXPECT_NE(pf::identite(f), id1);
  EXPECT_FALSE(pf::identite(d.dir / "absent").has_value());

  const fs::path t = pf::fichier_temporaire("veraza-essai-");
  EXPECT_TRUE(fs::exists(t));
  EXPECT_NE(t, pf::fichier_temporaire("veraza-essai-"));
  fs::remove(t);
}

TEST(Plateforme, LaVeilleRapporteCreationsEcrituresEtSuppressions) {
  test::DossierTemp d(false);
  auto veille = pf::veiller(d.dir);
  if (!veille) GTEST_SKIP() << "pas de veille sur ce système";
  std::vector<pf::Veille::Evenement> ev;
  EXPECT_TRUE(veille->lire(ev));
  EXPECT_TRUE(ev.empty());
  std::ofstream(d.dir / "a.db") << "x";
  {
    std::ofstream f(d.dir / "a.db", std::ios::app);
    f << "y";
  }
  fs::remove(d.dir / "a.db");
  // Events come from the system a little after the changes.
  bool cree = false, ecrit = false, retire = false;
  for (int i = 0; i < 50 && !(cree && ecrit && retire); ++i) {
    ASSERT_TRUE(veille->lire(ev));
    for (const auto& e : ev) {
      EXPECT_EQ(e.nom, "a.db");
      if (e.liste) (cree ? retire : cree) = true;
      if (!e.liste) ecrit = true;
    }
    ev.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(cree && ecrit && retire);
  // The directory removed: the watch says it is lost.
  const fs::path dir = d.dir;
  fs::remove_all(dir);
  bool perdue = false;
  for (int i = 0; i < 50 && !perdue; ++i) {
    perdue = !veille->lire(ev);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(perdue);
  fs::create_directories(dir);  // for the fixture's own cleanup
}
