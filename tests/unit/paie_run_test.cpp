// The payroll month on a company file: generation, recalculation, the book, the posting and
// the deletion of payslips; the employee, dependant and rate records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/places.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/paie.hpp"

using test::operator""_fr;

namespace {

namespace paie = services::paie;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test works in its own temporary folder, on its own connection. The service functions are
// called directly, and the tests commit where the change must last or be seen by another
// connection.
class Paie : public ::testing::Test {
 protected:
  Paie() : con(dossier.con()) {}

  // The employee of worked example 1: base 150000, transport 30000, 1 part, local.
  int64_t employe(const std::string& nom, int64_t base = 150000, int64_t actif = 1) {
    paie::FicheEmploye f;
    f.nom = nom;
    f.salaire_base = base;
    f.prime_transport = 30000;
    f.actif = actif;
    // The commit makes the row visible to other connections, which the test with two threads
    // needs, and leaves no transaction open for the call that follows.
    const int64_t id = paie::creer_employe(con, f);
    con.commit();
    return id;
  }
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return con.valeur(sql, p).get<int64_t>();
  }
  // "compte:debit:credit:libelle" of every line of the entry, in order.
  std::vector<std::string> lignes(int64_t ecriture) {
    // Sorting by id gives the order of insertion, so the expected lists also fix the order of the
    // lines in the entry.
    std::vector<std::string> l;
    for (const auto& r :
         con.lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {ecriture}))
      l.push_back(r["compte"].get<std::string>() + ":" + std::to_string(r["debit"].get<int64_t>()) +
                  ":" + std::to_string(r["credit"].get<int64_t>()) + ":" +
                  r["libelle"].get<std::string>());
    return l;
  }

  // Members are built in this order and destroyed in reverse: the folder must exist before the
  // connection is opened, and the connection closes before the folder goes.
  test::DossierTemp dossier;
  core::db::Connexion con;
};

