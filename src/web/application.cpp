#include "web/application.hpp"

#include <httplib.h>

#include "core/db.hpp"
#include "core/version.hpp"

namespace web {

struct Application::Etat {
  httplib::Server serveur;
};

Application::Application() : etat_(std::make_unique<Etat>()) {
  core::db::cle_secrete();
  etat_->serveur.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(core::version::NOM_PRODUIT) + " " +
                        std::string(core::version::VERSION),
                    "text/plain; charset=utf-8");
  });
}

Application::~Application() = default;

int Application::lier(const std::string& hote, int port) {
  if (port == 0) return etat_->serveur.bind_to_any_port(hote);
  return etat_->serveur.bind_to_port(hote, port) ? port : -1;
}

void Application::servir() { etat_->serveur.listen_after_bind(); }

void Application::arreter() { etat_->serveur.stop(); }

}  // namespace web
