// The journal entry pages through the real server: the list and its filters, the entry
// form (accepted and refused submissions), one entry's page, modification, validation,
// duplication and deletion of drafts, and the drafts that other records protect.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "aujourdhui_fixe.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace {

using test::Champs;
using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Confirmation and refusal texts are compared character for character, accents included, through
// Flash or the error summary, so rewording a message on the server side means changing it here
// too.
const std::string ENREGISTREE = "Écriture enregistrée (brouillard).";
// The same sentence is expected in three places: the error summary of a refused modification, the
// flash of a refused deletion, and the entry's own page.
const std::string PROTEGEE =
    "Écriture rapprochée ou liée à un bulletin de paie : elle ne peut pas être modifiée ni "
    "supprimée.";
// Expected for an entry that is validated and also for an id that does not exist, since both are
// refused at the edit form in the same way.
const std::string NON_MODIFIABLE = "Seules les écritures en brouillard sont modifiables.";

// One line of the entry form, as typed.
struct L {
  // Either the bare number or the number followed by its label, as in "411 Clients"; the tests
  // expect only the number to be stored.
  std::string compte;
  // Amounts stay text so that a test can send what a user could type: "1 180 000", "1000000", or
  // something unreadable such as "12 F". Blank means no amount on that side.
  std::string debit;
  std::string credit;
  // An id, a code, or a code followed by the name. The two optional members come last with
  // defaults, so that a line without them is written with three values, as in {"701", "",
  // "1000000"}.
  std::string tiers = "";
  std::string libelle = "";
};

// Builds the fields in the order a browser would send them: header first, then five fields for
// each line, then the additions of `en_plus`. Names may repeat, so the result is an ordered list
// of pairs and not a map.
Champs formulaire(const std::string& journal, const std::string& date, const std::string& libelle,
                  const std::vector<L>& lignes, const Champs& en_plus = {}) {
  Champs c = {{"journal", journal}, {"date", date}, {"libelle", libelle}};
  // Every line sends its five fields, blank ones too. The server pairs the nth "compte[]" with the
  // nth "debit[]" and so on, so leaving out a blank field would shift the values of the lines
  // after it.
  for (const auto& l : lignes) {
    c.emplace_back("compte[]", l.compte);
    c.emplace_back("tiers[]", l.tiers);
    c.emplace_back("libelle[]", l.libelle);
    c.emplace_back("debit[]", l.debit);
    c.emplace_back("credit[]", l.credit);
  }
  c.insert(c.end(), en_plus.begin(), en_plus.end());
  return c;
}

// The sale of the examples: 1 000 000 excluding VAT, 180 000 of VAT.
std::vector<L> lignes_facture() {
  // Balanced: 1 180 000 of debit against 1 000 000 + 180 000 of credit. One amount is typed
  // without spaces on purpose, so that both ways of writing it are read.
  return {{"411 Clients", "1 180 000", ""}, {"701", "", "1000000"}, {"4431", "", "180 000"}};
}

// The form without the field `nom`.
Champs sans(Champs c, const std::string& nom) {
  // Works on a copy, so the caller's form stays whole and can serve for the next case. Every pair
  // of that name goes, which for a line field would mean the field of all the lines.
  std::erase_if(c, [&](const auto& p) { return p.first == nom; });
  return c;
}

// The form with the field `nom` set to `valeur`.
Champs avec(Champs c, const std::string& nom, const std::string& valeur) {
  // Sets every occurrence of the name: avec(form, "debit[]", "12 F") changes the debit of each
  // line. A name that is not in the form is not added.
  for (auto& [k, v] : c)
    if (k == nom) v = valeur;
  return c;
}

// Today is fixed before the company file is created, so that its fiscal year is 2026.
using test::AujourdhuiFixe;

// Each test gets its own server, company file and browser session. Tests act through the pages
// with `nav` and check the outcome twice: in the response (status, redirect, flashes, HTML) and in
// the database, read through short-lived connections. Rows that no page of this test creates, such
// as third parties or other fiscal years, are written to the database directly.
class Ecritures : public ::testing::Test {
 protected:
  // `nav` can be built from `serveur` only because it is declared after it; the administrator step
  // then runs once all the members exist.
  Ecritures() : nav(serveur) { nav.administrateur(); }

  // Opens a connection on the company file that the server works on. The helpers below take a new
  // one at each call, so a test never reads through a connection left open from an earlier step.
  core::db::Connexion con() { return serveur.dossier.con(); }
  // For queries that yield one integer. MAX(id) on an empty table yields NULL, which does not
  // convert, so ask for it only once a row exists; COUNT(*) is fine on an empty table.
  int64_t nombre(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    return c.valeur(sql, p).get<int64_t>();
  }
  // Empty when no row matches. Callers that use .value() or -> expect the row to be there;
  // .value() throws if it is not, which fails the test with an error.
  std::optional<core::db::Rangee> ligne(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    return c.ligne(sql, p);
  }
  std::vector<core::db::Rangee> lignes(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    return c.lignes(sql, p);
  }
  // The commit belongs here because the connection ends with the call: other connections, the
  // server's included, see only what has been committed.
  void executer(const std::string& sql, const core::db::Params& p = {}) {
    auto c = con();
    c.executer(sql, p);
    c.commit();
  }
  // Adds a third party of type client without going through its page. With `actif` at 0 it exists
  // but is inactive, which the tests use to tell what the lists offer from what the entry form
  // accepts.
  int64_t tiers(const std::string& code, const std::string& nom, int actif = 1) {
    auto c = con();
    c.executer("INSERT INTO tiers (code, type, nom, actif) VALUES (?, 'client', ?, ?)",
               {code, nom, actif});
    // Read on the connection that made the insertion and before anything else is inserted on it,
    // as the last id belongs to that connection.
    const int64_t id = c.dernier_id();
    c.commit();
    return id;
  }
  // Posts the form and returns the response, redirect not followed.
  test::Reponse poster(const std::string& chemin, const Champs& champs,
                       const httplib::Headers& entetes = {}) {
    // Leaving the redirect alone lets a test check Location first; it then calls nav.suivre to
    // obtain the page and its flashes. The extra headers serve to send a Referer.
    return nav.post(chemin, champs, entetes);
  }
  // Posts the fields as the browser sends the entry form: multipart/form-data.
  test::Reponse poster_multipart(const std::string& chemin, const Champs& champs) {
    // The boundary must not occur in any value sent, or the body would be cut in the middle of a
    // field.
    const std::string frontiere = "----frontiere-veraza-7d1f";
    std::string corps;
    // One part per field, in the order of the list. The blank line ends the headers of the part,
    // and the \r\n after the value belongs to the next delimiter, not to the value.
    for (const auto& [nom, valeur] : champs)
      corps += "--" + frontiere + "\r\nContent-Disposition: form-data; name=\"" + nom +
               "\"\r\n\r\n" + valeur + "\r\n";
    // The two dashes after the boundary mark the end of the body.
    corps += "--" + frontiere + "--\r\n";
    return nav.post_brut(chemin, corps, "multipart/form-data; boundary=" + frontiere);
  }
  void valider(int64_t eid) {
    // Following the redirect displays the confirmation flash and so uses it up. Left pending, it
    // would turn up among the flashes of a later step, where ElementsAre expects an exact list.
    nav.suivre(nav.post("/ecritures/" + std::to_string(eid) + "/valider"));
  }
  // A new draft through the form; its id.
  int64_t creer(const Champs& champs) {
    auto r = poster("/ecritures/nouvelle", champs);
    // Matches the plain page of an entry and nothing longer. A form sent with action=nouvelle is
    // redirected to the new-entry form instead, so `creer` would throw for it: use `poster` there.
    static const std::regex motif(R"(^/ecritures/(\d+)$)");
    std::smatch m;
    // Throws rather than returning a wrong id, so that a refused setup step stops the test at
    // once; the text carries the page received, where the reason is displayed.
    if (r.statut != 302 || !std::regex_match(r.location, m, motif))
      throw std::runtime_error("écriture refusée : " + r.location + " " + nav.suivre(r).corps);
    // Uses up the confirmation flash, so that the caller starts with none pending.
    nav.suivre(r);
    return std::stoll(m[1].str());
  }
  int64_t facture(const std::string& libelle = "Facture client Tavrel") {
    // The entry most tests start from: journal VE, 2026-03-10, three lines. Tests count on these
    // values, for instance for the lock date, the piece VE-202603-001 or the three rows in
    // `ligne`.
    return creer(formulaire("VE", "2026-03-10", libelle, lignes_facture()));
  }
  // A fiscal year of another calendar year, open.
  services::rirudu::Exercice autre_exercice(const std::string& annee) {
    // `annee` is the four-digit text, so "2025" gives 2025-01-01 to 2025-12-31. The fiscal year is
    // not made the session's current one; a test that needs this posts to /exercice-courant.
    auto c = con();
    c.executer(
        "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, 'ouvert')",
        {"Exercice " + annee, annee + "-01-01", annee + "-12-31"});
    const int64_t id = c.dernier_id();
    c.commit();
    // The row was just inserted under this id, which is why the optional is dereferenced without a
    // check.
    return *services::rirudu::lire_exercice(c, id);
  }
  // A draft of `exercice` written by the engine directly.
  int64_t brouillard_de(const services::rirudu::Exercice& ex, const std::string& date) {
    // Takes the fiscal year as an argument, so a draft can be put in a year other than the one the
    // session works in. Here amounts are integers, 5000 on each side, not typed text.
    auto c = con();
    return services::rirudu::creer_ecriture(
        c, ex, "OD", date, "", "Écriture ancienne",
        {{"601", 5000, 0, "", std::nullopt}, {"401", 0, 5000, "", std::nullopt}});
  }
  // The entry ids listed by the page, in the order shown.
  static std::vector<int64_t> ids_listes(const std::string& html) {
    // The raw string needs a delimiter of its own: the pattern contains )" and a plain R"( ... )"
    // would end there.
    static const std::regex motif(R"re(data-ecriture="(\d+)")re");
    std::vector<int64_t> ids;
    // The iterator keeps a pointer to the regex and to the text, so both must outlive the loop:
    // the regex is static and `html` belongs to the caller.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), motif);
         it != std::sregex_iterator(); ++it)
      ids.push_back(std::stoll((*it)[1].str()));
    return ids;
  }
  static size_t occurrences(const std::string& texte, const std::string& motif) {
    size_t n = 0;
    // Restarts one character after each match, so overlapping matches would count too ("aa" is
    // found twice in "aaa"). The patterns used here are long pieces of markup that cannot overlap
    // themselves.
    for (auto pos = texte.find(motif); pos != std::string::npos; pos = texte.find(motif, pos + 1))
      ++n;
    return n;
  }

  // Members are built in the order written here and destroyed in reverse. Moving this one below
  // `serveur` would create the company file under the real date, and every 2026 date in the tests
  // would depend on the day they run.
  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