// Follows one payslip through its life: generated, read in the book, posted, then locked. The
// second employee is inactive, so the counts of 1 also show that generation passes over him.
TEST_F(Paie, GenererPuisComptabiliserLExemple) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  const int64_t id = employe("KOUASSI Awa");
  employe("SORTI Paul", 200000, 0);
  EXPECT_EQ(paie::generer_bulletins(con, 2031, 3), 1);
  EXPECT_EQ(paie::generer_bulletins(con, 2031, 3), 0);  // already there: nothing created

  const auto b = *con.ligne("SELECT * FROM bulletin WHERE employe_id = ?", {id});
  EXPECT_EQ(b["brut"], 180000);
  // 180000 gross less 9450 CNPS, 500 CMU and 12000 ITS gives 158050. The 9450 is the 26425 owed to
  // CNPS in the entry below less the employer's 16975.
  EXPECT_EQ(b["net"], 158050);
  EXPECT_TRUE(b["ecriture_id"].is_null());
  // Compared as text, so the order of the keys, the spacing and the "1.0" are part of what is
  // stored. The family part shows the ceiling at work: 5.75 % of 70000, not of 150000, is 4025.
  EXPECT_EQ(b["detail"],
            R"({"salaire_base": 150000, "primes_imposables": 0, "prime_transport": 30000, )"
            R"("transport_impose": 0, "cnps_retraite_pat": 11550, "cnps_pf": 4025, )"
            R"("cnps_at": 1400, "fdfp_ta": 600, "fdfp_fpc": 1800, "parts": 1.0, )"
            R"("taux_ce": 1.2, "cmu_personnes": 1, "variables": []})");

  const auto livre = paie::livre_paie(con, 2031, 3);
  ASSERT_EQ(livre.rows.size(), 1u);
  EXPECT_EQ(livre.rows[0]["matricule"], "E001");
  EXPECT_EQ(livre.tot.nb, 1);
  // The employer's CNPS adds three figures of the detail: 11550 + 4025 + 1400 = 16975.
  EXPECT_EQ(livre.tot.cnps_pat, 16975);

  const int64_t e = paie::ecriture_paie(con, ex, 2031, 3);
  const auto ecriture = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {e});
  EXPECT_EQ(ecriture["journal_code"], "OD");
  EXPECT_EQ(ecriture["date"], "2031-03-31");
  EXPECT_EQ(ecriture["piece"], "OD-203103-001");
  EXPECT_EQ(ecriture["statut"], "brouillard");
  EXPECT_EQ(ecriture["libelle"], "Paie — Mars 2031 (1 salarié(s))");
  // The 4200 of account 6413 is 1800 of CE (1.2 % of 150000) plus 600 and 1800 of FDFP. CMU is
  // owed for both shares, 500 + 500 = 1000. Debits and credits both reach 201675.
  EXPECT_THAT(
      lignes(e),
      ElementsAre("661:180000:0:Salaires bruts", "6641:16975:0:CNPS part patronale",
                  "6642:500:0:CMU part patronale", "6413:4200:0:Contribution employeur + FDFP",
                  "422:0:158050:Salaires nets à payer", "431:0:26425:CNPS à reverser",
                  "4333:0:1000:CMU à reverser", "4471:0:12000:ITS retenus à reverser (DGI)",
                  "4421:0:4200:CE + FDFP à reverser"));
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ligne WHERE ecriture_id = ?", {e}), 201675);
  EXPECT_EQ(nombre("SELECT SUM(credit) FROM ligne WHERE ecriture_id = ?", {e}), 201675);
  // Posting writes the entry's id into the payslip; this link is what marks it as posted and locks
  // it.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id = ?", {e}), 1);

  // Nothing new to post: refused with the entry number, and the posted payslip stays as it is.
  EXPECT_EQ(test::refus([&] { paie::ecriture_paie(con, ex, 2031, 3); }),
            "La paie de ce mois est déjà comptabilisée (écriture n°" + std::to_string(e) +
                "). Aucun bulletin non comptabilisé.");
  const int64_t bid = b["id"].get<int64_t>();
  // A posted payslip is refused by a false result, not by an exception.
  EXPECT_FALSE(paie::supprimer_bulletin(con, bid));
  // The salary is changed so that a recalculation would show: with the old one, the gross would be
  // 180000 whether the payslip was locked or not.
  con.executer("UPDATE employe SET salaire_base = 999999 WHERE id = ?", {id});
  con.commit();
  const auto r = paie::recalculer_bulletins(con, 2031, 3);
  EXPECT_EQ(r.n, 0);
  EXPECT_THAT(r.verrouilles, ElementsAre("KOUASSI Awa"));
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE id = ?", {bid}), 180000);
}

// Two clerks posting the same month at the same instant: one entry and one refusal, every
// month (the check of "already posted" and the posting share one write lock).
TEST_F(Paie, DeuxComptabilisationsSimultanees) {
  const auto ex = test::exercice(con, "2031-01-01", "2031-12-31");
  employe("KOUASSI Awa");
  // Each month is a fresh race, since a month once posted would refuse both threads.
  for (int mois = 1; mois <= 6; ++mois) {
    ASSERT_EQ(paie::generer_bulletins(con, 2031, mois), 1);
    std::atomic<int> reussies{0}, refusees{0};
    // Both threads first open their own connection, then wait here for each other, so that the two
    // postings start as close together as possible.
    core::RendezVous depart(2);
    auto poster = [&] {
      auto c = dossier.con();
      depart.arriver_et_attendre();
      try {
        paie::ecriture_paie(c, ex, 2031, mois);
        ++reussies;
      } catch (const core::ErreurValidation&) {
        ++refusees;
      }
    };
    std::thread a(poster), b(poster);
    a.join();
    b.join();
    EXPECT_EQ(reussies, 1) << mois;
    EXPECT_EQ(refusees, 1) << mois;
    // The month is padded to two digits to match the stored dates: month 1 searches '2031-01-%'.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE libelle LIKE 'Paie — %' AND date LIKE ?",
                     {fmt::format("2031-{:02d}-%", mois)}),
              1)
        << mois;
  }
}

