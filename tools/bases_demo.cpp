// Writes the demonstration databases of the three sibling products.
//
//   bases_demo                 where the bridges look for them under the home folder
//   bases_demo <folder>        raduvovezur.db, qaro.db and qaro_rh.db in that folder
//   bases_demo ... --remplacer  replace files that already exist
//
// Without --remplacer an existing file is never touched: it may be a real sibling database.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/utils.hpp"
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace ponts = services::ponts;

int main(int argc, char** argv) {
  bool remplacer = false;
  std::string dossier;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--remplacer")
      remplacer = true;
    else if (dossier.empty())
      dossier = a;
    else {
      std::cerr << "usage : bases_demo [dossier] [--remplacer]\n";
      return 2;
    }
  }
  core::utils::fixer_aujourdhui_depuis_environnement();
  const int annee = core::utils::aujourdhui().annee;

  fs::path qf, at, rh;
  if (!dossier.empty()) {
    qf = at = rh = fs::path(dossier);
  } else {
    const char* h = std::getenv("HOME");
    if (!h || !*h) {
      std::cerr << "HOME n'est pas défini : indiquez un dossier.\n";
      return 2;
    }
    qf = fs::path(ponts::CANDIDATS_RADUVOVEZUR().front()).parent_path();
    at = fs::path(ponts::CANDIDATS_ATELIER().front()).parent_path();
    rh = fs::path(services::pont_rh::candidats_rh().back()).parent_path();  // under the home
  }
  const std::vector<fs::path> cibles = {qf / "raduvovezur.db", at / "qaro.db", rh / "qaro_rh.db"};
  for (const auto& c : cibles) {
    if (fs::exists(c) && !remplacer) {
      std::cerr << c.string()
                << " existe déjà : rien n'a été écrit (--remplacer pour le "
                   "remplacer).\n";
      return 1;
    }
  }
  try {
    std::cout << ponts::ecrire_demo_raduvovezur(qf, annee).string() << "\n"
              << ponts::ecrire_demo_atelier(at, annee).string() << "\n"
              << ponts::ecrire_demo_rh(rh, annee).string() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "Échec : " << e.what() << "\n";
    return 1;
  }
  return 0;
}
