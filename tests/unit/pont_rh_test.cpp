// The HR bridge: the small rules, the month's picture of the HR file, the variable items of an
// employee, the matching of payroll employees, the preview and the import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../fixtures/ponts/empreinte.hpp"
#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/paie.hpp"
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

using test::operator""_fr;

namespace fs = std::filesystem;
namespace rh = services::pont_rh;
namespace paie = services::paie;
using core::db::Rangee;
using core::utils::Date;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// ---- Small rules ----

TEST(PontRhRegles, PartsFiscales) {
  struct Cas {
    const char* situation;
    int64_t enfants;
    std::optional<double> parts;
  };
  // With children, a single or divorced parent starts from 1.5 parts and a widower or a couple
  // from 2, plus 0.5 per child: veuf with 3 gives 2 + 1.5 = 3.5. Married with 7 would reach 5.5
  // and is held at 5. A negative child count reads as zero. The status is matched without regard
  // to case or outer spaces, but an accent makes it unknown, and an unknown status gives no value
  // rather than a default.
  const Cas cas[] = {
      {"celibataire", 0, 1.0}, {"marie", 0, 2.0},
      {"divorce", 0, 1.0},     {"veuf", 0, 1.0},
      {"celibataire", 3, 3.0}, {"veuf", 3, 3.5},
      {"veuf", 2, 3.0},        {"divorce", 2, 2.5},
      {"marie", 7, 5.0},       {" MARIE ", 1, 2.5},
      {"marie", -2, 2.0},      {"Marié", 2, std::nullopt},
      {"", 0, std::nullopt},   {"concubin", 1, std::nullopt},
  };
  for (const auto& c : cas)
    EXPECT_EQ(rh::parts_fiscales(c.situation, c.enfants), c.parts)
        << c.situation << " " << c.enfants;
}

TEST(PontRhRegles, JoursOuvrablesBornesEtDates) {
  // 6 February 2026 is a Friday; the 8th a Sunday, the 9th a holiday.
  const std::set<std::string> feries{"2026-02-09"};
  struct Cas {
    Date debut, fin;
    int64_t jours;
  };
  // Saturday counts as a working day: Friday 6, Saturday 7 and Tuesday 10 make the 3 of the first
  // case. The whole month gives 28 days less 4 Sundays and 1 holiday, so 23. Both ends of the
  // range are included, and a reversed range gives 0, not a negative count.
  const Cas cas[] = {
      {{2026, 2, 6}, {2026, 2, 10}, 3},  // Friday to Tuesday over a Sunday and a holiday
      {{2026, 2, 8}, {2026, 2, 8}, 0},   // a Sunday alone
      {{2026, 2, 9}, {2026, 2, 9}, 0},   // the holiday alone
      {{2026, 2, 1}, {2026, 2, 28}, 23}, {{2026, 2, 10}, {2026, 2, 6}, 0},  // reversed
  };
  for (const auto& c : cas)
    EXPECT_EQ(rh::_jours_ouvrables(c.debut, c.fin, feries), c.jours) << core::utils::iso(c.debut);
  // A leap February and a December, where the month after falls in another year.
  EXPECT_EQ(rh::_bornes(2024, 2), std::pair(Date{2024, 2, 1}, Date{2024, 2, 29}));
  EXPECT_EQ(rh::_bornes(2026, 12), std::pair(Date{2026, 12, 1}, Date{2026, 12, 31}));
  // A time after the date is dropped, while an empty text or a day that does not exist gives no
  // date instead of an exception.
  EXPECT_EQ(rh::_d("2026-03-15 08:30:00"), (Date{2026, 3, 15}));
  EXPECT_EQ(rh::_d(""), std::nullopt);
  EXPECT_EQ(rh::_d("2026-02-30"), std::nullopt);
  // Halves go away from zero. Rounding to the nearest even number would give -2 and 15384, and
  // adding 0.5 then flooring would also give -2, so these two values tell the methods apart.
  EXPECT_EQ(rh::_arrondi(-2.5), -3);
  EXPECT_EQ(rh::_arrondi(15384.5), 15385);
}

TEST(PontRhRegles, CandidatsDansLOrdre) {
  const char* ancien = std::getenv("HOME");
  // Copied before the first setenv, since the pointer from getenv may no longer be valid once the
  // environment changes.
  const std::string home = ancien ? ancien : "";
  setenv("HOME", "/maison", 1);
  setenv("QARO_RH_DB", "~/rh/base.db", 1);
  unsetenv("APPDATA");
  // The path set in QARO_RH_DB comes first, with its "~" expanded from HOME. Without APPDATA, the
  // Windows folder is derived from HOME as AppData/Roaming.
  EXPECT_THAT(rh::candidats_rh(),
              ElementsAre("/maison/rh/base.db",
                          "/maison/Library/Application Support/QARO RH/data/qaro_rh.db",
                          "/maison/AppData/Roaming/QARO RH/data/qaro_rh.db",
                          "/maison/QaroRH/data/qaro_rh.db"));
  setenv("APPDATA", "/win/roaming", 1);
  unsetenv("QARO_RH_DB");
  // Without QARO_RH_DB its entry disappears instead of staying as an empty path, so the Windows
  // candidate moves from index 2 to index 1.
  EXPECT_EQ(rh::candidats_rh().size(), 3u);
  EXPECT_EQ(rh::candidats_rh()[1], "/win/roaming/QARO RH/data/qaro_rh.db");
  unsetenv("APPDATA");
  setenv("HOME", home.c_str(), 1);
}

