// The CSV reader, the day/month/year dates, the accounts an import creates, and the opening
// balance and entries imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/imports.hpp"

namespace imports = services::imports;
namespace rirudu = services::rirudu;
using imports::Rangee;
using test::refus;
using ::testing::HasSubstr;

namespace {

// Each case goes through _lire_csv and is compared by exact equality, so the number of cells,
// their spaces and the order of rows all count. The case name is printed on failure, since the
// contents alone are hard to tell apart.
TEST(LireCsv, TableDeCas) {
  struct Cas {
    std::string nom;
    std::string contenu;
    std::vector<Rangee> attendu;
  };
  // Blank rows go first, then the first remaining row is kept only if a cell from the third on
  // reads as an amount: "a;b;c;12" stays thanks to its fourth cell, while "h;h;h" and "a;b" are
  // dropped as headers. The separator is chosen by counting: in "x;a,b,c,d,e;1" four commas beat
  // two semicolons, so the next row splits into "y;f" and "g;2". Quotes protect separators and
  // line breaks, and a doubled quote inside them gives one quote.
  const std::vector<Cas> cas = {
      {"en-tête retiré",
       "Date;Libellé;Montant\n15/01/2026;VIR;590 000\n",
       {{"15/01/2026", "VIR", "590 000"}}},
      {"première ligne gardée quand la 3e cellule est un montant",
       "15/01/2026;VIR;590000\n",
       {{"15/01/2026", "VIR", "590000"}}},
      {"en-tête dont une cellule après la 2e est un montant",
       "a;b;c;12\nx;y;z\n",
       {{"a", "b", "c", "12"}, {"x", "y", "z"}}},
      {"première ligne de moins de trois cellules retirée", "a;b\nx;y;1\n", {{"x", "y", "1"}}},
      {"BOM retiré", "\xEF\xBB\xBFx;y;1\n", {{"x", "y", "1"}}},
      {"Latin-1", "x;Caf\xE9;1\n", {{"x", "Café", "1"}}},
      {"CRLF", "h;h;h\r\nx;y;1\r\nz;w;2\r\n", {{"x", "y", "1"}, {"z", "w", "2"}}},
      {"CR seul", "h;h;h\rx;y;1\r", {{"x", "y", "1"}}},
      {"sans fin de ligne finale", "h;h;h\nx;y;1", {{"x", "y", "1"}}},
      {"guillemets avec ; et saut de ligne",
       "h;h;h\n\"a;b\";\"l1\nl2\";\"dit \"\"oui\"\"\"\n",
       {{"a;b", "l1\nl2", "dit \"oui\""}}},
      {"lignes blanches retirées", "h;h;h\n\n  ;\t; \nx;y;1\n\n", {{"x", "y", "1"}}},
      {"ligne blanche avant l'en-tête", "\n\nh;h;h\nx;y;1\n", {{"x", "y", "1"}}},
      {"virgule majoritaire", "h,h,h\nx,\"a; b\",1\n", {{"x", "a; b", "1"}}},
      {"plus de virgules que de points-virgules", "x;a,b,c,d,e;1\ny;f,g;2\n", {{"y;f", "g;2"}}},
      {"égalité : point-virgule", "x;a,b;1\n", {{"x", "a,b", "1"}}},
      {"virgule décimale entre guillemets", "x,y,\"12,5\"\n", {{"x", "y", "12,5"}}},
      {"vide", "", {}},
      {"en-tête seul", "Date;Libellé;Montant\n", {}},
      {"cellules gardées telles quelles", " x ; y ;1\n", {{" x ", " y ", "1"}}},
  };
  for (const auto& c : cas) EXPECT_EQ(imports::_lire_csv(c.contenu), c.attendu) << c.nom;
}

TEST(LireCsv, FichiersRefuses) {
  // The length 16 is given because the literal holds NUL bytes; built from the bare pointer, the
  // string would stop at the first of them and lose the bytes that matter here.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(refus([&] { imports::_lire_csv(png); }),
            "Fichier illisible : ce n'est pas un fichier texte CSV.");
  // 1001 characters is one past the limit quoted in the message. Only a fragment of the message is
  // matched, so the rest of its wording may change without breaking the test.
  EXPECT_THAT(refus([] { imports::_lire_csv("a;" + std::string(1001, 'x') + ";1\n"); }),
              HasSubstr("une cellule dépasse 1000 caractères"));
  // 300 separators followed by "1" make 301 cells, above the limit of 256.
  EXPECT_THAT(refus([] { imports::_lire_csv(std::string(300, ';') + "1\n"); }),
              HasSubstr("plus de 256 colonnes"));
}

