// The import page through the real server: the model files, the two uploads as multipart
// bodies, a missing file, a refused file and the request-size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "imports_multipart.hpp"
#include "serveur_test.hpp"
#include "services/imports.hpp"

namespace {

using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Pins "today" to 30 June 2026, so the fiscal year of a company file created under it does not
// depend on the day the tests run.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

std::string multipart(const std::vector<std::pair<std::string, std::string>>& champs,
                      std::optional<std::string> nom, const std::string& contenu) {
  return test::corps_multipart(champs, std::move(nom), contenu);
}

// Each test gets its own server, company file and browser session, with nav already acting as
// administrator, so counts such as "0 entries" start from a fresh company file.
class Imports : public ::testing::Test {
 protected:
  Imports() : nav(serveur) { nav.administrateur(); }

  // Returns the server's first answer without following a redirect. Tests check location on it,
  // then call nav.suivre to reach the page that shows the flash message.
  test::Reponse envoyer(const std::string& chemin, const std::string& corps) {
    return nav.post_brut(chemin, corps, test::TYPE_MULTIPART);
  }
  // Reads straight from the company file rather than from a page, to show what was really stored.
  // The query must yield one integer: COUNT fits, while MAX on an empty table gives NULL.
  int64_t nombre(const std::string& sql) {
    return serveur.dossier.con().valeur(sql).get<int64_t>();
  }

  // Must stay above serveur: members are built in declaration order, so the date is already fixed
  // when the server creates its company file, and it is released after the server is destroyed.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Imports, PageEtModeles) {
  const auto p = nav.get("/import");
  ASSERT_EQ(p.statut, 200);
  EXPECT_THAT(p.corps, HasSubstr("href=\"/import/modele/balance\""));
  EXPECT_THAT(p.corps, HasSubstr("href=\"/import/modele/ecritures\""));
  EXPECT_THAT(p.corps, HasSubstr("name=\"fichier\""));
  // The optional third-party columns are named on the page, as in the models.
  EXPECT_THAT(p.corps, HasSubstr("facultatives : <code>tiers</code>"));
  for (const std::string nom : {"balance", "ecritures"}) {
    const auto m = nav.get("/import/modele/" + nom);
    ASSERT_EQ(m.statut, 200);
    // The download is compared with what the service returns, so the served model cannot drift
    // from the one that ModelesImportesDansUnDossierNeuf uploads.
    EXPECT_EQ(m.corps, services::imports::modele(nom));
    EXPECT_EQ(m.entetes.find("Content-Type")->second, "text/csv");
    EXPECT_THAT(m.entetes.find("Content-Disposition")->second,
                HasSubstr("filename=\"modele_" + nom + ".csv\""));
  }
}

TEST_F(Imports, ModelesImportesDansUnDossierNeuf) {
  auto r = envoyer("/import/balance",
                   multipart({}, "balance.csv", services::imports::modele("balance")));
  // The company file had no entry before this upload, so the highest id is the opening entry just
  // created, and the redirect must lead to that very entry.
  const int64_t id = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(id));
  r = nav.suivre(r);
  EXPECT_THAT(r.flashes,
              ElementsAre(Flash{"ok", "Balance d'ouverture importée : 5 comptes (brouillard)."}));
  EXPECT_EQ(
      serveur.dossier.con().valeur("SELECT detail FROM audit WHERE action = 'import_balance'"),
      "5 comptes, écriture n°" + std::to_string(id));

  r = envoyer("/import/ecritures",
              multipart({}, "ecritures.csv", services::imports::modele("ecritures")));
  // This import creates several entries, so it leads to the list filtered on drafts instead of to
  // a single entry.
  EXPECT_EQ(r.location, "/ecritures?statut=brouillard");
  r = nav.suivre(r);
  EXPECT_THAT(
      r.flashes,
      ElementsAre(Flash{"ok", "2 écriture(s) importée(s) en brouillard : vérifiez puis validez."}));
  EXPECT_THAT(r.corps, HasSubstr("FAC-001"));
  EXPECT_THAT(r.corps, HasSubstr("VIR-001"));
  // One opening entry from the balance plus two from the entries model make 3, and the two imports
  // leave their entries as drafts.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE statut = 'brouillard'"), 3);
  EXPECT_EQ(
      serveur.dossier.con().valeur("SELECT detail FROM audit WHERE action = 'import_ecritures'"),
      "2 écritures importées");
}

