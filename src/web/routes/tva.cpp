// The monthly VAT return of the current fiscal year and the entry that centralises it.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

// Shows the VAT return of one month and posts the entry that centralises it. The page replaces an
// unusable year or month with a default, whereas the post, which writes, refuses it. The page
// recognises a month already centralised by the entry's journal and exact label, so the label it
// builds has to stay identical to the one on the stored entry.
constexpr std::string_view MSG_CENTRALISEE = "Écriture de centralisation TVA générée (brouillard).";
constexpr std::string_view MSG_MOIS_ILLISIBLE =
    "Indiquez l'année et le mois à centraliser en chiffres (par exemple 2026 et 3).";
constexpr std::string_view MSG_ANNEE_INVALIDE = "Année invalide.";

// The range keeps years within the four digits of the ISO dates built below and makes the casts to
// int lossless.
bool annee_valide(int64_t a) { return a >= 1 && a <= 9999; }
bool mois_valide(int64_t m) { return m >= 1 && m <= 12; }

std::string chemin_tva(int64_t annee, int64_t mois) {
  return fmt::format("/tva?annee={}&mois={}", annee, mois);
}

// The accounts of one side of the return, as rows of the page.
json lignes_detail(const rirudu::Mouvements& detail, bool au_credit) {
  // The sign is chosen so that the usual direction is positive on either side: collected tax with
  // credit 18000 and debit 3000 gives 15000, deductible tax with debit 5000 and no credit gives
  // 5000.
  json lignes = json::array();
  for (const auto& [numero, m] : detail)
    lignes.push_back({{"numero", numero},
                      {"intitule", m.intitule},
                      {"debit", m.debit},
                      {"credit", m.credit},
                      {"solde", au_credit ? m.credit - m.debit : m.debit - m.credit}});
  return lignes;
}

// The state of a month in the list of the year: "a_centraliser", "centralisee" or "rien".
std::string etat_mois(const rirudu::DeclarationTva& d) {
  if (d.a_centraliser) return "a_centraliser";
  return d.centralisations.empty() ? "rien" : "centralisee";
}

// The months of the fiscal year with their state and figures, each linking to its return.
json liste_mois(const std::vector<rirudu::DeclarationTva>& annee, int annee_vue, int mois_vue) {
  static const std::map<std::string, std::string> libelles = {
      {"a_centraliser", "À centraliser"}, {"centralisee", "Centralisée"}, {"rien", "Aucune TVA"}};
  json lignes = json::array();
  for (const auto& d : annee) {
    std::string etat = etat_mois(d);
    std::string libelle = libelles.at(etat);
    if (etat == "a_centraliser" && !d.centralisations.empty()) libelle = "À compléter";
    lignes.push_back({{"label", core::utils::mois_label(d.annee, d.mois)},
                      {"lien", chemin_tva(d.annee, d.mois)},
                      {"cle", fmt::format("{:04d}-{:02d}", d.annee, d.mois)},
                      {"etat", std::move(etat)},
                      {"etat_libelle", std::move(libelle)},
                      {"tva_due", d.tva_due},
                      {"credit_tva", d.credit_tva},
                      {"courant", d.annee == annee_vue && d.mois == mois_vue}});
  }
  return lignes;
}

// Default year: today's when today lies within the fiscal year, otherwise the year of its
// last day. Default month: today's. A month outside 1 to 12 counts as unreadable.
// True when a figure of the return reached the bound of the sums: it is shown capped.
bool plafonnee(const rirudu::DeclarationTva& d) {
  for (const int64_t v : {d.collectee, d.deductible, d.credit_reporte, d.tva_due, d.credit_tva})
    if (rirudu::est_sature(v)) return true;
  for (const auto* detail : {&d.collectee_detail, &d.deductible_detail})
    for (const auto& [compte, m] : *detail)
      if (rirudu::est_sature(m.debit) || rirudu::est_sature(m.credit)) return true;
  return false;
}

