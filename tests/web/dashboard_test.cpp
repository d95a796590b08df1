// The dashboard through the real server (key figures, monthly chart and its table, latest
// entries, drafts, VAT of the month), the pages of the ledger on a company file without a
// fiscal year, and the SVG bar chart drawn by the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "aujourdhui_fixe.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "web/graphique.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// An entry line for the tests: account, debit, credit, and the other two fields left blank. In the
// entries below one side of a line is zero and the debits of an entry equal its credits, as in
// 1180000 against 1000000 + 180000.
rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit) {
  return {std::move(compte), debit, credit, "", std::nullopt};
}

// The search resumes one character after the start of the last match, not after its end, so
// overlapping matches count too: "aa" is found twice in "aaa". The patterns counted here cannot
// overlap themselves, so the result is the number of elements drawn.
size_t occurrences(const std::string& texte, const std::string& motif) {
  size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// Returns the first capture group of each match, in page order, so the pattern must hold a group;
// without one the results would be empty strings. The regex is a named local because the iterator
// keeps a pointer to it during the loop.
std::vector<std::string> captures(const std::string& texte, const std::string& motif) {
  std::vector<std::string> v;
  const std::regex re(motif);
  for (auto it = std::sregex_iterator(texte.begin(), texte.end(), re); it != std::sregex_iterator();
       ++it)
    v.push_back((*it)[1]);
  return v;
}

// The amount of the key-figure card `libelle`.
std::string indicateur(const std::string& html, const std::string& libelle) {
  // The match holds iterators into the searched string, so the page text must stay in a local
  // until the group is copied into the return value.
  std::smatch m;
  const std::string texte = test::texte_html(html);
  // The label goes into the pattern as it stands, so it must hold no regex metacharacter. The
  // amount is what comes before the first "&", that of the non-breaking space after the number. A
  // missing card gives "(absent)", which equals no amount: the caller's comparison then fails with
  // a readable value.
  if (!std::regex_search(texte, m,
                         std::regex("<span class=\"libelle\">" + libelle +
                                    "</span>\\s*<span class=\"valeur\">([^&]*)&nbsp;")))
    return "(absent)";
  return m[1];
}

// The rows of the table of the monthly series: "Mois|Produits|Charges".
std::vector<std::string> tableau_series(const std::string& html) {
  // One group spans the month and its two amounts, so the tags between the cells stay in the
  // result until sans_balises replaces them. A row of another shape is skipped and shows up in the
  // tests as a missing month.
  return captures(test::texte_html(html),
                  "<tr><th scope=\"row\">([^<]*</th><td class=\"montant\">[^<]*</td><td "
                  "class=\"montant\">[^<]*)</td></tr>");
}

// Both kinds of cell boundary become a "|", so the row of March with 50 000 and 250 000 reads
// "Mars 2026|50 000|250 000", the form of the expected lists.
std::string sans_balises(std::string s) {
  return std::regex_replace(
      s, std::regex("</th><td class=\"montant\">|</td><td class=\"montant\">"), "|");
}

using test::AujourdhuiFixe;

// Members are built in declaration order and destroyed in reverse. The fixed date comes first, so
// it already holds when the server starts and still holds when it stops; the browser comes last
// because it is built on the server. Today is 15 March 2026 here, and the checks on the VAT block
// depend on it.
class TableauDeBord : public ::testing::Test {
 protected:
  TableauDeBord() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  // Takes the fiscal year with the lowest id, so the answer does not change when nouvel_exercice
  // adds another one. The result is dereferenced at once: a fiscal year must exist, which rules
  // out a call after the DELETE in DossierSansExercice.
  rirudu::Exercice exercice() {
    auto c = con();
    return *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  }
  // Writes through the ledger service, into the first fiscal year and not into the one the browser
  // has selected. The returned id lets a test change the status of the entry or recognise its row
  // on the page.
  int64_t ecrire(const std::string& journal, const std::string& date, const std::string& libelle,
                 const std::vector<rirudu::LigneSaisie>& lignes) {
    auto c = con();
    return rirudu::creer_ecriture(c, exercice(), journal, date, "", libelle, lignes);
  }
  // Sets a state straight in the database. The commit makes it visible to the requests that
  // follow, which read the file through the server.
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    c.executer(sql, p);
    c.commit();
  }
  // The commit must come before the request, since the server has to find the row in order to
  // select it for this browser. The label is built from the two years: "Exercice 2025-2025" for
  // the calendar year, "Exercice 2025-2026" for July to June.
  int64_t nouvel_exercice(const std::string& debut, const std::string& fin) {
    auto c = con();
    c.executer("INSERT INTO exercice (libelle, date_debut, date_fin) VALUES (?, ?, ?)",
               {"Exercice " + debut.substr(0, 4) + "-" + fin.substr(0, 4), debut, fin});
    const int64_t id = c.dernier_id();
    c.commit();
    nav.post("/exercice-courant", {{"exercice_id", std::to_string(id)}});
    return id;
  }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

// The table of a year without income or expense. Months without movement keep their row, so a test
// with entries copies this list and replaces the months it fills.
const std::vector<std::string> MOIS_2026 = {
    "Janvier 2026|0|0",   "Février 2026|0|0", "Mars 2026|0|0",     "Avril 2026|0|0",
    "Mai 2026|0|0",       "Juin 2026|0|0",    "Juillet 2026|0|0",  "Août 2026|0|0",
    "Septembre 2026|0|0", "Octobre 2026|0|0", "Novembre 2026|0|0", "Décembre 2026|0|0"};

std::vector<std::string> lignes_series(const std::string& html) {
  std::vector<std::string> v;
  for (const auto& r : tableau_series(html)) v.push_back(sans_balises(r));
  return v;
}

TEST_F(TableauDeBord, NouveauDossier) {
  auto r = nav.get("/");
  ASSERT_EQ(r.statut, 200);
  for (const auto* libelle :
       {"Trésorerie", "Chiffre d'affaires", "Charges", "Résultat", "Clients", "Fournisseurs"})
    EXPECT_EQ(indicateur(r.corps, libelle), "0") << libelle;
  EXPECT_THAT(lignes_series(r.corps), ElementsAreArray(MOIS_2026));
  // A zero amount still gets a bar, so an empty year has twelve per series. The message checked
  // next is what tells the reader that there is nothing to see.
  EXPECT_EQ(occurrences(r.corps, "class=\"barre serie-1\""), 12u);
  EXPECT_EQ(occurrences(r.corps, "class=\"barre serie-2\""), 12u);
  // Looked up in the raw body, where the apostrophe is escaped; text that went through texte_html
  // is matched with a plain one.
  EXPECT_THAT(r.corps,
              HasSubstr("Aucun produit ni aucune charge sur cet exercice pour l&#39;instant."));
  const std::string texte = test::texte_html(r.corps);
  EXPECT_THAT(texte, HasSubstr("Aucune écriture sur cet exercice."));
  EXPECT_THAT(texte, HasSubstr("Aucune écriture en brouillard"));
  EXPECT_THAT(r.corps, HasSubstr("id=\"bloc-tva\""));  // today lies in the year
  EXPECT_THAT(texte, HasSubstr("TVA de Mars 2026"));
}

// The ids keep the order of creation, and the checks on drafts and latest entries rely on it: 0 to
// 2 are the transfers, 3 the invoice, 4 its payment, 5 the purchase, 6 its part payment, 7 the
// rent, 8 the cash sale, 9 the supplier credit.
TEST_F(TableauDeBord, ChiffresClesSeriesEtEcritures) {
  std::vector<int64_t> ids;
  // These transfers move 1000 from one cash account to another: they leave the cash figure
  // unchanged and enter neither series. They share a date, so their order among the latest entries
  // comes down to the id.
  for (int i = 1; i <= 3; ++i)
    ids.push_back(ecrire("OD", "2026-01-05", "Virement " + std::to_string(i),
                         {L("5211", 1000, 0), L("571", 0, 1000)}));
  ids.push_back(ecrire("VE", "2026-01-10", "Facture Tavrel",
                       {L("411", 1180000, 0), L("701", 0, 1000000), L("4431", 0, 180000)}));
  ids.push_back(
      ecrire("BQ", "2026-01-20", "Règlement Tavrel", {L("5211", 700000, 0), L("411", 0, 700000)}));
  ids.push_back(ecrire("AC", "2026-02-05", "Achat marchandises",
                       {L("601", 300000, 0), L("4452", 54000, 0), L("401", 0, 354000)}));
  ids.push_back(ecrire("BQ", "2026-02-10", "Règlement fournisseur",
                       {L("401", 100000, 0), L("5211", 0, 100000)}));
  // The rent paid from the overdraft line: the 56 credit balance lowers the cash.
  ids.push_back(ecrire("BQ", "2026-03-03", "Loyer", {L("622", 250000, 0), L("561", 0, 250000)}));
  ids.push_back(ecrire("CA", "2026-03-04", "Prestation <comptant> & co",
                       {L("571", 59000, 0), L("706", 0, 50000), L("4431", 0, 9000)}));
  // A purchase return: the month's expenses are negative.
  ids.push_back(
      ecrire("AC", "2026-04-02", "Avoir fournisseur", {L("401", 20000, 0), L("601", 0, 20000)}));
  // Four of the ten entries become validated, which leaves the six drafts expected further down.
  // The rent, the cash sale and the supplier credit remain drafts and still count in the key
  // figures.
  for (size_t i : {3u, 4u, 5u, 6u})
    executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {ids[i]});

  auto r = nav.get("/");
  ASSERT_EQ(r.statut, 200);
  // 700 000 received, less 100 000 paid to the supplier, less 250 000 of overdraft, plus 59 000 in
  // cash: 409 000.
  EXPECT_EQ(indicateur(r.corps, "Trésorerie"), "409 000"_fr);
  // Accounts 701 and 706 without their VAT: 1 000 000 + 50 000.
  EXPECT_EQ(indicateur(r.corps, "Chiffre d'affaires"), "1 050 000"_fr);
  // 300 000 of goods + 250 000 of rent - 20 000 returned = 530 000. The result on the next line is
  // 1 050 000 - 530 000 = 520 000.
  EXPECT_EQ(indicateur(r.corps, "Charges"), "530 000"_fr);
  EXPECT_EQ(indicateur(r.corps, "Résultat"), "520 000"_fr);
  // VAT included: 1 180 000 invoiced - 700 000 paid.
  EXPECT_EQ(indicateur(r.corps, "Clients"), "480 000"_fr);
  // Also with VAT: 354 000 owed - 100 000 paid - 20 000 of credit = 234 000.
  EXPECT_EQ(indicateur(r.corps, "Fournisseurs"), "234 000"_fr);

  auto attendu = MOIS_2026;
  attendu[0] = "Janvier 2026|1 000 000|0"_fr;
  attendu[1] = "Février 2026|0|300 000"_fr;
  attendu[2] = "Mars 2026|50 000|250 000"_fr;
  attendu[3] = "Avril 2026|0|-20 000"_fr;
  EXPECT_THAT(lignes_series(r.corps), ElementsAreArray(attendu));

  // The chart: one bar per month and per series, French month labels, tooltips, a summary.
  EXPECT_EQ(occurrences(r.corps, "class=\"barre serie-1\""), 12u);
  EXPECT_EQ(occurrences(r.corps, "class=\"barre serie-2\""), 12u);
  // Anchor and colour together single out the month labels, so no other text of the page may carry
  // this pair in this order, or the list would grow beyond twelve.
  EXPECT_THAT(captures(r.corps, "text-anchor=\"middle\" fill=\"#1d2521\">([^<]*)</text>"),
              ElementsAre("janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.",
                          "oct.", "nov.", "déc."));
  EXPECT_THAT(r.corps, HasSubstr("<title>Janvier 2026 — Produits : 1 000 000 F</title>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("<title>Avril 2026 — Charges : -20 000 F</title>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("role=\"img\""));
  EXPECT_THAT(r.corps,
              HasSubstr("aria-labelledby=\"graphique-mensuel-titre graphique-mensuel-desc\""));
  EXPECT_THAT(r.corps,
              HasSubstr("Total des produits : 1 050 000 F ; total des charges : 530 000 F."_fr));
  EXPECT_THAT(r.corps, Not(HasSubstr("Aucun produit ni aucune charge")));

  // The eight latest entries, by date then id, newest first.
  const std::vector<int64_t> attendues = {ids[9], ids[8], ids[7], ids[6],
                                          ids[5], ids[4], ids[3], ids[2]};
  // Ten entries for eight rows: ids 0 and 1 drop out, while id 2, of the same date, stays as the
  // highest of the three transfers.
  std::vector<std::string> vues = captures(r.corps, "<tr data-ecriture=\"(\\d+)\">");
  std::vector<std::string> attendues_txt;
  for (auto id : attendues) attendues_txt.push_back(std::to_string(id));
  EXPECT_THAT(vues, ElementsAreArray(attendues_txt));
  EXPECT_THAT(r.corps, HasSubstr("Prestation &lt;comptant&gt; &amp; co"));
  // The amount of a row is the total of one side of the entry, here 1 000 000 + 180 000 for the
  // invoice.
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">1 180 000</td>"_fr));

  const std::string texte = test::texte_html(r.corps);
  EXPECT_THAT(texte, HasSubstr("<strong class=\"nombre\">6</strong> écriture(s) en brouillard"));
  // VAT of March: 9 000 collected, nothing deductible.
  EXPECT_THAT(texte, HasSubstr("TVA de Mars 2026"));
  EXPECT_THAT(texte, HasSubstr("<dt>TVA collectée</dt><dd class=\"montant\">9 000</dd>"_fr));
  EXPECT_THAT(texte, HasSubstr("<dt>TVA due</dt><dd class=\"montant fort\">9 000</dd>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/tva?annee=2026&amp;mois=3\""));
}

