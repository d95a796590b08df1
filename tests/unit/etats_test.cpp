// The four financial statements, each from a table of small entry sets posted in a fiscal year
// of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/etats.hpp"
#include "services/rirudu.hpp"

namespace {

namespace etats = services::etats;
namespace rirudu = services::rirudu;
using nlohmann::json;
using rirudu::LigneSaisie;
using test::L;

// An entry of a case: its journal and its lines.
struct Ecriture {
  std::string journal;
  std::vector<LigneSaisie> lignes;
};
using Valeurs = std::map<std::string, int64_t>;

// The fixture: a company file without its seeded year, one new fiscal year per case (year
// 2030 + n), and the accounts the seeded chart lacks.
class Etats : public ::testing::Test {
 protected:
  Etats() : con(dossier.con()) {
    // ExercicePrecedentPourLaColonneN1 needs its first year to have no predecessor, which a seeded
    // year could become.
    con.executer("DELETE FROM exercice");
    for (const char* numero :
         {"295", "54", "609", "659", "391", "4911", "6813", "7911", "718", "826"}) {
      // The class is the first digit of the number: '4' - '0' gives 4 for 4911.
      con.executer("INSERT INTO compte (numero, intitule, classe) VALUES (?, ?, ?)",
                   {numero, std::string("Compte ") + numero, numero[0] - '0'});
    }
    con.commit();
  }

  // A fresh year holding `ecritures`, each posted on 15 March; the first one validated.
  rirudu::Exercice annee(const std::vector<Ecriture>& ecritures) {
    // The counter gives each call a year of its own, 2030, then 2031 and so on, so the entries of
    // one case never reach the figures of the next. GoogleTest builds a new fixture for each test,
    // so every test starts again at 2030.
    const std::string a = std::to_string(2030 + n_++);
    auto ex = test::exercice(con, a + "-01-01", a + "-12-31");
    bool premiere = true;
    for (const auto& e : ecritures) {
      const int64_t id =
          rirudu::creer_ecriture(con, ex, e.journal, a + "-03-15", "", "op", e.lignes);
      // The status is set by SQL, without going through the validation. The other entries stay
      // drafts, and since the expected figures include all of them, the statements must count
      // drafts and validated entries alike.
      if (premiere) con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
      con.commit();
      premiere = false;
    }
    return ex;
  }

  // Declared before the connection because the constructor opens the connection from it, and
  // because members are destroyed in reverse order: the connection closes first.
  test::DossierTemp dossier;
  core::db::Connexion con;
  int n_ = 0;
};

// Every number of a record's JSON form (a key of `attendus` may name it), the others must be 0.
void verifier_montants(const json& j, const Valeurs& attendus, const std::string& cas) {
  // A key missing from the record would never be met by the loop below, so a misspelt expectation
  // would pass unnoticed without this check.
  for (const auto& [cle, v] : attendus) EXPECT_TRUE(j.contains(cle)) << cas << " : " << cle;
  for (const auto& [cle, v] : j.items()) {
    // Strings, booleans, arrays and nested objects are skipped: only the whole numbers at the top
    // level are compared, and nested figures need checks of their own.
    if (!v.is_number_integer()) continue;
    const auto it = attendus.find(cle);
    EXPECT_EQ(v.get<int64_t>(), it == attendus.end() ? 0 : it->second) << cas << " : " << cle;
  }
}

// The posts of a balance sheet by code: "BI" (gross), "BI~" (depreciation), "DI" (amount).
Valeurs postes(const etats::Bilan& b) {
  Valeurs v;
  // An asset line carries two figures, so it fills two keys; "~" cannot clash with a code made of
  // letters. Liability lines below have a single amount.
  for (const auto* liste : {&b.actif_immo, &b.actif_circulant, &b.tresorerie_actif})
    for (const auto& l : *liste) {
      v[l.code] = l.brut;
      v[l.code + "~"] = l.amort;
    }
  for (const auto* liste : {&b.capitaux, &b.dettes_fin, &b.passif_circulant, &b.tresorerie_passif})
    for (const auto& l : *liste) v[l.code] = l.montant;
  return v;
}

}  // namespace