// ---- New entry ----

TEST_F(Ecritures, NouvelleEcriture) {
  const int64_t awa = tiers("C001", "Awa Distribution");
  auto lignes_form = lignes_facture();
  // The third party is given by its id here; the code and the "code name" forms have their own
  // test further down.
  lignes_form[0].tiers = std::to_string(awa);
  // The spaces at both ends must go, while the accents, the dash and the degree sign must come
  // through unchanged.
  lignes_form[0].libelle = "  Facture n°12 — été  ";
  lignes_form.push_back({"", "5 000", ""});  // no account: ignored with its amounts
  lignes_form.push_back({"601", "", ""});    // no amount: dropped by the engine
  // Five lines are sent and three are stored. The 5 000 typed without an account has to be left
  // out of the totals as well: counted, the debit would be 1 185 000 against 1 180 000 and the
  // entry would be refused as unbalanced.
  auto r = poster("/ecritures/nouvelle",
                  formulaire("VE", "2026-03-10", "  Facture client Tavrel ", lignes_form,
                             {{"piece", ""}, {"reference_fne", " FNE-2026-0042 "}}));
  ASSERT_EQ(r.statut, 302);
  // This test creates a single entry, so the highest id is the one the redirect must name.
  const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));

  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", ENREGISTREE}));
  // The piece was sent blank, so it is numbered: the journal, the year and month of the entry,
  // then a three-digit sequence starting at 001.
  EXPECT_THAT(page.corps, HasSubstr("VE-202603-001"));
  EXPECT_THAT(page.corps, HasSubstr("1 180 000"_fr));
  EXPECT_THAT(page.corps, HasSubstr("Awa Distribution"));
  // The title of account 4431 was never typed in the form, so the page has to take it from the
  // chart of accounts.
  EXPECT_THAT(page.corps, HasSubstr("TVA facturée sur ventes"));

  auto e = ligne("SELECT * FROM ecriture WHERE id = ?", {eid});
  EXPECT_EQ((*e)["journal_code"], "VE");
  EXPECT_EQ((*e)["date"], "2026-03-10");
  EXPECT_EQ((*e)["piece"], "VE-202603-001");
  EXPECT_EQ((*e)["libelle"], "Facture client Tavrel");
  EXPECT_EQ((*e)["reference_fne"], "FNE-2026-0042");
  EXPECT_EQ((*e)["statut"], "brouillard");
  // Sorted by id, the rows come in the order they were inserted, which must be the order of the
  // form.
  const auto ls = lignes(
      "SELECT compte, tiers_id, libelle, debit, credit FROM ligne WHERE ecriture_id = ? "
      "ORDER BY id",
      {eid});
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0]["compte"], "411");
  EXPECT_EQ(ls[0]["tiers_id"], awa);
  EXPECT_EQ(ls[0]["libelle"], "Facture n°12 — été");
  EXPECT_EQ(ls[0]["debit"], 1180000);
  EXPECT_EQ(ls[1]["compte"], "701");
  // A blank third party is stored as NULL, not as 0 or as empty text.
  EXPECT_TRUE(ls[1]["tiers_id"].is_null());
  EXPECT_EQ(ls[1]["credit"], 1000000);
  EXPECT_EQ(ls[2]["compte"], "4431");
  EXPECT_EQ(ls[2]["credit"], 180000);
  EXPECT_EQ(ligne("SELECT action FROM audit ORDER BY id DESC LIMIT 1").value()["action"],
            "ecriture_creee");
}

// The journal selected and the date shown by an entry form, and the field that has the
// focus when it opens ("" when none is marked).
struct EnteteFormulaire {
  std::string journal;
  std::string date;
  std::string focus;
  // Compares the three fields, so one EXPECT_EQ checks the whole state in which the form opens.
  bool operator==(const EnteteFormulaire&) const = default;
};
// GoogleTest finds this operator through the type's namespace and uses it to print readable values
// on a failure instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const EnteteFormulaire& e) {
  return os << "{journal " << e.journal << ", date " << e.date << ", focus " << e.focus << "}";
}

// Reads the state from the HTML as a browser would apply it. What is not found stays an empty
// string, which is how the tests express "no journal selected" or "no focus".
EnteteFormulaire entete_formulaire(const std::string& html) {
  static const std::regex choisi(R"re(<option value="([^"]*)" selected>)re");
  static const std::regex date(R"re(name="date" value="([^"]*)")re");
  static const std::regex focus(R"re(name="(journal|date)"[^>]* autofocus)re");
  EnteteFormulaire e;
  // Narrows the search to the journal's own select, since another select of the page could hold a
  // selected option too. On a page without this field `substr` throws, which fails the test rather
  // than comparing blanks.
  const auto debut = html.find("name=\"journal\"");
  const auto fin = html.find("</select>", debut);
  const std::string journaux = html.substr(debut, fin - debut);
  std::smatch m;
  // The attribute is escaped in the page: the journal "B&Q 2" is written with &amp; there, so it
  // is decoded before the comparison.
  if (std::regex_search(journaux, m, choisi)) e.journal = test::texte_html(m[1].str());
  if (std::regex_search(html, m, date)) e.date = m[1].str();
  // [^>]* keeps the match inside one tag, so an autofocus on a later field is not taken for that
  // of the journal or the date.
  if (std::regex_search(html, m, focus)) e.focus = m[1].str();
  return e;
}

// « Enregistrer et saisir la suivante » comes back to a new form on the journal and the date
// of the entry just saved, the focus on the date, and the confirmation names the piece. The
// button is a plain submit button: it works without JavaScript, as the browser posts it.
TEST_F(Ecritures, EnregistrerEtSaisirLaSuivante) {
  // The value of the submit button travels as an ordinary field, "action", beside those of the
  // form.
  const Champs premiere =
      formulaire("VE", "2026-03-10", "Première", lignes_facture(), {{"action", "nouvelle"}});
  auto r = poster_multipart("/ecritures/nouvelle", premiere);
  ASSERT_EQ(r.statut, 302);
  // The journal and date of the next form travel in the URL, so the new form needs no state kept
  // elsewhere. The next test covers what this query may contain.
  EXPECT_EQ(r.location, "/ecritures/nouvelle?journal=VE&date=2026-03-10");
  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "VE-202603-001 enregistrée (brouillard)."}));
  EXPECT_EQ(entete_formulaire(page.corps), (EnteteFormulaire{"VE", "2026-03-10", "date"}));
  EXPECT_THAT(page.corps, HasSubstr("<form method=\"post\" action=\"/ecritures/nouvelle\""));
  EXPECT_THAT(page.corps, HasSubstr("name=\"libelle\" value=\"\""));

  // A typed piece is kept (trimmed) and named; the automatic numbering goes on after it.
  page = nav.suivre(poster("/ecritures/nouvelle",
                           formulaire("VE", "2026-03-11", "Deuxième", lignes_facture(),
                                      {{"piece", "  VE-202603-12 "}, {"action", "nouvelle"}})));
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "VE-202603-12 enregistrée (brouillard)."}));
  EXPECT_EQ(entete_formulaire(page.corps), (EnteteFormulaire{"VE", "2026-03-11", "date"}));
  // Sent without the action field, so this one is redirected to its own page, which is what
  // `creer` requires.
  creer(formulaire("VE", "2026-03-12", "Troisième", lignes_facture()));
  EXPECT_EQ(lignes("SELECT piece FROM ecriture ORDER BY id").size(), 3u);
  EXPECT_EQ(ligne("SELECT piece FROM ecriture WHERE libelle = 'Deuxième'").value()["piece"],
            "VE-202603-12");
  // The sequence resumes from the highest number of the month, the one typed by hand included:
  // after 12 comes 13, written with three digits even though the typed piece had only two.
  EXPECT_EQ(ligne("SELECT piece FROM ecriture WHERE libelle = 'Troisième'").value()["piece"],
            "VE-202603-013");

  // Refused, it writes nothing and comes back to the form as typed, with the message.
  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture");
  // `avec` puts "12 F" in the debit of all three lines; the message expected is the one for the
  // first line.
  page = poster("/ecritures/nouvelle", avec(premiere, "debit[]", "12 F"));
  test::refuse_au_champ(page, "ligne-1-debit",
                        "Ligne 1 : montant illisible « 12 F ». Saisissez des chiffres, "
                        "par exemple 1 250 000.");
  EXPECT_THAT(page.corps, HasSubstr("value=\"12 F\""));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant);
}

// What the query of the new-entry form may keep: a journal of the file and a calendar day,
// brought inside the current year (2026, today being 2026-03-15); anything else is left out.
TEST_F(Ecritures, JournalEtDateRepris) {
  // The focus goes to the first field still to be filled in: the date when the journal was kept,
  // the journal otherwise, even if the date was kept. A readable day outside the year moves to the
  // nearest bound (2031-05-05 gives 2026-12-31, 2019-05-05 gives 2026-01-01), while 2026-02-30 is
  // no day and gives today. Journal codes are trimmed but compared with their case: "ve" is not
  // VE.
  const std::vector<std::pair<std::string, EnteteFormulaire>> cas = {
      {"", {"", "2026-03-15", "journal"}},
      {"?journal=AC&date=2026-02-01", {"AC", "2026-02-01", "date"}},
      {"?journal=%20OD%20", {"OD", "2026-03-15", "date"}},
      {"?date=2026-06-30", {"", "2026-06-30", "journal"}},
      {"?journal=ZZ&date=2026-02-30", {"", "2026-03-15", "journal"}},
      {"?journal=VE&date=2031-05-05", {"VE", "2026-12-31", "date"}},
      {"?journal=VE&date=2019-05-05", {"VE", "2026-01-01", "date"}},
      {"?journal=%3Cb%3E&date=%22%3E%3Cb%3E", {"", "2026-03-15", "journal"}},
      {"?journal=ve&date=10%2F03%2F2026", {"", "2026-03-15", "journal"}},
      {"?journal=B%26Q%202&date=2026-04-01", {"B&Q 2", "2026-04-01", "date"}},
      {"?journal=" + std::string(3000, 'V') + "&date=2026-04-01" + std::string(3000, '1'),
       {"", "2026-03-15", "journal"}},
  };
  // Has to exist before the first request. Its code holds an ampersand and a space, so it must
  // survive URL decoding on the way in and HTML escaping on the way out.
  executer("INSERT INTO journal (code, libelle, type) VALUES ('B&Q 2', 'Banque 2', 'tresorerie')");
  for (const auto& [requete, attendu] : cas) {
    SCOPED_TRACE(requete);
    auto page = nav.get("/ecritures/nouvelle" + requete);
    ASSERT_EQ(page.statut, 200);
    EXPECT_EQ(entete_formulaire(page.corps), attendu);
    // The query with %3Cb%3E decodes to a <b> tag, which must not reach the page as markup.
    EXPECT_THAT(page.corps, Not(HasSubstr("<b>")));
  }
  // A draft opens on its own journal: the focus goes to the date, and there is no next entry.
  const int64_t eid = facture();
  auto page = nav.get("/ecritures/" + std::to_string(eid) + "/modifier");
  EXPECT_EQ(entete_formulaire(page.corps), (EnteteFormulaire{"VE", "2026-03-10", "date"}));
  EXPECT_THAT(page.corps, Not(HasSubstr("name=\"action\"")));
}

