// The CSV reader of every upload: encoding, separator, quoted cells, header and blank rows.
#include <fmt/format.h>

#include <algorithm>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/imports.hpp"

namespace services::imports {

namespace {

constexpr std::string_view BLANCS = " \t\r\n\f\v";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Each Latin-1 byte equals its code point, so bytes under 0x80 are copied and the others become
// two UTF-8 bytes: 0xE9 (é) gives 0xC3 then 0xA9.
std::string _depuis_latin1(std::string_view s) {
  std::string sortie;
  sortie.reserve(s.size() + s.size() / 8);
  for (const char octet : s) {
    const auto c = static_cast<unsigned char>(octet);
    if (c < 0x80) {
      sortie.push_back(octet);
    } else {
      sortie.push_back(static_cast<char>(0xC0 | (c >> 6)));
      sortie.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return sortie;
}

std::string _texte(std::string_view contenu) {
  if (core::utils::utf8_valide(contenu)) {
    // A mark left in place would stick to the first cell, and a quote following it would no longer
    // open a quoted cell.
    if (contenu.starts_with(BOM)) contenu.remove_prefix(BOM.size());
    return std::string(contenu);
  }
  return _depuis_latin1(contenu);
}

bool _blanche(const Rangee& r) {
  return std::all_of(r.begin(), r.end(), [](const std::string& c) {
    return c.find_first_not_of(BLANCS) == std::string::npos;
  });
}

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// Splits the text into rows of cells, dropping the blank rows as they end.
class Decoupeur {
 public:
  explicit Decoupeur(char separateur) : sep_(separateur) {}

  // Serves one call per object: the rows are moved out at the end, while the counters keep their
  // values.
  std::vector<RangeeNumerotee> decouper(std::string_view t) {
    bool guillemets = false;  // inside a quoted part of the cell
    bool debut = true;        // nothing read yet in the cell
    bool en_cours = false;    // the row holds something not yet stored
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      // Inside quotes, separators and line breaks are plain data, and a doubled quote stands for
      // one: "a;""b""" gives a;"b".
      if (guillemets) {
        if (c != '"') {
          ajouter(c);
        } else if (i + 1 < t.size() && t[i + 1] == '"') {
          ajouter('"');
          ++i;
        } else {
          guillemets = false;
        }
        continue;
      }
      if (c == sep_) {
        fin_cellule();
        debut = true;
        en_cours = true;
      } else if (c == '\n' || c == '\r') {
        // CR LF must end one row, not two, or the extra blank record would shift the row numbers
        // that follow.
        if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        fin_rangee();
        debut = true;
        // A quote opens a quoted part only as the first character of a cell; later ones, as in 5"
        // or after a closing quote, are kept as text.
        en_cours = false;
      } else if (c == '"' && debut) {
        guillemets = true;
        debut = false;
        en_cours = true;
      } else {
        ajouter(c);
        debut = false;
        en_cours = true;
      }
    }
    // Stores a last row that has no line break; after a final line break there is nothing left to
    // store.
    if (en_cours) fin_rangee();
    return std::move(rangees_);
  }

 private:
  void ajouter(char c) {
    if (cellule_.size() >= CELLULE_MAX)
      _refus(fmt::format("Fichier refusé : une cellule dépasse {} caractères.", CELLULE_MAX));
    cellule_.push_back(c);
  }
  void fin_cellule() {
    if (rangee_.size() >= COLONNES_MAX)
      _refus(fmt::format("Fichier refusé : une ligne compte plus de {} colonnes.", COLONNES_MAX));
    rangee_.push_back(std::move(cellule_));
    // A moved-from string has unspecified content, so it is cleared before the next cell.
    cellule_.clear();
  }
  void fin_rangee() {
    fin_cellule();
    ++numero_;
    if (!_blanche(rangee_)) {
      // Counted before the row is moved away; blank rows use up a number but none of the cell
      // quota.
      cellules_ += rangee_.size();
      if (cellules_ > CELLULES_MAX)
        _refus(fmt::format("Fichier refusé : plus de {} cellules.", CELLULES_MAX));
      rangees_.push_back({numero_, std::move(rangee_)});
    }
    rangee_.clear();
  }

  char sep_;
  std::string cellule_;
  Rangee rangee_;
  std::vector<RangeeNumerotee> rangees_;
  size_t cellules_ = 0;
  size_t numero_ = 0;  // records ended so far, blank ones included
};

}  // namespace

std::string _rogner(std::string_view s) {
  const size_t debut = s.find_first_not_of(BLANCS);
  if (debut == std::string_view::npos) return {};
  return std::string(s.substr(debut, s.find_last_not_of(BLANCS) - debut + 1));
}

std::vector<RangeeNumerotee> _lire_csv_numerote(std::string_view contenu) {
  if (contenu.find('\0') != std::string_view::npos)
    _refus("Fichier illisible : ce n'est pas un fichier texte CSV.");
  const std::string texte = _texte(contenu);
  // Separators inside quotes count too. A tie goes to the semicolon, which suits decimal commas:
  // a;1,5;2,5 has two of each.
  const auto pv = std::count(texte.begin(), texte.end(), ';');
  const auto v = std::count(texte.begin(), texte.end(), ',');
  auto rangees = Decoupeur(pv >= v ? ';' : ',').decouper(texte);
  if (!rangees.empty()) {
    // The first row is a header unless some cell from the third on reads as an amount; a first row
    // of one or two cells is therefore dropped.
    const Rangee& premiere = rangees.front().cellules;
    const bool montant =
        premiere.size() > 2 && std::any_of(premiere.begin() + 2, premiere.end(),
                                           [](const auto& c) { return _est_montant(c); });
    if (!montant) rangees.erase(rangees.begin());
  }
  return rangees;
}

std::vector<Rangee> _lire_csv(std::string_view contenu) {
  std::vector<Rangee> cellules;
  for (auto& r : _lire_csv_numerote(contenu)) cellules.push_back(std::move(r.cellules));
  return cellules;
}

bool _est_montant(std::string_view s) {
  if (_rogner(s).empty()) return false;
  try {
    core::utils::parse_montant(s);
    return true;
  } catch (const core::utils::ErreurConversion&) {
    return false;
  }
}

// Turns day/month/year into year-month-day: 5/3/2025 gives 2025-03-05. Text without a slash is
// returned trimmed, and the year is copied as written. Only the form is checked, not whether the
// day exists.
std::optional<std::string> _date_jma(std::string_view cellule) {
  const std::string texte = _rogner(cellule);
  const std::string_view d = texte;
  if (d.find('/') == std::string_view::npos) return std::string(d);
  std::vector<std::string_view> parties;
  for (size_t debut = 0;;) {
    const size_t fin = d.find('/', debut);
    parties.push_back(d.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
    if (fin == std::string_view::npos) break;
    debut = fin + 1;
  }
  if (parties.size() != 3) return std::nullopt;
  int nombres[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const std::string p = _rogner(parties[k]);
    // Nine digits at most keep the sum below within an int.
    if (p.empty() || p.size() > 9 ||
        !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    for (char c : p) nombres[k] = nombres[k] * 10 + (c - '0');
  }
  return fmt::format("{}-{:02}-{:02}", _rogner(parties[2]), nombres[1], nombres[0]);
}

}  // namespace services::imports
