#include "services/immos.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "services/rirudu.hpp"

namespace {

using services::immos::Immobilisation;
using services::rirudu::Exercice;

Immobilisation immo(int64_t valeur, int64_t duree, std::string methode, std::string date) {
  Immobilisation im;
  im.libelle = "Camion";
  im.valeur = valeur;
  im.duree = duree;
  im.methode = std::move(methode);
  im.date_acquisition = std::move(date);
  return im;
}

// Runs `f` and returns the message of the core::ErreurValidation it throws ("" if none).
template <class F>
std::string message_refus(F&& f) {
  try {
    f();
  } catch (const core::ErreurValidation& e) {
    return e.what();
  }
  return {};
}

TEST(CoefDegressif, SeuilsDuTableau) {
  const std::vector<std::pair<int64_t, double>> cas = {
      {1, 1.5}, {2, 1.5}, {3, 1.5}, {4, 1.5},   {5, 2.0},
      {6, 2.0}, {7, 2.5}, {8, 2.5}, {999, 2.5}, {1000, 2.5},
  };
  for (const auto& [duree, coef] : cas) {
    EXPECT_EQ(services::immos::coef_degressif(duree), coef) << duree << " ans";
  }
}

TEST(PlanAmortissement, ExemplesLineairesEtDegressifs) {
  struct Cas {
    const char* nom;
    Immobilisation im;
    int premiere_annee;
    std::vector<int64_t> annuites;
  };
  const std::vector<Cas> cas = {
      {"linéaire au 1er juillet, 184 jours",
       immo(1'200'000, 5, "lineaire", "2024-07-01"),
       2024,
       {120'986, 240'000, 240'000, 240'000, 240'000, 119'014}},
      {"linéaire au 1er janvier d'une année bissextile",
       immo(3'000'000, 3, "lineaire", "2024-01-01"),
       2024,
       {1'002'740, 1'000'000, 997'260}},
      {"reste d'arrondi en quatrième année",
       immo(100, 3, "lineaire", "2025-01-01"),
       2025,
       {33, 33, 33, 1}},
      {"annuité arrondie à 0 : arrêt après durée + 3 lignes",
       immo(1, 3, "lineaire", "2025-01-01"),
       2025,
       {0, 0, 0, 0, 0, 0}},
      {"achat un 31 décembre, méthode inconnue lue comme linéaire",
       immo(365'000, 1, "autre", "2025-12-31"),
       2025,
       {1'000, 364'000}},
      {"dégressif 5 ans, 9 mois la première année",
       immo(1'000'000, 5, "degressif", "2024-04-15"),
       2024,
       {300'000, 280'000, 168'000, 126'000, 126'000}},
      {"dégressif 8 ans, linéaire sur les trois dernières années",
       immo(2'000'000, 8, "degressif", "2025-01-01"),
       2025,
       {625'000, 429'688, 295'410, 203'094, 139'628, 102'393, 102'394, 102'393}},
      {"dégressif 1 an coupé par le prorata",
       immo(1'000'000, 1, "degressif", "2024-07-01"),
       2024,
       {750'000, 250'000}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto plan = services::immos::plan_amortissement(c.im);
    ASSERT_EQ(plan.size(), c.annuites.size());
    const bool degressif = c.im.methode == "degressif";
    int64_t cumul = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
      const auto& l = plan[i];
      EXPECT_EQ(l.annee, c.premiere_annee + static_cast<int>(i));
      EXPECT_EQ(l.annuite, c.annuites[i]);
      EXPECT_EQ(l.base, degressif ? c.im.valeur - cumul : c.im.valeur);
      cumul += c.annuites[i];
      EXPECT_EQ(l.cumul, cumul);
      EXPECT_EQ(l.vnc, c.im.valeur - cumul);
    }
  }
}

TEST(PlanAmortissement, FinDePlanDocumentee) {
  const auto lineaire =
      services::immos::plan_amortissement(immo(1'200'000, 5, "lineaire", "2024-07-01"));
  EXPECT_EQ(lineaire.back().annee, 2029);
  EXPECT_EQ(lineaire.back().vnc, 0);

  const auto minuscule = services::immos::plan_amortissement(immo(1, 3, "lineaire", "2025-01-01"));
  EXPECT_EQ(minuscule.back().annee, 2030);
  EXPECT_EQ(minuscule.back().vnc, 1);

  const auto degressif =
      services::immos::plan_amortissement(immo(1'000'000, 5, "degressif", "2024-04-15"));
  ASSERT_EQ(degressif.size(), 5u);
  EXPECT_EQ(degressif[1].base, 700'000);
  EXPECT_EQ(degressif.back().annee, 2028);
  EXPECT_EQ(degressif.back().vnc, 0);
}

TEST(PlanAmortissement, DonneesInvalidesRefusees) {
  struct Cas {
    Immobilisation im;
    std::string message;
  };
  const std::string format = "Date d'acquisition invalide pour l'immobilisation « Camion » : « ";
  const std::vector<Cas> cas = {
      {immo(1'200'000, 5, "lineaire", "2024-02-30"),
       format + "2024-02-30 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "degressif", "2024-13-01"),
       format + "2024-13-01 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", "01/07/2024"),
       format + "01/07/2024 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", "2024-7-1"),
       format + "2024-7-1 » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 5, "lineaire", ""), format + " » (format attendu AAAA-MM-JJ)."},
      {immo(1'200'000, 0, "lineaire", "2024-07-01"),
       "Durée invalide pour l'immobilisation « Camion » : 0 an(s), elle doit être positive."},
      {immo(1'200'000, -2, "degressif", "2024-07-01"),
       "Durée invalide pour l'immobilisation « Camion » : -2 an(s), elle doit être positive."},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(message_refus([&] { services::immos::plan_amortissement(c.im); }), c.message);
    EXPECT_EQ(message_refus([&] { services::immos::dotation_annee(c.im, 2025); }), c.message);
  }
}

TEST(DotationAnnee, AnnuiteDeLAnneeOuZero) {
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  const std::vector<std::pair<int, int64_t>> cas = {
      {2023, 0}, {2024, 120'986}, {2026, 240'000}, {2029, 119'014}, {2030, 0},
  };
  for (const auto& [annee, attendu] : cas) {
    EXPECT_EQ(services::immos::dotation_annee(camion, annee), attendu) << annee;
  }
}

TEST(AmortissementsCumules, ComplementALaCession) {
  struct Cas {
    const char* nom;
    Immobilisation im;
    const char* date_cession;
    int64_t anterieurs;
    int64_t complement;
  };
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  const std::vector<Cas> cas = {
      {"cession au 30 juin, 181 jours", camion, "2026-06-30", 360'986, 119'014},
      {"cession l'année d'acquisition : annuité déjà proratisée", camion, "2024-10-01", 0, 91'154},
      {"cession avant le début du plan", camion, "2023-05-01", 0, 0},
      {"cession après la fin du plan", camion, "2031-03-01", 1'200'000, 0},
      {"366 jours : plafonné à la valeur restante", immo(300'000, 2, "lineaire", "2026-07-01"),
       "2028-12-31", 225'616, 74'384},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    const auto r = services::immos::amortissements_cumules(c.im, c.date_cession);
    EXPECT_EQ(r.anterieurs, c.anterieurs);
    EXPECT_EQ(r.complement, c.complement);
  }
}

TEST(AmortissementsCumules, DatesInvalidesRefusees) {
  const Immobilisation camion = immo(1'200'000, 5, "lineaire", "2024-07-01");
  for (const std::string date : {"2026-02-30", "30/06/2026", "", "2026-06-30 10:00"}) {
    EXPECT_EQ(message_refus([&] { services::immos::amortissements_cumules(camion, date); }),
              "Date de cession invalide : « " + date + " » (format attendu AAAA-MM-JJ).");
  }
  Immobilisation mal_datee = camion;
  mal_datee.date_acquisition = "2024/07/01";
  EXPECT_EQ(
      message_refus([&] { services::immos::amortissements_cumules(mal_datee, "2026-06-30"); }),
      "Date d'acquisition invalide pour l'immobilisation « Camion » : « 2024/07/01 » (format "
      "attendu AAAA-MM-JJ).");
}

TEST(LireImmobilisation, RangeeAvecColonnesNulles) {
  const core::db::Rangee r = {
      {"id", 7},
      {"libelle", "Camion"},
      {"compte", "245"},
      {"compte_amort", "2845"},
      {"date_acquisition", "2024-07-01"},
      {"valeur", 1'200'000},
      {"duree", 5},
      {"methode", "degressif"},
      {"statut", "cedee"},
      {"note", ""},
      {"date_cession", nullptr},
      {"prix_cession", nullptr},
  };
  const Immobilisation im = services::immos::lire_immobilisation(r);
  EXPECT_EQ(im.id, 7);
  EXPECT_EQ(im.libelle, "Camion");
  EXPECT_EQ(im.compte, "245");
  EXPECT_EQ(im.compte_amort, "2845");
  EXPECT_EQ(im.date_acquisition, "2024-07-01");
  EXPECT_EQ(im.valeur, 1'200'000);
  EXPECT_EQ(im.duree, 5);
  EXPECT_EQ(im.methode, "degressif");
  EXPECT_EQ(im.statut, "cedee");
  EXPECT_EQ(im.date_cession, "");
  EXPECT_EQ(im.prix_cession, 0);
}

// ---- Yearly depreciation entry ----

struct ImmoSql {
  const char* libelle;
  const char* compte;
  const char* compte_amort;
  const char* date_acquisition;
  int64_t valeur;
  int64_t duree;
  const char* methode;
  const char* statut;
};

// Plan 2025 only: nothing left for 2026.
const ImmoSql ORDINATEUR = {"Ordinateur", "2441", "2844",     "2025-01-01",
                            500'000,      1,      "lineaire", "active"};
// 240 000 in 2026.
const ImmoSql CAMION = {"Camion", "245", "2845", "2024-07-01", 1'200'000, 5, "lineaire", "active"};
// 168 000 in 2026, bought before the truck but recorded after it.
const ImmoSql MACHINE = {"Machine", "241", "2841",      "2024-04-15",
                         1'000'000, 5,     "degressif", "active"};
// Would charge 300 000 in 2026, but it was disposed of.
const ImmoSql MOBILIER = {"Mobilier", "244", "2844", "2025-01-01", 900'000, 3, "lineaire", "cedee"};

void inserer(core::db::Connexion& con, const ImmoSql& im) {
  con.executer(
      "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, "
      "duree, methode, statut) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {im.libelle, im.compte, im.compte_amort, im.date_acquisition, im.valeur, im.duree, im.methode,
       im.statut});
}

Exercice exercice_2026(core::db::Connexion& con, const char* statut = "ouvert") {
  con.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) "
      "VALUES ('Exercice 2026', '2026-01-01', '2026-12-31', ?)",
      {statut});
  return {con.dernier_id(), "Exercice 2026", "2026-01-01", "2026-12-31", statut};
}

struct LigneAttendue {
  std::string compte;
  int64_t debit;
  int64_t credit;
  std::string libelle;
  bool operator==(const LigneAttendue&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LigneAttendue& l) {
  return os << l.compte << " D " << l.debit << " C " << l.credit << " « " << l.libelle << " »";
}

std::vector<LigneAttendue> lignes_de(core::db::Connexion& con, int64_t ecriture_id) {
  std::vector<LigneAttendue> lignes;
  for (const auto& r : con.lignes("SELECT compte, debit, credit, libelle, tiers_id FROM ligne "
                                  "WHERE ecriture_id = ? ORDER BY id",
                                  {ecriture_id})) {
    EXPECT_TRUE(r["tiers_id"].is_null());
    lignes.push_back({r["compte"].get<std::string>(), r["debit"].get<int64_t>(),
                      r["credit"].get<int64_t>(), r["libelle"].get<std::string>()});
  }
  return lignes;
}

TEST(GenererDotations, UneLigneParImmobilisationChargee) {
  struct Cas {
    const char* nom;
    std::vector<ImmoSql> immos;
    std::vector<LigneAttendue> lignes;
  };
  const std::vector<Cas> cas = {
      {"un plan terminé en 2025 et un plan avec une ligne 2026",
       {ORDINATEUR, CAMION},
       {{"681", 240'000, 0, "Dotations aux amortissements 2026"},
        {"2845", 0, 240'000, "Amortissement 2026 — Camion"}}},
      {"ordre des id, immobilisation cédée jamais dotée",
       {ORDINATEUR, CAMION, MOBILIER, MACHINE},
       {{"681", 408'000, 0, "Dotations aux amortissements 2026"},
        {"2845", 0, 240'000, "Amortissement 2026 — Camion"},
        {"2841", 0, 168'000, "Amortissement 2026 — Machine"}}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp dossier;
    auto con = dossier.con();
    const Exercice ex = exercice_2026(con);
    for (const auto& im : c.immos) inserer(con, im);
    con.commit();

    const int64_t id = services::immos::generer_dotations(con, ex);
    EXPECT_FALSE(con.en_transaction());
    const auto entete = con.ligne(
        "SELECT exercice_id, journal_code, date, piece, libelle, statut FROM ecriture WHERE id = ?",
        {id});
    ASSERT_TRUE(entete);
    EXPECT_EQ((*entete)["exercice_id"], ex.id);
    EXPECT_EQ((*entete)["journal_code"], "OD");
    EXPECT_EQ((*entete)["date"], "2026-12-31");
    EXPECT_EQ((*entete)["piece"], "OD-202612-001");
    EXPECT_EQ((*entete)["libelle"], "Dotations aux amortissements — exercice 2026");
    EXPECT_EQ((*entete)["statut"], "brouillard");
    EXPECT_EQ(lignes_de(con, id), c.lignes);

    // No trace of the first run: a second run posts a second, identical entry.
    const int64_t deuxieme = services::immos::generer_dotations(con, ex);
    EXPECT_NE(deuxieme, id);
    EXPECT_EQ(con.valeur("SELECT piece FROM ecriture WHERE id = ?", {deuxieme}), "OD-202612-002");
    EXPECT_EQ(lignes_de(con, deuxieme), c.lignes);
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 2);
  }
}

TEST(GenererDotations, RefusSansRienEcrire) {
  struct Cas {
    const char* nom;
    std::vector<ImmoSql> immos;
    const char* statut_exercice;
    std::string message;
  };
  ImmoSql camion_sans_compte = CAMION;
  camion_sans_compte.compte_amort = "2899";
  ImmoSql camion_mal_date = CAMION;
  camion_mal_date.date_acquisition = "2024-02-30";
  const std::vector<Cas> cas = {
      {"aucune immobilisation", {}, "ouvert", "Aucune dotation à comptabiliser pour 2026."},
      {"plans terminés ou immobilisations cédées",
       {ORDINATEUR, MOBILIER},
       "ouvert",
       "Aucune dotation à comptabiliser pour 2026."},
      {"exercice clôturé", {CAMION}, "cloture", "Cet exercice est clôturé : saisie impossible."},
      {"compte d'amortissement absent du plan",
       {CAMION, camion_sans_compte},
       "ouvert",
       "Compte inexistant : 2899. Créez-le d'abord dans le plan comptable."},
      {"date d'acquisition impossible",
       {CAMION, camion_mal_date},
       "ouvert",
       "Date d'acquisition invalide pour l'immobilisation « Camion » : « 2024-02-30 » (format "
       "attendu AAAA-MM-JJ)."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    test::DossierTemp dossier;
    auto con = dossier.con();
    const Exercice ex = exercice_2026(con, c.statut_exercice);
    for (const auto& im : c.immos) inserer(con, im);
    con.commit();
    const auto audits = con.valeur("SELECT COUNT(*) FROM audit");

    EXPECT_EQ(message_refus([&] { services::immos::generer_dotations(con, ex); }), c.message);
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture"), 0);
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ligne"), 0);
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM audit"), audits);
  }
}

}  // namespace
