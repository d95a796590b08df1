// The dashboard figures: key figures and monthly series.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/rirudu.hpp"

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;
using test::L;

namespace {

// Returns the id of the entry, which is what the UPDATE of statut further down needs.
int64_t poster(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
               const std::vector<LigneSaisie>& lignes) {
  return rirudu::creer_ecriture(con, ex, "OD", date, "", "op", lignes);
}

}  // namespace

TEST(RiruduIndicateurs, dossier_neuf) {
  test::DossierTemp d;
  auto con = d.con();
  // Dereferenced without a check: a new dossier must already hold fiscal year 1.
  auto ex = *rirudu::lire_exercice(con, 1);
  const nlohmann::json k = rirudu::kpis(con, ex);
  for (const char* cle : {"tresorerie", "ca", "charges", "resultat", "clients", "fournisseurs"})
    EXPECT_EQ(k[cle], 0) << cle;
  auto s = rirudu::series_mensuelles(con, ex);
  // ASSERT rather than EXPECT, since the loop below indexes s[0] to s[11]. The months are present
  // even though nothing has been posted.
  ASSERT_EQ(s.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(s[i].mois, i + 1);
    EXPECT_EQ(s[i].annee, std::stoi(ex.date_debut.substr(0, 4)));
    EXPECT_EQ(s[i].produits, 0);
    EXPECT_EQ(s[i].charges, 0);
  }
}

TEST(RiruduIndicateurs, chiffres_cles_et_series) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('541', 'Titres', 5)");
  con.commit();
  poster(con, ex, "2026-01-02", {L("5211", 1000000, 0), L("101", 0, 1000000)});
  const int64_t vente = poster(con, ex, "2026-01-10",
                               {L("411", 590000, 0), L("701", 0, 500000), L("4431", 0, 90000)});
  poster(con, ex, "2026-03-05", {L("571", 10000, 0), L("758", 0, 10000)});
  poster(con, ex, "2026-03-12", {L("601", 200000, 0), L("4452", 36000, 0), L("401", 0, 236000)});
  // February has no day 30, yet the entry must be accepted and its 50000 must appear as the
  // February charges in s[1].
  poster(con, ex, "2026-02-30", {L("6221", 50000, 0), L("4081", 0, 50000)});  // day 31 rule
  poster(con, ex, "2026-04-01", {L("416", 40000, 0), L("411", 0, 40000)});
  poster(con, ex, "2026-04-02", {L("571", 30000, 0), L("561", 0, 30000)});  // overdraft
  poster(con, ex, "2026-04-03", {L("541", 100000, 0), L("5211", 0, 100000)});
  // Only the sale becomes validated; the other entries stay as posted. The figures below need both
  // kinds, so a filter on statut would break them.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {vente});
  con.commit();

  auto k = rirudu::kpis(con, ex);
  // 5211 holds 1000000 - 100000 = 900000, 571 holds 40000 and the overdraft on 561 counts as
  // -30000: 910000 in all. The 100000 moved to 541 is left out, although that account is also of
  // class 5.
  EXPECT_EQ(k.tresorerie, 910000);
  // Sales only: the 10000 credited to 758 is not in this figure, but it does count in the result,
  // 510000 - 250000 = 260000.
  EXPECT_EQ(k.ca, 500000);
  EXPECT_EQ(k.charges, 250000);
  EXPECT_EQ(k.resultat, 260000);
  EXPECT_EQ(k.resultat, rirudu::resultat_net(con, ex.id));
  // Moving 40000 from 411 to 416 leaves the total unchanged: 550000 + 40000.
  EXPECT_EQ(k.clients, 590000);
  // 236000 on 401 plus 50000 on 4081.
  EXPECT_EQ(k.fournisseurs, 286000);

  auto s = rirudu::series_mensuelles(con, ex);
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0].produits, 500000);
  EXPECT_EQ(s[1].charges, 50000);
  EXPECT_EQ(s[2].produits, 10000);
  EXPECT_EQ(s[2].charges, 200000);
  // Each month equals the movements of its day-01-to-day-31 selection.
  for (const auto& m : s) {
    const std::string mois = fmt::format("{:04d}-{:02d}", m.annee, m.mois);
    auto mv = rirudu::mouvements_par_compte(con, ex.id, mois + "-01", mois + "-31");
    EXPECT_EQ(m.produits, rirudu::somme_prefixes(mv, {"7"}, "credit")) << mois;
    EXPECT_EQ(m.charges, rirudu::somme_prefixes(mv, {"6"}, "debit")) << mois;
  }
  // The dashboard's one read of the year gives the same figures.
  const auto t = rirudu::tableau_de_bord(con, ex);
  // The structs are compared through their JSON form, so this covers the fields that their
  // conversion writes out.
  EXPECT_EQ(nlohmann::json(t.k), nlohmann::json(k));
  EXPECT_EQ(nlohmann::json(t.series), nlohmann::json(s));
}

TEST(RiruduIndicateurs, series_d_exercices_decales) {
  struct Cas {
    std::string debut, fin;
    size_t mois;
    int premier_annee, premier_mois, dernier_annee, dernier_mois;
  };
  // The length of a series follows the fiscal year: October 2025 to December 2026 gives 3 + 12 =
  // 15 months, and a year that starts on 15 March and ends on 31 March still gives one whole
  // month.
  const std::vector<Cas> cas = {
      {"2025-07-01", "2026-06-30", 12, 2025, 7, 2026, 6},
      {"2025-10-01", "2026-12-31", 15, 2025, 10, 2026, 12},
      {"2026-03-15", "2026-03-31", 1, 2026, 3, 2026, 3},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.debut);
    test::DossierTemp d;
    auto con = d.con();
    auto ex = exercice(con, c.debut, c.fin);
    poster(con, ex, c.debut, {L("571", 1000, 0), L("701", 0, 1000)});
    // In the one-month case both entries land in the same element, so front() and back() below
    // read one row with produits 1000 and charges 500.
    poster(con, ex, c.fin, {L("601", 500, 0), L("571", 0, 500)});
    auto s = rirudu::series_mensuelles(con, ex);
    ASSERT_EQ(s.size(), c.mois);
    EXPECT_EQ(s.front().annee, c.premier_annee);
    EXPECT_EQ(s.front().mois, c.premier_mois);
    EXPECT_EQ(s.back().annee, c.dernier_annee);
    EXPECT_EQ(s.back().mois, c.dernier_mois);
    EXPECT_EQ(s.front().produits, 1000);
    EXPECT_EQ(s.back().charges, 500);
    // After month 12 comes 12 % 12 + 1 = 1. With a single month the loop does not run.
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].mois, s[i - 1].mois % 12 + 1);
  }
}
