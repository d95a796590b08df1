// The four statements through the real server: pages, warnings, the N-1 column after a
// closing, the CSV files, and the empty states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds one entry line from an account, a debit and a credit, in that order. The callers put zero
// on the side that is not used, and the lines they pass to ecrire carry equal debit and credit
// totals.
rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit) {
  return {std::move(compte), debit, credit, "", std::nullopt};
}

// The text of an HTML fragment: tags removed, entities decoded, white space folded.
std::string texte(const std::string& html) {
  // Each tag becomes a space, not nothing, so that the text of neighbouring cells does not run
  // together. Tags go before entities are decoded: a decoded "less than" sign would otherwise be
  // taken for the start of a tag.
  std::string t = test::texte_html(std::regex_replace(html, std::regex("<[^>]*>"), " "));
  // White space is folded after the decoding, so that a whole page can be searched as one line of
  // words with single spaces between cells.
  return web::sans_blancs(std::regex_replace(t, std::regex("\\s+"), " "));
}

// The cells of the row of post `code` in the table `id` of a page.
std::vector<std::string> rangee(const std::string& html, const std::string& id,
                                const std::string& code) {
  // The closing quote is part of the search, so an id that merely begins with the same letters
  // does not match. A missing table, like a missing row below, gives an empty vector: the
  // comparison then fails with a readable message and nothing crashes.
  const auto debut = html.find("id=\"" + id + "\"");
  if (debut == std::string::npos) return {};
  // Cutting at the end of this table keeps out a row with the same code in a later one. Without a
  // closing tag the length is huge and substr stops at the end of the page.
  const std::string table = html.substr(debut, html.find("</table>", debut) - debut);
  std::smatch m;
  // The code goes into the pattern unescaped, so it must hold no regex metacharacters. The class
  // [\s\S] is used because a dot does not match line breaks, and the lazy repeat stops at the
  // first end of row.
  const std::regex tr("<tr data-code=\"" + code + "\"[^>]*>([\\s\\S]*?)</tr>");
  if (!std::regex_search(table, m, tr)) return {};
  std::vector<std::string> cellules;
  // A named copy is needed here: the regex iterator keeps pointers into the string it walks, and a
  // temporary would be gone after the loop header.
  const std::string contenu = m[1];
  const std::regex td("<td[^>]*>([\\s\\S]*?)</td>");
  for (auto c = std::sregex_iterator(contenu.begin(), contenu.end(), td);
       c != std::sregex_iterator(); ++c)
    cellules.push_back(texte((*c)[1]));
  return cellules;
}

// The column headings of the table `id`.
std::vector<std::string> colonnes(const std::string& html, const std::string& id) {
  // Same search and same empty result as in rangee, but cut at the end of the table head, so body
  // cells cannot be counted as headings.
  const auto debut = html.find("id=\"" + id + "\"");
  if (debut == std::string::npos) return {};
  const std::string thead = html.substr(debut, html.find("</thead>", debut) - debut);
  std::vector<std::string> noms;
  // This pattern also matches an opening thead tag. The capture then runs up to the end of the
  // first heading, and texte strips the tags caught inside, so that heading still comes out as its
  // plain text.
  const std::regex th("<th[^>]*>([\\s\\S]*?)</th>");
  for (auto c = std::sregex_iterator(thead.begin(), thead.end(), th); c != std::sregex_iterator();
       ++c)
    noms.push_back(texte((*c)[1]));
  return noms;
}

using test::AujourdhuiFixe;

// Fixture for the page tests: a fresh server and an administrator's browser for each test. Entries
// go in through the service or by raw SQL on the server's own dossier, and the results are read
// back over HTTP.
class EtatsPages : public ::testing::Test {
 protected:
  EtatsPages() : nav(serveur) { nav.administrateur(); }

  // Returns the exercice with the lowest id, hence still the first one after a closing has opened
  // the next. The result is dereferenced unchecked, so at least one exercice must exist.
  rirudu::Exercice exercice() {
    auto con = serveur.dossier.con();
    return *rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  }
  // Books one entry on the first exercice. The date is constant, so that exercice has to cover 10
  // February 2026.
  void ecrire(const std::string& journal, const std::vector<rirudu::LigneSaisie>& lignes) {
    auto con = serveur.dossier.con();
    rirudu::creer_ecriture(con, exercice(), journal, "2026-02-10", "", "op", lignes);
  }
  // Runs raw SQL past the service layer, for states the tests cannot reach through ecrire: an
  // extra account, a forced status, oversized amounts, an emptied table. The commit makes the
  // change visible to the requests that follow.
  void executer(const std::string& sql) {
    auto con = serveur.dossier.con();
    con.executer(sql);
    con.commit();
  }

