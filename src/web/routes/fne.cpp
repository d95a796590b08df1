#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_fne(Routeur&) {}

}  // namespace web::routes
