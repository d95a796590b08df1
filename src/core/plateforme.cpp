// The parts of the platform unit that are the same everywhere.
#include "core/plateforme.hpp"

#include <random>
#include <stdexcept>

namespace core::plateforme {

namespace {

// A directory holds data when it has any entry at all.
bool a_des_donnees(const fs::path& dir) {
  std::error_code ec;
  // is_empty returns false both for a directory with entries and for one it could not read, so the
  // last test of ec keeps an unreadable directory from counting as data.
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
  // Reached on Linux only: an empty directory at the macOS path does not count, so the XDG rule
  // below still applies.
  if (a_des_donnees(mac)) return mac;
  // A relative XDG_DATA_HOME is invalid and ignored.
  const fs::path xdg(xdg_data_home);
  // With `maison` /home/a and an empty xdg, which is not absolute, the result is
  // /home/a/.local/share/qaro-veraza.
  const fs::path base = xdg.is_absolute() ? xdg : maison / ".local" / "share";
  return base / "qaro-veraza";
}

fs::path dossier_donnees_installe() {
  return dossier_donnees_installe(systeme(), dossier_personnel(), variable("XDG_DATA_HOME"));
}

fs::path fichier_unique(const fs::path& dir, std::string_view prefixe, std::error_code& ec) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device alea;
  // The bounds are inclusive: sizeof counts 36 characters and the final NUL, 37, so 35 is the last
  // index.
  std::uniform_int_distribution<int> tirage(0, sizeof alphabet - 2);
  for (int essai = 0; essai < 100; ++essai) {
    std::string nom(prefixe);
    for (int i = 0; i < 12; ++i) nom += alphabet[tirage(alea)];
    const fs::path chemin = dir / chemin_utf8(nom);
    // Creation is exclusive, so the name is tested and taken in one step; only a name already
    // taken leads to another draw.
    Fichier f(chemin, Fichier::Mode::CreerPrive, ec);
    if (!ec && f.fermer(ec)) return chemin;
    if (ec != std::errc::file_exists) return {};
  }
  // After 100 taken names `ec` still holds file_exists, so the caller sees a failure.
  return {};
}

fs::path fichier_temporaire(std::string_view prefixe) {
  std::error_code ec;
  fs::path chemin = fichier_unique(fs::temp_directory_path(), prefixe, ec);
  if (ec) throw std::runtime_error("fichier temporaire impossible à créer");
  return chemin;
}

// The source is left at -1, so one object alone closes the handle.
Fichier::Fichier(Fichier&& autre) noexcept : poignee_(autre.poignee_) { autre.poignee_ = -1; }

// An error at this close is lost; a writer that must know calls fermer() first.
Fichier::~Fichier() {
  std::error_code ec;
  fermer(ec);
}

}  // namespace core::plateforme
