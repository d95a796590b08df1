#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_imports(Routeur&) {}

}  // namespace web::routes
