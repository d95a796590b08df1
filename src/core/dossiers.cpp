// The data directory: settings, company files, the users file, the key, audit and parameters.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "core/chiffrement.hpp"
#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "core/stockage_reserve.hpp"
#include "core/utils.hpp"

namespace fs = std::filesystem;

namespace core::db {

namespace {

std::mutex mutex_reglages;
std::unique_ptr<Reglages> reglages_courants;

Reglages calculer_reglages() {
  Reglages r;
  const std::string env = plateforme::variable("QARO_RIRUDU_DB");
  if (!env.empty()) {
    const fs::path p = plateforme::chemin_utf8(env);
    r.DATA_DIR = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    r.DOSSIER_DEFAUT = plateforme::utf8(p.filename());
  } else {
    r.DATA_DIR = racine_application() / "data";
    r.DOSSIER_DEFAUT = "qaro_rirudu.db";
  }
  r.FICHIER_DOSSIER = r.DATA_DIR / "dossier_courant.txt";
  r.USERS_DB = r.DATA_DIR / "utilisateurs.db";
  r.FICHIER_SECRET = r.DATA_DIR / ".secret";
  return r;
}

// The checkout that holds the build tree the binary runs from, if any.
std::optional<fs::path> checkout() {
  fs::path dossier = plateforme::chemin_executable().parent_path();
  for (fs::path d : {dossier.parent_path(), dossier}) {
    std::error_code ec;
    if (fs::exists(d / "src" / "core" / "db.hpp", ec) && fs::exists(d / "CMakeLists.txt", ec))
      return d;
  }
  return std::nullopt;
}

void creer_data_dir() { creer_repertoire_donnees(); }

void vider_liste();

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
  {
    std::lock_guard<std::mutex> verrou(mutex_reglages);
    reglages_courants = std::make_unique<Reglages>(calculer_reglages());
  }
  fermer_connexions();
}

void fermer_connexions() {
  Reserve::vider();
  vider_liste();
}

void creer_repertoire_donnees() {
  const fs::path& dir = reglages().DATA_DIR;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && !dir.parent_path().empty())
    fs::create_directories(dir.parent_path());
  plateforme::creer_repertoire_prive(dir);
}

bool creer_fichier_prive(const fs::path& chemin) { return plateforme::creer_fichier_prive(chemin); }

bool creer_fichier_prive(const std::string& chemin) {
  return plateforme::creer_fichier_prive(plateforme::chemin_utf8(chemin));
}

fs::path racine_application() {
  if (auto c = checkout()) return *c;
  return plateforme::chemin_executable().parent_path();
}

bool est_installe() { return !checkout().has_value(); }

// ---- Company files ----

bool nom_valide(std::string_view nom) {
  if (nom.empty() || !plateforme::sans_repertoire(nom)) return false;
  if (nom.size() < 3 || nom.substr(nom.size() - 3) != ".db") return false;
  std::error_code ec;
  return fs::is_regular_file(reglages().DATA_DIR / plateforme::chemin_utf8(nom), ec);
}

fs::path db_path(std::string_view nom) {
  const Reglages& r = reglages();
  if (nom_valide(nom)) return r.DATA_DIR / plateforme::chemin_utf8(nom);
  std::ifstream f(r.FICHIER_DOSSIER);
  if (f) {
    std::stringstream ss;
    ss << f.rdbuf();
    std::string courant = trim(ss.str());
    if (nom_valide(courant)) return r.DATA_DIR / plateforme::chemin_utf8(courant);
  }
  return r.DATA_DIR / plateforme::chemin_utf8(r.DOSSIER_DEFAUT);
}

void choisir_dossier(std::string_view nom) {
  if (!nom_valide(nom)) throw ErreurValidation("Dossier introuvable.");
  creer_fichier_prive(reglages().FICHIER_DOSSIER);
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
  // Created exclusively: two creations of the same name at once get two files.
  for (int n = 2; !creer_fichier_prive(dir / plateforme::chemin_utf8(fichier)); ++n) {
    if (!plateforme::existait_deja() || n > 10000)
      throw std::runtime_error("création du dossier impossible dans " + plateforme::utf8(dir));
    fichier = slug + "_" + std::to_string(n) + ".db";
  }
  init_db(std::string(nom_entreprise), fichier);
  signaler_changement(dir / plateforme::chemin_utf8(fichier));
  return fichier;
}

