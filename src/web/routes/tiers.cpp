#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_tiers(Routeur&) {}

}  // namespace web::routes
