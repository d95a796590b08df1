/*
 * Pins the chart of accounts, the journal list and the VAT rate as fixed data. The first test
 * compares account numbers position by position, and the second recounts the same table by class
 * and by number length while checking the form of each entry. Labels are then looked up by number
 * for a chosen subset, so most label edits outside that subset pass unnoticed. Adding or removing
 * an account means updating the ordered list, the total and both tallies together.
 */
#include "core/plan_syscohada.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace ps = core::plan_syscohada;

namespace {

// The class is the leading digit, so "4081" gives 4. The number must not be empty, since front()
// needs a character. A leading character that is not a digit gives a value outside 0 to 9, which
// the range checks on the class then report.
int classe(const ps::Compte& c) { return c.numero.front() - '0'; }

TEST(PlanSyscohada, NumerosDansLOrdreParClasse) {
  // One inner list per class, in table order. The order is that of text, not of numeric value:
  // "2441" comes before "245", and a parent such as "244" comes before its subdivisions.
  const std::vector<std::vector<std::string_view>> attendus = {
      // Class 1: 21 accounts.
      {"10",  "101", "109", "11", "111", "118", "12",  "121", "129", "13", "131",
       "139", "14",  "141", "16", "162", "165", "168", "17",  "19",  "191"},
      // Class 2: 32 accounts.
      {"21",  "211", "212", "213",  "215",  "218",  "22",   "23",   "231",  "235", "238",
       "24",  "241", "244", "2441", "2442", "2444", "245",  "25",   "26",   "27",  "271",
       "275", "28",  "281", "2813", "283",  "284",  "2841", "2844", "2845", "29"},
      // Class 3: 9 accounts.
      {"31", "311", "32", "33", "331", "335", "36", "38", "39"},
      // Class 4: 50 accounts.
      {"40",   "401",  "4081", "409",  "41",   "411", "416",  "4181", "419", "42",
       "421",  "422",  "428",  "43",   "431",  "433", "4333", "438",  "44",  "441",
       "442",  "4421", "443",  "4431", "4432", "444", "4441", "4449", "445", "4451",
       "4452", "4453", "4454", "447",  "4471", "448", "46",   "461",  "462", "465",
       "47",   "471",  "4712", "476",  "477",  "48",  "481",  "485",  "49",  "491"},
      // Class 5: 17 accounts.
      {"50", "501", "51", "511", "513", "52", "521", "5211", "53", "538", "56", "561", "57", "571",
       "58", "585", "59"},
      // Class 6: 71 accounts.
      {"60",   "601",  "602",  "603",  "6031", "6032", "6033", "604", "605", "6051", "6052",
       "6053", "6054", "6055", "6056", "608",  "61",   "611",  "612", "614", "618",  "62",
       "621",  "622",  "6221", "623",  "624",  "625",  "626",  "627", "628", "6281", "6283",
       "63",   "631",  "632",  "6324", "633",  "634",  "635",  "637", "638", "64",   "641",
       "6411", "6413", "645",  "646",  "647",  "648",  "65",   "651", "658", "66",   "661",
       "663",  "664",  "6641", "6642", "668",  "67",   "671",  "673", "674", "676",  "68",
       "681",  "687",  "69",   "691",  "697"},
      // Class 7: 23 accounts.
      {"70",  "701", "702", "703", "704", "705", "706", "707", "71", "72",  "73", "75",
       "758", "77",  "771", "773", "776", "78",  "781", "787", "79", "791", "797"},
      // Class 8: 15 accounts.
      {"81", "812", "82", "822", "83", "831", "84", "841", "85", "86", "87", "88", "89", "891",
       "895"},
  };
  // Runs across all classes without being reset, while k restarts the expected list for each
  // class. Class 5 therefore begins at index 112, after 21 + 32 + 9 + 50 accounts.
  size_t i = 0;
  for (size_t k = 0; k < attendus.size(); ++k) {
    for (std::string_view numero : attendus[k]) {
      // Fatal, so a table shorter than the expected lists stops the test before PLAN is read past
      // its end.
      ASSERT_LT(i, ps::PLAN.size());
      EXPECT_EQ(ps::PLAN[i].numero, numero) << "rang " << i;
      // k counts from 0 and classes from 1: "401" sits in the list at k = 3 and must give class 4.
      EXPECT_EQ(classe(ps::PLAN[i]), static_cast<int>(k) + 1) << numero;
      ++i;
    }
  }
  // Catches surplus accounts at the end of the table, which the loop would never reach.
  EXPECT_EQ(i, ps::PLAN.size());
}

TEST(PlanSyscohada, EffectifsEtForme) {
  EXPECT_EQ(ps::PLAN.size(), 238u);

  // Both tallies rely on operator[] creating a missing key at zero, so an unexpected class or
  // length shows up as an extra entry when the maps are compared.
  std::map<int, int> par_classe;
  std::map<size_t, int> par_longueur;
  std::set<std::string_view> vus;
  for (const auto& c : ps::PLAN) {
    ++par_classe[classe(c)];
    ++par_longueur[c.numero.size()];
    // insert() reports false in second when the number is already present. A duplicate is still
    // counted in the tallies above, so it can also upset those totals.
    EXPECT_TRUE(vus.insert(c.numero).second) << "doublon " << c.numero;
    EXPECT_EQ(c.numero.find_first_not_of("0123456789"), std::string_view::npos) << c.numero;
    EXPECT_GE(classe(c), 1) << c.numero;
    EXPECT_LE(classe(c), 8) << c.numero;
    EXPECT_FALSE(c.libelle.empty()) << c.numero;
    // Stray spaces at either end would make a label differ from the same text typed elsewhere, as
    // comparison is exact.
    EXPECT_NE(c.libelle.front(), ' ') << c.numero;
    EXPECT_NE(c.libelle.back(), ' ') << c.numero;
  }
  // These counts match the lengths of the ordered lists and add up to the 238 checked above.
  const std::map<int, int> classes = {{1, 21}, {2, 32}, {3, 9},  {4, 50},
                                      {5, 17}, {6, 71}, {7, 23}, {8, 15}};
  EXPECT_EQ(par_classe, classes);
  // The lengths also add up to 238 (67 + 132 + 39). A five-digit account would add a new key and
  // fail, even if the total stayed the same.
  const std::map<size_t, int> longueurs = {{2, 67}, {3, 132}, {4, 39}};
  EXPECT_EQ(par_longueur, longueurs);
}

TEST(PlanSyscohada, LibellesSurLesquelsLeSystemeCompte) {
  // Labels are compared as exact strings, so accents, the long dash in "6051" and the spaces
  // around colons all count. The order of this list has no effect, because each entry is looked up
  // by number.
  const std::vector<std::pair<std::string_view, std::string_view>> attendus = {
      {"101", "Capital social"},
      {"601", "Achats de marchandises"},
      {"701", "Ventes de marchandises"},
      {"89", "Impôts sur le résultat"},
      {"12", "Report à nouveau"},
      {"121", "Report à nouveau créditeur"},
      {"129", "Report à nouveau débiteur"},
      {"13", "Résultat net de l'exercice"},
      {"131", "Résultat net : bénéfice"},
      {"139", "Résultat net : perte"},
      {"2441", "Matériel de bureau"},
      {"2442", "Matériel informatique"},
      {"2444", "Mobilier de bureau"},
      {"245", "Matériel de transport"},
      {"28", "Amortissements"},
      {"2845", "Amortissements du matériel de transport"},
      {"311", "Marchandises A"},
      {"335", "Fournitures de bureau (stock)"},
      {"401", "Fournisseurs, dettes en compte"},
      {"4081", "Fournisseurs, factures non parvenues"},
      {"409", "Fournisseurs débiteurs (avances et acomptes versés)"},
      {"411", "Clients"},
      {"416", "Créances clients litigieuses ou douteuses"},
      {"422", "Personnel, rémunérations dues"},
      {"431", "Sécurité sociale (CNPS)"},
      {"4333", "Cotisations CMU"},
      {"4421", "État, impôts sur salaires part employeur (CE, FDFP)"},
      {"443", "État, TVA facturée"},
      {"4431", "TVA facturée sur ventes"},
      {"4432", "TVA facturée sur prestations de services"},
      {"4441", "TVA due (à décaisser)"},
      {"4449", "Crédit de TVA à reporter"},
      {"445", "État, TVA récupérable"},
      {"4452", "TVA récupérable sur achats"},
      {"4471", "Impôts sur traitements et salaires (ITS) retenus"},
      {"465", "Associés, dividendes à payer"},
      {"4712", "Créditeurs divers"},
      {"485", "Créances sur cessions d'immobilisations"},
      {"491", "Dépréciations des comptes clients"},
      {"521", "Banques locales"},
      {"5211", "Banque principale"},
      {"538", "Mobile money (Wave, Orange Money, MTN MoMo)"},
      {"56", "Banques, crédits de trésorerie et d'escompte"},
      {"571", "Caisse siège social"},
      {"6051", "Fournitures non stockables — eau"},
      {"6052", "Fournitures non stockables — électricité"},
      {"6053", "Fournitures non stockables — autres énergies (carburant)"},
      {"6054", "Fournitures d'entretien non stockées"},
      {"6055", "Fournitures de bureau non stockées"},
      {"6056", "Achats de petit matériel et outillage"},
      {"62", "Services extérieurs A"},
      {"6221", "Locations de bâtiments (loyer)"},
      {"6281", "Frais de téléphone"},
      {"6283", "Frais d'internet"},
      {"63", "Services extérieurs B"},
      {"6324", "Honoraires (comptable, avocat, notaire)"},
      {"6411", "Contribution des patentes"},
      {"6413", "Taxes sur appointements et salaires (CE, FDFP)"},
      {"661", "Rémunérations directes versées au personnel national"},
      {"6641", "Cotisations CNPS (part patronale)"},
      {"6642", "Cotisations CMU (part patronale)"},
      {"681", "Dotations aux amortissements d'exploitation"},
      {"70", "Ventes"},
      {"706", "Services vendus"},
      {"812", "Valeurs comptables des cessions d'immobilisations corporelles"},
      {"822", "Produits des cessions d'immobilisations corporelles"},
  };
  // Index from number to label. A repeated number would overwrite the earlier label; uniqueness is
  // checked in the previous test.
  std::map<std::string_view, std::string_view> libelles;
  for (const auto& c : ps::PLAN) libelles[c.numero] = c.libelle;
  for (const auto& [numero, libelle] : attendus) {
    // Checked before the lookup because operator[] would insert an empty label for an unknown
    // number, hiding a missing account behind a wrong-label failure.
    ASSERT_TRUE(libelles.contains(numero)) << numero;
    EXPECT_EQ(libelles[numero], libelle) << numero;
  }
}

TEST(PlanSyscohada, Journaux) {
  // Journals are compared by position, so their order matters too. BQ and CA share the type
  // "tresorerie", so a type alone does not identify a journal.
  const std::vector<ps::Journal> attendus = {
      {"AC", "Journal des achats", "achat"},     {"VE", "Journal des ventes", "vente"},
      {"BQ", "Journal de banque", "tresorerie"}, {"CA", "Journal de caisse", "tresorerie"},
      {"OD", "Opérations diverses", "od"},       {"AN", "À-nouveaux", "an"},
  };
  ASSERT_EQ(ps::JOURNAUX.size(), attendus.size());
  for (size_t i = 0; i < attendus.size(); ++i) {
    EXPECT_EQ(ps::JOURNAUX[i].code, attendus[i].code);
    EXPECT_EQ(ps::JOURNAUX[i].libelle, attendus[i].libelle);
    EXPECT_EQ(ps::JOURNAUX[i].type, attendus[i].type);
  }
  // The rate is held as 18, not 0.18, the same scale as the tva value expected for CI in the
  // country packs.
  EXPECT_EQ(ps::TAUX_TVA, 18);
}

}  // namespace
