// Start-up: fixes the data directory, initialises the default company file, serves HTTP and
// opens the browser on the loopback address.
//
//   qaro-veraza                 the launcher (opens the browser after 1.2 s)
//   qaro-veraza --serveur       development start: init_db and serve, no browser
//   qaro-veraza --port N        another port than 5023 (tests, parallel instances)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "web/application.hpp"

extern char** environ;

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

// An installed build keeps its data under the user's home, unless QARO_RIRUDU_DB says otherwise.
void fixer_dossier_installe() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return;
  auto dir =
      std::filesystem::path(home) / "Library" / "Application Support" / "QARO Veraza" / "data";
  // Only the parent: the data directory itself is created private by the storage module.
  std::filesystem::create_directories(dir.parent_path());
  if (!std::getenv("QARO_RIRUDU_DB")) setenv("QARO_RIRUDU_DB", (dir / "qaro_rirudu.db").c_str(), 0);
}

void ouvrir_navigateur(int port) {
  std::thread([port] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    char* args[] = {const_cast<char*>("xdg-open"), url.data(), nullptr};
    // xdg-open talks a lot when it finds no browser: its output is dropped, its verdict kept.
    posix_spawn_file_actions_t silence;
    posix_spawn_file_actions_init(&silence);
    posix_spawn_file_actions_addopen(&silence, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&silence, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int statut = 0;
    const bool lance = posix_spawnp(&pid, "xdg-open", &silence, nullptr, args, environ) == 0;
    posix_spawn_file_actions_destroy(&silence);
    if (!lance || waitpid(pid, &statut, 0) < 0 || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
      std::cerr << "Aucun navigateur trouvé : ouvrez " << url << " vous-même.\n";
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = lire_options(argc, argv);
    core::utils::fixer_aujourdhui_depuis_environnement();
    if (!options.serveur && core::db::est_installe()) fixer_dossier_installe();

    // Signals are taken by one thread of ours, so that a stop closes the server cleanly.
    sigset_t signaux;
    sigemptyset(&signaux);
    sigaddset(&signaux, SIGINT);
    sigaddset(&signaux, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signaux, nullptr);

    const auto& reglages = core::db::reglages();
    web::Application app;
    core::db::init_db();

    const char* hote_env = std::getenv("QARO_RIRUDU_HOTE");
    std::string hote = hote_env && *hote_env ? hote_env : "0.0.0.0";
    int port = app.lier(hote, options.port);
    if (port < 0) {
      std::cerr << "qaro-veraza : impossible d'écouter sur " << hote << ":" << options.port
                << " (port déjà utilisé ?)\n";
      return 1;
    }
    std::cerr << "QARO Veraza : http://127.0.0.1:" << port << " — données dans "
              << reglages.DATA_DIR.string() << "\n";
    std::thread([&app, signaux] {
      int recu = 0;
      sigwait(&signaux, &recu);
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
