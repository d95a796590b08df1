// The monthly VAT return, read from the ledger, and the entry that centralises it.
#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

DeclarationTva declaration_tva(core::db::Connexion& con, int64_t exercice_id, int annee, int mois) {
  const std::string mois_iso = fmt::format("{:04d}-{:02d}", annee, mois);
  DeclarationTva d;
  d.annee = annee;
  d.mois = mois;
  // The map returned is a temporary owned by this loop, so its movements can be moved into the two
  // details instead of copied.
  for (auto& [numero, m] : mouvements_par_compte(con, exercice_id, mois_iso + "-01",
                                                 mois_iso + "-31", {"443", "445"})) {
    auto& detail = numero.starts_with("443") ? d.collectee_detail : d.deductible_detail;
    detail.emplace(numero, std::move(m));
  }
  d.collectee = somme_prefixes(d.collectee_detail, {"443"}, "credit");
  d.deductible = somme_prefixes(d.deductible_detail, {"445"}, "debit");
  const int64_t difference = d.collectee - d.deductible;
  // At most one of the two is non-zero: 180 collected and 50 deductible give 130 due and no
  // credit, while 50 and 180 give a credit of 130.
  d.tva_due = difference > 0 ? difference : 0;
  d.credit_tva = difference < 0 ? -difference : 0;
  return d;
}

int64_t centraliser_tva(core::db::Connexion& con, const Exercice& exercice, int annee, int mois) {
  // Checked first, since declaration_tva builds its date bounds from the month without checking
  // it.
  if (mois < 1 || mois > 12) throw core::ErreurValidation("Mois invalide.");
  const DeclarationTva d = declaration_tva(con, exercice.id, annee, mois);
  if (d.collectee == 0 && d.deductible == 0)
    throw core::ErreurValidation("Aucun mouvement de TVA sur ce mois.");

  std::vector<LigneSaisie> lignes;
  // Each account is brought back to zero by a line on the opposite side: a 443 account with a
  // credit balance of 180 is debited 180.
  for (const auto& [numero, m] : d.collectee_detail)
    if (m.credit - m.debit > 0)
      lignes.push_back({numero, m.credit - m.debit, 0, "Centralisation TVA facturée", {}});
  for (const auto& [numero, m] : d.deductible_detail)
    if (m.debit - m.credit > 0)
      lignes.push_back({numero, 0, m.debit - m.credit, "Centralisation TVA récupérable", {}});
  // The net amount takes the remaining side: after a debit of 180 and a credit of 50, 4441 is
  // credited 130.
  if (d.tva_due > 0)
    lignes.push_back({"4441", 0, d.tva_due, "TVA due (à décaisser DGI)", {}});
  else if (d.credit_tva > 0)
    lignes.push_back({"4449", d.credit_tva, 0, "Crédit de TVA à reporter", {}});

  const core::utils::Date dernier_jour{annee, mois, core::utils::jours_dans_mois(annee, mois)};
  return creer_ecriture(con, exercice, "OD", core::utils::iso(dernier_jour), "",
                        "Centralisation TVA — " + core::utils::mois_label(annee, mois), lignes);
}

}  // namespace services::rirudu