TEST_F(TableauDeBord, ExercicePasseSansBlocTva) {
  // Today, in March 2026, lies outside this year, so the VAT block has no current month to show.
  // The chart does not depend on today and keeps its twelve months.
  nouvel_exercice("2025-01-01", "2025-12-31");
  auto r = nav.get("/");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("Exercice 2025-2025"));
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"bloc-tva\"")));
  EXPECT_EQ(occurrences(r.corps, "class=\"barre serie-1\""), 12u);

  // Going back to the fiscal year the file started with brings the block back, which proves that
  // its absence came from the selected year.
  nav.post("/exercice-courant", {{"exercice_id", "1"}});
  EXPECT_THAT(nav.get("/").corps, HasSubstr("id=\"bloc-tva\""));
}

TEST_F(TableauDeBord, ExerciceDeJuilletAJuin) {
  nouvel_exercice("2025-07-01", "2026-06-30");
  auto r = nav.get("/");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(captures(r.corps, "text-anchor=\"middle\" fill=\"#1d2521\">([^<]*)</text>"),
              ElementsAre("juil.", "août", "sept.", "oct.", "nov.", "déc.", "janv.", "févr.",
                          "mars", "avr.", "mai", "juin"));
  // The small print under the months gives each calendar year once, so a year that runs from July
  // to June shows two.
  EXPECT_THAT(captures(r.corps, "font-size=\"10\">([^<]*)</text>"), ElementsAre("2025", "2026"));
  const auto series = lignes_series(r.corps);
  ASSERT_EQ(series.size(), 12u);
  EXPECT_EQ(series.front(), "Juillet 2025|0|0");
  EXPECT_EQ(series.back(), "Juin 2026|0|0");
  EXPECT_THAT(r.corps, HasSubstr("id=\"bloc-tva\""));  // 15 March 2026 lies in it
}

