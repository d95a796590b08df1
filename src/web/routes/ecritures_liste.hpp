// The list of entries (GET /ecritures), apart from the entry screens.
#pragma once

#include <cstdint>

#include "web/routeur.hpp"

namespace web::routes {

// Entries shown per page of the list.
inline constexpr int64_t TAILLE_PAGE_LISTE = 50;

// GET /ecritures: the current year's entries matching the filters du, au (ISO dates), journal,
// statut, compte (a number or its beginning), montant (a line's amount or the entry's total)
// and q (piece or label, case and accents ignored), newest first, page `page`.
Reponse liste_ecritures(Contexte& ctx);

// POST /ecritures/valider-selection: validates the drafts ticked in the list (`ids[]`), or
// every draft matching the list's filters (`tout=1` with the filter fields), in one
// transaction; says how many were validated and why each other one was not.
Reponse valider_selection(Contexte& ctx);

}  // namespace web::routes
