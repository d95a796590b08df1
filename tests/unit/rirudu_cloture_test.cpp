// Fiscal years: creation by hand, year-end closing with its carry-forward entry, previous year.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/rirudu.hpp"

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;
using test::L;
using test::refus;

namespace {

// A validated entry.
int64_t valide(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
               const std::vector<LigneSaisie>& lignes) {
  // An entry created by hand starts as "brouillard", and an empty piece lets the engine number it.
  const int64_t id = rirudu::creer_ecriture(con, ex, "OD", date, "", "op " + date, lignes);
  // The status is forced with a direct UPDATE, so the helper does not depend on any validation
  // service. The UPDATE opens a transaction, which has to be committed here: tests later assert
  // that none is left open after a closing.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
  con.commit();
  return id;
}

// Creates a customer with a name and four empty fields. The commit makes sure that nothing is
// pending when the entries and the closing follow.
int64_t tiers(core::db::Connexion& con, const std::string& nom) {
  const int64_t id = rirudu::creer_tiers(con, "client", {nom, "", "", "", ""});
  con.commit();
  return id;
}

// The rows of the tables a closing may touch, to check that a refusal changed nothing.
struct Etat {
  // Whole rows are kept, not counts, so an edited column such as a status or a lettering shows up
  // as well as an added or removed row.
  std::vector<core::db::Rangee> exercices, ecritures, lignes, audit;
  // The defaulted comparison goes through the four vectors member by member, and two vectors are
  // equal when they hold the same rows in the same order.
  bool operator==(const Etat&) const = default;
};
// Call it once after the setup and once after the refused closing. A snapshot taken before the
// setup would count the setup itself as a difference.
Etat etat(core::db::Connexion& con) {
  return {con.lignes("SELECT * FROM exercice ORDER BY id"),
          con.lignes("SELECT * FROM ecriture ORDER BY id"),
          con.lignes("SELECT * FROM ligne ORDER BY id"), con.lignes("SELECT * FROM audit")};
}

// Returns the carry-forward lines of one year in insertion order, so a comparison with an expected
// vector checks the order of the lines too. The result is empty both when there is no AN entry and
// when there is one without lines.
std::vector<core::db::Rangee> lignes_an(core::db::Connexion& con, int64_t exercice_id) {
  return con.lignes(
      "SELECT l.compte, l.tiers_id, l.libelle, l.debit, l.credit, l.lettre"
      " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id"
      " WHERE e.exercice_id = ? AND e.journal_code = 'AN' ORDER BY l.id",
      {exercice_id});
}

// Builds an expected row with the same six keys that lignes_an selects, since rows are compared as
// whole objects. A missing third party becomes a JSON null, as the column gives it, and "lettre"
// is null because carried lines start unlettered.
core::db::Rangee ligne(const std::string& compte, std::optional<int64_t> tiers,
                       const std::string& libelle, int64_t debit, int64_t credit) {
  return {{"compte", compte},   {"tiers_id", tiers ? nlohmann::json(*tiers) : nlohmann::json()},
          {"libelle", libelle}, {"debit", debit},
          {"credit", credit},   {"lettre", nullptr}};
}

}  // namespace

