// The backups page, the restore while others work in the file, the dashboard's warning, the
// backups made before a reset and a closing, and the verification of the chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/db.hpp"
#include "core/plateforme.hpp"
#include "core/utils.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "services/sauvegardes.hpp"

namespace fs = std::filesystem;
namespace rirudu = services::rirudu;
namespace s = services::sauvegardes;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct HeureFixe {
  HeureFixe(const std::string& jour, const std::string& heure) { regler(jour, heure); }
  ~HeureFixe() {
    core::utils::fixer_aujourdhui("");
    core::utils::fixer_heure("");
  }
  void regler(const std::string& jour, const std::string& heure) {
    core::utils::fixer_aujourdhui(jour);
    core::utils::fixer_heure(heure);
  }
};

class PagesSauvegardes : public ::testing::Test {
 protected:
  PagesSauvegardes() : admin(serveur), comptable(serveur) {
    admin.administrateur();
    admin.creer_compte("compta", "compta-mdp", "comptable");
    comptable.connexion("compta", "compta-mdp");
  }

  core::db::Connexion con() { return serveur.dossier.con(); }
  fs::path copies() const { return serveur.dossier.dir / "sauvegardes"; }
  // A draft posted through the entry form, then validated through its button.
  int64_t valider(test::Navigateur& nav, int64_t montant) {
    nav.suivre(nav.post("/ecritures/nouvelle", {{"journal", "OD"},
                                                {"date", "2026-03-10"},
                                                {"piece", ""},
                                                {"libelle", "Apport"},
                                                {"compte[]", "521"},
                                                {"debit[]", std::to_string(montant)},
                                                {"credit[]", ""},
                                                {"compte[]", "101"},
                                                {"debit[]", ""},
                                                {"credit[]", std::to_string(montant)}}));
    auto c = con();
    const int64_t id = c.valeur("SELECT max(id) FROM ecriture").get<int64_t>();
    nav.suivre(nav.post("/ecritures/" + std::to_string(id) + "/valider"));
    EXPECT_EQ(c.valeur("SELECT statut FROM ecriture WHERE id = ?", {id}), "valide");
    return id;
  }
  std::vector<std::string> noms_des_copies() {
    std::vector<std::string> noms;
    if (!fs::exists(copies())) return noms;
    for (const auto& e : fs::directory_iterator(copies()))
      noms.push_back(core::plateforme::utf8(e.path().filename()));
    std::sort(noms.begin(), noms.end());
    return noms;
  }

  HeureFixe heure{"2026-03-15", "09:00"};
  test::ServeurTest serveur;
  test::Navigateur admin;
  test::Navigateur comptable;
};

}  // namespace

TEST_F(PagesSauvegardes, SauvegarderMaintenantPuisLister) {
  auto r = admin.suivre(admin.post("/sauvegardes/maintenant"));
  EXPECT_EQ(r.chemin, "/sauvegardes");
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"ok", "Sauvegarde faite et vérifiée pour chaque dossier."}}));
  EXPECT_EQ(noms_des_copies(), (std::vector<std::string>{"qaro_rirudu-20260315-0900.db.gz",
                                                         "utilisateurs-20260315-0900.db.gz"}));
  const std::string page = test::texte_html(r.corps);
  EXPECT_THAT(page, HasSubstr(copies().string()));
  EXPECT_THAT(page, HasSubstr("15/03/2026 à 09:00"));
  EXPECT_THAT(page, HasSubstr("vérifiée"));
  EXPECT_THAT(page, HasSubstr("Tapez « qaro_rirudu.db 15/03/2026 »"));

  // The copy downloads as it lies in the folder; other names do not.
  auto d = admin.get("/sauvegardes/copie/qaro_rirudu-20260315-0900.db.gz");
  ASSERT_EQ(d.statut, 200);
  std::ifstream f(copies() / "qaro_rirudu-20260315-0900.db.gz", std::ios::binary);
  EXPECT_EQ(d.corps, std::string(std::istreambuf_iterator<char>(f), {}));
  for (const std::string nom :
       {"qaro_rirudu-20260316-0900.db.gz", "..%2Fqaro_rirudu.db", "qaro_rirudu.db", "%2E%2E"})
    EXPECT_EQ(admin.get("/sauvegardes/copie/" + nom).statut, 404) << nom;

  // Only administrators see the page and its actions.
  auto refus = comptable.suivre(comptable.get("/sauvegardes"));
  EXPECT_EQ(refus.chemin, "/");
  EXPECT_EQ(refus.flashes, (std::vector<Flash>{{"err", "Votre rôle ne permet pas cette action."}}));
  EXPECT_EQ(comptable.get("/sauvegardes/copie/qaro_rirudu-20260315-0900.db.gz").statut, 302);
  comptable.post("/sauvegardes/maintenant");
  EXPECT_EQ(noms_des_copies().size(), 2u);
}

