// The connection type: classic transaction behaviour over the sqlite3 C API.
#include <cctype>
#include <mutex>
#include <string>
#include <utility>

#include "core/db.hpp"
#include "core/stockage_reserve.hpp"

namespace core::db {

namespace {

// The low byte of a result code is its primary code: 2067, a unique constraint, becomes 19,
// SQLITE_CONSTRAINT. Without a connection, the text comes from the code alone.
[[noreturn]] void echec(sqlite3* db, int rc, std::string_view quoi) {
  std::string msg(quoi);
  msg += " : ";
  msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw ErreurBase(msg, rc & 0xff);
}

// The statements that open a transaction: the data changes, as a DB-API driver does it.
bool ouvre_transaction(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      // Stops on the newline itself, which the next pass skips as white space.
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return false;
    } else if (sql.compare(i, 2, "/*") == 0) {
      i = sql.find("*/", i);
      if (i == std::string_view::npos) return false;
      i += 2;
    } else {
      break;
    }
  }
  std::string mot;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    mot += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return mot == "INSERT" || mot == "UPDATE" || mot == "DELETE" || mot == "REPLACE";
}

// A statement prepared for one use only (a script), finalised at the end of its scope.
struct Instruction {
  sqlite3_stmt* st;
  ~Instruction() { sqlite3_finalize(st); }
};

