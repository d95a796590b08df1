// The month's variable items and the payslips through the real server: the helpers, the
// forms with bad input, the recalculation offered, the roles, the payslip's bases and rates,
// the month printed at once, the complement and the deleted payroll draft.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"

using test::operator""_fr;

namespace {

using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixes the date at 20 June 2026. The default constructor lets the fixture hold it as a plain
// member, and June is the month that the fixture's forms use.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-20") {}
};

// Each test gets its own server and a browser that is already signed in as administrator. Requests
// go through nav, while valeur and nombre read the database directly, so a test can compare what
// the page says with what was stored.
class VariablesWeb : public ::testing::Test {
 protected:
  VariablesWeb() : nav(serveur) { nav.administrateur(); }

  // Reads through a connection of its own, so it sees only what the requests have committed. It
  // returns the JSON value as it is, which lets a caller test a NULL column with is_null().
  nlohmann::json valeur(const std::string& sql, const core::db::Params& p = {}) {
    auto c = serveur.dossier.con();
    return c.valeur(sql, p);
  }
  // For values that must be integers: get<int64_t>() throws on a JSON null, so a NULL column fails
  // the test here. Use valeur where NULL is an expected result.
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    return valeur(sql, p).get<int64_t>();
  }
  // Amounts are passed as text, as a user types them, so that "173 330" with its space goes
  // through the form's own parsing. The answer to the post is not checked. The id is then looked
  // up by name, so a test must give each employee a different name.
  int64_t creer(const std::string& nom, const std::string& salaire,
                const std::string& transport = "0") {
    nav.post("/paie/employes/nouveau", {{"nom", nom},
                                        {"salaire_base", salaire},
                                        {"prime_transport", transport},
                                        {"parts", "1"},
                                        {"actif", "1"}});
    return nombre("SELECT id FROM employe WHERE nom = ?", {nom});
  }
  // Adds one item to June 2026 and returns the page reached after the redirect, flashes included.
  // The amount stays as typed text and may be negative for a deduction.
  test::Reponse ajouter(int64_t eid, const std::string& libelle, const std::string& montant,
                        const std::string& imposable = "1") {
    return nav.suivre(nav.post("/paie/variables/ajouter", {{"employe_id", std::to_string(eid)},
                                                           {"annee", "2026"},
                                                           {"mois", "6"},
                                                           {"code", "autre"},
                                                           {"libelle", libelle},
                                                           {"montant", montant},
                                                           {"imposable", imposable}}));
  }
  // The action is the last part of the path: "generer", "recalculer" or "comptabiliser". No
  // employee is sent, so the request concerns the whole month.
  test::Reponse mois(const std::string& action) {
    return nav.suivre(nav.post("/paie/" + action, {{"annee", "2026"}, {"mois", "6"}}));
  }

  // The declaration order matters, because members are built from top to bottom and destroyed in
  // reverse. The date is fixed before the server starts and until it has stopped, and nav needs a
  // server that is already built.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(VariablesWeb, AidesSaisieEtRecalcul) {
  const int64_t eid = creer("KOUASSI Awa", "173 330");
  const std::string e = std::to_string(eid);
  auto r = nav.get("/paie/variables?annee=2026&mois=6");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("KOUASSI Awa"));
  EXPECT_THAT(r.corps, HasSubstr("Bulletin non généré"));

  // The helpers fill the form with what they computed; nothing is written yet.
  struct Cas {
    std::string requete, libelle, montant;
  };
  // The amounts follow from the salary of 173 330. Overtime at 1 000 an hour gives 6 × 1 150 + 2 ×
  // 1 500 = 9 900. Two days of absence give 173 330 × 2 / 26 = 13 333 once rounded, as a
  // deduction. An entry on 10 June leaves 21 days out of 30, so 9/30 is taken off: 51 999. In the
  // last row, the typed "25 000" comes back as 25000.
  const std::vector<Cas> cas = {
      {"sorte=heures_supp&h15=6&h50=2",
       "Heures supplémentaires majorées (8 h : 6 h à +15 %, 2 h à +50 %)", "9900"},
      {"sorte=absence&jours=2&categorie=injustifiee", "Absence injustifiée : 2 jour(s) ouvrable(s)",
       "-13333"},
      {"sorte=entree&date=2026-06-10", "Prorata entrée en cours de mois (21/30 jours)", "-51999"},
      {"sorte=prime&montant_aide=25%20000&libelle_aide=Prime%20de%20rendement",
       "Prime de rendement", "25000"},
  };
  for (const auto& c : cas) {
    r = nav.get("/paie/variables?annee=2026&mois=6&employe_id=" + e + "&" + c.requete);
    EXPECT_EQ(r.statut, 200) << c.requete;
    EXPECT_THAT(r.corps, HasSubstr("value=\"" + c.libelle + "\"")) << c.requete;
    EXPECT_THAT(r.corps, HasSubstr("value=\"" + c.montant + "\"")) << c.requete;
  }
  // 2 July lies outside the month on the page, so the helper refuses it and shows the typed date
  // again. The count below covers every helper call made so far, the accepted ones included.
  r = nav.get("/paie/variables?annee=2026&mois=6&employe_id=" + e +
              "&sorte=entree&date=2026-07-02");
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(r.corps, HasSubstr("Indiquez une date de Juin 2026."));
  EXPECT_THAT(r.corps, HasSubstr("value=\"2026-07-02\""));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);

  // Two items saved at once (the helper's pair), then the payslip generated.
  r = nav.suivre(nav.post("/paie/variables/ajouter", {{"employe_id", e},
                                                      {"annee", "2026"},
                                                      {"mois", "6"},
                                                      {"code", "heures_supp"},
                                                      {"libelle", "Heures supplémentaires"},
                                                      {"montant", "9 900"},
                                                      {"imposable", "1"},
                                                      {"code", "avantage_nature"},
                                                      {"libelle", "Logement"},
                                                      {"montant", "-5000"},
                                                      {"imposable", "0"}}));
  // The repeated field names make two items, each starting at its own "code". Both are counted in
  // a single message.
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "2 élément(s) variable(s) ajouté(s)."}}));
  EXPECT_EQ(r.chemin, "/paie/variables?annee=2026&mois=6");
  EXPECT_EQ(mois("generer").flashes,
            (std::vector<Flash>{{"ok", "1 bulletin(s) généré(s) pour Juin 2026."}}));
  // 178 230: the negative item lowers the gross even though it is marked as not taxable. The query
  // needs no WHERE while the file holds a single payslip.
  EXPECT_EQ(nombre("SELECT brut FROM bulletin"), 173330 + 9900 - 5000);

  // A change to a generated payslip offers its recalculation.
  r = ajouter(eid, "Prime de fin de chantier", "10000");
  // Adding an item leaves the payslip already generated as it was. The message and the button both
  // invite the user to recalculate it. at(0) throws if there is no flash, so a missing message
  // fails the test cleanly.
  EXPECT_THAT(r.flashes.at(0).message, HasSubstr("recalculez-le"));
  EXPECT_THAT(r.corps, HasSubstr("Recalculer le bulletin"));
  r = nav.suivre(
      nav.post("/paie/recalculer",
               {{"annee", "2026"}, {"mois", "6"}, {"employe_id", e}, {"retour", "variables"}}));
  // The "retour" field brings the user back to the items page instead of the payroll page. The
  // button must be gone, since the payslip now includes the new bonus: 178 230 + 10 000 = 188 230.
  EXPECT_EQ(r.chemin, "/paie/variables?annee=2026&mois=6");
  EXPECT_THAT(r.corps, Not(HasSubstr("Recalculer le bulletin")));
  EXPECT_EQ(nombre("SELECT brut FROM bulletin"), 173330 + 9900 - 5000 + 10000);

  // Changed, then deleted.
  const int64_t vid = nombre("SELECT id FROM paie_variable WHERE libelle = 'Logement'");
  const std::string v = std::to_string(vid);
  r = nav.suivre(
      nav.post("/paie/variables/" + v + "/modifier",
               {{"libelle", "Logement de fonction"}, {"montant", "-6000"}, {"imposable", "0"}}));
  EXPECT_THAT(r.flashes.at(0).message, HasSubstr("Élément variable modifié."));
  EXPECT_EQ(nombre("SELECT montant FROM paie_variable WHERE id = ?", {vid}), -6000);
  // The second change is refused for its amount, and the stored row must keep the -6000 of the
  // first one.
  r = nav.post("/paie/variables/" + v + "/modifier", {{"libelle", "Logement"}, {"montant", "six"}});
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(r.corps, HasSubstr("Montant illisible « six »"));
  EXPECT_THAT(r.corps, HasSubstr("value=\"six\""));
  EXPECT_EQ(nombre("SELECT montant FROM paie_variable WHERE id = ?", {vid}), -6000);
  r = nav.suivre(nav.post("/paie/variables/" + v + "/supprimer"));
  EXPECT_THAT(r.flashes.at(0).message, HasSubstr("Élément variable supprimé."));
  // Three items were added and one deleted, which leaves the overtime and the end-of-site bonus.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 2);

  // Posted: the items are frozen with the payslip.
  mois("recalculer");
  EXPECT_THAT(mois("comptabiliser").flashes.at(0).message, HasSubstr("Écriture de paie générée"));
  // Either of the two remaining items would do; MIN(id) only makes the choice definite.
  const int64_t autre = nombre("SELECT MIN(id) FROM paie_variable");
  for (const char* action : {"modifier", "supprimer"}) {
    r = nav.suivre(nav.post("/paie/variables/" + std::to_string(autre) + "/" + action,
                            {{"libelle", "X"}, {"montant", "1"}}));
    EXPECT_THAT(r.corps, HasSubstr("est comptabilisé : ses éléments variables ne peuvent plus"))
        << action;
  }
  // Adding is blocked too, not just changing and deleting, so the count stays at the two items
  // that were posted.
  r = ajouter(eid, "Prime", "1000");
  EXPECT_THAT(r.corps, HasSubstr("est comptabilisé"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 2);
}

