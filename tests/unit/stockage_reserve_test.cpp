// The connections kept by the process, the writer lock, the list of company files kept in
// memory, and the modes of the files of the data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/stockage_reserve.hpp"
#include "dossier_temp.hpp"
#include "services/administration.hpp"

namespace fs = std::filesystem;
using core::db::Connexion;

namespace {

int64_t nb_essais(Connexion& con) {
  return con.valeur("SELECT COUNT(*) FROM parametre WHERE cle LIKE 'essai%'").get<int64_t>();
}

std::string noms(const std::vector<core::db::EntreeDossier>& liste) {
  std::string s;
  for (const auto& d : liste) s += d.fichier + "=" + d.entreprise + ";";
  return s;
}

// Runs a command of the shell; the test fails when it does not succeed.
void shell(const std::string& commande) { ASSERT_EQ(std::system(commande.c_str()), 0) << commande; }

mode_t mode_de(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

}  // namespace

TEST(Reserve, UneConnexionRendueRevientPropre) {
  test::DossierTemp d;
  sqlite3* premiere = nullptr;
  {
    Connexion con = core::db::get_db();
    premiere = con.brut();
    con.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_oublie', '1')");
    EXPECT_TRUE(con.en_transaction());
  }  // given back with its transaction open
  {
    Connexion con = core::db::get_db();
    EXPECT_EQ(con.brut(), premiere);  // the same connection, kept by the process
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(nb_essais(con), 0);
    con.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_valide', '1')");
    con.commit();
  }
  {
    // Committed, and seen by the next connection as by one of another process.
    Connexion con = core::db::get_db();
    EXPECT_EQ(nb_essais(con), 1);
    Connexion autre = Connexion::ouvrir((d.dir / "qaro_rirudu.db").string(), 1000);
    EXPECT_EQ(nb_essais(autre), 1);
    EXPECT_EQ(con.valeur("PRAGMA foreign_keys").get<int64_t>(), 1);
    EXPECT_EQ(con.valeur("PRAGMA synchronous").get<int64_t>(), 2);  // FULL
    EXPECT_EQ(con.valeur("PRAGMA journal_mode").get<std::string>(), "wal");
  }
  // fermer() on a moved-to connection, rollback() and a failed statement end the
  // transaction and release the writer lock: a writer of another thread gets it at once.
  Connexion a = core::db::get_db();
  a.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_a', '1')");
  a.rollback();
  a.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_b', '1')");
  Connexion b = std::move(a);
  b.fermer();
  std::thread([] {
    Connexion c = core::db::get_db();
    const auto debut = std::chrono::steady_clock::now();
    c.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_c', '1')");
    c.commit();
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(1));
  }).join();
  Connexion c = core::db::get_db();
  EXPECT_EQ(nb_essais(c), 2);
}

TEST(Reserve, UneInstructionLaisseeOuverteFermeLaConnexion) {
  test::DossierTemp d;
  sqlite3_stmt* st = nullptr;
  sqlite3* vieille = nullptr;
  {
    Connexion con = core::db::get_db();
    vieille = con.brut();
    ASSERT_EQ(sqlite3_prepare_v2(con.brut(), "SELECT 1", -1, &st, nullptr), SQLITE_OK);
  }
  Connexion con = core::db::get_db();
  EXPECT_NE(con.brut(), vieille);
  for (sqlite3_stmt* s = sqlite3_next_stmt(con.brut(), nullptr); s;
       s = sqlite3_next_stmt(con.brut(), s))
    EXPECT_NE(s, st);
  sqlite3_finalize(st);  // the closed connection goes away with its last statement
}

