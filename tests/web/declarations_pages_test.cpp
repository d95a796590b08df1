// The declarations page and its four workbooks through the real server: a month of three
// employees (one without CNPS number, one with a spouse), the employer number form, the
// downloads read back by a real spreadsheet reader, and the refused periods.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "classeur_lu.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"

using test::operator""_fr;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

using test::lire_classeur;

// One sheet as rows: the number of rows, the bold rows (0-based) and the cells by reference.
struct Feuille {
  std::string nom;
  // The highest row number that holds a cell: blank rows inside the sheet count, those after the
  // last cell do not.
  int lignes = 0;
  // A row is listed as soon as one of its cells is bold.
  std::set<int> gras;
  // Keyed by spreadsheet reference such as "D21". The tests read it with at(), which throws on a
  // missing cell instead of creating an empty one.
  std::map<std::string, json> cellules;
  std::string fige;  // the first cell below the frozen rows, empty without any
};
std::vector<Feuille> feuilles(const json& lu) {
  std::vector<Feuille> res;
  for (const auto& f : lu["feuilles"]) {
    Feuille x;
    x.nom = f["nom"].get<std::string>();
    // Without frozen rows the value read is not a string, and fige stays empty.
    if (f["fige"].is_string()) x.fige = f["fige"].get<std::string>();
    for (const auto& c : f["cellules"]) {
      const std::string ref = c["ref"];
      // In "D21" the digits start after the column letters: "21" gives 21, less one is row 20. The
      // bold rows are therefore one lower than the row numbers in the references, while lignes
      // goes back to 21.
      const int ligne = std::stoi(ref.substr(ref.find_first_of("0123456789"))) - 1;
      x.lignes = std::max(x.lignes, ligne + 1);
      if (c["gras"].get<bool>()) x.gras.insert(ligne);
      x.cellules[ref] = c["valeur"];
    }
    res.push_back(std::move(x));
  }
  return res;
}

// Two employees with identical payslips for March 2026, so that totals in the workbooks are twice
// the amounts of one payslip. They differ in what is missing: Yao has a CNPS number and a spouse,
// Ama has neither, and both lack a birth date.
class DeclarationsWeb : public ::testing::Test {
 protected:
  DeclarationsWeb() : nav(serveur) {
    core::utils::fixer_aujourdhui("2026-03-20");
    nav.administrateur();
    auto c = serveur.dossier.con();
    // Without this number the workbook header shows a dash for the NCC, as NumeroEmployeur
    // expects.
    c.executer("UPDATE entreprise SET ncc = ''");
    // Adds an employee and a payslip written by hand, not computed by the payroll. The expected
    // totals are built from these amounts: 9450 + 16975 = 26425 for CNPS, 12000 + 2400 + 1800 =
    // 16200 for the tax side, 500 + 500 = 1000 for CMU, and 180000 gross for 150000 taxable plus
    // 30000 of transport.
    const auto employe = [&](const std::string& mat, const std::string& nom,
                             const std::string& cnps) {
      c.executer(
          "INSERT INTO employe (matricule, nom, num_cnps, sexe, salaire_base, date_naissance)"
          " VALUES (?, ?, ?, 'M', 150000, '')",
          {mat, nom, cnps});
      // Read before the payslip is inserted, because that insert produces an id of its own.
      const int64_t id = c.dernier_id();
      c.executer(
          "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its,"
          " cmu_sal, net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail)"
          " VALUES (?, 2026, 3, 180000, 150000, 9450, 12000, 500, 0, 16975, 500, 2400, 1800,"
          " '{\"prime_transport\": 30000, \"transport_impose\": 0, \"parts\": 1,"
          " \"cmu_personnes\": 1}')",
          {id});
      return id;
    };
    yao = employe("M1", "KOUASSI Yao", "C-1");
    ama = employe("M2", "N'GUESSAN Ama", "");
    // The spouse gets no payslip, yet counts as a person in the CMU file; this is the source of
    // the gap of one person on the page.
    c.executer(
        "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps)"
        " VALUES (?, 'C', 'KOUASSI', 'Awa', 'F', '1990-01-01', 'A-1')",
        {yao});
    // Nothing is committed before this point: the employees, payslips and spouse reach the server
    // together.
    c.commit();
  }
  // The date set by the constructor is not a member and would outlive the fixture, so the
  // destructor has to undo it for the tests that follow.
  ~DeclarationsWeb() override { core::utils::fixer_aujourdhui(""); }

