// Fiscal years: creation by hand, year-end closing with its carry-forward entry, previous year.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;
using test::L;
using test::refus;

namespace {

// The company file without the year seeded for today: each test makes the years it closes.
core::db::Connexion sans_exercice(const test::DossierTemp& d) {
  auto con = d.con();
  con.executer("DELETE FROM exercice");
  // The deletion is committed at once, so the rollback of a refused closing in a later step cannot
  // bring the seeded year back, and a second connection on the same file sees it gone too.
  con.commit();
  return con;
}

// A validated entry.
int64_t valide(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
               const std::vector<LigneSaisie>& lignes) {
  const int64_t id = rirudu::creer_ecriture(con, ex, "OD", date, "", "op " + date, lignes);
  // creer_ecriture leaves the entry in 'brouillard', and a closing refuses a year that still holds
  // such an entry. The status is set by SQL to bypass the validation service, so the tests depend
  // on the closing alone.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
  con.commit();
  return id;
}

// Creates a customer with nothing but a name and commits it, so that its id can be used in entry
// lines and no transaction stays open before the closing.
int64_t tiers(core::db::Connexion& con, const std::string& nom) {
  const int64_t id = rirudu::creer_tiers(con, "client", {nom, "", "", "", ""});
  con.commit();
  return id;
}

// The rows of the tables a closing may touch, to check that a refusal changed nothing.
struct Etat {
  // Whole rows are kept rather than counts, so a changed status, a rewritten label or a line
  // replaced by another shows up as well as an added row. Changes to other tables, such as tiers
  // or compte, are outside this comparison.
  std::vector<core::db::Rangee> exercices, ecritures, lignes, audit;
  // The defaulted comparison goes through the four vectors in order. Row order matters, which is
  // why the queries on exercice, ecriture and ligne sort by id.
  bool operator==(const Etat&) const = default;
};
Etat etat(core::db::Connexion& con) {
  return {con.lignes("SELECT * FROM exercice ORDER BY id"),
          con.lignes("SELECT * FROM ecriture ORDER BY id"),
          con.lignes("SELECT * FROM ligne ORDER BY id"), con.lignes("SELECT * FROM audit")};
}

// Reads the carry-forward lines of a year in insertion order, across its AN entries. Comparing the
// result with a vector therefore checks the order of the lines as well as their amounts. Ids are
// left out because the expected rows cannot know them.
std::vector<core::db::Rangee> lignes_an(core::db::Connexion& con, int64_t exercice_id) {
  return con.lignes(
      "SELECT l.compte, l.tiers_id, l.libelle, l.debit, l.credit, l.lettre"
      " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id"
      " WHERE e.exercice_id = ? AND e.journal_code = 'AN' ORDER BY l.id",
      {exercice_id});
}

// Builds an expected row with the same columns as lignes_an, so that the two compare directly. A
// missing third party becomes a JSON null, as the column reads when empty. The lettering is null
// throughout: a carried balance starts the new year unlettered.
core::db::Rangee ligne(const std::string& compte, std::optional<int64_t> tiers,
                       const std::string& libelle, int64_t debit, int64_t credit) {
  return {{"compte", compte},   {"tiers_id", tiers ? nlohmann::json(*tiers) : nlohmann::json()},
          {"libelle", libelle}, {"debit", debit},
          {"credit", credit},   {"lettre", nullptr}};
}

}  // namespace

