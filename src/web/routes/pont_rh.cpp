#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_pont_rh(Routeur&) {}

}  // namespace web::routes