// SQLite's memory statistics take a global mutex on every allocation: off, before any use.
void configurer_sqlite() {
  static std::once_flag fait;
  std::call_once(fait, [] {
    // SQLite refuses this setting once it is initialised, so the order of these two calls matters.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace

// ---- Statements kept per connection ----

Instructions::~Instructions() {
  for (auto& [sql, e] : table_) sqlite3_finalize(e.st);
}

// Lends a statement for this SQL text. A free cached one is reused; otherwise one is compiled,
// then kept if the text is new, or left outside the cache (null entree) when the kept one is
// already lent. The caller hands it back through rendre in both cases.
int Instructions::emprunter(sqlite3* db, std::string_view sql, Emprunt& e) {
  auto it = table_.find(sql);
  if (it != table_.end() && !it->second.pretee) {
    it->second.pretee = true;
    it->second.usage = ++horloge_;
    e.st = it->second.st;
    e.ecrit = it->second.ecrit;
    e.entree = &it->second;
    return SQLITE_OK;
  }
  const bool garder = it == table_.end();
  sqlite3_stmt* st = nullptr;
  // The tail pointer is not asked for, so just the first statement of the text is compiled; script
  // handles several.
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              garder ? SQLITE_PREPARE_PERSISTENT : 0, &st, nullptr);
  // Blank text or a lone comment succeeds with a null statement; preparer turns that into an
  // error.
  if (rc != SQLITE_OK || !st) return rc;
  e.st = st;
  e.ecrit = ouvre_transaction(sqlite3_sql(st));
  e.entree = nullptr;
  if (!garder) return SQLITE_OK;  // the kept one is in use: this one serves the nested use
  // A full table gives up its least recently used free statement. With usages 4, 9 and 12 where 4
  // is lent, 9 goes. Lent entries are skipped because a Pret still points to them.
  if (table_.size() >= MAX) {
    auto plus_ancienne = table_.end();
    for (auto j = table_.begin(); j != table_.end(); ++j)
      if (!j->second.pretee &&
          (plus_ancienne == table_.end() || j->second.usage < plus_ancienne->second.usage))
        plus_ancienne = j;
    if (plus_ancienne == table_.end()) return SQLITE_OK;  // every one is in use
    sqlite3_finalize(plus_ancienne->second.st);
    table_.erase(plus_ancienne);
  }
  // Entered as already lent, so a nested call with the same SQL cannot take it.
  auto [place, _] = table_.emplace(std::string(sql), Entree{st, e.ecrit, true, ++horloge_});
  e.entree = &place->second;
  return SQLITE_OK;
}

void Instructions::rendre(const Emprunt& e) noexcept {
  // A null entree marks a statement outside the cache, which ends here.
  if (!e.entree) {
    sqlite3_finalize(e.st);
    return;
  }
  // The reset ends the statement's hold on the database, and clearing the bindings frees the
  // copied texts, so nothing from this use reaches the next one.
  sqlite3_reset(e.st);
  sqlite3_clear_bindings(e.st);
  e.entree->pretee = false;
}

// True when the connection has exactly as many statements as the table and none is part-way
// through. With 3 kept, a fourth one found makes the answer false at once.
bool Instructions::seules_sur(sqlite3* db) const {
  size_t n = 0;
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
    if (sqlite3_stmt_busy(st) || ++n > table_.size()) return false;
  return n == table_.size();
}

// A statement lent by the connection's cache, taken back at the end of its use.
struct Connexion::Pret {
  Instructions* cache;
  Instructions::Emprunt e;
  Pret(Instructions* cache, Instructions::Emprunt e) : cache(cache), e(e) {}
  // The source loses its cache pointer, so the statement is given back once.
  Pret(Pret&& o) noexcept : cache(std::exchange(o.cache, nullptr)), e(o.e) {}
  Pret& operator=(Pret&&) = delete;
  ~Pret() {
    if (cache) cache->rendre(e);
  }
  sqlite3_stmt* st() const { return e.st; }
};

// ---- The connection ----

std::string_view Curseur::texte(int i) const {
  // The text is asked for before its size, since sqlite3_column_text may convert the value and
  // change its length. The view points into SQLite's memory and lasts until the next step or
  // reset. NULL reads as an empty view.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  if (!p) return {};
  return {p, static_cast<size_t>(sqlite3_column_bytes(st_, i))};
}

Connexion Connexion::ouvrir(const std::string& chemin, int attente_ms, bool uri) {
  configurer_sqlite();
  // A database file this process creates is its owner's only; SQLite gives the same mode to
  // the -wal and -shm files beside it.
  if (!uri) creer_fichier_prive(chemin);
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use one at
  // the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // The URI form is read-only and creates no file.
  if (uri) flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY;
  int rc = sqlite3_open_v2(chemin.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails: the message is read from it first,
    // then it is closed.
    std::string msg =
        "ouverture de " + chemin + " : " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    throw ErreurBase(msg, rc & 0xff);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, attente_ms);
  return Connexion(db);
}

Connexion::Connexion() = default;

Connexion::Connexion(sqlite3* db) : db_(db) {}

Connexion::~Connexion() { fermer(); }

// The lock flag moves with the connection and is cleared in the source, so a single object gives
// the writer lock back.
Connexion::Connexion(Connexion&& o) noexcept
    : db_(o.db_),
      instructions_(std::move(o.instructions_)),
      fichier_(std::move(o.fichier_)),
      verrou_(o.verrou_) {
  o.db_ = nullptr;
  o.verrou_ = false;
}

Connexion& Connexion::operator=(Connexion&& o) noexcept {
  if (this != &o) {
    // Ends this object's own transaction and lock before its members are overwritten.
    fermer();
    db_ = o.db_;
    instructions_ = std::move(o.instructions_);
    fichier_ = std::move(o.fichier_);
    verrou_ = o.verrou_;
    o.db_ = nullptr;
    o.verrou_ = false;
  }
  return *this;
}

// Uncommitted work is rolled back, then the writer lock is released, then the handle goes to the
// reserve or is closed. A second call does nothing, as db_ is already null.
void Connexion::fermer() {
  if (!db_) return;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3* db = db_;
  db_ = nullptr;
  if (verrou_) {
    // A connection whose transaction would not end keeps the lock until it is closed.
    if (!sqlite3_get_autocommit(db)) {
      instructions_.reset();
      // With db now null, the reserve below is skipped, so a handle stuck in a transaction is not
      // reused.
      sqlite3_close_v2(std::exchange(db, nullptr));
    }
    fichier_->rendre_verrou();
    verrou_ = false;
  }
  if (db && fichier_) {
    // The compiled statements travel with the handle, ready for its next user.
    Reserve::rendre(std::move(fichier_), db, std::move(instructions_));
  } else if (db) {
    instructions_.reset();  // its statements are finalised before the connection closes
    sqlite3_close_v2(db);
  }
  instructions_.reset();
  fichier_.reset();
}

// Autocommit is on exactly when no transaction is open. While one remains, even after a failed
// COMMIT, the lock stays held.
void Connexion::liberer_si_fini() noexcept {
  if (verrou_ && db_ && sqlite3_get_autocommit(db_)) {
    fichier_->rendre_verrou();
    verrou_ = false;
  }
}

void Connexion::debut_transaction() {
  // The flag check keeps a connection from waiting on a lock it already holds. Without fichier_,
  // SQLite's busy timeout is the only wait.
  if (fichier_ && !verrou_) {
    // Writers of this process wait here, in turn, rather than in SQLite's busy handler.
    if (!fichier_->prendre_verrou())
      throw ErreurBase("début de transaction : database is locked", SQLITE_BUSY);
    verrou_ = true;
  }
  // IMMEDIATE takes the database's write lock now, so a later write in the transaction does not
  // fail on turning a read lock into a write lock.
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before any other call can replace it.
    std::string msg = std::string("début de transaction : ") + sqlite3_errmsg(db_);
    liberer_si_fini();
    throw ErreurBase(msg, rc & 0xff);
  }
}

void Connexion::avant_ecriture(bool ecrit) {
  // The first write opens the transaction and later ones join it until commit or rollback; closing
  // without commit loses them.
  if (ecrit && sqlite3_get_autocommit(db_)) debut_transaction();
}

// At the end of each statement: a transaction SQLite ended by itself (an error that rolls
// back, a COMMIT written as SQL) no longer holds the writer lock.
struct Connexion::FinInstruction {
  Connexion* c;
  ~FinInstruction() { c->liberer_si_fini(); }
};

Connexion::Pret Connexion::preparer(std::string_view sql, const Params& params) {
  if (!db_) throw ErreurBase("connexion fermée", SQLITE_MISUSE);
  if (!instructions_) instructions_ = std::make_unique<Instructions>();
  Instructions::Emprunt e;
  int rc = instructions_->emprunter(db_, sql, e);
  if (rc != SQLITE_OK) echec(db_, rc, "préparation");
  if (!e.st) throw ErreurBase("instruction vide", SQLITE_MISUSE);
  // Owned from here on, so the throws below still return the statement to the cache.
  Pret ins(instructions_.get(), e);
  sqlite3_stmt* st = ins.st();
  // SQLite would silently read a missing parameter as NULL; the count check makes it an error.
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
    throw ErreurBase("nombre de paramètres incorrect pour : " + std::string(sql), SQLITE_RANGE);
  for (size_t i = 0; i < params.size(); ++i) {
    int n = static_cast<int>(i + 1);
    const auto& v = params[i].v;
    if (std::holds_alternative<int64_t>(v)) {
      rc = sqlite3_bind_int64(st, n, std::get<int64_t>(v));
    } else if (std::holds_alternative<double>(v)) {
      rc = sqlite3_bind_double(st, n, std::get<double>(v));
    } else if (std::holds_alternative<std::string>(v)) {
      const auto& s = std::get<std::string>(v);
      // TRANSIENT makes SQLite copy the text, so the statement does not depend on the caller's
      // string.
      rc = sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(st, n);
    }
    if (rc != SQLITE_OK) echec(db_, rc, "liaison");
  }
  return ins;
}

// Calls f once per row. The callback may query the same connection, even with the same SQL, which
// then gets a separate statement. If it throws, the destructors still hand the statement back.
void Connexion::parcourir(std::string_view sql, const Params& params,
                          const std::function<void(const Curseur&)>& f) {
  const Pret ins = preparer(sql, params);
  FinInstruction fin{this};
  // Comes after the preparation, so invalid SQL or wrong parameters open no transaction.
  avant_ecriture(ins.e.ecrit);
  Curseur c(ins.st());
  for (;;) {
    int rc = sqlite3_step(ins.st());
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) echec(db_, rc, "exécution");
    f(c);
  }
}

