#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_cabinet(Routeur&) {}

}  // namespace web::routes
