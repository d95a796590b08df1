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
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixes today at 30 June 2026, so the tests do not depend on the day they run. The fixture needs
// an exercice starting on 2026-01-01, and one test expects the state at 30/06/2026.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

constexpr std::string_view RELEVE =
    "Date;Libellé;Montant\n15/01/2026;VIR CLIENT;590 000\n16/01/2026;FRAIS;\u22122 500\n";

// Tests send forms through nav, then read the page or the database. Ledger entries are made
// directly through the service, while statement lines come from an upload or, for large volumes,
// from SQL.
class PageRapprochement : public ::testing::Test {
 protected:
  PageRapprochement() : nav(serveur) {
    nav.administrateur();
    auto c = con();
    // The exercice must exist, since the result is dereferenced unchecked; encaissement books its
    // entries in it.
    ex = *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
  }
  // A new connection for each call, so a check sees what the server has just committed.
  core::db::Connexion con() { return serveur.dossier.con(); }

  // Sends the upload and returns the raw answer: a redirect when the import succeeds, the page
  // itself with status 200 when it is refused. Callers use nav.suivre to reach the final page. The
  // balances in soldes are added as ordinary fields after the account.
  test::Reponse importer(const std::string& compte, std::optional<std::string> nom,
                         std::string_view contenu, const test::Champs& soldes = {}) {
    test::Champs champs = {{"compte", compte}};
    champs.insert(champs.end(), soldes.begin(), soldes.end());
    return nav.post_brut("/rapprochement/importer",
                         test::corps_multipart(champs, std::move(nom), std::string(contenu)),
                         test::TYPE_MULTIPART);
  }
  // The label is pasted into the SQL, so it must hold no apostrophe, and it should be unique for
  // the id to be certain.
  int64_t releve(const std::string& libelle) {
    return nombre("SELECT id FROM releve_banque WHERE libelle = '" + libelle + "'");
  }
  // The text of the element of id `id` on the page (its first tag's content).
  static std::string element(const std::string& page, const std::string& id) {
    const auto debut = page.find("id=\"" + id + "\"");
    // A missing element gives a visible word, so a failed comparison shows that the element was
    // absent rather than empty.
    if (debut == std::string::npos) return "(absent)";
    // Keeps what lies between the end of the opening tag and the next tag: <b id="ecart">0</b>
    // gives "0". An element that starts with a nested tag gives an empty text.
    const auto ouvre = page.find('>', debut) + 1;
    return test::texte_html(page.substr(ouvre, page.find('<', ouvre) - ouvre));
  }
  // A bank receipt of `montant` on 5211: the id of its 5211 line.
  int64_t encaissement(const std::string& date, int64_t montant) {
    auto c = con();
    // Debits the bank and credits 411 with the same amount, so the entry balances.
    const int64_t e =
        rirudu::creer_ecriture(c, ex, "BQ", date, "", "Encaissement",
                               {{"5211", montant, 0, "", {}}, {"411", 0, montant, "", {}}});
    // The 5211 line is listed first, so it has the smaller id of the two.
    return c.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
  }
  int64_t nombre(const std::string& sql) { return con().valeur(sql).get<int64_t>(); }

  // Declared before serveur, so the date is already fixed when the server is built and stays fixed
  // until it is destroyed.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
  rirudu::Exercice ex;
};

TEST_F(PageRapprochement, PageVide) {
  const auto p = nav.get("/rapprochement");
  ASSERT_EQ(p.statut, 200);
  // With no account in the address, 5211 is chosen.
  EXPECT_THAT(p.corps, HasSubstr("<option value=\"5211\" selected>"));
  EXPECT_THAT(p.corps, HasSubstr("Aucun relevé importé pour ce compte"));
  EXPECT_THAT(p.corps, HasSubstr("name=\"fichier\""));
  // An account that is no number falls back to the default one.
  EXPECT_THAT(nav.get("/rapprochement?compte=%22%3E%3Cscript%3E").corps,
              HasSubstr("<option value=\"5211\" selected>"));
}

