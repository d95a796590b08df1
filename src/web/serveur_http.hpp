// The HTTP server under the application: the library's server with connection handling of
// our own.
//
// - The listening socket takes SO_REUSEADDR only (a restart right after a stop binds again),
//   never SO_REUSEPORT: a second server on a port in use fails to bind. Its backlog is
//   ECOUTE_ATTENTE, so that a burst of connections waits in the kernel instead of failing.
// - Accepted sockets get TCP_NODELAY: a response leaves as two writes (head, then body), which
//   would otherwise wait for the peer's delayed acknowledgement on a kept-alive connection.
// - Each connection is served by a thread of a pool that grows up to NB_CONNEXIONS; the work
//   of the handlers is bounded apart (Application). A connection waiting for its request
//   therefore never holds a handler's place.
// - A request has total deadlines: its head must be complete `entete` after its first byte,
//   head and body `requete` after it, whatever the pace of the reads. A head above
//   TAILLE_MAX_ENTETE, or a body above the request limit as it arrives (chunked bodies
//   included), ends the request (413 for the body) and the connection is closed.
// - After a request that moved a lot of memory, the allocator gives its free pages back.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "web/http.hpp"

namespace web {

inline constexpr std::size_t NB_CONNEXIONS = 512;
inline constexpr int ECOUTE_ATTENTE = 1024;
inline constexpr std::size_t TAILLE_MAX_ENTETE = 64u * 1024;

struct Delais {
  std::chrono::milliseconds entete{10'000};
  std::chrono::milliseconds requete{120'000};
};

// The deadlines, from QARO_RIRUDU_DELAI_ENTETE_MS and QARO_RIRUDU_DELAI_REQUETE_MS when they
// hold a positive whole number (tests), otherwise the defaults above.
Delais delais_configures();

// Limits the allocator's arenas and makes big blocks go back to the system when freed.
void borner_memoire();
// Asks the allocator to return its free pages once the current request is over.
void rendre_memoire_apres_requete();
// True when the body being read on this thread went over the request limit.
bool corps_trop_volumineux();

class ServeurHttp : public httplib::Server {
 public:
  ServeurHttp(std::size_t taille_max_corps, Delais delais);

  // As bind_to_port (port > 0) or bind_to_any_port (port 0), then the wider backlog.
  // Returns the bound port, or -1.
  int lier(const std::string& hote, int port);

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::size_t taille_max_corps_;
  Delais delais_;
};

}  // namespace web
