// The monthly deadline board across company files: what each row says for a month, the rows
// a user may see, and query arguments that are not usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/cabinet.hpp"
#include "services/declarations.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using services::cabinet::LigneEcheancier;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using test::AujourdhuiFixe;

rirudu::Exercice premier_exercice(core::db::Connexion& c) {
  return *rirudu::lire_exercice(c, c.valeur("SELECT MIN(id) FROM exercice").get<int64_t>());
}

// Four company files besides the default one, each showing one case of the board:
//   a.db  its only fiscal year is closed;
//   b.db  its open year ended on 2025-12-31;
//   c.db  March 2026 has VAT, its centralisation, three payslips of which one is posted;
//   d.db  a file listed as a company file but whose tables cannot be read.
class Echeancier : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(core::db::creer_dossier("A"), "a.db");
    ASSERT_EQ(core::db::creer_dossier("B"), "b.db");
    ASSERT_EQ(core::db::creer_dossier("C"), "c.db");
    {
      auto c = serveur.dossier.con("a.db");
      c.executer("UPDATE exercice SET statut = 'cloture'");
      c.commit();
    }
    {
      auto c = serveur.dossier.con("b.db");
      c.executer(
          "UPDATE exercice SET libelle = 'Exercice 2025', date_debut = '2025-01-01',"
          " date_fin = '2025-12-31'");
      c.commit();
    }
    {
      auto c = serveur.dossier.con("c.db");
      const auto ex = premier_exercice(c);
      rirudu::creer_ecriture(c, ex, "VE", "2026-03-10", "", "Vente",
                             {{"411", 118000, 0, "", std::nullopt},
                              {"701", 0, 100000, "", std::nullopt},
                              {"4431", 0, 18000, "", std::nullopt}});
      const int64_t centralisation = rirudu::centraliser_tva(c, ex, 2026, 3);
      for (int i = 1; i <= 3; ++i) {
        c.executer("INSERT INTO employe (matricule, nom, salaire_base) VALUES (?, ?, 200000)",
                   {"E00" + std::to_string(i), "Salarié " + std::to_string(i)});
        c.executer(
            "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its,"
            " cmu_sal, net, cnps_pat, cmu_pat, fdfp, contrib_emp, ecriture_id)"
            " VALUES (?, 2026, 3, 200000, 200000, 0, 0, 0, 200000, 0, 0, 0, 0, ?)",
            {c.dernier_id(), i == 1 ? core::db::Valeur(centralisation) : core::db::Valeur()});
      }
      c.executer("UPDATE employe SET actif = 0 WHERE matricule = 'E003'");
      c.commit();
    }
    {
      auto c = core::db::Connexion::ouvrir((serveur.dossier.dir / "d.db").string(), 5000);
      c.script(
          "CREATE TABLE entreprise (raison_sociale TEXT);"
          "INSERT INTO entreprise VALUES ('Dossier abîmé');"
          "CREATE TABLE ecriture (id INTEGER);");
      c.commit();
    }
  }

  std::map<std::string, LigneEcheancier> par_fichier(int annee, int mois) {
    std::map<std::string, LigneEcheancier> m;
    for (auto& l : services::cabinet::echeancier(annee, mois)) m[l.dossier.fichier] = l;
    return m;
  }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
};

TEST_F(Echeancier, ChaqueDossierDitOuIlEnEstPourLeMois) {
  auto mars = par_fichier(2026, 3);
  ASSERT_EQ(mars.size(), 5u);

  EXPECT_EQ(mars["a.db"].erreur.value_or(""), "aucun exercice ouvert");
  EXPECT_FALSE(mars["a.db"].exercice);

  ASSERT_FALSE(mars["b.db"].erreur);
  EXPECT_TRUE(mars["b.db"].exercice_depasse);
  EXPECT_EQ(mars["b.db"].exercice->date_fin, "2025-12-31");

  const auto& c = mars["c.db"];
  ASSERT_FALSE(c.erreur) << *c.erreur;
  EXPECT_FALSE(c.exercice_depasse);
  // A centralised month keeps its return: the VAT due that its centralisation posted to 4441.
  EXPECT_EQ(c.tva.collectee, 18000);
  EXPECT_EQ(c.tva.tva_due, 18000);
  EXPECT_TRUE(c.centralisee);
  EXPECT_EQ(c.brouillards, 2);  // the sale and its centralisation
  EXPECT_EQ(c.employes, 2);
  EXPECT_EQ(c.bulletins, 3);
  EXPECT_TRUE(c.paie_comptabilisee);
  EXPECT_EQ(c.resultat, 100000);

  // A file that cannot be read gives its own error row; the others still show.
  ASSERT_TRUE(mars["d.db"].erreur);
  EXPECT_THAT(*mars["d.db"].erreur, HasSubstr("exercice"));
  EXPECT_FALSE(mars["qaro_rirudu.db"].erreur);

  // April: the March centralisation and payslips no longer count.
  auto avril = par_fichier(2026, 4);
  EXPECT_FALSE(avril["c.db"].centralisee);
  EXPECT_EQ(avril["c.db"].bulletins, 0);
  EXPECT_FALSE(avril["c.db"].paie_comptabilisee);
}

