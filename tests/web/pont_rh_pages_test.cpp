// The HR bridge pages through the real server, on the demonstration QARO RH database: the
// month's preview, the import with its recalculated payslips, posted months, departures,
// damaged or missing sources, bad forms and roles. The HR file is only ever read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../fixtures/ponts/empreinte.hpp"
#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/ponts.hpp"

using test::operator""_fr;

namespace fs = std::filesystem;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Pins today's date to 15 February 2026, so a page asked without a month, or with an unreadable
// one, must show February 2026.
struct Fevrier2026 : test::AujourdhuiFixe {
  Fevrier2026() : test::AujourdhuiFixe("2026-02-15") {}
};

const std::string MOIS_ILLISIBLE =
    "Indiquez l'année et le mois à importer en chiffres (par exemple 2026 et 1).";
const std::string ROLE_REFUSE = "Votre rôle ne permet pas cette action.";

// The part of `html` from the first `debut` to the next `fin` after it ("" when absent).
std::string entre(const std::string& html, const std::string& debut, const std::string& fin) {
  // The piece starts with `debut` itself and stops before `fin`. An absent `debut` gives "", which
  // fails a HasSubstr check but would let a Not(HasSubstr) check pass, so pair the latter with a
  // positive one.
  const auto p = html.find(debut);
  if (p == std::string::npos) return "";
  // The search starts at `debut`, so `fin` must not occur inside it. Without a `fin`, the piece
  // runs to the end of the page.
  const auto q = html.find(fin, p);
  return html.substr(p, q == std::string::npos ? std::string::npos : q - p);
}

// The text of an HTML piece, its tags removed.
std::string sans_balises(const std::string& html) {
  // Nothing replaces a tag, so the texts on both sides of it are joined and an expected sentence
  // can span several elements.
  return std::regex_replace(html, std::regex("<[^>]*>"), "");
}

// Each test gets its own server, an administrator's session and a freshly written HR file, whose
// fingerprint is taken before the test and compared after it. The helpers act through the pages as
// a browser would, or open the company file directly to check what was committed.
class PontRhPages : public ::testing::Test {
 protected:
  PontRhPages() : nav(serveur) {
    // HOME leads into the test's own folder, so the search for an HR database cannot find one
    // belonging to the machine running the tests. SourceAbsenteOuIllisible expects this very
    // folder among the places searched.
    setenv("HOME", (serveur.dossier.dir / "maison").c_str(), 1);
    unsetenv("QARO_RH_DB");
    unsetenv("APPDATA");
    nav.administrateur();
    // The demonstration data is written for 2026, the year of the fixed date and of the months the
    // tests ask for.
    rh = services::ponts::ecrire_demo_rh(serveur.dossier.dir / "rh", 2026);
    // The fingerprint has to come after the writing of the file and before the first request that
    // could open it.
    empreinte.emplace(rh);
  }
  // Runs after each test, even one that stopped on a failed ASSERT. The members are still alive
  // here, so the HR file can still be read. EXPECT is needed because the ASSERT macros cannot be
  // used in a destructor.
  ~PontRhPages() override {
    EXPECT_TRUE(test::ponts::Empreinte(rh) == *empreinte) << "the HR file was written";
  }

