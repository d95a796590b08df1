// The launcher, run as a separate process with bad settings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dossier_temp.hpp"

namespace fs = std::filesystem;

namespace {

// A code of -1 means the shell itself did not end by a normal exit. The text kept in sortie is
// standard error only.
struct Resultat {
  int code = -1;
  std::string sortie;
};

// Runs the binary with `env` added, and `args`; returns its exit code and stderr. A run
// longer than 20 s is stopped (exit code 124).
Resultat lancer(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  // Both `timeout` and `env` pass on the exit status of the binary, so the code read at the end is
  // its own unless the time runs out. Variables not listed in `env` are inherited from the test
  // process.
  std::string cmd = "timeout 20 env";
  // The single quotes keep a value with spaces in one word, so a value must not hold a single
  // quote itself. The arguments below get no quotes and must each be one plain shell word.
  for (const auto& e : env) cmd += " '" + e + "'";
  cmd += std::string(" ") + VERAZA_BINARY_DIR + "/qaro-veraza";
  for (const auto& a : args) cmd += " " + a;
  // The order matters: standard error is first sent to the pipe, then standard output alone is
  // dropped. Reversed, both would go to /dev/null and sortie would stay empty.
  cmd += " 2>&1 >/dev/null";
  Resultat r;
  FILE* f = popen(cmd.c_str(), "r");
  char tampon[512];
  while (fgets(tampon, sizeof tampon, f)) r.sortie += tampon;
  // pclose waits for the command and gives a wait status, not an exit code, hence the macros
  // below.
  int st = pclose(f);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed before returning, so nothing reserves the port: use it at once.
int port_libre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Counts line ends, so a last line without its newline is not counted; 1 means one complete line.
int lignes(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(Lanceur, ReglagesImpossiblesUneLigneEtUnCodeNonNul) {
  test::DossierTemp d(false);
  std::ofstream(d.dir / "pasunebase.db") << std::string(2048, 'z');
  // Files open to others are reported at start, as a later test shows; with 0600 that message
  // cannot disturb the one-line count below.
  fs::permissions(d.dir / "pasunebase.db", fs::perms::owner_read | fs::perms::owner_write);
  // /etc/passwd is a regular file, so no folder can be made beneath it, whatever the rights of the
  // user running the test. The second case is an existing file whose content is no database.
  struct Cas {
    std::string env;
    std::string extrait;
  } cas[] = {
      {"QARO_RIRUDU_DB=/etc/passwd/sous/societe.db", "qaro-veraza : "},
      {"QARO_RIRUDU_DB=" + (d.dir / "pasunebase.db").string(), "qaro-veraza : "},
  };
  for (const auto& c : cas) {
    Resultat r = lancer({c.env}, {"--serveur", "--port", std::to_string(port_libre())});
    EXPECT_NE(r.code, 0) << c.env;
    EXPECT_EQ(lignes(r.sortie), 1) << r.sortie;
    // rfind with position 0 tries only the start of the text, so the message must begin with the
    // prefix, not just contain it.
    EXPECT_EQ(r.sortie.rfind(c.extrait, 0), 0u) << r.sortie;
  }
  // The refused file must come out byte for byte as it was: a failed start may not initialise over
  // it.
  std::ifstream f(d.dir / "pasunebase.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), std::string(2048, 'z'));
  Resultat r = lancer({}, {"--port", "abc"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(lignes(r.sortie), 1) << r.sortie;
}

TEST(Lanceur, PortDejaPris) {
  test::DossierTemp d(false);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket stays open until the launched process has ended, so the port is held during its
  // whole run.
  listen(s, 1);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  Resultat r = lancer({"QARO_RIRUDU_DB=" + (d.dir / "x.db").string(), "QARO_RIRUDU_HOTE=127.0.0.1"},
                      {"--serveur", "--port", std::to_string(ntohs(a.sin_port))});
  close(s);
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.sortie.find("impossible d'écouter"), std::string::npos) << r.sortie;
  EXPECT_EQ(lignes(r.sortie), 1) << r.sortie;
}

// Starts the server on `base` and `port` in a child process; returns its pid.
pid_t demarrer(const std::string& base, int port) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, these variables exist in the child only and do not leak into later
    // launches.
    setenv("QARO_RIRUDU_DB", base.c_str(), 1);
    setenv("QARO_RIRUDU_HOTE", "127.0.0.1", 1);
    std::string bin = std::string(VERAZA_BINARY_DIR) + "/qaro-veraza";
    std::string p = std::to_string(port);
    execl(bin.c_str(), bin.c_str(), "--serveur", "--port", p.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, which would otherwise run twice.
    _exit(127);
  }
  return pid;
}

// The status of "/" once the server on `port` answers (waiting up to 10 s), or -1.
int premiere_reponse(int port) {
  httplib::Client client("127.0.0.1", port);
  // 100 tries with a 100 ms pause before each give the 10 s; time spent in the requests comes on
  // top. Any HTTP status ends the wait, even an error one.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto res = client.Get("/")) return res->status;
  }
  return -1;
}

// SIGTERM, then the exit code (-1 when the process did not exit by itself).
int arreter(pid_t pid) {
  // waitpid has no time limit and also reaps the child. A process killed by the signal gives -1,
  // so a result of 0 proves that the server caught SIGTERM and ended by itself.
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Lanceur, DeuxiemeServeurSurLeMemePortRefuse) {
  test::DossierTemp d(false);
  const int port = port_libre();
  const pid_t premier = demarrer((d.dir / "un.db").string(), port);
  // The second launch makes sense only once the first server really listens, hence the wait and
  // the ASSERT.
  ASSERT_GT(premiere_reponse(port), 0);
  Resultat r =
      lancer({"QARO_RIRUDU_DB=" + (d.dir / "deux.db").string(), "QARO_RIRUDU_HOTE=127.0.0.1"},
             {"--serveur", "--port", std::to_string(port)});
  // The exact value 1 tells a refusal from a server that started anyway and was stopped by the
  // time limit (124). The two servers use different databases, so the port is all they compete
  // for.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.sortie.find("impossible d'écouter"), std::string::npos) << r.sortie;
  EXPECT_EQ(lignes(r.sortie), 1) << r.sortie;
  EXPECT_EQ(arreter(premier), 0);
  // A restart right after the stop binds the same port again.
  const pid_t second = demarrer((d.dir / "un.db").string(), port);
  EXPECT_GT(premiere_reponse(port), 0);
  EXPECT_EQ(arreter(second), 0);
}

TEST(Lanceur, DemarreInitialiseEtSArreteProprement) {
  test::DossierTemp d(false);
  int port = port_libre();
  std::string base = (d.dir / "societe.db").string();
  pid_t pid = demarrer(base, port);
  int statut = premiere_reponse(port);
  EXPECT_GT(statut, 0);
  // A redirect or a 4xx is accepted too; only a server error or no answer fails.
  EXPECT_LT(statut, 500);
  EXPECT_EQ(arreter(pid), 0);
  EXPECT_TRUE(fs::exists(d.dir / "societe.db"));
  EXPECT_TRUE(fs::exists(d.dir / ".secret"));
  auto con = core::db::get_db("societe.db");
  // A first start on a missing file must have filled the accounts, with no request made other than
  // "/".
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM compte").get<int64_t>(), 238);
}

namespace {

// A listening socket on a free loopback port, so that a start stops right after its
// preparation; closed by its destructor.
struct PortOccupe {
  // The socket is kept open, unlike in port_libre, so one object serves several launches. Do not
  // copy it: each copy would close the same descriptor.
  PortOccupe() {
    s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 1);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~PortOccupe() { close(s); }
  int s = -1;
  int port = 0;
};

// symlink_status reads the entry itself, not the target of a link. The mask keeps the special bits
// too, so equality with 0600 also rules out setuid or sticky.
fs::perms droits(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; }

}  // namespace

TEST(Lanceur, DonneesOuvertesAuxAutresResserreesAuDemarrageEtDitDansLeJournal) {
  test::DossierTemp d(false);
  std::ofstream(d.dir / "notes.txt") << "x";
  std::ofstream(d.dir / "prive.txt") << "y";
  fs::create_symlink("/etc/hostname", d.dir / "lien");
  // The mode of this system file varies between machines, so it is recorded here and compared
  // after the run.
  const auto avant_lien = droits("/etc/hostname");
  fs::permissions(d.dir, fs::perms::all);
  fs::permissions(d.dir / "notes.txt", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  // Already at 0600, this file must not be counted: the message below speaks of 1 file, notes.txt.
  fs::permissions(d.dir / "prive.txt", fs::perms::owner_read | fs::perms::owner_write);
  PortOccupe occupe;
  Resultat r = lancer({"QARO_RIRUDU_DB=" + (d.dir / "x.db").string(), "QARO_RIRUDU_HOTE=127.0.0.1"},
                      {"--serveur", "--port", std::to_string(occupe.port)});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.sortie.find("ramenés de 0777 à 0700"), std::string::npos) << r.sortie;
  EXPECT_NE(r.sortie.find("0600 pour 1 fichier(s)"), std::string::npos) << r.sortie;
  EXPECT_NE(r.sortie.find("notes.txt"), std::string::npos) << r.sortie;
  EXPECT_EQ(droits(d.dir), fs::perms::owner_all);
  const auto prive = fs::perms::owner_read | fs::perms::owner_write;
  // The last two files are created by the launch itself and must be private from the start.
  for (const char* f : {"notes.txt", "prive.txt", "x.db", ".secret"})
    EXPECT_EQ(droits(d.dir / f), prive) << f;
  EXPECT_EQ(droits("/etc/hostname"), avant_lien);  // a link is not followed

  // The next start has nothing to say.
  r = lancer({"QARO_RIRUDU_DB=" + (d.dir / "x.db").string(), "QARO_RIRUDU_HOTE=127.0.0.1"},
             {"--serveur", "--port", std::to_string(occupe.port)});
  EXPECT_EQ(r.sortie.find("ramenés"), std::string::npos) << r.sortie;
}

// The binary copied outside the checkout starts as the packaged application: its data goes to
// the XDG data directory, or stays in the older path where that one already holds data.
TEST(Lanceur, DemarrageInstalleDonneesSousXdgOuDansLAncienChemin) {
  test::DossierTemp d(false);
  const fs::path bin = d.dir / "bin" / "qaro-veraza";
  fs::create_directories(bin.parent_path());
  fs::copy_file(std::string(VERAZA_BINARY_DIR) + "/qaro-veraza", bin);
  PortOccupe occupe;
  const auto demarrer_installe = [&](const fs::path& maison, const std::string& xdg) {
    // `-u` removes settings inherited from the test's environment that would decide the data path.
    // Starting from / gives a relative XDG path no link with the temporary folder.
    std::string cmd = "cd / && timeout 20 env -u QARO_RIRUDU_DB -u XDG_DATA_HOME HOME='" +
                      maison.string() + "'" + (xdg.empty() ? "" : " XDG_DATA_HOME='" + xdg + "'") +
                      " QARO_RIRUDU_HOTE=127.0.0.1 '" + bin.string() + "' --port " +
                      std::to_string(occupe.port) + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string sortie;
    char tampon[512];
    while (fgets(tampon, sizeof tampon, f)) sortie += tampon;
    pclose(f);
    return sortie;
  };
  // m3 gives a relative XDG path, which must be ignored in favour of the default under HOME. In m4
  // an empty file in the older path is enough to have it kept.
  struct Cas {
    std::string maison, xdg;
    bool ancien;  // the older path holds data already
    fs::path attendu;
  } cas[] = {
      {"m1", "", false, d.dir / "m1" / ".local" / "share" / "qaro-veraza"},
      {"m2", (d.dir / "xdg").string(), false, d.dir / "xdg" / "qaro-veraza"},
      {"m3", "relatif/xdg", false, d.dir / "m3" / ".local" / "share" / "qaro-veraza"},
      {"m4", "", true, d.dir / "m4" / "Library" / "Application Support" / "QARO Veraza" / "data"},
  };
  for (const auto& c : cas) {
    const fs::path maison = d.dir / c.maison;
    fs::create_directories(maison);
    if (c.ancien) {
      fs::create_directories(c.attendu);
      std::ofstream(c.attendu / "utilisateurs.db");
    }
    const std::string sortie = demarrer_installe(maison, c.xdg);
    EXPECT_TRUE(fs::exists(c.attendu / "qaro_rirudu.db")) << c.maison << "\n" << sortie;
    EXPECT_NE(sortie.find("impossible d'écouter"), std::string::npos) << sortie;
    EXPECT_EQ(droits(c.attendu), fs::perms::owner_all) << c.maison;
    // Looking for older data must not create the older path as a side effect.
    if (!c.ancien) {
      EXPECT_FALSE(fs::exists(maison / "Library")) << c.maison;
    }
  }
}
