// The trial balance (page, class filter, CSV file) and the general ledger through the real
// server, on a few entries posted by the posting engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <fmt/format.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archives.hpp"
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
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Takes the third party before the label because tests name a third party more often than a line
// label; most calls stop after the credit and leave both at their defaults.
rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit,
                      std::optional<int64_t> tiers = std::nullopt, std::string libelle = "") {
  // The initialiser wants the label before the third party, the reverse of this function's own
  // parameters, so the last two arguments are swapped here.
  return {std::move(compte), debit, credit, std::move(libelle), tiers};
}

// The text of an HTML fragment: tags removed, entities decoded, white space trimmed.
std::string texte(const std::string& html) {
  // Tags go before entities are decoded. In the other order an escaped "&lt;b&gt;" would turn into
  // a tag and vanish from the result. Nothing is put in a tag's place, so the texts of two
  // adjacent cells run together.
  std::string t = test::texte_html(std::regex_replace(html, std::regex("<[^>]*>"), ""));
  // Runs of white space become one space, so an expected sentence matches even when the page
  // breaks it over several lines.
  t = std::regex_replace(t, std::regex("\\s+"), " ");
  return web::sans_blancs(t);
}

// The texts of the cells of every row whose opening tag matches `motif_tr` ("<tr data-compte"),
// in page order.
std::vector<std::vector<std::string>> rangees(const std::string& html,
                                              const std::string& motif_tr) {
  std::vector<std::vector<std::string>> sortie;
  // `motif_tr` goes into the pattern as it is, so a regex metacharacter in it would act as one.
  // [\s\S] is used because a dot does not match a line break, and the lazy *? stops at the first
  // </tr>; a greedy one would swallow all the rows up to the last.
  const std::regex tr(motif_tr + "[^>]*>([\\s\\S]*?)</tr>");
  const std::regex td("<td[^>]*>([\\s\\S]*?)</td>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tr); it != std::sregex_iterator();
       ++it) {
    std::vector<std::string> cellules;
    // The iterators below point into this string, so it must be a named copy that outlives the
    // inner loop.
    const std::string contenu = (*it)[1];
    for (auto c = std::sregex_iterator(contenu.begin(), contenu.end(), td);
         c != std::sregex_iterator(); ++c)
      cellules.push_back(texte((*c)[1]));
    // A matching row without any <td> cell still adds an empty vector, so the number of rows stays
    // right.
    sortie.push_back(std::move(cellules));
  }
  return sortie;
}

// The first column of each row.
std::vector<std::string> premieres(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> v;
  // A row without cells gives "" instead of a read past the end of an empty vector.
  for (const auto& r : rows) v.push_back(r.empty() ? "" : r[0]);
  return v;
}

// Today is fixed before the company file is created, so that its fiscal year is 2026.
using test::AujourdhuiFixe;

// GoogleTest builds a new fixture for each test, so each one starts with its own server and
// company file and no entry from another test.
class Balance : public ::testing::Test {
 protected:
  // The constructor's body runs once the date, the server and the browser are all built, so the
  // session is ready when a test starts.
  Balance() : nav(serveur) { nav.administrateur(); }

