// The FNE register against the demonstration databases and the sales journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../fixtures/ponts/empreinte.hpp"
#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/fne.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace fne = services::fne;
namespace ponts = services::ponts;

namespace {

using test::ponts::contenu;

void ecrire(const fs::path& p, const std::string& sql) { test::ponts::ecrire_base(p, sql); }

// Every test starts from its own temporary folder, an open database with a 2031 financial year,
// and two freshly written demonstration databases. Nothing carries over from one test to the next.
class Fne : public ::testing::Test {
 protected:
  void SetUp() override {
    con = tmp.con();
    ex = test::exercice(con, "2031-01-01", "2031-12-31");
    qf = ponts::ecrire_demo_raduvovezur(tmp.dir / "qf", 2031);
    at = ponts::ecrire_demo_atelier(tmp.dir / "at", 2031);
  }
  // Declared before the connection on purpose: members are destroyed in reverse order, so the
  // connection closes before its folder goes away.
  test::DossierTemp tmp;
  fs::path qf, at;
  core::db::Connexion con;
  services::rirudu::Exercice ex;
};

TEST_F(Fne, LignesEtatsEtTotaux) {
  // Contents and modification times are taken before the imports, so the checks at the end cover
  // both the imports and the register reading.
  const auto oqf = contenu(qf), oat = contenu(at);
  const auto mqf = fs::last_write_time(qf), mat = fs::last_write_time(at);
  // Invoice 1 imported with its fiscal number; invoice 2 imported before its certification
  // (no fiscal number on the entry); a workshop day imported.
  ASSERT_EQ(ponts::importer_raduvovezur(con, ex, qf.string(), {"2031-001"}, true, 18), 1);
  // Entered by hand without a fiscal number. Its only textual links to invoice 2 are the piece and
  // the label, and the register must still find the invoice as recorded.
  services::rirudu::creer_ecriture(con, ex, "VE", "2031-02-03", "QF-2031-002", "Facture 2031-002",
                                   {test::L("411", 120000, 0), test::L("706", 0, 120000)});
  ASSERT_EQ(ponts::importer_atelier(con, ex, at.string(), {"AT-20310315-538"}, false, 18), 1);
  // A sale with an empty piece and no fiscal number, which must appear in the list of sales
  // without number.
  services::rirudu::creer_ecriture(con, ex, "VE", "2031-06-01", "", "Vente au comptoir",
                                   {test::L("571", 3000, 0), test::L("706", 0, 3000)});
  // Control entry: same date and amount as the counter sale, but a purchase, so it must stay out
  // of that list.
  services::rirudu::creer_ecriture(con, ex, "AC", "2031-06-01", "", "Achat",
                                   {test::L("601", 3000, 0), test::L("401", 0, 3000)});

  const auto reg = fne::registre(con, ex, qf.string(), at.string());
  EXPECT_TRUE(reg.erreurs.empty());
  // RaduVovezur: 1 (latest certification), 2, 4 (credit note); Dudared: invoices 1 and 2.
  ASSERT_EQ(reg.lignes.size(), 5u);
  // Looks a line up by document number, so these checks don't depend on the sort order. A missing
  // document records a failure and returns an empty line, which lets the remaining checks run.
  auto ligne = [&](const std::string& doc) {
    for (const auto& l : reg.lignes)
      if (l.document == doc) return l;
    ADD_FAILURE() << doc;
    return fne::LigneRegistre{};
  };
  EXPECT_EQ(ligne("2031-001").reference_dgi, "FNE2031A0000111");
  EXPECT_EQ(ligne("2031-001").etat, "comptabilise");
  EXPECT_EQ(ligne("2031-002").etat, "comptabilise");
  EXPECT_EQ(ligne("2031-004").etat, "absent");
  EXPECT_EQ(ligne("2031-004").nature, "avoir");
  // Workshop takings are posted by day, so the invoice is matched to the entry of its day and
  // shows that entry's piece.
  EXPECT_EQ(ligne("AT-F-0001").etat, "journee_comptabilisee");
  EXPECT_EQ(ligne("AT-F-0001").tiers, "Traoré Moussa");
  EXPECT_EQ(ligne("AT-F-0001").piece, "AT-20310315");
  EXPECT_EQ(ligne("AT-F-0002").etat, "absent");
  EXPECT_EQ(reg.lignes.front().date, "2031-03-16");  // most recent first
  EXPECT_EQ(reg.totaux.certifiees, 5);
  EXPECT_EQ(reg.totaux.factures, 4);
  EXPECT_EQ(reg.totaux.avoirs, 1);
  // The credit note is subtracted: 350 000 + 120 000 - 20 000 + 59 000 + 45 000 = 554 000.
  EXPECT_EQ(reg.totaux.montant, 350000 + 120000 - 20000 + 59000 + 45000);
  // The two lines in state "absent": 2031-004 and AT-F-0002.
  EXPECT_EQ(reg.totaux.manquants, 2);
  // Five certified documents at 20 each, the credit note included.
  EXPECT_EQ(reg.totaux.cout_stickers, 100);
  // Without fiscal number: invoice 2, the workshop day, the counter sale; never the purchase.
  ASSERT_EQ(reg.sans_numero.size(), 3u);
  // Same order as the register, latest first: 1 June, the March workshop day, then 3 February.
  EXPECT_EQ(reg.sans_numero[0].origine, "Saisie manuelle");
  EXPECT_EQ(reg.sans_numero[1].origine, "Recettes Dudared (agrégées par jour)");
  EXPECT_EQ(reg.sans_numero[2].origine, "RaduVovezur, document non certifié");
  EXPECT_EQ(reg.totaux.montant_sans_numero, 3000 + 59000 + 120000);
  EXPECT_EQ(contenu(qf), oqf);
  EXPECT_EQ(contenu(at), oat);
  EXPECT_EQ(fs::last_write_time(qf), mqf);
  EXPECT_EQ(fs::last_write_time(at), mat);
}

TEST_F(Fne, SeuilDesStickersEtHorsExercice) {
  const auto p = tmp.dir / "seuil" / "raduvovezur.db";
  // Three certified invoices around two limits: 5000 and 5001 for the sticker threshold, and a
  // third dated the day before the financial year starts.
  ecrire(p,
         "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, "
         "client_nom TEXT, client_tel TEXT, objet TEXT, total_ht REAL);"
         "CREATE TABLE certifications_fne (id INTEGER PRIMARY KEY, devis_id INTEGER, reference "
         "TEXT, mode TEXT);"
         "INSERT INTO devis VALUES (1, 'A', '2031-04-01', 'Client; \"X\"', '', '', 5000),"
         "(2, 'B', '2031-04-02', 'Y', '', '', 5001), (3, 'C', '2030-12-31', 'Z', '', '', 9000);"
         "INSERT INTO certifications_fne VALUES (1, 1, 'R1', 'production'),"
         "(2, 2, 'R2', 'production'), (3, 3, 'R3', 'production');");
  const auto reg = fne::registre(con, ex, p.string(), "");
  ASSERT_EQ(reg.lignes.size(), 3u);
  // The out-of-year invoice is still listed, last because it is the oldest, but the totals below
  // leave it out.
  EXPECT_EQ(reg.lignes[2].etat, "hors_exercice");
  EXPECT_EQ(reg.totaux.certifiees, 2);
  // 5000 costs nothing and 5001 costs one sticker of 20, so the threshold itself is exempt.
  EXPECT_EQ(reg.totaux.cout_stickers, 20);
  EXPECT_EQ(reg.totaux.montant, 10001);
  // Its CSV file is checked byte for byte through the page (tests/web/fne_pages_test.cpp).
}

TEST_F(Fne, SourcesAbsentesOuIllisibles) {
  // Absent: silently skipped.
  auto reg = fne::registre(con, ex, (tmp.dir / "rien.db").string(), (tmp.dir / "x").string());
  EXPECT_TRUE(reg.lignes.empty());
  EXPECT_TRUE(reg.erreurs.empty());
  EXPECT_EQ(reg.totaux.certifiees, 0);
  // Unreadable: named in the errors; the other source still counts.
  const auto faux = tmp.dir / "faux.db";
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the register opens the file.
  std::ofstream(faux) << "pas une base";
  reg = fne::registre(con, ex, faux.string(), at.string());
  ASSERT_EQ(reg.erreurs.size(), 1u);
  // The first 40 characters are exactly the expected prefix; the detail that follows is left free.
  EXPECT_EQ(reg.erreurs[0].substr(0, 40), "RaduVovezur : Base RaduVovezur illisible");
  EXPECT_EQ(reg.lignes.size(), 2u);
  // An amount stored as text is reported, not counted as 0; one out of range keeps its reason.
  const struct {
    std::string montant, message;
  } montants[] = {{"'mille'", "valeur non numérique dans la colonne total_amount"},
                  {"1e300", "montant hors limites"}};
  for (const auto& m : montants) {
    // The reference points into the array, so the subtraction gives the case index and each case
    // gets its own folder, montant0 then montant1.
    const auto base = tmp.dir / ("montant" + std::to_string(&m - montants)) / "qaro.db";
    // total_amount is declared without a type, so SQLite keeps the text or the huge real as
    // inserted.
    ecrire(base,
           "CREATE TABLE invoices (id INTEGER PRIMARY KEY, reference TEXT, total_amount, "
           "created_at TEXT, client_id INTEGER);"
           "CREATE TABLE fne_certifications (id INTEGER PRIMARY KEY, invoice_id INTEGER, "
           "reference_dgi TEXT, statut TEXT, mode TEXT);"
           "INSERT INTO invoices VALUES (1, 'F1', " +
               m.montant +
               ", '2031-01-01', NULL);"
               "INSERT INTO fne_certifications VALUES (1, 1, 'R', 'ok', 'production');");
    reg = fne::registre(con, ex, "", base.string());
    // Comparing the whole vector also proves that there is exactly one error.
    EXPECT_EQ(reg.erreurs,
              std::vector<std::string>{"Dudared : Base Dudared illisible : " + m.message})
        << m.montant;
  }
  // Without certification tables: no line, no error.
  const auto vieille = tmp.dir / "vieille" / "qaro.db";
  ecrire(vieille, "CREATE TABLE payments (created_at TEXT, method TEXT, amount REAL);");
  EXPECT_TRUE(fne::certifications_atelier(vieille.string()).empty());
}

}  // namespace
