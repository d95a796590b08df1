// The import page through the real server: the model files, the two uploads as multipart
// bodies, a missing file, a refused file and the request-size limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

// Gives the base a fixed date through a default constructor, so the fixture below can hold it as a
// plain member without arguments.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

// Shortens the calls below. `nom` is optional because the tests need two different absences: an
// empty string and no value at all, as the refusal table shows.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& champs,
                      std::optional<std::string> nom, const std::string& contenu) {
  return test::corps_multipart(champs, std::move(nom), contenu);
}

// Members are built in declared order: the date, the server, then the browser, which is
// constructed from `serveur`. Destruction runs the other way, so the browser goes before the
// server it talks to.
class Imports : public ::testing::Test {
 protected:
  // The body runs once the three members exist, so each test starts signed in as administrator.
  Imports() : nav(serveur) { nav.administrateur(); }

  // Returns the redirect itself, not the page behind it. Tests check `location` first, then call
  // `nav.suivre` to read the message.
  test::Reponse envoyer(const std::string& chemin, const std::string& corps) {
    return nav.post_brut(chemin, corps, test::TYPE_MULTIPART);
  }
  // The conversion throws when the query yields NULL, as `MAX(id)` does on an empty table, so a
  // missing row fails the test at this point.
  int64_t nombre(const std::string& sql) {
    return serveur.dossier.con().valeur(sql).get<int64_t>();
  }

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
  for (const std::string nom : {"balance", "ecritures"}) {
    const auto m = nav.get("/import/modele/" + nom);
    ASSERT_EQ(m.statut, 200);
    // Compared with the service's own text, so the route must send the model without altering a
    // byte.
    EXPECT_EQ(m.corps, services::imports::modele(nom));
    EXPECT_EQ(m.entetes.find("Content-Type")->second, "text/csv");
    EXPECT_THAT(m.entetes.find("Content-Disposition")->second,
                HasSubstr("filename=\"modele_" + nom + ".csv\""));
  }
}

// The models handed to users must themselves be importable, with no preparation of the company
// file. The balance goes first, while it is the sole source of entries.
TEST_F(Imports, ModelesImportesDansUnDossierNeuf) {
  auto r = envoyer("/import/balance",
                   multipart({}, "balance.csv", services::imports::modele("balance")));
  // Nothing else has been imported yet, so the highest id is that of the opening balance entry.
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
  EXPECT_EQ(r.location, "/ecritures?statut=brouillard");
  r = nav.suivre(r);
  EXPECT_THAT(
      r.flashes,
      ElementsAre(Flash{"ok", "2 écriture(s) importée(s) en brouillard : vérifiez puis validez."}));
  EXPECT_THAT(r.corps, HasSubstr("FAC-001"));
  EXPECT_THAT(r.corps, HasSubstr("VIR-001"));
  // One opening entry plus the two imported ones makes 3, none of them validated on the way.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE statut = 'brouillard'"), 3);
  EXPECT_EQ(
      serveur.dossier.con().valeur("SELECT detail FROM audit WHERE action = 'import_ecritures'"),
      "2 écritures importées");
}

// Runs each refusal through the same steps: back to the import page, one exact message, nothing
// written. Accounts are counted beforehand because a refused file must not leave new accounts
// behind either.
TEST_F(Imports, FichierManquantOuRefuse) {
  const int64_t comptes = nombre("SELECT COUNT(*) FROM compte");
  struct Cas {
    std::string chemin;
    std::string corps;
    std::string message;
  };
  // The second case sends `fichier` as an ordinary text field, which does not count as an upload.
  // The image content is built with an explicit length of 10 because a plain C string would stop
  // at its first zero byte and lose the two at the end.
  const std::vector<Cas> cas = {
      // What a browser sends when no file was chosen: a part without a file name.
      {"/import/balance", multipart({}, "", ""), "Choisissez le fichier CSV à importer."},
      {"/import/ecritures", multipart({{"fichier", "1;2;3"}}, std::nullopt, ""),
       "Choisissez le fichier CSV à importer."},
      {"/import/balance", multipart({}, "vide.csv", ""), "Fichier vide."},
      {"/import/balance", multipart({}, "image.csv", std::string("\x89PNG\r\n\x1a\n\0\0", 10)),
       "Fichier illisible : ce n'est pas un fichier texte CSV."},
      {"/import/ecritures", multipart({}, "e.csv", "31/02/2026;VE;F;L;6099;;1;0\n"),
       "Import annulé — corrigez d'abord : ligne 1 : date invalide « 31/02/2026 »"},
      {"/import/balance", multipart({}, "b.csv", "6099;X;12 F;0\n"),
       "Import annulé — corrigez d'abord : ligne 1 : montant illisible « 12 F »"},
  };
  for (const auto& c : cas) {
    auto r = envoyer(c.chemin, c.corps);
    EXPECT_EQ(r.location, "/import") << c.message;
    r = nav.suivre(r);
    EXPECT_THAT(r.flashes, ElementsAre(Flash{"err", c.message}));
  }
  // Checked after the whole table, so one stray entry from whichever case shows up here.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM compte"), comptes);
}

TEST_F(Imports, RoleLectureSansImport) {
  nav.creer_compte("lea", "lecture-mdp-2026", "lecture");
  // A second browser with its own session, leaving the administrator's untouched.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp-2026");
  const auto p = lecteur.get("/import");
  ASSERT_EQ(p.statut, 200);
  EXPECT_THAT(p.corps, Not(HasSubstr("action=\"/import/balance\"")));
  EXPECT_THAT(p.corps, HasSubstr("href=\"/import/modele/balance\""));
  // The form is absent from this user's page, so the body is posted directly: the refusal has to
  // come from the server, not from the hidden form.
  const auto r = lecteur.post_brut("/import/balance",
                                   multipart({}, "b.csv", services::imports::modele("balance")),
                                   test::TYPE_MULTIPART);
  EXPECT_THAT(lecteur.suivre(r).flashes,
              ElementsAre(Flash{"err", "Votre rôle ne permet pas cette action."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

TEST_F(Imports, DossierSansExercice) {
  {
    // The inner block commits and then closes this connection before the first request, so the
    // server reads the file without the fiscal year.
    auto c = serveur.dossier.con();
    c.executer("DELETE FROM exercice");
    c.commit();
  }
  const int64_t comptes = nombre("SELECT COUNT(*) FROM compte");
  // These are the same models that import successfully above, so the missing fiscal year is what
  // gets them refused.
  for (const std::string nom : {"balance", "ecritures"}) {
    auto r = envoyer("/import/" + nom, multipart({}, nom + ".csv", services::imports::modele(nom)));
    EXPECT_EQ(r.location, "/import") << nom;
    EXPECT_THAT(
        nav.suivre(r).flashes,
        ElementsAre(Flash{"err", "Aucun exercice dans ce dossier : créez d'abord un exercice."}))
        << nom;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM compte"), comptes);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action LIKE 'import%'"), 0);
}

TEST_F(Imports, FichierTropVolumineux) {
  // The content alone is 33 × 1024 × 1024 = 34,603,008 bytes. The answer is a bare 413 status,
  // unlike the refusals above, which redirect with a message.
  const auto r =
      envoyer("/import/ecritures", multipart({}, "gros.csv", std::string(33u * 1024 * 1024, 'x')));
  EXPECT_EQ(r.statut, 413);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

}  // namespace
