#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_rapprochement(Routeur&) {}

}  // namespace web::routes
