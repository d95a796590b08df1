// The home page of a company file (the dashboard of its current fiscal year) and the choice
// of the session's fiscal year.
//
// The dashboard reads the year once whatever its length, for the key figures and the monthly
// series together, plus the VAT of the current month, the eight latest entries and the number
// of drafts: a handful of queries per visit, none per month.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/sauvegardes.hpp"
#include "web/graphique.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

constexpr int NB_RECENTES = 8;

// The six key figures as the cards of the page show them, each leading to its detail.
json cartes_indicateurs(const rirudu::Indicateurs& k) {
  struct Carte {
    const char* libelle;
    int64_t montant;
    const char* lien;
  };
  const Carte cartes[] = {
      {"Trésorerie", k.tresorerie, "/grand-livre?compte=5"},
      {"Chiffre d'affaires", k.ca, "/grand-livre?compte=70"},
      {"Charges", k.charges, "/balance?classe=6"},
      {"Résultat", k.resultat, "/balance"},
      {"Clients", k.clients, "/grand-livre?compte=411"},
      {"Fournisseurs", k.fournisseurs, "/grand-livre?compte=401"},
  };
  json liste = json::array();
  for (const auto& c : cartes)
    liste.push_back({{"libelle", c.libelle},
                     {"montant", c.montant},
                     {"negatif", c.montant < 0},
                     {"lien", c.lien}});
  return liste;
}

// The monthly income and expenses as a bar chart, the month abbreviated under each pair of
// bars and the year under the first month and under every January.
std::string graphique_mensuel(const std::vector<rirudu::MoisSerie>& series) {
  Histogramme h;
  h.id = "graphique-mensuel";
  h.titre = "Produits et charges par mois";
  SerieBarres produits{"Produits", "#1f5f4a", {}};
  SerieBarres charges{"Charges", "#d08a1c", {}};
  int64_t total_produits = 0, total_charges = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const auto& m = series[i];
    h.categories.push_back(core::utils::mois_label(m.annee, m.mois));
    h.etiquettes.emplace_back(abreviation_mois(m.mois));
    h.sous_etiquettes.push_back(i == 0 || m.mois == 1 ? std::to_string(m.annee) : "");
    produits.valeurs.push_back(m.produits);
    charges.valeurs.push_back(m.charges);
    total_produits = rirudu::somme_saturee(total_produits, m.produits);
    total_charges = rirudu::somme_saturee(total_charges, m.charges);
  }
  if (!series.empty())
    h.description = fmt::format(
        "Produits (comptes 7) et charges (comptes 6) de chaque mois, de {} à {}. Total des "
        "produits : {} F ; total des charges : {} F. Le tableau qui suit le graphique donne "
        "les montants de chaque mois.",
        h.categories.front(), h.categories.back(), core::utils::fmt_montant(total_produits),
        core::utils::fmt_montant(total_charges));
  h.series = {std::move(produits), std::move(charges)};
  h.message_vide = "Aucun produit ni aucune charge sur cet exercice pour l'instant.";
  return histogramme_svg(h);
}

json series_du_tableau(const std::vector<rirudu::MoisSerie>& series) {
  json liste = json::array();
  for (const auto& m : series) {
    json j = m;
    j["libelle"] = core::utils::mois_label(m.annee, m.mois);
    liste.push_back(std::move(j));
  }
  return liste;
}

// The latest entries of the year, with the total of their debits (summed here, without
// overflow, rather than by SUM, which fails past 64 bits).
json ecritures_recentes(core::db::Connexion& db, int64_t exercice_id) {
  static constexpr std::string_view RECENTES =
      "SELECT e.* FROM ecriture AS e WHERE e.exercice_id = ? ORDER BY e.date DESC, e.id DESC"
      " LIMIT ?";
  auto rows = db.lignes(RECENTES, {exercice_id, NB_RECENTES});
  // The debits of all of them in one query.
  std::map<int64_t, int64_t> montants;
  db.parcourir(fmt::format("SELECT ecriture_id, debit FROM ligne WHERE ecriture_id IN"
                           " (SELECT id FROM ({})) ORDER BY ecriture_id, id",
                           RECENTES),
               {exercice_id, NB_RECENTES}, [&](const core::db::Curseur& c) {
                 auto& m = montants[c.entier(0)];
                 m = rirudu::somme_saturee(m, c.entier(1));
               });
  json liste = json::array();
  for (auto& r : rows) {
    json j = r;
    j["montant"] = montants[r["id"].get<int64_t>()];
    j["brouillard"] = r.value("statut", std::string()) == "brouillard";
    liste.push_back(std::move(j));
  }
  return liste;
}

