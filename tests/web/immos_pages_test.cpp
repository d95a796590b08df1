// The fixed-asset pages through the real server: the register with its figures and totals,
// the creation form and its refusals, the page of one asset with its plan and chart, the
// disposal with its entry, message and audit line, the deletion and the yearly charge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The exact message doubles as the success check of enregistrer(): a refused creation gives
// another message and fails there, before its id is used.
const std::string ENREGISTREE =
    "Immobilisation enregistrée. Pensez à saisir l'écriture d'acquisition.";
// One message covers two refusals, the second disposal of a sold asset and the disposal of an id
// that was never recorded; both tests compare against it.
const std::string INTROUVABLE_OU_CEDEE = "Immobilisation introuvable ou déjà cédée.";

// Today is fixed before the company file is created, so that its first year is 2026.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  // The year of this date decides the figures below: with 2026 as current year the truck shows a
  // charge of 240 000. Moving the date changes the register, the marked plan row and the default
  // disposal date together.
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

// The creation form of the 1 200 000 F truck over five years, as the browser sends it (the
// accounts with their titles, one of them longer than a typed value may be).
test::Champs camion() {
  // The figures expected for this truck come from 1 200 000 / 5 = 240 000 a year, and 240 000 x
  // 184 / 365 = 120 986 for 1 July to 31 December 2024. Changing a field here means recomputing
  // the tests of the register, plan, disposal and charge.
  return {{"libelle", "Camion"},
          {"compte", "245 Matériel de transport"},
          {"compte_amort", "2845 Amortissements du matériel de transport"},
          {"date_acquisition", "2024-07-01"},
          {"valeur", "1 200 000"},
          {"duree", "5"},
          {"methode", "lineaire"}};
}

// A computer of 500 000 F over one year, fully depreciated at the end of 2025.
test::Champs ordinateur() {
  // Bought on 1 January for one year, so the whole 500 000 falls in 2025 and 2026 has neither
  // charge nor net value. It is the case for zero amounts in the register and in a disposal.
  return {{"libelle", "Ordinateur"}, {"compte", "2441"},
          {"compte_amort", "2844"},  {"date_acquisition", "2025-01-01"},
          {"valeur", "500 000"},     {"duree", "1"},
          {"methode", "lineaire"}};
}

// Takes the form by value, so the changed copy leaves the caller's fields as they were.
test::Champs avec(test::Champs champs, const std::string& nom, const std::string& valeur) {
  // A name that is not in the form changes nothing and raises no error. In the refusal test a
  // mistyped name is caught later, since champ_du_cas() then finds no difference and returns an
  // empty string.
  for (auto& [n, v] : champs)
    if (n == nom) v = valeur;
  return champs;
}

// Removes the field altogether, which differs from sending it empty: the server answers "Champ
// manquant" for a field that is not in the request.
test::Champs sans(test::Champs champs, const std::string& nom) {
  std::erase_if(champs, [&](const auto& c) { return c.first == nom; });
  return champs;
}

// The texts of the cells of the register row of asset `id`, tags removed.
std::vector<std::string> cellules(const std::string& html, int64_t id) {
  // An empty result means that the row was not found, so a comparison with the expected cells
  // fails instead of reading another row.
  std::vector<std::string> sortie;
  // The closing quote belongs to the search: without it, asset 1 would also match the row of asset
  // 10.
  const std::string debut = "<tr data-immo=\"" + std::to_string(id) + "\"";
  const auto pos = html.find(debut);
  if (pos == std::string::npos) return sortie;
  // Cutting the row out first keeps the cell expression from running on into the following rows.
  const std::string ligne = html.substr(pos, html.find("</tr>", pos) - pos);
  // [\s\S] is used because a dot does not match a line break in this regex syntax and a cell may
  // span several lines. The lazy *? stops at the first closing tag, so that each cell is a match
  // of its own.
  const std::regex cellule("<td[^>]*>([\\s\\S]*?)</td>");
  // The iterator refers to both ligne and cellule without copying them, so both must stay named
  // variables that outlive the loop.
  for (auto it = std::sregex_iterator(ligne.begin(), ligne.end(), cellule);
       it != std::sregex_iterator(); ++it)
    sortie.push_back(
        test::texte_html(std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), "")));
  return sortie;
}

// The text of the element of id `id`.
std::string element(const std::string& html, const std::string& id) {
  std::smatch m;
  // The pattern wants the id as the last attribute of its tag and plain text right after it. An
  // element with a further attribute, or one that opens with a nested tag, is reported as
  // "(absent)" just like a missing one. The id goes into the expression unescaped, so it must hold
  // no regex special characters.
  if (!std::regex_search(html, m, std::regex("id=\"" + id + "\">([^<]*)<"))) return "(absent)";
  return test::texte_html(m[1]);
}

