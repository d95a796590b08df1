// The daily schedule, the dashboard's warning, the scheduler's thread and the restore.
#include <sqlite3.h>

#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <map>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "services/rirudu.hpp"
#include "services/sauvegardes.hpp"
#include "services/sauvegardes/interne.hpp"

namespace services::sauvegardes {

namespace fs = std::filesystem;
namespace u = core::utils;
namespace pf = core::plateforme;

namespace {

// "AAAA-MM-JJ HH:MM[:SS]" read back; nullopt for the empty text.
std::optional<u::Instant> _instant(std::string_view texte) {
  // Sixteen characters is the length up to the minutes, so the substr calls below stay in range.
  // Seconds, when present, are dropped.
  if (texte.size() < 16) return std::nullopt;
  const auto d = u::lire_date(texte.substr(0, 10));
  const auto m = u::lire_heure(texte.substr(11, 5));
  if (!d || !m) return std::nullopt;
  return u::Instant{*d, *m / 60, *m % 60, 0};
}

// The latest scheduled time at or before `t`.
u::Instant _creneau(const u::Instant& t, std::string_view heure) {
  // An unreadable setting falls back to the default time, so the schedule keeps running.
  const int minutes = u::lire_heure(heure).value_or(*u::lire_heure(HEURE_DEFAUT));
  u::Instant c{t.date, minutes / 60, minutes % 60, 0};
  // With a backup set for 12:30, 09:00 on the 15th gives 12:30 on the 14th, while 12:30 exactly
  // already gives the 15th.
  if (t < c) c.date = u::ajouter_jours(t.date, -1);
  return c;
}

// "il y a 3 jours", "il y a 1 jour", "aujourd'hui à 12:30".
std::string _depuis(const u::Instant& t, const u::Instant& avant) {
  // Counts calendar days, not spans of 24 hours: 23:50 seen at 00:10 is already one day ago.
  const int64_t jours = u::jours_depuis_epoque(t.date) - u::jours_depuis_epoque(avant.date);
  if (jours <= 0) return fmt::format("aujourd'hui à {:02d}:{:02d}", avant.heure, avant.minute);
  return fmt::format("il y a {} jour{}", jours, jours > 1 ? "s" : "");
}

// Kept in memory only, so the counters start again from zero with the process. `m` guards the map,
// and std::less<> allows a lookup by string_view without building a string.
struct Restaurations {
  std::mutex m;
  std::map<std::string, Restauration, std::less<>> parfichier;
};

Restaurations& restaurations() {
  static Restaurations r;
  return r;
}

constexpr auto DELAI_DEMARRAGE = std::chrono::seconds(30);
constexpr auto PERIODE = std::chrono::seconds(60);

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

}  // namespace

Copie sauvegarde_prealable(core::db::Connexion& users, std::string_view fichier,
                           std::string_view action) {
  try {
    return sauvegarder_fichier(users, fichier);
  } catch (const ErreurSauvegarde& e) {
    _refus(fmt::format("Sauvegarde préalable impossible ({}) : le dossier n'a pas été {}.",
                       e.what(), action));
  }
}

bool sauvegarde_due(const u::Instant& t, std::string_view heure, const Etat& etat) {
  const std::string creneau = u::horodatage(_creneau(t, heure));
  // The timestamps are fixed-width text, so text order is time order, and an empty one sorts
  // before any slot: an installation with no success yet is due.
  if (etat.derniere_reussite >= creneau) return false;
  if (etat.derniere_tentative < creneau) return true;
  const auto tentative = _instant(etat.derniere_tentative);
  // With a slot at 12:30 and a failed pass at 12:31, calls up to 13:30 return false and 13:31
  // tries again.
  return !tentative || u::minutes_depuis_epoque(t) - u::minutes_depuis_epoque(*tentative) >= 60;
}

bool passage(core::db::Connexion& users, const u::Instant& t) {
  if (!sauvegarde_due(t, lire_reglage(users).heure, lire_etat(users))) return false;
  sauvegarder_tout(users);
  return true;
}

std::optional<std::string> avertissement(core::db::Connexion& users, const u::Instant& t) {
  const Etat e = lire_etat(users);
  // sauvegarder_tout alone moves `derniere_reussite`, so the failure of a single copy keeps the
  // warning up until a whole pass succeeds.
  const bool echec = !e.dernier_echec.empty() && e.dernier_echec > e.derniere_reussite;
  const u::Instant creneau = _creneau(t, lire_reglage(users).heure);
  // For a slot at 12:30 the delay is still tolerated at 13:30 and reported from 13:31, which
  // leaves the scheduler time to run.
  const bool en_retard = e.derniere_reussite < u::horodatage(creneau) &&
                         u::minutes_depuis_epoque(t) - u::minutes_depuis_epoque(creneau) > 60;
  if (!echec && !en_retard) return std::nullopt;
  const auto reussite = _instant(e.derniere_reussite);
  const std::string debut = reussite ? "Dernière sauvegarde réussie " + _depuis(t, *reussite)
                                     : std::string("Aucune sauvegarde réussie");
  return debut + " : " + (echec ? e.motif : "la sauvegarde quotidienne n'a pas été faite") + ".";
}

Planificateur::Planificateur() {
  // Must come before the thread starts, as it would also delete a scratch file that a running
  // backup was using.
  nettoyer_restes();
  fil_ = std::thread([this] {
    auto attente = std::chrono::steady_clock::duration(DELAI_DEMARRAGE);
    bool premier = true;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        // Returns true only once `fin_` is set, so spurious wake-ups do not start a pass early.
        // The lock ends with this block, which lets the destructor set `fin_` while a pass is
        // running.
        if (cv_.wait_for(l, attente, [&] { return fin_; })) return;
      }
      // Set before the work, so that a pass that throws also waits a full period before the next.
      attente = PERIODE;
      try {
        if (premier) {
          // Files of an older version get their chain before anything else touches them.
          for (const auto& d : core::db::lister_dossiers({}, std::nullopt, false)) {
            auto con = core::db::get_db(d.fichier);
            rirudu::mettre_chaine_a_niveau(con);
          }
          // Reached only when every file went through. An exception on one leaves `premier` true,
          // and the next round starts the list again before any backup.
          premier = false;
        }
        auto users = core::db::get_users_db();
        passage(users, u::maintenant());
      } catch (const std::exception& e) {
        // An exception leaving the thread function would terminate the process, so it is logged
        // and the loop goes on.
        std::cerr << "sauvegarde automatique : " << e.what() << "\n";
      }
    }
  });
}