// Every refusal of the three forms of the page: 422, the message at its field and in the
// summary, every typed text shown again, nothing written.
TEST_F(VariablesWeb, SaisieInvalideGardeLesValeursTapees) {
  const int64_t eid = creer("KOUASSI Awa", "150000");
  const std::string e = std::to_string(eid);
  // Builds the four fields of one item. ajout then puts them after the employee, the year and the
  // month.
  const auto article = [&](const std::string& libelle, const std::string& montant,
                           const std::string& imposable = "1") {
    return test::Champs{
        {"code", "autre"}, {"libelle", libelle}, {"montant", montant}, {"imposable", imposable}};
  };
  // Flattens the items into one list of fields and keeps their order, because the page numbers its
  // messages by position: the second item's errors appear under "ligne-2-". The employee must stay
  // first, since the loop below reads it as champs[0].
  const auto ajout = [&](const std::string& employe, const std::string& annee,
                         const std::string& mois, std::vector<test::Champs> articles) {
    test::Champs c = {{"employe_id", employe}, {"annee", annee}, {"mois", mois}};
    for (const auto& a : articles) c.insert(c.end(), a.begin(), a.end());
    return c;
  };
  struct Cas {
    test::Champs champs;
    std::string champ, message;
  };
  // One character over the limit of 200 stated in the expected message.
  const std::string long_libelle(201, 'L');
  // Each row holds one error only, so the field and message expected are not in doubt. Amounts are
  // tried just beyond 1 000 000 000 000 on both sides of zero. Where the second item is wrong, the
  // valid first one must not be saved either. A month of 13 and a month in letters get different
  // messages, and the year is too large for a 32-bit integer.
  const std::vector<Cas> cas = {
      {ajout(e, "2026", "6", {article("Prime", "abc")}), "ligne-1-montant",
       "Montant illisible « abc » : en chiffres, par exemple 25 000 ou -9 000."},
      {ajout(e, "2026", "6", {article("Prime", "1 000 000 000 001")}), "ligne-1-montant",
       "Montant hors limites"},
      {ajout(e, "2026", "6", {article("Prime", "-1000000000001")}), "ligne-1-montant",
       "Montant hors limites"},
      {ajout(e, "2026", "6", {article("Prime", "1000"), article("Bonus", "deux cents")}),
       "ligne-2-montant", "Montant illisible « deux cents »"},
      {ajout(e, "2026", "6", {article("Prime", "1000"), article("", "500")}), "ligne-2-libelle",
       "Indiquez le libellé de l'élément."},
      {ajout(e, "2026", "6", {article(long_libelle, "1000")}), "ligne-1-libelle",
       "Libellé trop long : 200 caractères au plus."},
      {ajout(e, "2026", "6", {article("Prime", "1000", "peut-être")}), "ligne-1-imposable",
       "Indiquez si l'élément est imposable."},
      {ajout("999", "2026", "6", {article("Prime", "1000")}), "employe_id",
       "Salarié inconnu : choisissez-le dans la liste."},
      {ajout("x", "2026", "6", {article("Prime", "1000")}), "employe_id", "Choisissez le salarié."},
      {ajout(e, "2026", "13", {article("Prime", "1000")}), "mois", "Mois invalide : de 1 à 12."},
      {ajout(e, "2026", "juin", {article("Prime", "1000")}), "mois",
       "Mois en chiffres, de 1 à 12."},
      {ajout(e, "99999999999", "6", {article("Prime", "1000")}), "annee", "Année invalide"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ + " " + c.message);
    const auto r = nav.post("/paie/variables/ajouter", c.champs);
    if (c.champ == "annee" || c.champ == "mois") {
      // Hidden fields of the page's month: the message stands by the employee, and on top.
      EXPECT_EQ(r.statut, 422);
      EXPECT_THAT(r.corps, HasSubstr("id=\"erreur-" + c.champ + "\">" + c.message));
      EXPECT_THAT(r.corps, HasSubstr("<a href=\"#erreur-" + c.champ + "\">" + c.message));
    } else {
      test::refuse_au_champ(r, c.champ, c.message);
    }
    // Every label and amount of every item must come back, the valid ones included. The typed text
    // is compared in its escaped form, as it stands inside an HTML attribute.
    for (const auto& [nom, valeur] : c.champs) {
      if (nom == "libelle" || nom == "montant") {
        EXPECT_THAT(r.corps, HasSubstr("name=\"" + nom + "\" value=\"" + test::echappe(valeur)));
      }
    }
    // Rows with the employee "999" or "x" are left out, as the real employee was not chosen there.
    // In the others, the list must keep the selection.
    if (c.champs[0].second == e) {
      EXPECT_THAT(r.corps, HasSubstr("<option value=\"" + e + "\" selected>"));
    }
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);

  // The helper refused: its fields as typed, the message at its own field.
  auto r = nav.get("/paie/variables?annee=2026&mois=6&employe_id=" + e +
                   "&sorte=entree&date=2026-07-02&montant_aide=12");
  // The amount typed for another kind of helper is shown again as well, although the entry date
  // alone caused the refusal.
  test::refuse_au_champ(r, "aide_date", "Indiquez une date de Juin 2026.");
  EXPECT_THAT(r.corps, HasSubstr("name=\"date\" value=\"2026-07-02\""));
  EXPECT_THAT(r.corps, HasSubstr("name=\"montant_aide\" value=\"12\""));
  r = nav.get("/paie/variables?annee=2026&mois=6&employe_id=&sorte=heures_supp&h15=3");
  test::refuse_au_champ(r, "aide_employe_id", "Choisissez le salarié.");
  // The unreadable value is in h50, but its message stands at "aide_heures", while the typed "x"
  // returns to the h50 field itself.
  r = nav.get("/paie/variables?annee=2026&mois=6&employe_id=" + e + "&sorte=heures_supp&h50=x");
  test::refuse_au_champ(r, "aide_heures", "Nombre d'heures illisible « x ».");
  EXPECT_THAT(r.corps, HasSubstr("name=\"h50\" value=\"x\""));

  // A change refused: the row stays in edition with what was typed.
  ajouter(eid, "Prime", "1000");
  // The table was empty until this item was added, so the query without a WHERE can only find that
  // one.
  const std::string vid = std::to_string(nombre("SELECT id FROM paie_variable"));
  r = nav.post("/paie/variables/" + vid + "/modifier",
               {{"libelle", "Prime revue"}, {"montant", "six"}, {"imposable", "0"}});
  // The row's id is part of the field's name, which ties the message to the row being edited.
  test::refuse_au_champ(r, "variable-" + vid + "-montant", "Montant illisible « six »");
  EXPECT_THAT(r.corps, HasSubstr("name=\"libelle\" value=\"Prime revue\""));
  EXPECT_THAT(r.corps, HasSubstr("name=\"montant\" value=\"six\""));
  // Several items may be added at once, but a change concerns one row. A form with two labels and
  // two amounts is refused as a whole, with the message on the row and not on one of its fields.
  r = nav.post("/paie/variables/" + vid + "/modifier",
               {{"libelle", "A"}, {"montant", "1"}, {"libelle", "B"}, {"montant", "2"}});
  test::refuse_au_champ(r, "variable-" + vid, "Un seul élément à la fois.");
  // Label and amount are joined so that one comparison shows that neither refused change altered
  // the row.
  EXPECT_EQ(valeur("SELECT libelle || ':' || montant FROM paie_variable"), "Prime:1000");

  // An id that does not exist leads to an ordinary error message after a redirect.
  EXPECT_EQ(nav.suivre(nav.post("/paie/variables/999/supprimer")).flashes,
            (std::vector<Flash>{{"err", "Élément variable introuvable."}}));
}