// Counts plain text and not parsed tags. The search resumes one character after each hit, so
// overlapping occurrences would count too.
int compter(const std::string& texte, const std::string& motif) {
  int n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// Each test gets its own fixed date, server and browser logged in as administrator. The tests act
// through nav as a user would, then check the stored rows through con(); executer() writes
// directly to the database for states that the forms would refuse.
class Immos : public ::testing::Test {
 protected:
  // The session must be opened before a test body runs, as the tests post forms straight away. The
  // audit check of the disposal relies on this account's name, "Admin Principal".
  Immos() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  nlohmann::json valeur(const std::string& sql, const core::db::Params& p = {}) {
    return con().valeur(sql, p);
  }
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    // The statement and its commit must go through the same connection, so it is kept in a
    // variable: calling con() twice would ask for a connection each time.
    auto c = con();
    c.executer(sql, p);
    c.commit();
  }
  // Records an asset through the form; returns its id.
  int64_t enregistrer(const test::Champs& champs) {
    // Follows the redirect because the message is read on the page that comes after the form.
    auto r = nav.suivre(nav.post("/immobilisations/nouvelle", champs));
    EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", ENREGISTREE}));
    // The newest row is taken as the one just recorded. The check above does not stop the test, so
    // after a refusal this would give the id of an earlier asset, or throw on an empty table where
    // MAX is null.
    return valeur("SELECT MAX(id) FROM immobilisation").get<int64_t>();
  }
  // Returns the redirect itself without following it, so that a test can check its target first
  // and then pass it to nav.suivre() for the message.
  test::Reponse ceder(int64_t id, const test::Champs& champs) {
    return nav.post("/immobilisations/" + std::to_string(id) + "/ceder", champs);
  }
  // Flattens an entry into one string of account:debit:credit, for example "681:240000:0 |
  // 2845:0:240000". The inner ORDER BY id feeds the lines in the order they were written, so the
  // comparison covers order as well as amounts. An entry without lines gives null, and the
  // conversion to string throws.
  std::string lignes_de(int64_t ecriture) {
    return valeur(
               "SELECT group_concat(compte || ':' || debit || ':' || credit, ' | ') FROM "
               "(SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id)",
               {ecriture})
        .get<std::string>();
  }
  // For queries that always yield a number, such as COUNT. MAX over an empty table is null and
  // makes the conversion throw, which ends the test with an error.
  int64_t nombre(const std::string& sql) { return valeur(sql).get<int64_t>(); }

  // Members are built in the order they are declared: the date must come before the server, whose
  // company file takes its first year from it, and the server before the browser that connects to
  // it.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

// Follows one register through five states: empty, assets without any entry, ledger in agreement,
// one asset sold, one row unreadable. Each stage builds on the rows and entries left by the one
// before.
TEST_F(Immos, RegistreDeLExercice2026) {
  auto r = nav.get("/immobilisations");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Aucune immobilisation enregistrée."));
  // With no asset there is nothing to depreciate, so the button is not offered; the route itself
  // is still tested without assets further down.
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/immobilisations/dotations\"")));
  // The form offers the asset accounts and the depreciation accounts apart.
  const auto select_compte =
      r.corps.substr(r.corps.find("name=\"compte\""),
                     r.corps.find("name=\"compte_amort\"") - r.corps.find("name=\"compte\""));
  EXPECT_THAT(select_compte,
              HasSubstr("<option value=\"245\">245 — Matériel de transport</option>"));
  // Checked on the slice between the two lists, since 2845 does appear in the page as an option of
  // the second one.
  EXPECT_THAT(select_compte, Not(HasSubstr("value=\"2845\"")));
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"2845\">2845 — "));

  // Recorded as truck, machine, computer, while the dates put the machine first: the order checks
  // below would fail if the register followed the ids.
  const int64_t id_camion = enregistrer(camion());
  // The spaces around the label test the trimming, and the value without separators tests the
  // other way of typing an amount.
  const int64_t id_machine = enregistrer({{"libelle", "  Machine  "},
                                          {"compte", "241"},
                                          {"compte_amort", "2841"},
                                          {"date_acquisition", "2024-04-15"},
                                          {"valeur", "1000000"},
                                          {"duree", "5"},
                                          {"methode", "degressif"}});
  const int64_t id_ordinateur = enregistrer(ordinateur());
  {
    auto c = con();
    auto im = *c.ligne("SELECT * FROM immobilisation WHERE id = ?", {id_machine});
    EXPECT_EQ(im["libelle"], "Machine");
    EXPECT_EQ(im["statut"], "active");
    // The form sent "245 Matériel de transport": the number alone must be stored.
    EXPECT_EQ(c.valeur("SELECT compte FROM immobilisation WHERE id = ?", {id_camion}), "245");
  }

  r = nav.get("/immobilisations");
  // By acquisition date: the machine, the truck, the computer.
  EXPECT_LT(r.corps.find("data-immo=\"" + std::to_string(id_machine)),
            r.corps.find("data-immo=\"" + std::to_string(id_camion)));
  EXPECT_LT(r.corps.find("data-immo=\"" + std::to_string(id_camion)),
            r.corps.find("data-immo=\"" + std::to_string(id_ordinateur)));
  // Charge of the year, accumulated depreciation and net value at the end of 2026: 120 986 + 240
  // 000 + 240 000 = 600 986, and 1 200 000 - 600 986 = 599 014.
  EXPECT_THAT(cellules(r.corps, id_camion),
              ElementsAre("Camion", "245 / 2845", "01/07/2024", "Linéaire 5 an(s)", "En service",
                          "1 200 000"_fr, "240 000"_fr, "600 986"_fr, "599 014"_fr));
  // The figures match a rate of 40 %, twice the 20 % of five years, on the remaining value, with
  // nine months of twelve in 2024: 300 000, then 40 % of 700 000 = 280 000, then 40 % of 420 000 =
  // 168 000. That makes 748 000 in all and leaves 252 000.
  EXPECT_THAT(cellules(r.corps, id_machine),
              ElementsAre("Machine", "241 / 2841", "15/04/2024", "Dégressif 5 an(s)", "En service",
                          "1 000 000"_fr, "168 000"_fr, "748 000"_fr, "252 000"_fr));
  EXPECT_THAT(cellules(r.corps, id_ordinateur),
              ElementsAre("Ordinateur", "2441 / 2844", "01/01/2025", "Linéaire 1 an(s)",
                          "En service", "500 000"_fr, "0", "500 000"_fr, "0"));
  EXPECT_THAT(r.corps, HasSubstr("Générer l'écriture de dotations 2026"));

  // Nothing booked yet: the Total line is the ledger's, the rows' sum and the gap below it.
  const auto totaux = [&](const std::string& prefixe) {
    // Reads r by reference, so the same lambda gives the figures of whichever page was fetched
    // last. A row that is not shown gives four times "(absent)".
    std::vector<std::string> t;
    for (const char* colonne : {"valeur", "dotation", "cumul", "vnc"})
      t.push_back(element(r.corps, prefixe + "-" + colonne));
    return t;
  };
  EXPECT_THAT(totaux("total"), ElementsAre("0", "0", "0", "0"));
  EXPECT_THAT(totaux("lignes"),
              ElementsAre("2 700 000"_fr, "408 000"_fr, "1 848 986"_fr, "851 014"_fr));
  // With an empty ledger the gap equals the whole sum of the rows: 240 000 + 168 000 + 0 = 408 000
  // for the charge, for instance.
  EXPECT_THAT(totaux("ecart"),
              ElementsAre("2 700 000"_fr, "408 000"_fr, "1 848 986"_fr, "851 014"_fr));
  EXPECT_THAT(r.corps, HasSubstr("id=\"aide-ecart\""));

  // The opening balances carried from 2025 and the year's charge: the ledger agrees.
  {
    auto c = con();
    const auto ex = *services::rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
    // Account, debit, credit; the line label stays empty and the last field unset.
    const auto l = [](const char* compte, int64_t debit, int64_t credit) {
      return services::rirudu::LigneSaisie{compte, debit, credit, "", std::nullopt};
    };
    // The entry must balance: 2 700 000 of assets in debit against 360 986 + 580 000 + 500 000 = 1
    // 440 986 of depreciation up to 2025, and 1 259 014 on account 101 for the rest.
    services::rirudu::creer_ecriture(
        c, ex, "AN", "2026-01-01", "", "À-nouveaux",
        {l("245", 1'200'000, 0), l("2845", 0, 360'986), l("241", 1'000'000, 0),
         l("2841", 0, 580'000), l("2441", 500'000, 0), l("2844", 0, 500'000),
         l("101", 0, 1'259'014)});
  }
  auto dotations = nav.post("/immobilisations/dotations");
  // Safe to read as the charge's entry because it was created after the opening entry; the ASSERT
  // on the redirect confirms it.
  const int64_t eid_dotations = nombre("SELECT MAX(id) FROM ecriture");
  ASSERT_EQ(dotations.location, "/ecritures/" + std::to_string(eid_dotations));
  r = nav.get("/immobilisations");
  // The ledger now holds 1 440 986 brought forward plus the 408 000 just posted, which is the 1
  // 848 986 of the rows, so the gap row and its help text disappear.
  EXPECT_THAT(totaux("total"),
              ElementsAre("2 700 000"_fr, "408 000"_fr, "1 848 986"_fr, "851 014"_fr));
  EXPECT_EQ(element(r.corps, "ecart-valeur"), "(absent)");
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"aide-ecart\"")));

  // The truck sold on 30 June: the charge is posted again without it, the row shows its
  // figures at the sale, and the Total follows the ledger.
  EXPECT_THAT(
      nav.suivre(ceder(id_camion, {{"date_cession", "2026-06-30"}, {"prix", "700 000"}})).flashes,
      ElementsAre(Flash{"err",
                        "Les dotations aux amortissements 2026 sont déjà comptabilisées "
                        "(écriture OD-202612-001 du 31/12/2026, en brouillard) : la cession "
                        "compterait deux fois la dotation de ce bien. Supprimez ce brouillard, "
                        "enregistrez la cession, puis générez de nouveau les dotations."}));
  // The order matters: the draft goes first, then the sale, then the charge again. The sale posts
  // the truck's own charge up to its date, so a yearly charge still in place would count it twice.
  nav.post("/ecritures/" + std::to_string(eid_dotations) + "/supprimer");
  ASSERT_EQ(ceder(id_camion, {{"date_cession", "2026-06-30"}, {"prix", "700 000"}}).statut, 302);
  ASSERT_EQ(nav.post("/immobilisations/dotations").statut, 302);
  r = nav.get("/immobilisations");
  // 181 days from 1 January to 30 June give 240 000 x 181 / 365 = 119 014. With the 360 986 of the
  // earlier years that is 480 000, and 720 000 remain at the sale.
  EXPECT_THAT(
      cellules(r.corps, id_camion),
      ElementsAre("Camion", "245 / 2845", "01/07/2024", "Linéaire 5 an(s)", "Cédée le 30/06/2026",
                  "1 200 000"_fr, "119 014"_fr, "480 000"_fr, "720 000"_fr));
  // The truck's 1 200 000 has left the ledger, as has its depreciation. The charge keeps its part
  // of the year, 119 014 + 168 000 = 287 014, and the accumulated figure is 748 000 + 500 000 for
  // the machine and the computer.
  EXPECT_THAT(totaux("total"),
              ElementsAre("1 500 000"_fr, "287 014"_fr, "1 248 000"_fr, "252 000"_fr));
  // The sold truck still has its row of 1 200 000 in the register, and this must not be reported
  // as a gap with the ledger.
  EXPECT_EQ(element(r.corps, "ecart-valeur"), "(absent)");

  // A row written with an impossible date by an older version is shown, not a failure.
  executer("UPDATE immobilisation SET date_acquisition = '2024-02-30' WHERE id = ?", {id_machine});
  r = nav.get("/immobilisations");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(cellules(r.corps, id_machine).back(), HasSubstr("Date d'acquisition invalide"));
  // The unreadable machine is left out of the sum instead of spoiling it: 119 014 for the truck
  // and 0 for the computer.
  EXPECT_EQ(element(r.corps, "lignes-dotation"), "119 014"_fr);
  r = nav.get("/immobilisations/" + std::to_string(id_machine));
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(test::texte_html(r.corps),
              HasSubstr("Date d'acquisition invalide pour l'immobilisation « Machine »"));
  // Without a valid date there is no plan, hence neither a chart to draw nor a disposal form to
  // offer.
  EXPECT_THAT(r.corps, Not(HasSubstr("<svg")));
  EXPECT_THAT(r.corps, Not(HasSubstr("/ceder\"")));
}

