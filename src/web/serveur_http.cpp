#include "web/serveur_http.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/plateforme.hpp"

namespace web {

namespace {

namespace plateforme = core::plateforme;
using plateforme::Attente;

using Horloge = std::chrono::steady_clock;

// A chunked body carries its sizes and line ends besides its content: the raw limit leaves
// room for them, the decoded content is held to the exact limit by its reader.
constexpr std::size_t MARGE_DECOUPAGE = 1024u * 1024;
// Longest single wait of a poll, so that a stop of the server is seen promptly.
constexpr int TRANCHE_MS = 100;

thread_local RefusCorps refus_courant = RefusCorps::aucun;
thread_local std::size_t limite_courante = 0;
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
bool attendre(socket_t fd, Attente evenement, Horloge::time_point jusqua,
              const std::atomic<socket_t>& ecoute) {
  for (;;) {
    if (ecoute == INVALID_SOCKET) return false;
    const auto reste =
        std::chrono::duration_cast<std::chrono::milliseconds>(jusqua - Horloge::now()).count();
    if (reste <= 0) return false;
    const int n = plateforme::attendre_socket(
        fd, evenement, static_cast<int>(std::min<long long>(reste, TRANCHE_MS)));
    if (n > 0) return true;
    if (n < 0) return false;
  }
}

void adresse(socket_t fd, bool distante, std::string& ip, int& port) {
  plateforme::adresse_socket(fd, distante, ip, port);
}

// A chunked body of a small limit gets a margin in proportion.
std::size_t marge_decoupage(std::size_t limite) {
  return std::min(MARGE_DECOUPAGE, limite / 4 + 4096);
}

bool egal_sans_casse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view sans_espaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// What the server needs to decide on the body of each request of a connection.
struct Politique {
  const Delais& delais;
  std::size_t max_corps;
  const LimiteCorps& limite_corps;
  BudgetCorps& budget;
  const std::atomic<std::size_t>& ouvertes;  // connections being served
};

// Beyond three quarters of the connection threads in use, a head has DELAI_ENTETE_CHARGE to
// come whole and an idle kept-alive connection is closed after DELAI_INACTIF_CHARGE: slow
// heads then free their threads for the others.
constexpr std::chrono::milliseconds DELAI_ENTETE_CHARGE{2'000};
constexpr std::chrono::seconds DELAI_INACTIF_CHARGE{1};
bool sous_charge(const std::atomic<std::size_t>& ouvertes) {
  return ouvertes.load() > NB_CONNEXIONS * 3 / 4;
}

// One accepted connection, read through a buffer, with the deadlines and limits of the
// request being read.
class FluxConnexion final : public httplib::Stream {
 public:
  FluxConnexion(socket_t sock, const std::atomic<socket_t>& ecoute, Politique politique,
                std::chrono::seconds ecriture)
      : sock_(sock), ecoute_(ecoute), politique_(politique), ecriture_(ecriture) {}
  ~FluxConnexion() override { rendre_budget(); }
  FluxConnexion(const FluxConnexion&) = delete;
  FluxConnexion& operator=(const FluxConnexion&) = delete;

  // A new request starts: its first byte is there.
  void nouvelle_requete() {
    rendre_budget();
    debut_ = Horloge::now();
    lus_ = 0;
    octets_entete_ = 0;
    etat_ = 0;
    entete_finie_ = false;
    tete_.clear();
    max_corps_ = politique_.max_corps + MARGE_DECOUPAGE;
    limite_courante = politique_.max_corps;
    refus_courant = RefusCorps::aucun;
  }
  // The request is over: what its body took from the budget goes back.
  void rendre_budget() {
    if (pris_ > 0) politique_.budget.rendre(pris_);
    pris_ = 0;
  }
  bool echoue() const { return echec_; }
  bool octets_en_attente() const { return pos_ < fin_; }

  bool is_readable() const override {
    return pos_ < fin_ || attendre(sock_, Attente::Lecture, limite(), ecoute_);
  }
  bool is_writable() const override {
    return attendre(sock_, Attente::Ecriture, Horloge::now() + ecriture_, ecoute_);
  }

  ssize_t read(char* ptr, size_t taille) override {
    if (taille == 0) return 0;
    if (echec_ || (pos_ == fin_ && !remplir())) return -1;
    const std::size_t n = std::min(taille, fin_ - pos_);
    std::memcpy(ptr, tampon_.data() + pos_, n);
    pos_ += n;
    if (!entete_finie_ && compter_entete(ptr, n)) {
      if (!decider_corps()) return echouer();
      // The body's pace counts from here, once the wait for the budget is over.
      fin_entete_ = dernier_octet_ = Horloge::now();
    }
    lus_ += n;
    if (!entete_finie_ && lus_ > TAILLE_MAX_ENTETE) return echouer();
    if (entete_finie_ && lus_ - octets_entete_ > max_corps_) {
      refus_courant = RefusCorps::trop_volumineux;
      return echouer();
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t taille) override {
    if (!is_writable()) return -1;
    return static_cast<ssize_t>(plateforme::envoyer(sock_, ptr, taille));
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
    if (!entete_finie_) {
      auto delai = std::min(politique_.delais.entete, politique_.delais.requete);
      if (sous_charge(politique_.ouvertes)) delai = std::min(delai, DELAI_ENTETE_CHARGE);
      return debut_ + delai;
    }
    // The body's pace: every byte read pushes the time by which the next one must come, and
    // no silence lasts longer than the grace.
    const auto corps = lus_ - octets_entete_;
    const auto au_rythme = fin_entete_ + politique_.delais.grace +
                           std::chrono::milliseconds(corps * 1000 / politique_.delais.debit_min);
    return std::min({debut_ + politique_.delais.requete,
                     std::chrono::time_point_cast<Horloge::duration>(au_rythme),
                     dernier_octet_ + politique_.delais.grace});
  }

  ssize_t echouer() {
    echec_ = true;
    return -1;
  }

  bool remplir() {
    if (echec_ || !attendre(sock_, Attente::Lecture, limite(), ecoute_)) return echouer(), false;
    const long long n = plateforme::recevoir(sock_, tampon_.data(), tampon_.size());
    if (n <= 0) return echouer(), false;
    pos_ = 0;
    fin_ = static_cast<std::size_t>(n);
    dernier_octet_ = Horloge::now();
    return true;
  }

  // Follows the bytes of the head up to its empty line, keeping them; true when the head has
  // just ended.
  bool compter_entete(const char* octets, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = octets[i];
      if (c == '\r')
        etat_ = etat_ == 2 ? 3 : 1;
      else if (c == '\n' && (etat_ == 1 || etat_ == 3))
        etat_ = etat_ == 3 ? 4 : 2;
      else
        etat_ = 0;
      if (etat_ == 4) {
        tete_.append(octets, i + 1);
        entete_finie_ = true;
        octets_entete_ = lus_ + i + 1;
        return true;
      }
    }
    if (tete_.size() + n <= TAILLE_MAX_ENTETE) tete_.append(octets, n);
    return false;
  }

  // The head is whole: the body's limit and its share of the budget. False when the body is
  // refused (refus tells why).
  bool decider_corps() {
    const EnteteRequete entete = lire_entete(tete_);
    tete_.clear();
    if (entete.longueur_illisible) return false;  // answered 400
    const std::size_t annonce = entete.longueur.value_or(0);
    if (!entete.par_morceaux && annonce <= PETIT_CORPS) {
      // Whatever the library then makes of the head, no more than a small body passes.
      max_corps_ = PETIT_CORPS;
      return true;
    }
    std::size_t max = politique_.max_corps;
    if (politique_.limite_corps) max = std::min(max, politique_.limite_corps(entete));
    limite_courante = max;
    max_corps_ = max + (entete.par_morceaux ? marge_decoupage(max) : 0);
    if (!entete.par_morceaux && annonce > max) {
      refus_courant = RefusCorps::trop_volumineux;
      return false;
    }
    const std::size_t part = entete.par_morceaux ? max : annonce;
    if (part <= PETIT_CORPS) return true;
    const auto jusqua = Horloge::now() + politique_.delais.attente_budget;
    if (!politique_.budget.prendre(part, jusqua, [this] { return ecoute_ != INVALID_SOCKET; })) {
      refus_courant = RefusCorps::budget_epuise;
      return false;
    }
    pris_ = part;
    return true;
  }

  socket_t sock_;
  const std::atomic<socket_t>& ecoute_;
  Politique politique_;
  std::chrono::seconds ecriture_;

  std::array<char, 16 * 1024> tampon_{};
  std::size_t pos_ = 0, fin_ = 0;

  Horloge::time_point debut_ = Horloge::now();
  Horloge::time_point fin_entete_ = debut_, dernier_octet_ = debut_;
  std::size_t lus_ = 0, octets_entete_ = 0;
  std::size_t max_corps_ = 0;
  std::size_t pris_ = 0;
  std::string tete_;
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
  d.grace = lire_delai("QARO_RIRUDU_GRACE_CORPS_MS", d.grace);
  d.attente_budget = lire_delai("QARO_RIRUDU_ATTENTE_BUDGET_MS", d.attente_budget);
  auto nombre = [](const char* nom, std::size_t defaut) {
    return static_cast<std::size_t>(
        lire_delai(nom, std::chrono::milliseconds(static_cast<long long>(defaut))).count());
  };
  d.debit_min = nombre("QARO_RIRUDU_DEBIT_MIN", d.debit_min);
  d.budget_corps = nombre("QARO_RIRUDU_BUDGET_CORPS", d.budget_corps);
  d.connexions_par_adresse = nombre("QARO_RIRUDU_CONNEXIONS_PAR_ADRESSE", d.connexions_par_adresse);
  return d;
}

EnteteRequete lire_entete(std::string_view tete) {
  EnteteRequete e;
  auto ligne_suivante = [&tete]() {
    const auto fin = tete.find('\n');
    std::string_view ligne = tete.substr(0, fin);
    tete = fin == std::string_view::npos ? std::string_view{} : tete.substr(fin + 1);
    if (ligne.ends_with('\r')) ligne.remove_suffix(1);
    return ligne;
  };
  std::string_view premiere = ligne_suivante();
  const auto espace = premiere.find(' ');
  e.methode = std::string(premiere.substr(0, espace));
  if (espace != std::string_view::npos) {
    premiere.remove_prefix(espace + 1);
    e.chemin = std::string(premiere.substr(0, premiere.find_first_of(" ?")));
  }
  while (!tete.empty()) {
    const std::string_view ligne = ligne_suivante();
    const auto deux_points = ligne.find(':');
    if (deux_points == std::string_view::npos) continue;
    const std::string_view nom = ligne.substr(0, deux_points);
    const std::string_view valeur = sans_espaces(ligne.substr(deux_points + 1));
    if (egal_sans_casse(nom, "Content-Length")) {
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(valeur.data(), valeur.data() + valeur.size(), n);
      const bool chiffres = p == valeur.data() + valeur.size() && !valeur.empty();
      if (chiffres && ec == std::errc::result_out_of_range) n = std::numeric_limits<std::size_t>::max();
      // Digits only, and one value however many times it is given.
      if (!chiffres || (ec != std::errc{} && ec != std::errc::result_out_of_range) ||
          (e.longueur && *e.longueur != n))
        e.longueur_illisible = true;
      e.longueur = n;
    } else if (egal_sans_casse(nom, "Transfer-Encoding")) {
      std::string minuscules(valeur);
      for (auto& c : minuscules) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      e.par_morceaux = e.par_morceaux || minuscules.find("chunked") != std::string::npos;
    } else if (egal_sans_casse(nom, "Cookie")) {
      e.cookie += (e.cookie.empty() ? "" : "; ") + std::string(valeur);
    }
  }
  return e;
}

RefusCorps refus_corps() { return refus_courant; }
std::size_t limite_corps_requete() { return limite_courante; }

bool BudgetCorps::prendre(std::size_t n, std::chrono::steady_clock::time_point jusqua,
                          const std::function<bool()>& continuer) {
  std::unique_lock verrou(mutex_);
  if (n > total_) return false;
  for (;;) {
    if (pris_ + n <= total_) {
      pris_ += n;
      return true;
    }
    if (!continuer() || Horloge::now() >= jusqua) return false;
    cond_.wait_until(verrou, std::min(jusqua, Horloge::now() + std::chrono::milliseconds(TRANCHE_MS)));
  }
}

void BudgetCorps::rendre(std::size_t n) {
  {
    std::lock_guard verrou(mutex_);
    pris_ -= std::min(n, pris_);
  }
  cond_.notify_all();
}

std::size_t BudgetCorps::pris() const {
  std::lock_guard verrou(mutex_);
  return pris_;
}

void borner_memoire() {
  // A few arenas for every thread instead of one per thread keeping its own peak; blocks of
  // a megabyte and more are mapped apart, so that freeing them gives them back at once.
  plateforme::borner_memoire();
}

void rendre_memoire_apres_requete() { memoire_a_rendre = true; }

bool corps_trop_volumineux() { return refus_courant == RefusCorps::trop_volumineux; }

ServeurHttp::ServeurHttp(std::size_t taille_max_corps, Delais delais)
    : taille_max_corps_(taille_max_corps), delais_(delais), budget_(delais.budget_corps) {
  delais_.debit_min = std::max<std::size_t>(delais_.debit_min, 1);
  // SO_REUSEADDR on POSIX, SO_EXCLUSIVEADDRUSE on Windows: a second server on a port in use
  // fails to bind on both.
  set_socket_options([](socket_t sock) { plateforme::options_ecoute(sock); });
  set_tcp_nodelay(true);
  set_keep_alive_max_count(100);
  new_task_queue = [] { return new FileConnexions(NB_CONNEXIONS); };
}

int ServeurHttp::lier(const std::string& hote, int port) {
  const int lie = port == 0 ? bind_to_any_port(hote) : (bind_to_port(hote, port) ? port : -1);
  // The library listens with a backlog of 5; listening again on the socket widens it.
  if (lie > 0) plateforme::ecouter(svr_sock_, ECOUTE_ATTENTE);
  return lie;
}

bool ServeurHttp::entrer(const std::string& ip) {
  std::lock_guard verrou(mutex_adresses_);
  auto& n = par_adresse_[ip];
  if (n >= delais_.connexions_par_adresse) return false;
  ++n;
  ++ouvertes_;
  return true;
}

void ServeurHttp::sortir(const std::string& ip) {
  std::lock_guard verrou(mutex_adresses_);
  auto it = par_adresse_.find(ip);
  if (it == par_adresse_.end()) return;
  --ouvertes_;
  if (--it->second == 0) par_adresse_.erase(it);
}

namespace {

// The client is still sending: its answer must reach it before the connection closes (a
// close with unread bytes would reset it), so what follows is read and dropped a little while.
void fermer_en_lisant(socket_t sock, const std::atomic<socket_t>& ecoute) {
  plateforme::couper_socket(sock, true);
  const auto jusqua = Horloge::now() + std::chrono::seconds(2);
  std::array<char, 16 * 1024> poubelle{};
  while (attendre(sock, Attente::Lecture, jusqua, ecoute) &&
         plateforme::recevoir(sock, poubelle.data(), poubelle.size()) > 0) {
  }
}

constexpr std::string_view TROP_DE_CONNEXIONS =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Retry-After: 5\r\nConnection: close\r\nContent-Length: 53\r\n\r\n"
    "Trop de connexions depuis cette adresse : réessayez.";

}  // namespace

bool ServeurHttp::process_and_close_socket(socket_t sock) {
  std::string ip;
  int port_client = 0;
  adresse(sock, true, ip, port_client);
  if (!entrer(ip)) {
    plateforme::envoyer(sock, TROP_DE_CONNEXIONS.data(), TROP_DE_CONNEXIONS.size());
    fermer_en_lisant(sock, svr_sock_);
    plateforme::fermer_socket(sock);
    return false;
  }
  plateforme::sans_delai(sock);
  bool ok = false;
  bool refuse = false;
  {
    FluxConnexion flux(
        sock, svr_sock_,
        Politique{delais_, taille_max_corps_, limite_corps_, budget_, ouvertes_},
        std::chrono::seconds(std::max<time_t>(write_timeout_sec_, 1)));
    for (std::size_t restantes = keep_alive_max_count_; restantes > 0; --restantes) {
      const auto inactif = sous_charge(ouvertes_)
                               ? DELAI_INACTIF_CHARGE
                               : std::chrono::seconds(keep_alive_timeout_sec_);
      if (!flux.octets_en_attente() && !attendre(sock, Attente::Lecture, Horloge::now() + inactif, svr_sock_))
        break;
      flux.nouvelle_requete();
      memoire_a_rendre = false;
      bool fermee = false;
      ok = process_request(flux, restantes == 1, fermee, nullptr);
      flux.rendre_budget();
      if (memoire_a_rendre) plateforme::rendre_memoire();
      refuse = refus_courant != RefusCorps::aucun;
      if (!ok || fermee || flux.echoue()) break;
    }
  }
  refus_courant = RefusCorps::aucun;
  if (refuse) fermer_en_lisant(sock, svr_sock_);
  plateforme::couper_socket(sock, false);
  plateforme::fermer_socket(sock);
  sortir(ip);
  return ok;
}

}  // namespace web