  rirudu::Exercice exercice() {
    auto con = serveur.dossier.con();
    // The year with the lowest id is taken. The result is dereferenced directly, so the company
    // file must already hold a year.
    return *rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  }
  // Posts into the year given by exercice() and returns the entry's id, which tests use to change
  // its status or to look for its link in a page.
  int64_t ecrire(const std::string& journal, const std::string& date, const std::string& libelle,
                 const std::vector<rirudu::LigneSaisie>& lignes) {
    auto con = serveur.dossier.con();
    return rirudu::creer_ecriture(con, exercice(), journal, date, "", libelle, lignes);
  }
  // For what the posting engine does not do here: adding accounts, changing a status or a label,
  // forcing amounts. It works on a connection of its own and commits before returning, so the next
  // page request can rely on the change.
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto con = serveur.dossier.con();
    con.executer(sql, p);
    con.commit();
  }
  int64_t tiers(const std::string& code, const std::string& nom) {
    auto con = serveur.dossier.con();
    con.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', ?)", {code, nom});
    // Read on the connection that made the insert, right after it.
    const int64_t id = con.dernier_id();
    con.commit();
    return id;
  }
  // A sale settled by the bank (411 cancels out) and a purchase on credit; one validated.
  void ecritures_du_trimestre() {
    // 1 000 000 of sales plus 180 000 of tax makes the 1 180 000 owed by the client. The id is
    // kept because this is the entry validated below.
    const int64_t vente =
        ecrire("VE", "2026-01-10", "Facture Tavrel",
               {L("411", 1180000, 0), L("701", 0, 1000000), L("4431", 0, 180000)});
    ecrire("BQ", "2026-01-20", "Règlement Tavrel", {L("5211", 1180000, 0), L("411", 0, 1180000)});
    ecrire("AC", "2026-02-05", "Achat fournitures",
           {L("601", 300000, 0), L("4452", 54000, 0), L("401", 0, 354000)});
    // The other two entries stay drafts, so tests built on this set cover both statuses at once.
    executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {vente});
  }

  // Members are built in this order and destroyed in reverse: the browser needs the server, and
  // the date stays fixed until the server is gone. Reordering these lines would change both.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Balance, ComptesSoldesEtTotaux) {
  ecritures_du_trimestre();
  auto r = nav.get("/balance");
  ASSERT_EQ(r.statut, 200);
  // Cells are number, title, total debit, total credit, debit balance, credit balance. An account
  // fills at most one of the last two, and 411, debited and credited by 1 180 000, stays listed
  // with both at 0. Rows follow the number read as text, hence 5211 before 601.
  const auto rows = rangees(r.corps, "<tr data-compte");
  EXPECT_THAT(
      rows,
      ElementsAre(
          ElementsAre("401", "Fournisseurs, dettes en compte", "0", "354 000"_fr, "0",
                      "354 000"_fr),
          ElementsAre("411", "Clients", "1 180 000"_fr, "1 180 000"_fr, "0", "0"),
          ElementsAre("4431", "TVA facturée sur ventes", "0", "180 000"_fr, "0", "180 000"_fr),
          ElementsAre("4452", "TVA récupérable sur achats", "54 000"_fr, "0", "54 000"_fr, "0"),
          ElementsAre("5211", "Banque principale", "1 180 000"_fr, "0", "1 180 000"_fr, "0"),
          ElementsAre("601", "Achats de marchandises", "300 000"_fr, "0", "300 000"_fr, "0"),
          ElementsAre("701", "Ventes de marchandises", "0", "1 000 000"_fr, "0", "1 000 000"_fr)));
  // Debits are 1 180 000 + 1 180 000 + 354 000 = 2 714 000. Debit balances are 54 000 + 1 180 000
  // + 300 000 = 1 534 000, and credit balances 354 000 + 180 000 + 1 000 000 give the same.
  EXPECT_THAT(
      rangees(r.corps, "<tr class=\"totaux\""),
      ElementsAre(ElementsAre("2 714 000"_fr, "2 714 000"_fr, "1 534 000"_fr, "1 534 000"_fr)));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/grand-livre?compte=5211\""));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/balance.csv\""));
}

TEST_F(Balance, FiltreDeClasse) {
  ecritures_du_trimestre();
  // The expected list whenever the filter is absent or ignored.
  const std::vector<std::string> tous = {"401", "411", "4431", "4452", "5211", "601", "701"};
  struct Cas {
    std::string requete;
    std::vector<std::string> comptes;
  };
  // The value is a prefix, so 44 keeps 4431 and 4452, and spaces around it are dropped. Zero, an
  // empty value, anything that is not a whole number and a number too large for 64 bits all mean
  // no filter. Class 3 is a valid filter that matches nothing, so it gives an empty list and not
  // the full one.
  const std::vector<Cas> cas = {
      {"", tous},
      {"?classe=4", {"401", "411", "4431", "4452"}},
      {"?classe=6", {"601"}},
      {"?classe=44", {"4431", "4452"}},
      {"?classe=%207%20", {"701"}},
      {"?classe=0", tous},
      {"?classe=", tous},
      {"?classe=abc", tous},
      {"?classe=4x", tous},
      {"?classe=4.5", tous},
      {"?classe=99999999999999999999999", tous},
      {"?classe=%3Cscript%3E", tous},
      {"?classe=3", {}},
  };
  for (const auto& c : cas) {
    auto r = nav.get("/balance" + c.requete);
    ASSERT_EQ(r.statut, 200) << c.requete;
    // An empty expected list matches only an empty page, so the class 3 case does check that no
    // row is shown.
    EXPECT_THAT(premieres(rangees(r.corps, "<tr data-compte")), ElementsAreArray(c.comptes))
        << c.requete;
  }
  auto r = nav.get("/balance?classe=4");
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"4\" selected>"));
  // Compared through texte() so that the apostrophe matches whether or not the page writes it as
  // an entity.
  EXPECT_THAT(texte(nav.get("/balance?classe=3").corps),
              HasSubstr("Aucun compte de la classe 3 n'a de mouvement sur cet exercice."));
  // A prefix that is not a class stays the selected choice.
  EXPECT_THAT(nav.get("/balance?classe=44").corps, HasSubstr("<option value=\"44\" selected>"));
}

TEST_F(Balance, ExerciceSansEcriture) {
  auto r = nav.get("/balance");
  ASSERT_EQ(r.statut, 200);
  // Accounts without movement are left out, so a new file shows a message in place of rows.
  EXPECT_THAT(rangees(r.corps, "<tr data-compte"), IsEmpty());
  EXPECT_THAT(texte(r.corps), HasSubstr("Aucun mouvement sur cet exercice."));

  auto csv = nav.get("/balance.csv");
  ASSERT_EQ(csv.statut, 200);
  // The byte order mark is a literal of its own because a hex escape takes all the hex digits that
  // follow: joined to "Compte", \xBF would also absorb the C. Without entries the file still has
  // its header and a totals row of zeros.
  EXPECT_EQ(csv.corps,
            "\xEF\xBB\xBF"
            "Compte;Intitulé;Débit;Crédit;Solde débiteur;Solde créditeur\r\n"
            ";TOTAUX;0;0;0;0\r\n");
}

