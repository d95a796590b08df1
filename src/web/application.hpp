// The web application: one object serves every request of the system.
//
// Every request goes through the same road (application.cpp): the session is read from its
// cookie, the pipeline runs (pipeline.hpp), then the route's handler (routeur.hpp), then the
// response value is written (pages rendered by rendu.hpp into base.html), both connections
// are closed and the session cookie is sent back when the session changed. Unknown paths
// get 404 and known paths with another method 405, both after the pipeline. One line per
// request goes to stderr: method, path, status, duration in milliseconds (never a body, a
// cookie or a query string).
//
// The server (serveur_http.hpp) gives each connection a thread of its own; at most
// NB_TRAVAILLEURS requests are handled at once, the others wait for a place. A body may
// reach 32 MiB only when its cookie holds a live sign-in (checked from the head, before the
// body is read); otherwise PETIT_CORPS. Above, declared or counted as they arrive, 413; when
// the server's budget for bodies is spent, 503 (serveur_http.hpp). The session cookie is written inside
// the error handling: a failure there is logged and answered 500, never dropped. A disk
// with no room left answers 507 "Espace disque insuffisant : l'enregistrement n'a pas été
// fait." (the request's open work is rolled back). A cookie
// that would be too big for a browser loses its pending messages first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace web {

class Routeur;

inline constexpr std::size_t NB_TRAVAILLEURS = 64;
inline constexpr std::size_t TAILLE_MAX_REQUETE = 32u * 1024 * 1024;

class Application {
 public:
  // Reads or creates the installation key (it signs the session cookies) and registers
  // every route.
  Application();
  // The same, plus the routes `en_plus` registers (tests serve handlers of their own).
  explicit Application(const std::function<void(Routeur&)>& en_plus);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Binds `hote`:`port` (0 = any free port). Returns the bound port, or -1 when it cannot bind.
  int lier(const std::string& hote, int port);
  // Serves until arreter() is called (from any thread).
  void servir();
  void arreter();

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

}  // namespace web
