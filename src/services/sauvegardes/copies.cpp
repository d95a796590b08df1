// Making, verifying, naming, listing and rotating the copies.
#include <sqlite3.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "services/sauvegardes.hpp"
#include "services/sauvegardes/interne.hpp"

namespace services::sauvegardes {

namespace fs = std::filesystem;
namespace u = core::utils;
namespace pf = core::plateforme;

namespace {

// Turns a live SQLite database into a checked gzip copy in the backup folder, and keeps the
// bookkeeping that goes with it. Data moves from the source into a scratch snapshot, then into a
// hidden partial file that is decompressed into a second scratch file for checking before it takes
// its final name. Reasons for failure travel as ErreurSauvegarde up to sauvegarder_fichier, which
// records them, and sauvegarder_tout goes through the files one by one and records the outcome of
// the pass. The file name carries the company and the minute of a copy, so listing and rotation
// work from names alone, while the users file remembers which names were verified.
constexpr size_t MORCEAU = 256 * 1024;
// Brouillon creates names with this prefix and nettoyer_restes deletes by it, so both must keep
// using the same value or leftovers stay on the disk.
constexpr std::string_view PREFIXE_BROUILLON = ".veraza-copie-";

[[noreturn]] void _echec(std::string motif) { throw ErreurSauvegarde(std::move(motif)); }

// The reason of a failed write, as the administrator reads it.
std::string _motif_ecriture(const std::error_code& e) {
  if (e == std::errc::no_space_on_device || e == std::errc::file_too_large) return "disque plein";
  if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted ||
      e == std::errc::read_only_file_system)
    return "écriture refusée dans le dossier de sauvegarde";
  // sauvegarder_tout compares the reason with this exact constant to decide whether to stop, so it
  // must be thrown unchanged, with no detail added.
  if (e == std::errc::no_such_file_or_directory) return std::string(MOTIF_DOSSIER_INTROUVABLE);
  return fmt::format("écriture impossible ({})", e.message());
}

// Compresses `source` into `destination` (created private, must not exist) as gzip, flushed to
// the disk.
void _compresser(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  pf::Fichier entree(source, pf::Fichier::Mode::Lire, ec);
  if (ec) _echec(_motif_ecriture(ec));
  pf::Fichier sortie(destination, pf::Fichier::Mode::CreerPrive, ec);
  if (ec) _echec(_motif_ecriture(ec));
  z_stream z{};
  // 16 + 15: a gzip header and trailer around a deflate stream of the largest window.
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    _echec("compression impossible");
  std::string lu(MORCEAU, '\0'), comprime(MORCEAU, '\0');
  // The pass that reads zero bytes still runs the body, with Z_FINISH, because that call writes
  // out what zlib holds back and the gzip trailer. An empty source therefore also gives a complete
  // gzip stream.
  for (int fin = Z_NO_FLUSH; fin != Z_FINISH && !ec;) {
    const long long n = entree.lire(lu.data(), lu.size(), ec);
    if (n < 0) break;
    fin = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(lu.data());
    z.avail_in = static_cast<uInt>(n);
    // A full output buffer (avail_out at 0) means zlib may hold more for the same input, so
    // deflate is called again before the next read overwrites `lu`. Room left in the buffer means
    // the input is used up.
    do {
      z.next_out = reinterpret_cast<Bytef*>(comprime.data());
      z.avail_out = static_cast<uInt>(comprime.size());
      deflate(&z, fin);
      const size_t produit = comprime.size() - z.avail_out;
      if (!sortie.ecrire(std::string_view(comprime.data(), produit), ec)) break;
    } while (z.avail_out == 0);
  }
  // The loop leaves by break instead of throwing, so that zlib's memory is released here on
  // failure too; the error is thrown further down.
  deflateEnd(&z);
  // Some write errors only appear at the sync or the close, so both are checked before the caller
  // verifies and renames the file.
  if (!ec) sortie.synchroniser(ec);
  if (!ec) sortie.fermer(ec);
  if (ec) _echec(_motif_ecriture(ec));
}

}  // namespace

