/*
 * Prints a trial balance or a general ledger as one HTML stream. Each print function first builds
 * the view common to all sheets, then hands the stream a callback that owns this view and the data
 * it needs, so nothing in it refers to the request context. The callback lets a service cut the
 * rows into sheets; each sheet is turned into a view, rendered over the common one and added to a
 * buffer that is sent piece by piece. The rows per sheet must be set in the LivreImprime
 * beforehand, since both the size check and the cutting rely on them.
 */
#include "web/routes/livres_imprimes.hpp"

#include <fmt/format.h>

#include <functional>
#include <string_view>

#include "core/utils.hpp"
#include "web/impression.hpp"
#include "web/rendu.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

constexpr std::string_view TYPE_HTML = "text/html; charset=utf-8";
// The document goes to the browser in pieces of about this size.
constexpr size_t MORCEAU = 64 * 1024;

// What the opening, every sheet and the end of a printed book share.
json vue_commune(Contexte& ctx, const LivreImprime& livre, bool paysage) {
  // The company with the lowest id is the one printed; with no row, lignes_societe receives an
  // empty object.
  const auto entreprise =
      ctx.db.ligne("SELECT raison_sociale, ncc, rccm FROM entreprise ORDER BY id LIMIT 1");
  const std::string imprime =
      "Imprimé le " + core::utils::fmt_date(core::utils::iso(core::utils::aujourdhui()));
  return {{"titre", livre.titre},
          {"societe", lignes_societe(entreprise ? json(*entreprise) : json::object())},
          {"exercice", ligne_exercice(livre.exercice.date_debut, livre.exercice.date_fin)},
          {"selection", livre.selection},
          {"provisoire", livre.provisoire},
          {"mention_provisoire", MENTION_PROVISOIRE},
          {"retour", livre.retour},
          {"paysage", paysage},
          {"style_impression", style_impression({{}, {}, imprime, false})}};
}

// One sheet of a book: its template and its view.
using Feuille = std::function<void(std::string_view gabarit, const json& vue)>;

// Writes a book to `envoyer`: its opening, then each sheet that `feuilles` hands to the
// Feuille it receives, then its end.
void ecrire_livre(const json& commune, const Flux::Envoyer& envoyer,
                  const std::function<void(const Feuille&)>& feuilles) {
  std::string tampon;
  // Refers to the local buffer, so a Feuille must not be kept after ecrire_livre returns.
  const Feuille ajouter = [&](std::string_view gabarit, const json& vue) {
    // The sheet's keys are laid over a fresh copy of the common view: they win over common keys of
    // the same name, and nothing of one sheet stays for the next.
    json v = commune;
    v.update(vue);
    tampon += rendre(gabarit, v);
    // Tested after a whole sheet is added, so a sheet is never split between two pieces and a
    // piece may exceed the threshold: 60 KiB held plus a sheet of 10 KiB leave as 70 KiB.
    if (tampon.size() >= MORCEAU) {
      envoyer(tampon);
      tampon.clear();
    }
  };
  ajouter("livre_debut.html", json::object());
  feuilles(ajouter);
  ajouter("livre_fin.html", json::object());
  // Sends what stayed below the threshold; without it the end of the book would be lost.
  envoyer(tampon);
}

json mouvements(const rirudu::MouvementsFeuille& m) {
  return {{"debit", m.debit}, {"credit", m.credit}};
}

json vue_feuille_balance(const rirudu::FeuilleBalance& f) {
  json lignes = json::array();
  for (const auto& l : f.lignes) lignes.push_back(l);
  json vue = {{"lignes", std::move(lignes)},
              {"total_page", f.page},
              {"cumul", f.a_reporter},
              {"derniere", f.derniere}};
  // The first sheet has no sheet before it, so its view has no `report` key.
  if (f.numero > 1) vue["report"] = f.report;
  return vue;
}

