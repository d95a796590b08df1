// Amounts, dates and month names: one rounding rule for every amount of the system.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core::utils {

// A value that is not a finite decimal number ("1.250.000", "12 F", "abc", inf, nan).
class ErreurConversion : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

extern const std::array<std::string_view, 12> MOIS_FR;

// Half away from zero: 1250.5 -> 1251, -0.5 -> -1, 2.5 -> 3. A value that is not finite, or
// whose rounding does not fit an int64_t, throws ErreurConversion (so do the functions below).
int64_t arrondir(double v);
// A numeric text with a point as decimal separator ("12.5" -> 13), white space around it ignored.
int64_t arrondir(std::string_view v);
// Absent -> 0.
int64_t arrondir(std::optional<double> v);

// How pages, prints and messages write an amount: its thousands separated by a narrow no-break
// space (U+202F), so that "1 234 567" never breaks across lines: "1\u202F234\u202F567",
// "-1\u202F500", "0"; the sign is decided after rounding. The unit that follows is written
// after a no-break space (U+00A0): "144\u202F000\u00A0F".
std::string fmt_montant(double v);
std::string fmt_montant(int64_t v);
std::string fmt_montant(std::optional<double> v);  // absent -> ""
// Any other whole number (int, long long, ...), so that fmt_montant(1500) is not ambiguous.
template <std::integral T>
std::string fmt_montant(T v) {
  return fmt_montant(static_cast<int64_t>(v));
}

// The same figure with ordinary spaces, "1 234 567", for the texts kept in the books (the
// audit lines) and the labels written into the declaration workbooks, which read as they
// always did.
std::string fmt_montant_ascii(int64_t v);

// Reads an amount typed by a user or read from a file: spaces (also U+00A0, U+202F) removed,
// comma read as the decimal point, empty -> 0. What remains must be a plain decimal number
// (optional sign, digits, at most one point): no exponent, no letters.
int64_t parse_montant(std::string_view s);

// "2026-07-19..." -> "19/07/2026"; anything that does not begin with a real date is returned
// unchanged.
std::string fmt_date(std::string_view iso);

// "Janvier 2026", "Août 2026"; a month outside 1..12 gives "Mois {m} {annee}".
std::string mois_label(int annee, int mois);

// ---- Unicode text ----

// True when `s` is strict UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF, no
// sequence cut short.
bool utf8_valide(std::string_view s);
// UTF-8 to code points and back; an invalid byte stands for itself as U+FFFD.
std::u32string decoder_utf8(std::string_view s);
std::string encoder_utf8(std::u32string_view s);
// Letters and digits in the Unicode sense, and small letters, from glibc's C.UTF-8 tables
// (never the machine's locale).
bool lettre_ou_chiffre(char32_t c);
char32_t minuscule(char32_t c);
std::string minuscules(std::string_view s);
char32_t majuscule(char32_t c);
std::string majuscules(std::string_view s);

// ---- Dates "AAAA-MM-JJ": the one parser of the system ----

struct Date {
  int annee = 0;
  int mois = 0;
  int jour = 0;
  auto operator<=>(const Date&) const = default;
};

// Strict "AAAA-MM-JJ" (exactly 10 characters, a real calendar day), or nullopt.
std::optional<Date> lire_date(std::string_view iso);
std::string iso(const Date& d);
bool bissextile(int annee);
int jours_dans_mois(int annee, int mois);  // 0 for a month outside 1..12
// Days since 1970-01-01 (proleptic Gregorian), and back.
int64_t jours_depuis_epoque(const Date& d);
Date date_depuis_jours(int64_t jours);
Date ajouter_jours(const Date& d, int64_t n);

// Today's local date. Tests may fix it with fixer_aujourdhui("2026-03-15"); an empty text restores
// the clock; a text that is not a date throws ErreurConversion. Safe to call from any thread.
Date aujourdhui();
void fixer_aujourdhui(std::string_view iso);
// Fixes today's date from QARO_RIRUDU_AUJOURDHUI when it is set (demonstrations and browser
// journeys that must read the same whatever the year); a date that cannot be read is refused.
void fixer_aujourdhui_depuis_environnement();

// Now, local time: today's date (aujourdhui(), fixed or not) and the time of day. Tests fix the
// time of day with fixer_heure("12:30") (an empty text restores the clock); a text that is not
// "HH:MM" throws ErreurConversion.
struct Instant {
  Date date;
  int heure = 0;
  int minute = 0;
  int seconde = 0;
  auto operator<=>(const Instant&) const = default;
};
Instant maintenant();
void fixer_heure(std::string_view hh_mm);
// Minutes since midnight of a strict "HH:MM" (00:00 to 23:59), or nullopt.
std::optional<int> lire_heure(std::string_view hh_mm);
// Minutes since 1970-01-01 00:00 of `t` (for differences between two instants).
int64_t minutes_depuis_epoque(const Instant& t);
// "AAAA-MM-JJ HH:MM:SS".
std::string horodatage(const Instant& t);

}  // namespace core::utils