namespace {

// Values are copied out, so the row outlives the statement. A blob is read as text, and of two
// columns with the same name the later one wins.
Rangee rangee_de(const Curseur& c) {
  Rangee r = Rangee::object();
  for (int i = 0; i < c.colonnes(); ++i) {
    switch (c.type(i)) {
      case SQLITE_INTEGER:
        r[c.nom(i)] = c.entier(i);
        break;
      case SQLITE_FLOAT:
        r[c.nom(i)] = c.reel(i);
        break;
      case SQLITE_NULL:
        r[c.nom(i)] = nullptr;
        break;
      default:
        r[c.nom(i)] = std::string(c.texte(i));
        break;
    }
  }
  return r;
}

}  // namespace

std::vector<Rangee> Connexion::lignes(std::string_view sql, const Params& params) {
  std::vector<Rangee> res;
  parcourir(sql, params, [&](const Curseur& c) { res.push_back(rangee_de(c)); });
  return res;
}

std::optional<Rangee> Connexion::ligne(std::string_view sql, const Params& params) {
  std::optional<Rangee> res;
  const Pret ins = preparer(sql, params);
  FinInstruction fin{this};
  avant_ecriture(ins.e.ecrit);
  int rc = sqlite3_step(ins.st());
  // The row is built before ins is destroyed and resets the statement; further rows are never
  // read.
  if (rc == SQLITE_ROW) return rangee_de(Curseur(ins.st()));
  if (rc != SQLITE_DONE) echec(db_, rc, "exécution");
  return res;
}

