#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_tva(Routeur&) {}

}  // namespace web::routes
