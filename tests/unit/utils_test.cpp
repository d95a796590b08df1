/*
 * Checks the rounding, amount, date and text helpers of core::utils against tables of inputs and
 * expected results. Amounts are rounded, grouped in thousands and read back, while dates go
 * through strict reading and through day counts from 1970-01-01 in both directions. The date set
 * by fixer_aujourdhui is shared by all threads of the process, so the test that sets it also goes
 * back to the clock before it ends. The last tests cover case mapping, letter classes and UTF-8
 * validity.
 */
#include "core/utils.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace u = core::utils;

namespace {

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. Rounding to even would
// give 2 for the first, and floor(v + 0.5) would give -2 for the second.
TEST(Arrondir, MoitieLoinDeZero) {
  const std::vector<std::pair<double, int64_t>> cas = {
      {1250.5, 1251},
      {1250.49, 1250},
      {-1250.5, -1251},
      {2.5, 3},
      {0.5, 1},
      {-0.5, -1},
      {0.49999, 0},
      {-0.4, 0},
      {0.0, 0},
      {-0.0, 0},
      {3.5, 4},
      {-2.5, -3},
      {1e15, 1000000000000000},
      {-7.0, -7},
  };
  for (const auto& [v, attendu] : cas) EXPECT_EQ(u::arrondir(v), attendu) << v;
}

// The text form takes a point as decimal mark, an optional sign and outer spaces, and digits may
// be missing on one side of the point, as in ".5" or "7.".
TEST(Arrondir, TexteEtAbsent) {
  const std::vector<std::pair<std::string_view, int64_t>> cas = {
      {"12.5", 13}, {"-12.5", -13}, {"0", 0}, {"+4.5", 5}, {".5", 1}, {"7.", 7}, {" 3.2 ", 3},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(u::arrondir(texte), attendu) << texte;
  // An absent value counts as 0 here, whereas fmt_montant turns it into an empty text.
  EXPECT_EQ(u::arrondir(std::optional<double>()), 0);
  EXPECT_EQ(u::arrondir(std::optional<double>(99.5)), 100);
}

// Infinities and NaN have no integer value, and 1e19 lies beyond the int64_t limit of about
// 9.22e18. Casting such a double is undefined behaviour in C++, so these values must throw
// instead.
TEST(Arrondir, EchecsDeConversion) {
  for (double v :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), 1e19, -1e19}) {
    EXPECT_THROW(u::arrondir(v), u::ErreurConversion) << v;
  }
  // The whole text has to be a plain decimal number: an exponent, a hexadecimal prefix or a unit
  // after the digits fails. The comma of "12,5" is refused here, although parse_montant accepts
  // it.
  for (std::string_view texte :
       {"", "abc", "12,5", "1.250.000", "12 F", "inf", "nan", "1e3", "-", ".", "+-1", "0x10"}) {
    EXPECT_THROW(u::arrondir(texte), u::ErreurConversion) << texte;
  }
}

// Rounding has to come before the sign and the groups are laid out: 999.5 becomes 1000 and gains a
// separator, while -0.4 becomes 0 and loses its minus.
TEST(FmtMontant, Exemples) {
  // Thousands separated by a narrow no-break space (U+202F), written \u202F here.
  const std::vector<std::pair<double, std::string>> cas = {
      {1234567, "1\u202F234\u202F567"},
      {-1500, "-1\u202F500"},
      {0, "0"},
      {-0.0, "0"},
      {999, "999"},
      {-999, "-999"},
      {1000, "1\u202F000"},
      {1250.5, "1\u202F251"},
      {-0.4, "0"},
      {999.5, "1\u202F000"},
      {-999.6, "-1\u202F000"},
      {100000, "100\u202F000"},
      {12345, "12\u202F345"},
      {-1234567, "-1\u202F234\u202F567"},
  };
  for (const auto& [v, attendu] : cas) EXPECT_EQ(u::fmt_montant(v), attendu) << v;
  // These values must not pass through double, which holds every integer exactly only up to 2^53.
  // The minimum has a further trap: its magnitude, 9223372036854775808, does not fit in int64_t,
  // so a plain negation would overflow.
  const std::vector<std::pair<int64_t, std::string>> entiers = {
      {1250000, "1\u202F250\u202F000"},
      {std::numeric_limits<int64_t>::max(),
       "9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F807"},
      {std::numeric_limits<int64_t>::min(),
       "-9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F808"},
  };
  for (const auto& [v, attendu] : entiers) EXPECT_EQ(u::fmt_montant(v), attendu) << v;
  // A plain int argument has to find its overload without a cast.
  EXPECT_EQ(u::fmt_montant(1500), "1\u202F500");
  EXPECT_EQ(u::fmt_montant(std::optional<double>()), "");
  EXPECT_EQ(u::fmt_montant(std::optional<double>(2.5)), "3");
  EXPECT_THROW(u::fmt_montant(std::nan("")), u::ErreurConversion);
  EXPECT_THROW(u::fmt_montant(std::numeric_limits<double>::infinity()), u::ErreurConversion);
}