TEST_F(Paie, DateEtExerciceDeLEcriture) {
  const auto ex2024 = test::exercice(con, "2024-01-01", "2024-12-31");
  const auto ex2025 = test::exercice(con, "2025-01-01", "2025-12-31");
  employe("A");
  employe("B");
  ASSERT_EQ(paie::generer_bulletins(con, 2024, 2), 2);
  const int64_t e = paie::ecriture_paie(con, ex2024, 2024, 2);
  // The entry is dated on the last day of the month, and 2024 is a leap year: 29 February.
  EXPECT_EQ(con.valeur("SELECT date FROM ecriture WHERE id = ?", {e}), "2024-02-29");
  EXPECT_EQ(con.valeur("SELECT libelle FROM ecriture WHERE id = ?", {e}),
            "Paie — Février 2024 (2 salarié(s))");

  // January 2025 posted while the session's year is 2024: the engine's date refusal, no link.
  ASSERT_EQ(paie::generer_bulletins(con, 2025, 1), 2);
  EXPECT_THAT(test::refus([&] { paie::ecriture_paie(con, ex2024, 2025, 1); }),
              HasSubstr("La date doit être comprise dans l'exercice"));
  // The refusal must undo everything: a payslip left linked would count as posted and could no
  // longer be posted in the right year, which is done just below.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE annee = 2025 AND ecriture_id IS NOT NULL"),
            0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE date LIKE '2025-%'"), 0);
  EXPECT_GT(paie::ecriture_paie(con, ex2025, 2025, 1), 0);

  EXPECT_EQ(test::refus([&] { paie::ecriture_paie(con, ex2025, 2025, 4); }),
            "Aucun bulletin sur ce mois : générez d'abord les bulletins.");
}

TEST_F(Paie, RecalculSupprimeEtRegenere) {
  const int64_t a = employe("AKA Jean");
  const int64_t b = employe("BAMBA Lou");
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 5), 2);

  // The dependants, the variable items and the rates reach a payslip only by recalculation.
  con.executer("INSERT INTO ayant_droit (employe_id, type, prenoms) VALUES (?, 'C', 'Aya')", {a});
  con.executer(
      "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant) "
      "VALUES (?, 2031, 5, 'HS', 'Heures supplémentaires', 10000)",
      {b});
  con.executer("UPDATE employe SET actif = 0 WHERE id = ?", {b});
  con.commit();
  // The new dependant is in the table but the payslip still shows one person at 500. Recalculated
  // with the spouse, it is two persons, so 1000.
  EXPECT_EQ(nombre("SELECT cmu_sal FROM bulletin WHERE employe_id = ?", {a}), 500);

  // The optional list limits the work to these employees: the other payslip keeps 180000 although
  // its variable item is already recorded.
  const auto seul = paie::recalculer_bulletins(con, 2031, 5, std::vector<int64_t>{a});
  EXPECT_EQ(seul.n, 1);
  EXPECT_EQ(nombre("SELECT cmu_sal FROM bulletin WHERE employe_id = ?", {a}), 1000);
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ?", {b}), 180000);

  // An employee deactivated after generation is still recalculated.
  EXPECT_EQ(paie::recalculer_bulletins(con, 2031, 5).n, 2);
  // 150000 + 30000 + the 10000 of overtime = 190000.
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ?", {b}), 190000);
  EXPECT_THAT(
      con.valeur("SELECT detail FROM bulletin WHERE employe_id = ?", {b}).get<std::string>(),
      HasSubstr(R"("libelle": "Heures suppl\u00e9mentaires", "montant": 10000)"));

  // An unposted payslip is deleted; the next generation recreates it for an active employee.
  const int64_t bid = nombre("SELECT id FROM bulletin WHERE employe_id = ?", {a});
  EXPECT_TRUE(paie::supprimer_bulletin(con, bid));
  con.commit();
  EXPECT_FALSE(paie::supprimer_bulletin(con, bid));
  // One only: the other employee still has a payslip for the month, and is inactive anyway. That
  // makes two payslips in all.
  EXPECT_EQ(paie::generer_bulletins(con, 2031, 5), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE annee = 2031 AND mois = 5"), 2);
}

