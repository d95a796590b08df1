/*
 * Turns amounts, dates, times of day and UTF-8 text between their written and computed forms.
 * Amount texts pass a strict decimal check, become a double and are rounded by the arrondir
 * overloads; the formatters then group the digits of the resulting integer. Date arithmetic goes
 * through a day count since 1970, so adding days needs no month or year carry of its own. Two
 * atomics can replace the clock's date and time of day, and aujourdhui() and maintenant() consult
 * them at each call. Case changes decode text to code points, map each one through the platform
 * layer, and encode the result again.
 */
#include "core/utils.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "core/plateforme.hpp"

namespace core::utils {

// Indexed from 0, so month m is at m - 1. The names are lower case; mois_label() raises the first
// letter.
const std::array<std::string_view, 12> MOIS_FR = {"janvier",   "février", "mars",     "avril",
                                                  "mai",       "juin",    "juillet",  "août",
                                                  "septembre", "octobre", "novembre", "décembre"};

namespace {

// ASCII blanks only: the no-break spaces are several bytes long in UTF-8 and parse_montant()
// removes them itself.
constexpr std::string_view BLANCS = " \t\n\r\v\f";

// The result is a view into the caller's text, valid only as long as that text. A text of blanks
// alone gives an empty view.
std::string_view rogner(std::string_view s) {
  const auto debut = s.find_first_not_of(BLANCS);
  if (debut == std::string_view::npos) return {};
  const auto fin = s.find_last_not_of(BLANCS);
  return s.substr(debut, fin - debut + 1);
}

bool chiffre(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits, at most one point, at least one digit: nothing else (no exponent,
// no "inf", no thousands separator).
bool decimal_strict(std::string_view s) {
  // Only one sign is dropped: in "--5" the second one reaches the loop and is refused.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  bool point = false;
  bool un_chiffre = false;
  for (char c : s) {
    if (chiffre(c)) {
      un_chiffre = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // Refuses "", "+" and ".", which the loop lets through; ".5" and "5." are accepted.
  return un_chiffre;
}

double lire_decimal(std::string_view texte) {
  // Checked first because std::from_chars alone would also take an exponent, "inf" or "nan", and
  // would stop silently at the first foreign character.
  if (!decimal_strict(texte)) {
    throw ErreurConversion(fmt::format("Montant illisible : « {} »", texte));
  }
  std::string_view s = texte;
  // std::from_chars accepts a leading minus but not a plus. front() is valid here: the check above
  // guarantees at least one digit.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A well-formed text can still fail here, when its value is outside the range of a double.
  if (erreur != std::errc() || fin != s.data() + s.size()) {
    throw ErreurConversion(fmt::format("Montant illisible : « {} »", texte));
  }
  return v;
}

// Checks neither digits nor overflow: callers pass two to four characters already known to be
// digits.
int lire_entier(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The fixed date of the tests as days since the epoch, or AUCUNE when the clock is used.
constexpr int64_t AUCUNE = std::numeric_limits<int64_t>::min();
// One day count in one atomic, rather than three fields, so a reader never sees the year of one
// date with the month of another.
std::atomic<int64_t> date_fixee{AUCUNE};
// The fixed time of day of the tests in seconds, or -1 when the clock is used.
std::atomic<int> heure_fixee{-1};

// The digits of `v` in groups of three from the right, `separateur` between the groups.
std::string grouper(int64_t v, std::string_view separateur) {
  // Unsigned magnitude, so that the most negative value has an absolute value too.
  const uint64_t absolu = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const std::string chiffres = std::to_string(absolu);
  std::string texte = v < 0 ? "-" : "";
  for (size_t i = 0; i < chiffres.size(); ++i) {
    // A separator goes where the number of digits left is a multiple of three. For 1234567 that is
    // before i = 1 (6 left) and i = 4 (3 left): 1 234 567. The i > 0 test keeps 123456 from
    // starting with one.
    if (i > 0 && (chiffres.size() - i) % 3 == 0) texte += separateur;
    texte += chiffres[i];
  }
  return texte;
}

}  // namespace

int64_t arrondir(double v) {
  if (!std::isfinite(v)) throw ErreurConversion("Montant non fini");
  // The negative side is rounded on its magnitude, because floor(v + 0.5) would take -2.5 to -2
  // instead of -3.
  const double r = v >= 0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5);
  // 2^63 is exactly representable; anything at or beyond it does not fit a whole number of francs.
  constexpr double limite = 9223372036854775808.0;
  // Tested before the cast, which is undefined for a value that does not fit. The bounds differ
  // because -2^63 is an int64_t and 2^63 is not.
  if (r >= limite || r < -limite) throw ErreurConversion("Montant hors limites");
  return static_cast<int64_t>(r);
}

// Unlike parse_montant(), an empty or blank text throws here, and so does a decimal comma.
int64_t arrondir(std::string_view v) { return arrondir(lire_decimal(rogner(v))); }

int64_t arrondir(std::optional<double> v) { return v ? arrondir(*v) : 0; }

std::string fmt_montant(int64_t v) { return grouper(v, "\u202F"); }

std::string fmt_montant_ascii(int64_t v) { return grouper(v, " "); }

// Rounding first settles the sign: -0.4 becomes the integer 0 and is written "0", not "-0".
std::string fmt_montant(double v) { return fmt_montant(arrondir(v)); }

std::string fmt_montant(std::optional<double> v) { return v ? fmt_montant(*v) : std::string(); }

int64_t parse_montant(std::string_view s) {
  std::string propre;
  propre.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const std::string_view reste = s.substr(i);
    if (reste.starts_with(' ')) continue;
    if (reste.starts_with("\u00A0")) {
      // U+00A0 takes two bytes in UTF-8: one is skipped here, the other by the loop. U+202F below
      // takes three, hence 2.
      i += 1;
      continue;
    }
    if (reste.starts_with("\u202F")) {
      i += 2;
      continue;
    }
    // Several commas become several points, which the strict check refuses: "1,234,567" throws,
    // while "1 234,5" becomes "1234.5" and gives 1235.
    propre += s[i] == ',' ? '.' : s[i];
  }
  const std::string_view texte = rogner(propre);
  if (texte.empty()) return 0;
  return arrondir(lire_decimal(texte));
}

std::string fmt_date(std::string_view iso) {
  if (iso.size() < 10) return std::string(iso);
  // Only the first ten characters count, so a time after the date is dropped from the result.
  const auto d = lire_date(iso.substr(0, 10));
  if (!d) return std::string(iso);
  return fmt::format("{:02}/{:02}/{:04}", d->jour, d->mois, d->annee);
}

std::string mois_label(int annee, int mois) {
  if (mois < 1 || mois > 12) return fmt::format("Mois {} {}", mois, annee);
  std::string nom(MOIS_FR[mois - 1]);
  // Every month name begins with an ASCII letter: no locale is involved.
  nom[0] = static_cast<char>(nom[0] - 'a' + 'A');
  return fmt::format("{} {}", nom, annee);
}

std::optional<Date> lire_date(std::string_view iso) {
  // The length is tested first, so that the fixed positions read below exist.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!chiffre(iso[i])) return std::nullopt;
  }
  const Date d{lire_entier(iso.substr(0, 4)), lire_entier(iso.substr(5, 2)),
               lire_entier(iso.substr(8, 2))};
  if (d.annee < 1 || d.mois < 1 || d.mois > 12) return std::nullopt;
  // The month must already be known valid: jours_dans_mois() gives 0 for another one.
  if (d.jour < 1 || d.jour > jours_dans_mois(d.annee, d.mois)) return std::nullopt;
  return d;
}

std::string iso(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.annee, d.mois, d.jour); }

bool bissextile(int annee) { return (annee % 4 == 0 && annee % 100 != 0) || annee % 400 == 0; }

int jours_dans_mois(int annee, int mois) {
  static constexpr std::array<int, 12> JOURS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mois < 1 || mois > 12) return 0;
  return mois == 2 && bissextile(annee) ? 29 : JOURS[mois - 1];
}

// Civil calendar <-> day count on eras of 400 years (146 097 days), each beginning on March 1st
// so that the leap day falls at the end of the year.
int64_t jours_depuis_epoque(const Date& d) {
  // January and February count with the previous year, since years here begin in March.
  const int64_t a = d.mois <= 2 ? int64_t{d.annee} - 1 : d.annee;
  // Division truncates toward zero; subtracting 399 first makes it round down for negative years,
  // so annee_ere stays within 0..399.
  const int64_t ere = (a >= 0 ? a : a - 399) / 400;
  const int64_t annee_ere = a - ere * 400;
  const int64_t m = d.mois > 2 ? d.mois - 3 : d.mois + 9;
  // (153 * m + 2) / 5 is the number of days before month m, March being 0: 0, 31, 61, 92 and so
  // on.
  const int64_t jour_annee = (153 * m + 2) / 5 + d.jour - 1;
  const int64_t jour_ere = annee_ere * 365 + annee_ere / 4 - annee_ere / 100 + jour_annee;
  // 719468 is the count for 1970-01-01: era 4, year 369, day 306 give 4 * 146097 + 135080 =
  // 719468, hence 0.
  return ere * 146097 + jour_ere - 719468;
}

Date date_depuis_jours(int64_t jours) {
  const int64_t z = jours + 719468;
  const int64_t ere = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t jour_ere = z - ere * 146097;
  // Leap days are taken out before dividing by 365. The last term keeps the final day of an era,
  // 146096, in year 399 instead of spilling into year 400.
  const int64_t annee_ere =
      (jour_ere - jour_ere / 1460 + jour_ere / 36524 - jour_ere / 146096) / 365;
  const int64_t jour_annee = jour_ere - (365 * annee_ere + annee_ere / 4 - annee_ere / 100);
  // Inverse of the month formula above: day 31 gives 157 / 153 = 1, April, and day 30 still gives
  // 0, March.
  const int64_t mp = (5 * jour_annee + 2) / 153;
  const int jour = static_cast<int>(jour_annee - (153 * mp + 2) / 5 + 1);
  const int mois = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int annee = static_cast<int>(annee_ere + ere * 400 + (mois <= 2 ? 1 : 0));
  return Date{annee, mois, jour};
}

// Month ends and leap days come out of the day count: 2024-02-28 plus 2 is 2024-03-01. A negative
// n goes back.
Date ajouter_jours(const Date& d, int64_t n) {
  return date_depuis_jours(jours_depuis_epoque(d) + n);
}

Date aujourdhui() {
  const int64_t fixee = date_fixee.load();
  if (fixee != AUCUNE) return date_depuis_jours(fixee);
  const std::time_t maintenant = std::time(nullptr);
  const std::tm local = plateforme::heure_locale(maintenant);
  // std::tm counts years from 1900 and months from 0.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void fixer_aujourdhui(std::string_view iso) {
  if (iso.empty()) {
    date_fixee.store(AUCUNE);
    return;
  }
  const auto d = lire_date(iso);
  // Thrown before the store, so an unreadable text leaves the previous setting in place.
  if (!d) throw ErreurConversion(fmt::format("Date illisible : « {} »", iso));
  date_fixee.store(jours_depuis_epoque(*d));
}

Instant maintenant() {
  const std::tm local = plateforme::heure_locale(std::time(nullptr));
  Instant i{aujourdhui(), local.tm_hour, local.tm_min, local.tm_sec};
  // Zero is a fixed time too, midnight, hence >= 0. "12:30" is held as 45000: 45000 / 3600 = 12
  // and 750 % 60 = 30.
  if (const int fixee = heure_fixee.load(); fixee >= 0) {
    i.heure = fixee / 3600;
    i.minute = fixee / 60 % 60;
    i.seconde = 0;
  }
  return i;
}

std::optional<int> lire_heure(std::string_view hh_mm) {
  const auto chiffre = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(hh_mm[i])); };
  // The length test must stay first: the lambda indexes the text without checking.
  if (hh_mm.size() != 5 || hh_mm[2] != ':' || !chiffre(0) || !chiffre(1) || !chiffre(3) ||
      !chiffre(4))
    return std::nullopt;
  const int h = lire_entier(hh_mm.substr(0, 2));
  const int m = lire_entier(hh_mm.substr(3, 2));
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

