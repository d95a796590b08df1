/*
 * Turns one page of ledger rows into JSON for the templates and builds the links between pages
 * through a callback, so that the caller alone decides the form of the addresses.
 */
#include "web/routes/grand_livre_pages.hpp"

namespace web::routes {

using nlohmann::json;

json lignes_de_page(const services::rirudu::PageGrandLivre& p) {
  json rows = json::array();
  for (const auto& r : p.rows) {
    // The row is copied first and the flags are added to the copy, so its own fields reach the
    // template too.
    json j = r;
    j["brouillard"] = r.statut == "brouillard";
    j["ouverte"] = !r.lettre.has_value();
    j["a_debit"] = r.debit != 0;
    j["a_credit"] = r.credit != 0;
    rows.push_back(std::move(j));
  }
  return rows;
}

json pagination(const services::rirudu::PageGrandLivre& p,
                const std::function<std::string(int64_t)>& lien) {
  if (p.nb_pages <= 1) return nullptr;
  json j = {{"page", p.page}, {"nb_pages", p.nb_pages}, {"nb_lignes", p.resume.nb_lignes}};
  if (p.page > 1) {
    // Links that lead nowhere are left out, not set to null: page 1 of 3 gets only `suivante` and
    // `derniere`.
    j["premiere"] = lien(1);
    j["precedente"] = lien(p.page - 1);
  }
  if (p.page < p.nb_pages) {
    j["suivante"] = lien(p.page + 1);
    j["derniere"] = lien(p.nb_pages);
  }
  return j;
}

}  // namespace web::routes