Reponse tva_page(Contexte& ctx) {
  const auto today = core::utils::aujourdhui();
  int64_t annee_defaut = today.annee;
  if (ctx.exercice) {
    const std::string jour = core::utils::iso(today);
    const bool dans_exercice = ctx.exercice->date_debut <= jour && jour <= ctx.exercice->date_fin;
    const auto fin = core::utils::lire_date(ctx.exercice->date_fin);
    if (!dans_exercice && fin) annee_defaut = fin->annee;
  }
  const auto a = ctx.entier_facultatif("annee");
  const auto m = ctx.entier_facultatif("mois");
  const int annee = static_cast<int>(a && annee_valide(*a) ? *a : annee_defaut);
  const int mois = static_cast<int>(m && mois_valide(*m) ? *m : today.mois);
  const std::string label = core::utils::mois_label(annee, mois);

  json vue = selecteur_mois("/tva", annee, mois);
  vue.update({{"annee", annee}, {"mois", mois}, {"label", label}});
  vue["titre"] = "Déclaration de TVA — " + label;
  if (!ctx.exercice) return page("tva.html", vue);
  const rirudu::Exercice& ex = *ctx.exercice;

  // One read of the year's VAT gives the list and, for a month of the year, its return.
  const auto annee_tva = rirudu::declarations_tva(ctx.db, ex);
  const auto vu = std::find_if(annee_tva.begin(), annee_tva.end(),
                               [&](const auto& d) { return d.annee == annee && d.mois == mois; });
  const auto dec =
      vu != annee_tva.end() ? *vu : rirudu::declaration_tva(ctx.db, ex.id, annee, mois);
  const std::string debut_mois = fmt::format("{:04d}-{:02d}-01", annee, mois);
  const std::string fin_mois = fmt::format("{:04d}-{:02d}-31", annee, mois);
  vue["dec"] = dec;
  vue["collectee_lignes"] = lignes_detail(dec.collectee_detail, true);
  vue["deductible_lignes"] = lignes_detail(dec.deductible_detail, false);
  vue["a_collectee"] = !dec.collectee_detail.empty();
  vue["a_deductible"] = !dec.deductible_detail.empty();
  vue["due"] = dec.tva_due > 0;
  vue["credit"] = dec.credit_tva > 0;
  vue["a_report"] = dec.credit_reporte > 0;
  vue["a_centraliser"] = dec.a_centraliser;
  vue["centralisee"] = !dec.centralisations.empty();
  vue["a_completer"] = dec.a_centraliser && !dec.centralisations.empty();
  vue["hors_exercice"] = fin_mois < ex.date_debut || debut_mois > ex.date_fin;
  vue["mois_tva"] = liste_mois(annee_tva, annee, mois);
  vue["plafonne"] = plafonnee(dec);
  return page("tva.html", std::move(vue));
}

Reponse centraliser(Contexte& ctx) {
  const auto annee = ctx.entier_facultatif("annee");
  const auto mois = ctx.entier_facultatif("mois");
  // There is no month to return to yet, so this refusal leads to the plain page.
  if (!annee || !mois) return refuser(ctx, MSG_MOIS_ILLISIBLE, "/tva");
  // Built before the ranges are checked, so the link may carry a month such as 13; tva_page then
  // shows its default instead.
  const std::string retour = chemin_tva(*annee, *mois);
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour);
  if (!annee_valide(*annee)) return refuser(ctx, MSG_ANNEE_INVALIDE, retour);
  if (!mois_valide(*mois)) return refuser(ctx, "Mois invalide.", retour);
  try {
    // The casts rely on the range checks above.
    const int64_t id = rirudu::centraliser_tva(ctx.db, *ctx.exercice, static_cast<int>(*annee),
                                               static_cast<int>(*mois));
    // Success opens the generated entry rather than the return.
    return reussir(ctx, MSG_CENTRALISEE, "/ecritures/" + std::to_string(id));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

}  // namespace

void enregistrer_tva(Routeur& r) {
  r.get("/tva", tva_page);
  r.post("/tva/centraliser", centraliser);
  r.menu({"Comptabilité", "TVA", "/tva", 130});
}

}  // namespace web::routes
