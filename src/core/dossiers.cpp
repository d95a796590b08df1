// The data directory: settings, company files, the users file, the key, audit and parameters.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/utils.hpp"

namespace fs = std::filesystem;

namespace core::db {

namespace {

std::mutex mutex_reglages;
std::unique_ptr<Reglages> reglages_courants;

Reglages calculer_reglages() {
  Reglages r;
  const char* env = std::getenv("QARO_RIRUDU_DB");
  if (env && *env) {
    fs::path p(env);
    r.DATA_DIR = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    r.DOSSIER_DEFAUT = p.filename().string();
  } else {
    r.DATA_DIR = racine_application() / "data";
    r.DOSSIER_DEFAUT = "qaro_rirudu.db";
  }
  r.FICHIER_DOSSIER = r.DATA_DIR / "dossier_courant.txt";
  r.USERS_DB = r.DATA_DIR / "utilisateurs.db";
  r.FICHIER_SECRET = r.DATA_DIR / ".secret";
  return r;
}

fs::path chemin_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() / "qaro-veraza" : p;
}

// The checkout that holds the build tree the binary runs from, if any.
std::optional<fs::path> checkout() {
  fs::path dossier = chemin_executable().parent_path();
  for (fs::path d : {dossier.parent_path(), dossier}) {
    std::error_code ec;
    if (fs::exists(d / "src" / "core" / "db.hpp", ec) && fs::exists(d / "CMakeLists.txt", ec))
      return d;
  }
  return std::nullopt;
}

void creer_data_dir() { fs::create_directories(reglages().DATA_DIR); }

std::string trim(std::string s) {
  const char* blancs = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(blancs));
  s.erase(s.find_last_not_of(blancs) + 1);
  return s;
}

thread_local std::string utilisateur_du_fil;

}  // namespace

const Reglages& reglages() {
  std::lock_guard<std::mutex> verrou(mutex_reglages);
  if (!reglages_courants) reglages_courants = std::make_unique<Reglages>(calculer_reglages());
  return *reglages_courants;
}

void recharger_reglages() {
  std::lock_guard<std::mutex> verrou(mutex_reglages);
  reglages_courants = std::make_unique<Reglages>(calculer_reglages());
}

fs::path racine_application() {
  if (auto c = checkout()) return *c;
  return chemin_executable().parent_path();
}

bool est_installe() { return !checkout().has_value(); }

// ---- Company files ----

bool nom_valide(std::string_view nom) {
  if (nom.empty() || nom.find('/') != std::string_view::npos) return false;
  if (nom.size() < 3 || nom.substr(nom.size() - 3) != ".db") return false;
  std::error_code ec;
  return fs::is_regular_file(reglages().DATA_DIR / fs::path(std::string(nom)), ec);
}

fs::path db_path(std::string_view nom) {
  const Reglages& r = reglages();
  if (nom_valide(nom)) return r.DATA_DIR / std::string(nom);
  std::ifstream f(r.FICHIER_DOSSIER);
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    std::string courant = trim(ss.str());
    if (nom_valide(courant)) return r.DATA_DIR / courant;
  }
  return r.DATA_DIR / r.DOSSIER_DEFAUT;
}

void choisir_dossier(std::string_view nom) {
  if (!nom_valide(nom)) throw ErreurValidation("Dossier introuvable.");
  std::ofstream f(reglages().FICHIER_DOSSIER, std::ios::binary | std::ios::trunc);
  f << nom;
}

std::string slug_dossier(std::string_view nom_entreprise) {
  std::u32string slug;
  for (char32_t cp : utils::decoder_utf8(nom_entreprise)) {
    const char32_t petite = utils::minuscule(cp);
    slug.push_back(utils::lettre_ou_chiffre(petite) ? petite : U'_');
  }
  if (slug.size() > 40) slug.resize(40);
  size_t debut = slug.find_first_not_of(U'_');
  if (debut == std::u32string::npos) return "dossier";
  slug = slug.substr(debut, slug.find_last_not_of(U'_') - debut + 1);
  return utils::encoder_utf8(slug);
}

std::string creer_dossier(std::string_view nom_entreprise) {
  creer_data_dir();
  std::string slug = slug_dossier(nom_entreprise);
  const fs::path& dir = reglages().DATA_DIR;
  std::string fichier = slug + ".db";
  for (int n = 2; fs::exists(dir / fichier); ++n) fichier = slug + "_" + std::to_string(n) + ".db";
  std::ofstream(dir / fichier, std::ios::binary).close();
  init_db(std::string(nom_entreprise), fichier);
  return fichier;
}

