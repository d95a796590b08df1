// The POSIX side of the platform unit (Linux; macOS where it differs).
#ifndef _WIN32

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "core/plateforme.hpp"

// POSIX asks the program to declare this itself. ouvrir_navigateur hands it to posix_spawnp so
// that the browser command inherits the display and session variables.
extern char** environ;

namespace core::plateforme {

namespace {

// The outcome of the last creer_fichier_prive of this thread. Being per thread, it lets
// existait_deja() answer correctly while another thread creates files.
thread_local bool existait = false;

// One set shared by intercepter_arret and attendre_arret: a signal waited for must be the same one
// that was blocked.
sigset_t signaux_arret() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}

// write() may take only part of the bytes, so the loop drops what was written and goes on with the
// rest. An interruption before any byte was written is simply tried again.
bool tout_ecrire(int fd, std::string_view contenu) {
  while (!contenu.empty()) {
    const ssize_t n = ::write(fd, contenu.data(), contenu.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    contenu.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// errno as the unit reports it: a quota exceeded is a full disk for the caller.
std::error_code erreur(int e) {
  if (e == EDQUOT) return std::make_error_code(std::errc::no_space_on_device);
  return {e, std::generic_category()};
}

}  // namespace

// A rename or a link is durable once the directory that holds it is flushed too.
void synchroniser_repertoire(const fs::path& dir) {
  // The parent path of a bare file name is empty and stands for the current directory.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are not reported: the file is already in place, and only the durability of its
  // name is at stake.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// rename() works inside one file system only; across two it fails with EXDEV. The new name
// survives a power cut only once synchroniser_repertoire has run on its directory.
std::error_code remplacer_fichier(const fs::path& depuis, const fs::path& vers) {
  if (::rename(depuis.c_str(), vers.c_str()) != 0) return erreur(errno);
  return {};
}

Fichier::Fichier(const fs::path& chemin, Mode mode, std::error_code& ec) {
  int drapeaux = O_CLOEXEC;
  switch (mode) {
    case Mode::Lire:
      drapeaux |= O_RDONLY;
      break;
    case Mode::CreerPrive:
      // O_EXCL makes the existence test and the creation one step, and it also refuses a name that
      // is a symbolic link.
      drapeaux |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Mode::Reecrire:
      // Without O_CREAT a missing file is an error, not a new file.
      drapeaux |= O_WRONLY | O_TRUNC;
      break;
  }
  // The 0600 matters only when O_CREAT is given, and the umask can only take bits away from it. On
  // failure open() gives -1, which is the value ouvert() tests.
  const int fd = ::open(chemin.c_str(), drapeaux, 0600);
  ec = fd < 0 ? erreur(errno) : std::error_code();
  poignee_ = fd;
}

// The count may be smaller than `taille` before the end of the file; only 0 means the end. `ec` is
// written on error alone, so the return value tells the outcome.
long long Fichier::lire(char* tampon, std::size_t taille, std::error_code& ec) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(poignee_), tampon, taille);
    if (n >= 0) return n;
    if (errno != EINTR) {
      ec = erreur(errno);
      return -1;
    }
  }
}

bool Fichier::ecrire(std::string_view donnees, std::error_code& ec) {
  // A write() that returns 0 sets no errno. Clearing it first avoids reporting an older error, and
  // EIO is given when nothing more exact is known.
  errno = 0;
  if (tout_ecrire(static_cast<int>(poignee_), donnees)) return true;
  ec = erreur(errno ? errno : EIO);
  return false;
}

bool Fichier::synchroniser(std::error_code& ec) {
  if (::fsync(static_cast<int>(poignee_)) == 0) return true;
  ec = erreur(errno);
  return false;
}

bool Fichier::fermer(std::error_code& ec) {
  if (poignee_ == -1) return true;
  const int r = ::close(static_cast<int>(poignee_));
  // Cleared whatever close() answered, so that a second call or the destructor does not close a
  // number that another thread may have received since. For the same reason an interrupted close
  // is not retried: on Linux the descriptor is already released.
  poignee_ = -1;
  if (r == 0 || errno == EINTR) return true;
  ec = erreur(errno);
  return false;
}

fs::path chemin_utf8(std::string_view texte) { return fs::path(texte); }

std::string utf8(const fs::path& chemin) { return chemin.string(); }

bool sans_repertoire(std::string_view nom) { return nom.find('/') == std::string_view::npos; }

fs::path chemin_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the path falls back on the program's name in the current
  // directory.
  return ec ? fs::current_path() / "qaro-veraza" : p;
}

fs::path dossier_personnel() { return variable("HOME"); }

std::string variable(const char* nom) {
  const char* v = std::getenv(nom);
  return v ? std::string(v) : std::string();
}

// The last argument 0 tells setenv to keep an existing value, even an empty one.
void definir_variable_absente(const char* nom, const std::string& valeur) {
  ::setenv(nom, valeur.c_str(), 0);
}

Systeme systeme() {
#if defined(__APPLE__)
  return Systeme::MacOS;
#else
  return Systeme::Linux;
#endif
}