// ---- Variable items of one employee ----

Rangee salarie(Rangee champs) {
  // An employee present all month with nothing to report: an old entry date, no exit, no allowance
  // or benefit. Each test overrides just the columns it is about. The base salary of 260000
  // divides by 26 into 10000 a day, which keeps the expected deductions easy to check by hand.
  Rangee s = {{"id", 1},
              {"matricule", "M1"},
              {"nom", "KONE"},
              {"prenoms", "Awa"},
              {"statut", "actif"},
              {"date_entree", "2020-01-01"},
              {"date_sortie", nullptr},
              {"salaire_base", 260000},
              {"primes_mensuelles", 0},
              {"avantages_nature", 0},
              {"mode_remuneration", "mensuel"},
              {"prime_transport", 0}};
  for (const auto& [k, v] : champs.items()) s[k] = v;
  return s;
}

rh::Instantane mois(int annee, int m) {
  // A month with its bounds and nothing else: no absences, overtime, suspensions or terminations.
  // The day base keeps its default, which the expected amounts below show to be 26. The transport
  // flag is on, so the transport prorata is computed.
  rh::Instantane i;
  std::tie(i.premier, i.dernier) = rh::_bornes(annee, m);
  i.a_transport = true;
  return i;
}

std::vector<std::string> decrire(const std::vector<rh::Element>& items) {
  // One string per item lets a test compare order, wording, amount and taxability at once. The
  // last field prints as 1 for a taxable item and 0 for one that is not.
  std::vector<std::string> d;
  for (const auto& e : items)
    d.push_back(e.code + "|" + e.libelle + "|" + std::to_string(e.montant) + "|" +
                std::to_string(e.imposable));
  return d;
}

TEST(PontRhVariables, ProrataDEntreeEtDeSortie) {
  struct Cas {
    const char* nom;
    Rangee champs;
    std::vector<std::string> items;
  };
  // April 2026 has 30 days.
  const std::vector<Cas> cas = {
      {"entrée le 10",
       {{"date_entree", "2026-04-10"},
        {"salaire_base", 250000},
        {"primes_mensuelles", 50000},
        {"prime_transport", 30000}},
       {"prorata|Prorata entrée en cours de mois (21/30 jours)|-90000|1",
        "prorata|Prorata de la prime de transport (21/30 jours)|-9000|0"}},
      {"entrée le 1er", {{"date_entree", "2026-04-01"}}, {}},
      {"entrée et sortie dans le mois",
       {{"date_entree", "2026-04-06"}, {"date_sortie", "2026-04-20"}, {"salaire_base", 300000}},
       {"prorata|Prorata entrée en cours de mois (15/30 jours)|-150000|1"}},
      {"sortie le 12",
       {{"date_sortie", "2026-04-12"}, {"salaire_base", 300000}, {"statut", "sorti"}},
       {"prorata|Prorata sortie en cours de mois (12/30 jours)|-180000|1"}},
      {"sans salaire ni transport", {{"date_entree", "2026-04-10"}, {"salaire_base", 0}}, {}},
  };
  for (const auto& c : cas) {
    // The deduction is for the days not worked. Entry on the 10th leaves 21 of 30 days, so 9/30 of
    // base plus monthly allowances (300000) is -90000, taxable, and 9/30 of the 30000 transport is
    // -9000, not taxable. An entry and an exit in one month give a single item labelled as an
    // entry: the 6th to the 20th is 15 days, so half of 300000. Zero amounts produce no item.
    auto [items, textes] = rh::_variables(salarie(c.champs), mois(2026, 4));
    EXPECT_EQ(decrire(items), c.items) << c.nom;
    EXPECT_TRUE(textes.empty()) << c.nom;
  }
}

