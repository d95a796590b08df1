// The HR bridge's small rules: where the HR file lives, tax parts, working days, month bounds,
// and the rules of the month's items shared with the payroll's own entry screen.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "services/pont_rh/valeurs.hpp"

#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;

namespace services::pont_rh {

// Pure rules of the HR bridge: fixed label tables, the search for the HR database, and the
// arithmetic behind a month's pay items. The item builders return Element values holding a code, a
// label, a whole signed amount and a final 0 or 1 flag. Amounts are computed in double and go
// through _arrondi once per item or overtime band, so changing the rounding there changes them
// together. Deductions come out negative, and overtime input that makes no sense is refused with a
// validation error. The only state shared here is the constant tables.
const std::vector<std::pair<std::string, std::string>> LIBELLES_CHAMPS = {
    {"nom", "Nom"},
    {"prenoms", "Prénoms"},
    {"poste", "Poste"},
    {"num_cnps", "N° CNPS"},
    {"telephone", "Téléphone"},
    {"date_embauche", "Embauche"},
    {"date_sortie", "Sortie"},
    {"sexe", "Sexe"},
    {"date_naissance", "Naissance"},
    {"salaire_base", "Salaire de base"},
    {"primes_imposables", "Primes"},
    {"prime_transport", "Transport"},
    {"parts", "Parts fiscales"},
    {"actif", "Actif"},
};

const std::map<std::string, std::string, std::less<>> TYPES_ABSENCE_A_TRAITER = {
    {"maladie", "maladie (allocation selon l'ancienneté, CCI art. 29)"},
    {"accident_travail", "accident du travail (indemnité journalière CNPS, complément employeur)"},
    {"maternite", "congé de maternité (indemnité journalière versée par la CNPS, art. 23.11)"},
};

// The keys are the codes carried by the lines of a termination's calcul_json, such as "preavis" or
// "conges" in the demonstration database.
const std::map<std::string, std::string, std::less<>> LIBELLES_INDEMNITES = {
    {"preavis", "Indemnité compensatrice de préavis"},
    {"licenciement", "Indemnité de licenciement"},
    {"retraite", "Indemnité de départ à la retraite"},
    {"deces", "Indemnité aux ayants droit"},
    {"funeraires", "Frais funéraires"},
    {"fin_cdd", "Indemnité de fin de CDD"},
    {"conges", "Indemnité compensatrice de congés"},
};

// Lists the locations for every platform whatever the current one, since detecter keeps only files
// that exist. Order is just the last tie-break: a file with data, then a more recent one, wins
// over rank, so even the path from the variable can lose.
std::vector<std::string> candidats_rh() {
  std::vector<std::string> c;
  namespace pf = core::plateforme;
  if (const std::string p = pf::variable("QARO_RH_DB"); !p.empty()) c.push_back(ponts::etendre(p));
  const fs::path maison = pf::dossier_personnel();
  const fs::path relatif = fs::path("data") / "qaro_rh.db";
  c.push_back(pf::utf8(maison / "Library" / "Application Support" / "QARO RH" / relatif));
  const std::string appdata = pf::variable("APPDATA");
  const fs::path roaming =
      appdata.empty() ? maison / "AppData" / "Roaming" : pf::chemin_utf8(appdata);
  c.push_back(pf::utf8(roaming / "QARO RH" / relatif));
  c.push_back(pf::utf8(maison / "QaroRH" / relatif));
  return c;
}

std::string detecter_rh() { return ponts::detecter(candidats_rh(), "employe"); }

// Works on unaccented codes, trimmed and lowercased; an unknown situation gives nullopt instead of
// a guessed figure. A widowed person counts as a couple only with children: "veuf" gives 1.0 with
// none but 2.0 + 0.5 = 2.5 with one. "celibataire" with two gives 1.5 + 1.0 = 2.5, and "marie"
// with seven reaches 5.5, capped at 5.
std::optional<double> parts_fiscales(std::string_view situation, int64_t enfants_a_charge) {
  const std::string s = core::utils::minuscules(ponts::nettoyer(situation));
  const bool couple = s == "marie" || s == "veuf";
  if (!couple && s != "celibataire" && s != "divorce") return std::nullopt;
  const int64_t n = enfants_a_charge < 0 ? 0 : enfants_a_charge;
  double parts;
  if (n == 0)
    parts = s == "marie" ? 2.0 : 1.0;
  else
    parts = (couple ? 2.0 : 1.5) + 0.5 * static_cast<double>(n);
  return parts > 5.0 ? 5.0 : parts;
}

// Both bounds are included, Saturdays count, and a reversed range gives 0. `feries` must hold ISO
// dates, as they are compared as text. From Friday 2026-02-20 to Sunday 2026-02-22 the result is
// 2.
int64_t _jours_ouvrables(const Date& debut, const Date& fin, const std::set<std::string>& feries) {
  const int64_t a = core::utils::jours_depuis_epoque(debut);
  const int64_t b = core::utils::jours_depuis_epoque(fin);
  int64_t n = 0;
  // Days before 1970 are negative and so is their remainder in C++; the added 7 in the test below
  // keeps the weekday between 0 and 6.
  for (int64_t j = a; j <= b; ++j) {
    // 1970-01-01 was a Thursday: with Sunday as 0, day j is ((j + 4) mod 7).
    if (((j % 7) + 7 + 4) % 7 == 0) continue;
    if (feries.count(core::utils::iso(core::utils::date_depuis_jours(j)))) continue;
    ++n;
  }
  return n;
}

int64_t _arrondi(double v) { return core::utils::arrondir(v); }

// Only the first ten characters are read, so a timestamp such as "2026-03-15 09:10:00" gives its
// day.
std::optional<Date> _d(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  return core::utils::lire_date(s.substr(0, 10));
}

std::pair<Date, Date> _bornes(int annee, int mois) {
  return {Date{annee, mois, 1}, Date{annee, mois, core::utils::jours_dans_mois(annee, mois)}};
}

// ---- Rules of the month's items ----

namespace {

// Hours of a whole month, day and night: beyond, the figure is a typing error.
constexpr double HEURES_MAX = 31 * 24;

}  // namespace

// Left unrounded on purpose of precision: heures_supplementaires rounds only after applying hours
// and rate.
double taux_horaire(int64_t base) { return static_cast<double>(base) / HEURES_MENSUELLES; }

Element heures_supplementaires(int64_t base, const HeuresMajorees& h) {
  const std::pair<double, int> parts[] = {{h.h15, 15}, {h.h50, 50}, {h.h75, 75}, {h.h100, 100}};
  const double horaire = taux_horaire(base);
  double total = 0;
  int64_t montant = 0;
  std::string detail;
  // The finite check comes first because NaN would pass both comparisons. Bands at zero are
  // skipped, so they do not appear in the label.
  for (const auto& [heures, taux] : parts) {
    if (!std::isfinite(heures) || heures < 0 || heures > HEURES_MAX)
      throw core::ErreurValidation(
          fmt::format("Heures supplémentaires à +{} % : un nombre d'heures de 0 à {} est attendu.",
                      taux, HEURES_MAX));
    if (heures == 0) continue;
    total += heures;
    // Pays the hour itself plus its increase: 2 h at +15 % on an hourly rate of 1000 give 2300.
    // Each band is rounded before being added.
    montant += _arrondi(heures * horaire * (100 + taux) / 100.0);
    detail += fmt::format("{}{} h à +{} %", detail.empty() ? "" : ", ",
                          valeurs::nombre_court(heures), taux);
  }
  if (total == 0) throw core::ErreurValidation("Indiquez au moins une heure supplémentaire.");
  return {"heures_supp",
          fmt::format("Heures supplémentaires majorées ({} h : {})", valeurs::nombre_court(total),
                      detail),
          montant, 1};
}

// Counts calendar days, both ends included, and returns deductions for the days not worked.
// Entering on the 10th of a 30-day month leaves 21 days present and a ratio of 9/30: 500000 of
// base and bonuses gives -150000, and 30000 of transport gives -9000.
std::vector<Element> prorata(int64_t base, int64_t primes, int64_t transport,
                             const std::optional<Date>& entree, const std::optional<Date>& sortie,
                             const Date& premier, const Date& dernier) {
  const auto jour = [](const Date& d) { return core::utils::jours_depuis_epoque(d); };
  const Date debut = entree && premier < *entree ? *entree : premier;
  const Date fin = sortie && *sortie < dernier ? *sortie : dernier;
  const int64_t jours = jour(dernier) - jour(premier) + 1;
  // Someone who left before the month or enters after it would give a negative count; zero makes
  // the deduction the full amount.
  const int64_t presents = std::max<int64_t>(0, jour(fin) - jour(debut) + 1);
  std::vector<Element> items;
  if (presents >= jours) return items;
  const double ratio = static_cast<double>(jours - presents) / static_cast<double>(jours);
  const std::string motif = entree && premier < *entree ? "entrée" : "sortie";
  if (base + primes != 0)
    items.push_back(
        {"prorata",
         fmt::format("Prorata {} en cours de mois ({}/{} jours)", motif, presents, jours),
         -_arrondi(static_cast<double>(base + primes) * ratio), 1});
  // Transport gets its own item because its final flag is 0, where the item for base and bonuses
  // has 1.
  if (transport != 0)
    items.push_back({"prorata",
                     fmt::format("Prorata de la prime de transport ({}/{} jours)", presents, jours),
                     -_arrondi(static_cast<double>(transport) * ratio), 0});
  return items;
}

// `base_jour` is the divisor and must not be zero. With a base of 200000, 2 days and 26, the
// result is -15385.
int64_t _retenue_jours(int64_t base, int64_t jours, int64_t base_jour) {
  return -_arrondi(static_cast<double>(base) * static_cast<double>(jours) /
                   static_cast<double>(base_jour));
}

Element absence_non_payee(std::string_view categorie, int64_t base, int64_t jours,
                          int64_t base_jour) {
  return {
      "absence",
      fmt::format("{} : {} jour(s) ouvrable(s)",
                  categorie == "sans_solde" ? "Congé sans solde" : "Absence injustifiée", jours),
      _retenue_jours(base, jours, base_jour), 1};
}

// The two items cancel out: 20000 gives +20000 flagged 1 and -20000 flagged 0, so the benefit is
// counted as taxable without adding to the cash paid.
std::vector<Element> avantages_nature(int64_t montant) {
  if (montant == 0) return {};
  return {{"avantage_nature", "Avantages en nature (valeur imposable)", montant, 1},
          {"avantage_nature", "Avantages en nature (non versés en espèces)", -montant, 0}};
}

}  // namespace services::pont_rh