// Spaces between digits, a decimal comma and a leading ASCII minus are accepted. Blank text, a
// currency suffix, dots between thousands and the typographic minus U+2212 are not, so a sheet
// using them has unreadable amounts.
TEST(EstMontant, TableDeCas) {
  const std::vector<std::pair<std::string, bool>> cas = {{"1 250 000", true},
                                                         {"1250000", true},
                                                         {"-500", true},
                                                         {"12,5", true},
                                                         {"", false},
                                                         {"   ", false},
                                                         {"12 F", false},
                                                         {"Montant", false},
                                                         {"1.250.000", false},
                                                         {"\u2212"
                                                          "2 500",
                                                          false}};
  for (const auto& [s, attendu] : cas) EXPECT_EQ(imports::_est_montant(s), attendu) << s;
}

// The conversion only rearranges text and does not consult the calendar: "31/02/2026" becomes
// "2026-02-31", and "2026/01/15" is reversed into "15-01-2026". Text already in year-month-day
// form comes back unchanged. Single digits are padded, and nullopt means there were not three
// parts made of digits. Impossible dates are refused later, by the import itself.
TEST(DateJma, TableDeCas) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas = {
      {"15/01/2026", "2026-01-15"}, {"5/1/2026", "2026-01-05"},   {" 15/1/2026 ", "2026-01-15"},
      {"2026/01/15", "15-01-2026"}, {"31/02/2026", "2026-02-31"}, {"2026-02-31", "2026-02-31"},
      {"15/01", std::nullopt},      {"1/2/3/4", std::nullopt},    {"a/01/2026", std::nullopt},
      {"/01/2026", std::nullopt},   {"-1/01/2026", std::nullopt}};
  for (const auto& [s, attendu] : cas) EXPECT_EQ(imports::_date_jma(s), attendu) << s;
}

// GoogleTest builds a new fixture for each test, so accounts and entries made by one test are not
// seen by the next. The fiscal year covers the whole of 2026, the year of the dates used in the
// import files.
class Import : public ::testing::Test {
 protected:
  Import() : con(dossier.con()) { ex = test::exercice(con, "2026-01-01", "2026-12-31"); }
  // The query must give a single integer, as COUNT(*) does even on an empty table; SUM over no
  // rows is NULL in SQL and would not convert.
  int64_t nombre(const std::string& sql) { return con.valeur(sql).get<int64_t>(); }
  int64_t ecritures() { return nombre("SELECT COUNT(*) FROM ecriture"); }
  // A new dossier already has accounts, so tests compare this count with a value taken beforehand
  // instead of with zero.
  int64_t comptes() { return nombre("SELECT COUNT(*) FROM compte"); }

  // Must stay declared before con: members are initialised in declaration order and con comes from
  // dossier.con(). Destruction runs in reverse, so con goes away before the dossier.
  test::DossierTemp dossier;
  core::db::Connexion con;
  rirudu::Exercice ex;
};

// The account number is the first word of the trimmed text, and it is the number that is returned.
// A missing account is created on the way, labelled with the trimmed title or, without one,
// "Compte" and the number.
TEST_F(Import, AssurerCompte) {
  EXPECT_EQ(imports::_assurer_compte(con, " 411 Clients "), "411");
  EXPECT_TRUE(con.valeur("SELECT 1 FROM compte WHERE numero = '411 Clients'").is_null());
  EXPECT_EQ(imports::_assurer_compte(con, "6011", " Achats "), "6011");
  // The class 6 is the first digit of 6011, and systeme 0 marks the account as one that was added
  // here.
  EXPECT_EQ(con.valeur("SELECT intitule || '/' || classe || '/' || systeme FROM compte"
                       " WHERE numero = '6011'"),
            "Achats/6/0");
  EXPECT_EQ(imports::_assurer_compte(con, "9"), "9");
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '9'"), "Compte 9");
  EXPECT_EQ(refus([&] { imports::_assurer_compte(con, "41A"); }),
            "Numéro de compte invalide : « 41A »");
  // The message quotes the trimmed value, here empty, which leaves just the two spaces inside the
  // quotation marks.
  EXPECT_EQ(refus([&] { imports::_assurer_compte(con, "  "); }),
            "Numéro de compte invalide : «  »");
}

// Feeds the template back to the importer, so the two must stay in step: a changed header, account
// or amount in the template shows up here.
TEST_F(Import, ModeleDeBalance) {
  const auto res = imports::importer_balance(con, ex, imports::modele("balance"));
  EXPECT_EQ(res.lignes, 5);
  const auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {res.ecriture_id});
  EXPECT_EQ(e["journal_code"], "AN");
  EXPECT_EQ(e["date"], "2026-01-01");
  EXPECT_EQ(e["piece"], "AN-202601-001");
  EXPECT_EQ(e["libelle"], "Balance d'ouverture (import)");
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne WHERE libelle = 'Balance d''ouverture'"), 5);
  // 2400000 + 719800 + 2470200 = 5590000, which equals the credits 5000000 + 590000. The sum can
  // span the whole table because this is the only entry.
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ligne"), 5590000);
}