// Closes a year that has customer accounts, a bank account, capital, sales and purchases, then
// checks the carry-forward line by line. Balances are grouped by account and third party, the
// lines follow account order with the unassigned balance first, and the result comes last.
TEST(Cloture, AnouveauxParCompteEtTiersPuisResultat) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t awa = tiers(con, "Awa SARL");
  const int64_t bema = tiers(con, "Béma et Fils");
  valide(con, ex, "2026-01-05", {L("521", 5'000'000, 0), L("101", 0, 5'000'000)});
  valide(con, ex, "2026-02-10", {L("411", 1'180'000, 0, bema), L("701", 0, 1'180'000)});
  valide(con, ex, "2026-02-11", {L("411", 590'000, 0, awa), L("701", 0, 590'000)});
  // A line on 411 without a third party forms a balance of its own. It is carried as 230 000 with
  // a null tiers_id and is not merged into a customer's balance.
  valide(con, ex, "2026-02-12", {L("411", 230'000, 0), L("701", 0, 230'000)});
  // A partial payment: Awa owes 590 000 and pays 300 000, so one line of 290 000 is carried
  // instead of the two movements.
  valide(con, ex, "2026-03-01", {L("521", 300'000, 0), L("411", 0, 300'000, awa)});
  // Last large movement on the bank: 5 000 000 + 300 000 - 500 000, plus the 70 000 received from
  // Cissé below, gives the 4 870 000 expected on 521.
  valide(con, ex, "2026-03-02", {L("601", 500'000, 0), L("521", 0, 500'000)});
  // A customer settled in full: lettered, balance 0, not carried.
  const int64_t cisse = tiers(con, "Cissé");
  const int64_t f =
      valide(con, ex, "2026-04-01", {L("411", 70'000, 0, cisse), L("701", 0, 70'000)});
  const int64_t p =
      valide(con, ex, "2026-04-02", {L("521", 70'000, 0), L("411", 0, 70'000, cisse)});
  // Each of the two entries has a single line on 411, so the scalar query finds exactly the line
  // to letter.
  auto id_ligne = [&](int64_t ecriture) {
    return con.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {ecriture})
        .get<int64_t>();
  };
  // The two lines cancel out, 70 000 debit against 70 000 credit, so they can be lettered
  // together. The sale still counts in the result, although the customer's balance disappears.
  rirudu::lettrer(con, {id_ligne(f), id_ligne(p)});

  const int64_t nouveau = rirudu::cloturer_exercice(con, ex);

  auto suivant = rirudu::lire_exercice(con, nouveau);
  ASSERT_TRUE(suivant);
  EXPECT_EQ(suivant->libelle, "Exercice 2027");
  EXPECT_EQ(suivant->date_debut, "2027-01-01");
  EXPECT_EQ(suivant->date_fin, "2027-12-31");
  EXPECT_EQ(suivant->statut, "ouvert");
  EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");

  auto an = con.lignes("SELECT * FROM ecriture WHERE exercice_id = ?", {nouveau});
  // An assertion that stops the test here, since the checks below index the first row and would
  // read past an empty result.
  ASSERT_EQ(an.size(), 1u);
  EXPECT_EQ(an[0]["journal_code"], "AN");
  EXPECT_EQ(an[0]["date"], "2027-01-01");
  // The piece number is made of the journal code, the year and month of the entry date, and a
  // three-digit rank: the first AN entry of January 2027 is AN-202701-001.
  EXPECT_EQ(an[0]["piece"], "AN-202701-001");
  EXPECT_EQ(an[0]["libelle"], "À-nouveaux au 01/01/2027");
  EXPECT_EQ(an[0]["statut"], "valide");

  // Result: 2 070 000 of sales less 500 000 of purchases.
  const std::vector<core::db::Rangee> attendues = {
      ligne("101", std::nullopt, "À-nouveaux", 0, 5'000'000),
      ligne("411", std::nullopt, "À-nouveaux", 230'000, 0),
      ligne("411", awa, "À-nouveaux", 290'000, 0),
      ligne("411", bema, "À-nouveaux", 1'180'000, 0),
      ligne("521", std::nullopt, "À-nouveaux", 4'870'000, 0),
      ligne("121", std::nullopt, "Résultat Exercice 2026", 0, 1'570'000),
  };
  EXPECT_EQ(lignes_an(con, nouveau), attendues);

  // The closed year accepts no entry any more; the carry-forward entry cannot be replaced.
  EXPECT_EQ(refus([&] {
              // The year is read again to pass a record whose status is 'cloture'; the variable ex
              // was filled before the closing and still says 'ouvert'.
              rirudu::creer_ecriture(con, *rirudu::lire_exercice(con, ex.id), "OD", "2026-12-31",
                                     "", "tard", {L("521", 1, 0), L("101", 0, 1)});
            }),
            "Cet exercice est clôturé : saisie impossible.");
  EXPECT_EQ(refus([&] {
              // The last argument is the id of the entry to replace. The year is open and the new
              // lines balance, so the refusal comes from the validated status of the carry-forward
              // entry.
              rirudu::creer_ecriture(con, *suivant, "AN", "2027-01-01", "", "x",
                                     {L("521", 1, 0), L("101", 0, 1)}, an[0]["id"].get<int64_t>());
            }),
            "Une écriture validée ne peut plus être modifiée.");
}

// A company with more customers carrying a balance than one entry holds: the carry-forward is
// posted as several validated entries, each within the bound and balanced on its own, the
// transfer account back to 0, and every balance carried as one entry would carry it.
TEST(Cloture, AnouveauxTropLongsPourUneEcriture) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  valide(con, ex, "2026-01-05", {L("521", 5'000'000, 0), L("101", 0, 5'000'000)});
  // The sales of the year, one line per customer, inserted as an older file may hold them.
  const int64_t clients = static_cast<int64_t>(rirudu::LIGNES_MAX_ECRITURE) + 5;
  // With one line per customer plus the line on 701, this entry has LIGNES_MAX_ECRITURE + 6 lines.
  // It is written by SQL because it is itself over the bound that entries are held to.
  con.executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, statut)"
      " VALUES (?, 'VE', '2026-06-30', 'VE-202606-001', 'Ventes', 'valide')",
      {ex.id});
  // Saved before the loop, because each insertion below changes what dernier_id returns.
  const int64_t ventes = con.dernier_id();
  int64_t total = 0;
  for (int64_t i = 0; i < clients; ++i) {
    con.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', ?)",
                 {fmt::format("C{:05d}", i + 1), fmt::format("Client {}", i + 1)});
    // Amounts run 1 000, 1 001, 1 002 and so on. No two customers share a balance, so one carried
    // to the wrong customer, or swapped at the cut between two entries, would be seen.
    const int64_t montant = 1'000 + i;
    // Here dernier_id is the id of the customer inserted just above, which ties the line to that
    // customer.
    con.executer("INSERT INTO ligne (ecriture_id, compte, tiers_id, debit) VALUES (?, '411', ?, ?)",
                 {ventes, con.dernier_id(), montant});
    total += montant;
  }
  // A single credit of the accumulated total balances the entry and makes the year's sales equal
  // to the sum of the customer balances.
  con.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '701', 0, ?)",
               {ventes, total});
  con.commit();
  // Nonzero balances, debit less credit, per account and third party. The condition is pasted into
  // the SQL text, so it must be a literal written in this test; the year id goes through a
  // parameter. Lines without a third party fall into one group per account.
  const auto soldes = [&](int64_t exercice_id, const std::string& condition) {
    return con.lignes(
        "SELECT l.compte, l.tiers_id, SUM(l.debit) - SUM(l.credit) AS solde"
        " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id WHERE e.exercice_id = ? AND " +
            condition + " GROUP BY l.compte, l.tiers_id HAVING solde <> 0 ORDER BY 1, 2",
        {exercice_id});
  };
  // Accounts of classes 1 to 5 keep their balance from one year to the next. The 701 of class 7 is
  // left out because it reaches the new year through the result.
  auto attendus = soldes(ex.id, "substr(l.compte, 1, 1) IN ('1', '2', '3', '4', '5')");
  // The year has no purchases, so the profit is the whole of the sales. It is a credit on 121,
  // hence a negative balance under the debit less credit convention.
  attendus.push_back({{"compte", "121"}, {"tiers_id", nullptr}, {"solde", -total}});
  // The result was appended at the end, whereas the query sorts by account: 121 has to move
  // between 101 and 411 before the two lists can be compared.
  std::sort(attendus.begin(), attendus.end(), [](const auto& a, const auto& b) {
    return std::tie(a["compte"], a["tiers_id"]) < std::tie(b["compte"], b["tiers_id"]);
  });

  const int64_t nouveau = rirudu::cloturer_exercice(con, ex);

  // One row per AN entry, with its line count and totals. An excess of lines or an imbalance is
  // thus caught in the entry where it occurs, even if the year as a whole balances.
  const auto an = con.lignes(
      "SELECT e.libelle, e.statut, COUNT(*) AS n, SUM(l.debit) AS debit, SUM(l.credit) AS credit"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ? AND e.journal_code = 'AN' GROUP BY e.id ORDER BY e.id",
      {nouveau});
  std::vector<std::string> libelles;
  for (const auto& e : an) {
    libelles.push_back(e["libelle"].get<std::string>());
    EXPECT_EQ(e["statut"], "valide") << e["libelle"];
    // The count includes the lines on the transfer account, so an entry filled to the bound with
    // balances and then given its balancing line would fail here.
    EXPECT_LE(e["n"].get<int64_t>(), static_cast<int64_t>(rirudu::LIGNES_MAX_ECRITURE))
        << e["libelle"];
    EXPECT_EQ(e["debit"], e["credit"]) << e["libelle"];
  }
  // The split follows the class of the account. Class 1 holds the capital and the result, class 4
  // needs two numbered parts, and class 5 holds the bank. Classes 2 and 3 have no balance here and
  // get no entry.
  EXPECT_EQ(libelles, (std::vector<std::string>{"À-nouveaux au 01/01/2027 — classe 1",
                                                "À-nouveaux au 01/01/2027 — classe 4 (1/2)",
                                                "À-nouveaux au 01/01/2027 — classe 4 (2/2)",
                                                "À-nouveaux au 01/01/2027 — classe 5"}));
  // The balances of the new year are those of the closed one, the transfer account at 0.
  EXPECT_EQ(soldes(nouveau, "1"), attendus);
  // SUM over no rows gives NULL in SQL, not 0. The comparison with 0 therefore also proves that
  // lines were posted to 588, besides proving that they cancel out.
  EXPECT_EQ(con.valeur("SELECT SUM(l.debit) - SUM(l.credit) FROM ligne AS l JOIN ecriture AS e"
                       " ON e.id = l.ecriture_id WHERE e.exercice_id = ? AND l.compte = '588'",
                       {nouveau}),
            0);
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '588'"),
            "Autres virements internes");
  // The allocation still reads the result and the capital.
  const auto p = rirudu::proposition_affectation(con);
  ASSERT_TRUE(p);
  // The profit is found although 121 was carried in one of several AN entries rather than in a
  // single one.
  EXPECT_EQ(p->resultat, total);
  EXPECT_EQ(p->capital, 5'000'000);
}

