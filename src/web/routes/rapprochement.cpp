// Bank reconciliation: the statement upload, the two lists of unpointed items, the automatic
// and manual pointing and its undoing, the balances and their gap.
#include <algorithm>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/rapprochement.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rappro = services::rapprochement;
using nlohmann::json;

// Shows the reconciliation of one bank account and handles the posts that import a statement,
// match its lines with entries, automatically or by hand, and undo a match. The handlers read the
// form, leave the matching to services::rapprochement and return to the account they came from.
// The balances and the automatic matching need a fiscal year; the import and the manual actions do
// not ask for one.
constexpr int64_t LIGNES_MONTREES = 500;
constexpr std::string_view COMPTE_DEFAUT = "5211";

// The account of the page and of the redirect links: digits only, so that it can stand in the
// page's link; anything else shows the default account.
std::string compte_demande(const Contexte& ctx) {
  const std::string c = sans_blancs(ctx.champ_ou("compte", COMPTE_DEFAUT));
  // ASCII digits only, 30 at most: "5212" is kept, while "52A1" or an empty field gives 5211.
  const bool chiffres = !c.empty() && c.size() <= 30 && std::all_of(c.begin(), c.end(), [](char x) {
    return x >= '0' && x <= '9';
  });
  return chiffres ? c : std::string(COMPTE_DEFAUT);
}

// The account a post acts on: the form's value as typed, which the services check.
std::string compte_du_formulaire(const Contexte& ctx) {
  // Falling back on the default here, as compte_demande does, would apply to 5211 an action meant
  // for another account.
  return sans_blancs(ctx.champ_ou("compte", ""));
}

// The digits-only account needs no URL escaping. After a post with an unreadable account, the link
// leads to the default one.
std::string retour(const Contexte& ctx) { return "/rapprochement?compte=" + compte_demande(ctx); }

Reponse page_rapprochement(Contexte& ctx) {
  const std::string compte = compte_demande(ctx);
  json comptes = json::array();
  for (const auto& c : rappro::comptes_bancaires(ctx.db))
    comptes.push_back(
        {{"numero", c.numero}, {"intitule", c.intitule}, {"choisi", c.numero == compte}});
  json vue = {{"titre", "Rapprochement bancaire"},
              {"compte", compte},
              {"comptes", comptes},
              {"a_comptes", !comptes.empty()},
              {"peut_agir", _role_autorise("/rapprochement/auto", "POST", ctx.role())}};
  // Without a fiscal year the view carries neither "etat" nor "limite".
  if (ctx.exercice) {
    const auto etat = rappro::etat_rapprochement(ctx.db, compte, ctx.exercice->id, LIGNES_MONTREES);
    json e = etat;
    // The sign gives the direction: an amount of 15000 is money in, -15000 is not, and neither is
    // zero.
    for (auto& l : e["non_pointes_releve"]) l["entree"] = l["montant"].get<int64_t>() > 0;
    e["a_pointes"] = etat.nb_pointes > 0;
    // The counter is compared with the limit handed to the service: 500 matched lines leave the
    // flag false, 501 set it. The two other lists follow the same rule below.
    e["tronque_pointes"] = etat.nb_pointes > LIGNES_MONTREES;
    e["a_releve"] = etat.nb_non_pointes_releve > 0;
    e["a_rirudu"] = etat.nb_non_pointes_rirudu > 0;
    e["tronque_releve"] = etat.nb_non_pointes_releve > LIGNES_MONTREES;
    e["tronque_rirudu"] = etat.nb_non_pointes_rirudu > LIGNES_MONTREES;
    e["a_ecart"] = etat.ecart != 0;
    // True when there is no statement line at all, whereas a_releve is also false once all lines
    // are matched.
    e["vide"] = etat.nb_releve == 0;
    vue["etat"] = e;
    vue["limite"] = LIGNES_MONTREES;
  }
  return page("rapprochement.html", vue);
}

Reponse importer(Contexte& ctx) {
  const std::string compte = compte_du_formulaire(ctx);
  const auto* f = ctx.fichier("fichier");
  if (!f) return refuser(ctx, "Choisissez le fichier du relevé (CSV) à importer.", retour(ctx));
  int64_t nombre = 0;
  try {
    nombre = rappro::importer_releve(ctx.db, compte, f->content);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour(ctx));
  }
  // Reached only after a successful import; the journal line goes in before the commit so that
  // both are stored together.
  core::db::journaliser(ctx.db, "import_releve", fmt::format("{} : {} lignes", compte, nombre));
  ctx.db.commit();
  return reussir(ctx, fmt::format("{} ligne(s) de relevé importée(s).", nombre), retour(ctx));
}

Reponse automatique(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour(ctx));
  int64_t n = 0;
  try {
    n = rappro::pointage_auto(ctx.db, compte_du_formulaire(ctx), ctx.exercice->id);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour(ctx));
  }
  // Finding no pair is still a success here, reported as 0.
  return reussir(ctx, fmt::format("{} pointage(s) automatique(s) par montant.", n), retour(ctx));
}

Reponse pointer(Contexte& ctx) {
  const auto releve = ctx.entier_facultatif("releve_id");
  const auto ligne = ctx.entier_facultatif("ligne_id");
  // Both ids must be present before they are dereferenced below; one without the other does not
  // define a match.
  if (!releve || !ligne)
    return refuser(ctx, "Sélectionnez une ligne de relevé ET une écriture.", retour(ctx));
  try {
    rappro::pointer(ctx.db, *releve, *ligne);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour(ctx));
  }
  return reussir(ctx, "Ligne pointée.", retour(ctx));
}

Reponse depointer(Contexte& ctx) {
  const auto releve = ctx.entier_facultatif("releve_id");
  if (!releve) return refuser(ctx, "Sélectionnez une ligne de relevé.", retour(ctx));
  // The statement line alone identifies the match to undo, so no entry id is asked for.
  rappro::depointer(ctx.db, *releve);
  return reussir(ctx, "Pointage annulé.", retour(ctx));
}

}  // namespace

void enregistrer_rapprochement(Routeur& r) {
  r.get("/rapprochement", page_rapprochement);
  r.post("/rapprochement/importer", importer);
  r.post("/rapprochement/auto", automatique);
  r.post("/rapprochement/pointer", pointer);
  r.post("/rapprochement/depointer", depointer);
  r.menu({"Comptabilité", "Rapprochement bancaire", "/rapprochement", 135});
}

}  // namespace web::routes
