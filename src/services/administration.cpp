#include "services/administration.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "core/utils.hpp"

namespace services::administration {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MSG_VERROU_INVALIDE =
    "Date de verrouillage invalide (format AAAA-MM-JJ).";

// A scratch file that disappears with its owner, with whatever SQLite left beside it.
class FichierTemporaire {
 public:
  FichierTemporaire() : chemin_(core::plateforme::fichier_temporaire("veraza-sauvegarde-")) {}
  ~FichierTemporaire() {
    std::error_code ec;
    for (const char* suffixe : {"", "-journal", "-wal", "-shm"})
      fs::remove(core::plateforme::chemin_utf8(core::plateforme::utf8(chemin_) + suffixe), ec);
  }
  FichierTemporaire(const FichierTemporaire&) = delete;
  FichierTemporaire& operator=(const FichierTemporaire&) = delete;

  const fs::path& chemin() const { return chemin_; }

 private:
  fs::path chemin_;
};

[[noreturn]] void echec_copie(int rc) {
  throw core::db::ErreurBase(std::string("copie du dossier : ") + sqlite3_errstr(rc), rc & 0xff);
}

}  // namespace

void poser_verrou(core::db::Connexion& con, std::string_view date) {
  if (!date.empty() && !core::utils::lire_date(date))
    throw core::ErreurValidation(std::string(MSG_VERROU_INVALIDE));
  core::db::set_param(con, "date_verrou", date);
  core::db::journaliser(con, "verrou_mensuel", date.empty() ? std::string_view("levé") : date);
  con.commit();
}

std::string copie_du_dossier(core::db::Connexion& con) {
  // Housekeeping first: the company file itself gets back everything the log holds. Other
  // connections may keep it from completing; the copy below does not depend on it.
  sqlite3_wal_checkpoint_v2(con.brut(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);

  FichierTemporaire temp;
  {
    auto copie = core::db::Connexion::ouvrir(core::plateforme::utf8(temp.chemin()), 5000);
    copie.valeur("PRAGMA journal_mode = OFF");  // a scratch file: nothing to recover
    sqlite3_backup* b = sqlite3_backup_init(copie.brut(), "main", con.brut(), "main");
    if (!b) echec_copie(sqlite3_errcode(copie.brut()));
    // One step copies every page inside one read transaction of the source: a snapshot.
    const int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) echec_copie(rc);
    copie.fermer();
  }
  std::ifstream f(temp.chemin(), std::ios::binary);
  std::string octets{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  if (!f.good() && !f.eof()) throw std::runtime_error("lecture de la copie du dossier impossible");
  return octets;
}

void vider_dossier(core::db::Connexion& con) {
  // Children before their parents, so that no reference is left dangling.
  for (const char* table :
       {"pointage_auto_paire", "releve_import", "releve_banque", "bulletin", "ligne", "ecriture", "immobilisation", "tiers", "exercice"})
    con.executer(std::string("DELETE FROM ") + table);
  const std::string annee = std::to_string(core::utils::aujourdhui().annee);
  con.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, 'ouvert')",
      {"Exercice " + annee, annee + "-01-01", annee + "-12-31"});
  core::db::journaliser(con, "dossier_vide",
                        "écritures, tiers, immobilisations, bulletins et relevés supprimés");
  con.commit();
  if (const char* chemin = sqlite3_db_filename(con.brut(), "main"); chemin && *chemin)
    core::db::signaler_changement(chemin);
}

}  // namespace services::administration