TEST_F(Paie, ParametreHorsLimitesStockeAvantLeFormulaire) {
  // Written by hand, or before the form refused such values: a clear refusal, never an
  // overflow of the payslip's arithmetic.
  employe("A");
  for (const char* sql : {"UPDATE paie_param SET valeur = 1e300 WHERE cle = 'taux_cnps_pf'",
                          "UPDATE paie_param SET valeur = 1e20 WHERE cle = 'plafond_cnps_pf_at'"}) {
    // Both parameters are put back to valid values first, so each pass has a single bad one. 1e20
    // is above what a 64-bit integer can hold (about 9.2e18), and 1e300 far more so.
    con.executer("UPDATE paie_param SET valeur = 5.75 WHERE cle = 'taux_cnps_pf'");
    con.executer("UPDATE paie_param SET valeur = 70000 WHERE cle = 'plafond_cnps_pf_at'");
    con.executer(sql);
    con.commit();
    EXPECT_THAT(test::refus([&] { paie::generer_bulletins(con, 2031, 1); }),
                AllOf(HasSubstr("hors limites : le bulletin ne peut pas être calculé."),
                      HasSubstr("Paramètre de paie « ")))
        << sql;
    // The check comes before any payslip is kept; a refused month leaves the table empty.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 0);
  }
}

TEST_F(Paie, PackEnPreparationEtMoisInvalide) {
  employe("A");
  con.executer("UPDATE entreprise SET pays = 'SN'");
  con.commit();
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  for (auto f : {+[](core::db::Connexion& c) { paie::generer_bulletins(c, 2031, 1); },
                 +[](core::db::Connexion& c) { paie::recalculer_bulletins(c, 2031, 1); }}) {
    EXPECT_THAT(test::refus([&] { f(con); }),
                HasSubstr("Pack paie Sénégal en préparation : le barème IR/TRIMF n'est pas "
                          "encore chargé."));
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 0);
  // A refusal must also close its transaction, or the connection would go on holding it and the
  // next operations would join it.
  EXPECT_FALSE(con.en_transaction());
  con.executer("UPDATE entreprise SET pays = 'CI'");
  con.commit();
  // The country is restored first, otherwise its refusal could hide the one on the month or the
  // year.
  EXPECT_EQ(test::refus([&] { paie::generer_bulletins(con, 2031, 13); }), "Mois invalide.");
  EXPECT_EQ(test::refus([&] { paie::generer_bulletins(con, 0, 1); }), "Année invalide.");
}

TEST_F(Paie, FicheIllisible) {
  const int64_t a = employe("A");
  const int64_t b = employe("B");
  ASSERT_EQ(paie::generer_bulletins(con, 2031, 2), 2);
  // This employee is readable and has a new salary, so a recalculation kept halfway would show
  // 230000 instead of 180000. One unreadable record cancels the month for everybody.
  con.executer("UPDATE employe SET salaire_base = 200000 WHERE id = ?", {a});
  con.executer("UPDATE employe SET salaire_base = 'mille' WHERE id = ?", {b});
  con.commit();
  EXPECT_THAT(test::refus([&] { paie::recalculer_bulletins(con, 2031, 2); }),
              HasSubstr("« salaire_base »"));
  EXPECT_FALSE(con.en_transaction());
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE employe_id = ?", {a}), 180000);

  // Without payslips, generation has both employees to handle and must meet the same unreadable
  // salary; the valid employee gets no payslip either.
  con.executer("DELETE FROM bulletin");
  con.commit();
  EXPECT_THAT(test::refus([&] { paie::generer_bulletins(con, 2031, 2); }),
              HasSubstr("« salaire_base »"));
  EXPECT_FALSE(con.en_transaction());
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 0);
}