// Values written by an older version beyond what 64 bits can add: the totals stop at the
// bound with the warning of the other pages, never a wrapped negative figure.
TEST_F(Immos, TotauxPlafonnesAvecAvertissement) {
  // Two rows add up to 8 x 10^18, which still fits in a signed 64-bit integer; the third would
  // bring 12 x 10^18 and pass the bound, so three rows are the fewest that reach it.
  for (int i = 0; i < 3; ++i)
    executer(
        "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, "
        "duree) VALUES ('Ancien', '245', '2845', '2020-01-01', 4000000000000000000, 5)");
  auto r = nav.get("/immobilisations");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(element(r.corps, "lignes-valeur"), "9 223 372 036 854 775 807"_fr);
  EXPECT_THAT(r.corps, HasSubstr("Certains totaux dépassent la capacité de calcul"));
  EXPECT_THAT(test::texte_html(r.corps), Not(HasSubstr(">-9")));
}

TEST_F(Immos, CreationRefuseeSansRienEcrire) {
  struct Cas {
    test::Champs champs;
    std::string message;
  };
  // The field a case changes or leaves out: the one the message stands next to.
  const auto champ_du_cas = [](const test::Champs& champs) {
    // Compares the sent form with the valid one, field by field, and returns the first that is
    // missing or different. Each case must therefore alter a single field of camion(), or the
    // message would be looked for at the wrong place.
    const test::Champs complet = camion();
    for (const auto& [nom, valeur] : complet) {
      const auto it = std::find_if(champs.begin(), champs.end(),
                                   [&](const auto& c) { return c.first == nom; });
      if (it == champs.end() || it->second != valeur) return nom;
    }
    // Reached when the form is identical to the valid one, which the ASSERT in the loop treats as
    // a badly written case.
    return std::string();
  };
  const std::string POSITIVES = "Valeur et durée doivent être positives.";
  // The cases cover values out of range, unreadable text, unknown accounts, oversized input and
  // missing fields. The date of 5000 digits gets the message about length and not the one about
  // format, so the length is tested first.
  const std::vector<Cas> cas = {
      {avec(camion(), "valeur", "0"), POSITIVES},
      {avec(camion(), "valeur", "-1 200 000"), POSITIVES},
      {avec(camion(), "duree", "0"), POSITIVES},
      {avec(camion(), "duree", "-5"), POSITIVES},
      {avec(camion(), "valeur", "douze"),
       "Valeur illisible « douze » : saisissez un montant en chiffres, par exemple 1 200 000."},
      {avec(camion(), "duree", "douze"),
       "Durée illisible « douze » : saisissez un nombre entier d'années, par exemple 5."},
      {avec(camion(), "duree", "1000000000"), "Durée trop longue : 100 ans au plus."},
      {avec(camion(), "date_acquisition", "2024-02-30"),
       "Date d'acquisition invalide « 2024-02-30 » : attendu AAAA-MM-JJ."},
      {avec(camion(), "date_acquisition", "01/07/2024"),
       "Date d'acquisition invalide « 01/07/2024 » : attendu AAAA-MM-JJ."},
      {avec(camion(), "methode", "autre"),
       "Méthode inconnue « autre » : choisissez linéaire ou dégressif."},
      {avec(camion(), "compte", "2459"),
       "Compte inexistant : 2459. Créez-le d'abord dans le plan comptable."},
      {avec(camion(), "compte_amort", "2899"),
       "Compte inexistant : 2899. Créez-le d'abord dans le plan comptable."},
      {avec(camion(), "libelle", std::string(5000, 'x')),
       "Libellé trop long : 200 caractères au plus."},
      {avec(camion(), "date_acquisition", std::string(5000, '9')),
       "Saisie trop longue pour le champ « date d'acquisition » (40 caractères au plus)."},
      {sans(camion(), "libelle"), "Champ manquant : libellé."},
      {sans(camion(), "compte"), "Champ manquant : compte d'immobilisation."},
      {sans(camion(), "compte_amort"), "Champ manquant : compte d'amortissement."},
      {sans(camion(), "date_acquisition"), "Champ manquant : date d'acquisition."},
      {sans(camion(), "valeur"), "Champ manquant : valeur."},
      {sans(camion(), "duree"), "Champ manquant : durée."},
      {sans(camion(), "methode"), "Champ manquant : méthode."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    // The answer is used as it is, without following a redirect: the refusal returns the page
    // itself, which is how the typed values can still be there.
    auto r = nav.post("/immobilisations/nouvelle", c.champs);
    // The register comes back with the form filled as typed, the message at its field.
    const std::string champ = champ_du_cas(c.champs);
    ASSERT_FALSE(champ.empty());
    test::refuse_au_champ(r, champ, c.message);
    // Starts at the form so that a value shown in the register above it cannot satisfy the checks.
    const std::string formulaire = r.corps.substr(r.corps.find("id=\"nouvelle-immo\""));
    for (const auto& [nom, valeur] : c.champs) {
      // Lists are compared by their selected option, whose value is the part before the first
      // space: "245 Matériel de transport" gives "245". A value without a space, such as
      // "lineaire", is kept whole because find() then returns npos.
      if (nom == "compte" || nom == "compte_amort" || nom == "methode") {
        // The refused list is skipped: a value such as "autre" has no option that could come back
        // selected.
        if (nom != champ) {
          EXPECT_THAT(formulaire,
                      HasSubstr("<option value=\"" + valeur.substr(0, valeur.find(' ')) +
                                "\" selected>"))
              << nom;
        }
      } else {
        EXPECT_THAT(formulaire, HasSubstr("name=\"" + nom + "\"")) << nom;
        // The loop runs over the fields that were sent, so a field left out by sans() is not
        // looked for here.
        EXPECT_THAT(formulaire, HasSubstr("value=\"" + valeur + "\"")) << nom;
      }
    }
    // The message was already given in the page; one left waiting in the session would show up a
    // second time on the next page.
    EXPECT_TRUE(nav.suivre(nav.get("/immobilisations")).flashes.empty());
  }
  // Counted once after the loop, as the cases share one database: a single row written by one of
  // them is enough to fail.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisation"), 0);
}

TEST_F(Immos, PageDUnBienAvecSonPlanEtSaCourbe) {
  const int64_t id = enregistrer(camion());
  auto r = nav.get("/immobilisations/" + std::to_string(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("<h1>Camion"));
  EXPECT_THAT(r.corps, HasSubstr("<code>245</code> Matériel de transport"));

  // The plan as a table, the current year marked.
  const std::string plan = r.corps.substr(r.corps.find("id=\"plan\""));
  // Five years starting in mid-year touch six calendar years, 2024 to 2029. The slice runs to the
  // end of the page, so another table added below the plan would change this count.
  EXPECT_EQ(compter(plan, "<tr"), 7);  // the heading and six years
  std::smatch m;
  ASSERT_TRUE(std::regex_search(plan, m, std::regex("<tr class=\"courante\">\\s*<td>(\\d+)</td>")));
  EXPECT_EQ(m[1], "2026");
  // The three distinct amounts of the plan: 120 986 for 2024, 240 000 for each year from 2025 to
  // 2028, and 119 014 for 2029. Together they give 120 986 + 960 000 + 119 014 = 1 200 000, with
  // no franc lost to rounding.
  for (const std::string& annuite : {"120 986"_fr, "240 000"_fr, "119 014"_fr})
    EXPECT_THAT(plan, HasSubstr(std::string("<td class=\"montant\">") + annuite + "</td>"));

  // The chart: one point at the purchase and one per plan year, each with its tooltip.
  const auto debut = r.corps.find("<svg");
  // Must stop the test here, because substr() throws when it is given npos as its start.
  ASSERT_NE(debut, std::string::npos);
  const std::string svg = r.corps.substr(debut, r.corps.find("</svg>") - debut);
  EXPECT_THAT(svg, HasSubstr("role=\"img\""));
  EXPECT_THAT(svg, HasSubstr("<title id=\"vnc-titre\">Valeur nette comptable de Camion</title>"));
  EXPECT_EQ(compter(svg, "<circle"), 7);
  EXPECT_EQ(compter(svg, "class=\"point courant\""), 1);
  EXPECT_THAT(svg, HasSubstr("<title>Acquisition le 01/07/2024 : 1 200 000 F</title>"_fr));
  EXPECT_THAT(svg, HasSubstr("<title>31/12/2026 : VNC 599 014 F (annuité 240 000 F)</title>"_fr));
  // The last charge is what remains, not a new calculation by days, so the net value ends at
  // exactly 0.
  EXPECT_THAT(svg, HasSubstr("<title>31/12/2029 : VNC 0 F (annuité 119 014 F)</title>"_fr));

  // The disposal form offers the settlement accounts, 485 first chosen, today's date.
  EXPECT_THAT(r.corps, HasSubstr("action=\"/immobilisations/" + std::to_string(id) + "/ceder\""));
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"485\" selected>485 — "));
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"571\">571 — "));
  // The proposed date is the fixed day of the fixture, not the clock of the machine running the
  // test.
  EXPECT_THAT(r.corps, HasSubstr("name=\"date_cession\" required value=\"2026-06-30\""));

  // A label with markup stays text in the page and in the chart.
  executer("UPDATE immobilisation SET libelle = '<b>Camion</b> & \"remorque\"' WHERE id = ?", {id});
  // The label is changed by SQL to reach the page with its markup intact, whatever the form
  // accepts.
  r = nav.get("/immobilisations/" + std::to_string(id));
  EXPECT_THAT(r.corps, Not(HasSubstr("<b>Camion</b>")));
  EXPECT_THAT(r.corps, HasSubstr("Valeur nette comptable de &lt;b&gt;Camion&lt;/b&gt; &amp; "
                                 "&quot;remorque&quot;"));

  // An id that does not exist goes back to the register, without a message.
  r = nav.get("/immobilisations/999");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.location, "/immobilisations");
  EXPECT_TRUE(nav.suivre(r).flashes.empty());
}

