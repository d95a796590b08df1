// A fresh data directory per test, with an initialised default company file.
#pragma once

#include <filesystem>
#include <string>

#include "core/db.hpp"

namespace test {

class DossierTemp {
 public:
  // Creates a temporary directory, points QARO_RIRUDU_DB at "<dir>/qaro_rirudu.db" and HOME at
  // "<dir>/maison" (not created), reloads the storage settings and, when `initialiser`, runs
  // init_db() on the default file.
  explicit DossierTemp(bool initialiser = true);
  ~DossierTemp();
  DossierTemp(const DossierTemp&) = delete;
  DossierTemp& operator=(const DossierTemp&) = delete;

  // A company connection on the default file (or on `nom`).
  core::db::Connexion con(const std::string& nom = {}) const;

  std::filesystem::path dir;
};

}  // namespace test