TEST_F(PageRapprochement, ImportPointageEtEcart) {
  // Dated five days before the matching statement line, so within the ten-day window used for the
  // automatic pointing below.
  encaissement("2026-01-10", 590000);
  // The closing balance is the sum of the two lines: 590 000 less 2 500 gives 587 500.
  auto r = importer("5211", "releve.csv", RELEVE,
                    {{"solde_cloture", "587 500"}, {"date_cloture", "2026-01-31"}});
  EXPECT_EQ(r.location, "/rapprochement?compte=5211");
  r = nav.suivre(r);
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "2 ligne(s) de relevé importée(s)."}));
  EXPECT_EQ(con().valeur("SELECT detail FROM audit WHERE action = 'import_releve'"),
            "5211 : 2 lignes");
  EXPECT_THAT(r.corps, HasSubstr("Rapprochement au 31/01/2026"));
  EXPECT_EQ(element(r.corps, "solde-comptable"), "590 000"_fr);
  EXPECT_EQ(element(r.corps, "solde-releve"), "587 500"_fr);
  EXPECT_EQ(element(r.corps, "comptable-non-pointe"), "590 000"_fr);
  EXPECT_EQ(element(r.corps, "releve-non-pointe-total"), "587 500"_fr);
  // Nothing is pointed yet, so each balance equals its own unpointed total. Taking these away
  // leaves 0 on both sides: the gap is 0 although the balances differ by 2 500.
  EXPECT_EQ(element(r.corps, "ecart"), "0");
  EXPECT_THAT(test::texte_html(r.corps), HasSubstr("VIR CLIENT"));

  // The same file again: both lines are recognised as present and none is doubled.
  r = nav.suivre(importer("5211", "releve.csv", RELEVE));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok",
                                           "0 ligne(s) de relevé importée(s). 2 déjà présente(s)"
                                           " sur le compte, non reprise(s)."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 2);

  // The automatic pointing shows its pairs once, both sides.
  r = nav.suivre(nav.post("/rapprochement/auto", {{"compte", "5211"}, {"fenetre", "10"}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "1 pointage(s) automatique(s) par montant."}));
  // Only the receipt finds a ledger line of its amount; the fee has none in the books.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 1);
  const auto debut = r.corps.find("id=\"paires-auto\"");
  ASSERT_NE(debut, std::string::npos);
  // Cut at the end of the table, so that a label found elsewhere on the page cannot satisfy the
  // checks.
  const std::string paires =
      test::texte_html(r.corps.substr(debut, r.corps.find("</table>", debut) - debut));
  EXPECT_THAT(paires, HasSubstr("VIR CLIENT"));
  EXPECT_THAT(paires, HasSubstr("Encaissement"));
  // This answer is not stored: r still holds the page shown after the pointing, which the next two
  // checks read.
  EXPECT_THAT(nav.get("/rapprochement?compte=5211").corps, Not(HasSubstr("id=\"paires-auto\"")));
  EXPECT_EQ(element(r.corps, "ecart"), "0");
  // Only the fee is left. Taking it out of the statement balance, 587 500 + 2 500 gives 590 000,
  // the ledger balance, so the gap is still 0.
  EXPECT_EQ(element(r.corps, "releve-non-pointe-total"), "-2 500"_fr);

  // The fee the books lack: its entry, 631 proposed, pointed at once.
  const int64_t frais = releve("FRAIS");
  r = nav.get("/rapprochement/ecriture?compte=5211&releve_id=" + std::to_string(frais));
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("name=\"contrepartie\" value=\"631\""));
  // The account is sent as number and label together, and the number is taken from it.
  r = nav.suivre(nav.post("/rapprochement/ecriture", {{"compte", "5211"},
                                                      {"releve_id", std::to_string(frais)},
                                                      {"contrepartie", "631 Frais bancaires"}}));
  EXPECT_THAT(r.flashes,
              ElementsAre(Flash{"ok", "Écriture créée et pointée avec la ligne du relevé."}));
  EXPECT_EQ(r.chemin, "/rapprochement?compte=5211");
  // Goes from the statement line to the entry through ligne_id, so it proves the pointing as well
  // as the label, date and journal taken from the statement.
  EXPECT_EQ(
      con().valeur("SELECT e.libelle || ' ' || e.date || ' ' || e.journal_code FROM releve_banque r"
                   " JOIN ligne l ON l.id = r.ligne_id JOIN ecriture e ON e.id = l.ecriture_id"
                   " WHERE r.id = ?",
                   {frais}),
      "FRAIS 2026-01-16 BQ");
  EXPECT_THAT(r.corps, HasSubstr("id=\"rapproche\""));
  // The fee is now in the books: 590 000 less 2 500, the same as the statement balance.
  EXPECT_EQ(element(r.corps, "solde-comptable"), "587 500"_fr);

  // The pointed pairs, each beside its ledger line, undone one by one.
  r = nav.get("/rapprochement?compte=5211&etat=pointees");
  const auto tableau = r.corps.find("id=\"lignes-pointees\"");
  ASSERT_NE(tableau, std::string::npos);
  const std::string pointees = test::texte_html(r.corps.substr(tableau));
  EXPECT_THAT(pointees, HasSubstr("FRAIS"));
  EXPECT_THAT(pointees, HasSubstr("Encaissement"));
  // The Referer names the filtered list, and the answer returns there instead of to the plain
  // account page.
  r = nav.suivre(nav.post(
      "/rapprochement/depointer", {{"compte", "5211"}, {"releve_id", std::to_string(frais)}},
      {{"Referer", "http://" + serveur.hote() + "/rapprochement?compte=5211&etat=pointees"}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Pointage annulé."}));
  EXPECT_THAT(r.corps, HasSubstr("id=\"lignes-pointees\""));
  // Undoing clears the link and keeps the statement line itself.
  EXPECT_TRUE(con().valeur("SELECT ligne_id FROM releve_banque WHERE id = ?", {frais}).is_null());
  // The fee's entry is unpointed now, and the fee too: the gap stays explained.
  EXPECT_EQ(element(nav.get("/rapprochement?compte=5211").corps, "ecart"), "0");

  // A closing balance that the lines do not explain shows as a gap.
  r = nav.suivre(importer("5211", "fevrier.csv", "20/02/2026;VIR X;1000\n",
                          {{"solde_cloture", "600000"}, {"date_cloture", "2026-02-28"}}));
  EXPECT_THAT(r.corps, HasSubstr("Rapprochement au 28/02/2026"));
  // The imported lines add up to 588 500 (590 000 - 2 500 + 1 000), while the closing balance
  // typed is 600 000.
  EXPECT_THAT(r.corps, HasSubstr("ecart-non-nul"));
  // The earlier statement can still be chosen.
  const int64_t janvier = nombre("SELECT id FROM releve_import WHERE date_fin = '2026-01-31'");
  r = nav.get("/rapprochement?compte=5211&releve=" + std::to_string(janvier));
  EXPECT_THAT(r.corps, HasSubstr("Rapprochement au 31/01/2026"));
}

TEST_F(PageRapprochement, ImportRefuseRevientRempli) {
  struct Cas {
    std::string fichier;
    test::Champs soldes;
    std::string message;
  };
  // One case for each check: an unreadable amount after a good line, an unreadable balance, a
  // number beyond the limit, balances that disagree with the movements (10 + 1 is 11, not 12), and
  // a date that is not in the year-month-day form.
  const std::vector<Cas> cas = {
      {"15/01/2026;A;1\n15/01/2026;X;12 F\n", {}, "Relevé refusé : montant illisible « 12 F »."},
      {"15/01/2026;A;1\n", {{"solde_ouverture", "abc"}}, "Solde d'ouverture illisible : « abc »."},
      {"15/01/2026;A;1\n",
       {{"solde_cloture", "99999999999999999"}},
       "Solde de clôture hors limites : « 99999999999999999 »."},
      {"15/01/2026;A;1\n",
       {{"solde_ouverture", "10"}, {"solde_cloture", "12"}},
       "Relevé refusé : le solde d'ouverture 10 plus les mouvements 1 donne 11, et non le solde "
       "de clôture 12."},
      {"15/01/2026;A;1\n",
       {{"solde_cloture", "1"}, {"date_cloture", "31/01/2026"}},
       "Date du solde de clôture invalide : « 31/01/2026 »."},
  };
  for (const auto& c : cas) {
    const auto r = importer("5211", "janvier.csv", c.fichier, c.soldes);
    // A refusal shows the form again at once, without a redirect, so that the typed values can be
    // kept.
    EXPECT_EQ(r.statut, 200) << c.message;
    EXPECT_THAT(r.flashes, ElementsAre(Flash{"err", c.message}));
    // The expected text contains tags, since texte_html leaves them in place.
    EXPECT_THAT(test::texte_html(r.corps),
                HasSubstr("role=\"alert\">" + c.message + " <small>(fichier « janvier.csv »)"));
    // Each balance comes back exactly as typed, even when it could not be read.
    for (const auto& [champ, valeur] : c.soldes)
      EXPECT_THAT(r.corps, HasSubstr("name=\"" + champ + "\" value=\"" + valeur + "\""))
          << c.message;
  }
  // The first case had a valid line before the bad one, so a refused file is refused whole.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_import"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'import_releve'"), 0);
  // The address of the refused form, asked again, is the page.
  EXPECT_EQ(nav.get("/rapprochement/importer").location, "/rapprochement?compte=5211");
}

TEST_F(PageRapprochement, Refus) {
  // A real ledger line, so that the pointing refusals below come from the statement line alone.
  const int64_t ligne = encaissement("2026-01-10", 100);
  const std::string l = std::to_string(ligne);
  struct Cas {
    // A function rather than an answer, so each request is sent in its turn inside the loop.
    std::function<test::Reponse()> envoyer;
    std::string message;
  };
  // An empty name with empty content stands for a form sent without a file. The PNG bytes need
  // their length, 10, because the string would otherwise stop at the first NUL.
  const std::vector<Cas> cas = {
      {[&] { return importer("5211", "", ""); },
       "Choisissez le fichier du relevé (CSV) à importer."},
      {[&] { return importer("5211", "r.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)); },
       "Fichier illisible : ce n'est pas un fichier texte CSV."},
  };
  for (const auto& c : cas) {
    const auto r = c.envoyer();
    EXPECT_EQ(r.statut, 200) << c.message;
    EXPECT_THAT(r.flashes, ElementsAre(Flash{"err", c.message}));
  }
  // These refusals redirect to the account's page, and the message is read after following.
  const std::vector<Cas> redirigees = {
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
         // A number that matches no line has its own message, unlike "abc" above, which counts as
         // nothing selected.
         return nav.post("/rapprochement/pointer",
                         {{"compte", "5211"}, {"releve_id", "999"}, {"ligne_id", l}});
       },
       "Ligne de relevé introuvable."},
      {[&] {
         return nav.post("/rapprochement/depointer", {{"compte", "5211"}});
       },
       "Sélectionnez une ligne de relevé."},
      {[&] {
         return nav.post("/rapprochement/auto", {{"compte", "5211"}, {"fenetre", "dix"}});
       },
       "L'écart de dates doit être un nombre entier de jours."},
      {[&] {
         // A whole number this time, but above the limit of 31 days.
         return nav.post("/rapprochement/auto", {{"compte", "5211"}, {"fenetre", "90"}});
       },
       "L'écart de dates du pointage automatique va de 0 à 31 jours."},
      {[&] {
         return nav.post("/rapprochement/ecriture", {{"compte", "5211"}, {"releve_id", "x"}});
       },
       "Ligne de relevé introuvable."},
      {[&] { return nav.get("/rapprochement/ecriture?compte=5211&releve_id=999"); },
       "Ligne de relevé introuvable."},
  };
  for (const auto& c : redirigees) {
    const auto r = c.envoyer();
    EXPECT_EQ(r.location, "/rapprochement?compte=5211") << c.message;
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", c.message}));
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 0);
}

TEST_F(PageRapprochement, EcritureRefuseeRevientRemplie) {
  // One unpointed fee, the line for which the entry is asked.
  nav.suivre(importer("5211", "r.csv", "16/01/2026;AGIOS;-700\n"));
  const std::string id = std::to_string(releve("AGIOS"));
  // Counted before the attempts and compared after them, so the check does not depend on what the
  // file already holds.
  const int64_t ecritures = nombre("SELECT COUNT(*) FROM ecriture");
  // An empty account, one missing from the chart, and the bank account itself, which cannot be its
  // own counterpart.
  for (const auto& [saisi, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Choisissez le compte de contrepartie."},
           {"999999", "Compte inexistant : 999999. Créez-le d'abord dans le plan comptable."},
           {"5211", "La contrepartie doit être un autre compte que le compte bancaire."}}) {
    const auto r = nav.post("/rapprochement/ecriture",
                            {{"compte", "5211"}, {"releve_id", id}, {"contrepartie", saisi}});
    EXPECT_EQ(r.statut, 200) << saisi;
    EXPECT_THAT(r.flashes, ElementsAre(Flash{"err", message})) << saisi;
    EXPECT_THAT(r.corps, HasSubstr("id=\"erreur-contrepartie\"")) << saisi;
    EXPECT_THAT(r.corps, HasSubstr("name=\"contrepartie\" value=\"" + saisi + "\"")) << saisi;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), ecritures);
  // Someone who may only read cannot post it.
  nav.creer_compte("lea", "lea-mdp-123", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lea-mdp-123");
  // Sends 631, an account the bank fee of an earlier test was booked on, so the refusal comes from
  // the role and not from the form.
  const auto r = lecteur.suivre(lecteur.post(
      "/rapprochement/ecriture", {{"compte", "5211"}, {"releve_id", id}, {"contrepartie", "631"}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"err", "Votre rôle ne permet pas cette action."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), ecritures);
  // AGIOS is still unpointed, yet the reader's page does not offer to create its entry.
  EXPECT_THAT(lecteur.get("/rapprochement?compte=5211").corps, Not(HasSubstr("Créer l'écriture")));
}

TEST_F(PageRapprochement, FiltresEtPages) {
  auto c = con();
  // 250 unpointed statement lines, one a day from 1 January, of 1 to 250 F.
  c.executer(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)"
      " INSERT INTO releve_banque (compte, date, libelle, montant)"
      " SELECT '5211', date('2026-01-01', '+' || (i - 1) || ' days'), 'L' || i, i FROM n");
  // Without the commit, the server's own connection would not see the lines.
  c.commit();
  auto r = nav.get("/rapprochement?compte=5211");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Relevé non pointé <small>250 ligne(s)"));
  // 250 lines at 100 a page make three pages.
  EXPECT_THAT(r.corps, HasSubstr("Page 1 sur 3"));
  // Line Li has the amount i and the i-th date, so L100 closes the first page and L101 opens the
  // second.
  EXPECT_THAT(r.corps, HasSubstr("data-releve=\"" + std::to_string(releve("L100")) + "\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("data-releve=\"" + std::to_string(releve("L101")) + "\"")));
  r = nav.get("/rapprochement?compte=5211&page_releve=3");
  EXPECT_THAT(r.corps, HasSubstr("data-releve=\"" + std::to_string(releve("L250")) + "\""));
  EXPECT_THAT(r.corps, HasSubstr("Page 3 sur 3"));
  // A page beyond the last shows the last.
  EXPECT_THAT(nav.get("/rapprochement?compte=5211&page_releve=99").corps,
              HasSubstr("Page 3 sur 3"));
  // The filters keep the lines of the dates and the amount asked, and the links keep them.
  r = nav.get("/rapprochement?compte=5211&du=2026-02-01&au=2026-02-28");
  // One line a day, so February 2026 gives 28.
  EXPECT_THAT(r.corps, HasSubstr("Relevé non pointé <small>28 ligne(s)"));
  // The filter ignores the sign: -120 finds the line of +120.
  r = nav.get("/rapprochement?compte=5211&montant=-120");
  EXPECT_THAT(r.corps, HasSubstr("Relevé non pointé <small>1 ligne(s)"));
  r = nav.get("/rapprochement?compte=5211&du=2026-01-01&page_releve=2");
  EXPECT_THAT(r.corps,
              HasSubstr("href=\"/rapprochement?compte=5211&amp;du=2026-01-01&amp;page_releve=3\""));
  // Unreadable filters are dropped with their message, never a failure.
  r = nav.get("/rapprochement?compte=5211&du=demain&montant=beaucoup&etat=%3Cx%3E&date_etat=31/01");
  ASSERT_EQ(r.statut, 200);
  const std::string texte = test::texte_html(r.corps);
  EXPECT_THAT(texte, HasSubstr("Date « du » invalide : utilisez le format AAAA-MM-JJ."));
  EXPECT_THAT(texte, HasSubstr("Montant du filtre illisible : « beaucoup »."));
  EXPECT_THAT(texte, HasSubstr("Date du rapprochement invalide : utilisez le format AAAA-MM-JJ."));
  EXPECT_THAT(r.corps, HasSubstr("Relevé non pointé <small>250 ligne(s)"));
  // A statement that is not one of the account's: the state at the year's date.
  for (const std::string releve : {"abc", "99999", "-1"})
    EXPECT_THAT(nav.get("/rapprochement?compte=5211&releve=" + releve).corps,
                HasSubstr("Rapprochement au 30/06/2026"))
        << releve;
  // The state at a date asked.
  r = nav.get("/rapprochement?compte=5211&date_etat=2026-01-10");
  EXPECT_THAT(r.corps, HasSubstr("Rapprochement au 10/01/2026"));
  // The lines of 1 to 10 January: 1 + 2 + ... + 10 = 55.
  EXPECT_EQ(element(r.corps, "solde-releve"), "55");
}

TEST_F(PageRapprochement, LesDernieresLignesPointeesRestentVisibles) {
  // All 501 statement lines below point to this one ledger line, which spares creating 501
  // entries.
  const int64_t ligne = encaissement("2026-01-10", 100);
  auto c = con();
  // 501 pointed lines, one a day from 1 January: the last one is the newest.
  c.executer(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
      " INSERT INTO releve_banque (compte, date, libelle, montant, ligne_id)"
      " SELECT '5211', date('2026-01-01', '+' || i || ' days'), 'L' || i, 100, ? FROM n",
      {ligne});
  // Makes the lines visible to the server before the first request.
  c.commit();
  const int64_t derniere = releve("L500");
  const int64_t premiere = releve("L0");
  // The hidden field that carries a line's id, used to tell whether the line is on the page shown.
  const auto champ = [](int64_t id) {
    return fmt::format("<input type=\"hidden\" name=\"releve_id\" value=\"{}\">", id);
  };
  EXPECT_THAT(nav.get("/rapprochement?compte=5211&etat=non_pointees").corps,
              HasSubstr("Voir les 501 ligne(s) pointée(s)"));
  auto p = nav.get("/rapprochement?compte=5211");
  ASSERT_EQ(p.statut, 200);
  // Searched with find: the page is too long to print on a failure.
  EXPECT_NE(p.corps.find("Lignes pointées <small>501 ligne(s)</small>"), std::string::npos);
  EXPECT_NE(p.corps.find(champ(derniere)), std::string::npos);
  // The newest lines come first, so the oldest is not on page 1.
  EXPECT_EQ(p.corps.find(champ(premiere)), std::string::npos);
  // 501 lines at 100 a page fill five pages and leave one line, L0, for the sixth.
  EXPECT_NE(p.corps.find("Page 1 sur 6"), std::string::npos);
  p = nav.get("/rapprochement?compte=5211&page_pointees=6");
  EXPECT_NE(p.corps.find("Page 6 sur 6"), std::string::npos);
  EXPECT_NE(p.corps.find(champ(premiere)), std::string::npos);

  const auto r = nav.suivre(nav.post(
      "/rapprochement/depointer", {{"compte", "5211"}, {"releve_id", std::to_string(derniere)}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Pointage annulé."}));
  EXPECT_TRUE(
      con().valeur("SELECT ligne_id FROM releve_banque WHERE id = ?", {derniere}).is_null());
}

TEST_F(PageRapprochement, CompteInconnuDuFormulaire) {
  // Same amount and date as the client's line in RELEVE, so a pointing run on 5211 by mistake
  // would find a pair and fail the check at the end.
  encaissement("2026-01-15", 590000);
  nav.suivre(importer("5211", "releve.csv", RELEVE));
  struct Cas {
    std::string compte, montre, retour;  // sent, in the message, in the redirect
  };
  // 411 is in the chart but is not a bank account: it is refused, yet the form returns to it. The
  // other values are not accounts, so the form returns to 5211; "5211x" is not cut down to 5211.
  // The spaces around 411 are removed in the message.
  for (const auto& [compte, montre, retour] : std::vector<Cas>{{"abc", "abc", "5211"},
                                                               {" 411 ", "411", "411"},
                                                               {"", "", "5211"},
                                                               {"5211x", "5211x", "5211"}}) {
    const Flash refus{"err", "Compte bancaire inconnu : « " + montre + " »."};
    auto r = importer(compte, "releve.csv", RELEVE);
    EXPECT_EQ(r.statut, 200) << compte;
    EXPECT_THAT(r.flashes, ElementsAre(refus)) << compte;
    // The form comes back on an account of the chart.
    EXPECT_THAT(r.corps,
                HasSubstr("<input type=\"hidden\" name=\"compte\" value=\"" + retour + "\">"))
        << compte;
    r = nav.post("/rapprochement/auto", {{"compte", compte}});
    EXPECT_EQ(r.location, "/rapprochement?compte=" + retour) << compte;
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(refus)) << compte;
  }
  // The two lines are those of the first import; the refused ones added none, on this account or
  // another.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque"), 2);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE compte <> '5211'"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'import_releve'"), 1);
}

TEST_F(PageRapprochement, PointageAutomatiqueSansExercice) {
  // Imported while the exercice still exists, so that statement lines are there to point.
  nav.suivre(importer("5211", "releve.csv", RELEVE));
  auto c = con();
  c.executer("DELETE FROM exercice");
  // The server must see the exercice gone before the form is sent.
  c.commit();
  const auto r = nav.post("/rapprochement/auto", {{"compte", "5211"}});
  // The missing exercice gives a redirect with a message, not a server error.
  EXPECT_EQ(r.location, "/rapprochement?compte=5211");
  EXPECT_THAT(
      nav.suivre(r).flashes,
      ElementsAre(Flash{"err", "Aucun exercice dans ce dossier : créez d'abord un exercice."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NOT NULL"), 0);
}

}  // namespace