// `a_nouveau`: the label of the balance brought forward above the first sheet's rows, empty
// when the ledger starts with the year.
json vue_feuille_grand_livre(const rirudu::FeuilleGrandLivre& f, const std::string& a_nouveau) {
  json rows = json::array();
  for (size_t i = 0; i < f.rows.size(); ++i) {
    const auto& r = f.rows[i];
    json j = r;
    // `comptes` runs parallel to `rows`: the entry at index i belongs to the row at index i.
    j["compte"] = f.comptes[i];
    j["tiers_nom"] = r.tiers_nom.value_or("");
    j["brouillard"] = r.statut == "brouillard";
    j["a_debit"] = r.debit != 0;
    j["a_credit"] = r.credit != 0;
    rows.push_back(std::move(j));
  }
  json cumul = mouvements(f.a_reporter);
  cumul["solde"] = f.solde_a_reporter;
  json vue = {{"rows", std::move(rows)},
              {"total_page", mouvements(f.page)},
              {"cumul", std::move(cumul)},
              {"derniere", f.derniere}};
  // From the second sheet on, the line above the rows carries movements and balance. On the first,
  // a ledger that starts at a given date shows only a balance, hence `mouvements` false and no
  // debit or credit; otherwise there is no such line.
  if (f.numero > 1) {
    vue["report"] = mouvements(f.report);
    vue["report"].update({{"libelle", "Report"}, {"mouvements", true}, {"solde", f.solde_reporte}});
  } else if (!a_nouveau.empty()) {
    vue["report"] = {{"libelle", a_nouveau}, {"mouvements", false}, {"solde", f.solde_reporte}};
  }
  return vue;
}

}  // namespace

int64_t lignes_par_feuille(const Contexte& ctx, int64_t maximum) {
  const auto n = ctx.entier_facultatif("lignes");
  // Out of range does not mean the nearest bound: with a maximum of 52, both 4 and 53 give 52.
  return n && *n >= LIGNES_FEUILLE_MIN && *n <= maximum ? *n : maximum;
}

std::optional<Reponse> refus_trop_de_feuilles(Contexte& ctx, const LivreImprime& livre,
                                              int64_t nb_lignes) {
  // At 52 rows a sheet the limit is 1000 * 52 = 52 000 rows: 52 000 pass, 52 001 are refused. With
  // `lignes_par_feuille` left at 0, one row would be enough for a refusal.
  if (nb_lignes <= FEUILLES_MAX * livre.lignes_par_feuille) return std::nullopt;
  return refuser(
      ctx,
      fmt::format("Ce document dépasserait {} feuilles ({} lignes) : l'impression s'arrête là. "
                  "Réduisez la sélection (un compte plus précis, une période plus courte) ou "
                  "téléchargez-le en CSV ou en Excel.",
                  core::utils::fmt_montant(FEUILLES_MAX),
                  core::utils::fmt_montant(FEUILLES_MAX * livre.lignes_par_feuille)),
      livre.retour);
}

Reponse imprimer_balance(Contexte& ctx, LivreImprime livre, rirudu::Balance b) {
  // The balance is already computed and moves into the callback, which therefore leaves its
  // connection unused.
  return afficher_en_flux(
      std::string(TYPE_HTML), ctx.dossier,
      [commune = vue_commune(ctx, livre, false), par_feuille = livre.lignes_par_feuille,
       b = std::move(b)](core::db::Connexion&, const Flux::Envoyer& envoyer) {
        ecrire_livre(commune, envoyer, [&](const Feuille& feuille) {
          rirudu::feuilles_balance(b, par_feuille, [&](const rirudu::FeuilleBalance& f) {
            feuille("feuille_balance.html", vue_feuille_balance(f));
          });
        });
      });
}

Reponse imprimer_grand_livre(Contexte& ctx, LivreImprime livre, rirudu::SelectionGrandLivre sel) {
  // Taken from `sel` before it is moved into the callback below.
  const std::string a_nouveau =
      sel.date_min.empty() ? "" : "Solde reporté au " + core::utils::fmt_date(sel.date_min);
  return afficher_en_flux(
      std::string(TYPE_HTML), ctx.dossier,
      [commune = vue_commune(ctx, livre, true), par_feuille = livre.lignes_par_feuille,
       exercice_id = livre.exercice.id, sel = std::move(sel),
       a_nouveau](core::db::Connexion& con, const Flux::Envoyer& envoyer) {
        ecrire_livre(commune, envoyer, [&](const Feuille& feuille) {
          rirudu::feuilles_grand_livre(
              con, exercice_id, sel, par_feuille, [&](const rirudu::FeuilleGrandLivre& f) {
                feuille("feuille_grand_livre.html", vue_feuille_grand_livre(f, a_nouveau));
              });
        });
      });
}

}  // namespace web::routes
