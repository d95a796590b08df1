// Fiscal years: the list, the creation of a year by hand and the year-end closing.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;

constexpr std::string_view MSG_INTROUVABLE = "Exercice introuvable ou déjà clôturé.";

// The fields of the allocation form, in their order on the page.
constexpr std::array<std::string_view, 5> CHAMPS_AFFECTATION = {
    "date", "reserve_legale", "autres_reserves", "dividendes", "report"};

// The allocation panel of the last closed year: its figures, and the form filled with the
// proposal, or with what was typed when `refus` says why it was refused (at its field).
nlohmann::json vue_affectation(Contexte& ctx, const rirudu::PropositionAffectation& p,
                               const rirudu::ErreurAffectation* refus) {
  namespace u = core::utils;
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
  if (refus)
    a["erreur_" + (refus->champ().empty() ? std::string("formulaire") : refus->champ())] =
        refus->what();
  if (p.ecriture_id) {
    a["ecriture"] = {{"id", *p.ecriture_id},
                     {"piece", p.ecriture_piece},
                     {"date", p.ecriture_date},
                     {"brouillard", p.ecriture_statut == "brouillard"}};
    return a;
  }
  nlohmann::json saisie;
  if (refus) {
    for (const auto champ : CHAMPS_AFFECTATION) saisie[std::string(champ)] = ctx.champ_ou(champ);
  } else {
    const std::string jour = u::iso(u::aujourdhui());
    saisie = {{"date", std::min(std::max(jour, p.suivant.date_debut), p.suivant.date_fin)},
              {"reserve_legale", u::fmt_montant(p.reserve_legale)},
              {"autres_reserves", "0"},
              {"dividendes", "0"},
              {"report", u::fmt_montant(p.report)}};
  }
  a["saisie"] = std::move(saisie);
  return a;
}

// The years come from the page context (`exercices`, latest first, and `ex`); the page adds
// what the template cannot compute: which years are open and which one is the current one,
// and the allocation of the last closed year's result.
Page page_exercices(Contexte& ctx, const rirudu::ErreurAffectation* refus = nullptr) {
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
  if (const auto p = rirudu::proposition_affectation(ctx.db))
    vue["affectation"] = vue_affectation(ctx, *p, refus);
  return Page{"exercices.html", std::move(vue), refus ? 422 : 200};
}

Reponse liste(Contexte& ctx) { return page_exercices(ctx); }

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
    nouveau = rirudu::cloturer_exercice(ctx.db, *ex);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/exercices");
  }
  ctx.session.definir("exercice_id", nouveau);
  return reussir(ctx, "Exercice clôturé : à-nouveaux générés sur le nouvel exercice.",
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
  } catch (const rirudu::ErreurAffectation& e) {
    return page_exercices(ctx, &e);
  }
}

}  // namespace

void enregistrer_exercices(Routeur& r) {
  r.get("/exercices", liste);
  r.post("/exercices/nouveau", creer);
  r.post("/exercices/affectation", affecter);
  // The page of a refused allocation answers at this path: a reload or a change of year
  // comes back to the fiscal years.
  r.get("/exercices/affectation", [](Contexte&) { return rediriger("/exercices"); });
  r.post("/exercices/<int:exid>/cloturer", cloturer);
  r.menu({"Comptabilité", "Exercices", "/exercices", 150});
}

}  // namespace web::routes
