// The search of the header: folding of accents and case, amounts as typed, and what each
// kind finds in a small company file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "services/recherche.hpp"
#include "services/rirudu.hpp"

namespace {

namespace re = services::recherche;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each pair holds a text and its folded form. One character can become two, as Œ gives oe, so
// lengths may differ, while apostrophes, hyphens, digits and spaces stay.
TEST(Recherche, ReplierOteCasseEtAccents) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"Koné", "kone"},
      {"KONÉ", "kone"},
      {"Société Générale", "societe generale"},
      {"Œuvre à Yamoussoukro", "oeuvre a yamoussoukro"},
      {"N'GUESSAN Ève-Marie", "n'guessan eve-marie"},
      {"Ça coûte 150 000", "ca coute 150 000"},
      {"", ""},
      {"日本", "日本"},  // another script is kept as it is
      {"\xc3", "\xc3"},  // a cut sequence is kept, never read past the end
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(re::replier(texte), attendu) << texte;
}

// Digits may be grouped by ordinary, no-break (C2 A0) or narrow no-break (E2 80 AF) spaces and
// followed by F, FCFA or F CFA. The literals are cut after a hex escape because it would otherwise
// swallow the digits that follow.
TEST(Recherche, MontantCommeTape) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cas = {
      {"150000", 150000},
      {"150 000", 150000},
      {" 150 000 F ", 150000},
      {"150\xc2\xa0" "000 FCFA", 150000},
      {"1\xe2\x80\xaf" "250\xe2\x80\xaf" "000", 1250000},
      {"150 000 F CFA", 150000},
      {"150\u202F000\u00A0F", 150000},  // as the pages write it
      {"158\u202F050\u00A0F\u00A0CFA", 158050},
      {"Koné", std::nullopt},
      {"F", std::nullopt},
      {"FAC-001", std::nullopt},
      {"12,5", std::nullopt},
      {"-5000", std::nullopt},
      {"1234567890123456", std::nullopt},  // beyond any amount the books may hold
  };
  for (const auto& [q, attendu] : cas) EXPECT_EQ(re::montant_cherche(q), attendu) << q;
}

// GoogleTest constructs this fixture anew for each TEST_F, so the rows below are the starting
// point of each test.
class RechercheDossier : public ::testing::Test {
 protected:
  RechercheDossier() : con(dossier.con()) {
    // Takes the year with the highest id. The dereference needs that year to exist already in the
    // temporary file.
    ex = *services::rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id DESC LIMIT 1").get<int64_t>());
    con.executer("INSERT INTO tiers (code, type, nom, ncc) VALUES "
                 "('C0001', 'client', 'Koné et Frères', '1234567A'), "
                 "('F0001', 'fournisseur', 'Papeterie du Plateau', '')");
    con.executer("INSERT INTO employe (matricule, nom, poste, salaire_base) VALUES "
                 "('M001', 'TRAORÉ Moussa', 'Chauffeur', 400000)");
    con.executer("INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, "
                 "valeur, duree) VALUES ('Camion Renault', '2451', '2845', ?, 30000000, 5)",
                 {ex.date_debut});
    con.commit();
    poster("FAC-001", "Facture Koné", 150000);
    poster("FAC-002", "Facture Papeterie", 72500);
  }

  // Posts a balanced entry, the same amount on 411 and 701. The shared date means results cannot
  // be ordered by date alone.
  void poster(const std::string& piece, const std::string& libelle, int64_t montant) {
    services::rirudu::creer_ecriture(con, ex, "VE", ex.date_debut, piece, libelle,
                                     {{"411", montant, 0, "", std::nullopt},
                                      {"701", 0, montant, "", std::nullopt}});
  }

  // The titles found for `q`, kind by kind: "Kind: title, title".
  std::vector<std::string> trouves(const std::string& q) {
    std::vector<std::string> sortie;
    for (const auto& g : re::rechercher(con, q)) {
      // One space precedes each title, so two results read "Écritures: FAC-002 FAC-001".
      std::string ligne = g.nom + ":";
      for (const auto& t : g.resultats) ligne += " " + t.titre;
      sortie.push_back(ligne);
    }
    return sortie;
  }

  test::DossierTemp dossier;  // first: the connection opens its file
  // Destroyed before dossier, since members go in reverse order of declaration.
  core::db::Connexion con;
  services::rirudu::Exercice ex;
};

TEST_F(RechercheDossier, ChaqueGenreTrouveSesFiches) {
  // Folding lets "kone" reach both the name "Koné et Frères" and the label "Facture Koné".
  // ElementsAre also fixes the order of the kinds.
  EXPECT_THAT(trouves("kone"), ElementsAre("Tiers: C0001", "Écritures: FAC-001"));
  EXPECT_THAT(trouves("1234567A"), ElementsAre("Tiers: C0001"));
  EXPECT_THAT(trouves("150 000"), ElementsAre("Écritures: FAC-001"));
  EXPECT_THAT(trouves("72500"), ElementsAre("Écritures: FAC-002"));
  EXPECT_THAT(trouves("traore"), ElementsAre("Salariés: M001"));
  EXPECT_THAT(trouves("camion"), ElementsAre("Immobilisations: Camion Renault"));
  // The fixture does not insert 5211, so this relies on the accounts already in the temporary
  // file.
  EXPECT_THAT(trouves("5211"), ElementsAre("Comptes: 5211"));
  // With equal dates, the entry created last comes first.
  EXPECT_THAT(trouves("fac-00"), ElementsAre("Écritures: FAC-002 FAC-001"));
  EXPECT_THAT(trouves("   "), IsEmpty());
  EXPECT_THAT(trouves("introuvable"), IsEmpty());
  // A quote or a percent sign is a character like another, not SQL.
  EXPECT_THAT(trouves("' OR 1=1 --"), IsEmpty());
  EXPECT_THAT(trouves("%"), IsEmpty());
}

TEST_F(RechercheDossier, UnMontantTrouveEstMontre) {
  const auto genres = re::rechercher(con, "150 000 F");
  ASSERT_EQ(genres.size(), 1u);
  ASSERT_EQ(genres[0].resultats.size(), 1u);
  EXPECT_EQ(genres[0].resultats[0].montant, 150000);
  // rfind from position 0 returns 0 only when the link starts with the prefix.
  EXPECT_EQ(genres[0].resultats[0].lien.rfind("/ecritures/", 0), 0u);
  // A query that is not an amount leaves montant empty, even though the entry found has one.
  EXPECT_EQ(re::rechercher(con, "Facture")[0].resultats[0].montant, std::nullopt);
}

TEST_F(RechercheDossier, ResultatsBornesParGenre) {
  // Five entries above the limit share one label, so a single kind overflows and must be cut and
  // flagged.
  for (size_t i = 0; i < re::LIMITE_PAR_GENRE + 5; ++i)
    poster("LOT-" + std::to_string(i), "Vente au comptoir", 1000 + static_cast<int64_t>(i));
  const auto genres = re::rechercher(con, "comptoir");
  ASSERT_EQ(genres.size(), 1u);
  EXPECT_EQ(genres[0].resultats.size(), re::LIMITE_PAR_GENRE);
  EXPECT_TRUE(genres[0].tronque);
  EXPECT_FALSE(re::rechercher(con, "kone")[0].tronque);
}

}  // namespace
