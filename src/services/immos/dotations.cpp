// The yearly depreciation entry.
#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/immos.hpp"

namespace services::immos {

namespace {

// Gathers the year's depreciation of the active assets into a single entry. Each asset's plan is
// recomputed for the calendar year in which the fiscal year ends, its charge becomes one credit
// line, and the total becomes the debit placed in front. The posting engine then receives the
// complete list, so a refusal raised earlier posts nothing.
rirudu::LigneSaisie _ligne(std::string compte, int64_t debit, int64_t credit, std::string libelle) {
  rirudu::LigneSaisie l;
  l.compte = std::move(compte);
  l.debit = debit;
  l.credit = credit;
  l.libelle = std::move(libelle);
  return l;
}

}  // namespace

int64_t generer_dotations(core::db::Connexion& con, const rirudu::Exercice& exercice) {
  const auto fin = core::utils::lire_date(exercice.date_fin);
  if (!fin) {
    throw core::ErreurValidation(
        fmt::format("Date de fin d'exercice invalide : « {} ».", exercice.date_fin));
  }
  const int annee = fin->annee;

  std::vector<rirudu::LigneSaisie> credits;
  int64_t total = 0;
  for (const auto& rangee :
       con.lignes("SELECT * FROM immobilisation WHERE statut = 'active' ORDER BY id")) {
    const Immobilisation im = lire_immobilisation(rangee);
    const int64_t dotation = dotation_annee(im, annee);
    // The plan has no such year, or its annuity rounds to 0: the asset gets no line.
    if (dotation <= 0) continue;
    credits.push_back(_ligne(im.compte_amort, 0, dotation,
                             fmt::format("Amortissement {} — {}", annee, im.libelle)));
    total += dotation;
  }
  if (credits.empty()) {
    throw core::ErreurValidation(fmt::format("Aucune dotation à comptabiliser pour {}.", annee));
  }

  std::vector<rirudu::LigneSaisie> lignes;
  // Equal to the sum of the credits that follow, which keeps the entry balanced.
  lignes.push_back(_ligne("681", total, 0, fmt::format("Dotations aux amortissements {}", annee)));
  lignes.insert(lignes.end(), credits.begin(), credits.end());
  return rirudu::creer_ecriture(con, exercice, "OD", exercice.date_fin, "",
                                fmt::format("Dotations aux amortissements — exercice {}", annee),
                                lignes);
}

}  // namespace services::immos
