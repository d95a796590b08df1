/*
 * Carries out the period lock, the backup and the reset of the books through the connection its
 * caller passes. The two operations that change data write their audit line before the final
 * commit, so the change and its trace are committed together. The backup goes from the database to
 * a scratch file, then in blocks to the caller's callback.
 */
#include "services/administration.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"
#include "services/sauvegardes.hpp"

namespace services::administration {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view MSG_VERROU_INVALIDE =
    "Date de verrouillage invalide (format AAAA-MM-JJ).";

}  // namespace

void poser_verrou(core::db::Connexion& con, std::string_view date) {
  if (!date.empty() && !core::utils::lire_date(date))
    throw core::ErreurValidation(std::string(MSG_VERROU_INVALIDE));
  core::db::set_param(con, "date_verrou", date);
  core::db::journaliser(con, "verrou_mensuel", date.empty() ? std::string_view("levé") : date);
  con.commit();
}

void envoyer_copie(core::db::Connexion& con, const std::function<void(std::string_view)>& envoyer) {
  // Housekeeping first: the company file itself gets back everything the log holds. Other
  // connections may keep it from completing; the copy below does not depend on it.
  sqlite3_wal_checkpoint_v2(con.brut(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Declared before the stream and so destroyed after it: the scratch file is closed by the time
  // its owner goes.
  services::sauvegardes::Brouillon copie;
  services::sauvegardes::copier_base(con, copie.chemin());
  std::ifstream f(copie.chemin(), std::ios::binary);
  std::string tampon(256 * 1024, '\0');
  // A short last read fails but still counts its bytes, hence the second test: 600 KiB goes out as
  // 256, 256 and 88, then a read of 0 bytes ends the loop.
  while (f.read(tampon.data(), static_cast<std::streamsize>(tampon.size())) || f.gcount() > 0)
    envoyer(std::string_view(tampon.data(), static_cast<size_t>(f.gcount())));
  if (!f.eof()) throw std::runtime_error("lecture de la copie du dossier impossible");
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
  services::rirudu::nouvelle_chaine(con);
  core::db::journaliser(con, "dossier_vide",
                        "écritures, tiers, immobilisations, bulletins et relevés supprimés");
  con.commit();
  // Signalled only after the commit has succeeded; a database without a file has an empty or null
  // name and is skipped.
  if (const char* chemin = sqlite3_db_filename(con.brut(), "main"); chemin && *chemin)
    core::db::signaler_changement(chemin);
}

}  // namespace services::administration
