// Fiscal years: the list, the creation of a year by hand and the year-end closing.
#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/sauvegardes.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;

constexpr std::string_view MSG_INTROUVABLE = "Exercice introuvable ou déjà clôturé.";

// The years come from the page context (`exercices`, latest first, and `ex`); the page adds
// what the template cannot compute: which years are open and which one is the current one.
Reponse liste(Contexte& ctx) {
  nlohmann::json annees = nlohmann::json::array();
  for (const auto& e : ctx.db.lignes("SELECT * FROM exercice ORDER BY date_debut DESC, id DESC")) {
    nlohmann::json a = e;
    a["ouvert"] = e["statut"] == "ouvert";
    a["courant"] = ctx.exercice && e["id"] == ctx.exercice->id;
    annees.push_back(std::move(a));
  }
  return page("exercices.html",
              {{"titre", "Exercices"},
               {"a_annees", !annees.empty()},
               {"annees", annees},
               {"peut_creer", _role_autorise("/exercices/nouveau", "POST", ctx.role())},
               {"peut_cloturer", _role_autorise("/exercices/0/cloturer", "POST", ctx.role())}});
}

Reponse creer(Contexte& ctx) {
  try {
    rirudu::creer_exercice(ctx.db, ctx.champ_ou("libelle"), sans_blancs(ctx.champ_ou("date_debut")),
                           sans_blancs(ctx.champ_ou("date_fin")));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/exercices");
  }
  return reussir(ctx, "Exercice créé.", "/exercices");
}

Reponse cloturer(Contexte& ctx) {
  const auto ex = rirudu::lire_exercice(ctx.db, ctx.id("exid"));
  if (!ex || ex->statut != "ouvert") return refuser(ctx, MSG_INTROUVABLE, "/exercices");
  int64_t nouveau = 0;
  try {
    services::sauvegardes::sauvegarde_prealable(ctx.users, ctx.dossier, "clôturé");
    nouveau = rirudu::cloturer_exercice(ctx.db, *ex);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/exercices");
  }
  ctx.session.definir("exercice_id", nouveau);
  return reussir(ctx,
                 "Exercice clôturé : à-nouveaux générés sur le nouvel exercice." +
                     rirudu::mention_empreinte(ctx.db, *ex),
                 "/exercices");
}

}  // namespace

void enregistrer_exercices(Routeur& r) {
  r.get("/exercices", liste);
  r.post("/exercices/nouveau", creer);
  r.post("/exercices/<int:exid>/cloturer", cloturer);
  r.menu({"Comptabilité", "Exercices", "/exercices", 150});
}

}  // namespace web::routes
