/*
 * Checks payslip figures against amounts worked out in advance, first on rows built in memory,
 * then on rows read from a temporary company file. In memory, an employee, the rates and the
 * variable items go straight to calcul_bulletin; the tax scale, the CMU shares, the age rule and
 * the JSON text are also tested on their own. With a file, bulletin_du_mois first gathers the
 * country's scales, the rates, the employee with dependants counted and the month's items, then
 * calls the same calculation. Both halves share the default rates and the two reference examples.
 */
#include "services/paie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/erreurs.hpp"
#include "dossier_temp.hpp"

namespace {

using core::db::Rangee;
using nlohmann::ordered_json;
using services::paie::Bulletin;
using services::paie::Parametres;

// The values seeded into every new company file.
const Parametres DEFAUTS = {{"taux_cnps_retraite_sal", 6.3},
                            {"taux_cnps_retraite_pat", 7.7},
                            {"plafond_cnps_retraite", 3375000},
                            {"taux_cnps_pf", 5.75},
                            {"taux_cnps_at", 2.0},
                            {"plafond_cnps_pf_at", 70000},
                            {"cmu_sal", 500},
                            {"cmu_pat", 500},
                            {"taux_fdfp_ta", 0.4},
                            {"taux_fdfp_fpc", 1.2},
                            {"taux_ce_local", 1.2},
                            {"taux_ce_expat", 10.4},
                            {"transport_exonere", 30000},
                            {"taux_cnps_am", 0.75},
                            {"cmu_enfants_max_employeur", 6}};

// Builds an item row with the four keys that end up in the payslip detail. `imposable` decides
// whether the amount enters the taxable base as well as the gross.
Rangee variable(std::string libelle, int64_t montant, int imposable, std::string source) {
  return {{"libelle", libelle}, {"montant", montant}, {"imposable", imposable}, {"source", source}};
}

// The ten stored figures, for comparisons and failure messages.
std::vector<int64_t> chiffres(const Bulletin& b) {
  // The expected lists in this file follow this order, so a change here means reordering all of
  // them.
  return {b.brut, b.imposable, b.cnps_sal, b.its,  b.cmu_sal,
          b.net,  b.cnps_pat,  b.cmu_pat,  b.fdfp, b.contrib_emp};
}

// Shared by the calculation in memory, the one from numeric text and the one from a company file,
// which must agree to the last character of the detail.
void attendre_exemple_1(const Bulletin& b) {
  // The transport allowance of 30000 is fully exempt, so 150000 is taxable. The employee pays 6.3
  // %, 9450; ITS is 16 % of what exceeds 75000, 12000; the net is 180000 - 9450 - 12000 - 500 =
  // 158050.
  EXPECT_EQ(chiffres(b), (std::vector<int64_t>{180000, 150000, 9450, 12000, 500, 158050, 16975, 500,
                                               2400, 1800}));
  EXPECT_EQ(services::paie::json_classique(b.detail),
            R"({"salaire_base": 150000, "primes_imposables": 0, "prime_transport": 30000, )"
            R"("transport_impose": 0, "cnps_retraite_pat": 11550, "cnps_pf": 4025, )"
            R"("cnps_at": 1400, "fdfp_ta": 600, "fdfp_fpc": 1800, "parts": 1.0, )"
            R"("taux_ce": 1.2, "cmu_personnes": 1, "variables": []})");
}

void attendre_exemple_2(const Bulletin& b) {
  // Gross: 900000 + 100000 + 50000 + 40000 + 60000 - 60000 = 1090000. The taxable base is higher,
  // 1120000: it leaves out the 60000 advance and the 30000 of exempt transport. ITS is 220800 less
  // the 22000 credit for 3 parts, 198800. The net is 1090000 - 70560 - 198800 - 5000 = 815640.
  EXPECT_EQ(chiffres(b), (std::vector<int64_t>{1090000, 1120000, 70560, 198800, 5000, 815640, 91665,
                                               4000, 17920, 116480}));
  // Nine persons are covered: the employee, the spouse and seven children. The employer shares the
  // cost of eight, 8 × 500 = 4000; the employee pays the same 4000 plus both halves for the
  // seventh child, 5000. cnps_pf and cnps_at are taken on the 70000 ceiling, 4025 and 1400.
  EXPECT_EQ(services::paie::json_classique(b.detail),
            R"({"salaire_base": 900000, "primes_imposables": 100000, "prime_transport": 50000, )"
            R"("transport_impose": 20000, "cnps_retraite_pat": 86240, "cnps_pf": 4025, )"
            R"("cnps_at": 1400, "fdfp_ta": 4480, "fdfp_fpc": 13440, "parts": 3.0, )"
            R"("taux_ce": 10.4, "cmu_personnes": 9, "variables": [)"
            R"({"libelle": "Heures suppl\u00e9mentaires", "montant": 40000, "imposable": 1, )"
            R"("source": "rh"}, )"
            R"({"libelle": "Prime de rendement", "montant": 60000, "imposable": 1, )"
            R"("source": "manuel"}, )"
            R"({"libelle": "Avance sur salaire", "montant": -60000, "imposable": 0, )"
            R"("source": "manuel"}]})");
}

TEST(CalculBulletin, ExemplesDeReference) {
  // No `cmu_conjoint` or `cmu_enfants` here: when they are missing the employee is covered alone,
  // hence "cmu_personnes": 1.
  const Rangee employe_1 = {{"matricule", "M001"},    {"salaire_base", 150000},
                            {"primes_imposables", 0}, {"prime_transport", 30000},
                            {"parts", 1.0},           {"expatrie", 0}};
  attendre_exemple_1(services::paie::calcul_bulletin(employe_1, DEFAUTS));

  // The spouse and the children are given directly as counts. With a company file, employe_du_mois
  // adds these two keys from the dependants.
  const Rangee employe_2 = {
      {"matricule", "M002"},      {"salaire_base", 900000}, {"primes_imposables", 100000},
      {"prime_transport", 50000}, {"parts", 3.0},           {"expatrie", 1},
      {"cmu_conjoint", 1},        {"cmu_enfants", 7}};
  const std::vector<Rangee> variables = {variable("Heures supplémentaires", 40000, 1, "rh"),
                                         variable("Prime de rendement", 60000, 1, "manuel"),
                                         variable("Avance sur salaire", -60000, 0, "manuel")};
  // The two nullopt stand for the tax scale and the credits: without them the built-in Ivorian
  // tables apply.
  const Bulletin b =
      services::paie::calcul_bulletin(employe_2, DEFAUTS, std::nullopt, std::nullopt, variables);
  attendre_exemple_2(b);

  // The charges equal what the payroll entry credits.
  EXPECT_EQ(b.brut + b.cnps_pat + b.cmu_pat + b.fdfp + b.contrib_emp,
            b.net + (b.cnps_sal + b.cnps_pat) + (b.cmu_sal + b.cmu_pat) + b.its +
                (b.contrib_emp + b.fdfp));

  // Goes to JSON and back: the ten figures must survive the round trip, and the detail must stay a
  // nested object and not a text.
  const nlohmann::json j = b;
  EXPECT_EQ(j["net"], 815640);
  EXPECT_EQ(j["detail"]["cmu_personnes"], 9);
  EXPECT_EQ(chiffres(j.get<Bulletin>()), chiffres(b));
}

TEST(CalculBulletin, CasLimites) {
  // Each case holds the two inputs, the ten figures and one piece of the detail that shows the
  // point of the case.
  struct Cas {
    const char* nom;
    Rangee employe;
    std::vector<Rangee> variables;
    std::vector<int64_t> attendu;  // brut, imposable, cnps_sal, its, cmu_sal, net, cnps_pat,
                                   // cmu_pat, fdfp, contrib_emp
    std::string extrait;           // a part of the detail text
  };
  // Items can push the total below zero: 50000 - 80000 gives a gross of 0, not -30000, but the 500
  // of CMU is still withheld and the net is -500. Above the pension ceiling, 6.3 % and 7.7 % apply
  // to 3375000, while the FDFP and employer contribution still use the full 4000000. A tax credit
  // larger than the tax, 16500 against 12000, brings ITS to 0 and no further.
  const std::vector<Cas> cas = {
      {"transport égal à l'exonération",
       {{"salaire_base", 100000}, {"prime_transport", 30000}, {"parts", 1.0}},
       {},
       {130000, 100000, 6300, 4000, 500, 119200, 13125, 500, 1600, 1200},
       R"("prime_transport": 30000, "transport_impose": 0,)"},
      {"élément non imposable et retenue imposable",
       {{"salaire_base", 200000}, {"parts", 1.0}},
       {variable("Remboursement de frais", 25000, 0, "manuel"),
        variable("Absence", -20000, 1, "rh")},
       {205000, 180000, 11340, 16800, 500, 176360, 19285, 500, 2880, 2160},
       R"("variables": [{"libelle": "Remboursement de frais", "montant": 25000, )"
       R"("imposable": 0, "source": "manuel"}, {"libelle": "Absence", "montant": -20000, )"
       R"("imposable": 1, "source": "rh"}])"},
      {"total négatif des éléments variables",
       {{"salaire_base", 50000}, {"parts", 1.0}},
       {variable("Mise à pied", -80000, 1, "rh")},
       {0, 0, 0, 0, 500, -500, 0, 500, 0, 0},
       R"("cnps_retraite_pat": 0, "cnps_pf": 0, "cnps_at": 0, "fdfp_ta": 0, "fdfp_fpc": 0,)"},
      {"imposable au-dessus du plafond retraite",
       {{"salaire_base", 4000000}, {"parts", 1.0}},
       {},
       {4000000, 4000000, 212625, 976000, 500, 2810875, 265300, 500, 64000, 48000},
       R"("cnps_retraite_pat": 259875, "cnps_pf": 4025, "cnps_at": 1400, )"
       R"("fdfp_ta": 16000, "fdfp_fpc": 48000,)"},
      {"parts 0 entier : une part, 0 au détail",
       {{"salaire_base", 150000}, {"parts", 0}},
       {},
       {150000, 150000, 9450, 12000, 500, 128050, 16975, 500, 2400, 1800},
       R"("parts": 0, "taux_ce")"},
      {"parts 0.0 réel",
       {{"salaire_base", 150000}, {"parts", 0.0}},
       {},
       {150000, 150000, 9450, 12000, 500, 128050, 16975, 500, 2400, 1800},
       R"("parts": 0.0, "taux_ce")"},
      {"parts nulles",
       {{"salaire_base", 150000}, {"parts", nullptr}},
       {},
       {150000, 150000, 9450, 12000, 500, 128050, 16975, 500, 2400, 1800},
       R"("parts": null, "taux_ce")"},
      {"parts vides",
       {{"salaire_base", 150000}, {"parts", ""}},
       {},
       {150000, 150000, 9450, 12000, 500, 128050, 16975, 500, 2400, 1800},
       R"("parts": null, "taux_ce")"},
      {"crédit supérieur à l'impôt",
       {{"salaire_base", 150000}, {"parts", 2.5}},
       {},
       {150000, 150000, 9450, 0, 500, 140050, 16975, 500, 2400, 1800},
       R"("parts": 2.5, "taux_ce": 1.2,)"},
      {"base vide, primes et transport absents",
       {{"salaire_base", ""}, {"primes_imposables", nullptr}, {"parts", 1.0}},
       {},
       {0, 0, 0, 0, 500, -500, 0, 500, 0, 0},
       R"({"salaire_base": 0, "primes_imposables": 0, "prime_transport": 0,)"},
      {"élément sans imposable ni source, montant réel",
       {{"salaire_base", 100000}, {"parts", 1.0}},
       {{{"libelle", "Prorata"}, {"montant", 20000.75}}},
       {120000, 120000, 7560, 7200, 500, 104740, 14665, 500, 1920, 1440},
       R"([{"libelle": "Prorata", "montant": 20000, "imposable": 1, "source": "manuel"}])"},
      {"expatrié",
       {{"salaire_base", 150000}, {"parts", 1.0}, {"expatrie", 1}},
       {},
       {150000, 150000, 9450, 12000, 500, 128050, 16975, 500, 2400, 15600},
       R"("taux_ce": 10.4,)"},
  };
  // The cases on `parts` share one result, that of a single part, but the detail keeps what was
  // stored: 0, 0.0, or null for both an empty text and a null.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const Bulletin b = services::paie::calcul_bulletin(c.employe, DEFAUTS, std::nullopt,
                                                       std::nullopt, c.variables);
    EXPECT_EQ(chiffres(b), c.attendu);
    // Searches for a piece of the text and not for the whole, so that each case names the keys it
    // is about and no others.
    EXPECT_NE(services::paie::json_classique(b.detail).find(c.extrait), std::string::npos)
        << services::paie::json_classique(b.detail);
  }
}