TEST(PontRhVariables, AbsencesMisesAPiedHeuresEtAvantages) {
  auto i = mois(2026, 2);
  i.feries = {"2026-02-09"};
  // Rows are grouped by employe_id, so the one for employee 2 must not reach employee 1. The
  // training absence must leave neither an item nor a text, and the sick leave only a text.
  i.absences = rh::_par_salarie({
      {{"employe_id", 1},
       {"categorie", "sans_solde"},
       {"date_debut", "2026-02-06"},
       {"date_fin", "2026-02-10"}},
      // Clipped to the month: only 27 and 28 February count.
      {{"employe_id", 1},
       {"categorie", "injustifiee"},
       {"date_debut", "2026-02-27"},
       {"date_fin", "2026-03-04"}},
      {{"employe_id", 1},
       {"categorie", "maladie"},
       {"date_debut", "2026-01-28"},
       {"date_fin", "2026-02-03"}},
      {{"employe_id", 1},
       {"categorie", "formation"},
       {"date_debut", "2026-02-16"},
       {"date_fin", "2026-02-16"}},
      {{"employe_id", 2},
       {"categorie", "sans_solde"},
       {"date_debut", "2026-02-16"},
       {"date_fin", "2026-02-16"}},
  });
  i.mises_a_pied = rh::_par_salarie({{{"employe_id", 1},
                                      {"mise_a_pied_debut", "2026-02-16"},
                                      {"mise_a_pied_fin", "2026-02-18"}}});
  i.heures = rh::_par_salarie(
      {{{"employe_id", 1}, {"heures", 7.5}, {"montant", 26250}, {"sans_heures", 0}}});
  // At 260000 / 26 = 10000 a day, the 6th to the 10th costs 3 days, since the Sunday and the
  // holiday do not count: -30000. The 27th and 28th cost 2 days: -20000. The overtime amount is
  // taken as the HR file gives it. A benefit in kind makes two items, +40000 taxable and -40000
  // not taxable, so that it is taxed without being paid in cash.
  auto [items, textes] = rh::_variables(salarie({{"avantages_nature", 40000}}), i);
  EXPECT_THAT(decrire(items),
              ElementsAre("absence|Congé sans solde : 3 jour(s) ouvrable(s)|-30000|1",
                          "absence|Absence injustifiée : 2 jour(s) ouvrable(s)|-20000|1",
                          "mise_a_pied|Mise à pied disciplinaire : 3 jour(s)|-30000|1",
                          "heures_supp|Heures supplémentaires majorées (7.5 h)|26250|1",
                          "avantage_nature|Avantages en nature (valeur imposable)|40000|1",
                          "avantage_nature|Avantages en nature (non versés en espèces)|-40000|0"));
  // The sick leave began on 28 January, but the text gives the dates clipped to the month.
  EXPECT_THAT(textes, ElementsAre("Absence pour maladie (allocation selon l'ancienneté, CCI art. "
                                  "29) du 01/02 au 03/02 : maintien ou retenue de salaire à "
                                  "décider, non automatisé."));

  // Whole hours are written without decimals; the deduction base follows the HR setting.
  i.heures = rh::_par_salarie(
      {{{"employe_id", 1}, {"heures", 10.0}, {"montant", 35000}, {"sans_heures", 0}}});
  // With 30, a day is worth 8666.67. The rounding comes after the multiplication: 3 days give
  // exactly 26000, where a day rounded first to 8667 would give 26001. Two days give 17333.33, so
  // 17333.
  i.base_jour = 30;
  auto [items2, t2] = rh::_variables(salarie({}), i);
  EXPECT_THAT(decrire(items2),
              ElementsAre("absence|Congé sans solde : 3 jour(s) ouvrable(s)|-26000|1",
                          "absence|Absence injustifiée : 2 jour(s) ouvrable(s)|-17333|1",
                          "mise_a_pied|Mise à pied disciplinaire : 3 jour(s)|-26000|1",
                          "heures_supp|Heures supplémentaires majorées (10 h)|35000|1"));
}

TEST(PontRhVariables, SortiesEtPointsATraiter) {
  auto i = mois(2026, 3);
  // One line for each way an amount is read. A known code takes its own label over the one in the
  // file, an unknown code falls back on the file's label, a line marked as not due or worth 0 is
  // left out, a missing "due" counts as due, and an amount written as text is still read as a
  // number.
  const std::string calcul =
      R"({"lignes": [{"code": "preavis", "libelle": "autre", "montant": 1250000, "due": true},
                     {"code": "licenciement", "montant": 850000, "due": false},
                     {"code": "prime_speciale", "libelle": "Prime de fin d'année", "montant": 15000},
                     {"code": "conges", "montant": 0},
                     {"code": "fin_cdd", "montant": "42000"}]})";
  i.ruptures = rh::_par_salarie({{{"employe_id", 1},
                                  {"type", "rupture_conventionnelle"},
                                  {"date_sortie", "2026-03-31"},
                                  {"calcul_json", calcul}}});
  auto [items, textes] =
      rh::_variables(salarie({{"date_sortie", "2026-03-31"}, {"mode_remuneration", "horaire"}}), i);
  // Leaving on the last day of the month gives no prorata. Severance never becomes an item here:
  // it is only described in a text, because its tax treatment has to be decided by hand.
  EXPECT_TRUE(items.empty());
  EXPECT_THAT(textes,
              ElementsAre("Sortie le 31/03/2026 (rupture conventionnelle) : indemnités calculées "
                          "par QARO RH à porter sur le dernier bulletin selon leur régime fiscal "
                          "et social — Indemnité compensatrice de préavis 1 250 000 F ; Prime de "
                          "fin d'année 15 000 F ; Indemnité de fin de CDD 42 000 F."_fr,
                          "Salarié payé à l'heure ou à la journée : le salaire du mois dépend du "
                          "temps travaillé, à saisir."));

  // What the mapping does not foresee is said, never a crash: an unreadable computation, an
  // empty termination type, an empty entry date, overtime without hours.
  i.ruptures = rh::_par_salarie({{{"employe_id", 1},
                                  {"type", ""},
                                  {"date_sortie", "2026-03-31"},
                                  {"calcul_json", "{pas du json"}}});
  i.heures = rh::_par_salarie(
      {{{"employe_id", 1}, {"heures", nullptr}, {"montant", 9000}, {"sans_heures", 2}}});
  i.absences = rh::_par_salarie({{{"employe_id", 1},
                                  {"categorie", "sans_solde"},
                                  {"date_debut", "2026-03-3x"},
                                  {"date_fin", "2026-03-31"}}});
  // This employee has no exit date of his own, so the exit text below comes from the termination
  // record alone.
  auto [items2, t2] = rh::_variables(salarie({{"date_entree", ""}}), i);
  // The absence with an unreadable date must deduct nothing, and the missing entry date must not
  // trigger a prorata. The overtime is kept because its amount is known even though its hours are
  // not.
  EXPECT_THAT(decrire(items2),
              ElementsAre("heures_supp|Heures supplémentaires majorées (heures non "
                          "renseignées)|9000|1"));
  EXPECT_THAT(t2, ElementsAre(HasSubstr("Date d'entrée non renseignée"),
                              "Absence du 2026-03-3x au 2026-03-31 : dates illisibles dans QARO "
                              "RH, à traiter à la main.",
                              HasSubstr("montant de 9 000 F repris"_fr),
                              "Sortie le 31/03/2026 (motif non renseigné) : indemnités calculées "
                              "par QARO RH à porter sur le dernier bulletin selon leur régime "
                              "fiscal et social — aucune."));
  // A salary that is not a number is refused with the column named.
  EXPECT_THAT(test::refus([&] {
                rh::_variables(salarie({{"salaire_base", "beaucoup"}}), i);
              }),
              HasSubstr("Base source illisible : valeur non numérique dans la colonne "
                        "salaire_base (salarié M1)"));
}

