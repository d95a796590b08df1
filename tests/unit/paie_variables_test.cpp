// The month's variable items entered by hand and priced with the HR bridge's rules, the
// complement entry of a month already posted, and the payslips freed by a deleted draft.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/declarations.hpp"
#include "services/paie.hpp"
#include "services/pont_rh.hpp"
#include "services/rirudu.hpp"

namespace {

namespace paie = services::paie;
namespace pont_rh = services::pont_rh;
using core::utils::Date;
using ::testing::HasSubstr;

// "libelle|montant|imposable" of each item.
template <class T>
std::vector<std::string> en_texte(const std::vector<T>& items) {
  // Flattening each item to one string lets a single comparison check label, amount and taxable
  // flag together, and a failure prints all three.
  std::vector<std::string> t;
  for (const auto& e : items)
    t.push_back(e.libelle + "|" + std::to_string(e.montant) + "|" + std::to_string(e.imposable));
  return t;
}

// The hours are listed in the order +15 %, +50 %, +75 %, +100 %. A base of 173 330 gives an hourly
// rate of exactly 1000, so the amounts can be checked by hand: 6 × 1000 × 1.15 + 2 × 1000 × 1.5 =
// 6900 + 3000 = 9900.
TEST(ReglesDuMois, HeuresSupplementaires) {
  EXPECT_EQ(core::utils::arrondir(pont_rh::taux_horaire(173330)), 1000);
  struct Cas {
    int64_t base;
    pont_rh::HeuresMajorees h;
    std::string attendu;
  };
  // Tiers at zero hours are left out of the label. The 300 000 case shows that the hourly rate
  // must not be rounded before the multiplication: 1731 × 10 × 1.15 would give about 19 906
  // instead of 19 904.
  const std::vector<Cas> cas = {
      {173330,
       {6, 2, 0, 0},
       "Heures supplémentaires majorées (8 h : 6 h à +15 %, 2 h à +50 %)|9900|1"},
      {173330,
       {0, 0, 1, 1},
       "Heures supplémentaires majorées (2 h : 1 h à +75 %, 1 h à +100 %)|3750|1"},
      {173330, {1.5, 0, 0, 0}, "Heures supplémentaires majorées (1.5 h : 1.5 h à +15 %)|1725|1"},
      // 300 000 / 173.33 = 1730.80... an hour: 10 hours at +15 % are 19 904.
      {300000, {10, 0, 0, 0}, "Heures supplémentaires majorées (10 h : 10 h à +15 %)|19904|1"},
  };
  for (const auto& c : cas)
    EXPECT_EQ(en_texte(std::vector{pont_rh::heures_supplementaires(c.base, c.h)}),
              std::vector{c.attendu})
        << c.base;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A negative count, a NaN, more hours than a 31-day month holds (744) and no hours at all are
  // each refused. NaN needs its own case because every ordered comparison with it is false, so a
  // plain range test can let it through.
  for (const auto& h : std::vector<pont_rh::HeuresMajorees>{
           {-1, 0, 0, 0}, {0, nan, 0, 0}, {0, 0, 800, 0}, {0, 0, 0, 0}})
    EXPECT_THROW(pont_rh::heures_supplementaires(173330, h), core::ErreurValidation);
}

// Entry and exit days both count as worked. An entry on June 10 leaves 30 - 10 + 1 = 21 days, so
// the item withholds the 9 missing days: 300 000 × 9 / 30 = 90 000.
TEST(ReglesDuMois, ProrataAbsenceEtAvantage) {
  const Date premier{2031, 6, 1}, dernier{2031, 6, 30};
  struct Cas {
    int64_t base, primes, transport;
    std::optional<Date> entree, sortie;
    std::vector<std::string> attendu;
  };
  // Taxable bonuses are prorated together with the base: (250 000 + 50 000) × 10 / 30 = 100 000.
  // Transport gets its own non-taxable item. When both dates fall in the month, one item covers
  // both under the entry label. Entry on the 1st, or nothing to prorate, gives an empty list
  // rather than a zero item.
  const std::vector<Cas> cas = {
      {300000,
       0,
       0,
       Date{2031, 6, 10},
       std::nullopt,
       {"Prorata entrée en cours de mois (21/30 jours)|-90000|1"}},
      {300000,
       0,
       30000,
       Date{2031, 6, 10},
       std::nullopt,
       {"Prorata entrée en cours de mois (21/30 jours)|-90000|1",
        "Prorata de la prime de transport (21/30 jours)|-9000|0"}},
      {250000,
       50000,
       0,
       Date{2030, 1, 1},
       Date{2031, 6, 20},
       {"Prorata sortie en cours de mois (20/30 jours)|-100000|1"}},
      {300000,
       0,
       0,
       Date{2031, 6, 11},
       Date{2031, 6, 20},
       {"Prorata entrée en cours de mois (10/30 jours)|-200000|1"}},
      {300000, 0, 0, Date{2031, 6, 1}, std::nullopt, {}},
      {0, 0, 0, Date{2031, 6, 10}, std::nullopt, {}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(en_texte(pont_rh::prorata(c.base, c.primes, c.transport, c.entree, c.sortie, premier,
                                        dernier)),
              c.attendu);

  // Without a fourth argument the day is worth 1/26 of the base: 260 000 / 26 × 3 = 30 000. The
  // next check passes 30 as the divisor: 300 000 / 30 × 1 = 10 000.
  EXPECT_EQ(en_texte(std::vector{pont_rh::absence_non_payee("sans_solde", 260000, 3)}),
            std::vector<std::string>{"Congé sans solde : 3 jour(s) ouvrable(s)|-30000|1"});
  EXPECT_EQ(en_texte(std::vector{pont_rh::absence_non_payee("injustifiee", 300000, 1, 30)}),
            std::vector<std::string>{"Absence injustifiée : 1 jour(s) ouvrable(s)|-10000|1"});
  // The two items cancel out in cash. The first raises the taxable amount by the value of the
  // benefit, and the second takes the same sum back without touching the taxable base. A zero
  // value yields no item at all.
  EXPECT_EQ(en_texte(pont_rh::avantages_nature(50000)),
            (std::vector<std::string>{"Avantages en nature (valeur imposable)|50000|1",
                                      "Avantages en nature (non versés en espèces)|-50000|0"}));
  EXPECT_TRUE(pont_rh::avantages_nature(0).empty());
}

// Each test gets its own temporary accounting file and connection, so row counts and ids start
// from an empty payroll. The helpers shorten employee creation, single-value queries and the
// reading of refusals.
class Variables : public ::testing::Test {
 protected:
  Variables() : con(dossier.con()) {}

  // The commit keeps the employee out of reach of the rollbacks that tests issue after refused
  // calls.
  int64_t employe(const std::string& nom, int64_t base, int64_t transport = 0) {
    paie::FicheEmploye f;
    f.nom = nom;
    f.salaire_base = base;
    f.prime_transport = transport;
    const int64_t id = paie::creer_employe(con, f);
    con.commit();
    return id;
  }
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return con.valeur(sql, p).get<int64_t>();
  }
  // The credit of the account over the month's entries.
  int64_t credit(const std::string& compte) {
    // SUM over no rows is NULL, which COALESCE turns into 0. The date is fixed at June 30, so a
    // first entry and its complement are added together when both carry that date.
    return nombre(
        "SELECT COALESCE(SUM(l.credit), 0) FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id "
        "WHERE l.compte = ? AND e.date = '2031-06-30'",
        {compte});
  }
  // The field named by the refusal of `f`, "-" when it did not refuse.
  template <class F>
  std::string champ(F&& f) {
    // Only ErreurChamp is caught, so any other exception escapes and fails the test. "#n" is
    // appended when the error carries a line index, counted from 0: "montant#1" is the second
    // item.
    try {
      f();
    } catch (const paie::ErreurChamp& e) {
      return e.champ() + (e.ligne() >= 0 ? "#" + std::to_string(e.ligne()) : "");
    }
    // An empty string would be ambiguous here, since a refusal can name no field, as happens for a
    // posted payslip.
    return "-";
  }

  // Must stay declared before the connection: members are built in declaration order, and the
  // connection is obtained from this object.
  test::DossierTemp dossier;
  core::db::Connexion con;
};

// The caller gives only the employee, the month and the kind of help. Base and transport come from
// the employee's record, so the amounts must match those of the bare rules above.
TEST_F(Variables, AidesCalculeesDepuisLaFiche) {
  const int64_t id = employe("KOUASSI Awa", 300000, 30000);
  paie::Aide entree;
  entree.sorte = "entree";
  entree.date = "2031-06-10";
  EXPECT_EQ(en_texte(paie::calculer_aide(con, id, 2031, 6, entree)),
            (std::vector<std::string>{"Prorata entrée en cours de mois (21/30 jours)|-90000|1",
                                      "Prorata de la prime de transport (21/30 jours)|-9000|0"}));
  paie::Aide heures;
  heures.sorte = "heures_supp";
  heures.h15 = 2;
  // 2 × 300 000 / 173.33 × 1.15 is about 3980.85 before rounding. The rounding comes last, on the
  // whole product.
  EXPECT_EQ(paie::calculer_aide(con, id, 2031, 6, heures).at(0).montant,
            core::utils::arrondir(2 * 300000 / 173.33 * 1.15));
  // With no label or taxable flag given, a bonus comes back as "Prime" and taxable.
  paie::Aide prime;
  prime.sorte = "prime";
  prime.montant = 25000;
  EXPECT_EQ(en_texte(paie::calculer_aide(con, id, 2031, 6, prime)),
            std::vector<std::string>{"Prime|25000|1"});

  struct Refus {
    std::string sorte, date;
    int64_t jours, montant, employe;
    std::string champ;
  };
  // Each row is wrong in one respect, so the field named shows which check refused it. The last
  // row uses an id that no employee has, as this test creates only one.
  const std::vector<Refus> refus = {
      {"entree", "2031-07-01", 0, 0, id, "date"},  // not in the month
      {"sortie", "31/06/2031", 0, 0, id, "date"},  // not a date
      {"entree", "2031-06-01", 0, 0, id, "date"},  // whole month: nothing to prorate
      {"absence", "", 0, 0, id, "jours"},          // no day
      {"absence", "", 32, 0, id, "jours"},         // beyond a month
      {"prime", "", 0, 0, id, "montant"},          // no amount
      {"avantage_nature", "", 0, 2'000'000'000'000, id, "montant"},
      {"heures_supp", "", 0, 0, id, "heures"},  // no hour
      {"inconnue", "", 0, 0, id, "sorte"},
      {"prime", "", 0, 1000, id + 99, "employe_id"},
  };
  for (const auto& r : refus) {
    paie::Aide a;
    a.sorte = r.sorte;
    a.date = r.date;
    a.jours = r.jours;
    a.montant = r.montant;
    EXPECT_EQ(champ([&] { paie::calculer_aide(con, r.employe, 2031, 6, a); }), r.champ)
        << r.sorte << " " << r.date;
  }
}

// Two employees are needed: one has a free month in April, the other a posted payslip in March,
// which must refuse new items even when the items themselves are valid.
TEST_F(Variables, SaisieRefuseeSansRienEcrire) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  const int64_t id = employe("KOUASSI Awa", 150000);
  const int64_t poste = employe("BAMBA Issouf", 200000);
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 3), 2);
  paie::ecriture_paie(con, ex, 2031, 3);  // both payslips of March posted

  // A valid item placed before a bad one checks that the refusal points at the second position and
  // that the first is not kept on its own.
  const paie::FicheVariable bonne{"prime", "Prime de rendement", 20000, 1};
  struct Cas {
    int64_t employe;
    int annee, mois;
    std::vector<paie::FicheVariable> items;
    std::string champ;
  };
  // The bounds are tested one step beyond on both sides. A label of spaces counts as missing, and
  // the taxable flag accepts 0 or 1, not 2. An empty list is refused under "libelle" with no
  // index, as there is no item to point at.
  const std::vector<Cas> cas = {
      {id, 2031, 4, {{"prime", "Prime", paie::MONTANT_MAX + 1, 1}}, "montant#0"},
      {id, 2031, 4, {{"prime", "Prime", -paie::MONTANT_MAX - 1, 1}}, "montant#0"},
      {id, 2031, 4, {bonne, {"prime", "Prime", 0, 1}}, "montant#1"},
      {id, 2031, 4, {{"autre", std::string(201, 'x'), 1000, 1}}, "libelle#0"},
      {id, 2031, 4, {{"autre", "   ", 1000, 1}}, "libelle#0"},
      {id, 2031, 4, {{"autre", "Retenue", -1000, 2}}, "imposable#0"},
      {id, 2031, 4, {}, "libelle"},
      {id + 99, 2031, 4, {bonne}, "employe_id"},
      {id, 2031, 13, {bonne}, "mois"},
      {id, 2031, 0, {bonne}, "mois"},
      {id, 0, 4, {bonne}, "annee"},
      {poste, 2031, 3, {bonne}, ""},  // the payslip of March is posted
  };
  for (const auto& c : cas)
    EXPECT_EQ(champ([&] { paie::ajouter_variables(con, c.employe, c.annee, c.mois, c.items); }),
              c.champ)
        << c.champ;
  // After this rollback, a row could remain only if one of the refused calls had committed.
  con.rollback();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);

  // 200 characters exactly (accented letters count once) and the bounds themselves are taken.
  std::string deux_cents;
  // In UTF-8 each "é" takes two bytes, so the label is 200 characters but 300 bytes. A limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 100; ++i) deux_cents += "é";
  deux_cents += std::string(100, 'e');
  EXPECT_EQ(paie::ajouter_variables(con, id, 2031, 4,
                                    {{"autre", deux_cents, paie::MONTANT_MAX, 1},
                                     {"autre", "Retenue", -paie::MONTANT_MAX, 0},
                                     {"bizarre", "Code inconnu", 5, 1}}),
            3);
  con.commit();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable WHERE source = 'manuel'"), 3);
  // An unknown code does not refuse the item: "bizarre" is stored as "autre". The highest id is
  // the last item of the list.
  EXPECT_EQ(con.valeur("SELECT code FROM paie_variable ORDER BY id DESC LIMIT 1"), "autre");
}