  // Goes through the real form, so `chemin` must be a readable HR database; use configurer_perimee
  // for other paths. A failed ASSERT leaves only this helper, and the calling test continues.
  void configurer(const std::string& chemin) {
    auto r = nav.suivre(nav.post("/ponts/config", {{"qf", ""}, {"at", ""}, {"rh", chemin}}));
    ASSERT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Chemins des ponts enregistrés."}}));
  }
  // A saved path that no longer leads to an HR database (the file moved or was replaced since):
  // the bridges' form refuses such a path, so it is written as it would have been saved.
  void configurer_perimee(const std::string& chemin) {
    // Written over a separate connection, so without the commit the server would not see the new
    // path.
    auto c = serveur.dossier.con();
    core::db::set_param(c, "pont_rh_chemin", chemin);
    c.commit();
  }
  // Amounts are typed as a user would, spaces included. The transport allowance is fixed at 30000,
  // which enters the gross: a base of 400 000 gives a payslip of 430 000. The id is found again by
  // name, so a test must not create two employees with the same one.
  int64_t creer(const std::string& nom, const std::string& salaire,
                const std::string& parts = "1") {
    auto r = nav.suivre(nav.post("/paie/employes/nouveau", {{"nom", nom},
                                                            {"salaire_base", salaire},
                                                            {"prime_transport", "30000"},
                                                            {"parts", parts},
                                                            {"actif", "1"}}));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Employé créé."}}));
    return nombre("SELECT id FROM employe WHERE nom = ?", {nom});
  }
  // `action` is the last part of the address: "generer" makes the month's payslips,
  // "comptabiliser" posts them. The year is 2026 throughout.
  test::Reponse mois(const std::string& action, const std::string& m = "2") {
    return nav.suivre(nav.post("/paie/" + action, {{"annee", "2026"}, {"mois", m}}));
  }
  test::Reponse importer(const std::string& m = "2", bool parts = true) {
    test::Champs champs = {{"annee", "2026"}, {"mois", m}};
    // An unticked box is left out of the form altogether, as a browser does, instead of being sent
    // as 0.
    if (parts) champs.emplace_back("parts", "1");
    return nav.suivre(nav.post("/paie/rh/importer", champs));
  }
  // The preview page, entities decoded.
  std::string apercu(const std::string& requete = "?annee=2026&mois=2") {
    auto r = nav.get("/paie/rh" + requete);
    EXPECT_EQ(r.statut, 200) << requete;
    // Decoding also turns "&amp;" in links into "&", so links are expected in that form here,
    // unlike in a raw body. Tags are kept.
    return test::texte_html(r.corps);
  }
  nlohmann::json valeur(const std::string& sql, const core::db::Params& p = {}) {
    // A new connection for each reading: the value returned is one the server has committed, not
    // something pending in its own transaction.
    auto c = serveur.dossier.con();
    return c.valeur(sql, p);
  }
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return valeur(sql, p).get<int64_t>();
  }
  void executer(const std::string& sql) {
    auto c = serveur.dossier.con();
    c.executer(sql);
    c.commit();
  }
  // Nothing of the HR file has reached the company file.
  void rien_ecrit(int64_t employes) {
    // `employes` is the number of records the test created by hand. Any more would have come from
    // the HR file.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), employes);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe WHERE source_rh <> ''"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit"), 0);
    // The import's audit entry must be missing too: a preview or a refused import leaves no trace
    // of an import.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'pont_rh'"), 0);
  }

  // The order of these members matters: the date is fixed before the server starts, and the server
  // exists before the browser built on it. Destruction goes the other way round.
  Fevrier2026 aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
  fs::path rh;
  std::optional<test::ponts::Empreinte> empreinte;
};