// ---- Scratch files ----

Brouillon::Brouillon() {
  core::db::creer_repertoire_donnees();
  std::error_code ec;
  chemin_ = pf::fichier_unique(core::db::reglages().DATA_DIR, PREFIXE_BROUILLON, ec);
  if (ec) _echec(_motif_ecriture(ec));
}

// The error_code form of remove keeps the destructor from throwing, and a side file that was never
// created is not an error.
Brouillon::~Brouillon() {
  std::error_code ec;
  for (const char* suffixe : {"", "-journal", "-wal", "-shm"})
    fs::remove(pf::chemin_utf8(pf::utf8(chemin_) + suffixe), ec);
}

// Deletes by prefix without knowing whether a scratch file is in use, so it must run before any
// Brouillon is alive. The prefix test also catches SQLite's side files, whose names begin with
// that of the scratch file. If the directory cannot be read, the loop has nothing to visit.
void nettoyer_restes() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(core::db::reglages().DATA_DIR, ec)) {
    if (pf::utf8(e.path().filename()).starts_with(PREFIXE_BROUILLON)) fs::remove(e.path(), ec);
  }
}

void copier_base(core::db::Connexion& source, const fs::path& destination) {
  auto copie = core::db::Connexion::ouvrir(pf::utf8(destination), 5000);
  copie.valeur("PRAGMA journal_mode = OFF");  // a scratch file: nothing to recover
  sqlite3_backup* b = sqlite3_backup_init(copie.brut(), "main", source.brut(), "main");
  if (!b)
    throw core::db::ErreurBase(std::string("copie : ") + sqlite3_errmsg(copie.brut()),
                               sqlite3_errcode(copie.brut()));
  // One step copies every page inside one read transaction of the source: a snapshot.
  const int rc = sqlite3_backup_step(b, -1);
  // Finished before rc is examined, so the backup handle is released on both paths.
  sqlite3_backup_finish(b);
  // The mask reduces an extended SQLite code to its primary one, for instance 778 (a write I/O
  // error) to 10, SQLITE_IOERR. sauvegarder_fichier relies on primary codes when it compares with
  // SQLITE_FULL.
  if (rc != SQLITE_DONE)
    throw core::db::ErreurBase(std::string("copie : ") + sqlite3_errstr(rc), rc & 0xff);
  copie.fermer();
}

// ---- Verification ----

