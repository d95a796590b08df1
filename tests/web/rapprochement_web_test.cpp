// The reconciliation page through the real server: statement upload as a multipart body,
// automatic and manual pointing, undoing, the balances and their gap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "imports_multipart.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Supplies the date through a default constructor, so the fixture can hold it as a plain member.
// The date lies within the 2026 exercice the tests post to.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

constexpr std::string_view RELEVE =
    "Date;Libellé;Montant\n15/01/2026;VIR CLIENT;590 000\n16/01/2026;FRAIS;\u22122 500\n";

// Fixture for the reconciliation tests: a server, a logged-in administrator and the 2026 exercice.
// Tests post accounting entries directly through the service, send statements and pointings
// through the browser, then check the reply and the database.
class PageRapprochement : public ::testing::Test {
 protected:
  PageRapprochement() : nav(serveur) {
    nav.administrateur();
    auto c = con();
    // The new folder must already contain an exercice starting on 2026-01-01. Entries posted by
    // the tests are attached to it.
    ex = *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
  }
  core::db::Connexion con() { return serveur.dossier.con(); }

  // Returns the reply without following it, so a test can check the redirect before reading the
  // flashes. The content is a string_view copied with its length, so zero bytes in a binary file
  // are sent too.
  test::Reponse importer(const std::string& compte, std::optional<std::string> nom,
                         std::string_view contenu) {
    return nav.post_brut(
        "/rapprochement/importer",
        test::corps_multipart({{"compte", compte}}, std::move(nom), std::string(contenu)),
        test::TYPE_MULTIPART);
  }
  // A bank receipt of `montant` on 5211: the id of its 5211 line.
  int64_t encaissement(const std::string& date, int64_t montant) {
    auto c = con();
    const int64_t e =
        rirudu::creer_ecriture(c, ex, "BQ", date, "", "Encaissement",
                               {{"5211", montant, 0, "", {}}, {"411", 0, montant, "", {}}});
    // The 5211 line is the first of the two given, hence the lowest id.
    return c.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
  }
  int64_t nombre(const std::string& sql) { return con().valeur(sql).get<int64_t>(); }

  // Declared before the server so that it is built first and destroyed last.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
  rirudu::Exercice ex;
};

TEST_F(PageRapprochement, PageVide) {
  const auto p = nav.get("/rapprochement");
  ASSERT_EQ(p.statut, 200);
  EXPECT_THAT(p.corps, HasSubstr("<option value=\"5211\" selected>"));
  EXPECT_THAT(p.corps, HasSubstr("Aucun relevé importé pour ce compte"));
  EXPECT_THAT(p.corps, HasSubstr("name=\"fichier\""));
  // An account that is no number falls back to the default one.
  EXPECT_THAT(nav.get("/rapprochement?compte=%22%3E%3Cscript%3E").corps,
              HasSubstr("<option value=\"5211\" selected>"));
}

