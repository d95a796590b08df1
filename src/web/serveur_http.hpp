// The HTTP server under the application: the library's server with connection handling of
// our own.
//
// - The listening socket takes SO_REUSEADDR only (a restart right after a stop binds again),
//   never SO_REUSEPORT, and SO_EXCLUSIVEADDRUSE on Windows: a second server on a port in use
//   fails to bind. Its backlog is ECOUTE_ATTENTE, so that a burst of connections waits in the
//   kernel instead of failing.
// - Accepted sockets get TCP_NODELAY: a response leaves as two writes (head, then body), which
//   would otherwise wait for the peer's delayed acknowledgement on a kept-alive connection.
// - Each connection is served by a thread of a pool that grows up to NB_CONNEXIONS; the work
//   of the handlers is bounded apart (Application). A connection waiting for its request
//   therefore never holds a handler's place.
// - A request has total deadlines: its head must be complete `entete` after its first byte,
//   head and body `requete` after it, whatever the pace of the reads. Its body must also
//   keep a pace: once `grace` has passed after the head, at least `debit_min` bytes a second
//   on average, and never a silence longer than `grace`; otherwise the request ends and the
//   connection closes (a drip is cut in seconds).
// - As soon as the head is whole, the server asks the application for the request's body
//   limit (LimiteCorps: small before a sign-in is known). A Content-Length above it is
//   answered 413 at once, before any byte of the body is read; a chunked body is cut when it
//   goes over; a Content-Length that is not plain digits (or two that differ) is answered 400. A head above TAILLE_MAX_ENTETE ends the request too. Either way the
//   connection is then closed.
// - Bodies above PETIT_CORPS take their size (a chunked one, its limit) from a budget shared
//   by the whole server (`budget_corps` bytes being read or handled at once). When the budget
//   is spent the request waits for it up to `attente_budget`, then is answered 503.
// - One client address holds at most `connexions_par_adresse` connections at once; beyond,
//   a new connection is answered 503 and closed. With three quarters of NB_CONNEXIONS in
//   use, heads get 2 s and idle kept-alive connections 1 s, so that slow heads free their
//   threads for the others.
// - After a request that moved a lot of memory, the allocator gives its free pages back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.hpp"

namespace web {

inline constexpr std::size_t NB_CONNEXIONS = 2048;
inline constexpr int ECOUTE_ATTENTE = 1024;
inline constexpr std::size_t TAILLE_MAX_ENTETE = 64u * 1024;
// Bodies up to this size are read without taking from the budget; it is also the limit of a
// request whose sender is not signed in (a sign-in or first-start form is far smaller).
inline constexpr std::size_t PETIT_CORPS = 64u * 1024;

struct Delais {
  std::chrono::milliseconds entete{10'000};
  std::chrono::milliseconds requete{120'000};
  std::chrono::milliseconds grace{5'000};
  std::chrono::milliseconds attente_budget{3'000};
  std::size_t debit_min = 4096;  // bytes a second
  std::size_t budget_corps = 96u * 1024 * 1024;
  std::size_t connexions_par_adresse = 128;
};

// The limits, each from its variable when it holds a positive whole number (tests, bench),
// otherwise the defaults above: QARO_RIRUDU_DELAI_ENTETE_MS, QARO_RIRUDU_DELAI_REQUETE_MS,
// QARO_RIRUDU_GRACE_CORPS_MS, QARO_RIRUDU_ATTENTE_BUDGET_MS, QARO_RIRUDU_DEBIT_MIN,
// QARO_RIRUDU_BUDGET_CORPS, QARO_RIRUDU_CONNEXIONS_PAR_ADRESSE.
Delais delais_configures();

// What the head of a request says about its body, read before the body.
struct EnteteRequete {
  std::string methode;
  std::string chemin;
  std::optional<std::size_t> longueur;  // Content-Length, when one was given
  bool longueur_illisible = false;      // a Content-Length not all digits, or two that differ
  bool par_morceaux = false;            // Transfer-Encoding naming chunked, in any case
  std::string cookie;                   // the Cookie headers, joined by "; "
};
// The body limit of a request, from its head; called only for a body above PETIT_CORPS or
// a chunked one.
using LimiteCorps = std::function<std::size_t(const EnteteRequete&)>;

// Why the body of the request being read on this thread was refused.
enum class RefusCorps { aucun, trop_volumineux, budget_epuise };
RefusCorps refus_corps();
// The body limit that applied to the request being read on this thread.
std::size_t limite_corps_requete();

// The head of a request from its bytes (request line, header lines, empty line).
EnteteRequete lire_entete(std::string_view tete);

// Limits the allocator's arenas and makes big blocks go back to the system when freed.
void borner_memoire();
// Asks the allocator to return its free pages once the current request is over.
void rendre_memoire_apres_requete();
// True when the body being read on this thread went over the request limit.
bool corps_trop_volumineux();

// The request bodies being read or handled at once, in bytes, within a total.
class BudgetCorps {
 public:
  explicit BudgetCorps(std::size_t total) : total_(total) {}
  // Takes `n` bytes, waiting up to `jusqua` (or while `continuer` holds). False when not taken.
  bool prendre(std::size_t n, std::chrono::steady_clock::time_point jusqua,
               const std::function<bool()>& continuer);
  void rendre(std::size_t n);
  std::size_t pris() const;

 private:
  std::size_t total_;
  std::size_t pris_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
};

class ServeurHttp : public httplib::Server {
 public:
  ServeurHttp(std::size_t taille_max_corps, Delais delais);

  // Without it every body may reach taille_max_corps.
  void definir_limite_corps(LimiteCorps limite) { limite_corps_ = std::move(limite); }

  // As bind_to_port (port > 0) or bind_to_any_port (port 0), then the wider backlog.
  // Returns the bound port, or -1.
  int lier(const std::string& hote, int port);

 private:
  bool process_and_close_socket(socket_t sock) override;

  // Counts a connection of `ip`: false when that address already holds its maximum.
  bool entrer(const std::string& ip);
  void sortir(const std::string& ip);

  std::size_t taille_max_corps_;
  Delais delais_;
  LimiteCorps limite_corps_;
  BudgetCorps budget_;
  std::mutex mutex_adresses_;
  std::map<std::string, std::size_t, std::less<>> par_adresse_;
  std::atomic<std::size_t> ouvertes_{0};
};

}  // namespace web
