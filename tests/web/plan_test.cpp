// The chart of accounts page: accepted and refused numbers, search, deletion of unused
// accounts that the users added.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/db.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

namespace {

using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every refused number in these tests must give exactly this flash, whether its length, its first
// digit or one of its characters is at fault, so rewording the message in the application breaks
// them.
const std::string NUMERO_INVALIDE = "Numéro invalide : 2 à 8 chiffres, classes 1 à 8.";
// One message covers a system account, an unknown number, an absent field and an account with
// lines; the tests can't tell from the text which condition refused the deletion.
const std::string SUPPRESSION_IMPOSSIBLE =
    "Suppression impossible : compte du plan SYSCOHADA ou déjà mouvementé.";

// GoogleTest builds a new fixture for each test, so accounts created in one test are absent from
// the next. Tests act through `nav` over HTTP and check the result either in the returned page or
// directly in the database through the helpers.
class Plan : public ::testing::Test {
 protected:
  Plan() : nav(serveur) { nav.administrateur(); }

  // Gives an empty optional when the number isn't in the chart, which is how tests assert that an
  // account is present or gone. The whole row is read because callers look at `classe`, `systeme`
  // and `intitule`.
  std::optional<core::db::Rangee> compte(const std::string& numero) {
    auto con = serveur.dossier.con();
    return con.ligne("SELECT * FROM compte WHERE numero = ?", {numero});
  }
  int64_t nb_comptes() {
    auto con = serveur.dossier.con();
    return con.valeur("SELECT COUNT(*) FROM compte").get<int64_t>();
  }
  // A draft entry of the current year with one line on `numero`, through the posting engine.
  int64_t brouillard_sur(const std::string& numero) {
    auto con = serveur.dossier.con();
    // Takes the financial year with the highest id and dates the entry on its first day, so the
    // date falls inside that year whatever day the test runs.
    auto ex = services::rirudu::lire_exercice(
        con, con.valeur("SELECT id FROM exercice ORDER BY id DESC LIMIT 1").get<int64_t>());
    // The entry balances: 15000 debit on `numero` against 15000 credit on 5211. Calling it with an
    // account just added therefore puts exactly one line on that account, provided `numero` isn't
    // 5211 itself.
    return services::rirudu::creer_ecriture(
        con, *ex, "BQ", ex->date_debut, "", "Virement interne",
        {{numero, 15000, 0, "", std::nullopt}, {"5211", 0, 15000, "", std::nullopt}});
  }
  // The account numbers listed by the page, in the order shown.
  static std::vector<std::string> numeros_affiches(const std::string& html) {
    // Tied to the table markup: only a cell holding nothing but digits inside a code element
    // counts. Changing that cell in the page makes the list come back empty rather than raising an
    // error.
    static const std::regex motif(R"(<td><code>([0-9]+)</code></td>)");
    std::vector<std::string> sortie;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), motif);
         it != std::sregex_iterator(); ++it)
      sortie.push_back((*it)[1].str());
    return sortie;
  }
  static bool suppression_offerte(const std::string& html, const std::string& numero) {
    // The closing quote is part of the searched text, so asking for 521 doesn't match a form
    // carrying 5212. The order of the `name` and `value` attributes matters too.
    return html.find("name=\"numero\" value=\"" + numero + "\"") != std::string::npos;
  }

  // Must stay declared before `nav`: members are built in declaration order, and the constructor
  // hands this server to the browser.
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Plan, NumerosAcceptesEtRefuses) {
  struct Cas {
    std::string numero;
    std::string intitule;
    Flash attendu;
    std::string cree;         // the number stored, empty when nothing is created
    // The default initializer lets the refused rows below leave this field out.
    std::string stocke = {};  // the title stored
  };
  // The rows sit on both sides of each limit: one digit and nine are refused, two and eight
  // accepted; first digits 0 and 9 are refused, 1 and 8 accepted. Order matters for duplicates,
  // since rows share one database: 411 and 5211 are seeded, and a number accepted by one row is
  // taken for the later ones.
  const std::vector<Cas> cas = {
      {"5212", "Banque secondaire", {"ok", "Compte 5212 créé."}, "5212", "Banque secondaire"},
      {"9", "Trop court", {"err", NUMERO_INVALIDE}, ""},
      {"912", "Classe 9", {"err", NUMERO_INVALIDE}, ""},
      {"012", "Classe 0", {"err", NUMERO_INVALIDE}, ""},
      {"123456789", "Neuf chiffres", {"err", NUMERO_INVALIDE}, ""},
      {"41A", "Lettre", {"err", NUMERO_INVALIDE}, ""},
      {"", "Sans numéro", {"err", NUMERO_INVALIDE}, ""},
      {"-521", "Signe", {"err", NUMERO_INVALIDE}, ""},
      {"52 12", "Espace au milieu", {"err", NUMERO_INVALIDE}, ""},
      {"５２１２", "Chiffres pleine chasse", {"err", NUMERO_INVALIDE}, ""},
      {"9x", "", {"err", NUMERO_INVALIDE}, ""},  // the number is judged first
      {"5213", "   ", {"err", "L'intitulé est obligatoire."}, ""},
      {"411", "Clients bis", {"err", "Le compte 411 existe déjà."}, ""},
      {"5211", "Banque principale bis", {"err", "Le compte 5211 existe déjà."}, ""},
      {"  4111  ", "  Client Kouassi  ", {"ok", "Compte 4111 créé."}, "4111", "Client Kouassi"},
      {"18", "Deux chiffres", {"ok", "Compte 18 créé."}, "18", "Deux chiffres"},
      {"88888888", "Huit chiffres", {"ok", "Compte 88888888 créé."}, "88888888", "Huit chiffres"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.numero);
    // Counted again on each pass because earlier accepted rows have already enlarged the chart.
    const int64_t avant = nb_comptes();
    auto r =
        nav.post("/plan/nouveau", {{"numero", c.numero}, {"intitule", c.intitule}, {"q", "52"}});
    // The search text posted with the form comes back on success and on refusal alike, so the user
    // returns to the same filtered list.
    EXPECT_EQ(r.location, "/plan?q=52");
    auto page = nav.suivre(r);
    EXPECT_THAT(page.flashes, ElementsAre(c.attendu));
    EXPECT_EQ(nb_comptes(), avant + (c.cree.empty() ? 0 : 1));
    if (!c.cree.empty()) {
      auto row = compte(c.cree);
      // ASSERT rather than EXPECT: the row is dereferenced just below, and an empty optional must
      // end the test first.
      ASSERT_TRUE(row);
      // The class is derived from the first digit: for "5212", '5' - '0' gives 5. A `systeme` of 0
      // marks an account added by a user, as opposed to the 1 checked on 411 after the loop.
      EXPECT_EQ((*row)["classe"], c.cree[0] - '0');
      EXPECT_EQ((*row)["systeme"], 0);
      EXPECT_EQ((*row)["intitule"], c.stocke);
    }
  }
  // The refused duplicates left the seeded titles alone.
  EXPECT_EQ((*compte("5211"))["intitule"], "Banque principale");
  EXPECT_EQ((*compte("411"))["systeme"], 1);
}