TEST_F(Echeancier, SeulsLesDossiersAutorisesSontLus) {
  const auto lignes = services::cabinet::echeancier(2026, 3, std::vector<std::string>{"b.db"});
  ASSERT_EQ(lignes.size(), 1u);
  EXPECT_EQ(lignes[0].dossier.fichier, "b.db");
}

TEST_F(Echeancier, PageDUnUtilisateurLimiteABdb) {
  test::Navigateur admin(serveur);
  admin.administrateur();
  admin.creer_compte("kofi", "kofi-mdp", "comptable", {"b.db"});
  test::Navigateur kofi(serveur);
  kofi.connexion("kofi", "kofi-mdp");

  auto r = kofi.get("/dossiers/echeancier?annee=2026&mois=3");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("data-dossier=\"b.db\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("data-dossier=\"c.db\"")));
  EXPECT_THAT(r.corps, Not(HasSubstr("data-dossier=\"qaro_rirudu.db\"")));

  auto tout = admin.get("/dossiers/echeancier?annee=2026&mois=3");
  for (const char* f : {"a.db", "b.db", "c.db", "d.db", "qaro_rirudu.db"})
    EXPECT_THAT(tout.corps, HasSubstr(std::string("data-dossier=\"") + f + "\"")) << f;
  EXPECT_THAT(tout.corps, HasSubstr("aucun exercice ouvert"));
}

// The board's links switch to the row's file and open the page concerned; a target that is
// not a path of this application falls back to the home page.
TEST_F(Echeancier, LesLiensOuvrentLeDossierDeLaLigne) {
  test::Navigateur nav(serveur);
  nav.administrateur();
  auto r = nav.suivre(nav.post("/dossiers/choisir", {{"fichier", "c.db"}, {"suivant", "/tva?annee=2026&mois=3"}}));
  EXPECT_EQ(r.chemin, "/tva?annee=2026&mois=3");
  EXPECT_EQ(nav.session().texte("dossier").value_or(""), "c.db");
  r = nav.suivre(nav.post("/dossiers/choisir", {{"fichier", "b.db"}, {"suivant", "//ailleurs.example/"}}));
  EXPECT_EQ(r.chemin, "/");
  EXPECT_EQ(nav.session().texte("dossier").value_or(""), "b.db");
}

// The row of `fichier` in the board's HTML.
std::string rangee(const std::string& html, const std::string& fichier) {
  const auto debut = html.find("data-dossier=\"" + fichier + "\"");
  if (debut == std::string::npos) return "";
  return html.substr(debut, html.find("</tr>", debut) - debut);
}

// The payroll is done only when every active employee has a payslip: after an HR import into
// a posted month, 3 posted payslips for 6 active employees are still to do.
TEST_F(Echeancier, ObligationsDuMoisAvecLeursEcheances) {
  {
    auto c = serveur.dossier.con("c.db");
    c.executer("UPDATE employe SET actif = 1");
    c.executer(
        "UPDATE bulletin SET ecriture_id = (SELECT MAX(ecriture_id) FROM bulletin) WHERE annee = "
        "2026 AND mois = 3");
    for (int i = 4; i <= 6; ++i)
      c.executer("INSERT INTO employe (matricule, nom, salaire_base) VALUES (?, ?, 200000)",
                 {"E00" + std::to_string(i), "Salarié " + std::to_string(i)});
    c.commit();
  }
  const auto c = par_fichier(2026, 3)["c.db"];
  EXPECT_EQ(c.employes, 6);
  EXPECT_EQ(c.bulletins, 3);
  EXPECT_EQ(c.sans_bulletin, 3);
  EXPECT_EQ(c.non_comptabilises, 0);
  EXPECT_EQ(c.echeance_tva, "2026-04-15");
  EXPECT_EQ(c.echeance_cnps, "2026-04-15");  // fewer than 20 payslips: with the quarter
  EXPECT_EQ(c.echeance_its, "2026-04-15");

  test::Navigateur nav(serveur);
  nav.administrateur();
  struct Cas {
    int mois;
    std::vector<std::string> montre;  // in the row of c.db
  };
  for (const auto& cas : std::vector<Cas>{
           // March, seen on 15 March: nothing late yet, the payroll still to do.
           {3,
            {"<td class=\"paie\">", "à faire", "3 sans bulletin",
             "<td class=\"cnps\"><span class=\"marque a_faire\">à faire</span><span "
             "class=\"detail echeance\">échéance 15/04/2026</span>",
             "<td class=\"its\"><span class=\"marque a_faire\">à faire</span><span "
             "class=\"detail echeance\">échéance 15/04/2026</span>"}},
           // January: the ITS was due on 15 February, the CNPS call waits for the quarter.
           {1,
            {"6 sans bulletin",
             "<td class=\"its\"><span class=\"marque retard\">en retard</span><span "
             "class=\"detail echeance\">échéance 15/02/2026</span>",
             "<td class=\"cnps\"><span class=\"marque a_faire\">à faire</span>"}},
       }) {
    const auto r = nav.get("/dossiers/echeancier?annee=2026&mois=" + std::to_string(cas.mois));
    ASSERT_EQ(r.statut, 200);
    const std::string ligne = rangee(r.corps, "c.db");
    for (const auto& m : cas.montre) EXPECT_THAT(ligne, HasSubstr(m)) << cas.mois << " " << m;
    EXPECT_THAT(ligne, Not(HasSubstr("<span class=\"marque fait\">générée"))) << cas.mois;
  }

  // Every active employee paid and posted: done.
  {
    auto cc = serveur.dossier.con("c.db");
    cc.executer("UPDATE employe SET actif = 0 WHERE matricule IN ('E004', 'E005', 'E006')");
    cc.commit();
  }
  const std::string ligne = rangee(nav.get("/dossiers/echeancier?annee=2026&mois=3").corps, "c.db");
  EXPECT_THAT(ligne, HasSubstr("<span class=\"marque fait\">générée"));
  EXPECT_THAT(ligne, HasSubstr("<td class=\"cnps\"><span class=\"marque fait\">paie prête"));
}