// An item passes through three stages: stored without effect on the payslip, counted in the gross
// at recalculation, then locked once the payslip is posted.
TEST_F(Variables, UnElementAtteintLeBulletinAuRecalculEtSeFigeAvecLui) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  const int64_t id = employe("KOUASSI Awa", 173330);
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 3), 1);
  paie::Aide heures;
  heures.sorte = "heures_supp";
  heures.h15 = 6;
  heures.h50 = 2;
  paie::ajouter_variables(con, id, 2031, 3, paie::calculer_aide(con, id, 2031, 3, heures));
  con.commit();
  EXPECT_EQ(nombre("SELECT brut FROM bulletin"), 173330);  // not before the recalculation
  // The id list limits the recalculation to that employee. The gross becomes 173 330 + 9900 = 183
  // 230.
  EXPECT_EQ(paie::recalculer_bulletins(con, 2031, 3, std::vector<int64_t>{id}).n, 1);
  EXPECT_EQ(nombre("SELECT brut FROM bulletin"), 173330 + 9900);

  const int64_t vid = nombre("SELECT id FROM paie_variable");
  // Editing is still allowed here because the payslip exists but is not posted.
  paie::modifier_variable(con, vid, {"heures_supp", "Heures supplémentaires", 10000, 1});
  con.commit();
  EXPECT_EQ(nombre("SELECT montant FROM paie_variable"), 10000);

  paie::ecriture_paie(con, ex, 2031, 3);
  // Change, deletion and addition must all be refused after posting, otherwise the stored items
  // would no longer explain the posted amounts.
  for (const auto& essai : std::vector<std::function<void()>>{
           [&] {
             paie::modifier_variable(con, vid, {"autre", "Autre", 1, 1});
           },
           [&] { paie::supprimer_variable(con, vid); },
           [&] {
             paie::ajouter_variables(con, id, 2031, 3, {{"prime", "Prime", 1000, 1}});
           }})
    EXPECT_THAT(test::refus(essai), HasSubstr("est comptabilisé : ses éléments variables"));
  // Drops anything a refused call might have left pending, so the next two checks read the
  // committed state.
  con.rollback();
  EXPECT_EQ(nombre("SELECT montant FROM paie_variable"), 10000);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 1);
}

