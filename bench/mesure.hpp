// What the benchmark tools share: the median of timed runs, the "--name N" options, and a
// company file of their own in a temporary directory.
#pragma once

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"

namespace banc {

// Milliseconds of `f`, the median of `tours` runs, each after `avant` (not timed).
inline double mediane_ms(int tours, const std::function<void()>& avant,
                         const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < tours; ++i) {
    avant();
    const auto debut = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut)
                    .count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

inline double mediane_ms(int tours, const std::function<void()>& f) {
  return mediane_ms(
      tours, [] {}, f);
}

// Reads "--name N" pairs into the given whole numbers (above 0); false, with a message, for a
// number that is not one.
inline bool lire_options(int argc, char** argv, std::string_view outil,
                         const std::map<std::string, int*, std::less<>>& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const int v = std::atoi(argv[i + 1]);
    if (v <= 0) {
      std::cerr << outil << " : nombre invalide : " << argv[i + 1] << "\n";
      return false;
    }
    const std::string_view nom = argv[i];
    if (!nom.starts_with("--")) continue;
    if (auto it = options.find(nom.substr(2)); it != options.end()) *it->second = v;
  }
  return true;
}

// A temporary directory holding a new company file `{nom}.db`, set as the default one, with
// today fixed at `aujourdhui`. The caller removes the directory.
inline std::filesystem::path dossier_banc(std::string_view nom, std::string_view aujourdhui) {
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("veraza-bench-{}-{}", nom, static_cast<long>(getpid()));
  std::filesystem::create_directories(dir);
  setenv("QARO_RIRUDU_DB", (dir / fmt::format("{}.db", nom)).c_str(), 1);
  core::db::recharger_reglages();
  core::utils::fixer_aujourdhui(aujourdhui);
  core::db::init_db("Société Banc d'Essai SARL");
  return dir;
}

}  // namespace banc