TEST_F(Balance, FichierCsvOctetPourOctet) {
  // Titles holding the separator, quotes and a line break are quoted.
  executer("INSERT INTO compte (numero, intitule, classe) VALUES (?, ?, 4), (?, ?, 4)",
           {"4781", "Débiteurs \"divers\"; à régler", "4782", "Créditeurs\r\ndivers"});
  ecritures_du_trimestre();
  // Adds 25 000 to each side, so the totals become 2 739 000 and the balances 1 559 000.
  ecrire("OD", "2026-03-01", "Reclassement", {L("4781", 25000, 0), L("4782", 0, 25000)});

  auto r = nav.get("/balance.csv");
  ASSERT_EQ(r.statut, 200);
  // Amounts are bare digits here, without the grouping used on the page. The comma in the title of
  // 401 needs no quotes since the separator is a semicolon, while in 4781 the inner quotes are
  // doubled and in 4782 the line break is kept inside the quotes.
  EXPECT_EQ(r.corps,
            "\xEF\xBB\xBF"
            "Compte;Intitulé;Débit;Crédit;Solde débiteur;Solde créditeur\r\n"
            "401;Fournisseurs, dettes en compte;0;354000;0;354000\r\n"
            "411;Clients;1180000;1180000;0;0\r\n"
            "4431;TVA facturée sur ventes;0;180000;0;180000\r\n"
            "4452;TVA récupérable sur achats;54000;0;54000;0\r\n"
            "4781;\"Débiteurs \"\"divers\"\"; à régler\";25000;0;25000;0\r\n"
            "4782;\"Créditeurs\r\ndivers\";0;25000;0;25000\r\n"
            "5211;Banque principale;1180000;0;1180000;0\r\n"
            "601;Achats de marchandises;300000;0;300000;0\r\n"
            "701;Ventes de marchandises;0;1000000;0;1000000\r\n"
            ";TOTAUX;2739000;2739000;1559000;1559000\r\n");
  EXPECT_THAT(r.entetes.find("Content-Type")->second, HasSubstr("text/csv"));
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("attachment; filename=\"balance_Exercice 2026.csv\""));
}

TEST_F(Balance, NomDuFichierAvecUnLibelleSaisi) {
  // A label typed with quotes and a line break still gives a download with its name.
  executer("UPDATE exercice SET libelle = ?", {"Exercice \"2026\"\r\nbis"});
  auto r = nav.get("/balance.csv");
  ASSERT_EQ(r.statut, 200);
  // Checked first because the next statement dereferences what find() returns.
  ASSERT_TRUE(r.entetes.count("Content-Disposition"));
  // The quotes and the line break are dropped and the rest is joined, giving 2026bis. Left in, a
  // quote would end the file name early and the line break would end the header.
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("filename=\"balance_Exercice 2026bis.csv\""));
}

// Adds nothing to the fixture; it gives the ledger tests a suite name of their own.
class GrandLivre : public Balance {};

TEST_F(GrandLivre, PrefixeSoldeCumuleEtOrdre) {
  // With 4111 beside 411, the prefix 41 covers two accounts whose lines must be merged into one
  // ledger with one running balance.
  executer("INSERT INTO compte (numero, intitule, classe) VALUES ('4111', 'Clients Abidjan', 4)");
  // Same date: the entry created first comes first; inside an entry, the lines keep their order.
  const int64_t e1 = ecrire(
      "VE", "2026-02-01", "Facture B",
      {L("4111", 500000, 0, std::nullopt, "Client B"), L("411", 100000, 0), L("701", 0, 600000)});
  // Created second but dated earlier, so it must come first in the ledger: the date counts before
  // the order of creation.
  const int64_t e2 =
      ecrire("VE", "2026-01-15", "Facture A", {L("411", 200000, 0), L("701", 0, 200000)});
  const int64_t e3 =
      ecrire("BQ", "2026-02-01", "Règlement A", {L("5211", 200000, 0), L("411", 0, 200000)});
  // Only the payment is validated; both invoices stay drafts, which the "Brouillard" checks below
  // depend on.
  executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {e3});

  auto r = nav.get("/grand-livre?compte=41");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(texte(r.corps), HasSubstr("41 — Clients et comptes rattachés"));
  const auto rows = rangees(r.corps, "<tr data-ligne");
  // Stops the test if the count is wrong, since the rows are indexed below. The lines on 701 and
  // 5211 are outside the prefix.
  ASSERT_EQ(rows.size(), 4u);
  // Date, journal, piece, label, third party, letter, debit, credit, running balance.
  EXPECT_EQ(rows[0][3], "Facture A");
  // The running balance goes 200 000, then 700 000 after 500 000 on 4111, 800 000 after 100 000 on
  // 411, and 600 000 once the 200 000 payment is credited.
  EXPECT_EQ(rows[0][8], "200 000"_fr);
  // The label cell joins the entry's label and the line's own label, when the line has one.
  EXPECT_EQ(rows[1][3], "Facture B Client B");
  EXPECT_EQ(rows[1][6], "500 000"_fr);
  EXPECT_EQ(rows[1][8], "700 000"_fr);
  EXPECT_EQ(rows[2][6], "100 000"_fr);
  EXPECT_EQ(rows[2][8], "800 000"_fr);
  EXPECT_EQ(rows[3][3], "Règlement A");
  EXPECT_EQ(rows[3][7], "200 000"_fr);
  EXPECT_EQ(rows[3][8], "600 000"_fr);
  EXPECT_EQ(rows[0][0], "15/01/2026");
  EXPECT_EQ(rows[0][4], "");                         // no third party
  EXPECT_EQ(rows[0][5], "");                         // not lettered
  EXPECT_THAT(rows[1][2], HasSubstr("Brouillard"));  // drafts count and say so
  EXPECT_THAT(rows[3][2], Not(HasSubstr("Brouillard")));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/ecritures/" + std::to_string(e2) + "\""));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/ecritures/" + std::to_string(e1) + "\""));
  // Debits 500 000 + 100 000 + 200 000, credits 200 000, then the difference, which equals the
  // last running balance.
  EXPECT_THAT(rangees(r.corps, "<tr class=\"totaux\""),
              ElementsAre(ElementsAre("800 000"_fr, "200 000"_fr, "600 000"_fr)));
}

