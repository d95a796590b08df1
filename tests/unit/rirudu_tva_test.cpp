// The monthly VAT return and its centralisation entry.
#include <fmt/format.h>
#include <gtest/gtest.h>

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

namespace {

// A VAT amount on `compte` (443... credit, 445... debit) against a customer or supplier.
void tva(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
         const std::string& compte, int64_t montant) {
  // The account prefix decides the side: 443 accounts are credited against 411 in journal VE, and
  // every other account is debited against 401 in AC. The entry has no revenue or expense line, so
  // the counterpart carries the VAT amount alone and the two lines balance, as in 4452 debit 36000
  // against 401 credit 36000.
  if (compte.starts_with("443"))
    rirudu::creer_ecriture(con, ex, "VE", date, "", "vente",
                           {L("411", montant, 0), L(compte, 0, montant)});
  else
    rirudu::creer_ecriture(con, ex, "AC", date, "", "achat",
                           {L(compte, montant, 0), L("401", 0, montant)});
}

// Flattens an entry into one string such as "4432:90000:0 4452:0:36000", so that a single
// comparison covers the number, order, accounts and amounts of its lines. The inner SELECT sorts
// by id before group_concat runs, which makes the text follow insertion order.
std::string lignes_de(core::db::Connexion& con, int64_t id) {
  return con
      .valeur(
          "SELECT group_concat(compte || ':' || debit || ':' || credit, ' ') FROM "
          "(SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id)",
          {id})
      .get<std::string>();
}

}  // namespace

TEST(RiruduTva, exemple_de_janvier_2026) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // The sale balances at 590000 = 500000 + 90000, and only the 4432 line should reach the return.
  rirudu::creer_ecriture(con, ex, "VE", "2026-01-10", "", "Facture",
                         {L("411", 590000, 0), L("706", 0, 500000), L("4432", 0, 90000)});
  // Dated on the last day of January, with the next entry on 1 February: the two sit on either
  // side of the month's end, so a bound that is off by one day changes the totals below.
  rirudu::creer_ecriture(con, ex, "AC", "2026-01-31", "", "Achat",
                         {L("601", 200000, 0), L("4452", 36000, 0), L("401", 0, 236000)});
  tva(con, ex, "2026-02-01", "4431", 18000);  // next month

  auto dec = rirudu::declaration_tva(con, ex.id, 2026, 1);
  EXPECT_EQ(dec.annee, 2026);
  EXPECT_EQ(dec.mois, 1);
  EXPECT_EQ(dec.collectee, 90000);
  EXPECT_EQ(dec.deductible, 36000);
  // 90000 collected less 36000 deductible leaves 54000 due. A month shows either an amount due or
  // a credit, so credit_tva stays at 0.
  EXPECT_EQ(dec.tva_due, 54000);
  EXPECT_EQ(dec.credit_tva, 0);
  // The detail is keyed by account. A single key here also shows that February's 4431 did not leak
  // into January.
  ASSERT_EQ(dec.collectee_detail.size(), 1u);
  EXPECT_EQ(dec.collectee_detail.at("4432").credit, 90000);
  EXPECT_EQ(dec.collectee_detail.at("4432").intitule, "TVA facturée sur prestations de services");
  ASSERT_EQ(dec.deductible_detail.size(), 1u);
  EXPECT_EQ(dec.deductible_detail.at("4452").debit, 36000);
  // Goes through the JSON conversion as well, since the key names are part of what callers read.
  const nlohmann::json j = dec;
  EXPECT_EQ(j["collectee_detail"]["4432"]["credit"], 90000);
  EXPECT_EQ(j["tva_due"], 54000);

  // Returns the id of the entry it creates, which the following queries use to read the stored
  // rows back.
  const int64_t id = rirudu::centraliser_tva(con, ex, 2026, 1);
  auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {id});
  EXPECT_EQ(e["journal_code"], "OD");
  EXPECT_EQ(e["date"], "2026-01-31");
  EXPECT_EQ(e["piece"], "OD-202601-001");
  EXPECT_EQ(e["libelle"], "Centralisation TVA — Janvier 2026");
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(e["exercice_id"], ex.id);
  // Each VAT account is emptied by a line on its opposite side, then the difference goes to 4441:
  // debit 90000 = credits 36000 + 54000.
  EXPECT_EQ(lignes_de(con, id), "4432:90000:0 4452:0:36000 4441:0:54000");
  auto libelles = con.lignes("SELECT libelle FROM ligne WHERE ecriture_id = ? ORDER BY id", {id});
  EXPECT_EQ(libelles[0]["libelle"], "Centralisation TVA facturée");
  EXPECT_EQ(libelles[1]["libelle"], "Centralisation TVA récupérable");
  EXPECT_EQ(libelles[2]["libelle"], "TVA due (à décaisser DGI)");

  // The centralised month still shows its return, names its entry, and cannot be centralised
  // twice, whatever the status.
  auto apres = rirudu::declaration_tva(con, ex.id, 2026, 1);
  // After centralisation the debit on 4432 cancels the sale's credit, so a plain account balance
  // would give 0. The return keeps 90000 only if it leaves centralisation entries out of the
  // month's VAT.
  EXPECT_EQ(apres.collectee, 90000);
  EXPECT_EQ(apres.deductible, 36000);
  EXPECT_EQ(apres.tva_due, 54000);
  EXPECT_EQ(apres.credit_tva, 0);
  ASSERT_EQ(apres.centralisations.size(), 1u);
  EXPECT_EQ(apres.centralisations[0].id, id);
  EXPECT_EQ(apres.centralisations[0].piece, "OD-202601-001");
  EXPECT_EQ(apres.centralisations[0].date, "2026-01-31");
  EXPECT_FALSE(apres.a_centraliser);
  // Moves the entry from 'brouillard' to 'valide' before the second attempt, so that the refusal
  // is tested on a validated entry too.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
  con.commit();
  // Counted before the refused call so that the check after it can show that no entry was left
  // behind.
  const auto avant = con.valeur("SELECT count(*) FROM ecriture").get<int64_t>();
  try {
    rirudu::centraliser_tva(con, ex, 2026, 1);
    // ADD_FAILURE records the failure without throwing, so the catch below cannot swallow it and
    // the count is still checked.
    ADD_FAILURE() << "deuxième centralisation acceptée";
  } catch (const core::ErreurValidation& err) {
    // Same message as for a month with no VAT at all: once centralised, the month has nothing left
    // to move.
    EXPECT_STREQ(err.what(), "Aucun mouvement de TVA sur ce mois.");
  }
  EXPECT_EQ(con.valeur("SELECT count(*) FROM ecriture").get<int64_t>(), avant);
  // February keeps its own VAT.
  EXPECT_EQ(rirudu::declaration_tva(con, ex.id, 2026, 2).collectee, 18000);
}

