// Finding the sibling databases and opening them read-only.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/plateforme.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace pf = core::plateforme;

namespace services::ponts {

namespace {

// Paths are UTF-8 text here; on Windows std::filesystem's narrow conversions would use the
// code page instead (an accented profile folder, C:\Users\Adélaïde, would not be found).
std::string maison() { return pf::utf8(pf::dossier_personnel()); }

std::string joindre(std::initializer_list<std::string> parts) {
  fs::path p;
  for (const auto& s : parts) p /= pf::chemin_utf8(s);
  return pf::utf8(p);
}

// An empty text counts as blank too, since the search finds nothing in it.
bool blanc(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// True when the file is an SQLite database in WAL mode whose journal is not beside it: the
// sibling is closed and everything is in the file, which a read-only opening would otherwise
// surround with a "-wal" and a "-shm". A database in the classic journal mode gains nothing
// from it (a read-only opening creates no file there) and keeps the sibling's locks.
bool immuable(const std::string& chemin) {
  std::array<char, 20> tete{};
  std::ifstream f(pf::chemin_utf8(chemin), std::ios::binary);
  if (!f.read(tete.data(), tete.size())) return false;
  const bool wal = std::string_view(tete.data(), 16) == std::string_view("SQLite format 3\0", 16) &&
                   tete[18] == 2 && tete[19] == 2;
  std::error_code ec;
  return wal && !fs::exists(pf::chemin_utf8(chemin + "-wal"), ec) && !ec;
}

}  // namespace

// Only "~" alone or "~/..." is expanded: "~/a.db" becomes the home directory followed by "/a.db",
// while "~other/a.db" is returned unchanged.
std::string etendre(std::string_view chemin) {
  std::string c(chemin);
  if (!c.empty() && c[0] == '~' && (c.size() == 1 || c[1] == '/')) return maison() + c.substr(1);
  return c;
}

bool presente(std::string_view chemin) {
  if (blanc(chemin)) return false;
  std::error_code ec;
  return fs::is_regular_file(pf::chemin_utf8(etendre(chemin)), ec);
}

std::tuple<int, int64_t, int> _poids(const std::string& chemin, std::string_view table, int rang) {
  int donnees = 0;
  try {
    auto con = _ouvrir(chemin);
    std::string sql = "SELECT EXISTS(SELECT 1 FROM \"";
    for (char c : table) {
      if (c == '"') sql += '"';  // a quote inside the name is doubled
      sql += c;
    }
    auto n = con.valeur(sql + "\")");
    donnees = n == 1 ? 1 : 0;
  } catch (const std::exception&) {
    donnees = 0;  // not a database, table missing, locked: no data
  }
  int64_t fraicheur = 0;
  if (donnees) {
    std::error_code ec;
    auto t = fs::last_write_time(pf::chemin_utf8(etendre(chemin)), ec);
    if (!ec)
      fraicheur =
          std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  return {donnees, fraicheur, -rang};
}

// Returns the expanded path of the best candidate, or "" when none exists. A file that is present
// but empty or unreadable can still be chosen if nothing better is found.
std::string detecter(const std::vector<std::string>& candidats, std::string_view table) {
  std::string meilleur;
  std::optional<std::tuple<int, int64_t, int>> poids;
  for (size_t i = 0; i < candidats.size(); ++i) {
    if (!presente(candidats[i])) continue;
    auto p = _poids(candidats[i], table, static_cast<int>(i));
    if (!poids || p > *poids) {
      poids = p;
      meilleur = etendre(candidats[i]);
    }
  }
  return meilleur;
}

std::vector<std::string> CANDIDATS_RADUVOVEZUR() {
  const auto h = maison();
  return {joindre({h, "Documents", "RaduVovezur", "raduvovezur.db"}),
          joindre({h, "OneDrive", "Documents", "RaduVovezur", "raduvovezur.db"}),
          joindre({h, "RaduVovezur", "raduvovezur.db"})};
}

std::vector<std::string> CANDIDATS_ATELIER() {
  const auto h = maison();
  return {joindre({h, ".qaro_technologie", "qaro.db"}), joindre({h, ".qaro-atelier", "qaro.db"}),
          joindre({h, "Documents", "QARO Dudared", "qaro.db"})};
}

std::vector<std::string> _candidats_atelier() {
  std::vector<std::string> c;
  if (const std::string p = pf::variable("QARO_DB_PATH"); !p.empty()) c.push_back(etendre(p));
  if (const std::string d = pf::variable("QARO_DATA_DIR"); !d.empty())
    c.push_back(joindre({etendre(d), "qaro.db"}));
  for (auto& f : CANDIDATS_ATELIER()) c.push_back(std::move(f));
  return c;
}

// The table named here is the one that must contain rows for a candidate to count as holding data.
std::string detecter_raduvovezur() { return detecter(CANDIDATS_RADUVOVEZUR(), "devis"); }
std::string detecter_atelier() { return detecter(_candidats_atelier(), "payments"); }

std::string uri_lecture(const std::string& chemin) {
  // An absolute, normalised path, so that the URI never carries an authority ("file://x").
  std::error_code ec;
  fs::path abs = fs::absolute(pf::chemin_utf8(chemin), ec);
  if (ec) abs = pf::chemin_utf8(chemin);
  std::string p = pf::utf8(abs.lexically_normal());
  std::string uri = "file:";
  for (unsigned char ch : p) {
    if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '_' || ch == '.' || ch == '~')
      uri += static_cast<char>(ch);
    else
      uri += fmt::format("%{:02X}", ch);
  }
  return uri + (immuable(p) ? "?mode=ro&immutable=1" : "?mode=ro");
}

std::string message_source_illisible(std::string_view produit) {
  return fmt::format("Aucune base {} lisible à ce chemin.", produit);
}

void verifier_source(std::string_view chemin, std::string_view table, std::string_view produit) {
  if (blanc(chemin)) return;
  try {
    auto con = _ouvrir(chemin);
    if (_table_existe(con, table)) return;
  } catch (const core::ErreurValidation&) {
    // missing, not a file, not a database: the same answer as a database of another product
  }
  throw core::ErreurValidation(message_source_illisible(produit));
}

// Separates two failures for the callers: SourceAbsente when there is no file, ErreurValidation
// when the file exists but cannot be opened.
core::db::Connexion _ouvrir(std::string_view chemin) {
  const std::string p = etendre(chemin);
  if (blanc(chemin) || !presente(p)) throw SourceAbsente(p.empty() ? "." : p);
  try {
    return core::db::Connexion::ouvrir(uri_lecture(p), 2000, true);
  } catch (const core::db::ErreurBase& e) {
    throw core::ErreurValidation(fmt::format("Base illisible ({}) : {}", p, e.what()));
  }
}

std::vector<core::db::Rangee> _lire(core::db::Connexion& con, std::string_view sql,
                                    const core::db::Params& params, std::string_view source) {
  try {
    return con.lignes(sql, params);
  } catch (const core::db::ErreurBase& e) {
    throw core::ErreurValidation(
        fmt::format("Base {} illisible : {}", source.empty() ? "source" : source, e.what()));
  }
}

std::set<std::string> _colonnes(core::db::Connexion& con, std::string_view table) {
  std::set<std::string> cols;
  try {
    for (const auto& r : con.lignes("SELECT name FROM pragma_table_info(?)", {table}))
      if (r["name"].is_string()) cols.insert(r["name"].get<std::string>());
  } catch (const core::db::ErreurBase&) {
    cols.clear();
  }
  return cols;
}

bool _table_existe(core::db::Connexion& con, std::string_view table) {
  try {
    return !con.valeur("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
                .is_null();
  } catch (const core::db::ErreurBase&) {
    return false;
  }
}

std::string nettoyer(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1));
}

// Lets callers read a column whatever its stored type: a document number kept as the integer 12
// gives "12". Null, absent and other types give "".
std::string texte(const core::db::Rangee& r, std::string_view col) {
  auto it = r.find(std::string(col));
  if (it == r.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number()) return fmt::format("{}", it->get<double>());
  return "";
}

int64_t arrondi_pair(double v) {
  if (!std::isfinite(v) || std::fabs(v) > 9.0e15)
    throw core::ErreurValidation("Base source illisible : montant hors limites");
  return static_cast<int64_t>(std::nearbyint(v));  // the default mode rounds halves to even
}

// `defaut` replaces only an absent or null value; text in the column throws even when a default is
// given. Integers are returned directly, without passing through a double.
int64_t montant_source(const core::db::Rangee& r, std::string_view col,
                       std::optional<int64_t> defaut) {
  auto it = r.find(std::string(col));
  if ((it == r.end() || it->is_null()) && defaut) return *defaut;
  if (it == r.end() || !it->is_number())
    throw core::ErreurValidation(
        fmt::format("Base source illisible : valeur non numérique dans la colonne {}", col));
  if (it->is_number_integer()) return it->get<int64_t>();
  return arrondi_pair(it->get<double>());
}

std::string taux_texte(double taux) { return fmt::format("{}", taux); }

}  // namespace services::ponts