// Walks through the preview from February to April with two hand-made employees, one known to the
// HR file and one not, then checks that none of these readings wrote anything.
TEST_F(PontRhPages, ApercuDuMoisSansRienEcrire) {
  creer("KOUASSI Jean-Marc", "400 000");  // matched by name
  creer("MANUEL Paul", "150 000");        // unknown to the HR file
  configurer(rh.string());
  // This is the raw body, not decoded by apercu, hence the "&amp;" in the link.
  EXPECT_THAT(nav.get("/paie?annee=2026&mois=2").corps,
              HasSubstr("href=\"/paie/rh?annee=2026&amp;mois=2\""));

  const std::string page = apercu("");  // today's month
  EXPECT_THAT(page, HasSubstr("Import QARO RH — Février 2026"));
  EXPECT_THAT(page, HasSubstr(rh.string()));
  // Cuts out one employee's row, so that an amount or label found in it cannot come from a
  // colleague's.
  const auto ligne = [&](const std::string& matricule) {
    return entre(page, "data-matricule=\"" + matricule + "\"", "</tr>");
  };
  const std::string kouassi = ligne("M001");
  EXPECT_THAT(kouassi, HasSubstr("Mettre à jour"));
  EXPECT_THAT(kouassi, HasSubstr("par nom"));
  EXPECT_THAT(kouassi, HasSubstr("Salaire de base : 400 000 → 450 000"_fr));
  EXPECT_THAT(kouassi, HasSubstr("Parts fiscales : 3"));
  // KOUASSI was the first employee created in a new database, hence the id 1.
  EXPECT_THAT(kouassi, HasSubstr("href=\"/paie/employes/1\""));
  EXPECT_THAT(kouassi, HasSubstr("Marié(e) : si le conjoint est sans emploi"));
  // The tags are removed because the labels and amounts expected below are compared as continuous
  // text. KOUASSI's row keeps them for the check of its link.
  const std::string diallo = sans_balises(ligne("M002"));
  EXPECT_THAT(diallo, HasSubstr("Créer"));
  // A benefit in kind takes two items that cancel out: +20 000 makes it taxable, -20 000 takes it
  // back out of the cash paid.
  EXPECT_THAT(diallo, HasSubstr("Avantages en nature (valeur imposable) : +20 000"_fr));
  EXPECT_THAT(
      diallo,
      HasSubstr("Avantages en nature (non versés en espèces) : -20 000 (non imposable)"_fr));
  EXPECT_THAT(diallo, HasSubstr("Travailleur étranger : vérifier s'il relève du taux de "
                                "contribution employeur « expatrié »."));
  EXPECT_THAT(diallo, HasSubstr("Absence pour maladie (allocation selon l'ancienneté, CCI art. "
                                "29) du 10/02 au 12/02 : maintien ou retenue de salaire à "
                                "décider, non automatisé."));
  const std::string bamba = sans_balises(ligne("M003"));
  EXPECT_THAT(bamba, HasSubstr("Créer"));
  EXPECT_THAT(bamba, HasSubstr("Heures supplémentaires majorées (10 h) : +35 000"_fr));
  // Both deductions follow the same daily rate of about 7 692.3: two days make 15 384.6, rounded
  // to 15 385, and three days make 23 076.9, rounded to 23 077.
  EXPECT_THAT(bamba, HasSubstr("Congé sans solde : 2 jour(s) ouvrable(s) : -15 385"_fr));
  EXPECT_THAT(bamba, HasSubstr("Mise à pied disciplinaire : 3 jour(s) : -23 077"_fr));
  EXPECT_THAT(bamba, HasSubstr("Parts fiscales : 2,5"));
  EXPECT_THAT(ligne("M004"), HasSubstr("N'GUESSAN Rose"));
  EXPECT_THAT(entre(page, "id=\"hors-rh\"", "</section>"), HasSubstr("MANUEL Paul"));
  // The leaver goes on 31 March, so nobody is to be deactivated in February.
  EXPECT_THAT(page, Not(HasSubstr("id=\"a-desactiver\"")));
  // The import form of an administrator, parts ticked by default.
  EXPECT_THAT(page, HasSubstr("action=\"/paie/rh/importer\""));
  EXPECT_THAT(page, HasSubstr("name=\"parts\" value=\"1\" checked"));

  // Parts left alone: none computed, the box unticked, the neighbouring months keep it.
  const std::string sans_parts = apercu("?annee=2026&mois=2&parts=0");
  EXPECT_THAT(sans_parts, Not(HasSubstr("Parts fiscales : 2,5")));
  // The closing bracket right after the value proves that "checked" is absent.
  EXPECT_THAT(sans_parts, HasSubstr("name=\"parts\" value=\"1\">"));
  EXPECT_THAT(sans_parts, HasSubstr("href=\"/paie/rh?annee=2026&mois=3&parts=0\""));

  // March: the leaver's severance is to be handled; April: she is to be deactivated once
  // her payroll record exists.
  EXPECT_THAT(apercu("?annee=2026&mois=3"),
              HasSubstr("Sortie le 31/03/2026 (licenciement) : indemnités calculées par QARO RH à "
                        "porter sur le dernier bulletin selon leur régime fiscal et social — "
                        "Indemnité compensatrice de préavis 720 000 F ; Indemnité de licenciement "
                        "850 000 F ; Indemnité compensatrice de congés 210 000 F."_fr));
  // Created by hand, since no import has run: the April page can only propose to deactivate
  // someone who has a record here.
  creer("N'GUESSAN Rose", "320 000");
  const std::string avril = apercu("?annee=2026&mois=4");
  EXPECT_THAT(avril, Not(HasSubstr("data-matricule=\"M004\"")));
  const std::string sortis = entre(avril, "id=\"a-desactiver\"", "</section>");
  EXPECT_THAT(sortis, HasSubstr("M004"));
  EXPECT_THAT(sortis, HasSubstr("N'GUESSAN Rose"));
  EXPECT_THAT(sortis, HasSubstr("31/03/2026"));
  // An out-of-range month falls back on today's.
  EXPECT_THAT(apercu("?annee=x&mois=13"), HasSubstr("Import QARO RH — Février 2026"));

  // The three are KOUASSI, MANUEL and N'GUESSAN, all created by the test itself.
  rien_ecrit(3);
}

