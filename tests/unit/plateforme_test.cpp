// The platform unit: data directories, private files, durable writes, files read and written
// in pieces, the replacing rename, the directory watch.
#include "core/plateforme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dossier_temp.hpp"
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace pf = core::plateforme;

namespace {

// Windows has no owner-only modes: its profile folders are private to their user.
const bool modes_posix = pf::systeme() != pf::Systeme::Windows;
const auto prive = fs::perms::owner_read | fs::perms::owner_write;

// Environment variables set for one test, given back after it.
class Variables {
 public:
  void fixer(const char* nom, const fs::path& valeur) {
    anciennes_.emplace_back(nom, pf::variable(nom));
    setenv(nom, valeur.c_str(), 1);
  }
  ~Variables() {
    for (const auto& [nom, valeur] : anciennes_) setenv(nom, valeur.c_str(), 1);
  }

 private:
  std::vector<std::pair<const char*, std::string>> anciennes_;
};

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
      {"acme.db", true},     {"a/b.db", false},    {"../x.db", false},
      {"a\\b.db", !windows}, {"C:x.db", !windows}, {"été.db", true},
  };
  for (const auto& c : cas) EXPECT_EQ(pf::sans_repertoire(c.nom), c.attendu) << c.nom;
}

// Files read and written in pieces: each mode on a file there or not, the errors as the
// callers tell them apart, the content and the mode of what was written.
TEST(Plateforme, FichiersLusEtEcritsParMorceaux) {
  test::DossierTemp d(false);
  using M = pf::Fichier::Mode;
  const fs::path present = d.dir / pf::chemin_utf8("copie d'Adélaïde.txt");
  const fs::path absent = d.dir / "absent.txt";
  const fs::path sans_dossier = d.dir / "absent" / "x.txt";
  {
    std::error_code ec;
    pf::Fichier f(present, M::CreerPrive, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(f.ecrire("abc", ec) && f.ecrire("defg", ec) && f.synchroniser(ec));
    EXPECT_TRUE(f.fermer(ec));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(f.ouvert());
  }
  EXPECT_EQ(lire(present), "abcdefg");
  if (modes_posix) {
    EXPECT_EQ(fs::status(present).permissions() & fs::perms::mask, prive);
  }
  struct Cas {
    fs::path chemin;
    M mode;
    std::errc attendue;  // std::errc{} when it opens
  } cas[] = {
      {present, M::Lire, std::errc{}},
      {absent, M::Lire, std::errc::no_such_file_or_directory},
      {present, M::CreerPrive, std::errc::file_exists},
      {sans_dossier, M::CreerPrive, std::errc::no_such_file_or_directory},
      {absent, M::Reecrire, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cas) {
    std::error_code ec;
    pf::Fichier f(c.chemin, c.mode, ec);
    EXPECT_EQ(ec == std::error_code(), c.attendue == std::errc{})
        << c.chemin << " " << ec.message();
    if (c.attendue != std::errc{}) {
      EXPECT_EQ(ec, c.attendue) << c.chemin << " " << ec.message();
    }
    EXPECT_EQ(f.ouvert(), !ec);
  }
  EXPECT_FALSE(fs::exists(absent));

  // Read back in pieces, up to the end.
  std::error_code ec;
  pf::Fichier f(present, M::Lire, ec);
  char tampon[4];
  std::vector<std::string> morceaux;
  for (long long n; (n = f.lire(tampon, sizeof tampon, ec)) > 0;)
    morceaux.emplace_back(tampon, static_cast<size_t>(n));
  EXPECT_FALSE(ec);
  EXPECT_EQ(morceaux, (std::vector<std::string>{"abcd", "efg"}));
  f.fermer(ec);

  // Rewritten: emptied first.
  {
    pf::Fichier r(present, M::Reecrire, ec);
    EXPECT_TRUE(r.ecrire("xy", ec));
  }
  EXPECT_EQ(lire(present), "xy");
}

// A replacing rename in one step, the directory flush after it, and unique private files.
TEST(Plateforme, RemplacementEnUnPasEtFichiersUniques) {
  test::DossierTemp d(false);
  const fs::path source = d.dir / ".partiel";
  const fs::path cible = d.dir / pf::chemin_utf8("sauvegarde-été.db.gz");
  std::ofstream(source, std::ios::binary) << "nouveau";
  std::ofstream(cible, std::ios::binary) << "ancien";
  const auto id = pf::identite(source);
  EXPECT_FALSE(pf::remplacer_fichier(source, cible));
  pf::synchroniser_repertoire(d.dir);
  EXPECT_EQ(lire(cible), "nouveau");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(pf::identite(cible), id);  // the same file moved, not a copy
  // Into a name that is free, too.
  const fs::path libre = d.dir / "libre";
  EXPECT_FALSE(pf::remplacer_fichier(cible, libre));
  EXPECT_EQ(lire(libre), "nouveau");
  EXPECT_EQ(pf::remplacer_fichier(source, cible), std::errc::no_such_file_or_directory);
  EXPECT_EQ(pf::remplacer_fichier(libre, d.dir / "absent" / "x"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(lire(libre), "nouveau");

  std::error_code ec;
  const fs::path u1 = pf::fichier_unique(d.dir, ".veraza-essai-", ec);
  const fs::path u2 = pf::fichier_unique(d.dir, ".veraza-essai-", ec);
  EXPECT_FALSE(ec);
  EXPECT_NE(u1, u2);
  for (const auto& u : {u1, u2}) {
    EXPECT_EQ(u.parent_path(), d.dir);
    EXPECT_TRUE(pf::utf8(u.filename()).starts_with(".veraza-essai-")) << u;
    EXPECT_TRUE(fs::is_regular_file(u)) << u;
    EXPECT_EQ(fs::file_size(u), 0u);
    if (modes_posix) {
      EXPECT_EQ(fs::status(u).permissions() & fs::perms::mask, prive);
    }
  }
  EXPECT_TRUE(pf::fichier_unique(d.dir / "absent", "x-", ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// The sibling products' databases are looked for under the user's home and the folders named
// by the environment: accented folder names (C:\Users\Adélaïde on Windows) are found and read.
TEST(Plateforme, BasesVoisinesSousUnDossierPersonnelAccentue) {
  test::DossierTemp d(false);
  const fs::path maison = d.dir / pf::chemin_utf8("Adélaïde");
  const fs::path donnees = d.dir / pf::chemin_utf8("Données de l'atelier");
  Variables env;
  env.fixer("HOME", maison);
  env.fixer("USERPROFILE", maison);
  env.fixer("QARO_DATA_DIR", donnees);
  env.fixer("QARO_DB_PATH", "");
  env.fixer("QARO_RH_DB", "");
  env.fixer("APPDATA", "");
  fs::create_directories(donnees);
  struct Cas {
    fs::path dossier;
    fs::path (*ecrire)(const fs::path&, int);
    std::string (*detecter)();
    const char* table;
  } cas[] = {
      {maison / "Documents" / "RaduVovezur", services::ponts::ecrire_demo_raduvovezur,
       services::ponts::detecter_raduvovezur, "devis"},
      {donnees, services::ponts::ecrire_demo_atelier, services::ponts::detecter_atelier,
       "payments"},
      {maison / "QaroRH" / "data", services::ponts::ecrire_demo_rh, services::pont_rh::detecter_rh,
       "employe"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.detecter(), "");
    fs::create_directories(c.dossier);
    const fs::path base = c.ecrire(c.dossier, 2026);
    const std::string trouvee = c.detecter();
    EXPECT_EQ(pf::chemin_utf8(trouvee), base);
    EXPECT_NO_THROW(services::ponts::verifier_source(trouvee, c.table, "voisin"));
  }
  EXPECT_EQ(pf::chemin_utf8(services::ponts::etendre("~/a.db")), maison / "a.db");
}