// Text that is not a number must stop the calculation with a message that lets the user find the
// record, not count as 0.
TEST(CalculBulletin, ValeursIllisibles) {
  struct Cas {
    Rangee employe;
    std::vector<Rangee> variables;
    std::string message;
  };
  // The message names the employee by `matricule`, or by `nom` when there is none, and an item by
  // its `libelle`. "12 000" is refused because of its space; it is not cut down to 12.
  const std::vector<Cas> cas = {
      {{{"matricule", "M007"}, {"salaire_base", "cent mille"}},
       {},
       "Valeur illisible pour « salaire_base » de l'employé « M007 » : « cent mille »."},
      {{{"matricule", "M007"}, {"salaire_base", 100000}, {"parts", "deux"}},
       {},
       "Valeur illisible pour « parts » de l'employé « M007 » : « deux »."},
      {{{"nom", "Kouassi"}, {"salaire_base", 100000}, {"prime_transport", "12 000"}},
       {},
       "Valeur illisible pour « prime_transport » de l'employé « Kouassi » : « 12 000 »."},
      {{{"salaire_base", 100000}},
       {{{"libelle", "Absence"}, {"montant", "-5000F"}}},
       "Valeur illisible pour « montant » de l'élément variable « Absence » : « -5000F »."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    try {
      services::paie::calcul_bulletin(c.employe, DEFAUTS, std::nullopt, std::nullopt, c.variables);
      // Reached when no exception came, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "aucune erreur";
    } catch (const core::ErreurValidation& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Numeric text is read as the number it writes.
  const Rangee texte = {{"salaire_base", "150000"}, {"prime_transport", "30000"}, {"parts", "1"}};
  // "1" for the parts must also give "parts": 1.0 in the detail, since the helper compares the
  // whole text.
  attendre_exemple_1(services::paie::calcul_bulletin(texte, DEFAUTS));
}

TEST(CalculBulletin, ParametreManquant) {
  // No children here, so the limit on children cannot change the result when it is removed below.
  const Rangee employe = {{"salaire_base", 150000}, {"parts", 1.0}};
  for (const auto& [cle, valeur] : DEFAUTS) {
    // These two may be missing and are tested after the loop; each of the others is required, even
    // though this employee is local and has no transport allowance.
    if (cle == "taux_cnps_am" || cle == "cmu_enfants_max_employeur") continue;
    SCOPED_TRACE(cle);
    // A fresh copy at each turn, so that exactly one key is missing and the message can be tied to
    // it.
    Parametres p = DEFAUTS;
    p.erase(cle);
    try {
      services::paie::calcul_bulletin(employe, p);
      ADD_FAILURE() << "aucune erreur";
    } catch (const core::ErreurValidation& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "Paramètre de paie « " + cle + " » introuvable : le bulletin ne peut pas être calculé.");
    }
  }
  // Neither the maternity part nor the children limit is needed (6 when missing).
  Parametres p = DEFAUTS;
  p.erase("taux_cnps_am");
  p.erase("cmu_enfants_max_employeur");
  // The figures are the same with and without the two keys, so dropping them changes nothing for
  // this employee.
  EXPECT_EQ(chiffres(services::paie::calcul_bulletin(employe, p)),
            chiffres(services::paie::calcul_bulletin(employe, DEFAUTS)));
}

TEST(Its, Bareme) {
  struct Cas {
    int64_t imposable;
    double parts;
    int64_t attendu;
  };
  // For one part, 1000000 gives 16 % of 165000, 21 % of 560000 and 24 % of 200000: 26400 + 117600
  // + 48000 = 192000. The parts are rounded to the nearest half, and a tie goes to the whole
  // number: 1.25 counts as 1, 1.75 as 2, 2.25 as 2 and 2.75 as 3. Outside the table, at 0.5 or
  // above 5, there is no credit, so 5.5 parts pay 192000 where 5 parts pay 148000.
  const std::vector<Cas> cas = {
      {75000, 1.0, 0},         {150000, 1.0, 12000},    {1000000, 1.0, 192000},
      {1000000, 3.0, 170000},  {80000, 2.0, 0},         {0, 1.0, 0},
      {240000, 1.0, 26400},    {1000000, 1.25, 192000}, {150000, 1.75, 1000},
      {1000000, 2.25, 181000}, {1000000, 2.75, 170000}, {1000000, 5.0, 148000},
      {1000000, 5.5, 192000},  {1000000, 6.0, 192000},  {1000000, 0.5, 192000},
      {1000000, 1.5, 186500},  {10000000, 1.0, 2736000}};
  for (const auto& c : cas) {
    SCOPED_TRACE(std::to_string(c.imposable) + " / " + std::to_string(c.parts));
    EXPECT_EQ(services::paie::its_bareme(c.imposable, c.parts), c.attendu);
  }
  // Without a second argument the tax is that of one part.
  EXPECT_EQ(services::paie::its_bareme(150000), 12000);
}

TEST(Its, TablesDonnees) {
  using services::paie::Credits;
  using services::paie::Tranches;
  // A two-step scale: nothing up to 100000, then 10 % without an upper bound, which nullopt marks.
  const Tranches plate = {{100000, 0.0}, {std::nullopt, 0.10}};
  // Absent and empty are two different inputs. An empty scale falls back to the default one like
  // an absent one, but an empty credit table means that no credit is given.
  struct Cas {
    std::optional<Tranches> tranches;
    std::optional<Credits> credits;
    int64_t attendu;  // for 1 000 000 and 3 parts
  };
  // With the flat scale, 900000 at 10 % is 90000. The default credit for 3 parts takes off 22000
  // and leaves 68000; a credit of 100000 stops at 0; a table without an entry for 3 parts takes
  // off nothing.
  const std::vector<Cas> cas = {
      {std::nullopt, std::nullopt, 170000},
      {Tranches{}, std::nullopt, 170000},     // empty scale: the Ivorian one
      {std::nullopt, Credits{}, 192000},      // empty credits: no credit at all
      {plate, std::nullopt, 90000 - 22000},   // 900 000 at 10 %
      {plate, Credits{{3.0, 100000}}, 0},     // never below 0
      {plate, Credits{{2.0, 1000}}, 90000}};  // no entry for 3 parts
  for (size_t i = 0; i < cas.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(services::paie::its_bareme(1000000, 3.0, cas[i].tranches, cas[i].credits),
              cas[i].attendu);
  }
  // Six steps in the tax scale, and nine credits: one for each half part from 1 to 5.
  EXPECT_EQ(services::paie::TRANCHES_ITS().size(), 6u);
  EXPECT_EQ(services::paie::CREDITS_PARTS().size(), 9u);
}

TEST(Cmu, Parts) {
  // `limite` is the number of children whose cost the employer shares. The expected `sal` and
  // `pat` are the month's totals for the family, not rates per person.
  struct Cas {
    int64_t conjoint;
    int64_t enfants;
    std::optional<double> limite;  // absent: key removed
    int64_t sal;
    int64_t pat;
  };
  // Each covered person costs 500 + 500. A child beyond the limit is charged entirely to the
  // employee. For a spouse and 8 children with a limit of 6, the employer pays 8 × 500 = 4000 and
  // the employee 4000 + 2 × 1000 = 6000.
  const std::vector<Cas> cas = {{0, 0, 6, 500, 500},   {1, 6, 6, 4000, 4000},
                                {1, 8, 6, 6000, 4000}, {1, 7, 6, 5000, 4000},
                                {0, 3, 6, 2000, 2000}, {0, 8, std::nullopt, 5500, 3500},
                                {1, 3, 2, 3000, 2000}};
  for (const auto& c : cas) {
    SCOPED_TRACE(std::to_string(c.conjoint) + " + " + std::to_string(c.enfants));
    Parametres p = DEFAUTS;
    if (c.limite) {
      p["cmu_enfants_max_employeur"] = *c.limite;
    } else {
      // The case without a limit still expects 6: with 8 children and no spouse, the employer pays
      // 7 × 500 = 3500 and the employee 3500 + 2000 = 5500.
      p.erase("cmu_enfants_max_employeur");
    }
    const auto parts = services::paie::cmu_du_mois(p, c.conjoint, c.enfants);
    EXPECT_EQ(parts.sal, c.sal);
    EXPECT_EQ(parts.pat, c.pat);
  }
  // Called with the rates alone, it counts the employee and nobody else.
  EXPECT_EQ(services::paie::cmu_du_mois(DEFAUTS).sal, 500);
}

TEST(AyantsDroit, MoinsDe21Ans) {
  // `naissance` is the text as stored, which may be empty or not a date; `au` is the day on which
  // the age is judged.
  struct Cas {
    const char* naissance;
    core::utils::Date au;
    bool attendu;
  };
  // A child stops being under 21 on the birthday itself. Someone born on 29 February turns 21 on 1
  // March when the year has no 29th: still covered on 28 February 2025, no longer on 1 March. When
  // the date is missing, badly written or impossible, like 30 February, the answer is true and the
  // child stays covered.
  const std::vector<Cas> cas = {
      {"2004-02-29", {2025, 2, 1}, true},
      {"2004-02-29", {2025, 2, 28}, true},
      {"2004-02-29", {2025, 3, 1}, false},
      {"2004-03-01", {2025, 3, 1}, false},  // 21 on the first day of the month
      {"2004-03-02", {2025, 3, 1}, true},   // one day later
      {"2003-02-28", {2024, 2, 28}, false},
      {"1996-02-29", {2017, 2, 28}, true},
      {"1996-02-29", {2017, 3, 1}, false},
      {"2000-02-29", {2021, 2, 28}, true},
      {"2004-03-01 08:30:00", {2025, 3, 1}, false},  // only the first ten characters
      {"", {2025, 3, 1}, true},
      {"31/12/1990", {2025, 3, 1}, true},
      {"1990-02-30", {2025, 3, 1}, true},
      {"inconnue", {2025, 3, 1}, true}};
  for (const auto& c : cas) {
    SCOPED_TRACE(std::string(c.naissance) + " au " + core::utils::iso(c.au));
    EXPECT_EQ(services::paie::_moins_de_21_ans(c.naissance, c.au), c.attendu);
  }
}

TEST(JsonClassique, Forme) {
  // ordered_json keeps keys in insertion order, which the last case depends on: "b" must come out
  // before "a".
  struct Cas {
    ordered_json valeur;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {nullptr, "null"},
      {true, "true"},
      {0, "0"},
      {-60000, "-60000"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {10.4, "10.4"},
      {5.75, "5.75"},
      {3375000.0, "3375000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {"é", R"("\u00e9")"},
      {"€ 😀", R"("\u20ac \ud83d\ude00")"},
      {"a\"b\\c\n\r\t\b\f\x01\x7f/", R"("a\"b\\c\n\r\t\b\f\u0001\u007f/")"},
      {"\xff\xc3", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
      {ordered_json::object(), "{}"},
      {ordered_json::array(), "[]"},
      {ordered_json{{"b", 1}, {"a", ordered_json::array({1, 2.0, "x"})}, {"é", {{"c", nullptr}}}},
       R"({"b": 1, "a": [1, 2.0, "x"], "\u00e9": {"c": null}})"}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendu);
    EXPECT_EQ(services::paie::json_classique(c.valeur), c.attendu);
  }
}

// ---- With a company file ----

int64_t ajouter_employe(core::db::Connexion& con, const std::string& matricule,
                        core::db::Valeur base, core::db::Valeur transport, core::db::Valeur parts,
                        int expatrie = 0, int64_t primes = 0) {
  // Written with plain SQL and not through creer_employe, whose checks would refuse some of the
  // values needed here. Base, transport and parts can be a number, a text or null, which lets a
  // test store an empty or unreadable field.
  con.executer(
      "INSERT INTO employe (matricule, nom, salaire_base, primes_imposables, prime_transport, "
      "parts, expatrie) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {matricule, "Employé " + matricule, base, primes, transport, parts, expatrie});
  // The id of the row just inserted; it has to be read before another insert on the same
  // connection.
  return con.dernier_id();
}

void ajouter_ayant_droit(core::db::Connexion& con, int64_t employe_id, const std::string& type,
                         const std::string& naissance, const std::string& prenoms = "") {
  // The date is stored as given, without a check, so that empty and badly written ones reach the
  // age rule.
  con.executer(
      "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, date_naissance) "
      "VALUES (?, ?, 'Yao', ?, ?)",
      {employe_id, type, prenoms, naissance});
}

void ajouter_variable(core::db::Connexion& con, int64_t employe_id, int annee, int mois,
                      const std::string& libelle, int64_t montant, int imposable,
                      const std::string& source) {
  // `code` is fixed, since these tests tell the items apart by `libelle`. `source` varies because
  // it appears in the payslip detail.
  con.executer(
      "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, imposable, "
      "source) VALUES (?, ?, ?, 'manuel', ?, ?, ?, ?)",
      {employe_id, annee, mois, libelle, montant, imposable, source});
}

// The month as the payroll run computes it.
Bulletin bulletin_du_mois(core::db::Connexion& con, int64_t employe_id, int annee, int mois) {
  // Throws when the country's payroll is not available, before anything else is read.
  const auto baremes = services::paie::_pack_ou_erreur(con);
  const auto p = services::paie::params(con);
  // The value() call throws if the employee does not exist, so a wrong id fails here and does not
  // yield a payslip of zeros.
  const auto emp = con.ligne("SELECT * FROM employe WHERE id = ?", {employe_id}).value();
  // Completes the row with the dependants covered in that month, which calcul_bulletin cannot look
  // up itself since it has no connection.
  const auto employe = services::paie::employe_du_mois(con, emp, annee, mois);
  const auto variables = services::paie::variables_du_mois(con, employe_id, annee, mois);
  return services::paie::calcul_bulletin(employe, p, baremes.tranches, baremes.credits, variables);
}

TEST(PaieDossier, ParametresInitiaux) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  // Compares the whole table: a missing key, an extra key or a different value in a new file would
  // each fail.
  EXPECT_EQ(services::paie::params(con), DEFAUTS);
}

TEST(PaieDossier, ExemplesDeReference) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const int64_t e1 = ajouter_employe(con, "M001", 150000, 30000, 1.0);
  // The parts go in as the integer 3, while the example expects "parts": 3.0: the value has to
  // come back from the file as a real number.
  const int64_t e2 = ajouter_employe(con, "M002", 900000, 50000, 3, 1, 100000);
  ajouter_ayant_droit(con, e2, "C", "1985-06-01");
  // Seven children, one above the employer's limit of 6. The date is built by adding one digit
  // after "0", so this works up to 9.
  for (int i = 1; i <= 7; ++i) ajouter_ayant_droit(con, e2, "E", "2010-01-0" + std::to_string(i));
  ajouter_variable(con, e2, 2026, 3, "Heures supplémentaires", 40000, 1, "rh");
  ajouter_variable(con, e2, 2026, 3, "Prime de rendement", 60000, 1, "manuel");
  // An item of another month, and below it one of another employee: either of them slipping in
  // would raise the gross by 99999.
  ajouter_variable(con, e2, 2026, 2, "Autre mois", 99999, 1, "manuel");
  const int64_t e3 = ajouter_employe(con, "M003", 100000, 0, 1.0);
  ajouter_variable(con, e3, 2026, 3, "Autre employé", 99999, 1, "manuel");
  // Inserted after the other employee's item, so the ids of the three expected items do not follow
  // one another without a gap.
  ajouter_variable(con, e2, 2026, 3, "Avance sur salaire", -60000, 0, "manuel");

  attendre_exemple_1(bulletin_du_mois(con, e1, 2026, 3));
  attendre_exemple_2(bulletin_du_mois(con, e2, 2026, 3));

  const auto variables = services::paie::variables_du_mois(con, e2, 2026, 3);
  ASSERT_EQ(variables.size(), 3u);
  // The items come in the order they were entered, which is also their order in the payslip
  // detail.
  EXPECT_EQ(variables[0]["libelle"], "Heures supplémentaires");
  EXPECT_EQ(variables[2]["libelle"], "Avance sur salaire");
  EXPECT_LT(variables[0]["id"].get<int64_t>(), variables[1]["id"].get<int64_t>());
  // The rows carry the full set of columns, not just the four that the detail uses.
  EXPECT_TRUE(variables[0].contains("created_at"));
}

TEST(PaieDossier, AyantsDroitCouverts) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const int64_t e = ajouter_employe(con, "M010", 200000, 0, 1.0);
  // Two spouses are stored but one is kept: the first by date of birth, which is the one without a
  // date although it was added second.
  ajouter_ayant_droit(con, e, "C", "1980-01-01", "Second conjoint");
  ajouter_ayant_droit(con, e, "C", "", "Premier conjoint");  // an empty date sorts first
  ajouter_ayant_droit(con, e, "E", "2004-02-29", "Bissextile");
  ajouter_ayant_droit(con, e, "E", "", "Sans date");
  ajouter_ayant_droit(con, e, "E", "29/02/2004", "Date illisible");
  ajouter_ayant_droit(con, e, "E", "2004-03-01", "Vingt et un ans le 1er mars");
  ajouter_ayant_droit(con, e, "E", "2004-03-02", "Un jour plus tard");
  const int64_t autre = ajouter_employe(con, "M011", 100000, 0, 1.0);
  ajouter_ayant_droit(con, autre, "E", "2020-01-01", "Autre famille");

  // `prenoms` is the exact list expected for the month, in order: the spouse, then the children
  // sorted by the text of their date.
  struct Cas {
    int mois;
    std::vector<std::string> prenoms;
  };
  // The age is judged on the first day of the month. The child born on 1 March 2004 is covered in
  // February 2025 but not in March; the one born a day later is still covered in March and drops
  // out in April. "29/02/2004" is not a readable date, so that child stays, and sorts last because
  // its text begins with "29".
  const std::vector<Cas> cas = {
      {2,
       {"Premier conjoint", "Sans date", "Bissextile", "Vingt et un ans le 1er mars",
        "Un jour plus tard", "Date illisible"}},
      {3, {"Premier conjoint", "Sans date", "Un jour plus tard", "Date illisible"}},
      {4, {"Premier conjoint", "Sans date", "Date illisible"}}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.mois);
    std::vector<std::string> prenoms;
    for (const auto& r : services::paie::ayants_droit_couverts(con, e, 2025, c.mois)) {
      prenoms.push_back(r["prenoms"].get<std::string>());
      EXPECT_TRUE(r.contains("num_cmu"));
    }
    EXPECT_EQ(prenoms, c.prenoms);
    const auto n = services::paie::ayants_droit_cmu(con, e, 2025, c.mois);
    EXPECT_EQ(n.conjoint, 1);
    // The list holds one spouse, so the rest are children: the count used for CMU and the list
    // must agree.
    EXPECT_EQ(n.enfants, static_cast<int64_t>(c.prenoms.size()) - 1);
  }

  const auto emp = con.ligne("SELECT * FROM employe WHERE id = ?", {e}).value();
  const auto du_mois = services::paie::employe_du_mois(con, emp, 2025, 3);
  EXPECT_EQ(du_mois["cmu_conjoint"], 1);
  // The three children covered in March, out of the five stored for this employee.
  EXPECT_EQ(du_mois["cmu_enfants"], 3);
  EXPECT_EQ(du_mois["matricule"], "M010");
  // The counts are added to a copy: the row read from the database is left as it was.
  EXPECT_FALSE(emp.contains("cmu_enfants"));
}

TEST(PaieDossier, EmployeAuxChampsVides) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const int64_t sans_parts = ajouter_employe(con, "M020", 150000, 30000, "");
  const int64_t parts_nulles = ajouter_employe(con, "M021", 150000, 30000, nullptr);
  const int64_t sans_base = ajouter_employe(con, "M022", "", 30000, 1.0);
  const int64_t base_illisible = ajouter_employe(con, "M023", "abc", 30000, 1.0);

  for (const int64_t e : {sans_parts, parts_nulles}) {
    const Bulletin b = bulletin_du_mois(con, e, 2026, 1);
    EXPECT_EQ(b.its, 12000);
    EXPECT_EQ(b.net, 158050);
    // The tax is that of one part, but the detail shows null and not 1.0, so the payslip tells
    // that the field was empty.
    EXPECT_EQ(b.detail["parts"], nullptr);
  }
  const Bulletin b = bulletin_du_mois(con, sans_base, 2026, 1);
  // An empty base counts as 0. What remains is the exempt transport of 30000 less 500 of CMU, a
  // net of 29500; the employer still pays its own 500.
  EXPECT_EQ(chiffres(b), (std::vector<int64_t>{30000, 0, 0, 0, 500, 29500, 0, 500, 0, 0}));
  try {
    // An unreadable base, unlike an empty one, stops the payslip.
    bulletin_du_mois(con, base_illisible, 2026, 1);
    ADD_FAILURE() << "aucune erreur";
  } catch (const core::ErreurValidation& e) {
    EXPECT_EQ(std::string(e.what()),
              "Valeur illisible pour « salaire_base » de l'employé « M023 » : « abc ».");
  }
}

