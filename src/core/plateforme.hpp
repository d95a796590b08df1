// What speaks to the operating system: paths of the user and of the program, file modes,
// durable writes, the watch of a directory, the stop signals, the browser, socket options.
// One POSIX side (plateforme_posix.cpp) and one Windows side (plateforme_windows.cpp); no
// other file of the program includes a system header of one platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core::plateforme {

namespace fs = std::filesystem;

// ---- Paths and environment ----

// Paths from and to UTF-8 text, the encoding of every text of the system (on Windows the
// narrow conversions of std::filesystem use the code page, not UTF-8).
fs::path chemin_utf8(std::string_view texte);
std::string utf8(const fs::path& chemin);
// True when `nom` names no directory: no "/" (on Windows no "\\" or ":" either).
bool sans_repertoire(std::string_view nom);

// The running executable.
fs::path chemin_executable();
// The user's home directory (HOME; on Windows USERPROFILE), empty when unknown.
fs::path dossier_personnel();
// An environment variable, empty when unset.
std::string variable(const char* nom);
// Sets an environment variable when it is unset (an existing value is never replaced).
void definir_variable_absente(const char* nom, const std::string& valeur);

enum class Systeme { Windows, MacOS, Linux };
Systeme systeme();

// The data directory of the packaged desktop start, under `maison`:
// - Windows: QaroRirudu/data;
// - macOS: Library/Application Support/QARO Veraza/data;
// - Linux and others: `xdg_data_home`/qaro-veraza (when absolute, otherwise
//   `maison`/.local/share/qaro-veraza), unless the macOS path already holds data, which an
//   older installation made there and keeps using.
fs::path dossier_donnees_installe(Systeme s, const fs::path& maison, const std::string& xdg_data_home);
// The same for this system, its home and its environment.
fs::path dossier_donnees_installe();

// ---- Time and characters ----

// The local calendar time of `t`.
std::tm heure_locale(std::time_t t);
// Unicode letters and digits, and the simple case mappings, whatever the process's locale.
bool lettre_ou_chiffre(char32_t c);
char32_t minuscule(char32_t c);
char32_t majuscule(char32_t c);

// ---- Files ----

// Creates the directory `chemin` readable by its owner only (0700); false when it exists
// already. Any other failure throws.
bool creer_repertoire_prive(const fs::path& chemin);
// Creates `chemin` empty, readable and writable by its owner only (0600); false when it
// exists already or cannot be made (errno tells which on POSIX).
bool creer_fichier_prive(const fs::path& chemin);
// True when creer_fichier_prive failed because the file exists.
bool existait_deja();
// Writes `contenu` into a new file beside `chemin`, flushed to the disk, then puts it at
// `chemin`: when `remplacer` is false and `chemin` exists, nothing changes (two first writers
// never see a half-written file). True when `chemin` now holds this content.
bool ecrire_durable(const fs::path& chemin, std::string_view contenu, bool remplacer);
// A new empty private file in the temporary directory, its name starting with `prefixe`.
fs::path fichier_temporaire(std::string_view prefixe);
// A new empty private file in `dir`, its name `prefixe` and random letters; the empty path and
// `ec` set when it cannot be made.
fs::path fichier_unique(const fs::path& dir, std::string_view prefixe, std::error_code& ec);

// The errors of the functions below are std::error_code of the generic category for what a
// caller tells apart (std::errc::no_space_on_device, also for a quota exceeded;
// permission_denied; read_only_file_system; no_such_file_or_directory; file_exists), and of
// the system's category otherwise.

// Puts `depuis` at `vers` in one step, replacing the file there: rename() on POSIX,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows. Empty when
// done.
std::error_code remplacer_fichier(const fs::path& depuis, const fs::path& vers);
// Flushes to the disk the names of `dir` (fsync of the directory), after a file was created
// or renamed in it. Nothing on Windows, where MOVEFILE_WRITE_THROUGH waits for the rename to
// be written and a directory cannot be flushed by itself.
void synchroniser_repertoire(const fs::path& dir);

