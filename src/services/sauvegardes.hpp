// Automatic verified backups of every company file and of the users file, their rotation, and
// the restore of a company file.
//
// A copy is taken with SQLite's online backup (one consistent snapshot while others write)
// into a scratch file of the data directory, compressed with gzip into the backup folder as
// "{dossier}-{AAAAMMJJ-HHMM}.db.gz" (written beside under a hidden name, synced, renamed), then
// verified: decompressed again, opened, PRAGMA integrity_check, its tables counted against the
// snapshot's. A copy that fails is removed and the failure recorded with its reason.
//
// The settings (folder, time of the daily backup) and the outcomes (last success, last failure
// and its reason, the verified copies) are kept in the users file, tables `sauvegarde_etat`
// and `sauvegarde_copie`. Times are those of core::utils::maintenant(), which tests fix.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"

namespace services::sauvegardes {

inline constexpr std::string_view HEURE_DEFAUT = "12:30";
inline constexpr std::string_view FICHIER_UTILISATEURS = "utilisateurs.db";
inline constexpr std::string_view MOTIF_DOSSIER_INTROUVABLE = "dossier de sauvegarde introuvable";

// A backup that could not be made or verified; what() is the reason shown to the
// administrator ("dossier de sauvegarde introuvable", "disque plein", ...).
class ErreurSauvegarde : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Settings ----

struct Reglage {
  std::string dossier;  // the folder chosen by the administrator; empty: sauvegardes/ in DATA_DIR
  std::string heure = std::string(HEURE_DEFAUT);  // "HH:MM" of the daily backup
};
Reglage lire_reglage(core::db::Connexion& users);
// Stores the folder (an absolute path of an existing folder, or empty for the default) and the
// time ("HH:MM"); commits. core::ErreurValidation with the French message otherwise.
void enregistrer_reglage(core::db::Connexion& users, std::string_view dossier,
                         std::string_view heure);
// The folder the copies go to.
std::filesystem::path dossier_des_copies(const Reglage& r);

// ---- Copies ----

struct Copie {
  std::string nom;        // "acme-20260315-1230.db.gz"
  std::string fichier;    // "acme.db"
  std::string instant;    // "AAAA-MM-JJ HH:MM"
  int64_t taille = 0;     // bytes
  bool verifiee = false;  // verified when written by this installation
};

// "{stem}-{AAAAMMJJ}-{HHMM}.db.gz", with "-{n}" before ".db.gz" when that name is taken.
std::string nom_de_copie(std::string_view fichier, const core::utils::Instant& t, int rang = 1);
// The copy a name stands for (fichier and instant filled), or nullopt for any other name.
std::optional<Copie> lire_nom_de_copie(std::string_view nom);

// The copies of the folder, newest first, sizes and verified states filled.
std::vector<Copie> lister_copies(core::db::Connexion& users);

// Of the copies of one file, those the rotation removes: every copy of `aujourdhui` stays, and
// the newest copy of each of the 7 latest days, of the 4 latest weeks (Monday to Sunday) and of
// the 12 latest months that have copies.
std::vector<std::string> copies_a_retirer(const std::vector<Copie>& copies,
                                          const core::utils::Date& aujourdhui);

// Backs up the company file `fichier` (or the users file for FICHIER_UTILISATEURS) now, verifies
// the copy and applies the rotation to that file's copies. Throws ErreurSauvegarde, having left
// no partial copy behind; the failure is recorded.
Copie sauvegarder_fichier(core::db::Connexion& users, std::string_view fichier);

// The backup made before a closing, a reset or a restore of `fichier`: core::ErreurValidation
// "Sauvegarde préalable impossible ({motif}) : le dossier n'a pas été {action}." when it fails,
// so that nothing irreversible happens without a copy.
Copie sauvegarde_prealable(core::db::Connexion& users, std::string_view fichier,
                           std::string_view action);

// Backs up every company file and the users file; the outcome (success, or the first failure
// with its reason) is recorded. Returns the reason of the first failure, empty on success.
std::string sauvegarder_tout(core::db::Connexion& users);

// ---- Outcomes and schedule ----

struct Etat {
  std::string derniere_reussite;   // "AAAA-MM-JJ HH:MM:SS" of the last complete backup, or empty
  std::string dernier_echec;       // of the last failure, or empty
  std::string motif;               // its reason
  std::string derniere_tentative;  // of the last complete pass, success or not
};
Etat lire_etat(core::db::Connexion& users);

// Whether the daily backup is due at `t`: the latest scheduled time (today at `heure` once
// passed, else yesterday's) is later than the last success, and no pass was tried since that
// time, or the last one failed more than an hour ago.
bool sauvegarde_due(const core::utils::Instant& t, std::string_view heure, const Etat& etat);

// One pass of the scheduler at `t`: backs everything up when due. True when it ran.
bool passage(core::db::Connexion& users, const core::utils::Instant& t);

// The warning of the administrators' dashboard: a failure after the last success, or a daily
// backup overdue by more than an hour. nullopt when all is well.
std::optional<std::string> avertissement(core::db::Connexion& users, const core::utils::Instant& t);

// Runs passage() once a minute on a thread of its own, the first time shortly after the start
// (so that a day whose backup was missed gets it at the first start), until destroyed.
class Planificateur {
 public:
  Planificateur();
  ~Planificateur();
  Planificateur(const Planificateur&) = delete;
  Planificateur& operator=(const Planificateur&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool fin_ = false;
  std::thread fil_;
};

// ---- Scratch files and restore ----

// A scratch file of the data directory (".veraza-copie-XXXXXX"), removed with what SQLite
// left beside it when the object goes. Those a killed process left are removed by
// nettoyer_restes(), at every start.
class Brouillon {
 public:
  Brouillon();
  ~Brouillon();
  Brouillon(const Brouillon&) = delete;
  Brouillon& operator=(const Brouillon&) = delete;
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  std::filesystem::path chemin_;
};
void nettoyer_restes();

// A consistent copy of the database of `source` into the file `destination` (online backup).
void copier_base(core::db::Connexion& source, const std::filesystem::path& destination);

// Replaces the company file `fichier` with the copy `nom_copie` of the folder: the copy is
// decompressed beside the file and verified (a copy that fails is never restored), the current
// file is backed up first, then the copy's content replaces the file's in one transaction, so
// that every connection sees the old books or the new ones, never a mix. Writes the audit line
// "restauration" into the restored file. Throws core::ErreurValidation with the French message.
void restaurer(core::db::Connexion& users, std::string_view fichier, std::string_view nom_copie);

// How many restores of `fichier` this process has made, and the message for those who were
// working in it (empty when none).
struct Restauration {
  uint64_t numero = 0;
  std::string message;
};
Restauration derniere_restauration(std::string_view fichier);

}  // namespace services::sauvegardes