void _decompresser(const fs::path& source, const fs::path& destination) {
  // Read and write errors are kept apart because they mean different things to the administrator:
  // a bad copy on one side, a disk or permission problem on the other.
  std::error_code lecture, ecriture;
  pf::Fichier entree(source, pf::Fichier::Mode::Lire, lecture);
  if (lecture) _echec("copie illisible");
  pf::Fichier sortie(destination, pf::Fichier::Mode::Reecrire, ecriture);
  if (ecriture) _echec(_motif_ecriture(ecriture));
  z_stream z{};
  if (inflateInit2(&z, 16 + 15) != Z_OK) _echec("copie illisible");
  std::string lu(MORCEAU, '\0'), clair(MORCEAU, '\0');
  // Whole gzip members one after the other, and nothing else.
  bool lisible = true, complet = false;
  for (long long n;
       lisible && !ecriture && (n = entree.lire(lu.data(), lu.size(), lecture)) != 0;) {
    // A failed read counts as an unreadable copy. The max below keeps its negative result from
    // becoming a huge unsigned input length.
    lisible = n > 0;
    z.next_in = reinterpret_cast<Bytef*>(lu.data());
    z.avail_in = static_cast<uInt>(std::max<long long>(n, 0));
    // Until this piece is used and no output is left inside zlib.
    for (bool encore = true; lisible && !ecriture && encore;) {
      z.next_out = reinterpret_cast<Bytef*>(clair.data());
      z.avail_out = static_cast<uInt>(clair.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible. It occurs when the previous call
      // filled the output buffer exactly and nothing remained, so it is not damage and leaves
      // `complet` as it was.
      lisible = rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
      sortie.ecrire(std::string_view(clair.data(), clair.size() - z.avail_out), ecriture);
      // A finished member makes the copy complete for now, and the reset lets another member
      // follow. If more data starts, Z_OK clears `complet` until that member ends too. A truncated
      // file thus ends with `complet` false, as does an empty one, and stray bytes after the last
      // member fail as a bad gzip header.
      if (rc == Z_STREAM_END) {
        complet = true;
        inflateReset(&z);
      } else if (rc == Z_OK) {
        complet = false;
      }
      encore = z.avail_in > 0 || z.avail_out == 0;
    }
  }
  inflateEnd(&z);
  if (!ecriture) sortie.synchroniser(ecriture);
  if (!ecriture) sortie.fermer(ecriture);
  // Tested before the damage check: a write failure also stops the loop early with `complet`
  // false, and would otherwise be blamed on the copy.
  if (ecriture) _echec(_motif_ecriture(ecriture));
  if (!lisible || !complet) _echec("copie endommagée (compression illisible)");
}

// The damage error thrown inside the try passes through the catch, which takes only ErreurBase;
// errors from SQLite itself become the "base illisible" reason. The table count lets
// sauvegarder_fichier compare a copy with its snapshot.
int64_t _verifier_base(const fs::path& base) {
  try {
    auto con = core::db::Connexion::ouvrir(pf::utf8(base), 5000);
    const auto verdict = con.valeur("PRAGMA integrity_check");
    if (verdict != "ok") _echec("copie endommagée (contrôle d'intégrité)");
    return con.valeur("SELECT count(*) FROM sqlite_master WHERE type = 'table'").get<int64_t>();
  } catch (const core::db::ErreurBase&) {
    _echec("copie endommagée (base illisible)");
  }
}

// Checks what can really be read back from the folder, by the same decompression that a restore
// uses.
int64_t _verifier_copie(const fs::path& copie) {
  Brouillon base;
  _decompresser(copie, base.chemin());
  return _verifier_base(base.chemin());
}

// ---- Names ----

std::string nom_de_copie(std::string_view fichier, const u::Instant& t, int rang) {
  // For "acme.db" on 2026-03-15 at 12:30, rank 1 gives "acme-20260315-1230.db.gz" and rank 2 gives
  // "acme-20260315-1230-2.db.gz". lire_nom_de_copie must accept whatever is built here.
  std::string_view racine = fichier;
  if (racine.ends_with(".db")) racine.remove_suffix(3);
  const std::string suite = rang > 1 ? fmt::format("-{}", rang) : std::string();
  return fmt::format("{}-{:04d}{:02d}{:02d}-{:02d}{:02d}{}.db.gz", racine, t.date.annee,
                     t.date.mois, t.date.jour, t.heure, t.minute, suite);
}

std::optional<Copie> lire_nom_de_copie(std::string_view nom) {
  static const std::regex motif(R"(^(.+)-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(-\d+)?\.db\.gz$)");
  std::cmatch m;
  // The stem may itself contain hyphens: "a-b-20260315-1230.db.gz" reads as "a-b.db". Names with a
  // slash are refused, so an accepted name stays directly inside the folder it is joined to.
  if (nom.find('/') != std::string_view::npos ||
      !std::regex_match(nom.begin(), nom.end(), m, motif))
    return std::nullopt;
  const std::string date = fmt::format("{}-{}-{}", m[2].str(), m[3].str(), m[4].str());
  // The pattern only guarantees digits. The date goes through the calendar check, and hour and
  // minute compare correctly as text because both have two digits.
  if (!u::lire_date(date) || m[5].str() > "23" || m[6].str() > "59") return std::nullopt;
  Copie c;
  c.nom = std::string(nom);
  c.fichier = m[1].str() + ".db";
  c.instant = fmt::format("{} {}:{}", date, m[5].str(), m[6].str());
  return c;
}

// ---- Settings and outcomes ----

void _tables(core::db::Connexion& users) {
  users.executer(
      "CREATE TABLE IF NOT EXISTS sauvegarde_etat (cle TEXT PRIMARY KEY, valeur TEXT DEFAULT '')");
  users.executer(
      "CREATE TABLE IF NOT EXISTS sauvegarde_copie (nom TEXT PRIMARY KEY, verifiee INTEGER "
      "NOT NULL, verifiee_le TEXT DEFAULT '')");
  users.commit();
}

std::string _lire(core::db::Connexion& users, std::string_view cle) {
  _tables(users);
  const auto v = users.valeur("SELECT valeur FROM sauvegarde_etat WHERE cle = ?", {cle});
  // A missing key reads as empty text, which callers take as "not set": the default folder, the
  // default time, or no backup so far.
  return v.is_string() ? v.get<std::string>() : std::string();
}

void _ecrire(core::db::Connexion& users, std::string_view cle, std::string_view valeur) {
  _tables(users);
  users.executer(
      "INSERT INTO sauvegarde_etat (cle, valeur) VALUES (?, ?) "
      "ON CONFLICT(cle) DO UPDATE SET valeur = excluded.valeur",
      {cle, valeur});
}

Reglage lire_reglage(core::db::Connexion& users) {
  Reglage r;
  r.dossier = _lire(users, "dossier");
  if (const std::string h = _lire(users, "heure"); !h.empty()) r.heure = h;
  return r;
}

void enregistrer_reglage(core::db::Connexion& users, std::string_view dossier,
                         std::string_view heure) {
  if (!u::lire_heure(heure))
    throw core::ErreurValidation("Heure de sauvegarde invalide (format HH:MM).");
  std::error_code ec;
  const fs::path chemin = pf::chemin_utf8(dossier);
  // A relative path would depend on the directory the process was started from. Both settings are
  // checked before the first write, so a refusal changes neither.
  if (!dossier.empty() && (!chemin.is_absolute() || !fs::is_directory(chemin, ec)))
    throw core::ErreurValidation(
        "Dossier de sauvegarde introuvable : indiquez le chemin complet d'un dossier existant.");
  _ecrire(users, "dossier", dossier);
  _ecrire(users, "heure", heure);
  users.commit();
}

fs::path dossier_des_copies(const Reglage& r) {
  if (!r.dossier.empty()) return pf::chemin_utf8(r.dossier);
  return core::db::reglages().DATA_DIR / "sauvegardes";
}

Etat lire_etat(core::db::Connexion& users) {
  return {_lire(users, "derniere_reussite"), _lire(users, "dernier_echec"), _lire(users, "motif"),
          _lire(users, "derniere_tentative")};
}

// Leaves `derniere_tentative` alone: a failed copy of a single file raises the dashboard warning
// but does not postpone the daily pass.
void _noter_echec(core::db::Connexion& users, std::string_view motif) {
  _ecrire(users, "dernier_echec", u::horodatage(u::maintenant()));
  _ecrire(users, "motif", motif);
  users.commit();
}

// ---- Listing and rotation ----

std::vector<Copie> _copies_du_dossier(const fs::path& dossier) {
  std::vector<Copie> res;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier, ec)) {
    // A partial file ends in ".partiel", so its name does not parse and it is never listed or
    // rotated.
    auto c = lire_nom_de_copie(pf::utf8(e.path().filename()));
    if (!c || !e.is_regular_file(ec)) continue;
    c->taille = static_cast<int64_t>(e.file_size(ec));
    res.push_back(std::move(*c));
  }
  // The instants are zero-padded from year to minute, so comparing them as text compares them in
  // time.
  std::sort(res.begin(), res.end(), [](const Copie& a, const Copie& b) {
    return a.instant != b.instant ? a.instant > b.instant : a.nom > b.nom;
  });
  return res;
}