TEST(Reserve, LesInstructionsGardeesVoyagentAvecLaConnexion) {
  test::DossierTemp d;
  const std::string sql = "SELECT valeur FROM parametre WHERE cle = ?";
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> gardees;
  auto instructions = [](Connexion& con) {
    std::vector<sqlite3_stmt*> v;
    for (sqlite3_stmt* s = sqlite3_next_stmt(con.brut(), nullptr); s;
         s = sqlite3_next_stmt(con.brut(), s))
      v.push_back(s);
    std::sort(v.begin(), v.end());
    return v;
  };
  {
    Connexion con = core::db::get_db();
    db = con.brut();
    core::db::set_param(con, "essai", "un");
    con.commit();
    EXPECT_EQ(con.valeur(sql, {"essai"}), "un");
    gardees = instructions(con);
  }
  // Taken again on another thread: the same connection, with the statements it kept, which
  // serve without being prepared again.
  std::thread([&] {
    Connexion con = core::db::get_db();
    ASSERT_EQ(con.brut(), db);
    EXPECT_EQ(instructions(con), gardees);
    core::db::set_param(con, "essai", "deux");
    con.commit();
    EXPECT_EQ(con.valeur(sql, {"essai"}), "deux");
    EXPECT_EQ(instructions(con), gardees);
  }).join();

  // A full cache on each of several connections: closed with them, every statement finalised
  // first (a connection closed with statements left would stay open, and with it the log).
  {
    std::vector<Connexion> cons;
    for (int k = 0; k < 3; ++k) cons.push_back(core::db::get_db());
    for (auto& con : cons)
      for (size_t i = 0; i < core::db::Instructions::MAX + 5; ++i)
        con.valeur("SELECT count(*) + " + std::to_string(i) + " FROM parametre");
  }
  const fs::path journal = d.dir / "qaro_rirudu.db-wal";
  EXPECT_TRUE(fs::exists(journal));
  core::db::fermer_connexions();
  EXPECT_FALSE(fs::exists(journal));
}

TEST(Reserve, LesEcrivainsAttendentLeurTourSansErreur) {
  test::DossierTemp d;
  {
    Connexion con = core::db::get_db();
    con.executer("INSERT INTO parametre (cle, valeur) VALUES ('compteur', '0')");
    con.commit();
  }
  // A read then a write in one transaction, by 8 threads at once: none is lost, none
  // waits for SQLite's busy timeout, none fails.
  constexpr int FILS = 8, TOURS = 40;
  std::atomic<int> erreurs{0};
  std::vector<std::thread> fils;
  for (int i = 0; i < FILS; ++i) {
    fils.emplace_back([&] {
      for (int j = 0; j < TOURS; ++j) {
        try {
          Connexion con = core::db::get_db();
          con.commencer();
          auto n = std::stoll(core::db::get_param(con, "compteur"));
          core::db::set_param(con, "compteur", std::to_string(n + 1));
          if (j % 5 == 4) continue;  // given back uncommitted: rolled back
          con.commit();
        } catch (const std::exception&) {
          ++erreurs;
        }
      }
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(erreurs, 0);
  Connexion con = core::db::get_db();
  EXPECT_EQ(core::db::get_param(con, "compteur"), std::to_string(FILS * TOURS * 4 / 5));
}

TEST(Reserve, UnFichierRemplaceALaMemePlaceEstRelu) {
  test::DossierTemp d(false);
  core::db::creer_fichier_prive(d.dir / "x.db");
  core::db::init_db("Première", "x.db");
  { Connexion con = core::db::get_db("x.db"); }  // kept by the process
  for (const char* suffixe : {"", "-wal", "-shm"})
    fs::remove(d.dir / (std::string("x.db") + suffixe));
  core::db::creer_fichier_prive(d.dir / "x.db");
  core::db::init_db("Seconde", "x.db");
  Connexion con = core::db::get_db("x.db");
  EXPECT_EQ(con.valeur("SELECT raison_sociale FROM entreprise"), "Seconde");
}

// With the directory watched, and as where the system reports no file change.
class ListeDesDossiers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { core::db::veiller_dossiers(GetParam()); }
  void TearDown() override { core::db::veiller_dossiers(true); }
};

TEST_P(ListeDesDossiers, CreationRemiseAZeroEtChangementsSurLeDisque) {
  test::DossierTemp d;
  EXPECT_EQ(noms(core::db::lister_dossiers()), "qaro_rirudu.db=Société Démonstration Veraza SARL;");

  // Created while the list is kept.
  const std::string b = core::db::creer_dossier("Bâtiments Kouassi");
  EXPECT_EQ(noms(core::db::lister_dossiers()),
            b + "=Bâtiments Kouassi;qaro_rirudu.db=Société Démonstration Veraza SARL;");

  // Renamed through a connection of the process.
  {
    Connexion con = core::db::get_db(b);
    con.executer("UPDATE entreprise SET raison_sociale = 'BK et Fils'");
    con.commit();
  }
  EXPECT_EQ(noms(core::db::lister_dossiers()),
            b + "=BK et Fils;qaro_rirudu.db=Société Démonstration Veraza SARL;");

  // Reset: still listed, with no entry left.
  {
    Connexion con = core::db::get_db(b);
    con.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, libelle) "
        "SELECT id, 'OD', date_debut, 'essai' FROM exercice LIMIT 1");
    con.commit();
  }
  auto avant = core::db::lister_dossiers(b, std::vector<std::string>{b});
  ASSERT_EQ(avant.size(), 1u);
  EXPECT_EQ(avant[0].ecritures, 1);
  EXPECT_TRUE(avant[0].actuel);
  {
    Connexion con = core::db::get_db(b);
    services::administration::vider_dossier(con);
  }
  auto apres = core::db::lister_dossiers(b, std::vector<std::string>{b});
  ASSERT_EQ(apres.size(), 1u);
  EXPECT_EQ(apres[0].ecritures, 0);
  EXPECT_EQ(apres[0].entreprise, "BK et Fils");

  // Another process: renames with the sqlite3 program, copies a file in, removes one,
  // drops a file that is not a company file.
  const std::string defaut = (d.dir / "qaro_rirudu.db").string();
  shell("sqlite3 '" + defaut + "' \"UPDATE entreprise SET raison_sociale = 'Renommée'\"");
  EXPECT_EQ(noms(core::db::lister_dossiers()), b + "=BK et Fils;qaro_rirudu.db=Renommée;");
  shell("sqlite3 '" + defaut + "' \"VACUUM INTO '" + (d.dir / "copie.db").string() + "'\"");
  shell("printf 'pas une base' > '" + (d.dir / "texte.db").string() + "'");
  EXPECT_EQ(noms(core::db::lister_dossiers()),
            b + "=BK et Fils;copie.db=Renommée;qaro_rirudu.db=Renommée;");
  shell("rm '" + (d.dir / b).string() + "'*");
  EXPECT_EQ(noms(core::db::lister_dossiers()), "copie.db=Renommée;qaro_rirudu.db=Renommée;");
  // The file that was not a company file becomes one.
  shell("cp '" + (d.dir / "copie.db").string() + "' '" + (d.dir / "texte.db").string() + "'");
  shell("sqlite3 '" + (d.dir / "texte.db").string() +
        "' \"UPDATE entreprise SET raison_sociale = 'Texte'\"");
  EXPECT_EQ(noms(core::db::lister_dossiers()),
            "copie.db=Renommée;qaro_rirudu.db=Renommée;texte.db=Texte;");
}

