// The files of one installation read by a build for another system: a data directory made on
// Linux opens on Windows and back (company files with accented names, the users file and its
// password hashes, the installation key and the cookies it signs).
//
// With VERAZA_FICHIERS_PARTAGES set to a directory, the test reads what another build left
// there when it holds something, and otherwise writes it; without it, it writes and reads back
// in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/db.hpp"
#include "core/plateforme.hpp"
#include "dossier_temp.hpp"
#include "web/mots_de_passe.hpp"
#include "web/session.hpp"

namespace fs = std::filesystem;
namespace pf = core::plateforme;

namespace {

constexpr const char* SOCIETE = "Société Ivoire & Fils";
constexpr const char* MDP = "Cocody-2026 été";
const fs::path COOKIE = "cookie.txt";

void ecrire(const fs::path& dir) {
  setenv("QARO_RIRUDU_DB", pf::utf8(dir / "qaro_rirudu.db").c_str(), 1);
  core::db::recharger_reglages();
  core::db::init_db();
  const std::string fichier = core::db::creer_dossier(SOCIETE);
  ASSERT_EQ(fichier, "société_ivoire___fils.db");
  {
    auto con = core::db::get_db(fichier);
    con.executer("INSERT INTO audit (action, detail) VALUES ('essai', ?)", {"écrit ici"});
    con.commit();
  }
  auto users = core::db::get_users_db();
  users.executer(
      "INSERT INTO utilisateur (identifiant, nom, mdp_hash, role) VALUES ('awa', 'Awa Koné', ?, "
      "'admin')",
      {web::hacher_mdp(MDP)});
  users.commit();
  web::Session s;
  s.definir("uid", 1);
  s.definir("dossier", fichier);
  std::ofstream(dir / COOKIE, std::ios::binary) << web::encoder_session(s, core::db::cle_secrete());
  core::db::fermer_connexions();
}

void lire(const fs::path& dir) {
  setenv("QARO_RIRUDU_DB", pf::utf8(dir / "qaro_rirudu.db").c_str(), 1);
  core::db::recharger_reglages();
  const auto liste = core::db::lister_dossiers({}, std::nullopt, true);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[1].fichier, "société_ivoire___fils.db");
  EXPECT_EQ(liste[1].entreprise, SOCIETE);
  {
    auto con = core::db::get_db("société_ivoire___fils.db");
    EXPECT_EQ(con.valeur("SELECT detail FROM audit WHERE action = 'essai'").get<std::string>(),
              "écrit ici");
  }
  auto users = core::db::get_users_db();
  const auto hache = users.valeur("SELECT mdp_hash FROM utilisateur WHERE identifiant = 'awa'");
  ASSERT_TRUE(hache.is_string());
  EXPECT_TRUE(web::verifier_mdp(hache.get<std::string>(), MDP));
  EXPECT_FALSE(web::verifier_mdp(hache.get<std::string>(), "cocody-2026 été"));
  std::ifstream f(dir / COOKIE, std::ios::binary);
  const std::string cookie{std::istreambuf_iterator<char>(f), {}};
  const web::Session s = web::decoder_session(cookie, core::db::cle_secrete());
  EXPECT_EQ(s.entier("uid"), 1);
  EXPECT_EQ(s.texte("dossier"), "société_ivoire___fils.db");
  core::db::fermer_connexions();
}

}  // namespace

TEST(FichiersPartages, UneInstallationSOuvreSurLAutreSysteme) {
  const std::string partage = pf::variable("VERAZA_FICHIERS_PARTAGES");
  if (partage.empty()) {
    test::DossierTemp d(false);
    ecrire(d.dir);
    lire(d.dir);
    return;
  }
  const fs::path dir = pf::chemin_utf8(partage);
  std::error_code ec;
  if (fs::exists(dir / COOKIE, ec)) {
    lire(dir);
  } else {
    fs::create_directories(dir);
    ecrire(dir);
  }
}
