#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_plan(Routeur&) {}

}  // namespace web::routes