TEST_F(Etats, BilanPostesEtEquilibre) {
  struct Cas {
    std::string nom;
    std::vector<Ecriture> ecritures;
    Valeurs attendus;  // posts not named are 0
    bool equilibre;
  };
  // Accounts are not offset against each other. In the overdraft case 5211 stays in BS for 300,000
  // and 521 goes to DQ for 500,000; with CA 300,000 and CJ -500,000 both sides come to 300,000. In
  // the debit capital case 5211 itself nets to a credit of 40,000, and -50,000 + 40,000 + 10,000
  // gives 0 on both sides. The last three cases post to accounts that belong to no line: 54 leaves
  // assets at 0 against a capital of 100,000, so the balance flag must turn false.
  const std::vector<Cas> cas = {
      {"exercice vide", {}, {}, true},
      {"client débiteur et client créditeur sans compensation",
       {{"VE", {L("411", 500000, 0), L("701", 0, 500000)}},
        {"BQ", {L("5211", 80000, 0), L("419", 0, 80000)}}},
       {{"BI", 500000}, {"DI", 80000}, {"BS", 80000}, {"CJ", 500000}},
       true},
      {"découvert bancaire en DQ, autre banque en BS",
       {{"OD", {L("5211", 300000, 0), L("101", 0, 300000)}},
        {"BQ", {L("601", 500000, 0), L("521", 0, 500000)}}},
       {{"BS", 300000}, {"DQ", 500000}, {"CA", 300000}, {"CJ", -500000}},
       true},
      {"matériel de transport 245/2845 sur AN seulement",
       {{"OD", {L("245", 4000000, 0), L("2441", 1000000, 0), L("101", 0, 5000000)}},
        {"OD", {L("681", 1000000, 0), L("2845", 0, 800000), L("2844", 0, 200000)}}},
       {{"AN", 4000000},
        {"AN~", 800000},
        {"AM", 1000000},
        {"AM~", 200000},
        {"CA", 5000000},
        {"CJ", -1000000}},
       true},
      {"fournisseurs, État, personnel, divers, HAO des deux côtés",
       {{"OD",
         {L("409", 10000, 0), L("401", 0, 20000), L("4452", 30000, 0), L("4431", 0, 40000),
          L("421", 5000, 0), L("431", 0, 6000), L("471", 7000, 0), L("465", 0, 8000),
          L("485", 9000, 0), L("481", 0, 1000), L("5211", 14000, 0)}}},
       {{"BH", 10000},
        {"DJ", 20000},
        {"BJ", 30000 + 5000 + 7000},
        {"DK", 40000 + 6000},
        {"DM", 8000},
        {"BA", 9000},
        {"DH", 1000},
        {"BS", 14000}},
       true},
      {"capital débiteur négatif, compte 13 ajouté au résultat",
       {{"BQ", {L("101", 50000, 0), L("5211", 0, 50000)}},
        {"BQ", {L("5211", 10000, 0), L("131", 0, 10000)}}},
       {{"CA", -50000}, {"DQ", 40000}, {"CJ", 10000}},
       true},
      {"stocks, dépréciations et immobilisations financières",
       {{"OD", {L("311", 700000, 0), L("271", 200000, 0), L("101", 0, 900000)}},
        {"OD", {L("659", 100000, 0), L("391", 0, 60000), L("4911", 0, 40000)}}},
       {{"BB", 700000},
        {"BB~", 60000},
        {"AQ", 200000},
        {"BI~", 40000},
        {"CA", 900000},
        {"CJ", -100000}},
       true},
      {"compte non couvert (54) : déséquilibre",
       {{"OD", {L("54", 100000, 0), L("101", 0, 100000)}}},
       {{"CA", 100000}},
       false},
      {"compte général 28 : hors des deux côtés",
       {{"OD", {L("681", 30000, 0), L("28", 0, 30000)}}},
       {{"CJ", -30000}},
       false},
      {"compte créé sous 295 : hors des deux côtés",
       {{"OD", {L("691", 20000, 0), L("295", 0, 20000)}}},
       {{"CJ", -20000}},
       false},
  };
  for (const auto& c : cas) {
    const auto ex = annee(c.ecritures);
    const auto b = etats::bilan(con, ex.id);
    const Valeurs v = postes(b);
    // Goes through every post of the balance sheet, not only the expected ones, so an amount that
    // lands on a wrong line is caught there as well.
    for (const auto& [code, montant] : v) {
      const auto it = c.attendus.find(code);
      EXPECT_EQ(montant, it == c.attendus.end() ? 0 : it->second) << c.nom << " : " << code;
    }
    // The opposite direction: a code expected but absent from the balance sheet would escape the
    // loop above.
    for (const auto& [code, montant] : c.attendus) EXPECT_TRUE(v.contains(code)) << code;
    EXPECT_EQ(b.equilibre, c.equilibre) << c.nom;
    // The totals are compared with their own subtotals even when the two sides differ, so an
    // unbalanced year must still add up within each side.
    EXPECT_EQ(b.total_actif, b.total_immo + b.total_circulant + b.total_treso_actif) << c.nom;
    EXPECT_EQ(b.total_passif, b.total_capitaux + b.total_dettes_fin + b.total_passif_circulant +
                                  b.total_treso_passif)
        << c.nom;
  }
}

TEST_F(Etats, BilanOrdreLibellesEtFormeJson) {
  // A year without entries still lists every post, with zeros, which lets the order be checked
  // without any amounts.
  const auto b = etats::bilan(con, annee({}).id);
  std::vector<std::string> codes;
  for (const auto* l : {&b.actif_immo, &b.actif_circulant, &b.tresorerie_actif})
    for (const auto& p : *l) codes.push_back(p.code);
  for (const auto* l : {&b.capitaux, &b.dettes_fin, &b.passif_circulant, &b.tresorerie_passif})
    for (const auto& p : *l) codes.push_back(p.code);
  // Other tests reach lines by position, such as actif_circulant[3] for BI or capitaux[2] and
  // capitaux[3] for CH and CJ. Inserting a post moves those positions.
  EXPECT_THAT(codes, ::testing::ElementsAre("AD", "AJ", "AK", "AM", "AN", "AP", "AQ", "BA", "BB",
                                            "BH", "BI", "BJ", "BS", "CA", "CG", "CH", "CJ", "CL",
                                            "DA", "DB", "DC", "DH", "DI", "DJ", "DK", "DM", "DQ"));
  // The typographic minus sign, U+2212, in CH and CJ.
  EXPECT_EQ(b.capitaux[2].libelle, "Report à nouveau (+/\u2212)");
  EXPECT_EQ(b.capitaux[3].libelle, "Résultat net de l'exercice (+/\u2212)");
  const json j = b;
  // In JSON a line is an array without keys: code, label, gross and depreciation for an asset, but
  // code, label and a single amount for a liability. Readers depend on the position of each item.
  EXPECT_EQ(j["actif_circulant"][3], json::array({"BI", "Clients", 0, 0}));
  EXPECT_EQ(j["tresorerie_passif"][0],
            json::array({"DQ", "Banques, crédits de trésorerie et découverts", 0}));
  EXPECT_EQ(j["equilibre"], true);
}