TEST_F(GrandLivre, TitreDuCompteSaisi) {
  executer(
      "INSERT INTO compte (numero, intitule, classe) VALUES ('451', 'Opérations groupe', 4),"
      " ('4581', 'Organismes internationaux', 4)");
  ecrire("OD", "2026-03-02", "Avance groupe", {L("451", 70000, 0), L("4581", 0, 70000)});
  ecrire("BQ", "2026-03-03", "Frais", {L("631", 5000, 0), L("5211", 0, 5000)});
  struct Cas {
    std::string compte;  // query value, URL-encoded
    std::string titre;   // shown above the table
    size_t lignes;
  };
  // The number at the start of the value decides, so a full choice from the list ("5211 Banque
  // principale") works like 5211 alone. A number with no title of its own gets the generic
  // wording. In "4%25" the decoded percent sign is an ordinary character: taken as a wildcard it
  // would bring in the lines of 451 and 4581.
  const std::vector<Cas> cas = {
      {"45", "45 — (comptes commençant par ce numéro)", 2},
      {"451", "451 — Opérations groupe", 1},
      {"5211%20Banque%20principale", "5211 — Banque principale", 1},
      {"%20%205211%20", "5211 — Banque principale", 1},
      {"6", "6 — (comptes commençant par ce numéro)", 1},
      {"9", "9 — (comptes commençant par ce numéro)", 0},
      {"4%25", "4% — (comptes commençant par ce numéro)", 0},
  };
  for (const auto& c : cas) {
    auto r = nav.get("/grand-livre?compte=" + c.compte);
    ASSERT_EQ(r.statut, 200) << c.compte;
    EXPECT_THAT(texte(r.corps), HasSubstr(c.titre)) << c.compte;
    EXPECT_EQ(rangees(r.corps, "<tr data-ligne").size(), c.lignes) << c.compte;
  }
  EXPECT_THAT(texte(nav.get("/grand-livre?compte=9").corps),
              HasSubstr("Aucune ligne sur ce compte pour cet exercice."));
}

TEST_F(GrandLivre, SansCompteEtValeursSaisies) {
  ecrire("BQ", "2026-03-03", "Frais", {L("631", 5000, 0), L("5211", 0, 5000)});
  // The loop variable is a std::string, not a pointer, so that it can be joined to the path. A
  // third party alone does not choose an account, and blanks count as no account.
  for (const std::string q : {"", "?compte=", "?compte=%20%20", "?tiers=1"}) {
    auto r = nav.get("/grand-livre" + q);
    ASSERT_EQ(r.statut, 200) << q;
    EXPECT_THAT(rangees(r.corps, "<tr data-ligne"), IsEmpty()) << q;
    EXPECT_THAT(r.corps, Not(HasSubstr("id=\"titre-compte\""))) << q;
    EXPECT_THAT(texte(r.corps), HasSubstr("Choisissez un compte")) << q;
  }
  // What is typed comes back escaped, in the field and in the title.
  auto r = nav.get("/grand-livre?compte=%3Cb%3E%22x");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, Not(HasSubstr("<b>\"x")));
  EXPECT_THAT(r.corps, HasSubstr("value=\"&lt;b&gt;&quot;x\""));
  // Every account of the chart is offered in the list.
  auto con = serveur.dossier.con();
  const auto nb = con.valeur("SELECT COUNT(*) FROM compte").get<int64_t>();
  // An empty element with a number and a title in its value matches only the account list; the
  // third party choices carry their text between the tags and are not counted.
  const std::regex option("<option value=\"[0-9]+ [^\"]*\"></option>");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.corps.begin(), r.corps.end(), option),
                          std::sregex_iterator()),
            nb);
}