// Posting a month twice is allowed only when some payslips are not yet posted. The second entry
// then takes those alone and leaves the first untouched.
TEST_F(Variables, ComplementDUnMoisDejaComptabilise) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  employe("KOUASSI Awa", 150000, 30000);
  employe("BAMBA Issouf", 400000);
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 6), 2);
  const int64_t premiere = paie::ecriture_paie(con, ex, 2031, 6);

  // Nothing new: refused, naming the first entry.
  EXPECT_EQ(test::refus([&] { paie::ecriture_paie(con, ex, 2031, 6); }),
            "La paie de ce mois est déjà comptabilisée (écriture n°" + std::to_string(premiere) +
                "). Aucun bulletin non comptabilisé.");

  // An employee entered late, on the 10th: his payslip is the complement, alone.
  const int64_t tard = employe("TRAORE Moussa", 300000);
  paie::Aide entree;
  entree.sorte = "entree";
  entree.date = "2031-06-10";
  // The item is stored before the payslip exists, so the first generation already includes it and
  // no recalculation is needed.
  paie::ajouter_variables(con, tard, 2031, 6, paie::calculer_aide(con, tard, 2031, 6, entree));
  con.commit();
  // Returns 1, not 3: the two payslips already present are not generated again.
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 6), 1);
  const int64_t complement = paie::ecriture_paie(con, ex, 2031, 6);
  EXPECT_EQ(con.valeur("SELECT libelle FROM ecriture WHERE id = ?", {complement}),
            "Paie — Juin 2031 (1 salarié(s)) — complément");
  EXPECT_EQ(con.valeur("SELECT libelle FROM ecriture WHERE id = ?", {premiere}),
            "Paie — Juin 2031 (2 salarié(s))");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id = ?", {premiere}), 2);
  EXPECT_EQ(nombre("SELECT ecriture_id FROM bulletin WHERE employe_id = ?", {tard}), complement);
  // 21 days of 30 paid: 300 000 less 90 000.
  EXPECT_EQ(nombre("SELECT imposable FROM bulletin WHERE employe_id = ?", {tard}), 210000);
  EXPECT_EQ(
      nombre("SELECT SUM(debit) - SUM(credit) FROM ligne WHERE ecriture_id = ?", {complement}), 0);

  // The declarations of the month and the ledger agree again.
  const auto appel = services::declarations::cnps_appel(con, 2031, 6);
  // The credit of 431 spans both entries, so a declaration that counted only the first one would
  // differ from the ledger here.
  EXPECT_EQ(appel.comptabilise, credit("431"));
  EXPECT_EQ(appel.a_payer, credit("431"));
  int64_t its = 0;
  for (const auto& l : services::declarations::dgi_mensuel(con, 2031, 6).annexe) its += l.its;
  // Without this check, the equality below could pass with zero on both sides.
  EXPECT_GT(its, 0);
  EXPECT_EQ(its, credit("4471"));
  EXPECT_EQ(nombre("SELECT SUM(its) FROM bulletin WHERE annee = 2031 AND mois = 6"),
            credit("4471"));
}