TEST_F(Immos, CessionDuCamionAuFrancPres) {
  const int64_t id = enregistrer(camion());
  auto r = ceder(
      id, {{"date_cession", "2026-06-30"}, {"prix", "700 000"}, {"compte_encaissement", "485"}});
  ASSERT_EQ(r.statut, 302);
  const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok",
                                              "Cession enregistrée (brouillard) : VNC 720 000 F, "
                                              "moins-value de 20 000 F."_fr}));
  EXPECT_THAT(page.corps, HasSubstr("Cession — Camion"));
  // The first pair books the charge up to the sale, 119 014. Then 2845 is cleared of its 480 000,
  // the net value of 720 000 goes to 812 and the cost leaves 245; last come the price on 485 and
  // its income on 822. Both sides add up to 2 019 014, and 720 000 - 700 000 is the loss of 20 000
  // in the message.
  EXPECT_EQ(lignes_de(eid),
            "681:119014:0 | 2845:0:119014 | 2845:480000:0 | 812:720000:0 | 245:0:1200000 | "
            "485:700000:0 | 822:0:700000");
  {
    auto c = con();
    auto e = *c.ligne("SELECT journal_code, date, piece, statut FROM ecriture WHERE id = ?", {eid});
    EXPECT_EQ(e, (core::db::Rangee{{"journal_code", "OD"},
                                   {"date", "2026-06-30"},
                                   {"piece", "OD-202606-001"},
                                   {"statut", "brouillard"}}));
    auto im = *c.ligne("SELECT statut, date_cession, prix_cession FROM immobilisation WHERE id = ?",
                       {id});
    // The whole row is compared, so the price must be stored as the integer 700000 and not as the
    // text that was typed.
    EXPECT_EQ(im,
              (core::db::Rangee{
                  {"statut", "cedee"}, {"date_cession", "2026-06-30"}, {"prix_cession", 700000}}));
    auto audit = *c.ligne("SELECT * FROM audit WHERE action = 'cession_immo'");
    EXPECT_EQ(audit["detail"], "immo n°" + std::to_string(id) + ", prix 700 000 F");
    EXPECT_EQ(audit["utilisateur"], "Admin Principal");
  }

  // The asset page now tells the disposal and offers it no more.
  page = nav.get("/immobilisations/" + std::to_string(id));
  EXPECT_EQ(element(page.corps, "cession"), "le 30/06/2026 pour 700 000 F"_fr);
  EXPECT_THAT(page.corps,
              HasSubstr("<a href=\"/ecritures/" + std::to_string(eid) + "\" id=\"lien-cession\">"));
  EXPECT_THAT(page.corps, Not(HasSubstr("/ceder\"")));

  // A second disposal is refused and changes nothing.
  r = ceder(id, {{"date_cession", "2026-07-31"}, {"prix", "900000"}});
  // A refused disposal returns to the asset's page, whereas an accepted one goes to its entry.
  EXPECT_EQ(r.location, "/immobilisations/" + std::to_string(id));
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", INTROUVABLE_OU_CEDEE}));
  // Still the single entry of the first disposal; the audit line below is held to the same rule.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'cession_immo'"), 1);
}