TEST_F(Etats, ExercicePrecedentPourLaColonneN1) {
  const auto premiere = annee({{"VE", {L("411", 900000, 0), L("706", 0, 900000)}}});
  // With no year before it, the comparison column is an empty optional, not a statement full of
  // zeros.
  EXPECT_FALSE(etats::bilan_n1(con, premiere).has_value());
  EXPECT_FALSE(etats::compte_resultat_n1(con, premiere).has_value());

  // Closing creates the following year and carries the balances into it, which gives that year a
  // predecessor to compare with.
  const int64_t suivante_id = rirudu::cloturer_exercice(con, premiere);
  const auto suivante = *rirudu::lire_exercice(con, suivante_id);
  const auto b1 = etats::bilan_n1(con, suivante);
  ASSERT_TRUE(b1.has_value());
  // Comparing the JSON forms covers the lines and totals in one go: the comparison column must be
  // the very balance sheet of the earlier year.
  EXPECT_EQ(json(*b1), json(etats::bilan(con, premiere.id)));
  EXPECT_EQ(b1->actif_circulant[3].brut, 900000);
  const auto r1 = etats::compte_resultat_n1(con, suivante);
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(r1->services_vendus, 900000);
  // The new year carries the customer and the result forward: 121 in CH, nothing in CJ.
  const auto b = etats::bilan(con, suivante_id);
  EXPECT_EQ(b.actif_circulant[3].brut, 900000);
  EXPECT_EQ(b.capitaux[2].montant, 900000);
  EXPECT_EQ(b.capitaux[3].montant, 0);
  EXPECT_TRUE(b.equilibre);
  // Income and expense accounts are not carried forward, so the new year starts with a result of
  // zero although its balance sheet already holds 900,000.
  EXPECT_EQ(etats::compte_resultat(con, suivante_id).resultat_net, 0);
}

TEST_F(Etats, CompteResultatCascade) {
  struct Cas {
    std::string nom;
    std::vector<Ecriture> ecritures;
    Valeurs attendus;  // keys not named are 0
  };
  const int64_t M = 1000000;
  // Each figure builds on the ones above it. With purchases of 300,000 and a credit of 50,000 on
  // 6031, the stock variation is -50,000 and the margin is 800,000 - 300,000 + 50,000 = 550,000.
  // In the last case -200,000 + 20,000 - 50,000 gives an operating result of -230,000; the
  // financial loss of 20,000 makes -250,000; then + 50,000 - 5,000 - 15,000 gives -220,000.
  const std::vector<Cas> cas = {
      {"exercice vide", {}, {}},
      {"prestations de services seulement",
       {{"VE", {L("411", M, 0), L("706", 0, M)}}},
       {{"services_vendus", M},
        {"chiffre_affaires", M},
        {"valeur_ajoutee", M},
        {"ebe", M},
        {"resultat_exploitation", M},
        {"rao", M},
        {"resultat_net", M}}},
      {"achats avec variation de stock au crédit de 6031",
       {{"VE", {L("411", 800000, 0), L("701", 0, 800000)}},
        {"AC", {L("601", 300000, 0), L("401", 0, 300000)}},
        {"OD", {L("311", 50000, 0), L("6031", 0, 50000)}}},
       {{"ventes_marchandises", 800000},
        {"achats_marchandises", 300000},
        {"var_stocks_march", -50000},
        {"marge_commerciale", 550000},
        {"chiffre_affaires", 800000},
        {"valeur_ajoutee", 550000},
        {"ebe", 550000},
        {"resultat_exploitation", 550000},
        {"rao", 550000},
        {"resultat_net", 550000}}},
      {"avoir au débit de 701 plus fort que les ventes",
       {{"VE", {L("411", 100000, 0), L("701", 0, 100000)}},
        {"VE", {L("701", 250000, 0), L("411", 0, 250000)}}},
       {{"ventes_marchandises", -150000},
        {"marge_commerciale", -150000},
        {"chiffre_affaires", -150000},
        {"valeur_ajoutee", -150000},
        {"ebe", -150000},
        {"resultat_exploitation", -150000},
        {"rao", -150000},
        {"resultat_net", -150000}}},
      {"charge sur le compte général 60 et sur 609 : hors de toute ligne",
       {{"OD", {L("60", 70000, 0), L("609", 30000, 0), L("5211", 0, 100000)}}},
       {}},
      {"personnel, dotations, financier, HAO, participation, impôt",
       {{"OD",
         {L("661", 200000, 0), L("6813", 50000, 0), L("671", 30000, 0), L("771", 0, 10000),
          L("812", 40000, 0), L("822", 0, 90000), L("87", 5000, 0), L("891", 15000, 0),
          L("7911", 0, 20000), L("5211", 0, 220000)}}},
       {{"charges_personnel", 200000},
        {"valeur_ajoutee", 0},
        {"ebe", -200000},
        {"reprises_exploit", 20000},
        {"dotations_exploit", 50000},
        {"resultat_exploitation", -230000},
        {"revenus_financiers", 10000},
        {"frais_financiers", 30000},
        {"resultat_financier", -20000},
        {"rao", -250000},
        {"produits_hao", 90000},
        {"charges_hao", 40000},
        {"resultat_hao", 50000},
        {"participation", 5000},
        {"impots_resultat", 15000},
        {"resultat_net", -220000}}},
  };
  for (const auto& c : cas) {
    const auto ex = annee(c.ecritures);
    // Figures that are not named must be zero, so the case on 60 and 609, which names none,
    // requires the whole statement to stay empty.
    verifier_montants(json(etats::compte_resultat(con, ex.id)), c.attendus, c.nom);
  }
  // The general account 60 is in the ledger's result (and in CJ) but in no line here.
  const auto ex = annee({{"OD", {L("60", 70000, 0), L("5211", 0, 70000)}}});
  // The two results differ on purpose here: the ledger counts every expense account, while the
  // income statement adds up its own lines only.
  EXPECT_EQ(rirudu::resultat_net(con, ex.id), -70000);
  EXPECT_EQ(etats::bilan(con, ex.id).capitaux[3].montant, -70000);
  EXPECT_EQ(etats::compte_resultat(con, ex.id).resultat_net, 0);
}