TEST_F(GrandLivre, FiltreDeTiers) {
  const int64_t awa = tiers("C001", "Awa & Fils");
  const int64_t bema = tiers("C002", "Béma");
  // The two clients and the sale without a third party all go to 411, so only the filter can tell
  // them apart: 100 000 + 40 000 + 7 000 = 147 000.
  ecrire("VE", "2026-01-10", "Facture Awa", {L("411", 100000, 0, awa), L("701", 0, 100000)});
  ecrire("VE", "2026-01-11", "Facture Béma", {L("411", 40000, 0, bema), L("701", 0, 40000)});
  ecrire("VE", "2026-01-12", "Vente comptoir", {L("411", 7000, 0), L("701", 0, 7000)});
  struct Cas {
    std::string tiers;
    std::vector<std::string> libelles;
    std::string solde;
  };
  // An empty or unreadable third party means no filter, but a number that matches nobody is still
  // applied and leaves no line.
  const std::vector<Cas> cas = {
      {"", {"Facture Awa", "Facture Béma", "Vente comptoir"}, "147 000"_fr},
      {std::to_string(awa), {"Facture Awa"}, "100 000"_fr},
      {std::to_string(bema), {"Facture Béma"}, "40 000"_fr},
      {"abc", {"Facture Awa", "Facture Béma", "Vente comptoir"}, "147 000"_fr},
      {"999", {}, ""},
  };
  for (const auto& c : cas) {
    auto r = nav.get("/grand-livre?compte=411&tiers=" + c.tiers);
    ASSERT_EQ(r.statut, 200) << c.tiers;
    std::vector<std::string> libelles;
    for (const auto& row : rangees(r.corps, "<tr data-ligne")) libelles.push_back(row[3]);
    EXPECT_THAT(libelles, ElementsAreArray(c.libelles)) << c.tiers;
    // The case without lines gives no balance to compare, so only its empty list is checked.
    if (!c.solde.empty()) {
      // The "<" after the amount makes the comparison cover the whole figure and not just its
      // beginning.
      EXPECT_THAT(r.corps, HasSubstr("id=\"solde-final\">" + c.solde + "<")) << c.tiers;
    }
  }
  auto r = nav.get("/grand-livre?compte=411&tiers=" + std::to_string(awa));
  // Searched in the raw page, where the ampersand must be escaped; the cell read further down has
  // been decoded by texte().
  EXPECT_THAT(r.corps, HasSubstr("Awa &amp; Fils"));
  EXPECT_THAT(r.corps,
              HasSubstr("<option value=\"" + std::to_string(awa) + "\" selected>Awa &amp; Fils"));
  EXPECT_EQ(rangees(r.corps, "<tr data-ligne")[0][4], "Awa & Fils");
}

// The lists of the form (the chart, the third parties) are written as they are read: a title
// or a name holding markup or quotes stays text, in the option's label and in its value.
TEST_F(GrandLivre, ListesDuFormulaireEchappees) {
  const int64_t t = tiers("C<9>", "Kouamé \"K\" <b>&'x'</b>");
  {
    // The block ends this connection's life before the pages are requested.
    auto con = serveur.dossier.con();
    con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('4719', ?, 4)",
                 {std::string("Attente \"<script>alert(1)</script>\" & co")});
    con.commit();
  }
  // Asked once with nothing chosen and once with both values selected, since a chosen value is
  // also written outside the lists. The first item is an explicit std::string so that both have
  // the same type.
  for (const std::string& q :
       {std::string("/grand-livre"), "/grand-livre?compte=4719&tiers=" + std::to_string(t)}) {
    const auto r = nav.get(q);
    ASSERT_EQ(r.statut, 200) << q;
    // The text after the tag is part of the search, so a script or bold tag belonging to the page
    // itself would not fail these two checks.
    EXPECT_THAT(r.corps, Not(HasSubstr("<script>alert"))) << q;
    EXPECT_THAT(r.corps, Not(HasSubstr("<b>&"))) << q;
    EXPECT_THAT(r.corps,
                HasSubstr("<option value=\"4719 Attente &quot;&lt;script&gt;alert(1)&lt;/script&gt;"
                          "&quot; &amp; co\"></option>"))
        << q;
    EXPECT_THAT(r.corps, HasSubstr(">Kouamé &quot;K&quot; &lt;b&gt;&amp;&#39;x&#39;&lt;/b&gt; "
                                   "(C&lt;9&gt;)</option>"))
        << q;
  }
  // The third party stays selected even when no account is given.
  EXPECT_THAT(nav.get("/grand-livre?tiers=" + std::to_string(t)).corps,
              HasSubstr("<option value=\"" + std::to_string(t) + "\" selected>Kouamé"));
}

}  // namespace

