/*
 * Checks the table of country packs and the lookup by country code. The first test walks the table
 * by index, so both order and content are fixed. The later ones go through the lookup, which
 * returns a reference into that same table and falls back to its first entry. The last two open
 * the optional tax data of the CI entry.
 */
#include "core/pays.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace p = core::pays;

namespace {

TEST(Pays, HuitPacksDansLOrdre) {
  // code, nom, tva, id_fiscal, impot_salaires, organisme_social
  const std::vector<
      std::tuple<std::string, std::string, int, std::string, std::string, std::string>>
      attendus = {
          {"CI", "Côte d'Ivoire", 18, "NCC (n° compte contribuable)", "ITS", "CNPS"},
          {"SN", "Sénégal", 18, "NINEA", "IR/TRIMF", "CSS + IPRES"},
          {"BF", "Burkina Faso", 18, "IFU", "IUTS", "CNSS"},
          {"ML", "Mali", 18, "NIF", "ITS", "INPS"},
          {"TG", "Togo", 18, "NIF", "IRPP", "CNSS"},
          {"BJ", "Bénin", 18, "IFU", "ITS", "CNSS"},
          {"NE", "Niger", 19, "NIF", "ITS", "CNSS"},
          {"GW", "Guinée-Bissau", 19, "NIF", "IRT", "INSS"},
      };
  const auto& packs = p::PAYS();
  // Fatal on mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(packs.size(), attendus.size());
  for (size_t i = 0; i < packs.size(); ++i) {
    const auto& [code, nom, tva, id_fiscal, impot, organisme] = attendus[i];
    EXPECT_EQ(packs[i].code, code);
    EXPECT_EQ(packs[i].nom, nom);
    EXPECT_EQ(packs[i].devise, "FCFA");
    EXPECT_EQ(packs[i].tva, tva) << code;
    EXPECT_EQ(packs[i].id_fiscal, id_fiscal);
    EXPECT_EQ(packs[i].impot_salaires, impot);
    EXPECT_EQ(packs[i].organisme_social, organisme);
    EXPECT_FALSE(packs[i].portail.empty()) << code;
    // Only Côte d'Ivoire carries a salary tax schedule: elsewhere payroll is refused.
    EXPECT_EQ(packs[i].bareme_mensuel.has_value(), code == "CI") << code;
    EXPECT_EQ(packs[i].credits_parts.has_value(), code == "CI") << code;
  }
}

TEST(Pays, PortailsDesPaysCites) {
  const std::vector<std::pair<std::string_view, std::string>> cas = {
      {"ML", "DGI Mali"}, {"NE", "DGI Niger"}, {"GW", "DGCI"}};
  for (const auto& [code, portail] : cas) EXPECT_EQ(p::infos(code).portail, portail);
  // Only the prefix and the closing parenthesis are fixed; the text between them may change
  // without failing here.
  EXPECT_TRUE(p::infos("BF").portail.starts_with("eSINTAX ("));
  EXPECT_TRUE(p::infos("BF").portail.ends_with(")"));
  EXPECT_TRUE(p::infos("TG").portail.starts_with("OTR ("));
  EXPECT_TRUE(p::infos("TG").portail.ends_with(")"));
}

TEST(Pays, InfosRetombeSurLaCoteDIvoire) {
  // Matching is exact: lower case "ci", "SN " with a trailing space, the empty code and the
  // unlisted "FR" all give CI.
  const std::vector<std::pair<std::string_view, std::string>> cas = {
      {"CI", "CI"}, {"SN", "SN"}, {"NE", "NE"}, {"GW", "GW"},
      {"FR", "CI"}, {"", "CI"},   {"ci", "CI"}, {"SN ", "CI"},
  };
  for (const auto& [code, attendu] : cas) EXPECT_EQ(p::infos(code).code, attendu) << code;

  const p::Pack& sn = p::infos("SN");
  EXPECT_EQ(sn.nom, "Sénégal");
  EXPECT_FALSE(sn.bareme_mensuel);
  EXPECT_FALSE(sn.credits_parts);
  EXPECT_EQ(p::infos("NE").tva, 19);
  // Compares addresses, so the fallback has to be the table's own first element, not an equal
  // copy. Moving CI from the front breaks this.
  EXPECT_EQ(&p::infos("FR"), &p::PAYS().front());
}

TEST(Pays, BaremeMensuelIts) {
  const auto& bareme = p::infos("CI").bareme_mensuel;
  ASSERT_TRUE(bareme);
  // Rates are fractions here (0.16), whereas tva is a whole number (18). The last bracket has no
  // ceiling, and nullopt equals only nullopt, so a large number in its place would fail.
  const std::vector<p::Tranche> attendu = {{75000, 0.0},    {240000, 0.16},  {800000, 0.21},
                                           {2400000, 0.24}, {8000000, 0.28}, {std::nullopt, 0.32}};
  ASSERT_EQ(bareme->size(), attendu.size());
  for (size_t i = 0; i < attendu.size(); ++i) {
    EXPECT_EQ((*bareme)[i].plafond, attendu[i].plafond) << i;
    EXPECT_DOUBLE_EQ((*bareme)[i].taux, attendu[i].taux) << i;
  }
}

TEST(Pays, CreditsParParts) {
  const auto& credits = p::infos("CI").credits_parts;
  ASSERT_TRUE(credits);
  // Each half part above 1.0 adds 5500: 3.5 parts is five halves, so 27500.
  const std::vector<std::pair<double, double>> attendu = {
      {1.0, 0},     {1.5, 5500},  {2.0, 11000}, {2.5, 16500}, {3.0, 22000},
      {3.5, 27500}, {4.0, 33000}, {4.5, 38500}, {5.0, 44000},
  };
  EXPECT_EQ(*credits, attendu);
}

}  // namespace
