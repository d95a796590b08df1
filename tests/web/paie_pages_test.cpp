// The payroll pages through the real server: employees and dependants, payroll rates, the
// month's generation, recalculation and posting, the payslip and its deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"

using test::operator""_fr;

namespace {

using test::Flash;
using ::testing::EndsWith;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the payroll pages as a logged-in administrator and checks the answers against both the
// HTML and the database. A test posts a form through nav, follows the redirect to read the flash
// message, then queries the tables on a connection of its own. Today is pinned to 20 January 2026,
// so the default month and the dependants' ages do not move with the calendar. Steps inside a test
// build on one another: employees come first, then payslips, then the accounting entry, whose
// state decides what may still be recalculated, deleted or reversed.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-01-20") {}
};

// Shared by the three month actions: a missing, non-numeric or out-of-range year or month gets
// this one message.
const std::string MOIS_ILLISIBLE =
    "Indiquez l'année et le mois de la paie en chiffres (par exemple 2026 et 1).";

// Members are built in declaration order: the date is pinned before the server starts, and nav
// needs a live server because the constructor logs in through it. Destruction runs the other way,
// so the pinned date outlasts the server.
class PaieWeb : public ::testing::Test {
 protected:
  PaieWeb() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  nlohmann::json valeur(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    return c.valeur(sql, p);
  }
  // The JSON conversion throws when the value is NULL, so a SUM over no rows or an ecriture_id not
  // yet set fails the test instead of reading as 0.
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return valeur(sql, p).get<int64_t>();
  }
  // Changes rows behind the pages' back. The commit is what makes them visible to the next
  // request, which does not share this connection.
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    c.executer(sql, p);
    c.commit();
  }
  // A minimal valid form. The salary is typed with a space and the transport allowance without,
  // and both must be read; together they give a gross of 150 000 + 30 000 = 180 000.
  test::Champs fiche(const std::string& nom, const std::string& salaire = "150 000") {
    return {{"nom", nom},
            {"salaire_base", salaire},
            {"prime_transport", "30000"},
            {"parts", "1"},
            {"actif", "1"}};
  }
  // Creates the employee through the form, then finds the id by name. Names must therefore be
  // unique within a test and passed without outer spaces, since the page trims them before
  // storing.
  int64_t creer(const std::string& nom, const std::string& salaire = "150 000") {
    auto r = nav.suivre(nav.post("/paie/employes/nouveau", fiche(nom, salaire)));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Employé créé."}}));
    return nombre("SELECT id FROM employe WHERE nom = ?", {nom});
  }
  // Posts one of the month actions and follows the redirect, so callers see the final page and its
  // flashes. A test that needs the raw Location header has to call nav.post itself.
  test::Reponse mois(const std::string& action, const std::string& annee = "2026",
                     const std::string& m = "1") {
    return nav.suivre(nav.post("/paie/" + action, {{"annee", annee}, {"mois", m}}));
  }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(PaieWeb, FicheEmploye) {
  auto r = nav.suivre(nav.get("/paie/employes"));
  EXPECT_THAT(r.corps, HasSubstr("Aucun employé pour l'instant."));
  EXPECT_EQ(nav.get("/paie/employes/nouveau").statut, 200);

  // The redirect is not followed at once, so its target can be checked first. The form mixes outer
  // spaces, a decimal comma, a lower-case sex and omitted fields to show how each is normalised.
  r = nav.post("/paie/employes/nouveau", {{"nom", "  KONÉ Awa "},
                                          {"prenoms", " Awa "},
                                          {"poste", " Comptable "},
                                          {"num_cnps", " 123 "},
                                          {"salaire_base", "250 000"},
                                          {"parts", "2,5"},
                                          {"sexe", "m"},
                                          {"expatrie", "1"},
                                          {"date_embauche", "2020-03-01"}});
  EXPECT_EQ(r.location, "/paie/employes");
  EXPECT_EQ(nav.suivre(r).flashes, (std::vector<Flash>{{"ok", "Employé créé."}}));
  auto c = con();
  auto e = *c.ligne("SELECT * FROM employe");
  // The number is assigned by the server, as the form sends none; E001 is the first one in an
  // empty table.
  EXPECT_EQ(e["matricule"], "E001");
  EXPECT_EQ(e["nom"], "KONÉ Awa");
  EXPECT_EQ(e["prenoms"], "Awa");
  EXPECT_EQ(e["poste"], " Comptable ");  // as typed
  EXPECT_EQ(e["num_cnps"], "123");
  EXPECT_EQ(e["salaire_base"], 250000);
  // An amount left out of the form is stored as 0, not refused; only the name and the base salary
  // are required.
  EXPECT_EQ(e["primes_imposables"], 0);
  EXPECT_EQ(e["parts"], 2.5);
  // Only capital M and F are kept. The lower-case m becomes an empty string without an error, as X
  // does further down.
  EXPECT_EQ(e["sexe"], "");
  EXPECT_EQ(e["expatrie"], 1);
  EXPECT_EQ(e["actif"], 0);  // the box was not ticked
  const int64_t id = e["id"].get<int64_t>();
  const std::string page = "/paie/employes/" + std::to_string(id);

  // Parts: a word or an empty field give 1; saving the form replaces every column.
  struct Cas {
    std::string parts, sexe;
    double attendu;
    std::string sexe_attendu;
  };
  // In the third case the spaces are trimmed and the comma read as a decimal point, giving 3.5,
  // while X is dropped to an empty sex.
  for (const auto& cas :
       std::vector<Cas>{{"deux", "F", 1.0, "F"}, {"", "M", 1.0, "M"}, {" 3,5 ", "X", 3.5, ""}}) {
    // The job title and the expatriate box are deliberately not sent: the update must reset them
    // to an empty string and 0, although creation had filled both. The value "on" ticks a box just
    // as "1" does.
    r = nav.suivre(nav.post(page, {{"nom", "KONÉ Awa"},
                                   {"salaire_base", "260000"},
                                   {"parts", cas.parts},
                                   {"sexe", cas.sexe},
                                   {"actif", "on"}}));
    EXPECT_EQ(r.chemin, "/paie/employes");
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Fiche employé mise à jour."}}));
    auto m = *c.ligne("SELECT * FROM employe WHERE id = ?", {id});
    EXPECT_EQ(m["parts"], cas.attendu) << cas.parts;
    EXPECT_EQ(m["sexe"], cas.sexe_attendu);
    EXPECT_EQ(m["actif"], 1);
    EXPECT_EQ(m["expatrie"], 0);
    EXPECT_EQ(m["poste"], "");
    // The employee number is not part of the form and survives the update that clears the other
    // omitted columns.
    EXPECT_EQ(m["matricule"], "E001");
  }

  // Missing required fields are bad requests; an amount in words is refused; nothing written.
  EXPECT_EQ(nav.post("/paie/employes/nouveau", {{"salaire_base", "1"}}).statut, 400);
  EXPECT_EQ(nav.post("/paie/employes/nouveau", {{"nom", "X"}}).statut, 400);
  // Absent is not the same as blank: a form without the salary key is answered 400, while a name
  // made of spaces, the last case below, brings the form back with a message.
  EXPECT_EQ(nav.post(page, {{"nom", "X"}}).statut, 400);
  // A refused form comes back filled with what was typed, the message at its field.
  struct Refus {
    std::string cible;
    test::Champs champs;
    std::string champ, message;
  };
  // The first amount contains the letter O in place of a zero, so it must be refused rather than
  // read as 25 or 25 000. The cases cover creation and update, a required amount and an optional
  // one.
  for (const auto& cas : std::vector<Refus>{
           {"/paie/employes/nouveau",
            {{"nom", "TRAORÉ Ali"},
             {"prenoms", "Ali Junior"},
             {"poste", "Chauffeur"},
             {"salaire_base", "25O 000"},
             {"sexe", "F"},
             {"expatrie", "1"}},
            "salaire_base",
            "Salaire de base : montant illisible « 25O 000 »"},
           {"/paie/employes/nouveau",
            {{"nom", "X"}, {"salaire_base", "cent mille"}},
            "salaire_base",
            "Salaire de base : montant illisible « cent mille »"},
           {page,
            {{"nom", "KONÉ Awa"}, {"poste", "Caissière"}, {"salaire_base", "1"},
             {"prime_transport", "1.2.3"}},
            "prime_transport",
            "Prime de transport : montant illisible « 1.2.3 »"},
           {page, {{"nom", "   "}, {"salaire_base", "1"}}, "nom",
            "Indiquez le nom de l'employé."}}) {
    r = nav.post(cas.cible, cas.champs);
    test::refuse_au_champ(r, cas.champ, cas.message);
    // What was typed comes back in a different shape per control: a selected option for the sex, a
    // checked attribute for the box, a value attribute for the rest.
    for (const auto& [champ, v] : cas.champs) {
      if (champ == "sexe") {
        EXPECT_THAT(r.corps, HasSubstr("<option value=\"" + v + "\" selected>"));
      } else if (champ == "expatrie") {
        EXPECT_THAT(r.corps, HasSubstr("name=\"expatrie\" value=\"1\" checked"));
      } else {
        EXPECT_THAT(r.corps, HasSubstr("name=\"" + champ + "\"")) << champ;
        EXPECT_THAT(r.corps, HasSubstr("value=\"" + v + "\"")) << champ;
      }
    }
    // The box "Actif" was not ticked: it stays so.
    EXPECT_THAT(r.corps, Not(HasSubstr("name=\"actif\" value=\"1\" checked")));
  }
  // Four refusals later there is still the single employee, under the original name.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 1);
  EXPECT_EQ(valeur("SELECT nom FROM employe"), "KONÉ Awa");

  // The list and the record; an unknown id goes back to the list.
  r = nav.suivre(nav.get("/paie/employes"));
  EXPECT_THAT(r.corps, HasSubstr("<code>E001</code>"));
  EXPECT_THAT(r.corps, HasSubstr("260 000"_fr));
  EXPECT_EQ(nav.get("/paie/employes/999").location, "/paie/employes");
  // The form posted here is valid, so only the unknown id can stop it; the count below proves that
  // it does not create an employee instead.
  EXPECT_EQ(nav.post("/paie/employes/999", fiche("Z")).location, "/paie/employes");
  EXPECT_THAT(nav.get(page).corps, HasSubstr("value=\"KONÉ Awa\""));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM employe"), 1);
}