// ---- The HR file and the company file ----

class PontRh : public ::testing::Test {
 protected:
  // Each test gets a fresh company database and its own copy of the demonstration HR file for
  // 2026, so changes made to either do not carry over to another test.
  void SetUp() override {
    con = dossier.con();
    chemin = services::ponts::ecrire_demo_rh(dossier.dir / "rh", 2026).string();
  }

  // Changes the HR file (the bridge itself never writes to it).
  void modifier_rh(const std::string& sql) {
    // A separate connection, gone when the function returns: the change is committed before the
    // bridge opens the file again.
    auto c = core::db::Connexion::ouvrir(chemin, 1000);
    c.script(sql);
    c.commit();
  }
  int64_t employe(const std::string& nom, const std::string& matricule = "") {
    // A payroll employee made by hand, so with an empty source_rh. The commit matters: a
    // transaction left open here would still be seen by the test that checks the preview leaves
    // none.
    paie::FicheEmploye f;
    f.nom = nom;
    f.salaire_base = 100000;
    const int64_t id = paie::creer_employe(con, f);
    // Written directly in the table, so a test can give a number that an HR employee also bears
    // and provoke a match or a clash.
    if (!matricule.empty())
      con.executer("UPDATE employe SET matricule = ? WHERE id = ?", {matricule, id});
    con.commit();
    return id;
  }
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return con.valeur(sql, p).get<int64_t>();
  }
  std::string texte(const std::string& sql, const core::db::Params& p = {}) {
    const auto v = con.valeur(sql, p);
    // NULL and an empty text both read as "", so a test using this cannot tell one from the other.
    return v.is_null() ? "" : v.get<std::string>();
  }
  const rh::LigneApercu& ligne(const rh::Apercu& ap, const std::string& matricule) {
    // The reference returned points into the preview. A temporary preview may be passed only if
    // the line is used within the same expression, as some tests below do; otherwise the preview
    // must be kept in a variable. An absent number throws and so fails the test.
    for (const auto& l : ap.lignes)
      if (l.matricule == matricule) return l;
    throw std::runtime_error("pas de ligne " + matricule);
  }
  // "code|libelle|montant|imposable" of the stored items of an employee for a month.
  std::vector<std::string> variables(int64_t eid, int m) {
    // The last field read here is the source column, "rh" for an imported item and "manuel" for
    // one entered by hand; taxability is not compared.
    std::vector<std::string> d;
    for (const auto& r : con.lignes(
             "SELECT * FROM paie_variable WHERE employe_id = ? AND annee = 2026 AND mois = ? "
             "ORDER BY id",
             {eid, m}))
      d.push_back(r["code"].get<std::string>() + "|" + r["libelle"].get<std::string>() + "|" +
                  std::to_string(r["montant"].get<int64_t>()) + "|" +
                  r["source"].get<std::string>());
    return d;
  }
  int64_t id_de(const std::string& source_rh) {
    return nombre("SELECT id FROM employe WHERE source_rh = ?", {source_rh});
  }

  // Members are destroyed in reverse order, so the connection goes before the temporary directory.
  // Keep dossier declared first.
  test::DossierTemp dossier;
  core::db::Connexion con;
  std::string chemin;
};