// Covers first an HR database that was never configured, then saved paths that lead to nothing, to
// another database and to a plain text file. The page must explain itself, and the import must
// fail with an error while writing nothing.
TEST_F(PontRhPages, SourceAbsenteOuIllisible) {
  // Nothing configured and nothing found: an information, no error, no import form.
  EXPECT_THAT(nav.get("/paie").corps, Not(HasSubstr("id=\"lien-rh\"")));
  std::string page = apercu();
  EXPECT_THAT(page,
              HasSubstr("Base QARO RH introuvable sur cet ordinateur (aucun emplacement connu)"));
  EXPECT_THAT(page, HasSubstr("href=\"/ponts\""));
  // Having no HR database is a normal situation, so the page must not present it as an alert.
  EXPECT_THAT(page, Not(HasSubstr("role=\"alert\"")));
  EXPECT_THAT(page, Not(HasSubstr("action=\"/paie/rh/importer\"")));
  // An import asked all the same says where the HR database was looked for.
  auto sans = importer();
  // ASSERT, because the lines below read the first message and would go out of bounds on an empty
  // list.
  ASSERT_EQ(sans.flashes.size(), 1u);
  EXPECT_EQ(sans.flashes[0].categorie, "err");
  EXPECT_THAT(sans.flashes[0].message,
              HasSubstr("Aucune base QARO RH trouvée. Emplacements cherchés : "));
  EXPECT_THAT(
      sans.flashes[0].message,
      HasSubstr((serveur.dossier.dir / "maison" / "QaroRH" / "data" / "qaro_rh.db").string()));

  // This path is never created. The two below exist: one is not a database at all, the other is a
  // valid one without an employee table.
  const auto nulle = serveur.dossier.dir / "nulle" / "qaro_rh.db";
  const auto texte = serveur.dossier.dir / "texte.db";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // its fingerprint is taken.
  std::ofstream(texte) << "pas une base de données";
  const auto autre = serveur.dossier.dir / "autre.db";
  test::ponts::ecrire_base(autre, "CREATE TABLE devis (id INTEGER PRIMARY KEY);");
  // The fixture watches only the demonstration file, so these two sources need fingerprints of
  // their own.
  const auto empreinte_texte = test::ponts::Empreinte(texte);
  const auto empreinte_autre = test::ponts::Empreinte(autre);
  struct Cas {
    fs::path chemin;
    std::string montre;  // what the page shows
    std::string flash;   // the import's error, "" to check only that there is one
  };
  for (const auto& cas : std::vector<Cas>{
           {nulle, "Base QARO RH introuvable sur cet ordinateur : <code>" + nulle.string(),
            "Aucune base QARO RH trouvée à l'emplacement enregistré : " + nulle.string() + "."},
           {autre,
            "Cette base ne ressemble pas à une base QARO RH (table des salariés introuvable).",
            "Cette base ne ressemble pas à une base QARO RH (table des salariés introuvable)."},
           {texte, "role=\"alert\"", ""}}) {
    SCOPED_TRACE(cas.chemin.string());
    // The form gives one message for every path that is not an HR database.
    EXPECT_EQ(nav.suivre(nav.post("/ponts/config",
                                  {{"qf", ""}, {"at", ""}, {"rh", cas.chemin.string()}}))
                  .flashes,
              (std::vector<Flash>{{"err", "Aucune base QARO RH lisible à ce chemin."}}));
    // The form has just refused this path, so it is put straight into the settings to reach the
    // page and the import with it.
    configurer_perimee(cas.chemin.string());
    page = apercu();
    EXPECT_THAT(page, HasSubstr(cas.montre));
    EXPECT_THAT(page, Not(HasSubstr("id=\"apercu-rh\"")));
    auto r = importer();
    EXPECT_EQ(r.chemin, "/paie?annee=2026&mois=2");
    ASSERT_EQ(r.flashes.size(), 1u);
    EXPECT_EQ(r.flashes[0].categorie, "err");
    // For the text file the wording is left open; that the message is an error and not empty is
    // still checked.
    if (!cas.flash.empty()) {
      EXPECT_EQ(r.flashes[0].message, cas.flash);
    }
    EXPECT_FALSE(r.flashes[0].message.empty());
  }
  EXPECT_TRUE(test::ponts::Empreinte(texte) == empreinte_texte);
  EXPECT_TRUE(test::ponts::Empreinte(autre) == empreinte_autre);
  rien_ecrit(0);
}