TEST_F(PaieWeb, NomEtPrenomsEcritsUneFois) {
  // A name brought from the HR product already ends with the first names kept apart.
  executer(
      "INSERT INTO employe (matricule, nom, prenoms, salaire_base) VALUES "
      "('M003', 'BAMBA Issouf', 'Issouf', 200000), ('E010', 'KONE', 'Awa', 150000)");
  // The first row must not have its first names appended again, while the second, whose name lacks
  // them, must: KONE and Awa are joined into one link text.
  const auto liste = nav.get("/paie/employes").corps;
  EXPECT_THAT(liste, HasSubstr(">BAMBA Issouf</a>"));
  EXPECT_THAT(liste, HasSubstr(">KONE Awa</a>"));
  EXPECT_THAT(liste, Not(HasSubstr("Issouf Issouf")));
}

TEST_F(PaieWeb, AyantsDroit) {
  const int64_t id = creer("KONÉ Awa");
  const int64_t autre = creer("BAMBA Lou");
  const std::string page = "/paie/employes/" + std::to_string(id);
  const std::string action = page + "/ayants-droit";

  // The surname is trimmed and upper-cased, accent included: " koné " is stored as KONÉ. The first
  // names are trimmed but keep their case.
  auto r = nav.post(action, {{"type", "C"},
                             {"nom", " koné "},
                             {"prenoms", " Yao "},
                             {"sexe", "M"},
                             {"date_naissance", "1985-02-01"}});
  // The fragment brings the browser back to the dependants' section of the record.
  EXPECT_EQ(r.location, page + "#ayants-droit");
  r = nav.suivre(r);
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok",
                                            "Ayant droit ajouté. Recalculez les bulletins "
                                            "non comptabilisés du mois pour la CMU."}}));
  auto c = con();
  auto conjoint = *c.ligne("SELECT * FROM ayant_droit WHERE employe_id = ?", {id});
  EXPECT_EQ(conjoint["nom"], "KONÉ");
  EXPECT_EQ(conjoint["prenoms"], "Yao");
  EXPECT_EQ(conjoint["sexe"], "");  // dependants use H and F
  EXPECT_EQ(conjoint["source"], "manuel");
  const int64_t cid = conjoint["id"].get<int64_t>();

  // Two children: one under 21 in January 2026, one who turned 21 on 1 January.
  for (const auto& [prenom, naissance] :
       {std::pair{"Ama", "2010-06-01"}, std::pair{"Kofi", "2005-01-01"}})
    nav.suivre(nav.post(action, {{"type", "?"},
                                 {"nom", "koné"},
                                 {"prenoms", prenom},
                                 {"sexe", "F"},
                                 {"date_naissance", naissance}}));
  // An unknown type such as "?" is stored as a child, E, so both posts of the loop are counted
  // here.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit WHERE type = 'E' AND sexe = 'F'"), 2);

  struct Cas {
    test::Champs champs;
    std::string message;
  };
  // The first names are complete in the spouse case, so the refusal comes from the spouse already
  // on file. The 201 letters are one over the limit of 200.
  for (const auto& cas : std::vector<Cas>{
           {{{"type", "C"}, {"prenoms", "Adjoua"}},
            "Un conjoint est déjà déclaré pour ce salarié."},
           {{{"type", "E"}, {"prenoms", "  "}}, "Indiquez au moins les prénoms de l'ayant droit."},
           {{{"type", "E"}, {"prenoms", std::string(201, 'a')}},
            "Prénoms : 200 caractères au plus."}}) {
    r = nav.suivre(nav.post(action, cas.champs));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", cas.message}}));
  }
  // The spouse and the two children remain; none of the refused forms left a row.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit"), 3);

  // The record shows the dependants with their coverage of this month.
  r = nav.suivre(nav.get(page));
  EXPECT_THAT(r.corps, HasSubstr("Conjoint sans emploi"));
  EXPECT_THAT(r.corps, HasSubstr("CMU Janvier 2026"));
  // Counts the cells reading exactly "Couvert". The angle brackets keep longer wordings out, and
  // the search resumes one character after each hit until nothing is found.
  const auto couverts = [&](const std::string& html) {
    size_t n = 0;
    for (size_t p = html.find(">Couvert<"); p != std::string::npos;
         p = html.find(">Couvert<", p + 1))
      ++n;
    return n;
  };
  // Two of the three dependants are covered: Kofi, born on 1 January 2005, is already 21 at the
  // start of the month.
  EXPECT_EQ(couverts(r.corps), 2u);
  EXPECT_THAT(r.corps, HasSubstr("Ajouter un ayant droit"));

  // Editing: the form of ?ad=, an update, and another employee's dependant left alone.
  r = nav.get(page + "?ad=" + std::to_string(cid));
  // The aid field is what makes the next post an update instead of an addition, so its presence
  // shows that the form is in editing mode.
  EXPECT_THAT(r.corps, HasSubstr("name=\"aid\" value=\"" + std::to_string(cid) + "\""));
  EXPECT_THAT(
      nav.get("/paie/employes/" + std::to_string(autre) + "?ad=" + std::to_string(cid)).corps,
      Not(HasSubstr("name=\"aid\"")));
  // The spouse is saved again with type C: the rule of one spouse per employee must not count the
  // row being edited.
  r = nav.suivre(nav.post(action, {{"aid", std::to_string(cid)},
                                   {"type", "C"},
                                   {"nom", "Koné"},
                                   {"prenoms", "Yao Michel"},
                                   {"sexe", "H"}}));
  EXPECT_EQ(r.flashes[0].message,
            "Ayant droit mis à jour. Recalculez les bulletins non "
            "comptabilisés du mois pour la CMU.");
  // Both columns are read in one value: "Yao Michel" followed by H, which, unlike M, is accepted
  // for a dependant.
  EXPECT_EQ(valeur("SELECT prenoms || sexe FROM ayant_droit WHERE id = ?", {cid}), "Yao MichelH");
  // The id exists but belongs to the other employee. Ownership is judged by the stored row, which
  // must keep its first names.
  nav.suivre(nav.post("/paie/employes/" + std::to_string(autre) + "/ayants-droit",
                      {{"aid", std::to_string(cid)}, {"prenoms", "Intrus"}}));
  EXPECT_EQ(valeur("SELECT prenoms FROM ayant_droit WHERE id = ?", {cid}), "Yao Michel");
  // An aid that is not a number is a bad request; it must not fall back to adding a new dependant.
  EXPECT_EQ(nav.post(action, {{"aid", "un"}, {"prenoms", "X"}}).statut, 400);
  EXPECT_EQ(nav.post("/paie/employes/999/ayants-droit", {{"prenoms", "X"}}).location,
            "/paie/employes");

  // Removal: only the employee's own dependant goes; the answer is the same either way.
  r = nav.suivre(nav.post("/paie/employes/" + std::to_string(autre) + "/ayants-droit/" +
                          std::to_string(cid) + "/supprimer"));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Ayant droit retiré."}}));
  // The success message above proves nothing by itself, since it is also given when no row
  // matched; only this count shows that the dependant is still there.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit WHERE id = ?", {cid}), 1);
  r = nav.post(action + "/" + std::to_string(cid) + "/supprimer");
  EXPECT_EQ(r.location, page + "#ayants-droit");
  EXPECT_EQ(nav.suivre(r).flashes, (std::vector<Flash>{{"ok", "Ayant droit retiré."}}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ayant_droit WHERE id = ?", {cid}), 0);
}

TEST_F(PaieWeb, ParametresDePaie) {
  auto r = nav.suivre(nav.get("/paie/parametres"));
  EXPECT_THAT(r.corps, HasSubstr("CNPS retraite, part salariale (%)"));
  // Rates are stored with a decimal point and shown with a comma: 5.75 in the table is 5,75 in the
  // field.
  EXPECT_THAT(r.corps, HasSubstr("name=\"taux_cnps_pf\" value=\"5,75\""));
  EXPECT_THAT(r.corps, HasSubstr("name=\"plafond_cnps_retraite\" value=\"3375000\""));
  EXPECT_THAT(r.corps, HasSubstr("id=\"bareme\""));
  EXPECT_THAT(r.corps, HasSubstr("au-delà"));
  EXPECT_THAT(r.corps, HasSubstr("id=\"credits\""));
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">1,5</td>"));

  // A rate that is not a number refuses the whole form, which comes back as typed.
  r = nav.post("/paie/parametres",
               {{"taux_cnps_pf", "6,25"}, {"taux_cnps_at", "x"}, {"pas_une_cle", "3"}});
  // The label in the message is read from paie_param, so rewording it there does not break the
  // test.
  test::refuse_au_champ(
      r, "taux_cnps_at",
      valeur("SELECT libelle FROM paie_param WHERE cle = 'taux_cnps_at'").get<std::string>() +
          " : « x » n'est pas admis (un taux de 0 à 100, par exemple 5,75).");
  EXPECT_THAT(r.corps, HasSubstr("name=\"taux_cnps_pf\" value=\"6,25\""));
  EXPECT_THAT(r.corps, HasSubstr("name=\"taux_cnps_at\" value=\"x\""));
  // The first rate was valid, yet it is not saved: one bad field holds back the whole form.
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_pf'"), 5.75);

  // Only known keys present in the form are written: the omitted accident rate keeps its 2.0, and
  // the unknown key is ignored without creating a row.
  r = nav.suivre(nav.post("/paie/parametres", {{"taux_cnps_pf", "6,25"}, {"pas_une_cle", "3"}}));
  EXPECT_EQ(r.chemin, "/paie/parametres");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Paramètres de paie enregistrés."}}));
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_pf'"), 6.25);
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_at'"), 2.0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_param WHERE cle = 'pas_une_cle'"), 0);
  // Puts the rate back, so that the refusals below can be told from a write by comparing with
  // 5.75.
  r = nav.suivre(nav.post("/paie/parametres", {{"taux_cnps_pf", "5,75"}}));
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_pf'"), 5.75);
  // Values no payslip could be computed with are refused, each at its field, all at once.
  const test::Champs hors_bornes = {{"taux_cnps_pf", "1e300"},
                                    {"taux_cnps_at", "101"},
                                    {"plafond_cnps_pf_at", "1e20"},
                                    {"cmu_sal", "-5"}};
  // Four different bounds are broken together: a huge rate, a rate just over 100, a huge ceiling
  // and a negative amount.
  r = nav.post("/paie/parametres", hors_bornes);
  EXPECT_EQ(r.statut, 422);
  for (const auto& [cle, v] : hors_bornes) {
    EXPECT_THAT(r.corps, HasSubstr("aria-describedby=\"erreur-" + cle + "\"")) << cle;
    EXPECT_THAT(r.corps, HasSubstr("name=\"" + cle + "\" value=\"" + v + "\"")) << cle;
  }
  // One summary line per bad field and no more, so an error is neither dropped after the first nor
  // reported twice.
  EXPECT_EQ(test::resume_erreurs(r.corps).size(), hors_bornes.size());
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_pf'"), 5.75);
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_at'"), 2.0);
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'plafond_cnps_pf_at'"), 70000.0);
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'cmu_sal'"), 500.0);

  test::Champs trop = {{"taux_cnps_pf", "9"}};
  // With the rate already in the list this makes 201 fields, one over the limit. The rate of 9 is
  // valid and comes first, so finding 5.75 afterwards shows that nothing was saved before the
  // refusal.
  for (int i = 0; i < 200; ++i) trop.emplace_back("champ" + std::to_string(i), "1");
  r = nav.suivre(nav.post("/paie/parametres", trop));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Formulaire trop long : 200 champs au plus."}}));
  EXPECT_EQ(valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_cnps_pf'"), 5.75);

  // A pack in preparation shows no schedule.
  executer("UPDATE entreprise SET pays = 'SN'");
  r = nav.suivre(nav.get("/paie/parametres"));
  EXPECT_THAT(r.corps, HasSubstr("Pack paie Sénégal en préparation"));
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"bareme\"")));
}