// ---- The list of company files, kept in memory ----
//
// The directory is watched (plateforme::veiller): each event names a file created, removed, renamed or
// written, and marks the company file it belongs to (x.db, x.db-wal, x.db-journal; not the
// x.db-shm index) for a new reading of its company name; a creation, removal or rename also
// reads the directory again. Where the watch cannot be set, every listing compares the times
// and sizes of the files.
namespace {

using Horloge = std::chrono::steady_clock;

// A write is reported when its bytes reach the log, a little before other connections see
// the commit: a file stays read again for this long after its last change.
constexpr auto FENETRE_RELECTURE = std::chrono::seconds(2);

struct EntreeCache {
  std::string entreprise;
  bool lisible = false;  // a company file: its name was read
  bool a_relire = true;  // changed since it was read
  Horloge::time_point relire_jusqu_a{};
  // Without a watch: what the file and its log looked like when it was read.
  fs::file_time_type mtime{}, mtime_wal{};
  std::intmax_t taille = -1, taille_wal = -1;
};

struct CacheDossiers {
  std::mutex m;
  fs::path dir;
  std::unique_ptr<plateforme::Veille> veille;
  bool relister = true;
  std::map<std::string, EntreeCache> fichiers;  // sorted by name
  fs::file_time_type mtime_dir{};
  // The readable files as last listed, shared with the listings under way; made again only
  // when a name was read or the directory listed again.
  std::shared_ptr<const std::vector<EntreeDossier>> liste;
};

CacheDossiers& cache() {
  static CacheDossiers c;
  return c;
}

std::atomic<bool> veille_permise{true};

bool est_dossier(std::string_view nom) {
  return nom.size() > 3 && nom.ends_with(".db") && nom != "utilisateurs.db" &&
         plateforme::sans_repertoire(nom);
}

// The company file an entry of the directory belongs to ("x.db-wal" -> "x.db").
std::string dossier_de(std::string_view nom) {
  for (std::string_view suffixe : {"-wal", "-journal", "-shm"}) {
    if (nom.ends_with(suffixe)) {
      nom.remove_suffix(suffixe.size());
      break;
    }
  }
  return std::string(nom);
}

void fermer_veille(CacheDossiers& c) { c.veille.reset(); }

void vider_liste() {
  auto& c = cache();
  std::lock_guard<std::mutex> l(c.m);
  fermer_veille(c);
  c.dir.clear();
  c.fichiers.clear();
  c.liste.reset();
  c.relister = true;
}

void marquer(EntreeCache& e) {
  e.a_relire = true;
  e.relire_jusqu_a = Horloge::now() + FENETRE_RELECTURE;
}

void marquer(CacheDossiers& c, const std::string& nom) {
  auto it = c.fichiers.find(nom);
  if (it != c.fichiers.end()) marquer(it->second);
}

// Reads the pending events of the watch; false when the watch is lost.
bool lire_evenements(CacheDossiers& c) {
  std::vector<plateforme::Veille::Evenement> evenements;
  const bool ok = c.veille->lire(evenements);
  for (const auto& ev : evenements) {
    // The -shm file is the index SQLite rebuilds when a file is opened again: writing it
    // changes nothing of the books (a commit writes the log or the file itself).
    if (std::string_view(ev.nom).ends_with("-shm")) continue;
    // Nor does the log appearing or going away: SQLite creates it when a connection opens the
    // file and removes it when the last one closes, so that reading a name (or closing a kept
    // connection) would mark the file again, endlessly once the files outnumber the kept
    // connections. What is written into the log still marks it.
    const std::string_view entree(ev.nom);
    if ((entree.ends_with("-wal") || entree.ends_with("-journal")) && ev.liste) continue;
    if (ev.liste) c.relister = true;
    marquer(c, dossier_de(ev.nom));
  }
  return ok;
}

void ouvrir_veille(CacheDossiers& c) {
  if (veille_permise) c.veille = plateforme::veiller(c.dir);
}

void lire_nom(const std::string& nom, EntreeCache& e) {
  e.a_relire = false;
  const fs::path chemin = reglages().DATA_DIR / plateforme::chemin_utf8(nom);
  if (!nom_valide(nom)) {
    e.lisible = false;  // removed since the directory was read
    return;
  }
  try {
    nlohmann::json rs;
    if (e.lisible) {
      // Known as a company file: one of the reserve's connections.
      Connexion con = get_db(nom);
      rs = con.valeur("SELECT raison_sociale FROM entreprise ORDER BY rowid LIMIT 1");
    } else {
      // Any other file is only read: it is not turned into a company file by being listed.
      Connexion con = Connexion::ouvrir(plateforme::utf8(chemin), 5000);
      rs = con.valeur("SELECT raison_sociale FROM entreprise ORDER BY rowid LIMIT 1");
      con.valeur("SELECT 0 FROM ecriture LIMIT 1");
    }
    e.entreprise = rs.is_string() ? rs.get<std::string>() : "?";
    e.lisible = true;
  } catch (const ErreurBase&) {
    e.lisible = false;  // not a readable company file: left out
  }
}

// Without a watch: a file whose time or size changed is read again.
void comparer_fichiers(CacheDossiers& c) {
  std::error_code ec;
  const auto mtime_dir = fs::last_write_time(c.dir, ec);
  if (!ec && mtime_dir != c.mtime_dir) {
    c.mtime_dir = mtime_dir;
    c.relister = true;
  }
  for (auto& [nom, e] : c.fichiers) {
    const fs::path chemin = c.dir / plateforme::chemin_utf8(nom);
    const fs::path wal = plateforme::chemin_utf8(plateforme::utf8(chemin) + "-wal");
    std::error_code ea, eb;
    const auto mtime = fs::last_write_time(chemin, ea);
    const auto mtime_wal = fs::last_write_time(wal, eb);
    const std::intmax_t taille = ea ? -1 : static_cast<std::intmax_t>(fs::file_size(chemin, ea));
    const std::intmax_t taille_wal = eb ? -1 : static_cast<std::intmax_t>(fs::file_size(wal, eb));
    const fs::file_time_type zero{};
    if (taille != e.taille || taille_wal != e.taille_wal || (ea ? zero : mtime) != e.mtime ||
        (eb ? zero : mtime_wal) != e.mtime_wal) {
      marquer(e);
      e.taille = taille;
      e.taille_wal = taille_wal;
      e.mtime = ea ? zero : mtime;
      e.mtime_wal = eb ? zero : mtime_wal;
    }
  }
}

void relister(CacheDossiers& c) {
  c.relister = false;
  std::set<std::string> presents;
  for (const auto& e : fs::directory_iterator(c.dir)) {
    std::string nom = plateforme::utf8(e.path().filename());
    if (est_dossier(nom)) presents.insert(nom);
  }
  for (auto it = c.fichiers.begin(); it != c.fichiers.end();)
    it = presents.contains(it->first) ? std::next(it) : c.fichiers.erase(it);
  for (const auto& nom : presents) c.fichiers.try_emplace(nom);
}

// The company files of DATA_DIR with their names, brought up to date.
std::shared_ptr<const std::vector<EntreeDossier>> dossiers_connus() {
  auto& c = cache();
  std::lock_guard<std::mutex> l(c.m);
  const fs::path& dir = reglages().DATA_DIR;
  if (c.dir != dir) {
    fermer_veille(c);
    c.fichiers.clear();
    c.liste.reset();
    c.dir = dir;
    c.relister = true;
    // Watched before the first reading: nothing that happens after can be missed.
    ouvrir_veille(c);
  }
  if (c.veille && !lire_evenements(c)) {
    // Events lost or the directory itself replaced: everything is read again.
    fermer_veille(c);
    ouvrir_veille(c);
    c.relister = true;
    for (auto& [nom, e] : c.fichiers) marquer(e);
  }
  if (!c.veille) comparer_fichiers(c);
  bool change = !c.liste;
  if (c.relister) {
    relister(c);
    change = true;
    if (!c.veille) comparer_fichiers(c);
  }
  const auto maintenant = Horloge::now();
  for (auto& [nom, e] : c.fichiers) {
    if (e.a_relire || maintenant < e.relire_jusqu_a) {
      lire_nom(nom, e);
      change = true;
    }
  }
  if (change) {
    auto res = std::make_shared<std::vector<EntreeDossier>>();
    res->reserve(c.fichiers.size());
    for (const auto& [nom, e] : c.fichiers) {
      if (!e.lisible) continue;
      EntreeDossier d;
      d.fichier = nom;
      d.entreprise = e.entreprise;
      res->push_back(std::move(d));
    }
    c.liste = std::move(res);
  }
  return c.liste;
}

}  // namespace

