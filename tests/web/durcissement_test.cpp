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
#include <limits>
#include <optional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/db.hpp"
#include "serveur_test.hpp"
#include "web/mots_de_passe.hpp"
#include "web/pipeline.hpp"
#include "web/serveur_http.hpp"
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
  // From `source` (another loopback address, 127.0.0.x) when given.
  explicit Prise(int port, const char* source = nullptr) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (source) {
      sockaddr_in s{};
      s.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &s.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
        throw std::runtime_error("adresse source impossible");
    }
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
  // Signed in, 32 MiB; before the session is known, 64 KiB (what the kernel's buffers take
  // before the answer is seen makes the few MiB of the second figure).
  const int limites_mio[] = {40, 8, 8};
  const char* messages[] = {"Requête trop volumineuse (32 Mio au plus).",
                            "Requête trop volumineuse (64 Kio au plus avant la connexion).",
                            "Requête trop volumineuse (64 Kio au plus avant la connexion)."};
  for (std::size_t i = 0; i < std::size(cas); ++i) {
    auto [reponse, envoyes] = envoyer_par_morceaux(serveur.port, cas[i].tete, 64);
    EXPECT_THAT(reponse, StartsWith("HTTP/1.1 413")) << cas[i].tete;
    EXPECT_THAT(reponse, HasSubstr(messages[i])) << cas[i].tete;
    EXPECT_LE(envoyes, limites_mio[i]) << cas[i].tete;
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

// What the server reads of a head before its body.
TEST(Durcissement, LectureDeLEntete) {
  constexpr auto MAX = std::numeric_limits<std::size_t>::max();
  struct Cas {
    std::string tete;
    std::optional<std::size_t> longueur;
    bool illisible, par_morceaux;
    std::string cookie, chemin;
  } cas[] = {
      {"POST /login HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12, false, false, "", "/login"},
      {"POST /a?x=1 HTTP/1.1\r\ncontent-length:  7 \r\n\r\n", 7, false, false, "", "/a"},
      {"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 12, true, false, "", "/"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0, true, false, "", "/"},
      {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 0, true, false, "", "/"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 70000\r\n\r\n", 70000, true,
       false, "", "/"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 5, false, false, "",
       "/"},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", MAX, false, false,
       "", "/"},
      {"POST / HTTP/1.1\r\nTRANSFER-ENCODING: gzip, Chunked\r\n\r\n", std::nullopt, false, true,
       "", "/"},
      {"GET /x HTTP/1.1\r\nCookie: a=1\r\ncookie: session=s\r\n\r\n", std::nullopt, false,
       false, "a=1; session=s", "/x"},
      {"GARBAGE\r\n\r\n", std::nullopt, false, false, "", ""},
  };
  for (const auto& c : cas) {
    const auto e = web::lire_entete(c.tete);
    EXPECT_EQ(e.longueur, c.longueur) << c.tete;
    EXPECT_EQ(e.longueur_illisible, c.illisible) << c.tete;
    EXPECT_EQ(e.par_morceaux, c.par_morceaux) << c.tete;
    EXPECT_EQ(e.cookie, c.cookie) << c.tete;
    EXPECT_EQ(e.chemin, c.chemin) << c.tete;
  }
}

// The head alone decides: a declared length above the limit is answered before any byte of
// the body is sent, and the connection is closed.
TEST(Durcissement, LongueurAnnonceeRefuseeDesLEntete) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const std::string cookie = "Cookie: session=" + nav.cookie() + "\r\n";
  Navigateur deconnecte(serveur);
  deconnecte.connexion("admin", "admin-mdp");
  const std::string cookie_fini = "Cookie: session=" + deconnecte.cookie() + "\r\n";
  deconnecte.get("/deconnexion");
  struct Cas {
    std::string chemin, cookie;
    std::size_t longueur;
    std::string attendu;
  } cas[] = {
      {"/login", "", 70'000, "Requête trop volumineuse (64 Kio au plus avant la connexion)."},
      {"/premier-demarrage", "", 33u << 20,
       "Requête trop volumineuse (64 Kio au plus avant la connexion)."},
      // A signed cookie whose sign-in has ended counts as no session.
      {"/import/balance", cookie_fini, 1u << 20,
       "Requête trop volumineuse (64 Kio au plus avant la connexion)."},
      {"/import/balance", cookie, (32u << 20) + 1, "Requête trop volumineuse (32 Mio au plus)."},
      {"/import/balance", cookie, 99'999'999'999'999'999,
       "Requête trop volumineuse (32 Mio au plus)."},
  };
  for (const auto& c : cas) {
    Prise p(serveur.port);
    p.envoyer("POST " + c.chemin + " HTTP/1.1\r\nHost: " + serveur.hote() + "\r\n" + c.cookie +
              "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
              std::to_string(c.longueur) + "\r\n\r\n");
    const std::string reponse = p.lire(3000);
    EXPECT_THAT(reponse, StartsWith("HTTP/1.1 413")) << c.chemin << " " << c.longueur;
    EXPECT_THAT(reponse, HasSubstr(c.attendu)) << c.chemin << " " << c.longueur;
    EXPECT_THAT(reponse, HasSubstr("Connection: close")) << c.chemin;
  }
  // A length the server and the library could read apart is refused; a capitalised chunked
  // body is held to the same small limit.
  for (const std::string longueur :
       {"Content-Length: 70000x", "Content-Length: 5\r\nContent-Length: 70000"}) {
    Prise p(serveur.port);
    p.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() + "\r\n" + longueur +
              "\r\n\r\n");
    EXPECT_THAT(p.lire(3000), StartsWith("HTTP/1.1 400")) << longueur;
  }
  {
    Prise p(serveur.port);
    p.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
              "\r\nTransfer-Encoding: Chunked\r\n\r\n" +
              fmt::format("{:x}\r\n{}\r\n", 200'000, std::string(200'000, 'a')));
    EXPECT_THAT(p.lire(3000), StartsWith("HTTP/1.1 413"));
  }
  // Under the limits, the same requests are read as usual.
  Prise p(serveur.port);
  const std::string corps = "identifiant=admin&mdp=faux";
  p.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
            "Content-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps);
  EXPECT_THAT(p.lire(), HasSubstr("Identifiant ou mot de passe incorrect."));
}

