#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_exercices(Routeur&) {}

}  // namespace web::routes
