// The wage-tax return, the DISA with its DASC and the État 301 computed from stored payslips:
// the worked example of the month, expatriates and benefits in kind, the employee year
// (ceilings, last parts, same names, leaving dates, sex codes) and the annual adjustment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "services/declarations.hpp"

namespace {

namespace decl = services::declarations;
using ::testing::ElementsAre;

// The defaults describe a local man with a birth date and no leaving date, so a test names just
// the fields it varies. Designated initialisers must follow the declaration order of these fields.
struct Identite {
  std::string nom;
  std::string prenoms = "";
  std::string sexe = "M";
  int expatrie = 0;
  std::string naissance = "1985-04-02";
  std::string sortie = "";
  std::string poste = "Comptable";
};

// Each inserting helper takes its own connection and commits before returning, so the connection a
// test opens afterwards reads the rows.
class Dgi : public ::testing::Test {
 protected:
  // The counter gives every employee a distinct matricule even when two share a name. The id is
  // read right after the insert and on the same connection, before another insert can replace it.
  int64_t employe(const Identite& i) {
    auto c = dossier.con();
    c.executer(
        "INSERT INTO employe (matricule, nom, prenoms, num_cnps, sexe, salaire_base, expatrie,"
        " date_naissance, date_embauche, date_sortie, poste)"
        " VALUES (?, ?, ?, 'C-1', ?, 150000, ?, ?, '2020-01-15', ?, ?)",
        {"M" + std::to_string(++n_), i.nom, i.prenoms, i.sexe, i.expatrie, i.naissance, i.sortie,
         i.poste});
    const int64_t id = c.dernier_id();
    c.commit();
    return id;
  }
  // The stored gross is the taxable amount plus 30 000, the default transport allowance. The
  // shares fdfp (2 400) and contrib_emp (1 800) stay those of a 150 000 payslip whatever
  // `imposable` is, so a test can open a gap between booked and computed amounts.
  void bulletin(int64_t emp, int annee, int mois, int64_t imposable = 150000,
                const std::string& detail =
                    R"({"prime_transport": 30000, "transport_impose": 0, "parts": 1})",
                int64_t its = 12000) {
    auto c = dossier.con();
    c.executer(
        "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal,"
        " net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail)"
        " VALUES (?, ?, ?, ?, ?, 9450, ?, 500, 0, 16975, 500, 2400, 1800, ?)",
        {emp, annee, mois, imposable + 30000, imposable, its, detail});
    c.commit();
  }
  // Adds the variable of the month and leaves the payslip as it is: the tests count the benefit as
  // already inside the payslip's `imposable`.
  void avantage(int64_t emp, int annee, int mois, int64_t montant) {
    auto c = dossier.con();
    c.executer(
        "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, imposable)"
        " VALUES (?, ?, ?, 'avantage_nature', 'Logement', ?, 1)",
        {emp, annee, mois, montant});
    c.commit();
  }
  // Keeps the order of the lines, so `ElementsAre` checks position as well as amount.
  static std::vector<int64_t> montants(const std::vector<decl::LigneTaxe>& lignes) {
    std::vector<int64_t> v;
    for (const auto& l : lignes) v.push_back(l.montant);
    return v;
  }