TEST_F(Etats, FluxDeTresorerieEtControle) {
  struct Cas {
    std::string nom;
    std::vector<Ecriture> ecritures;
    Valeurs attendus;  // keys not named are 0
    bool controle_ok;
  };
  const int64_t K = 1000;
  // The check compares closing cash with opening cash plus the flows. For the cash sale and credit
  // purchase, the result is 200 K and working capital falls by 300 K, so operations bring 500 K
  // and 1,000 K becomes 1,500 K, as in the cash account. In the last case operations give 50 K,
  // because the 391 credit counts as a fall in stock, and the unpaid machine counts as 3,000 K
  // spent: the flows total -2,950 K while cash stays at 0, hence a gap of 2,950 K.
  const std::vector<Cas> cas = {
      {"exercice vide", {}, {}, true},
      {"trésorerie d'ouverture et vente au comptant",
       {{"AN", {L("571", 1000 * K, 0), L("101", 0, 1000 * K)}},
        {"VE", {L("571", 500 * K, 0), L("706", 0, 500 * K)}}},
       {{"resultat", 500 * K},
        {"cafg", 500 * K},
        {"flux_operationnel", 500 * K},
        {"treso_ouverture", 1000 * K},
        {"treso_cloture", 1500 * K},
        {"treso_fin_flux", 1500 * K},
        {"variation_treso", 500 * K},
        {"total_flux", 500 * K}},
       true},
      {"vente au comptant et achat à crédit : la dette fournisseur entre au passif circulant",
       {{"AN", {L("571", 1000 * K, 0), L("101", 0, 1000 * K)}},
        {"VE", {L("571", 500 * K, 0), L("701", 0, 500 * K)}},
        {"AC", {L("601", 300 * K, 0), L("401", 0, 300 * K)}}},
       {{"resultat", 200 * K},
        {"cafg", 200 * K},
        {"var_dettes", 300 * K},
        {"var_bfr", -300 * K},
        {"flux_operationnel", 500 * K},
        {"treso_ouverture", 1000 * K},
        {"treso_cloture", 1500 * K},
        {"treso_fin_flux", 1500 * K},
        {"variation_treso", 500 * K},
        {"total_flux", 500 * K}},
       true},
      {"achat non payé seul : flux nul, contrôle vérifié",
       {{"AC", {L("601", 300 * K, 0), L("401", 0, 300 * K)}}},
       {{"resultat", -300 * K}, {"cafg", -300 * K}, {"var_dettes", 300 * K}, {"var_bfr", -300 * K}},
       true},
      {"vente à crédit non encaissée",
       {{"VE", {L("411", 500 * K, 0), L("706", 0, 500 * K)}}},
       {{"resultat", 500 * K}, {"cafg", 500 * K}, {"var_creances", 500 * K}, {"var_bfr", 500 * K}},
       true},
      {"avance au fournisseur (409) : du côté des dettes, en moins",
       {{"AN", {L("5211", 400 * K, 0), L("101", 0, 400 * K)}},
        {"BQ", {L("409", 100 * K, 0), L("5211", 0, 100 * K)}}},
       {{"var_dettes", -100 * K},
        {"var_bfr", 100 * K},
        {"flux_operationnel", -100 * K},
        {"treso_ouverture", 400 * K},
        {"treso_cloture", 300 * K},
        {"treso_fin_flux", 300 * K},
        {"variation_treso", -100 * K},
        {"total_flux", -100 * K}},
       true},
      {"vente au comptant avec TVA : la TVA due est une dette circulante",
       {{"VE", {L("571", 118 * K, 0), L("701", 0, 100 * K), L("4431", 0, 18 * K)}}},
       {{"resultat", 100 * K},
        {"cafg", 100 * K},
        {"var_dettes", 18 * K},
        {"var_bfr", -18 * K},
        {"flux_operationnel", 118 * K},
        {"treso_cloture", 118 * K},
        {"treso_fin_flux", 118 * K},
        {"variation_treso", 118 * K},
        {"total_flux", 118 * K}},
       true},
      {"nouvel emprunt, l'emprunt d'ouverture n'est pas nouveau",
       {{"AN", {L("5211", 1000 * K, 0), L("162", 0, 1000 * K)}},
        {"BQ", {L("5211", 2000 * K, 0), L("162", 0, 2000 * K)}}},
       {{"emprunts_nouveaux", 2000 * K},
        {"flux_capitaux_etrangers", 2000 * K},
        {"flux_financement", 2000 * K},
        {"treso_ouverture", 1000 * K},
        {"treso_cloture", 3000 * K},
        {"treso_fin_flux", 3000 * K},
        {"variation_treso", 2000 * K},
        {"total_flux", 2000 * K}},
       true},
      {"machine payée par banque et son amortissement",
       {{"AN", {L("5211", 5000 * K, 0), L("101", 0, 5000 * K)}},
        {"BQ", {L("2441", 3000 * K, 0), L("5211", 0, 3000 * K)}},
        {"OD", {L("681", 600 * K, 0), L("2844", 0, 600 * K)}}},
       {{"resultat", -600 * K},
        {"dotations", 600 * K},
        {"acquisitions_corporelles", 3000 * K},
        {"acquisitions", 3000 * K},
        {"flux_investissement", -3000 * K},
        {"treso_ouverture", 5000 * K},
        {"treso_cloture", 2000 * K},
        {"treso_fin_flux", 2000 * K},
        {"variation_treso", -3000 * K},
        {"total_flux", -3000 * K}},
       true},
      {"sans à-nouveaux : capital, subvention, location-acquisition, remboursement, dividende",
       {{"BQ", {L("5211", 1000 * K, 0), L("101", 0, 1000 * K)}},
        {"BQ", {L("5211", 200 * K, 0), L("141", 0, 200 * K)}},
        {"BQ", {L("5211", 300 * K, 0), L("17", 0, 300 * K)}},
        {"BQ",
         {L("162", 100 * K, 0), L("465", 50 * K, 0), L("101", 30 * K, 0), L("5211", 0, 180 * K)}},
        {"OD", {L("465", 0, 50 * K), L("121", 50 * K, 0)}}},
       {{"apports_capital", 1000 * K},
        {"subventions_recues", 200 * K},
        {"prelevements_capital", 30 * K},
        {"dividendes", 50 * K},
        {"flux_capitaux_propres", 1120 * K},
        {"autres_dettes_financieres", 300 * K},
        {"remboursements", 100 * K},
        {"flux_capitaux_etrangers", 200 * K},
        {"flux_financement", 1320 * K},
        {"treso_cloture", 1320 * K},
        {"treso_fin_flux", 1320 * K},
        {"variation_treso", 1320 * K},
        {"total_flux", 1320 * K}},
       true},
      {"cession au comptant : valeur comptable et produit",
       {{"OD", {L("812", 400 * K, 0), L("2441", 0, 400 * K)}},
        {"BQ", {L("5211", 450 * K, 0), L("822", 0, 450 * K)}}},
       {{"resultat", 50 * K},
        {"vc_cessions", 400 * K},
        {"produits_cessions", 450 * K},
        {"cessions_corporelles", 450 * K},
        {"cessions", 450 * K},
        {"flux_investissement", 450 * K},
        {"total_flux", 450 * K},
        {"treso_cloture", 450 * K},
        {"treso_fin_flux", 450 * K},
        {"variation_treso", 450 * K}},
       true},
      {"cession à crédit d'un titre : la créance HAO attend l'encaissement",
       {{"OD", {L("812", 400 * K, 0), L("26", 0, 400 * K)}},
        {"OD", {L("485", 450 * K, 0), L("826", 0, 450 * K)}}},
       {{"resultat", 50 * K},
        {"vc_cessions", 400 * K},
        {"produits_cessions", 450 * K},
        {"var_actif_hao", 450 * K},
        {"var_bfr", 450 * K},
        {"flux_operationnel", -450 * K},
        {"cessions_financieres", 450 * K},
        {"cessions", 450 * K},
        {"flux_investissement", 450 * K}},
       true},
      {"fournisseur d'immobilisation impayé et provision sur stock : écart",
       {{"OD", {L("2441", 3000 * K, 0), L("481", 0, 3000 * K)}},
        {"OD", {L("681", 600 * K, 0), L("2844", 0, 600 * K)}},
        {"OD", {L("691", 50 * K, 0), L("391", 0, 50 * K)}}},
       {{"resultat", -650 * K},
        {"dotations", 650 * K},
        {"var_stocks", -50 * K},
        {"var_bfr", -50 * K},
        {"flux_operationnel", 50 * K},
        {"acquisitions_corporelles", 3000 * K},
        {"acquisitions", 3000 * K},
        {"flux_investissement", -3000 * K},
        {"total_flux", -2950 * K},
        {"treso_fin_flux", -2950 * K},
        {"ecart_controle", 2950 * K}},
       false},
  };
  for (const auto& c : cas) {
    const auto ex = annee(c.ecritures);
    const auto f = etats::flux_tresorerie(con, ex.id);
    // The record's integer figures are compared here; the check flag is a boolean and the list of
    // accounts is nested, so both are tested separately below.
    verifier_montants(json(f), c.attendus, c.nom);
    EXPECT_EQ(f.controle_ok, c.controle_ok) << c.nom;
    // The list of accounts is filled exactly when the check fails: a sound year must not show
    // suspects.
    EXPECT_EQ(f.comptes_ecart.empty(), c.controle_ok) << c.nom;
  }
}