// Lines holding the same values (blank third parties, equal amounts, equal labels) keep
// their positions whichever way the form is encoded.
TEST_F(Ecritures, LignesAuxValeursRepetees) {
  // Three debits of 1 000 against one credit of 3 000. The equal amounts and labels would show up
  // any mix-up between lines if fields were grouped by value or blanks were dropped.
  const std::vector<L> ls = {{"601", "1 000", "", "", "Même libellé"},
                             {"602", "1 000", "", "", ""},
                             {"604", "1 000", "", "", "Même libellé"},
                             {"401", "", "3 000", "", ""}};
  for (const bool multipart : {false, true}) {
    SCOPED_TRACE(multipart ? "multipart" : "urlencoded");
    const Champs champs = formulaire("AC", "2026-03-05", "Achats divers", ls);
    auto r = multipart ? poster_multipart("/ecritures/nouvelle", champs)
                       : poster("/ecritures/nouvelle", champs);
    ASSERT_EQ(r.statut, 302);
    nav.suivre(r);
    const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
    // Turned into JSON to be compared in one go with the literal below; the order of the keys in
    // an object does not matter, that of the rows does. A blank amount is expected as 0, not as
    // null.
    const auto stockees = nlohmann::json(
        lignes("SELECT compte, libelle, debit, credit FROM ligne WHERE ecriture_id = ? ORDER BY id",
               {eid}));
    EXPECT_EQ(stockees, nlohmann::json::parse(R"([
      {"compte": "601", "libelle": "Même libellé", "debit": 1000, "credit": 0},
      {"compte": "602", "libelle": "", "debit": 1000, "credit": 0},
      {"compte": "604", "libelle": "Même libellé", "debit": 1000, "credit": 0},
      {"compte": "401", "libelle": "", "debit": 0, "credit": 3000}])"));
  }
}

TEST_F(Ecritures, FormulaireVide) {
  // One active and one inactive third party: the first must be offered once, the second not at
  // all.
  tiers("C001", "Awa Distribution");
  tiers("C002", "Ancien client", 0);
  auto page = nav.get("/ecritures/nouvelle");
  ASSERT_EQ(page.statut, 200);
  // Lines usable without JavaScript, each with the five parallel fields.
  for (const std::string_view champ : {"compte[]", "tiers[]", "libelle[]", "debit[]", "credit[]"})
    EXPECT_EQ(occurrences(page.corps, "name=\"" + std::string(champ) + "\""), 5u) << champ;
  EXPECT_THAT(page.corps, HasSubstr("<option value=\"411 Clients\">"));
  // The account field is a text input tied to a shared list of suggestions, so a bare number can
  // be typed as well as a suggestion picked.
  EXPECT_THAT(page.corps, HasSubstr("list=\"liste-comptes\""));
  // The third parties once for the page, searchable by code and name.
  EXPECT_EQ(occurrences(page.corps, "<option value=\"C001 Awa Distribution\">"), 1u);
  EXPECT_EQ(occurrences(page.corps, "list=\"liste-tiers\""), 5u);
  EXPECT_THAT(page.corps, Not(HasSubstr("Ancien client")));
  // The date offered is today's, as fixed by the fixture.
  EXPECT_THAT(page.corps, HasSubstr("name=\"date\" value=\"2026-03-15\""));
  EXPECT_THAT(page.corps, HasSubstr("<option value=\"VE\">VE — "));
  EXPECT_THAT(page.corps, HasSubstr("name=\"action\" value=\"nouvelle\""));
  // The page's script and stylesheet must really be served.
  EXPECT_EQ(nav.get("/static/saisie.js").statut, 200);
  EXPECT_EQ(nav.get("/static/saisie.css").statut, 200);
}

