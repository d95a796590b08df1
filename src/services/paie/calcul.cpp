// ITS, CMU shares and the payslip itself: pure functions of their inputs.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/paie.hpp"

namespace services::paie {

namespace {

using core::ErreurValidation;
using core::db::Rangee;

// "de l'employé « M001 »": who a field belongs to, for messages.
std::string designation_employe(const Rangee& employe) {
  // The first non-empty text wins, so the name is used only when the matricule is missing, empty
  // or not text.
  for (const char* cle : {"matricule", "nom"}) {
    const auto it = employe.find(cle);
    if (it != employe.end() && it->is_string() && !it->get<std::string>().empty()) {
      return fmt::format("de l'employé « {} »", it->get<std::string>());
    }
  }
  return "de l'employé";
}

std::string designation_variable(const Rangee& variable) {
  const auto it = variable.find("libelle");
  if (it != variable.end() && it->is_string()) {
    return fmt::format("de l'élément variable « {} »", it->get<std::string>());
  }
  return "d'un élément variable";
}

// Text is shown as typed and other values as JSON. As it never returns, reel can end on this call
// without a return of its own.
[[noreturn]] void illisible(std::string_view cle, std::string_view qui, const Rangee& v) {
  throw ErreurValidation(fmt::format("Valeur illisible pour « {} » {} : « {} ».", cle, qui,
                                     v.is_string() ? v.get<std::string>() : v.dump()));
}

// Guards the casts to int64_t, which are undefined for a double out of range. The bounds are -2^63
// and 2^63, both excluded; 2^63 - 1 can't be written exactly as a double, hence the strict
// comparison with 2^63. NaN and infinities fail too.
bool entier_representable(double v) {
  return std::isfinite(v) && v > -9223372036854775808.0 && v < 9223372036854775808.0;
}

// The value of a field; missing, null and the empty text are empty.
const Rangee* champ(const Rangee& r, std::string_view cle) {
  const auto it = r.find(cle);
  if (it == r.end() || it->is_null()) return nullptr;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  // Points into the caller's record, so it is valid only as long as that record is alive and
  // unchanged.
  return &*it;
}

// A real field: numbers, flags and numeric text are read, anything else is refused.
std::optional<double> reel(const Rangee& r, std::string_view cle, std::string_view qui) {
  const Rangee* v = champ(r, cle);
  if (!v) return std::nullopt;
  // JSON flags are not numbers for the library, so they need their own case before the numeric
  // one.
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    double x = 0;
    const auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), x);
    // The whole text must be consumed: "12abc", "1,5" and " 12" are refused. from_chars accepts
    // "inf" and "nan", which is why finiteness is tested as well.
    if (erreur == std::errc() && fin == s.data() + s.size() && std::isfinite(x)) return x;
  }
  illisible(cle, qui, *v);
}

// A whole field: the integer part of its value.
std::optional<int64_t> entier(const Rangee& r, std::string_view cle, std::string_view qui) {
  const Rangee* v = champ(r, cle);
  if (!v) return std::nullopt;
  // Integers are returned directly, since a detour through double would lose digits beyond 2^53.
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    int64_t n = 0;
    const auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Plain digits stop here. "1500.75" leaves ".75" unread, so it falls through to reel and is
    // cut to 1500.
    if (erreur == std::errc() && fin == s.data() + s.size()) return n;
  }
  // Never empty at this point: champ found a value, so reel either returns a number or throws.
  const std::optional<double> x = reel(r, cle, qui);
  if (!entier_representable(*x)) illisible(cle, qui, *v);
  return static_cast<int64_t>(std::trunc(*x));
}

// The default replaces only a missing or null field; an empty text is kept as it is, unlike in
// champ.
std::string texte(const Rangee& r, std::string_view cle, std::string_view defaut) {
  const auto it = r.find(cle);
  if (it == r.end() || it->is_null()) return std::string(defaut);
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Sole access to a required parameter: it must exist, be finite and pass param_admissible,
// otherwise no payslip is produced. Nothing is silently replaced by 0.
double param(const Parametres& p, std::string_view cle) {
  const auto it = p.find(cle);
  if (it == p.end()) {
    throw ErreurValidation(fmt::format(
        "Paramètre de paie « {} » introuvable : le bulletin ne peut pas être calculé.", cle));
  }
  if (!std::isfinite(it->second)) {
    throw ErreurValidation(fmt::format("Paramètre de paie « {} » illisible.", cle));
  }
  // A value stored before the form refused it (or by hand): no payslip rather than an overflow.
  if (!param_admissible(cle, it->second)) {
    throw ErreurValidation(fmt::format(
        "Paramètre de paie « {} » hors limites : le bulletin ne peut pas être calculé.", cle));
  }
  return it->second;
}

// Drops the fraction toward zero, so 30000.9 becomes 30000, after the same checks as param.
int64_t param_entier(const Parametres& p, std::string_view cle) {
  const double v = param(p, cle);
  if (!entier_representable(v)) {
    throw ErreurValidation(fmt::format("Paramètre de paie « {} » illisible.", cle));
  }
  return static_cast<int64_t>(std::trunc(v));
}

// The rate is in percent: 200000 at 6.3 gives 12600. Bracket rates in its_bareme are fractions
// instead, so they must not pass through here.
int64_t pourcentage(double montant, double taux) {
  return core::utils::arrondir(montant * taux / 100.0);
}

// The stored tax parts as a number of the document: the stored number itself (so 0 stays an
// integer and 1.0 a real), null when empty.
nlohmann::ordered_json parts_stockees(const Rangee& employe, std::optional<double> lues) {
  const Rangee* v = champ(employe, "parts");
  if (v && v->is_number()) return *v;
  // Reached when the field holds a flag or numeric text: "2.5" is written to the document as the
  // number 2.5.
  if (lues) return *lues;
  return nullptr;
}

}  // namespace