TEST_F(Import, BalanceCreeLeCompteEtIgnoreLesZeros) {
  const int64_t avant = comptes();
  // An empty credit cell counts as zero. The 411 row has zero on both sides, so it yields no line
  // and the result is 2. Of the accounts named, only 6011 is new.
  const auto res = imports::importer_balance(
      con, ex, "compte;intitule;debit;credit\n6011;Achats;100;\n5211;Banque;0;100\n411;;0;0\n");
  EXPECT_EQ(res.lignes, 2);
  EXPECT_EQ(comptes(), avant + 1);
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '6011'"), "Achats");
}

TEST_F(Import, BalanceRefuseeNeStockeRien) {
  const int64_t avant = comptes();
  struct Cas {
    std::string contenu;
    std::string message;
  };
  // Row errors are gathered and reported together, numbered from the first row after the header.
  // In the last case each row is valid by itself and 6011 would be new, but debit 100 against
  // credit 90 refuses the entry, and the account must vanish with it.
  const std::vector<Cas> cas = {
      {"", "Fichier vide."},
      {"compte;intitule;debit;credit\n", "Fichier vide."},
      {"h;h;h;h\n6011;Achats;12 F;0\n77;x;0\n41A;x;1;0\n",
       "Import annulé — corrigez d'abord : ligne 1 : montant illisible « 12 F » · ligne 2 : 4 "
       "colonnes attendues (compte;intitulé;débit;crédit) · ligne 3 : Numéro de compte invalide : "
       "« 41A »"},
      {"h;h;h;h\n6011;Achats;100;0\n5211;Banque;0;90\n",
       "Écriture déséquilibrée : débit 100 ≠ crédit 90."},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(refus([&] { imports::importer_balance(con, ex, c.contenu); }), c.message);
    EXPECT_EQ(ecritures(), 0) << c.contenu;
    EXPECT_EQ(comptes(), avant) << c.contenu;
  }
}

TEST_F(Import, ModeleDEcritures) {
  EXPECT_EQ(imports::importer_ecritures(con, ex, imports::modele("ecritures")), 2);
  const auto rows = con.lignes(
      "SELECT e.journal_code, e.piece, e.date, e.libelle, COUNT(l.id) AS n, e.statut"
      " FROM ecriture e JOIN ligne l ON l.ecriture_id = e.id GROUP BY e.id ORDER BY e.id");
  // ASSERT stops the test here, since the indexing below needs both rows to exist.
  ASSERT_EQ(rows.size(), 2u);
  // Comparing the dumped text also fixes the column order, so the SELECT list and the expected
  // string must change together.
  EXPECT_EQ(
      rows[0].dump(),
      R"({"journal_code":"VE","piece":"FAC-001","date":"2026-01-15","libelle":"Facture client Tavrel","n":3,"statut":"brouillard"})");
  EXPECT_EQ(
      rows[1].dump(),
      R"({"journal_code":"BQ","piece":"VIR-001","date":"2026-01-20","libelle":"Encaissement Tavrel","n":2,"statut":"brouillard"})");
}

