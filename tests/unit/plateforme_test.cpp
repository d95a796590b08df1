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

// Windows has no owner-only modes: its profile folders are private to their user.
const bool modes_posix = pf::systeme() != pf::Systeme::Windows;
const auto prive = fs::perms::owner_read | fs::perms::owner_write;

std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

TEST(Plateforme, DossierDeDonneesInstalleSelonLeSysteme) {
  test::DossierTemp d(false);
  const fs::path m = d.dir / "maison";
  const fs::path ancien = m / "Library" / "Application Support" / "QARO Veraza" / "data";
  const fs::path xdg = d.dir / "xdg";  // absolute on every system
  struct Cas {
    pf::Systeme s;
    std::string xdg;
    fs::path attendu;
  } cas[] = {
      {pf::Systeme::Windows, "", m / "QaroRirudu" / "data"},
      {pf::Systeme::Windows, xdg.string(), m / "QaroRirudu" / "data"},
      {pf::Systeme::MacOS, xdg.string(), ancien},
      {pf::Systeme::Linux, "", m / ".local" / "share" / "qaro-veraza"},
      {pf::Systeme::Linux, xdg.string(), xdg / "qaro-veraza"},
      {pf::Systeme::Linux, "relatif", m / ".local" / "share" / "qaro-veraza"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(pf::dossier_donnees_installe(c.s, m, c.xdg), c.attendu) << c.xdg;
  // An empty older directory is not an installation.
  fs::create_directories(ancien);
  EXPECT_EQ(pf::dossier_donnees_installe(pf::Systeme::Linux, m, ""),
            m / ".local" / "share" / "qaro-veraza");
  std::ofstream(ancien / "qaro_rirudu.db") << "";
  EXPECT_EQ(pf::dossier_donnees_installe(pf::Systeme::Linux, m, xdg.string()), ancien);
}

TEST(Plateforme, FichiersPrivesEtEcrituresDurables) {
  test::DossierTemp d(false);
  const fs::path f = d.dir / "a.txt";
  EXPECT_TRUE(pf::creer_fichier_prive(f));
  EXPECT_FALSE(pf::creer_fichier_prive(f));
  EXPECT_TRUE(pf::existait_deja());
  EXPECT_FALSE(pf::creer_fichier_prive(d.dir / "absent" / "b.txt"));
  EXPECT_FALSE(pf::existait_deja());
  if (modes_posix) {
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::mask, prive);
  }

  const fs::path cle = d.dir / "cle";
  EXPECT_TRUE(pf::ecrire_durable(cle, "premier", false));
  EXPECT_FALSE(pf::ecrire_durable(cle, "second", false));  // never replaced
  EXPECT_EQ(lire(cle), "premier");
  EXPECT_TRUE(pf::ecrire_durable(cle, "troisième", true));
  EXPECT_EQ(lire(cle), "troisième");
  if (modes_posix) {
    EXPECT_EQ(fs::status(cle).permissions() & fs::perms::mask, prive);
  }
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
  const fs::path t2 = pf::fichier_temporaire("veraza-essai-");
  EXPECT_NE(t, t2);
  fs::remove(t);
  fs::remove(t2);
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
  // Windows (and Wine) keep a removed directory's watch quiet: the POSIX side reports it.
  if (pf::systeme() == pf::Systeme::Windows) return;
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

// Company file names keep their accented letters: a path made from UTF-8 text names the same
// file when it is listed back, on every system.
TEST(Plateforme, CheminsEnUtf8EtNomsSansRepertoire) {
  test::DossierTemp d(false);
  const std::string nom = "société_ivoire___fils.db";
  const fs::path chemin = d.dir / pf::chemin_utf8(nom);
  ASSERT_TRUE(pf::creer_fichier_prive(chemin));
  std::vector<std::string> vus;
  for (const auto& e : fs::directory_iterator(d.dir)) vus.push_back(pf::utf8(e.path().filename()));
  EXPECT_EQ(vus, std::vector<std::string>{nom});
  EXPECT_EQ(pf::utf8(chemin.filename()), nom);
  EXPECT_TRUE(fs::exists(pf::chemin_utf8(pf::utf8(chemin))));

  const bool windows = pf::systeme() == pf::Systeme::Windows;
  struct Cas {
    std::string nom;
    bool attendu;
  } cas[] = {
      {"acme.db", true}, {"a/b.db", false}, {"../x.db", false},
      {"a\\b.db", !windows}, {"C:x.db", !windows}, {"été.db", true},
  };
  for (const auto& c : cas) EXPECT_EQ(pf::sans_repertoire(c.nom), c.attendu) << c.nom;
}
