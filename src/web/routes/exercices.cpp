// Fiscal years: the list, the creation of a year by hand and the year-end closing.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/sauvegardes.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;

constexpr std::string_view MSG_INTROUVABLE = "Exercice introuvable ou déjà clôturé.";

// The allocation panel of the last closed year: its figures, and whether it waits for its
// allocation entry or names the one posted.
nlohmann::json vue_affectation(Contexte& ctx, const rirudu::PropositionAffectation& p) {
  nlohmann::json a = {
      {"exercice", p.exercice.libelle},
      {"suivant", p.suivant.libelle},
      {"resultat", p.resultat},
      {"benefice", p.resultat > 0},
      {"perte", -p.resultat},
      {"capital", p.capital},
      {"reserve_legale_acquise", p.reserve_legale_acquise},
      {"plafond_reserve_legale", p.plafond_reserve_legale},
      {"reserve_legale_due", p.reserve_legale},
      {"pertes_anterieures", p.pertes_anterieures},
      {"report_anterieur", p.report_anterieur},
      {"report_minimum", p.report_minimum},
      {"a_report_minimum", p.report_minimum > 0},
      {"peut_affecter", _role_autorise("/exercices/affectation", "POST", ctx.role())}};
  if (p.ecriture_id)
    a["ecriture"] = {{"id", *p.ecriture_id},
                     {"piece", p.ecriture_piece},
                     {"date", p.ecriture_date},
                     {"brouillard", p.ecriture_statut == "brouillard"}};
  return a;
}

// The values the two forms of the page open with: an empty new year, and the proposal of
// the allocation (its date today, brought inside the year that holds the carry-forward).
nlohmann::json valeurs_proposees(const std::optional<rirudu::PropositionAffectation>& p) {
  namespace u = core::utils;
  nlohmann::json v = {{"libelle", ""}, {"date_debut", ""}, {"date_fin", ""}};
  if (!p || p->ecriture_id) return v;
  const std::string jour = u::iso(u::aujourdhui());
  v.update({{"date", std::min(std::max(jour, p->suivant.date_debut), p->suivant.date_fin)},
            {"reserve_legale", u::fmt_montant(p->reserve_legale)},
            {"autres_reserves", "0"},
            {"dividendes", "0"},
            {"report", u::fmt_montant(p->report)}});
  return v;
}

// The years come from the page context (`exercices`, latest first, and `ex`); the page adds
// what the template cannot compute: which years are open and which one is the current one,
// and the allocation of the last closed year's result. The forms read `saisi` and `erreur`
// (see refuser_formulaire), here the proposal.
nlohmann::json vue_exercices(Contexte& ctx) {
  nlohmann::json annees = nlohmann::json::array();
  for (const auto& e : ctx.db.lignes("SELECT * FROM exercice ORDER BY date_debut DESC, id DESC")) {
    nlohmann::json a = e;
    a["ouvert"] = e["statut"] == "ouvert";
    a["courant"] = ctx.exercice && e["id"] == ctx.exercice->id;
    annees.push_back(std::move(a));
  }
  nlohmann::json vue = {
      {"titre", "Exercices"},
      {"a_annees", !annees.empty()},
      {"annees", annees},
      {"peut_creer", _role_autorise("/exercices/nouveau", "POST", ctx.role())},
      {"peut_cloturer", _role_autorise("/exercices/0/cloturer", "POST", ctx.role())}};
  const auto p = rirudu::proposition_affectation(ctx.db);
  if (p) vue["affectation"] = vue_affectation(ctx, *p);
  vue.update(saisie_de(valeurs_proposees(p)));
  return vue;
}

// The page shown again after the refusal `e` of one of its forms: that form as typed, the
// other one as proposed.
Page refuser_exercices(Contexte& ctx, const core::ErreurValidation& e) {
  nlohmann::json vue = vue_exercices(ctx);
  const nlohmann::json tape = saisie_du_formulaire(ctx);
  for (const char* cle : {"saisi", "choisi"}) vue[cle].update(tape[cle]);
  return refuser_formulaire(ctx, "exercices.html", std::move(vue), e);
}

Reponse liste(Contexte& ctx) { return page("exercices.html", vue_exercices(ctx)); }

Reponse creer(Contexte& ctx) {
  try {
    rirudu::creer_exercice(ctx.db, ctx.champ_ou("libelle"), sans_blancs(ctx.champ_ou("date_debut")),
                           sans_blancs(ctx.champ_ou("date_fin")));
  } catch (const core::ErreurValidation& e) {
    return refuser_exercices(ctx, e);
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

// The allocation is posted as a draft and the accountant lands on it; a refusal shows the
// page again with what was typed and the message at its field.
Reponse affecter(Contexte& ctx) {
  rirudu::SaisieAffectation saisie{ctx.champ_ou("date"), ctx.champ_ou("reserve_legale"),
                                   ctx.champ_ou("autres_reserves"), ctx.champ_ou("dividendes"),
                                   ctx.champ_ou("report")};
  try {
    const int64_t eid = rirudu::affecter_resultat(ctx.db, saisie);
    return reussir(
        ctx,
        "Affectation du résultat enregistrée en brouillard : validez l'écriture une fois "
        "la décision des associés prise.",
        "/ecritures/" + std::to_string(eid));
  } catch (const core::ErreurValidation& e) {
    return refuser_exercices(ctx, e);
  }
}

}  // namespace

void enregistrer_exercices(Routeur& r) {
  r.get("/exercices", liste);
  r.post("/exercices/nouveau", creer);
  // The page of a refused creation answers at this path, as for the allocation.
  r.get("/exercices/nouveau", [](Contexte&) { return rediriger("/exercices"); });
  r.post("/exercices/affectation", affecter);
  // The page of a refused allocation answers at this path: a reload or a change of year
  // comes back to the fiscal years.
  r.get("/exercices/affectation", [](Contexte&) { return rediriger("/exercices"); });
  r.post("/exercices/<int:exid>/cloturer", cloturer);
  r.menu({"Comptabilité", "Exercices", "/exercices", 150});
}

}  // namespace web::routes