TEST(PaieDossier, ParametreRetireOuIllisible) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const int64_t e = ajouter_employe(con, "M030", 150000, 30000, 1.0);

  // This key is optional, so the reference example must still come out unchanged.
  con.executer("DELETE FROM paie_param WHERE cle = 'cmu_enfants_max_employeur'");
  attendre_exemple_1(bulletin_du_mois(con, e, 2026, 1));

  con.executer("DELETE FROM paie_param WHERE cle = 'taux_cnps_pf'");
  try {
    bulletin_du_mois(con, e, 2026, 1);
    ADD_FAILURE() << "aucune erreur";
  } catch (const core::ErreurValidation& err) {
    EXPECT_EQ(std::string(err.what()),
              "Paramètre de paie « taux_cnps_pf » introuvable : le bulletin ne peut pas être "
              "calculé.");
  }

  con.executer("UPDATE paie_param SET valeur = 'six' WHERE cle = 'taux_cnps_at'");
  try {
    // The rate cnps_pf is still missing at this point, yet the message is about the unreadable
    // one: params refuses bad text as it reads, while a missing key is noticed later by the
    // calculation.
    services::paie::params(con);
    ADD_FAILURE() << "aucune erreur";
  } catch (const core::ErreurValidation& err) {
    EXPECT_EQ(std::string(err.what()), "Paramètre de paie « taux_cnps_at » illisible : « six ».");
  }
}