int64_t minutes_depuis_epoque(const Instant& t) {
  // Seconds are ignored: 1970-01-02 00:05:59 gives 1445.
  return jours_depuis_epoque(t.date) * 1440 + t.heure * 60 + t.minute;
}

void fixer_heure(std::string_view hh_mm) {
  if (hh_mm.empty()) {
    heure_fixee.store(-1);
    return;
  }
  const auto minutes = lire_heure(hh_mm);
  if (!minutes) throw ErreurConversion(fmt::format("Heure illisible : « {} »", hh_mm));
  heure_fixee.store(*minutes * 60);
}

std::string horodatage(const Instant& t) {
  return fmt::format("{} {:02d}:{:02d}:{:02d}", iso(t.date), t.heure, t.minute, t.seconde);
}

void fixer_aujourdhui_depuis_environnement() {
  // An empty variable counts as unset; passing it on would cancel a date already fixed.
  if (const char* j = std::getenv("QARO_RIRUDU_AUJOURDHUI"); j && *j) fixer_aujourdhui(j);
}

bool utf8_valide(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      // C0 and C1 could only begin an overlong form, so two-byte sequences need no minimum check
      // below.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the last byte of the sequence, so equality with the size already means
    // it is cut short.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::u32string decoder_utf8(std::string_view s) {
  std::u32string res;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Sequence length from the high bits of the first byte; 0 marks a continuation byte or one
    // that cannot begin a sequence.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      res.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      res.push_back(0xFFFD);
      // Advances by one byte, not n, so a valid character after a broken start survives: C3 41
      // gives U+FFFD, then "A".
      ++i;
      continue;
    }
    res.push_back(cp);
    i += n;
  }
  return res;
}

