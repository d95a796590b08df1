// The CNPS call and the CMU return computed from stored payslips: name splitting, genre
// codes, due dates, the worked example of the call, the category bounds, the monthly and
// quarterly rule, and the CMU file with its dependants and its gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "services/declarations.hpp"
#include "services/paie.hpp"

namespace {

namespace decl = services::declarations;
using ::testing::ElementsAre;

TEST(Declarations, NomEtPrenoms) {
  struct Cas {
    std::string nom, prenoms, famille, prenoms_attendus;
  };
  // Without first names, the leading capitalised words form the family name and the rest the first
  // names; a name all in capitals, or not starting with them, stays whole. With first names given,
  // they are removed from the end of the name whatever their case and returned as typed, unless
  // the name does not end with them.
  for (const auto& c : std::vector<Cas>{
           {"ZERDAN Lili Anne", "", "ZERDAN", "Lili Anne"},
           {"N'ZORAN Ama", "", "N'ZORAN", "Ama"},
           {"ZERDAN LILI", "", "ZERDAN LILI", ""},
           {"Lili Zerdan", "", "Lili Zerdan", ""},
           {"ZERDAN Lili Anne", "Lili Anne", "ZERDAN", "Lili Anne"},
           {"ZERDAN Lili Anne", "lili anne", "ZERDAN", "lili anne"},
           {"  KOUASSI   Aya  ", "", "KOUASSI", "Aya"},
           {"ÉLÉ Yao", "", "ÉLÉ", "Yao"},
           {"Aya", "Aya", "Aya", "Aya"},  // not longer than the first names
           {"KONAN Yao", "Marc", "KONAN Yao", "Marc"},
           {"", "", "", ""},
       }) {
    EXPECT_EQ(decl::nom_et_prenoms(c.nom, c.prenoms), std::make_pair(c.famille, c.prenoms_attendus))
        << c.nom << " / " << c.prenoms;
  }
}

TEST(Declarations, FormeAjouteeUneFois) {
  struct Cas {
    std::string nom, forme, attendu;
  };
  // The form is looked for as a last word, ignoring case and outer spaces, and the name keeps its
  // own spelling: "sarl" is not rewritten. An empty name or form leaves the other one alone,
  // without a stray space.
  for (const auto& c : std::vector<Cas>{
           {"Kouamé & Fils", "SARL", "Kouamé & Fils SARL"},
           {"Kouamé & Fils SARL", "SARL", "Kouamé & Fils SARL"},
           {"Kouamé & Fils sarl", " SARL ", "Kouamé & Fils sarl"},
           {"  Kouamé & Fils SARL  ", "SARL", "Kouamé & Fils SARL"},
           {"BATISARL", "SARL", "BATISARL SARL"},  // the form is a word of its own
           {"Société SA", "SARL", "Société SA SARL"},
           {"SARL", "SARL", "SARL"},
           {"Kouamé & Fils", "", "Kouamé & Fils"},
           {"", "SA", "SA"},
       })
    EXPECT_EQ(decl::nom_avec_forme(c.nom, c.forme), c.attendu) << c.nom << " / " << c.forme;
}

TEST(Declarations, GenreEtEcheance) {
  // Case and surrounding spaces do not matter. An unknown letter gives an empty code rather than a
  // default, which lets the CMU return list the genre as missing.
  for (const auto& [sexe, code] : std::vector<std::pair<std::string, std::string>>{
           {"M", "H"}, {"m", "H"}, {"H", "H"}, {" f ", "F"}, {"Femme", "F"}, {"", ""}, {"X", ""}})
    EXPECT_EQ(decl::genre_cmu(sexe), code) << sexe;
  // The due date falls in the following month, on the 15th unless another day is given. December
  // moves into the next year, and day 31 is brought back to the last day of a shorter month, as
  // with 28 February 2026.
  EXPECT_EQ(decl::_echeance(2026, 1), "2026-02-15");
  EXPECT_EQ(decl::_echeance(2026, 12), "2027-01-15");
  EXPECT_EQ(decl::_echeance(2026, 1, 31), "2026-02-28");
  EXPECT_EQ(decl::_echeance(2027, 12, 31), "2028-01-31");
}

// A company file whose payslips are inserted as the payroll run stores them.
class Appel : public ::testing::Test {
 protected:
  // Each helper commits before returning, so that the connection a test holds can read the row.
  // The id is read on the connection that made the insert. Employees share the number C-1 by
  // default, so tests about missing numbers pass an empty one.
  int64_t employe(const std::string& nom, const std::string& cnps = "C-1",
                  const std::string& sexe = "M", const std::string& prenoms = "") {
    auto c = dossier.con();
    c.executer(
        "INSERT INTO employe (matricule, nom, prenoms, num_cnps, sexe, salaire_base)"
        " VALUES (?, ?, ?, ?, ?, 150000)",
        {"M" + std::to_string(++n_), nom, prenoms, cnps, sexe});
    const int64_t id = c.dernier_id();
    c.commit();
    return id;
  }
  // The payslip of worked example 1 (taxable 150 000) unless told otherwise.
  void bulletin(int64_t emp, int mois, int64_t imposable = 150000,
                const std::string& detail = R"({"cmu_personnes": 1})", int64_t cmu_sal = 500,
                int64_t cmu_pat = 500) {
    auto c = dossier.con();
    // The contributions are constants that fit a taxable pay of 150000 only: 9450 + 16975 = 26425,
    // the amount the call must find. With another taxable pay, the booked total no longer follows
    // the computed one.
    c.executer(
        "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal,"
        " net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail)"
        " VALUES (?, 2026, ?, ?, ?, 9450, 12000, ?, 0, 16975, ?, 2400, 1800, ?)",
        {emp, mois, imposable, imposable, cmu_sal, cmu_pat, detail});
    c.commit();
  }
  // The birth date comes before the first names here, unlike the order of the columns; all the
  // arguments after the type are strings, so a swap would compile.
  void ayant_droit(int64_t emp, const std::string& type, const std::string& nom,
                   const std::string& naissance, const std::string& prenoms = "Awa",
                   const std::string& sexe = "F", const std::string& cnps = "A-1") {
    auto c = dossier.con();
    c.executer(
        "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {emp, type, nom, prenoms, sexe, naissance, cnps});
    c.commit();
  }

  test::DossierTemp dossier;
  int n_ = 0;
};

TEST_F(Appel, ExempleDuBulletinUn) {
  bulletin(employe("KOUASSI Yao"), 1);
  auto c = dossier.con();
  const auto a = decl::cnps_appel(c, 2026, 1);
  EXPECT_EQ(a.label, "Janvier 2026");
  ASSERT_EQ(a.categories.size(), 5u);
  EXPECT_EQ(a.categories[0].libelle,
            "Horaires, journaliers et occasionnels inférieurs ou égaux à 3 231 F par jour");
  EXPECT_EQ(
      a.categories[3].libelle,
      "Mensuels supérieurs à 70 000 F par mois et inférieurs ou égaux à 3 375 000 F par mois");
  EXPECT_EQ(a.categories[3].nombre, 1);
  EXPECT_EQ(a.categories[3].retraite, 150000);
  // The 150000 taxable is capped at 70000 for this base, while the retirement base above keeps the
  // whole amount.
  EXPECT_EQ(a.categories[3].pf, 70000);
  std::vector<int64_t> montants;
  for (const auto& l : a.decompte) montants.push_back(l.montant);
  // The first three are 5 %, 0.75 % and 2 % of the capped 70000; the last is 14 % of 150000.
  // Together they make 26425.
  EXPECT_THAT(montants, ElementsAre(3500, 525, 1400, 21000));
  EXPECT_EQ(a.a_payer, 26425);
  EXPECT_EQ(a.comptabilise, 26425);
  EXPECT_EQ(a.ecart, 0);
  EXPECT_FALSE(a.mensuel);
  // With a single payslip the call is quarterly, so January is due on the 15th of the month after
  // March.
  EXPECT_EQ(a.echeance, "2026-04-15");
  EXPECT_EQ(a.trimestre, 1);
  EXPECT_EQ(a.cmu_personnes, 1);
  // One person at 500 for the employee's share and 500 for the employer's.
  EXPECT_EQ(a.cmu_montant, 1000);
  EXPECT_TRUE(a.sans_cnps.empty());
}

TEST_F(Appel, BornesDesCategoriesEtRegleMensuelle) {
  const int64_t sans_numero = employe("A", "");
  bulletin(sans_numero, 5, 70000, "");
  bulletin(employe("B"), 5, 70001, "pas du json");
  bulletin(employe("C"), 5, 3375000);
  bulletin(employe("D"), 5, 3375001);
  auto c = dossier.con();
  auto a = decl::cnps_appel(c, 2026, 5);
  // Upper bounds are inclusive: 70000 stays in category 2, 70001 and 3375000 fall in category 3,
  // and 3375001 moves to category 4.
  EXPECT_EQ(a.categories[2].nombre, 1);
  EXPECT_EQ(a.categories[3].nombre, 2);
  EXPECT_EQ(a.categories[4].nombre, 1);
  // The pay is one franc above the ceiling, and the retirement base stops at the ceiling.
  EXPECT_EQ(a.categories[4].retraite, 3375000);
  EXPECT_EQ(a.cmu_personnes, 4);  // empty and unreadable details count one person
  EXPECT_THAT(a.sans_cnps, ElementsAre("A"));
  EXPECT_THAT(a.sans_cnps_employes, ElementsAre(sans_numero));
  EXPECT_EQ(a.echeance, "2026-07-15");  // a small employer pays with the quarter

  // Sixteen more payslips on top of the four reach 20, the size from which the call becomes
  // monthly and is due the following month.
  for (int i = 0; i < 16; ++i) bulletin(employe("E" + std::to_string(i)), 5);
  a = decl::cnps_appel(c, 2026, 5);
  EXPECT_EQ(a.effectif, 20);
  EXPECT_TRUE(a.mensuel);
  EXPECT_EQ(a.echeance, "2026-06-15");

  bulletin(employe("Z"), 12);
  // The quarterly and the monthly rule meet here: December closes its quarter, so either way the
  // date is 15 January of the next year.
  EXPECT_EQ(decl::cnps_appel(c, 2026, 12).echeance, "2027-01-15");
  const auto t = decl::cnps_trimestre(c, 2026, 2);
  ASSERT_EQ(t.appels.size(), 3u);
  // Only May has payslips in this quarter, so the total must equal that month's alone.
  EXPECT_EQ(t.a_payer, t.appels[1].a_payer);
  EXPECT_EQ(t.appels[1].mois, 5);
}

TEST_F(Appel, RetourCmuAvecAyantsDroitEtEcart) {
  const int64_t yao = employe("KOUASSI Yao", "C-9");
  ayant_droit(yao, "C", "KOUASSI", "1990-01-01", "Awa", "F");
  // Eight children born from 2010 to 2017, without a family name so that the parent's has to be
  // used.
  for (int i = 0; i < 8; ++i)
    ayant_droit(yao, "E", "", "201" + std::to_string(i) + "-06-01", "Enfant" + std::to_string(i),
                "H");
  // Payslips computed with the spouse and the eight children: the employee pays both shares of
  // the two children beyond the sixth.
  bulletin(yao, 3, 150000, R"({"cmu_personnes": 10})", 500 * 8 + 1000 * 2, 500 * 8);
  // No CNPS number, no sex, and a name all in capitals that cannot be split: three details to
  // complete on one line.
  const int64_t ama = employe("N'GUESSAN AMA", "", "");
  bulletin(ama, 3);

  auto c = dossier.con();
  auto r = decl::cmu_nominatif(c, 2026, 3);
  // Yao, his spouse and eight children make ten lines, and Ama one more. The assertion is fatal
  // because the checks below index the lines.
  ASSERT_EQ(r.lignes.size(), 11u);
  // The first four columns repeat the employee on the dependants' lines; the remaining ones
  // describe the person covered.
  for (size_t i = 0; i < 10; ++i)
    EXPECT_THAT(std::vector<std::string>(r.lignes[i].begin(), r.lignes[i].begin() + 4),
                ElementsAre("C-9", "", "KOUASSI", "Yao"))
        << i;
  EXPECT_THAT(r.lignes[0],
              ElementsAre("C-9", "", "KOUASSI", "Yao", "C-9", "", "T", "KOUASSI", "Yao", "H"));
  EXPECT_EQ(r.lignes[1][6], "C");
  EXPECT_EQ(r.lignes[2][6], "E");
  EXPECT_EQ(r.lignes[2][7], "KOUASSI");  // a child without a name takes the family name
  EXPECT_THAT(r.lignes[10],
              ElementsAre("", "", "N'GUESSAN AMA", "", "", "", "T", "N'GUESSAN AMA", "", ""));
  EXPECT_THAT(r.a_completer, ElementsAre("N'GUESSAN AMA (salarié) : N° CNPS, prénoms, genre"));
  EXPECT_EQ(r.salaries, 2);
  EXPECT_EQ(r.personnes, 11);
  // Eleven people at 1000. The payslips hold the same sum: 6000 + 4000 for Yao and 500 + 500 for
  // Ama, hence no gap.
  EXPECT_EQ(r.montant_fichier, 11000);
  EXPECT_EQ(r.ecart, 0);

  // A child added after the payslips: one more line, a gap of one person.
  ayant_droit(yao, "E", "KOUASSI", "2024-02-01", "", "", "");
  r = decl::cmu_nominatif(c, 2026, 3);
  EXPECT_EQ(r.personnes, 12);
  // The file now counts 12 people, 12000, against the 11000 still held by the payslips, which were
  // not computed again.
  EXPECT_EQ(r.ecart, 1000);
  // The messages follow the order of the lines, so the child comes before Ama. The double space is
  // where the missing first name would stand.
  EXPECT_THAT(r.a_completer,
              ElementsAre("KOUASSI  (enfant de KOUASSI Yao) : N° CNPS, genre, prénoms",
                          "N'GUESSAN AMA (salarié) : N° CNPS, prénoms, genre"));
  EXPECT_THAT(r.a_completer_employes, ElementsAre(yao, ama));  // the child's is his parent's
}

// Rates added together read without binary noise, as the yearly DASC shows them.
TEST_F(Appel, TauxCompose) {
  auto c = dossier.con();
  c.executer("UPDATE paie_param SET valeur = 6.4 WHERE cle = 'taux_cnps_retraite_sal'");
  c.executer("UPDATE paie_param SET valeur = 7.7 WHERE cle = 'taux_cnps_retraite_pat'");
  // Committed before bulletin() writes through the connection it obtains itself.
  c.commit();
  bulletin(employe("KOUASSI Yao"), 1);
  const auto a = decl::cnps_appel(c, 2026, 1);
  ASSERT_EQ(a.decompte.size(), 4u);
  EXPECT_EQ(a.decompte[3].rubrique, "Régime de retraite");
  // EXPECT_EQ compares doubles exactly, so a sum of 6.4 and 7.7 off by its last bit would fail;
  // EXPECT_DOUBLE_EQ would let it through.
  EXPECT_EQ(a.decompte[3].taux, 14.1);
  EXPECT_EQ(a.decompte[3].montant, 21150);
}

// A ceiling or CMU amount stored beyond what an amount can be (a user may type 1e20 in the
// payroll rates) refuses the declaration, naming the parameter; so does a payslip amount
// beyond a whole number.
TEST_F(Appel, ValeursHorsLimites) {
  bulletin(employe("KOUASSI Yao"), 1);
  auto c = dossier.con();
  // Returns the text of the refusal, or an empty string when nothing is thrown, which then fails
  // the substring check. Another type of exception is not caught and fails the test.
  const auto message = [&](auto&& f) -> std::string {
    try {
      f();
    } catch (const core::ErreurValidation& e) {
      return e.what();
    }
    return "";
  };
  for (const std::string cle :
       {"plafond_cnps_pf_at", "plafond_cnps_retraite", "cmu_sal", "cmu_pat"}) {
    // Kept so that the parameter can be restored before the next one is tried; otherwise the
    // message could name the previous one.
    const double avant =
        c.valeur("SELECT valeur FROM paie_param WHERE cle = ?", {cle}).get<double>();
    for (const double v : {1e20, -1e20}) {
      c.executer("UPDATE paie_param SET valeur = ? WHERE cle = ?", {v, cle});
      // The two returns share one call, so a refusal by either is enough, and the first to throw
      // ends it.
      const std::string m = message([&] {
        decl::cnps_appel(c, 2026, 1);
        decl::cmu_nominatif(c, 2026, 1);
      });
      EXPECT_THAT(m, ::testing::HasSubstr("« " + cle + " »")) << cle << " " << v;
    }
    c.executer("UPDATE paie_param SET valeur = ? WHERE cle = ?", {avant, cle});
  }
  // The parameters are back to their former values by now, so the refusal can only name the
  // payslip column.
  c.executer("UPDATE bulletin SET imposable = 1e20");
  EXPECT_THAT(message([&] { decl::cnps_appel(c, 2026, 1); }),
              ::testing::HasSubstr("« imposable »"));
}

TEST_F(Appel, MoisSansBulletin) {
  auto c = dossier.con();
  // A month without payslips is not an error: the call and the CMU return come back with zeros and
  // no lines.
  const auto a = decl::cnps_appel(c, 2026, 2);
  EXPECT_EQ(a.effectif, 0);
  EXPECT_FALSE(a.mensuel);
  EXPECT_EQ(a.a_payer, 0);
  const auto r = decl::cmu_nominatif(c, 2026, 2);
  EXPECT_TRUE(r.lignes.empty());
  EXPECT_EQ(r.ecart, 0);
  // The employer is read from a company file the test has not filled in: a name is already there,
  // while the CNPS number is an empty string.
  const auto e = decl::employeur(c);
  EXPECT_FALSE(e.raison_sociale.empty());
  EXPECT_EQ(e.num_cnps, "");
}

}  // namespace