TEST_F(Ecritures, SaisiesRefusees) {
  const int64_t awa = tiers("C001", "Awa Distribution");
  // A form that would be accepted as it stands, so each case below differs from it by one fault
  // and the message can only come from that fault.
  const Champs bon = formulaire("VE", "2026-03-10", "Marqueur-refus", lignes_facture());
  auto ligne_modifiee = [&](size_t n, auto&& changer) {
    auto ls = lignes_facture();
    changer(ls[n]);
    return formulaire("VE", "2026-03-10", "Marqueur-refus", ls);
  };
  const std::string lisible = "Saisissez des chiffres, par exemple 1 250 000.";
  struct Cas {
    std::string quoi;
    Champs champs;
    std::string message;
    std::string champ = "";  // the field the message stands next to ("": the form)
  };
  // Cases with a fourth value must also show their message beside that field; the others concern
  // the entry as a whole or name the account, and appear in the summary alone. In the unbalanced
  // case the credits are 1 000 000 + 179 999 = 1 179 999 against 1 180 000 of debit. The unknown
  // id is awa + 100, well above the only third party created.
  const std::vector<Cas> cas = {
      {"montant en lettres", ligne_modifiee(0, [](L& l) { l.debit = "12 F"; }),
       "Ligne 1 : montant illisible « 12 F ». " + lisible, "ligne-1-debit"},
      {"points de milliers", ligne_modifiee(1, [](L& l) { l.credit = "1.250.000"; }),
       "Ligne 2 : montant illisible « 1.250.000 ». " + lisible, "ligne-2-credit"},
      {"tiers sans ce code", ligne_modifiee(0, [](L& l) { l.tiers = "abc"; }),
       "Ligne 1 : tiers inconnu « abc » : choisissez-le dans la liste.", "ligne-1-tiers"},
      {"tiers décimal", ligne_modifiee(2, [](L& l) { l.tiers = "1.5"; }),
       "Ligne 3 : tiers inconnu « 1.5 » : choisissez-le dans la liste.", "ligne-3-tiers"},
      {"nom de tiers sans code", ligne_modifiee(0, [](L& l) { l.tiers = "Awa Distribution"; }),
       "Ligne 1 : tiers inconnu « Awa Distribution » : choisissez-le dans la liste.",
       "ligne-1-tiers"},
      {"tiers inconnu", ligne_modifiee(0, [&](L& l) { l.tiers = std::to_string(awa + 100); }),
       "Tiers inconnu (n°" + std::to_string(awa + 100) + ") sur la ligne du compte 411."},
      {"sans journal", sans(bon, "journal"), "Le journal est obligatoire.", "journal"},
      {"journal blanc", avec(bon, "journal", "  "), "Le journal est obligatoire.", "journal"},
      {"sans date", sans(bon, "date"), "La date est obligatoire.", "date"},
      {"date impossible", avec(bon, "date", "2026-02-30"),
       "Date invalide « 2026-02-30 » : attendu AAAA-MM-JJ.", "date"},
      {"date à la française", avec(bon, "date", "10/03/2026"),
       "Date invalide « 10/03/2026 » : attendu AAAA-MM-JJ.", "date"},
      {"sans libellé", sans(bon, "libelle"), "Le libellé est obligatoire.", "libelle"},
      {"libellé blanc", avec(bon, "libelle", "   "), "Le libellé est obligatoire.", "libelle"},
      {"journal inexistant", avec(bon, "journal", "ZZ"), "Journal inconnu : ZZ"},
      {"date hors exercice", avec(bon, "date", "2025-12-31"),
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {"compte inexistant", ligne_modifiee(1, [](L& l) { l.compte = "709999 Ventes"; }),
       "Compte inexistant : 709999. Créez-le d'abord dans le plan comptable."},
      {"intitulé sans numéro", ligne_modifiee(1, [](L& l) { l.compte = "Ventes"; }),
       "Compte inexistant : Ventes. Créez-le d'abord dans le plan comptable."},
      {"déséquilibre", ligne_modifiee(2, [](L& l) { l.credit = "179 999"; }),
       "Écriture déséquilibrée : débit 1 180 000 ≠ crédit 1 179 999."_fr},
      {"une seule ligne", formulaire("VE", "2026-03-10", "Marqueur-refus", {{"411", "100", ""}}),
       "Une écriture doit comporter au moins deux lignes mouvementées."},
      {"aucune ligne", formulaire("VE", "2026-03-10", "Marqueur-refus", {}),
       "Une écriture doit comporter au moins deux lignes mouvementées."},
  };
  // The cases share one company file. As each must leave it untouched, the counts at the end of
  // the loop stay at zero, and a case that did write something would make the following ones fail
  // as well.
  for (const auto& c : cas) {
    SCOPED_TRACE(c.quoi);
    auto r = poster("/ecritures/nouvelle", c.champs);
    // A refusal answers directly with the form instead of redirecting, which is how the typed
    // values can come back.
    EXPECT_EQ(r.statut, 422);
    EXPECT_THAT(test::resume_erreurs(r.corps), ElementsAre(c.message));
    if (!c.champ.empty()) test::refuse_au_champ(r, c.champ, c.message);
    // The form comes back with every value typed, all its lines included; nothing was written.
    EXPECT_THAT(r.corps, HasSubstr("<form method=\"post\" action=\"/ecritures/nouvelle\""));
    for (const auto& [nom, valeur] : c.champs) {
      // Blank or all-space values have nothing to look for in the page.
      if (valeur.find_first_not_of(' ') == std::string::npos) continue;
      // The journal is a select, so its value shows as the selected option. A journal that is
      // blank or unknown has no option to select and is not looked for.
      if (nom == "journal" && valeur == "VE") {
        EXPECT_THAT(r.corps, HasSubstr("<option value=\"VE\" selected>"));
      } else if (nom != "journal") {
        EXPECT_THAT(r.corps, HasSubstr("name=\"" + nom + "\" value=\"" + valeur + "\""))
            << nom;
      }
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne"), 0);
    // The audit trail must not keep a trace of an entry that was refused.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'ecriture_creee'"), 0);
  }
}

TEST_F(Ecritures, PeriodeVerrouillee) {
  {
    // The inner block closes the connection before the server is asked to work on the same file.
    auto c = con();
    core::db::set_param(c, "date_verrou", "2026-02-28");
    c.commit();
  }
  // The lock date itself is inside the locked period: 28 February is refused, 1 March is the first
  // day accepted.
  auto r = poster("/ecritures/nouvelle",
                  formulaire("VE", "2026-02-28", "Fin février", lignes_facture()));
  EXPECT_EQ(r.statut, 422);
  EXPECT_THAT(test::resume_erreurs(r.corps),
              ElementsAre("Période verrouillée jusqu'au 28/02/2026 : saisie impossible avant "
                          "cette date (Paramètres → Verrouillage de période)."));
  EXPECT_THAT(r.corps, HasSubstr("name=\"libelle\" value=\"Fin février\""));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  creer(formulaire("VE", "2026-03-01", "Début mars", lignes_facture()));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
}

TEST_F(Ecritures, DeuxCentsLignes) {
  // 199 debits of 1 000 and a single credit of 199 000 make 200 balanced lines. The numbered
  // labels let the test detect a lost or displaced line.
  std::vector<L> ls;
  for (int i = 0; i < 199; ++i)
    ls.push_back({"601", "1 000", "", "", "Article " + std::to_string(i + 1)});
  ls.push_back({"401 Fournisseurs", "", "199 000"});
  // Both encodings: an urlencoded body of this size (well above 8 KiB, every amount repeated)
  // keeps all its fields, in order.
  for (const bool multipart : {true, false}) {
    SCOPED_TRACE(multipart ? "multipart" : "urlencoded");
    const auto champs = formulaire("AC", "2026-03-02", "Gros achat", ls);
    auto r = multipart ? poster_multipart("/ecritures/nouvelle", champs)
                       : nav.post("/ecritures/nouvelle", champs);
    // On failure the page reached is printed, as it holds the reason for the refusal.
    ASSERT_EQ(r.statut, 302) << nav.suivre(r).corps;
    const int64_t eid = nombre("SELECT MAX(id) FROM ecriture");
    EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
    const auto stockees =
        lignes("SELECT compte, libelle, debit, credit FROM ligne WHERE ecriture_id = ? ORDER BY id",
               {eid});
    ASSERT_EQ(stockees.size(), 200u);
    EXPECT_EQ(stockees[0]["libelle"], "Article 1");
    // Numbering starts at 1 and indexes at 0, so index 198 holds "Article 199", the last debit,
    // and index 199 the credit.
    EXPECT_EQ(stockees[198]["libelle"], "Article 199");
    EXPECT_EQ(stockees[198]["debit"], 1000);
    EXPECT_EQ(stockees[199]["compte"], "401");
    EXPECT_EQ(stockees[199]["credit"], 199000);

    auto vue = nav.get("/ecritures/" + std::to_string(eid));
    EXPECT_EQ(occurrences(vue.corps, "<td><code>601</code></td>"), 199u);
    EXPECT_THAT(vue.corps, HasSubstr("199 000"_fr));
    auto modif = nav.get("/ecritures/" + std::to_string(eid) + "/modifier");
    EXPECT_EQ(occurrences(modif.corps, "name=\"compte[]\""), 202u);  // 200 stored, 2 empty
  }
}

TEST_F(Ecritures, TextesEchappesEtStockesTelsQueSaisis) {
  // Holds every character that HTML treats specially: double quote, angle brackets, ampersand and
  // apostrophe.
  const std::string libelle = "Facture \"Kouamé\" <b>gras</b> & l'été";
  const std::string libelle_ligne = "<script>alert('x')</script>";
  tiers("C009", "O'Neil <SARL>");
  auto ls = lignes_facture();
  ls[0].libelle = libelle_ligne;
  const int64_t eid = creer(formulaire("VE", "2026-03-10", libelle, ls));
  // The database keeps the text exactly as typed. Escaping is done when a page is written; stored
  // escaped, the text would be escaped a second time on display.
  EXPECT_EQ(ligne("SELECT libelle FROM ecriture WHERE id = ?", {eid}).value()["libelle"], libelle);
  EXPECT_EQ(ligne("SELECT libelle FROM ligne WHERE compte = '411'").value()["libelle"],
            libelle_ligne);

  const std::string echappe = "Facture &quot;Kouamé&quot; &lt;b&gt;gras&lt;/b&gt; &amp; l&apos;été";
  // The three pages that show the label: the list, the entry's page, and the edit form, where it
  // sits inside an attribute and an unescaped quote would cut it short.
  for (const std::string& chemin :
       std::vector<std::string>{"/ecritures", "/ecritures/" + std::to_string(eid),
                                "/ecritures/" + std::to_string(eid) + "/modifier"}) {
    SCOPED_TRACE(chemin);
    auto page = nav.get(chemin);
    EXPECT_THAT(page.corps, HasSubstr(echappe));
    EXPECT_THAT(page.corps, Not(HasSubstr("<b>gras</b>")));
    // Looks for the start of the typed script only, as the page may have script tags of its own.
    EXPECT_THAT(page.corps, Not(HasSubstr("<script>alert")));
  }
  // The third party's name goes through another path, the suggestion list of the entry form, so it
  // is checked there.
  EXPECT_THAT(nav.get("/ecritures/nouvelle").corps, HasSubstr("O&apos;Neil &lt;SARL&gt;"));
}

// ---- List ----

TEST_F(Ecritures, ListeEtFiltres) {
  const int64_t vente = facture("Facture client Tavrel");
  // Created after the sale and dated two days later, with a piece of its own that the text search
  // must find.
  const int64_t achat =
      creer(formulaire("AC", "2026-03-12", "Achat fournitures",
                       {{"601", "50 000", ""}, {"401", "", "50 000"}}, {{"piece", "FAC-77"}}));
  // The label holds a literal percent sign and no other entry has one, which makes the wildcard
  // cases below meaningful.
  const int64_t validee = creer(formulaire("VE", "2026-03-01", "Vente comptoir 100%",
                                           {{"571", "20 000", ""}, {"701", "", "20 000"}}));
  valider(validee);
  // Neither an entry without lines nor an entry of another year is listed.
  executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) "
      "VALUES (1, 'VE', '2026-03-20', 'VIDE', 'Sans lignes')");
  // Dated 2025 in a fiscal year of its own, so the unfiltered list, bound to the current year,
  // must leave it out.
  brouillard_de(autre_exercice("2025"), "2025-06-30");

  struct Cas {
    std::string requete;
    std::vector<int64_t> ids;
  };
  // The order is by date, latest first: 12, 10 then 1 March, which is not the order of creation.
  // The search ignores case and outer spaces and looks at the piece as well as the label. A typed
  // % or _ is plain text: "%" finds only the label that contains one and "_" finds nothing, where
  // SQL wildcards would match every entry. An unknown journal or status gives an empty list, not
  // an error.
  const std::vector<Cas> cas = {
      {"", {achat, vente, validee}},
      {"?journal=VE", {vente, validee}},
      {"?journal=AC", {achat}},
      {"?statut=valide", {validee}},
      {"?statut=brouillard", {achat, vente}},
      {"?journal=VE&statut=brouillard", {vente}},
      {"?q=tavrel", {vente}},
      {"?q=%20%20TAVREL%20", {vente}},
      {"?q=fac-7", {achat}},
      {"?q=100%25", {validee}},
      {"?q=%25", {validee}},
      {"?q=_", {}},
      {"?journal=ZZ", {}},
      {"?statut=n%27importe", {}},
      {"?q=%3Cscript%3E", {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    auto page = nav.get("/ecritures" + c.requete);
    ASSERT_EQ(page.statut, 200);
    EXPECT_EQ(ids_listes(page.corps), c.ids);
  }
  auto tout = nav.get("/ecritures");
  EXPECT_THAT(tout.corps, HasSubstr("1 180 000"_fr));
  EXPECT_THAT(tout.corps, Not(HasSubstr("Sans lignes")));
  EXPECT_THAT(nav.get("/ecritures?journal=ZZ").corps, HasSubstr("Aucune écriture ne correspond"));
  // The query decodes to "><b>. Put back in the search field unescaped, it would close the
  // attribute and the tag.
  auto filtre = nav.get("/ecritures?q=%22%3E%3Cb%3E");
  EXPECT_THAT(filtre.corps, HasSubstr("value=\"&quot;&gt;&lt;b&gt;\""));
}

TEST_F(Ecritures, ListeParPagesDeCinquante) {
  {
    // One connection and one commit for all the rows, which is much quicker than creating 501
    // entries through the form.
    auto c = con();
    // In a new file the ids run from 1 to 501, so the expected pages can be written as plain
    // numbers. 501 entries are ten pages of 50 and one page of a single entry.
    for (int i = 0; i < 501; ++i) {
      // The first one is the oldest.
      const std::string date = i == 0 ? "2026-01-01" : "2026-02-01";
      c.executer(
          "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) "
          "VALUES (1, 'OD', ?, '', 'Lot')",
          {date});
      const int64_t id = c.dernier_id();
      c.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '601', 10, 0)",
                 {id});
      c.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '401', 0, 10)",
                 {id});
    }
    c.commit();
  }
  struct Cas {
    std::string requete;
    size_t nb;
    int64_t premier, dernier;
  };
  // All entries but the first share a date, so the id decides between them, highest first: page 1
  // runs from 501 to 452 and page 2 from 451 to 402. Entry 1, the only one dated January, comes
  // last on page 11. A page that is not a number counts as the first.
  const std::vector<Cas> cas = {
      {"", 50, 501, 452},
      {"?page=2", 50, 451, 402},
      {"?page=11", 1, 1, 1},       // the oldest one is on the last page
      {"?page=999", 1, 1, 1},      // beyond the last page: the last page
      {"?page=0", 50, 501, 452},   // below the first: the first
      {"?page=abc", 50, 501, 452},
      {"?page=-3", 50, 501, 452},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    const auto page = nav.get("/ecritures" + c.requete);
    ASSERT_EQ(page.statut, 200);
    const auto ids = ids_listes(page.corps);
    // A fatal assertion, because front() and back() on an empty list would be undefined behaviour.
    ASSERT_EQ(ids.size(), c.nb);
    EXPECT_EQ(ids.front(), c.premier);
    EXPECT_EQ(ids.back(), c.dernier);
  }
  const auto premiere = nav.get("/ecritures?journal=OD");
  EXPECT_THAT(premiere.corps, HasSubstr("501 écriture(s) — page 1 sur 11."));
  // The page links must carry the active filter, or page 2 would show another list than page 1.
  EXPECT_THAT(premiere.corps, HasSubstr("href=\"/ecritures?journal=OD&amp;page=2\""));
  EXPECT_THAT(premiere.corps, Not(HasSubstr("rel=\"prev\"")));
}

