// The fiscal-years page through the real server: the list, the creation of a year by hand,
// the year-end closing (accepted and refused) and the move of the user onto the new year.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

// Base text of an accepted closing; cloture_faite appends the fingerprint sentence to it, so this
// constant alone does not equal the flash of a closing that succeeded.
const Flash CLOTURE{"ok", "Exercice clôturé : à-nouveaux générés sur le nouvel exercice."};
// The same refusal covers an id that matches no year and a year that is already closed, and the
// tests below check both.
const Flash INTROUVABLE{"err", "Exercice introuvable ou déjà clôturé."};

// The closing's message: it carries the fingerprint of the closed year's last validated entry.
Flash cloture_faite(core::db::Connexion& c, int64_t exercice_id) {
  // The fingerprint is read from the file when this helper runs, so call it after the closing has
  // been posted, as the tests here do.
  const std::string empreinte = services::rirudu::derniere_empreinte(c, exercice_id);
  // An empty or truncated fingerprint would otherwise go into the expected message unnoticed; the
  // length is checked on its own.
  EXPECT_EQ(empreinte.size(), 64u);
  // The label "Exercice 2026" is written into the text, so the helper fits closings of that year
  // and no other.
  return {CLOTURE.categorie, CLOTURE.message +
                                 " Empreinte de la dernière écriture validée de Exercice 2026 : " +
                                 empreinte + "."};
}

// Counts occurrences by restarting the search one character after each hit, so overlapping matches
// count too: "aa" is found twice in "aaa".
int compter(const std::string& texte, const std::string& motif) {
  int n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// A text as the templates write it.
std::string echappe(const std::string& s) {
  // The text is rewritten in a single pass, so the ampersands of the entities it adds are not
  // escaped again. Accented letters are UTF-8 bytes outside the five cases and pass through
  // unchanged.
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&apos;"; break;
      default: r += c;
    }
  }
  return r;
}

// Today is fixed before the company file is created, so that its first year is 2026.
using test::AujourdhuiFixe;

// Fixture with one server and one administrator's browser per test. Requests go through nav, while
// con() reads and writes the same company file directly, so a test can prepare states and check
// stored rows without relying on the page's own output.
class Exercices : public ::testing::Test {
 protected:
  // The administrator is signed in here, so test bodies start with a session that may post forms.
  Exercices() : nav(serveur) { nav.administrateur(); }

  core::db::Connexion con() { return serveur.dossier.con(); }
  // The year is looked up by its start date, so no test depends on the id it was given when the
  // company file was created.
  rirudu::Exercice annee_2026() {
    auto c = con();
    return *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
  }
  // A validated entry of the year.
  void valide(const rirudu::Exercice& ex, const std::string& date, const std::string& debit,
              const std::string& credit, int64_t montant) {
    // Books one balanced entry: the amount is the debit of the first account and the credit of the
    // second. For example 521 / 101 with 2 000 000 gives two lines of 2 000 000, one on each side.
    auto c = con();
    const int64_t id = rirudu::creer_ecriture(
        c, ex, "OD", date, "", "op",
        {{debit, montant, 0, "", std::nullopt}, {credit, 0, montant, "", std::nullopt}});
    // creer_ecriture leaves the entry as a draft, and a draft blocks the closing of its year. The
    // status is therefore set directly in the table, without going through the validation page.
    c.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
    c.commit();
  }
  // Snapshot of years, entries, entry lines and audit trail in one list. Comparing two snapshots
  // with == shows whether a request created, changed or removed any of those rows.
  std::vector<core::db::Rangee> tables() {
    auto c = con();
    auto t = c.lignes("SELECT * FROM exercice ORDER BY id");
    for (auto& r : c.lignes("SELECT * FROM ecriture ORDER BY id")) t.push_back(r);
    for (auto& r : c.lignes("SELECT * FROM ligne ORDER BY id")) t.push_back(r);
    // Sign-ins are left out of the snapshot, so a connection recorded between two snapshots does
    // not count as a change.
    for (auto& r : c.lignes("SELECT action, detail FROM audit WHERE action <> 'connexion'"))
      t.push_back(r);
    return t;
  }
  // Follows the redirect after the post, so the result is the page the user lands on, with its
  // path and flash messages, and not the bare redirect.
  test::Reponse cloturer(int64_t id) {
    return nav.suivre(nav.post("/exercices/" + std::to_string(id) + "/cloturer"));
  }