TEST_F(Plan, CompteAjouteUtilisableAussitot) {
  nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "Banque secondaire"}});
  EXPECT_GT(brouillard_sur("5212"), 0);
  auto con = serveur.dossier.con();
  // Only the debit line is on 5212, since the credit went to 5211, so the sum is the full 15000.
  EXPECT_EQ(con.valeur("SELECT SUM(debit) FROM ligne WHERE compte = '5212'"), 15000);
}

TEST_F(Plan, RetourSansRechercheEtTexteEchappe) {
  // Without q the page comes back with an empty query; otherwise with q as posted (the test
  // client hands the Location header over decoded).
  auto r = nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "x"}});
  EXPECT_EQ(r.location, "/plan?q=");
  // The redirect is followed so that its flash is shown here; the check further down expects a
  // single message on its page.
  nav.suivre(r);
  // Refused, as "5" is too short, yet the search text must survive intact: the leading blank
  // stays, and "&" and "=" mustn't split it into further parameters.
  r = nav.post("/plan/nouveau", {{"numero", "5"}, {"q", " a&b=c d"}});
  EXPECT_EQ(r.location, "/plan?q= a&b=c d");
  nav.suivre(r);

  const std::string intitule = "Caisse \"Déco\" <b>&</b> l'Étoile";
  auto page = nav.suivre(nav.post("/plan/nouveau", {{"numero", "5712"}, {"intitule", intitule}}));
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "Compte 5712 créé."}));
  // The title is stored exactly as typed, quotes and tags included; escaping belongs to the
  // display.
  EXPECT_EQ((*compte("5712"))["intitule"], intitule);
  EXPECT_THAT(page.corps, Not(HasSubstr("<b>&</b>")));
  // Needed beside the negative check, which would also pass if the title weren't displayed at all.
  EXPECT_THAT(page.corps, HasSubstr("&lt;b&gt;&amp;&lt;/b&gt;"));

  auto recherche = nav.get("/plan?q=%3Cscript%3E");
  EXPECT_EQ(recherche.statut, 200);
  // Holds only as long as the page itself has no bare script tag; one with attributes wouldn't
  // match this text.
  EXPECT_THAT(recherche.corps, Not(HasSubstr("<script>")));
  EXPECT_THAT(recherche.corps, HasSubstr("Aucun compte ne correspond à « &lt;script&gt; »"));
}