std::vector<Copie> lister_copies(core::db::Connexion& users) {
  // lire_reglage also creates the tables when missing, which the query on sauvegarde_copie below
  // depends on.
  auto copies = _copies_du_dossier(dossier_des_copies(lire_reglage(users)));
  for (auto& c : copies) {
    const auto v = users.valeur("SELECT verifiee FROM sauvegarde_copie WHERE nom = ?", {c.nom});
    c.verifiee = v.is_number_integer() && v.get<int64_t>() == 1;
  }
  return copies;
}

std::vector<std::string> copies_a_retirer(const std::vector<Copie>& copies,
                                          const u::Date& aujourdhui) {
  std::vector<const Copie*> triees;
  for (const auto& c : copies) triees.push_back(&c);
  std::sort(triees.begin(), triees.end(), [](const Copie* a, const Copie* b) {
    return a->instant != b->instant ? a->instant > b->instant : a->nom > b->nom;
  });
  // The union of the three rules: a copy stays as soon as one of them keeps it.
  std::set<std::string> gardees;
  // The newest copy of each of the `nombre` latest periods.
  auto garder = [&](size_t nombre, auto periode) {
    std::set<int64_t> vues;
    for (const Copie* c : triees) {
      // Dereferenced without a test, so each `instant` must begin with a valid date, as those
      // filled by lire_nom_de_copie do.
      const int64_t p = periode(*u::lire_date(c->instant.substr(0, 10)));
      // The list runs newest first, so the first copy met in a period is its newest. With `nombre`
      // at 2 and copies of the 15th, 15th, 14th and 13th, the first of the 15th and the one of the
      // 14th are kept, and the 13th ends the loop.
      if (vues.contains(p)) continue;
      if (vues.size() == nombre) break;
      vues.insert(p);
      gardees.insert(c->nom);
    }
  };
  garder(7, [](const u::Date& d) { return u::jours_depuis_epoque(d); });
  // 1970-01-01 was a Thursday: weeks from Monday to Sunday.
  garder(4, [](const u::Date& d) { return (u::jours_depuis_epoque(d) + 3) / 7; });
  // Consecutive months get consecutive numbers across a year's end: December 2025 is 24312 and
  // January 2026 is 24313.
  garder(12, [](const u::Date& d) { return int64_t{d.annee} * 12 + d.mois; });
  const std::string jour = u::iso(aujourdhui);
  std::vector<std::string> retirees;
  for (const Copie* c : triees) {
    if (!gardees.contains(c->nom) && !c->instant.starts_with(jour)) retirees.push_back(c->nom);
  }
  return retirees;
}

