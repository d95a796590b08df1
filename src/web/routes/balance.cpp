#include "web/routeur.hpp"

namespace web::routes {

void enregistrer_balance(Routeur&) {}

}  // namespace web::routes
