// Expected texts typed with ordinary spaces, turned into the typography of the amounts the
// pages and messages show: montants_fr("Total : 1 250 000 F"), or "Total : 1 250 000 F"_fr,
// gives "Total : 1\u202F250\u202F000\u00A0F". A space between a digit and a group of exactly three
// digits becomes a narrow no-break space (U+202F); a space between a digit and the unit F
// ("F", "F CFA") becomes a no-break space (U+00A0).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace test {

inline std::string montants_fr(std::string_view s) {
  auto chiffre = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  // "F" at i, alone: followed by the end or by neither a letter nor a digit.
  auto unite = [&](size_t i) {
    if (i >= s.size() || s[i] != 'F') return false;
    if (i + 1 == s.size()) return true;
    const auto c = static_cast<unsigned char>(s[i + 1]);
    return c < 0x80 && !std::isalnum(c);
  };
  std::string sortie;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool apres_chiffre = i > 0 && chiffre(i - 1);
    if (s[i] == ' ' && apres_chiffre && chiffre(i + 1) && chiffre(i + 2) && chiffre(i + 3) &&
        !chiffre(i + 4)) {
      sortie += "\u202F";
    } else if (s[i] == ' ' && apres_chiffre && unite(i + 1)) {
      sortie += "\u00A0";
    } else {
      sortie += s[i];
    }
  }
  return sortie;
}

inline std::string operator""_fr(const char* s, size_t n) { return montants_fr({s, n}); }

}  // namespace test