INSTANTIATE_TEST_SUITE_P(Veille, ListeDesDossiers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "veille" : "comparaison"; });

TEST(Droits, RepertoireEtFichiersReservesAuProprietaire) {
  test::DossierTemp d(false);
  const fs::path dir = d.dir / "neuf" / "donnees";
  setenv("QARO_RIRUDU_DB", (dir / "societe.db").c_str(), 1);
  core::db::recharger_reglages();
  core::db::cle_secrete();
  core::db::init_db();
  core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur");
  const std::string b = core::db::creer_dossier("Bâtiments Kouassi");
  core::db::choisir_dossier(b);
  {
    Connexion con = core::db::get_db(b);
    con.executer("UPDATE entreprise SET rccm = 'x'");
    con.commit();
  }
  EXPECT_EQ(mode_de(dir), 0700u);
  for (const std::string& f :
       std::vector<std::string>{"societe.db", "societe.db-wal", "societe.db-shm", "utilisateurs.db",
                                "utilisateurs.db-wal", "utilisateurs.db-shm", b, b + "-wal",
                                b + "-shm", ".secret", "dossier_courant.txt"})
    EXPECT_EQ(mode_de(dir / f), 0600u) << f;
  core::db::fermer_connexions();
}

TEST(Reserve, LeJournalEstRecopieHorsDeLaRequete) {
  test::DossierTemp d;
  const fs::path fichier = d.dir / "qaro_rirudu.db";
  const auto avant = fs::file_size(fichier);
  {
    // One commit of more pages than the threshold: the checkpointer copies them back.
    Connexion con = core::db::get_db();
    con.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_gros', ?)",
                 {std::string(6 * 1024 * 1024, 'x')});
    con.commit();
  }
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::file_size(fichier) < avant + 6 * 1024 * 1024 &&
         std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fs::file_size(fichier), avant + 6 * 1024 * 1024);
  // The next commit starts the log again from its beginning; everything is still there.
  Connexion con = core::db::get_db();
  con.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_petit', '1')");
  con.commit();
  EXPECT_EQ(nb_essais(con), 2);
  EXPECT_EQ(con.valeur("SELECT length(valeur) FROM parametre WHERE cle = 'essai_gros'"),
            6 * 1024 * 1024);
}
