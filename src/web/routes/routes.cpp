// The list of areas. An area adds its registration function here: one declaration, one call.
#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_accueil(Routeur& r);
void enregistrer_utilisateurs(Routeur& r);
void enregistrer_ecritures(Routeur& r);
void enregistrer_balance(Routeur& r);
void enregistrer_tva(Routeur& r);
void enregistrer_exercices(Routeur& r);
void enregistrer_tiers(Routeur& r);
void enregistrer_plan(Routeur& r);
void enregistrer_administration(Routeur& r);

void enregistrer_toutes(Routeur& r) {
  enregistrer_accueil(r);
  enregistrer_utilisateurs(r);
  enregistrer_ecritures(r);
  enregistrer_balance(r);
  enregistrer_tva(r);
  enregistrer_exercices(r);
  enregistrer_tiers(r);
  enregistrer_plan(r);
  enregistrer_administration(r);
}

}  // namespace web::routes