std::string encoder_utf8(std::u32string_view s) {
  std::string res;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      res += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // The first byte carries the length and the top bits, the next ones six bits each: U+00E9
      // becomes C3 A9.
      res += static_cast<char>(0xC0 | (cp >> 6));
      res += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      res += static_cast<char>(0xE0 | (cp >> 12));
      res += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      res += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      res += static_cast<char>(0xF0 | (cp >> 18));
      res += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      res += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      res += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return res;
}

bool lettre_ou_chiffre(char32_t c) {
  return plateforme::lettre_ou_chiffre(c);
}

char32_t minuscule(char32_t c) {
  return plateforme::minuscule(c);
}

// Maps one code point to one code point, though the byte length may change. Invalid bytes come
// back as an encoded U+FFFD, not as they were.
std::string minuscules(std::string_view s) {
  std::u32string petites;
  for (char32_t c : decoder_utf8(s)) petites.push_back(minuscule(c));
  return encoder_utf8(petites);
}

char32_t majuscule(char32_t c) {
  return plateforme::majuscule(c);
}

std::string majuscules(std::string_view s) {
  std::u32string grandes;
  for (char32_t c : decoder_utf8(s)) grandes.push_back(majuscule(c));
  return encoder_utf8(grandes);
}

}  // namespace core::utils