  // Members are built in declaration order and destroyed in reverse: the date is set before the
  // server starts and outlives it, and the browser, which is given the server, comes last.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(EtatsPages, BilanPremierExerciceEtDesequilibre) {
  // The two entries give assets of 500 000 (411) + 80 000 (5211) = 580 000. Opposite stand the
  // advance of 80 000 (419) and the result of 500 000 from the sale on 701, also 580 000.
  ecrire("VE", {L("411", 500000, 0), L("701", 0, 500000)});
  ecrire("BQ", {L("5211", 80000, 0), L("419", 0, 80000)});
  auto r = nav.get("/etats/bilan");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(colonnes(r.corps, "actif"),
              ElementsAre("Réf.", "Actif", "Brut", "Amortissements et dépréciations", "Net N"));
  EXPECT_THAT(rangee(r.corps, "actif", "BI"),
              ElementsAre("BI", "Clients", "500 000"_fr, "0", "500 000"_fr));
  EXPECT_THAT(rangee(r.corps, "actif", "BZ"),
              ElementsAre("BZ", "TOTAL GÉNÉRAL", "580 000"_fr, "0", "580 000"_fr));
  EXPECT_THAT(rangee(r.corps, "passif", "DI"),
              ElementsAre("DI", "Clients, avances reçues", "80 000"_fr));
  EXPECT_THAT(rangee(r.corps, "passif", "CJ"),
              ElementsAre("CJ", "Résultat net de l'exercice (+/\u2212)", "500 000"_fr));
  const std::string t = texte(r.corps);
  EXPECT_THAT(t, HasSubstr("Bilan équilibré : actif et passif totalisent 580 000 F."_fr));
  EXPECT_THAT(t, HasSubstr("Pas d'exercice précédent : pas de colonne N-1."));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/static/etats.css\""));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/etats/bilan.csv\""));

  // A balance on an account no post takes in.
  executer("INSERT INTO compte (numero, intitule, classe) VALUES ('54', 'Instruments', 5)");
  // Account 54 is in no post, so the assets stay at 580 000 while 101 lifts the liabilities to 580
  // 000 + 30 000 = 610 000. The gap is exactly the balance left out.
  ecrire("OD", {L("54", 30000, 0), L("101", 0, 30000)});
  const std::string t2 = texte(nav.get("/etats/bilan").corps);
  EXPECT_THAT(t2, HasSubstr("Bilan déséquilibré : le total de l'actif (580 000 F) et celui du "
                            "passif (610 000 F) diffèrent de 30 000 F."_fr));
  EXPECT_THAT(t2, Not(HasSubstr("Bilan équilibré")));
}