TEST_F(VariablesWeb, RolesDesElementsVariables) {
  const int64_t eid = creer("KOUASSI Awa", "150000");
  nav.creer_compte("sali", "sali-mdp", "saisie");
  nav.creer_compte("lea", "lea-mdp", "lecture");
  // Each browser keeps its own session, so the three roles can act in turn on the same server.
  test::Navigateur saisie(serveur), lecture(serveur);
  saisie.connexion("sali", "sali-mdp");
  lecture.connexion("lea", "lea-mdp");
  // The item has no "code" field, and the addition below succeeds without it.
  const test::Champs item = {{"employe_id", std::to_string(eid)},
                             {"annee", "2026"},
                             {"mois", "6"},
                             {"libelle", "Prime"},
                             {"montant", "1000"},
                             {"imposable", "1"}};

  // The read-only role can open the page; only its post is refused, and the count confirms that
  // nothing was stored.
  EXPECT_EQ(lecture.get("/paie/variables?annee=2026&mois=6").statut, 200);
  EXPECT_EQ(lecture.suivre(lecture.post("/paie/variables/ajouter", item)).flashes,
            (std::vector<Flash>{{"err", "Votre rôle ne permet pas cette action."}}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);

  saisie.suivre(saisie.post("/paie/variables/ajouter", item));
  // A fatal check, because the lines that follow need the id of this item.
  ASSERT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 1);
  const std::string vid = std::to_string(nombre("SELECT id FROM paie_variable"));
  saisie.suivre(saisie.post("/paie/variables/" + vid + "/modifier",
                            {{"libelle", "Prime revue"}, {"montant", "2000"}, {"imposable", "1"}}));
  EXPECT_EQ(nombre("SELECT montant FROM paie_variable"), 2000);
  // Data entry may add and change items but not delete them. The administrator then deletes the
  // same row, which shows that the role was what prevented it.
  EXPECT_EQ(saisie.suivre(saisie.post("/paie/variables/" + vid + "/supprimer")).flashes,
            (std::vector<Flash>{{"err", "Votre rôle ne permet pas cette action."}}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 1);
  nav.suivre(nav.post("/paie/variables/" + vid + "/supprimer"));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM paie_variable"), 0);
}

TEST_F(VariablesWeb, BulletinVerifiableEtMoisImprime) {
  // The 30 000 for transport enters the gross but not the bases of the contributions: the lines
  // expected below show 150 000, or the lower 70 000 for family benefits and work accidents.
  creer("KOUASSI Awa", "150 000", "30000");
  // A salary above the pension cap, created second although its name sorts first. The month's
  // print below relies on both points.
  creer("BAMBA Issouf", "4 000 000");
  // March and June: the year-to-date totals run from January to the payslip's month.
  nav.post("/paie/generer", {{"annee", "2026"}, {"mois", "3"}});
  mois("generer");
  // The month is part of the query because each employee now has two payslips, March and June.
  const int64_t bid = nombre(
      "SELECT b.id FROM bulletin b JOIN employe e ON e.id = b.employe_id WHERE e.nom = "
      "'KOUASSI Awa' AND b.mois = 6");
  auto r = nav.get("/paie/bulletin/" + std::to_string(bid));
  ASSERT_EQ(r.statut, 200);
  // Every contribution line with its base and its rate.
  for (const std::string& l :
       {"<td>CNPS retraite (part salariale)</td><td class=\"montant\">150 000</td><td "
        "class=\"montant\">6,3 %</td>"_fr,
        "<td>ITS (impôt sur les traitements et salaires)</td><td class=\"montant\">150 "
        "000</td><td class=\"montant\">barème, 1 part</td>"_fr,
        "<td>CMU (part salariale)</td><td class=\"montant\">1 personne(s)</td><td "
        "class=\"montant\">500 F / pers.</td>"_fr,
        "<td>CNPS retraite (part patronale)</td><td class=\"montant\">150 000</td><td "
        "class=\"montant\">7,7 %</td>"_fr,
        "<td>CNPS prestations familiales</td><td class=\"montant\">70 000</td><td "
        "class=\"montant\">5,75 %</td>"_fr,
        "<td>CNPS accident du travail</td><td class=\"montant\">70 000</td><td "
        "class=\"montant\">2 %</td>"_fr,
        "<td>FDFP taxe d&apos;apprentissage</td><td class=\"montant\">150 000</td><td "
        "class=\"montant\">0,4 %</td>"_fr,
        "<td>FDFP formation continue</td><td class=\"montant\">150 000</td><td "
        "class=\"montant\">1,2 %</td>"_fr})
    EXPECT_THAT(r.corps, HasSubstr(l));
  // Two payslips so far: twice the month's figures.
  EXPECT_THAT(r.corps, HasSubstr("Cumuls de l'année (janvier à juin)"));
  // Each month's gross is 150 000 + 30 000 = 180 000. The net is 180 000 less 9 450 for the
  // pension (6,3 % of 150 000), 12 000 of ITS and 500 of CMU, which gives 158 050. Two months make
  // 360 000, 316 100 and 24 000.
  EXPECT_THAT(r.corps, HasSubstr("cumul-brut\">360 000"_fr));
  EXPECT_THAT(r.corps, HasSubstr("cumul-net\">316 100"_fr));
  EXPECT_THAT(r.corps, HasSubstr("cumul-its\">24 000"_fr));
  // The state of the posting stays on the screen, out of the worker's copy.
  const auto article = r.corps.substr(r.corps.find("<article"));
  EXPECT_THAT(r.corps, HasSubstr("Bulletin non comptabilisé."));
  EXPECT_THAT(article, Not(HasSubstr("comptabilis")));

  // The pension base is capped at 3 375 000.
  const int64_t haut = nombre(
      "SELECT b.id FROM bulletin b JOIN employe e ON e.id = b.employe_id WHERE e.nom = "
      "'BAMBA Issouf' AND b.mois = 6");
  r = nav.get("/paie/bulletin/" + std::to_string(haut));
  EXPECT_THAT(r.corps, HasSubstr("<td>CNPS retraite (part salariale)</td><td class=\"montant\">3 "
                                 "375 000</td><td class=\"montant\">6,3 %</td>"_fr));

  // The month printed at once: one article per payslip, names in order, no internal state.
  r = nav.get("/paie/bulletins?annee=2026&mois=6");
  ASSERT_EQ(r.statut, 200);
  size_t n = 0;
  // Starting again at p + 1 moves past the article just found; starting at p would find it for
  // ever.
  for (size_t p = r.corps.find("<article class=\"bulletin\""); p != std::string::npos;
       p = r.corps.find("<article class=\"bulletin\"", p + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  // BAMBA was created after KOUASSI, so this order comes from the names and not from the ids.
  EXPECT_LT(r.corps.find("BAMBA Issouf"), r.corps.find("KOUASSI Awa"));
  EXPECT_THAT(r.corps, Not(HasSubstr("comptabilis")));
  EXPECT_THAT(nav.get("/paie/bulletins?annee=2026&mois=7").corps,
              HasSubstr("Aucun bulletin pour Juillet 2026"));
  // An unreadable year and an impossible month still give a page, unlike the forms, which answer
  // 422.
  EXPECT_EQ(nav.get("/paie/bulletins?annee=x&mois=99").statut, 200);
}

TEST_F(VariablesWeb, ComplementEtBrouillardDePaieSupprime) {
  creer("KOUASSI Awa", "150000", "30000");
  mois("generer");
  mois("comptabiliser");
  // Besides keeping the id, this proves that the payslip was posted: nombre would throw on a NULL
  // ecriture_id.
  const int64_t premiere = nombre("SELECT ecriture_id FROM bulletin");
  EXPECT_THAT(mois("comptabiliser").flashes.at(0).message,
              HasSubstr("Aucun bulletin non comptabilisé."));

  const int64_t tard = creer("TRAORE Moussa", "300000");
  nav.get("/paie/variables?annee=2026&mois=6");
  // 9 of the 30 days are taken off: 300 000 × 9 / 30 = 90 000.
  ajouter(tard, "Prorata entrée en cours de mois (21/30 jours)", "-90000");
  mois("generer");
  auto r = nav.get("/paie?annee=2026&mois=6");
  EXPECT_THAT(r.corps, HasSubstr("Comptabiliser le complément"));
  // Only the payslip without an entry is taken. It goes into a second entry, and the first one is
  // not extended, which is why each label below counts one employee.
  r = mois("comptabiliser");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Écriture de paie générée (brouillard)."}}));
  const int64_t complement =
      nombre("SELECT ecriture_id FROM bulletin WHERE employe_id = ?", {tard});
  EXPECT_NE(complement, premiere);
  r = nav.get("/paie?annee=2026&mois=6");
  EXPECT_THAT(r.corps, HasSubstr("« Paie — Juin 2026 (1 salarié(s)) »"));
  EXPECT_THAT(r.corps, HasSubstr("« Paie — Juin 2026 (1 salarié(s)) — complément »"));

  // Within a locked period the deletion is refused whole: the payslip stays posted.
  {
    // The setting is written straight into the company file and must be committed for the server
    // to see it. The block ends the connection's life before the next request needs to write.
    auto c = serveur.dossier.con();
    core::db::set_param(c, "date_verrou", "2026-06-30");
    c.commit();
  }
  r = nav.suivre(nav.post("/ecritures/" + std::to_string(complement) + "/supprimer"));
  EXPECT_EQ(r.flashes.at(0).categorie, "err");
  // The refusal must leave no half-done work: the payslip keeps its link to the entry, and the
  // audit has no trace of a release.
  EXPECT_EQ(nombre("SELECT ecriture_id FROM bulletin WHERE employe_id = ?", {tard}), complement);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'paie_deliee'"), 0);
  {
    auto c = serveur.dossier.con();
    core::db::set_param(c, "date_verrou", "");
    c.commit();
  }

  // The complement's draft deleted on the entry screens: its payslip is free again.
  EXPECT_THAT(nav.get("/ecritures/" + std::to_string(complement)).corps,
              HasSubstr("Supprimer le brouillard de paie"));
  r = nav.suivre(nav.post("/ecritures/" + std::to_string(complement) + "/supprimer"));
  EXPECT_EQ(r.flashes.at(0).categorie, "ok");
  // valeur is needed here because NULL is the expected result, and nombre would throw on it. The
  // next check shows that the first entry's payslip was left alone.
  EXPECT_TRUE(valeur("SELECT ecriture_id FROM bulletin WHERE employe_id = ?", {tard}).is_null());
  EXPECT_EQ(nombre("SELECT ecriture_id FROM bulletin WHERE employe_id <> ?", {tard}), premiere);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'paie_deliee' AND utilisateur = "
                   "'Admin Principal'"),
            1);
  // The entry is really removed from its table, so the link of the payslip had to be cleared with
  // it.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE id = ?", {complement}), 0);
}

}  // namespace