// The payslips are generated before the import, so that there is one to recalculate. The same
// import is then run again to prove that it updates instead of duplicating.
TEST_F(PontRhPages, ImportDuMoisRecalculeEtSeRejoue) {
  const int64_t kouassi = creer("KOUASSI Jean-Marc", "400 000");
  creer("MANUEL Paul", "150 000");
  configurer(rh.string());
  // Only KOUASSI and MANUEL exist at this point, so they alone get a February payslip.
  mois("generer");
  const auto brut = [&](int64_t eid) {
    return nombre("SELECT brut FROM bulletin WHERE employe_id = ? AND annee = 2026 AND mois = 2",
                  {eid});
  };
  const int64_t manuel = nombre("SELECT id FROM employe WHERE nom = 'MANUEL Paul'");
  // 400 000 of base salary plus the 30 000 transport allowance given by creer.
  ASSERT_EQ(brut(kouassi), 430000);
  const int64_t brut_manuel = brut(manuel);

  // M002, M003 and M004 are created and M001 is matched by name. The five items are DIALLO's two
  // for the benefit in kind and BAMBA's overtime, unpaid leave and suspension. One payslip is
  // recalculated, because the new employees have none yet and MANUEL is unknown to the HR file.
  auto r = importer();
  EXPECT_EQ(r.chemin, "/paie?annee=2026&mois=2");
  EXPECT_EQ(
      r.flashes,
      (std::vector<Flash>{{"ok",
                           "QARO RH → paie de Février 2026 : 3 fiche(s) créée(s), 1 mise(s) à "
                           "jour, 5 élément(s) variable(s), 1 bulletin(s) recalculé(s)."}}));
  // The matched record follows the HR file, and so does its payslip; the manual one stays.
  EXPECT_EQ(valeur("SELECT salaire_base FROM employe WHERE id = ?", {kouassi}), 450000);
  EXPECT_EQ(valeur("SELECT source_rh FROM employe WHERE id = ?", {kouassi}), "M001");
  EXPECT_EQ(valeur("SELECT parts FROM employe WHERE id = ?", {kouassi}), 3.0);
  // The gross rises by 100 000, of which the new base salary explains only 50 000: the rest comes
  // from other pay lines.
  EXPECT_EQ(brut(kouassi), 530000);
  EXPECT_EQ(brut(manuel), brut_manuel);
  EXPECT_EQ(valeur("SELECT source_rh FROM employe WHERE id = ?", {manuel}), "");
  // The two created by hand plus the three from the HR file.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 5);
  EXPECT_EQ(valeur("SELECT nom || '|' || parts || '|' || source_rh FROM employe WHERE matricule = "
                   "'M003'"),
            "BAMBA Issouf|2.5|M003");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable WHERE source = 'rh' AND annee = 2026 AND "
                   "mois = 2"),
            5);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit WHERE source = 'rh'"), 3);
  EXPECT_EQ(valeur("SELECT detail FROM audit WHERE action = 'pont_rh'"),
            "2026-02 : 3 créé(s), 1 mis à jour, 5 variable(s)");
  // The payroll book shows the new figures.
  EXPECT_THAT(r.corps, HasSubstr("530 000"_fr));

  // Replayed: the same items, every matched employee updated, nothing duplicated.
  r = importer();
  EXPECT_EQ(
      r.flashes,
      (std::vector<Flash>{{"ok",
                           "QARO RH → paie de Février 2026 : 0 fiche(s) créée(s), 4 mise(s) à "
                           "jour, 5 élément(s) variable(s), 1 bulletin(s) recalculé(s)."}}));
  // Still five of each: the second import found the records and items of the first. It again
  // recalculated a single payslip, as none was generated for the new employees in between.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 5);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 5);
  // KOUASSI was matched by name in the first preview; the number stored by the import now makes
  // the link.
  EXPECT_THAT(apercu(), HasSubstr("lié à QARO RH"));
}