namespace {

class GrandLivrePagine : public Balance {
 protected:
  // `n` sales straight into the file (one transaction): entry i on 411 with a debit of i
  // francs against 701, two a day from 1 January (entry i on day (i - 1) / 2).
  void ventes(int n) {
    auto con = serveur.dossier.con();
    // Read once, before the inserts begin.
    const int64_t ex = exercice().id;
    // Counting from 1 makes an entry's rank, label and amount the same number, so the balance
    // after entry n is n(n + 1) / 2.
    for (int i = 1; i <= n; ++i) {
      con.executer(
          "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle)"
          " VALUES (?, 'VE', ?, ?, ?)",
          {ex, jour(i), "VE-" + std::to_string(i), "Vente " + std::to_string(i)});
      // Must be read before the lines are inserted, because their inserts would replace the last
      // id.
      const int64_t e = con.dernier_id();
      con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '411', ?, 0)",
                   {e, i});
      con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '701', 0, ?)",
                   {e, i});
    }
    con.commit();
  }
  static std::string jour(int i) {
    // Integer division pairs the entries: 1 and 2 fall on 1 January, 3 and 4 on 2 January, and 501
    // on day 250 after 1 January, which is 8 September.
    return core::utils::iso(core::utils::ajouter_jours({2026, 1, 1}, (i - 1) / 2));
  }
  std::string ex_id() { return std::to_string(exercice().id); }
  // The amount of the report row, or "" when the page has none.
  static std::string report(const std::string& html) {
    std::smatch m;
    // "" means that the row is absent, which is not the same as a report of 0.
    if (!std::regex_search(html, m, std::regex("id=\"report\">([^<]*)<"))) return "";
    return m[1];
  }
  static std::vector<std::string> libelles(const std::string& html) {
    std::vector<std::string> v;
    for (const auto& row : rangees(html, "<tr data-ligne")) v.push_back(row[3]);
    return v;
  }
};

// 501 lines: two pages of at most 500 in ledger order; the second opens with the balance of
// the first and both carry the totals and final balance of the whole ledger.
TEST_F(GrandLivrePagine, DeuxPagesEtReport) {
  ventes(501);
  auto r = nav.get("/grand-livre?compte=411");
  ASSERT_EQ(r.statut, 200);
  auto l = libelles(r.corps);
  ASSERT_EQ(l.size(), 500u);
  EXPECT_EQ(l.front(), "Vente 1");
  EXPECT_EQ(l.back(), "Vente 500");
  EXPECT_EQ(report(r.corps), "");
  EXPECT_THAT(texte(r.corps), HasSubstr("Page 1 sur 2 (501 lignes)"));
  // Written as it stands in the page source, with &amp; between the parameters; the request made
  // below uses a plain &.
  const std::string suivante = "/grand-livre?compte=411&amp;exercice=" + ex_id() + "&amp;page=2";
  EXPECT_THAT(r.corps, HasSubstr("href=\"" + suivante + "\" rel=\"next\""));
  EXPECT_THAT(r.corps, HasSubstr("rel=\"last\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("rel=\"prev\"")));
  // 1 + ... + 501 = 125 751, 1 + ... + 500 = 125 250.
  EXPECT_THAT(rangees(r.corps, "<tr class=\"totaux\""),
              ElementsAre(ElementsAre("125 751"_fr, "0", "125 751"_fr)));

  r = nav.get("/grand-livre?compte=411&exercice=" + ex_id() + "&page=2");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(libelles(r.corps), ElementsAre("Vente 501"));
  EXPECT_EQ(report(r.corps), "125 250"_fr);
  // The running balance goes on from the report: 125 250 + 501 = 125 751.
  EXPECT_EQ(rangees(r.corps, "<tr data-ligne")[0][8], "125 751"_fr);
  EXPECT_THAT(rangees(r.corps, "<tr class=\"totaux\""),
              ElementsAre(ElementsAre("125 751"_fr, "0", "125 751"_fr)));
  EXPECT_THAT(r.corps, HasSubstr("rel=\"first\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("rel=\"next\"")));
  // A page past the last, or unreadable, gives the nearest one.
  EXPECT_EQ(report(nav.get("/grand-livre?compte=411&page=99").corps), "125 250"_fr);
  // The largest 64-bit integer: a line offset computed from it before limiting the page would
  // overflow.
  EXPECT_EQ(report(nav.get("/grand-livre?compte=411&page=9223372036854775807").corps),
            "125 250"_fr);
  // Text that is not a number gives the first page, recognised by its 500 lines.
  EXPECT_EQ(libelles(nav.get("/grand-livre?compte=411&page=abc").corps).size(), 500u);
}

// A year in the address that is no year of the file, or no number, gives the session's year.
TEST_F(GrandLivrePagine, ExerciceIllisibleDuLien) {
  ventes(3);
  // A number with no matching year, text, nothing and a negative number are all handled alike.
  for (const std::string q : {"exercice=999999", "exercice=abc", "exercice=", "exercice=-1"}) {
    auto r = nav.get("/grand-livre?compte=411&" + q);
    ASSERT_EQ(r.statut, 200) << q;
    EXPECT_THAT(libelles(r.corps), ElementsAre("Vente 1", "Vente 2", "Vente 3")) << q;
    // The download link must carry the year actually shown, not the one asked for; the closing
    // quote keeps a longer id from matching.
    EXPECT_THAT(r.corps, HasSubstr("/grand-livre.csv?compte=411&amp;exercice=" + ex_id() + "\""))
        << q;
  }
}

