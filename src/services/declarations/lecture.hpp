// How the declarations read a period's payroll in a few queries: the payslips with their
// employee (each detail parsed once), the taxable benefits in kind of each payslip's month and
// the dependants of the employees, and the computations that work on what was read. Private
// to the declarations module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/declarations.hpp"
#include "services/paie.hpp"

namespace services::declarations::lecture {

// A stored number as the declarations read it: a whole number, a real or anything else.
struct Nombre {
  enum class Sorte { autre, entier, reel } sorte = Sorte::autre;
  int64_t entier = 0;
  double reel = 0;
  // 0 for anything but a number, a real's whole part (a core::ErreurValidation naming
  // `quoi` when it does not fit).
  int64_t valeur(std::string_view quoi) const;
};

// One payslip of the period with the identity of its employee as his record reads now.
struct Bulletin {
  int64_t employe_id = 0;
  int mois = 0;
  Nombre imposable, cnps_sal, cnps_pat, cmu_sal, cmu_pat, its, contrib_emp, fdfp, expatrie;
  // The texts as stored (a number as it reads, null as "").
  std::string nom, prenoms, matricule, num_cnps, num_cmu, sexe, date_naissance, date_embauche,
      date_sortie, poste;
  // What the declarations read of the detail document (parts, cmu_personnes, prime_transport,
  // transport_impose), an object; empty when absent or unreadable.
  nlohmann::json detail;
  Nombre avantages;       // the month's taxable benefits in kind of the employee
};

// What to read with the payslips.
struct Avec {
  bool detail = false;     // parse each detail
  bool avantages = false;  // the benefits in kind, one query for the period
};

// The payslips of `annee` whose month is in `mois`, by employee name, month and id.
std::vector<Bulletin> bulletins(core::db::Connexion& con, int annee, const std::vector<int>& mois,
                                Avec avec);

using Selection = std::vector<const Bulletin*>;
// Every payslip of `tous`, or those of month `mois`, in their order.
Selection tous(const std::vector<Bulletin>& tous);
Selection du_mois(const std::vector<Bulletin>& tous, int mois);

// The dependants (what the CMU return reads of them) of the employees paid in the month, by employee, each list
// ordered by type, birth date and id.
using AyantsDroit = std::unordered_map<int64_t, std::vector<core::db::Rangee>>;
AyantsDroit ayants_droit(core::db::Connexion& con, int annee, int mois);

// The declarations computed from what was read.
AppelCnps appel(const paie::Parametres& p, int annee, int mois, const Selection& bulletins);
// The three calls of quarter `trimestre` from payslips that hold at least its months.
TrimestreCnps trimestre(const paie::Parametres& p, int annee, int trimestre,
                        const std::vector<Bulletin>& bulletins);
RetourCmu retour_cmu(const paie::Parametres& p, int annee, int mois, const Selection& bulletins,
                     AyantsDroit ayants);
DgiMensuel dgi(const paie::Parametres& p, int annee, int mois, const Selection& bulletins);
std::vector<SalarieAnnee> par_salarie(const paie::Parametres& p, const Selection& annee);
Disa disa(const paie::Parametres& p, int annee, const std::vector<SalarieAnnee>& salaries,
          const std::vector<Bulletin>& bulletins_annee);
Etat301 etat_301(int annee, const std::vector<SalarieAnnee>& salaries);

}  // namespace services::declarations::lecture
