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
  if (compte.starts_with("443"))
    rirudu::creer_ecriture(con, ex, "VE", date, "", "vente",
                           {L("411", montant, 0), L(compte, 0, montant)});
  else
    rirudu::creer_ecriture(con, ex, "AC", date, "", "achat",
                           {L(compte, montant, 0), L("401", 0, montant)});
}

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
  rirudu::creer_ecriture(con, ex, "VE", "2026-01-10", "", "Facture",
                         {L("411", 590000, 0), L("706", 0, 500000), L("4432", 0, 90000)});
  rirudu::creer_ecriture(con, ex, "AC", "2026-01-31", "", "Achat",
                         {L("601", 200000, 0), L("4452", 36000, 0), L("401", 0, 236000)});
  tva(con, ex, "2026-02-01", "4431", 18000);  // next month

  auto dec = rirudu::declaration_tva(con, ex.id, 2026, 1);
  EXPECT_EQ(dec.annee, 2026);
  EXPECT_EQ(dec.mois, 1);
  EXPECT_EQ(dec.collectee, 90000);
  EXPECT_EQ(dec.deductible, 36000);
  EXPECT_EQ(dec.tva_due, 54000);
  EXPECT_EQ(dec.credit_tva, 0);
  ASSERT_EQ(dec.collectee_detail.size(), 1u);
  EXPECT_EQ(dec.collectee_detail.at("4432").credit, 90000);
  EXPECT_EQ(dec.collectee_detail.at("4432").intitule, "TVA facturée sur prestations de services");
  ASSERT_EQ(dec.deductible_detail.size(), 1u);
  EXPECT_EQ(dec.deductible_detail.at("4452").debit, 36000);
  const nlohmann::json j = dec;
  EXPECT_EQ(j["collectee_detail"]["4432"]["credit"], 90000);
  EXPECT_EQ(j["tva_due"], 54000);

  const int64_t id = rirudu::centraliser_tva(con, ex, 2026, 1);
  auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {id});
  EXPECT_EQ(e["journal_code"], "OD");
  EXPECT_EQ(e["date"], "2026-01-31");
  EXPECT_EQ(e["piece"], "OD-202601-001");
  EXPECT_EQ(e["libelle"], "Centralisation TVA — Janvier 2026");
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(e["exercice_id"], ex.id);
  EXPECT_EQ(lignes_de(con, id), "4432:90000:0 4452:0:36000 4441:0:54000");
  auto libelles = con.lignes("SELECT libelle FROM ligne WHERE ecriture_id = ? ORDER BY id", {id});
  EXPECT_EQ(libelles[0]["libelle"], "Centralisation TVA facturée");
  EXPECT_EQ(libelles[1]["libelle"], "Centralisation TVA récupérable");
  EXPECT_EQ(libelles[2]["libelle"], "TVA due (à décaisser DGI)");

  // The centralised month shows zeros and cannot be centralised twice, whatever the status.
  auto apres = rirudu::declaration_tva(con, ex.id, 2026, 1);
  EXPECT_EQ(apres.collectee, 0);
  EXPECT_EQ(apres.deductible, 0);
  EXPECT_EQ(apres.tva_due, 0);
  EXPECT_EQ(apres.credit_tva, 0);
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
  con.commit();
  const auto avant = con.valeur("SELECT count(*) FROM ecriture").get<int64_t>();
  try {
    rirudu::centraliser_tva(con, ex, 2026, 1);
    ADD_FAILURE() << "deuxième centralisation acceptée";
  } catch (const core::ErreurValidation& err) {
    EXPECT_STREQ(err.what(), "Aucun mouvement de TVA sur ce mois.");
  }
  EXPECT_EQ(con.valeur("SELECT count(*) FROM ecriture").get<int64_t>(), avant);
  // February keeps its own VAT.
  EXPECT_EQ(rirudu::declaration_tva(con, ex.id, 2026, 2).collectee, 18000);
}

TEST(RiruduTva, lignes_et_date_de_la_centralisation) {
  struct Cas {
    std::string nom;
    int annee, mois;
    std::vector<std::pair<std::string, int64_t>> tva;  // account, amount
    std::string lignes;
    std::string date;
    int64_t tva_due, credit_tva;
  };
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
    auto ex = exercice(con, a + "-01-01", a + "-12-31");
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
  tva(con, ex, "2026-01-10", "4432", 90000);
  tva(con, ex, "2026-02-10", "4431", 18000);
  // A credit note leaves a debit balance on 4431 in March: no line for it, the entry cannot
  // balance.
  tva(con, ex, "2026-03-10", "4432", 90000);
  rirudu::creer_ecriture(con, ex, "VE", "2026-03-11", "", "avoir",
                         {L("4431", 10000, 0), L("411", 0, 10000)});
  core::db::set_param(con, "date_verrou", "2026-01-31");
  con.commit();
  auto clos = ex;
  clos.statut = "cloture";

  struct Cas {
    std::string nom;
    rirudu::Exercice ex;
    int annee, mois;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"mois vide", ex, 2026, 4, "Aucun mouvement de TVA sur ce mois."},
      {"mois hors de l'exercice", ex, 2027, 1, "Aucun mouvement de TVA sur ce mois."},
      {"mois 13", ex, 2026, 13, "Mois invalide."},
      {"mois 0", ex, 2026, 0, "Mois invalide."},
      {"période verrouillée", ex, 2026, 1,
       "Période verrouillée jusqu'au 31/01/2026 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période)."},
      {"exercice clôturé", clos, 2026, 2, "Cet exercice est clôturé : saisie impossible."},
      {"solde 443 débiteur", ex, 2026, 3, "Écriture déséquilibrée : débit 90 000 ≠ crédit 80 000."},
  };
  const auto avant = con.valeur("SELECT count(*) FROM ecriture").get<int64_t>();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    try {
      rirudu::centraliser_tva(con, c.ex, c.annee, c.mois);
      ADD_FAILURE() << "acceptée";
    } catch (const core::ErreurValidation& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(con.valeur("SELECT count(*) FROM ecriture").get<int64_t>(), avant);
  }
  auto mars = rirudu::declaration_tva(con, ex.id, 2026, 3);
  EXPECT_EQ(mars.collectee, 80000);
  EXPECT_EQ(mars.tva_due, 80000);
  auto vide = rirudu::declaration_tva(con, ex.id, 2026, 13);
  EXPECT_EQ(vide.collectee + vide.deductible + vide.tva_due + vide.credit_tva, 0);
  EXPECT_TRUE(vide.collectee_detail.empty());
}
