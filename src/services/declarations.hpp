// Payroll declarations computed from the stored payslips: CNPS, CMU, DGI, DISA, État 301.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace services::declarations {

// The two kinds of CMU dependant and their labels, as the employee page and the CMU return
// name them.
inline const std::map<std::string, std::string, std::less<>> TYPES_AYANT_DROIT = {
    {"C", "Conjoint sans emploi"}, {"E", "Enfant"}};

}  // namespace services::declarations
