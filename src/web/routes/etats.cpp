#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_etats(Routeur&) {}

}  // namespace web::routes
