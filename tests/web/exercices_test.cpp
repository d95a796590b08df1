// The fiscal-years page through the real server: the list, the creation of a year by hand,
// the year-end closing (accepted and refused) and the move of the user onto the new year.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "aujourdhui_fixe.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

const Flash CLOTURE{"ok", "Exercice clôturé : à-nouveaux générés sur le nouvel exercice."};
const Flash INTROUVABLE{"err", "Exercice introuvable ou déjà clôturé."};

// Today is fixed before the company file is created, so that its first year is 2026.
using test::AujourdhuiFixe;

class Exercices : public ::testing::Test {
 protected:
  Exercices() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  rirudu::Exercice annee_2026() {
    auto c = con();
    return *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
  }
  // A validated entry of the year.
  void valide(const rirudu::Exercice& ex, const std::string& date, const std::string& debit,
              const std::string& credit, int64_t montant) {
    auto c = con();
    const int64_t id = rirudu::creer_ecriture(
        c, ex, "OD", date, "", "op",
        {{debit, montant, 0, "", std::nullopt}, {credit, 0, montant, "", std::nullopt}});
    c.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
    c.commit();
  }
  std::vector<core::db::Rangee> tables() {
    auto c = con();
    auto t = c.lignes("SELECT * FROM exercice ORDER BY id");
    for (auto& r : c.lignes("SELECT * FROM ecriture ORDER BY id")) t.push_back(r);
    for (auto& r : c.lignes("SELECT * FROM ligne ORDER BY id")) t.push_back(r);
    for (auto& r : c.lignes("SELECT action, detail FROM audit WHERE action <> 'connexion'"))
      t.push_back(r);
    return t;
  }
  test::Reponse cloturer(int64_t id) {
    return nav.suivre(nav.post("/exercices/" + std::to_string(id) + "/cloturer"));
  }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Exercices, CloturePuisNouvelExerciceCourant) {
  const auto ex = annee_2026();
  valide(ex, "2026-02-01", "521", "101", 2'000'000);
  valide(ex, "2026-03-01", "521", "701", 1'500'000);

  auto page = nav.suivre(nav.get("/exercices"));
  EXPECT_THAT(page.corps,
              HasSubstr("action=\"/exercices/" + std::to_string(ex.id) + "/cloturer\""));
  EXPECT_THAT(page.corps, HasSubstr("data-confirmer="));

  auto r = cloturer(ex.id);
  EXPECT_EQ(r.chemin, "/exercices");
  auto c = con();
  // The message carries the fingerprint of the closed year's last validated entry.
  const std::string empreinte = services::rirudu::derniere_empreinte(c, ex.id);
  EXPECT_EQ(empreinte.size(), 64u);
  const Flash attendu{CLOTURE.categorie, CLOTURE.message +
                                             " Empreinte de la dernière écriture validée de "
                                             "Exercice 2026 : " +
                                             empreinte + "."};
  EXPECT_EQ(r.flashes, std::vector<Flash>{attendu});

  const int64_t nouveau =
      c.valeur("SELECT id FROM exercice WHERE date_debut = '2027-01-01'").get<int64_t>();
  EXPECT_EQ(nav.session().entier("exercice_id"), nouveau);
  EXPECT_EQ(c.valeur("SELECT statut FROM exercice WHERE id = ?", {ex.id}), "cloture");
  auto an = c.lignes(
      "SELECT journal_code, date, piece, libelle, statut FROM ecriture"
      " WHERE exercice_id = ?",
      {nouveau});
  ASSERT_EQ(an.size(), 1u);
  EXPECT_EQ(an[0], (core::db::Rangee{{"journal_code", "AN"},
                                     {"date", "2027-01-01"},
                                     {"piece", "AN-202701-001"},
                                     {"libelle", "À-nouveaux au 01/01/2027"},
                                     {"statut", "valide"}}));
  EXPECT_EQ(c.valeur("SELECT COUNT(*) FROM audit WHERE action = 'cloture_exercice'"
                     " AND detail = 'Exercice 2026'"),
            1);
  // The page now marks the new year as the current one and no longer offers to close 2026.
  EXPECT_THAT(r.corps, HasSubstr("<tr data-exercice=\"" + std::to_string(nouveau) +
                                 "\" class=\"courant\">"));
  EXPECT_THAT(r.corps, Not(HasSubstr("/exercices/" + std::to_string(ex.id) + "/cloturer")));
  EXPECT_THAT(r.corps, HasSubstr("clôturé"));

  // Posted a second time: refused, nothing changes.
  const auto avant = tables();
  auto encore = cloturer(ex.id);
  EXPECT_EQ(encore.flashes, std::vector<Flash>{INTROUVABLE});
  EXPECT_EQ(tables(), avant);
  EXPECT_EQ(nav.session().entier("exercice_id"), nouveau);
}