// The sign of sales less purchases chooses the account of the result: a profit is credited to 121,
// a loss is debited to 129, and a result of 0 gives no line at all.
TEST(Cloture, LigneDeResultat) {
  struct Cas {
    int64_t ventes, achats;
    std::optional<core::db::Rangee> resultat;  // the last line of the entry, when there is one
  };
  // The year is named "Bilan 2026" so that the expected text shows the label of the year being
  // reused, not a name rebuilt from its dates. In the second case, 300 000 - 800 000 gives a loss
  // of 500 000.
  const std::vector<Cas> cas = {
      {2'000'000, 500'000, ligne("121", std::nullopt, "Résultat Bilan 2026", 0, 1'500'000)},
      {300'000, 800'000, ligne("129", std::nullopt, "Résultat Bilan 2026", 500'000, 0)},
      {400'000, 400'000, std::nullopt},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = sans_exercice(d);
    auto ex = exercice(con, "2026-01-01", "2026-12-31", "ouvert", "Bilan 2026");
    valide(con, ex, "2026-03-01", {L("521", c.ventes, 0), L("701", 0, c.ventes)});
    valide(con, ex, "2026-03-02", {L("601", c.achats, 0), L("521", 0, c.achats)});
    const int64_t nouveau = rirudu::cloturer_exercice(con, ex);
    auto lignes = lignes_an(con, nouveau);
    // Sales enter the bank and purchases leave it, so its balance equals the result: 1 500 000,
    // -500 000, then 0.
    const int64_t banque = c.ventes - c.achats;
    std::vector<core::db::Rangee> attendues;
    // A balance of 0 is not carried, so in the third case both lists are empty. A negative one
    // becomes a credit: the overdraft of 500 000 stands opposite the 500 000 debited to 129.
    if (banque != 0)
      attendues.push_back(ligne("521", std::nullopt, "À-nouveaux", banque > 0 ? banque : 0,
                                banque < 0 ? -banque : 0));
    if (c.resultat) attendues.push_back(*c.resultat);
    EXPECT_EQ(lignes, attendues) << c.ventes << " / " << c.achats;
    EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");
  }
}

// A year with no entries can be closed: its successor is created and its status changes, but there
// is nothing to carry.
TEST(Cloture, ExerciceSansEcritureSansAnouveaux) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  auto ex = exercice(con, "2030-01-01", "2030-12-31");
  const int64_t nouveau = rirudu::cloturer_exercice(con, ex);
  EXPECT_EQ(rirudu::lire_exercice(con, nouveau)->date_debut, "2031-01-01");
  EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");
  // Counted over the whole table, so an empty AN entry in the new year would be detected.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 0);
}

// The new year starts on the day after the closed one ends, and ends on the same day and month one
// year later. The length of the closed year plays no part: eight months ending on 31 December are
// followed by twelve.
TEST(Cloture, DatesDuNouvelExercice) {
  struct Cas {
    std::string debut, fin;
    std::string nouveau_debut, nouvelle_fin, libelle;  // empty: refused
    std::string message;
  };
  // The label takes the year of the first day: a year from 2026-07-01 to 2027-06-30 is "Exercice
  // 2026". An end on 2027-02-28 gives 2028-02-28 although 2028 is a leap year. An end on
  // 2028-02-29 would give 29/02/2029, which does not exist, so the closing is refused.
  const std::vector<Cas> cas = {
      {"2026-01-01", "2026-12-31", "2027-01-01", "2027-12-31", "Exercice 2027", ""},
      {"2025-07-01", "2026-06-30", "2026-07-01", "2027-06-30", "Exercice 2026", ""},
      {"2025-04-01", "2026-03-31", "2026-04-01", "2027-03-31", "Exercice 2026", ""},
      // A short first year ending on 31 December: the next one is the calendar year.
      {"2026-05-01", "2026-12-31", "2027-01-01", "2027-12-31", "Exercice 2027", ""},
      {"2026-03-01", "2027-02-28", "2027-03-01", "2028-02-28", "Exercice 2027", ""},
      {"2027-03-01", "2028-02-29", "", "", "",
       "Clôture impossible : l'exercice suivant devrait finir le 29/02/2029, date qui n'existe "
       "pas."},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = sans_exercice(d);
    auto ex = exercice(con, c.debut, c.fin);
    // One entry with nonzero balances is enough to make the closing write a carry-forward entry,
    // whose date is checked at the end of the loop.
    valide(con, ex, c.debut, {L("521", 1000, 0), L("101", 0, 1000)});
    if (c.nouveau_debut.empty()) {
      const Etat avant = etat(con);
      EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }), c.message) << c.fin;
      // A refusal must not leave a transaction open, or the next write on this connection would
      // join the abandoned one.
      EXPECT_FALSE(con.en_transaction());
      EXPECT_EQ(etat(con), avant) << c.fin;
      continue;
    }
    auto suivant = rirudu::lire_exercice(con, rirudu::cloturer_exercice(con, ex));
    EXPECT_EQ(suivant->date_debut, c.nouveau_debut) << c.fin;
    EXPECT_EQ(suivant->date_fin, c.nouvelle_fin) << c.fin;
    EXPECT_EQ(suivant->libelle, c.libelle) << c.fin;
    // The file is new for each case, so the query finds the one AN entry without naming a year.
    EXPECT_EQ(con.valeur("SELECT date FROM ecriture WHERE journal_code = 'AN'"), c.nouveau_debut);
  }
}

// Each case starts from the same sound year, adds one obstacle, and expects the exact message with
// the file unchanged.
TEST(Cloture, RefusSansRienLaisser) {
  struct Cas {
    std::string nom;
    // Receives the open year and adds the obstacle. It runs before the snapshot is taken, so what
    // it writes belongs to the state that must be preserved.
    std::function<void(core::db::Connexion&, const rirudu::Exercice&)> preparer;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"un brouillard",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         rirudu::creer_ecriture(con, ex, "OD", "2026-06-01", "", "brouillon",
                                {L("601", 10, 0), L("521", 0, 10)});
       },
       "1 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
      {"trois brouillards",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         // Three entries instead of one check that the message counts them all rather than
         // reporting the first one met.
         for (int i = 0; i < 3; ++i)
           rirudu::creer_ecriture(con, ex, "OD", "2026-06-01", "", "brouillon",
                                  {L("601", 10, 0), L("521", 0, 10)});
       },
       "3 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
      {"verrou sur le premier jour du nouvel exercice",
       [](core::db::Connexion& con, const rirudu::Exercice&) {
         // The lock falls on the very day the carry-forward entry would be dated. It includes that
         // day, so a lock on the first day of the new year is enough to stop the closing.
         core::db::set_param(con, "date_verrou", "2027-01-01");
         con.commit();
       },
       "Période verrouillée jusqu'au 01/01/2027 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période)."},
      {"solde sur un compte 80, ni reporté ni dans le résultat",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         // An account in 80 belongs neither to the carried classes 1 to 5 nor to the computed
         // result. After the next entry the bank keeps 1 500 000 - 250 000 = 1 250 000 against a
         // capital of 1 500 000, and the carry-forward entry cannot balance.
         con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('801', 'Essai', 8)");
         con.commit();
         valide(con, ex, "2026-08-01", {L("801", 250'000, 0), L("521", 0, 250'000)});
       },
       "Écriture déséquilibrée : débit 1 250 000 ≠ crédit 1 500 000."_fr},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = sans_exercice(d);
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    valide(con, ex, "2026-01-02", {L("521", 1'500'000, 0), L("101", 0, 1'500'000)});
    c.preparer(con, ex);
    const Etat avant = etat(con);
    EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }), c.message) << c.nom;
    EXPECT_FALSE(con.en_transaction()) << c.nom;
    EXPECT_EQ(etat(con), avant) << c.nom;
    EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "ouvert") << c.nom;
  }
}

