// Third parties, lettering of lines and the aged balance.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/rirudu.hpp"

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;
using test::L;
using test::refus;

namespace {

// The commit leaves the connection without an open transaction, which later checks on
// en_transaction rely on.
int64_t tiers(core::db::Connexion& con, const std::string& nom,
              const std::string& type = "client") {
  const int64_t id = rirudu::creer_tiers(con, type, {nom, "", "", "", ""});
  con.commit();
  return id;
}

// Posts a two-line entry and returns the id of its first line.
int64_t poster(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
               const LigneSaisie& premiere, const LigneSaisie& seconde) {
  // The two lines must balance, otherwise the engine throws and the calling test fails.
  const int64_t e = rirudu::creer_ecriture(con, ex, "OD", date, "", "op", {premiere, seconde});
  // Lines are inserted in the order given, so the smallest id is that of `premiere`. Callers must
  // therefore put the line they want to letter first.
  return con.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
}
// A customer invoice (411 debit first) and a payment (411 credit first): the id of the 411 line.
int64_t facture(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
                int64_t montant, std::optional<int64_t> client) {
  // Only the 411 line carries the third party. With an empty `client`, the line belongs to nobody.
  return poster(con, ex, date, L("411", montant, 0, client), L("701", 0, montant));
}
int64_t reglement(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
                  int64_t montant, std::optional<int64_t> client) {
  // The sides are reversed compared with an invoice, but the 411 line still comes first, since its
  // id is the one returned.
  return poster(con, ex, date, L("411", 0, montant, client), L("521", montant, 0));
}

// The raw JSON value is returned so that a line without a code can be tested for null, which a
// conversion to a string would not allow.
nlohmann::json lettre(core::db::Connexion& con, int64_t ligne_id) {
  return con.valeur("SELECT lettre FROM ligne WHERE id = ?", {ligne_id});
}

}  // namespace

TEST(Lettrage, LettreSuivante) {
  struct Cas {
    std::optional<std::string> derniere;
    std::string attendue;
  };
  // The last letter moves forward, and after Z it returns to A while the first letter advances: AZ
  // gives BA, MZ gives NA. With no previous code the sequence starts at AA.
  const std::vector<Cas> cas = {
      {std::nullopt, "AA"}, {"", "AA"},   {"AA", "AB"}, {"AY", "AZ"}, {"AZ", "BA"},
      {"BA", "BB"},         {"MZ", "NA"}, {"ZY", "ZZ"}, {"ZZ", "[A"},
  };
  for (const auto& c : cas) {
    // The view points into c.derniere, which outlives the call. The missing value is passed on as
    // such and not turned into an empty text.
    const std::optional<std::string_view> d =
        c.derniere ? std::optional<std::string_view>(*c.derniere) : std::nullopt;
    EXPECT_EQ(rirudu::_lettre_suivante(d), c.attendue) << c.derniere.value_or("(aucune)");
  }
}

