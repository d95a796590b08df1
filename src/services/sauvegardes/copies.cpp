// Making, verifying, naming, listing and rotating the copies.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "core/erreurs.hpp"
#include "services/sauvegardes.hpp"
#include "services/sauvegardes/interne.hpp"

namespace services::sauvegardes {

namespace fs = std::filesystem;
namespace u = core::utils;

namespace {

constexpr size_t MORCEAU = 256 * 1024;
constexpr std::string_view PREFIXE_BROUILLON = ".veraza-copie-";

[[noreturn]] void _echec(std::string motif) { throw ErreurSauvegarde(std::move(motif)); }

// The reason of a failed write, as the administrator reads it.
std::string _motif_ecriture(int erreur) {
  if (erreur == ENOSPC || erreur == EFBIG || erreur == EDQUOT) return "disque plein";
  if (erreur == EACCES || erreur == EPERM || erreur == EROFS)
    return "écriture refusée dans le dossier de sauvegarde";
  if (erreur == ENOENT) return std::string(MOTIF_DOSSIER_INTROUVABLE);
  return fmt::format("écriture impossible ({})", std::strerror(erreur));
}

void _synchroniser_dossier(const fs::path& dossier) {
  const int fd = ::open(dossier.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Compresses `source` into `destination` (created 0600, must not exist), synced.
void _compresser(const fs::path& source, const fs::path& destination) {
  const int entree = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (entree < 0) _echec(_motif_ecriture(errno));
  const int sortie = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (sortie < 0) {
    const int e = errno;
    ::close(entree);
    _echec(_motif_ecriture(e));
  }
  gzFile gz = gzdopen(::dup(sortie), "wb6");
  std::string tampon(MORCEAU, '\0');
  int erreur = 0;
  bool ok = gz != nullptr;
  while (ok) {
    const ssize_t n = ::read(entree, tampon.data(), tampon.size());
    if (n < 0) {
      erreur = errno;
      ok = false;
    } else if (n == 0) {
      break;
    } else if (gzwrite(gz, tampon.data(), static_cast<unsigned>(n)) != n) {
      erreur = errno;
      ok = false;
    }
  }
  errno = 0;
  if (gz && gzclose(gz) != Z_OK && ok) {
    erreur = errno;
    ok = false;
  }
  if (ok && ::fsync(sortie) != 0) {
    erreur = errno;
    ok = false;
  }
  ::close(sortie);
  ::close(entree);
  if (!ok) _echec(_motif_ecriture(erreur ? erreur : EIO));
}

}  // namespace

// ---- Scratch files ----

Brouillon::Brouillon() {
  core::db::creer_repertoire_donnees();
  std::string modele =
      (core::db::reglages().DATA_DIR / (std::string(PREFIXE_BROUILLON) + "XXXXXX")).string();
  const int fd = ::mkstemp(modele.data());
  if (fd < 0) _echec(_motif_ecriture(errno));
  ::close(fd);
  chemin_ = modele;
}

Brouillon::~Brouillon() {
  std::error_code ec;
  for (const char* suffixe : {"", "-journal", "-wal", "-shm"})
    fs::remove(chemin_.string() + suffixe, ec);
}

void nettoyer_restes() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(core::db::reglages().DATA_DIR, ec)) {
    if (e.path().filename().string().starts_with(PREFIXE_BROUILLON)) fs::remove(e.path(), ec);
  }
}

void copier_base(core::db::Connexion& source, const fs::path& destination) {
  auto copie = core::db::Connexion::ouvrir(destination.string(), 5000);
  copie.valeur("PRAGMA journal_mode = OFF");  // a scratch file: nothing to recover
  sqlite3_backup* b = sqlite3_backup_init(copie.brut(), "main", source.brut(), "main");
  if (!b)
    throw core::db::ErreurBase(std::string("copie : ") + sqlite3_errmsg(copie.brut()),
                               sqlite3_errcode(copie.brut()));
  // One step copies every page inside one read transaction of the source: a snapshot.
  const int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE)
    throw core::db::ErreurBase(std::string("copie : ") + sqlite3_errstr(rc), rc & 0xff);
  copie.fermer();
}

// ---- Verification ----