// The accounts behind a gap: each with its share, the groups that offset left out, and what
// no account explains on a last row.
TEST_F(Etats, FluxComptesALOrigineDeLEcart) {
  struct Cas {
    std::string nom;
    std::vector<Ecriture> ecritures;
    std::vector<etats::CompteEcart> attendus;
  };
  const int64_t K = 1000;
  // A share has the sign of the gap it explains. The machine owed on 481 counts as 3,000 K spent
  // though no cash left, so it explains +3,000 K, while 681 and 2844 cancel out and are left out.
  // In the reserve case cash falls from 500 K to 400 K with no flow to match, hence -100 K on 111.
  const std::vector<Cas> cas = {
      {"dette HAO ; l'amortissement et sa contrepartie se compensent",
       {{"OD", {L("2441", 3000 * K, 0), L("481", 0, 3000 * K)}},
        {"OD", {L("681", 600 * K, 0), L("2844", 0, 600 * K)}}},
       {{"481", "Fournisseurs d'investissements", 3000 * K, ""}}},
      {"dotation sur stock contre 39 : le groupe ne se compense pas",
       {{"OD", {L("691", 50 * K, 0), L("391", 0, 50 * K)}}},
       {{"691", "Compte 691", -50 * K, "provisions et dépréciations"}}},
      {"réserves dotées par prélèvement sur la trésorerie",
       {{"AN", {L("5211", 500 * K, 0), L("101", 0, 500 * K)}},
        {"OD", {L("111", 100 * K, 0), L("5211", 0, 100 * K)}}},
       {{"111", "Réserve légale", -100 * K, "capitaux propres et dividendes"}}},
  };
  for (const auto& c : cas) {
    const auto ex = annee(c.ecritures);
    const auto f = etats::flux_tresorerie(con, ex.id);
    // Stops the test when the sizes differ, since the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(f.comptes_ecart.size(), c.attendus.size()) << c.nom;
    etats::Cumul somme;
    for (size_t i = 0; i < c.attendus.size(); ++i) {
      EXPECT_EQ(f.comptes_ecart[i].numero, c.attendus[i].numero) << c.nom;
      // The account title is part of the expected row but is not compared; number, amount and
      // group are.
      EXPECT_EQ(f.comptes_ecart[i].montant, c.attendus[i].montant) << c.nom;
      EXPECT_EQ(f.comptes_ecart[i].groupe, c.attendus[i].groupe) << c.nom;
      somme += f.comptes_ecart[i].montant;
    }
    // The shares have to add up to the whole gap, otherwise part of it would go unexplained.
    EXPECT_EQ(somme.montant(), f.ecart_controle) << c.nom;
  }

  // Lines on an account outside the chart are in no movement: the gap they leave is told apart.
  rirudu::Mouvements m;
  // A debit of 70 K without any counterpart stands for an entry whose other line was dropped from
  // the movements.
  m["5211"] = {"Banque", 70 * K, 0};
  const auto f = etats::flux_tresorerie(m, {});
  ASSERT_EQ(f.comptes_ecart.size(), 1u);
  // The row for the unexplained remainder has no account number. Cash closes at 70 K and no flow
  // accounts for it, so the remainder is the full 70 K.
  EXPECT_EQ(f.comptes_ecart[0].numero, "");
  EXPECT_EQ(f.comptes_ecart[0].montant, 70 * K);
}