TEST_F(PagesSauvegardes, RestaurationPendantQuUneSessionEstOuverte) {
  const int64_t premiere = valider(comptable, 100000);
  admin.suivre(admin.post("/sauvegardes/maintenant"));
  heure.regler("2026-03-16", "11:00");
  valider(comptable, 200000);
  EXPECT_EQ(comptable.get("/ecritures").statut, 200);  // working in the file

  const std::string copie = "qaro_rirudu-20260315-0900.db.gz";
  struct Cas {
    std::string confirmation, copie, message;
  };
  const std::vector<Cas> refus = {
      {"", copie,
       "Confirmation incorrecte : tapez « qaro_rirudu.db 15/03/2026 » pour restaurer cette copie."},
      {"qaro_rirudu.db 16/03/2026", copie,
       "Confirmation incorrecte : tapez « qaro_rirudu.db 15/03/2026 » pour restaurer cette copie."},
      {"qaro_rirudu.db 15/03/2026", "inconnue.db.gz", "Copie introuvable."},
      {"qaro_rirudu.db 15/03/2026", "autre-20260315-0900.db.gz", "Copie introuvable."},
  };
  for (const auto& c : refus) {
    auto r = admin.suivre(admin.post(
        "/sauvegardes/restaurer",
        {{"fichier", "qaro_rirudu.db"}, {"copie", c.copie}, {"confirmation", c.confirmation}}));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", c.message}})) << c.confirmation;
  }
  EXPECT_EQ(admin.post("/sauvegardes/restaurer", {{"fichier", "qaro_rirudu.db"}}).statut, 400);
  EXPECT_EQ(con().valeur("SELECT count(*) FROM ecriture"), 2);

  auto r = admin.suivre(
      admin.post("/sauvegardes/restaurer", {{"fichier", "qaro_rirudu.db"},
                                            {"copie", copie},
                                            {"confirmation", " qaro_rirudu.db 15/03/2026 "}}));
  EXPECT_EQ(r.chemin, "/sauvegardes");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok",
                                            "Dossier qaro_rirudu.db restauré à sa copie du "
                                            "15/03/2026 à 09:00."}}));
  auto c = con();
  EXPECT_EQ(c.valeur("SELECT count(*) FROM ecriture"), 1);
  EXPECT_EQ(c.valeur("SELECT max(id) FROM ecriture"), premiere);
  // The file as it was before the restore was kept first.
  EXPECT_THAT(noms_des_copies(), ::testing::Contains("qaro_rirudu-20260316-1100.db.gz"));

  // Who was working in the file goes back to the dashboard, once, with the message.
  auto retour = comptable.suivre(comptable.get("/ecritures"));
  EXPECT_EQ(retour.chemin, "/");
  EXPECT_EQ(retour.flashes,
            (std::vector<Flash>{{"err",
                                 "Le dossier a été restauré à sa sauvegarde du 15/03/2026 "
                                 "à 09:00 : vous repartez du tableau de bord."}}));
  EXPECT_EQ(comptable.get("/ecritures").statut, 200);
  EXPECT_EQ(admin.get("/ecritures").statut, 200);  // the one who restored is not sent back
  // The restored chain holds, and goes on.
  valider(comptable, 300000);
  EXPECT_THAT(test::texte_html(comptable.get("/audit/verification").corps),
              HasSubstr("Chaîne intacte : 2 écritures validées"));
}

TEST_F(PagesSauvegardes, AvertissementDuTableauDeBord) {
  const fs::path cle = serveur.dossier.dir / "cle";
  fs::create_directory(cle);
  auto r = admin.suivre(
      admin.post("/sauvegardes/reglage", {{"dossier", cle.string()}, {"heure", "25:00"}}));
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"err", "Heure de sauvegarde invalide (format HH:MM)."}}));
  r = admin.suivre(
      admin.post("/sauvegardes/reglage", {{"dossier", "/nulle/part"}, {"heure", "12:30"}}));
  EXPECT_EQ(r.flashes[0].categorie, "err");
  r = admin.suivre(
      admin.post("/sauvegardes/reglage", {{"dossier", cle.string()}, {"heure", "12:30"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Réglages des sauvegardes enregistrés."}}));
  admin.suivre(admin.post("/sauvegardes/maintenant"));
  EXPECT_THAT(admin.get("/").corps, Not(HasSubstr("avertissement-sauvegarde")));

  fs::remove_all(cle);
  heure.regler("2026-03-18", "12:31");
  r = admin.suivre(admin.post("/sauvegardes/maintenant"));
  EXPECT_EQ(
      r.flashes,
      (std::vector<Flash>{{"err", "Sauvegarde en échec : dossier de sauvegarde introuvable."}}));
  const std::string avertissement =
      "Dernière sauvegarde réussie il y a 3 jours : dossier de sauvegarde introuvable.";
  EXPECT_THAT(test::texte_html(admin.get("/").corps), HasSubstr(avertissement));
  EXPECT_THAT(test::texte_html(admin.get("/sauvegardes").corps), HasSubstr(avertissement));
  EXPECT_THAT(test::texte_html(comptable.get("/").corps), Not(HasSubstr(avertissement)));
}

TEST_F(PagesSauvegardes, SauvegardeAvantLaRemiseAZeroEtLaCloture) {
  valider(comptable, 100000);
  admin.suivre(admin.post("/reinitialiser", {{"confirmation", "SUPPRIMER"}}));
  EXPECT_EQ(noms_des_copies(), (std::vector<std::string>{"qaro_rirudu-20260315-0900.db.gz"}));
  auto c = con();
  EXPECT_EQ(c.valeur("SELECT count(*) FROM audit WHERE action = 'chaine_nouvelle'"), 1);
  EXPECT_THAT(test::texte_html(admin.get("/audit/verification").corps),
              HasSubstr("La chaîne commence à la remise à zéro du dossier du 15/03/2026."));

  // A backup that cannot be made stops the closing.
  const fs::path cle = serveur.dossier.dir / "cle";
  fs::create_directory(cle);
  admin.suivre(admin.post("/sauvegardes/reglage", {{"dossier", cle.string()}, {"heure", "12:30"}}));
  fs::remove_all(cle);
  const int64_t ex = c.valeur("SELECT id FROM exercice").get<int64_t>();
  auto r = comptable.suivre(comptable.post("/exercices/" + std::to_string(ex) + "/cloturer"));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err",
                                            "Sauvegarde préalable impossible (dossier de "
                                            "sauvegarde introuvable) : le dossier n'a pas "
                                            "été clôturé."}}));
  EXPECT_EQ(c.valeur("SELECT statut FROM exercice WHERE id = ?", {ex}), "ouvert");
  fs::create_directory(cle);
  r = comptable.suivre(comptable.post("/exercices/" + std::to_string(ex) + "/cloturer"));
  EXPECT_EQ(r.flashes[0].categorie, "ok");
  EXPECT_EQ(std::distance(fs::directory_iterator(cle), fs::directory_iterator()), 1);
}

