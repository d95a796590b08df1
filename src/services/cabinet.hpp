// Supervision of several company files: the monthly deadline board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::cabinet {

// Where one company file stands for a month. A file that has no open fiscal year, or that
// cannot be read, carries `erreur` and nothing else.
struct LigneEcheancier {
  core::db::EntreeDossier dossier;
  std::optional<std::string> erreur;
  std::optional<rirudu::Exercice> exercice;  // the latest open fiscal year of the file
  rirudu::DeclarationTva tva;                // the month's VAT return in that year
  bool centralisee = false;                  // its centralisation entry exists in that year
  int64_t brouillards = 0;                   // drafts of that year
  int64_t employes = 0;                      // active employees
  int64_t bulletins = 0;                     // payslips of the month
  bool paie_comptabilisee = false;           // at least one of them posted
  int64_t sans_bulletin = 0;                 // active employees without a payslip of the month
  int64_t non_comptabilises = 0;             // payslips of the month not posted
  // Due dates of the month's obligations (ISO): the VAT return, the CNPS call with the CMU
  // (monthly from 20 payslips, else with the quarter), the ITS return to the DGI.
  std::string echeance_tva;
  std::string echeance_cnps;
  std::string echeance_its;
  int64_t tresorerie = 0;
  int64_t resultat = 0;
  bool exercice_depasse = false;  // the year's last day is before today
};
void to_json(nlohmann::json& j, const LigneEcheancier& l);

// The board of month `mois` (1 to 12) of `annee` for every company file of the data
// directory, in file-name order, or only for the files named in `autorises` when given (the
// others are not even opened). Reads only; one file's failure never stops the board.
std::vector<LigneEcheancier> echeancier(
    int annee, int mois, const std::optional<std::vector<std::string>>& autorises = std::nullopt);

}  // namespace services::cabinet
