/*
 * Runs one text query against five tables and returns the matching rows grouped by kind, ready for
 * JSON. rechercher trims and folds the query, makes the same folding callable from SQL on the
 * connection, then runs one SELECT per kind through genre, whose callback turns each row into a
 * Trouve. Because replier folds both the query and the label columns, the two can be compared byte
 * for byte. The raw query is also read as an amount, which only the SELECT on entries uses.
 */
#include "services/recherche.hpp"

#include <sqlite3.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "core/utils.hpp"

namespace services::recherche {

namespace {

// The folded form of U+00C0 to U+00FF, in order ("" where the letter has no ASCII form).
constexpr std::array<std::string_view, 64> LATIN1 = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // C0-CF
    "d", "n", "o", "o", "o", "o", "o", "x", "o", "u", "u", "u", "u", "y", "th", "ss",  // D0-DF
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // E0-EF
    "d", "n", "o", "o", "o", "o", "o", "/", "o", "u", "u", "u", "u", "y", "th", "y",   // F0-FF
};

// SQL side of replier: a NULL argument gives NULL, so a row whose folded text is NULL does not
// match through instr.
void sql_replier(sqlite3_context* contexte, int, sqlite3_value** valeurs) {
  const auto* texte = reinterpret_cast<const char*>(sqlite3_value_text(valeurs[0]));
  if (!texte) {
    sqlite3_result_null(contexte);
    return;
  }
  // sqlite3_value_text comes before sqlite3_value_bytes, so the length is that of the UTF-8 text
  // just obtained.
  const std::string r =
      replier({texte, static_cast<size_t>(sqlite3_value_bytes(valeurs[0]))});
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because r is destroyed on
  // return.
  sqlite3_result_text(contexte, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
}

Genre genre(std::string nom, core::db::Connexion& con, std::string_view sql,
            const core::db::Params& params, const auto& trouve) {
  Genre g{std::move(nom), {}, false};
  con.parcourir(sql, params, [&](const core::db::Curseur& c) {
    // The queries ask for one row more than the limit: a 51st row only sets tronque and is not
    // kept, while exactly 50 rows leave it false.
    if (g.resultats.size() == LIMITE_PAR_GENRE) {
      g.tronque = true;
      return;
    }
    g.resultats.push_back(trouve(c));
  });
  return g;
}

std::string texte(const core::db::Curseur& c, int i) { return std::string(c.texte(i)); }

// The result is a view into s, so the caller's text must outlive it.
std::string_view rogner(std::string_view s) {
  constexpr std::string_view blancs = " \t\r\n\f\v";
  const auto debut = s.find_first_not_of(blancs);
  // A blank text has no first character to keep, and substr would throw on npos.
  if (debut == std::string_view::npos) return {};
  return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

}  // namespace

void to_json(nlohmann::json& j, const Trouve& t) {
  j = {{"titre", t.titre}, {"detail", t.detail}, {"lien", t.lien}};
  // The key is present either way, null without an amount. It is added after the assignment above,
  // which replaces the whole of j.
  j["montant"] = t.montant ? nlohmann::json(*t.montant) : nlohmann::json(nullptr);
}

void to_json(nlohmann::json& j, const Genre& g) {
  j = {{"nom", g.nom}, {"resultats", g.resultats}, {"tronque", g.tronque}};
}

void installer_replier(core::db::Connexion& con) {
  // Registering a function again would expire every statement the connection keeps prepared:
  // register it only on a connection that does not know it yet.
  sqlite3_stmt* essai = nullptr;
  // Preparing only compiles the statement, and it fails when the function is unknown. essai then
  // stays null, which sqlite3_finalize accepts.
  const bool connue =
      sqlite3_prepare_v2(con.brut(), "SELECT replier('')", -1, &essai, nullptr) == SQLITE_OK;
  sqlite3_finalize(essai);
  if (connue) return;
  sqlite3_create_function_v2(con.brut(), "replier", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                             nullptr, sql_replier, nullptr, nullptr, nullptr);
}

std::string replier(std::string_view texte) {
  std::string sortie;
  sortie.reserve(texte.size());
  for (size_t i = 0; i < texte.size(); ++i) {
    const auto c = static_cast<unsigned char>(texte[i]);
    if (c < 0x80) {
      sortie.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      continue;
    }
    if (i + 1 < texte.size()) {
      const auto suite = static_cast<unsigned char>(texte[i + 1]);
      // Decodes a two-byte UTF-8 sequence. For « é », C3 A9, it gives 0xC0 | 0x29 = 0xE9, hence
      // LATIN1[41], "e". With a C3 lead the index stays within 0 to 63.
      const unsigned point = ((c & 0x1fu) << 6) | (suite & 0x3fu);
      if ((c == 0xc3) && (suite & 0xc0) == 0x80) {
        sortie += LATIN1[point - 0xc0];
        ++i;
        continue;
      }
      if (c == 0xc5 && (point == 0x152 || point == 0x153)) {  // Œ œ
        sortie += "oe";
        ++i;
        continue;
      }
    }
    sortie.push_back(static_cast<char>(c));
  }
  return sortie;
}

std::optional<int64_t> montant_cherche(std::string_view q) {
  std::string chiffres;
  std::string_view reste = rogner(q);
  for (std::string_view fin : {"FCFA", "F CFA", "F\u00A0CFA", "F"}) {
    // The strict comparison leaves a query that is only a suffix untouched; its « F » is then
    // rejected below. The match is case-sensitive.
    if (reste.size() > fin.size() && reste.ends_with(fin)) {
      reste.remove_suffix(fin.size());
      break;
    }
  }
  // Spaces are skipped wherever they stand, without checking groups of three: « 1 500 F » has
  // become « 1 500 » plus a space here and gives 1500. A sign, a comma or a letter makes the query
  // no amount.
  for (size_t i = 0; i < reste.size(); ++i) {
    const char c = reste[i];
    if (c >= '0' && c <= '9') {
      chiffres.push_back(c);
    } else if (c == ' ') {
      continue;
    } else if (reste.substr(i, 2) == "\xc2\xa0") {
      ++i;
    } else if (reste.substr(i, 3) == "\xe2\x80\xaf") {
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  // Fifteen digits, leading zeros included, always fit in int64_t, so from_chars cannot overflow.
  if (chiffres.empty() || chiffres.size() > 15) return std::nullopt;
  int64_t v = 0;
  std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), v);
  return v;
}

std::vector<Genre> rechercher(core::db::Connexion& con, std::string_view q) {
  const std::string cle = replier(rogner(q));
  // SQLite's instr finds an empty text in any non-null text, so a blank query would otherwise
  // match nearly every row.
  if (cle.empty()) return {};
  installer_replier(con);
  // Takes q and not cle, because folding turns « F » into « f », which the suffixes do not match.
  const std::optional<int64_t> montant = montant_cherche(q);
  // Only this number is concatenated into the SQL; the searched text is bound as ?1.
  const std::string limite = std::to_string(LIMITE_PAR_GENRE + 1);

  std::vector<Genre> genres;
  // The number matches from its start only (« 41 » finds 411, not 641), the label anywhere.
  genres.push_back(genre(
      "Comptes", con,
      "SELECT numero, intitule FROM compte WHERE substr(numero, 1, length(?1)) = ?1 "
      "OR instr(replier(intitule), ?1) > 0 ORDER BY numero LIMIT " + limite,
      {cle}, [](const core::db::Curseur& c) {
        return Trouve{texte(c, 0), texte(c, 1), "/grand-livre?compte=" + texte(c, 0), {}};
      }));
  // Joining the columns with spaces lets one query span code and name. Without coalesce, a NULL
  // ncc would make the whole text NULL and hide the third party.
  genres.push_back(genre(
      "Tiers", con,
      "SELECT id, code, nom, ncc FROM tiers WHERE instr(replier(code || ' ' || nom || ' ' || "
      "coalesce(ncc, '')), ?1) > 0 ORDER BY nom, id LIMIT " + limite,
      {cle}, [](const core::db::Curseur& c) {
        std::string detail = texte(c, 2);
        if (!c.texte(3).empty()) detail += " — NCC " + texte(c, 3);
        return Trouve{texte(c, 1), detail, fmt::format("/tiers/{}", c.entier(0)), {}};
      }));
  // An entry is found by its piece or label, or by the amount of one of its lines.
  genres.push_back(genre(
      "Écritures", con,
      "SELECT e.id, e.date, e.journal_code, e.piece, e.libelle, ?2 IS NOT NULL AND EXISTS ("
      "  SELECT 1 FROM ligne l WHERE l.ecriture_id = e.id AND (l.debit = ?2 OR l.credit = ?2)) "
      "FROM ecriture e WHERE instr(replier(e.piece || ' ' || e.libelle), ?1) > 0 "
      "OR (?2 IS NOT NULL AND EXISTS (SELECT 1 FROM ligne l WHERE l.ecriture_id = e.id "
      "AND (l.debit = ?2 OR l.credit = ?2))) ORDER BY e.date DESC, e.id DESC LIMIT " + limite,
      {cle, montant}, [&](const core::db::Curseur& c) {
        const std::string piece = c.texte(3).empty() ? "(sans pièce)" : texte(c, 3);
        Trouve t{piece,
                 fmt::format("{} — {} — {}", core::utils::fmt_date(texte(c, 1)), texte(c, 2),
                             texte(c, 4)),
                 fmt::format("/ecritures/{}", c.entier(0)),
                 {}};
        // An entry found by its piece or label alone carries no amount, even when the query reads
        // as one.
        if (c.entier(5)) t.montant = montant;
        return t;
      }));
  genres.push_back(genre(
      "Salariés", con,
      "SELECT id, matricule, nom, poste FROM employe WHERE instr(replier(matricule || ' ' || "
      "nom || ' ' || coalesce(poste, '') || ' ' || coalesce(num_cnps, '')), ?1) > 0 "
      "ORDER BY nom, id LIMIT " + limite,
      {cle}, [](const core::db::Curseur& c) {
        std::string detail = texte(c, 2);
        if (!c.texte(3).empty()) detail += " — " + texte(c, 3);
        return Trouve{texte(c, 1), detail, fmt::format("/paie/employes/{}", c.entier(0)), {}};
      }));
  genres.push_back(genre(
      "Immobilisations", con,
      "SELECT id, compte, libelle, date_acquisition FROM immobilisation "
      "WHERE instr(replier(libelle || ' ' || compte), ?1) > 0 "
      "ORDER BY date_acquisition DESC, id DESC LIMIT " + limite,
      {cle}, [](const core::db::Curseur& c) {
        return Trouve{texte(c, 2),
                      fmt::format("{} — acquise le {}", texte(c, 1),
                                  core::utils::fmt_date(texte(c, 3))),
                      fmt::format("/immobilisations/{}", c.entier(0)), {}};
      }));
  std::erase_if(genres, [](const Genre& g) { return g.resultats.empty(); });
  return genres;
}

}  // namespace services::recherche