const Tranches& TRANCHES_ITS() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. value() throws if the pack has no brackets.
  static const Tranches t = core::pays::infos("CI").bareme_mensuel.value();
  return t;
}

const Credits& CREDITS_PARTS() {
  static const Credits c = core::pays::infos("CI").credits_parts.value();
  return c;
}

int64_t its_bareme(int64_t imposable, double parts, const std::optional<Tranches>& tranches,
                   const std::optional<Credits>& credits) {
  // Missing or empty brackets fall back to the default table. For credits only a missing table
  // does; an empty one is used as given and yields no credit.
  const Tranches& bareme = tranches && !tranches->empty() ? *tranches : TRANCHES_ITS();
  const Credits& table = credits ? *credits : CREDITS_PARTS();

  const double montant = static_cast<double>(imposable);
  double impot = 0;
  double plancher = 0;
  // Brackets must come in ascending order of ceiling, because each one starts where the previous
  // ended. One without a ceiling is open-ended and stops the loop.
  for (const auto& tranche : bareme) {
    const double haut = tranche.plafond ? std::min(montant, *tranche.plafond) : montant;
    if (haut > plancher) impot += (haut - plancher) * tranche.taux;
    if (!tranche.plafond || montant <= *tranche.plafond) break;
    plancher = *tranche.plafond;
  }

  // Nearest half part, ties to even (the default rounding mode): 1.25 -> 1, 1.75 -> 2.
  const double cle = std::nearbyint(parts * 2) / 2;
  int64_t credit = 0;
  for (const auto& [n, montant_credit] : table) {
    // Exact comparison of doubles works because the key is a multiple of 0.5, which binary
    // represents exactly. A number of parts absent from the table gets no credit.
    if (n == cle) {
      credit = core::utils::arrondir(montant_credit);
      break;
    }
  }
  // A credit larger than the tax brings it to 0, never to a refund.
  return std::max<int64_t>(0, core::utils::arrondir(impot) - credit);
}

// The employer shares the cost for the employee, one spouse and the children up to the limit; the
// employee pays both shares for further children. With shares of 500 and 500, a spouse, 8 children
// and a limit of 6, partages is 8 and au_dela 2: the employee pays 500 * 8 + 1000 * 2 = 6000 and
// the employer 4000, together 1000 for each of 10 people.
PartsCmu cmu_du_mois(const Parametres& p, int64_t conjoint, int64_t enfants) {
  const int64_t sal = param_entier(p, "cmu_sal");
  const int64_t pat = param_entier(p, "cmu_pat");
  // The only optional parameter here: 6 applies when it is absent, but a stored value still goes
  // through the checks of param.
  const int64_t limite =
      p.contains("cmu_enfants_max_employeur") ? param_entier(p, "cmu_enfants_max_employeur") : 6;
  const int64_t partages = 1 + std::min<int64_t>(conjoint, 1) + std::min(enfants, limite);
  const int64_t au_dela = std::max<int64_t>(enfants - limite, 0);
  return {sal * partages + (sal + pat) * au_dela, pat * partages};
}

