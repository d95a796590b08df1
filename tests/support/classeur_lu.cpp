/*
 * Writes the workbook to a temporary file, has a Python script read it, and parses the JSON the
 * script prints.
 */
#include "classeur_lu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace test {

namespace fs = std::filesystem;

nlohmann::json lire_classeur(const std::string& octets) {
  // The process number keeps test programs running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("veraza-classeur-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fichier = dir / "classeur.xlsx";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script starts.
  std::ofstream(fichier, std::ios::binary) << octets;
  const fs::path script = fs::path(VERAZA_SOURCE_DIR) / "tests" / "fixtures" / "lire_xlsx.py";
  const std::string commande =
      "/usr/bin/python3 '" + script.string() + "' '" + fichier.string() + "'";
  FILE* tube = popen(commande.c_str(), "r");
  if (!tube) return nullptr;
  std::string sortie;
  char tampon[4096];
  for (size_t n; (n = fread(tampon, 1, sizeof tampon, tube)) > 0;) sortie.append(tampon, n);
  // The output is read to its end first, so the script cannot stay blocked on a full pipe.
  const int statut = pclose(tube);
  fs::remove_all(dir);
  EXPECT_EQ(statut, 0) << "le lecteur de classeur a échoué (python3-openpyxl : make deps)";
  return statut == 0 ? nlohmann::json::parse(sortie) : nlohmann::json(nullptr);
}

}  // namespace test
