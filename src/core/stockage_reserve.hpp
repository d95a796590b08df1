// The reserve of long-lived connections, the writer lock of each file, and the checkpoints
// made off the request path. Used by the connection type and by get_db() / get_users_db().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/plateforme.hpp"

namespace core::db {

// What the process shares about one database file (one identity): the lock its writers queue
// on, the connections kept idle for it, and the connection that checkpoints its log.
struct FichierPartage : std::enable_shared_from_this<FichierPartage> {
  FichierPartage(std::string chemin, plateforme::Identite id)
      : chemin(std::move(chemin)), id(id) {}
  ~FichierPartage();
  FichierPartage(const FichierPartage&) = delete;
  FichierPartage& operator=(const FichierPartage&) = delete;

  // Waits up to the busy timeout (5 s) for the file's writer lock; false when it is still
  // held by then. Any thread may release it (a connection can change threads between uses).
  bool prendre_verrou();
  void rendre_verrou();

  const std::string chemin;
  const plateforme::Identite id;

  // The writer lock.
  std::mutex m_verrou;
  std::condition_variable cv_verrou;
  bool pris = false;

  // Guarded by the reserve's mutex.
  struct Libre {
    sqlite3* db;
    uint64_t rang;  // order of the return, for the eviction of the oldest idle connection
  };
  std::vector<Libre> libres;
  bool actuel = true;  // false once the reserve no longer keeps connections for this file

  // The checkpointer's own connection: its thread only.
  sqlite3* db_point = nullptr;
  std::atomic<bool> point_demande{false};
};

class Reserve {
 public:
  // Kept idle per file and in all: above, the connection given back the longest ago closes.
  static constexpr size_t MAX_PAR_FICHIER = 64;
  static constexpr size_t MAX_TOTAL = 160;
  // Frames of the log after which a commit asks the checkpointer to copy it back (SQLite's
  // automatic checkpoint uses the same figure, on the committing thread), and the size beyond
  // which the checkpointer makes room even if it must wait for readers and writers.
  static constexpr int SEUIL_POINT = 1000;
  static constexpr int LIMITE_JOURNAL = 8 * SEUIL_POINT;

  // A connection of the reserve for `chemin` (created 0600 when missing). `preparer` runs
  // once on each new connection, after the settings common to all (WAL, synchronous FULL,
  // busy timeout 5000 ms, no checkpoint on close).
  static Connexion sortir(const std::filesystem::path& chemin,
                          const std::function<void(Connexion&)>& preparer);
  // Takes back a connection whose transaction is over (Connexion::fermer).
  static void rendre(std::shared_ptr<FichierPartage> f, sqlite3* db);
  // Checkpoints and closes every idle connection; forgets every file.
  static void vider();
};

}  // namespace core::db