TEST(PaieDossier, PackDuPays) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  struct Cas {
    std::optional<std::string> pays;  // absent: no company row
    std::string nom;
    std::string erreur;  // empty: payroll available
  };
  // An empty code, an unknown country and a file without a company row all fall back to Côte
  // d'Ivoire. Senegal and Niger are known but have no scale yet, and their messages name the
  // missing one.
  const std::vector<Cas> cas = {
      {"CI", "Côte d'Ivoire", ""},
      {"", "Côte d'Ivoire", ""},
      {"FR", "Côte d'Ivoire", ""},
      {std::nullopt, "Côte d'Ivoire", ""},
      {"SN", "Sénégal",
       "Pack paie Sénégal en préparation : le barème IR/TRIMF n'est pas encore chargé. "
       "Contactez QARO Logiciels pour activer la paie de ce pays."},
      {"NE", "Niger",
       "Pack paie Niger en préparation : le barème ITS n'est pas encore chargé. "
       "Contactez QARO Logiciels pour activer la paie de ce pays."}};
  for (const auto& c : cas) {
    SCOPED_TRACE(c.pays.value_or("(aucune entreprise)"));
    if (c.pays) {
      // The case without a company deletes the row, so the next one has to insert it again before
      // the update can have an effect.
      if (!con.valeur("SELECT COUNT(*) FROM entreprise").get<int64_t>()) {
        con.executer("INSERT INTO entreprise (id, raison_sociale) VALUES (1, 'Test')");
      }
      con.executer("UPDATE entreprise SET pays = ?", {*c.pays});
    } else {
      con.executer("DELETE FROM entreprise");
    }
    // pack_pays answers for each of these countries and leaves the tables empty when they are not
    // ready; it is _pack_ou_erreur that turns this into a refusal.
    const auto pp = services::paie::pack_pays(con);
    EXPECT_EQ(pp.pack.nom, c.nom);
    EXPECT_EQ(pp.tranches.has_value(), c.erreur.empty());
    EXPECT_EQ(pp.credits.has_value(), c.erreur.empty());
    try {
      const auto baremes = services::paie::_pack_ou_erreur(con);
      // Reached when nothing was thrown, so it fails for a country that should have been refused.
      EXPECT_EQ(c.erreur, "");
      EXPECT_EQ(baremes.tranches.size(), 6u);
      EXPECT_EQ(baremes.credits.value().size(), 9u);
    } catch (const core::ErreurValidation& e) {
      // Works the other way round too: a refusal for a country with payroll available fails, since
      // its expected message is empty.
      EXPECT_EQ(std::string(e.what()), c.erreur);
    }
  }
}

}  // namespace