TEST_F(PageRapprochement, ImportPointageEtEcart) {
  // Dated five days before the matching statement line, so automatic pointing must accept the same
  // amount on a different date.
  encaissement("2026-01-10", 590000);
  auto r = importer("5211", "releve.csv", RELEVE);
  EXPECT_EQ(r.location, "/rapprochement?compte=5211");
  r = nav.suivre(r);
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "2 ligne(s) de relevé importée(s)."}));
  EXPECT_EQ(con().valeur("SELECT detail FROM audit WHERE action = 'import_releve'"),
            "5211 : 2 lignes");
  // The books hold 590000 on 5211 while the statement nets 590000 - 2500 = 587500, so a gap has to
  // show.
  EXPECT_THAT(r.corps, HasSubstr("ecart-non-nul"));
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("VIR CLIENT"));

  // The same file again: lines already stored are recognised and none is added.
  r = nav.suivre(importer("5211", "releve.csv", RELEVE));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "0 ligne(s) de relevé importée(s)."}));

  r = nav.suivre(nav.post("/rapprochement/auto", {{"compte", "5211"}}));
  // The 590000 line finds its entry. The fees have none yet, so one line stays open.
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "1 pointage(s) automatique(s) par montant."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 1);
  EXPECT_THAT(r.corps, HasSubstr("id=\"lignes-pointees\""));

  // The fees, pointed by hand against a matching bank line.
  auto c = con();
  // A credit of 2500 on 5211 corresponds to the statement's -2500 and brings the books down to
  // 587500, which closes the gap.
  const int64_t e = rirudu::creer_ecriture(c, ex, "BQ", "2026-01-16", "", "Frais",
                                           {{"631", 2500, 0, "", {}}, {"5211", 0, 2500, "", {}}});
  // Selected by account, because the 631 line of the same entry must not be the one pointed.
  const int64_t frais =
      c.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '5211'", {e})
          .get<int64_t>();
  const int64_t releve =
      c.valeur("SELECT id FROM releve_banque WHERE libelle = 'FRAIS'").get<int64_t>();
  r = nav.suivre(nav.post("/rapprochement/pointer", {{"compte", "5211"},
                                                     {"releve_id", std::to_string(releve)},
                                                     {"ligne_id", std::to_string(frais)}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Ligne pointée."}));
  EXPECT_THAT(r.corps, Not(HasSubstr("ecart-non-nul")));
  EXPECT_THAT(r.corps, HasSubstr("Le compte est rapproché"));

  r = nav.suivre(nav.post("/rapprochement/depointer",
                          {{"compte", "5211"}, {"releve_id", std::to_string(releve)}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Pointage annulé."}));
  EXPECT_TRUE(con().valeur("SELECT ligne_id FROM releve_banque WHERE id = ?", {releve}).is_null());
}

TEST_F(PageRapprochement, Refus) {
  // A real accounting line, so the pointing cases below fail because of the statement side and not
  // this id.
  const int64_t ligne = encaissement("2026-01-10", 100);
  const std::string l = std::to_string(ligne);
  struct Cas {
    std::function<test::Reponse()> envoyer;
    std::string message;
  };
  // Each case pairs a request with its expected message. The lambdas run in the loop below and
  // capture l by reference, so l must outlive them. The second CSV has a valid row before the bad
  // one, to show that a file is refused as a whole. The PNG gives its length of 10 explicitly,
  // because its trailing zero bytes would otherwise be lost.
  const std::vector<Cas> cas = {
      {[&] { return importer("5211", "", ""); },
       "Choisissez le fichier du relevé (CSV) à importer."},
      {[&] { return importer("5211", "r.csv", "15/01/2026;A;1\n15/01/2026;X;12 F\n"); },
       "Relevé refusé : montant illisible « 12 F »."},
      {[&] { return importer("5211", "r.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)); },
       "Fichier illisible : ce n'est pas un fichier texte CSV."},
      {[&] {
         return nav.post("/rapprochement/pointer", {{"compte", "5211"}, {"ligne_id", l}});
       },
       "Sélectionnez une ligne de relevé ET une écriture."},
      {[&] {
         return nav.post("/rapprochement/pointer",
                         {{"compte", "5211"}, {"releve_id", "abc"}, {"ligne_id", l}});
       },
       "Sélectionnez une ligne de relevé ET une écriture."},
      {[&] {
         // A well-formed id that matches no row gets its own message, unlike a missing or
         // non-numeric id.
         return nav.post("/rapprochement/pointer",
                         {{"compte", "5211"}, {"releve_id", "999"}, {"ligne_id", l}});
       },
       "Ligne de relevé introuvable."},
      {[&] {
         return nav.post("/rapprochement/depointer", {{"compte", "5211"}});
       },
       "Sélectionnez une ligne de relevé."},
  };
  for (const auto& c : cas) {
    const auto r = c.envoyer();
    EXPECT_EQ(r.location, "/rapprochement?compte=5211") << c.message;
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", c.message}));
  }
  // Another account of the form: the redirect keeps it.
  auto r = importer("521", std::nullopt, "");
  EXPECT_EQ(r.location, "/rapprochement?compte=521");
  // Covers all the refused imports above, including the valid first row of the CSV with the
  // unreadable amount.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 0);
}

TEST_F(PageRapprochement, LesDernieresLignesPointeesRestentVisibles) {
  const int64_t ligne = encaissement("2026-01-10", 100);
  auto c = con();
  // 501 pointed lines, one a day from 1 January: the last one is the newest.
  c.executer(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
      " INSERT INTO releve_banque (compte, date, libelle, montant, ligne_id)"
      " SELECT '5211', date('2026-01-01', '+' || i || ' days'), 'L' || i, 100, ? FROM n",
      {ligne});
  // The rows were inserted on the test's connection and must be committed before the server can
  // list them.
  c.commit();
  // L500 is dated 500 days after 2026-01-01, that is 2027-05-16, and L0 is dated 2026-01-01. With
  // 501 rows and a limit of 500, L0 is the one left out.
  const int64_t derniere =
      c.valeur("SELECT id FROM releve_banque WHERE libelle = 'L500'").get<int64_t>();
  const int64_t premiere =
      c.valeur("SELECT id FROM releve_banque WHERE libelle = 'L0'").get<int64_t>();
  const auto p = nav.get("/rapprochement?compte=5211");
  ASSERT_EQ(p.statut, 200);
  const auto tableau = p.corps.find("<h2>Lignes pointées");
  ASSERT_NE(tableau, std::string::npos);
  // The search starts at the heading of the pointed lines, so a match earlier in the page does not
  // count.
  const std::string pointees = p.corps.substr(tableau);
  // Includes the closing quote, so that id 5 does not match id 50.
  const auto champ = [](int64_t id) {
    return fmt::format("<input type=\"hidden\" name=\"releve_id\" value=\"{}\">", id);
  };
  EXPECT_NE(pointees.find(champ(derniere)), std::string::npos);
  EXPECT_EQ(pointees.find(champ(premiere)), std::string::npos);
  // Searched with find: the page of 501 lines is too long to print on a failure.
  EXPECT_NE(pointees.find("Lignes pointées <small>501 ligne(s)</small>"), std::string::npos);
  EXPECT_NE(pointees.find("Seules les 500 lignes les plus récentes sont affichées."),
            std::string::npos);

  // A line shown in the shortened list can still be undone from it.
  const auto r = nav.suivre(nav.post(
      "/rapprochement/depointer", {{"compte", "5211"}, {"releve_id", std::to_string(derniere)}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Pointage annulé."}));
  EXPECT_TRUE(
      con().valeur("SELECT ligne_id FROM releve_banque WHERE id = ?", {derniere}).is_null());
}

TEST_F(PageRapprochement, CompteInconnuDuFormulaire) {
  // Same amount as the VIR CLIENT line, so an automatic pointing that ran by mistake would link
  // them and break the count of zero below.
  encaissement("2026-01-15", 590000);
  nav.suivre(importer("5211", "releve.csv", RELEVE));
  struct Cas {
    std::string compte, montre, retour;  // sent, in the message, in the redirect
  };
  // A value that is not a number, or is empty, redirects to the default 5211. " 411 " is trimmed
  // and, being numeric, kept in the redirect even though it is refused as a bank account. "5211x"
  // must not be read as 5211 in the message.
  for (const auto& [compte, montre, retour] : std::vector<Cas>{{"abc", "abc", "5211"},
                                                               {" 411 ", "411", "411"},
                                                               {"", "", "5211"},
                                                               {"5211x", "5211x", "5211"}}) {
    const Flash refus{"err", "Compte bancaire inconnu : « " + montre + " »."};
    auto r = importer(compte, "releve.csv", RELEVE);
    EXPECT_EQ(r.location, "/rapprochement?compte=" + retour) << compte;
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(refus)) << compte;
    r = nav.post("/rapprochement/auto", {{"compte", compte}});
    EXPECT_EQ(r.location, "/rapprochement?compte=" + retour) << compte;
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(refus)) << compte;
  }
  // The two rows and the single audit entry come from the valid import before the loop; the
  // refused requests added nothing.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 2);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE compte <> '5211'"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'import_releve'"), 1);
}

TEST_F(PageRapprochement, PointageAutomatiqueSansExercice) {
  nav.suivre(importer("5211", "releve.csv", RELEVE));
  auto c = con();
  // Deleted after the import, so there are statement lines to point but no exercice to work in.
  // The request must end in a redirect with a message, not a server error.
  c.executer("DELETE FROM exercice");
  c.commit();
  const auto r = nav.post("/rapprochement/auto", {{"compte", "5211"}});
  EXPECT_EQ(r.location, "/rapprochement?compte=5211");
  EXPECT_THAT(
      nav.suivre(r).flashes,
      ElementsAre(Flash{"err", "Aucun exercice dans ce dossier : créez d'abord un exercice."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 0);
}

}  // namespace