Planificateur::~Planificateur() {
  {
    std::lock_guard<std::mutex> l(m_);
    // Changed under the mutex so that the thread cannot test `fin_`, miss the notification and
    // then sleep for the whole period. The join then waits for a pass already under way.
    fin_ = true;
  }
  cv_.notify_all();
  if (fil_.joinable()) fil_.join();
}

void restaurer(core::db::Connexion& users, std::string_view fichier, std::string_view nom_copie) {
  const auto copie = lire_nom_de_copie(nom_copie);
  const fs::path chemin = dossier_des_copies(lire_reglage(users)) / pf::chemin_utf8(nom_copie);
  std::error_code ec;
  // The copy must bear the name of this very company file, so the books of one company cannot
  // replace those of another.
  if (!core::db::nom_valide(fichier) || !copie || copie->fichier != fichier ||
      !fs::is_regular_file(chemin, ec))
    _refus("Copie introuvable.");
  const std::string quand = fmt::format("{} à {}", u::fmt_date(copie->instant.substr(0, 10)),
                                        copie->instant.substr(11, 5));

  Brouillon restauree;
  try {
    _decompresser(chemin, restauree.chemin());
    _verifier_base(restauree.chemin());
    auto base = core::db::Connexion::ouvrir(pf::utf8(restauree.chemin()), 5000);
    // An intact database may still not hold company books; these queries fail when the tables or
    // the column they need are absent.
    base.valeur("SELECT count(*) FROM ecriture");
    base.valeur("SELECT raison_sociale FROM entreprise");
  } catch (const ErreurSauvegarde& e) {
    _refus(
        fmt::format("La copie du {} ne passe pas la vérification ({}) : elle n'est pas "
                    "restaurée.",
                    quand, e.what()));
  } catch (const core::db::ErreurBase&) {
    _refus(fmt::format("La copie du {} n'est pas un dossier société : elle n'est pas restaurée.",
                       quand));
  }

  // Taken after the chosen copy was unpacked, because this backup also rotates the file's copies
  // and may remove the chosen one. If it fails it throws, before the live file is touched.
  const Copie prealable = sauvegarde_prealable(users, fichier, "restauré");

  {
    // One write transaction of the live file: every connection, kept or not, reads the old
    // books or the restored ones, and a crash meanwhile leaves the old ones.
    auto source = core::db::Connexion::ouvrir(pf::utf8(restauree.chemin()), 5000);
    auto cible = core::db::Connexion::ouvrir(pf::utf8(core::db::db_path(fichier)), 10000);
    sqlite3_backup* b = sqlite3_backup_init(cible.brut(), "main", source.brut(), "main");
    const int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(cible.brut());
    // Finishing a backup that did not reach SQLITE_DONE rolls back the target, which is why the
    // message can say the file is unchanged.
    if (b) sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
      _refus(
          fmt::format("Restauration impossible ({}) : le dossier est inchangé, réessayez dans "
                      "un instant.",
                      sqlite3_errstr(rc)));
  }
  core::db::init_db(std::nullopt, fichier);  // a copy of an older version is brought up
  {
    // Written after the replacement, since a line added earlier would be overwritten with the old
    // content.
    auto con = core::db::get_db(fichier);
    core::db::journaliser(
        con, "restauration",
        fmt::format("copie {} restaurée (copie préalable : {})", nom_copie, prealable.nom));
    con.commit();
  }
  core::db::signaler_changement(core::db::db_path(fichier));

  auto& r = restaurations();
  std::lock_guard<std::mutex> l(r.m);
  auto& etat = r.parfichier[std::string(fichier)];
  // Counted last, so a restore that failed at an earlier step is not announced to those working in
  // the file.
  ++etat.numero;
  etat.message = fmt::format(
      "Le dossier a été restauré à sa sauvegarde du {} : vous repartez du tableau de bord.", quand);
}

Restauration derniere_restauration(std::string_view fichier) {
  auto& r = restaurations();
  std::lock_guard<std::mutex> l(r.m);
  auto it = r.parfichier.find(fichier);
  // Returned by value, so the caller's copy is not affected by a later restore. A file not
  // restored by this process gives number 0 and an empty message.
  return it == r.parfichier.end() ? Restauration{} : it->second;
}

}  // namespace services::sauvegardes