void veiller_dossiers(bool oui) {
  veille_permise = oui;
  vider_liste();
}

void signaler_changement(const fs::path& fichier) {
  auto& c = cache();
  std::lock_guard<std::mutex> l(c.m);
  if (fichier.parent_path() != c.dir) return;
  c.relister = true;
  marquer(c, dossier_de(plateforme::utf8(fichier.filename())));
}

std::vector<EntreeDossier> lister_dossiers(std::string_view actuel,
                                           const std::optional<std::vector<std::string>>& autorises,
                                           bool compter) {
  creer_data_dir();
  std::string courant = actuel.empty() ? plateforme::utf8(db_path().filename()) : std::string(actuel);
  const auto connus = dossiers_connus();
  std::vector<EntreeDossier> res;
  res.reserve(autorises ? std::min(autorises->size(), connus->size()) : connus->size());
  // The allowed names sorted once: a listing costs n log m, not n × m.
  std::vector<std::string_view> permis;
  if (autorises) {
    permis.assign(autorises->begin(), autorises->end());
    std::sort(permis.begin(), permis.end());
  }
  for (const auto& connu : *connus) {
    if (autorises &&
        !std::binary_search(permis.begin(), permis.end(), std::string_view(connu.fichier)))
      continue;
    EntreeDossier d = connu;
    if (compter) {
      if (!nom_valide(d.fichier)) continue;
      try {
        Connexion con = get_db(d.fichier);
        auto n = con.valeur("SELECT COUNT(*) FROM ecriture");
        d.ecritures = n.is_number_integer() ? n.get<int64_t>() : 0;
      } catch (const ErreurBase&) {
        continue;  // became unreadable since it was listed
      }
    }
    d.actuel = d.fichier == courant;
    res.push_back(std::move(d));
  }
  return res;
}