// A file read or written in pieces, closed with its object.
class Fichier {
 public:
  enum class Mode {
    Lire,        // an existing file
    CreerPrive,  // a new file readable and writable by its owner only; fails when it exists
    Reecrire,    // an existing file, emptied
  };
  Fichier(const fs::path& chemin, Mode mode, std::error_code& ec);
  Fichier(Fichier&& autre) noexcept;
  Fichier& operator=(Fichier&&) = delete;
  Fichier(const Fichier&) = delete;
  ~Fichier();
  bool ouvert() const { return poignee_ != -1; }
  // Bytes read into `tampon`, 0 at the end of the file, -1 on error.
  long long lire(char* tampon, std::size_t taille, std::error_code& ec);
  // Writes all of `donnees`; false on error.
  bool ecrire(std::string_view donnees, std::error_code& ec);
  // Flushes the file to the disk (fsync, FlushFileBuffers).
  bool synchroniser(std::error_code& ec);
  // Closes now; false when the system reports an error of a write at the close.
  bool fermer(std::error_code& ec);

 private:
  std::intptr_t poignee_ = -1;  // the descriptor, or the HANDLE on Windows
};

// What was tightened in a directory: its own mode, and the files (not followed through links)
// that other users could read or write.
struct DroitsResserres {
  bool repertoire = false;
  unsigned ancien_mode = 0;  // the directory's mode before, when it was tightened
  std::vector<std::string> fichiers;
};
// Brings `dir` to 0700 and each regular file in it to 0600 (nothing on Windows, whose profile
// folders are private to their user).
DroitsResserres resserrer_droits(const fs::path& dir);

// Identity of a file whatever its path (device and inode, volume and file index).
struct Identite {
  std::uint64_t volume = 0;
  std::uint64_t numero = 0;
  bool operator==(const Identite&) const = default;
};
std::optional<Identite> identite(const fs::path& chemin);

// ---- The watch of a directory ----

// Reports the names created, removed, renamed or written in one directory.
class Veille {
 public:
  virtual ~Veille() = default;
  struct Evenement {
    std::string nom;
    bool liste = false;  // a name appeared or went away (creation, removal, renaming)
  };
  // Appends the events pending since the last call, without waiting; false when the watch is
  // lost (events dropped, the directory itself removed or replaced).
  virtual bool lire(std::vector<Evenement>& evenements) = 0;
};
// A watch of `dir`, or none where the system cannot give one.
std::unique_ptr<Veille> veiller(const fs::path& dir);

// ---- Stop signals ----

// To be called before any thread starts: the stop requests (SIGINT, SIGTERM; on Windows the
// console's Ctrl+C, closing and shutdown) are kept for attendre_arret().
void intercepter_arret();
// Waits for a stop request.
void attendre_arret();

// ---- The browser ----

// Asks the system to open `url` in the default browser; false when none could be started.
bool ouvrir_navigateur(const std::string& url);

// A message to the person who started the desktop application, beside the log: a message box
// on Windows (whose packaged start has no one reading its console); nothing elsewhere.
void avertir(const std::string& titre, const std::string& texte);

// ---- Sockets ----

#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

// The options of a listening socket before its bind: on POSIX SO_REUSEADDR (a restart right
// after a stop binds again; a second server on a port in use still fails); on Windows
// SO_EXCLUSIVEADDRUSE, since there SO_REUSEADDR would let a second server take the port.
bool options_ecoute(Socket s);
// TCP_NODELAY on an accepted socket.
bool sans_delai(Socket s);
enum class Attente { Lecture, Ecriture };
// Waits up to `ms` for `s` to be ready (or closed by the peer): 1 ready, 0 time out, -1 error
// (an interruption by a signal counts as a time out).
int attendre_socket(Socket s, Attente quoi, int ms);
// Sends without raising SIGPIPE; retried on interruption. Bytes sent or -1.
long long envoyer(Socket s, const char* donnees, std::size_t taille);
// Receives; retried on interruption. Bytes received, 0 at the end, -1 on error.
long long recevoir(Socket s, char* donnees, std::size_t taille);
// True when the last socket call failed only because it would have waited.
bool aurait_attendu();
// listen() with this backlog.
bool ecouter(Socket s, int attente);
// Ends the sending side (`ecriture_seule`) or both sides of a connection.
void couper_socket(Socket s, bool ecriture_seule);
// Closes the socket.
void fermer_socket(Socket s);
// The numeric address and port of the peer (`distante`) or of the local end.
bool adresse_socket(Socket s, bool distante, std::string& ip, int& port);

// ---- Memory ----

// Limits the allocator's arenas and lets big blocks go back to the system when freed.
void borner_memoire();
// Gives the allocator's free pages back to the system.
void rendre_memoire();

}  // namespace core::plateforme