TEST_F(PagesSauvegardes, VerificationDeLaChaine) {
  EXPECT_THAT(test::texte_html(comptable.get("/audit/verification").corps),
              HasSubstr("Chaîne intacte : aucune écriture validée pour l'instant."));
  valider(comptable, 100000);
  const int64_t id = valider(comptable, 250000);
  admin.creer_compte("lecteur", "lecteur-mdp", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lecteur", "lecteur-mdp");
  auto c = con();
  const std::string empreinte = rirudu::verifier_chaine(c).derniere_empreinte;
  auto page = lecteur.get("/audit/verification");
  ASSERT_EQ(page.statut, 200);
  EXPECT_THAT(test::texte_html(page.corps),
              HasSubstr("Chaîne intacte : 2 écritures validées, la dernière le 15/03/2026 à "
                        "09:00 (empreinte " +
                        empreinte + ")"));
  // The printed statements carry the fingerprint of the year's last validated entry.
  EXPECT_THAT(lecteur.get("/etats/bilan").corps, HasSubstr(empreinte));

  // A line changed with the sqlite3 API.
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open(core::plateforme::utf8(serveur.dossier.dir / "qaro_rirudu.db").c_str(), &db),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         ("UPDATE ligne SET compte = '4011' WHERE ecriture_id = " +
                          std::to_string(id) + " AND credit > 0")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string rompue = test::texte_html(lecteur.get("/audit/verification").corps);
  EXPECT_THAT(rompue, HasSubstr("Chaîne rompue à l'écriture n° " + std::to_string(id) +
                                " (n° d'ordre 2) : ligne 2 : compte 101 à la validation, 4011 "
                                "aujourd'hui. Les 1 écritures validées avant elle sont intactes."));
  EXPECT_THAT(rompue, HasSubstr("href=\"/ecritures/" + std::to_string(id) + "\""));
}

// Validation in bulk chains every entry it validates, in the order of the selection's ids.
TEST_F(PagesSauvegardes, LaValidationEnMasseAllongeLaChaine) {
  const int64_t premiere = valider(comptable, 1000);
  auto c = con();
  const auto ex =
      *rirudu::lire_exercice(c, c.valeur("SELECT max(id) FROM exercice").get<int64_t>());
  std::vector<int64_t> brouillons;
  for (int i = 0; i < 3; ++i)
    brouillons.push_back(rirudu::creer_ecriture(
        c, ex, "OD", "2026-03-11", "", "op",
        {{"521", 10 + i, 0, "", std::nullopt}, {"101", 0, 10 + i, "", std::nullopt}}));
  comptable.suivre(
      comptable.post("/ecritures/valider-selection", {{"ids[]", std::to_string(brouillons[2])},
                                                      {"ids[]", std::to_string(brouillons[0])},
                                                      {"ids[]", std::to_string(brouillons[1])}}));
  std::vector<int64_t> ordre;
  for (const auto& r : c.lignes("SELECT ecriture_id FROM empreinte ORDER BY sequence"))
    ordre.push_back(r["ecriture_id"].get<int64_t>());
  EXPECT_EQ(ordre, (std::vector<int64_t>{premiere, brouillons[0], brouillons[1], brouillons[2]}));
  const auto v = rirudu::verifier_chaine(c);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.nb, 4);
}
