// The payroll pages share these helpers: the employee's name, the month's address, a right.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "web/routeur.hpp"

namespace web::routes {

// "BAMBA Issouf" for a name that already ends with the first names, "KONE Awa" for "KONE"
// and "Awa": the employee row's `nom` and `prenoms`.
std::string nom_complet(const nlohmann::json& e);
// "/paie?annee=A&mois=M".
std::string chemin_mois(int64_t annee, int64_t mois);
// The user may POST to `chemin`.
bool peut(const Contexte& ctx, const std::string& chemin);

// The month's variable items: /paie/variables and its forms.
void enregistrer_paie_variables(Routeur& r);
// One payslip, and every payslip of a month for printing.
void enregistrer_paie_bulletins(Routeur& r);

}  // namespace web::routes
