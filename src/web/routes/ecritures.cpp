#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_ecritures(Routeur&) {}

}  // namespace web::routes