TEST_F(Plan, Recherche) {
  // The number doesn't begin with 52 but the title contains it, so this account can only be found
  // through its title.
  nav.post("/plan/nouveau", {{"numero", "4711"}, {"intitule", "Compte d'attente 52 jours"}});
  auto con = serveur.dossier.con();
  // Expected lists come from the database, not from constants, so they follow the seeded chart.
  // The named accounts checked after each comparison keep two wrongly empty lists from passing as
  // equal.
  auto attendus = [&](const std::string& sql) {
    std::vector<std::string> v;
    for (const auto& r : con.lignes(sql)) v.push_back(r["numero"].get<std::string>());
    return v;
  };

  // "52": the numbers beginning with 52, and the titles holding 52.
  auto page = nav.get("/plan?q=52");
  auto numeros = numeros_affiches(page.corps);
  EXPECT_EQ(numeros, attendus("SELECT numero FROM compte WHERE numero LIKE '52%' OR intitule "
                              "LIKE '%52%' ORDER BY numero"));
  for (const std::string n : {"52", "521", "5211", "4711"})
    EXPECT_NE(std::find(numeros.begin(), numeros.end(), n), numeros.end()) << n;
  EXPECT_EQ(std::find(numeros.begin(), numeros.end(), "411"), numeros.end());

  // "banque" in lower case finds the titles holding "Banque"; surrounding blanks are ignored.
  numeros = numeros_affiches(nav.get("/plan?q=%20%20banque%20").corps);
  EXPECT_EQ(numeros, attendus("SELECT numero FROM compte WHERE intitule LIKE '%banque%' "
                              "OR numero LIKE 'banque%' ORDER BY numero"));
  EXPECT_NE(std::find(numeros.begin(), numeros.end(), "5211"), numeros.end());

  // The search text is literal: "_" and "%" are no wildcards.
  EXPECT_TRUE(numeros_affiches(nav.get("/plan?q=_").corps).empty());
  EXPECT_TRUE(numeros_affiches(nav.get("/plan?q=%25").corps).empty());
  EXPECT_THAT(nav.get("/plan?q=%25").corps, HasSubstr("Aucun compte ne correspond"));

  // No query: the whole chart, in text order of the numbers.
  numeros = numeros_affiches(nav.get("/plan").corps);
  // Text order puts 4111 before 52, where numeric order would put it after.
  EXPECT_EQ(numeros, attendus("SELECT numero FROM compte ORDER BY numero"));
}

TEST_F(Plan, Suppression) {
  nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "Banque secondaire"}});
  // The query 521 lists both 5211 and 5212, so one page shows the difference between a system
  // account and an added one.
  auto page = nav.get("/plan?q=521");
  EXPECT_TRUE(suppression_offerte(page.corps, "5212"));
  EXPECT_FALSE(suppression_offerte(page.corps, "5211"));

  // A system account.
  auto r = nav.post("/plan/supprimer", {{"numero", "5211"}});
  EXPECT_EQ(r.location, "/plan");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", SUPPRESSION_IMPOSSIBLE}));
  EXPECT_TRUE(compte("5211"));

  // An unknown account, a missing field.
  EXPECT_THAT(nav.suivre(nav.post("/plan/supprimer", {{"numero", "5299"}})).flashes,
              ElementsAre(Flash{"err", SUPPRESSION_IMPOSSIBLE}));
  EXPECT_THAT(nav.suivre(nav.post("/plan/supprimer")).flashes,
              ElementsAre(Flash{"err", SUPPRESSION_IMPOSSIBLE}));

  // An added account carrying one draft line.
  const int64_t eid = brouillard_sur("5212");
  EXPECT_FALSE(suppression_offerte(nav.get("/plan?q=521").corps, "5212"));
  EXPECT_THAT(nav.suivre(nav.post("/plan/supprimer", {{"numero", "5212"}})).flashes,
              ElementsAre(Flash{"err", SUPPRESSION_IMPOSSIBLE}));
  EXPECT_TRUE(compte("5212"));

  // Once the draft is gone, the deletion succeeds.
  {
    auto con = serveur.dossier.con();
    // Only the entry is deleted, not its line; the checks below count on the account no longer
    // being in use after that. The commit makes the change visible to the server's next request.
    con.executer("DELETE FROM ecriture WHERE id = ?", {eid});
    con.commit();
  }
  EXPECT_TRUE(suppression_offerte(nav.get("/plan?q=521").corps, "5212"));
  r = nav.post("/plan/supprimer", {{"numero", "5212"}});
  EXPECT_EQ(r.location, "/plan");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"ok", "Compte 5212 supprimé."}));
  EXPECT_FALSE(compte("5212"));
}