TEST_F(Variables, BrouillardDePaieSupprimeLibereSesBulletins) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  employe("KOUASSI Awa", 150000, 30000);
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 3), 1);
  const int64_t e = paie::ecriture_paie(con, ex, 2031, 3);

  // Returns the number of payslips freed. It runs before the deletion, while the payslips still
  // point at the entry.
  EXPECT_EQ(paie::delier_bulletins(con, e), 1);
  services::rirudu::supprimer_brouillard(con, e);  // commits the unlinking with the deletion
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id IS NULL"), 1);
  EXPECT_EQ(con.valeur("SELECT detail FROM audit WHERE action = 'paie_deliee'"),
            "écriture n°" + std::to_string(e) +
                " supprimée : 1 bulletin(s) de Mars 2031 à comptabiliser de nouveau");
  // A freed payslip can be recalculated like one that was never posted.
  EXPECT_EQ(paie::recalculer_bulletins(con, 2031, 3).n, 1);

  // Posted again: a first entry, not a complement; once validated it keeps its payslips.
  const int64_t nouvelle = paie::ecriture_paie(con, ex, 2031, 3);
  EXPECT_EQ(con.valeur("SELECT libelle FROM ecriture WHERE id = ?", {nouvelle}),
            "Paie — Mars 2031 (1 salarié(s))");
  // The status is set directly in SQL to reach the validated state without going through the
  // validation steps.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {nouvelle});
  con.commit();
  // A validated entry frees nothing and reports 0 instead of throwing. An id with no entry gives
  // the same result.
  EXPECT_EQ(paie::delier_bulletins(con, nouvelle), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id = ?", {nouvelle}), 1);
  EXPECT_EQ(paie::delier_bulletins(con, 999), 0);
}

}  // namespace
