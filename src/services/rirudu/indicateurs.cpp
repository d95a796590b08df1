// The key figures of the dashboard.
#include "services/rirudu.hpp"

namespace services::rirudu {

Indicateurs kpis(core::db::Connexion& con, const Exercice& exercice) {
  const Mouvements m = mouvements_par_compte(con, exercice.id);
  Indicateurs k;
  // Bank overdrafts (56) lower the cash; short-term investments (54, 55) are not cash.
  k.tresorerie = somme_prefixes(m, {"50", "51", "52", "53", "57", "58"}, "debit") -
                 somme_prefixes(m, {"56"}, "credit");
  k.ca = somme_prefixes(m, {"70"}, "credit");
  k.charges = somme_prefixes(m, {"6"}, "debit");
  k.resultat = resultat_net(m);
  k.clients = somme_prefixes(m, {"411", "416"}, "debit");
  k.fournisseurs = somme_prefixes(m, {"401", "4081"}, "credit");
  return k;
}

}  // namespace services::rirudu
