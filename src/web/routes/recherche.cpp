// The search of the header: one query, the matching accounts, third parties, entries,
// employees and fixed assets of the company file, grouped by kind.
#include <fmt/format.h>

#include "services/recherche.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace re = services::recherche;

Reponse recherche(Contexte& ctx) {
  const std::string q = sans_blancs(ctx.champ_ou("q"));
  nlohmann::json vue = {{"titre", "Recherche"}, {"q", q}, {"cherche", !q.empty()}};
  if (q.size() > re::LONGUEUR_MAX) {
    vue["erreur"] = fmt::format("La recherche est trop longue : {} caractères au plus.",
                                re::LONGUEUR_MAX);
    vue["cherche"] = false;
    return page("recherche.html", vue);
  }
  const auto genres = re::rechercher(ctx.db, q);
  size_t total = 0;
  for (const auto& g : genres) total += g.resultats.size();
  vue["genres"] = genres;
  vue["total"] = total;
  vue["limite"] = re::LIMITE_PAR_GENRE;
  return page("recherche.html", vue);
}

}  // namespace

void enregistrer_recherche(Routeur& r) { r.get("/recherche", recherche); }

}  // namespace web::routes