Connexion get_db(std::string_view nom) {
  const fs::path chemin = db_path(nom);
  Connexion con =
      Reserve::sortir(chemin, [](Connexion& c) { c.executer("PRAGMA foreign_keys = ON"); });
  // Each company file once per process: its tables brought up to this version.
  static std::mutex m;
  static std::set<std::string> a_niveau;
  std::unique_lock verrou(m);
  if (a_niveau.insert(plateforme::utf8(chemin)).second) {
    verrou.unlock();
    try {
      mettre_a_niveau_dossier(con);
    } catch (const ErreurBase&) {
      // A damaged file, or one locked for longer than the wait: left as it was, its pages say
      // what they cannot read; the next opening tries again.
      con.rollback();
      const std::lock_guard oubli(m);
      a_niveau.erase(plateforme::utf8(chemin));
    }
  }
  return con;
}

Connexion get_users_db() {
  creer_data_dir();
  return Reserve::sortir(reglages().USERS_DB, [](Connexion& con) {
    con.script(R"(CREATE TABLE IF NOT EXISTS utilisateur (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifiant TEXT UNIQUE NOT NULL,
    nom TEXT NOT NULL,
    mdp_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'saisie',
    dossiers TEXT DEFAULT '*',
    actif INTEGER DEFAULT 1,
    cree_le TEXT DEFAULT (datetime('now'))
  );
  CREATE TABLE IF NOT EXISTS session_web (
    jeton TEXT PRIMARY KEY,
    uid INTEGER NOT NULL,
    cree_le INTEGER NOT NULL,
    vu_le INTEGER NOT NULL
  );
  CREATE INDEX IF NOT EXISTS session_web_uid ON session_web (uid);
  CREATE TABLE IF NOT EXISTS audit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts TEXT DEFAULT (datetime('now', 'localtime')),
    action TEXT NOT NULL,
    detail TEXT DEFAULT '',
    utilisateur TEXT DEFAULT ''
  ))");
  });
}

std::string cle_secrete() {
  creer_data_dir();
  const fs::path& chemin = reglages().FICHIER_SECRET;
  if (!fs::exists(chemin)) {
    unsigned char octets[32];
    chiffrement::aleatoire(octets, sizeof octets);
    static const char* hex = "0123456789abcdef";
    std::string cle;
    for (unsigned char o : octets) {
      cle += hex[o >> 4];
      cle += hex[o & 15];
    }
    // Written aside, then linked into place: two first starts never see a half-written key.
    if (!plateforme::ecrire_durable(chemin, cle, false) && !fs::exists(chemin))
      throw std::runtime_error("impossible d'écrire la clé dans " + plateforme::utf8(chemin));
  }
  std::ifstream f(chemin);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string cle = trim(ss.str());
  if (cle.empty())
    throw std::runtime_error("clé d'installation illisible : " + plateforme::utf8(chemin));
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
