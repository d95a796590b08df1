// The requests on the connections kept by the process: what a request leaves behind, and the
// company files of the selector while their list is kept in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "serveur_test.hpp"

namespace {

using test::Navigateur;
using test::ServeurTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Extra routes for the test server, each ending a request in a different state: valider commits,
// oublier answers normally with writes still pending, echec throws after a write. The last one,
// lire, reports what survived as "count;name;state", where the state is tx if either connection is
// still inside a transaction.
void routes_de_test(web::Routeur& r) {
  r.post("/essai/valider", [](web::Contexte& ctx) -> web::Reponse {
    ctx.db.executer("INSERT INTO parametre (cle, valeur) VALUES (?, '1')",
                    {"essai_" + ctx.champ("n")});
    ctx.db.commit();
    return web::Contenu{"ok", "text/plain; charset=utf-8"};
  });
  r.post("/essai/oublier", [](web::Contexte& ctx) -> web::Reponse {
    ctx.db.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_oublie', '1')");
    // The users' connection gets a pending write as well, so that both connections are checked and
    // not just the company's.
    ctx.users.executer("UPDATE utilisateur SET nom = 'Oublié'");
    return web::Contenu{"ok", "text/plain; charset=utf-8"};
  });
  r.post("/essai/echec", [](web::Contexte& ctx) -> web::Reponse {
    ctx.db.executer("INSERT INTO parametre (cle, valeur) VALUES ('essai_echec', '1')");
    throw std::runtime_error("panne");
  });
  // What the next request finds on its connections.
  r.get("/essai/lire", [](web::Contexte& ctx) -> web::Reponse {
    // The pattern also matches essai_oublie and essai_echec, so a row leaked by either route
    // raises the count.
    const auto n = ctx.db.valeur("SELECT COUNT(*) FROM parametre WHERE cle LIKE 'essai%'");
    const auto nom = ctx.users.valeur("SELECT nom FROM utilisateur ORDER BY id LIMIT 1");
    return web::Contenu{std::to_string(n.get<int64_t>()) + ";" + nom.get<std::string>() + ";" +
                            (ctx.db.en_transaction() || ctx.users.en_transaction() ? "tx" : "-"),
                        "text/plain; charset=utf-8"};
  });
}

TEST(Stockage, CeQuUneRequeteLaisseDerriereElle) {
  ServeurTest serveur(true, routes_de_test);
  Navigateur nav(serveur);
  nav.administrateur();
  // Several rounds: the same kept connections serve request after request.
  for (int i = 0; i < 3; ++i) {
    // The two requests that must leave nothing come first, so the read after them would show their
    // rows or the name Oublié. In round i the count is i, from the commits of the earlier rounds,
    // then i + 1 after valider.
    EXPECT_EQ(nav.post("/essai/echec").statut, 500);
    EXPECT_EQ(nav.post("/essai/oublier").statut, 200);
    EXPECT_EQ(nav.get("/essai/lire").corps, std::to_string(i) + ";Admin Principal;-");
    EXPECT_EQ(nav.post("/essai/valider", {{"n", std::to_string(i)}}).statut, 200);
    EXPECT_EQ(nav.get("/essai/lire").corps, std::to_string(i + 1) + ";Admin Principal;-");
  }
}

TEST(Stockage, EcrituresSimultaneesToutesGardees) {
  ServeurTest serveur(true, routes_de_test);
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string cookie = nav.cookie();
  constexpr int FILS = 16, PAR_FIL = 8;
  std::atomic<int> reussies{0};
  std::vector<std::thread> fils;
  for (int i = 0; i < FILS; ++i) {
    fils.emplace_back([&, i] {
      Navigateur autre(serveur);
      autre.definir_cookie(cookie);
      for (int j = 0; j < PAR_FIL; ++j) {
        // For j from 0 to 7, posts 3 and 7 fail, so 6 of 8 commit per thread and 16 * 8 * 3 / 4 =
        // 96 in all. The value i * PAR_FIL + j runs from 0 to 127 without repeats, which keeps the
        // inserted keys distinct.
        auto r = autre.post(j % 4 == 3 ? "/essai/echec" : "/essai/valider",
                            {{"n", std::to_string(i * PAR_FIL + j)}});
        if (r.statut == 200) ++reussies;
      }
    });
  }
  // Both counts are read after the joins; a thread still posting would make them too low.
  for (auto& f : fils) f.join();
  EXPECT_EQ(reussies, FILS * PAR_FIL * 3 / 4);
  EXPECT_EQ(nav.get("/essai/lire").corps,
            std::to_string(FILS * PAR_FIL * 3 / 4) + ";Admin Principal;-");
}

TEST(Stockage, LeSelecteurSuitLesDossiers) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  // One file: its name without a selector.
  EXPECT_THAT(nav.get("/").corps, HasSubstr(">Société Démonstration Veraza SARL</span>"));

  // Created by a request, then renamed by another.
  auto r = nav.suivre(nav.post("/dossiers/creer", {{"nom", "Bâtiments Kouassi"}}));
  EXPECT_THAT(r.corps, HasSubstr(">Bâtiments Kouassi</option>"));
  r = nav.suivre(nav.post("/parametres", {{"raison_sociale", "BK et Fils"}, {"pays", "CI"}}));
  EXPECT_THAT(r.corps, HasSubstr(">BK et Fils</option>"));
  EXPECT_THAT(r.corps, Not(HasSubstr(">Bâtiments Kouassi</option>")));

  // Renamed and copied by another process.
  const std::string defaut = (serveur.dossier.dir / "qaro_rirudu.db").string();
  // The sqlite3 command-line program, which must be installed, changes the file without going
  // through the server, so the list kept in memory has to notice by itself.
  ASSERT_EQ(std::system(("sqlite3 '" + defaut +
                         "' \"UPDATE entreprise SET raison_sociale = 'Renommée dehors'\"")
                            .c_str()),
            0);
  // The copy is made after the rename and therefore carries the new name, which is why two options
  // with the same text are expected below.
  ASSERT_EQ(std::system(("sqlite3 '" + defaut + "' \"VACUUM INTO '" +
                         (serveur.dossier.dir / "copie.db").string() + "'\"")
                            .c_str()),
            0);
  r = nav.get("/");
  EXPECT_THAT(r.corps, HasSubstr(">Renommée dehors</option>"));
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"copie.db\">Renommée dehors</option>"));
}

}  // namespace
