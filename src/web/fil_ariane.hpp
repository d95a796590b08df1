// The breadcrumb of the nested pages (an entry, an employee, an asset, a third party): the
// sections above the page, each a link, then the page itself. Shown by the partial
// fil_ariane.html at the top of those pages.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace web {

// The steps for the page at `chemin` rendered with `donnees`: {"etapes": [{"libelle", "lien"}
// ...]}, the last with "lien" false and named by the record the page shows ("Écritures ›
// VE-202611-001", "Paie › Employés › KONÉ Awa"); null for a page that is not a record's.
nlohmann::json fil_ariane(std::string_view chemin, const nlohmann::json& donnees);

}  // namespace web