// Each case posts its VAT in a fresh dossier, reads the return, then centralises and checks lines
// and date. Expected lines run in ascending account order whatever the posting order, with the
// balancing line last: 4441 on the credit side for VAT due, 4449 on the debit side for a credit.
TEST(RiruduTva, lignes_et_date_de_la_centralisation) {
  struct Cas {
    std::string nom;
    int annee, mois;
    std::vector<std::pair<std::string, int64_t>> tva;  // account, amount
    std::string lignes;
    std::string date;
    int64_t tva_due, credit_tva;
  };
  // In the first case 18000 - 36000 gives a credit of 18000, debited to 4449. Equal amounts need
  // no balancing line, so that entry has two lines only. The dates cover month ends of 28, 29, 30
  // and 31 days, with 2028 as the leap year.
  const std::vector<Cas> cas = {
      {"crédit de TVA",
       2026,
       3,
       {{"4431", 18000}, {"4452", 36000}},
       "4431:18000:0 4452:0:36000 4449:18000:0",
       "2026-03-31",
       0,
       18000},
      {"TVA égales",
       2026,
       4,
       {{"4431", 18000}, {"4452", 18000}},
       "4431:18000:0 4452:0:18000",
       "2026-04-30",
       0,
       0},
      {"déductible seule",
       2026,
       5,
       {{"4452", 36000}, {"4451", 5000}},
       "4451:0:5000 4452:0:36000 4449:41000:0",
       "2026-05-31",
       0,
       41000},
      {"plusieurs comptes 443",
       2026,
       6,
       {{"4432", 900}, {"443", 100}, {"4431", 50}},
       "443:100:0 4431:50:0 4432:900:0 4441:0:1050",
       "2026-06-30",
       1050,
       0},
      {"février", 2026, 2, {{"4431", 1800}}, "4431:1800:0 4441:0:1800", "2026-02-28", 1800, 0},
      {"février bissextile",
       2028,
       2,
       {{"4431", 1800}},
       "4431:1800:0 4441:0:1800",
       "2028-02-29",
       1800,
       0},
      {"décembre", 2026, 12, {{"4431", 1800}}, "4431:1800:0 4441:0:1800", "2026-12-31", 1800, 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = d.con();
    const std::string a = std::to_string(c.annee);
    // The exercise follows the case's year, because the 2028 case would fall outside one fixed on
    // 2026.
    auto ex = exercice(con, a + "-01-01", a + "-12-31");
    // The month is padded to two digits to give an ISO date such as 2026-03-15.
    const std::string jour = fmt::format("{}-{:02d}-15", a, c.mois);
    for (const auto& [compte, montant] : c.tva) tva(con, ex, jour, compte, montant);
    auto dec = rirudu::declaration_tva(con, ex.id, c.annee, c.mois);
    EXPECT_EQ(dec.tva_due, c.tva_due);
    EXPECT_EQ(dec.credit_tva, c.credit_tva);
    const int64_t id = rirudu::centraliser_tva(con, ex, c.annee, c.mois);
    EXPECT_EQ(lignes_de(con, id), c.lignes);
    EXPECT_EQ(con.valeur("SELECT date FROM ecriture WHERE id = ?", {id}), c.date);
  }
}

TEST(RiruduTva, refus) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // January, February and March all carry VAT, so the lock and closed-exercise cases below cannot
  // be refused merely for being empty.
  tva(con, ex, "2026-01-10", "4432", 90000);
  tva(con, ex, "2026-02-10", "4431", 18000);
  tva(con, ex, "2026-03-10", "4432", 90000);
  // The January centralisation would be dated 2026-01-31, the lock date itself, so its refusal
  // shows that the lock includes that day.
  core::db::set_param(con, "date_verrou", "2026-01-31");
  con.commit();
  // Only this copy is marked closed, not the stored exercise, so the refusal has to come from the
  // statut of the object passed in.
  auto clos = ex;
  clos.statut = "cloture";

  struct Cas {
    std::string nom;
    rirudu::Exercice ex;
    int annee, mois;
    std::string message;
  };
  // January 2027 is a valid month outside the exercise and is treated as empty, whereas 0 and 13
  // are rejected as months. The closed case uses February, which has VAT and lies after the lock,
  // so only the closure can stop it.
  const std::vector<Cas> cas = {
      {"mois vide", ex, 2026, 4, "Aucun mouvement de TVA sur ce mois."},
      {"mois hors de l'exercice", ex, 2027, 1, "Aucun mouvement de TVA sur ce mois."},
      {"mois 13", ex, 2026, 13, "Mois invalide."},
      {"mois 0", ex, 2026, 0, "Mois invalide."},
      {"période verrouillée", ex, 2026, 1,
       "Période verrouillée jusqu'au 2026-01-31 : saisie impossible avant cette date "
       "(Paramètres → Verrou mensuel)."},
      {"exercice clôturé", clos, 2026, 2, "Cet exercice est clôturé : saisie impossible."},
  };
  const auto avant = con.valeur("SELECT count(*) FROM ecriture").get<int64_t>();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    try {
      rirudu::centraliser_tva(con, c.ex, c.annee, c.mois);
      ADD_FAILURE() << "acceptée";
    } catch (const core::ErreurValidation& e) {
      // Comparing with a std::string compares the text, not the pointers.
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(con.valeur("SELECT count(*) FROM ecriture").get<int64_t>(), avant);
  }
  auto mars = rirudu::declaration_tva(con, ex.id, 2026, 3);
  EXPECT_EQ(mars.collectee, 90000);
  EXPECT_TRUE(mars.a_centraliser);
  // Reading a return for month 13 does not throw, unlike centraliser_tva: it gives zero totals and
  // no detail.
  auto vide = rirudu::declaration_tva(con, ex.id, 2026, 13);
  EXPECT_EQ(vide.collectee + vide.deductible + vide.tva_due + vide.credit_tva, 0);
  EXPECT_TRUE(vide.collectee_detail.empty());
}