TEST_F(EtatsPages, ColonneN1ApresCloture) {
  ecrire("VE", {L("411", 900000, 0), L("706", 0, 900000)});
  // The entry is marked as validated directly in the table before the closing is requested; the
  // success message checked below ends with the fingerprint of the last validated entry.
  executer("UPDATE ecriture SET statut = 'valide'");
  // Read before the closing, because its label is needed later as the name of the N-1 column.
  const auto ex = exercice();
  auto c = nav.suivre(nav.post("/exercices/" + std::to_string(ex.id) + "/cloturer"));
  ASSERT_EQ(c.flashes.size(), 1u);
  EXPECT_EQ(c.flashes[0].categorie, "ok");
  // Only the beginning is compared: the fingerprint that follows is not predicted here.
  EXPECT_THAT(c.flashes[0].message,
              StartsWith("Exercice clôturé : à-nouveaux générés sur le nouvel exercice. Empreinte "
                         "de la dernière écriture validée de Exercice 2026 : "));

  auto b = nav.get("/etats/bilan");
  ASSERT_EQ(b.statut, 200);
  EXPECT_THAT(
      colonnes(b.corps, "actif"),
      ElementsAre("Réf.", "Actif", "Brut", "Amortissements et dépréciations", "Net N", "Net N-1"));
  // From here the pages show the new exercice by default. Its receivable comes from the opening
  // entry alone, hence the same 900 000 in both years.
  EXPECT_THAT(rangee(b.corps, "actif", "BI"),
              ElementsAre("BI", "Clients", "900 000"_fr, "0", "900 000"_fr, "900 000"_fr));
  // The profit changes place with the closing: it is the result (CJ) in N-1 and retained earnings
  // (CH) in N. Each row therefore has the amount in one column and zero in the other.
  EXPECT_THAT(rangee(b.corps, "passif", "CH"),
              ElementsAre("CH", "Report à nouveau (+/\u2212)", "900 000"_fr, "0"));
  EXPECT_THAT(rangee(b.corps, "passif", "CJ"),
              ElementsAre("CJ", "Résultat net de l'exercice (+/\u2212)", "0", "900 000"_fr));
  EXPECT_THAT(texte(b.corps), HasSubstr("Colonne N-1 : " + ex.libelle + "."));

  auto r = nav.get("/etats/compte-resultat");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(colonnes(r.corps, "compte-resultat"),
              ElementsAre("Réf.", "Compte de résultat", "Exercice N", "Exercice N-1"));
  // The previous year's sale keeps its effect sign, while a zero has no sign. The total XI below
  // shows no plus either.
  EXPECT_THAT(rangee(r.corps, "compte-resultat", "TC"),
              ElementsAre("TC", "Travaux, services vendus", "0", "+ 900 000"_fr));
  EXPECT_THAT(rangee(r.corps, "compte-resultat", "XI"),
              ElementsAre("XI", "RÉSULTAT NET", "0", "900 000"_fr));

  // The opening entry gives the cash-flow statement its opening balances.
  auto f = nav.get("/etats/flux");
  EXPECT_THAT(rangee(f.corps, "flux", "ZA"),
              ElementsAre("ZA", "Trésorerie nette au début de l'exercice (A)", "0"));
  // The 900 000 receivable is both the opening and the closing balance, and no cash account has
  // moved, so the variation is nil.
  EXPECT_THAT(rangee(f.corps, "flux", "ZG"),
              ElementsAre("ZG", "Variation de la trésorerie nette de la période (B + C + F)", "0"));
  EXPECT_THAT(texte(f.corps), HasSubstr("Contrôle vérifié"));
}