  test::DossierTemp dossier;
  int n_ = 0;
};

TEST_F(Dgi, ExempleDuMois) {
  bulletin(employe({.nom = "KOUASSI Yao"}), 2026, 1);
  auto c = dossier.con();
  const auto d = decl::dgi_mensuel(c, 2026, 1);
  EXPECT_EQ(d.label, "Janvier 2026");
  EXPECT_EQ(d.base, 150000);
  EXPECT_EQ(d.effectif_locaux, 1);
  EXPECT_EQ(d.effectif_expatries, 0);
  // The first amount is the stored ITS, the second 150 000 at 1.2 %; the expatriate line stays
  // listed at 0.
  EXPECT_THAT(montants(d.impots), ElementsAre(12000, 1800, 0));
  EXPECT_THAT(montants(d.fdfp), ElementsAre(600, 1800));
  EXPECT_EQ(d.total_impots, 13800);
  EXPECT_EQ(d.total_fdfp, 2400);
  EXPECT_EQ(d.total, 16200);
  // Booked side: 12 000 of its + 1 800 of contrib_emp + 2 400 of fdfp, which equals the computed
  // total.
  EXPECT_EQ(d.comptabilise, 16200);
  EXPECT_EQ(d.ecart, 0);
  EXPECT_EQ(d.frais, 30000);
  EXPECT_EQ(d.remunerations, 150000);
  EXPECT_EQ(d.echeance, "2026-02-15");
  // The ITS line has no single rate. The optional stays empty and the JSON form drops the key
  // instead of writing null.
  EXPECT_FALSE(d.impots[0].taux.has_value());
  EXPECT_EQ(d.impots[2].taux.value(), 9.2);  // written as 9.2 in the workbook and the page
  const nlohmann::json j = d;
  EXPECT_FALSE(j["impots"][0].contains("taux"));
  EXPECT_EQ(j["impots"][1]["taux"], 1.2);
  ASSERT_EQ(d.annexe.size(), 1u);
  EXPECT_EQ(d.annexe[0].nom, "KOUASSI");
  EXPECT_EQ(d.annexe[0].prenoms, "Yao");
  EXPECT_EQ(d.annexe[0].statut, "Local");
  EXPECT_EQ(d.annexe[0].parts, 1);
  EXPECT_EQ(d.annexe[0].its, 12000);
}

TEST_F(Dgi, ExpatrieAvantagesEtMoisVide) {
  const int64_t yao = employe({.nom = "KOUASSI Yao"});
  const int64_t paul = employe({.nom = "MARTIN Paul", .expatrie = 1});
  bulletin(yao, 2026, 4, 150000, R"({"prime_transport": 30000, "transport_impose": 5000})");
  bulletin(paul, 2026, 4, 500000, "pas du json", 90000);  // unreadable detail: no allowance
  avantage(paul, 2026, 4, 100000);
  auto c = dossier.con();
  const auto d = decl::dgi_mensuel(c, 2026, 4);
  EXPECT_EQ(d.effectif_expatries, 1);
  EXPECT_EQ(d.base_expatries, 500000);
  EXPECT_EQ(d.base_locaux, 150000);
  EXPECT_EQ(d.avantages, 100000);
  // The taxable amounts come to 650 000, less the 100 000 in kind, which is reported on its own.
  EXPECT_EQ(d.remunerations, 550000);
  // The untaxed part of the transport allowance: 30 000 - 5 000.
  EXPECT_EQ(d.frais, 25000);
  // CN on everybody, CE on the expatriate base only at 10.4 - 1.2.
  EXPECT_THAT(montants(d.impots), ElementsAre(102000, 7800, 46000));
  EXPECT_THAT(montants(d.fdfp), ElementsAre(2600, 7800));
  EXPECT_EQ(d.comptabilise, 102000 + 2 * (1800 + 2400));
  // The gap is computed minus booked: 166 200 - 110 400 = 55 800.
  EXPECT_EQ(d.ecart, d.total - d.comptabilise);
  EXPECT_NE(d.ecart, 0);  // the stored payslips hold a local rate for the expatriate
  ASSERT_EQ(d.annexe.size(), 2u);
  EXPECT_EQ(d.annexe[1].statut, "Expatrié");
  EXPECT_EQ(d.annexe[1].ordre, 2);
  EXPECT_TRUE(d.annexe[1].parts.is_null());

  // A month without payslips keeps its three tax lines at 0, and December's due date moves into
  // the next year.
  const auto vide = decl::dgi_mensuel(c, 2026, 12);
  EXPECT_TRUE(vide.annexe.empty());
  EXPECT_THAT(montants(vide.impots), ElementsAre(0, 0, 0));
  EXPECT_EQ(vide.total, 0);
  EXPECT_EQ(vide.echeance, "2027-01-15");
}

TEST_F(Dgi, AnneeDesSalaries) {
  // The leaving date is in June, yet payslips run to December: twelve months are still expected,
  // so the date does not cut the year.
  const int64_t yao = employe({.nom = "KOUASSI Yao", .sortie = "2025-06-30"});
  for (int m = 1; m <= 12; ++m)
    bulletin(yao, 2025, m, 150000,
             m < 7    ? R"({"parts": 1, "prime_transport": 30000})"
             : m < 12 ? R"({"parts": 2})"
                      : R"({"prime_transport": 30000})");
  // Belongs to another year: it must stay out of the 2025 figures and feeds the 2026 DISA read
  // further down.
  bulletin(yao, 2026, 1);
  // Two employees with the same payroll name, one of them a woman without birth date.
  const int64_t ama1 = employe({.nom = "AMA Awa", .sexe = "F", .naissance = " ", .poste = ""});
  const int64_t ama2 = employe({.nom = "AMA Awa", .sexe = "H"});
  const int64_t bah = employe({.nom = "BAH Ali", .sexe = ""});
  bulletin(ama1, 2025, 3, 60000);
  bulletin(ama2, 2025, 3, 80000);
  bulletin(ama1, 2025, 4, 60000);
  bulletin(bah, 2025, 5);
  // Part of the 80 000 taxable of the same month, so that État 301 shows 60 000 of salary and 20
  // 000 in kind.
  avantage(ama2, 2025, 3, 20000);

  auto c = dossier.con();
  const auto annee = decl::_par_salarie(c, 2025);
  // Grouping is by employee id and not by name, or the two AMA Awa would merge into one row. Rows
  // come out by name, since Yao was inserted first and is last here.
  ASSERT_EQ(annee.size(), 4u);
  EXPECT_EQ(annee[0].employe_id, ama1);
  EXPECT_EQ(annee[0].mois, 2);
  EXPECT_EQ(annee[1].employe_id, ama2);
  EXPECT_EQ(annee[3].employe_id, yao);
  // This yearly gross adds up the taxable amounts: the stored gross of 180 000 a month would give
  // 2 160 000.
  EXPECT_EQ(annee[3].brut, 1800000);
  // The ceiling of 70 000 applies month by month, 12 x 70 000. The 150 000 is below the retirement
  // ceiling and counts in full.
  EXPECT_EQ(annee[3].soumis_pf, 840000);
  EXPECT_EQ(annee[3].soumis_retraite, 1800000);
  EXPECT_EQ(annee[3].frais, 7 * 30000);
  EXPECT_EQ(annee[3].its, 12 * 12000);
  EXPECT_EQ(annee[3].parts, 2);  // December's detail has no parts: November's stays

  const auto d = decl::disa(c, 2025);
  ASSERT_EQ(d.lignes.size(), 4u);
  EXPECT_EQ(d.effectif, 4);
  EXPECT_EQ(d.echeance, "2026-03-31");
  EXPECT_THAT(d.sans_naissance, ElementsAre("AMA Awa"));
  EXPECT_THAT(d.sans_naissance_employes, ElementsAre(ama1));  // not the other AMA Awa
  EXPECT_EQ(d.lignes[0].annee_naissance, "");
  EXPECT_EQ(d.lignes[1].annee_naissance, "1985");
  const auto& l = d.lignes[3];
  EXPECT_EQ(l.ordre, 4);
  EXPECT_EQ(l.nom, "KOUASSI");
  EXPECT_EQ(l.prenoms, "Yao");
  EXPECT_EQ(l.embauche, "15/01/2020");
  EXPECT_EQ(l.depart, "30/06/2025");
  EXPECT_EQ(l.type, "M");
  EXPECT_EQ(l.regimes, "1 2 3 4");
  EXPECT_EQ(l.mois, 12);
  EXPECT_EQ(d.total.brut, 1800000 + 60000 * 2 + 80000 + 150000);
  // Ama's 60 000 is under the ceiling and counts whole, while the 80 000 and the 150 000 are each
  // cut to 70 000.
  EXPECT_EQ(d.total.soumis_pf, 840000 + 60000 * 2 + 70000 + 70000);
  // A leaving date in 2025 is not shown on the 2026 return.
  EXPECT_EQ(decl::disa(c, 2026).lignes.at(0).depart, "");

  const auto e = decl::etat_301(c, 2025);
  ASSERT_EQ(e.lignes.size(), 4u);
  std::vector<std::string> sexes;
  for (const auto& x : e.lignes) sexes.push_back(x.sexe);
  // Both "M" and "H" read as a man here, and an empty code stays empty instead of being given a
  // default.
  EXPECT_THAT(sexes, ElementsAre("F", "M", "", "M"));
  EXPECT_EQ(e.lignes[3].parts, 2);
  EXPECT_EQ(e.lignes[0].emploi, "");
  EXPECT_EQ(e.lignes[1].salaires, 60000);
  EXPECT_EQ(e.lignes[1].avantages, 20000);
  EXPECT_EQ(e.lignes[1].brut, 80000);
  EXPECT_EQ(e.total.salaires + e.total.avantages, e.total.brut);
  EXPECT_EQ(e.total.frais, 7 * 30000 + 3 * 30000 + 30000);
  EXPECT_EQ(e.echeance,
            "30 mai 2026 (30 juin si les comptes sont certifiés par un commissaire aux comptes)");
}

TEST_F(Dgi, DascEtRegularisation) {
  // Monthly calls rounded month by month against the yearly computation.
  const int64_t yao = employe({.nom = "KOUASSI Yao"});
  for (int m = 1; m <= 12; ++m) bulletin(yao, 2026, m, 33333);
  auto c = dossier.con();
  const auto d = decl::disa(c, 2026);
  ASSERT_EQ(d.regimes.size(), 4u);
  std::vector<int64_t> cotisations;
  for (const auto& r : d.regimes) cotisations.push_back(r.cotisations);
  // Each scheme rounds once on the yearly base of 399 996: 14 % gives 55 999.44, so 55 999. The
  // monthly calls round 4 666.62 up to 4 667 twelve times, which makes 56 004.
  EXPECT_THAT(cotisations, ElementsAre(3000, 20000, 8000, 55999));
  EXPECT_EQ(d.regimes[3].regime, "Régime général de retraite");
  EXPECT_EQ(d.regimes[3].assiette, 399996);
  ASSERT_EQ(d.mois_declares.size(), 12u);
  EXPECT_EQ(d.mois_declares[0].cotisations, 1667 + 250 + 667 + 4667);
  EXPECT_EQ(d.total_i, 12 * 7251);
  EXPECT_EQ(d.total_iii, 86999);
  // Yearly computation minus the calls: 86 999 - 87 012. The sign is negative when the calls were
  // rounded up.
  EXPECT_EQ(d.regularisation, -13);

  const auto vide = decl::disa(c, 2024);
  EXPECT_TRUE(vide.lignes.empty());
  EXPECT_TRUE(vide.mois_declares.empty());
  EXPECT_EQ(vide.total_iii, 0);
  EXPECT_TRUE(decl::etat_301(c, 2024).lignes.empty());
}

// A ceiling stored beyond what an amount can be refuses the year, naming the parameter.
TEST_F(Dgi, PlafondHorsLimites) {
  bulletin(employe({.nom = "KOUASSI Yao"}), 2026, 1);
  auto c = dossier.con();
  for (const std::string cle : {"plafond_cnps_pf_at", "plafond_cnps_retraite"}) {
    // The change is not committed; the computation sees it because it runs on the same connection.
    c.executer("UPDATE paie_param SET valeur = 1e20 WHERE cle = ?", {cle});
    try {
      decl::_par_salarie(c, 2026);
      ADD_FAILURE() << cle << " accepté";
    } catch (const core::ErreurValidation& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("« " + cle + " »"));
    }
    // Puts back an acceptable value, so the next turn can be refused for its own parameter alone.
    c.executer("UPDATE paie_param SET valeur = 70000 WHERE cle = ?", {cle});
  }
}

}  // namespace
