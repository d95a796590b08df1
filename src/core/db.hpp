// Storage: the data directory, company files, the users file, connections, the schema.
//
// Transactions behave as the whole system assumes: reads run in autocommit; the first
// INSERT, UPDATE, DELETE or REPLACE on a connection opens a transaction (BEGIN IMMEDIATE,
// so the write lock is taken at once); commit() ends it; closing a connection with work
// still open rolls that work back. No operation of this module commits a connection that
// the caller passed in.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace core::db {

// ---- Settings, fixed once from the environment ----

struct Reglages {
  std::filesystem::path DATA_DIR;
  std::string DOSSIER_DEFAUT;  // bare file name of the default company file
  std::filesystem::path FICHIER_DOSSIER;
  std::filesystem::path USERS_DB;
  std::filesystem::path FICHIER_SECRET;
};

// Computed from QARO_RIRUDU_DB on first use (the launcher fixes the environment before).
const Reglages& reglages();
// Recomputes the settings from the environment as it is now. For tests only.
void recharger_reglages();
// The directory holding the application (the checkout when run from a build tree).
std::filesystem::path racine_application();
// True when the binary runs outside a build tree of the checkout (an installed build).
bool est_installe();

// ---- Values and rows ----

// A SQL value to bind: null, integer, real or text.
struct Valeur {
  std::variant<std::monostate, int64_t, double, std::string> v;
  Valeur() = default;
  Valeur(std::nullptr_t) {}
  Valeur(int x) : v(int64_t{x}) {}
  Valeur(long x) : v(int64_t{x}) {}
  Valeur(long long x) : v(int64_t{x}) {}
  Valeur(unsigned x) : v(int64_t{x}) {}
  Valeur(double x) : v(x) {}
  Valeur(bool x) : v(int64_t{x ? 1 : 0}) {}
  Valeur(const char* x) : v(std::string(x)) {}
  Valeur(std::string x) : v(std::move(x)) {}
  Valeur(std::string_view x) : v(std::string(x)) {}
  template <class T>
  Valeur(const std::optional<T>& x) {
    if (x) *this = Valeur(*x);
  }
};
using Params = std::vector<Valeur>;

// One row with every column, in the order of the query: column -> null, integer, real or text.
using Rangee = nlohmann::ordered_json;

// Reads the current row of a statement without building a Rangee (hot paths).
class Curseur {
 public:
  explicit Curseur(sqlite3_stmt* st) : st_(st) {}
  bool nul(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  int64_t entier(int i) const { return sqlite3_column_int64(st_, i); }
  double reel(int i) const { return sqlite3_column_double(st_, i); }
  std::string_view texte(int i) const;
  int colonnes() const { return sqlite3_column_count(st_); }
  const char* nom(int i) const { return sqlite3_column_name(st_, i); }
  int type(int i) const { return sqlite3_column_type(st_, i); }

 private:
  sqlite3_stmt* st_;
};

// A database failure (open, prepare, step, constraint). Not a user message.
class ErreurBase : public std::runtime_error {
 public:
  ErreurBase(const std::string& message, int code) : std::runtime_error(message), code(code) {}
  int code;  // SQLite primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...)
};

class Reserve;
struct FichierPartage;
class Instructions;

// An open connection. Movable, not copyable; the destructor rolls back and closes.
//
// get_db() and get_users_db() hand out long-lived connections kept by the process (a small
// reserve per file): the destructor, or fermer(), rolls back what was not committed and gives
// the connection back instead of closing it. Writers of one file in this process queue on a
// lock of the process that wakes them in turn (the first write waits for it, up to the busy
// timeout, before BEGIN IMMEDIATE); commit(), rollback() or the end of the connection's
// use releases it.
//
// The statements a connection runs stay prepared for its next uses (a bounded number, by their
// SQL text); they travel with the connection through the reserve and are finalised before it
// closes.
class Connexion {
 public:
  Connexion();
  // Opens `chemin` (created when missing unless `uri` asks otherwise) waiting up to
  // `attente_ms` for a lock. `uri` allows "file:...?mode=ro" openings.
  static Connexion ouvrir(const std::string& chemin, int attente_ms, bool uri = false);
  ~Connexion();
  Connexion(Connexion&& o) noexcept;
  Connexion& operator=(Connexion&& o) noexcept;
  Connexion(const Connexion&) = delete;
  Connexion& operator=(const Connexion&) = delete;

  // Every row of a query.
  std::vector<Rangee> lignes(std::string_view sql, const Params& params = {});
  // The first row, if any.
  std::optional<Rangee> ligne(std::string_view sql, const Params& params = {});
  // The first column of the first row; null when there is no row.
  nlohmann::json valeur(std::string_view sql, const Params& params = {});
  // Runs one statement; returns the number of rows it changed.
  int64_t executer(std::string_view sql, const Params& params = {});
  // Calls `f` on every row.
  void parcourir(std::string_view sql, const Params& params,
                 const std::function<void(const Curseur&)>& f);
  // Several statements without parameters (schema); each runs as executer() would.
  void script(std::string_view sql);

  int64_t dernier_id() const;
  bool en_transaction() const;
  // Opens the transaction now (BEGIN IMMEDIATE) when none is open: what is read next cannot
  // change before commit() (a number chosen from the data, for instance).
  void commencer();
  void commit();
  void rollback();
  void fermer();  // rolls back what is open, then closes
  bool ouverte() const { return db_ != nullptr; }
  sqlite3* brut() const { return db_; }

