// The monthly VAT return page and its centralisation through the real server: the worked
// example of January, the credit case, refusals passed on from the posting engine, and query
// and form values that are not numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "aujourdhui_fixe.hpp"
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

const std::string AUCUN_MOUVEMENT = "Aucun mouvement de TVA sur ce mois.";
const std::string GENEREE = "Écriture de centralisation TVA générée (brouillard).";

rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit) {
  return {std::move(compte), debit, credit, "", std::nullopt};
}

// The figure shown in the element of id `id` ("collectee", "tva-due", ...).
std::string chiffre(const std::string& html, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("id=\"" + id + "\">([^<]*)<"))) return "(absent)";
  return m[1];
}

// The title of the page: "Déclaration de TVA — Mars 2026".
std::string titre(const std::string& html) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("<h1>([^<]*)</h1>"))) return "(absent)";
  return test::texte_html(m[1]);
}

using test::AujourdhuiFixe;

class Tva : public ::testing::Test {
 protected:
  Tva() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  rirudu::Exercice exercice() {
    auto c = con();
    return *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice ORDER BY id LIMIT 1").get<int64_t>());
  }
  void ecrire(const std::string& journal, const std::string& date,
              const std::vector<rirudu::LigneSaisie>& lignes) {
    auto c = con();
    rirudu::creer_ecriture(c, exercice(), journal, date, "", "Pièce " + date, lignes);
  }
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    return c.valeur(sql, p).get<int64_t>();
  }
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    c.executer(sql, p);
    c.commit();
  }
  std::string lignes_de(int64_t id) {
    auto c = con();
    return c
        .valeur(
            "SELECT group_concat(compte || ':' || debit || ':' || credit || ':' || libelle, ' | ')"
            " FROM (SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id)",
            {id})
        .get<std::string>();
  }
  // January 2026: output VAT 90 000 on 4432, deductible VAT 36 000 on 4452.
  void janvier() {
    ecrire("VE", "2026-01-10", {L("411", 590000, 0), L("706", 0, 500000), L("4432", 0, 90000)});
    ecrire("AC", "2026-01-31", {L("601", 200000, 0), L("4452", 36000, 0), L("401", 0, 236000)});
  }
  test::Reponse centraliser(const test::Champs& champs) {
    return nav.post("/tva/centraliser", champs);
  }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Tva, ExempleDeJanvierCentraliseUneFois) {
  janvier();
  auto r = nav.get("/tva?annee=2026&mois=1");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(titre(r.corps), "Déclaration de TVA — Janvier 2026");
  EXPECT_EQ(chiffre(r.corps, "collectee"), "90 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "deductible"), "36 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "tva-due"), "54 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "credit-tva"), "0");
  EXPECT_THAT(r.corps,
              HasSubstr(">4432</a></td><td>TVA facturée sur prestations de services</td>"));
  EXPECT_THAT(r.corps, HasSubstr(">4452</a></td><td>TVA récupérable sur achats</td>"));
  EXPECT_THAT(r.corps, HasSubstr("action=\"/tva/centraliser\""));

  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture");
  auto c = centraliser({{"annee", "2026"}, {"mois", "1"}});
  ASSERT_EQ(c.statut, 302);
  const int64_t id = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(c.location, "/ecritures/" + std::to_string(id));
  EXPECT_THAT(nav.suivre(c).flashes, ElementsAre(Flash{"ok", GENEREE}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant + 1);
  {
    auto db = con();
    auto e = *db.ligne("SELECT * FROM ecriture WHERE id = ?", {id});
    EXPECT_EQ(e["journal_code"], "OD");
    EXPECT_EQ(e["date"], "2026-01-31");
    EXPECT_EQ(e["piece"], "OD-202601-001");
    EXPECT_EQ(e["libelle"], "Centralisation TVA — Janvier 2026");
    EXPECT_EQ(e["statut"], "brouillard");
    auto audit = *db.ligne("SELECT * FROM audit ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(audit["action"], "ecriture_creee");
    EXPECT_EQ(audit["detail"], "OD 2026-01-31 « Centralisation TVA — Janvier 2026 » 90 000 F");
    EXPECT_EQ(audit["utilisateur"], "Admin Principal");
  }
  EXPECT_EQ(lignes_de(id),
            "4432:90000:0:Centralisation TVA facturée | 4452:0:36000:Centralisation TVA "
            "récupérable | 4441:0:54000:TVA due (à décaisser DGI)");

  // The month still shows the return as it was centralised, names its entry, and a second
  // centralisation is refused.
  r = nav.get("/tva?annee=2026&mois=1");
  EXPECT_EQ(chiffre(r.corps, "collectee"), "90 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "deductible"), "36 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "tva-due"), "54 000"_fr);
  EXPECT_THAT(test::texte_html(std::regex_replace(r.corps, std::regex("<[^>]*>"), "")),
              HasSubstr("Centralisée le 31/01/2026, écriture n° OD-202601-001 (brouillard)."));
  EXPECT_THAT(r.corps,
              HasSubstr("<a href=\"/ecritures/" + std::to_string(id) + "\">OD-202601-001</a>"));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/tva/centraliser\"")));

  c = centraliser({{"annee", "2026"}, {"mois", "1"}});
  EXPECT_EQ(c.location, "/tva?annee=2026&mois=1");
  EXPECT_THAT(nav.suivre(c).flashes, ElementsAre(Flash{"err", AUCUN_MOUVEMENT}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant + 1);
}