// Exactly 500 lines: one page, shown as a ledger always was (no links, no report row).
TEST_F(GrandLivrePagine, UnePageExactement) {
  ventes(500);
  auto r = nav.get("/grand-livre?compte=41");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(libelles(r.corps).size(), 500u);
  EXPECT_THAT(r.corps, Not(HasSubstr("class=\"pagination\"")));
  EXPECT_EQ(report(r.corps), "");
  // The suffix applies to the whole literal, whose only space is the one inside the amount.
  EXPECT_THAT(r.corps, HasSubstr("id=\"solde-final\">125 250<"_fr));
}

// A period: the first page opens with the balance at its start; the totals are the period's.
TEST_F(GrandLivrePagine, Periode) {
  ventes(40);  // 1 to 20 January
  auto r = nav.get("/grand-livre?compte=411&du=2026-01-05&au=2026-01-06");
  ASSERT_EQ(r.statut, 200);
  // Two entries a day from 1 January puts 9 and 10 on the 5th, 11 and 12 on the 6th; both ends of
  // the period are included.
  EXPECT_THAT(libelles(r.corps), ElementsAre("Vente 9", "Vente 10", "Vente 11", "Vente 12"));
  EXPECT_THAT(texte(r.corps), HasSubstr("Solde reporté au 05/01/2026"));
  EXPECT_EQ(report(r.corps), "36");  // 1 + ... + 8
  // The debit is 9 + 10 + 11 + 12 = 42, the period alone. The balance adds what was brought
  // forward: 36 + 42 = 78.
  EXPECT_THAT(rangees(r.corps, "<tr class=\"totaux\""), ElementsAre(ElementsAre("42", "0", "78")));
  // Refused periods are said, and the whole year is shown.
  const std::vector<std::pair<std::string, std::string>> refus = {
      {"du=2026-02-30", "Date de début invalide"},
      {"au=abc", "Date de fin invalide"},
      {"du=2026-01-0599", "Date de début invalide"},  // not read as 5 January
      {"au=2026-01-06-01", "Date de fin invalide"},
      {"du=2026-01-0%C3%A9", "Date de début invalide"},
      {"du=2025-12-01",
       "Choisissez des dates comprises dans l'exercice, du 01/01/2026 au 31/12/2026."},
      {"du=2026-02-02&au=2026-01-27", "La date de début doit précéder la date de fin."},
  };
  for (const auto& [q, message] : refus) {
    r = nav.get("/grand-livre?compte=411&" + q);
    ASSERT_EQ(r.statut, 200) << q;
    EXPECT_THAT(texte(r.corps), HasSubstr(message)) << q;
    // All 40 entries are back, so a refused period does not filter in part.
    EXPECT_EQ(libelles(r.corps).size(), 40u) << q;
  }
}

// The whole ledger as CSV (the trial balance's conventions) and as a workbook, over pages.
TEST_F(GrandLivrePagine, Telechargements) {
  ventes(501);
  auto r = nav.get("/grand-livre.csv?compte=411");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.entetes.find("Content-Type")->second, HasSubstr("text/csv"));
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("filename=\"grand_livre_411_Exercice 2026.csv\""));
  ASSERT_TRUE(r.corps.starts_with("\xEF\xBB\xBF"));
  std::vector<std::string> enregistrements;
  // Starts at 3 to skip the byte order mark, then cuts at each line end. This simple split holds
  // because no field here contains a line break. Text after the last line end would be missed,
  // hence the ends_with check that follows.
  for (size_t debut = 3, fin; (fin = r.corps.find("\r\n", debut)) != std::string::npos;
       debut = fin + 2)
    enregistrements.push_back(r.corps.substr(debut, fin - debut));
  ASSERT_TRUE(r.corps.ends_with("\r\n"));
  // The header, 501 lines and the totals. With the header at 0, entry i is at index i.
  ASSERT_EQ(enregistrements.size(), 503u);
  EXPECT_EQ(enregistrements[0],
            "Date;Compte;Journal;Pièce;Libellé;Libellé de ligne;Tiers;Lettre;Débit;Crédit;Solde");
  EXPECT_EQ(enregistrements[1], "01/01/2026;411;VE;VE-1;Vente 1;;;;1;0;1");
  EXPECT_EQ(enregistrements[501],
            core::utils::fmt_date(jour(501)) + ";411;VE;VE-501;Vente 501;;;;501;0;125751");
  EXPECT_EQ(enregistrements[502], ";;;;TOTAUX;;;;125751;0;125751");

  r = nav.get("/grand-livre.csv?compte=411&du=2026-01-05&au=2026-01-05");
  ASSERT_EQ(r.statut, 200);
  // The line ends on both sides make this match a whole record: the opening row has only its date,
  // its label and the balance of 36.
  EXPECT_NE(r.corps.find("\r\n05/01/2026;;;;Solde reporté;;;;;;36\r\n"), std::string::npos);
  // Entries 9 and 10 make a debit of 19, and 36 + 19 = 55.
  EXPECT_TRUE(r.corps.ends_with("\r\n;;;;TOTAUX;;;;19;0;55\r\n"));

  r = nav.get("/grand-livre.xlsx?compte=411");
  ASSERT_EQ(r.statut, 200);
  // The signature that opens a ZIP archive, which is what a workbook is.
  EXPECT_TRUE(r.corps.starts_with("PK\x03\x04"));
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("grand_livre_411_Exercice 2026.xlsx"));
  // Every entry deflated; the sheet holds the ledger and its totals.
  const auto entrees = test::entrees_zip(r.corps);
  ASSERT_EQ(entrees.size(), 6u);
  for (const auto& [nom, entree] : entrees) EXPECT_EQ(entree.first, ZIP_CM_DEFLATE) << nom;
  const std::string& feuille = entrees.at("xl/worksheets/sheet1.xml").second;
  // The whole archive must be under a third of the size of this one sheet once unpacked, so the
  // compression has a real effect.
  EXPECT_LT(r.corps.size(), feuille.size() / 3);
  EXPECT_THAT(feuille, HasSubstr("<t xml:space=\"preserve\">Vente 501</t>"));
  EXPECT_THAT(feuille, HasSubstr("<t xml:space=\"preserve\">TOTAUX</t></is></c>"
                                 "<c r=\"I503\" s=\"3\"><v>125751</v></c>"));
  // Dates are date cells (2026-01-01 is day 46023 of a spreadsheet), the header row stays in view.
  EXPECT_THAT(feuille, HasSubstr("<row r=\"2\"><c r=\"A2\" s=\"4\"><v>46023</v></c>"));
  EXPECT_THAT(feuille, HasSubstr("<pane ySplit=\"1\" topLeftCell=\"A2\""));

  // Nothing to download: said on the ledger page.
  for (const std::string q : {"/grand-livre.csv", "/grand-livre.xlsx?compte="}) {
    // The download answers with a redirect, followed here to read the message on the page it leads
    // to.
    r = nav.suivre(nav.get(q));
    EXPECT_EQ(r.chemin, "/grand-livre") << q;
    EXPECT_THAT(r.flashes,
                ElementsAre(test::Flash{
                    "err", "Choisissez un compte avant de télécharger son grand livre."}))
        << q;
  }
  // One day past the end of the year. Unlike the page, which falls back to the whole year, the
  // download is refused.
  r = nav.suivre(nav.get("/grand-livre.csv?compte=411&au=2027-01-01"));
  EXPECT_EQ(r.flashes,
            (std::vector<test::Flash>{{"err",
                                       "Choisissez des dates comprises dans l'exercice, du "
                                       "01/01/2026 au 31/12/2026."}}));
}