TEST_F(Paie, ValeursStockees) {
  // Ten different values in the order of the fields: two swapped columns would show at once. The
  // eleventh value is the detail as JSON text, with keys in their given order and accents escaped
  // to ASCII.
  paie::Bulletin b{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, {{"parts", 2.5}, {"libelle", "é"}}};
  const auto v = paie::_valeurs(b);
  ASSERT_EQ(v.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(std::get<int64_t>(v[i].v), i + 1);
  EXPECT_EQ(std::get<std::string>(v[10].v), R"({"parts": 2.5, "libelle": "\u00e9"})");
}

TEST_F(Paie, MatriculeEtFiche) {
  // With three employees the next one is E004, whatever numbers the three have.
  for (const char* m : {"X1", "X2", "RH-9"})
    con.executer("INSERT INTO employe (matricule, nom) VALUES (?, 'ancien')", {m});
  con.commit();
  const int64_t id = employe("Nouveau");
  EXPECT_EQ(con.valeur("SELECT matricule FROM employe WHERE id = ?", {id}), "E004");
  // A number already taken is skipped rather than refused.
  con.executer("INSERT INTO employe (matricule, nom) VALUES ('E006', 'importé')");
  con.commit();
  // Five employees exist by now, so the count proposes E006; the imported record holds it, and the
  // search moves on to E007.
  EXPECT_EQ(con.valeur("SELECT matricule FROM employe WHERE id = ?", {employe("Suivant")}), "E007");

  paie::FicheEmploye f;
  f.nom = "Nom";
  // Each case spoils one field of a valid record, so the message can come from that field only.
  struct Cas {
    std::function<void(paie::FicheEmploye&)> changer;
    std::string message;
  };
  const std::vector<Cas> refus = {
      {[](auto& x) { x.nom = ""; }, "Indiquez le nom de l'employé."},
      {[](auto& x) { x.poste = std::string(201, 'a'); }, "Poste : 200 caractères au plus."},
      {[](auto& x) { x.salaire_base = -1; },
       "Salaire de base : montant entre 0 et 1 000 000 000 000 F attendu."_fr},
      {[](auto& x) { x.prime_transport = paie::MONTANT_MAX + 1; },
       "Prime de transport : montant entre 0 et 1 000 000 000 000 F attendu."_fr},
  };
  const int64_t avant = nombre("SELECT COUNT(*) FROM employe");
  for (const auto& c : refus) {
    paie::FicheEmploye g = f;
    c.changer(g);
    EXPECT_EQ(test::refus([&] { paie::creer_employe(con, g); }), c.message);
    // Creation and update must give the same refusal for the same record.
    EXPECT_EQ(test::refus([&] { paie::modifier_employe(con, id, g); }), c.message);
  }
  // Committing before the count would keep any row written ahead of a refusal, so that the
  // comparison would reveal it.
  con.commit();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), avant);
  EXPECT_EQ(con.valeur("SELECT nom FROM employe WHERE id = ?", {id}), "Nouveau");
  // 200 characters (not bytes) are accepted.
  f.poste = "";
  // "é" takes two bytes in UTF-8: the text is 400 bytes long but 200 characters, exactly the
  // limit.
  for (int i = 0; i < 200; ++i) f.poste += "é";
  EXPECT_NO_THROW(paie::modifier_employe(con, id, f));
}

