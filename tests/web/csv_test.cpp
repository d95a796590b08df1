// The CSV downloads: one writer, text that a spreadsheet would run as a formula written
// after an apostrophe, amounts left as numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "livres.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "web/routeur.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The apostrophe goes in before the quoting is decided: =a;b becomes '=a;b, and its semicolon then
// puts quotes around the whole. A carriage return also forces quotes, a tab does not.
TEST(Csv, CellulesDeTexteNeutralisees) {
  struct Cas {
    std::string texte, attendu;
  } cas[] = {
      {"=HYPERLINK(\"http://x\",\"x\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"x\"\")\""},
      {"+cmd", "'+cmd"},
      {"-2+3", "'-2+3"},
      {"@SUM(1)", "'@SUM(1)"},
      {"\tx", "'\tx"},
      {"\r=1", "\"'\r=1\""},
      {"=a;b", "\"'=a;b\""},
      // Harmless first characters, and dangerous ones further on, are left as they are.
      {"Ventes", "Ventes"},
      {"a=1", "a=1"},
      {" =1", " =1"},
      {"'=1", "'=1"},
      {"", ""},
      {"Client; \"X\"", "\"Client; \"\"X\"\"\""},
  };
  for (const auto& c : cas) EXPECT_EQ(web::champ_csv(c.texte), c.attendu) << c.texte;

  std::string ligne;
  // The type of the value decides, not its characters: the text -5 gets an apostrophe while the
  // integer -5 stays a number. The decimal separator is a comma, true is written 1, and an empty
  // value leaves nothing between its semicolons.
  web::ligne_csv(ligne, {"-5", int64_t{-5}, 2.5, true, core::xlsx::Valeur{}, "=1"});
  EXPECT_EQ(ligne, "'-5;-5;2,5;1;;'=1\r\n");
}

// One download per CSV route, with user texts that would be formulas.
TEST(Csv, TelechargementsNeutralisesMontantsNombres) {
  test::AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav(serveur);
  nav.administrateur();
  {
    auto con = serveur.dossier.con();
    // Each text entered here starts with a different trigger (=, +, @, - or a tab), so a failing
    // download shows which field was missed.
    con.executer("UPDATE compte SET intitule = ? WHERE numero = '706'",
                 {std::string("=HYPERLINK(\"http://x\",\"x\")")});
    con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', '+cmd')");
    // Read straight after the insert, since a later one would change it. The 411 line carries this
    // id, which brings the name +cmd into the ledger.
    const int64_t tiers = con.dernier_id();
    con.commit();
    const auto ex = *services::rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
    services::rirudu::creer_ecriture(con, ex, "VE", "2026-03-10", "@SUM(1)", "-2+3",
                                     {test::L("411", 1000, 0, tiers, "\tligne"),
                                      test::L("706", 0, 1000, std::nullopt, "=1+1")});
  }
  struct Cas {
    std::string chemin;
    std::vector<std::string> present, absent;
  } cas[] = {
      {"/balance.csv",
       {"706;\"'=HYPERLINK(\"\"http://x\"\",\"\"x\"\")\";0;1000;0;1000\r\n",
        ";TOTAUX;1000;1000;"},
       {";=HYPERLINK"}},
      {"/grand-livre.csv?compte=411",
       {"10/03/2026;411;VE;'@SUM(1);'-2+3;'\tligne;'+cmd;;1000;0;1000\r\n"},
       {";@SUM", ";-2+3", ";+cmd"}},
      {"/grand-livre.csv?compte=706", {";'=1+1;"}, {";=1+1"}},
      {"/fne.csv", {";'@SUM(1);'-2+3;1000;"}, {";@SUM", ";-2+3"}},
      {"/etats/compte-resultat.csv", {"\xEF\xBB\xBF"}, {";=", ";+", ";@"}},
      {"/etats/bilan.csv", {"\xEF\xBB\xBF"}, {";=", ";+", ";@"}},
      {"/etats/flux.csv", {"\xEF\xBB\xBF"}, {";=", ";+", ";@"}},
      {"/etats/annexes.csv", {"\xEF\xBB\xBF"}, {";=", ";+", ";@"}},
  };
  for (const auto& c : cas) {
    const auto r = nav.get(c.chemin);
    ASSERT_EQ(r.statut, 200) << c.chemin;
    // These three bytes are the UTF-8 byte order mark, by which a spreadsheet recognises the
    // encoding of accented text.
    EXPECT_TRUE(r.corps.starts_with("\xEF\xBB\xBF")) << c.chemin;
    for (const auto& p : c.present) EXPECT_THAT(r.corps, HasSubstr(p)) << c.chemin;
    // The leading semicolon ties the match to the start of a cell; a neutralised text has an
    // apostrophe there. The statements do not list ;- because a negative amount may rightly start
    // with a minus.
    for (const auto& a : c.absent) EXPECT_THAT(r.corps, Not(HasSubstr(a))) << c.chemin;
  }
  // The spreadsheet keeps such texts as text cells, never formulas.
  const auto x = nav.get("/grand-livre.xlsx?compte=411");
  ASSERT_EQ(x.statut, 200);
  // A workbook is a ZIP archive, so finding this XML in the raw body relies on its entries being
  // stored uncompressed.
  EXPECT_THAT(x.corps, HasSubstr("<t xml:space=\"preserve\">-2+3</t>"));
  // In sheet XML a formula sits in an f element, so none may appear.
  EXPECT_THAT(x.corps, Not(HasSubstr("<f>")));
}

}  // namespace