TEST_F(Ecritures, FiltresDeDateCompteEtMontant) {
  // The two entries differ by date, accounts, amount and label, so each filter can separate one
  // from the other.
  const int64_t janvier = creer(formulaire("AC", "2026-01-15", "Achat Société Générale",
                                           {{"601", "150 000", ""}, {"401", "", "150 000"}}));
  const int64_t mars = creer(formulaire("VE", "2026-03-10", "Vente Koné",
                                        {{"411", "72 500", ""}, {"701", "", "72 500"}}));
  struct Cas {
    std::string requete;
    std::vector<int64_t> ids;
  };
  // Both bounds are inclusive: from 2026-01-15 to 2026-03-10 gives both entries. An account filter
  // is a prefix: 41 matches 411 only, 4 matches 411 and 401. The amount may have spaces and a
  // final F, which the entry form itself refuses. The text search also ignores accents: "societe"
  // finds "Société".
  const std::vector<Cas> cas = {
      {"?du=2026-02-01", {mars}},
      {"?au=2026-02-01", {janvier}},
      {"?du=2026-01-15&au=2026-03-10", {mars, janvier}},
      {"?compte=41", {mars}},
      {"?compte=4", {mars, janvier}},
      {"?montant=150000", {janvier}},
      {"?montant=150%20000", {janvier}},
      {"?montant=72%20500%20F", {mars}},
      {"?q=societe", {janvier}},
      {"?q=KONE", {mars}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    const auto page = nav.get("/ecritures" + c.requete);
    ASSERT_EQ(page.statut, 200);
    EXPECT_EQ(ids_listes(page.corps), c.ids);
  }
  // A filter that cannot be read lists nothing and says why at its field, the form kept.
  const std::vector<std::pair<std::string, std::string>> refus = {
      {"?du=2026-02-30", "Date invalide : choisissez un jour du calendrier."},
      {"?au=hier", "Date invalide : choisissez un jour du calendrier."},
      {"?du=2026-03-01&au=2026-02-01", "La date de fin précède la date de début."},
      {"?compte=41x", "Compte invalide : tapez son numéro ou son début (ex. 411)."},
      {"?montant=12,5", "Montant invalide : tapez-le en chiffres (ex. 150 000)."},
  };
  for (const auto& [requete, message] : refus) {
    SCOPED_TRACE(requete);
    const auto page = nav.get("/ecritures" + requete);
    // A filter that cannot be read is still an ordinary page with status 200, unlike a refused
    // entry form, which answers 422.
    ASSERT_EQ(page.statut, 200);
    EXPECT_THAT(ids_listes(page.corps), IsEmpty());
    EXPECT_THAT(page.corps, HasSubstr(message));
    EXPECT_THAT(page.corps, HasSubstr("aria-invalid=\"true\""));
  }
  EXPECT_THAT(nav.get("/ecritures?compte=41x").corps, HasSubstr("value=\"41x\""));
}

TEST_F(Ecritures, ValidationDeLaSelection) {
  // Covers every outcome in a single submission: two drafts to validate, one of them sent twice,
  // one already validated, one id foreign to this file, one unreadable id, and one draft left
  // unticked that must not move.
  const int64_t a = facture("Facture A");
  const int64_t b = facture("Facture B");
  const int64_t deja = facture("Facture déjà validée");
  valider(deja);
  const int64_t reste = facture("Facture non cochée");
  // An entry of another company file: its id does not name an entry of this one.
  ASSERT_EQ(core::db::creer_dossier("Autre société"), "autre_société.db");
  int64_t ailleurs = 0;
  {
    auto autre = serveur.dossier.con("autre_société.db");
    // This file holds four entries. Nine in the other one take its last id past them all, so that
    // id cannot happen to name an entry here; the assertion below guards this.
    for (int i = 0; i < 9; ++i)
      autre.executer("INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES "
                     "((SELECT max(id) FROM exercice), 'OD', '2026-01-01', 'Ailleurs')");
    ailleurs = autre.dernier_id();
    autre.commit();
  }
  ASSERT_GT(ailleurs, reste);

  // Six ids are sent. The repeated one counts once, so two entries are validated and three are
  // reported with their reason, each problem leaving the valid ones to go through.
  const auto r = nav.suivre(nav.post(
      "/ecritures/valider-selection",
      {{"ids[]", std::to_string(a)}, {"ids[]", std::to_string(b)}, {"ids[]", std::to_string(deja)},
       {"ids[]", std::to_string(ailleurs)}, {"ids[]", "x1"}, {"ids[]", std::to_string(a)}}));
  EXPECT_THAT(r.flashes,
              ElementsAre(Flash{"ok", "2 écriture(s) validée(s)."},
                          Flash{"err", "3 écriture(s) non validée(s) : « x1 » : identifiant "
                                       "illisible ; n°" + std::to_string(deja) +
                                       " : déjà validée ; n°" + std::to_string(ailleurs) +
                                       " : introuvable dans ce dossier."}));
  const auto statuts = lignes("SELECT id, statut FROM ecriture ORDER BY id");
  for (const auto& e : statuts) {
    const int64_t id = e["id"].get<int64_t>();
    // Everything is validated except the draft that was not ticked.
    EXPECT_EQ(e["statut"], id == reste ? "brouillard" : "valide") << id;
  }
  {
    auto autre = serveur.dossier.con("autre_société.db");
    // The file is chosen by the session, not by the id, so the entry of the same number in the
    // other company must be untouched.
    EXPECT_EQ(autre.valeur("SELECT statut FROM ecriture WHERE id = ?", {ailleurs}), "brouillard");
  }
  // A selection leaves one audit row for the whole batch. The earlier single validation is
  // recorded under another action, 'ecriture_validee', and does not count here.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'ecritures_validees'"), 1);

  // Sent without any field, as when no box is ticked.
  EXPECT_THAT(nav.suivre(nav.post("/ecritures/valider-selection")).flashes,
              ElementsAre(Flash{"err", "Aucune écriture sélectionnée : cochez les brouillards à "
                                       "valider."}));
}

TEST_F(Ecritures, ValidationDeToutLeFiltre) {
  // Two drafts in journal VE and one in AC: validating the VE filter must leave the AC draft
  // alone.
  const int64_t vente = facture("Vente Tavrel");
  const int64_t achat = creer(formulaire("AC", "2026-03-12", "Achat fournitures",
                                         {{"601", "50 000", ""}, {"401", "", "50 000"}}));
  const int64_t vente2 = facture("Vente Koné");
  // The list offers the filter's drafts with their count.
  const auto liste = nav.get("/ecritures?journal=VE");
  EXPECT_THAT(liste.corps, HasSubstr("Valider tout le filtre (2)"));
  // The filter travels as hidden state of the validation form, so what is validated is what the
  // list was showing.
  EXPECT_THAT(liste.corps, HasSubstr("name=\"journal\" value=\"VE\""));
  // The checkbox is tied to its form by the form attribute, so it can stand in a table row outside
  // that form.
  EXPECT_THAT(liste.corps, HasSubstr("value=\"" + std::to_string(vente) + "\" form=\"form-selection\""));

  // With "tout" no id is sent: the server works out the entries again from the filter fields.
  const auto r = nav.suivre(
      nav.post("/ecritures/valider-selection", {{"tout", "1"}, {"journal", "VE"}}));
  EXPECT_THAT(r.flashes, ElementsAre(Flash{"ok", "2 écriture(s) validée(s)."}));
  EXPECT_EQ(ligne("SELECT statut FROM ecriture WHERE id = ?", {vente})->at("statut"), "valide");
  EXPECT_EQ(ligne("SELECT statut FROM ecriture WHERE id = ?", {vente2})->at("statut"), "valide");
  EXPECT_EQ(ligne("SELECT statut FROM ecriture WHERE id = ?", {achat})->at("statut"), "brouillard");

  // A filter that cannot be read validates nothing.
  EXPECT_THAT(nav.suivre(nav.post("/ecritures/valider-selection",
                                  {{"tout", "1"}, {"du", "2026-13-01"}}))
                  .flashes,
              ElementsAre(Flash{"err", "Date invalide : choisissez un jour du calendrier."}));
  // The AC draft is the only one left, so it is the one that would change if an unreadable date
  // were taken as no filter at all.
  EXPECT_EQ(ligne("SELECT statut FROM ecriture WHERE id = ?", {achat})->at("statut"), "brouillard");
}

// ---- One entry ----

TEST_F(Ecritures, PageDUneEcriture) {
  // Nothing has been created yet, so no entry has this number.
  auto r = nav.get("/ecritures/999");
  EXPECT_EQ(r.location, "/ecritures");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", "Écriture introuvable."}));

  const int64_t eid = facture();
  auto page = nav.get("/ecritures/" + std::to_string(eid));
  ASSERT_EQ(page.statut, 200);
  // Positions in the page give the order of the lines. It must be the typed order, 411, 701, 4431;
  // sorted by account, 4431 would come before 701.
  const auto p411 = page.corps.find("<code>411</code>");
  const auto p701 = page.corps.find("<code>701</code>");
  const auto p4431 = page.corps.find("<code>4431</code>");
  EXPECT_LT(p411, p701);
  EXPECT_LT(p701, p4431);
  // find returns npos, the largest value, for missing text, so the comparison above would hold
  // with 4431 absent. With this check, the three are known to be present.
  EXPECT_NE(p4431, std::string::npos);
  EXPECT_THAT(page.corps, HasSubstr("Ventes de marchandises"));
  EXPECT_THAT(page.corps, HasSubstr("action=\"/ecritures/" + std::to_string(eid) + "/valider\""));
  EXPECT_THAT(page.corps, HasSubstr("action=\"/ecritures/" + std::to_string(eid) + "/supprimer\""));
}

// An entry of an older file beyond any bound (300 001 lines, as a migrated opening balance
// once made) is shown by pages of 500 lines, each page small, the totals those of the whole
// entry; a page outside the range gives the nearest one.
TEST_F(Ecritures, GrandeEcriturePaginee) {
  int64_t eid = 0;
  {
    auto c = con();
    // The year is looked up by its dates, since the engine needs the one that contains 2026-01-01.
    const auto ex = services::rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut <= '2026-01-01' AND "
                    "date_fin >= '2026-01-01'")
               .get<int64_t>());
    eid = services::rirudu::creer_ecriture(
        c, *ex, "OD", "2026-01-01", "", "Balance reprise",
        {{"601", 5000, 0, "", std::nullopt}, {"401", 0, 5000, "", std::nullopt}});
    // The engine writes a small valid entry, then SQL enlarges it: one recursive query produces
    // 300 000 debits of 2, labelled "ligne 1" to "ligne 300000".
    c.executer(
        "INSERT INTO ligne (ecriture_id, compte, libelle, debit, credit) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
        "SELECT ?, '411', 'ligne ' || i, 2, 0 FROM n",
        {eid});
    // Balances the added debits: 300 000 times 2 is 600 000. With the engine's two lines the entry
    // now has 300 003 lines.
    c.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '101', 0, 600000)",
               {eid});
    c.commit();
  }
  const std::string chemin = "/ecritures/" + std::to_string(eid);
  struct Cas {
    std::string requete;
    std::string page;       // "Page n sur 601"
    size_t lignes;          // lines shown
    std::string premiere;   // what the first line shown holds
    bool precedente;
    bool suivante;
  };
  // 300 003 lines by 500 make 600 full pages and a last one of 3. Page 2 starts at the 501st line,
  // which is "ligne 499" because the engine's two lines come first; in the same way page 601
  // starts at the 300 001st, "ligne 299999". Out-of-range pages give the nearest one.
  const std::vector<Cas> cas = {
      {"", "Page 1 sur 601", 500, "<code>601</code>", false, true},
      {"?page=2", "Page 2 sur 601", 500, "<td>ligne 499</td>", true, true},
      {"?page=601", "Page 601 sur 601", 3, "<td>ligne 299999</td>", true, false},
      {"?page=900", "Page 601 sur 601", 3, "<td>ligne 299999</td>", true, false},
      {"?page=-4", "Page 1 sur 601", 500, "<code>601</code>", false, true},
      {"?page=abc", "Page 1 sur 601", 500, "<code>601</code>", false, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.requete);
    const auto p = nav.get(chemin + c.requete);
    ASSERT_EQ(p.statut, 200);
    // Keeps the page small whatever the size of the entry: with all its lines it would run to many
    // megabytes.
    EXPECT_LT(p.corps.size(), 512u * 1024);
    EXPECT_THAT(p.corps, HasSubstr(c.page));
    EXPECT_THAT(p.corps, HasSubstr("(300 003 lignes)"_fr));
    // The pattern includes the line break and indentation of the template, so that only rows of
    // entry lines are counted; reindenting that template means updating it.
    EXPECT_EQ(occurrences(p.corps, "<tr>\n          <td><code>"), c.lignes);
    // Cuts out the first row of the table body, to check where the page starts and not merely that
    // the line is somewhere on it.
    const auto debut = p.corps.find("<tbody>");
    EXPECT_THAT(p.corps.substr(debut, p.corps.find("</tr>", debut) - debut),
                HasSubstr(c.premiere));
    EXPECT_EQ(p.corps.find("rel=\"prev\"") != std::string::npos, c.precedente);
    EXPECT_EQ(p.corps.find("rel=\"next\"") != std::string::npos, c.suivante);
    // The totals of the whole entry: 5 000 + 600 000 on each side.
    EXPECT_THAT(p.corps, HasSubstr("605 000"_fr));
  }
  // An entry that fits one page shows no pages.
  EXPECT_THAT(nav.get("/ecritures/" + std::to_string(facture())).corps,
              Not(HasSubstr("Pages des lignes")));
}