// ---- Backing up ----

Copie sauvegarder_fichier(core::db::Connexion& users, std::string_view fichier) {
  const fs::path dossier = dossier_des_copies(lire_reglage(users));
  try {
    std::error_code ec;
    // Only the default folder is created on demand. A chosen folder that has disappeared, such as
    // an unmounted disk, must be a failure, not a new empty directory in its place.
    if (lire_reglage(users).dossier.empty() && !fs::exists(dossier, ec)) {
      try {
        pf::creer_repertoire_prive(dossier);
      } catch (const fs::filesystem_error& e) {
        _echec(_motif_ecriture(e.code()));
      }
    }
    if (!fs::is_directory(dossier, ec)) _echec(std::string(MOTIF_DOSSIER_INTROUVABLE));
    const bool utilisateurs = fichier == FICHIER_UTILISATEURS;
    if (!utilisateurs && !core::db::nom_valide(fichier))
      _echec(fmt::format("dossier {} introuvable", fichier));

    Brouillon instantane;
    try {
      core::db::Connexion source =
          utilisateurs ? core::db::get_users_db() : core::db::get_db(fichier);
      copier_base(source, instantane.chemin());
    } catch (const core::db::ErreurBase& e) {
      _echec(e.code == SQLITE_FULL ? "disque plein"
                                   : fmt::format("copie impossible : {}", e.what()));
    }
    // Counted on the snapshot because the live file may gain or lose tables while the copy is
    // being compressed.
    const int64_t tables = _verifier_base(instantane.chemin());

    // Read once, so that the name, the verification time and the rotation's "today" agree even
    // when the work runs past midnight.
    const u::Instant t = u::maintenant();
    std::string nom = nom_de_copie(fichier, t);
    for (int rang = 2; fs::exists(dossier / pf::chemin_utf8(nom), ec); ++rang)
      nom = nom_de_copie(fichier, t, rang);
    const fs::path copie = dossier / pf::chemin_utf8(nom);
    const fs::path partiel = dossier / pf::chemin_utf8("." + nom + ".partiel");
    fs::remove(partiel, ec);
    try {
      _compresser(instantane.chemin(), partiel);
      // Checked while still under the hidden name, so a copy takes its final name only after
      // passing.
      if (_verifier_copie(partiel) != tables) _echec("copie incomplète (tables manquantes)");
      if (const auto e = pf::remplacer_fichier(partiel, copie)) _echec(_motif_ecriture(e));
    } catch (...) {
      fs::remove(partiel, ec);
      throw;
    }
    pf::synchroniser_repertoire(dossier);
    _tables(users);
    users.executer(
        "INSERT OR REPLACE INTO sauvegarde_copie (nom, verifiee, verifiee_le) VALUES (?, 1, ?)",
        {nom, u::horodatage(t)});
    users.commit();

    Copie c = *lire_nom_de_copie(nom);
    c.taille = static_cast<int64_t>(fs::file_size(copie, ec));
    c.verifiee = true;
    std::vector<Copie> siennes;
    // Compared by the parsed company file, not by prefix, so that "acme" does not rotate the
    // copies of "acme-sud". Rotation comes after the new copy is recorded, and that copy stays
    // because it is of today.
    for (auto& autre : _copies_du_dossier(dossier))
      if (autre.fichier == c.fichier) siennes.push_back(std::move(autre));
    for (const auto& ancienne : copies_a_retirer(siennes, t.date)) {
      fs::remove(dossier / pf::chemin_utf8(ancienne), ec);
      users.executer("DELETE FROM sauvegarde_copie WHERE nom = ?", {ancienne});
    }
    users.commit();
    return c;
  } catch (const ErreurSauvegarde& e) {
    _noter_echec(users, e.what());
    throw;
  }
}

