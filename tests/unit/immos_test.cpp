/*
 * Checks fixed-asset depreciation from the pure calculation up to the accounting entries it
 * produces. The first tests build an asset in memory and compare the plan, the charge of a year
 * and the accumulated amounts at disposal with figures worked out by hand. The later ones open a
 * temporary ledger, insert a fiscal year and assets by SQL, commit, call the service, then read
 * the rows back. Refusals are compared by their full message, and the tables are checked to be
 * unchanged. Two tests run the same operation from two connections to show that one wins and the
 * other is refused.
 */
#include "services/immos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "dossier_temp.hpp"
#include "montants_fr.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

using services::immos::Immobilisation;
using services::rirudu::Exercice;

// Builds an asset without a database. The account and status fields keep their defaults, so it
// suits functions that work from value, duration, method and date. The label is fixed to "Camion"
// because the expected refusal messages quote it.
Immobilisation immo(int64_t valeur, int64_t duree, std::string methode, std::string date) {
  Immobilisation im;
  im.libelle = "Camion";
  im.valeur = valeur;
  im.duree = duree;
  im.methode = std::move(methode);
  im.date_acquisition = std::move(date);
  return im;
}

// Runs `f` and returns the message of the core::ErreurValidation it throws ("" if none).
template <class F>
std::string message_refus(F&& f) {
  // An exception of another type is not caught here, so it escapes and fails the calling test
  // instead of passing for a refusal.
  try {
    f();
  } catch (const core::ErreurValidation& e) {
    return e.what();
  }
  // An empty string means `f` went through, so comparing it with an expected message fails when
  // the refusal did not happen.
  return {};
}

// The steps lie between 4 and 5 years and between 6 and 7 years, so both sides of each step are
// listed. The last pairs show that the coefficient stays at 2.5 for very long durations.
TEST(CoefDegressif, SeuilsDuTableau) {
  const std::vector<std::pair<int64_t, double>> cas = {
      {1, 1.5}, {2, 1.5}, {3, 1.5}, {4, 1.5},   {5, 2.0},
      {6, 2.0}, {7, 2.5}, {8, 2.5}, {999, 2.5}, {1000, 2.5},
  };
  for (const auto& [duree, coef] : cas) {
    // Exact comparison of doubles is fine here because 1.5, 2.0 and 2.5 have exact binary
    // representations.
    EXPECT_EQ(services::immos::coef_degressif(duree), coef) << duree << " ans";
  }
}

