#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_paie(Routeur&) {}

}  // namespace web::routes
