// The list of areas. An area adds its registration function here: one declaration, one call.
#include "web/routeur.hpp"

namespace web::routes {

// Gathers the registration functions of the route areas behind one call: enregistrer_toutes hands
// the same router to each of them in turn. The functions are declared here by hand rather than
// through headers, so a name or parameter list that drifts from its definition shows up when
// linking, not when compiling.
void enregistrer_accueil(Routeur& r);
void enregistrer_utilisateurs(Routeur& r);
void enregistrer_ecritures(Routeur& r);
void enregistrer_balance(Routeur& r);
void enregistrer_tva(Routeur& r);
void enregistrer_exercices(Routeur& r);
void enregistrer_tiers(Routeur& r);
void enregistrer_plan(Routeur& r);
void enregistrer_administration(Routeur& r);
void enregistrer_etats(Routeur& r);
void enregistrer_immos(Routeur& r);
void enregistrer_rapprochement(Routeur& r);
void enregistrer_imports(Routeur& r);
void enregistrer_paie(Routeur& r);
void enregistrer_declarations(Routeur& r);
void enregistrer_ponts(Routeur& r);
void enregistrer_fne(Routeur& r);
void enregistrer_pont_rh(Routeur& r);
void enregistrer_cabinet(Routeur& r);
void enregistrer_recherche(Routeur& r);

// The router is passed by reference and filled in place. An area declared above but not called
// here would compile, yet its routes and menu entries would not be added.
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
  enregistrer_etats(r);
  enregistrer_immos(r);
  enregistrer_rapprochement(r);
  enregistrer_imports(r);
  enregistrer_paie(r);
  enregistrer_declarations(r);
  enregistrer_ponts(r);
  enregistrer_fne(r);
  enregistrer_pont_rh(r);
  enregistrer_cabinet(r);
  enregistrer_recherche(r);
}

}  // namespace web::routes
