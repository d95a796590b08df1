// The server tried from outside: oversized chunked bodies, simultaneous first starts, slow
// clients, repeated wrong passwords, sign-ins ended on the server, unreadable or oversized
// text fields, messages too long for a cookie.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/db.hpp"
#include "serveur_test.hpp"
#include "web/mots_de_passe.hpp"
#include "web/pipeline.hpp"
#include "web/session.hpp"

namespace {

using namespace std::chrono_literals;
using test::Flash;
using test::Navigateur;
using test::ServeurTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A TCP connection to the test server, for what an HTTP client would not send.
class Prise {
 public:
  explicit Prise(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connexion impossible");
  }
  ~Prise() { ::close(fd_); }
  Prise(const Prise&) = delete;
  Prise& operator=(const Prise&) = delete;

  bool envoyer(std::string_view octets) {
    while (!octets.empty()) {
      const ssize_t n = ::send(fd_, octets.data(), octets.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      octets.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool lisible(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // What the server sent until it closed, or until `ms` of silence.
  std::string lire(int ms = 5000) {
    std::string recu;
    char tampon[4096];
    while (lisible(ms)) {
      const ssize_t n = ::recv(fd_, tampon, sizeof tampon, 0);
      if (n <= 0) break;
      recu.append(tampon, static_cast<size_t>(n));
    }
    return recu;
  }
  // True when the server has closed the connection (a read gives end of file or an error).
  bool fermee_par_le_serveur(int ms) {
    if (!lisible(ms)) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_;
};

// Sends a chunked body of `mio` MiB (1 MiB chunks) while watching for the answer; returns
// the server's answer and how many MiB it took before answering.
std::pair<std::string, int> envoyer_par_morceaux(int port, const std::string& tete, int mio) {
  Prise p(port);
  p.envoyer(tete + "Transfer-Encoding: chunked\r\n\r\n");
  const std::string morceau = "100000\r\n" + std::string(1024 * 1024, 'a') + "\r\n";
  int envoyes = 0;
  for (; envoyes < mio && !p.lisible(0); ++envoyes) {
    if (!p.envoyer(morceau)) break;
  }
  if (envoyes == mio) p.envoyer("0\r\n\r\n");
  return {p.lire(), envoyes};
}

TEST(Durcissement, CorpsParMorceauxAuDelaDeLaLimite) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string cookie = "Cookie: session=" + nav.cookie() + "\r\n";
  const std::string hote =
      "Host: " + serveur.hote() + "\r\nOrigin: http://" + serveur.hote() + "\r\n";
  struct Cas {
    std::string tete;
  } cas[] = {
      {"POST /ecritures/nouvelle HTTP/1.1\r\n" + hote + cookie +
       "Content-Type: application/x-www-form-urlencoded\r\n"},
      {"POST /nimporte HTTP/1.1\r\n" + hote + "Content-Type: text/plain\r\n"},
      {"PUT / HTTP/1.1\r\n" + hote + "Content-Type: text/plain\r\n"},
  };
  for (const auto& c : cas) {
    auto [reponse, envoyes] = envoyer_par_morceaux(serveur.port, c.tete, 64);
    EXPECT_THAT(reponse, StartsWith("HTTP/1.1 413")) << c.tete;
    EXPECT_THAT(reponse, HasSubstr("Requête trop volumineuse (32 Mio au plus).")) << c.tete;
    EXPECT_LE(envoyes, 40) << c.tete;
  }
  // Below the limit a chunked form is read as any other.
  Prise p(serveur.port);
  const std::string corps = "exercice_id=3&next=%2Fbalance";
  p.envoyer("POST /exercice-courant HTTP/1.1\r\n" + hote + cookie +
            "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n" +
            fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", corps.size(), corps));
  const std::string reponse = p.lire();
  EXPECT_THAT(reponse, StartsWith("HTTP/1.1 302"));
  EXPECT_THAT(reponse, HasSubstr("Location: /balance"));
}

TEST(Durcissement, PremiersDemarragesSimultanesUnSeulAdministrateur) {
  ServeurTest serveur;
  std::vector<std::thread> fils;
  std::atomic<int> partis{0};
  for (int i = 0; i < 10; ++i) {
    fils.emplace_back([&, i] {
      Navigateur nav(serveur);
      ++partis;
      while (partis < 10) std::this_thread::yield();
      nav.post("/premier-demarrage", {{"nom", "Admin " + std::to_string(i)},
                                      {"identifiant", "admin" + std::to_string(i)},
                                      {"mdp", "secret"}});
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur").get<int64_t>(), 1);
}

TEST(Durcissement, PremierDemarrageDepuisUneAutreOrigineRefuse) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  auto r =
      nav.post("/premier-demarrage", {{"nom", "Intrus"}, {"identifiant", "x"}, {"mdp", "1234"}},
               {{"Origin", "http://site.malveillant"}});
  EXPECT_EQ(r.location, "/");
  const std::vector<Flash> origine = {{"err", "Requête refusée : origine non reconnue."}};
  EXPECT_EQ(nav.suivre(r).flashes, origine);
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur").get<int64_t>(), 0);
  // The same origin, the launcher's browser included, creates the administrator.
  nav.premier_demarrage("Awa", "awa", "secret");
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur").get<int64_t>(), 1);
}

// Clients sending their request head one byte at a time.
TEST(Durcissement, ClientsLentsNeBloquentPasLaConnexion) {
  setenv("QARO_RIRUDU_DELAI_ENTETE_MS", "1500", 1);
  setenv("QARO_RIRUDU_DELAI_REQUETE_MS", "2500", 1);
  ServeurTest serveur;
  unsetenv("QARO_RIRUDU_DELAI_ENTETE_MS");
  unsetenv("QARO_RIRUDU_DELAI_REQUETE_MS");
  Navigateur nav(serveur);
  nav.administrateur();

  std::vector<std::unique_ptr<Prise>> lents;
  for (int i = 0; i < 70; ++i) lents.push_back(std::make_unique<Prise>(serveur.port));
  // And one whose head is whole but whose body comes byte by byte.
  Prise corps_lent(serveur.port);
  corps_lent.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: 1000\r\n\r\n");
  std::atomic<bool> fin{false};
  std::thread goutte([&] {
    const std::string tete = "GET /login HTTP/1.1\r\nHost: x\r\n";
    for (size_t i = 0; !fin && i < 60; ++i) {
      if (i < tete.size())
        for (auto& p : lents) p->envoyer(tete.substr(i, 1));
      corps_lent.envoyer("a");
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  httplib::Client client("127.0.0.1", serveur.port);
  client.set_read_timeout(3, 0);
  client.set_connection_timeout(3, 0);
  auto r = client.Get("/login");
  ASSERT_TRUE(r) << "/login ne répond pas";
  EXPECT_EQ(r->status, 200);

  // The head's deadline is total: each byte came in time, the head did not.
  int fermees = 0;
  for (auto& p : lents) fermees += p->fermee_par_le_serveur(3000);
  // The body's deadline counts from the first byte of the request as well: refused, closed.
  EXPECT_THAT(corps_lent.lire(4000), StartsWith("HTTP/1.1 400"));
  EXPECT_TRUE(corps_lent.fermee_par_le_serveur(100));
  fin = true;
  goutte.join();
  EXPECT_EQ(fermees, 70);
}

TEST(Durcissement, EchecsRepetesRalentis) {
  ServeurTest serveur;
  Navigateur(serveur).premier_demarrage("Awa", "awa", "secret");
  Navigateur nav(serveur);
  for (int i = 0; i < 5; ++i) {
    auto r = nav.post("/login", {{"identifiant", "awa"}, {"mdp", "mauvais"}});
    const std::vector<Flash> incorrect = {{"err", "Identifiant ou mot de passe incorrect."}};
    EXPECT_EQ(r.flashes, incorrect);
  }
  // The sixth try waits, the right password included; another identifier does not.
  auto r = nav.post("/login", {{"identifiant", "awa"}, {"mdp", "secret"}});
  EXPECT_EQ(r.statut, 429);
  ASSERT_EQ(r.flashes.size(), 1u);
  EXPECT_THAT(r.flashes[0].message, StartsWith("Trop de tentatives : réessayez dans "));
  EXPECT_FALSE(nav.session().contient("uid"));
  r = nav.post("/login", {{"identifiant", "inconnu"}, {"mdp", "x"}});
  EXPECT_EQ(r.statut, 200);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(nav.connexion("awa", "secret").chemin, "/");
}

// The answer to an unknown identifier costs the hash of a wrong password: its time tells
// nothing.
TEST(Durcissement, IdentifiantInconnuCouteLeMemeHachage) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.premier_demarrage("Awa", "awa", "secret");
  nav.post("/login", {{"identifiant", "personne"}, {"mdp", "x"}});  // makes the stand-in
  const auto c0 = web::compteur_hachages().calcules;
  nav.post("/login", {{"identifiant", "awa"}, {"mdp", "faux"}});
  const auto c1 = web::compteur_hachages().calcules;
  nav.post("/login", {{"identifiant", "inconnu"}, {"mdp", "faux"}});
  EXPECT_EQ(c1 - c0, 1u);
  EXPECT_EQ(web::compteur_hachages().calcules - c1, 1u);
}

int64_t id_de(const std::string& identifiant) {
  return core::db::get_users_db()
      .valeur("SELECT id FROM utilisateur WHERE identifiant = ?", {identifiant})
      .get<int64_t>();
}

TEST(Durcissement, SessionsTenuesParLeServeur) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("awa", "secret", "saisie", {}, "Awa");
  const std::string uid_awa = std::to_string(id_de("awa"));

  // Sign-out: the old cookie opens nothing.
  Navigateur awa(serveur);
  awa.connexion("awa", "secret");
  const std::string ancien = awa.cookie();
  EXPECT_EQ(awa.get("/").statut, 200);
  awa.get("/deconnexion");
  awa.definir_cookie(ancien);
  EXPECT_EQ(awa.get("/").location, "/login");

  // A password change ends the account's sign-ins; the administrator changing his own keeps
  // his.
  awa.connexion("awa", "secret");
  Navigateur awa2(serveur);
  awa2.connexion("awa", "secret");
  admin.post("/utilisateurs/" + uid_awa,
             {{"nom", "Awa"}, {"role", "saisie"}, {"actif", "1"}, {"mdp", "nouveau"}});
  EXPECT_EQ(awa.get("/").location, "/login");
  EXPECT_EQ(awa2.get("/").location, "/login");
  admin.post("/utilisateurs/" + std::to_string(id_de("admin")),
             {{"nom", "Admin Principal"}, {"role", "admin"}, {"actif", "1"}, {"mdp", "autre-mdp"}});
  EXPECT_EQ(admin.get("/").statut, 200);

  // Deactivation ends them too, and reactivation does not bring them back.
  awa.connexion("awa", "nouveau");
  admin.post("/utilisateurs/" + uid_awa, {{"nom", "Awa"}, {"role", "saisie"}});
  admin.post("/utilisateurs/" + uid_awa, {{"nom", "Awa"}, {"role", "saisie"}, {"actif", "1"}});
  EXPECT_EQ(awa.get("/").location, "/login");

  // Eight hours without a request end a sign-in.
  awa.connexion("awa", "nouveau");
  EXPECT_EQ(awa.get("/").statut, 200);
  auto users = core::db::get_users_db();
  users.executer("UPDATE session_web SET vu_le = vu_le - 8 * 3600 - 10 WHERE uid = ?",
                 {id_de("awa")});
  users.commit();
  EXPECT_EQ(awa.get("/").location, "/login");
  EXPECT_FALSE(awa.session().contient("uid"));
}

TEST(Durcissement, TextesIllisiblesOuTropLongsRefusesAvantLeTraitement) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const auto fichiers = [&] {
    return std::distance(std::filesystem::directory_iterator(serveur.dossier.dir),
                         std::filesystem::directory_iterator{});
  };
  const auto avant = fichiers();
  const std::string type = "application/x-www-form-urlencoded";
  struct Cas {
    std::string chemin, corps, message;
  } cas[] = {
      {"/dossiers/creer", "nom=%FF%FEabc", "Requête illisible."},
      {"/utilisateurs/nouveau", "identifiant=%C0%AFx&nom=x&mdp=secret&role=saisie",
       "Requête illisible."},
      {"/utilisateurs/nouveau", "identifiant=x&nom=x&mdp=secret&role=saisie&%ED%A0%80=1",
       "Requête illisible."},
      {"/dossiers/creer?nom=%FF", "", "Requête illisible."},
      {"/dossiers/creer", "nom=" + std::string(10'001, 'e'),
       "Champ trop long : « nom » (10 000 caractères au plus)."},
      // The name shown is cut between characters, never inside one.
      {"/dossiers/creer",
       "a" +
           [] {
             std::string n;
             for (int i = 0; i < 10'000; ++i) n += "%C3%A9";
             return n;
           }() +
           "=1",
       "Champ trop long : « a" +
           [] {
             std::string n;
             for (int i = 0; i < 59; ++i) n += "\xC3\xA9";
             return n;
           }() +
           "… » (10 000 caractères au plus)."},
  };
  for (const auto& c : cas) {
    auto r = nav.post_brut(c.chemin, c.corps, type);
    EXPECT_EQ(r.statut, 400) << c.corps.substr(0, 40);
    EXPECT_EQ(r.corps, c.message);
  }
  EXPECT_EQ(fichiers(), avant);
  EXPECT_EQ(core::db::get_users_db().valeur("SELECT COUNT(*) FROM utilisateur").get<int64_t>(), 1);
  // A multipart text part is a field like any other; a file may hold any bytes.
  httplib::Client client("127.0.0.1", serveur.port);
  httplib::MultipartFormDataItems parties = {{"nom", "\xff", "", ""}};
  auto r = client.Post(
      "/dossiers/creer",
      {{"Cookie", "session=" + nav.cookie()}, {"Origin", "http://" + serveur.hote()}}, parties);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // Accented text of 10 000 characters passes (characters, not bytes).
  EXPECT_FALSE(web::_textes_refuses([] {
                 httplib::Request req;
                 req.params.emplace("libelle", [] {
                   std::string s;
                   for (int i = 0; i < 10'000; ++i) s += "é";
                   return s;
                 }());
                 return req;
               }())
                   .has_value());
}

TEST(Durcissement, MessagesTropLongsPourUnCookie) {
  ServeurTest serveur(true, [](web::Routeur& r) {
    r.post("/essai/bavard", [](web::Contexte& ctx) {
      for (int i = 0; i < 8; ++i) ctx.flash("ok", std::string(3000, 'a' + i));
      return web::rediriger("/");
    });
    r.post("/essai/enorme", [](web::Contexte& ctx) {
      ctx.session.definir("ponts_scan_x.db", std::string(9000, 'z'));
      return web::rediriger("/");
    });
  });
  Navigateur nav(serveur);
  nav.administrateur();
  auto r = nav.post("/essai/bavard");
  const auto cookie = r.entetes.find("Set-Cookie");
  ASSERT_NE(cookie, r.entetes.end());
  EXPECT_LT(cookie->second.size(), 4096u);
  auto page = nav.suivre(r);
  ASSERT_EQ(page.flashes.size(), web::FLASHES_MAX);
  EXPECT_EQ(page.flashes.back().message, std::string(300, 'h') + "…");
  // A session that no cutting makes fit: a logged failure, never a cookie dropped in silence.
  r = nav.post("/essai/enorme");
  EXPECT_EQ(r.statut, 500);
  EXPECT_EQ(r.entetes.count("Set-Cookie"), 0u);
  EXPECT_EQ(nav.get("/").statut, 200);
}

}  // namespace