// A year of returns: the credit carried from one month to the next, a credit note alone, a
// month centralised then completed, a month centralised before the one whose credit it uses.
TEST(RiruduTva, mois_successifs_et_credit_reporte) {
  // One step of a scenario. A zero `centraliser` means posting `lignes` on `date`; any other value
  // is the month to centralise, and the date and lines are then unused. Zero can serve as the
  // marker because months start at 1.
  struct Etape {
    std::string date;  // an entry that day, or the centralisation of `centraliser`
    std::vector<LigneSaisie> lignes;
    int centraliser = 0;
    std::string lignes_attendues;  // of the centralisation entry
  };
  // Expected return of one month once all steps have run. In every row, due - credit = collectee -
  // deductible - reporte; for instance 300000 - 50000 - 100000 = 150000 due.
  struct Mois {
    int mois;
    int64_t collectee, deductible, reporte, due, credit;
    size_t centralisations;
    bool a_centraliser;
  };
  struct Cas {
    std::string nom;
    std::vector<Etape> etapes;
    std::vector<Mois> mois;
  };
  const auto ecrire = [](std::string date, std::vector<LigneSaisie> lignes) {
    return Etape{std::move(date), std::move(lignes), 0, ""};
  };
  const auto centraliser = [](int mois, std::string lignes) {
    return Etape{"", {}, mois, std::move(lignes)};
  };
  // The supplier line is the sum of the two amounts, which keeps the entry balanced for any pair.
  const auto achat = [](int64_t ht, int64_t tva) {
    return std::vector<LigneSaisie>{L("601", ht, 0), L("4452", tva, 0), L("401", 0, ht + tva)};
  };
  const auto vente = [](int64_t ht, int64_t tva) {
    return std::vector<LigneSaisie>{L("411", ht + tva, 0), L("701", 0, ht), L("4431", 0, tva)};
  };
  // In the first case May uses only 180000 of April's 1620000 credit, enough to cancel its own
  // VAT, so 4441 gets no line and 1440000 carries on to June. In the last case May is first
  // centralised with 30000 due; centralising April then brings in a credit of 100000, so the
  // second May entry takes the 30000 back from 4441 and charges it to 4449, leaving 70000.
  const std::vector<Cas> cas = {
      {"crédit d'avril imputé en mai",
       {ecrire("2026-04-05", achat(10000000, 1800000)),
        ecrire("2026-04-20", vente(1000000, 180000)),
        centraliser(4, "4431:180000:0 4452:0:1800000 4449:1620000:0"),
        ecrire("2026-05-12", vente(1000000, 180000)),
        centraliser(5, "4431:180000:0 4449:0:180000")},
       {{4, 180000, 1800000, 0, 0, 1620000, 1, false},
        {5, 180000, 0, 1620000, 0, 1440000, 1, false},
        {6, 0, 0, 1440000, 0, 1440000, 0, false}}},
      {"crédit entièrement imputé, le reste dû",
       {ecrire("2026-04-05", achat(555556, 100000)), centraliser(4, "4452:0:100000 4449:100000:0"),
        ecrire("2026-05-05", vente(1666667, 300000)), ecrire("2026-05-06", achat(277778, 50000)),
        centraliser(5, "4431:300000:0 4452:0:50000 4441:0:150000 4449:0:100000")},
       {{5, 300000, 50000, 100000, 150000, 0, 1, false}, {6, 0, 0, 0, 0, 0, 0, false}}},
      {"avoir seul dans le mois",
       {ecrire("2026-03-10", {L("701", 100000, 0), L("4431", 18000, 0), L("411", 0, 118000)}),
        centraliser(3, "4431:0:18000 4449:18000:0")},
       {{3, -18000, 0, 0, 0, 18000, 1, false}, {4, 0, 0, 18000, 0, 18000, 0, false}}},
      {"vente ajoutée à un mois centralisé",
       {ecrire("2026-01-10", vente(100000, 18000)), centraliser(1, "4431:18000:0 4441:0:18000"),
        ecrire("2026-01-20", vente(50000, 9000))},
       {{1, 27000, 0, 0, 27000, 0, 1, true}}},
      {"vente ajoutée à un mois centralisé, puis complément",
       {ecrire("2026-01-10", vente(100000, 18000)), centraliser(1, "4431:18000:0 4441:0:18000"),
        ecrire("2026-01-20", vente(50000, 9000)), centraliser(1, "4431:9000:0 4441:0:9000")},
       {{1, 27000, 0, 0, 27000, 0, 2, false}}},
      {"mai centralisé avant avril, puis corrigé",
       {ecrire("2026-04-05", achat(555556, 100000)), ecrire("2026-05-05", vente(166667, 30000)),
        centraliser(5, "4431:30000:0 4441:0:30000"), centraliser(4, "4452:0:100000 4449:100000:0"),
        centraliser(5, "4441:30000:0 4449:0:30000")},
       {{4, 0, 100000, 0, 0, 100000, 1, false}, {5, 30000, 0, 100000, 0, 70000, 2, false}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    // Steps run in the listed order, which matters: the last case depends on May being centralised
    // before April.
    for (const auto& e : c.etapes) {
      if (e.centraliser == 0) {
        // Sales and purchases are posted in OD, the journal centralisation entries also use, so
        // the journal alone cannot tell the two apart.
        rirudu::creer_ecriture(con, ex, "OD", e.date, "", "opération", e.lignes);
        continue;
      }
      const int64_t id = rirudu::centraliser_tva(con, ex, 2026, e.centraliser);
      EXPECT_EQ(lignes_de(con, id), e.lignes_attendues) << "mois " << e.centraliser;
    }
    // One return per month with January at index 0. The size is asserted because the loop below
    // indexes with the month minus one.
    const auto annee = rirudu::declarations_tva(con, ex);
    ASSERT_EQ(annee.size(), 12u);
    for (const auto& m : c.mois) {
      SCOPED_TRACE("mois " + std::to_string(m.mois));
      const auto dec = rirudu::declaration_tva(con, ex.id, 2026, m.mois);
      EXPECT_EQ(dec.collectee, m.collectee);
      EXPECT_EQ(dec.deductible, m.deductible);
      EXPECT_EQ(dec.credit_reporte, m.reporte);
      EXPECT_EQ(dec.tva_due, m.due);
      EXPECT_EQ(dec.credit_tva, m.credit);
      EXPECT_EQ(dec.centralisations.size(), m.centralisations);
      EXPECT_EQ(dec.a_centraliser, m.a_centraliser);
      // The yearly list must agree with the single-month call on everything the JSON form
      // contains, details included.
      EXPECT_EQ(nlohmann::json(annee[m.mois - 1]), nlohmann::json(dec));
    }
  }
}

// The year's own VAT leaves out the opening entry and the centralisation entries, and an
// entry only labelled like one in another journal still counts.
TEST(RiruduTva, tva_de_l_exercice) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // The opening entry brings in 7000 of collected VAT and a 5000 credit on 4449, balanced by 2000
  // on 101.
  rirudu::creer_ecriture(con, ex, "AN", "2026-01-01", "", "À-nouveaux",
                         {L("4431", 0, 7000), L("4449", 5000, 0), L("101", 2000, 0)});
  tva(con, ex, "2026-01-10", "4431", 18000);
  tva(con, ex, "2026-02-10", "4452", 36000);
  // January's entry debits 4431 for 25000, opening VAT included. If it counted, the year's
  // collected VAT would fall far below the 18180 expected.
  rirudu::centraliser_tva(con, ex, 2026, 1);
  rirudu::centraliser_tva(con, ex, 2026, 2);
  // Carries the label of a centralisation but sits in VE, so its 180 counts: 18000 + 180 = 18180.
  rirudu::creer_ecriture(con, ex, "VE", "2026-03-10", "", "Centralisation TVA — Mars 2026",
                         {L("411", 1180, 0), L("4431", 0, 180), L("701", 0, 1000)});
  const auto t = rirudu::tva_exercice(con, ex.id);
  EXPECT_EQ(t.collectee, 18180);
  EXPECT_EQ(t.deductible, 36000);
  // January took the opening VAT and the carried credit in.
  const auto janvier = rirudu::declaration_tva(con, ex.id, 2026, 1);
  // 7000 from the opening entry plus 18000 from the January sale makes 25000; less the 5000
  // carried on 4449, 20000 is due.
  EXPECT_EQ(janvier.collectee, 25000);
  EXPECT_EQ(janvier.credit_reporte, 5000);
  EXPECT_EQ(janvier.tva_due, 20000);
}