std::string sauvegarder_tout(core::db::Connexion& users) {
  std::vector<std::string> fichiers;
  for (const auto& d : core::db::lister_dossiers({}, std::nullopt, false))
    fichiers.push_back(d.fichier);
  fichiers.emplace_back(FICHIER_UTILISATEURS);
  std::string premier_motif;
  for (const auto& f : fichiers) {
    try {
      // One file's failure does not keep the others from being backed up; only a missing folder
      // ends the loop.
      sauvegarder_fichier(users, f);
    } catch (const ErreurSauvegarde& e) {
      if (premier_motif.empty())
        premier_motif = e.what() == MOTIF_DOSSIER_INTROUVABLE ? std::string(e.what())
                                                              : fmt::format("{} ({})", e.what(), f);
      if (e.what() == MOTIF_DOSSIER_INTROUVABLE) break;  // the other files would fail alike
    }
  }
  const std::string maintenant = u::horodatage(u::maintenant());
  // Written on failure too, since sauvegarde_due spaces its retries from this time.
  _ecrire(users, "derniere_tentative", maintenant);
  if (premier_motif.empty()) {
    _ecrire(users, "derniere_reussite", maintenant);
  } else {
    // sauvegarder_fichier recorded each failure as it came, leaving the latest reason; this puts
    // the first one back.
    _ecrire(users, "dernier_echec", maintenant);
    _ecrire(users, "motif", premier_motif);
  }
  users.commit();
  return premier_motif;
}

}  // namespace services::sauvegardes