// True when a figure of the page reached the bound of the sums: it is shown capped.
bool plafonne(const rirudu::Indicateurs& k, const std::vector<rirudu::MoisSerie>& series,
              const json& recentes) {
  for (const int64_t v : {k.tresorerie, k.ca, k.charges, k.resultat, k.clients, k.fournisseurs})
    if (rirudu::est_sature(v)) return true;
  int64_t produits = 0, charges = 0;
  for (const auto& m : series) {
    produits = rirudu::somme_saturee(produits, m.produits);
    charges = rirudu::somme_saturee(charges, m.charges);
    if (rirudu::est_sature(m.produits) || rirudu::est_sature(m.charges)) return true;
  }
  if (rirudu::est_sature(produits) || rirudu::est_sature(charges)) return true;
  return std::any_of(recentes.begin(), recentes.end(), [](const json& e) {
    return rirudu::est_sature(e["montant"].get<int64_t>());
  });
}

Reponse accueil(Contexte& ctx) {
  json vue = {{"dossier", ctx.dossier}};
  if (ctx.role() == "admin") {
    if (auto a = services::sauvegardes::avertissement(ctx.users, core::utils::maintenant()))
      vue["avertissement_sauvegarde"] = *a;
  }
  if (!ctx.exercice) return page("dashboard.html", vue);
  const rirudu::Exercice& ex = *ctx.exercice;

  const auto [k, series] = rirudu::tableau_de_bord(ctx.db, ex);
  vue["ouvert"] = ex.statut == "ouvert";
  vue["k"] = k;
  vue["indicateurs"] = cartes_indicateurs(k);
  vue["series"] = series_du_tableau(series);
  vue["graphique"] = graphique_mensuel(series);
  vue["recentes"] = ecritures_recentes(ctx.db, ex.id);
  vue["plafonne"] = plafonne(k, series, vue["recentes"]);
  vue["a_recentes"] = !vue["recentes"].empty();
  const int64_t nb_brouillard =
      ctx.db
          .valeur("SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard'",
                  {ex.id})
          .get<int64_t>();
  vue["nb_brouillard"] = nb_brouillard;
  vue["a_brouillards"] = nb_brouillard > 0;

  // The VAT of the current month, only while today lies within the year.
  const auto today = core::utils::aujourdhui();
  const std::string jour = core::utils::iso(today);
  if (ex.date_debut <= jour && jour <= ex.date_fin) {
    const auto d = rirudu::declaration_tva(ctx.db, ex.id, today.annee, today.mois);
    vue["tva"] = d;
    vue["tva_vue"] = {{"label", core::utils::mois_label(today.annee, today.mois)},
                      {"due", d.tva_due > 0},
                      {"credit", d.credit_tva > 0},
                      {"lien", fmt::format("/tva?annee={}&mois={}", today.annee, today.mois)}};
  }
  return page("dashboard.html", std::move(vue));
}

// The fiscal year is stored as sent: an id of no year of this file makes exercice_courant
// fall back to the default year.
Reponse changer_exercice(Contexte& ctx) {
  ctx.session.definir("exercice_id", ctx.entier("exercice_id"));
  const std::string suivant = ctx.champ_ou("next");
  return rediriger(chemin_local(suivant) ? suivant : "/");
}

}  // namespace

void enregistrer_accueil(Routeur& r) {
  r.get("/", accueil);
  r.post("/exercice-courant", changer_exercice);
  r.menu({"", "Tableau de bord", "/", 0});
}

}  // namespace web::routes
