// How the declarations read the stored values: the texts and whole numbers of a payslip or
// employee row, the payroll rates and amounts, and the contributions computed from them.
// Private to the declarations module.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/paie.hpp"

namespace services::declarations::valeurs {

// `s` without the spaces, tabs and line ends around it.
inline std::string_view rogner(std::string_view s) {
  const auto blanc = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return s;
}

// The text of a row as stored; a number is written as it reads, null or missing is "".
inline std::string texte(const nlohmann::json& r, std::string_view cle) {
  const auto it = r.find(cle);
  if (it == r.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The same text without the blanks around it.
inline std::string texte_rogne(const nlohmann::json& r, std::string_view cle) {
  return std::string(rogner(texte(r, cle)));
}

// Whether the whole part of `v` fits an int64_t (casting any other real is undefined).
inline bool representable(double v) {
  return std::isfinite(v) && v > -9223372036854775808.0 && v < 9223372036854775808.0;
}

// The whole part of a stored real. A real that is not finite or beyond an int64_t is a
// core::ErreurValidation naming `quoi`.
inline int64_t entier_de(double v, std::string_view quoi) {
  if (!representable(v))
    throw core::ErreurValidation(fmt::format(
        "Valeur « {} » hors limites ({}) : les déclarations ne peuvent pas être calculées.", quoi,
        v));
  return static_cast<int64_t>(std::trunc(v));
}

// A whole number of a row or document; null, text or missing read 0, a real its whole part.
inline int64_t entier(const nlohmann::json& r, std::string_view cle) {
  const auto it = r.find(cle);
  if (it == r.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  return entier_de(it->get<double>(), cle);
}

// A payroll rate, in percent; `defaut` when the parameter is absent.
inline double taux(const paie::Parametres& p, std::string_view cle, double defaut = 0) {
  const auto it = p.find(cle);
  return it == p.end() ? defaut : it->second;
}

// A payroll amount (a ceiling, a CMU contribution): the whole part of the parameter, 0 when
// absent. A value beyond paie::MONTANT_MAX either way is a core::ErreurValidation naming the
// parameter, so that the sums of the declarations stay exact.
inline int64_t montant(const paie::Parametres& p, std::string_view cle) {
  const auto it = p.find(cle);
  if (it == p.end()) return 0;
  if (!(std::abs(it->second) <= static_cast<double>(paie::MONTANT_MAX)))
    throw core::ErreurValidation(fmt::format(
        "Paramètre de paie « {} » illisible : les déclarations ne peuvent pas être calculées.",
        cle));
  return static_cast<int64_t>(std::trunc(it->second));
}

// A rate obtained by adding or subtracting rates, without the binary noise (10.4 - 1.2 is
// 9.2, not 9.200000000000001; 6.4 + 7.7 is 14.1).
inline double taux_compose(double t) { return std::round(t * 1e6) / 1e6; }

// `t` percent of `base`, rounded as every amount.
inline int64_t part(int64_t base, double t) {
  return core::utils::arrondir(static_cast<double>(base) * t / 100.0);
}

}  // namespace services::declarations::valeurs