TEST_F(Immos, MiseAuRebutDUnBienAmortiEtPrixParDefaut) {
  const int64_t id = enregistrer(ordinateur());
  // Neither price nor settlement account: 0 and 485.
  auto r = ceder(id, {{"date_cession", "2026-03-01"}});
  const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{
                  "ok", "Cession enregistrée (brouillard) : VNC 0 F, plus-value de 0 F."_fr}));
  // Just two lines: with no charge left for 2026, a net value of 0 and a price of 0, the lines for
  // those amounts are left out and not written with zeros. A result of exactly 0 is worded as a
  // gain.
  EXPECT_EQ(lignes_de(eid), "2844:500000:0 | 2441:0:500000");
  EXPECT_EQ(valeur("SELECT detail FROM audit WHERE action = 'cession_immo'"),
            "immo n°" + std::to_string(id) + ", prix 0 F");
}

TEST_F(Immos, CessionRefuseeLeBienResteActif) {
  const int64_t id = enregistrer(camion());
  struct Cas {
    int64_t id;
    test::Champs champs;
    std::string message;
    // Empty means no lock; a case that needs a locked period gives its last locked day.
    std::string verrou = "";
  };
  // The dates sit on the edges of the rules: 31 December 2025 is the day before the year opens,
  // and 31 May 2026 is the lock date itself, which shows that the lock includes its last day. The
  // final case uses id + 1, which does not exist because a single asset was recorded.
  const std::vector<Cas> cas = {
      {id,
       {{"date_cession", "30/06/2026"}, {"prix", "700000"}},
       "Date de cession invalide : « 30/06/2026 » (format attendu AAAA-MM-JJ)."},
      {id, {{"date_cession", ""}, {"prix", "700000"}}, "Indiquez la date de cession."},
      {id, {{"prix", "700000"}}, "Indiquez la date de cession."},
      {id,
       {{"date_cession", "2025-12-31"}, {"prix", "700000"}},
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {id,
       {{"date_cession", "2026-05-31"}, {"prix", "700000"}},
       "Période verrouillée jusqu'au 31/05/2026 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période).",
       "2026-05-31"},
      {id,
       {{"date_cession", "2026-06-30"}, {"prix", "700000"}, {"compte_encaissement", "4859"}},
       "Compte inexistant : 4859. Créez-le d'abord dans le plan comptable."},
      {id,
       {{"date_cession", "2026-06-30"}, {"prix", "douze"}},
       "Prix de cession illisible « douze » : saisissez un montant en chiffres, par exemple "
       "700 000 (0 pour une mise au rebut)."},
      {id,
       {{"date_cession", "2026-06-30"}, {"prix", "-5"}},
       "Le prix de cession ne peut pas être négatif."},
      {id,
       {{"date_cession", "2026-06-30"}, {"prix", std::string(5000, '1')}},
       "Saisie trop longue pour le prix ou le compte d'encaissement."},
      {id + 1, {{"date_cession", "2026-06-30"}, {"prix", "700000"}}, INTROUVABLE_OU_CEDEE},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    {
      auto db = con();
      // Written on every pass, also when empty, so that the lock set by one case does not carry
      // over to the next.
      core::db::set_param(db, "date_verrou", c.verrou);
      db.commit();
    }
    auto r = ceder(c.id, c.champs);
    EXPECT_EQ(r.statut, 302);
    EXPECT_EQ(r.location, "/immobilisations/" + std::to_string(c.id));
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", c.message}));
    // Looks at the real truck, id and not c.id, so the case of the unknown asset also proves that
    // no other asset was touched.
    EXPECT_EQ(valeur("SELECT statut FROM immobilisation WHERE id = ?", {id}), "active");
    EXPECT_TRUE(valeur("SELECT prix_cession FROM immobilisation WHERE id = ?", {id}).is_null());
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'cession_immo'"), 0);
  }
}

TEST_F(Immos, SuppressionQuelQueSoitLeStatut) {
  const int64_t actif = enregistrer(camion());
  const int64_t cede = enregistrer(avec(camion(), "libelle", "Camion benne"));
  nav.suivre(ceder(cede, {{"date_cession", "2026-06-30"}, {"prix", "700000"}}));
  ASSERT_EQ(valeur("SELECT statut FROM immobilisation WHERE id = ?", {cede}), "cedee");

  // The active asset and the sold one go through the same route and get the same message: the
  // status does not protect a row from deletion.
  for (const int64_t id : {actif, cede}) {
    auto r = nav.post("/immobilisations/" + std::to_string(id) + "/supprimer");
    EXPECT_EQ(r.location, "/immobilisations");
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"ok", "Immobilisation supprimée."}));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM immobilisation WHERE id = " + std::to_string(id)), 0);
  }
  // The disposal entry stays.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);

  auto r = nav.post("/immobilisations/999/supprimer");
  EXPECT_EQ(r.location, "/immobilisations");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", "Immobilisation introuvable."}));
}