TEST_F(PontRh, LectureDuMois) {
  const auto fev = rh::_lire_rh(chemin, 2026, 2);
  std::vector<std::string> noms;
  for (const auto& s : fev.salaries) noms.push_back(s["matricule"].get<std::string>());
  // By name: BAMBA, DIALLO, KOUASSI, N'GUESSAN (who leaves on 31 March).
  EXPECT_THAT(noms, ElementsAre("M003", "M002", "M001", "M004"));
  EXPECT_EQ(fev.enfants.at(1), 2);  // Paul is no longer a dependant
  EXPECT_EQ(fev.enfants_detail.at(1).size(), 2u);
  EXPECT_EQ(fev.absences.size(), 2u);  // the refused absence is left out
  EXPECT_EQ(fev.heures.size(), 1u);    // the week of 26 January belongs to January
  EXPECT_EQ(fev.mises_a_pied.size(), 1u);
  EXPECT_TRUE(fev.ruptures.empty());
  EXPECT_TRUE(fev.feries.empty());
  EXPECT_TRUE(fev.sortis.empty());
  EXPECT_EQ(fev.base_jour, 26);
  EXPECT_TRUE(fev.a_transport);

  // The employee who left on 31 March is no longer among April's employees but appears in the list
  // of those who have left, which the import uses to deactivate her.
  const auto avril = rh::_lire_rh(chemin, 2026, 4);
  EXPECT_EQ(avril.salaries.size(), 3u);
  ASSERT_EQ(avril.sortis.size(), 1u);
  EXPECT_EQ(avril.sortis[0]["matricule"], "M004");
  EXPECT_EQ(rh::_lire_rh(chemin, 2026, 3).ruptures.size(), 1u);
  // Holidays are limited to the month being read: 1 May shows up here and February had none.
  EXPECT_EQ(rh::_lire_rh(chemin, 2026, 5).feries, std::set<std::string>{"2026-05-01"});

  // A setting of 0, or one that is not a number, keeps 26.
  for (const char* v : {"0", "abc", "-4"}) {
    // There is no WHERE, so every setting takes the value. A base of 0 must not get through, since
    // the daily deduction divides by it; a negative one is set aside as well.
    modifier_rh(std::string("UPDATE parametre SET valeur = '") + v + "'");
    EXPECT_EQ(rh::_lire_rh(chemin, 2026, 2).base_jour, 26) << v;
  }
  // A whole number written with decimals is accepted.
  modifier_rh("UPDATE parametre SET valeur = '30.0'");
  EXPECT_EQ(rh::_lire_rh(chemin, 2026, 2).base_jour, 30);
}

TEST_F(PontRh, FichiersQuiNeSontPasUneBaseRh) {
  // A missing file has its own exception type, while a file that exists but cannot be used is
  // refused with a message.
  EXPECT_THROW(rh::_lire_rh((dossier.dir / "absent.db").string(), 2026, 2), core::SourceAbsente);
  const auto autre = dossier.dir / "autre.db";
  // A table named employe is not enough to be recognised: this one lacks the other columns and
  // tables of an HR file.
  test::ponts::ecrire_base(autre, "CREATE TABLE employe (id INTEGER, nom TEXT);");
  EXPECT_EQ(test::refus([&] { rh::_lire_rh(autre.string(), 2026, 2); }),
            "Cette base ne ressemble pas à une base QARO RH (table des salariés introuvable).");
  modifier_rh("DROP TABLE absence");
  EXPECT_THAT(test::refus([&] { rh::apercu(con, chemin, 2026, 2); }),
              AllOf(HasSubstr("Base source illisible : "), HasSubstr("no such table: absence")));
  // The absence table is still missing at this point, yet the message names the column: employees
  // are read before absences. Swapping those two reads would change the error seen here.
  modifier_rh("ALTER TABLE employe DROP COLUMN etranger");
  EXPECT_THAT(test::refus([&] { rh::importer(con, chemin, 2026, 2); }),
              AllOf(HasSubstr("Base source illisible : "), HasSubstr("no such column: etranger")));
  const auto brut = dossier.dir / "brut.db";
  std::ofstream(brut) << "ceci n'est pas une base";
  EXPECT_THAT(test::refus([&] { rh::importer(con, brut.string(), 2026, 2); }),
              AllOf(HasSubstr("Base source illisible : "), HasSubstr("not a database")));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 0);
}

TEST_F(PontRh, RapprochementDesSalaries) {
  const auto fev = rh::_lire_rh(chemin, 2026, 2);
  // Index 2 follows from the order by name. The reference stays valid because fev lives until the
  // end of the test.
  const auto& kouassi = fev.salaries[2];  // M001, KOUASSI Jean-Marc
  EXPECT_EQ(rh::_employe_rirudu(con, kouassi).second, "");
  const int64_t par_nom = employe("kouassi jean-marc");
  EXPECT_EQ(rh::_employe_rirudu(con, kouassi).second, "nom");
  // From here two payroll employees could match, one by name and one by number. The number wins,
  // and further down an existing link wins over both.
  const int64_t par_numero = employe("Quelqu'un d'autre", "M001");
  auto [e, mode] = rh::_employe_rirudu(con, kouassi);
  EXPECT_EQ(mode, "matricule");
  EXPECT_EQ((*e)["id"], par_numero);
  // Linked to another HR employee: matched neither by number nor by name.
  con.executer("UPDATE employe SET source_rh = 'M999' WHERE id IN (?, ?)", {par_nom, par_numero});
  con.commit();
  EXPECT_EQ(rh::_employe_rirudu(con, kouassi).second, "");
  con.executer("UPDATE employe SET source_rh = 'M001' WHERE id = ?", {par_nom});
  con.commit();
  std::tie(e, mode) = rh::_employe_rirudu(con, kouassi);
  EXPECT_EQ(mode, "lien");
  EXPECT_EQ((*e)["id"], par_nom);
  // An HR employee without a number is never matched: every hand-made employee has an empty
  // link, and he would take the first of them.
  Rangee sans_numero = kouassi;
  // Spaces alone count as no number.
  sans_numero["matricule"] = "  ";
  employe("SANS LIEN");
  EXPECT_EQ(rh::_employe_rirudu(con, sans_numero).second, "");
}