// Balances are carried per pair of account and third party, so account 411 gives several lines:
// one without a third party, one for awa, one for bema. Sales and purchases accounts are not
// carried; their difference becomes the single result line that balances the entry.
TEST(Cloture, AnouveauxParCompteEtTiersPuisResultat) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t awa = tiers(con, "Awa SARL");
  const int64_t bema = tiers(con, "Béma et Fils");
  valide(con, ex, "2026-01-05", {L("521", 5'000'000, 0), L("101", 0, 5'000'000)});
  valide(con, ex, "2026-02-10", {L("411", 1'180'000, 0, bema), L("701", 0, 1'180'000)});
  valide(con, ex, "2026-02-11", {L("411", 590'000, 0, awa), L("701", 0, 590'000)});
  valide(con, ex, "2026-02-12", {L("411", 230'000, 0), L("701", 0, 230'000)});
  // A partial payment: awa owes 590 000 - 300 000 = 290 000 at year end, and that net amount is
  // what must be carried, not the two movements.
  valide(con, ex, "2026-03-01", {L("521", 300'000, 0), L("411", 0, 300'000, awa)});
  valide(con, ex, "2026-03-02", {L("601", 500'000, 0), L("521", 0, 500'000)});
  // A customer settled in full: lettered, balance 0, not carried.
  const int64_t cisse = tiers(con, "Cissé");
  const int64_t f =
      valide(con, ex, "2026-04-01", {L("411", 70'000, 0, cisse), L("701", 0, 70'000)});
  const int64_t p =
      valide(con, ex, "2026-04-02", {L("521", 70'000, 0), L("411", 0, 70'000, cisse)});
  // Each of the two entries has exactly one line on 411, so the query identifies the line to
  // letter without relying on ids.
  auto id_ligne = [&](int64_t ecriture) {
    return con.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {ecriture})
        .get<int64_t>();
  };
  rirudu::lettrer(con, {id_ligne(f), id_ligne(p)});

  // The closing returns the id of the year it opened. The local ex is not updated by the call,
  // which is why both years are read back from the database below.
  const int64_t nouveau = rirudu::cloturer_exercice(con, ex);

  auto suivant = rirudu::lire_exercice(con, nouveau);
  ASSERT_TRUE(suivant);
  EXPECT_EQ(suivant->libelle, "Exercice 2027");
  EXPECT_EQ(suivant->date_debut, "2027-01-01");
  EXPECT_EQ(suivant->date_fin, "2027-12-31");
  EXPECT_EQ(suivant->statut, "ouvert");
  EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");

  // The query has no filter on the journal: a size of 1 also proves that the closing wrote nothing
  // else in the new year.
  auto an = con.lignes("SELECT * FROM ecriture WHERE exercice_id = ?", {nouveau});
  ASSERT_EQ(an.size(), 1u);
  EXPECT_EQ(an[0]["journal_code"], "AN");
  EXPECT_EQ(an[0]["date"], "2027-01-01");
  // The piece follows the usual pattern of journal, year and month of the entry's date, then a
  // sequence of at least three digits, here the first AN piece of January 2027.
  EXPECT_EQ(an[0]["piece"], "AN-202701-001");
  EXPECT_EQ(an[0]["libelle"], "À-nouveaux au 01/01/2027");
  // Unlike an entry typed by hand, the carry-forward entry ends up validated, which is what
  // protects it from replacement further down.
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
  // The bank line is 5 000 000 + 300 000 - 500 000 + 70 000 = 4 870 000. Both sides add up to 6
  // 570 000. Lines come by account, the one without a third party first within 411, and the result
  // comes last.
  EXPECT_EQ(lignes_an(con, nouveau), attendues);

  // The closed year accepts no entry any more; the carry-forward entry cannot be replaced.
  EXPECT_EQ(refus([&] {
              // The year is read again because ex still says "ouvert". The date lies inside the
              // year, so the status is the reason for the refusal.
              rirudu::creer_ecriture(con, *rirudu::lire_exercice(con, ex.id), "OD", "2026-12-31",
                                     "", "tard", {L("521", 1, 0), L("101", 0, 1)});
            }),
            "Cet exercice est clôturé : saisie impossible.");
  EXPECT_EQ(refus([&] {
              // Passing the id of the carry-forward entry asks for a replacement. The new lines
              // balance and the date is in the open year, so the validated status is the rule that
              // stops it.
              rirudu::creer_ecriture(con, *suivant, "AN", "2027-01-01", "", "x",
                                     {L("521", 1, 0), L("101", 0, 1)}, an[0]["id"].get<int64_t>());
            }),
            "Une écriture validée ne peut plus être modifiée.");
}