  // Members are built in the order they are declared: the date must be fixed before the server
  // creates its file, and the server must exist before the browser that refers to it. Reordering
  // these lines breaks the tests that rely on 2026.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

TEST_F(Exercices, CloturePuisNouvelExerciceCourant) {
  const auto ex = annee_2026();
  // These two entries leave a balance sheet amount and a profit to carry: 2 000 000 of capital and
  // 1 500 000 of sales, both received on 521.
  valide(ex, "2026-02-01", "521", "101", 2'000'000);
  valide(ex, "2026-03-01", "521", "701", 1'500'000);

  auto page = nav.suivre(nav.get("/exercices"));
  EXPECT_THAT(page.corps,
              HasSubstr("action=\"/exercices/" + std::to_string(ex.id) + "/cloturer\""));
  EXPECT_THAT(page.corps, HasSubstr("data-confirmer="));

  auto r = cloturer(ex.id);
  EXPECT_EQ(r.chemin, "/exercices");
  auto c = con();
  EXPECT_EQ(r.flashes, std::vector<Flash>{cloture_faite(c, ex.id)});

  // No test step created 2027, so finding a year that starts on this date proves that the closing
  // opened it.
  const int64_t nouveau =
      c.valeur("SELECT id FROM exercice WHERE date_debut = '2027-01-01'").get<int64_t>();
  EXPECT_EQ(nav.session().entier("exercice_id"), nouveau);
  EXPECT_EQ(c.valeur("SELECT statut FROM exercice WHERE id = ?", {ex.id}), "cloture");
  auto an = c.lignes(
      "SELECT journal_code, date, piece, libelle, statut FROM ecriture"
      " WHERE exercice_id = ?",
      {nouveau});
  // A fatal check, because the next one reads an[0] and would go out of bounds on an empty list.
  ASSERT_EQ(an.size(), 1u);
  // The piece number is made of the journal, the year and month, then a counter: AN, 2027-01 and
  // the first piece give AN-202701-001. The opening entry is validated at once, unlike entries
  // made with creer_ecriture.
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
  // The snapshot above was taken after the first closing, so a second 2028 year, opening entry or
  // audit row produced by this post would show up as a difference.
  auto encore = cloturer(ex.id);
  EXPECT_EQ(encore.flashes, std::vector<Flash>{INTROUVABLE});
  EXPECT_EQ(tables(), avant);
  EXPECT_EQ(nav.session().entier("exercice_id"), nouveau);
}

TEST_F(Exercices, ClotureRefuseeSansRienChanger) {
  const auto ex = annee_2026();
  valide(ex, "2026-02-01", "521", "101", 2'000'000);
  // Sets the session's year explicitly, so that the check at the end of each case has a known
  // value to compare with.
  nav.post("/exercice-courant", {{"exercice_id", std::to_string(ex.id)}});

  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    int64_t id;
    std::string message;
  };
  // The cases share one server and run in order, so their preparations add up. The third must
  // replace the lock date set by the second, or the closing would still be refused for the lock
  // and not for the draft.
  const std::vector<Cas> cas = {
      {"année inconnue", [] {}, 9999, INTROUVABLE.message},
      {"verrou sur le 01/01/2027",
       [&] {
         auto c = con();
         core::db::set_param(c, "date_verrou", "2027-01-01");
         c.commit();
       },
       ex.id,
       "Période verrouillée jusqu'au 01/01/2027 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période)."},
      {"un brouillard",
       [&] {
         auto c = con();
         core::db::set_param(c, "date_verrou", "");
         // Left unvalidated on purpose: this single draft is the "1" in the expected message.
         rirudu::creer_ecriture(
             c, ex, "OD", "2026-05-05", "", "brouillon",
             {{"601", 10, 0, "", std::nullopt}, {"521", 0, 10, "", std::nullopt}});
       },
       ex.id,
       "1 écriture(s) encore en brouillard : validez-les ou supprimez-les avant de clôturer."},
  };
  for (const auto& c : cas) {
    // The preparation runs before the snapshot, so its own writes are not mistaken for an effect
    // of the refused closing.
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
  // A twelve-month year ending on a leap day. The following one would run from 01/03/2028 to
  // 29/02/2029, and 2029 is not a leap year, so the closing has no end date to give it.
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
  // The label carries outer spaces, markup, quotes and an ampersand, to follow one value through
  // trimming, storage and display. The dates show that a year may straddle two calendar years and
  // need not begin the day after 2026 ends.
  auto r = nav.suivre(
      nav.post("/exercices/nouveau", {{"libelle", "  Exercice <b>\"spécial\"</b> & co  "},
                                      {"date_debut", "2027-07-01"},
                                      {"date_fin", "2028-06-30"}}));
  EXPECT_EQ(r.chemin, "/exercices");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Exercice créé."}}));
  auto c = con();
  auto e = c.ligne("SELECT * FROM exercice WHERE date_debut = '2027-07-01'");
  // Stops the test when no row was found, since the lines below dereference the result.
  ASSERT_TRUE(e);
  // Stored trimmed but otherwise as typed; escaping belongs to the display, which the page checks
  // below cover.
  EXPECT_EQ((*e)["libelle"], "Exercice <b>\"spécial\"</b> & co");
  EXPECT_EQ((*e)["date_fin"], "2028-06-30");
  EXPECT_EQ((*e)["statut"], "ouvert");
  EXPECT_THAT(r.corps, HasSubstr("Exercice &lt;b&gt;&quot;spécial&quot;&lt;/b&gt; &amp; co"));
  EXPECT_THAT(r.corps, Not(HasSubstr("<b>\"spécial\"</b>")));
}

// A refused year writes nothing and leaves the current year as it was; the form comes back
// filled with what was typed, the message at its field.
TEST_F(Exercices, CreationRefusee) {
  const std::string DATES =
      "Dates invalides : saisissez le premier et le dernier jour de l'exercice.";
  const std::string ORDRE = "La date de fin doit être après la date de début.";
  const std::string CHEVAUCHE =
      "Cet exercice chevauche l'exercice 2026 (du 01/01/2026 au 31/12/2026).";
  struct Cas {
    test::Champs champs;
    std::string champ, message;  // the field that carries the message
  };
  // The first two cases overlap 2026 from either end; the "Court" one shares just 01/01/2026 with
  // it, so both bounds count as inside a year. Equal start and end dates are refused like reversed
  // ones. When both dates are unreadable or missing, the message stands at date_debut.
  const std::vector<Cas> cas = {
      {{{"libelle", "Décalé"}, {"date_debut", "2026-07-01"}, {"date_fin", "2027-06-30"}},
       "date_debut",
       CHEVAUCHE},
      {{{"libelle", "Court"}, {"date_debut", "2025-12-01"}, {"date_fin", "2026-01-01"}},
       "date_debut",
       CHEVAUCHE},
      {{{"libelle", "X"}, {"date_debut", "2027-12-31"}, {"date_fin", "2027-01-01"}}, "date_fin",
       ORDRE},
      {{{"libelle", "X"}, {"date_debut", "2027-01-01"}, {"date_fin", "2027-01-01"}}, "date_fin",
       ORDRE},
      {{{"libelle", "X"}, {"date_debut", "2027-01-01"}, {"date_fin", "2027-02-30"}}, "date_fin",
       DATES},
      {{{"libelle", "X"}, {"date_debut", "demain"}, {"date_fin", "2027-12-31"}}, "date_debut",
       DATES},
      {{{"libelle", "X"}, {"date_debut", "'); DROP TABLE exercice; --"}, {"date_fin", "z"}},
       "date_debut",
       DATES},
      {{{"libelle", "X"}, {"date_fin", "2027-12-31"}}, "date_debut", DATES},  // a date missing
      {{}, "date_debut", DATES},
  };
  // Taken once before the loop, so the comparison at the end covers all the refusals together.
  const auto avant = tables();
  const auto courant = nav.session().entier("exercice_id");
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.champs.size()));
    // The response is not followed: a refused form is returned directly by the post, with the
    // typed values in it.
    auto r = nav.post("/exercices/nouveau", c.champs);
    test::refuse_au_champ(r, c.champ, c.message);
    // The expected message is escaped as well, because the apostrophe in "l'exercice" reaches the
    // page as an entity.
    EXPECT_THAT(r.corps, HasSubstr("<span class=\"erreur-champ\" id=\"erreur-" + c.champ +
                                   "\">" + echappe(c.message) + "</span>"));
    for (const auto& [nom, valeur] : c.champs)
      EXPECT_THAT(r.corps, HasSubstr("name=\"" + nom + "\" value=\"" + echappe(valeur) + "\""));
    EXPECT_THAT(r.corps, HasSubstr("selected>Exercice 2026</option>"));
  }
  EXPECT_EQ(tables(), avant);
  EXPECT_EQ(nav.session().entier("exercice_id"), courant);
  // The next page still shows 2026 as the current year.
  EXPECT_THAT(nav.suivre(nav.get("/")).corps, HasSubstr("selected>Exercice 2026</option>"));
  // A reload of the refused page comes back to the fiscal years.
  EXPECT_EQ(nav.get("/exercices/nouveau").location, "/exercices");
}