void _decompresser(const fs::path& source, const fs::path& destination) {
  gzFile gz = gzopen(source.c_str(), "rb");
  if (!gz) _echec("copie illisible");
  const int sortie = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (sortie < 0) {
    gzclose(gz);
    _echec(_motif_ecriture(errno));
  }
  std::string tampon(MORCEAU, '\0');
  bool ok = true;
  int erreur_ecriture = 0;
  for (;;) {
    const int n = gzread(gz, tampon.data(), static_cast<unsigned>(tampon.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (::write(sortie, tampon.data(), static_cast<size_t>(n)) != n) {
      erreur_ecriture = errno;
      break;
    }
  }
  if (gzclose(gz) != Z_OK) ok = false;
  if (!erreur_ecriture && ::fsync(sortie) != 0) erreur_ecriture = errno;
  ::close(sortie);
  if (erreur_ecriture) _echec(_motif_ecriture(erreur_ecriture));
  if (!ok) _echec("copie endommagée (compression illisible)");
}

int64_t _verifier_base(const fs::path& base) {
  try {
    auto con = core::db::Connexion::ouvrir(base.string(), 5000);
    const auto verdict = con.valeur("PRAGMA integrity_check");
    if (verdict != "ok") _echec("copie endommagée (contrôle d'intégrité)");
    return con.valeur("SELECT count(*) FROM sqlite_master WHERE type = 'table'").get<int64_t>();
  } catch (const core::db::ErreurBase&) {
    _echec("copie endommagée (base illisible)");
  }
}

int64_t _verifier_copie(const fs::path& copie) {
  Brouillon base;
  _decompresser(copie, base.chemin());
  return _verifier_base(base.chemin());
}

// ---- Names ----

std::string nom_de_copie(std::string_view fichier, const u::Instant& t, int rang) {
  std::string_view racine = fichier;
  if (racine.ends_with(".db")) racine.remove_suffix(3);
  const std::string suite = rang > 1 ? fmt::format("-{}", rang) : std::string();
  return fmt::format("{}-{:04d}{:02d}{:02d}-{:02d}{:02d}{}.db.gz", racine, t.date.annee,
                     t.date.mois, t.date.jour, t.heure, t.minute, suite);
}

std::optional<Copie> lire_nom_de_copie(std::string_view nom) {
  static const std::regex motif(R"(^(.+)-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(-\d+)?\.db\.gz$)");
  std::cmatch m;
  if (nom.find('/') != std::string_view::npos ||
      !std::regex_match(nom.begin(), nom.end(), m, motif))
    return std::nullopt;
  const std::string date = fmt::format("{}-{}-{}", m[2].str(), m[3].str(), m[4].str());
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
  if (!dossier.empty() && (!fs::path(dossier).is_absolute() || !fs::is_directory(dossier, ec)))
    throw core::ErreurValidation(
        "Dossier de sauvegarde introuvable : indiquez le chemin complet d'un dossier existant.");
  _ecrire(users, "dossier", dossier);
  _ecrire(users, "heure", heure);
  users.commit();
}

fs::path dossier_des_copies(const Reglage& r) {
  if (!r.dossier.empty()) return r.dossier;
  return core::db::reglages().DATA_DIR / "sauvegardes";
}

Etat lire_etat(core::db::Connexion& users) {
  return {_lire(users, "derniere_reussite"), _lire(users, "dernier_echec"), _lire(users, "motif"),
          _lire(users, "derniere_tentative")};
}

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
    auto c = lire_nom_de_copie(e.path().filename().string());
    if (!c || !e.is_regular_file(ec)) continue;
    c->taille = static_cast<int64_t>(e.file_size(ec));
    res.push_back(std::move(*c));
  }
  std::sort(res.begin(), res.end(), [](const Copie& a, const Copie& b) {
    return a.instant != b.instant ? a.instant > b.instant : a.nom > b.nom;
  });
  return res;
}

std::vector<Copie> lister_copies(core::db::Connexion& users) {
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
  std::set<std::string> gardees;
  // The newest copy of each of the `nombre` latest periods.
  auto garder = [&](size_t nombre, auto periode) {
    std::set<int64_t> vues;
    for (const Copie* c : triees) {
      const int64_t p = periode(*u::lire_date(c->instant.substr(0, 10)));
      if (vues.contains(p)) continue;
      if (vues.size() == nombre) break;
      vues.insert(p);
      gardees.insert(c->nom);
    }
  };
  garder(7, [](const u::Date& d) { return u::jours_depuis_epoque(d); });
  // 1970-01-01 was a Thursday: weeks from Monday to Sunday.
  garder(4, [](const u::Date& d) { return (u::jours_depuis_epoque(d) + 3) / 7; });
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
    if (lire_reglage(users).dossier.empty() && !fs::exists(dossier, ec)) {
      if (::mkdir(dossier.c_str(), 0700) != 0 && errno != EEXIST) _echec(_motif_ecriture(errno));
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
    const int64_t tables = _verifier_base(instantane.chemin());

    const u::Instant t = u::maintenant();
    std::string nom = nom_de_copie(fichier, t);
    for (int rang = 2; fs::exists(dossier / nom, ec); ++rang) nom = nom_de_copie(fichier, t, rang);
    const fs::path partiel = dossier / ("." + nom + ".partiel");
    fs::remove(partiel, ec);
    try {
      _compresser(instantane.chemin(), partiel);
      if (_verifier_copie(partiel) != tables) _echec("copie incomplète (tables manquantes)");
      if (::rename(partiel.c_str(), (dossier / nom).c_str()) != 0) _echec(_motif_ecriture(errno));
    } catch (...) {
      fs::remove(partiel, ec);
      throw;
    }
    _synchroniser_dossier(dossier);
    _tables(users);
    users.executer(
        "INSERT OR REPLACE INTO sauvegarde_copie (nom, verifiee, verifiee_le) VALUES (?, 1, ?)",
        {nom, u::horodatage(t)});
    users.commit();

    Copie c = *lire_nom_de_copie(nom);
    c.taille = static_cast<int64_t>(fs::file_size(dossier / nom, ec));
    c.verifiee = true;
    std::vector<Copie> siennes;
    for (auto& autre : _copies_du_dossier(dossier))
      if (autre.fichier == c.fichier) siennes.push_back(std::move(autre));
    for (const auto& ancienne : copies_a_retirer(siennes, t.date)) {
      fs::remove(dossier / ancienne, ec);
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
      sauvegarder_fichier(users, f);
    } catch (const ErreurSauvegarde& e) {
      if (premier_motif.empty())
        premier_motif = e.what() == MOTIF_DOSSIER_INTROUVABLE ? std::string(e.what())
                                                              : fmt::format("{} ({})", e.what(), f);
      if (e.what() == MOTIF_DOSSIER_INTROUVABLE) break;  // the other files would fail alike
    }
  }
  const std::string maintenant = u::horodatage(u::maintenant());
  _ecrire(users, "derniere_tentative", maintenant);
  if (premier_motif.empty()) {
    _ecrire(users, "derniere_reussite", maintenant);
  } else {
    _ecrire(users, "dernier_echec", maintenant);
    _ecrire(users, "motif", premier_motif);
  }
  users.commit();
  return premier_motif;
}

}  // namespace services::sauvegardes