// The texts kept in the books keep their ordinary spaces; every written amount reads back.
TEST(FmtMontant, EspacesOrdinairesEtRelecture) {
  const std::vector<std::pair<int64_t, std::string>> cas = {
      {0, "0"},
      {999, "999"},
      {1000, "1 000"},
      {-1500, "-1 500"},
      {590000, "590 000"},
      {std::numeric_limits<int64_t>::min(), "-9 223 372 036 854 775 808"},
  };
  // Each value is read back from both written forms, so parse_montant must drop the ordinary space
  // as well as U+202F, and must reach the int64_t minimum without overflow.
  for (const auto& [v, attendu] : cas) {
    EXPECT_EQ(u::fmt_montant_ascii(v), attendu) << v;
    EXPECT_EQ(u::parse_montant(u::fmt_montant_ascii(v)), v) << v;
    EXPECT_EQ(u::parse_montant(u::fmt_montant(v)), v) << v;
  }
}

// Ordinary spaces, U+00A0, U+202F, tabs and newlines are dropped wherever they stand. What is left
// may hold one comma or one point as decimal mark and rounds as arrondir does, so "1250,5" gives
// 1251. A blank text gives 0, while arrondir throws on an empty one.
TEST(ParseMontant, Exemples) {
  const std::vector<std::pair<std::string_view, int64_t>> cas = {
      {"1 250 000", 1250000},
      {"1250000", 1250000},
      {"", 0},
      {"   ", 0},
      {"1250,5", 1251},
      {"-12,4", -12},
      {" 1 250,50 ", 1251},
      {"1\u202F250\u202F000", 1250000},
      {"1\u00A0250\u00A0000", 1250000},
      {"\u00A0\t12\n", 12},
      {"-500", -500},
      {"+500", 500},
      {"12,5", 13},
      {"1250.5", 1251},
      {"0", 0},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(u::parse_montant(texte), attendu) << texte;
}

// Two decimal marks are refused rather than taken for thousands separators. The "−500" case begins
// with the typographic minus U+2212, which does not count as a sign.
TEST(ParseMontant, EchecsDeConversion) {
  for (std::string_view texte : {"1,250,000", "1.250.000", "12 F", "abc", "inf", "-inf", "nan",
                                 "1e6", "12-", "--1", "1_000", "−500", "12\u00A0€"}) {
    EXPECT_THROW(u::parse_montant(texte), u::ErreurConversion) << texte;
  }
}

// A real day in the first ten characters is reordered and a time after it is left out. Other texts
// come back unchanged, such as "2026-02-30", which names no real day, or "2026-7-19", which lacks
// a zero.
TEST(FmtDate, Exemples) {
  const std::vector<std::pair<std::string_view, std::string>> cas = {
      {"2026-07-19", "19/07/2026"},
      {"2026-07-19 10:22:01", "19/07/2026"},
      {"2026-07-19T10:22:01Z", "19/07/2026"},
      {"19/07/2026", "19/07/2026"},
      {"abc", "abc"},
      {"", ""},
      {"2026-02-30", "2026-02-30"},
      {"2024-02-29", "29/02/2024"},
      {"2025-02-29", "2025-02-29"},
      {"2026-13-01", "2026-13-01"},
      {"2026-7-19", "2026-7-19"},
      {"2026-01-01", "01/01/2026"},
  };
  for (const auto& [iso, attendu] : cas) EXPECT_EQ(u::fmt_date(iso), attendu) << iso;
}

// Months count from 1 in mois_label, but MOIS_FR counts from 0 and is in lower case: month 8
// corresponds to entry 7, "août", and is shown as "Août 2026". A month outside 1 to 12 gives its
// number instead of a name.
TEST(MoisLabel, NomsFrancais) {
  const std::vector<std::tuple<int, int, std::string>> cas = {
      {2026, 1, "Janvier 2026"},   {2026, 2, "Février 2026"},   {2026, 8, "Août 2026"},
      {2025, 12, "Décembre 2025"}, {2026, 9, "Septembre 2026"}, {2026, 0, "Mois 0 2026"},
      {2026, 13, "Mois 13 2026"},  {2026, -1, "Mois -1 2026"},
  };
  for (const auto& [annee, mois, attendu] : cas) EXPECT_EQ(u::mois_label(annee, mois), attendu);
  // This check is fatal because the lines below index the table up to 11.
  ASSERT_EQ(u::MOIS_FR.size(), 12u);
  EXPECT_EQ(u::MOIS_FR[0], "janvier");
  EXPECT_EQ(u::MOIS_FR[1], "février");
  EXPECT_EQ(u::MOIS_FR[7], "août");
  EXPECT_EQ(u::MOIS_FR[11], "décembre");
}

// A date is read only from exactly ten characters with hyphens in their places, a year from 1 on
// and a day that exists. "+026-03-15" has the right length and would get past an integer parser
// that allows a sign.
TEST(Dates, LectureStricte) {
  const std::vector<std::pair<std::string_view, std::optional<u::Date>>> cas = {
      {"2026-03-15", u::Date{2026, 3, 15}},
      {"2024-02-29", u::Date{2024, 2, 29}},
      {"2000-02-29", u::Date{2000, 2, 29}},
      {"2026-12-31", u::Date{2026, 12, 31}},
      {"2026-02-30", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-01-00", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2026-3-15", std::nullopt},
      {"2026-03-15 ", std::nullopt},
      {"2026/03/15", std::nullopt},
      {"+026-03-15", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(u::lire_date(texte), attendu) << texte;
  EXPECT_EQ(u::iso(u::Date{2026, 3, 5}), "2026-03-05");
  // A year below 1000 is padded to four digits; without the zero, lire_date would refuse the text.
  EXPECT_EQ(u::iso(u::Date{987, 12, 31}), "0987-12-31");
}

TEST(Dates, Calendrier) {
  // A century is a leap year only when 400 divides it, hence 2000 and 2400 but neither 1900 nor
  // 2100.
  const std::vector<std::pair<int, bool>> annees = {{2024, true},  {2025, false}, {2000, true},
                                                    {1900, false}, {2100, false}, {2400, true}};
  for (const auto& [annee, attendu] : annees) EXPECT_EQ(u::bissextile(annee), attendu) << annee;

  // A month outside 1 to 12 has 0 days, so a check of the day against this length fails for every
  // day from 1 on.
  const std::vector<std::tuple<int, int, int>> mois = {
      {2026, 1, 31}, {2026, 2, 28},  {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
      {2026, 4, 30}, {2026, 12, 31}, {2026, 0, 0},  {2026, 13, 0},
  };
  for (const auto& [annee, m, attendu] : mois) EXPECT_EQ(u::jours_dans_mois(annee, m), attendu);
}

// Day 0 is 1970-01-01 and earlier days are negative. For 2000-03-01, 30 years of 365 days make
// 10950, 7 leap days bring 10957, and January and February add 31 + 29, which gives 11017.
TEST(Dates, JoursDepuisEpoque) {
  const std::vector<std::pair<u::Date, int64_t>> cas = {
      {{1970, 1, 1}, 0},     {{1970, 1, 2}, 1},         {{1969, 12, 31}, -1},
      {{2000, 3, 1}, 11017}, {{2024, 2, 29}, 19782},    {{2026, 1, 1}, 20454},
      {{1, 1, 1}, -719162},  {{9999, 12, 31}, 2932896},
  };
  for (const auto& [d, jours] : cas) {
    EXPECT_EQ(u::jours_depuis_epoque(d), jours) << u::iso(d);
    EXPECT_EQ(u::date_depuis_jours(jours), d) << jours;
  }
  // Every day of four centuries comes back as itself, one day after the previous one.
  u::Date precedente = u::date_depuis_jours(u::jours_depuis_epoque({1899, 12, 31}));
  // The leap year cycle repeats after 400 years, or 146097 days, so this range meets each of its
  // cases. The checks are fatal because a broken conversion could otherwise report a failure for
  // every one of those days.
  for (int64_t j = u::jours_depuis_epoque({1900, 1, 1}); j <= u::jours_depuis_epoque({2300, 1, 1});
       ++j) {
    const u::Date d = u::date_depuis_jours(j);
    ASSERT_TRUE(u::lire_date(u::iso(d))) << u::iso(d);
    ASSERT_EQ(u::jours_depuis_epoque(d), j);
    ASSERT_EQ(u::ajouter_jours(precedente, 1), d);
    precedente = d;
  }
}

// Month lengths show in 2026-01-31 plus 30 days: 28 of them reach 28 February and the other 2
// reach 2 March.
TEST(Dates, AjouterJours) {
  const std::vector<std::tuple<u::Date, int64_t, u::Date>> cas = {
      {{2024, 2, 28}, 1, {2024, 2, 29}}, {{2025, 2, 28}, 1, {2025, 3, 1}},
      {{2026, 12, 31}, 1, {2027, 1, 1}}, {{2026, 1, 1}, -1, {2025, 12, 31}},
      {{2026, 3, 15}, 0, {2026, 3, 15}}, {{2026, 1, 31}, 30, {2026, 3, 2}},
      {{2024, 1, 1}, 366, {2025, 1, 1}}, {{2026, 3, 1}, -1, {2026, 2, 28}},
  };
  for (const auto& [d, n, attendu] : cas) EXPECT_EQ(u::ajouter_jours(d, n), attendu) << u::iso(d);
}

TEST(Dates, AujourdhuiFixePourLesTests) {
  u::fixer_aujourdhui("2026-03-15");
  EXPECT_EQ(u::aujourdhui(), (u::Date{2026, 3, 15}));

  // The fixed date is read by every thread of the server.
  std::vector<std::thread> fils;
  // The vector gets its full size before the threads start, so no element moves while they write.
  // Each thread fills its own slot, and takes i by value because the loop goes on changing it.
  std::vector<u::Date> vues(8);
  for (size_t i = 0; i < vues.size(); ++i) {
    fils.emplace_back([&vues, i] { vues[i] = u::aujourdhui(); });
  }
  for (auto& f : fils) f.join();
  for (const auto& d : vues) EXPECT_EQ(d, (u::Date{2026, 3, 15}));

  // A refused date must leave the earlier one in force, which the next line verifies.
  EXPECT_THROW(u::fixer_aujourdhui("2026-02-30"), u::ErreurConversion);
  EXPECT_EQ(u::aujourdhui(), (u::Date{2026, 3, 15}));

  // Back to the clock: the local date is within a day of the universal one.
  u::fixer_aujourdhui("");
  // Time zones run from UTC-12 to UTC+14, so the two days differ by one at most.
  const auto utc = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const int64_t ecart = u::jours_depuis_epoque(u::aujourdhui()) - utc.time_since_epoch().count();
  EXPECT_LE(std::abs(ecart), 1);
}

}  // namespace

// Case mapping has to work on code points, since Œ, Σ or М take several bytes each. The literal
// "a\xff" "b" is split because a hex escape takes in every hex digit that follows, and b is one.
TEST(TexteUnicode, MinusculesEtLettres) {
  struct Cas {
    std::string texte, attendu;
  } cas[] = {
      {"Société ÉLAN", "société élan"}, {"ŒUVRE Ÿ", "œuvre ÿ"},  {"ΣΟΦΊΑ", "σοφία"},
      {"МОСКВА", "москва"},             {"ACME 2026", "acme 2026"}, {"", ""},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},  // an invalid byte stands as U+FFFD
  };
  for (const auto& c : cas) EXPECT_EQ(core::utils::minuscules(c.texte), c.attendu) << c.texte;
  for (const auto& [texte, attendu] : std::vector<std::pair<std::string, std::string>>{
           {"n'zoran Élé", "N'ZORAN ÉLÉ"}, {"œuvre ÿ", "ŒUVRE Ÿ"}, {"москва 2026", "МОСКВА 2026"},
           {"", ""}, {"a\xff", "A\xEF\xBF\xBD"}})
    EXPECT_EQ(core::utils::majuscules(texte), attendu) << texte;
  EXPECT_TRUE(core::utils::lettre_ou_chiffre(U'é'));
  EXPECT_TRUE(core::utils::lettre_ou_chiffre(U'7'));
  EXPECT_FALSE(core::utils::lettre_ou_chiffre(U'&'));
  EXPECT_FALSE(core::utils::lettre_ou_chiffre(U' '));
  // The franc sign takes three bytes and ô two, so the round trip covers sequences of one, two and
  // three bytes.
  EXPECT_EQ(core::utils::encoder_utf8(core::utils::decoder_utf8("Côte d'Ivoire ₣")), "Côte d'Ivoire ₣");
}

// An overlong form spells a code point with more bytes than it needs: C0 80 would decode to 0 and
// E0 80 AF to 2F. F4 90 80 80 would decode to 110000, just past the last code point. In "caf\xE9"
// the last byte announces a sequence of three bytes with nothing after it.
TEST(TexteUnicode, Utf8Strict) {
  const std::vector<std::pair<std::string, bool>> cas = {
      {"Facture n°12 ; Côte d'Ivoire", true},
      {"plain ASCII 2026", true},
      {"", true},
      {"\xF0\x9F\x92\xB0 caisse", true},  // U+1F4B0, four bytes
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF, the last code point
      {"\xC0\x80", false},                // overlong NUL
      {"\xE0\x80\xAF", false},            // overlong "/"
      {"\xED\xA0\x80", false},            // surrogate U+D800
      {"\xF5\x80\x80\x80", false},        // beyond U+10FFFF
      {"\xF4\x90\x80\x80", false},        // U+110000
      {"caf\xC3", false},                 // sequence cut at the end
      {"\xE2\x82", false},
      {"\x80", false},     // a continuation byte alone
      {"caf\xE9", false},  // Latin-1
  };
  for (const auto& [texte, valide] : cas) EXPECT_EQ(u::utf8_valide(texte), valide) << texte;
 }