TEST_F(TableauDeBord, DossierSansExercice) {
  executer("DELETE FROM exercice");
  auto r = nav.get("/");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("Ce dossier n'a pas encore d'exercice."));
  EXPECT_THAT(r.corps, Not(HasSubstr("<svg")));
  // Pages that need a fiscal year still answer 200 and carry the notice themselves.
  for (const std::string chemin :
       {"/balance", "/balance?classe=4", "/grand-livre?compte=4", "/tva"}) {
    auto p = nav.get(chemin);
    EXPECT_EQ(p.statut, 200) << chemin;
    EXPECT_THAT(test::texte_html(p.corps), HasSubstr("Aucun exercice dans ce dossier.")) << chemin;
  }
  const Flash sans{"err", "Aucun exercice dans ce dossier : créez d'abord un exercice."};
  // A download or a form post has no page on which to show the notice, so both answer with a
  // redirect and the notice comes as a flash message.
  auto csv = nav.get("/balance.csv");
  EXPECT_EQ(csv.location, "/balance");
  EXPECT_THAT(nav.suivre(csv).flashes, ElementsAre(sans));
  EXPECT_THAT(nav.suivre(nav.post("/tva/centraliser", {{"annee", "2026"}, {"mois", "1"}})).flashes,
              ElementsAre(sans));
}