TEST_F(EtatsPages, CompteDeResultatFluxEtNotes) {
  // Gives the notes page one employee to count; it is checked at the end of the test.
  executer("INSERT INTO employe (matricule, nom, salaire_base) VALUES ('M1', 'Awa', 100000)");
  ecrire("VE", {L("411", 1000000, 0), L("706", 0, 1000000)});
  ecrire("AC", {L("601", 300000, 0), L("401", 0, 300000)});

  auto r = nav.get("/etats/compte-resultat");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(colonnes(r.corps, "compte-resultat"),
              ElementsAre("Réf.", "Compte de résultat", "Exercice N"));
  // Detail lines put the sign of their effect, a true minus (U+2212) and a space, before the
  // figure. Totals such as XA carry a plain hyphen as the number's own sign, so the two expected
  // forms differ on purpose.
  EXPECT_THAT(rangee(r.corps, "compte-resultat", "RA"),
              ElementsAre("RA", "Achats de marchandises", "\u2212 300 000"_fr));
  // The 706 sale is a service and stays out of the commercial margin: 0 - 300 000. It does count
  // in the net result: 1 000 000 - 300 000 = 700 000.
  EXPECT_THAT(rangee(r.corps, "compte-resultat", "XA"),
              ElementsAre("XA", "MARGE COMMERCIALE", "-300 000"_fr));
  EXPECT_THAT(rangee(r.corps, "compte-resultat", "XI"),
              ElementsAre("XI", "RÉSULTAT NET", "700 000"_fr));

  // The sale on credit and the unpaid purchase: the supplier debt is a liability of the
  // working capital, each line shows its figure once with its own sign, and the control holds.
  auto f = nav.get("/etats/flux");
  ASSERT_EQ(f.statut, 200);
  EXPECT_THAT(colonnes(f.corps, "flux"),
              ElementsAre("Réf.", "Tableau des flux de trésorerie", "Exercice N"));
  // Nothing was paid or received, so the operating flow must cancel out: 700 000 (FA) - 1 000 000
  // (FD) + 300 000 (FE) = 0 (ZB).
  const std::vector<std::vector<std::string>> lignes = {
      {"FA", "Capacité d'autofinancement globale (CAFG)", "700 000"_fr},
      {"FD", "Variation des créances", "-1 000 000"_fr},
      {"FE", "Variation du passif circulant", "300 000"_fr},
      {"ZB", "Flux de trésorerie provenant des activités opérationnelles (B)", "0"},
      {"FQ", "Remboursements des emprunts et autres dettes financières", "0"},
      {"ZH", "Trésorerie nette à la fin de l'exercice (ZG + ZA)", "0"},
  };
  for (const auto& l : lignes) EXPECT_EQ(rangee(f.corps, "flux", l[0]), l) << l[0];
  EXPECT_THAT(texte(f.corps), HasSubstr("Contrôle vérifié"));
  // The table of accounts behind a gap is left out of the page as long as the control holds.
  EXPECT_THAT(f.corps, Not(HasSubstr("id=\"comptes-ecart\"")));

  // A debt of 48 lies outside every line: the page names the account and its share.
  ecrire("OD", {L("2441", 250000, 0), L("481", 0, 250000)});
  f = nav.get("/etats/flux");
  // The purchase of equipment counts as an outflow of 250 000, yet cash has not moved: 0 - (-250
  // 000) = 250 000, which is the share shown for 481.
  EXPECT_THAT(texte(f.corps),
              HasSubstr("Contrôle non vérifié : la variation de la trésorerie (0 F) diffère du "
                        "total des flux (-250 000 F) ; écart de 250 000 F."_fr));
  EXPECT_THAT(rangee(f.corps, "comptes-ecart", "481"),
              ElementsAre("481", "Fournisseurs d'investissements", "250 000"_fr));
  // In the file the gap table follows the statement after an empty line, with its own header, and
  // amounts are bare integers.
  const auto csv = nav.get("/etats/flux.csv");
  EXPECT_THAT(csv.corps, HasSubstr("\r\n\r\nRéf.;Comptes à l'origine de l'écart;Part de l'écart\r\n"
                                   "481;Fournisseurs d'investissements;250000\r\n"));
  EXPECT_THAT(csv.corps, HasSubstr("\r\nFG;Décaissements liés aux acquisitions "
                                   "d'immobilisations corporelles;-250000\r\n"));

  auto n = nav.get("/etats/annexes");
  ASSERT_EQ(n.statut, 200);
  const std::string t = texte(n.corps);
  // Columns read opening, increase, decrease, closing. The string is assembled in pieces so that
  // _fr is applied to the amounts alone and the spaces between columns stay ordinary ones.
  EXPECT_THAT(t, HasSubstr("Matériel et mobilier (24) 0 " + "250 000"_fr + " 0 " + "250 000"_fr));
  EXPECT_THAT(t, HasSubstr("Clients (soldes débiteurs) 1 000 000"_fr));
  EXPECT_THAT(t, HasSubstr("Fournisseurs (soldes créditeurs) 300 000"_fr));
  EXPECT_THAT(t, HasSubstr("Salariés actifs 1"));
  EXPECT_THAT(t, HasSubstr("Ventes (70) 1 000 000"_fr));
}

// Each figure of the income statement shows once, after the sign of its effect: a rise of the
// stock of goods lowers the cost of sales and reads "+", never "− -".
TEST_F(EtatsPages, CompteDeResultatUnSeulSigneParChiffre) {
  ecrire("AC", {L("601", 300000, 0), L("401", 0, 300000)});
  // The stock entry leaves 6031 with a credit balance of 200 000, a negative charge. The page
  // turns it into "+ 200 000", and the margin is 0 - 300 000 + 200 000 = -100 000.
  ecrire("OD", {L("311", 200000, 0), L("6031", 0, 200000)});
  auto r = nav.get("/etats/compte-resultat");
  ASSERT_EQ(r.statut, 200);
  const std::vector<std::vector<std::string>> lignes = {
      {"TA", "Ventes de marchandises", "0"},
      {"RA", "Achats de marchandises", "\u2212 300 000"_fr},
      {"RB", "Variation de stocks de marchandises", "+ 200 000"_fr},
      {"XA", "MARGE COMMERCIALE", "-100 000"_fr},
  };
  for (const auto& l : lignes) EXPECT_EQ(rangee(r.corps, "compte-resultat", l[0]), l) << l[0];
  // The file keeps the figures themselves.
  EXPECT_THAT(nav.get("/etats/compte-resultat.csv").corps,
              HasSubstr("\r\nRB;Variation de stocks de marchandises;-200000\r\n"));
}

