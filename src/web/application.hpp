// The web application: routes, request pipeline, rendering. One object serves every request.
#pragma once

#include <memory>
#include <string>

namespace web {

class Application {
 public:
  // Reads or creates the installation key (it signs the session cookies).
  Application();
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