// The VAT of the notes is what the year collected and deducted: the monthly centralisations,
// which bring 443 and 445 back to zero, and the opening entry stay out.
TEST_F(Etats, NotesTvaHorsCentralisations) {
  const auto ex = annee({{"AN", {L("4431", 0, 5000), L("5211", 5000, 0)}},
                         {"VE", {L("411", 118000, 0), L("701", 0, 100000), L("4431", 0, 18000)}},
                         {"AC", {L("601", 200000, 0), L("4452", 36000, 0), L("401", 0, 236000)}}});
  // The month is March because annee() posts its entries on the 15th of March, and 2030 because
  // this is the first year the test creates. Adding a year before it would make the centralisation
  // miss these entries.
  rirudu::centraliser_tva(con, ex, 2030, 3);
  const auto m = rirudu::mouvements_par_compte(con, ex.id);
  // Confirms that the centralisation did its work: notes based on the closing balances would now
  // show zero.
  EXPECT_EQ(rirudu::somme_prefixes(m, {"443", "445"}), 0);
  const auto n = etats::notes_annexes(con, ex);
  // 18,000 and not 23,000: the 5,000 brought forward on 4431 belongs to the year before.
  EXPECT_EQ(n.tva_collectee, 18000);
  EXPECT_EQ(n.tva_deductible, 36000);
}

TEST_F(Etats, NotesAnnexes) {
  struct Cas {
    std::string nom;
    std::vector<Ecriture> ecritures;
    std::string groupe;  // the asset group looked at
    etats::MouvementImmo immo;
    etats::MouvementAmort amort;
    Valeurs attendus;  // other keys of the notes not named are 0
  };
  const int64_t K = 1000;
  // The asset figures read opening, additions, disposals, closing: 2,000 K + 500 K - 0 = 2,500 K.
  // Depreciation follows the same pattern: 480 K + 120 K - 600 K = 0 once the asset has been sold.
  // In the third case 411 stays at 300 K although 419 holds 50 K in credit, and staff debts add
  // 422 and 431: 70 K + 10 K = 80 K. The group named there has no movement, so every group must be
  // empty.
  const std::vector<Cas> cas = {
      {"ouverture et acquisition, rien de cédé",
       {{"AN", {L("2441", 2000 * K, 0), L("101", 0, 2000 * K)}},
        {"BQ", {L("2442", 500 * K, 0), L("5211", 0, 500 * K)}}},
       "Matériel et mobilier (24)",
       {2000 * K, 500 * K, 0, 2500 * K},
       {},
       {{"capital", 2000 * K}}},
      {"cession d'un bien amorti",
       {{"AN", {L("2441", 1200 * K, 0), L("2844", 0, 480 * K), L("101", 0, 720 * K)}},
        {"OD", {L("681", 120 * K, 0), L("2844", 0, 120 * K)}},
        {"OD", {L("2844", 600 * K, 0), L("812", 600 * K, 0), L("2441", 0, 1200 * K)}}},
       "Matériel et mobilier (24)",
       {1200 * K, 0, 1200 * K, 0},
       {480 * K, 120 * K, 600 * K, 0},
       {{"capital", 720 * K}}},
      {"client créditeur à part, fournisseurs, État, personnel",
       {{"VE", {L("411", 300 * K, 0), L("706", 0, 254237), L("4431", 0, 45763)}},
        {"BQ", {L("5211", 50 * K, 0), L("419", 0, 50 * K)}},
        {"AC", {L("605", 100 * K, 0), L("4452", 18 * K, 0), L("401", 0, 118 * K)}},
        {"OD", {L("661", 80 * K, 0), L("422", 0, 70 * K), L("431", 0, 10 * K)}},
        {"OD", {L("4911", 0, 5 * K), L("659", 5 * K, 0)}}},
       "Terrains (22)",
       {},
       {},
       {{"clients", 300 * K},
        {"depreciations_clients", 5 * K},
        {"fournisseurs", 118 * K},
        {"dettes_fiscales", 45763},
        {"dettes_sociales", 80 * K},
        {"tva_collectee", 45763},
        {"tva_deductible", 18 * K}}},
  };
  for (const auto& c : cas) {
    const auto ex = annee(c.ecritures);
    const auto n = etats::notes_annexes(con, ex);
    json j = n;
    for (const auto& g : n.immos) {
      // The group named by the case takes the expected movement and all the others must be empty,
      // which catches an asset counted in two groups.
      const json attendu = g.libelle == c.groupe ? json(c.immo) : json(etats::MouvementImmo{});
      EXPECT_EQ(json(g.mouvement), attendu) << c.nom << " : " << g.libelle;
    }
    EXPECT_EQ(json(n.amortissements), json(c.amort)) << c.nom;
    // Asset groups and depreciation are nested, so this call passes over them; that is why they
    // were compared above.
    verifier_montants(j, c.attendus, c.nom);
  }
}