TEST(EcheanceCnps, MensuelleDesVingtBulletins) {
  struct Cas {
    int annee, mois;
    int64_t effectif;
    std::string attendu;
  };
  for (const auto& c : std::vector<Cas>{{2026, 2, 20, "2026-03-15"},
                                        {2026, 2, 19, "2026-04-15"},
                                        {2026, 5, 3, "2026-07-15"},
                                        {2026, 12, 0, "2027-01-15"},
                                        {2026, 12, 25, "2027-01-15"}})
    EXPECT_EQ(services::declarations::echeance_cnps(c.annee, c.mois, c.effectif), c.attendu)
        << c.mois << " " << c.effectif;
}

// The board's totals stop at the 64-bit bound and say so.
TEST_F(Echeancier, TotauxPlafonnesSignales) {
  test::Navigateur nav(serveur);
  nav.administrateur();
  auto r = nav.get("/dossiers/echeancier?annee=2026&mois=3");
  EXPECT_THAT(r.corps, HasSubstr("id=\"totaux-echeancier\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"avertissement-plafond\"")));
  for (const char* f : {"b.db", "c.db"}) {
    auto c = serveur.dossier.con(f);
    const int64_t ex =
        c.valeur("SELECT MIN(id) FROM exercice WHERE statut = 'ouvert'").get<int64_t>();
    const std::string date =
        c.valeur("SELECT date_debut FROM exercice WHERE id = ?", {ex}).get<std::string>();
    c.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES "
        "(?, 'OD', ?, 'Apport')",
        {ex, date});
    const int64_t e = c.dernier_id();
    const int64_t grand = 5'000'000'000'000'000'000;
    c.executer(
        "INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '5211', ?, 0), "
        "(?, '101', 0, ?)",
        {e, grand, e, grand});
    c.commit();
  }
  r = nav.get("/dossiers/echeancier?annee=2026&mois=3");
  EXPECT_THAT(r.corps, HasSubstr("id=\"avertissement-plafond\""));
  EXPECT_THAT(r.corps, HasSubstr("9 223 372 036 854 775 807"_fr));
}

TEST_F(Echeancier, ArgumentsInutilisablesDuMois) {
  test::Navigateur nav(serveur);
  nav.administrateur();
  struct Cas {
    std::string requete;
    std::string titre;
    bool avertissement;
  };
  for (const auto& cas : std::vector<Cas>{{"annee=abc&mois=5", "Mai 2026", false},
                                          {"", "Mars 2026", false},
                                          {"annee=2025&mois=13", "Mars 2025", true},
                                          {"annee=2026&mois=0", "Mars 2026", true},
                                          {"annee=99999&mois=2", "Février 2026", false}}) {
    auto r = nav.get("/dossiers/echeancier?" + cas.requete);
    ASSERT_EQ(r.statut, 200) << cas.requete;
    EXPECT_THAT(test::texte_html(r.corps), HasSubstr("Échéancier des dossiers — " + cas.titre))
        << cas.requete;
    EXPECT_EQ(r.corps.find("id=\"avertissement-mois\"") != std::string::npos, cas.avertissement)
        << cas.requete;
  }
}

}  // namespace