// ---- Modification ----

TEST_F(Ecritures, Modification) {
  const int64_t awa = tiers("C001", "Awa Distribution");
  auto ls = lignes_facture();
  ls[0].tiers = std::to_string(awa);
  const int64_t eid = creer(formulaire("VE", "2026-03-10", "Facture Tavrel", ls));
  const std::string chemin = "/ecritures/" + std::to_string(eid) + "/modifier";

  auto form = nav.get(chemin);
  ASSERT_EQ(form.statut, 200);
  EXPECT_THAT(form.corps, HasSubstr("value=\"Facture Tavrel\""));
  EXPECT_THAT(form.corps, HasSubstr("value=\"411 Clients\""));
  EXPECT_THAT(form.corps, HasSubstr("value=\"1 180 000\""_fr));
  // Entered by its id, the third party is shown as code and name, the form that the suggestion
  // list offers and that the server reads back.
  EXPECT_THAT(form.corps, HasSubstr("name=\"tiers[]\" value=\"C001 Awa Distribution\""));
  EXPECT_THAT(form.corps, HasSubstr("<option value=\"VE\" selected>"));
  // The three stored lines and two empty ones, as there must be room to add lines without
  // JavaScript.
  EXPECT_EQ(occurrences(form.corps, "name=\"compte[]\""), 5u);

  // Refused modifications keep the stored draft and show the form again as typed.
  const std::vector<std::pair<Champs, std::string>> refus = {
      {formulaire("VE", "2026-03-10", "Nouveau libellé", {{"411", "12 F", ""}, {"701", "", "12"}}),
       "Ligne 1 : montant illisible « 12 F ». Saisissez des chiffres, par exemple 1 250 000."},
      {formulaire("VE", "2026-03-10", "Nouveau libellé",
                  {{"411", "10", "", "x"}, {"701", "", "10"}}),
       "Ligne 1 : tiers inconnu « x » : choisissez-le dans la liste."},
      {sans(formulaire("VE", "2026-03-10", "", lignes_facture()), "libelle"),
       "Le libellé est obligatoire."},
      {formulaire("VE", "2026-03-10", "Nouveau libellé", {{"411", "10", ""}, {"701", "", "9"}}),
       "Écriture déséquilibrée : débit 10 ≠ crédit 9."},
  };
  // Each case starts from the same stored draft, since none of the previous ones may have changed
  // it.
  for (const auto& [champs, message] : refus) {
    SCOPED_TRACE(message);
    auto r = poster(chemin, champs);
    EXPECT_EQ(r.statut, 422);
    EXPECT_THAT(test::resume_erreurs(r.corps), ElementsAre(message));
    for (const auto& [nom, valeur] : champs) {
      if (nom == "libelle" || nom == "compte[]" || nom == "debit[]") {
        EXPECT_THAT(r.corps, HasSubstr("name=\"" + nom + "\" value=\"" + valeur + "\""))
            << nom;
      }
    }
    // The form must show what was typed and not fall back on the stored label, even in the case
    // where the label was not sent at all.
    EXPECT_THAT(r.corps, Not(HasSubstr("value=\"Facture Tavrel\"")));
    EXPECT_EQ(ligne("SELECT libelle FROM ecriture WHERE id = ?", {eid}).value()["libelle"],
              "Facture Tavrel");
    // Lines are replaced as a whole on a modification, so a refusal must leave the three original
    // ones.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne WHERE ecriture_id = ?", {eid}), 3);
  }

  // The session now works in another year: the draft keeps the year that owns it.
  const auto ex2027 = autre_exercice("2027");
  // Makes 2027 the session's year while the draft belongs to 2026. The date posted next,
  // 2026-04-02, would be outside 2027, so it is accepted only if the draft's own year is used for
  // the check.
  nav.post("/exercice-courant", {{"exercice_id", std::to_string(ex2027.id)}});
  auto r = poster(
      chemin, formulaire("OD", "2026-04-02", "Facture Tavrel corrigée",
                         {{"411", "590 000", ""}, {"701 Ventes", "", "590000"}}, {{"piece", ""}}));
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"ok", "Écriture modifiée."}));
  auto e = ligne("SELECT * FROM ecriture WHERE id = ?", {eid});
  EXPECT_EQ((*e)["exercice_id"], 1);
  EXPECT_EQ((*e)["journal_code"], "OD");
  EXPECT_EQ((*e)["date"], "2026-04-02");
  // Unlike a new entry, where a blank piece is numbered automatically.
  EXPECT_EQ((*e)["piece"], "");  // a blank piece stays blank on a modification
  EXPECT_EQ((*e)["libelle"], "Facture Tavrel corrigée");
  // The two lines sent replace the three stored ones; they are not added to them.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne WHERE ecriture_id = ?", {eid}), 2);
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ligne WHERE ecriture_id = ?", {eid}), 590000);
  EXPECT_EQ(ligne("SELECT action FROM audit ORDER BY id DESC LIMIT 1").value()["action"],
            "ecriture_modifiee");
}

// The third party of a line, picked in the list or typed: found by its code; a number that is
// no code is an id, as forms sent it before.
TEST_F(Ecritures, TiersParSonCode) {
  const int64_t awa = tiers("C001", "Awa Distribution");
  // Inactive, so not offered by the form, yet still accepted when its code is typed.
  const int64_t ancien = tiers("C002", "Ancien client", 0);
  // A code made of digits could also be read as an id. The code is tried first, so "90001" names
  // this third party.
  const int64_t chiffres = tiers("90001", "Code tout en chiffres");
  // "K" is also the start of the code "K 12", so cutting the typed text at its first space would
  // not be enough to find the code.
  const int64_t court = tiers("K", "Court");
  const int64_t espace = tiers("K 12", "Code importé avec espace");
  // A name as long as the third-party form takes (120 characters), picked from the list.
  const std::string nom_long = "Société ivoirienne de distribution " + std::string(85, 'x');
  const int64_t long_nom = tiers("C003", nom_long);
  struct Cas {
    std::string saisi;
    std::optional<int64_t> attendu;
  };
  // When several codes could start the text, the longest wins: "K 12 autre chose" gives "K 12"
  // although the name does not match, while "K Court" can only be "K". The name after the code is
  // therefore not checked.
  const std::vector<Cas> cas = {
      {"C001 Awa Distribution", awa},
      {"C001", awa},
      {"  C002  ", ancien},
      {std::to_string(awa), awa},
      {"90001", chiffres},
      {"", std::nullopt},
      {"K 12 Code importé avec espace", espace},
      {"K 12", espace},
      {"K Court", court},
      {"K 12 autre chose", espace},
      {"C003 " + nom_long, long_nom},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.saisi);
    auto ls = lignes_facture();
    ls[0].tiers = c.saisi;
    const int64_t eid = creer(formulaire("VE", "2026-03-10", "Facture", ls));
    const auto t =
        ligne("SELECT tiers_id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {eid})
            .value()["tiers_id"];
    // A NULL in the database is turned into an empty optional, so one comparison serves both for
    // lines with a third party and for the blank case.
    EXPECT_EQ(t.is_null() ? std::nullopt : std::optional<int64_t>(t.get<int64_t>()), c.attendu);
  }
}