TEST_F(Etats, NotesLibellesParNatureEtPaie) {
  // A different amount on each account shows where each one goes: 622 and 631 meet in the services
  // line as 30 + 40 = 70. The debits, 450 of expenses and 150 at the bank, equal the 600 of
  // income.
  const auto ex =
      annee({{"OD",
              {L("605", 10, 0), L("614", 20, 0), L("622", 30, 0), L("631", 40, 0), L("641", 50, 0),
               L("658", 60, 0), L("661", 70, 0), L("671", 80, 0), L("681", 90, 0), L("701", 0, 100),
               L("718", 0, 200), L("771", 0, 300), L("5211", 150, 0)}}});
  // Three employees, one gone; payslips of the end date's year, and one of the year before.
  con.executer(
      "INSERT INTO employe (matricule, nom, salaire_base, actif) VALUES"
      " ('M1', 'Awa', 100, 1), ('M2', 'Koffi', 100, 1), ('M3', 'Yao', 100, 0)");
  // The payslips follow the calendar year in which the fiscal year ends, read from the first four
  // characters of the ISO date.
  const auto annee_fin = std::stoi(ex.date_fin.substr(0, 4));
  // The eight parameters are, in order, employee number, year, month, gross pay and the four
  // employer contributions; the employee's own deductions are fixed at 0.
  const char* bulletin =
      "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal,"
      " net, cnps_pat, cmu_pat, fdfp, contrib_emp)"
      " VALUES ((SELECT id FROM employe WHERE matricule = ?), ?, ?, ?, 0, 0, 0, 0, 0, ?, ?, ?, ?)";
  // The employer's share of this payslip is 40,000 + 1,000 + 3,000 + 5,000 = 49,000; the next one
  // gives 37,000.
  con.executer(bulletin, {"M1", annee_fin, 1, 300000, 40000, 1000, 3000, 5000});
  // M3 has left and is not in the headcount of 2, but the pay received during the year still
  // counts in the payroll.
  con.executer(bulletin, {"M3", annee_fin, 12, 200000, 30000, 1000, 2000, 4000});
  // The large amount would show at once in the payroll if the year were not part of the selection.
  con.executer(bulletin, {"M1", annee_fin - 1, 1, 999999, 9, 9, 9, 9});
  con.commit();

  const auto n = etats::notes_annexes(con, ex);
  EXPECT_EQ(n.nb_employes, 2);
  EXPECT_EQ(n.masse_salariale, 500000);
  EXPECT_EQ(n.charges_patronales, 49000 + 37000);
  std::vector<std::pair<std::string, int64_t>> charges, produits, immos;
  for (const auto& r : n.charges_par_nature) charges.emplace_back(r.libelle, r.montant);
  for (const auto& r : n.produits_par_nature) produits.emplace_back(r.libelle, r.montant);
  for (const auto& g : n.immos) immos.emplace_back(g.libelle, g.mouvement.cloture);
  using P = std::pair<std::string, int64_t>;
  EXPECT_THAT(charges, ::testing::ElementsAre(
                           P{"Achats (60)", 10}, P{"Transports (61)", 20},
                           P{"Services extérieurs (62-63)", 70}, P{"Impôts et taxes (64)", 50},
                           P{"Autres charges (65)", 60}, P{"Charges de personnel (66)", 70},
                           P{"Frais financiers (67)", 80}, P{"Dotations (68-69)", 90}));
  EXPECT_THAT(produits, ::testing::ElementsAre(P{"Ventes (70)", 100},
                                               P{"Subventions et autres produits (71-75)", 200},
                                               P{"Revenus financiers (77-79)", 300}));
  // Asset groups are listed even when they are empty, always in this order.
  EXPECT_THAT(immos, ::testing::ElementsAre(
                         P{"Immobilisations incorporelles (21)", 0}, P{"Terrains (22)", 0},
                         P{"Bâtiments et agencements (23)", 0}, P{"Matériel et mobilier (24)", 0},
                         P{"Avances et immobilisations financières (25-27)", 0}));

  // A year without payslips.
  const auto vide = annee({});
  // An SQL sum over no rows is NULL, and the notes have to turn it into 0.
  const auto n2 = etats::notes_annexes(con, vide);
  EXPECT_EQ(n2.masse_salariale, 0);
  EXPECT_EQ(n2.charges_patronales, 0);
}