// February is imported, generated and posted, in that order, then imported again: the posted month
// must stay frozen, while April, not posted, still takes the changes.
TEST_F(PontRhPages, PaieComptabiliseeEtSortiesDuMois) {
  configurer(rh.string());
  importer();
  mois("generer");
  // One payslip for each of the four HR employees; there is no hand-made employee in this test.
  ASSERT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE mois = 2"), 4);
  ASSERT_EQ(mois("comptabiliser").flashes,
            (std::vector<Flash>{{"ok", "Écriture de paie générée (brouillard)."}}));

  // A posted month: every employee is left as he is and named.
  executer("UPDATE employe SET poste = 'à la main' WHERE matricule = 'M001'");
  const std::string page = apercu();
  EXPECT_THAT(entre(page, "data-matricule=\"M001\"", "</tr>"), HasSubstr("Comptabilisé"));
  auto r = importer();
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{
                {"ok",
                 "QARO RH → paie de Février 2026 : 0 fiche(s) créée(s), 0 mise(s) à jour, 0 "
                 "élément(s) variable(s), 0 bulletin(s) recalculé(s)."},
                {"err",
                 "Paie déjà comptabilisée, laissée telle quelle pour : BAMBA Issouf, DIALLO "
                 "Aminata, KOUASSI Jean-Marc, N'GUESSAN Rose."}}));
  EXPECT_EQ(valeur("SELECT poste FROM employe WHERE matricule = 'M001'"), "à la main");

  // April: the March leaver is deactivated and counted.
  r = importer("4");
  EXPECT_EQ(r.chemin, "/paie?annee=2026&mois=4");
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"ok",
                                 "QARO RH → paie de Avril 2026 : 0 fiche(s) créée(s), 3 mise(s) à "
                                 "jour, 2 élément(s) variable(s), 0 bulletin(s) recalculé(s), 1 "
                                 "salarié(s) sorti(s) désactivé(s)."}}));
  // The leaver's record is kept and only made inactive, which also takes her off the list checked
  // below.
  EXPECT_EQ(valeur("SELECT actif FROM employe WHERE matricule = 'M004'"), 0);
  EXPECT_THAT(apercu("?annee=2026&mois=4"), Not(HasSubstr("id=\"a-desactiver\"")));
}

// Two independent limits of one import: tax shares left alone on request, and payslips that cannot
// be recalculated for the company's country although the records themselves are updated.
TEST_F(PontRhPages, SansPartsEtPackEnPreparation) {
  const int64_t kouassi = creer("KOUASSI Jean-Marc", "400 000", "1,5");
  configurer(rh.string());
  // Has to come before the change of country: once the company is in Senegal, the payroll
  // calculation is refused.
  mois("generer");
  // Without the box the parts stay, and new records get 1.
  executer("UPDATE entreprise SET pays = 'SN'");
  auto r = importer("2", false);
  // One message for the records imported, one for the failed calculation: the second does not undo
  // the first.
  ASSERT_EQ(r.flashes.size(), 2u);
  EXPECT_EQ(r.flashes[0],
            (Flash{"ok",
                   "QARO RH → paie de Février 2026 : 3 fiche(s) créée(s), 1 mise(s) à jour, 5 "
                   "élément(s) variable(s), 0 bulletin(s) recalculé(s)."}));
  // The records are in, but the payslips were not recalculated.
  EXPECT_EQ(r.flashes[1].categorie, "err");
  EXPECT_THAT(r.flashes[1].message, HasSubstr("Pack paie Sénégal en préparation"));
  // With the box ticked these would have become 3 and 2.5, as in ImportDuMoisRecalculeEtSeRejoue.
  EXPECT_EQ(valeur("SELECT parts FROM employe WHERE id = ?", {kouassi}), 1.5);
  EXPECT_EQ(valeur("SELECT parts FROM employe WHERE matricule = 'M003'"), 1.0);
  EXPECT_EQ(valeur("SELECT salaire_base FROM employe WHERE id = ?", {kouassi}), 450000);
  // The record already has the new salary of 450 000, but the payslip keeps the gross made from
  // 400 000 plus 30 000.
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ?", {kouassi}), 430000);
}

