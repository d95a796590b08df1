#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_immos(Routeur&) {}

}  // namespace web::routes
