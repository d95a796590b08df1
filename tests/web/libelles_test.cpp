// What the pages show of stored codes and dates: payment methods of the workshop product as
// words, dates as DD/MM/YYYY (the bridges page, the audit trail).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../fixtures/ponts/empreinte.hpp"
#include "core/db.hpp"
#include "serveur_test.hpp"
#include "web/routes/ponts.hpp"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks that stored codes and ISO dates are turned into what a French reader expects. Payment
// codes first go straight to libelle_moyen_paiement, then the same words are looked for in the
// bridges page, fed by a small database the test writes itself. The fixture starts a server, logs
// an administrator in and reads the year of the first exercice, so that the seeded payments fall
// inside it. The last test reads the audit page through the same session.
TEST(LibellesPaiement, CodesEnMotsEtCodeInconnuTelQuel) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"cash", "Espèces"},          {"especes", "Espèces"},     {" ESPÈCES ", "Espèces"},
      {"orange_money", "Orange Money"}, {"OM", "Orange Money"}, {"orange", "Orange Money"},
      {"wave", "Wave"},             {"momo", "MTN MoMo"},       {"virement", "Virement"},
      {"banque", "Virement"},       {"carte", "Carte bancaire"}, {"cheque", "Chèque"},
      {"Chèque", "Chèque"},         {"bitcoin", "bitcoin"},     {"", ""}};
  for (const auto& [code, mot] : cas)
    EXPECT_EQ(web::routes::libelle_moyen_paiement(code), mot) << "« " << code << " »";
}

class Libelles : public ::testing::Test {
 protected:
  Libelles() : nav(serveur) {
    // HOME moves into the test folder and both QARO variables are cleared before the first
    // request, so paths taken from the environment do not depend on the machine.
    setenv("HOME", (serveur.dossier.dir / "maison").c_str(), 1);
    unsetenv("QARO_DB_PATH");
    unsetenv("QARO_DATA_DIR");
    nav.administrateur();
    annee = serveur.dossier.con()
                .valeur("SELECT substr(date_debut, 1, 4) FROM exercice ORDER BY id LIMIT 1")
                .get<std::string>();
  }
  test::ServeurTest serveur;
  test::Navigateur nav;
  std::string annee;
};

TEST_F(Libelles, PageDesPontsMoyensEnMotsEtJoursEnDatesFrancaises) {
  const auto p = serveur.dossier.dir / "atelier" / "qaro.db";
  // Two codes, especes and cash, share one word, and cheque is stored without its accent, so
  // echoing the column would fail the checks below.
  test::ponts::ecrire_base(
      p, "CREATE TABLE payments (created_at TEXT, method TEXT, amount);"
         "INSERT INTO payments VALUES ('" + annee + "-04-01 09:00', 'especes', 7000), ('" + annee +
             "-04-01 10:00', 'orange_money', 3000), ('" + annee + "-04-02 11:00', 'cash', 2500), ('" +
             annee + "-04-03 12:00', 'cheque', 90000);");
  auto r = nav.suivre(nav.post("/ponts/config", {{"qf", ""}, {"at", p.string()}}));
  ASSERT_EQ(r.chemin, "/ponts");
  r = nav.get("/ponts");
  ASSERT_EQ(r.statut, 200);
  for (const std::string mot : {"Espèces", "Orange Money", "Chèque"})
    EXPECT_THAT(r.corps, HasSubstr("<td>" + mot + "</td>"));
  for (const std::string code : {"especes", "orange_money", "cash", "cheque"})
    EXPECT_THAT(r.corps, Not(HasSubstr("<td>" + code + "</td>")));
  EXPECT_THAT(r.corps, HasSubstr("<td>01/04/" + annee + "</td>"));
  EXPECT_THAT(r.corps, HasSubstr("<td>03/04/" + annee + "</td>"));
  EXPECT_THAT(r.corps, Not(HasSubstr(annee + "-04-01")));
}

TEST_F(Libelles, JournalDAuditDatesFrancaisesAvecLHeure) {
  {
    // The block commits and closes this connection before the page is requested; an uncommitted
    // row would be invisible to another connection.
    auto c = serveur.dossier.con();
    core::db::journaliser(c, "parametres_modifies", "test");
    c.commit();
  }
  auto r = nav.get("/audit");
  ASSERT_EQ(r.statut, 200);
  static const std::regex francaise(R"(<td class="horodatage">\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}</td>)");
  // Four digits and a dash opening a cell reveal a single row left in ISO form, which the positive
  // search alone would miss.
  static const std::regex iso(R"(<td class="horodatage">\d{4}-)");
  EXPECT_TRUE(std::regex_search(r.corps, francaise));
  EXPECT_FALSE(std::regex_search(r.corps, iso));
}

}  // namespace
