// The classic JSON text of the payslip detail document.
#include <charconv>
#include <cmath>
#include <string>

#include "services/paie.hpp"

namespace services::paie {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void echapper_unite(std::string& out, uint32_t u) {
  out += "\\u";
  for (int decalage = 12; decalage >= 0; decalage -= 4) out += HEX[(u >> decalage) & 0xF];
}

// The code point starting at s[i] and the number of bytes it takes; U+FFFD for one byte
// when the sequence is not valid UTF-8 (truncated, overlong, a surrogate, beyond U+10FFFF).
std::pair<uint32_t, size_t> point_de_code(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  uint32_t cp = 0;
  uint32_t minimum = 0;
  // The lead byte gives the length, its payload bits and the smallest code point allowed for that
  // length. A stray continuation byte (0x80 to 0xBF) matches no branch and is replaced.
  if (c >= 0xC0 && c < 0xE0) {
    n = 2, cp = c & 0x1F, minimum = 0x80;
  } else if (c >= 0xE0 && c < 0xF0) {
    n = 3, cp = c & 0x0F, minimum = 0x800;
  } else if (c >= 0xF0 && c < 0xF8) {
    n = 4, cp = c & 0x07, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + n > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < n; ++k) {
    const auto suite = static_cast<unsigned char>(s[i + k]);
    if ((suite & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (suite & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

void ecrire_texte(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            echapper_unite(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto [cp, n] = point_de_code(s, i);
    if (cp > 0xFFFF) {
      const uint32_t v = cp - 0x10000;
      echapper_unite(out, 0xD800 + (v >> 10));
      echapper_unite(out, 0xDC00 + (v & 0x3FF));
    } else {
      echapper_unite(out, cp);
    }
    // n is 1 after an invalid sequence, so reading resumes at the very next byte and valid text
    // behind it is kept.
    i += n;
  }
  out += '"';
}

// Shortest round-trip digits; fixed notation from 1e-4 up to 1e16 (excluded) with ".0"
// when integral, scientific beyond ("1e+16", "1.5e-05").
void ecrire_reel(std::string& out, double v) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char tampon[64];
  // Scientific form separates digits from magnitude: 1234.5 gives "1.2345e+03", reduced below to
  // the digits 12345 and the exponent 3.
  const auto fin =
      std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::scientific).ptr;
  std::string_view s(tampon, fin - tampon);
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string chiffres(s.substr(0, e));
  if (chiffres.size() > 1) chiffres.erase(1, 1);  // the point after the first digit
  int exposant = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is read normally.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exposant);

  if (exposant < -4 || exposant >= 16) {
    out += chiffres[0];
    if (chiffres.size() > 1) {
      out += '.';
      out.append(chiffres, 1);
    }
    out += exposant < 0 ? "e-" : "e+";
    const int absolu = std::abs(exposant);
    // The exponent has at least two digits, as in "1e-05".
    if (absolu < 10) out += '0';
    out += std::to_string(absolu);
  } else if (exposant < 0) {
    out += "0.";
    // For 0.00015 the digits are 15 and the exponent -4, so three zeros follow the point.
    out.append(static_cast<size_t>(-exposant - 1), '0');
    out += chiffres;
  } else {
    const auto entiers = static_cast<size_t>(exposant) + 1;
    // 1500.0 has digits 15 and exponent 3: four integer places, two zeros added, then ".0". With
    // more digits than places, the point goes inside: 12345 becomes 1234.5.
    if (chiffres.size() <= entiers) {
      out += chiffres + std::string(entiers - chiffres.size(), '0') + ".0";
    } else {
      out += chiffres.substr(0, entiers) + "." + chiffres.substr(entiers);
    }
  }
}

// Recursive writer with ", " and ": " as separators and object keys in stored order.
void ecrire(std::string& out, const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool premier = true;
      for (const auto& [cle, valeur] : v.items()) {
        if (!premier) out += ", ";
        premier = false;
        ecrire_texte(out, cle);
        out += ": ";
        ecrire(out, valeur);
      }
      out += '}';
      break;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        ecrire(out, v[i]);
      }
      out += ']';
      break;
    }
    case nlohmann::ordered_json::value_t::string:
      ecrire_texte(out, v.get_ref<const std::string&>());
      break;
    case nlohmann::ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case nlohmann::ordered_json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case nlohmann::ordered_json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    // Reals keep a decimal point or an exponent, so 1.0 stays distinct from the integer 1, a
    // difference parts_stockees preserves.
    case nlohmann::ordered_json::value_t::number_float:
      ecrire_reel(out, v.get<double>());
      break;
    default:
      out += "null";
  }
}

}  // namespace

std::string json_classique(const nlohmann::ordered_json& valeur) {
  std::string out;
  ecrire(out, valeur);
  return out;
}

}  // namespace services::paie
