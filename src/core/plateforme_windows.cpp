// The Windows side of the platform unit.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>

#include "core/plateforme.hpp"

namespace core::plateforme {

namespace {

// Per thread, as on the POSIX side: existait_deja() speaks of this thread's last
// creer_fichier_prive.
thread_local bool existait = false;

// UTF-8 to UTF-16 in two passes, the first only measuring: "é" is two bytes and gives n = 1. The
// empty text returns early because the conversion treats a length of 0 as an error.
std::wstring large(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Takes an explicit length because the names delivered by the directory watch have no terminating
// zero.
std::string etroit(const wchar_t* w, size_t taille) {
  if (taille == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(taille), nullptr, 0, nullptr,
                                    nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(taille), s.data(), n, nullptr, nullptr);
  return s;
}

// GetLastError() as the unit reports it.
std::error_code erreur(DWORD e) {
  switch (e) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_ACCESS_DENIED:
    // A file that another program holds open or locked is reported like a refused access, so
    // callers handle both in the same way.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    default:
      // Other codes keep their Windows number, which has a meaning only in the system's category.
      return {static_cast<int>(e), std::system_category()};
  }
}

HANDLE poignee(std::intptr_t p) { return reinterpret_cast<HANDLE>(p); }

// Asks only for the attributes and shares everything, so it does not hinder a program that is
// using the file. FILE_FLAG_BACKUP_SEMANTICS is what allows a directory to be opened.
HANDLE ouvrir_pour_lire(const fs::path& chemin) {
  return CreateFileW(chemin.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The stop requests of the console.
std::mutex m_arret;
std::condition_variable cv_arret;
// Guarded by m_arret and not reset: a request that comes before attendre_arret() is kept.
bool arret_demande = false;

// Windows runs this handler on a thread of its own, so it may take a mutex, which a POSIX signal
// handler could not.
BOOL WINAPI gestionnaire_console(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      {
        // The lock ends with this inner block: held during the Sleep below, it would keep
        // attendre_arret() from waking for those two seconds.
        std::lock_guard<std::mutex> l(m_arret);
        arret_demande = true;
      }
      cv_arret.notify_all();
      // For a closing console Windows ends the process when the handler returns: give the
      // server a moment to close the files.
      if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(2000);
      // TRUE says that the event is handled; otherwise the next handler, in the end the default
      // one, would terminate the process.
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Winsock is started once for the process.
struct Winsock {
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
};

// The static object is built at the first call, once even if several threads arrive together;
// later calls do nothing.
void demarrer_winsock() { static Winsock w; }

}  // namespace

fs::path chemin_utf8(std::string_view texte) { return fs::path(large(std::string(texte))); }

std::string utf8(const fs::path& chemin) {
  const std::wstring& w = chemin.native();
  return etroit(w.data(), w.size());
}

// The colon is refused too: "C:x" names a drive and "a:b" a stream of the file a.
bool sans_repertoire(std::string_view nom) { return nom.find_first_of("/\\:") == std::string_view::npos; }

fs::path chemin_executable() {
  std::wstring tampon(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
    if (n == 0) return fs::current_path() / "qaro-veraza.exe";
    // A path that does not fit is cut and the returned length equals the buffer's size, so only a
    // smaller value proves that the path is whole. Otherwise the buffer doubles: 260, 520, 1040
    // characters.
    if (n < tampon.size()) {
      tampon.resize(n);
      return fs::path(tampon);
    }
    tampon.resize(tampon.size() * 2);
  }
}

fs::path dossier_personnel() {
  const wchar_t* p = _wgetenv(L"USERPROFILE");
  // An unset or empty USERPROFILE leads to HOME, and to an empty path when that is missing as
  // well.
  if (p && *p) return fs::path(p);
  return fs::path(large(variable("HOME")));
}

std::string variable(const char* nom) {
  // Reads the wide environment, so a value with accents does not pass through the code page.
  const wchar_t* v = _wgetenv(large(nom).c_str());
  return v ? etroit(v, wcslen(v)) : std::string();
}

void definir_variable_absente(const char* nom, const std::string& valeur) {
  // An empty value counts as unset here, since variable() gives the same answer for both.
  if (!variable(nom).empty()) return;
  _wputenv_s(large(nom).c_str(), large(valeur).c_str());
}

Systeme systeme() { return Systeme::Windows; }

bool creer_repertoire_prive(const fs::path& chemin) {
  // No security descriptor is given: the directory inherits the rights of its parent.
  if (CreateDirectoryW(chemin.c_str(), nullptr)) return true;
  // Kept at once, because a later system call may replace the thread's last error.
  const DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS) return false;
  throw fs::filesystem_error("création du répertoire", chemin, erreur(e));
}

bool creer_fichier_prive(const fs::path& chemin) {
  // CREATE_NEW tests and creates in one step: of two callers only one succeeds.
  HANDLE h = CreateFileW(chemin.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // GetLastError() is read only when the call failed, and before any other call. A success puts
  // the flag back to false.
  existait = h == INVALID_HANDLE_VALUE &&
             (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool existait_deja() { return existait; }

// Same course as on POSIX: a temporary file is written, flushed and closed, then moved to the
// final name.
bool ecrire_durable(const fs::path& chemin, std::string_view contenu, bool remplacer) {
  std::random_device alea;
  // In the target's own folder, so that the move is a renaming within one volume. For a.txt the
  // name is .a.txt- and a random number.
  const fs::path temp =
      chemin.parent_path() / (L"." + chemin.filename().wstring() + L"-" + std::to_wstring(alea()));
  // A temporary name already taken makes the whole call fail without touching that file. The 0
  // means that nobody else can open the file while it is being written.
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !contenu.empty()) {
    DWORD ecrits = 0;
    // A write may be partial, so the loop goes on with the rest; requiring at least one byte keeps
    // it from turning forever.
    ok = WriteFile(h, contenu.data(), static_cast<DWORD>(contenu.size()), &ecrits, nullptr) &&
         ecrits > 0;
    contenu.remove_prefix(ecrits);
  }
  // The flush stands first so that it runs even after a failed write, and its own failure prevents
  // the move.
  ok = FlushFileBuffers(h) && ok;
  // Must come before the move: the handle does not share deletion, so Windows would refuse to
  // rename the file while it is open.
  CloseHandle(h);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (ok)
    ok = remplacer ? !remplacer_fichier(temp, chemin)
                   : MoveFileExW(temp.c_str(), chemin.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  // Covers a failed write as well as a refused move. After a successful move the temporary name no
  // longer exists.
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void synchroniser_repertoire(const fs::path&) {}

std::error_code remplacer_fichier(const fs::path& depuis, const fs::path& vers) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, which
  // would not be a single step.
  if (MoveFileExW(depuis.c_str(), vers.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {};
  return erreur(GetLastError());
}

Fichier::Fichier(const fs::path& chemin, Mode mode, std::error_code& ec) {
  const DWORD acces = mode == Mode::Lire ? GENERIC_READ : GENERIC_WRITE;
  // A reader lets others write, but a writer refuses a second writer, who gets permission_denied
  // through erreur(). Sharing deletion lets the file be renamed or replaced while it is open.
  const DWORD partage =
      FILE_SHARE_READ | FILE_SHARE_DELETE | (mode == Mode::Lire ? FILE_SHARE_WRITE : 0);
  // TRUNCATE_EXISTING fails when the file is missing, as Reecrire promises, and needs the write
  // access chosen above.
  const DWORD creation = mode == Mode::Lire         ? OPEN_EXISTING
                         : mode == Mode::CreerPrive ? CREATE_NEW
                                                    : TRUNCATE_EXISTING;
  HANDLE h = CreateFileW(chemin.c_str(), acces, partage, nullptr, creation, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ec = h == INVALID_HANDLE_VALUE ? erreur(GetLastError()) : std::error_code();
  // INVALID_HANDLE_VALUE is -1 as an integer, the same mark as on POSIX, so ouvert() and fermer()
  // work unchanged.
  poignee_ = reinterpret_cast<std::intptr_t>(h);
}

long long Fichier::lire(char* tampon, std::size_t taille, std::error_code& ec) {
  DWORD lus = 0;
  // ReadFile counts in 32 bits: a larger request is cut to 1 GiB, and the caller gets a shorter
  // count, as it may for any read.
  const DWORD demande = static_cast<DWORD>(std::min<std::size_t>(taille, 1u << 30));
  // At the end of the file ReadFile succeeds with 0 bytes, which is the 0 promised to callers.
  if (ReadFile(poignee(poignee_), tampon, demande, &lus, nullptr)) return lus;
  ec = erreur(GetLastError());
  return -1;
}

bool Fichier::ecrire(std::string_view donnees, std::error_code& ec) {
  while (!donnees.empty()) {
    DWORD ecrits = 0;
    // Pieces of at most 1 GiB fit the 32-bit count: 2.5 GiB go out in at least three writes.
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(donnees.size(), 1u << 30));
    if (!WriteFile(poignee(poignee_), donnees.data(), n, &ecrits, nullptr)) {
      ec = erreur(GetLastError());
      return false;
    }
    // A success that wrote nothing would repeat without end, so it is turned into an error.
    if (ecrits == 0) {
      ec = std::make_error_code(std::errc::io_error);
      return false;
    }
    donnees.remove_prefix(ecrits);
  }
  return true;
}

bool Fichier::synchroniser(std::error_code& ec) {
  // FlushFileBuffers needs a handle opened for writing, so this fails on a file opened with Lire.
  if (FlushFileBuffers(poignee(poignee_))) return true;
  ec = erreur(GetLastError());
  return false;
}

bool Fichier::fermer(std::error_code& ec) {
  if (poignee_ == -1) return true;
  const bool ok = CloseHandle(poignee(poignee_)) != 0;
  // Cleared even after a failure, so the destructor does not close the handle a second time.
  poignee_ = -1;
  if (!ok) ec = erreur(GetLastError());
  return ok;
}

DroitsResserres resserrer_droits(const fs::path&) { return {}; }

std::optional<Identite> identite(const fs::path& chemin) {
  // Links are followed, so a file and a link to it have the same identity.
  HANDLE h = ouvrir_pour_lire(chemin);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // The file index comes in two halves of 32 bits: high 1 and low 5 give 4294967301. It is unique
  // only within its volume, hence the serial number beside it.
  return Identite{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// ---- Time and characters ----

namespace {

// A code point as UTF-16 (one unit, or a surrogate pair).
std::wstring utf16(char32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  // For U+1F600 the rest is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200, give
  // DE00.
  c -= 0x10000;
  return {static_cast<wchar_t>(0xD800 + (c >> 10)), static_cast<wchar_t>(0xDC00 + (c & 0x3FF))};
}

// The reverse of utf16(): D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A text that is not
// exactly one code point gives `defaut`.
char32_t depuis_utf16(const std::wstring& w, char32_t defaut) {
  if (w.size() == 1) return static_cast<char32_t>(w[0]);
  if (w.size() == 2 && w[0] >= 0xD800 && w[0] < 0xDC00)
    return 0x10000 + ((static_cast<char32_t>(w[0]) - 0xD800) << 10) + (static_cast<char32_t>(w[1]) - 0xDC00);
  return defaut;
}

char32_t changer_casse(char32_t c, DWORD sens) {
  const std::wstring w = utf16(c);
  std::wstring r(4, L'\0');
  // The invariant locale keeps the result independent of the user's language; under Turkish rules,
  // for instance, "I" would not become "i".
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, sens, w.data(), static_cast<int>(w.size()),
                              r.data(), static_cast<int>(r.size()), nullptr, nullptr, 0);
  // When the mapping fails the character is returned as it came.
  if (n <= 0) return c;
  r.resize(static_cast<size_t>(n));
  return depuis_utf16(r, c);
}

}  // namespace

std::tm heure_locale(std::time_t t) {
  std::tm local{};
  // Microsoft's localtime_s takes the result first and the time second.
  localtime_s(&local, &t);
  return local;
}

bool lettre_ou_chiffre(char32_t c) {
  const std::wstring w = utf16(c);
  // GetStringTypeW writes one word for each UTF-16 unit, and a surrogate pair has two.
  WORD types[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE1, w.data(), static_cast<int>(w.size()), types)) return false;
  return (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
}

char32_t minuscule(char32_t c) { return changer_casse(c, LCMAP_LOWERCASE); }

char32_t majuscule(char32_t c) { return changer_casse(c, LCMAP_UPPERCASE); }

// ---- The watch ----

namespace {

// One asynchronous request is pending at a time, and Windows writes its result into tampon_ and
// ov_ whenever it likes. The object must therefore keep its address while it lives, which is why
// veiller() builds it on the heap.
class VeilleWindows final : public Veille {
 public:
  VeilleWindows(HANDLE dir, HANDLE evenement) : dir_(dir), evenement_(evenement) {
    ov_.hEvent = evenement_;
  }
  ~VeilleWindows() override {
    // The request is cancelled, then waited for (TRUE): until it has really ended, Windows may
    // still write into the buffer and the OVERLAPPED that are about to disappear.
    CancelIoEx(dir_, &ov_);
    DWORD n = 0;
    GetOverlappedResult(dir_, &ov_, &n, TRUE);
    CloseHandle(dir_);
    CloseHandle(evenement_);
  }

  // Starts the next request and returns at once; the result is collected by lire(). FALSE leaves
  // the subdirectories out.
  bool armer() {
    return ReadDirectoryChangesW(dir_, tampon_.data(), static_cast<DWORD>(tampon_.size()), FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                     FILE_NOTIFY_CHANGE_LAST_WRITE,
                                 nullptr, &ov_, nullptr) != 0;
  }

  bool lire(std::vector<Evenement>& evenements) override {
    for (;;) {
      DWORD n = 0;
      // FALSE means do not wait: ERROR_IO_INCOMPLETE says that nothing has happened yet, and the
      // watch is still good. Any other error means that it is lost.
      if (!GetOverlappedResult(dir_, &ov_, &n, FALSE))
        return GetLastError() == ERROR_IO_INCOMPLETE;
      if (n == 0) return false;  // the buffer overflowed: events were dropped
      for (size_t i = 0;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(tampon_.data() + i);
        // Every action but a modification concerns a name: added, removed, or the old or new name
        // of a renaming.
        const bool liste = info->Action != FILE_ACTION_MODIFIED;
        // The length is in bytes: "a.db" counts 8, hence 4 characters.
        evenements.push_back({etroit(info->FileName, info->FileNameLength / sizeof(wchar_t)), liste});
        if (info->NextEntryOffset == 0) break;
        // The offset starts from the current entry, not from the buffer's beginning, and 0 marks
        // the last one.
        i += info->NextEntryOffset;
      }
      // Only after the whole buffer was read, since the new request overwrites it. Windows keeps
      // the changes made in between for the open handle, and the loop then looks for them.
      if (!armer()) return false;
    }
  }

 private:
  HANDLE dir_;
  HANDLE evenement_;
  OVERLAPPED ov_{};
  // ReadDirectoryChangesW requires a buffer aligned on a DWORD.
  alignas(DWORD) std::array<char, 16384> tampon_{};
};

}  // namespace

std::unique_ptr<Veille> veiller(const fs::path& dir) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory and FILE_FLAG_OVERLAPPED lets requests stay
  // pending. Full sharing leaves other programs free to work in it.
  HANDLE h = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) {
    CloseHandle(h);
    return nullptr;
  }
  // From here the object owns both handles, so a failed armer() needs no closing by hand: the
  // destructor does it.
  auto v = std::make_unique<VeilleWindows>(h, ev);
  if (!v->armer()) return nullptr;
  return v;
}

// ---- Stop signals ----

void intercepter_arret() { SetConsoleCtrlHandler(gestionnaire_console, TRUE); }

void attendre_arret() {
  std::unique_lock<std::mutex> l(m_arret);
  // The condition is tested before sleeping, so an earlier request returns at once and a wake-up
  // without a cause goes back to waiting.
  cv_arret.wait(l, [] { return arret_demande; });
}

// ---- The browser ----

bool ouvrir_navigateur(const std::string& url) {
  const auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", large(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number disguised as a handle, and only values above 32 mean success.
  return r > 32;
}

void avertir(const std::string& titre, const std::string& texte) {
  // Blocks the calling thread until the person closes the box.
  MessageBoxW(nullptr, large(texte).c_str(), large(titre).c_str(),
              MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

// ---- Sockets ----

bool options_ecoute(Socket s) {
  demarrer_winsock();
  const BOOL oui = TRUE;
  return setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&oui), sizeof oui) == 0;
}

bool sans_delai(Socket s) {
  const BOOL oui = TRUE;
  return setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY,
                    reinterpret_cast<const char*>(&oui), sizeof oui) == 0;
}

int attendre_socket(Socket s, Attente quoi, int ms) {
  WSAPOLLFD p{static_cast<SOCKET>(s), static_cast<SHORT>(quoi == Attente::Lecture ? POLLRDNORM : POLLWRNORM), 0};
  const int n = WSAPoll(&p, 1, ms);
  // A time out gives 0; a closed or broken connection is an event and gives 1, so the next call on
  // the socket reveals it.
  if (n == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
  return n > 0 ? 1 : 0;
}

long long envoyer(Socket s, const char* donnees, std::size_t taille) {
  // send() takes an int, so a larger block is cut to 1 GiB; the return value tells the caller
  // where to go on.
  const int n = send(static_cast<SOCKET>(s), donnees, static_cast<int>(std::min<std::size_t>(taille, 1u << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long long recevoir(Socket s, char* donnees, std::size_t taille) {
  const int n = recv(static_cast<SOCKET>(s), donnees, static_cast<int>(std::min<std::size_t>(taille, 1u << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// Winsock keeps its errors apart from errno; this must be read right after the failed call, on the
// same thread.
bool aurait_attendu() { return WSAGetLastError() == WSAEWOULDBLOCK; }

bool ecouter(Socket s, int attente) { return listen(static_cast<SOCKET>(s), attente) == 0; }

void couper_socket(Socket s, bool ecriture_seule) {
  shutdown(static_cast<SOCKET>(s), ecriture_seule ? SD_SEND : SD_BOTH);
}

void fermer_socket(Socket s) { closesocket(static_cast<SOCKET>(s)); }

bool adresse_socket(Socket s, bool distante, std::string& ip, int& port) {
  sockaddr_storage a{};
  int n = sizeof a;
  auto* sa = reinterpret_cast<sockaddr*>(&a);
  const SOCKET so = static_cast<SOCKET>(s);
  if ((distante ? getpeername(so, sa, &n) : getsockname(so, sa, &n)) != 0) return false;
  std::array<char, NI_MAXHOST> hote{};
  if (getnameinfo(sa, n, hote.data(), static_cast<DWORD>(hote.size()), nullptr, 0, NI_NUMERICHOST) == 0)
    ip = hote.data();
  // The family decides where the port lies; ntohs turns its network order into the machine's, so
  // the bytes 1F 90 give 8080.
  if (a.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  else if (a.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return true;
}

// ---- Memory ----

void borner_memoire() {}

// Gives the unused memory of the C runtime's heap back to the system.
void rendre_memoire() { _heapmin(); }

}  // namespace core::plateforme

#endif  // _WIN32