TEST_F(Immos, EcritureDeDotationsDeLExercice) {
  // Posted directly with an empty register, since the page offers no button in that state: the
  // route has to refuse by itself.
  auto r = nav.post("/immobilisations/dotations");
  EXPECT_EQ(r.location, "/immobilisations");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err", "Aucune dotation à comptabiliser pour 2026."}));

  enregistrer(camion());
  r = nav.post("/immobilisations/dotations");
  const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"ok", "Écriture de dotations générée (brouillard)."}));
  EXPECT_EQ(lignes_de(eid), "681:240000:0 | 2845:0:240000");
  // The charge is dated at the end of the year although today is 30 June, and it covers the full
  // 240 000.
  EXPECT_EQ(valeur("SELECT date FROM ecriture WHERE id = ?", {eid}), "2026-12-31");

  // Launched twice: refused, naming the entry, whether draft or validated.
  const std::vector<std::pair<std::string, std::string>> deja = {
      {"brouillard", ", en brouillard (supprimez-la pour les générer de nouveau)."},
      {"valide", ", validée."}};
  for (const auto& [statut, fin] : deja) {
    // The status is set by SQL so that both wordings are tested on one entry. The draft wording
    // tells how to start again, the validated one does not.
    executer("UPDATE ecriture SET statut = ? WHERE id = ?", {statut, eid});
    r = nav.post("/immobilisations/dotations");
    EXPECT_EQ(r.location, "/immobilisations");
    EXPECT_THAT(nav.suivre(r).flashes,
                ElementsAre(Flash{"err",
                                  "Les dotations aux amortissements 2026 sont déjà comptabilisées "
                                  ": écriture OD-202612-001 du 31/12/2026" +
                                      fin}));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  }
  // The draft deleted, the charge runs again.
  executer("UPDATE ecriture SET statut = 'brouillard' WHERE id = ?", {eid});
  EXPECT_THAT(nav.suivre(nav.post("/ecritures/" + std::to_string(eid) + "/supprimer")).flashes,
              ElementsAre(Flash{"ok", "Écriture supprimée."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  r = nav.suivre(nav.post("/immobilisations/dotations"));
  const int64_t seconde = nombre("SELECT MAX(id) FROM ecriture");
  // r was already followed here, so the page reached is in chemin, not in location.
  EXPECT_EQ(r.chemin, "/ecritures/" + std::to_string(seconde));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "Écriture de dotations générée (brouillard)."}));
  // Removes the second draft too; otherwise the next refusal would be the one for a charge already
  // posted, and the closed year would not be reached by the final count of 0.
  nav.suivre(nav.post("/ecritures/" + std::to_string(seconde) + "/supprimer"));

  // The engine's refusals come back as they are.
  executer("UPDATE exercice SET statut = 'cloture'");
  r = nav.post("/immobilisations/dotations");
  EXPECT_EQ(r.location, "/immobilisations");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err", "Cet exercice est clôturé : saisie impossible."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}

TEST_F(Immos, LecteurSansFormulaires) {
  const int64_t id = enregistrer(camion());
  nav.creer_compte("lea", "lecture-mdp", "lecture");
  // A second browser on the same server, with its own login, so that the administrator's session
  // in nav stays as it is.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp");
  auto r = lecteur.get("/immobilisations");
  ASSERT_EQ(r.statut, 200);
  // The row must be there: without this check, an empty or refused page would satisfy the tests on
  // missing forms that follow.
  EXPECT_THAT(cellules(r.corps, id), Not(::testing::IsEmpty()));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/immobilisations/nouvelle\"")));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/immobilisations/dotations\"")));
  r = lecteur.get("/immobilisations/" + std::to_string(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("<svg"));
  EXPECT_THAT(r.corps, Not(HasSubstr("/ceder\"")));
  EXPECT_THAT(r.corps, Not(HasSubstr("/supprimer\"")));
}

}  // namespace
