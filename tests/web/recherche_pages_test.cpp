// The search page and the search field of the header.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serveur_test.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class RecherchePages : public ::testing::Test {
 protected:
  RecherchePages() : nav(serveur) {
    nav.administrateur();
    auto con = serveur.dossier.con();
    con.executer("INSERT INTO tiers (code, type, nom, ncc) VALUES "
                 "('C0001', 'client', 'Koné et Frères', '1234567A')");
    con.commit();
  }
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(RecherchePages, LeChampDeLEnteteMeneAuxResultats) {
  const auto accueil = nav.get("/");
  EXPECT_THAT(accueil.corps, HasSubstr("action=\"/recherche\""));

  const auto r = nav.get("/recherche?q=kone");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("<h2>Tiers</h2>"));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/tiers/1\""));
  EXPECT_THAT(r.corps, HasSubstr("Koné et Frères"));
  EXPECT_THAT(r.corps, HasSubstr("value=\"kone\""));

  EXPECT_THAT(nav.get("/recherche?q=zzz").corps, HasSubstr("Aucun résultat pour « zzz »."));
  EXPECT_THAT(nav.get("/recherche").corps, Not(HasSubstr("Aucun résultat")));
}

TEST_F(RecherchePages, UneRechercheMalFormeeEstRefuseeSansErreur) {
  const auto longue = nav.get("/recherche?q=" + std::string(101, 'a'));
  ASSERT_EQ(longue.statut, 200);
  EXPECT_THAT(longue.corps, HasSubstr("La recherche est trop longue : 100 caractères au plus."));
  EXPECT_THAT(longue.corps, HasSubstr("value=\"" + std::string(101, 'a') + "\""));

  const auto script = nav.get("/recherche?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  ASSERT_EQ(script.statut, 200);
  EXPECT_THAT(script.corps, Not(HasSubstr("<script>alert(1)")));
  EXPECT_THAT(script.corps, HasSubstr("&lt;script&gt;"));

  EXPECT_EQ(nav.get("/recherche?q=%27%20OR%201%3D1%20--").statut, 200);
}

}  // namespace
