// The monthly deadline board across the company files the user may use.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/cabinet.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

using nlohmann::json;

constexpr std::string_view MSG_MOIS_HORS_BORNES =
    "Le mois doit être compris entre 1 et 12 : voici le mois en cours.";

// The status mark of one obligation: done, to do, late once the month is over, or nothing
// to do.
json marque(bool fait, bool utile, bool mois_passe, std::string_view texte_fait) {
  if (fait) return {{"etat", "fait"}, {"texte", texte_fait}};
  if (!utile) return {{"etat", "sans_objet"}, {"texte", "sans objet"}};
  if (mois_passe) return {{"etat", "retard"}, {"texte", "en retard"}};
  return {{"etat", "a_faire"}, {"texte", "à faire"}};
}

json marques(const services::cabinet::LigneEcheancier& l, bool mois_passe) {
  const bool mouvements_tva = l.tva.collectee != 0 || l.tva.deductible != 0;
  return {{"centralisation", marque(l.centralisee, mouvements_tva, mois_passe, "centralisée")},
          {"paie", marque(l.bulletins > 0, l.employes > 0, mois_passe, "générée")},
          {"comptabilisation",
           marque(l.paie_comptabilisee, l.bulletins > 0, mois_passe, "comptabilisée")},
          {"brouillards", marque(l.brouillards == 0, true, false, "aucun")}};
}

Reponse echeancier_page(Contexte& ctx) {
  const auto today = core::utils::aujourdhui();
  const auto [annee, mois] = mois_demande(ctx);
  json vue;
  // A month typed out of range shows the current one, and says so.
  if (const auto m = ctx.entier_facultatif("mois"); m && (*m < 1 || *m > 12))
    vue["avertissement"] = MSG_MOIS_HORS_BORNES;
  std::vector<std::string> autorises;
  for (const auto& d : ctx.dossiers) autorises.push_back(d.fichier);
  // A month is late once it is over: its declarations were due.
  const bool mois_passe = annee < today.annee || (annee == today.annee && mois < today.mois);

  json rows = json::array();
  for (const auto& ligne : services::cabinet::echeancier(annee, mois, autorises)) {
    json r = ligne;
    r["dossier"]["actuel"] = ligne.dossier.fichier == ctx.dossier;
    if (!ligne.erreur) r["marques"] = marques(ligne, mois_passe);
    rows.push_back(std::move(r));
  }
  vue.update(selecteur_mois("/dossiers/echeancier", annee, mois));
  vue.update({{"rows", std::move(rows)},
              {"annee", annee},
              {"mois", mois},
              {"label", core::utils::mois_label(annee, mois)}});
  return page("echeancier.html", std::move(vue));
}

}  // namespace

void enregistrer_cabinet(Routeur& r) {
  r.get("/dossiers/echeancier", echeancier_page);
  r.menu({"Administration", "Échéancier", "/dossiers/echeancier", 15});
}

}  // namespace web::routes