TEST_F(Paie, AyantsDroit) {
  const int64_t a = employe("A");
  const int64_t b = employe("B");
  paie::FicheAyantDroit conjoint{"C", "koné ", "Aya", "F", "1990-01-01", "", ""};
  paie::enregistrer_ayant_droit(con, a, std::nullopt, conjoint);
  con.commit();
  // The name is stored in capitals, accented letters included, and the trailing space is kept.
  EXPECT_EQ(con.valeur("SELECT nom FROM ayant_droit WHERE employe_id = ?", {a}), "KONÉ ");

  // The single-spouse rule applies when a dependant is added (no id given); the update further
  // down does not apply it.
  EXPECT_EQ(test::refus([&] { paie::enregistrer_ayant_droit(con, a, std::nullopt, conjoint); }),
            "Un conjoint est déjà déclaré pour ce salarié.");
  paie::FicheAyantDroit enfant{"E", "éboué", "Marc", "H", "2015-05-05", "", ""};
  paie::enregistrer_ayant_droit(con, a, std::nullopt, enfant);
  con.commit();
  const int64_t aid = nombre("SELECT id FROM ayant_droit WHERE prenoms = 'Marc'");
  EXPECT_EQ(con.valeur("SELECT nom FROM ayant_droit WHERE id = ?", {aid}), "ÉBOUÉ");

  // An update may make a second spouse; another employee's dependant is left alone.
  enfant.type = "C";
  paie::enregistrer_ayant_droit(con, a, aid, enfant);
  paie::FicheAyantDroit autre{"E", "x", "Intrus", "", "", "", ""};
  // The id belongs to an employee other than the one given: the call changes nothing and raises no
  // error, as the unchanged "CMarc" shows.
  paie::enregistrer_ayant_droit(con, b, aid, autre);
  con.commit();
  EXPECT_EQ(con.valeur("SELECT type || prenoms FROM ayant_droit WHERE id = ?", {aid}), "CMarc");
  // Two dependants of type C are now stored, yet the CMU count holds the spouse at 1.
  EXPECT_EQ(paie::ayants_droit_cmu(con, a, 2031, 1).conjoint, 1);

  EXPECT_EQ(test::refus([&] {
              paie::enregistrer_ayant_droit(con, a, std::nullopt, {"E", "X", "", "", "", "", ""});
            }),
            "Indiquez au moins les prénoms de l'ayant droit.");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit"), 2);
}

TEST_F(Paie, Parametres) {
  // The result counts the values really saved, 2 out of 5. A decimal comma and surrounding spaces
  // are accepted; unreadable text, an unknown key and an empty value are passed over without an
  // error.
  const auto n = paie::enregistrer_params(con, {{"taux_cnps_pf", "5,8"},
                                                {"taux_cnps_at", " 2.5 "},
                                                {"taux_fdfp_ta", "beaucoup"},
                                                {"cle_inconnue", "3"},
                                                {"cmu_sal", ""}});
  con.commit();
  EXPECT_EQ(n, 2);
  const auto p = paie::params(con);
  EXPECT_DOUBLE_EQ(p.at("taux_cnps_pf"), 5.8);
  EXPECT_DOUBLE_EQ(p.at("taux_cnps_at"), 2.5);
  // The rejected entries leave the former values in place, 0.4 here and 500 below, rather than a
  // zero.
  EXPECT_DOUBLE_EQ(p.at("taux_fdfp_ta"), 0.4);
  EXPECT_DOUBLE_EQ(p.at("cmu_sal"), 500);
  EXPECT_FALSE(p.contains("cle_inconnue"));

  // The whole text must be one finite number: "1e999" is too large for a double and "nan" is no
  // usable rate, so both give no value, as does a second comma.
  for (const auto& [texte, attendu] :
       std::vector<std::pair<std::string, std::optional<double>>>{{"2,5", 2.5},
                                                                  {"3", 3.0},
                                                                  {"", std::nullopt},
                                                                  {"deux", std::nullopt},
                                                                  {"1e999", std::nullopt},
                                                                  {"nan", std::nullopt},
                                                                  {"2,5,1", std::nullopt}}) {
    EXPECT_EQ(paie::lire_reel(texte), attendu) << texte;
  }
}

}  // namespace