TEST_F(Tva, CreditDeTvaEnFevrier) {
  ecrire("VE", "2026-02-03", {L("411", 131100, 0), L("701", 0, 111100), L("4431", 0, 20000)});
  ecrire("AC", "2026-02-20", {L("601", 277778, 0), L("4452", 50000, 0), L("401", 0, 327778)});
  auto r = nav.get("/tva?annee=2026&mois=2");
  EXPECT_EQ(chiffre(r.corps, "tva-due"), "0");
  EXPECT_EQ(chiffre(r.corps, "credit-tva"), "30 000"_fr);

  auto c = centraliser({{"annee", "2026"}, {"mois", "2"}});
  EXPECT_THAT(nav.suivre(c).flashes, ElementsAre(Flash{"ok", GENEREE}));
  const int64_t id = nombre("SELECT MAX(id) FROM ecriture");
  auto db = con();
  EXPECT_EQ(db.valeur("SELECT date FROM ecriture WHERE id = ?", {id}), "2026-02-28");
  EXPECT_EQ(lignes_de(id),
            "4431:20000:0:Centralisation TVA facturée | 4452:0:50000:Centralisation TVA "
            "récupérable | 4449:30000:0:Crédit de TVA à reporter");
}

// Collected VAT beyond the bound of 64-bit sums: the return is shown capped and says so.
TEST_F(Tva, MontantsPlafonnesSignales) {
  const std::string avertissement = "dépassent la capacité de calcul";
  ecrire("VE", "2026-02-03", {L("411", 118000, 0), L("701", 0, 100000), L("4431", 0, 18000)});
  EXPECT_THAT(nav.get("/tva?annee=2026&mois=2").corps, Not(HasSubstr(avertissement)));
  ecrire("VE", "2026-02-04", {L("411", 118000, 0), L("701", 0, 100000), L("4431", 0, 18000)});
  executer("UPDATE ligne SET credit = 9000000000000000000 WHERE compte = '4431'");
  const auto r = nav.get("/tva?annee=2026&mois=2");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr(avertissement));
  EXPECT_EQ(chiffre(r.corps, "tva-due"), "9 223 372 036 854 775 807"_fr);
}

