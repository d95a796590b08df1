// What the pages showing a general ledger share (the ledger page and a third party's
// record): the rows of one page and the links between pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/rirudu.hpp"

namespace web {
struct Contexte;
}

namespace web::routes {

// The rows of the page with their flags for the templates: `brouillard`, `ouverte` (no
// lettering code), `a_debit`, `a_credit`.
nlohmann::json lignes_de_page(const services::rirudu::PageGrandLivre& p);

// The first / previous / next / last links of a paged ledger (`lien(n)` gives the address of
// page n), with `page`, `nb_pages` and `nb_lignes`; null for a ledger of one page.
nlohmann::json pagination(const services::rirudu::PageGrandLivre& p,
                          const std::function<std::string(int64_t)>& lien);

// The fiscal year a ledger's links name in `exercice=`, else (no such year, not a number) the
// session's.
std::optional<services::rirudu::Exercice> exercice_du_lien(Contexte& ctx);

}  // namespace web::routes