// The edit form names each third party once for the page, whatever the number of lines; above
// 500 lines a draft is not edited line by line: its page says how to correct it.
TEST_F(Ecritures, ModificationBorneeEnLignesEtEnTiers) {
  {
    auto c = con();
    for (int i = 1; i <= 300; ++i)
      c.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', ?)",
                 {fmt::format("C{:04d}", i), fmt::format("Client numéro {}", i)});
    c.commit();
  }
  // A draft of n lines, one third party on each of its debits.
  const auto brouillard = [&](int n) {
    // Writes the lines in SQL so that a draft of any size can be made. `n` must be at least 2: one
    // line is the credit, the others are debits.
    auto c = con();
    // brouillard_de writes through a connection of its own, so it has to run before `c` starts to
    // change anything: a write pending on `c` could block it.
    const int64_t eid = brouillard_de(
        *services::rirudu::lire_exercice(c, nombre("SELECT MIN(id) FROM exercice")), "2026-03-10");
    // Drops the engine's two lines, so that the draft ends up with exactly `n`.
    c.executer("DELETE FROM ligne WHERE ecriture_id = ?", {eid});
    c.executer(
        "INSERT INTO ligne (ecriture_id, compte, tiers_id, debit, credit) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "SELECT ?, '411', (SELECT id FROM tiers WHERE code = 'C0001'), 10, 0 FROM n",
        {n - 1, eid});
    // One credit balances the n - 1 debits of 10. For 500 lines: 499 debits, and a credit of 4
    // 990.
    c.executer("INSERT INTO ligne (ecriture_id, compte, credit) VALUES (?, '701', ?)",
               {eid, (n - 1) * 10});
    c.commit();
    return eid;
  };

  // The largest draft that may still be edited. 502 account fields are its 500 lines and two empty
  // ones; 499 third-party fields are filled, since the credit has none.
  const int64_t permise = brouillard(500);
  auto r = nav.get("/ecritures/" + std::to_string(permise) + "/modifier");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(occurrences(r.corps, "name=\"compte[]\""), 502u);
  EXPECT_EQ(occurrences(r.corps, "name=\"tiers[]\" value=\"C0001 Client numéro 1\""), 499u);
  for (const char* code : {"C0001", "C0150", "C0300"})
    EXPECT_EQ(occurrences(r.corps, "<option value=\"" + std::string(code) + " "), 1u) << code;
  // About 1 KiB a line and a few bytes a third party, never lines times third parties.
  EXPECT_LT(r.corps.size(), 1024u * 1024);

  // One line above the limit is enough to be refused.
  const int64_t longue = brouillard(501);
  const std::string chemin = "/ecritures/" + std::to_string(longue);
  // The count is formatted by the same function as amounts, so that a number above 999 would be
  // expected with the page's own separator.
  const std::string message = "Cette écriture compte " + core::utils::fmt_montant(501) +
                              " lignes : au-delà de 500, elle ne se modifie pas ligne par ligne. "
                              "Corrigez-la par une nouvelle écriture, ou contre-passez-la et "
                              "saisissez-la de nouveau.";
  const auto avant = lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {longue});
  // Opening the form and sending it are refused alike. Checking only the first would let a form
  // posted directly replace all the lines.
  for (const bool envoi : {false, true}) {
    SCOPED_TRACE(envoi ? "POST" : "GET");
    r = envoi ? nav.post(chemin + "/modifier", formulaire("OD", "2026-03-10", "Remplacée",
                                                          {{"601", "1", ""}, {"401", "", "1"}}))
              : nav.get(chemin + "/modifier");
    EXPECT_EQ(r.location, chemin);
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", message}));
    EXPECT_EQ(lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {longue}), avant);
  }
  // Its page says so in place of the « Modifier » button, and the draft can still be deleted.
  const auto vue = nav.get(chemin);
  EXPECT_THAT(vue.corps, Not(HasSubstr(chemin + "/modifier")));
  EXPECT_THAT(vue.corps, HasSubstr(message));
  EXPECT_THAT(vue.corps, HasSubstr(chemin + "/supprimer"));
  // Its copy opens on the copy's page, not on a form that would send it back there.
  const auto copie = poster(chemin + "/dupliquer", {});
  EXPECT_THAT(copie.location, Not(HasSubstr("/modifier")));
  const auto page_copie = nav.suivre(copie);
  EXPECT_THAT(page_copie.flashes,
              ElementsAre(Flash{"ok", "Écriture dupliquée (brouillard) : ajustez la date et les "
                                      "montants."}));
  EXPECT_THAT(page_copie.corps, HasSubstr("id=\"trop-de-lignes\""));
}

TEST_F(Ecritures, SeulsLesBrouillardsSeModifient) {
  const int64_t eid = facture();
  valider(eid);
  const std::string chemin = "/ecritures/" + std::to_string(eid) + "/modifier";
  for (const bool poste : {false, true}) {
    SCOPED_TRACE(poste ? "POST" : "GET");
    // The submission is valid in itself, so only the status of the entry can have it refused.
    auto r = poste ? poster(chemin, formulaire("VE", "2026-03-10", "Changé", lignes_facture()))
                   : nav.get(chemin);
    EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", NON_MODIFIABLE}));
  }
  EXPECT_EQ(ligne("SELECT libelle FROM ecriture WHERE id = ?", {eid}).value()["libelle"],
            "Facture client Tavrel");

  // Two redirects are followed: the edit form sends back to the entry's page, which does not find
  // it and sends on to the list. Each step adds its flash, hence the two messages in that order.
  auto r = nav.suivre(nav.get("/ecritures/999/modifier"));
  EXPECT_EQ(r.chemin, "/ecritures");
  EXPECT_THAT(r.flashes,
              ElementsAre(Flash{"err", NON_MODIFIABLE}, Flash{"err", "Écriture introuvable."}));
}

// ---- Validation ----

TEST_F(Ecritures, Validation) {
  const int64_t eid = facture();
  const std::string chemin = "/ecritures/" + std::to_string(eid) + "/valider";
  auto r = poster(chemin, {});
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(eid));
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"ok", "Écriture validée : elle est désormais verrouillée."}));
  EXPECT_EQ(ligne("SELECT statut FROM ecriture WHERE id = ?", {eid}).value()["statut"], "valide");
  auto audit = ligne("SELECT action, detail FROM audit ORDER BY id DESC LIMIT 1");
  EXPECT_EQ((*audit)["action"], "ecriture_validee");
  EXPECT_EQ((*audit)["detail"], "écriture n°" + std::to_string(eid));

  // Validating a second time and validating an unknown entry get the same answer, as the message
  // covers both.
  for (const std::string& cible : {chemin, std::string("/ecritures/999/valider")}) {
    SCOPED_TRACE(cible);
    auto again = nav.suivre(poster(cible, {}));
    // Only the first flash is compared: the page of entry 999 redirects to the list and adds its
    // own "Écriture introuvable." behind it.
    EXPECT_EQ(again.flashes.front(),
              (Flash{"err", "Impossible : écriture introuvable ou déjà validée."}));
  }
  // The two refused attempts have left nothing in the audit trail.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit WHERE action = 'ecriture_validee'"), 1);

  // A validated entry is no longer deleted.
  auto sup = poster("/ecritures/" + std::to_string(eid) + "/supprimer", {});
  EXPECT_EQ(sup.location, "/ecritures");
  EXPECT_THAT(nav.suivre(sup).flashes,
              ElementsAre(Flash{
                  "err", "Impossible : seule une écriture en brouillard peut être supprimée."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture WHERE id = ?", {eid}), 1);
}

TEST_F(Ecritures, ValidationRevientALaPageDOrigine) {
  // The server's own host and port, which differ from one run to another; the Referer is compared
  // against them.
  const std::string hote = serveur.hote();
  struct Cas {
    std::string referer;
    std::string attendu;  // empty: the entry's page
  };
  // Only a page of this same host is returned to, with its query but without the fragment. The
  // path must start with a single slash: a browser reads "//name" and "/\name" as another host, so
  // these fall back to the entry's page, as do a missing path, a missing host and an absent
  // Referer.
  const std::vector<Cas> cas = {
      {"http://" + hote + "/ecritures?statut=brouillard&q=x#haut",
       "/ecritures?statut=brouillard&q=x"},
      {"http://" + hote + "/ecritures", "/ecritures"},
      {"", ""},
      {"http://ailleurs.example/ecritures", ""},
      {"http://" + hote + "//ailleurs.example/", ""},
      {"http://" + hote + "/\\ailleurs.example/", ""},
      {"http://" + hote, ""},
      {"/ecritures", ""},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.referer);
    // A new draft for each case, since an entry can be validated only once.
    const int64_t eid = facture();
    httplib::Headers entetes;
    // For the empty case no header is sent at all, rather than one with an empty value.
    if (!c.referer.empty()) entetes.emplace("Referer", c.referer);
    auto r = poster("/ecritures/" + std::to_string(eid) + "/valider", {}, entetes);
    EXPECT_EQ(r.statut, 302);
    EXPECT_EQ(r.location, c.attendu.empty() ? "/ecritures/" + std::to_string(eid) : c.attendu);
    nav.suivre(r);
  }
}

// ---- Duplication ----

TEST_F(Ecritures, Duplication) {
  const int64_t awa = tiers("C001", "Awa Distribution");
  auto ls = lignes_facture();
  ls[0].tiers = std::to_string(awa);
  ls[0].libelle = "Client Awa";
  const int64_t source =
      creer(formulaire("VE", "2026-03-10", "Facture Tavrel", ls, {{"reference_fne", "FNE-1"}}));
  // The source is validated to show that the copy of a locked entry is a draft again.
  valider(source);

  auto r = poster("/ecritures/" + std::to_string(source) + "/dupliquer", {});
  const int64_t copie = nombre("SELECT MAX(id) FROM ecriture");
  ASSERT_NE(copie, source);
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(copie) + "/modifier");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{
                  "ok", "Écriture dupliquée (brouillard) : ajustez la date et les montants."}));
  auto e = ligne("SELECT * FROM ecriture WHERE id = ?", {copie});
  EXPECT_EQ((*e)["journal_code"], "VE");
  // The copy takes today's date, not the 10 March of its source.
  EXPECT_EQ((*e)["date"], "2026-03-15");
  // The copy gets a piece of its own, the next in VE for March, because the source holds 001.
  EXPECT_EQ((*e)["piece"], "VE-202603-002");
  EXPECT_EQ((*e)["libelle"], "Facture Tavrel");
  // The FNE reference stays with the original entry and is not copied.
  EXPECT_EQ((*e)["reference_fne"], "");
  EXPECT_EQ((*e)["statut"], "brouillard");
  const std::string colonnes =
      "SELECT compte, tiers_id, libelle, debit, credit FROM ligne WHERE ecriture_id = ? ORDER BY "
      "id";
  // The lines must be the same in number, order and content, third party and label included. The
  // ids are left out of the query, as they necessarily differ.
  EXPECT_EQ(nlohmann::json(lignes(colonnes, {copie})), nlohmann::json(lignes(colonnes, {source})));

  // An unknown entry leads back to the list, here without any message.
  auto inconnue = poster("/ecritures/999/dupliquer", {});
  EXPECT_EQ(inconnue.location, "/ecritures");
  EXPECT_TRUE(nav.suivre(inconnue).flashes.empty());
}