TEST_F(Tva, RefusDuMoteurTransmis) {
  ecrire("VE", "2026-03-02", {L("411", 590000, 0), L("701", 0, 500000), L("4431", 0, 90000)});
  // April: inside the period locked below.
  ecrire("VE", "2026-04-02", {L("411", 118000, 0), L("701", 0, 100000), L("4431", 0, 18000)});
  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture");
  const int64_t audits = nombre("SELECT COUNT(*) FROM audit");

  executer("INSERT INTO parametre (cle, valeur) VALUES ('date_verrou', '2026-04-30')");
  auto r = centraliser({{"annee", "2026"}, {"mois", "4"}});
  EXPECT_EQ(r.location, "/tva?annee=2026&mois=4");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err",
                                "Période verrouillée jusqu'au 30/04/2026 : saisie impossible avant "
                                "cette date (Paramètres → Verrouillage de période)."}));

  executer("UPDATE exercice SET statut = 'cloture'");
  EXPECT_THAT(nav.suivre(centraliser({{"annee", "2026"}, {"mois", "3"}})).flashes,
              ElementsAre(Flash{"err", "Cet exercice est clôturé : saisie impossible."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit"), audits);
}

// The credit of April carried into May, a credit note alone in June, and the list of the
// year's months with the state of each.
TEST_F(Tva, CreditReporteAvoirSeulEtMoisDeLExercice) {
  ecrire("AC", "2026-04-05", {L("601", 10000000, 0), L("4452", 1800000, 0), L("401", 0, 11800000)});
  ecrire("VE", "2026-04-20", {L("411", 1180000, 0), L("701", 0, 1000000), L("4431", 0, 180000)});
  ecrire("VE", "2026-05-12", {L("411", 1180000, 0), L("701", 0, 1000000), L("4431", 0, 180000)});
  ecrire("VE", "2026-06-08", {L("701", 100000, 0), L("4431", 18000, 0), L("411", 0, 118000)});
  EXPECT_THAT(nav.suivre(centraliser({{"annee", "2026"}, {"mois", "4"}})).flashes,
              ElementsAre(Flash{"ok", GENEREE}));

  auto r = nav.get("/tva?annee=2026&mois=5");
  EXPECT_EQ(chiffre(r.corps, "collectee"), "180 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "credit-reporte"), "1 620 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "tva-due"), "0");
  EXPECT_EQ(chiffre(r.corps, "credit-tva"), "1 440 000"_fr);
  auto c = centraliser({{"annee", "2026"}, {"mois", "5"}});
  EXPECT_THAT(nav.suivre(c).flashes, ElementsAre(Flash{"ok", GENEREE}));
  const int64_t mai = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(lignes_de(mai),
            "4431:180000:0:Centralisation TVA facturée | 4449:0:180000:Imputation du crédit de "
            "TVA reporté");

  // June holds only a credit note: it is centralised with the opposite lines.
  r = nav.get("/tva?annee=2026&mois=6");
  EXPECT_EQ(chiffre(r.corps, "collectee"), "-18 000"_fr);
  EXPECT_EQ(chiffre(r.corps, "credit-tva"), "1 458 000"_fr);
  EXPECT_THAT(r.corps, HasSubstr("action=\"/tva/centraliser\""));
  EXPECT_THAT(nav.suivre(centraliser({{"annee", "2026"}, {"mois", "6"}})).flashes,
              ElementsAre(Flash{"ok", GENEREE}));
  EXPECT_EQ(lignes_de(nombre("SELECT MAX(id) FROM ecriture")),
            "4431:0:18000:Centralisation TVA facturée | 4449:18000:0:Crédit de TVA à reporter");
  ecrire("VE", "2026-07-08", {L("411", 118000, 0), L("701", 0, 100000), L("4431", 0, 18000)});

  // Every month of the year, each with its state, the one shown marked; bad query values fall
  // back to the default month and still show the list.
  struct Cas {
    std::string requete, courant;
  };
  const std::vector<Cas> cas = {{"?annee=2026&mois=5", "2026-05"},
                                {"?annee=2026&mois=13", "2026-03"},
                                {"?annee=abc&mois=-1", "2026-03"},
                                {"?annee=2027&mois=1", ""}};
  for (const auto& q : cas) {
    r = nav.get("/tva" + q.requete);
    ASSERT_EQ(r.statut, 200) << q.requete;
    std::vector<std::string> mois;
    const std::regex ligne(
        "<tr data-mois=\"([0-9-]+)\"( class=\"courant\")?[^>]*><td><a "
        "href=\"([^\"]*)\">[^<]*</a></td><td><span class=\"etat-tva "
        "([a-z_]+)\">([^<]*)</span></td><td class=\"montant\">([^<]*)</td><td "
        "class=\"montant\">([^<]*)</td>");
    std::string courant;
    for (auto it = std::sregex_iterator(r.corps.begin(), r.corps.end(), ligne);
         it != std::sregex_iterator(); ++it) {
      const auto& m = *it;
      mois.push_back(m[1].str() + " " + test::texte_html(m[5]) + " " + test::texte_html(m[6]) +
                     " / " + test::texte_html(m[7]));
      EXPECT_EQ(test::texte_html(m[3]), "/tva?annee=" + m[1].str().substr(0, 4) + "&mois=" +
                                            std::to_string(std::stoi(m[1].str().substr(5))));
      if (m[2].matched) courant = m[1];
    }
    EXPECT_EQ(courant, q.courant) << q.requete;
    ASSERT_EQ(mois.size(), 12u) << q.requete;
    EXPECT_EQ(mois[0], "2026-01 Aucune TVA 0 / 0");
    EXPECT_EQ(mois[3], "2026-04 Centralisée 0 / 1 620 000"_fr);
    EXPECT_EQ(mois[4], "2026-05 Centralisée 0 / 1 440 000"_fr);
    EXPECT_EQ(mois[5], "2026-06 Centralisée 0 / 1 458 000"_fr);
    EXPECT_EQ(mois[6], "2026-07 À centraliser 0 / 1 440 000"_fr);
    EXPECT_EQ(mois[7], "2026-08 Aucune TVA 0 / 1 458 000"_fr);  // July not yet centralised
  }
}

TEST_F(Tva, ValeursDuFormulaireIllisibles) {
  janvier();
  const std::string illisible =
      "Indiquez l'année et le mois à centraliser en chiffres (par exemple 2026 et 3).";
  struct Cas {
    test::Champs champs;
    std::string location;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {{}, "/tva", illisible},
      {{{"annee", "2026"}}, "/tva", illisible},
      {{{"mois", "1"}}, "/tva", illisible},
      {{{"annee", "2026"}, {"mois", "janvier"}}, "/tva", illisible},
      {{{"annee", "deux mille"}, {"mois", "1"}}, "/tva", illisible},
      {{{"annee", "2026"}, {"mois", "1.5"}}, "/tva", illisible},
      {{{"annee", "2026"}, {"mois", "<script>"}}, "/tva", illisible},
      {{{"annee", "2026"}, {"mois", ""}}, "/tva", illisible},
      {{{"annee", "2026"}, {"mois", "13"}}, "/tva?annee=2026&mois=13", "Mois invalide."},
      {{{"annee", "2026"}, {"mois", "0"}}, "/tva?annee=2026&mois=0", "Mois invalide."},
      {{{"annee", "2026"}, {"mois", "4294967297"}},
       "/tva?annee=2026&mois=4294967297",
       "Mois invalide."},
      {{{"annee", "0"}, {"mois", "1"}}, "/tva?annee=0&mois=1", "Année invalide."},
      {{{"annee", "-2026"}, {"mois", "1"}}, "/tva?annee=-2026&mois=1", "Année invalide."},
      {{{"annee", "2025"}, {"mois", "1"}}, "/tva?annee=2025&mois=1", AUCUN_MOUVEMENT},
      {{{"annee", "2026"}, {"mois", "2"}}, "/tva?annee=2026&mois=2", AUCUN_MOUVEMENT},
  };
  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture");
  for (const auto& c : cas) {
    auto r = centraliser(c.champs);
    ASSERT_EQ(r.statut, 302) << c.location;
    EXPECT_EQ(r.location, c.location);
    auto page = nav.suivre(r);
    EXPECT_EQ(page.statut, 200) << c.location;
    EXPECT_THAT(page.flashes, ElementsAre(Flash{"err", c.message})) << c.location;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant);
}

TEST_F(Tva, MoisEtAnneeParDefaut) {
  struct Cas {
    std::string requete;
    std::string titre;
  };
  // Today is 15 March 2026, within the current fiscal year.
  const std::vector<Cas> cas = {
      {"", "Déclaration de TVA — Mars 2026"},
      {"?annee=2025&mois=11", "Déclaration de TVA — Novembre 2025"},
      {"?annee=abc&mois=xyz", "Déclaration de TVA — Mars 2026"},
      {"?annee=2025", "Déclaration de TVA — Mars 2025"},
      {"?mois=8", "Déclaration de TVA — Août 2026"},
      {"?annee=2026&mois=13", "Déclaration de TVA — Mars 2026"},
      {"?annee=2026&mois=0", "Déclaration de TVA — Mars 2026"},
      {"?annee=2026&mois=-2", "Déclaration de TVA — Mars 2026"},
      {"?annee=0&mois=2", "Déclaration de TVA — Février 2026"},
      {"?annee=99999999999999999999&mois=2", "Déclaration de TVA — Février 2026"},
      {"?annee=%3Cb%3E&mois=%22", "Déclaration de TVA — Mars 2026"},
  };
  for (const auto& c : cas) {
    auto r = nav.get("/tva" + c.requete);
    ASSERT_EQ(r.statut, 200) << c.requete;
    EXPECT_EQ(titre(r.corps), c.titre) << c.requete;
  }
  EXPECT_THAT(nav.get("/tva?mois=8").corps,
              HasSubstr("<option value=\"8\" selected>Août</option>"));
  EXPECT_THAT(test::texte_html(nav.get("/tva?annee=2027&mois=1").corps),
              HasSubstr("Janvier 2027 est en dehors de l'exercice Exercice 2026"));

  // Looking at a past year, the default is the year of its last day, month of today.
  executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES "
      "('Exercice 2025', '2025-01-01', '2025-12-31', 'cloture')");
  const int64_t passe = nombre("SELECT MAX(id) FROM exercice");
  nav.post("/exercice-courant", {{"exercice_id", std::to_string(passe)}});
  EXPECT_EQ(titre(nav.get("/tva").corps), "Déclaration de TVA — Mars 2025");
  EXPECT_EQ(titre(nav.get("/tva?annee=x").corps), "Déclaration de TVA — Mars 2025");
}

}  // namespace
