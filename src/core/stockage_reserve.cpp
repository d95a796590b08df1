// Long-lived connections per database file, the writer lock, and the background checkpoints.
//
// A connection of the reserve is used by one request at a time: it is taken under the
// reserve's mutex and given back under it, so what one thread did with it happens before
// what the next one does. It comes back clean: Connexion::fermer() has rolled back what was
// not committed, and a connection with a statement still prepared besides those of its cache
// (or one of these left running) is closed, not kept. Its cache travels with it.
#include "core/stockage_reserve.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <utility>

namespace core::db {

namespace {

struct EtatReserve {
  std::mutex m;
  std::map<std::string, std::shared_ptr<FichierPartage>> fichiers;
  size_t total = 0;
  uint64_t rang = 0;
};

EtatReserve& etat() {
  static EtatReserve e;
  return e;
}

// Finalises the statements kept on the connection, then closes it.
void fermer_brut(FichierPartage::Libre& l) {
  l.instructions.reset();
  sqlite3_close_v2(l.db);
}

// The checkpoints: one thread, woken by the commits that leave a long log.
class Checkpointeur {
 public:
  ~Checkpointeur() {
    {
      std::lock_guard<std::mutex> l(m_);
      fin_ = true;
    }
    cv_.notify_one();
    if (fil_.joinable()) fil_.join();
  }

  void demander(std::shared_ptr<FichierPartage> f) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (fin_) return;
      if (!fil_.joinable()) fil_ = std::thread([this] { boucle(); });
      file_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  void boucle() {
    for (;;) {
      std::shared_ptr<FichierPartage> f;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return fin_ || !file_.empty(); });
        if (fin_) return;
        f = std::move(file_.front());
        file_.pop_front();
      }
      f->point_demande = false;
      faire_point(*f);
    }
  }

  static void faire_point(FichierPartage& f) {
    if (!f.db_point) {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(f.chemin.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return;
      }
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      // A connection knows the file is in WAL mode only once it has read it.
      if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return;
      }
      f.db_point = db;
    }
    // A passive checkpoint copies what no reader still needs and never waits: the writers
    // go on meanwhile; the next writer starts the log again from its beginning.
    int journal = 0, copie = 0;
    int rc =
        sqlite3_wal_checkpoint_v2(f.db_point, "main", SQLITE_CHECKPOINT_PASSIVE, &journal, &copie);
    if (rc != SQLITE_OK) return;
    if (journal < f.point_journal) f.redemarrer_des = 0;  // started again meanwhile
    f.point_journal = journal;
    if (journal < std::max(Reserve::LIMITE_JOURNAL, f.redemarrer_des)) return;
    // The log keeps growing, copied or not: a writer starts it again only when no reader is
    // reading it, which readers that come one after another never leave. Bound it. The
    // writers of this process wait on their lock meanwhile, which lasts as long as copying
    // the frames added since the passive copy above and letting the readers of the log end:
    // ATTENTE_LECTEURS_MS at most, else the log is left to grow by LIMITE_JOURNAL frames
    // before the next try (a long reading must not stop the writers at every round).
    if (!f.prendre_verrou()) return;
    sqlite3_busy_timeout(f.db_point, Reserve::ATTENTE_LECTEURS_MS);
    if (sqlite3_wal_checkpoint_v2(f.db_point, "main", SQLITE_CHECKPOINT_RESTART, nullptr,
                                  nullptr) == SQLITE_OK) {
      f.point_journal = 0;
      f.redemarrer_des = 0;
    } else {
      f.redemarrer_des = journal + Reserve::LIMITE_JOURNAL;
    }
    sqlite3_busy_timeout(f.db_point, 0);
    f.rendre_verrou();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<FichierPartage>> file_;
  bool fin_ = false;
  std::thread fil_;
};

// Defined after the reserve's state is first used, so destroyed before it at exit.
Checkpointeur& checkpointeur() {
  static Checkpointeur c;
  return c;
}

// Called by SQLite after each commit with the frames now in the log. A checkpoint is asked for
// once SEUIL_POINT frames were added since the last one (or since the log started again,
// shorter than it was then): not after every commit of a log that stays long, which would
// copy a few frames and sync the file each time, or find nothing to copy behind a reader.
int apres_commit(void* p, sqlite3*, const char*, int pages) {
  auto* f = static_cast<FichierPartage*>(p);
  const int vu = f->point_journal;
  if (pages >= Reserve::SEUIL_POINT && (pages < vu || pages >= vu + Reserve::SEUIL_POINT) &&
      !f->point_demande.exchange(true))
    checkpointeur().demander(f->shared_from_this());
  return SQLITE_OK;
}

}  // namespace

FichierPartage::~FichierPartage() {
  for (auto& l : libres) fermer_brut(l);
  if (db_point) sqlite3_close_v2(db_point);
}