TEST_F(Ecritures, DuplicationDateeDansLExerciceCourant) {
  // The source belongs to 2025 while the session works in 2026, so the copy has to change fiscal
  // year.
  const int64_t ancienne = brouillard_de(autre_exercice("2025"), "2025-06-30");
  struct Cas {
    std::string aujourdhui;
    std::string date;
  };
  // The copy must fall inside the current year, 2026: today is used when it does, otherwise the
  // nearest bound. 2027-02-01 gives 31 December 2026 and 2025-11-30 gives 1 January 2026.
  const std::vector<Cas> cas = {
      {"2026-03-15", "2026-03-15"},
      {"2027-02-01", "2026-12-31"},
      {"2025-11-30", "2026-01-01"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.aujourdhui);
    // Moves today while the server is running; only the date changes, as the current fiscal year
    // stays the one with id 1.
    core::utils::fixer_aujourdhui(c.aujourdhui);
    auto r = poster("/ecritures/" + std::to_string(ancienne) + "/dupliquer", {});
    const int64_t copie = nombre("SELECT MAX(id) FROM ecriture");
    ASSERT_EQ(r.location, "/ecritures/" + std::to_string(copie) + "/modifier");
    nav.suivre(r);
    auto e = ligne("SELECT date, exercice_id FROM ecriture WHERE id = ?", {copie});
    EXPECT_EQ((*e)["date"], c.date);
    EXPECT_EQ((*e)["exercice_id"], 1);
  }

  // Closed directly in the database, then chosen explicitly as the session's year, so that the
  // refusal comes from the year receiving the copy and not from the source's year, which is still
  // open.
  executer("UPDATE exercice SET statut = 'cloture' WHERE id = 1");
  nav.post("/exercice-courant", {{"exercice_id", "1"}});
  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture");
  auto r = poster("/ecritures/" + std::to_string(ancienne) + "/dupliquer", {});
  // A refused duplication returns to the source entry, with no half-made copy left behind.
  EXPECT_EQ(r.location, "/ecritures/" + std::to_string(ancienne));
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err", "Cet exercice est clôturé : saisie impossible."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), avant);
}

// ---- Deletion ----

TEST_F(Ecritures, Suppression) {
  const int64_t eid = facture();
  auto r = poster("/ecritures/" + std::to_string(eid) + "/supprimer", {});
  EXPECT_EQ(r.location, "/ecritures");
  EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"ok", "Écriture supprimée."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
  // The lines go with their entry; none may be left pointing to an entry that no longer exists.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne"), 0);
  auto audit = ligne("SELECT action, detail FROM audit ORDER BY id DESC LIMIT 1");
  EXPECT_EQ((*audit)["action"], "ecriture_supprimee");
  EXPECT_EQ((*audit)["detail"], "écriture n°" + std::to_string(eid) + " (brouillard)");

  // The same request again: the entry is gone, and the answer is the one given for a validated
  // entry.
  auto inconnue = poster("/ecritures/" + std::to_string(eid) + "/supprimer", {});
  EXPECT_EQ(inconnue.location, "/ecritures");
  EXPECT_THAT(nav.suivre(inconnue).flashes,
              ElementsAre(Flash{
                  "err", "Impossible : seule une écriture en brouillard peut être supprimée."}));
}

// A draft inside the locked period stays, with the engine's lock message.
TEST_F(Ecritures, SuppressionDansLaPeriodeVerrouillee) {
  const int64_t eid = facture();  // 2026-03-10
  // The lock is set on the very date of the draft, through the settings page, after the draft was
  // created: locking first would have refused the creation.
  nav.suivre(nav.post("/parametres/verrou", {{"date_verrou", "2026-03-10"}}));
  auto r = poster("/ecritures/" + std::to_string(eid) + "/supprimer", {});
  EXPECT_EQ(r.location, "/ecritures");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err",
                                "Période verrouillée jusqu'au 10/03/2026 : saisie impossible "
                                "avant cette date (Paramètres → Verrouillage de période)."}));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 1);
  // The three lines must still be there, as a deletion refused halfway would leave an entry
  // without lines.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ligne"), 3);
}

// A draft pointed by a bank statement line, or named by a payslip, can be neither replaced
// nor deleted; nothing changes and the user is told why.
TEST_F(Ecritures, BrouillardProtegeParLaBase) {
  struct Cas {
    std::string lien;
    // Creates the record that points to the given draft. The functions capture the fixture by
    // reference, which holds because they run within this test.
    std::function<void(int64_t eid)> lier;
  };
  const std::vector<Cas> cas = {
      {"relevé bancaire",
       [&](int64_t eid) {
         // Links the statement line to the first line of the entry, the 411 debit, whose 1 180 000
         // is also the amount on the statement.
         executer(
             "INSERT INTO releve_banque (compte, date, libelle, montant, ligne_id) "
             "SELECT '5211', '2026-03-11', 'Remise', 1180000, MIN(id) FROM ligne WHERE ecriture_id "
             "= ?",
             {eid});
       }},
      {"bulletin de paie",
       [&](int64_t eid) {
         // Both insertions share one connection: the payslip needs the id of the employee just
         // inserted, and last ids are kept per connection.
         auto c = con();
         c.executer(
             "INSERT INTO employe (matricule, nom, salaire_base) VALUES (?, 'Yao Konan', 300000)",
             {"M" + std::to_string(eid)});
         c.executer(
             "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, "
             "cmu_sal, "
             "net, cnps_pat, cmu_pat, fdfp, contrib_emp, ecriture_id) "
             "VALUES (?, 2026, 3, 300000, 300000, 0, 0, 0, 300000, 0, 0, 0, 0, ?)",
             {c.dernier_id(), eid});
         c.commit();
       }},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.lien);
    // A draft for each case, so that only one kind of link protects it.
    const int64_t eid = facture();
    c.lier(eid);
    // Taken after the link is made and compared in full, ids included: lines deleted and written
    // again with the same values would be detected, because the other record would then point to
    // nothing.
    const auto lignes_avant =
        nlohmann::json(lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {eid}));
    const int64_t audits = nombre("SELECT COUNT(*) FROM audit");

    auto modif =
        poster("/ecritures/" + std::to_string(eid) + "/modifier",
               formulaire("VE", "2026-03-10", "Changé", {{"411", "10", ""}, {"701", "", "10"}}));
    // A refused modification answers with the form as typed, whereas the refused deletion below
    // redirects to the list with a flash.
    EXPECT_EQ(modif.statut, 422);
    EXPECT_THAT(test::resume_erreurs(modif.corps), ElementsAre(PROTEGEE));
    EXPECT_THAT(modif.corps, HasSubstr("name=\"libelle\" value=\"Changé\""));

    auto sup = poster("/ecritures/" + std::to_string(eid) + "/supprimer", {});
    EXPECT_EQ(sup.location, "/ecritures");
    EXPECT_THAT(nav.suivre(sup).flashes, ElementsAre(Flash{"err", PROTEGEE}));

    EXPECT_EQ(ligne("SELECT libelle FROM ecriture WHERE id = ?", {eid}).value()["libelle"],
              "Facture client Tavrel");
    EXPECT_EQ(
        nlohmann::json(lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {eid})),
        lignes_avant);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM audit"), audits);

    auto vue = nav.get("/ecritures/" + std::to_string(eid));
    EXPECT_THAT(vue.corps, HasSubstr(PROTEGEE));
    // The page gives the reason in place of the two actions, so neither is offered only to be
    // refused.
    EXPECT_THAT(vue.corps, Not(HasSubstr("/supprimer\"")));
    EXPECT_THAT(vue.corps, Not(HasSubstr("/modifier\"")));
  }
}

}  // namespace

// Over-long texts of the entry form are refused before anything is read or written, so that
// no message quotes them (a flash of several kilobytes would be dropped by the browser).
TEST_F(Ecritures, TextesTropLongs) {
  // Longer than every limit below, and made of digits so that it would otherwise pass for a number
  // where one is expected.
  const std::string long_texte(9'000, '9');
  // The journal and date cases show that length is checked first: this text is neither an existing
  // journal nor a date, yet the message is about its length. The line label is only one character
  // over, 301 for a limit of 300, to check the bound itself.
  const std::vector<std::pair<Champs, std::string>> cas = {
      {formulaire("VE", "2026-03-10", long_texte, lignes_facture()),
       "Le champ « Libellé » est trop long : 300 caractères au plus."},
      {formulaire("VE", "2026-03-10", "Vente", lignes_facture(), {{"piece", long_texte}}),
       "Le champ « Pièce » est trop long : 50 caractères au plus."},
      {formulaire(long_texte, "2026-03-10", "Vente", lignes_facture()),
       "Le champ « Journal » est trop long : 50 caractères au plus."},
      {formulaire("VE", long_texte, "Vente", lignes_facture()),
       "Le champ « Date » est trop long : 50 caractères au plus."},
      {formulaire("VE", "2026-03-10", "Vente", {{"411", long_texte, ""}, {"701", "", "5"}}),
       "Le champ « Débit » est trop long : 50 caractères au plus."},
      {formulaire("VE", "2026-03-10", "Vente", {{"411", "5", "", long_texte}, {"701", "", "5"}}),
       "Le champ « Tiers » est trop long : 201 caractères au plus."},
      {formulaire("VE", "2026-03-10", "Vente",
                  {{"411", "5", "", "", std::string(301, 'l')}, {"701", "", "5"}}),
       "Le champ « Libellé de ligne » est trop long : 300 caractères au plus."},
  };
  for (const auto& [champs, message] : cas) {
    SCOPED_TRACE(message);
    auto page = poster("/ecritures/nouvelle", champs);
    EXPECT_EQ(page.statut, 422);
    // An exact match of the summary also proves that the long text is not quoted in it.
    EXPECT_THAT(test::resume_erreurs(page.corps), ElementsAre(message));
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture"), 0);
}
