// What the readers of one fiscal year share inside the ledger module.
#pragma once

#include <vector>

#include "services/rirudu.hpp"

namespace services::rirudu {

// The movements of the whole fiscal year, every status, and its monthly series, from one read
// of its lines.
Mouvements _mouvements_et_series(core::db::Connexion& con, const Exercice& exercice,
                                 std::vector<MoisSerie>& series);

}  // namespace services::rirudu
