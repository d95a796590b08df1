// The monthly deadline board across the company files the user may use.
#include <limits>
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

// An obligation with its due date: late once that date is past.
json obligation(bool fait, bool utile, const std::string& echeance, const std::string& aujourdhui,
                std::string_view texte_fait) {
  json m = marque(fait, utile, echeance < aujourdhui, texte_fait);
  m["echeance"] = echeance;
  return m;
}

json marques(const services::cabinet::LigneEcheancier& l, bool mois_passe,
             const std::string& aujourdhui) {
  const bool mouvements_tva = l.tva.collectee != 0 || l.tva.deductible != 0;
  // The payroll is done when every active employee has a payslip, posted.
  const bool paie_complete = l.bulletins > 0 && l.sans_bulletin == 0;
  const bool paie_comptabilisee = l.bulletins > 0 && l.non_comptabilises == 0;
  const bool paie_utile = l.employes > 0 || l.bulletins > 0;
  const bool paie_prete = paie_complete && paie_comptabilisee;
  return {{"centralisation",
           obligation(l.centralisee, mouvements_tva, l.echeance_tva, aujourdhui, "centralisée")},
          {"paie", marque(paie_complete, l.employes > 0, mois_passe, "générée")},
          {"comptabilisation",
           marque(paie_comptabilisee, l.bulletins > 0, mois_passe, "comptabilisée")},
          {"cnps", obligation(paie_prete, paie_utile, l.echeance_cnps, aujourdhui, "paie prête")},
          {"its", obligation(paie_prete, paie_utile, l.echeance_its, aujourdhui, "paie prête")},
          {"brouillards", marque(l.brouillards == 0, true, false, "aucun")}};
}

// The board's totals over the files shown, each sum stopping at the 64-bit bound.
struct Totaux {
  int64_t tva_due = 0;
  int64_t credit_tva = 0;
  int64_t tresorerie = 0;
  int64_t resultat = 0;
  bool plafonne = false;  // a figure or a total reached the bound: the value shown is capped

  void ajouter(const services::cabinet::LigneEcheancier& l) {
    namespace r = services::rirudu;
    for (const int64_t v : {l.tva.tva_due, l.tva.credit_tva, l.tresorerie, l.resultat})
      plafonne = plafonne || r::est_sature(v);
    tva_due = r::somme_saturee(tva_due, l.tva.tva_due);
    credit_tva = r::somme_saturee(credit_tva, l.tva.credit_tva);
    tresorerie = r::somme_saturee(tresorerie, l.tresorerie);
    resultat = r::somme_saturee(resultat, l.resultat);
    for (const int64_t v : {tva_due, credit_tva, tresorerie, resultat})
      plafonne = plafonne || r::est_sature(v);
  }
};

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

  const std::string iso_aujourdhui = core::utils::iso(today);
  json rows = json::array();
  Totaux t;
  int64_t lus = 0;
  for (const auto& ligne : services::cabinet::echeancier(annee, mois, autorises)) {
    json r = ligne;
    r["dossier"]["actuel"] = ligne.dossier.fichier == ctx.dossier;
    if (!ligne.erreur) {
      r["marques"] = marques(ligne, mois_passe, iso_aujourdhui);
      t.ajouter(ligne);
      ++lus;
    }
    rows.push_back(std::move(r));
  }
  if (lus > 1)
    vue["totaux"] = {{"tva_due", t.tva_due},
                     {"credit_tva", t.credit_tva},
                     {"tresorerie", t.tresorerie},
                     {"resultat", t.resultat}};
  if (t.plafonne)
    vue["plafonne"] = fmt::format(
        "Montants plafonnés : un chiffre ou un total atteint la limite de calcul ({}\u00A0F) ; la "
        "valeur affichée est tronquée, vérifiez les dossiers concernés.",
        core::utils::fmt_montant(std::numeric_limits<int64_t>::max()));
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