// A failure after the carry-forward entry is written (its validation refused, or the audit
// line refused) leaves the file exactly as before: nothing of the closing was committed.
TEST(Cloture, EchecEntreLesEtapesNeLaisseRien) {
  // Each trigger makes SQLite abort one precise statement. The first fires when the AN entry,
  // already inserted, becomes 'valide'; the second when the closing is recorded in the audit
  // table. The WHEN clauses let the other writes through.
  const std::vector<std::pair<std::string, std::string>> pannes = {
      {"validation des à-nouveaux refusée",
       "CREATE TRIGGER panne BEFORE UPDATE OF statut ON ecriture"
       " WHEN NEW.journal_code = 'AN' AND NEW.statut = 'valide'"
       " BEGIN SELECT RAISE(ABORT, 'panne'); END"},
      {"ligne d'audit refusée",
       "CREATE TRIGGER panne BEFORE INSERT ON audit WHEN NEW.action = 'cloture_exercice'"
       " BEGIN SELECT RAISE(ABORT, 'panne'); END"},
  };
  for (const auto& [nom, trigger] : pannes) {
    test::DossierTemp d;
    auto con = sans_exercice(d);
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    valide(con, ex, "2026-01-02", {L("521", 1'500'000, 0), L("101", 0, 1'500'000)});
    valide(con, ex, "2026-03-02", {L("521", 200'000, 0), L("701", 0, 200'000)});
    con.executer(trigger);
    // SQLite treats CREATE TRIGGER as part of the transaction. Without this commit, the rollback
    // of the failed closing would also undo the trigger.
    con.commit();
    const Etat avant = etat(con);
    // The failure reaches the caller as a database error and is not turned into one of the
    // refusals meant for the user.
    EXPECT_THROW(rirudu::cloturer_exercice(con, ex), core::db::ErreurBase) << nom;
    EXPECT_FALSE(con.en_transaction()) << nom;
    // Another connection sees committed data and nothing else. A commit made between two steps of
    // the closing would show here as a half-closed year.
    auto autre = d.con();  // what the file holds, seen by another connection
    EXPECT_EQ(etat(autre), avant) << nom;
    EXPECT_EQ(rirudu::lire_exercice(autre, ex.id)->statut, "ouvert") << nom;
  }
}

// An already closed year and an unknown id get the same refusal, so a repeated request cannot
// carry the balances twice.
TEST(Cloture, DeuxFoisOuExerciceInconnu) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  valide(con, ex, "2026-01-02", {L("521", 1000, 0), L("101", 0, 1000)});
  rirudu::cloturer_exercice(con, ex);
  const Etat avant = etat(con);
  // The record handed in still says "ouvert": the status is read again from the file.
  EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }),
            "Exercice introuvable ou déjà clôturé.");
  // A plausible record whose id matches no row: the dates and status it holds do not make up for
  // its absence from the file.
  rirudu::Exercice fantome = ex;
  fantome.id = 999;
  EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, fantome); }),
            "Exercice introuvable ou déjà clôturé.");
  // Covers both attempts: neither added another successor, another AN entry or an audit line.
  EXPECT_EQ(etat(con), avant);
}

// The previous year is the latest one that ended before the given year starts. Years that overlap
// it are passed over, even if they started earlier.
TEST(Cloture, ExercicePrecedent) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  con.executer("DELETE FROM exercice");
  con.commit();
  auto premier = exercice(con, "2025-01-01", "2025-12-31");
  EXPECT_FALSE(rirudu::exercice_precedent(con, premier));
  auto e2026 = exercice(con, "2026-01-01", "2026-12-31");
  // This year overlaps both 2026 and 2027. The test helper stores it as it is, whereas
  // creer_exercice would refuse it.
  auto court = exercice(con, "2026-07-01", "2027-06-30");  // ends after 2027-01-01
  auto e2027 = exercice(con, "2027-01-01", "2027-12-31");
  auto p = rirudu::exercice_precedent(con, e2027);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, e2026.id);
  EXPECT_EQ(p->libelle, "Exercice 2026");
  EXPECT_EQ(p->date_fin, "2026-12-31");
  // The year 2026 started first but ends on 2026-12-31, after this one begins on 2026-07-01, so
  // the answer goes back to 2025.
  EXPECT_EQ(rirudu::exercice_precedent(con, court)->id, premier.id);
  EXPECT_EQ(rirudu::exercice_precedent(con, e2026)->id, premier.id);
}

// Covers the refused dates, then an accepted creation. The row count is compared around the
// refusals, since a message alone would not prove that nothing was inserted.
TEST(CreerExercice, ControleDesDates) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  const auto nombre = [&] { return con.valeur("SELECT COUNT(*) FROM exercice").get<int64_t>(); };
  const int64_t avant = nombre();
  struct Cas {
    std::string debut, fin, message;
  };
  // Equal dates are refused, so a year lasts at least two days. 2026-02-30 has the right format
  // but is not a real day, and dates in the French order are rejected even though the day exists.
  const std::vector<Cas> refus_cas = {
      {"2026-12-31", "2026-01-01", "La date de fin doit être après la date de début."},
      {"2026-01-01", "2026-01-01", "La date de fin doit être après la date de début."},
      {"", "2026-12-31",
       "Dates invalides : saisissez le premier et le dernier jour de l'exercice."},
      {"2026-01-01", "2026-02-30",
       "Dates invalides : saisissez le premier et le dernier jour de l'exercice."},
      {"01/01/2026", "31/12/2026",
       "Dates invalides : saisissez le premier et le dernier jour de l'exercice."},
  };
  for (const auto& c : refus_cas) {
    EXPECT_EQ(refus([&] { rirudu::creer_exercice(con, "X", c.debut, c.fin); }), c.message)
        << c.debut << " " << c.fin;
  }
  EXPECT_EQ(nombre(), avant);

  // The label arrives with spaces and a line break around it and is stored trimmed.
  const int64_t id =
      rirudu::creer_exercice(con, "  Exercice 2026 \n", "2026-01-01", "2026-12-31");
  // creer_exercice commits its own work, so the caller has no commit to make.
  EXPECT_FALSE(con.en_transaction());
  auto e = rirudu::lire_exercice(con, id);
  EXPECT_EQ(e->libelle, "Exercice 2026");
  EXPECT_EQ(e->date_debut, "2026-01-01");
  EXPECT_EQ(e->date_fin, "2026-12-31");
  EXPECT_EQ(e->statut, "ouvert");
  EXPECT_EQ(nombre(), avant + 1);
}