  test::ServeurTest serveur;
  test::Navigateur nav;
  int64_t yao = 0;
  int64_t ama = 0;
};

TEST_F(DeclarationsWeb, PageDuMois) {
  // The month asked for is also that of the fixed date, 20 March 2026, which is why the later
  // request without parameters must show the same title.
  auto r = nav.get("/paie/declarations?annee=2026&mois=3");
  ASSERT_EQ(r.statut, 200);
  const std::string html = test::texte_html(r.corps);
  EXPECT_THAT(html, HasSubstr("Déclarations — Mars 2026"));
  EXPECT_THAT(html, HasSubstr("15/04/2026"));  // CNPS of a small employer: with the quarter
  EXPECT_THAT(html, HasSubstr("31/03/2027"));  // DISA
  EXPECT_THAT(html, HasSubstr("30 mai 2027"));
  EXPECT_THAT(html, HasSubstr("barème"));
  EXPECT_THAT(html, HasSubstr(">0,75</td>"));  // rates written the French way
  // The to-do lists link to the employee's page.
  EXPECT_THAT(
      html, HasSubstr("<a href=\"/paie/employes/" + std::to_string(ama) + "\">N'GUESSAN Ama</a>"));
  // Comes from the empty birth dates of the fixture.
  EXPECT_THAT(html, HasSubstr("DISA : date de naissance manquante"));
  // The CMU file counts the spouse: 3 persons against 2 on the payslips.
  EXPECT_THAT(html, HasSubstr("class=\"ecart\">1 000 F"_fr));
  EXPECT_THAT(html, HasSubstr("class=\"ecart-nul\">0 F"_fr));  // DGI

  // Default month: today's.
  EXPECT_THAT(test::texte_html(nav.get("/paie/declarations").corps),
              HasSubstr("Déclarations — Mars 2026"));
  // A month without payslips is shown, empty.
  r = nav.get("/paie/declarations?annee=2025&mois=7");
  // The period is valid even though no payslip exists, so the page answers 200 with a hint instead
  // of refusing.
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("générez d'abord la paie du mois"));
}