 private:
  friend class Reserve;
  struct FinInstruction;
  struct Pret;
  explicit Connexion(sqlite3* db);
  // A statement for `sql` with `params` bound, lent for one use (kept prepared after it).
  Pret preparer(std::string_view sql, const Params& params);
  void avant_ecriture(bool ecrit);
  void debut_transaction();
  // Releases the writer lock once the transaction is over, however it ended.
  void liberer_si_fini() noexcept;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Instructions> instructions_;  // the statements kept prepared on db_
  std::shared_ptr<FichierPartage> fichier_;     // set on a connection of the reserve
  bool verrou_ = false;                      // holds the file's writer lock
};

// ---- Company files ----

// Valid company file name: no "/", ends with ".db", the file exists in DATA_DIR.
bool nom_valide(std::string_view nom);
// Path of the company file to open: `nom` when valid, else dossier_courant.txt when valid,
// else DOSSIER_DEFAUT in DATA_DIR. Never fails.
std::filesystem::path db_path(std::string_view nom = {});
// Records the installation default; ErreurValidation "Dossier introuvable." when not valid.
void choisir_dossier(std::string_view nom);
// Creates and initialises a new company file; returns its file name.
std::string creer_dossier(std::string_view nom_entreprise);
// The slug of a company name ("Société Ivoire & Fils" -> "société_ivoire___fils").
std::string slug_dossier(std::string_view nom_entreprise);

struct EntreeDossier {
  std::string fichier;
  std::string entreprise;
  int64_t ecritures = 0;
  bool actuel = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(EntreeDossier, fichier, entreprise, ecritures, actuel)

// `compter` false leaves `ecritures` at 0 and spares the count (the request pipeline only
// needs to know which files the user may open).
std::vector<EntreeDossier> lister_dossiers(
    std::string_view actuel = {},
    const std::optional<std::vector<std::string>>& autorises = std::nullopt, bool compter = true);

// Company connection: foreign keys on, WAL, synchronous FULL, busy timeout 5000 ms. Taken
// from the connections the process keeps for that file (opened when none is idle). The first
// time the process opens a company file, its tables and indexes are brought up to this
// version (mettre_a_niveau_dossier), so that a file made by an older version works as soon as
// it is chosen, not only once it has been the default file at a start.
Connexion get_db(std::string_view nom = {});
// Users connection: WAL, synchronous FULL, busy timeout 5000 ms, tables `utilisateur` and
// `session_web` (the web layer's sign-ins) guaranteed, also in a users file replaced while the
// process runs; kept by the process as company connections are.
Connexion get_users_db();
// The installation key (64 hexadecimal characters), created once with mode 0600.
std::string cle_secrete();

// Creates DATA_DIR when missing, readable by its owner only (0700). Every file this module
// creates in it (company files, the users file, their -wal and -shm, the current-file note)
// is readable and writable by its owner only (0600).
void creer_repertoire_donnees();
// Creates `chemin` empty with mode 0600; false when it exists already.
bool creer_fichier_prive(const std::filesystem::path& chemin);
// The same for a path given as UTF-8 text.
bool creer_fichier_prive(const std::string& chemin);

// The list of company files is kept in memory and refreshed when a file of DATA_DIR is
// created, removed or written (by this process or another one). A change the process makes
// itself is also signalled directly, so that the list is right even where the system does
// not report file changes.
void signaler_changement(const std::filesystem::path& fichier);
// For tests: false lists as where the system reports no file change (times and sizes are
// compared on each listing). Takes effect at the next reading of the directory.
void veiller_dossiers(bool oui);

// Checkpoints the log of every file of the reserve and closes the connections it keeps
// (the server's stop; tests that remove their data directory). Connections in use stay open
// and are closed when given back.
void fermer_connexions();

// ---- Audit trail and parameters ----

// The display name of the user signed in for the request served by this thread
// (the web layer sets it after identifying the user and clears it at the end).
void definir_utilisateur_requete(std::string nom);
const std::string& utilisateur_requete();

// Adds an audit row with the request's user. Never commits.
void journaliser(Connexion& con, std::string_view action, std::string_view detail = {});
std::string get_param(Connexion& con, std::string_view cle, std::string_view defaut = {});
void set_param(Connexion& con, std::string_view cle, std::string_view valeur);

// ---- Schema ----

extern const std::string_view SCHEMA;

// The company record written into a company file created without a company name: values of
// the installation, made up, that the user replaces with the company's own.
struct EntrepriseDemonstration {
  std::string_view raison_sociale = "Société Démonstration Veraza SARL";
  std::string_view rccm = "CI-ABJ-2026-B-00001";
  std::string_view adresse = "Boulevard de la République, Plateau, Abidjan";
  std::string_view telephone = "+225 27 20 00 00 00";
  std::string_view email = "contact@demo-veraza.ci";
};
inline constexpr EntrepriseDemonstration DEMONSTRATION{};
// Creates, upgrades and seeds a company file (`fichier` chosen as db_path does); commits and
// closes.
void init_db(std::optional<std::string> raison_sociale = std::nullopt,
             std::string_view fichier = {});
// Brings the tables and indexes of the company file behind `con` up to this version and
// commits; a file without the years, entries and lines tables (not a company file) is left as
// it is.
void mettre_a_niveau_dossier(Connexion& con);

}  // namespace core::db