// Drafts too large for 64-bit sums, written straight into the file as an old version could
// have: the dashboard, the trial balance and the statements still answer, their sums stopped
// and flagged.
TEST_F(Balance, MontantsHorsDesEntiersDe64Bits) {
  // Posted with amounts of 1 and raised by SQL below. Two drafts share each account because 9 000
  // 000 000 000 000 000 fits in a signed 64-bit integer, while twice that does not.
  const int64_t e1 = ecrire("OD", "2026-02-01", "Brouillon A", {L("601", 1, 0), L("401", 0, 1)});
  const int64_t e2 = ecrire("OD", "2026-02-02", "Brouillon B", {L("601", 1, 0), L("401", 0, 1)});
  const int64_t e3 = ecrire("OD", "2026-02-01", "Brouillon C", {L("602", 1, 0), L("4081", 0, 1)});
  const int64_t e4 = ecrire("OD", "2026-02-02", "Brouillon D", {L("602", 1, 0), L("4081", 0, 1)});
  for (const int64_t e : {e1, e2, e3, e4}) {
    // The condition on debit leaves the other side of the entry at 0; the next statement does the
    // same for credits, so each entry stays balanced.
    executer("UPDATE ligne SET debit = 9000000000000000000 WHERE ecriture_id = ? AND debit > 0",
             {e});
    executer("UPDATE ligne SET credit = 9000000000000000000 WHERE ecriture_id = ? AND credit > 0",
             {e});
  }
  for (const std::string chemin :
       {"/", "/balance", "/balance.csv", "/grand-livre?compte=6", "/grand-livre.csv?compte=6",
        "/tiers", "/balance-agee", "/tva?annee=2026&mois=2", "/etats/bilan",
        "/etats/compte-resultat", "/etats/flux", "/etats/annexes", "/etats/bilan.csv",
        "/etats/compte-resultat.csv", "/etats/flux.csv", "/etats/annexes.csv",
        "/dossiers/echeancier?annee=2026&mois=2"})
    EXPECT_EQ(nav.get(chemin).statut, 200) << chemin;
  for (const std::string chemin : {"/balance", "/"})
    EXPECT_THAT(texte(nav.get(chemin).corps), HasSubstr("dépassent la capacité de calcul"))
        << chemin;
  const auto csv = nav.get("/balance.csv").corps;
  // Two debits of 9 000 000 000 000 000 000 stop at 9 223 372 036 854 775 807, the largest signed
  // 64-bit value, and so does the balance, instead of wrapping to a negative number.
  EXPECT_THAT(
      csv, HasSubstr("\r\n601;Achats de marchandises;9223372036854775807;0;9223372036854775807;0\r\n"));
  for (const std::string chemin : {"/balance.csv", "/etats/compte-resultat.csv"})
    EXPECT_THAT(nav.get(chemin).corps, HasSubstr(";Attention : certains totaux dépassent"))
        << chemin;
}

}  // namespace