TEST_F(Exercices, PageEnLectureSeule) {
  nav.creer_compte("lea", "lecture-mdp", "lecture");
  // A second browser on the same server keeps its own session, so the reader's rights apply here
  // while nav remains the administrator.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp");
  auto r = lecteur.suivre(lecteur.get("/exercices"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Exercice 2026"));
  EXPECT_THAT(r.corps, Not(HasSubstr("/cloturer")));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/exercices/nouveau\"")));
}

// The accountant opened 2027 and posted January before closing 2026: the closing uses that
// year; a year that overlaps the next one without starting on 01/01/2027 stops the closing.
TEST_F(Exercices, ClotureVersUnExerciceDejaOuvert) {
  struct Cas {
    std::string nom;
    std::string debut, fin;  // the year created by hand
    Flash flash;
  };
  const std::vector<Cas> cas = {
      {"2027 déjà ouvert", "2027-01-01", "2027-12-31", CLOTURE},
      {"exercice décalé",
       "2026-07-01",
       "2027-06-30",
       {"err",
        "Clôture impossible : l'exercice « Décalé » (du 01/07/2026 au 30/06/2027) chevauche "
        "l'exercice suivant sans commencer le 01/01/2027, lendemain de la fin de « Exercice "
        "2026 ». Les à-nouveaux ne peuvent être portés que sur un exercice commençant ce "
        "jour-là."}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Each case needs a fresh company file, because the first one closes 2026 for good. The
    // fixture's fixed date is still in force, so this server's first year is 2026 too.
    test::ServeurTest autre_serveur;
    test::Navigateur n(autre_serveur);
    n.administrateur();
    auto db = autre_serveur.dossier.con();
    const auto ex2026 = *rirudu::lire_exercice(
        db, db.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
    const int64_t id = rirudu::creer_ecriture(
        db, ex2026, "OD", "2026-02-01", "", "apport",
        {{"521", 2'000'000, 0, "", std::nullopt}, {"101", 0, 2'000'000, "", std::nullopt}});
    db.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
    db.commit();
    if (c.nom == "2027 déjà ouvert") {
      auto r = n.suivre(n.post("/exercices/nouveau", {{"libelle", "Exercice 2027"},
                                                      {"date_debut", c.debut},
                                                      {"date_fin", c.fin}}));
      ASSERT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Exercice créé."}}));
    } else {
      // The page refuses an overlapping year; a file may still hold one from an older version.
      db.executer("INSERT INTO exercice (libelle, date_debut, date_fin) VALUES ('Décalé', ?, ?)",
                  {c.debut, c.fin});
      db.commit();
    }
    // Both start dates differ from 01/01/2026, so this lookup finds the year just added and not
    // the one about to be closed.
    const int64_t ouvert =
        db.valeur("SELECT id FROM exercice WHERE date_debut = ?", {c.debut}).get<int64_t>();
    // This entry stays a draft in the other year. The first case still closes, which shows that
    // drafts block the closing of their own year alone.
    const int64_t janvier = rirudu::creer_ecriture(
        db, *rirudu::lire_exercice(db, ouvert), "OD", c.debut, "", "loyer",
        {{"622", 150'000, 0, "", std::nullopt}, {"521", 0, 150'000, "", std::nullopt}});

    auto r = n.suivre(n.post("/exercices/" + std::to_string(ex2026.id) + "/cloturer"));
    // The conditional matters: cloture_faite also checks the fingerprint's length, so it is called
    // just for the case where the closing is expected to succeed.
    EXPECT_EQ(r.flashes, std::vector<Flash>{c.flash.categorie == "ok" ? cloture_faite(db, ex2026.id)
                                                                        : c.flash});
    EXPECT_EQ(db.valeur("SELECT COUNT(*) FROM exercice"), 2);  // nothing created
    // The January entry must stay attached to the year it was posted on, whether the closing
    // reused that year or was refused.
    EXPECT_EQ(db.valeur("SELECT exercice_id FROM ecriture WHERE id = ?", {janvier}), ouvert);
    if (c.flash.categorie == "err") {
      EXPECT_EQ(db.valeur("SELECT statut FROM exercice WHERE id = ?", {ex2026.id}), "ouvert");
      EXPECT_EQ(db.valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'AN'"), 0);
      continue;
    }
    EXPECT_EQ(n.session().entier("exercice_id"), ouvert);
    EXPECT_EQ(db.valeur("SELECT statut FROM exercice WHERE id = ?", {ex2026.id}), "cloture");
    auto an = db.lignes(
        "SELECT exercice_id, date, piece, statut FROM ecriture WHERE journal_code = 'AN'");
    EXPECT_EQ(an, (std::vector<core::db::Rangee>{{{"exercice_id", ouvert},
                                                  {"date", "2027-01-01"},
                                                  {"piece", "AN-202701-001"},
                                                  {"statut", "valide"}}}));
    // An exact count, where a substring check would also accept a page that repeats the label.
    EXPECT_EQ(compter(r.corps, ">Exercice 2027<"), 1);
  }
}

// Adds a closed 2026 with a known profit to the fixture, for the tests that allocate that profit
// on the following year.
class Affectation : public Exercices {
 protected:
  // 2026: capital 1 000 000, a profit of 1 000 000, closed through the page.
  void clore_2026() {
    // No expense is booked, so the 1 000 000 credited to 701 is the whole profit. Both entries are
    // in journal OD, which gives the baseline of 2 that ecritures_od() is compared with.
    const auto ex = annee_2026();
    valide(ex, "2026-02-01", "521", "101", 1'000'000);
    valide(ex, "2026-03-01", "521", "701", 1'000'000);
    const auto r = cloturer(ex.id);
    auto c = con();
    // A fatal failure here returns from this helper and not from the calling test, which goes on
    // to its next line.
    ASSERT_EQ(r.flashes, std::vector<Flash>{cloture_faite(c, ex.id)});
  }
  // Returns the raw response, so callers can tell a redirect (302) from a form sent back with
  // errors and can read the redirect's target.
  test::Reponse affecter(const test::Champs& champs) {
    return nav.post("/exercices/affectation", champs);
  }
  // The opening entry is in journal AN and is not counted; an accepted allocation is in OD and
  // raises the number by one.
  int64_t ecritures_od() {
    return con().valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'OD'").get<int64_t>();
  }
};

// Amounts are passed as text exactly as a user would type them, which lets the tests send
// unreadable ones. The default date lies within 2027, the year that carries the opening entry.
test::Champs repartition(const std::string& reserve, const std::string& autres,
                         const std::string& dividendes, const std::string& report,
                         const std::string& date = "2027-05-15") {
  return {{"date", date},
          {"reserve_legale", reserve},
          {"autres_reserves", autres},
          {"dividendes", dividendes},
          {"report", report}};
}

// The value of the input `nom` of the page, entities decoded.
std::string valeur_du_champ(const std::string& html, const std::string& nom) {
  const auto pos = html.find("name=\"" + nom + "\" value=\"");
  // A marker instead of an empty string, so a missing input cannot be confused with one that is
  // present but blank.
  if (pos == std::string::npos) return "(absent)";
  // 15 is the fixed part of the searched text: 6 characters for name=" and 9 for " value=". The
  // value ends at the next quote, since quotes inside it are written as entities.
  const auto debut = pos + nom.size() + 15;
  return test::texte_html(html.substr(debut, html.find('"', debut) - debut));
}

// The message shown under the field `nom`, or "" when there is none.
std::string erreur_du_champ(const std::string& html, const std::string& nom) {
  const std::string ouverture = "<span class=\"erreur-champ\" id=\"erreur-" + nom + "\">";
  const auto pos = html.find(ouverture);
  if (pos == std::string::npos) return "";
  const auto debut = pos + ouverture.size();
  // The text stops at the first closing span tag; a message containing angle brackets does not end
  // it early because they are escaped in the page.
  return test::texte_html(html.substr(debut, html.find("</span>", debut) - debut));
}

TEST_F(Affectation, ProposeeSurLaPageDesExercices) {
  auto r = nav.get("/exercices");
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"affectation\"")));  // nothing closed yet
  clore_2026();
  r = nav.get("/exercices");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("Affectation du résultat de Exercice 2026"));
  EXPECT_THAT(test::texte_html(r.corps),
              HasSubstr("<dd class=\"montant\" id=\"resultat-a-affecter\">1 000 000 F"_fr));
  // 10 % of the profit, no more than a fifth of the capital (200 000); the rest carried.
  const std::vector<std::pair<std::string, std::string>> proposees = {
      {"date", "2027-01-01"},
      {"reserve_legale", "100 000"_fr},
      {"autres_reserves", "0"},
      {"dividendes", "0"},
      {"report", "900 000"_fr}};
  for (const auto& [nom, attendu] : proposees) EXPECT_EQ(valeur_du_champ(r.corps, nom), attendu);

  // A reader sees the figures, not the form.
  nav.creer_compte("lea", "lecture-mdp", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lecture-mdp");
  r = lecteur.get("/exercices");
  EXPECT_THAT(r.corps, HasSubstr("id=\"resultat-a-affecter\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("action=\"/exercices/affectation\"")));
  // The amounts add up to the 1 000 000 of profit, so the redirect to "/" comes from the reader's
  // rights and not from a wrong allocation.
  r = lecteur.post("/exercices/affectation", repartition("100000", "0", "0", "900000"));
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(ecritures_od(), 2);
}