// The sign of the result picks the account and the side: a profit is credited to 121, a loss is
// debited to 129, and a result of zero gives no line. The label takes up the name of the closed
// year, hence the custom "Bilan 2026".
TEST(Cloture, LigneDeResultat) {
  struct Cas {
    int64_t ventes, achats;
    std::optional<core::db::Rangee> resultat;  // the last line of the entry, when there is one
  };
  const std::vector<Cas> cas = {
      {2'000'000, 500'000, ligne("121", std::nullopt, "Résultat Bilan 2026", 0, 1'500'000)},
      {300'000, 800'000, ligne("129", std::nullopt, "Résultat Bilan 2026", 500'000, 0)},
      {400'000, 400'000, std::nullopt},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31", "ouvert", "Bilan 2026");
    valide(con, ex, "2026-03-01", {L("521", c.ventes, 0), L("701", 0, c.ventes)});
    valide(con, ex, "2026-03-02", {L("601", c.achats, 0), L("521", 0, c.achats)});
    const int64_t nouveau = rirudu::cloturer_exercice(con, ex);
    auto lignes = lignes_an(con, nouveau);
    // The bank is the only balance sheet account used, so its balance equals the result. With
    // sales of 300 000 and purchases of 800 000 it is -500 000: 521 is credited with 500 000 and
    // 129 debited with the same.
    const int64_t banque = c.ventes - c.achats;
    std::vector<core::db::Rangee> attendues;
    // A zero balance is not carried. In the third case no line is expected at all.
    if (banque != 0)
      attendues.push_back(ligne("521", std::nullopt, "À-nouveaux", banque > 0 ? banque : 0,
                                banque < 0 ? -banque : 0));
    if (c.resultat) attendues.push_back(*c.resultat);
    EXPECT_EQ(lignes, attendues) << c.ventes << " / " << c.achats;
    EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");
  }
}

// A year without entries can still be closed and still opens the next one, but there is no balance
// to carry.
TEST(Cloture, ExerciceSansEcritureSansAnouveaux) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2030-01-01", "2030-12-31");
  const int64_t nouveau = rirudu::cloturer_exercice(con, ex);
  EXPECT_EQ(rirudu::lire_exercice(con, nouveau)->date_debut, "2031-01-01");
  EXPECT_EQ(rirudu::lire_exercice(con, ex.id)->statut, "cloture");
  // Counted over all years and journals, so an AN entry with no lines would be caught here.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 0);
}

// The new year starts the day after the old end and finishes on the same day and month one year
// after that end, whatever the length of the closed year. The default label uses the year of the
// new start: 2026-07-01 to 2027-06-30 is "Exercice 2026".
TEST(Cloture, DatesDuNouvelExercice) {
  struct Cas {
    std::string debut, fin;
    std::string nouveau_debut, nouvelle_fin, libelle;  // empty: refused
    std::string message;
  };
  // The end date moves by its year alone: 2027-02-28 gives 2028-02-28, not the 29th, although 2028
  // is a leap year. From 2028-02-29 the same rule would give 2029-02-29, so the closing is refused
  // rather than adjusted.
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
    auto con = d.con();
    auto ex = exercice(con, c.debut, c.fin);
    // One entry with balances to carry is needed, otherwise the closing would write no AN entry
    // and its date could not be checked.
    valide(con, ex, c.debut, {L("521", 1000, 0), L("101", 0, 1000)});
    if (c.nouveau_debut.empty()) {
      const Etat avant = etat(con);
      EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }), c.message) << c.fin;
      EXPECT_FALSE(con.en_transaction());
      EXPECT_EQ(etat(con), avant) << c.fin;
      continue;
    }
    auto suivant = rirudu::lire_exercice(con, rirudu::cloturer_exercice(con, ex));
    EXPECT_EQ(suivant->date_debut, c.nouveau_debut) << c.fin;
    EXPECT_EQ(suivant->date_fin, c.nouvelle_fin) << c.fin;
    EXPECT_EQ(suivant->libelle, c.libelle) << c.fin;
    // The new folder made for each case holds a single AN entry, so the query needs no filter on
    // the year.
    EXPECT_EQ(con.valeur("SELECT date FROM ecriture WHERE journal_code = 'AN'"), c.nouveau_debut);
  }
}

// Each case prepares one obstacle in an otherwise closable year. The refusal must give its exact
// message, leave no transaction open and change no row.
TEST(Cloture, RefusSansRienLaisser) {
  struct Cas {
    std::string nom;
    std::function<void(core::db::Connexion&, const rirudu::Exercice&)> preparer;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"un brouillard",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         // A created entry is a draft until something validates it, so calling creer_ecriture
         // without valide is enough to block the closing.
         rirudu::creer_ecriture(con, ex, "OD", "2026-06-01", "", "brouillon",
                                {L("601", 10, 0), L("521", 0, 10)});
       },
       "1 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
      {"trois brouillards",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         for (int i = 0; i < 3; ++i)
           rirudu::creer_ecriture(con, ex, "OD", "2026-06-01", "", "brouillon",
                                  {L("601", 10, 0), L("521", 0, 10)});
       },
       "3 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
      {"verrou sur le premier jour du nouvel exercice",
       [](core::db::Connexion& con, const rirudu::Exercice&) {
         // The lock includes its own day, and the carry-forward entry is dated 2027-01-01, so it
         // is refused with the same message as a typed entry. The lock is set after the opening
         // entry is written, since that entry's date would be locked too.
         core::db::set_param(con, "date_verrou", "2027-01-01");
         con.commit();
       },
       "Période verrouillée jusqu'au 2027-01-01 : saisie impossible avant cette date "
       "(Paramètres → Verrou mensuel)."},
      {"solde sur un compte 80, ni reporté ni dans le résultat",
       [](core::db::Connexion& con, const rirudu::Exercice& ex) {
         // The account has to exist before an entry can use it. At closing, 521 carries 1 250 000
         // in debit and 101 carries 1 500 000 in credit; the 250 000 on 801 belong to neither
         // part, so the carry-forward entry does not balance and is refused.
         con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('801', 'Essai', 8)");
         con.commit();
         valide(con, ex, "2026-08-01", {L("801", 250'000, 0), L("521", 0, 250'000)});
       },
       "Écriture déséquilibrée : débit 1 250 000 ≠ crédit 1 500 000."},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    valide(con, ex, "2026-01-02", {L("521", 1'500'000, 0), L("101", 0, 1'500'000)});
    c.preparer(con, ex);
    // Taken after the preparation, so that the drafts, the lock or the new account belong to the
    // state that must survive.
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
  // The two triggers break the closing at different moments: when the AN entry turns "valide", and
  // when the audit line of the closing is inserted. The conditions on journal and action keep
  // other writes working.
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
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    valide(con, ex, "2026-01-02", {L("521", 1'500'000, 0), L("101", 0, 1'500'000)});
    valide(con, ex, "2026-03-02", {L("521", 200'000, 0), L("701", 0, 200'000)});
    con.executer(trigger);
    // Commits the trigger before the closing starts, so a rollback of the closing cannot take the
    // trigger away with it.
    con.commit();
    const Etat avant = etat(con);
    // An aborted statement surfaces as a database error, not as a validation refusal with a
    // message for the user.
    EXPECT_THROW(rirudu::cloturer_exercice(con, ex), core::db::ErreurBase) << nom;
    EXPECT_FALSE(con.en_transaction()) << nom;
    auto autre = d.con();  // what the file holds, seen by another connection
    EXPECT_EQ(etat(autre), avant) << nom;
    EXPECT_EQ(rirudu::lire_exercice(autre, ex.id)->statut, "ouvert") << nom;
  }
}