std::vector<EntreeDossier> lister_dossiers(std::string_view actuel,
                                           const std::optional<std::vector<std::string>>& autorises,
                                           bool compter) {
  creer_data_dir();
  std::string courant = actuel.empty() ? db_path().filename().string() : std::string(actuel);
  std::vector<std::string> noms;
  for (const auto& e : fs::directory_iterator(reglages().DATA_DIR)) {
    std::string nom = e.path().filename().string();
    if (nom.size() < 3 || nom.substr(nom.size() - 3) != ".db" || nom == "utilisateurs.db") continue;
    if (autorises && std::find(autorises->begin(), autorises->end(), nom) == autorises->end())
      continue;
    noms.push_back(nom);
  }
  std::sort(noms.begin(), noms.end());
  std::vector<EntreeDossier> res;
  for (const auto& nom : noms) {
    try {
      Connexion con = Connexion::ouvrir((reglages().DATA_DIR / nom).string(), 5000);
      auto rs = con.valeur("SELECT raison_sociale FROM entreprise ORDER BY rowid LIMIT 1");
      auto n =
          con.valeur(compter ? "SELECT COUNT(*) FROM ecriture" : "SELECT 0 FROM ecriture LIMIT 1");
      EntreeDossier d;
      d.fichier = nom;
      d.entreprise = rs.is_string() ? rs.get<std::string>() : "?";
      d.ecritures = n.is_number_integer() ? n.get<int64_t>() : 0;
      d.actuel = nom == courant;
      res.push_back(std::move(d));
    } catch (const ErreurBase&) {
      // Not a readable company file: left out.
    }
  }
  return res;
}

Connexion get_db(std::string_view nom) {
  Connexion con = Connexion::ouvrir(db_path(nom).string(), 10000);
  con.executer("PRAGMA foreign_keys = ON");
  con.valeur("PRAGMA journal_mode = WAL");
  sqlite3_busy_timeout(con.brut(), 5000);
  return con;
}

Connexion get_users_db() {
  creer_data_dir();
  Connexion con = Connexion::ouvrir(reglages().USERS_DB.string(), 10000);
  con.valeur("PRAGMA journal_mode = WAL");
  sqlite3_busy_timeout(con.brut(), 5000);
  con.script(R"(CREATE TABLE IF NOT EXISTS utilisateur (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifiant TEXT UNIQUE NOT NULL,
    nom TEXT NOT NULL,
    mdp_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'saisie',
    dossiers TEXT DEFAULT '*',
    actif INTEGER DEFAULT 1,
    cree_le TEXT DEFAULT (datetime('now'))
  ))");
  return con;
}

std::string cle_secrete() {
  creer_data_dir();
  const fs::path& chemin = reglages().FICHIER_SECRET;
  if (!fs::exists(chemin)) {
    unsigned char octets[32];
    if (RAND_bytes(octets, sizeof octets) != 1)
      throw std::runtime_error("source aléatoire indisponible");
    static const char* hex = "0123456789abcdef";
    std::string cle;
    for (unsigned char o : octets) {
      cle += hex[o >> 4];
      cle += hex[o & 15];
    }
    // Written aside, then linked into place: two first starts never see a half-written key.
    std::string temp = (chemin.parent_path() / ".secret-XXXXXX").string();
    int fd = mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error("impossible d'écrire la clé dans " + chemin.string());
    fchmod(fd, 0600);
    bool ecrit = write(fd, cle.data(), cle.size()) == static_cast<ssize_t>(cle.size());
    ecrit = fsync(fd) == 0 && ecrit;
    close(fd);
    if (ecrit) link(temp.c_str(), chemin.c_str());
    unlink(temp.c_str());
  }
  std::ifstream f(chemin);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string cle = trim(ss.str());
  if (cle.empty()) throw std::runtime_error("clé d'installation illisible : " + chemin.string());
  return cle;
}

// ---- Audit trail and parameters ----

void definir_utilisateur_requete(std::string nom) { utilisateur_du_fil = std::move(nom); }

const std::string& utilisateur_requete() { return utilisateur_du_fil; }

void journaliser(Connexion& con, std::string_view action, std::string_view detail) {
  con.executer("INSERT INTO audit (action, detail, utilisateur) VALUES (?, ?, ?)",
               {action, detail, utilisateur_du_fil});
}

std::string get_param(Connexion& con, std::string_view cle, std::string_view defaut) {
  auto v = con.valeur("SELECT valeur FROM parametre WHERE cle = ?", {cle});
  if (v.is_null()) {
    if (con.ligne("SELECT 1 FROM parametre WHERE cle = ?", {cle})) return "";
    return std::string(defaut);
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void set_param(Connexion& con, std::string_view cle, std::string_view valeur) {
  con.executer(
      "INSERT INTO parametre (cle, valeur) VALUES (?, ?) "
      "ON CONFLICT(cle) DO UPDATE SET valeur = excluded.valeur",
      {cle, valeur});
}

}  // namespace core::db