// ---- The chart helper ----

// The attributes of the bar rectangles, in drawing order.
struct Barre {
  // In SVG y grows downwards: y is the top of the bar and y + hauteur its bottom, for negative
  // amounts too.
  double y, hauteur;
};
// The pattern follows the order in which the chart writes the attributes: class, x, y, width,
// height. A rectangle written in another order would be missed, so the callers also check the
// number of bars.
std::vector<Barre> barres(const std::string& svg) {
  std::vector<Barre> v;
  const std::regex re(
      "<rect class=\"barre[^\"]*\" x=\"[^\"]*\" y=\"([^\"]*)\" width=\"[^\"]*\" "
      "height=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator();
       ++it)
    v.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return v;
}

// The list of what a new company still has to set up: each step leaves the list when done,
// and the list leaves the page once all four are.
TEST_F(TableauDeBord, ListeDeDemarrageJusquAuBout) {
  // The state of each step on the page, in the order of the list; "" once the list is gone.
  const auto etapes = [&] {
    const std::string corps = nav.suivre(nav.get("/")).corps;
    if (corps.find("id=\"liste-demarrage\"") == std::string::npos) return std::string();
    std::string etat;
    const std::regex motif("<li data-etape=\"([a-z]+)\" class=\"([a-z-]+)\">");
    for (std::sregex_iterator it(corps.begin(), corps.end(), motif), fin; it != fin; ++it)
      etat += (*it)[1].str() + "=" + (*it)[2].str() + ";";
    return etat;
  };
  const std::string corps = nav.suivre(nav.get("/")).corps;
  for (const auto* lien : {"/parametres", "/import", "/plan", "/paie/employes"})
    EXPECT_THAT(corps, HasSubstr("<a href=\"" + std::string(lien) + "\">")) << lien;
  struct Cas {
    std::string nom, sql, attendu;
  };
  // The cases run in this order on one company file, each adding to what the earlier ones left, so
  // they cannot be reordered or run alone.
  const std::vector<Cas> cas = {
      {"dossier de démonstration", "",
       "societe=a-faire;ouverture=a-faire;banque=a-faire;employes=a-faire;"},
      // The made-up register number of the demonstration does not count.
      {"société sans son propre RCCM",
       "UPDATE entreprise SET raison_sociale = 'Awa Services', ncc = '1234567A'",
       "societe=a-faire;ouverture=a-faire;banque=a-faire;employes=a-faire;"},
      {"société renseignée", "UPDATE entreprise SET rccm = 'CI-ABJ-2019-B-1', adresse = 'Plateau'",
       "societe=faite;ouverture=a-faire;banque=a-faire;employes=a-faire;"},
      {"compte bancaire créé",
       "INSERT INTO compte (numero, intitule, classe, systeme) VALUES ('52110', 'SGBCI', 5, 0)",
       "societe=faite;ouverture=a-faire;banque=faite;employes=a-faire;"},
      {"employé saisi", "INSERT INTO employe (matricule, nom) VALUES ('E1', 'Koné Awa')",
       "societe=faite;ouverture=a-faire;banque=faite;employes=faite;"},
      {"balance d'ouverture", "", ""},
  };
  // The first case changes nothing and checks the initial state. The last is recognised by its
  // name, because an opening balance is an entry written through the ledger service and not one
  // SQL statement; it debits 52110, the account created two cases before.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    if (c.nom == "balance d'ouverture")
      ecrire("AN", "2026-01-01", "À-nouveaux",
             {{"52110", 500'000, 0, "", std::nullopt}, {"101", 0, 500'000, "", std::nullopt}});
    else if (!c.sql.empty())
      executer(c.sql);
    EXPECT_EQ(etapes(), c.attendu);
  }
}