TEST_F(PaieWeb, MoisDePaie) {
  // No month is given, so the page opens on that of the pinned date.
  auto r = nav.suivre(nav.get("/paie"));
  EXPECT_THAT(r.corps, HasSubstr("Paie — Janvier 2026"));
  EXPECT_THAT(r.corps, HasSubstr("créez d'abord les fiches employés"));
  // The same message serves two situations: no active employee here, and payslips already made
  // further down. Generating twice is thus harmless and adds no second payslip.
  EXPECT_EQ(mois("generer").flashes,
            (std::vector<Flash>{
                {"err", "Aucun bulletin à générer (déjà faits ou aucun employé actif)."}}));

  const int64_t id = creer("KOUASSI Awa");
  r = mois("generer");
  EXPECT_EQ(r.chemin, "/paie?annee=2026&mois=1");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "1 bulletin(s) généré(s) pour Janvier 2026."}}));
  // Net pay: the gross of 180 000 less 21 950 of deductions gives 158 050.
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant fort\">158 050</td>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("Totaux (1)"));
  EXPECT_EQ(mois("generer").flashes,
            (std::vector<Flash>{
                {"err", "Aucun bulletin à générer (déjà faits ou aucun employé actif)."}}));
  const int64_t bid = nombre("SELECT id FROM bulletin WHERE employe_id = ?", {id});

  // The payslip page.
  r = nav.suivre(nav.get("/paie/bulletin/" + std::to_string(bid)));
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("BULLETIN DE PAIE"));
  EXPECT_THAT(r.corps, HasSubstr("id=\"net\">158 050 F CFA"_fr));
  EXPECT_THAT(r.corps, HasSubstr("id=\"brut\">180 000"_fr));
  EXPECT_THAT(r.corps, HasSubstr("Période du 01/01/2026 au 31/01/2026"));
  EXPECT_THAT(r.corps, HasSubstr("Contribution employeur"));
  EXPECT_THAT(r.corps, HasSubstr("1,2 %"));
  EXPECT_EQ(nav.get("/paie/bulletin/99999").location, "/paie");

  // Recalculation follows the record; posting links the payslip and opens the entry.
  executer("UPDATE employe SET salaire_base = 160000 WHERE id = ?", {id});
  // The payslip is rewritten in place under the same id: 160 000 of salary plus 30 000 of
  // transport makes the gross of 190 000 checked next.
  EXPECT_EQ(mois("recalculer").flashes,
            (std::vector<Flash>{{"ok", "1 bulletin(s) recalculé(s) pour Janvier 2026."}}));
  EXPECT_EQ(nombre("SELECT brut FROM bulletin WHERE id = ?", {bid}), 190000);
  // The salary is restored and the payslip recalculated before posting, because the totals checked
  // on the entry rest on 150 000.
  executer("UPDATE employe SET salaire_base = 150000 WHERE id = ?", {id});
  mois("recalculer");
  // Posted directly rather than through mois(), which would follow the redirect and hide the
  // Location.
  r = nav.post("/paie/comptabiliser", {{"annee", "2026"}, {"mois", "1"}});
  // Fails here if posting left the link NULL. The link also locks the payslip against the
  // recalculation and deletion tried below.
  const int64_t e = nombre("SELECT ecriture_id FROM bulletin WHERE id = ?", {bid});
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(e));
  r = nav.suivre(r);
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Écriture de paie générée (brouillard)."}}));
  // The debits exceed the gross of 180 000 by 21 675, because the entry carries the employer's
  // charges as well as the pay.
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ligne WHERE ecriture_id = ?", {e}), 201675);
  // The entry is dated the last day of the payroll month, not today's 20 January.
  EXPECT_EQ(valeur("SELECT date FROM ecriture WHERE id = ?", {e}), "2026-01-31");

  EXPECT_EQ(
      mois("comptabiliser").flashes,
      (std::vector<Flash>{{"err", "La paie de ce mois est déjà comptabilisée (écriture n°" +
                                      std::to_string(e) + "). Aucun bulletin non comptabilisé."}}));
  // Recalculating a posted month is reported as an error with a count of 0: the payslip must go on
  // matching the entry made from it.
  EXPECT_EQ(mois("recalculer").flashes,
            (std::vector<Flash>{{"err",
                                 "0 bulletin(s) recalculé(s) pour Janvier 2026. Paie déjà "
                                 "comptabilisée, laissée telle quelle."}}));
  r = nav.suivre(nav.post("/paie/bulletin/" + std::to_string(bid) + "/supprimer"));
  EXPECT_EQ(r.chemin, "/paie?annee=2026&mois=1");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", "Impossible : bulletin déjà comptabilisé."}}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 1);
  EXPECT_THAT(nav.suivre(nav.get("/paie?annee=2026&mois=1")).corps,
              HasSubstr("écriture n°" + std::to_string(e)));

  // An unposted payslip of February is deleted, back to its month; a missing one is refused.
  mois("generer", "2026", "2");
  // The February payslip stays unposted, which is the only difference from the January one refused
  // above.
  const int64_t fev = nombre("SELECT id FROM bulletin WHERE mois = 2");
  r = nav.post("/paie/bulletin/" + std::to_string(fev) + "/supprimer");
  EXPECT_EQ(r.location, "/paie?annee=2026&mois=2");
  EXPECT_EQ(nav.suivre(r).flashes, (std::vector<Flash>{{"ok", "Bulletin supprimé."}}));
  // The row is gone, so its month can no longer be found and the redirect falls back to the plain
  // payroll page. A missing payslip gets the same message as a posted one.
  r = nav.post("/paie/bulletin/" + std::to_string(fev) + "/supprimer");
  EXPECT_EQ(r.location, "/paie");
  EXPECT_EQ(nav.suivre(r).flashes,
            (std::vector<Flash>{{"err", "Impossible : bulletin déjà comptabilisé."}}));

  // January 2027 in the 2026 session: the posting engine's date refusal, nothing linked.
  mois("generer", "2027", "1");
  // Payslips may be generated outside the accounting year; only posting them is refused, and the
  // redirect keeps the month that was asked for.
  r = mois("comptabiliser", "2027", "1");
  EXPECT_EQ(r.chemin, "/paie?annee=2027&mois=1");
  ASSERT_EQ(r.flashes.size(), 1u);
  EXPECT_THAT(r.flashes[0].message, HasSubstr("La date doit être comprise dans l'exercice"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE annee = 2027 AND ecriture_id IS NULL"), 1);
}

// A validated payroll entry is reversed, never deleted: the reversal cancels it in the ledger
// and the month's payslips can be posted again.
TEST_F(PaieWeb, ContrePassationDeLaPaieValidee) {
  // One employee, one payslip and one posted entry: the counts below rely on starting from exactly
  // that.
  creer("KOUASSI Awa");
  mois("generer");
  mois("comptabiliser");
  const int64_t e = nombre("SELECT MAX(ecriture_id) FROM bulletin");
  const std::string chemin = "/ecritures/" + std::to_string(e);
  // A draft is deleted, not reversed.
  EXPECT_THAT(nav.suivre(nav.post(chemin + "/contre-passer")).flashes,
              ElementsAre(Flash{"err", "Seule une écriture de paie validée, dont les bulletins "
                                       "sont encore comptabilisés, peut être contre-passée."}));
  // No reversing entry was written, so the draft is still alone.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  nav.suivre(nav.post(chemin + "/valider"));
  // Once the entry is validated its page offers the reversal, as a form posting to this address.
  EXPECT_THAT(nav.get(chemin).corps, HasSubstr("action=\"" + chemin + "/contre-passer\""));

  const auto r = nav.suivre(nav.post(chemin + "/contre-passer"));
  // The reversal is the newest entry, so the highest id is its own.
  const int64_t contre = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.chemin, "/ecritures/" + std::to_string(contre));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Écriture de paie contre-passée par l'écriture "
                                                 "n°" + std::to_string(contre) +
                                                 " : ses bulletins sont de nouveau à "
                                                 "comptabiliser."}));
  // The reversal is created already validated, on the same date as the entry it cancels, with that
  // entry's label after its own prefix.
  EXPECT_EQ(valeur("SELECT statut || ' ' || date || ' ' || libelle FROM ecriture WHERE id = ?",
                   {contre}),
            "valide 2026-01-31 Contre-passation — Paie — Janvier 2026 (1 salarié(s))");
  // Every account nets to zero over both entries, and the payslip is unposted.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM (SELECT compte FROM ligne GROUP BY compte, tiers_id "
                   "HAVING SUM(debit) <> SUM(credit))"),
            0);
  // The link has been cleared, which is what lets the month be posted again below.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id IS NULL"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'paie_contre_passee'"), 1);
  // Reversed once only; the month is posted again.
  EXPECT_EQ(nav.suivre(nav.post(chemin + "/contre-passer")).flashes.front().categorie, "err");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 2);
  mois("comptabiliser");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin WHERE ecriture_id IS NULL"), 0);
  // The original, its reversal and the new posting: reversing keeps both earlier entries in place.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 3);
}