TEST(CreerExercice, DeuxExercicesNePartagentAucunJour) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  rirudu::creer_exercice(con, "Exercice 2026", "2026-01-01", "2026-12-31");
  // Leaves a gap from 2027-01-01 to 2027-06-30 between the two years, which a later case fills
  // exactly.
  rirudu::creer_exercice(con, "Décalé", "2027-07-01", "2028-06-30");
  const auto nombre = [&] { return con.valeur("SELECT COUNT(*) FROM exercice").get<int64_t>(); };
  // The label "Exercice 2026" is worked into the sentence as "l'exercice 2026", without repeating
  // the word, while a label like "Décalé" is quoted in full.
  const std::string SUR_2026 = "Cet exercice chevauche l'exercice 2026 (du 01/01/2026 au 31/12/2026).";
  const std::string SUR_DECALE =
      "Cet exercice chevauche l'exercice « Décalé » (du 01/07/2027 au 30/06/2028).";
  struct Cas {
    std::string debut, fin, message;  // empty message: accepted
  };
  // The cases share one file and run in order. The accepted ones come last because the years they
  // add would otherwise overlap the dates of the refused ones. Both ends of a year belong to it:
  // ending on 2026-01-01 already collides with 2026, while ending on 2027-06-30 only touches the
  // year starting the next day.
  const std::vector<Cas> cas = {
      {"2026-07-01", "2027-06-30", SUR_2026},
      {"2025-12-31", "2026-01-01", SUR_2026},  // one shared day is enough
      {"2026-12-31", "2027-01-31", SUR_2026},
      {"2026-03-01", "2026-03-31", SUR_2026},  // inside
      {"2025-01-01", "2028-12-31", SUR_2026},  // around both: the one starting first
      {"2027-06-30", "2027-07-01", SUR_DECALE},
      {"2028-06-30", "2029-06-29", SUR_DECALE},
      {"2027-01-01", "2027-06-30", ""},  // fills the gap, touching both neighbours
      {"2025-01-01", "2025-12-31", ""},
  };
  for (const auto& c : cas) {
    const int64_t avant = nombre();
    if (c.message.empty()) {
      EXPECT_GT(rirudu::creer_exercice(con, "Nouveau", c.debut, c.fin), 0) << c.debut;
      EXPECT_EQ(nombre(), avant + 1) << c.debut;
    } else {
      // The exception is caught by hand because the field it names is checked too: an overlap is
      // reported on the start date, whichever end of the range causes it.
      try {
        rirudu::creer_exercice(con, "Nouveau", c.debut, c.fin);
        // Without this line, a year accepted by mistake would be noticed only through the row
        // count.
        ADD_FAILURE() << c.debut << " accepté";
      } catch (const core::ErreurDeChamp& e) {
        EXPECT_EQ(e.what(), c.message) << c.debut;
        EXPECT_EQ(e.champ(), "date_debut") << c.debut;
      }
      EXPECT_EQ(nombre(), avant) << c.debut;
      EXPECT_FALSE(con.en_transaction()) << c.debut;
    }
  }
  // The check leaves out the year being redated.
  const auto premier = con.valeur("SELECT id FROM exercice WHERE libelle = 'Exercice 2026'");
  EXPECT_NO_THROW(
      rirudu::verifier_dates_exercice(con, "2026-02-01", "2026-12-31", premier.get<int64_t>()));
}

// ---- The year that follows, when the file already holds it ----

