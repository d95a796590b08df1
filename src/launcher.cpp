// Start-up: fixes the data directory, initialises the default company file, serves HTTP and
// opens the browser on the loopback address.
//
//   qaro-veraza                 the launcher (opens the browser after 1.2 s)
//   qaro-veraza --serveur       development start: init_db and serve, no browser
//   qaro-veraza --port N        another port than 5023 (tests, parallel instances)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/db.hpp"
#include "core/plateforme.hpp"
#include "core/utils.hpp"
#include "web/application.hpp"

namespace {

constexpr int PORT = 5023;

struct Options {
  bool serveur = false;
  int port = PORT;
};

Options lire_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serveur") {
      o.serveur = true;
    } else if (a == "--port" && i + 1 < argc) {
      char* fin = nullptr;
      long p = std::strtol(argv[++i], &fin, 10);
      if (*fin || p < 0 || p > 65535)
        throw std::invalid_argument("port invalide : " + std::string(argv[i]));
      o.port = static_cast<int>(p);
    } else {
      throw std::invalid_argument("option inconnue : " + a + " (--serveur, --port N)");
    }
  }
  return o;
}

namespace plateforme = core::plateforme;

// An installed build keeps its data in the platform data directory, unless QARO_RIRUDU_DB
// says otherwise.
void fixer_dossier_installe() {
  if (!plateforme::variable("QARO_RIRUDU_DB").empty()) return;
  const auto maison = plateforme::dossier_personnel();
  if (maison.empty()) return;
  const auto dir = plateforme::dossier_donnees_installe();
  // Only the parents: the data directory itself is created private by the storage module.
  std::filesystem::create_directories(dir.parent_path());
  plateforme::definir_variable_absente("QARO_RIRUDU_DB", plateforme::utf8(dir / "qaro_rirudu.db"));
}

// A data directory made by hand or by an older version with modes that let other users in
// is brought back to its owner, and the log says so.
void resserrer_donnees(const std::filesystem::path& dir) {
  const auto r = plateforme::resserrer_droits(dir);
  if (r.repertoire) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", r.ancien_mode);
    std::cerr << "QARO Veraza : droits du répertoire de données " << plateforme::utf8(dir) << " ramenés de "
              << mode << " à 0700\n";
  }
  if (!r.fichiers.empty()) {
    std::cerr << "QARO Veraza : droits ramenés à 0600 pour " << r.fichiers.size()
              << " fichier(s) de " << plateforme::utf8(dir) << " :";
    for (const auto& f : r.fichiers) std::cerr << " " << f;
    std::cerr << "\n";
  }
}

void ouvrir_navigateur(int port) {
  std::thread([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (!plateforme::ouvrir_navigateur(url))
      std::cerr << "Aucun navigateur trouvé : ouvrez " << url << " vous-même.\n";
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = lire_options(argc, argv);
    core::utils::fixer_aujourdhui_depuis_environnement();
    const bool installe = !options.serveur && core::db::est_installe();
    if (installe) fixer_dossier_installe();

    // Stop requests are taken by one thread of ours, so that a stop closes the server cleanly.
    plateforme::intercepter_arret();

    const auto& reglages = core::db::reglages();
    resserrer_donnees(reglages.DATA_DIR);
    web::Application app;
    core::db::init_db();

    std::string hote = plateforme::variable("QARO_RIRUDU_HOTE");
    if (hote.empty()) hote = "0.0.0.0";
    int port = app.lier(hote, options.port);
    if (port < 0) {
      std::cerr << "qaro-veraza : impossible d'écouter sur " << hote << ":" << options.port
                << " (port déjà utilisé ?)\n";
      if (installe)
        plateforme::avertir(
            "QARO Veraza",
            "Le port " + std::to_string(options.port) +
                " est déjà utilisé : QARO Veraza est sans doute déjà ouvert sur cet ordinateur "
                "(ouvrez http://127.0.0.1:" + std::to_string(options.port) +
                " dans le navigateur), ou un autre programme occupe ce port. Fermez-le, puis "
                "relancez QARO Veraza.");
      return 1;
    }
    std::cerr << "QARO Veraza : http://127.0.0.1:" << port << " — données dans "
              << plateforme::utf8(reglages.DATA_DIR) << "\n";
    std::thread([&app] {
      plateforme::attendre_arret();
      app.arreter();
    }).detach();
    if (!options.serveur) ouvrir_navigateur(port);
    app.servir();
    core::db::fermer_connexions();  // a clean stop copies the logs back into the files
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qaro-veraza : " << e.what() << "\n";
    return 1;
  }
}
