#include "dossier_temp.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace test {

DossierTemp::DossierTemp(bool initialiser) {
  std::string modele = (std::filesystem::temp_directory_path() / "veraza-XXXXXX").string();
  if (!mkdtemp(modele.data())) throw std::runtime_error("mkdtemp a échoué");
  dir = modele;
  setenv("QARO_RIRUDU_DB", (dir / "qaro_rirudu.db").c_str(), 1);
  // The sibling products are looked for in the home directory: the machine's own never show.
  setenv("HOME", (dir / "maison").c_str(), 1);
  core::db::recharger_reglages();
  if (initialiser) core::db::init_db();
}

DossierTemp::~DossierTemp() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

core::db::Connexion DossierTemp::con(const std::string& nom) const { return core::db::get_db(nom); }

}  // namespace test