bool FichierPartage::prendre_verrou() {
  std::unique_lock<std::mutex> l(m_verrou);
  if (!cv_verrou.wait_for(l, std::chrono::milliseconds(5000), [&] { return !pris; })) return false;
  pris = true;
  return true;
}

void FichierPartage::rendre_verrou() {
  {
    std::lock_guard<std::mutex> l(m_verrou);
    pris = false;
  }
  cv_verrou.notify_one();
}

Connexion Reserve::sortir(const std::filesystem::path& chemin,
                          const std::function<void(Connexion&)>& preparer) {
  const std::string nom = plateforme::utf8(chemin);
  auto id = plateforme::identite(chemin);
  if (!id) {
    creer_fichier_prive(chemin);
    id = plateforme::identite(chemin);
    if (!id) return Connexion::ouvrir(nom, 10000);  // its error
  }
  etat();
  checkpointeur();  // constructed after the state: destroyed first at exit
  std::shared_ptr<FichierPartage> f;
  sqlite3* db = nullptr;
  std::unique_ptr<Instructions> instructions;
  std::vector<FichierPartage::Libre> a_fermer;
  {
    auto& e = etat();
    std::lock_guard<std::mutex> l(e.m);
    auto& place = e.fichiers[nom];
    if (!place || place->id != *id) {
      // Another file now stands at this path (removed and created again): a new entry.
      if (place) {
        place->actuel = false;
        e.total -= place->libres.size();
        a_fermer = std::move(place->libres);
        place->libres.clear();
      }
      place = std::make_shared<FichierPartage>(nom, *id);
    }
    f = place;
    if (!f->libres.empty()) {
      db = f->libres.back().db;  // the most recently used: its cache is the warmest
      instructions = std::move(f->libres.back().instructions);
      f->libres.pop_back();
      --e.total;
    }
  }
  for (auto& l : a_fermer) fermer_brut(l);

  if (!db) {
    Connexion c = Connexion::ouvrir(nom, 10000);
    sqlite3_db_config(c.brut(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    c.valeur("PRAGMA journal_mode = WAL");
    c.executer("PRAGMA synchronous = FULL");  // every commit waits for its fsync
    c.valeur("PRAGMA journal_size_limit = " + std::to_string(int64_t{LIMITE_JOURNAL} * 4096));
    sqlite3_busy_timeout(c.brut(), 5000);
    preparer(c);
    // Replaces SQLite's automatic checkpoint, which would run on the committing request.
    sqlite3_wal_hook(c.brut(), apres_commit, f.get());
    db = std::exchange(c.db_, nullptr);
    instructions = std::move(c.instructions_);
  }
  Connexion res(db);
  res.instructions_ = std::move(instructions);
  res.fichier_ = std::move(f);
  return res;
}

void Reserve::rendre(std::shared_ptr<FichierPartage> f, sqlite3* db,
                     std::unique_ptr<Instructions> instructions) {
  FichierPartage::Libre rendue{db, std::move(instructions), 0};
  const bool propre = rendue.instructions ? rendue.instructions->seules_sur(db)
                                          : sqlite3_next_stmt(db, nullptr) == nullptr;
  if (!propre || !sqlite3_get_autocommit(db)) {
    fermer_brut(rendue);
    return;
  }
  std::vector<FichierPartage::Libre> a_fermer;
  {
    auto& e = etat();
    std::lock_guard<std::mutex> l(e.m);
    auto it = e.fichiers.find(f->chemin);
    if (f->actuel && it != e.fichiers.end() && it->second == f &&
        f->libres.size() < MAX_PAR_FICHIER) {
      rendue.rang = ++e.rang;
      f->libres.push_back(std::move(rendue));
      rendue.db = nullptr;
      ++e.total;
      while (e.total > MAX_TOTAL) {
        FichierPartage* plus_ancien = nullptr;
        for (auto& [chemin, g] : e.fichiers) {
          if (!g->libres.empty() &&
              (!plus_ancien || g->libres.front().rang < plus_ancien->libres.front().rang))
            plus_ancien = g.get();
        }
        a_fermer.push_back(std::move(plus_ancien->libres.front()));
        plus_ancien->libres.erase(plus_ancien->libres.begin());
        --e.total;
      }
    }
  }
  if (rendue.db) fermer_brut(rendue);
  for (auto& l : a_fermer) fermer_brut(l);
}

void Reserve::vider() {
  std::vector<FichierPartage::Libre> libres;
  {
    auto& e = etat();
    std::lock_guard<std::mutex> l(e.m);
    for (auto& [chemin, f] : e.fichiers) {
      f->actuel = false;
      for (auto& x : f->libres) libres.push_back(std::move(x));
      f->libres.clear();
    }
    e.fichiers.clear();
    e.total = 0;
  }
  // The log goes back into the file; the last connection to close removes it.
  for (auto& l : libres) {
    sqlite3_wal_checkpoint_v2(l.db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    sqlite3_db_config(l.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    fermer_brut(l);
  }
}

}  // namespace core::db