TEST_F(Plan, SaisieNeVoitPasLaSuppression) {
  nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "Banque secondaire"}});
  // `creer_compte` adds a user login with a role here, not an account of the chart.
  nav.creer_compte("awa", "awa-mdp", "saisie");
  // A second browser has its own session, so `nav` stays signed in as administrator and can create
  // the next user below.
  test::Navigateur saisie(serveur);
  saisie.connexion("awa", "awa-mdp");

  auto page = saisie.get("/plan?q=521");
  EXPECT_EQ(page.statut, 200);
  // 5212 has no lines and an administrator would be offered its deletion, so its absence here is
  // due to the role alone.
  EXPECT_FALSE(suppression_offerte(page.corps, "5212"));
  EXPECT_THAT(page.corps, HasSubstr("action=\"/plan/nouveau\""));
  auto cree =
      saisie.suivre(saisie.post("/plan/nouveau", {{"numero", "4112"}, {"intitule", "Client B"}}));
  EXPECT_THAT(cree.flashes, ElementsAre(Flash{"ok", "Compte 4112 créé."}));

  nav.creer_compte("lea", "lea-mdp", "lecture");
  test::Navigateur lecture(serveur);
  lecture.connexion("lea", "lea-mdp");
  EXPECT_THAT(lecture.get("/plan").corps, Not(HasSubstr("action=\"/plan/nouveau\"")));
}

}  // namespace

// An over-long title or search text is refused with a clear message, nothing created.
TEST_F(Plan, TextesTropLongs) {
  const int64_t avant = nb_comptes();
  // 151 is the first length over the limit of 150; the two much longer titles must end in the same
  // field message, not in another kind of failure.
  for (const size_t taille : {151, 3'000, 9'000}) {
    SCOPED_TRACE(taille);
    auto r = nav.post("/plan/nouveau",
                      {{"numero", "5219"}, {"intitule", std::string(taille, 'B')}, {"q", "52"}});
    EXPECT_EQ(r.location, "/plan?q=52");
    EXPECT_THAT(
        nav.suivre(r).flashes,
        ElementsAre(Flash{"err", "Le champ « Intitulé » est trop long : 150 caractères au plus."}));
  }
  EXPECT_EQ(nb_comptes(), avant);
  // An over-long search text does not stop the creation: the page comes back without it.
  auto r = nav.post("/plan/nouveau",
                    {{"numero", "5218"}, {"intitule", "Banque"}, {"q", std::string(9'000, 'q')}});
  // The over-long search is dropped altogether, so the address has no `q`, unlike the empty "?q="
  // obtained when the field isn't posted.
  EXPECT_EQ(r.location, "/plan");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"ok", "Compte 5218 créé."}));
  EXPECT_EQ(nb_comptes(), avant + 1);
  r = nav.post("/plan/nouveau",
               {{"numero", "5217"}, {"intitule", "Banque"}, {"q", std::string(50, 'q')}});
  EXPECT_EQ(r.location, "/plan?q=" + std::string(50, 'q'));
  nav.suivre(r);
  std::string intitule;
  // 150 times "é" makes 300 bytes in UTF-8, so acceptance shows that the limit counts characters,
  // not bytes. The number 5219 is still free because the earlier attempts were refused.
  for (int i = 0; i < 150; ++i) intitule += "é";
  EXPECT_THAT(
      nav.suivre(nav.post("/plan/nouveau", {{"numero", "5219"}, {"intitule", intitule}})).flashes,
      ElementsAre(Flash{"ok", "Compte 5219 créé."}));
}
