// The income statement, laid out as the cascade of intermediate management balances.
#include <string>
#include <vector>

#include "services/etats.hpp"

namespace services::etats {

// The steps run in order, each balance reading fields set above it, so a line cannot be moved
// above the ones it uses. P makes income positive and C makes charges positive, so charges are
// subtracted in the formulas.
CompteResultat compte_resultat(const rirudu::Mouvements& m) {
  const auto P = [&](const std::vector<std::string>& p) {
    return rirudu::somme_prefixes(m, p, "credit");
  };
  const auto C = [&](const std::vector<std::string>& p) {
    return rirudu::somme_prefixes(m, p, "solde");
  };
  CompteResultat r;
  r.ventes_marchandises = P({"701"});
  r.achats_marchandises = C({"601"});
  r.var_stocks_march = C({"6031"});
  // A stock increase leaves 6031 in credit, hence negative, and raises the margin: 1000 - 600 -
  // (-50) = 450.
  r.marge_commerciale =
      (Cumul(r.ventes_marchandises) - r.achats_marchandises - r.var_stocks_march).montant();
  r.ventes_produits = P({"702", "703", "704"});
  r.services_vendus = P({"705", "706"});
  r.produits_accessoires = P({"707"});
  r.chiffre_affaires = (Cumul(r.ventes_marchandises) + r.ventes_produits + r.services_vendus +
                        r.produits_accessoires)
                           .montant();
  r.production_stockee = P({"73"});
  r.production_immobilisee = P({"72"});
  r.subventions = P({"71"});
  r.autres_produits = P({"75"});
  r.transferts_exploit = P({"781"});
  r.achats_mp = C({"602"});
  r.var_stocks_mp = C({"6032", "6033"});
  r.autres_achats = C({"604", "605", "608"});
  r.transports = C({"61"});
  r.services_ext = C({"62", "63"});
  r.impots_taxes = C({"64"});
  r.autres_charges = C({"65"});
  // Starts from the trading margin and not from turnover, because the margin already contains the
  // sales of goods; adding chiffre_affaires would count them twice.
  r.valeur_ajoutee =
      (Cumul(r.marge_commerciale) + r.ventes_produits + r.services_vendus + r.produits_accessoires +
       r.production_stockee + r.production_immobilisee + r.subventions + r.autres_produits +
       r.transferts_exploit - r.achats_mp - r.var_stocks_mp - r.autres_achats - r.transports -
       r.services_ext - r.impots_taxes - r.autres_charges)
          .montant();
  r.charges_personnel = C({"66"});
  r.ebe = (Cumul(r.valeur_ajoutee) - r.charges_personnel).montant();
  // Reversals and allowances are divided by prefix: 791, 798, 681 and 691 belong here, while 797,
  // 687 and 697 go to the financial result. A prefix placed in both groups would be counted twice.
  r.reprises_exploit = P({"791", "798"});
  r.dotations_exploit = C({"681", "691"});
  r.resultat_exploitation = (Cumul(r.ebe) + r.reprises_exploit - r.dotations_exploit).montant();
  r.revenus_financiers = P({"77", "787", "797"});
  r.frais_financiers = C({"67", "687", "697"});
  r.resultat_financier = (Cumul(r.revenus_financiers) - r.frais_financiers).montant();
  r.rao = (Cumul(r.resultat_exploitation) + r.resultat_financier).montant();
  // Within class 8, these even prefixes are income and the odd ones below are charges; 87 and 89
  // are left out of both and deducted last.
  r.produits_hao = P({"82", "84", "86", "88"});
  r.charges_hao = C({"81", "83", "85"});
  r.resultat_hao = (Cumul(r.produits_hao) - r.charges_hao).montant();
  r.participation = C({"87"});
  r.impots_resultat = C({"89"});
  // For example 300 + 20 - 10 - 60 = 250. The balance sheet and the cash-flow statement take their
  // result from rirudu::resultat_net, not from this field.
  r.resultat_net = (Cumul(r.rao) + r.resultat_hao - r.participation - r.impots_resultat).montant();
  return r;
}

CompteResultat compte_resultat(core::db::Connexion& con, int64_t exercice_id) {
  return compte_resultat(rirudu::mouvements_par_compte(con, exercice_id));
}

std::optional<CompteResultat> compte_resultat_n1(core::db::Connexion& con,
                                                 const rirudu::Exercice& exercice) {
  const auto precedent = rirudu::exercice_precedent(con, exercice);
  // Without a previous year the comparison column has no value, as opposed to a statement of
  // zeros.
  if (!precedent) return std::nullopt;
  return compte_resultat(con, precedent->id);
}

}  // namespace services::etats