TEST_F(PontRhPages, SansMatriculeIgnoreEtAncienneVersionSignalee) {
  // An older HR file without the transport column, and an employee without a number.
  const auto ancien = serveur.dossier.dir / "ancien" / "qaro_rh.db";
  fs::create_directories(ancien.parent_path());
  // The changes are made to a copy, since altering the demonstration file itself would fail the
  // fixture's final check.
  fs::copy_file(rh, ancien);
  {
    // The block closes this connection before the fingerprint is taken, so that the test's own
    // writing is over by then.
    auto c = core::db::Connexion::ouvrir(ancien.string(), 1000);
    c.script(
        "ALTER TABLE employe DROP COLUMN prime_transport;"
        "INSERT INTO employe (id, matricule, nom, prenoms, statut, date_entree, salaire_base) "
        "VALUES (5, '', 'YAO', 'Serge', 'actif', '2024-01-01', 150000);");
    c.commit();
  }
  // Taken after the test's changes: from here on only the server could alter the file.
  const test::ponts::Empreinte avant(ancien);
  configurer(ancien.string());
  const std::string page = apercu();
  EXPECT_THAT(entre(page, "id=\"rh-alertes\"", "</section>"),
              HasSubstr("Cette version de QARO RH ne distingue pas la prime de transport"));
  const std::string yao = sans_balises(entre(page, "data-matricule=\"\"", "</tr>"));
  EXPECT_THAT(yao, HasSubstr("YAO Serge"));
  EXPECT_THAT(yao, HasSubstr("Ignoré"));
  EXPECT_THAT(yao, HasSubstr("Matricule absent dans QARO RH"));

  auto r = importer();
  ASSERT_EQ(r.flashes.size(), 1u);
  // Four of the five HR employees are created, the one without a number being left out. The
  // leading ": " keeps a count such as 14 from matching.
  EXPECT_THAT(r.flashes[0].message, HasSubstr(": 4 fiche(s) créée(s), 0 mise(s) à jour"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe WHERE nom LIKE 'YAO%'"), 0);
  EXPECT_TRUE(test::ponts::Empreinte(ancien) == avant);
}

// The preview falls back on today's month when it cannot read the one asked, but the import
// writes, so it must refuse instead of guessing. The cases cover a missing field, words, a
// decimal, values out of range and empty fields.
TEST_F(PontRhPages, MoisIllisibleRefuse) {
  configurer(rh.string());
  for (const auto& champs : std::vector<test::Champs>{{{"mois", "2"}},
                                                      {{"annee", "2026"}},
                                                      {{"annee", "deux mille"}, {"mois", "2"}},
                                                      {{"annee", "2026"}, {"mois", "1,5"}},
                                                      {{"annee", "2026"}, {"mois", "13"}},
                                                      {{"annee", "2026"}, {"mois", "0"}},
                                                      {{"annee", "0"}, {"mois", "2"}},
                                                      {{"annee", ""}, {"mois", ""}}}) {
    auto r = nav.suivre(nav.post("/paie/rh/importer", champs));
    EXPECT_EQ(r.chemin, "/paie/rh");
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", MOIS_ILLISIBLE}}));
  }
  rien_ecrit(0);
}

// The read-only and data-entry roles may see the preview but not import, while an accountant may
// do both.
TEST_F(PontRhPages, RolesLectureEtSaisieLisentSansImporter) {
  configurer(rh.string());
  for (const std::string role : {"lecture", "saisie"}) {
    SCOPED_TRACE(role);
    // Created from the administrator's session. The role's name also serves as the login.
    nav.creer_compte(role, role + "-mdp", role);
    // A second browser with a session of its own, so that `nav` stays logged in as administrator
    // for the next account.
    test::Navigateur autre(serveur);
    autre.connexion(role, role + "-mdp");
    auto r = autre.get("/paie/rh?annee=2026&mois=2");
    EXPECT_EQ(r.statut, 200);
    EXPECT_THAT(r.corps, HasSubstr("data-matricule=\"M003\""));
    EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/paie/rh/importer\"")));
    // Hiding the form is not enough: the request is sent directly to prove that the server itself
    // checks the role.
    r = autre.suivre(autre.post("/paie/rh/importer", {{"annee", "2026"}, {"mois", "2"}}));
    EXPECT_EQ(r.chemin, "/");
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", ROLE_REFUSE}}));
  }
  // Has to come before the accountant's import, which does create employees.
  rien_ecrit(0);

  nav.creer_compte("kofi", "kofi-mdp", "comptable");
  test::Navigateur comptable(serveur);
  comptable.connexion("kofi", "kofi-mdp");
  EXPECT_THAT(comptable.get("/paie/rh").corps, HasSubstr("action=\"/paie/rh/importer\""));
  auto r = comptable.suivre(
      comptable.post("/paie/rh/importer", {{"annee", "2026"}, {"mois", "2"}, {"parts", "1"}}));
  ASSERT_EQ(r.flashes.size(), 1u);
  EXPECT_EQ(r.flashes[0].categorie, "ok");
  // M001 to M004, all created by this import, as the company had no employee before it.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 4);
}

}  // namespace
