// The home page and the choice of the session's fiscal year.
#include "web/routeur.hpp"

namespace web::routes {

namespace {

// A path of this application: one "/" then anything but a second "/" or "\" (browsers read
// "//host" and "/\host" as another site), without control characters (browsers drop tabs
// and line ends, which would turn "/\t/host" into "//host").
bool chemin_local(std::string_view cible) {
  if (cible.empty() || cible.front() != '/') return false;
  if (cible.size() > 1 && (cible[1] == '/' || cible[1] == '\\')) return false;
  for (unsigned char c : cible) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  return true;
}

Reponse accueil(Contexte& ctx) {
  return page("index.html", {{"dossier", ctx.dossier},
                             {"ouvert", ctx.exercice && ctx.exercice->statut == "ouvert"}});
}

// The fiscal year is stored as sent: an id of no year of this file makes exercice_courant
// fall back to the default year.
Reponse changer_exercice(Contexte& ctx) {
  ctx.session.definir("exercice_id", ctx.entier("exercice_id"));
  const std::string suivant = ctx.champ_ou("next");
  return rediriger(chemin_local(suivant) ? suivant : "/");
}

}  // namespace

void enregistrer_accueil(Routeur& r) {
  r.get("/", accueil);
  r.post("/exercice-courant", changer_exercice);
  r.menu({"", "Accueil", "/", 0});
}

}  // namespace web::routes