TEST_F(Etats, MouvementsDuJournalSurUnPrefixe) {
  // The opening entry and the later ones touch the same accounts on both sides, so each call below
  // isolates one combination of side, prefix and journal.
  const auto ex = annee({{"AN", {L("2844", 0, 400), L("2845", 100, 0), L("101", 300, 0)}},
                         {"OD", {L("681", 250, 0), L("2844", 0, 250)}},
                         {"OD", {L("2845", 60, 0), L("2441", 0, 60)}}});
  // The opening depreciation is a net credit over the prefix: 400 on 2844 less 100 debited on
  // 2845.
  EXPECT_EQ(etats::_amort_ouverture(con, ex.id), 300);
  // The last argument leaves the opening journal out: 250 here, against 400 + 250 = 650 with it
  // included.
  EXPECT_EQ(etats::_mvt_journal(con, ex.id, "28", "credit", true), 250);
  EXPECT_EQ(etats::_mvt_journal(con, ex.id, "28", "credit"), 650);
  EXPECT_EQ(etats::_mvt_journal(con, ex.id, "28", "debit", true), 60);
  // A longer prefix narrows the sum to one account, with the opening line counted: 100 + 60.
  EXPECT_EQ(etats::_mvt_journal(con, ex.id, "2845", "debit"), 160);
  EXPECT_EQ(etats::_mvt_journal(con, ex.id, "29", "debit"), 0);
  // Another year's lines on the same accounts are not counted.
  annee({{"AN", {L("2844", 0, 999), L("101", 999, 0)}}});
  EXPECT_EQ(etats::_amort_ouverture(con, ex.id), 300);
  // The side must be "debit" or "credit"; anything else throws instead of returning a sum.
  EXPECT_THROW(etats::_mvt_journal(con, ex.id, "28", "solde"), std::invalid_argument);
  // A prefix that is not made of digits throws as well.
  EXPECT_THROW(etats::_mvt_journal(con, ex.id, "28' OR 1", "debit"), std::invalid_argument);
}

// A line on an empty account number (a chart account "" written by an old version) read first
// of the year: its sums are kept apart like any other account's.
TEST_F(Etats, CompteVideLuEnPremier) {
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('', 'Sans numéro', 0)");
  con.commit();
  const auto ex = annee({{"VE", {L("411", 100, 0), L("701", 0, 100)}}});
  // The entry is posted normally and only then moved to the empty number, so its debit of 100
  // keeps its place as the first line of the year.
  con.executer("UPDATE ligne SET compte = '' WHERE compte = '411'");
  con.commit();
  const auto mvts = rirudu::mouvements_par_compte(con, ex.id);
  // Stops here if the empty number is missing, because at("") would throw on the next line.
  ASSERT_EQ(mvts.count(""), 1u);
  EXPECT_EQ(mvts.at("").debit, 100);
  EXPECT_EQ(mvts.at("701").credit, 100);
  const auto b = etats::bilan(con, ex.id);
  EXPECT_EQ(postes(b)["BI"], 0);
  // The sale still counts in the result, but the debit on the empty number belongs to no asset
  // line: 0 against 100, so the balance sheet does not balance.
  EXPECT_EQ(postes(b)["CJ"], 100);
  EXPECT_FALSE(b.equilibre);
}

// Account sums stopped at the 64-bit bounds: each statement combines them without overflowing
// and its figures stop at the same bounds.
TEST_F(Etats, SommesPlafonnees) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  // The movements are built by hand as title, debit, credit, and go to the overloads that take
  // them directly, so no entry has to be posted with such amounts.
  rirudu::Mouvements m;
  for (const char* numero : {"601", "602"}) m[numero] = {"Achats", MAX, 0};
  for (const char* numero : {"401", "4081"}) m[numero] = {"Fournisseurs", 0, MAX};
  m["5211"] = {"Banque", MAX, 0};
  m["5212"] = {"Banque", MAX, 0};

  const auto r = etats::compte_resultat(m);
  EXPECT_EQ(r.achats_marchandises, MAX);
  // The margin is exactly -MAX, one above MIN, because only one purchase account counts up to this
  // point. The second takes value added to -2 × MAX, which stops at MIN.
  EXPECT_EQ(r.marge_commerciale, -MAX);
  EXPECT_EQ(r.valeur_ajoutee, MIN);
  EXPECT_EQ(r.resultat_net, MIN);

  const auto b = etats::bilan(m);
  auto p = postes(b);
  // Two supplier accounts at the bound, and likewise two bank accounts for BS, add up to 2 × MAX
  // and are shown as MAX.
  EXPECT_EQ(p["DJ"], MAX);
  EXPECT_EQ(p["BS"], MAX);
  EXPECT_EQ(b.total_actif, MAX);
  // CJ is the stopped net result (-MAX) and DJ the stopped suppliers (MAX): their exact sum.
  EXPECT_EQ(b.total_passif, 0);

  const auto f = etats::flux_tresorerie(m, {});
  EXPECT_EQ(f.treso_cloture, MAX);
  EXPECT_EQ(f.variation_treso, MAX);
  // None of the flows explains this cash, so the gap reaches the bound as well.
  EXPECT_EQ(f.ecart_controle, MAX);

  // Exact in between, stopped only when read back.
  EXPECT_EQ((etats::Cumul(MAX) + MAX - MAX).montant(), MAX);
  EXPECT_EQ((etats::Cumul(MIN) - 1).montant(), MIN);
  // One above the lower bound is still in range and must come back exact: the stop applies only
  // beyond the bounds.
  EXPECT_EQ((etats::Cumul(MIN) + 1).montant(), MIN + 1);
  // Gross less depreciation would be MIN - MAX, far below the range, so the net figure stops at
  // MIN.
  EXPECT_EQ((etats::LigneActif{"AD", "", MIN, MAX}).net(), MIN);
}
