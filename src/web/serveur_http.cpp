#include "web/serveur_http.hpp"

#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace web {

namespace {

using Horloge = std::chrono::steady_clock;

// A chunked body carries its sizes and line ends besides its content: the raw limit leaves
// room for them, the decoded content is held to the exact limit by its reader.
constexpr std::size_t MARGE_DECOUPAGE = 1024u * 1024;
// Longest single wait of a poll, so that a stop of the server is seen promptly.
constexpr int TRANCHE_MS = 100;

thread_local bool corps_trop_gros = false;
thread_local bool memoire_a_rendre = false;

std::chrono::milliseconds lire_delai(const char* nom, std::chrono::milliseconds defaut) {
  const char* v = std::getenv(nom);
  if (!v || !*v) return defaut;
  long long n = 0;
  const char* fin = v + std::strlen(v);
  auto [p, ec] = std::from_chars(v, fin, n);
  if (ec != std::errc{} || p != fin || n <= 0) return defaut;
  return std::chrono::milliseconds(n);
}

// Waits until `fd` is ready for `evenement` (or closed by the peer), until `jusqua` and while
// the server listens. True when ready.
bool attendre(int fd, short evenement, Horloge::time_point jusqua,
              const std::atomic<socket_t>& ecoute) {
  for (;;) {
    if (ecoute == INVALID_SOCKET) return false;
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(jusqua - Horloge::now()).count();
    if (reste <= 0) return false;
    pollfd p{fd, evenement, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(reste, TRANCHE_MS)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

void adresse(int fd, bool distante, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((distante ? ::getpeername(fd, sa, &n) : ::getsockname(fd, sa, &n)) != 0) return;
  std::array<char, NI_MAXHOST> hote{};
  if (::getnameinfo(sa, n, hote.data(), hote.size(), nullptr, 0, NI_NUMERICHOST) == 0)
    ip = hote.data();
  if (a.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  else if (a.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// One accepted connection, read through a buffer, with the deadlines and limits of the
// request being read.
class FluxConnexion final : public httplib::Stream {
 public:
  FluxConnexion(socket_t sock, const std::atomic<socket_t>& ecoute, Delais delais,
                std::size_t max_corps, std::chrono::seconds ecriture)
      : sock_(sock), ecoute_(ecoute), delais_(delais), max_corps_(max_corps), ecriture_(ecriture) {}

  // A new request starts: its first byte is there.
  void nouvelle_requete() {
    debut_ = Horloge::now();
    lus_ = 0;
    octets_entete_ = 0;
    etat_ = 0;
    entete_finie_ = false;
  }
  bool echoue() const { return echec_; }
  bool octets_en_attente() const { return pos_ < fin_; }

  bool is_readable() const override {
    return pos_ < fin_ || attendre(sock_, POLLIN, limite(), ecoute_);
  }
  bool is_writable() const override {
    return attendre(sock_, POLLOUT, Horloge::now() + ecriture_, ecoute_);
  }

  ssize_t read(char* ptr, size_t taille) override {
    if (taille == 0) return 0;
    if (pos_ == fin_ && !remplir()) return -1;
    const std::size_t n = std::min(taille, fin_ - pos_);
    std::memcpy(ptr, tampon_.data() + pos_, n);
    pos_ += n;
    compter(ptr, n);
    if (!entete_finie_ && lus_ > TAILLE_MAX_ENTETE) return echouer();
    if (entete_finie_ && lus_ - octets_entete_ > max_corps_) {
      corps_trop_gros = true;
      return echouer();
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t taille) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(sock_, ptr, taille, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    adresse(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    adresse(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  Horloge::time_point limite() const {
    return debut_ + (entete_finie_ ? delais_.requete : std::min(delais_.entete, delais_.requete));
  }

  ssize_t echouer() {
    echec_ = true;
    return -1;
  }

  bool remplir() {
    if (echec_ || !attendre(sock_, POLLIN, limite(), ecoute_)) return echouer(), false;
    for (;;) {
      const ssize_t n = ::recv(sock_, tampon_.data(), tampon_.size(), 0);
      if (n > 0) {
        pos_ = 0;
        fin_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      return echouer(), false;
    }
  }

  // Follows the bytes of the head up to its empty line.
  void compter(const char* octets, std::size_t n) {
    if (!entete_finie_) {
      for (std::size_t i = 0; i < n; ++i) {
        const char c = octets[i];
        if (c == '\r')
          etat_ = etat_ == 2 ? 3 : 1;
        else if (c == '\n' && (etat_ == 1 || etat_ == 3))
          etat_ = etat_ == 3 ? 4 : 2;
        else
          etat_ = 0;
        if (etat_ == 4) {
          entete_finie_ = true;
          octets_entete_ = lus_ + i + 1;
          break;
        }
      }
    }
    lus_ += n;
  }

  socket_t sock_;
  const std::atomic<socket_t>& ecoute_;
  Delais delais_;
  std::size_t max_corps_;
  std::chrono::seconds ecriture_;

  std::array<char, 16 * 1024> tampon_{};
  std::size_t pos_ = 0, fin_ = 0;

  Horloge::time_point debut_ = Horloge::now();
  std::size_t lus_ = 0, octets_entete_ = 0;
  int etat_ = 0;
  bool entete_finie_ = false;
  bool echec_ = false;
};

// The connection threads: created when every thread is busy, up to `max_`; then the
// connections wait their turn (the kernel's backlog holds the ones not yet accepted).
class FileConnexions final : public httplib::TaskQueue {
 public:
  explicit FileConnexions(std::size_t max) : max_(max) {}
  ~FileConnexions() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard verrou(mutex_);
    travaux_.push_back(std::move(fn));
    if (travaux_.size() > libres_ && fils_.size() < max_) fils_.emplace_back([this] { boucle(); });
    cond_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard verrou(mutex_);
      fin_ = true;
    }
    cond_.notify_all();
    for (auto& f : fils_)
      if (f.joinable()) f.join();
  }

 private:
  void boucle() {
    for (;;) {
      std::function<void()> travail;
      {
        std::unique_lock verrou(mutex_);
        ++libres_;
        cond_.wait(verrou, [&] { return fin_ || !travaux_.empty(); });
        --libres_;
        if (travaux_.empty()) return;
        travail = std::move(travaux_.front());
        travaux_.pop_front();
      }
      travail();
    }
  }

  std::size_t max_;
  std::vector<std::thread> fils_;
  std::deque<std::function<void()>> travaux_;
  std::size_t libres_ = 0;
  bool fin_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace

Delais delais_configures() {
  Delais d;
  d.entete = lire_delai("QARO_RIRUDU_DELAI_ENTETE_MS", d.entete);
  d.requete = lire_delai("QARO_RIRUDU_DELAI_REQUETE_MS", d.requete);
  return d;
}

void borner_memoire() {
  // A few arenas for every thread instead of one per thread keeping its own peak; blocks of
  // a megabyte and more are mapped apart, so that freeing them gives them back at once.
  mallopt(M_ARENA_MAX, 8);
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void rendre_memoire_apres_requete() { memoire_a_rendre = true; }

bool corps_trop_volumineux() { return corps_trop_gros; }

ServeurHttp::ServeurHttp(std::size_t taille_max_corps, Delais delais)
    : taille_max_corps_(taille_max_corps), delais_(delais) {
  set_socket_options([](socket_t sock) {
    int oui = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
  });
  set_tcp_nodelay(true);
  set_keep_alive_max_count(100);
  new_task_queue = [] { return new FileConnexions(NB_CONNEXIONS); };
}

int ServeurHttp::lier(const std::string& hote, int port) {
  const int lie = port == 0 ? bind_to_any_port(hote) : (bind_to_port(hote, port) ? port : -1);
  // The library listens with a backlog of 5; listening again on the socket widens it.
  if (lie > 0) ::listen(svr_sock_, ECOUTE_ATTENTE);
  return lie;
}

bool ServeurHttp::process_and_close_socket(socket_t sock) {
  int oui = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &oui, sizeof oui);
  FluxConnexion flux(sock, svr_sock_, delais_, taille_max_corps_ + MARGE_DECOUPAGE,
                     std::chrono::seconds(std::max<time_t>(write_timeout_sec_, 1)));
  bool ok = false;
  corps_trop_gros = false;
  for (std::size_t restantes = keep_alive_max_count_; restantes > 0; --restantes) {
    if (!flux.octets_en_attente() &&
        !attendre(sock, POLLIN, Horloge::now() + std::chrono::seconds(keep_alive_timeout_sec_),
                  svr_sock_))
      break;
    flux.nouvelle_requete();
    corps_trop_gros = false;
    memoire_a_rendre = false;
    bool fermee = false;
    ok = process_request(flux, restantes == 1, fermee, nullptr);
    if (memoire_a_rendre) malloc_trim(0);
    if (!ok || fermee || flux.echoue()) break;
  }
  if (corps_trop_gros) {
    // The client is still sending: its answer must reach it before the connection closes
    // (a close with unread bytes would reset it), so what follows is read and dropped a
    // little while.
    ::shutdown(sock, SHUT_WR);
    const auto jusqua = Horloge::now() + std::chrono::seconds(2);
    std::array<char, 16 * 1024> poubelle{};
    while (attendre(sock, POLLIN, jusqua, svr_sock_) &&
           ::recv(sock, poubelle.data(), poubelle.size(), 0) > 0) {
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace web