// A company without staff hides the list before its end; a reader can neither hide it nor see
// the button.
TEST_F(TableauDeBord, ListeDeDemarrageMasquee) {
  nav.creer_compte("lea", "lecture-mdp", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp");
  const std::string LISTE = "id=\"liste-demarrage\"";
  const std::string BOUTON = "action=\"/parametres/demarrage/masquer\"";
  auto page = lecteur.get("/");
  EXPECT_THAT(page.corps, HasSubstr(LISTE));
  EXPECT_THAT(page.corps, Not(HasSubstr(BOUTON)));
  // The answer is not looked at; the refusal shows in its effect, since the administrator still
  // finds the button on the next line.
  lecteur.post("/parametres/demarrage/masquer");
  EXPECT_THAT(nav.get("/").corps, HasSubstr(BOUTON));

  auto r = nav.post("/parametres/demarrage/masquer");
  EXPECT_EQ(r.location, "/");
  page = nav.suivre(r);
  EXPECT_EQ(page.flashes,
            (std::vector<test::Flash>{
                {"ok", "Liste de démarrage masquée : tout se règle depuis les Paramètres et le menu."}}));
  EXPECT_THAT(page.corps, Not(HasSubstr(LISTE)));
  // Hiding belongs to the company file, not to the session: the list is gone for the reader as
  // well.
  EXPECT_THAT(lecteur.get("/").corps, Not(HasSubstr(LISTE)));
}

TEST(Histogramme, BarresAutourDuZeroEtTextesEchappes) {
  web::Histogramme h;
  h.id = "g";
  h.titre = "Ventes <2026> & \"achats\"";
  h.description = "Ce qu'il faut savoir";
  h.categories = {"A & B", "C", "D"};
  h.etiquettes = {"a<", "c", "d"};
  // The second series has one value for three categories. The two missing ones count as 0 and
  // still get their bar and tooltip, hence six bars.
  h.series = {{"Produits", "#1f5f4a", {500, -250, 0}}, {"Charges'", "#d08a1c", {100}}};
  const std::string svg = web::histogramme_svg(h);

  EXPECT_THAT(
      svg, HasSubstr("<title id=\"g-titre\">Ventes &lt;2026&gt; &amp; &quot;achats&quot;</title>"));
  EXPECT_THAT(svg, HasSubstr("<desc id=\"g-desc\">Ce qu&#39;il faut savoir</desc>"));
  EXPECT_THAT(svg, HasSubstr("<title>A &amp; B — Charges&#39; : 100 F</title>"_fr));
  EXPECT_THAT(svg,
              HasSubstr("<title>C — Charges&#39; : 0 F</title>"_fr));  // missing value counts 0
  EXPECT_THAT(svg, HasSubstr(">a&lt;</text>"));
  EXPECT_THAT(svg, Not(HasSubstr("<2026>")));

  // Bars in order A-Produits, A-Charges, C-Produits, C-Charges, D-Produits, D-Charges. Positive
  // bars end on the zero line, negative ones start there; heights follow the amounts.
  const auto b = barres(svg);
  ASSERT_EQ(b.size(), 6u);
  // The first bar is positive, so its bottom edge gives the zero line that the others are measured
  // against.
  const double zero = b[0].y + b[0].hauteur;
  EXPECT_NEAR(b[1].y + b[1].hauteur, zero, 0.15);
  EXPECT_NEAR(b[2].y, zero, 0.15);
  // 250 is half of 500, and 100 a fifth of it. Multiplying a height also multiplies its rounding
  // error, so the tolerance is wider than for a plain position.
  EXPECT_NEAR(b[2].hauteur * 2, b[0].hauteur, 0.3);
  EXPECT_NEAR(b[1].hauteur * 5, b[0].hauteur, 0.5);
  EXPECT_EQ(b[4].hauteur, 0);
  // Round steps on the amount axis, grouped by thousands when they reach them.
  EXPECT_THAT(captures(svg, "<text x=\"[^\"]*\" y=\"[^\"]*\">([^<]*)</text>"),
              ElementsAre("-400", "-200", "0", "200", "400", "600"));
}

TEST(Histogramme, GraduationsEtMoisAbreges) {
  web::Histogramme h;
  h.categories = {"x"};
  // The axis climbs in steps of 5 000 000 up to the first one above 12 345 678, which is 15 000
  // 000. The pattern wants the tag to end right after y, which leaves out texts with further
  // attributes.
  h.series = {{"S", "#000", {12345678}}};
  EXPECT_THAT(captures(web::histogramme_svg(h), "<text x=\"[^\"]*\" y=\"[^\"]*\">([^<]*)</text>"),
              ElementsAre("0", "5 000 000"_fr, "10 000 000"_fr, "15 000 000"_fr));

  // With nothing but zeros the message is drawn, and the bar of zero height remains.
  h.series = {{"S", "#000", {0}}};
  h.message_vide = "Rien à montrer";
  const std::string vide = web::histogramme_svg(h);
  EXPECT_THAT(vide, HasSubstr(">Rien à montrer</text>"));
  EXPECT_EQ(barres(vide).size(), 1u);

  EXPECT_EQ(web::abreviation_mois(1), "janv.");
  EXPECT_EQ(web::abreviation_mois(8), "août");
  EXPECT_EQ(web::abreviation_mois(12), "déc.");
  // A month outside 1 to 12 gives an empty text rather than an error.
  EXPECT_EQ(web::abreviation_mois(0), "");
  EXPECT_EQ(web::abreviation_mois(13), "");
}

}  // namespace
