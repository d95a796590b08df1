// The chart of accounts: search, accounts added by the users, deletion of unused ones.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "web/pipeline.hpp"
#include "web/routes/bornes_textes.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

// Shows the chart of accounts with a search, and lets users add accounts and delete unused ones.
// The page works out which accounts can be deleted, but that only drives the display: the deletion
// tests the same conditions again in its own statement. Both writes commit on success and roll
// back when the database refuses the insertion or nothing was deleted.
constexpr std::string_view MSG_NUMERO = "Numéro invalide : 2 à 8 chiffres, classes 1 à 8.";
constexpr std::string_view MSG_INTITULE = "L'intitulé est obligatoire.";
constexpr std::string_view MSG_SUPPRESSION =
    "Suppression impossible : compte du plan SYSCOHADA ou déjà mouvementé.";

// An account added by hand: 2 to 8 decimal digits, class 1 to 8 (no parent account needed).
bool numero_valide(std::string_view numero) {
  // The length comes first, so that front() has a character to read. "6011" passes; "6" is too
  // short and "90" has a class out of range.
  if (numero.size() < 2 || numero.size() > 8) return false;
  if (!std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return numero.front() >= '1' && numero.front() <= '8';
}

Reponse plan(Contexte& ctx) {
  // An empty search returns the whole chart. "60" finds 601 and 6011, and also any title
  // containing "60".
  const std::string q = sans_blancs(ctx.champ_ou("q"));
  // The number begins with q, or the title contains it (lower() folds ASCII letters only).
  auto rows = ctx.db.lignes(
      "SELECT * FROM compte WHERE ?1 = '' OR substr(numero, 1, length(?1)) = ?1 "
      "OR instr(lower(intitule), lower(?1)) > 0 ORDER BY numero",
      {q});
  // The used accounts are collected in one pass, so the loop below needs no query per account.
  std::set<std::string> utilises;
  ctx.db.parcourir("SELECT DISTINCT compte FROM ligne", {},
                   [&](const core::db::Curseur& c) { utilises.emplace(c.texte(0)); });

  const bool peut_supprimer = _role_autorise("/plan/supprimer", "POST", ctx.role());
  nlohmann::json comptes = nlohmann::json::array();
  for (const auto& r : rows) {
    nlohmann::json c = r;
    // A systeme that is null or not an integer counts as not system, in line with the "IS NOT 1"
    // of the deletion.
    const bool systeme = r["systeme"].is_number_integer() && r["systeme"].get<int64_t>() == 1;
    const bool utilise = utilises.count(r["numero"].get<std::string>()) > 0;
    c["est_systeme"] = systeme;
    c["utilise"] = utilise;
    c["supprimable"] = peut_supprimer && !systeme && !utilise;
    comptes.push_back(std::move(c));
  }
  return page("plan.html", {{"titre", "Plan comptable"},
                            {"rows", rows},
                            {"comptes", comptes},
                            {"nb", comptes.size()},
                            {"a_comptes", !comptes.empty()},
                            {"q", q},
                            {"utilises", utilises},
                            {"peut_creer", _role_autorise("/plan/nouveau", "POST", ctx.role())}});
}

Reponse nouveau(Contexte& ctx) {
  const std::string numero = sans_blancs(ctx.champ_ou("numero"));
  const std::string intitule = sans_blancs(ctx.champ_ou("intitule"));
  // The search text only feeds the return address: an over-long one gives the whole chart.
  const std::string q = ctx.champ_ou("q");
  // The search goes back into the address, encoded, so that the user returns to the same filtered
  // list after a success or a refusal.
  const std::string retour =
      nb_caracteres(q) > LONGUEUR_CODE ? std::string("/plan") : "/plan?q=" + encoder_requete(q);
  if (!numero_valide(numero)) return refuser(ctx, MSG_NUMERO, retour);
  if (intitule.empty()) return refuser(ctx, MSG_INTITULE, retour);
  try {
    borner(intitule, LONGUEUR_NOM, "Intitulé");
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
  try {
    // The class is the first digit: '6' - '0' gives 6, which numero_valide has limited to 1 to 8.
    // systeme is 0, so the account can be deleted later while unused.
    ctx.db.executer("INSERT INTO compte (numero, intitule, classe, systeme) VALUES (?, ?, ?, 0)",
                    {numero, intitule, numero.front() - '0'});
    ctx.db.commit();
  } catch (const core::db::ErreurBase& e) {
    // A duplicate number is detected by the table's constraint rather than by a prior query, so
    // two simultaneous additions cannot both pass. Other database errors are left to the caller.
    if (e.code != SQLITE_CONSTRAINT) throw;
    ctx.db.rollback();
    return refuser(ctx, fmt::format("Le compte {} existe déjà.", numero), retour);
  }
  return reussir(ctx, fmt::format("Compte {} créé.", numero), retour);
}

// One statement tests and deletes, so that a line posted meanwhile cannot slip in between.
Reponse supprimer(Contexte& ctx) {
  const std::string numero = ctx.champ_ou("numero");
  const int64_t supprimes = ctx.db.executer(
      "DELETE FROM compte WHERE numero = ?1 AND systeme IS NOT 1 "
      "AND NOT EXISTS (SELECT 1 FROM ligne WHERE compte = ?1)",
      {numero});
  // No row deleted covers an unknown number as well as a system or used account; the three get the
  // same message.
  if (supprimes == 0) {
    ctx.db.rollback();
    return refuser(ctx, MSG_SUPPRESSION, "/plan");
  }
  ctx.db.commit();
  return reussir(ctx, fmt::format("Compte {} supprimé.", numero), "/plan");
}

}  // namespace

void enregistrer_plan(Routeur& r) {
  r.get("/plan", plan);
  r.post("/plan/nouveau", nouveau);
  r.post("/plan/supprimer", supprimer);
  r.menu({"Comptabilité", "Plan comptable", "/plan", 80});
}

}  // namespace web::routes