TEST(Cloture, VersUnExerciceSuivantDejaOuvert) {
  struct Cas {
    std::string nom;
    std::string debut, fin;                          // the closed year
    std::vector<std::array<std::string, 3>> autres;  // years already there: debut, fin, statut
    bool an_existant = false;  // the first of them holds an entry of journal AN
    int recu;                  // which of `autres` receives the carry-forward; -1: new
    std::string nouveau_debut, nouvelle_fin;  // of the receiving year
    std::string message;                      // non-empty: refused
  };
  // A pattern with three places, for the number, the start and the end of the year in the way. It
  // is a variable and not a literal checked at compile time, hence fmt::runtime where it is
  // filled.
  const std::string CHEVAUCHE =
      "Clôture impossible : l'exercice « Exercice {} » (du {} au {}) chevauche l'exercice "
      "suivant sans commencer le 01/01/2027, lendemain de la fin de « Exercice 2026 ». Les "
      "à-nouveaux ne peuvent être portés que sur un exercice commençant ce jour-là.";
  // With two years starting on the same day, the first one created receives the entry. In the 29
  // February case no end date has to be computed, because the successor exists, so the closing
  // that is refused elsewhere goes through.
  const std::vector<Cas> cas = {
      {"aucun exercice suivant",
       "2026-01-01",
       "2026-12-31",
       {},
       false,
       -1,
       "2027-01-01",
       "2027-12-31",
       ""},
      {"2027 déjà ouvert",
       "2026-01-01",
       "2026-12-31",
       {{"2027-01-01", "2027-12-31", "ouvert"}},
       false,
       0,
       "2027-01-01",
       "2027-12-31",
       ""},
      {"un exercice suivant de six mois, pris tel quel",
       "2026-01-01",
       "2026-12-31",
       {{"2027-01-01", "2027-06-30", "ouvert"}},
       false,
       0,
       "2027-01-01",
       "2027-06-30",
       ""},
      {"un exercice sans chevauchement n'est pas touché",
       "2026-01-01",
       "2026-12-31",
       {{"2028-01-01", "2028-12-31", "ouvert"}},
       false,
       -1,
       "2027-01-01",
       "2027-12-31",
       ""},
      {"deux exercices commençant le lendemain : le premier créé",
       "2026-01-01",
       "2026-12-31",
       {{"2027-01-01", "2027-12-31", "ouvert"}, {"2027-01-01", "2027-03-31", "ouvert"}},
       false,
       0,
       "2027-01-01",
       "2027-12-31",
       ""},
      // The successor would end on 29/02/2029; the existing year is used instead.
      {"fin au 29 février, suivant déjà créé",
       "2027-03-01",
       "2028-02-29",
       {{"2028-03-01", "2029-02-28", "ouvert"}},
       false,
       0,
       "2028-03-01",
       "2029-02-28",
       ""},
      {"exercice commençant au milieu de l'année suivante",
       "2026-01-01",
       "2026-12-31",
       {{"2027-07-01", "2028-06-30", "ouvert"}},
       false,
       -1,
       "",
       "",
       fmt::format(fmt::runtime(CHEVAUCHE), "2027", "01/07/2027", "30/06/2028")},
      {"exercice à cheval sur la fin de l'année clôturée",
       "2026-01-01",
       "2026-12-31",
       {{"2026-07-01", "2027-06-30", "ouvert"}},
       false,
       -1,
       "",
       "",
       fmt::format(fmt::runtime(CHEVAUCHE), "2026", "01/07/2026", "30/06/2027")},
      {"exercice suivant déjà clôturé",
       "2026-01-01",
       "2026-12-31",
       {{"2027-01-01", "2027-12-31", "cloture"}},
       false,
       -1,
       "",
       "",
       "Clôture impossible : l'exercice suivant « Exercice 2027 » est déjà clôturé."},
      {"exercice suivant portant déjà des à-nouveaux",
       "2026-01-01",
       "2026-12-31",
       {{"2027-01-01", "2027-12-31", "ouvert"}},
       true,
       -1,
       "",
       "",
       "Clôture impossible : l'exercice « Exercice 2027 » contient déjà une écriture "
       "d'à-nouveaux (pièce AN-202701-001). Les soldes de « Exercice 2026 » y seraient reportés "
       "deux fois : supprimez-la d'abord."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = sans_exercice(d);
    auto ex = exercice(con, c.debut, c.fin);
    valide(con, ex, c.debut, {L("521", 2'000'000, 0), L("101", 0, 2'000'000)});
    // Gives a profit of 300 000 and brings the bank to 2 300 000, the two figures expected in the
    // carry-forward below.
    valide(con, ex, c.debut, {L("521", 300'000, 0), L("701", 0, 300'000)});
    std::vector<rirudu::Exercice> autres;
    // The years are all created open, whatever status the case asks for, so that an entry can
    // still be posted to the first of them.
    for (const auto& [debut, fin, statut] : c.autres) autres.push_back(exercice(con, debut, fin));
    // The accountant posted the first month of the next year before closing.
    std::optional<int64_t> janvier;
    if (!autres.empty()) {
      const auto& suivant = autres.front();
      // The entry stays in 'brouillard'. In journal AN even such a draft blocks the closing, since
      // its balances would be carried twice. In journal OD it does not interfere: drafts matter in
      // the closed year, not in the one that receives.
      janvier =
          rirudu::creer_ecriture(con, suivant, c.an_existant ? "AN" : "OD", suivant.date_debut, "",
                                 "premier mois", {L("601", 40'000, 0), L("521", 0, 40'000)});
    }
    for (size_t i = 0; i < autres.size(); ++i) {
      // The wanted status is applied after the posting, because creer_ecriture refuses a closed
      // year.
      con.executer("UPDATE exercice SET statut = ? WHERE id = ?", {c.autres[i][2], autres[i].id});
      con.commit();
    }
    const auto nb_exercices = [&] {
      return con.valeur("SELECT COUNT(*) FROM exercice").get<int64_t>();
    };
    const int64_t avant = nb_exercices();

    if (!c.message.empty()) {
      const Etat etat_avant = etat(con);
      EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }), c.message);
      EXPECT_FALSE(con.en_transaction());
      EXPECT_EQ(etat(con), etat_avant);
      continue;
    }
    const int64_t suivant_id = rirudu::cloturer_exercice(con, ex);
    // The number of years grows by one when a successor had to be created and stays the same when
    // an existing year was reused.
    EXPECT_EQ(nb_exercices(), avant + (c.recu < 0 ? 1 : 0));
    if (c.recu >= 0) {
      EXPECT_EQ(suivant_id, autres[static_cast<size_t>(c.recu)].id);
    }
    const auto suivant = rirudu::lire_exercice(con, suivant_id);
    EXPECT_EQ(suivant->date_debut, c.nouveau_debut);
    EXPECT_EQ(suivant->date_fin, c.nouvelle_fin);
    EXPECT_EQ(suivant->statut, "ouvert");
    EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");
    // One carry-forward entry, in the receiving year, dated its first day; the month already
    // posted there is untouched.
    auto an = con.lignes(
        "SELECT exercice_id, date, piece, statut FROM ecriture WHERE "
        "journal_code = 'AN'");
    // The query covers the whole file, so this also shows that no carry-forward entry went to
    // another of the years.
    ASSERT_EQ(an.size(), 1u);
    EXPECT_EQ(an[0]["exercice_id"], suivant_id);
    EXPECT_EQ(an[0]["date"], c.nouveau_debut);
    EXPECT_EQ(an[0]["statut"], "valide");
    // The helper reads journal AN alone, so the 40 000 posted to the first month does not appear.
    // The result bears the name of the closed year, which follows its first day: a year started on
    // 2027-03-01 gives "Résultat Exercice 2027".
    EXPECT_EQ(
        lignes_an(con, suivant_id),
        (std::vector<core::db::Rangee>{
            ligne("101", std::nullopt, "À-nouveaux", 0, 2'000'000),
            ligne("521", std::nullopt, "À-nouveaux", 2'300'000, 0),
            ligne("121", std::nullopt, "Résultat Exercice " + c.debut.substr(0, 4), 0, 300'000)}));
    if (janvier) {
      auto e = con.ligne("SELECT exercice_id, statut FROM ecriture WHERE id = ?", {*janvier});
      // The early entry keeps its year and its status, even when the first existing year is not
      // the one that receives the balances.
      EXPECT_EQ((*e)["exercice_id"], autres.front().id);
      EXPECT_EQ((*e)["statut"], "brouillard");
    }
  }
}

// ---- Allocation of the result ----

namespace {

// The books of 2026 closed into 2027: the capital, the legal reserve already built, the
// earlier losses (129) and retained earnings (121) carried from before, and the year's
// result (sales less purchases).
struct Livres2026 {
  // A fifth of this default is 2 000 000, far above the reserves due in the cases that keep it.
  // Cases about the ceiling lower the capital to 1 000 000.
  int64_t capital = 10'000'000;
  int64_t reserve_legale = 0;
  int64_t pertes_anterieures = 0;
  int64_t report_anterieur = 0;
  int64_t ventes = 0;
  int64_t achats = 0;
};

// Both years are read again after the closing, so their status is the current one: 2026 closed,
// 2027 open.
struct Clos {
  rirudu::Exercice e2026, e2027;
};

// Posts each amount against the bank as a validated entry, closes 2026 and returns both years.
// Earlier losses and retained earnings are posted inside 2026 on 129 and 121, so the closing
// carries them beside the new result on the same accounts.
Clos clore(core::db::Connexion& con, const Livres2026& l) {
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const auto poser = [&](const std::string& debit, const std::string& credit, int64_t montant) {
    // A zero amount posts nothing, so an untouched field leaves no movement on its account.
    if (montant != 0) valide(con, ex, "2026-03-01", {L(debit, montant, 0), L(credit, 0, montant)});
  };
  poser("521", "101", l.capital);
  poser("521", "111", l.reserve_legale);
  // The only balance sheet item posted the other way round: losses are a debit on 129 and come out
  // of the bank.
  poser("129", "521", l.pertes_anterieures);
  poser("521", "121", l.report_anterieur);
  poser("521", "701", l.ventes);
  poser("601", "521", l.achats);
  const int64_t suivant = rirudu::cloturer_exercice(con, ex);
  return {*rirudu::lire_exercice(con, ex.id), *rirudu::lire_exercice(con, suivant)};
}

// The balance (debit - credit) of `compte` over 2027.
int64_t solde_2027(core::db::Connexion& con, const Clos& c, const std::string& compte) {
  // Drafts are counted in these movements: the allocation entry is still in 'brouillard' when its
  // effect on 121 and 129 is checked.
  return rirudu::somme_prefixes(rirudu::mouvements_par_compte(con, c.e2027.id), {compte});
}

// Amounts are passed as typed text, since reading them is part of what is tested. The date comes
// last here so that it can have a default, although it is the first member of the structure.
rirudu::SaisieAffectation saisie(std::string reserve, std::string autres, std::string dividendes,
                                 std::string report, std::string date = "2027-05-15") {
  return {std::move(date), std::move(reserve), std::move(autres), std::move(dividendes),
          std::move(report)};
}

// Joins the field and the message in one string, so that a single comparison checks both. A
// refusal tied to no field starts with " : ". An exception of another type passes through and
// fails the test.
std::string champ_refuse(core::db::Connexion& con, const rirudu::SaisieAffectation& s) {
  try {
    rirudu::affecter_resultat(con, s);
  } catch (const core::ErreurDeChamp& e) {
    return e.champ() + " : " + e.what();
  }
  return "(acceptée)";
}

}  // namespace

// Checks the figures proposed before the user enters anything, for a profit with or without
// earlier losses, for a legal reserve at various levels, and for a loss.
TEST(Affectation, PropositionDuResultat) {
  struct Cas {
    std::string nom;
    Livres2026 livres;
    // With a profit, the ceiling is a fifth of the capital less the reserve already built. The
    // minimum to carry is the earlier losses less the earlier retained earnings, and at most the
    // profit itself. For a loss, both are 0.
    int64_t resultat, reserve_due, plafond, report_minimum, report;
  };
  // With 300 000 of earlier losses and 1 000 000 of profit, the base is 700 000 and the reserve 70
  // 000. Earlier retained earnings of 100 000 lower the minimum to carry to 200 000 but leave that
  // base unchanged. With 150 000 already reserved on a capital of 1 000 000, the 10 % is cut from
  // 100 000 to 50 000.
  const std::vector<Cas> cas = {
      {"bénéfice : 10 % en réserve légale",
       {.ventes = 1'500'000},
       1'500'000,
       150'000,
       2'000'000,
       0,
       1'350'000},
      {"la réserve légale s'arrête au cinquième du capital",
       {.capital = 1'000'000, .reserve_legale = 150'000, .ventes = 1'000'000},
       1'000'000,
       50'000,
       50'000,
       0,
       950'000},
      {"réserve légale déjà complète",
       {.capital = 1'000'000, .reserve_legale = 200'000, .ventes = 1'000'000},
       1'000'000,
       0,
       0,
       0,
       1'000'000},
      {"pertes antérieures déduites de la base",
       {.pertes_anterieures = 300'000, .ventes = 1'000'000},
       1'000'000,
       70'000,
       2'000'000,
       300'000,
       930'000},
      {"pertes antérieures en partie couvertes par le report créditeur",
       {.pertes_anterieures = 300'000, .report_anterieur = 100'000, .ventes = 1'000'000},
       1'000'000,
       70'000,
       2'000'000,
       200'000,
       930'000},
      {"pertes antérieures plus grandes que le bénéfice",
       {.pertes_anterieures = 2'000'000, .ventes = 500'000},
       500'000,
       0,
       2'000'000,
       500'000,
       500'000},
      {"perte", {.ventes = 100'000, .achats = 500'000}, -400'000, 0, 0, 0, -400'000},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = sans_exercice(d);
    const Clos clos = clore(con, c.livres);
    const auto p = rirudu::proposition_affectation(con);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->exercice.id, clos.e2026.id);
    EXPECT_EQ(p->suivant.id, clos.e2027.id);
    EXPECT_EQ(p->resultat, c.resultat);
    EXPECT_EQ(p->capital, c.livres.capital);
    EXPECT_EQ(p->reserve_legale_acquise, c.livres.reserve_legale);
    // In the loss case the result of 400 000 also stands on 129, yet 0 is expected here: the
    // year's result must be told apart from what the account held before.
    EXPECT_EQ(p->pertes_anterieures, c.livres.pertes_anterieures);
    EXPECT_EQ(p->report_anterieur, c.livres.report_anterieur);
    EXPECT_EQ(p->reserve_legale, c.reserve_due);
    EXPECT_EQ(p->plafond_reserve_legale, c.plafond);
    EXPECT_EQ(p->report_minimum, c.report_minimum);
    EXPECT_EQ(p->report, c.report);
    EXPECT_FALSE(p->ecriture_id);
  }
}

// There is nothing to allocate before a first closing or when the closed year made no result. The
// proposal is then empty, and an attempt to allocate is refused.
TEST(Affectation, RienAAffecter) {
  test::DossierTemp d;
  auto con = sans_exercice(d);
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  EXPECT_FALSE(rirudu::proposition_affectation(con));  // no closed year
  // Both accounts belong to the balance sheet, so the year has an entry but its result is 0.
  valide(con, ex, "2026-03-01", {L("521", 1'000, 0), L("101", 0, 1'000)});
  rirudu::cloturer_exercice(con, ex);
  EXPECT_FALSE(rirudu::proposition_affectation(con));  // a result of 0
  EXPECT_EQ(champ_refuse(con, saisie("0", "0", "0", "0")),
            " : Aucun résultat à affecter : clôturez d'abord un exercice dont le résultat n'est "
            "pas nul.");
  // The one entry found is the one posted above to 2026; the refused allocation added none.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'OD'"), 1);
}

// The entry first clears the result from its account, then posts one line per nonzero destination.
// When 121 and 129 would both keep a balance, two more lines offset the smaller amount between
// them.
TEST(Affectation, EcritureDAffectation) {
  using Lignes = std::vector<std::tuple<std::string, int64_t, int64_t, std::string>>;
  struct Cas {
    std::string nom;
    Livres2026 livres;
    rirudu::SaisieAffectation saisie;
    Lignes lignes;
    int64_t solde_121, solde_129;  // balances of 2027 after the allocation (debit - credit)
  };
  const std::string A_AFFECTER = "Résultat Exercice 2026 à affecter";
  const std::string IMPUTEES = "Pertes antérieures imputées sur le report";
  // In the last case 129 carries 400 000 and 121 a credit of 250 000. The loss is taken out and
  // put back as carried forward, then 250 000 is offset: 121 ends at 0 and 129 at 150 000. An
  // empty dividend counts as 0, and "80000" is read like "80 000".
  const std::vector<Cas> cas = {
      {"bénéfice réparti",
       {.ventes = 1'500'000},
       saisie("150 000", "200 000", "500 000", "650 000"),
       {{"121", 1'500'000, 0, A_AFFECTER},
        {"111", 0, 150'000, "Réserve légale"},
        {"118", 0, 200'000, "Autres réserves"},
        {"465", 0, 500'000, "Dividendes à payer"},
        {"121", 0, 650'000, "Report à nouveau"}},
       -650'000,
       0},
      {"tout en report à nouveau au-delà de la réserve légale",
       {.ventes = 800'000},
       saisie("80000", "0", "", "720000"),
       {{"121", 800'000, 0, A_AFFECTER},
        {"111", 0, 80'000, "Réserve légale"},
        {"121", 0, 720'000, "Report à nouveau"}},
       -720'000,
       0},
      {"pertes antérieures absorbées par le report",
       {.pertes_anterieures = 300'000, .ventes = 1'000'000},
       saisie("70 000", "0", "630 000", "300 000"),
       {{"121", 1'000'000, 0, A_AFFECTER},
        {"111", 0, 70'000, "Réserve légale"},
        {"465", 0, 630'000, "Dividendes à payer"},
        {"121", 0, 300'000, "Report à nouveau"},
        {"121", 300'000, 0, IMPUTEES},
        {"129", 0, 300'000, IMPUTEES}},
       0,
       0},
      {"perte imputée sur le report créditeur antérieur",
       {.report_anterieur = 250'000, .ventes = 100'000, .achats = 500'000},
       saisie("0", "0", "0", "-400 000"),
       {{"129", 0, 400'000, A_AFFECTER},
        {"129", 400'000, 0, "Report à nouveau"},
        {"121", 250'000, 0, IMPUTEES},
        {"129", 0, 250'000, IMPUTEES}},
       0,
       150'000},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = sans_exercice(d);
    const Clos clos = clore(con, c.livres);
    const int64_t id = rirudu::affecter_resultat(con, c.saisie);
    EXPECT_FALSE(con.en_transaction());
    auto e = *con.ligne(
        "SELECT exercice_id, journal_code, date, piece, libelle, statut FROM ecriture WHERE id = ?",
        {id});
    // The entry goes into the year that received the balances, not the closed one. It takes the
    // decision date, is numbered within May 2027 and stays a draft for the accountant to validate.
    EXPECT_EQ(e, (core::db::Rangee{{"exercice_id", clos.e2027.id},
                                   {"journal_code", "OD"},
                                   {"date", "2027-05-15"},
                                   {"piece", "OD-202705-001"},
                                   {"libelle", "Affectation du résultat — Exercice 2026"},
                                   {"statut", "brouillard"}}));
    // Read by line id, so the comparison also fixes the order in which the lines are posted.
    Lignes lignes;
    for (const auto& r : con.lignes(
             "SELECT compte, debit, credit, libelle FROM ligne WHERE ecriture_id = ? ORDER BY id",
             {id}))
      lignes.emplace_back(r["compte"], r["debit"], r["credit"], r["libelle"]);
    EXPECT_EQ(lignes, c.lignes);
    EXPECT_EQ(solde_2027(con, clos, "121"), c.solde_121);
    EXPECT_EQ(solde_2027(con, clos, "129"), c.solde_129);

    // The page now names the entry, and a second allocation is refused while it exists.
    const auto p = rirudu::proposition_affectation(con);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ecriture_id, id);
    EXPECT_EQ(p->ecriture_piece, "OD-202705-001");
    EXPECT_EQ(champ_refuse(con, c.saisie),
              " : Le résultat de « Exercice 2026 » est déjà affecté : écriture OD-202705-001 du "
              "15/05/2027 (brouillard : supprimez-la pour reprendre l'affectation).");
    // Once validated, the entry can no longer be deleted to start again, so the refusal drops that
    // advice and gives the status instead.
    con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
    con.commit();
    EXPECT_EQ(champ_refuse(con, c.saisie),
              " : Le résultat de « Exercice 2026 » est déjà affecté : écriture OD-202705-001 du "
              "15/05/2027, validée.");
    // Limited to 2027 because the entries that set up 2026 are in journal OD as well. Two refused
    // attempts leave one allocation.
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'OD' AND "
                         "exercice_id = ?",
                         {clos.e2027.id}),
              1);
  }
}

TEST(Affectation, RefusALaRubriqueSansRienEcrire) {
  struct Cas {
    std::string nom;
    Livres2026 livres;
    rirudu::SaisieAffectation saisie;
    std::string refus;  // "champ : message"
    std::string verrou = "";
  };
  // Capital 1 000 000, profit 1 000 000: 100 000 due to the legal reserve, 200 000 at most.
  const Livres2026 BENEFICE{.capital = 1'000'000, .ventes = 1'000'000};
  const Livres2026 PERTE{.ventes = 100'000, .achats = 500'000};
  // The base is 1 000 000 - 300 000 = 700 000, so 70 000 is due to the reserve and at least 300
  // 000 must stay carried forward.
  const Livres2026 PERTES_ANTERIEURES{.pertes_anterieures = 300'000, .ventes = 1'000'000};
  // Where a rule other than the total is tested, the amounts mostly add up to the result, so that
  // rule alone can refuse them: 250 000 + 750 000 breaks the ceiling, -5 + 900 005 + 100 000
  // breaks the sign. The gap is the sum entered less the result: 400 000 against -400 000 gives
  // 800 000.
  const std::vector<Cas> cas = {
      {"somme différente du résultat", BENEFICE, saisie("100 000", "0", "0", "800 000"),
       "report : L'affectation ne correspond pas au résultat : 900 000 F répartis pour un "
       "résultat de 1 000 000 F (écart -100 000 F)."_fr},
      {"somme supérieure au résultat", BENEFICE, saisie("100 000", "0", "500 000", "900 000"),
       "report : L'affectation ne correspond pas au résultat : 1 500 000 F répartis pour un "
       "résultat de 1 000 000 F (écart 500 000 F)."_fr},
      {"réserve légale sous les 10 %", BENEFICE, saisie("50 000", "0", "0", "950 000"),
       "reserve_legale : La réserve légale doit recevoir au moins 100 000 F : 10 % du bénéfice "
       "diminué des pertes antérieures, jusqu'au cinquième du capital."_fr},
      {"réserve légale au-delà du cinquième du capital", BENEFICE,
       saisie("250 000", "0", "0", "750 000"),
       "reserve_legale : La réserve légale ne peut dépasser le cinquième du capital : 200 000 F "
       "au plus cette année. Portez le surplus en autres réserves."_fr},
      {"report négatif", BENEFICE, saisie("100 000", "0", "1 000 000", "-100 000"),
       "report : Le report à nouveau ne peut pas être négatif : les réserves et les dividendes "
       "dépassent le bénéfice."},
      {"dividendes prélevés sur les pertes antérieures", PERTES_ANTERIEURES,
       saisie("70 000", "0", "930 000", "0"),
       "report : Le report à nouveau doit garder au moins 300 000 F pour absorber les pertes "
       "antérieures : réduisez les réserves ou les dividendes."_fr},
      {"dividendes sur une perte", PERTE, saisie("0", "0", "100 000", "-500 000"),
       "dividendes : Une perte ne se distribue pas : laissez 0 et portez toute la perte en "
       "report à nouveau."},
      {"réserve légale sur une perte", PERTE, saisie("10", "0", "0", "-400 010"),
       "reserve_legale : Une perte ne se distribue pas : laissez 0 et portez toute la perte en "
       "report à nouveau."},
      {"perte mal reportée", PERTE, saisie("0", "0", "0", "400 000"),
       "report : L'affectation ne correspond pas au résultat : 400 000 F répartis pour un "
       "résultat de -400 000 F (écart 800 000 F)."_fr},
      {"montant négatif", BENEFICE, saisie("100 000", "-5", "0", "900 005"),
       "autres_reserves : Le montant ne peut pas être négatif."},
      {"montant illisible", BENEFICE, saisie("100 000", "0", "beaucoup", "900 000"),
       "dividendes : Montant illisible « beaucoup » : saisissez un montant en chiffres, par "
       "exemple 1 500 000."},
      {"montant trop long", BENEFICE, saisie(std::string(500, '1'), "0", "0", "0"),
       "reserve_legale : Saisie trop longue (40 caractères au plus)."},
      {"montant démesuré", BENEFICE, saisie("100 000", "0", "0", "9 999 999 999 999 999"),
       "report : Montant trop élevé : 999 999 999 999 999 F au plus."_fr},
      {"sans date", BENEFICE, saisie("100 000", "0", "0", "900 000", " "),
       "date : Indiquez la date de la décision."},
      {"date impossible", BENEFICE, saisie("100 000", "0", "0", "900 000", "2027-02-30"),
       "date : Date de décision invalide : attendu AAAA-MM-JJ."},
      {"date à la française", BENEFICE, saisie("100 000", "0", "0", "900 000", "15/05/2027"),
       "date : Date de décision invalide : attendu AAAA-MM-JJ."},
      {"date dans l'exercice clôturé", BENEFICE,
       saisie("100 000", "0", "0", "900 000", "2026-12-31"),
       "date : La décision se passe dans l'exercice « Exercice 2027 », qui porte les "
       "à-nouveaux : entre le 01/01/2027 et le 31/12/2027."},
      {"période verrouillée", BENEFICE, saisie("100 000", "0", "0", "900 000"),
       " : Période verrouillée jusqu'au 30/06/2027 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période).",
       "2027-06-30"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = sans_exercice(d);
    clore(con, c.livres);
    // Set after the closing, because a lock up to 30/06/2027 would have refused the carry-forward
    // entry dated 01/01/2027.
    core::db::set_param(con, "date_verrou", c.verrou);
    con.commit();
    // Taken after the books are closed and the lock is set, so the comparison isolates what the
    // refused allocation might have written.
    const Etat avant = etat(con);
    EXPECT_EQ(champ_refuse(con, c.saisie), c.refus);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(etat(con), avant);
  }
}