TEST_F(EtatsPages, FichiersCsv) {
  ecrire("VE", {L("411", 500000, 0), L("701", 0, 500000)});
  const std::string libelle = exercice().libelle;
  // One exported file: its path, the stem of its download name, the text it must start with after
  // the byte order mark, and fragments it must contain. A leading line break in a fragment ties it
  // to the start of a record.
  struct Cas {
    std::string chemin, nom, debut;
    std::vector<std::string> enregistrements;
  };
  const std::vector<Cas> cas = {
      {"/etats/bilan.csv",
       "bilan",
       "Réf.;Actif;Brut;Amortissements et dépréciations;Net N\r\nAD;Immobilisations "
       "incorporelles;0;0;0\r\n",
       {"BI;Clients;500000;0;500000\r\n", "\r\nRéf.;Passif;Net N\r\n",
        "CJ;Résultat net de l'exercice (+/\u2212);500000\r\n", "DZ;TOTAL GÉNÉRAL;500000\r\n"}},
      {"/etats/compte-resultat.csv",
       "compte_resultat",
       "Réf.;Compte de résultat;Exercice N\r\nTA;Ventes de marchandises;500000\r\n",
       {"RD, RF;Variation de stocks", "XI;RÉSULTAT NET;500000\r\n"}},
      {"/etats/flux.csv",
       "flux_tresorerie",
       "Réf.;Tableau des flux de trésorerie;Exercice N\r\n",
       {"FD;Variation des créances;-500000\r\n",
        "\r\n;Dotations aux amortissements, provisions et dépréciations;0\r\n",
        "\r\nZG;Variation de la trésorerie nette de la période (B + C + F);0\r\n",
        ";Écart de contrôle (trésorerie des comptes \u2212 ZH);0\r\n"}},
      {"/etats/annexes.csv",
       "annexes",
       "Immobilisations brutes;Ouverture;Augmentations;Diminutions;Clôture\r\n",
       {"\r\nTerrains (22);0;0;0;0\r\n", "\r\nCréances et dettes;Montant\r\n",
        "\r\nClients (soldes débiteurs);500000\r\n"}},
  };
  for (const auto& c : cas) {
    auto r = nav.get(c.chemin);
    ASSERT_EQ(r.statut, 200) << c.chemin;
    // Fatal on purpose: the header lookups below dereference the result of find, which must not be
    // the end iterator.
    ASSERT_TRUE(r.entetes.count("Content-Type") && r.entetes.count("Content-Disposition"));
    // The file opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding of the accented headings.
    EXPECT_THAT(r.corps, StartsWith("\xEF\xBB\xBF" + c.debut)) << c.chemin;
    for (const auto& e : c.enregistrements) EXPECT_THAT(r.corps, HasSubstr(e)) << c.chemin;
    EXPECT_THAT(r.corps, Not(HasSubstr(" 000"))) << c.chemin;  // plain whole numbers
    // The last record is terminated like the others.
    EXPECT_EQ(r.corps.substr(r.corps.size() - 2), "\r\n") << c.chemin;
    EXPECT_THAT(r.entetes.find("Content-Type")->second, StartsWith("text/csv"));
    EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
                HasSubstr(c.nom + "_" + libelle + ".csv"))
        << c.chemin;
  }
}

