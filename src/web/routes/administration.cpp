#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_administration(Routeur&) {}

}  // namespace web::routes