nlohmann::json Connexion::valeur(std::string_view sql, const Params& params) {
  auto r = ligne(sql, params);
  // No row and an SQL NULL both come back as a JSON null.
  if (!r || r->empty()) return nullptr;
  return r->begin().value();
}

int64_t Connexion::executer(std::string_view sql, const Params& params) {
  parcourir(sql, params, [](const Curseur&) {});
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so after another kind of
  // statement this is an older figure.
  return sqlite3_changes64(db_);
}

// Runs the statements in turn, uncached. In "DELETE FROM a; DELETE FROM b;" the first opens a
// transaction and the second joins it; the caller commits. An error stops the script with earlier
// changes still pending, unless SQLite rolled them back.
void Connexion::script(std::string_view sql) {
  if (!db_) throw ErreurBase("connexion fermée", SQLITE_MISUSE);
  // A string_view may lack the final zero that the -1 length below relies on.
  std::string texte(sql);
  FinInstruction fin{this};
  const char* p = texte.c_str();
  while (*p) {
    sqlite3_stmt* st = nullptr;
    const char* reste = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, -1, &st, &reste);
    if (rc != SQLITE_OK) echec(db_, rc, "préparation");
    p = reste;
    if (!st) continue;  // white space or a comment
    Instruction ins{st};
    avant_ecriture(ouvre_transaction(sqlite3_sql(st)));
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) echec(db_, rc, "exécution");
  }
}

int64_t Connexion::dernier_id() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

bool Connexion::en_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// Takes the writer lock before any write, so what is read next cannot be changed by another writer
// before the commit. Does nothing inside an open transaction.
void Connexion::commencer() {
  if (!db_) throw ErreurBase("connexion fermée", SQLITE_MISUSE);
  if (en_transaction()) return;
  debut_transaction();
}

void Connexion::commit() {
  if (!en_transaction()) return;
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = std::string("validation de la transaction : ") + sqlite3_errmsg(db_);
    // A COMMIT refused as busy leaves the transaction open, and the lock with it: the caller can
    // retry or roll back.
    liberer_si_fini();
    throw ErreurBase(msg, rc & 0xff);
  }
  liberer_si_fini();
}

void Connexion::rollback() {
  if (!en_transaction()) return;
  // The result is not checked: if the transaction stays open, the lock is kept and fermer deals
  // with both.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  liberer_si_fini();
}

}  // namespace core::db