TEST_F(PontRh, ApercuNEcritRien) {
  const int64_t manuel = employe("TOURE Ali");
  // Taken before the preview and compared after it, to show that the HR file itself is left
  // unchanged.
  const auto empreinte = test::ponts::Empreinte(chemin);
  const auto ap = rh::apercu(con, chemin, 2026, 2);
  EXPECT_EQ(ap.premier, "2026-02-01");
  EXPECT_EQ(ap.dernier, "2026-02-28");
  EXPECT_TRUE(ap.alertes.empty());
  ASSERT_EQ(ap.lignes.size(), 4u);
  const auto& bamba = ligne(ap, "M003");
  EXPECT_EQ(bamba.nom, "BAMBA Issouf");
  EXPECT_EQ(bamba.action, "creer");
  EXPECT_EQ(bamba.parts, 2.5);  // a widower with one child
  // BAMBA earns 200000, so a day is 7692.31: 2 days give 15384.62, rounded to 15385, and 3 days
  // give 23076.92, rounded to 23077.
  EXPECT_THAT(decrire(bamba.variables),
              ElementsAre("absence|Congé sans solde : 2 jour(s) ouvrable(s)|-15385|1",
                          "mise_a_pied|Mise à pied disciplinaire : 3 jour(s)|-23077|1",
                          "heures_supp|Heures supplémentaires majorées (10 h)|35000|1"));
  const auto& diallo = ligne(ap, "M002");
  EXPECT_THAT(diallo.a_traiter,
              ElementsAre(HasSubstr("Absence pour maladie"),
                          "Travailleur étranger : vérifier s'il relève du taux de contribution "
                          "employeur « expatrié »."));
  EXPECT_THAT(ligne(ap, "M001").a_traiter,
              ElementsAre(HasSubstr("Marié(e) : si le conjoint est sans emploi")));
  ASSERT_EQ(ap.hors_rh.size(), 1u);
  EXPECT_EQ(ap.hors_rh[0].nom, "TOURE Ali");
  EXPECT_TRUE(ap.a_desactiver.empty());
  // Only the employee made by hand is there: the four shown as "creer" have not been created.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 1);
  EXPECT_FALSE(con.en_transaction());
  EXPECT_TRUE(empreinte == test::ponts::Empreinte(chemin));

  // An old HR file without the transport column: a warning, and the transport is left alone.
  modifier_rh("ALTER TABLE employe DROP COLUMN prime_transport");
  // The last argument turns the tax parts off. The line then holds null instead of a number, so
  // that "not computed" cannot be read as a value.
  const auto ancien = rh::apercu(con, chemin, 2026, 2, false);
  EXPECT_THAT(ancien.alertes, ElementsAre(HasSubstr("ne distingue pas la prime de transport")));
  EXPECT_EQ(ligne(ancien, "M003").parts, nullptr);
  (void)manuel;
}

TEST_F(PontRh, ImporterPuisRejouerLeMois) {
  const int64_t manuel = employe("TOURE Ali");
  con.executer(
      "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant) "
      "VALUES (?, 2026, 2, 'prime', 'Prime exceptionnelle', 5000)",
      {manuel});
  con.commit();
  const auto empreinte = test::ponts::Empreinte(chemin);
  const auto r1 = rh::importer(con, chemin, 2026, 2);
  EXPECT_EQ(r1.crees, 4);
  EXPECT_EQ(r1.maj, 0);
  EXPECT_EQ(r1.variables, 5);   // BAMBA 3, DIALLO 2 (benefits in kind)
  EXPECT_EQ(r1.recalcules, 0);  // no payslip yet: the import creates none
  EXPECT_TRUE(r1.erreur_recalcul.empty());
  const int64_t bamba = id_de("M003");
  EXPECT_EQ(texte("SELECT matricule FROM employe WHERE id = ?", {bamba}), "M003");
  EXPECT_EQ(texte("SELECT nom FROM employe WHERE id = ?", {bamba}), "BAMBA Issouf");
  EXPECT_EQ(con.valeur("SELECT parts FROM employe WHERE id = ?", {bamba}), 2.5);
  EXPECT_EQ(nombre("SELECT prime_transport FROM employe WHERE id = ?", {bamba}), 25000);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit WHERE employe_id = ? AND source = 'rh' "
                   "AND source_ref LIKE 'enfant-%' AND nom = 'BAMBA' AND prenoms = 'Awa'",
                   {bamba}),
            1);
  EXPECT_EQ(texte("SELECT detail FROM audit WHERE action = 'pont_rh'"),
            "2026-02 : 4 créé(s), 0 mis à jour, 5 variable(s)");

  // Payslips generated, then the same month imported again: the same items, every matched
  // employee updated, the unposted payslips recalculated, the hand-made item kept.
  EXPECT_EQ(paie::generer_bulletins(con, 2026, 2), 5);
  const auto avant = variables(bamba, 2);
  const int64_t brut_manuel =
      nombre("SELECT brut FROM bulletin WHERE employe_id = ? AND mois = 2", {manuel});
  const auto r2 = rh::importer(con, chemin, 2026, 2);
  EXPECT_EQ(r2.crees, 0);
  EXPECT_EQ(r2.maj, 4);
  EXPECT_EQ(r2.variables, 5);
  // Four and not five: the employee unknown to the HR file is outside the import, so his payslip
  // is not recalculated and his gross pay stays the same.
  EXPECT_EQ(r2.recalcules, 4);
  EXPECT_EQ(variables(bamba, 2), avant);
  EXPECT_THAT(variables(manuel, 2), ElementsAre("prime|Prime exceptionnelle|5000|manuel"));
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ? AND mois = 2", {manuel}),
            brut_manuel);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe WHERE id = ? AND source_rh = '' AND actif = 1",
                   {manuel}),
            1);
  // BAMBA's payslip carries his items: 200000 + 15000 + 25000 - 15385 - 23077 + 35000.
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ? AND mois = 2", {bamba}), 236538);
  EXPECT_EQ(ligne(rh::apercu(con, chemin, 2026, 2), "M003").action, "inchange");
  // Checked before modifier_rh below, which does change the HR file.
  EXPECT_TRUE(empreinte == test::ponts::Empreinte(chemin));

  // A child no longer a dependant in the HR file leaves payroll; a hand-made one stays.
  const int64_t kouassi = id_de("M001");
  paie::enregistrer_ayant_droit(con, kouassi, std::nullopt,
                                {"C", "KOUASSI", "Mariam", "F", "1987-01-01", "", ""});
  con.commit();
  modifier_rh("UPDATE enfant SET a_charge = 0 WHERE prenoms = 'Eva'");
  rh::importer(con, chemin, 2026, 2);
  // Eva is gone, and Ange still comes before Mariam in id order although Mariam was added later.
  // The import therefore keeps the existing row of a child who remains, instead of deleting and
  // inserting it again.
  EXPECT_EQ(texte("SELECT group_concat(type || ':' || prenoms || ':' || source, ' ') FROM "
                  "(SELECT * FROM ayant_droit WHERE employe_id = ? ORDER BY id)",
                  {kouassi}),
            "E:Ange:rh C:Mariam:manuel");
}