TEST_F(Exercices, ClotureRefuseeSansRienChanger) {
  const auto ex = annee_2026();
  valide(ex, "2026-02-01", "521", "101", 2'000'000);
  nav.post("/exercice-courant", {{"exercice_id", std::to_string(ex.id)}});

  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    int64_t id;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {"année inconnue", [] {}, 9999, INTROUVABLE.message},
      {"verrou sur le 01/01/2027",
       [&] {
         auto c = con();
         core::db::set_param(c, "date_verrou", "2027-01-01");
         c.commit();
       },
       ex.id,
       "Période verrouillée jusqu'au 2027-01-01 : saisie impossible avant cette date "
       "(Paramètres → Verrou mensuel)."},
      {"un brouillard",
       [&] {
         auto c = con();
         core::db::set_param(c, "date_verrou", "");
         rirudu::creer_ecriture(
             c, ex, "OD", "2026-05-05", "", "brouillon",
             {{"601", 10, 0, "", std::nullopt}, {"521", 0, 10, "", std::nullopt}});
       },
       ex.id,
       "1 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
  };
  for (const auto& c : cas) {
    c.preparer();
    const auto avant = tables();
    auto r = cloturer(c.id);
    EXPECT_EQ(r.chemin, "/exercices") << c.nom;
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", c.message}})) << c.nom;
    EXPECT_EQ(tables(), avant) << c.nom;
    EXPECT_EQ(nav.session().entier("exercice_id"), ex.id) << c.nom;
  }
}

TEST_F(Exercices, AnneeFinissantUn29Fevrier) {
  auto c = con();
  c.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin) VALUES "
      "('Exercice 2027-2028', '2027-03-01', '2028-02-29')");
  const int64_t id = c.dernier_id();
  c.commit();
  const auto avant = tables();
  auto r = cloturer(id);
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"err",
                                 "Clôture impossible : l'exercice suivant devrait finir le "
                                 "29/02/2029, date qui n'existe pas."}}));
  EXPECT_EQ(tables(), avant);
}

TEST_F(Exercices, CreationParLaMain) {
  auto r = nav.suivre(
      nav.post("/exercices/nouveau", {{"libelle", "  Exercice <b>\"spécial\"</b> & co  "},
                                      {"date_debut", "2027-07-01"},
                                      {"date_fin", "2028-06-30"}}));
  EXPECT_EQ(r.chemin, "/exercices");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Exercice créé."}}));
  auto c = con();
  auto e = c.ligne("SELECT * FROM exercice WHERE date_debut = '2027-07-01'");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["libelle"], "Exercice <b>\"spécial\"</b> & co");
  EXPECT_EQ((*e)["date_fin"], "2028-06-30");
  EXPECT_EQ((*e)["statut"], "ouvert");
  EXPECT_THAT(r.corps, HasSubstr("Exercice &lt;b&gt;&quot;spécial&quot;&lt;/b&gt; &amp; co"));
  EXPECT_THAT(r.corps, Not(HasSubstr("<b>\"spécial\"</b>")));
}

TEST_F(Exercices, CreationRefusee) {
  const std::string DATES =
      "Dates invalides : saisissez le premier et le dernier jour de l'exercice.";
  const std::string ORDRE = "La date de fin doit être après la date de début.";
  struct Cas {
    test::Champs champs;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {{{"libelle", "X"}, {"date_debut", "2027-12-31"}, {"date_fin", "2027-01-01"}}, ORDRE},
      {{{"libelle", "X"}, {"date_debut", "2027-01-01"}, {"date_fin", "2027-01-01"}}, ORDRE},
      {{{"libelle", "X"}, {"date_debut", "2027-01-01"}, {"date_fin", "2027-02-30"}}, DATES},
      {{{"libelle", "X"}, {"date_debut", "demain"}, {"date_fin", "2027-12-31"}}, DATES},
      {{{"libelle", "X"}, {"date_debut", "'); DROP TABLE exercice; --"}, {"date_fin", "z"}}, DATES},
      {{{"libelle", "X"}, {"date_fin", "2027-12-31"}}, DATES},  // a date missing
      {{}, DATES},
  };
  const auto avant = tables();
  for (const auto& c : cas) {
    auto r = nav.suivre(nav.post("/exercices/nouveau", c.champs));
    EXPECT_EQ(r.chemin, "/exercices");
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", c.message}})) << c.champs.size();
  }
  EXPECT_EQ(tables(), avant);
}

TEST_F(Exercices, PageEnLectureSeule) {
  nav.creer_compte("lea", "lecture-mdp", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp");
  auto r = lecteur.suivre(lecteur.get("/exercices"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Exercice 2026"));
  EXPECT_THAT(r.corps, Not(HasSubstr("/cloturer")));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/exercices/nouveau\"")));
}

}  // namespace