// One stored number, two forms that write it. The steps build on each other: saved from the
// declarations page, refused when too long, changed from the settings, kept when the field is
// absent there, then cleared from the declarations page.
TEST_F(DeclarationsWeb, NumeroEmployeur) {
  auto r = nav.post("/paie/declarations/employeur",
                    {{"num_cnps", "  1234567-A  "}, {"annee", "2026"}, {"mois", "3"}});
  // The redirect goes back to the period that was posted, so the user does not lose the month on
  // screen.
  EXPECT_EQ(r.location, "/paie/declarations?annee=2026&mois=3");
  r = nav.suivre(r);
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Numéro CNPS de l'employeur enregistré."}}));
  auto c = serveur.dossier.con();
  // The spaces around the number are removed before it is stored, and the audit line shows the
  // trimmed value as well.
  EXPECT_EQ(core::db::get_param(c, "num_cnps_employeur"), "1234567-A");
  EXPECT_EQ(c.valeur("SELECT detail FROM audit WHERE action = 'parametre' ORDER BY id DESC")
                .get<std::string>(),
            "N° CNPS employeur : 1234567-A");
  c.commit();

  // Too long: refused, nothing written.
  r = nav.suivre(nav.post("/paie/declarations/employeur",
                          {{"num_cnps", std::string(65, '9')}, {"annee", "2026"}, {"mois", "3"}}));
  // The check on the size must stop the test, since the next line reads the first element.
  ASSERT_EQ(r.flashes.size(), 1u);
  EXPECT_EQ(r.flashes[0].categorie, "err");
  auto c2 = serveur.dossier.con();
  EXPECT_EQ(core::db::get_param(c2, "num_cnps_employeur"), "1234567-A");

  // The settings page shows and saves the same value.
  EXPECT_THAT(nav.get("/parametres").corps,
              HasSubstr("name=\"num_cnps_employeur\" value=\"1234567-A\""));
  r = nav.suivre(nav.post("/parametres", {{"raison_sociale", "Kouamé & Fils SARL"},
                                          {"forme", "SARL"},
                                          {"num_cnps_employeur", " 7654321-B "}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Paramètres enregistrés."}}));
  EXPECT_EQ(core::db::get_param(c2, "num_cnps_employeur"), "7654321-B");
  EXPECT_THAT(nav.get("/paie/declarations?annee=2026&mois=3").corps, HasSubstr("7654321-B"));
  r = nav.post("/parametres", {{"raison_sociale", "Kouamé & Fils SARL"},
                               {"num_cnps_employeur", std::string(65, '9')}});
  // Unlike the form of the declarations page, which redirects with an error message, the settings
  // form is shown again with status 422, the typed value still in the field and the error tied to
  // it.
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(r.corps, HasSubstr("aria-describedby=\"erreur-num_cnps_employeur\""));
  EXPECT_THAT(r.corps, HasSubstr("value=\"" + std::string(65, '9') + "\""));
  EXPECT_EQ(core::db::get_param(c2, "num_cnps_employeur"), "7654321-B");
  EXPECT_EQ(c2.valeur("SELECT raison_sociale FROM entreprise"), "Kouamé & Fils SARL");
  // Saved without the field (an older form): the number stays.
  nav.post("/parametres", {{"raison_sociale", "Kouamé & Fils SARL"}, {"forme", "SARL"}});
  EXPECT_EQ(core::db::get_param(c2, "num_cnps_employeur"), "7654321-B");
  const auto entete =
      feuilles(lire_classeur(nav.get("/paie/declarations/etat301.xlsx?annee=2026").corps));
  ASSERT_EQ(entete.size(), 1u);
  EXPECT_EQ(entete[0].cellules.at("A2"), "Employeur : Kouamé & Fils SARL");

  // Empty clears it; the header of the workbooks then shows dashes.
  nav.post("/paie/declarations/employeur", {{"annee", "2026"}, {"mois", "3"}});
  // The post has no num_cnps field at all, and here that counts as empty and clears the number,
  // whereas the settings form leaves it alone when its field is absent.
  EXPECT_EQ(core::db::get_param(c2, "num_cnps_employeur"), "");
  const auto f =
      feuilles(lire_classeur(nav.get("/paie/declarations/etat301.xlsx?annee=2026").corps));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].cellules.at("A3"), "N° CNPS employeur : —   ·   NCC : —");
}

// Downloads the four workbooks first, checking headers, file names and the order of the sheets,
// then looks into their cells.
TEST_F(DeclarationsWeb, Telechargements) {
  struct Cas {
    std::string chemin, fichier;
    std::vector<std::string> feuilles;
  };
  const std::vector<Cas> cas = {
      {"/paie/declarations/cmu.xlsx?annee=2026&mois=3", "cotisation_CMU_2026-03.xlsx", {"CMU"}},
      {"/paie/declarations/mensuel.xlsx?annee=2026&mois=3",
       "declarations_CNPS_DGI_2026-03.xlsx",
       {"CNPS", "DGI", "Annexe ITS"}},
      {"/paie/declarations/disa.xlsx?annee=2026", "DISA_DASC_2026.xlsx", {"DISA", "DASC"}},
      {"/paie/declarations/etat301.xlsx?annee=2026", "etat_301_2026.xlsx", {"Etat 301"}},
  };
  {
    // The block ends the life of this connection before the first download. One employee gets a
    // hiring date, which the DISA check on F7 reads back.
    auto c = serveur.dossier.con();
    c.executer("UPDATE employe SET date_embauche = '2025-04-01' WHERE id = ?", {yao});
    c.commit();
  }
  // The sheets are kept by file name, so the names used in the lookups below must match those of
  // the table: operator[] would give an empty list for an unknown name, and indexing it would be
  // undefined.
  std::map<std::string, std::vector<Feuille>> lus;
  for (const auto& c : cas) {
    const auto r = nav.get(c.chemin);
    ASSERT_EQ(r.statut, 200) << c.chemin;
    EXPECT_EQ(r.entetes.find("Content-Type")->second,
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
                HasSubstr("attachment; filename=\"" + c.fichier + "\""));
    auto f = feuilles(lire_classeur(r.corps));
    std::vector<std::string> noms;
    for (const auto& x : f) noms.push_back(x.nom);
    EXPECT_EQ(noms, c.feuilles) << c.chemin;
    lus[c.fichier] = std::move(f);
  }
  const auto& cmu = lus["cotisation_CMU_2026-03.xlsx"][0];
  EXPECT_EQ(cmu.lignes, 4);  // headings, the two employees and the spouse
  EXPECT_EQ(cmu.gras, (std::set<int>{0}));
  // Row 3 is the spouse, placed right after her husband in row 2; "C" is the type stored in
  // ayant_droit.
  EXPECT_EQ(cmu.cellules.at("G3"), "C");
  EXPECT_EQ(cmu.fige, "A2");  // the headings stay in view

  const auto& mensuel = lus["declarations_CNPS_DGI_2026-03.xlsx"];
  EXPECT_EQ(mensuel[0].lignes, 21);
  // Counted from 0, so these are rows 1, 6, 12, 16 and 21 of the sheet; the last one holds the
  // total checked below.
  EXPECT_EQ(mensuel[0].gras, (std::set<int>{0, 5, 11, 15, 20}));
  // Employee and employer shares of both payslips: 2 x (9450 + 16975) = 52850.
  EXPECT_EQ(mensuel[0].cellules.at("D21"), 2 * 26425);
  EXPECT_EQ(mensuel[1].lignes, 19);
  EXPECT_EQ(mensuel[1].gras, (std::set<int>{0, 5, 14}));
  EXPECT_EQ(mensuel[1].cellules.at("C7"), "barème");
  // Tax withheld, fdfp and contrib_emp of both payslips: 2 x (12000 + 2400 + 1800) = 32400.
  EXPECT_EQ(mensuel[1].cellules.at("D15"), 2 * 16200);
  // The transport allowance of 30000, which is also the gap between gross and taxable pay, for two
  // employees.
  EXPECT_EQ(mensuel[1].cellules.at("B19"), 2 * 30000);
  EXPECT_EQ(mensuel[2].lignes, 4);
  // Row 4 follows the headings and the two employees: 2 x 150000 taxable, then 2 x 12000 of tax in
  // the next column.
  EXPECT_EQ(mensuel[2].cellules.at("G4"), 300000);
  EXPECT_EQ(mensuel[2].cellules.at("H4"), 24000);

  const auto& disa = lus["DISA_DASC_2026.xlsx"];
  EXPECT_EQ(disa[0].lignes, 10);  // header, headings, two employees, two totals rows
  EXPECT_EQ(disa[0].gras, (std::set<int>{0, 5, 8, 9}));
  EXPECT_EQ(disa[0].cellules.at("J9"), 300000);
  EXPECT_EQ(disa[0].cellules.at("B10"), 2);
  EXPECT_EQ(disa[1].cellules.at("A7"), "Mars 2026");
  // The hiring date is a date cell (read back as a date, not the text 01/04/2025); the title
  // block and the headings stay in view.
  EXPECT_EQ(disa[0].cellules.at("F7"), "2025-04-01");
  EXPECT_EQ(disa[0].fige, "A7");

  const auto& e301 = lus["etat_301_2026.xlsx"][0];
  EXPECT_EQ(e301.lignes, 9);
  EXPECT_EQ(e301.gras, (std::set<int>{0, 5, 8}));
  // 2 x 150000 of taxable pay, and in the next column 2 x 30000 of transport. Rows 7 and 8 are the
  // employees, row 9 the total.
  EXPECT_EQ(e301.cellules.at("M9"), 300000);
  EXPECT_EQ(e301.cellules.at("N9"), 60000);
  EXPECT_EQ(e301.fige, "A7");
}

// A missing, non-numeric, decimal or out-of-range year or month gets status 400 and one common
// message. Years 0 and 10000 lie just outside the accepted range, as does month 13; DISA and the
// 301 take a year alone.
TEST_F(DeclarationsWeb, PeriodesRefusees) {
  for (const std::string chemin :
       {"/paie/declarations/cmu.xlsx?annee=2026", "/paie/declarations/mensuel.xlsx?mois=3",
        "/paie/declarations/cmu.xlsx?annee=0&mois=3",
        "/paie/declarations/mensuel.xlsx?annee=10000&mois=3",
        "/paie/declarations/disa.xlsx?annee=0", "/paie/declarations/etat301.xlsx?annee=10000",
        "/paie/declarations/cmu.xlsx?annee=deux&mois=3",
        "/paie/declarations/mensuel.xlsx?annee=2026&mois=13", "/paie/declarations/disa.xlsx",
        "/paie/declarations/etat301.xlsx?annee=2026.5"}) {
    const auto r = nav.get(chemin);
    EXPECT_EQ(r.statut, 400) << chemin;
    EXPECT_THAT(r.corps, HasSubstr("en chiffres")) << chemin;
  }
}

// Each to-do entry links to the page of its own employee: a dependant whose first names hold
// " de ", two employees of the same name.
TEST_F(DeclarationsWeb, LiensDesFichesACompleter) {
  auto c = serveur.dossier.con();
  // The empty CNPS number puts the child on the to-do list. The link must lead to the parent's
  // page, as a dependant has none.
  c.executer(
      "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps)"
      " VALUES (?, 'E', 'KOUASSI', 'Marie de la Paix', 'F', '2015-01-01', '')",
      {yao});
  std::vector<int64_t> kone;
  // The two share a name and differ by number, so a link found by name would send both to one
  // page. Their birth date is filled in; the missing CNPS number is what lists them.
  for (const std::string mat : {"M3", "M4"}) {
    c.executer(
        "INSERT INTO employe (matricule, nom, num_cnps, sexe, salaire_base, date_naissance)"
        " VALUES (?, 'KONE Ali', '', 'M', 150000, '1980-01-01')",
        {mat});
    kone.push_back(c.dernier_id());
    c.executer(
        "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal,"
        " net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail)"
        " VALUES (?, 2026, 3, 150000, 150000, 0, 0, 500, 0, 0, 500, 0, 0, '{}')",
        {kone.back()});
  }
  c.commit();

  const auto r = nav.get("/paie/declarations?annee=2026&mois=3");
  ASSERT_EQ(r.statut, 200);
  const std::string lien_yao = "<a href=\"/paie/employes/" + std::to_string(yao) + "\">";
  EXPECT_THAT(r.corps, HasSubstr(lien_yao + "KOUASSI Marie de la Paix (enfant de KOUASSI Yao)"));
  for (const int64_t id : kone) {
    const std::string lien = "<a href=\"/paie/employes/" + std::to_string(id) + "\">KONE Ali";
    // Without CNPS number, then in the CMU file.
    const auto premier = r.corps.find(lien);
    ASSERT_NE(premier, std::string::npos) << id;
    // Searching from one character past the first hit proves a second link to the same employee.
    EXPECT_NE(r.corps.find(lien, premier + 1), std::string::npos) << id;
  }
  const auto debut = r.corps.find("id=\"a-completer\"");
  ASSERT_NE(debut, std::string::npos);
  // Cuts the page down to the to-do section, so a link to the employee list elsewhere does not
  // count. The closing quote in the searched text keeps links to a single employee from matching.
  const std::string a_faire = r.corps.substr(debut, r.corps.find("</section>", debut) - debut);
  EXPECT_THAT(a_faire, Not(HasSubstr("href=\"/paie/employes\"")));  // never the list
}

// A ceiling stored beyond any amount: the page and the downloads say so in French.
TEST_F(DeclarationsWeb, ParametreHorsLimites) {
  auto c = serveur.dossier.con();
  // 1e20 is a valid floating-point number but exceeds a 64-bit integer, which ends near 9.2e18.
  c.executer("UPDATE paie_param SET valeur = 1e20 WHERE cle = 'plafond_cnps_pf_at'");
  c.commit();
  const std::string attendu = "Paramètre de paie « plafond_cnps_pf_at » illisible";
  auto r = nav.get("/paie/declarations?annee=2026&mois=3");
  ASSERT_EQ(r.statut, 200);
  const std::string html = test::texte_html(r.corps);
  EXPECT_THAT(html, HasSubstr(attendu));
  EXPECT_THAT(html, HasSubstr("Déclarations — Mars 2026"));
  // The page itself stays readable with status 200, but offers no files, since the downloads that
  // need this ceiling answer 422.
  EXPECT_THAT(html, Not(HasSubstr("Fichiers à déposer")));
  for (const std::string chemin :
       {"/paie/declarations/mensuel.xlsx?annee=2026&mois=3",
        "/paie/declarations/disa.xlsx?annee=2026", "/paie/declarations/etat301.xlsx?annee=2026"}) {
    r = nav.get(chemin);
    EXPECT_EQ(r.statut, 422) << chemin;
    EXPECT_THAT(r.corps, HasSubstr(attendu)) << chemin;
  }
  EXPECT_EQ(nav.get("/paie/declarations/cmu.xlsx?annee=2026&mois=3").statut, 200);  // no ceiling

  // A rate whose contribution no longer fits an amount.
  c.executer("UPDATE paie_param SET valeur = 70000 WHERE cle = 'plafond_cnps_pf_at'");
  // The ceiling was first put back to 70000, otherwise its own error would still be reported. The
  // rate can be read as a number; it is the contribution computed from it that overflows, hence
  // another message.
  c.executer("UPDATE paie_param SET valeur = 1e300 WHERE cle = 'taux_cnps_at'");
  c.commit();
  r = nav.get("/paie/declarations?annee=2026&mois=3");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("cotisation hors limites"));
  r = nav.get("/paie/declarations/mensuel.xlsx?annee=2026&mois=3");
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(r.corps, HasSubstr("cotisation hors limites"));
}

}  // namespace