TEST_F(PontRh, PaieComptabiliseeNumeroPrisEtParts) {
  // M002 is already a payroll number, used by someone linked to another HR employee.
  const int64_t autre = employe("AUTRE Personne", "M002");
  con.executer("UPDATE employe SET source_rh = 'X9' WHERE id = ?", {autre});
  // KOUASSI exists by number, with 1.5 parts and a posted February payslip.
  const int64_t kouassi = employe("KOUASSI Jean-Marc", "M001");
  con.executer("UPDATE employe SET parts = 1.5 WHERE id = ?", {kouassi});
  con.commit();
  EXPECT_EQ(paie::generer_bulletins(con, 2026, 2), 2);
  const auto ex = test::exercice(con, "2026-01-01", "2026-12-31");
  // Posting needs the payslips generated just above, and it is what locks February for KOUASSI.
  paie::ecriture_paie(con, ex, 2026, 2);

  const auto ap = rh::apercu(con, chemin, 2026, 2, false);
  EXPECT_TRUE(ligne(ap, "M001").verrouille);
  EXPECT_EQ(ligne(ap, "M001").rapprochement, "matricule");
  const auto r = rh::importer(con, chemin, 2026, 2, false);
  EXPECT_THAT(r.verrouilles, ElementsAre("KOUASSI Jean-Marc"));
  // M002, M003 and M004. KOUASSI is matched but locked, so he counts neither as created nor as
  // updated.
  EXPECT_EQ(r.crees, 3);
  EXPECT_EQ(r.maj, 0);
  // The number M002 belongs to someone else, so the new employee gets a prefixed one, while the
  // link keeps the true HR number for later imports.
  EXPECT_EQ(texte("SELECT matricule FROM employe WHERE source_rh = 'M002'"), "RH-M002");
  // The posted employee is left exactly as he was, his parts too; the new ones get 1.
  EXPECT_EQ(texte("SELECT source_rh FROM employe WHERE id = ?", {kouassi}), "");
  EXPECT_EQ(con.valeur("SELECT parts FROM employe WHERE id = ?", {kouassi}), 1.5);
  EXPECT_EQ(con.valeur("SELECT parts FROM employe WHERE source_rh = 'M003'"), 1.0);

  // Next month, with parts off, an update keeps the parts.
  const auto mars = rh::importer(con, chemin, 2026, 3, false);
  EXPECT_EQ(mars.maj, 4);
  EXPECT_EQ(con.valeur("SELECT parts FROM employe WHERE id = ?", {kouassi}), 1.5);
  rh::importer(con, chemin, 2026, 3, true);
  // Married with two dependent children: 2 + 2 x 0.5 = 3.
  EXPECT_EQ(con.valeur("SELECT parts FROM employe WHERE id = ?", {kouassi}), 3.0);
}