// A body that comes too slowly is cut once its grace has passed, long before the request's
// deadline; one at a fair pace passes.
TEST(Durcissement, CorpsGoutteAGoutteCoupe) {
  setenv("QARO_RIRUDU_GRACE_CORPS_MS", "800", 1);
  setenv("QARO_RIRUDU_DEBIT_MIN", "100", 1);
  ServeurTest serveur;
  unsetenv("QARO_RIRUDU_GRACE_CORPS_MS");
  unsetenv("QARO_RIRUDU_DEBIT_MIN");
  Navigateur(serveur).premier_demarrage("Awa", "awa", "secret");
  const std::string corps = "identifiant=admin&mdp=" + std::string(400, 'x');
  const std::string tete = "POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " + std::to_string(corps.size()) + "\r\n\r\n";
  Prise goutte(serveur.port), rapide(serveur.port), muette(serveur.port);
  goutte.envoyer(tete);
  rapide.envoyer(tete);
  // Fast, then silent: the bytes already sent do not buy a long silence.
  muette.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 40000\r\n\r\nidentifiant=admin&mdp=" + std::string(20'000, 'x'));
  // About 2 000 bytes a second for the one, 5 for the drip (never silent for long).
  std::thread envoi([&] {
    for (std::size_t i = 0; i < corps.size(); i += 20) {
      rapide.envoyer(corps.substr(i, 20));
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto debut = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < corps.size() && !goutte.lisible(0); ++i) {
    goutte.envoyer(corps.substr(i, 1));
    std::this_thread::sleep_for(200ms);
    if (std::chrono::steady_clock::now() - debut > 20s) break;
  }
  envoi.join();
  EXPECT_THAT(goutte.lire(3000), StartsWith("HTTP/1.1 400"));
  EXPECT_TRUE(goutte.fermee_par_le_serveur(100));
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 20s);  // the deadline is 120 s
  EXPECT_THAT(rapide.lire(3000), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(muette.lire(3000), StartsWith("HTTP/1.1 400"));
}

// Beyond its number of connections an address is answered 503; the others are not.
TEST(Durcissement, ConnexionsParAdresseBornees) {
  setenv("QARO_RIRUDU_CONNEXIONS_PAR_ADRESSE", "5", 1);
  ServeurTest serveur;
  unsetenv("QARO_RIRUDU_CONNEXIONS_PAR_ADRESSE");
  Navigateur(serveur).premier_demarrage("Awa", "awa", "secret");
  std::vector<std::unique_ptr<Prise>> tenues;
  for (int i = 0; i < 5; ++i) {
    tenues.push_back(std::make_unique<Prise>(serveur.port, "127.0.0.2"));
    tenues.back()->envoyer("GET /login HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(300ms);
  const std::string requete =
      "GET /login HTTP/1.1\r\nHost: " + serveur.hote() + "\r\nConnection: close\r\n\r\n";
  {
    Prise sixieme(serveur.port, "127.0.0.2");
    sixieme.envoyer(requete);
    const std::string r = sixieme.lire(3000);
    EXPECT_THAT(r, StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(r, HasSubstr("Trop de connexions depuis cette adresse : réessayez."));
  }
  Prise autre(serveur.port, "127.0.0.3");
  autre.envoyer(requete);
  EXPECT_THAT(autre.lire(3000), StartsWith("HTTP/1.1 200"));
  // A connection that ends gives its place back.
  tenues.pop_back();
  std::this_thread::sleep_for(300ms);
  Prise apres(serveur.port, "127.0.0.2");
  apres.envoyer(requete);
  EXPECT_THAT(apres.lire(3000), StartsWith("HTTP/1.1 200"));
}

// Big bodies take their size from a budget of the server: when it is spent, the next one
// waits a little, then is answered 503; once the first is over there is room again.
TEST(Durcissement, BudgetDesCorpsEpuise) {
  setenv("QARO_RIRUDU_BUDGET_CORPS", "300000", 1);
  setenv("QARO_RIRUDU_ATTENTE_BUDGET_MS", "300", 1);
  ServeurTest serveur;
  unsetenv("QARO_RIRUDU_BUDGET_CORPS");
  unsetenv("QARO_RIRUDU_ATTENTE_BUDGET_MS");
  Navigateur nav(serveur);
  nav.administrateur();
  std::string corps = "exercice_id=1&next=%2Fbalance";
  for (int i = 0; i < 25; ++i) corps += "&x=" + std::string(8000, 'a');
  const std::string tete = "POST /exercice-courant HTTP/1.1\r\nHost: " + serveur.hote() +
                           "\r\nOrigin: http://" + serveur.hote() + "\r\nCookie: session=" +
                           nav.cookie() +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Connection: close\r\nContent-Length: " +
                           std::to_string(corps.size()) + "\r\n\r\n";
  Prise premiere(serveur.port);
  premiere.envoyer(tete + corps.substr(0, 1000));
  std::this_thread::sleep_for(200ms);
  {
    Prise seconde(serveur.port);
    seconde.envoyer(tete);
    const std::string r = seconde.lire(3000);
    EXPECT_THAT(r, StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(r, HasSubstr("Serveur occupé : réessayez dans un instant."));
  }
  // A small form needs no budget.
  EXPECT_EQ(nav.get("/balance").statut, 200);
  premiere.envoyer(corps.substr(1000));
  EXPECT_THAT(premiere.lire(3000), StartsWith("HTTP/1.1 302"));
  Prise troisieme(serveur.port);
  troisieme.envoyer(tete + corps);
  EXPECT_THAT(troisieme.lire(3000), StartsWith("HTTP/1.1 302"));
}

// Many dripping connections and parallel big bodies from other addresses: the sign-in page
// and a signed-in page are still served.
TEST(Durcissement, AttaqueDepuisPlusieursAdresses) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  std::vector<std::unique_ptr<Prise>> lents;
  const std::string tete = "POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  for (int i = 0; i < 120; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 6);
    lents.push_back(std::make_unique<Prise>(serveur.port, source.c_str()));
    lents.back()->envoyer(tete + "Content-Length: 60000\r\n\r\nidentifiant=");
  }
  std::vector<std::unique_ptr<Prise>> gros;
  for (int i = 0; i < 16; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i % 4);
    gros.push_back(std::make_unique<Prise>(serveur.port, source.c_str()));
    gros.back()->envoyer(tete + "Content-Length: 33000000\r\n\r\n" + std::string(65536, 'a'));
  }
  httplib::Client client("127.0.0.1", serveur.port);
  client.set_read_timeout(3, 0);
  client.set_connection_timeout(3, 0);
  auto r = client.Get("/login");
  ASSERT_TRUE(r) << "/login ne répond pas";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(nav.get("/balance").statut, 200);
  int refusees = 0;
  for (auto& g : gros) refusees += g->lire(3000).starts_with("HTTP/1.1 413");
  EXPECT_EQ(refusees, 16);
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
  Navigateur nav(serveur);
  nav.premier_demarrage("Awa", "awa", "secret");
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

// A sign-in from `source`: the status of the answer (302 signed in, 200 refused, 429 wait).
int connexion_depuis(const ServeurTest& serveur, const char* source, const std::string& identifiant,
                     const std::string& mdp) {
  Prise p(serveur.port, source);
  const std::string corps = "identifiant=" + identifiant + "&mdp=" + mdp;
  p.envoyer("POST /login HTTP/1.1\r\nHost: " + serveur.hote() +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
            "Content-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps);
  const std::string r = p.lire(10'000);
  return r.size() > 12 ? std::atoi(r.substr(9, 3).c_str()) : 0;
}

// Failures per pair and per address in a shared office: a guesser's own sign-ins do not wipe
// the address's count, colleagues behind the same address still sign in, at once too.
TEST(Durcissement, TentativesBureauPartage) {
  ServeurTest serveur;
  Navigateur admin(serveur);
  admin.administrateur();
  const std::vector<std::string> collegues = {"awa", "bakary", "chantal", "didier", "esther",
                                              "fode"};
  for (const auto& c : collegues) admin.creer_compte(c, c + "-mdp", "saisie");
  admin.creer_compte("intrus", "intrus-mdp", "saisie");
  const char* bureau = "127.0.0.7";

  // Ten rounds: a guess against every colleague, then a sign-in of one's own.
  std::map<int, int> statuts;
  for (int tour = 0; tour < 10; ++tour) {
    for (const auto& c : collegues) ++statuts[connexion_depuis(serveur, bureau, c, "devine")];
    ++statuts[connexion_depuis(serveur, bureau, "intrus", "intrus-mdp")];
  }
  EXPECT_GT(statuts[429], 0);
  EXPECT_EQ(statuts[302], 10);  // the guesser's own sign-ins were never held back

  // Thirty colleagues behind the same address, all at the same instant, one of them in 8 tabs.
  std::vector<std::string> qui;
  for (int i = 0; i < 30; ++i) {
    qui.push_back("collegue" + std::to_string(i));
    admin.creer_compte(qui.back(), qui.back() + "-mdp", "saisie");
  }
  for (int i = 0; i < 7; ++i) qui.push_back("collegue0");
  std::vector<int> resultats(qui.size());
  std::vector<std::thread> fils;
  for (std::size_t i = 0; i < qui.size(); ++i)
    fils.emplace_back(
        [&, i] { resultats[i] = connexion_depuis(serveur, bureau, qui[i], qui[i] + "-mdp"); });
  for (auto& f : fils) f.join();
  EXPECT_EQ(resultats, std::vector<int>(qui.size(), 302));
}

// An identifier guessed from another address, then from many: its owner's address still signs
// in; the guesser waits, and the many addresses are slowed, never locked for long.
TEST(Durcissement, TentativesIdentifiantAttaque) {
  ServeurTest serveur;
  Navigateur nav(serveur);
  nav.administrateur();
  const char* maison = "127.0.0.20";
  EXPECT_EQ(connexion_depuis(serveur, maison, "admin", "admin-mdp"), 302);

  std::map<int, int> statuts;
  for (int i = 0; i < 8; ++i) ++statuts[connexion_depuis(serveur, "127.0.0.21", "admin", "faux")];
  EXPECT_EQ(statuts[200], 5);
  EXPECT_EQ(statuts[429], 3);
  EXPECT_EQ(connexion_depuis(serveur, maison, "admin", "admin-mdp"), 302);
  // Even the right password waits at the guessing address.
  EXPECT_EQ(connexion_depuis(serveur, "127.0.0.21", "admin", "admin-mdp"), 429);

  // From ten other addresses: each one's first try is checked, its second waits once the
  // identifier has failed often; the owner is not held back.
  for (int a = 30; a < 40; ++a) {
    const std::string source = "127.0.0." + std::to_string(a);
    EXPECT_EQ(connexion_depuis(serveur, source.c_str(), "admin", "faux"), 200) << source;
  }
  EXPECT_EQ(connexion_depuis(serveur, "127.0.0.30", "admin", "faux"), 429);
  EXPECT_EQ(connexion_depuis(serveur, maison, "admin", "admin-mdp"), 302);
  // A new address with the right password has not failed: it signs in.
  EXPECT_EQ(connexion_depuis(serveur, "127.0.0.50", "admin", "admin-mdp"), 302);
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
      {"/dossiers/creer", "nom=a%00b", "Requête illisible."},
      {"/dossiers/creer", "nom%00=x&nom=y", "Requête illisible."},
      {"/dossiers/creer?nom=%00", "", "Requête illisible."},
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
  for (const std::string& texte : {std::string("\xff"), std::string("a\0b", 3)}) {
    httplib::MultipartFormDataItems parties = {{"nom", texte, "", ""}};
    auto r = client.Post(
        "/dossiers/creer",
        {{"Cookie", "session=" + nav.cookie()}, {"Origin", "http://" + serveur.hote()}}, parties);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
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

// A disk with no room left: the request says so, and what it had begun is not kept.
TEST(Durcissement, DisquePleinRienEcrit) {
  ServeurTest serveur(true, [](web::Routeur& r) {
    r.post("/essai/base-pleine", [](web::Contexte& ctx) {
      ctx.db.executer("INSERT INTO audit (action, detail) VALUES ('essai', 'avant')");
      const auto pages = ctx.db.valeur("PRAGMA page_count").get<int64_t>();
      ctx.db.valeur("PRAGMA max_page_count = " + std::to_string(pages));
      ctx.db.executer("INSERT INTO audit (action, detail) VALUES ('essai', ?)",
                      {std::string(1 << 20, 'x')});
      ctx.db.commit();
      return web::rediriger("/");
    });
    r.post("/essai/fichier-plein", [](web::Contexte& ctx) -> web::Reponse {
      ctx.db.executer("INSERT INTO audit (action, detail) VALUES ('essai', 'avant')");
      throw std::filesystem::filesystem_error(
          "écriture", std::make_error_code(std::errc::no_space_on_device));
    });
  });
  Navigateur nav(serveur);
  nav.administrateur();
  // The file case first: the other leaves its connection with no room.
  for (const char* chemin : {"/essai/fichier-plein", "/essai/base-pleine"}) {
    auto r = nav.post(chemin);
    EXPECT_EQ(r.statut, 507) << chemin;
    EXPECT_EQ(r.corps, "Espace disque insuffisant : l'enregistrement n'a pas été fait.") << chemin;
    EXPECT_EQ(serveur.dossier.con().valeur("SELECT COUNT(*) FROM audit WHERE action = 'essai'"), 0)
        << chemin;
  }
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
