// The server under a denial of service without an account, from several loopback addresses.
//
//   bench_attaque --port P --pid N --cookie C [--gouttes 600] [--gros 64] [--secondes 20]
//                 [--gros-connectes 0] [--entetes 0]
//
// Opens `gouttes` connections from 127.0.0.2 to 127.0.0.11 that send a whole POST /login
// head and then one byte of body a second, reopening each one the server cuts; and `gros`
// connections from 127.0.0.12 to 127.0.0.15 that post bodies just under 32 MiB, holding
// their last bytes, again and again (with --gros-connectes 1, signed in with cookie C, to
// POST /import/balance: the bodies are then read, within the server's budget); and `entetes`
// connections from 127.0.0.16 to 127.0.0.25 that send their head one byte a second. Meanwhile, from 127.0.0.1, every 500 ms it times
// GET /login and a signed-in GET /balance (cookie C). At the end it prints, as "key=value"
// lines: the slowest and the median answer of each page, the failed answers, the cuts of
// the drip, how the big bodies were answered, and the server's peak resident memory (VmHWM
// of process N). Nothing is sent elsewhere than 127.0.0.x.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connecter(int port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool envoyer(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when the server answered or closed.
bool repondu(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string lire_debut(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return {};
  char tampon[64];
  const ssize_t n = ::recv(fd, tampon, sizeof tampon, 0);
  return n > 0 ? std::string(tampon, static_cast<size_t>(n)) : std::string();
}

// One GET from 127.0.0.1, timed in milliseconds; -1 when no "HTTP/1.1 200" came in 5 s.
double chronometrer(int port, const std::string& chemin, const std::string& cookie) {
  const auto debut = Horloge::now();
  const int fd = connecter(port, "127.0.0.1");
  if (fd < 0) return -1;
  std::string requete = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", chemin, port);
  if (!cookie.empty()) requete += "Cookie: session=" + cookie + "\r\n";
  requete += "Connection: close\r\n\r\n";
  envoyer(fd, requete);
  const std::string r = lire_debut(fd, 5000);
  ::close(fd);
  if (!r.starts_with("HTTP/1.1 200")) return -1;
  return std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
}

long pic_memoire_kio(int pid) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.starts_with("VmHWM:")) return std::atol(ligne.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  auto arg = [&](const std::string& nom, const std::string& defaut) {
    auto it = args.find(nom);
    return it == args.end() ? defaut : it->second;
  };
  const int port = std::stoi(arg("--port", "0"));
  const int pid = std::stoi(arg("--pid", "0"));
  const std::string cookie = arg("--cookie", "");
  const int nb_gouttes = std::stoi(arg("--gouttes", "600"));
  const int nb_gros = std::stoi(arg("--gros", "64"));
  const auto duree = std::chrono::seconds(std::stoi(arg("--secondes", "20")));
  const bool gros_connectes = arg("--gros-connectes", "0") == "1";
  const int nb_entetes = std::stoi(arg("--entetes", "0"));
  if (port <= 0) {
    std::cerr << "bench_attaque : --port manquant\n";
    return 2;
  }
  const auto fin = Horloge::now() + duree;
  const std::string tete = fmt::format(
      "POST /login HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n",
      port);

  // The drips: one thread sends a byte a second on every connection, reopening the cut ones:
  // bodies after a whole head, and heads that never end.
  std::atomic<long> coupures{0};
  std::thread goutte([&] {
    struct Goutte {
      int fd = -1;
      bool entete = false;
    };
    std::vector<Goutte> gouttes(static_cast<size_t>(nb_gouttes + nb_entetes));
    for (size_t i = static_cast<size_t>(nb_gouttes); i < gouttes.size(); ++i) gouttes[i].entete = true;
    auto source = [&](size_t i) {
      return gouttes[i].entete ? fmt::format("127.0.0.{}", 16 + i % 10)
                               : fmt::format("127.0.0.{}", 2 + i % 10);
    };
    while (Horloge::now() < fin) {
      for (size_t i = 0; i < gouttes.size(); ++i) {
        int& fd = gouttes[i].fd;
        if (fd >= 0 && repondu(fd)) {
          ::close(fd);
          fd = -1;
          ++coupures;
        }
        if (fd < 0) {
          fd = connecter(port, source(i));
          const std::string debut = gouttes[i].entete
                                        ? std::string("GET /login HTTP/1.1\r\nX-Goutte: ")
                                        : tete + "Content-Length: 4000\r\n\r\n";
          if (fd >= 0 && !envoyer(fd, debut)) {
            ::close(fd);
            fd = -1;
          }
        } else {
          envoyer(fd, "a");
        }
      }
      std::this_thread::sleep_for(1s);
    }
    for (const auto& g : gouttes)
      if (g.fd >= 0) ::close(g.fd);
  });

  // The big bodies: each thread posts 31 MiB, holding the last bytes 5 s, then again.
  std::mutex m;
  std::map<std::string, long> reponses_gros;
  std::vector<std::thread> gros;
  const std::size_t taille = 31u << 20;
  const std::string tete_gros =
      gros_connectes
          ? fmt::format("POST /import/balance HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                        "Origin: http://127.0.0.1:{}\r\nCookie: session={}\r\n"
                        "Content-Type: multipart/form-data; boundary=x\r\n",
                        port, port, cookie)
          : tete;
  const std::string morceau(1 << 20, 'a');
  for (int g = 0; g < nb_gros; ++g) {
    gros.emplace_back([&, g] {
      const std::string source = fmt::format("127.0.0.{}", 12 + g % 4);
      while (Horloge::now() < fin) {
        const int fd = connecter(port, source);
        if (fd < 0) {
          std::this_thread::sleep_for(100ms);
          continue;
        }
        bool ok = envoyer(fd, tete_gros + fmt::format("Content-Length: {}\r\n\r\n", taille));
        for (std::size_t envoye = 0; ok && envoye + morceau.size() < taille && !repondu(fd);
             envoye += morceau.size())
          ok = envoyer(fd, morceau);
        if (ok && !repondu(fd)) std::this_thread::sleep_for(5s);
        std::string r = lire_debut(fd, 5000).substr(0, 12);
        ::close(fd);
        std::lock_guard verrou(m);
        ++reponses_gros[r.empty() ? "aucune" : r];
      }
    });
  }

  std::vector<double> login, balance;
  long echecs = 0;
  std::this_thread::sleep_for(2s);
  while (Horloge::now() + 1s < fin) {
    for (auto [chemin, c, v] : {std::tuple{"/login", std::string(), &login},
                                std::tuple{"/balance", cookie, &balance}}) {
      const double ms = chronometrer(port, chemin, c);
      if (ms < 0)
        ++echecs;
      else
        v->push_back(ms);
    }
    std::this_thread::sleep_for(500ms);
  }
  goutte.join();
  for (auto& t : gros) t.join();

  auto resume = [](const char* nom, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return fmt::print("{}_mediane_ms=-\n{}_max_ms=-\n", nom, nom);
    fmt::print("{}_mediane_ms={:.1f}\n{}_max_ms={:.1f}\n", nom, v[v.size() / 2], nom, v.back());
  };
  resume("login", login);
  resume("balance", balance);
  fmt::print("pages_sans_reponse={}\ncoupures_goutte={}\n", echecs, coupures.load());
  for (const auto& [r, n] : reponses_gros) fmt::print("gros[{}]={}\n", r, n);
  if (pid > 0) fmt::print("pic_memoire_kio={}\n", pic_memoire_kio(pid));
  return 0;
}