// Date, journal, piece and label together form the key: F1 appears with two labels and gives two
// entries. Entries are stored in order of first appearance, not of date, so the January one comes
// last.
TEST_F(Import, EcrituresGroupeesParDateJournalPieceEtLibelle) {
  // A "," file, "ve" in lower case, a blank piece and label, and a group whose rows are apart.
  const std::string fichier =
      "date,journal,piece,libelle,compte,libelle_ligne,debit,credit\n"
      "2026-03-01,ve,F1,Vente A,411 Clients,l1,100,0\n"
      "2026-03-01,VE,F1,Vente B,411,l1,50,0\n"
      "5/1/2026,OD,,,6011,,30,0\n"
      "2026-03-01,VE,F1,Vente A,706,l2,0,100\n"
      "2026-03-01,VE,F1,Vente B,706,l2,0,50\n"
      "5/1/2026,OD,,,5211,,0,30\n"
      "5/1/2026,OD,,,5211,,0,0\n";
  EXPECT_EQ(imports::importer_ecritures(con, ex, fichier), 3);
  const auto rows = con.lignes(
      "SELECT e.journal_code || '|' || e.piece || '|' || e.date || '|' || e.libelle || '|' ||"
      " COUNT(l.id) AS r FROM ecriture e JOIN ligne l ON l.ecriture_id = e.id GROUP BY e.id"
      " ORDER BY e.id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["r"], "VE|F1|2026-03-01|Vente A|2");
  EXPECT_EQ(rows[1]["r"], "VE|F1|2026-03-01|Vente B|2");
  // The blank piece receives a generated number built from journal, year-month and counter, and
  // the blank label a default. Three rows share this key, but the one with zero on both sides is
  // dropped, leaving two lines.
  EXPECT_EQ(rows[2]["r"], "OD|OD-202601-001|2026-01-05|Écriture importée|2");
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '6011'"), "Compte 6011");
}

TEST_F(Import, EcrituresEnErreurNeStockentRien) {
  const int64_t avant = comptes();
  const std::string ok = "2026-01-15;VE;F;L;411;;100;0\n";
  // Valid rows alternate with bad ones to check that numbering counts both. The message lists five
  // rows, up to row 9, and the short row 11 does not appear in it.
  std::string fichier = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n" + ok +
                        "31/02/2026;VE;F;L;411;;1;0\n" + ok + "2026-02-31;VE;F;L;411;;1;0\n" + ok +
                        "2026/01/15;VE;F;L;411;;1;0\n" + ok + "2026-01-15;VE;F;L;41A;;1;0\n" +
                        "2026-01-15;VE;F;L;6099;;12 F;0\n" + ok + "court;1;2\n";
  EXPECT_EQ(refus([&] { imports::importer_ecritures(con, ex, fichier); }),
            "Import annulé — corrigez d'abord : ligne 2 : date invalide « 31/02/2026 » · ligne 4 : "
            "date invalide « 2026-02-31 » · ligne 6 : date invalide « 2026/01/15 » · ligne 8 : "
            "Numéro de compte invalide : « 41A » · ligne 9 : montant illisible « 12 F »");
  EXPECT_EQ(ecritures(), 0);
  EXPECT_EQ(comptes(), avant);
}

// Unlike faulty rows, which stop the import before anything is stored, an unknown journal is only
// met when its entry is recorded. Entries are stored one at a time, so those before it remain and
// those after it are not reached.
TEST_F(Import, RefusDuMoteurGardeLesEcrituresPrecedentes) {
  const std::string entete = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  const std::string bonne = "2026-01-15;VE;F1;L;6011;;100;0\n2026-01-15;VE;F1;L;706;;0;100\n";
  const std::string mauvaise = "2026-01-16;ZZ;F2;L;6012;;100;0\n2026-01-16;ZZ;F2;L;706;;0;100\n";
  const std::string apres = "2026-01-17;VE;F3;L;411;;5;0\n2026-01-17;VE;F3;L;706;;0;5\n";
  const int64_t avant = comptes();

  // The very first entry refused: nothing is stored, not even the accounts.
  EXPECT_EQ(refus([&] { imports::importer_ecritures(con, ex, entete + mauvaise + bonne); }),
            "Journal inconnu : ZZ");
  EXPECT_EQ(ecritures(), 0);
  EXPECT_EQ(comptes(), avant);

  EXPECT_EQ(refus([&] { imports::importer_ecritures(con, ex, entete + bonne + mauvaise + apres); }),
            "Journal inconnu : ZZ");
  // A single "F1" proves both that the first entry survived and that F3, which is valid, was not
  // attempted after the refusal.
  EXPECT_EQ(con.valeur("SELECT group_concat(piece) FROM ecriture"), "F1");
  EXPECT_EQ(comptes(), avant + 2);  // 6011 and 6012, created before the refusal
}

// An empty or header-only file gives zero entries here, whereas the balance import refuses it with
// "Fichier vide."
TEST_F(Import, FichierVideDEcritures) {
  EXPECT_EQ(imports::importer_ecritures(con, ex, ""), 0);
  EXPECT_EQ(imports::importer_ecritures(con, ex, "date;journal;piece;libelle\n"), 0);
}

TEST_F(Import, ModelesOctetPourOctet) {
  // The byte order mark sits in its own literal because a hex escape takes in every hex digit that
  // follows, and the "c" of "compte" is one.
  EXPECT_EQ(imports::modele("balance"),
            "\xEF\xBB\xBF"
            "compte;intitule;debit;credit\n101;Capital social;0;5000000\n2442;Matériel "
            "informatique;2400000;0\n411;Clients;719800;0\n401;Fournisseurs;0;590000\n5211;Banque "
            "principale;2470200;0\n");
  // An unknown name is not refused: it yields the entries template.
  EXPECT_EQ(imports::modele("autre"), imports::modele("ecritures"));
  EXPECT_TRUE(imports::modele("ecritures")
                  .starts_with("\xEF\xBB\xBF"
                               "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n15/"
                               "01/2026;VE;FAC-001;Facture "
                               "client Tavrel;411;Facture TTC;590000;0\n"));
  EXPECT_TRUE(imports::modele("ecritures")
                  .ends_with("5211;Virement recu;590000;0\n20/01/2026;BQ;VIR-001;Encaissement "
                             "Tavrel;411;Solde facture;0;590000\n"));
}

}  // namespace
