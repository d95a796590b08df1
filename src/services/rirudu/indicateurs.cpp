// The key figures of the dashboard.
#include "services/rirudu.hpp"
#include "services/rirudu/lecture_annee.hpp"

namespace services::rirudu {

namespace {

// All figures come from the same movements `m`, so they describe the same set of lines; nothing is
// read from the database here.
Indicateurs _indicateurs(const Mouvements& m) {
  Indicateurs k;
  // Bank overdrafts (56) lower the cash; short-term investments (54, 55) are not cash.
  k.tresorerie =
      difference_saturee(somme_prefixes(m, {"50", "51", "52", "53", "57", "58"}, "debit"),
                         somme_prefixes(m, {"56"}, "credit"));
  k.ca = somme_prefixes(m, {"70"}, "credit");
  k.charges = somme_prefixes(m, {"6"}, "debit");
  k.resultat = resultat_net(m);
  k.clients = somme_prefixes(m, {"411", "416"}, "debit");
  k.fournisseurs = somme_prefixes(m, {"401", "4081"}, "credit");
  return k;
}

}  // namespace

Indicateurs kpis(core::db::Connexion& con, const Exercice& exercice) {
  return _indicateurs(mouvements_par_compte(con, exercice.id));
}

TableauDeBord tableau_de_bord(core::db::Connexion& con, const Exercice& exercice) {
  TableauDeBord t;
  // `t.series` is filled by reference during the call, while the returned movements go straight to
  // _indicateurs: the figures and the monthly series rest on the same lines.
  t.k = _indicateurs(_mouvements_et_series(con, exercice, t.series));
  return t;
}

}  // namespace services::rirudu