// Linear plans prorate the first year by days over 365, the acquisition day included, and round to
// the unit. For 1 200 000 over 5 years from 1 July 2024, the full annuity is 240 000 and 184 days
// give 240 000 × 184 / 365 = 120 986. The last line takes what remains: 1 200 000 - 120 986 - 4 ×
// 240 000 = 119 014.
TEST(PlanAmortissement, ExemplesLineairesEtDegressifs) {
  struct Cas {
    const char* nom;
    // The divisor stays 365 in a leap year, so a purchase on 1 January 2024 is charged for 366
    // days: 1 000 000 × 366 / 365 = 1 002 740. The surplus is taken back in the last year, which
    // gets 997 260.
    Immobilisation im;
    int premiere_annee;
    // Rounding can lengthen a plan. 100 over 3 years gives 33 three times and leaves 1 for a
    // fourth line. A value of 1 gives 0.33, rounded to 0, so the remainder would not shrink; the
    // plan then stops after duration + 3 lines, here 6.
    std::vector<int64_t> annuites;
  };
  // Declining plans apply coefficient / duration to the remaining value, with the first year
  // prorated by months, the acquisition month included. Over 5 years the rate is 2.0 / 5 = 40 %: 1
  // 000 000 × 40 % × 9 / 12 = 300 000, then 700 000 × 40 % = 280 000, then 168 000. With 252 000
  // left for two years, 40 % would give 100 800, less than 252 000 / 2 = 126 000, so the plan
  // switches to equal shares.
  const std::vector<Cas> cas = {
      {"linéaire au 1er juillet, 184 jours",
       immo(1'200'000, 5, "lineaire", "2024-07-01"),
       2024,
       {120'986, 240'000, 240'000, 240'000, 240'000, 119'014}},
      {"linéaire au 1er janvier d'une année bissextile",
       immo(3'000'000, 3, "lineaire", "2024-01-01"),
       2024,
       {1'002'740, 1'000'000, 997'260}},
      {"reste d'arrondi en quatrième année",
       immo(100, 3, "lineaire", "2025-01-01"),
       2025,
       {33, 33, 33, 1}},
      {"annuité arrondie à 0 : arrêt après durée + 3 lignes",
       immo(1, 3, "lineaire", "2025-01-01"),
       2025,
       {0, 0, 0, 0, 0, 0}},
      {"achat un 31 décembre, méthode inconnue lue comme linéaire",
       immo(365'000, 1, "autre", "2025-12-31"),
       2025,
       {1'000, 364'000}},
      {"dégressif 5 ans, 9 mois la première année",
       immo(1'000'000, 5, "degressif", "2024-04-15"),
       2024,
       {300'000, 280'000, 168'000, 126'000, 126'000}},
      {"dégressif 8 ans, linéaire sur les trois dernières années",
       immo(2'000'000, 8, "degressif", "2025-01-01"),
       2025,
       {625'000, 429'688, 295'410, 203'094, 139'628, 102'393, 102'394, 102'393}},
      {"dégressif 1 an coupé par le prorata",
       immo(1'000'000, 1, "degressif", "2024-07-01"),
       2024,
       {750'000, 250'000}},
  };
  // Besides the annuities, the loop checks the relations that hold on each line: consecutive
  // years, a running total, and a net value equal to the asset's value minus that total.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto plan = services::immos::plan_amortissement(c.im);
    // An ASSERT, since the loop below indexes `annuites` with the positions of `plan` and would
    // read past the end if the sizes differed.
    ASSERT_EQ(plan.size(), c.annuites.size());
    const bool degressif = c.im.methode == "degressif";
    int64_t cumul = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
      const auto& l = plan[i];
      EXPECT_EQ(l.annee, c.premiere_annee + static_cast<int>(i));
      EXPECT_EQ(l.annuite, c.annuites[i]);
      // At this point `cumul` still excludes the current line, so a declining plan's base is the
      // value left at the start of the year. A linear plan keeps the original value as its base
      // throughout. Moving the addition above this check would shift the declining base by one
      // year.
      EXPECT_EQ(l.base, degressif ? c.im.valeur - cumul : c.im.valeur);
      cumul += c.annuites[i];
      EXPECT_EQ(l.cumul, cumul);
      EXPECT_EQ(l.vnc, c.im.valeur - cumul);
    }
  }
}

// Pins the three ways a plan can end: on a prorated extra year, on the line limit, and exactly on
// the last year of the duration.
TEST(PlanAmortissement, FinDePlanDocumentee) {
  const auto lineaire =
      services::immos::plan_amortissement(immo(1'200'000, 5, "lineaire", "2024-07-01"));
  // Five years started in mid-2024 spread over six calendar years, 2024 to 2029, because the first
  // one is partial.
  EXPECT_EQ(lineaire.back().annee, 2029);
  EXPECT_EQ(lineaire.back().vnc, 0);

  const auto minuscule = services::immos::plan_amortissement(immo(1, 3, "lineaire", "2025-01-01"));
  // Six lines from 2025 end in 2030, and the value of 1 is still undepreciated. Callers therefore
  // cannot assume that the last line of a plan has a net value of 0.
  EXPECT_EQ(minuscule.back().annee, 2030);
  EXPECT_EQ(minuscule.back().vnc, 1);

  const auto degressif =
      services::immos::plan_amortissement(immo(1'000'000, 5, "degressif", "2024-04-15"));
  // A declining plan gets no extra year: the partial first year counts as one of the five.
  ASSERT_EQ(degressif.size(), 5u);
  // The second base is the value less the first annuity, 1 000 000 - 300 000.
  EXPECT_EQ(degressif[1].base, 700'000);
  EXPECT_EQ(degressif.back().annee, 2028);
  EXPECT_EQ(degressif.back().vnc, 0);
}

// Covers impossible calendar dates, a wrong format, missing zero padding, an empty date, and
// durations of zero or less. The method does not matter: both linear and declining assets are
// refused.
TEST(PlanAmortissement, DonneesInvalidesRefusees) {
  struct Cas {
    Immobilisation im;
    std::string message;
  };
  // Shared start of the date messages; each case appends the rejected text as it was entered,
  // which may be empty.
  const std::string format = "Date d'acquisition invalide pour l'immobilisation « Camion » : « ";
  const std::vector<Cas> cas = {
      {immo(1'200'000, 5, "lineaire", "2024-02-30"),
       format + "2024-02-30 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "degressif", "2024-13-01"),
       format + "2024-13-01 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", "01/07/2024"),
       format + "01/07/2024 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", "2024-7-1"),
       format + "2024-7-1 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", ""), format + " » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 0, "lineaire", "2024-07-01"),
       "Durée invalide pour l'immobilisation « Camion » : 0 an(s), elle doit être positive."},
      {immo(1'200'000, -2, "degressif", "2024-07-01"),
       "Durée invalide pour l'immobilisation « Camion » : -2 an(s), elle doit être positive."},
  };
  for (const auto& c : cas) {
    // Both entry points must refuse with the same words, so a bad asset is reported alike whether
    // the whole plan or a single year is asked for.
    EXPECT_EQ(message_refus([&] { services::immos::plan_amortissement(c.im); }), c.message);
    EXPECT_EQ(message_refus([&] { services::immos::dotation_annee(c.im, 2025); }), c.message);
  }
}

// Years outside the plan, before the purchase or after the last line, give 0 rather than an error.
// The truck's plan runs from 2024 to 2029, so 2023 and 2030 are the nearest years outside it.
TEST(DotationAnnee, AnnuiteDeLAnneeOuZero) {
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  const std::vector<std::pair<int, int64_t>> cas = {
      {2023, 0}, {2024, 120'986}, {2026, 240'000}, {2029, 119'014}, {2030, 0},
  };
  for (const auto& [annee, attendu] : cas) {
    EXPECT_EQ(services::immos::dotation_annee(camion, annee), attendu) << annee;
  }
}

// `anterieurs` sums the annuities of the years before the disposal, and `complement` is the
// disposal year's annuity × day of the year / 365. For the truck on 30 June 2026, day 181: 120 986
// + 240 000 = 360 986 before, and 240 000 × 181 / 365 = 119 014 for the year.
TEST(AmortissementsCumules, ComplementALaCession) {
  struct Cas {
    const char* nom;
    Immobilisation im;
    const char* date_cession;
    // Disposal years are excluded from this sum even when the disposal falls on 31 December: at
    // the end of 2027 it holds 2024 to 2026, 120 986 + 2 × 240 000 = 600 986.
    int64_t anterieurs;
    // In the acquisition year the day count applies to the annuity already prorated, and days are
    // counted from 1 January. For 1 October 2024, day 275 of a leap year: 120 986 × 275 / 365 = 91
    // 154.
    int64_t complement;
  };
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  // The complement is capped by the year's annuity. On 31 December 2028, day 366, the formula
  // alone would give 240 000 × 366 / 365 = 240 658, but the result stays at 240 000. A last year
  // capped by the remaining value works the same way: 300 000 - 225 616 = 74 384.
  const std::vector<Cas> cas = {
      {"cession au 30 juin, 181 jours", camion, "2026-06-30", 360'986, 119'014},
      {"cession l'année d'acquisition : annuité déjà proratisée", camion, "2024-10-01", 0, 91'154},
      {"cession avant le début du plan", camion, "2023-05-01", 0, 0},
      {"cession après la fin du plan", camion, "2031-03-01", 1'200'000, 0},
      {"366 jours : plafonné à la valeur restante", immo(300'000, 2, "lineaire", "2026-07-01"),
       "2028-12-31", 225'616, 74'384},
      // Within one year the charge never exceeds the year's annuity.
      {"31 décembre d'une année ordinaire : une annuité", camion, "2027-12-31", 600'986, 240'000},
      {"31 décembre d'une année bissextile : une annuité, pas 366/365", camion, "2028-12-31",
       840'986, 240'000},
      {"30 décembre d'une année bissextile, 365e jour", camion, "2028-12-30", 840'986, 240'000},
      {"29 février, 60e jour", camion, "2028-02-29", 840'986, 39'452},
      {"acquisition et cession la même année bissextile",
       immo(3'650'000, 5, "lineaire", "2028-01-01"), "2028-12-31", 0, 732'000},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto r = services::immos::amortissements_cumules(c.im, c.date_cession);
    EXPECT_EQ(r.anterieurs, c.anterieurs);
    EXPECT_EQ(r.complement, c.complement);
  }
}

// A disposal date must be exactly AAAA-MM-JJ: a time after a correct date is refused too, as is
// the empty string.
TEST(AmortissementsCumules, DatesInvalidesRefusees) {
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  for (const std::string date : {"2026-02-30", "30/06/2026", "", "2026-06-30 10:00"}) {
    EXPECT_EQ(message_refus([&] { services::immos::amortissements_cumules(camion, date); }),
              "Date de cession invalide : « " + date + " » (format attendu AAAA-MM-JJ).");
  }
  // With a correct disposal date, a bad acquisition date is still caught, and the message then
  // names the asset, which the disposal date message does not.
  Immobilisation mal_datee = camion;
  mal_datee.date_acquisition = "2024/07/01";
  EXPECT_EQ(
      message_refus([&] { services::immos::amortissements_cumules(mal_datee, "2026-06-30"); }),
      "Date d'acquisition invalide pour l'immobilisation « Camion » : « 2024/07/01 » (format "
      "attendu AAAA-MM-JJ).");
}

// Shows the mapping from a database row to the structure. An asset that was not disposed of has
// NULL in its disposal columns, so reading them must not fail.
TEST(LireImmobilisation, RangeeAvecColonnesNulles) {
  const core::db::Rangee r = {
      {"id", 7},
      {"libelle", "Camion"},
      {"compte", "245"},
      {"compte_amort", "2845"},
      {"date_acquisition", "2024-07-01"},
      {"valeur", 1'200'000},
      {"duree", 5},
      {"methode", "degressif"},
      {"statut", "cedee"},
      {"note", ""},
      {"date_cession", nullptr},
      {"prix_cession", nullptr},
  };
  const Immobilisation im = services::immos::lire_immobilisation(r);
  EXPECT_EQ(im.id, 7);
  EXPECT_EQ(im.libelle, "Camion");
  EXPECT_EQ(im.compte, "245");
  EXPECT_EQ(im.compte_amort, "2845");
  EXPECT_EQ(im.date_acquisition, "2024-07-01");
  EXPECT_EQ(im.valeur, 1'200'000);
  EXPECT_EQ(im.duree, 5);
  EXPECT_EQ(im.methode, "degressif");
  EXPECT_EQ(im.statut, "cedee");
  // NULL becomes an empty string for the date and 0 for the price. A price of 0 is also a real
  // case, scrapping, so the price alone does not tell whether an asset was disposed of.
  EXPECT_EQ(im.date_cession, "");
  EXPECT_EQ(im.prix_cession, 0);
}

// ---- Yearly depreciation entry ----

struct ImmoSql {
  const char* libelle;
  const char* compte;
  const char* compte_amort;
  const char* date_acquisition;
  int64_t valeur;
  int64_t duree;
  const char* methode;
  const char* statut;
};

// Plan 2025 only: nothing left for 2026.
const ImmoSql ORDINATEUR = {"Ordinateur", "2441", "2844",     "2025-01-01",
                            500'000,      1,      "lineaire", "active"};
// 240 000 in 2026.
const ImmoSql CAMION = {"Camion", "245", "2845", "2024-07-01", 1'200'000, 5, "lineaire", "active"};
// 168 000 in 2026, bought before the truck but recorded after it.
const ImmoSql MACHINE = {"Machine", "241", "2841",      "2024-04-15",
                         1'000'000, 5,     "degressif", "active"};
// Would charge 300 000 in 2026, but it was disposed of.
const ImmoSql MOBILIER = {"Mobilier", "244", "2844", "2025-01-01", 900'000, 3, "lineaire", "cedee"};

// Inserts by SQL, bypassing the service's checks, and does not commit. A caller that needs the new
// id must read `dernier_id()` before inserting anything else.
void inserer(core::db::Connexion& con, const ImmoSql& im) {
  con.executer(
      "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, "
      "duree, methode, statut) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {im.libelle, im.compte, im.compte_amort, im.date_acquisition, im.valeur, im.duree, im.methode,
       im.statut});
}

// The returned structure repeats the inserted values with the new id, so it matches the row
// without a second read. The commit is left to the caller.
Exercice exercice_2026(core::db::Connexion& con, const char* statut = "ouvert") {
  con.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) "
      "VALUES ('Exercice 2026', '2026-01-01', '2026-12-31', ?)",
      {statut});
  // `dernier_id()` refers to the INSERT just above; another insertion in between would give the
  // wrong id.
  return {con.dernier_id(), "Exercice 2026", "2026-01-01", "2026-12-31", statut};
}

// One expected entry line. The defaulted comparison covers the four fields, labels included, so
// whole vectors can be compared in a single check that also fixes the order and number of lines.
struct LigneAttendue {
  std::string compte;
  int64_t debit;
  int64_t credit;
  std::string libelle;
  bool operator==(const LigneAttendue&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print readable lines
// when a comparison fails, so it must stay in the same namespace as the type.
std::ostream& operator<<(std::ostream& os, const LigneAttendue& l) {
  return os << l.compte << " D " << l.debit << " C " << l.credit << " « " << l.libelle << " »";
}

// Reads an entry's lines in id order, the order in which they were created, so expected vectors
// must list them in that order.
std::vector<LigneAttendue> lignes_de(core::db::Connexion& con, int64_t ecriture_id) {
  std::vector<LigneAttendue> lignes;
  for (const auto& r : con.lignes("SELECT compte, debit, credit, libelle, tiers_id FROM ligne "
                                  "WHERE ecriture_id = ? ORDER BY id",
                                  {ecriture_id})) {
    // Checked here for every line read: depreciation and disposal lines carry no third party.
    EXPECT_TRUE(r["tiers_id"].is_null());
    lignes.push_back({r["compte"].get<std::string>(), r["debit"].get<int64_t>(),
                      r["credit"].get<int64_t>(), r["libelle"].get<std::string>()});
  }
  return lignes;
}

// An entry has one debit on 681 for the total, then one credit per charged asset on its own
// depreciation account. In the second case 240 000 + 168 000 = 408 000.
TEST(GenererDotations, UneLigneParImmobilisationChargee) {
  struct Cas {
    const char* nom;
    std::vector<ImmoSql> immos;
    std::vector<LigneAttendue> lignes;
  };
  // The second case inserts the machine last although it was bought before the truck, which shows
  // that credits follow the record ids and not the purchase dates. An asset with no charge in the
  // year gets no line at all, not a line of 0.
  const std::vector<Cas> cas = {
      {"un plan terminé en 2025 et un plan avec une ligne 2026",
       {ORDINATEUR, CAMION},
       {{"681", 240'000, 0, "Dotations aux amortissements 2026"},
        {"2845", 0, 240'000, "Amortissement 2026 — Camion"}}},
      {"ordre des id, immobilisation cédée jamais dotée",
       {ORDINATEUR, CAMION, MOBILIER, MACHINE},
       {{"681", 408'000, 0, "Dotations aux amortissements 2026"},
        {"2845", 0, 240'000, "Amortissement 2026 — Camion"},
        {"2841", 0, 168'000, "Amortissement 2026 — Machine"}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // A new ledger for each case, so that the number ending in 001 and the absence of an earlier
    // charge hold for each.
    test::DossierTemp dossier;
    auto con = dossier.con();
    const Exercice ex = exercice_2026(con);
    for (const auto& im : c.immos) inserer(con, im);
    // The fiscal year and the assets are committed first, so the transaction state checked after
    // the call is the one left by `generer_dotations` itself.
    con.commit();

    const int64_t id = services::immos::generer_dotations(con, ex);
    // The service commits its own work; unlike the creation of an asset, nothing is left for the
    // caller to finish.
    EXPECT_FALSE(con.en_transaction());
    const auto entete = con.ligne(
        "SELECT exercice_id, journal_code, date, piece, libelle, statut FROM ecriture WHERE id = ?",
        {id});
    // The header is optional, so it is tested before being dereferenced.
    ASSERT_TRUE(entete);
    EXPECT_EQ((*entete)["exercice_id"], ex.id);
    EXPECT_EQ((*entete)["journal_code"], "OD");
    EXPECT_EQ((*entete)["date"], "2026-12-31");
    // The piece number combines the journal, the year and month of the entry, and a rank: December
    // 2026 gives 202612, and the first entry of that month gets 001.
    EXPECT_EQ((*entete)["piece"], "OD-202612-001");
    EXPECT_EQ((*entete)["libelle"], "Dotations aux amortissements — exercice 2026");
    EXPECT_EQ((*entete)["statut"], "brouillard");
    EXPECT_EQ(lignes_de(con, id), c.lignes);
  }
}

// More assets than one entry holds: several entries of the same label, each within the bound
// with its own debit on 681, committed together; every asset charged once, the total the same.
TEST(GenererDotations, AuDelaDUneEcriturePlusieursEcrituresEquilibrees) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const Exercice ex = exercice_2026(con);
  // Each entry gives up one line to its 681 debit, so this many assets cannot fit in one entry.
  // The count follows the constant, so changing the limit does not require new figures here.
  const int64_t nombre = static_cast<int64_t>(services::rirudu::LIGNES_MAX_ECRITURE) + 3;
  for (int64_t i = 0; i < nombre; ++i) inserer(con, CAMION);  // 240 000 each in 2026
  con.commit();

  // With several entries, the id returned is that of the first one.
  const int64_t premiere = services::immos::generer_dotations(con, ex);
  EXPECT_FALSE(con.en_transaction());
  // One row per entry. The comparison inside the last SUM yields 0 or 1, so `charges` counts the
  // lines on 681.
  const auto ecritures = con.lignes(
      "SELECT e.id, e.libelle, e.piece, COUNT(*) AS n, SUM(l.debit) AS debit,"
      " SUM(l.credit) AS credit, SUM(l.compte = '681') AS charges FROM ecriture AS e"
      " JOIN ligne AS l ON l.ecriture_id = e.id GROUP BY e.id ORDER BY e.id");
  ASSERT_EQ(ecritures.size(), 2u);
  EXPECT_EQ(ecritures[0]["id"], premiere);
  int64_t total = 0;
  for (const auto& e : ecritures) {
    EXPECT_EQ(e["libelle"], "Dotations aux amortissements — exercice 2026");
    EXPECT_LE(e["n"].get<int64_t>(), static_cast<int64_t>(services::rirudu::LIGNES_MAX_ECRITURE));
    // Each entry must balance by itself; a correct overall total would not be enough.
    EXPECT_EQ(e["debit"], e["credit"]);
    EXPECT_EQ(e["charges"], 1);
    total += e["debit"].get<int64_t>();
  }
  EXPECT_EQ(ecritures[0]["piece"], "OD-202612-001");
  EXPECT_EQ(ecritures[1]["piece"], "OD-202612-002");
  EXPECT_EQ(total, nombre * 240'000);
  // Counting the credits of exactly 240 000 shows that no asset was skipped, charged twice or
  // merged with another where the entries are split.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne WHERE compte = '2845' AND credit = 240000"),
            nombre);
  // The rank, such as (1/2), appears on the 681 line label, while the entry label stays the same
  // for both parts.
  EXPECT_EQ(con.valeur("SELECT group_concat(libelle, ' | ') FROM ligne WHERE compte = '681'"),
            "Dotations aux amortissements 2026 (1/2) | Dotations aux amortissements 2026 (2/2)");
  // The year is charged: a second run is refused, naming the entries.
  EXPECT_EQ(message_refus([&] { services::immos::generer_dotations(con, ex); }),
            "Les dotations aux amortissements 2026 sont déjà comptabilisées : 2 écritures à "
            "partir de l'écriture OD-202612-001 du 31/12/2026, en brouillard (supprimez-les "
            "toutes pour les générer de nouveau).");
  // The refused run added nothing: the two entries of the first run remain.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 2);
}

// The charge of a year is posted once: a second run is refused while the first entry exists,
// draft or validated, even from another fiscal year ending in the same calendar year; deleting
// the draft lets it run again.
TEST(GenererDotations, UneSeuleEcritureParAnnee) {
  // Each case describes what happens to the first entry between the two runs. Only a draft's
  // refusal invites the user to delete it, since a validated entry's message gives no such way
  // out.
  struct Cas {
    const char* nom;
    const char* statut_premiere;  // "" : the first entry was deleted
    bool depuis_un_autre_exercice;
    std::string message;  // "" : the second run passes
  };
  const std::vector<Cas> cas = {
      {"première en brouillard", "brouillard", false,
       "Les dotations aux amortissements 2026 sont déjà comptabilisées : écriture OD-202612-001 "
       "du 31/12/2026, en brouillard (supprimez-la pour les générer de nouveau)."},
      {"première validée", "valide", false,
       "Les dotations aux amortissements 2026 sont déjà comptabilisées : écriture OD-202612-001 "
       "du 31/12/2026, validée."},
      {"autre exercice finissant en 2026", "brouillard", true,
       "Les dotations aux amortissements 2026 sont déjà comptabilisées : écriture OD-202612-001 "
       "du 31/12/2026, en brouillard (supprimez-la pour les générer de nouveau)."},
      {"première supprimée", "", false, ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp dossier;
    auto con = dossier.con();
    Exercice ex = exercice_2026(con);
    inserer(con, CAMION);
    con.commit();
    const int64_t premiere = services::immos::generer_dotations(con, ex);
    // Deletion goes through the service, while the status is set by plain SQL, which puts the
    // entry in the wanted state without the other effects a validation might have.
    if (std::string(c.statut_premiere).empty()) {
      services::rirudu::supprimer_brouillard(con, premiere);
    } else {
      con.executer("UPDATE ecriture SET statut = ? WHERE id = ?", {c.statut_premiere, premiere});
      con.commit();
    }
    // The second fiscal year is shorter but also ends on 31/12/2026. The refusal must then come
    // from the calendar year of the charge, not from the id of the fiscal year.
    if (c.depuis_un_autre_exercice) {
      con.executer(
          "INSERT INTO exercice (libelle, date_debut, date_fin) VALUES ('Court', '2026-07-01', "
          "'2026-12-31')");
      // Read back from the database because the INSERT leaves the status to the column's default.
      // `dernier_id()` still refers to that INSERT.
      ex = *services::rirudu::lire_exercice(con, con.dernier_id());
      con.commit();
    }
    // Counted after the setup, so the comparison below isolates what the refused run did.
    const auto avant = con.valeur("SELECT COUNT(*) FROM ecriture");
    if (!c.message.empty()) {
      EXPECT_EQ(message_refus([&] { services::immos::generer_dotations(con, ex); }), c.message);
      EXPECT_FALSE(con.en_transaction());
      EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), avant);
      continue;
    }
    const int64_t seconde = services::immos::generer_dotations(con, ex);
    EXPECT_EQ(lignes_de(con, seconde),
              (std::vector<LigneAttendue>{{"681", 240'000, 0, "Dotations aux amortissements 2026"},
                                          {"2845", 0, 240'000, "Amortissement 2026 — Camion"}}));
    // One entry and not two, because the first was deleted before this run.
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 1);
  }
}

// Two runs at once: the second reads the entries only once the first has committed.
TEST(GenererDotations, DeuxLancementsSimultanes) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const Exercice ex = exercice_2026(con);
  inserer(con, CAMION);
  con.commit();
  // The second connection is opened here in the main thread; the thread then uses `con_b` alone
  // while `con` stays with the main thread.
  auto con_b = dossier.con();
  // The transaction starts before the thread does, so the other connection cannot get ahead.
  // Without this line either run could win and the expected refusal could land on the wrong side.
  con.commencer();
  std::string refus_b;
  std::thread b(
      [&] { refus_b = message_refus([&] { services::immos::generer_dotations(con_b, ex); }); });
  // Leaves the thread time to reach its wait. The result does not depend on it: a thread that
  // starts late finds the entry already committed and is refused with the same message.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Runs inside the transaction opened above and commits it, which lets the other connection go
  // on.
  services::immos::generer_dotations(con, ex);
  // `refus_b` is written by the thread, so it may be read only after the join.
  b.join();
  EXPECT_EQ(refus_b,
            "Les dotations aux amortissements 2026 sont déjà comptabilisées : écriture "
            "OD-202612-001 du 31/12/2026, en brouillard (supprimez-la pour les générer de "
            "nouveau).");
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 1);
}

// Whatever the reason for the refusal, the call must leave no transaction open and no entry, line
// or audit row behind.
TEST(GenererDotations, RefusSansRienEcrire) {
  struct Cas {
    const char* nom;
    std::vector<ImmoSql> immos;
    const char* statut_exercice;
    std::string message;
  };
  // These two variants come after a valid truck in their cases, so the failure arises on the
  // second asset. Nothing from the first may remain.
  ImmoSql camion_sans_compte = CAMION;
  camion_sans_compte.compte_amort = "2899";
  ImmoSql camion_mal_date = CAMION;
  camion_mal_date.date_acquisition = "2024-02-30";
  const std::vector<Cas> cas = {
      {"aucune immobilisation", {}, "ouvert", "Aucune dotation à comptabiliser pour 2026."},
      {"plans terminés ou immobilisations cédées",
       {ORDINATEUR, MOBILIER},
       "ouvert",
       "Aucune dotation à comptabiliser pour 2026."},
      {"exercice clôturé", {CAMION}, "cloture", "Cet exercice est clôturé : saisie impossible."},
      {"compte d'amortissement absent du plan",
       {CAMION, camion_sans_compte},
       "ouvert",
       "Compte inexistant : 2899. Créez-le d'abord dans le plan comptable."},
      {"date d'acquisition impossible",
       {CAMION, camion_mal_date},
       "ouvert",
       "Date d'acquisition invalide pour l'immobilisation « Camion » : « 2024-02-30 » (format "
       "attendu AAAA-MM-JJ)."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp dossier;
    auto con = dossier.con();
    const Exercice ex = exercice_2026(con, c.statut_exercice);
    for (const auto& im : c.immos) inserer(con, im);
    con.commit();
    // Compared with a count taken before the call rather than with 0, so the check does not depend
    // on what the setup may have logged.
    const auto audits = con.valeur("SELECT COUNT(*) FROM audit");

    EXPECT_EQ(message_refus([&] { services::immos::generer_dotations(con, ex); }), c.message);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 0);
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne"), 0);
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM audit"), audits);
  }
}

// ---- Register ----

TEST(FiguresRegistre, AnnuiteCumulEtVncDeLAnnee) {
  struct Cas {
    int annee;
    int64_t dotation, cumul, vnc;
  };
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  const std::vector<Cas> cas = {
      {2023, 0, 0, 1'200'000},           {2024, 120'986, 120'986, 1'079'014},
      {2026, 240'000, 600'986, 599'014}, {2029, 119'014, 1'200'000, 0},
      {2031, 0, 1'200'000, 0},
  };
  // In 2026 the total is 120 986 + 2 × 240 000 = 600 986, which leaves 599 014.
  for (const auto& c : cas) {
    const auto f = services::immos::figures_registre(camion, c.annee);
    EXPECT_EQ(f.dotation, c.dotation) << c.annee;
    EXPECT_EQ(f.cumul, c.cumul) << c.annee;
    EXPECT_EQ(f.vnc, c.vnc) << c.annee;
  }
  // Disposed of on 30/06/2026: the charge up to the disposal, the figures at the disposal, out
  // of the books from that year on; the years before still show the plan.
  Immobilisation cede = camion;
  // Status and disposal date go together: the date is what the figures of a disposed asset are
  // computed from, as the refusal further down shows when it is empty.
  cede.statut = "cedee";
  cede.date_cession = "2026-06-30";
  struct CasCede {
    int annee;
    int64_t dotation, cumul, vnc;
    bool au_bilan;
  };
  // In 2026 the charge stops at day 181: 119 014, for a total of 360 986 + 119 014 = 480 000 and a
  // net value of 720 000. In 2027 the charge is 0 and the other two figures stay frozen.
  const std::vector<CasCede> cas_cede = {
      {2025, 240'000, 360'986, 839'014, true},
      {2026, 119'014, 480'000, 720'000, false},
      {2027, 0, 480'000, 720'000, false},
  };
  for (const auto& c : cas_cede) {
    const auto f = services::immos::figures_registre(cede, c.annee);
    EXPECT_EQ(f.dotation, c.dotation) << c.annee;
    EXPECT_EQ(f.cumul, c.cumul) << c.annee;
    EXPECT_EQ(f.vnc, c.vnc) << c.annee;
    EXPECT_EQ(f.au_bilan, c.au_bilan) << c.annee;
  }
  EXPECT_TRUE(services::immos::figures_registre(camion, 2026).au_bilan);
  EXPECT_FALSE(services::immos::figures_registre(camion, 2023).au_bilan);  // not bought yet
  // A disposed asset without a date is refused rather than shown with its ordinary plan.
  cede.date_cession = "";
  EXPECT_EQ(message_refus([&] { services::immos::figures_registre(cede, 2026); }),
            "Date de cession invalide pour l'immobilisation « Camion » : «  ».");

  // Annuities rounded to 0 never reach the value.
  const auto minuscule =
      services::immos::figures_registre(immo(1, 3, "lineaire", "2025-01-01"), 2040);
  // Even long after the plan's end, the total is the sum of its lines, not the asset's value by
  // assumption.
  EXPECT_EQ(minuscule.cumul, 0);
  EXPECT_EQ(minuscule.vnc, 1);
}

// A truck carried from 2024, a machine bought in March and sold in October, the yearly
// charge posted: the Total line read from the ledger equals the sum of the register's rows,
// the machine counting only for its charge up to the sale.
TEST(TotauxRegistre, LeTotalEstCeluiDuGrandLivre) {
  namespace immos = services::immos;
  namespace rirudu = services::rirudu;
  test::DossierTemp dossier;
  auto con = dossier.con();
  const Exercice ex = exercice_2026(con);
  inserer(con, CAMION);
  // The id is kept before the next insertion replaces it.
  const int64_t camion = con.dernier_id();
  inserer(con, {"Machine", "241", "2841", "2026-03-01", 600'000, 5, "lineaire", "active"});
  const int64_t machine = con.dernier_id();
  con.commit();
  // Shortens the entries below: no line label and no third party.
  const auto ligne = [](const char* compte, int64_t debit, int64_t credit) {
    return rirudu::LigneSaisie{compte, debit, credit, "", std::nullopt};
  };
  // Recomputed at each call, so the same expression serves before and after the entries are
  // posted.
  const auto totaux = [&] { return immos::totaux_grand_livre(con, ex); };
  EXPECT_EQ(totaux().valeur, 0);  // nothing booked yet

  // Opening balances for the truck: 360 986 is its depreciation for 2024 and 2025, and 839 014 its
  // net value, which balances the entry. This credit on 2845 belongs to the total but not to the
  // year's charge.
  rirudu::creer_ecriture(
      con, ex, "AN", "2026-01-01", "", "À-nouveaux",
      {ligne("245", 1'200'000, 0), ligne("2845", 0, 360'986), ligne("101", 0, 839'014)});
  rirudu::creer_ecriture(con, ex, "OD", "2026-03-01", "", "Achat machine",
                         {ligne("241", 600'000, 0), ligne("521", 0, 600'000)});
  // The sale comes before the yearly charge. In the other order the charge would include the
  // machine's year and the disposal would be refused.
  immos::ceder_immobilisation(con, ex, machine, "2026-10-15", 550'000, "521");
  immos::generer_dotations(con, ex);
  // Lines of other accounts do not count.
  rirudu::creer_ecriture(
      con, ex, "OD", "2026-11-01", "", "Autre",
      {ligne("244", 90'000, 0), ligne("2844", 0, 1'000), ligne("521", 0, 89'000)});

  // The machine's purchase and removal cancel out on 241, as do its credit and debit on 2841, so
  // value and total show the truck alone. Accounts 244 and 2844 belong to no recorded asset and
  // are left out.
  const auto t = totaux();
  EXPECT_EQ(t.valeur, 1'200'000);
  // The machine costs 120 000 a year; 306 days from 1 March give 100 603. Sold on 15 October, day
  // 288, it is charged 100 603 × 288 / 365 = 79 380.
  EXPECT_EQ(t.dotation, 240'000 + 79'380);  // the truck's year and the machine up to the sale
  EXPECT_EQ(t.cumul, 600'986);
  EXPECT_EQ(t.vnc, 599'014);
  EXPECT_FALSE(t.plafonne);

  int64_t valeur = 0, dotation = 0, cumul = 0, vnc = 0;
  for (const int64_t id : {camion, machine}) {
    const auto im = *immos::lire_immobilisation(con, id);
    const auto f = immos::figures_registre(im, 2026);
    // The charge is added before the balance sheet test. A machine sold during the year still has
    // a charge for that year, while its value, total and net value have left the books.
    dotation += f.dotation;
    if (!f.au_bilan) continue;
    valeur += im.valeur;
    cumul += f.cumul;
    vnc += f.vnc;
  }
  EXPECT_EQ(std::vector<int64_t>({valeur, dotation, cumul, vnc}),
            std::vector<int64_t>({t.valeur, t.dotation, t.cumul, t.vnc}));
  const auto vendue = immos::figures_registre(*immos::lire_immobilisation(con, machine), 2026);
  EXPECT_EQ(vendue.dotation, 79'380);
  EXPECT_EQ(vendue.cumul, 79'380);
  // 600 000 - 79 380: the row still shows the figures at the sale, although the totals no longer
  // include them.
  EXPECT_EQ(vendue.vnc, 520'620);
}

// Lines written by an older version beyond what 64 bits can add: the totals stop at the bound
// and say so, instead of wrapping to a negative figure.
TEST(TotauxRegistre, SommesPlafonnees) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const Exercice ex = exercice_2026(con);
  // The asset is what brings 245 and 2845 into the totals; the ledger lines alone would not be
  // counted.
  inserer(con, CAMION);
  con.executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES "
      "(?, 'OD', '2026-05-01', 'X', 'ancien')",
      {ex.id});
  const int64_t e = con.dernier_id();
  // Two lines of 4 × 10^18 still fit in a signed 64-bit integer, whose maximum is about 9.22 ×
  // 10^18; the third brings the sum to 12 × 10^18 and triggers the cap, on the debit side as on
  // the credit side.
  for (int i = 0; i < 3; ++i) {
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '245', ?, 0)",
                 {e, int64_t{4'000'000'000'000'000'000}});
    con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '2845', 0, ?)",
                 {e, int64_t{4'000'000'000'000'000'000}});
  }
  con.commit();
  const auto t = services::immos::totaux_grand_livre(con, ex);
  EXPECT_EQ(t.valeur, std::numeric_limits<int64_t>::max());
  // There is no line on 681 here, so the charge is read from the credits of the depreciation
  // accounts.
  EXPECT_EQ(t.dotation, std::numeric_limits<int64_t>::max());
  // The flag lets a caller tell a capped figure from an exact one.
  EXPECT_TRUE(t.plafonne);
}

std::vector<std::string> numeros(const std::vector<core::db::Rangee>& comptes) {
  std::vector<std::string> n;
  for (const auto& c : comptes) n.push_back(c["numero"].get<std::string>());
  return n;
}

TEST(ComptesProposes, ClassesDuPlan) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const auto immo_ = numeros(services::immos::comptes_immo(con));
  const auto amort = numeros(services::immos::comptes_amort(con));
  // Without these two checks, empty lists would make the loops below pass without testing
  // anything.
  ASSERT_FALSE(immo_.empty());
  ASSERT_FALSE(amort.empty());
  EXPECT_TRUE(std::is_sorted(immo_.begin(), immo_.end()));
  for (const auto& n : immo_) {
    EXPECT_EQ(n[0], '2') << n;
    // Accounts 28 and 29 also start with 2, so the first digit alone would not separate them from
    // the accounts offered for assets.
    EXPECT_FALSE(n.starts_with("28") || n.starts_with("29")) << n;
  }
  for (const auto& n : amort) EXPECT_TRUE(n.starts_with("28")) << n;
  EXPECT_NE(std::find(immo_.begin(), immo_.end(), "245"), immo_.end());
  EXPECT_NE(std::find(amort.begin(), amort.end(), "2845"), amort.end());
  // Compares the whole list, order included. Titles other than that of 485 are read from the
  // chart, so renaming those accounts there does not break this check.
  EXPECT_EQ(services::immos::comptes_enc(con),
            (std::vector<core::db::Rangee>{
                {{"numero", "485"}, {"intitule", "Créances sur cessions d'immobilisations"}},
                {{"numero", "521"},
                 {"intitule", con.valeur("SELECT intitule FROM compte WHERE numero = '521'")}},
                {{"numero", "5211"},
                 {"intitule", con.valeur("SELECT intitule FROM compte WHERE numero = '5211'")}},
                {{"numero", "538"},
                 {"intitule", con.valeur("SELECT intitule FROM compte WHERE numero = '538'")}},
                {{"numero", "571"},
                 {"intitule", con.valeur("SELECT intitule FROM compte WHERE numero = '571'")}},
            }));
  // A settlement account removed from the chart is no longer offered.
  con.executer("DELETE FROM compte WHERE numero = '538'");
  EXPECT_EQ(numeros(services::immos::comptes_enc(con)),
            (std::vector<std::string>{"485", "521", "5211", "571"}));
}

// A valid form with the values as text, the way a user may enter them: spaces around the label, an
// account followed by its title, and spaces between thousands. Tests change one field of it at a
// time or a few.
services::immos::FicheImmobilisation fiche_camion() {
  return {"  Camion Renault  ",
          "245 Matériel de transport",
          "2845",
          "2024-07-01",
          "1 200 000",
          "5",
          "lineaire"};
}

TEST(CreerImmobilisation, EnregistreLeBienActif) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  auto fiche = fiche_camion();
  fiche.duree = " 5 ";
  const int64_t id = services::immos::creer_immobilisation(con, fiche);
  // The new row is not yet committed when the call returns, so a caller that forgets to commit
  // loses it.
  EXPECT_TRUE(con.en_transaction());  // the caller commits
  con.commit();
  const auto im = services::immos::lire_immobilisation(con, id);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->libelle, "Camion Renault");
  EXPECT_EQ(im->compte, "245");
  EXPECT_EQ(im->compte_amort, "2845");
  EXPECT_EQ(im->date_acquisition, "2024-07-01");
  EXPECT_EQ(im->valeur, 1'200'000);
  EXPECT_EQ(im->duree, 5);
  EXPECT_EQ(im->methode, "lineaire");
  EXPECT_EQ(im->statut, "active");
  // An unknown id gives an empty optional, not an exception.
  EXPECT_FALSE(services::immos::lire_immobilisation(con, id + 1));

  fiche.methode = "degressif";
  // The highest value and the longest duration accepted; the refusal cases further down use the
  // next values up, 1 000 000 000 000 000 and 101.
  fiche.valeur = "999 999 999 999 999";
  fiche.duree = "100";
  const int64_t autre = services::immos::creer_immobilisation(con, fiche);
  EXPECT_EQ(services::immos::lire_immobilisation(con, autre)->methode, "degressif");
  EXPECT_EQ(services::immos::lire_immobilisation(con, autre)->valeur, 999'999'999'999'999);
}

// The form sends the number followed by its title: the number is cut first, then bounded.
TEST(CreerImmobilisation, CompteSuiviDeSonIntitule) {
  struct Cas {
    std::string compte, compte_amort;
    std::string message;  // "" : recorded as 245 / 2845
  };
  // The 300-character title passes because the 40-character limit applies to the number once cut
  // out. In the last case the number itself has 41 digits, so it is refused.
  const std::vector<Cas> cas = {
      {"245 Matériel de transport", "2845 Amortissements du matériel de transport", ""},
      {" 245  Matériel", "  2845 " + std::string(300, 'x'), ""},
      {"245", std::string(41, '2') + " Amortissements",
       "Saisie trop longue pour le champ « compte d'amortissement » (40 caractères au plus)."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.compte_amort.substr(0, 50));
    test::DossierTemp dossier;
    auto con = dossier.con();
    auto fiche = fiche_camion();
    fiche.compte = c.compte;
    fiche.compte_amort = c.compte_amort;
    // An empty message marks the cases that must succeed; the others stop at `continue`, since
    // there is no row to read.
    if (!c.message.empty()) {
      EXPECT_EQ(message_refus([&] { services::immos::creer_immobilisation(con, fiche); }),
                c.message);
      EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM immobilisation"), 0);
      continue;
    }
    const auto im = services::immos::lire_immobilisation(
        con, services::immos::creer_immobilisation(con, fiche));
    EXPECT_EQ(im->compte, "245");
    EXPECT_EQ(im->compte_amort, "2845");
  }
}

TEST(CreerImmobilisation, SaisiesRefuseesSansRienEcrire) {
  using Fiche = services::immos::FicheImmobilisation;
  struct Cas {
    // A pointer to member: each case names the one field to spoil, and the rest of the form stays
    // valid, so the message can come from that field alone.
    std::string Fiche::*champ;
    std::string valeur;
    std::string message;
  };
  const std::string positives = "Valeur et durée doivent être positives.";
  // Some neighbouring inputs are told apart. An empty value counts as not positive, whereas an
  // empty duration is unreadable. A number too large for 64 bits is also reported as unreadable,
  // not as too long. Account 2459 is missing from the chart, while 2845 exists but belongs to the
  // wrong class.
  const std::vector<Cas> cas = {
      {&Fiche::libelle, "   ", "Le libellé est obligatoire."},
      {&Fiche::libelle, std::string(201, 'x'), "Libellé trop long : 200 caractères au plus."},
      {&Fiche::valeur, "0", positives},
      {&Fiche::valeur, "-1 200 000", positives},
      {&Fiche::valeur, "", positives},
      {&Fiche::duree, "0", positives},
      {&Fiche::duree, "-3", positives},
      {&Fiche::valeur, "douze",
       "Valeur illisible « douze » : saisissez un montant en chiffres, par exemple 1 200 000."},
      {&Fiche::duree, "douze",
       "Durée illisible « douze » : saisissez un nombre entier d'années, par exemple 5."},
      {&Fiche::duree, "2.5",
       "Durée illisible « 2.5 » : saisissez un nombre entier d'années, par exemple 5."},
      {&Fiche::duree, "",
       "Durée illisible «  » : saisissez un nombre entier d'années, par exemple 5."},
      {&Fiche::duree, "99999999999999999999",
       "Durée illisible « 99999999999999999999 » : saisissez un nombre entier d'années, par "
       "exemple 5."},
      {&Fiche::duree, "101", "Durée trop longue : 100 ans au plus."},
      {&Fiche::valeur, "1 000 000 000 000 000",
       "Valeur trop élevée : 999 999 999 999 999 F au plus."_fr},
      {&Fiche::valeur, std::string(41, '1'),
       "Saisie trop longue pour le champ « valeur » (40 caractères au plus)."},
      {&Fiche::date_acquisition, "01/07/2024",
       "Date d'acquisition invalide « 01/07/2024 » : attendu AAAA-MM-JJ."},
      {&Fiche::date_acquisition, "2024-02-30",
       "Date d'acquisition invalide « 2024-02-30 » : attendu AAAA-MM-JJ."},
      {&Fiche::date_acquisition, "", "Date d'acquisition invalide «  » : attendu AAAA-MM-JJ."},
      {&Fiche::methode, "Linéaire",
       "Méthode inconnue « Linéaire » : choisissez linéaire ou dégressif."},
      {&Fiche::methode, "", "Méthode inconnue «  » : choisissez linéaire ou dégressif."},
      {&Fiche::compte, "", "Choisissez le compte d'immobilisation."},
      {&Fiche::compte, "2459",
       "Compte inexistant : 2459. Créez-le d'abord dans le plan comptable."},
      {&Fiche::compte, "2845",
       "Le compte 2845 n'est pas un compte d'immobilisation (classe 2, hors 28 et 29)."},
      {&Fiche::compte, "601",
       "Le compte 601 n'est pas un compte d'immobilisation (classe 2, hors 28 et 29)."},
      {&Fiche::compte_amort, "  ", "Choisissez le compte d'amortissement."},
      {&Fiche::compte_amort, "2899",
       "Compte inexistant : 2899. Créez-le d'abord dans le plan comptable."},
      {&Fiche::compte_amort, "245", "Le compte 245 n'est pas un compte d'amortissement (28)."},
  };
  // One ledger serves the whole table, unlike the previous test: refusals write nothing, so the
  // count of 0 must hold from one case to the next.
  test::DossierTemp dossier;
  auto con = dossier.con();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    Fiche fiche = fiche_camion();
    // The form is rebuilt at each turn, so a value spoiled by one case does not reach the next.
    fiche.*c.champ = c.valeur;
    EXPECT_EQ(message_refus([&] { services::immos::creer_immobilisation(con, fiche); }), c.message);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM immobilisation"), 0);
  }
}

// ---- Disposal ----

class Cession : public ::testing::Test {
 protected:
  Cession() : con(dossier.con()), ex(exercice_2026(con)) { con.commit(); }

  // Commits the asset so that a second connection can see it, and reads the id before doing so.
  int64_t ajouter(const ImmoSql& im) {
    inserer(con, im);
    const int64_t id = con.dernier_id();
    con.commit();
    return id;
  }
  int64_t nombre(const std::string& sql) { return con.valeur(sql).get<int64_t>(); }
  std::string statut(int64_t id) {
    return con.valeur("SELECT statut FROM immobilisation WHERE id = ?", {id}).get<std::string>();
  }

  // The declaration order matters. Members are initialised in this order, so the connection needs
  // the folder first and the fiscal year needs the connection. Destruction runs the other way, so
  // the connection closes before the folder goes.
  test::DossierTemp dossier;
  core::db::Connexion con;
  Exercice ex;
};

// The net value is the value less the depreciation up to the disposal, and the gain is the price
// less that net value. For the truck sold in June: 1 200 000 - 480 000 = 720 000, then 700 000 -
// 720 000 = -20 000, a loss.
TEST_F(Cession, ExemplesAuFrancPres) {
  struct Cas {
    const char* nom;
    ImmoSql im;
    const char* date;
    int64_t prix;
    const char* encaissement;
    int64_t vnc;
    int64_t plus_value;
    // Lines with a zero amount are left out. The scrapped computer, fully depreciated and without
    // a price, has just two lines: no charge, no net value and no proceeds. In the June sale both
    // sides add up to 2 019 014.
    std::vector<LigneAttendue> lignes;
  };
  // Bought after the disposal date: its plan has not started.
  const ImmoSql future = {"Presse",  "241", "2841",      "2027-03-01",
                          1'000'000, 5,     "degressif", "active"};
  const std::vector<Cas> cas = {
      {"camion vendu 700 000 le 30 juin 2026",
       CAMION,
       "2026-06-30",
       700'000,
       "485",
       720'000,
       -20'000,
       {{"681", 119'014, 0, "Dotation complémentaire jusqu'à cession"},
        {"2845", 0, 119'014, "Dotation complémentaire"},
        {"2845", 480'000, 0, "Sortie des amortissements cumulés"},
        {"812", 720'000, 0, "Valeur comptable de la cession"},
        {"245", 0, 1'200'000, "Sortie de l'actif (valeur d'origine)"},
        {"485", 700'000, 0, "Prix de cession à encaisser"},
        {"822", 0, 700'000, "Produit de la cession"}}},
      {"bien totalement amorti mis au rebut",
       ORDINATEUR,
       "2026-03-01",
       0,
       "485",
       0,
       0,
       {{"2844", 500'000, 0, "Sortie des amortissements cumulés"},
        {"2441", 0, 500'000, "Sortie de l'actif (valeur d'origine)"}}},
      {"cession avant le début du plan",
       future,
       "2026-11-15",
       300'000,
       "521",
       1'000'000,
       -700'000,
       {{"812", 1'000'000, 0, "Valeur comptable de la cession"},
        {"241", 0, 1'000'000, "Sortie de l'actif (valeur d'origine)"},
        {"521", 300'000, 0, "Prix de cession à encaisser"},
        {"822", 0, 300'000, "Produit de la cession"}}},
      {"plus-value au 31 décembre",
       CAMION,
       "2026-12-31",
       800'000,
       "5211",
       599'014,
       200'986,
       {{"681", 240'000, 0, "Dotation complémentaire jusqu'à cession"},
        {"2845", 0, 240'000, "Dotation complémentaire"},
        {"2845", 600'986, 0, "Sortie des amortissements cumulés"},
        {"812", 599'014, 0, "Valeur comptable de la cession"},
        {"245", 0, 1'200'000, "Sortie de l'actif (valeur d'origine)"},
        {"5211", 800'000, 0, "Prix de cession à encaisser"},
        {"822", 0, 800'000, "Produit de la cession"}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The cases share one ledger, and the truck is inserted twice under two ids, so each disposal
    // finds an active asset.
    const int64_t id = ajouter(c.im);
    const auto r =
        services::immos::ceder_immobilisation(con, ex, id, c.date, c.prix, c.encaissement);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(r.vnc, c.vnc);
    EXPECT_EQ(r.plus_value, c.plus_value);
    EXPECT_EQ(lignes_de(con, r.ecriture_id), c.lignes);
    const auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {r.ecriture_id});
    EXPECT_EQ(e["exercice_id"], ex.id);
    EXPECT_EQ(e["journal_code"], "OD");
    EXPECT_EQ(e["date"], c.date);
    EXPECT_EQ(e["libelle"], std::string("Cession — ") + c.im.libelle);
    EXPECT_EQ(e["statut"], "brouillard");
    const std::string date = c.date;
    // The rank is 001 each time because the four disposals fall in different months and numbering
    // restarts with the month. A new case in a month already used would need another rank.
    EXPECT_EQ(e["piece"], "OD-" + date.substr(0, 4) + date.substr(5, 2) + "-001");
    const auto im = *con.ligne(
        "SELECT statut, date_cession, prix_cession FROM immobilisation "
        "WHERE id = ?",
        {id});
    EXPECT_EQ(im["statut"], "cedee");
    EXPECT_EQ(im["date_cession"], c.date);
    EXPECT_EQ(im["prix_cession"], c.prix);
    // Newest first: index 0 is the creation of the entry and index 1 the disposal, which was
    // therefore logged before it.
    const auto audit = con.lignes("SELECT action, detail FROM audit ORDER BY id DESC LIMIT 2");
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1]["action"], "cession_immo");
    EXPECT_EQ(audit[1]["detail"], "immo n°" + std::to_string(id) + ", prix " +
                                      core::utils::fmt_montant_ascii(c.prix) + " F");
    EXPECT_EQ(audit[0]["action"], "ecriture_creee");
  }
}

TEST_F(Cession, RefusLaissentLeBienActifSansRienEcrire) {
  // Most cases target the truck, and its state is checked after each case, including those aimed
  // at another id.
  const int64_t camion = ajouter(CAMION);
  const int64_t cede = ajouter(MOBILIER);
  struct Cas {
    const char* nom;
    int64_t id;
    std::string date;
    int64_t prix;
    std::string encaissement;
    std::string message;
    // These defaults let the ordinary cases omit the lock date and the status; only the locked
    // period and the closed year set them.
    const char* verrou = "";
    const char* statut_exercice = "ouvert";
  };
  const std::string introuvable = "Immobilisation introuvable ou déjà cédée.";
  // The locked period case uses the same day for the lock and the disposal, which shows that the
  // lock includes its own date. The 5000-character date is refused without being quoted, so the
  // message stays short.
  const std::vector<Cas> cas = {
      {"immobilisation inexistante", camion + 100, "2026-06-30", 0, "485", introuvable},
      {"immobilisation déjà cédée", cede, "2026-06-30", 0, "485", introuvable},
      {"date au format français", camion, "30/06/2026", 700'000, "485",
       "Date de cession invalide : « 30/06/2026 » (format attendu AAAA-MM-JJ)."},
      {"date impossible", camion, "2026-02-30", 700'000, "485",
       "Date de cession invalide : « 2026-02-30 » (format attendu AAAA-MM-JJ)."},
      {"date démesurée", camion, std::string(5000, '9'), 700'000, "485",
       "Date de cession invalide (format attendu AAAA-MM-JJ)."},
      {"hors exercice", camion, "2025-12-31", 700'000, "485",
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {"période verrouillée", camion, "2026-06-30", 700'000, "485",
       "Période verrouillée jusqu'au 30/06/2026 : saisie impossible avant cette date (Paramètres "
       "→ Verrouillage de période).",
       "2026-06-30"},
      {"exercice clôturé", camion, "2026-06-30", 700'000, "485",
       "Cet exercice est clôturé : saisie impossible.", "", "cloture"},
      {"compte d'encaissement absent du plan", camion, "2026-06-30", 700'000, "4859",
       "Compte inexistant : 4859. Créez-le d'abord dans le plan comptable."},
      {"prix négatif", camion, "2026-06-30", -1, "485",
       "Le prix de cession ne peut pas être négatif."},
      {"prix démesuré", camion, "2026-06-30", 1'000'000'000'000'000, "485",
       "Prix de cession trop élevé : 999 999 999 999 999 F au plus."_fr},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Set at each turn, so the lock of one case is cleared before the next.
    core::db::set_param(con, "date_verrou", c.verrou);
    con.commit();
    Exercice exercice = ex;
    // Changed in the copy alone; the row in the database stays open. The refusal therefore rests
    // on the status of the structure passed by the caller.
    exercice.statut = c.statut_exercice;
    // Counted after the parameter is written, so that this step cannot disturb the comparison.
    const int64_t audits = nombre("SELECT COUNT(*) FROM audit");
    EXPECT_EQ(message_refus([&] {
                services::immos::ceder_immobilisation(con, exercice, c.id, c.date, c.prix,
                                                      c.encaissement);
              }),
              c.message);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(statut(camion), "active");
    EXPECT_TRUE(
        con.valeur("SELECT date_cession FROM immobilisation WHERE id = ?", {camion}).is_null());
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit"), audits);
  }
}

// Once the year's charge is posted, a disposal of that year would charge the asset twice.
TEST_F(Cession, RefuseeApresLesDotationsDeLAnnee) {
  const int64_t camion = ajouter(CAMION);
  const int64_t ordinateur = ajouter(ORDINATEUR);
  // Charges the truck alone, since the computer's plan ended in 2025.
  const int64_t dotations = services::immos::generer_dotations(con, ex);
  EXPECT_EQ(message_refus([&] {
              services::immos::ceder_immobilisation(con, ex, camion, "2026-06-30", 700'000);
            }),
            "Les dotations aux amortissements 2026 sont déjà comptabilisées (écriture "
            "OD-202612-001 du 31/12/2026, en brouillard) : la cession compterait deux fois la "
            "dotation de ce bien. Supprimez ce brouillard, enregistrez la cession, puis générez "
            "de nouveau les dotations.");
  EXPECT_EQ(statut(camion), "active");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  // An asset with no charge left in the year is not concerned.
  services::immos::ceder_immobilisation(con, ex, ordinateur, "2026-06-30", 0);
  EXPECT_EQ(statut(ordinateur), "cedee");
  // Once the draft is deleted, the disposal passes, then the charge leaves the truck out.
  services::rirudu::supprimer_brouillard(con, dotations);
  // The same disposal as the one refused above now passes. The next run then finds both assets
  // disposed of and has nothing to charge.
  services::immos::ceder_immobilisation(con, ex, camion, "2026-06-30", 700'000);
  EXPECT_EQ(message_refus([&] { services::immos::generer_dotations(con, ex); }),
            "Aucune dotation à comptabiliser pour 2026.");
}

TEST_F(Cession, UneSeuleCessionParBien) {
  const int64_t id = ajouter(CAMION);
  services::immos::ceder_immobilisation(con, ex, id, "2026-06-30", 700'000);
  // Another date and another price, so that an overwritten record would show in the checks below.
  EXPECT_EQ(message_refus(
                [&] { services::immos::ceder_immobilisation(con, ex, id, "2026-07-31", 900'000); }),
            "Immobilisation introuvable ou déjà cédée.");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  EXPECT_EQ(con.valeur("SELECT prix_cession FROM immobilisation WHERE id = ?", {id}), 700'000);

  // Two disposals at once: the second reads the asset only once the first has committed.
  const int64_t autre = ajouter(MACHINE);
  auto con_b = dossier.con();
  // Same arrangement as for two simultaneous yearly charges: this connection holds the transaction
  // before the thread starts, so it is the one that wins.
  con.commencer();
  std::string refus_b;
  std::thread b([&] {
    refus_b = message_refus(
        [&] { services::immos::ceder_immobilisation(con_b, ex, autre, "2026-08-31", 1); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  services::immos::ceder_immobilisation(con, ex, autre, "2026-08-31", 500'000);
  b.join();
  EXPECT_EQ(refus_b, "Immobilisation introuvable ou déjà cédée.");
  // One entry for the truck and one for the machine; the refused disposal left none.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 2);
  EXPECT_EQ(con.valeur("SELECT prix_cession FROM immobilisation WHERE id = ?", {autre}), 500'000);
}

}  // namespace