TEST(Lettrage, TroisLignesUnCode) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  // The invoice is settled in two parts: 300 000 + 290 000 = 590 000.
  const int64_t f = facture(con, ex, "2026-01-15", 590'000, client);
  const int64_t r1 = reglement(con, ex, "2026-02-01", 300'000, client);
  const int64_t r2 = reglement(con, ex, "2026-03-01", 290'000, client);
  EXPECT_EQ(rirudu::lettrer(con, {f, r1, r2}), "AA");
  EXPECT_FALSE(con.en_transaction());
  for (int64_t id : {f, r1, r2}) EXPECT_EQ(lettre(con, id), "AA");
  // Exactly three lines carry a code, so the 701 and 521 lines of the same entries were left
  // alone.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne WHERE lettre IS NOT NULL"), 3);
}

TEST(Lettrage, CodesSurToutLeDossier) {
  test::DossierTemp d;
  auto con = d.con();
  auto e2026 = exercice(con, "2026-01-01", "2026-12-31");
  auto e2027 = exercice(con, "2027-01-01", "2027-12-31");
  const int64_t client = tiers(con, "Awa");
  // Lines of two years, a validated entry and a draft, no third party on some.
  const int64_t a = facture(con, e2026, "2026-12-01", 1000, client);
  const int64_t b = reglement(con, e2027, "2027-01-10", 1000, client);
  // Validation protects an entry from being changed, but its lines can still be lettered.
  con.executer(
      "UPDATE ecriture SET statut = 'valide' WHERE id = (SELECT ecriture_id FROM ligne WHERE id = "
      "?)",
      {a});
  con.commit();
  // The invoice is from December 2026 and the payment from January 2027: lettering crosses fiscal
  // years, and the codes form one series for the whole file.
  EXPECT_EQ(rirudu::lettrer(con, {a, b}), "AA");
  const int64_t c = facture(con, e2027, "2027-02-01", 500, std::nullopt);
  const int64_t dd = reglement(con, e2027, "2027-02-02", 500, std::nullopt);
  EXPECT_EQ(rirudu::lettrer(con, {c, dd}), "AB");  // lines without a third party go together
  // Undoing the greatest code lets the sequence go down; after AZ comes BA.
  rirudu::delettrer(con, "AB");
  // AB is given again because the next code follows the greatest one still in use, here AA.
  EXPECT_EQ(rirudu::lettrer(con, {c, dd}), "AB");
  // Writing AZ directly brings the series to the point where the first letter must change, without
  // making all the letterings in between.
  con.executer("UPDATE ligne SET lettre = 'AZ' WHERE id IN (?, ?)", {c, dd});
  con.commit();
  const int64_t e = facture(con, e2027, "2027-03-01", 70, client);
  const int64_t f = reglement(con, e2027, "2027-03-02", 70, client);
  // The payment is given before the invoice: the order of the ids does not matter.
  EXPECT_EQ(rirudu::lettrer(con, {f, e}), "BA");
}

TEST(Lettrage, RefusDansLOrdreSansRienEcrire) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t awa = tiers(con, "Awa");
  const int64_t bema = tiers(con, "Béma");
  const int64_t fa = facture(con, ex, "2026-01-10", 1000, awa);
  const int64_t ra = reglement(con, ex, "2026-01-20", 1000, awa);
  const int64_t rb = reglement(con, ex, "2026-01-21", 1000, bema);
  const int64_t rs = reglement(con, ex, "2026-01-22", 1000, std::nullopt);
  const int64_t ra2 = reglement(con, ex, "2026-01-23", 400, awa);
  const int64_t fl = facture(con, ex, "2026-02-01", 250, awa);
  const int64_t rl = reglement(con, ex, "2026-02-02", 250, awa);
  // This pair takes the code AA and serves as the already lettered lines in the cases below.
  rirudu::lettrer(con, {fl, rl});

  struct Cas {
    std::vector<int64_t> ids;
    std::string message;
  };
  // The cases fix the order of the checks: number of lines, existence, existing code, third party,
  // then balance. The same id given twice counts as missing, since two ids match only one row.
  // {fa, rl} is also unbalanced, 1000 against 250, but the existing code is reported first.
  const std::vector<Cas> cas = {
      {{}, "Sélectionnez au moins deux lignes à lettrer."},
      {{fa}, "Sélectionnez au moins deux lignes à lettrer."},
      {{fa, 999'999}, "Lignes introuvables."},
      {{fa, fa}, "Lignes introuvables."},
      {{fl, 999'999}, "Lignes introuvables."},  // the unknown id is reported first
      {{fa, rl}, "Certaines lignes sont déjà lettrées."},
      {{fa, rb}, "Le lettrage se fait tiers par tiers."},  // balanced, two customers
      {{fa, rs}, "Le lettrage se fait tiers par tiers."},  // a customer and no third party
      {{fa, ra2}, "La sélection n'est pas équilibrée (débit ≠ crédit)."},
      {{fa, ra, ra2}, "La sélection n'est pas équilibrée (débit ≠ crédit)."},
  };
  // A copy of every line and its code, to show after the loop that no refusal changed one.
  const auto avant = con.lignes("SELECT id, lettre FROM ligne ORDER BY id");
  for (const auto& c : cas) {
    EXPECT_EQ(refus([&] { rirudu::lettrer(con, c.ids); }), c.message) << c.ids.size();
    EXPECT_FALSE(con.en_transaction());
  }
  EXPECT_EQ(con.lignes("SELECT id, lettre FROM ligne ORDER BY id"), avant);
  // The refused calls used up no code: the next one after AA is still AB.
  EXPECT_EQ(rirudu::lettrer(con, {ra, fa}), "AB");
}

// Two invoices of 100 000 compete for one payment of that amount, while the 50 000 pair has no
// rival.
TEST(Lettrage, AutomatiqueParPairesDeMemeMontant) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  const int64_t autre = tiers(con, "Autre client");
  const int64_t f1 = facture(con, ex, "2026-01-05", 100'000, client);
  const int64_t f2 = facture(con, ex, "2026-01-06", 100'000, client);
  const int64_t f3 = facture(con, ex, "2026-01-07", 50'000, client);
  const int64_t r1 = reglement(con, ex, "2026-02-01", 100'000, client);
  const int64_t r2 = reglement(con, ex, "2026-02-02", 50'000, client);
  // Same amount, but another customer, or a draft of another account prefix: untouched.
  const int64_t x = reglement(con, ex, "2026-02-03", 100'000, autre);
  // This line has the same customer and an amount present on 411, but its account is outside the
  // prefix asked for.
  const int64_t y = poster(con, ex, "2026-02-04", L("401", 0, 50'000, client), L("601", 50'000, 0));

  // Each payment takes the invoice of its amount nearest in date: the second 100 000 one.
  EXPECT_EQ(rirudu::lettrage_auto(con, ex.id, "411", client), 2);
  EXPECT_EQ(lettre(con, f2), "AA");
  EXPECT_EQ(lettre(con, r1), "AA");
  EXPECT_EQ(lettre(con, f3), "AB");
  EXPECT_EQ(lettre(con, r2), "AB");
  // The first invoice keeps no code: its only possible partner went to the other one.
  EXPECT_TRUE(lettre(con, f1).is_null());
  EXPECT_TRUE(lettre(con, x).is_null());
  EXPECT_TRUE(lettre(con, y).is_null());
  EXPECT_EQ(rirudu::lettrage_auto(con, ex.id, "411", client), 0);  // nothing left to pair
  EXPECT_FALSE(con.en_transaction());
}

TEST(Lettrage, References) {
  struct Cas {
    std::string texte;
    std::vector<std::string> refs;
  };
  // References are put in capitals, and plain numbers lose their leading zeros: 0001234 becomes
  // 1234, and 000 becomes 0. Full dates and lone years such as 2026 or 1999 are dropped, otherwise
  // unrelated labels would match on them. A number of two digits is too short, so 12 is ignored
  // and 123 kept. A word without digits is no reference.
  const std::vector<Cas> cas = {
      {"CHQ 0001234", {"1234"}},
      {"Règlement facture FA-2026-015.", {"FA-2026-015"}},
      {"Avoir sur fa-2026-015 du 15/06/2026", {"FA-2026-015"}},
      {"VIR 2026 Tavrel", {}},
      {"Cotisation 1999", {}},
      {"le 2026-01-15, pièce VE-202601-003", {"VE-202601-003"}},
      {"n°12 et n°123", {"123"}},
      {"000 et ABC", {"0"}},
      {"", {}},
  };
  for (const auto& c : cas) EXPECT_EQ(rirudu::references(c.texte), c.refs) << c.texte;
  // Both labels reduce to 12345 once the leading zeros are gone, so a number typed in two ways
  // still matches.
  EXPECT_TRUE(rirudu::reference_commune(rirudu::references("Chèque n°0012345"),
                                        rirudu::references("CHQ 12345")));
  // References are compared whole: sharing the prefix FA is not enough.
  EXPECT_FALSE(
      rirudu::reference_commune(rirudu::references("FA-015"), rirudu::references("FA-016")));
}

TEST(Lettrage, Apparier) {
  using A = rirudu::Appariable;
  struct Cas {
    std::string nom;
    // Each element holds an id, a day number, an amount and its references.
    std::vector<A> a, b;
    // The greatest distance in days allowed between the two elements; INT64_MAX removes the limit.
    int64_t fenetre;
    // When true, a pair needs a shared reference, and the same day and amount are not enough.
    bool reference_exigee;
    std::vector<std::pair<int64_t, int64_t>> paires;
  };
  // The distance decides first: day 97 beats day 90 for an element on day 100. At 3 days on either
  // side, a shared reference wins, then the older element. A reference does not make up for
  // distance, so day 99 beats day 103 even when the latter shares one. The closest pair is made
  // first over both lists: 104 with 105 is taken before 100 with 105. A window of 30 excludes day
  // 131, which is 31 away.
  const std::vector<Cas> cas = {
      {"la plus proche",
       {{1, 100, 50, {}}},
       {{10, 90, 50, {}}, {11, 97, 50, {}}},
       30,
       false,
       {{1, 11}}},
      {"à distance égale, la plus ancienne",
       {{1, 100, 50, {}}},
       {{10, 103, 50, {}}, {11, 97, 50, {}}},
       30,
       false,
       {{1, 11}}},
      {"à distance égale, la référence commune",
       {{1, 100, 50, {"FA-1"}}},
       {{10, 97, 50, {}}, {11, 103, 50, {"FA-1"}}},
       30,
       false,
       {{1, 11}}},
      {"la distance avant la référence",
       {{1, 100, 50, {"FA-1"}}},
       {{10, 99, 50, {}}, {11, 103, 50, {"FA-1"}}},
       30,
       false,
       {{1, 10}}},
      {"hors de la fenêtre", {{1, 100, 50, {}}}, {{10, 131, 50, {}}}, 30, false, {}},
      {"autre montant", {{1, 100, 50, {}}}, {{10, 100, 51, {}}}, 30, false, {}},
      {"référence exigée",
       {{1, 100, 50, {}}, {2, 100, 50, {"X12"}}},
       {{10, 100, 50, {}}, {11, 200, 50, {"X12"}}},
       INT64_MAX,
       true,
       {{2, 11}}},
      {"chaque élément une fois",
       {{1, 100, 50, {}}, {2, 101, 50, {}}},
       {{10, 100, 50, {}}},
       5,
       false,
       {{1, 10}}},
      {"la paire la plus proche d'abord",
       {{1, 100, 50, {}}, {2, 104, 50, {}}},
       {{10, 105, 50, {}}},
       10,
       false,
       {{2, 10}}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(rirudu::apparier(c.a, c.b, c.fenetre, c.reference_exigee), c.paires) << c.nom;
}

TEST(Lettrage, ReferenceAvantMontantEtDate) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  // The label goes on the 411 line, where the matching looks for references. The other account is
  // chosen from the side that has an amount.
  const auto ligne = [&](const std::string& date, int64_t debit, int64_t credit,
                         const std::string& libelle) {
    const auto tiers_ligne = L("411", debit, credit, client, libelle);
    const auto autre = debit > 0 ? L("701", 0, debit) : L("521", credit, 0);
    return poster(con, ex, date, tiers_ligne, autre);
  };
  // The four amounts are equal, so the amount cannot tell the pairs apart. The August payment is
  // 85 days from the May invoice and 54 from the June one, yet it must go to May, which it names.
  const int64_t mai = ligne("2026-05-12", 100'000, 0, "Facture FA-2026-005");
  const int64_t juin = ligne("2026-06-12", 100'000, 0, "Facture FA-2026-006");
  const int64_t avoir = ligne("2026-06-20", 0, 100'000, "Avoir sur FA-2026-006");
  const int64_t aout = ligne("2026-08-05", 0, 100'000, "Règlement FA-2026-005");
  EXPECT_EQ(rirudu::lettrage_auto(con, ex.id, "411", client), 2);
  EXPECT_EQ(lettre(con, juin), lettre(con, avoir));
  EXPECT_EQ(lettre(con, mai), lettre(con, aout));
  // Two separate codes are needed: equal ones would mean the four lines had been lettered as a
  // single group.
  EXPECT_NE(lettre(con, mai), lettre(con, juin));
  // Without this check the comparisons between partners could hold on two nulls, that is, on lines
  // never lettered.
  EXPECT_FALSE(lettre(con, mai).is_null());
}

TEST(Lettrage, PropositionsDeGroupes) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  // One payment for two invoices; an invoice less its credit note and its payment; a lone
  // invoice whose payment is short.
  const int64_t f1 = facture(con, ex, "2026-01-10", 300'000, client);
  const int64_t f2 = facture(con, ex, "2026-01-20", 200'000, client);
  const int64_t r = reglement(con, ex, "2026-02-05", 500'000, client);
  const int64_t f3 = facture(con, ex, "2026-03-01", 118'000, client);
  const int64_t avoir = reglement(con, ex, "2026-03-05", 18'000, client);
  const int64_t r3 = reglement(con, ex, "2026-03-30", 100'000, client);
  facture(con, ex, "2026-04-01", 70'000, client);
  reglement(con, ex, "2026-04-30", 60'000, client);

  // No invoice has the amount of a single payment, so matching by pairs finds nothing and leaves
  // every line for the proposals.
  EXPECT_EQ(rirudu::lettrage_auto(con, ex.id, "411", client), 0);
  const auto groupes = rirudu::propositions_lettrage(con, ex.id, "411", client);
  // Only the ids are kept, group by group, so that the composition and the order can be compared
  // in one go.
  std::vector<std::vector<int64_t>> ids;
  for (const auto& g : groupes) {
    ids.emplace_back();
    for (const auto& l : g) ids.back().push_back(l.id);
  }
  EXPECT_EQ(ids, (std::vector<std::vector<int64_t>>{{f1, f2, r}, {f3, avoir, r3}}));
  for (const auto& g : groupes) {
    std::vector<int64_t> lignes;
    for (const auto& l : g) lignes.push_back(l.id);
    // Lettering throws on an unbalanced or mixed selection, so this also checks that each proposal
    // can be accepted as it is.
    rirudu::lettrer(con, lignes);
  }
  EXPECT_TRUE(rirudu::propositions_lettrage(con, ex.id, "411", client).empty());
  // What is left balances once the missing 10 000 arrive: all of it is proposed.
  reglement(con, ex, "2026-05-10", 10'000, client);
  const auto reste = rirudu::propositions_lettrage(con, ex.id, "411", client);
  ASSERT_EQ(reste.size(), 1u);
  EXPECT_EQ(reste[0].size(), 3u);
}

TEST(Lettrage, DelettrerRouvreToutesLesLignes) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  const int64_t f = facture(con, ex, "2026-03-15", 590'000, client);
  const int64_t r1 = reglement(con, ex, "2026-05-20", 300'000, client);
  const int64_t r2 = reglement(con, ex, "2026-06-10", 290'000, client);
  const int64_t f2 = facture(con, ex, "2026-04-01", 10, client);
  const int64_t r3 = reglement(con, ex, "2026-04-02", 10, client);
  facture(con, ex, "2026-06-20", 100'000, client);  // stays open throughout
  rirudu::lettrer(con, {f, r1, r2});
  rirudu::lettrer(con, {f2, r3});
  // While the two groups are lettered, only the June invoice of 100 000 counts. It is 10 days old
  // on 30 June, hence b0.
  const nlohmann::json lettre_avant = rirudu::balance_agee(con, ex.id, "411", "2026-06-30").rows;
  EXPECT_EQ(lettre_avant, (nlohmann::json{{{"tiers", "Tavrel"},
                                           {"tiers_id", client},
                                           {"total", 100'000},
                                           {"b0", 100'000},
                                           {"b30", 0},
                                           {"b60", 0},
                                           {"b90", 0}}}));

  // A code carried by no line is accepted without error and changes nothing: the 3 + 2 lettered
  // lines are still there.
  rirudu::delettrer(con, "ZZ");  // a code that no line carries
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne WHERE lettre IS NOT NULL"), 5);
  rirudu::delettrer(con, "AA");
  EXPECT_FALSE(con.en_transaction());
  for (int64_t id : {f, r1, r2}) EXPECT_TRUE(lettre(con, id).is_null());
  // Lines under another code must keep it.
  EXPECT_EQ(lettre(con, f2), "AB");
  EXPECT_EQ(lettre(con, r3), "AB");
  // The three lines are open again: the payments settle the March invoice, and what stays
  // open is the June one, 10 days old.
  const nlohmann::json apres = rirudu::balance_agee(con, ex.id, "411", "2026-06-30").rows;
  // The rows are the same although three more lines are now counted: the payments of 590 000
  // absorb the March invoice of the same amount.
  EXPECT_EQ(apres, lettre_avant);
  rirudu::delettrer(con, "AB");
  // With AB undone as well, the payments of 590 010 cover the two oldest invoices, 590 000 and 10,
  // so the June invoice still stands alone.
  EXPECT_EQ(rirudu::balance_agee(con, ex.id, "411", "2026-06-30").rows[0].b0, 100'000);
}

// Each case posts one invoice of 118 000 and checks that the whole amount falls in a single
// bracket. The dates stand on both sides of each limit: 30 days is still b0 and 31 is b30, 60 is
// b30 and 61 is b60, 90 is b60 and 91 is b90. An invoice dated after the reference day counts as
// not yet aged.
TEST(BalanceAgee, Tranches) {
  struct Cas {
    std::string date;
    std::string tranche;
  };
  // Reference 2026-06-30.
  const std::vector<Cas> cas = {
      {"2026-07-15", "b0"},                         // after the reference date
      {"2026-06-30", "b0"},  {"2026-05-31", "b0"},  // 30 days
      {"2026-05-30", "b30"},                        // 31 days
      {"2026-05-01", "b30"},                        // 60 days
      {"2026-04-30", "b60"},                        // 61 days
      {"2026-04-01", "b60"},                        // 90 days
      {"2026-03-31", "b90"},                        // 91 days
      {"2026-01-01", "b90"},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    const int64_t client = tiers(con, "Tavrel");
    facture(con, ex, c.date, 118'000, client);
    auto b = rirudu::balance_agee(con, ex.id, "411", "2026-06-30");
    ASSERT_EQ(b.rows.size(), 1u) << c.date;
    const nlohmann::json row = b.rows[0];
    for (const std::string t : {"b0", "b30", "b60", "b90"})
      EXPECT_EQ(row[t], t == c.tranche ? 118'000 : 0) << c.date << " " << t;
    EXPECT_EQ(row["total"], 118'000);
    // There is only one row, so the totals must show the same amount in the same bracket.
    EXPECT_EQ(nlohmann::json(b.totaux)[c.tranche], 118'000) << c.date;
  }
}

TEST(BalanceAgee, LesReglementsSoldentLesPlusAnciennes) {
  struct Ligne {
    std::string date;
    int64_t debit, credit;
  };
  struct Cas {
    std::string nom;
    std::string prefixe;
    std::vector<Ligne> lignes;
    // The order of the figures matters, as the row is compared with them as one vector.
    std::vector<int64_t> tranches;  // total, b0, b30, b60, b90; empty: no row
  };
  // Reference 2026-06-19.
  std::vector<Ligne> acomptes;  // invoiced on the 12th, the previous invoice paid on the 5th
  // Six invoices and five payments leave 1 000 000 open. Since payments settle the oldest first,
  // what remains is the invoice of 12 June, 7 days old at the reference date, and not an amount of
  // January.
  for (int m = 1; m <= 6; ++m) {
    // The month is padded to two digits to give an ISO date.
    acomptes.push_back({fmt::format("2026-{:02d}-12", m), 1'000'000, 0});
    if (m > 1) acomptes.push_back({fmt::format("2026-{:02d}-05", m), 0, 1'000'000});
  }
  // Partial payment: 200 000 goes against the January invoice, leaving 300 000 at 160 days (b90)
  // and the May one whole at 49 days (b30). Overpayment: 100 000 - 80 000 - 50 000 leaves -30 000,
  // dated by the last payment, 70 days old (b60). For the supplier the signs are reversed: 1 000
  // 000 paid covers the 900 000 and 100 000 of the second invoice, leaving -500 000 at 60 days
  // (b30).
  const std::vector<Cas> cas = {
      {"client qui paie la facture précédente", "411", acomptes, {1'000'000, 1'000'000, 0, 0, 0}},
      {"règlement partiel de la plus ancienne",
       "411",
       {{"2026-01-10", 500'000, 0}, {"2026-05-01", 300'000, 0}, {"2026-06-10", 0, 200'000}},
       {600'000, 0, 300'000, 0, 300'000}},
      {"acompte avant la facture",
       "411",
       {{"2026-06-15", 0, 400'000}, {"2026-02-01", 100'000, 0}},
       {-300'000, -300'000, 0, 0, 0}},
      {"trop payé : le dernier règlement reste",
       "411",
       {{"2026-01-05", 100'000, 0}, {"2026-03-01", 0, 80'000}, {"2026-04-10", 0, 50'000}},
       {-30'000, 0, 0, -30'000, 0}},
      {"fournisseur payé en acomptes",
       "401",
       {{"2026-01-15", 0, 900'000}, {"2026-04-20", 0, 600'000}, {"2026-05-02", 1'000'000, 0}},
       {-500'000, 0, -500'000, 0, 0}},
      {"soldé", "411", {{"2026-01-05", 100'000, 0}, {"2026-06-01", 0, 100'000}}, {}},
  };
  for (const auto& c : cas) {
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    // The type of the third party follows the account: 401 needs a supplier, 411 a customer.
    const int64_t t = tiers(con, "Tavrel", c.prefixe == "401" ? "fournisseur" : "client");
    for (const auto& l : c.lignes) {
      const auto tiers_ligne = L(c.prefixe, l.debit, l.credit, t);
      const auto autre = l.debit > 0 ? L("701", 0, l.debit) : L("521", l.credit, 0);
      poster(con, ex, l.date, tiers_ligne, autre);
    }
    const auto b = rirudu::balance_agee(con, ex.id, c.prefixe, "2026-06-19");
    // A third party whose lines cancel out gets no row at all, rather than a row of zeros.
    if (c.tranches.empty()) {
      EXPECT_TRUE(b.rows.empty()) << c.nom;
      continue;
    }
    ASSERT_EQ(b.rows.size(), 1u) << c.nom;
    const auto& r = b.rows[0];
    EXPECT_EQ((std::vector<int64_t>{r.total, r.b0, r.b30, r.b60, r.b90}), c.tranches) << c.nom;
    // The brackets must add up to the total, including when the balance is negative.
    EXPECT_EQ(r.b0 + r.b30 + r.b60 + r.b90, r.total) << c.nom;
  }
}

TEST(BalanceAgee, RegroupementOrdreEtTotaux) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  auto autre_ex = exercice(con, "2025-01-01", "2025-12-31");
  // Names are created out of order on purpose. The rows come back in byte order: "(" first, then
  // capitals, then lower case, then the accented É.
  const int64_t zeta = tiers(con, "Zeta");
  const int64_t alpha1 = tiers(con, "alpha");
  const int64_t alpha2 = tiers(con, "alpha");  // same name: one row
  const int64_t emile = tiers(con, "Émile");
  // The invoice and the payment of 999 cancel out, so this customer must not appear.
  const int64_t solde_nul = tiers(con, "Bintou");
  facture(con, ex, "2026-06-20", 1000, zeta);
  facture(con, ex, "2026-03-01", 300, alpha1);
  facture(con, ex, "2026-06-01", 200, alpha2);
  // This payment reduces the June invoice of the same customer from 200 to 150. It does not touch
  // the older 300 of the other one with the same name: settlement is done for each third party
  // before the rows are merged by name.
  reglement(con, ex, "2026-06-25", 50, alpha2);
  facture(con, ex, "2026-01-10", 40, emile);
  facture(con, ex, "2026-05-01", 700, std::nullopt);
  facture(con, ex, "2026-02-01", 999, solde_nul);
  reglement(con, ex, "2026-06-01", 999, solde_nul);
  // Not counted: lettered lines, another prefix, another fiscal year. The rows name their third
  // party, but not a name two of them share, nor the lines without one.
  const int64_t fl = facture(con, ex, "2026-01-02", 5000, zeta);
  const int64_t rl = reglement(con, ex, "2026-01-03", 5000, zeta);
  rirudu::lettrer(con, {fl, rl});
  poster(con, ex, "2026-06-01", L("401", 0, 8000, zeta), L("601", 8000, 0));
  facture(con, autre_ex, "2025-12-01", 6000, zeta);

  auto b = rirudu::balance_agee(con, ex.id, "411", "2026-06-30");
  // Whole rows are compared as JSON, so a wrong name or id shows up as well as a wrong amount.
  std::vector<nlohmann::json> rows(b.rows.begin(), b.rows.end());
  // An id of 0 means that the row stands for no single third party: lines without one, or two
  // customers named alpha. The alpha row adds 300 from March, 121 days old, and 150 from June.
  const std::vector<nlohmann::json> attendues = {
      {{"tiers", "(sans tiers)"},
       {"tiers_id", 0},
       {"total", 700},
       {"b0", 0},
       {"b30", 700},
       {"b60", 0},
       {"b90", 0}},
      {{"tiers", "Zeta"},
       {"tiers_id", zeta},
       {"total", 1000},
       {"b0", 1000},
       {"b30", 0},
       {"b60", 0},
       {"b90", 0}},
      {{"tiers", "alpha"},
       {"tiers_id", 0},
       {"total", 450},
       {"b0", 150},
       {"b30", 0},
       {"b60", 0},
       {"b90", 300}},
      {{"tiers", "Émile"},
       {"tiers_id", emile},
       {"total", 40},
       {"b0", 0},
       {"b30", 0},
       {"b60", 0},
       {"b90", 40}},
  };
  EXPECT_EQ(rows, attendues);
  // The totals are sums over the rows: 700 + 1000 + 450 + 40 = 2190, with 1000 + 150 in b0 and 300
  // + 40 in b90.
  EXPECT_EQ(
      nlohmann::json(b.totaux),
      (nlohmann::json{{"total", 2190}, {"b0", 1150}, {"b30", 700}, {"b60", 0}, {"b90", 340}}));

  // Suppliers: negative balances.
  auto f = rirudu::balance_agee(con, ex.id, "401", "2026-06-30");
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_EQ(f.rows[0].b0, -8000);
  EXPECT_EQ(f.totaux.total, -8000);

  // The reference date must be in ISO form; the message repeats the text received.
  EXPECT_EQ(refus([&] { rirudu::balance_agee(con, ex.id, "411", "30/06/2026"); }),
            "Date de référence invalide : 30/06/2026.");
}

TEST(Tiers, CodesParType) {
  test::DossierTemp d;
  auto con = d.con();
  // Each type has its own letter, C, F or T, and its own series starting at 001.
  EXPECT_EQ(rirudu::code_tiers(con, "client"), "C001");
  EXPECT_EQ(rirudu::code_tiers(con, "fournisseur"), "F001");
  EXPECT_EQ(rirudu::code_tiers(con, "autre"), "T001");
  // Eleven suppliers take F001 to F011. Their names look like codes, F0 to F10, but must not
  // influence the numbering.
  for (int i = 0; i < 11; ++i) tiers(con, "F" + std::to_string(i), "fournisseur");
  EXPECT_EQ(rirudu::code_tiers(con, "fournisseur"), "F012");
  const int64_t id = tiers(con, "  Douze  ", "fournisseur");
  auto t = con.ligne("SELECT code, type, nom, actif FROM tiers WHERE id = ?", {id});
  EXPECT_EQ((*t)["code"], "F012");
  // The spaces around the name are removed before it is stored.
  EXPECT_EQ((*t)["nom"], "Douze");
  EXPECT_EQ((*t)["actif"], 1);
  EXPECT_EQ(rirudu::code_tiers(con, "client"), "C001");
  // The codes are inserted without padding, C1 to C999, and are still read as numbers. Past 999
  // the code simply gets longer.
  for (int i = 1; i <= 999; ++i)
    con.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', 'c')",
                 {"C" + std::to_string(i)});
  con.commit();
  EXPECT_EQ(rirudu::code_tiers(con, "client"), "C1000");

  // Taken before the refusals, to show afterwards that none of them added a third party.
  const auto nombre = con.valeur("SELECT COUNT(*) FROM tiers");
  EXPECT_EQ(refus([&] {
              rirudu::creer_tiers(con, "banque", {"Nom", "", "", "", ""});
            }),
            "Type de tiers inconnu : choisissez client, fournisseur ou autre.");
  EXPECT_EQ(refus([&] {
              rirudu::creer_tiers(con, "", {"Nom", "", "", "", ""});
            }),
            "Type de tiers inconnu : choisissez client, fournisseur ou autre.");
  EXPECT_EQ(refus([&] {
              rirudu::creer_tiers(con, "client", {"  ", "", "", "", ""});
            }),
            "Le nom du tiers est obligatoire.");
  EXPECT_FALSE(con.en_transaction());
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM tiers"), nombre);
}

TEST(Tiers, SoldesSurLeCollectif) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  auto autre_ex = exercice(con, "2027-01-01", "2027-12-31");
  const int64_t client = tiers(con, "Client", "client");
  const int64_t fournisseur = tiers(con, "Fournisseur", "fournisseur");
  const int64_t divers = tiers(con, "Divers", "autre");
  const int64_t muet = tiers(con, "Sans ligne", "client");
  // The account must exist before a line uses it, since the engine refuses unknown accounts. It
  // tests that the balance covers the accounts under 411.
  con.executer(
      "INSERT INTO compte (numero, intitule, classe) VALUES ('4111', 'Clients export', 4)");
  con.commit();
  facture(con, ex, "2026-01-01", 1000, client);
  poster(con, ex, "2026-01-02", L("4111", 200, 0, client), L("701", 0, 200));
  poster(con, ex, "2026-01-03", L("401", 0, 50, client), L("601", 50, 0));  // not its collective
  poster(con, ex, "2026-01-04", L("601", 300, 0), L("401", 0, 300, fournisseur));
  poster(con, ex, "2026-01-05", L("421", 0, 70, divers), L("601", 70, 0));
  poster(con, ex, "2026-01-06", L("601", 20, 0, divers), L("521", 0, 20));  // class 6: not class 4
  facture(con, autre_ex, "2027-01-01", 9999, client);

  auto s = rirudu::soldes_tiers(con, ex.id);
  // The customer has 1000 + 200 = 1200; the 50 on 401 is outside its collective account and the
  // 9999 belongs to another year. Credits count as negative, hence -300 for the supplier. The
  // third party of type autre counts only on class 4: -70 from account 421, without the 20 on 601.
  EXPECT_EQ(s, (std::map<int64_t, int64_t>{{client, 1200}, {fournisseur, -300}, {divers, -70}}));
  // A third party without lines is absent from the map, so a caller must treat a missing key as
  // having no balance.
  EXPECT_EQ(s.count(muet), 0u);
  // The same figures as the final balance of the general ledger of each third party.
  EXPECT_EQ(rirudu::grand_livre(con, "411", ex.id, client).solde, 1200);
  EXPECT_EQ(rirudu::grand_livre(con, "4", ex.id, divers).solde, -70);
  EXPECT_EQ(rirudu::collectif_tiers("client"), "411");
  EXPECT_EQ(rirudu::collectif_tiers("fournisseur"), "401");
  EXPECT_EQ(rirudu::collectif_tiers("autre"), "4");
}

// A payment draft whose two lines carry two codes (AA, AB): deleting it reopens both invoices
// at once, names both codes in one audit line and leaves the third lettering (AC) alone.
TEST(Lettrage, DeuxCodesDansUneEcritureSupprimee) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  const int64_t f1 = facture(con, ex, "2026-03-01", 5'000, client);
  const int64_t f2 = facture(con, ex, "2026-03-02", 3'000, client);
  const int64_t f3 = facture(con, ex, "2026-03-03", 7'000, client);
  const int64_t r3 = reglement(con, ex, "2026-03-04", 7'000, client);
  // One payment of 8 000 settles two invoices, 5 000 and 3 000, on two separate 411 lines, so that
  // each can take its own code.
  const int64_t paiement = rirudu::creer_ecriture(
      con, ex, "OD", "2026-03-20", "", "op",
      {L("411", 0, 5'000, client), L("411", 0, 3'000, client), L("521", 8'000, 0)});
  std::vector<int64_t> lignes;
  // Sorting by id keeps the order of entry: the first id is the 5 000 line and the second the 3
  // 000 line.
  for (const auto& r :
       con.lignes("SELECT id FROM ligne WHERE ecriture_id = ? ORDER BY id", {paiement}))
    lignes.push_back(r["id"].get<int64_t>());
  // An assertion that stops the test here, because the lines below index into the vector.
  ASSERT_EQ(lignes.size(), 3u);
  ASSERT_EQ(rirudu::lettrer(con, {f1, lignes[0]}), "AA");
  ASSERT_EQ(rirudu::lettrer(con, {f2, lignes[1]}), "AB");
  ASSERT_EQ(rirudu::lettrer(con, {f3, r3}), "AC");

  rirudu::supprimer_brouillard(con, paiement);
  EXPECT_TRUE(lettre(con, f1).is_null());
  EXPECT_TRUE(lettre(con, f2).is_null());
  EXPECT_EQ(lettre(con, f3), "AC");
  EXPECT_EQ(lettre(con, r3), "AC");
  // Only the invoice of 7 000 and its payment are still lettered.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne WHERE lettre IS NOT NULL"), 2);
  EXPECT_EQ(con.valeur("SELECT detail FROM audit WHERE action = 'lettrage_annule'"),
            fmt::format("AA, AB : écriture n°{} supprimée", paiement));
}

// An invoice of 5 000 lettered with a payment of 5 000 (AA), beside another lettering (AB)
// that must stay: replacing the payment draft, or deleting it, reopens the invoice, which is
// back in the aged balance, and says so in the audit trail.
TEST(Lettrage, UnPartenaireModifieOuSupprimeRouvreLesAutres) {
  // Both ways of breaking a lettering run on their own database, with the same set-up and nearly
  // the same expectations.
  for (const bool supprimer : {false, true}) {
    SCOPED_TRACE(supprimer ? "suppression" : "modification");
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, "2026-01-01", "2026-12-31");
    const int64_t client = tiers(con, "Tavrel");
    const int64_t f = facture(con, ex, "2026-03-15", 5'000, client);
    const int64_t r = reglement(con, ex, "2026-03-20", 5'000, client);
    const int64_t f2 = facture(con, ex, "2026-03-01", 96'000, client);
    const int64_t r2 = reglement(con, ex, "2026-03-02", 96'000, client);
    facture(con, ex, "2026-03-25", 96'000, client);  // open throughout
    ASSERT_EQ(rirudu::lettrer(con, {f, r}), "AA");
    ASSERT_EQ(rirudu::lettrer(con, {f2, r2}), "AB");
    // The lettered pairs are left out, so only the open invoice of 96 000 counts.
    EXPECT_EQ(rirudu::balance_agee(con, ex.id, "411", "2026-03-31").totaux.total, 96'000);

    // The helper returned the id of a line, while deleting or replacing needs the id of its entry.
    const int64_t paiement =
        con.valeur("SELECT ecriture_id FROM ligne WHERE id = ?", {r}).get<int64_t>();
    if (supprimer) {
      rirudu::supprimer_brouillard(con, paiement);
    } else {
      // The replacement brings 4 000 instead of 5 000, so the old lettering could no longer
      // balance.
      rirudu::creer_ecriture(con, ex, "OD", "2026-03-20", "", "op",
                             {L("411", 0, 4'000, client), L("521", 4'000, 0)}, paiement);
    }
    EXPECT_FALSE(con.en_transaction());
    EXPECT_TRUE(lettre(con, f).is_null());
    // The code must be gone from every line, the new payment line included: a code left on one
    // side only would be an unbalanced lettering.
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne WHERE lettre = 'AA'"), 0);
    EXPECT_EQ(lettre(con, f2), "AB");
    EXPECT_EQ(lettre(con, r2), "AB");
    // The audit line names the code and the entry, and its last word tells a deletion from a
    // change.
    EXPECT_EQ(con.valeur("SELECT detail FROM audit WHERE action = 'lettrage_annule'"),
              fmt::format("AA : écriture n°{} {}", paiement, supprimer ? "supprimée" : "modifiée"));
    // 96 000 + 5 000, less the 4 000 of the modified payment.
    EXPECT_EQ(rirudu::balance_agee(con, ex.id, "411", "2026-03-31").totaux.total,
              supprimer ? 101'000 : 97'000);
  }
}

// Deleting a draft follows the period lock as the engine does; a draft of another day goes.
TEST(Brouillard, SuppressionDansLaPeriodeVerrouillee) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t client = tiers(con, "Tavrel");
  facture(con, ex, "2026-03-31", 5'000, client);
  facture(con, ex, "2026-04-01", 7'000, client);
  // The lock is set after the postings, because the engine would have refused the invoice of 31
  // March under it.
  core::db::set_param(con, "date_verrou", "2026-03-31");
  con.commit();
  // Looking up by date works because each date has a single entry here.
  const auto id_du = [&](const char* date) {
    return con.valeur("SELECT id FROM ecriture WHERE date = ?", {date}).get<int64_t>();
  };
  EXPECT_EQ(refus([&] { rirudu::supprimer_brouillard(con, id_du("2026-03-31")); }),
            "Période verrouillée jusqu'au 31/03/2026 : saisie impossible avant cette date "
            "(Paramètres → Verrouillage de période).");
  EXPECT_FALSE(con.en_transaction());
  rirudu::supprimer_brouillard(con, id_du("2026-04-01"));
  // Only the entry in the locked period is left; the one of 1 April was deleted.
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 1);
  // An id that matches no entry gets the same message as an entry that is not a draft.
  EXPECT_EQ(refus([&] { rirudu::supprimer_brouillard(con, 999); }),
            "Impossible : seule une écriture en brouillard peut être supprimée.");
}
