#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_declarations(Routeur&) {}

}  // namespace web::routes