bool creer_repertoire_prive(const fs::path& chemin) {
  if (::mkdir(chemin.c_str(), 0700) == 0) return true;
  // EEXIST is given for any entry of that name, a plain file included, so false does not prove
  // that a directory is there.
  if (errno == EEXIST) return false;
  throw fs::filesystem_error("création du répertoire", chemin, erreur(errno));
}

bool creer_fichier_prive(const fs::path& chemin) {
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Set at every call, successes included, so no older answer remains. It is read before close()
  // could change errno.
  existait = fd < 0 && errno == EEXIST;
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool existait_deja() { return existait; }

// The content goes to a hidden temporary file, is flushed, then takes its final name in one step;
// a reader sees the old file or the whole new one.
bool ecrire_durable(const fs::path& chemin, std::string_view contenu, bool remplacer) {
  const fs::path dir = chemin.parent_path();
  // The temporary file lives in the target's own directory because rename() and link() do not
  // cross file systems. For data/a.txt the template is data/.a.txt-XXXXXX, whose X's mkstemp
  // replaces in place.
  std::string temp = (dir.empty() ? fs::path(".") : dir).string();
  temp += "/.";
  temp += chemin.filename().string();
  temp += "-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = tout_ecrire(fd, contenu);
  // The flush must come before the new name: otherwise a power cut could leave that name on an
  // empty or partial file. fsync stands first in the test, so it runs even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (ok) {
    if (remplacer) {
      ok = ::rename(temp.c_str(), chemin.c_str()) == 0;
    } else {
      // link() fails when the name exists, in one step, so of two first writers exactly one wins
      // and the other gets false.
      ok = ::link(temp.c_str(), chemin.c_str()) == 0;
    }
  }
  // After a link the temporary name is a second name of the same file and must go. After a
  // successful rename it no longer exists; after a failure it is a leftover.
  if (!ok || !remplacer) ::unlink(temp.c_str());
  if (ok) synchroniser_repertoire(dir);
  return ok;
}

DroitsResserres resserrer_droits(const fs::path& dir) {
  DroitsResserres r;
  struct stat st {};
  // lstat does not follow links: a `dir` that is itself a symbolic link is left alone.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return r;
  // A shared directory (sticky, as /tmp) or someone else's is not ours to change.
  if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid()) return r;
  // 077 covers the bits of the group and of others. For 0755 it leaves 055, so the directory
  // becomes 0700; for 0700 it leaves 0 and nothing changes.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) == 0) {
    r.repertoire = true;
    // Keeps the permission and special bits without the file type: 040755 gives 0755.
    r.ancien_mode = st.st_mode & 07777;
  }
  std::error_code ec;
  // The walk is not recursive, and an error while reading the directory ends it with what was done
  // so far.
  for (fs::directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    struct stat f {};
    const fs::path& p = it->path();
    if (::lstat(p.c_str(), &f) != 0 || !S_ISREG(f.st_mode) || (f.st_mode & 077) == 0 ||
        f.st_uid != ::geteuid())
      continue;
    if (::chmod(p.c_str(), 0600) == 0) r.fichiers.push_back(p.filename().string());
  }
  return r;
}

// stat() follows links, so a file reached through a symbolic link or another hard link has the
// same identity. Inode numbers are unique only within a device, hence the pair.
std::optional<Identite> identite(const fs::path& chemin) {
  struct stat st {};
  if (::stat(chemin.c_str(), &st) != 0) return std::nullopt;
  return Identite{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// ---- Time and characters ----

namespace {

locale_t locale_utf8() {
  // Built once, even when several threads arrive together, and kept for the life of the process.
  // Only the character class is loaded, and the process's own locale is not touched.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::tm heure_locale(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

bool lettre_ou_chiffre(char32_t c) {
  return iswalnum_l(static_cast<wint_t>(c), locale_utf8()) != 0;
}

// A character without a lowercase form comes back unchanged.
char32_t minuscule(char32_t c) {
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale_utf8()));
}

char32_t majuscule(char32_t c) {
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), locale_utf8()));
}

// ---- The watch ----

#if defined(__linux__)
namespace {

// Only what changes the bytes or the names: a connection that closes (IN_CLOSE_WRITE, since
// SQLite opens its files for writing) changes nothing.
class VeilleInotify final : public Veille {
 public:
  // Takes ownership of the descriptor, which the destructor closes; closing it also removes the
  // watch.
  explicit VeilleInotify(int fd) : fd_(fd) {}
  ~VeilleInotify() override { ::close(fd_); }

