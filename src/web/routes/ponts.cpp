#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_ponts(Routeur&) {}

}  // namespace web::routes