Bulletin calcul_bulletin(const Rangee& employe, const Parametres& p,
                         const std::optional<Tranches>& tranches,
                         const std::optional<Credits>& credits,
                         const std::vector<Rangee>& variables) {
  // Every rate is read up front, even the contribution rate this employee won't use, so an
  // incomplete setup fails the same way for everybody.
  const double taux_sal = param(p, "taux_cnps_retraite_sal");
  const double taux_pat = param(p, "taux_cnps_retraite_pat");
  const double plafond_retraite = param(p, "plafond_cnps_retraite");
  const double taux_pf = param(p, "taux_cnps_pf");
  const double taux_at = param(p, "taux_cnps_at");
  const double plafond_pf_at = param(p, "plafond_cnps_pf_at");
  const double taux_ta = param(p, "taux_fdfp_ta");
  const double taux_fpc = param(p, "taux_fdfp_fpc");
  const double taux_ce_local = param(p, "taux_ce_local");
  const double taux_ce_expat = param(p, "taux_ce_expat");
  const int64_t transport_exonere = param_entier(p, "transport_exonere");

  const std::string qui = designation_employe(employe);
  const int64_t base = entier(employe, "salaire_base", qui).value_or(0);
  const int64_t primes = entier(employe, "primes_imposables", qui).value_or(0);
  const int64_t transport = entier(employe, "prime_transport", qui).value_or(0);
  const std::optional<double> parts_lues = reel(employe, "parts", qui);
  // Missing or zero parts count as one for the tax, while the detail keeps the stored value.
  const double parts = parts_lues && *parts_lues != 0 ? *parts_lues : 1.0;
  const bool expatrie = reel(employe, "expatrie", qui).value_or(0) != 0;
  const int64_t conjoint = entier(employe, "cmu_conjoint", qui).value_or(0);
  const int64_t enfants = entier(employe, "cmu_enfants", qui).value_or(0);

  // Only the excess over the exempt amount is taxable: 40000 with 30000 exempt leaves 10000.
  const int64_t transport_impose = std::max<int64_t>(0, transport - transport_exonere);

  int64_t var_total = 0;
  int64_t var_imposable = 0;
  auto lignes_variables = nlohmann::ordered_json::array();
  for (const auto& v : variables) {
    const std::string qui_v = designation_variable(v);
    const int64_t montant = entier(v, "montant", qui_v).value_or(0);
    // An item that doesn't say otherwise is taxable. Every item enters the gross, but only taxable
    // ones enter the taxable base.
    const bool imposable = reel(v, "imposable", qui_v).value_or(1) != 0;
    var_total += montant;
    if (imposable) var_imposable += montant;
    lignes_variables.push_back({{"libelle", texte(v, "libelle", "")},
                                {"montant", montant},
                                {"imposable", imposable ? 1 : 0},
                                {"source", texte(v, "source", "manuel")}});
  }

  Bulletin b;
  // Negative items can exceed the pay, so both the gross and the taxable base stop at 0.
  b.brut = std::max<int64_t>(0, base + primes + transport + var_total);
  b.imposable = std::max<int64_t>(0, base + primes + transport_impose + var_imposable);
  const double imposable = static_cast<double>(b.imposable);
  // Retirement contributions of employee and employer share this capped base. Family and accident
  // contributions have their own cap below, while the FDFP and the employer contribution apply to
  // the full taxable amount.
  const double base_retraite = std::min(imposable, plafond_retraite);
  b.cnps_sal = pourcentage(base_retraite, taux_sal);
  b.its = its_bareme(b.imposable, parts, tranches, credits);
  const PartsCmu cmu = cmu_du_mois(p, conjoint, enfants);
  b.cmu_sal = cmu.sal;
  b.cmu_pat = cmu.pat;
  // lignes_paie relies on this equality to balance the entry, so any new deduction must be added
  // there too.
  b.net = b.brut - b.cnps_sal - b.its - b.cmu_sal;

  const int64_t cnps_retraite_pat = pourcentage(base_retraite, taux_pat);
  const double base_pf_at = std::min(imposable, plafond_pf_at);
  const int64_t cnps_pf = pourcentage(base_pf_at, taux_pf);
  const int64_t cnps_at = pourcentage(base_pf_at, taux_at);
  const int64_t fdfp_ta = pourcentage(imposable, taux_ta);
  const int64_t fdfp_fpc = pourcentage(imposable, taux_fpc);
  const double taux_ce = expatrie ? taux_ce_expat : taux_ce_local;
  b.contrib_emp = pourcentage(imposable, taux_ce);
  // Adds parts already rounded one by one, so the figures in the detail sum exactly to the stored
  // total.
  b.cnps_pat = cnps_retraite_pat + cnps_pf + cnps_at;
  b.fdfp = fdfp_ta + fdfp_fpc;

  // Keys are written in this order, since ordered_json keeps insertion order. cmu_personnes counts
  // all the children, including those beyond the employer's limit.
  b.detail = {{"salaire_base", base},
              {"primes_imposables", primes},
              {"prime_transport", transport},
              {"transport_impose", transport_impose},
              {"cnps_retraite_pat", cnps_retraite_pat},
              {"cnps_pf", cnps_pf},
              {"cnps_at", cnps_at},
              {"fdfp_ta", fdfp_ta},
              {"fdfp_fpc", fdfp_fpc},
              {"parts", parts_stockees(employe, parts_lues)},
              {"taux_ce", taux_ce},
              {"cmu_personnes", 1 + std::min<int64_t>(conjoint, 1) + enfants},
              {"variables", std::move(lignes_variables)}};
  return b;
}

}  // namespace services::paie