  bool lire(std::vector<Evenement>& evenements) override {
    // The events are read in place through a cast, so the buffer needs their alignment. It holds
    // many events, and well over one with the longest file name.
    alignas(struct inotify_event) char tampon[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, tampon, sizeof tampon);
      // The descriptor does not block: EAGAIN means that the queue is empty, which is the normal
      // way out with true. Any other failure means the watch is lost.
      if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
      for (ssize_t i = 0; i < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(tampon + i);
        // `len` is the size of the name with its padding: a 16-byte header and a `len` of 16 move
        // 32 bytes on. The step is taken before the tests below so that `continue` cannot stay on
        // the same event.
        i += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        // The kernel sends IN_Q_OVERFLOW and IN_IGNORED without being asked. Events already
        // appended stay in the vector when false is returned.
        if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) return false;
        // An event without a name concerns the directory itself.
        if (ev->len == 0) continue;
        // A plain write gives `liste` false. A renaming inside the directory gives two events, the
        // old name and the new one, both with `liste` true.
        evenements.push_back(
            {ev->name, (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0});
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Veille> veiller(const fs::path& dir) {
  // IN_NONBLOCK is what lets lire() return instead of waiting when nothing happened.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::inotify_add_watch(fd, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                              IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<VeilleInotify>(fd);
}
#else
// Without inotify there is no watch: callers must cope with a null pointer.
std::unique_ptr<Veille> veiller(const fs::path&) { return nullptr; }
#endif

// ---- Stop signals ----

void intercepter_arret() {
  // Threads inherit the mask of the thread that creates them, which is why this comes first: a
  // thread started earlier would still take the signal and end the process.
  const sigset_t s = signaux_arret();
  ::pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A blocked signal stays pending, so a request that came before this call ends the wait at once.
// The signals must already be blocked by intercepter_arret.
void attendre_arret() {
  const sigset_t s = signaux_arret();
  int recu = 0;
  ::sigwait(&s, &recu);
}

// ---- The browser ----

bool ouvrir_navigateur(const std::string& url) {
#if defined(__APPLE__)
  const char* commande = "open";
#else
  const char* commande = "xdg-open";
#endif
  // The argument array wants writable characters, hence a copy that lives until the child is
  // started.
  std::string u = url;
  char* args[] = {const_cast<char*>(commande), u.data(), nullptr};
  // xdg-open talks a lot when it finds no browser: its output is dropped, its verdict kept.
  posix_spawn_file_actions_t silence;
  posix_spawn_file_actions_init(&silence);
  posix_spawn_file_actions_addopen(&silence, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&silence, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int statut = 0;
  // The command is looked up in PATH and receives the URL as one argument; no shell reads it.
  const bool lance = ::posix_spawnp(&pid, commande, &silence, nullptr, args, environ) == 0;
  posix_spawn_file_actions_destroy(&silence);
  // Waits for the command to end, which also reaps the child. A command that was killed or
  // returned anything but 0 counts as no browser.
  return lance && ::waitpid(pid, &statut, 0) >= 0 && WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

void avertir(const std::string&, const std::string&) {}

// ---- Sockets ----

bool options_ecoute(Socket s) {
  const int oui = 1;
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui) == 0;
}

bool sans_delai(Socket s) {
  const int oui = 1;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &oui, sizeof oui) == 0;
}

// poll() reports a hang-up or an error even when not asked, so 1 may also mean that the next read
// or write will fail. A negative `ms` waits without limit.
int attendre_socket(Socket s, Attente quoi, int ms) {
  pollfd p{s, static_cast<short>(quoi == Attente::Lecture ? POLLIN : POLLOUT), 0};
  const int n = ::poll(&p, 1, ms);
  if (n < 0) return errno == EINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
}

// The kernel may take fewer bytes than asked; the caller sends the rest.
long long envoyer(Socket s, const char* donnees, std::size_t taille) {
  for (;;) {
    const ssize_t n = ::send(s, donnees, taille, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long recevoir(Socket s, char* donnees, std::size_t taille) {
  for (;;) {
    const ssize_t n = ::recv(s, donnees, taille, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads errno, so it must be called right after the failed call, before anything else can change
// it.
bool aurait_attendu() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool ecouter(Socket s, int attente) { return ::listen(s, attente) == 0; }

void couper_socket(Socket s, bool ecriture_seule) {
  ::shutdown(s, ecriture_seule ? SHUT_WR : SHUT_RDWR);
}

void fermer_socket(Socket s) { ::close(s); }

bool adresse_socket(Socket s, bool distante, std::string& ip, int& port) {
  // Large enough for an IPv4 or an IPv6 address; `n` receives the size really used.
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  if ((distante ? ::getpeername(s, sa, &n) : ::getsockname(s, sa, &n)) != 0) return false;
  std::array<char, NI_MAXHOST> hote{};
  if (::getnameinfo(sa, n, hote.data(), hote.size(), nullptr, 0, NI_NUMERICHOST) == 0)
    ip = hote.data();
  // The port is stored in network order, at a place that depends on the family. The bytes 1F 90
  // are port 8080; read unconverted on a little-endian machine they would give 36895.
  if (a.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  else if (a.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return true;
}

// ---- Memory ----

void borner_memoire() {
#if defined(__GLIBC__)
  // Half the request workers: with 8, the workers queued on the arenas' locks (a signed-in
  // page under 64 connections gave about 9 000 per second, 15 000 with 32); the peak memory
  // under bench/attaque.sh stayed the same (118 MiB).
  ::mallopt(M_ARENA_MAX, 32);
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

// Memory that was freed may stay with glibc's allocator; malloc_trim returns what it can. Other C
// libraries do nothing here.
void rendre_memoire() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace core::plateforme

#endif  // !_WIN32