TEST_F(PontRh, DepartsDuMoisEtDuMoisPrecedent) {
  // March comes first so that she exists in payroll; otherwise April would have nobody to
  // deactivate.
  rh::importer(con, chemin, 2026, 3);
  const int64_t nguessan = id_de("M004");
  // Leaving on 31 March: active in March, with the severance to handle by hand.
  EXPECT_EQ(nombre("SELECT actif FROM employe WHERE id = ?", {nguessan}), 1);
  EXPECT_THAT(ligne(rh::apercu(con, chemin, 2026, 3), "M004").a_traiter,
              ElementsAre(HasSubstr("Sortie le 31/03/2026 (licenciement) : indemnités calculées "
                                    "par QARO RH à porter sur le dernier bulletin selon leur "
                                    "régime fiscal et social — Indemnité compensatrice de "
                                    "préavis 720 000 F ;"_fr)));
  // In April she left the month before: listed, then deactivated and counted.
  const auto ap = rh::apercu(con, chemin, 2026, 4);
  ASSERT_EQ(ap.a_desactiver.size(), 1u);
  EXPECT_EQ(ap.a_desactiver[0].matricule, "M004");
  EXPECT_EQ(ap.a_desactiver[0].nom, "N'GUESSAN Rose");
  EXPECT_EQ(ap.a_desactiver[0].date_sortie, "2026-03-31");
  const auto r = rh::importer(con, chemin, 2026, 4);
  EXPECT_EQ(r.desactives, 1);
  EXPECT_EQ(nombre("SELECT actif FROM employe WHERE id = ?", {nguessan}), 0);
  // Someone already inactive is not counted again.
  EXPECT_EQ(rh::importer(con, chemin, 2026, 4).desactives, 0);

  // Leaving on the 12th of a month: still active, with an exit prorata.
  modifier_rh("UPDATE employe SET date_sortie = '2026-03-12' WHERE matricule = 'M004'");
  // April's import had deactivated her, so importing March again also has to make her active.
  rh::importer(con, chemin, 2026, 3);
  EXPECT_EQ(nombre("SELECT actif FROM employe WHERE id = ?", {nguessan}), 1);
  // 19 of 31 days are not worked: 360000 x 19 / 31 = 220645.16 and 25000 x 19 / 31 = 15322.58,
  // each rounded to the nearest franc.
  EXPECT_THAT(variables(nguessan, 3),
              ElementsAre("prorata|Prorata sortie en cours de mois (12/31 jours)|-220645|rh",
                          "prorata|Prorata de la prime de transport (12/31 jours)|-15323|rh"));
}

TEST_F(PontRh, RefusSansRienEcrire) {
  employe("TOURE Ali");
  // A value beyond what a payroll record holds stops the whole import before any write.
  modifier_rh("UPDATE employe SET salaire_base = -5 WHERE matricule = 'M003'");
  EXPECT_THAT(test::refus([&] { rh::importer(con, chemin, 2026, 2); }),
              HasSubstr("montant négatif dans la colonne salaire_base (salarié M003)"));
  // The salary is put back to a valid amount so that the refusal comes from the job title. 300
  // zero bytes print as 600 hex digits, and each pair becomes one "x", which makes 300 characters
  // against a limit of 200.
  modifier_rh(
      "UPDATE employe SET salaire_base = 200000, poste = replace(hex(zeroblob(300)), '00', 'x') "
      "WHERE matricule = 'M003'");
  EXPECT_THAT(test::refus([&] { rh::importer(con, chemin, 2026, 2); }),
              HasSubstr("la colonne poste dépasse 200 caractères (salarié M003)"));
  EXPECT_THAT(test::refus([&] { rh::importer(con, chemin, 2026, 13); }), "Mois invalide.");
  // Just the employee made at the start: none of the three refused imports left an employee, an
  // item or an audit entry behind.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'pont_rh'"), 0);

  // An HR employee without a number is shown, never imported.
  modifier_rh("UPDATE employe SET poste = 'Technicien', matricule = '' WHERE matricule = 'M003'");
  EXPECT_EQ(ligne(rh::apercu(con, chemin, 2026, 2), "").action, "ignore");
  EXPECT_EQ(rh::importer(con, chemin, 2026, 2).crees, 3);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe WHERE nom LIKE 'BAMBA%'"), 0);
}

TEST_F(PontRh, TexteIllisibleDansLeFichierRh) {
  // A name that is not UTF-8 is shown and stored with U+FFFD, and the preview still turns into
  // the page's data.
  modifier_rh("UPDATE employe SET nom = CAST(X'42414DFF4241' AS TEXT) WHERE matricule = 'M003'");
  const auto ap = rh::apercu(con, chemin, 2026, 2);
  // The literal is cut in two because a hex escape takes every hex digit that follows: joined, the
  // B and A of "BA" would be read as part of \xBD.
  EXPECT_EQ(ligne(ap, "M003").nom,
            "BAM\xEF\xBF\xBD"
            "BA Issouf");
  // With its default settings, dump() throws on text that is not valid UTF-8, so a raw byte left
  // in the name would show up here.
  EXPECT_NO_THROW(nlohmann::json(ap).dump());
  rh::importer(con, chemin, 2026, 2);
  EXPECT_EQ(texte("SELECT nom FROM employe WHERE source_rh = 'M003'"),
            "BAM\xEF\xBF\xBD"
            "BA Issouf");
}

TEST_F(PontRh, PackEnPreparationApresLEnregistrement) {
  rh::importer(con, chemin, 2026, 2);
  paie::generer_bulletins(con, 2026, 2);
  // Changed after the payslips exist, so that the next import has something to recalculate and
  // that step is the one that fails.
  con.executer("UPDATE entreprise SET pays = 'SN'");
  con.commit();
  const auto r = rh::importer(con, chemin, 2026, 2);
  // The import is saved before the recalculation is tried. The refusal is returned in
  // erreur_recalcul rather than thrown, and the updates and the second audit entry stay in place.
  EXPECT_EQ(r.maj, 4);
  EXPECT_EQ(r.recalcules, 0);
  EXPECT_THAT(r.erreur_recalcul, HasSubstr("Pack paie Sénégal en préparation"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'pont_rh'"), 2);
}

}  // namespace
