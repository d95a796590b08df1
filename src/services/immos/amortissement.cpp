// Depreciation plans: straight-line and declining balance, and the charge up to a disposal.
#include <fmt/format.h>

#include <algorithm>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/immos.hpp"

namespace services::immos {

namespace {

using core::utils::arrondir;
using core::utils::Date;

Date _date_acquisition(const Immobilisation& im) {
  auto d = core::utils::lire_date(im.date_acquisition);
  if (!d) {
    throw core::ErreurValidation(fmt::format(
        "Date d'acquisition invalide pour l'immobilisation « {} » : « {} » (format attendu "
        "AAAA-MM-JJ).",
        im.libelle, im.date_acquisition));
  }
  return *d;
}

void _verifier_duree(const Immobilisation& im) {
  if (im.duree <= 0) {
    throw core::ErreurValidation(fmt::format(
        "Durée invalide pour l'immobilisation « {} » : {} an(s), elle doit être positive.",
        im.libelle, im.duree));
  }
}

// Day of the year, 1 January counting 1.
int64_t _quantieme(const Date& d) {
  return core::utils::jours_depuis_epoque(d) -
         core::utils::jours_depuis_epoque(Date{d.annee, 1, 1}) + 1;
}

// The first year counts its days up to 31 December, both included; the divisor is always 365.
std::vector<LignePlan> _plan_lineaire(const Immobilisation& im, const Date& debut) {
  const double annuite_pleine = static_cast<double>(im.valeur) / static_cast<double>(im.duree);
  const int64_t jours = core::utils::jours_depuis_epoque(Date{debut.annee, 12, 31}) -
                        core::utils::jours_depuis_epoque(debut) + 1;
  std::vector<LignePlan> plan;
  int64_t cumul = 0;
  for (int annee = debut.annee; cumul < im.valeur; ++annee) {
    int64_t annuite = annee == debut.annee
                          ? arrondir(annuite_pleine * static_cast<double>(jours) / 365.0)
                          : arrondir(annuite_pleine);
    annuite = std::min(annuite, im.valeur - cumul);
    cumul += annuite;
    plan.push_back({annee, im.valeur, annuite, cumul, im.valeur - cumul});
    // An annuity that rounds to 0 would never reach the value.
    if (static_cast<int64_t>(plan.size()) > im.duree + 2) break;
  }
  return plan;
}

// The first year counts its months, the month of acquisition included; the partial first
// year is one of the `duree` years.
std::vector<LignePlan> _plan_degressif(const Immobilisation& im, const Date& debut) {
  const double taux = 1.0 / static_cast<double>(im.duree) * coef_degressif(im.duree);
  const int mois = 12 - debut.mois + 1;
  std::vector<LignePlan> plan;
  int64_t vnc = im.valeur;
  int64_t cumul = 0;
  int annee = debut.annee;
  for (int64_t restant = im.duree; vnc > 0 && restant > 0; --restant, ++annee) {
    const double v = static_cast<double>(vnc);
    const double r = static_cast<double>(restant);
    int64_t annuite = 1.0 / r >= taux ? arrondir(v / r) : arrondir(v * taux);
    if (annee == debut.annee) annuite = arrondir(static_cast<double>(annuite) * mois / 12.0);
    annuite = std::min(annuite, vnc);
    const int64_t base = vnc;
    cumul += annuite;
    vnc -= annuite;
    plan.push_back({annee, base, annuite, cumul, vnc});
  }
  // Only a one-year duration cut by the first-year prorata leaves a remainder.
  if (vnc > 0) plan.push_back({annee, vnc, vnc, cumul + vnc, 0});
  return plan;
}

}  // namespace

double coef_degressif(int64_t duree) {
  for (const auto& seuil : COEF_DEGRESSIF) {
    if (duree <= seuil.duree_max) return seuil.coef;
  }
  return COEF_DEGRESSIF.back().coef;
}

std::vector<LignePlan> plan_amortissement(const Immobilisation& im) {
  const Date debut = _date_acquisition(im);
  _verifier_duree(im);
  return im.methode == "degressif" ? _plan_degressif(im, debut) : _plan_lineaire(im, debut);
}

int64_t dotation_annee(const Immobilisation& im, int annee) {
  for (const auto& ligne : plan_amortissement(im)) {
    if (ligne.annee == annee) return ligne.annuite;
  }
  return 0;
}

AmortissementsCumules amortissements_cumules(const Immobilisation& im,
                                             std::string_view date_cession) {
  const auto cession = core::utils::lire_date(date_cession);
  if (!cession) {
    throw core::ErreurValidation(fmt::format(
        "Date de cession invalide : « {} » (format attendu AAAA-MM-JJ).", date_cession));
  }
  AmortissementsCumules resultat;
  int64_t annuite_cession = 0;
  for (const auto& ligne : plan_amortissement(im)) {
    if (ligne.annee < cession->annee) resultat.anterieurs += ligne.annuite;
    if (ligne.annee == cession->annee) annuite_cession = ligne.annuite;
  }
  // 31 December of a leap year is its 366th day: the charge of one year never exceeds the
  // year's annuity.
  const int64_t jours = std::min<int64_t>(_quantieme(*cession), 365);
  const int64_t prorata =
      arrondir(static_cast<double>(annuite_cession) * static_cast<double>(jours) / 365.0);
  resultat.complement = std::min(prorata, im.valeur - resultat.anterieurs);
  return resultat;
}

}  // namespace services::immos