TEST_F(Affectation, FormulaireRefuseResteRempli) {
  clore_2026();
  struct Cas {
    test::Champs champs;
    std::string champ;  // the field where the message stands
    std::string message;
  };
  // Apart from the first, the fourth and the empty form, the amounts add up to 1 000 000, so a
  // single rule is broken. The first totals 100 000 + 800 000 = 900 000, hence the gap of -100
  // 000. In the negative case -1 is offset by 900 001, so the sign alone is at fault. 2028-01-01
  // is the first day past the allowed year.
  const std::vector<Cas> cas = {
      {repartition("100 000", "0", "0", "800 000"), "report",
       "L'affectation ne correspond pas au résultat : 900 000 F répartis pour un résultat de "
       "1 000 000 F (écart -100 000 F)."_fr},
      {repartition("20 000", "80 000", "0", "900 000"), "reserve_legale",
       "La réserve légale doit recevoir au moins 100 000 F : 10 % du bénéfice diminué des pertes "
       "antérieures, jusqu'au cinquième du capital."_fr},
      {repartition("300 000", "0", "0", "700 000"), "reserve_legale",
       "La réserve légale ne peut dépasser le cinquième du capital : 200 000 F au plus cette "
       "année. Portez le surplus en autres réserves."_fr},
      {repartition("100 000", "\"><script>alert(1)</script>", "0", "900 000"), "autres_reserves",
       "Montant illisible « \"><script>alert(1)</script> » : saisissez un montant en chiffres, "
       "par exemple 1 500 000."},
      {repartition("100 000", "0", "-1", "900 001"), "dividendes",
       "Le montant ne peut pas être négatif."},
      {repartition("100 000", "0", "0", "900 000", "demain"), "date",
       "Date de décision invalide : attendu AAAA-MM-JJ."},
      {repartition("100 000", "0", "0", "900 000", "2028-01-01"), "date",
       "La décision se passe dans l'exercice « Exercice 2027 », qui porte les à-nouveaux : entre "
       "le 01/01/2027 et le 31/12/2027."},
      {{}, "date", "Indiquez la date de la décision."},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.message);
    auto r = affecter(c.champs);
    test::refuse_au_champ(r, c.champ, c.message);
    // The same message must appear at its field and in the summary at the top; both are read back
    // as plain text before comparing.
    EXPECT_EQ(erreur_du_champ(r.corps, c.champ), c.message);
    EXPECT_EQ(test::resume_erreurs(r.corps), std::vector<std::string>{c.message});
    EXPECT_THAT(r.corps, Not(HasSubstr("<script>alert")));
    // The fields must come back as typed, wrong values included, so the user can correct them
    // without starting again.
    for (const auto& [nom, tape] : c.champs) EXPECT_EQ(valeur_du_champ(r.corps, nom), tape) << nom;
    // One error at a time: even the empty form reports the date and nothing else.
    EXPECT_EQ(compter(r.corps, "class=\"erreur-champ\""), 1);
    EXPECT_EQ(ecritures_od(), 2);
  }

  // An allocation that adds up: a draft entry, and the page names it from then on.
  auto r = affecter(repartition("100 000", "150 000", "400 000", "350 000"));
  ASSERT_EQ(r.statut, 302);
  const int64_t eid =
      con()
          .valeur(
              "SELECT id FROM ecriture WHERE libelle = 'Affectation du résultat — Exercice "
              "2026'")
          .get<int64_t>();
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  // Following the redirect opens the new entry's page, where the flash message is shown.
  EXPECT_EQ(nav.suivre(r).flashes,
            (std::vector<Flash>{{"ok",
                                 "Affectation du résultat enregistrée en brouillard : validez "
                                 "l'écriture une fois la décision des associés prise."}}));
  auto page = nav.get("/exercices");
  // The earlier OD entries are from February and March 2026, so this one is the first piece of May
  // 2027 and takes number 001.
  EXPECT_THAT(page.corps, HasSubstr("<a href=\"/ecritures/" + std::to_string(eid) +
                                    "\">OD-202705-001</a> du 15/05/2027 (brouillard"));
  EXPECT_THAT(page.corps, Not(HasSubstr("action=\"/exercices/affectation\"")));
  // Sent again (a second tab): refused at the top of the form, nothing posted twice.
  r = affecter(repartition("100 000", "150 000", "400 000", "350 000"));
  // The allocation is still a draft at this point, yet it already counts as made and stops a
  // second one.
  EXPECT_EQ(r.statut, 422);
  const auto resume = test::resume_erreurs(r.corps);
  ASSERT_EQ(resume.size(), 1u);
  EXPECT_THAT(resume[0], HasSubstr("Le résultat de « Exercice 2026 » est déjà affecté : écriture "
                                   "OD-202705-001 du 15/05/2027"));
  // Two entries from 2026 plus the one allocation; a repeated posting would make four.
  EXPECT_EQ(ecritures_od(), 3);
}

}  // namespace