// Purchases too large for 64-bit sums, written straight into the file as an old version could
// have: each statement answers, its figures stopped at the bounds (never wrapped) and flagged.
TEST_F(EtatsPages, MontantsPlafonnes) {
  // Two passes leave two lines on each account. Once raised, each pair sums to 18 000 000 000 000
  // 000 000, about twice the signed 64-bit maximum, so a single account is enough to reach the
  // bound.
  for (int i = 0; i < 2; ++i) {
    ecrire("AC", {L("601", 1, 0), L("401", 0, 1)});
    ecrire("AC", {L("602", 1, 0), L("4081", 0, 1)});
  }
  // The condition spares the zero side of each line, so debits and credits remain equal within
  // each entry.
  executer("UPDATE ligne SET debit = 9000000000000000000 WHERE debit > 0");
  executer("UPDATE ligne SET credit = 9000000000000000000 WHERE credit > 0");
  // The bounds are not symmetric: the minimum is one further from zero than the maximum, so "-" +
  // max and min are different figures.
  const std::string max = "9223372036854775807", min = "-9223372036854775808";
  // Where a figure stops depends on the steps before it. XA is 0 - max, which still fits and gives
  // -max; XC then takes off a second max and is held at min, where XI stays. The balance sheet
  // expects -max for the same result, so the two statements differ by one here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cas = {
      {"/etats/bilan",
       {"\r\nDJ;Fournisseurs d'exploitation;" + max + "\r\n",
        "\r\nCJ;Résultat net de l'exercice (+/\u2212);-" + max + "\r\n"}},
      {"/etats/compte-resultat",
       {"\r\nRA;Achats de marchandises;" + max + "\r\n",
        "\r\nRC;Achats de matières premières et fournitures liées;" + max + "\r\n",
        "\r\nXA;MARGE COMMERCIALE;-" + max + "\r\n", "\r\nXC;VALEUR AJOUTÉE;" + min + "\r\n",
        "\r\nXI;RÉSULTAT NET;" + min + "\r\n"}},
      {"/etats/flux",
       {"\r\n;Résultat net de l'exercice;-" + max + "\r\n",
        "\r\nFE;Variation du passif circulant;" + max + "\r\n"}},
      {"/etats/annexes",
       {"\r\nFournisseurs (soldes créditeurs);" + max + "\r\n", "\r\nAchats (60);" + max + "\r\n"}},
  };
  for (const auto& [chemin, enregistrements] : cas) {
    // The warning is looked for in the page and the exact figures in the file, where amounts have
    // no separators.
    auto r = nav.get(chemin);
    ASSERT_EQ(r.statut, 200) << chemin;
    EXPECT_THAT(texte(r.corps), HasSubstr("Certains totaux dépassent la capacité de calcul"))
        << chemin;
    r = nav.get(chemin + ".csv");
    ASSERT_EQ(r.statut, 200) << chemin;
    for (const auto& e : enregistrements) EXPECT_THAT(r.corps, HasSubstr(e)) << chemin;
  }
  // Ordinary amounts: no warning.
  executer("DELETE FROM ecriture");
  ecrire("AC", {L("601", 1000, 0), L("401", 0, 1000)});
  for (const char* chemin :
       {"/etats/bilan", "/etats/compte-resultat", "/etats/flux", "/etats/annexes"})
    EXPECT_THAT(nav.get(chemin).corps, Not(HasSubstr("capacité de calcul"))) << chemin;
}

TEST_F(EtatsPages, LectureSeuleEtDossierSansExercice) {
  nav.creer_compte("koffi", "lecture-mdp-2026", "lecture");
  // A second browser has its own session, so nav stays the administrator while the read-only user
  // is tested.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("koffi", "lecture-mdp-2026");
  for (const char* chemin : {"/etats/bilan", "/etats/compte-resultat", "/etats/flux",
                             "/etats/annexes", "/etats/bilan.csv"})
    EXPECT_EQ(lecteur.get(chemin).statut, 200) << chemin;
  // The menu offers the four statements.
  const std::string accueil = lecteur.get("/").corps;
  for (const char* chemin :
       {"/etats/bilan", "/etats/compte-resultat", "/etats/flux", "/etats/annexes"})
    EXPECT_THAT(accueil, HasSubstr(std::string("href=\"") + chemin + "\"")) << chemin;

  // After this, ecrire and exercice can no longer be called in the test, since both need an
  // exercice to exist.
  executer("DELETE FROM exercice");
  for (const char* chemin :
       {"/etats/bilan", "/etats/compte-resultat", "/etats/flux", "/etats/annexes"}) {
    auto r = nav.get(chemin);
    ASSERT_EQ(r.statut, 200) << chemin;
    EXPECT_THAT(texte(r.corps), HasSubstr("Aucun exercice dans ce dossier.")) << chemin;
  }
  // A file has no room for a message, so the export redirects to the page of the same statement
  // and the error arrives there as a flash.
  auto csv = nav.suivre(nav.get("/etats/flux.csv"));
  EXPECT_EQ(csv.chemin, "/etats/flux");
  EXPECT_THAT(csv.flashes, ElementsAre(test::Flash{"err", std::string(web::MSG_SANS_EXERCICE)}));
}

}  // namespace
