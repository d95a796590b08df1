// The parts of the platform unit that are the same everywhere.
#include "core/plateforme.hpp"

#include <random>
#include <stdexcept>

namespace core::plateforme {

namespace {

// A directory holds data when it has any entry at all.
bool a_des_donnees(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec) && !ec;
}

}  // namespace

fs::path dossier_donnees_installe(Systeme s, const fs::path& maison,
                                  const std::string& xdg_data_home) {
  const fs::path mac = maison / "Library" / "Application Support" / "QARO Veraza" / "data";
  switch (s) {
    case Systeme::Windows:
      return maison / "QaroRirudu" / "data";
    case Systeme::MacOS:
      return mac;
    case Systeme::Linux:
      break;
  }
  if (a_des_donnees(mac)) return mac;
  // A relative XDG_DATA_HOME is invalid and ignored.
  const fs::path xdg(xdg_data_home);
  const fs::path base = xdg.is_absolute() ? xdg : maison / ".local" / "share";
  return base / "qaro-veraza";
}

fs::path dossier_donnees_installe() {
  return dossier_donnees_installe(systeme(), dossier_personnel(), variable("XDG_DATA_HOME"));
}

fs::path fichier_temporaire(std::string_view prefixe) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device alea;
  std::uniform_int_distribution<int> tirage(0, sizeof alphabet - 2);
  const fs::path dir = fs::temp_directory_path();
  for (int essai = 0; essai < 100; ++essai) {
    std::string nom(prefixe);
    for (int i = 0; i < 12; ++i) nom += alphabet[tirage(alea)];
    const fs::path chemin = dir / nom;
    if (creer_fichier_prive(chemin)) return chemin;
    if (!existait_deja()) break;
  }
  throw std::runtime_error("fichier temporaire impossible à créer");
}

}  // namespace core::plateforme