TEST_F(PaieWeb, MoisIllisibleOuPackEnPreparation) {
  // An active employee must exist, otherwise an empty bulletin table at the end would prove
  // nothing.
  creer("A");
  for (const std::string action : {"generer", "recalculer", "comptabiliser"}) {
    // A missing field, words, a fraction, a month beyond 12 and empty strings are treated alike:
    // none is rounded or replaced by the current month.
    for (const auto& champs : std::vector<test::Champs>{{{"mois", "1"}},
                                                        {{"annee", "2026"}},
                                                        {{"annee", "deux mille"}, {"mois", "1"}},
                                                        {{"annee", "2026"}, {"mois", "1,5"}},
                                                        {{"annee", "2026"}, {"mois", "13"}},
                                                        {{"annee", ""}, {"mois", ""}}}) {
      // The redirect carries no year or month, since what was sent cannot be used.
      auto r = nav.suivre(nav.post("/paie/" + action, champs));
      EXPECT_EQ(r.chemin, "/paie");
      EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", MOIS_ILLISIBLE}})) << action;
    }
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  // The page itself falls back on today's month.
  EXPECT_THAT(nav.suivre(nav.get("/paie?annee=x&mois=99")).corps, HasSubstr("Paie — Janvier 2026"));

  executer("UPDATE entreprise SET pays = 'SN'");
  for (const std::string action : {"generer", "recalculer"}) {
    // The month sent is valid this time, so the refusal can only come from the country just
    // changed.
    auto r = mois(action);
    ASSERT_EQ(r.flashes.size(), 1u);
    EXPECT_EQ(r.flashes[0].categorie, "err");
    EXPECT_THAT(
        r.flashes[0].message,
        HasSubstr(
            "Pack paie Sénégal en préparation : le barème IR/TRIMF n'est pas encore chargé."));
  }
  // The refusal comes before any payslip is written, even though the employee is active.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletin"), 0);
}

}  // namespace