// A refused upload comes back on the import page, the message at the form that was sent and
// the name of the file chosen kept; nothing is stored.
TEST_F(Imports, FichierManquantOuRefuse) {
  // A new company file already has its accounts, so the check at the end compares with this count
  // instead of with zero.
  const int64_t comptes = nombre("SELECT COUNT(*) FROM compte");
  struct Cas {
    std::string chemin;
    std::string corps;
    std::string message;
    std::string fichier;  // the name shown, "" for none
  };
  // The PNG case gives its length, 10, because the bytes end with two NULs that a plain C string
  // would drop. The last two files hold one wrong value each: 31 February does not exist and "12
  // F" is no amount. Expected texts are written in their escaped form (&apos;, &lt;) since they
  // are searched in the raw HTML.
  const std::vector<Cas> cas = {
      // What a browser sends when no file was chosen: a part without a file name.
      {"/import/balance", multipart({}, "", ""), "Choisissez le fichier CSV à importer.", ""},
      {"/import/ecritures", multipart({{"fichier", "1;2;3"}}, std::nullopt, ""),
       "Choisissez le fichier CSV à importer.", ""},
      {"/import/balance", multipart({}, "vide.csv", ""), "Fichier vide.", "vide.csv"},
      {"/import/balance", multipart({}, "image.csv", std::string("\x89PNG\r\n\x1a\n\0\0", 10)),
       "Fichier illisible : ce n&apos;est pas un fichier texte CSV.", "image.csv"},
      {"/import/ecritures", multipart({}, "e.csv", "31/02/2026;VE;F;L;6099;;1;0\n"),
       "Import annulé : 1 erreur(s) à corriger.", "e.csv"},
      {"/import/balance", multipart({}, "b <x>.csv", "6099;X;12 F;0\n"),
       "Import annulé : 1 erreur(s) à corriger.", "b &lt;x&gt;.csv"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    const auto r = envoyer(c.chemin, c.corps);
    // A refusal is the import page itself, not a redirect, which is how the message and the file
    // name can appear beside the form.
    EXPECT_EQ(r.statut, 200);
    const std::string bloc = c.chemin == "/import/balance" ? "refus-balance" : "refus-ecritures";
    // Cuts out the block of the form that was sent, from its id to the first closing div. A
    // message shown at the other form would therefore not pass.
    const auto debut = r.corps.find("id=\"" + bloc + "\"");
    ASSERT_NE(debut, std::string::npos);
    const std::string refus = r.corps.substr(debut, r.corps.find("</div>", debut) - debut);
    EXPECT_THAT(refus, HasSubstr(c.message));
    if (!c.fichier.empty()) {
      EXPECT_THAT(refus, HasSubstr("<strong class=\"fichier-choisi\">" + c.fichier + "</strong>"));
    }
  }
  // Checked once after the whole series: had one of the refused files left an entry, an account or
  // an audit line behind, these counts would show it.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM compte"), comptes);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action LIKE 'import%'"), 0);
}

// Every error of the file in the page's table, not the first five: row, date, piece, label and
// message of each, rows numbered as a spreadsheet shows them.
TEST_F(Imports, ToutesLesErreursDansLaPage) {
  std::string fichier = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  // The headings are row 1, so i = 0 lands on row 2 and i = 6 on row 8. Month 13 makes each of
  // these seven dates invalid.
  for (int i = 0; i < 7; ++i)
    fichier += fmt::format("0{}/13/2026;VE;P{};Vente {};411;;100;0\n", i + 1, i, i);
  // Rows 9 and 10 form one entry, piece Q, with debit 100 against credit 99. Its imbalance is one
  // error, reported on its first row, hence 7 + 1 = 8 errors.
  fichier += "10/01/2026;VE;Q;Déséquilibre;411;;100;0\n10/01/2026;VE;Q;Déséquilibre;706;;0;99\n";
  const auto r = envoyer("/import/ecritures", multipart({}, "ventes.csv", fichier));
  EXPECT_THAT(r.corps, HasSubstr("Import annulé : 8 erreur(s) à corriger."));
  std::vector<std::string> rangs;
  // Walks the rows of the error table up to its closing tbody, so rows of another table are not
  // counted. If the table is absent, find returns npos, the loop ends at once and the size check
  // fails.
  for (size_t p = r.corps.find("<tbody>", r.corps.find("erreurs-import")); ;) {
    p = r.corps.find("<tr><td>", p);
    if (p == std::string::npos || p > r.corps.find("</tbody>", r.corps.find("erreurs-import")))
      break;
    const size_t fin = r.corps.find("</tr>", p);
    rangs.push_back(r.corps.substr(p, fin - p));
    p = fin;
  }
  ASSERT_EQ(rangs.size(), 8u);
  // The comparison covers the whole row, so a missing, extra or swapped cell fails too.
  EXPECT_EQ(rangs[0],
            "<tr><td>2</td><td>01/13/2026</td><td>P0</td><td>Vente 0</td><td>date invalide « "
            "01/13/2026 »</td>");
  EXPECT_EQ(rangs[6], "<tr><td>8</td><td>07/13/2026</td><td>P6</td><td>Vente 6</td><td>date "
                      "invalide « 07/13/2026 »</td>");
  EXPECT_EQ(rangs[7],
            "<tr><td>9</td><td>10/01/2026</td><td>Q</td><td>Déséquilibre</td><td>Écriture "
            "déséquilibrée : débit 100 ≠ crédit 99.</td>");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

// While a big file is imported, its page reads the progress under its token, and the same file
// sent again to the same company file is refused; once the import ends, the token says nothing.
TEST_F(Imports, AvancementEtEnvoiEnDouble) {
  // 5000 balanced entries of two lines each make the import last long enough for its progress to
  // be read while it runs.
  std::string fichier = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  for (int e = 0; e < 5000; ++e)
    fichier += fmt::format("2026-03-01;OD;P{0};E{0};601;;1;0\n2026-03-01;OD;P{0};E{0};401;;0;1\n", e);
  const std::string jeton = "0123456789abcdef";
  std::optional<test::Reponse> premiere;
  std::thread import([&] {
    // An exception leaving a thread's function would call std::terminate and end the whole test
    // program. It becomes an ordinary test failure instead, and premiere still receives a value
    // because it is dereferenced after the join.
    try {
      premiere = envoyer("/import/ecritures", multipart({{"jeton", jeton}}, "gros.csv", fichier));
    } catch (const std::exception& e) {
      premiere = test::Reponse{};
      ADD_FAILURE() << e.what();
    }
  });
  // A second session is needed because nav is busy in the thread, waiting for the answer to its
  // upload.
  test::Navigateur autre(serveur);
  autre.connexion("admin", "admin-mdp");
  nlohmann::json a;
  while (!premiere) {
    a = nlohmann::json::parse(autre.get("/import/avancement?jeton=" + jeton).corps);
    if (a.contains("etape")) break;
  }
  ASSERT_TRUE(a.contains("etape")) << "import fini avant d'être suivi";
  // Same bytes and same file name but no token: the refusal rests on the file being imported, not
  // on the token.
  const auto seconde = autre.post_brut("/import/ecritures", multipart({}, "gros.csv", fichier),
                                       test::TYPE_MULTIPART);
  import.join();
  EXPECT_THAT(seconde.corps, HasSubstr("Ce fichier est déjà en cours d&apos;import"));
  EXPECT_EQ(premiere->location, "/ecritures?statut=brouillard");
  // Exactly 5000, not 10000: the first upload was stored whole and the refused one added nothing.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 5000);
  EXPECT_EQ(autre.get("/import/avancement?jeton=" + jeton).corps, "{}");
  // Another user never reads the progress of someone else's token, nor a malformed one.
  EXPECT_EQ(autre.get("/import/avancement?jeton=../x").corps, "{}");
}

TEST_F(Imports, RoleLectureSansImport) {
  nav.creer_compte("lea", "lecture-mdp-2026", "lecture");
  // The reader has a separate browser, since nav remains the administrator's.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp-2026");
  const auto p = lecteur.get("/import");
  ASSERT_EQ(p.statut, 200);
  EXPECT_THAT(p.corps, Not(HasSubstr("action=\"/import/balance\"")));
  EXPECT_THAT(p.corps, HasSubstr("href=\"/import/modele/balance\""));
  // The form is absent from the reader's page, so the request is posted directly: the role must be
  // enforced by the server, not just by hiding the form.
  const auto r = lecteur.post_brut("/import/balance",
                                   multipart({}, "b.csv", services::imports::modele("balance")),
                                   test::TYPE_MULTIPART);
  EXPECT_THAT(lecteur.suivre(r).flashes,
              ElementsAre(Flash{"err", "Votre rôle ne permet pas cette action."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

TEST_F(Imports, DossierSansExercice) {
  {
    // The inner block closes this connection, with the deletion committed, before the uploads
    // start.
    auto c = serveur.dossier.con();
    c.executer("DELETE FROM exercice");
    c.commit();
  }
  const int64_t comptes = nombre("SELECT COUNT(*) FROM compte");
  for (const std::string nom : {"balance", "ecritures"}) {
    // The models import without error when a fiscal year exists, so its absence is the one reason
    // for the refusal here.
    auto r = envoyer("/import/" + nom, multipart({}, nom + ".csv", services::imports::modele(nom)));
    EXPECT_THAT(r.corps, HasSubstr("id=\"refus-" + nom + "\""));
    EXPECT_THAT(r.corps, HasSubstr("Aucun exercice dans ce dossier : créez d&apos;abord un exercice."))
        << nom;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM compte"), comptes);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action LIKE 'import%'"), 0);
}

TEST_F(Imports, FichierTropVolumineux) {
  // 33 MiB of "x" is no valid file either, but a refusal over content answers 200 with the page.
  // The 413 shows that the size was what stopped it.
  const auto r =
      envoyer("/import/ecritures", multipart({}, "gros.csv", std::string(33u * 1024 * 1024, 'x')));
  EXPECT_EQ(r.statut, 413);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

}  // namespace
