// Country packs of the UEMOA: VAT rate, tax identifier, portal, salary tax and its schedule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::pays {

// One slice of a progressive monthly schedule: upper bound (absent = no bound) and rate (fraction).
struct Tranche {
  std::optional<double> plafond;
  double taux;
};

struct Pack {
  std::string code;
  std::string nom;
  std::string devise;
  int tva = 18;
  std::string id_fiscal;
  std::string portail;
  std::string impot_salaires;
  std::string organisme_social;
  std::optional<std::vector<Tranche>> bareme_mensuel;             // absent: payroll not available
  std::optional<std::vector<std::pair<double, double>>> credits_parts;  // (parts, monthly credit)
};

// The eight packs, in order: CI, SN, BF, ML, TG, BJ, NE, GW.
const std::vector<Pack>& PAYS();
// The pack of `code`; the pack of CI for an unknown or empty code.
const Pack& infos(std::string_view code);

}  // namespace core::pays
