// The reserve of long-lived connections, the statements each keeps prepared, the writer lock of
// each file, and the checkpoints made off the request path. Used by the connection type and by
// get_db() / get_users_db().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.hpp"
#include "core/plateforme.hpp"

namespace core::db {

// The statements one connection keeps prepared, by their SQL text, for its next uses: at most
// MAX, the one used the longest ago finalised first. A kept statement is lent to one use at a
// time; the same SQL asked again during that use (a nested use) gets a statement of its own,
// finalised after it. A statement comes back reset and without its bindings, so that none
// holds a snapshot of the file or a copy of a value between uses. The cache belongs to the
// connection it was filled on, goes where that connection goes (one thread at a time), and is
// destroyed, finalising every statement, before the connection closes. A change of the schema
// is no concern of it: SQLite prepares a kept statement again when the schema has changed.
class Instructions {
  struct Entree {
    sqlite3_stmt* st;
    bool ecrit;
    bool pretee;
    uint64_t usage;  // when it was last lent
  };

 public:
  static constexpr size_t MAX = 64;

  // A statement lent for one use.
  struct Emprunt {
    sqlite3_stmt* st = nullptr;
    bool ecrit = false;  // INSERT, UPDATE, DELETE or REPLACE: opens a transaction
   private:
    friend class Instructions;
    Entree* entree = nullptr;  // null: prepared for this use only
  };

  Instructions() = default;
  ~Instructions();
  Instructions(const Instructions&) = delete;
  Instructions& operator=(const Instructions&) = delete;

  // A statement for the first statement of `sql` on `db`, kept or prepared now. Returns
  // SQLite's result code of the preparation; `e.st` is null for an empty text.
  int emprunter(sqlite3* db, std::string_view sql, Emprunt& e);
  // Takes back a statement lent by emprunter(), whatever state its use left it in.
  void rendre(const Emprunt& e) noexcept;
  // True when the statements of `db` are these, all reset: nothing else was left prepared.
  bool seules_sur(sqlite3* db) const;
  size_t taille() const { return table_.size(); }

 private:
  struct Hachage {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entree, Hachage, std::equal_to<>> table_;
  uint64_t horloge_ = 0;
};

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
    std::unique_ptr<Instructions> instructions;  // the statements kept prepared on db
    uint64_t rang;  // order of the return, for the eviction of the oldest idle connection
  };
  std::vector<Libre> libres;
  bool actuel = true;  // false once the reserve no longer keeps connections for this file

  // The checkpointer's own connection, and the size of the log from which it next tries to
  // start the log again: its thread only.
  sqlite3* db_point = nullptr;
  int redemarrer_des = 0;
  std::atomic<bool> point_demande{false};
  std::atomic<int> point_journal{0};  // frames of the log at its last checkpoint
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
  // How long the checkpointer waits for readers when it restarts a log that reached that size,
  // the writers of the process waiting meanwhile.
  static constexpr int ATTENTE_LECTEURS_MS = 200;

  // A connection of the reserve for `chemin` (created 0600 when missing). `preparer` runs
  // once on each new connection, after the settings common to all (WAL, synchronous FULL,
  // busy timeout 5000 ms, no checkpoint on close).
  static Connexion sortir(const std::filesystem::path& chemin,
                          const std::function<void(Connexion&)>& preparer);
  // Takes back a connection whose transaction is over, with its statements (Connexion::fermer).
  static void rendre(std::shared_ptr<FichierPartage> f, sqlite3* db,
                     std::unique_ptr<Instructions> instructions);
  // Checkpoints and closes every idle connection; forgets every file.
  static void vider();
};

}  // namespace core::db