// Closing the same year twice must not open another following year or write a second carry-forward
// entry.
TEST(Cloture, DeuxFoisOuExerciceInconnu) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  valide(con, ex, "2026-01-02", {L("521", 1000, 0), L("101", 0, 1000)});
  rirudu::cloturer_exercice(con, ex);
  const Etat avant = etat(con);
  // The record handed in still says "ouvert": the status is read again from the file.
  EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, ex); }),
            "Exercice introuvable ou déjà clôturé.");
  // A copy of a real record with an id that is not in the table: its dates and status look valid,
  // so only the lookup by id can refuse it.
  rirudu::Exercice fantome = ex;
  fantome.id = 999;
  EXPECT_EQ(refus([&] { rirudu::cloturer_exercice(con, fantome); }),
            "Exercice introuvable ou déjà clôturé.");
  EXPECT_EQ(etat(con), avant);
}

// The previous year is the one that ends before the given year starts; among several candidates
// the latest is returned, and the result is empty when there is none.
TEST(Cloture, ExercicePrecedent) {
  test::DossierTemp d;
  auto con = d.con();
  // Empties the table so that the years created below are the only candidates.
  con.executer("DELETE FROM exercice");
  con.commit();
  auto premier = exercice(con, "2025-01-01", "2025-12-31");
  EXPECT_FALSE(rirudu::exercice_precedent(con, premier));
  auto e2026 = exercice(con, "2026-01-01", "2026-12-31");
  // This year starts after e2026 but overlaps e2027, so a choice made on start dates alone would
  // wrongly return it for e2027.
  auto court = exercice(con, "2026-07-01", "2027-06-30");  // ends after 2027-01-01
  auto e2027 = exercice(con, "2027-01-01", "2027-12-31");
  auto p = rirudu::exercice_precedent(con, e2027);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->id, e2026.id);
  EXPECT_EQ(p->libelle, "Exercice 2026");
  EXPECT_EQ(p->date_fin, "2026-12-31");
  // The year 2026 is still running on 2026-07-01, so it is skipped and 2025 is returned.
  EXPECT_EQ(rirudu::exercice_precedent(con, court)->id, premier.id);
  EXPECT_EQ(rirudu::exercice_precedent(con, e2026)->id, premier.id);
}

TEST(CreerExercice, ControleDesDates) {
  test::DossierTemp d;
  auto con = d.con();
  const auto nombre = [&] { return con.valeur("SELECT COUNT(*) FROM exercice").get<int64_t>(); };
  // Counts are compared with this starting value rather than with zero, so the test does not
  // depend on what a new folder already contains.
  const int64_t avant = nombre();
  struct Cas {
    std::string debut, fin, message;
  };
  // The end must be strictly after the start, so a year of one day is refused. An empty date, an
  // impossible one such as 2026-02-30 and the day/month/year format all get the same message.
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

  // Overlapping years are accepted.
  const int64_t id =
      rirudu::creer_exercice(con, "  Exercice 2026 bis \n", "2026-01-01", "2026-12-31");
  // The new year is committed by the call itself, without any commit from the caller.
  EXPECT_FALSE(con.en_transaction());
  auto e = rirudu::lire_exercice(con, id);
  // Spaces and line breaks around the label are removed; the inner spaces stay.
  EXPECT_EQ(e->libelle, "Exercice 2026 bis");
  EXPECT_EQ(e->date_debut, "2026-01-01");
  EXPECT_EQ(e->date_fin, "2026-12-31");
  EXPECT_EQ(e->statut, "ouvert");
  EXPECT_EQ(nombre(), avant + 1);
}
