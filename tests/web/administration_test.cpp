// Company administration: settings, period lock, audit trail, backup, reset, and the list,
// choice and creation of company files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "formulaire_refuse.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"

namespace {

namespace fs = std::filesystem;
using test::Flash;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests compare these flash texts for equality, so a change of wording on the server has to be
// made here as well.
const std::string VERROU_INVALIDE = "Date de verrouillage invalide (format AAAA-MM-JJ).";
const std::string CONFIRMATION_INCORRECTE =
    "Confirmation incorrecte : tapez SUPPRIMER pour vider le dossier.";
const std::string DOSSIER_REFUSE = "Dossier introuvable ou non autorisé pour votre compte.";

// Today is 14 December 2026 for the whole test, the default file's fiscal year included.
struct Aujourdhui {
  Aujourdhui() { core::utils::fixer_aujourdhui("2026-12-14"); }
  ~Aujourdhui() { core::utils::fixer_aujourdhui(""); }
};

// GoogleTest builds a new fixture for each test. The tests act through HTTP with `nav`, then check
// the result by opening the SQLite files directly, so a page and the stored data can be verified
// separately.
class Administration : public ::testing::Test {
 protected:
  Administration() : nav(serveur) { nav.administrateur(); }

  // Each call opens a separate connection. It sees only committed work, so a test that writes
  // through one must commit before the server or another helper can read the change.
  core::db::Connexion con(const std::string& nom = "qaro_rirudu.db") {
    return serveur.dossier.con(nom);
  }
  int64_t compter(const std::string& sql, const std::string& nom = "qaro_rirudu.db") {
    auto c = con(nom);
    return c.valeur(sql).get<int64_t>();
  }
  // The row is dereferenced without a check, so the file must already have its `entreprise` row.
  // The result is a copy, which lets tests take it before a request and compare it whole
  // afterwards.
  core::db::Rangee entreprise(const std::string& nom = "qaro_rirudu.db") {
    auto c = con(nom);
    return *c.ligne("SELECT * FROM entreprise");
  }
  // The "(absent)" default tells a parameter that was never stored from one stored as an empty
  // string.
  std::string param(const std::string& cle) {
    auto c = con();
    return core::db::get_param(c, cle, "(absent)");
  }
  // The company files of the data directory.
  int nb_fichiers() {
    // Only the extension is looked at: SQLite's side files end in ".db-wal" or ".db-shm" and are
    // not counted. The tests compare the figure before and after a request rather than expecting a
    // fixed number.
    int n = 0;
    for (const auto& e : fs::directory_iterator(serveur.dossier.dir))
      n += e.path().extension() == ".db";
    return n;
  }
  // The newest line is the one with the highest id. The result is empty when the trail has no
  // line; callers dereference it after an action that must have written one.
  std::optional<core::db::Rangee> dernier_audit(const std::string& nom = "qaro_rirudu.db") {
    auto c = con(nom);
    return c.ligne("SELECT action, detail, utilisateur FROM audit ORDER BY id DESC LIMIT 1");
  }
  // A draft entry in the session's default year, through the posting engine.
  int64_t ecriture(const std::string& date, const std::string& compte = "5211") {
    // Takes the open fiscal year with the highest id, so a closed year added by a test is not
    // picked. The two lines carry 1000 on opposite sides, which keeps the entry balanced. There is
    // no commit here: tests read the entry through other connections and so count on
    // `creer_ecriture` having committed it.
    auto c = con();
    auto ex = services::rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE statut = 'ouvert' ORDER BY id DESC")
               .get<int64_t>());
    return services::rirudu::creer_ecriture(
        c, *ex, "BQ", date, "", "Versement",
        {{compte, 1000, 0, "", std::nullopt}, {"571", 0, 1000, "", std::nullopt}});
  }

  // Members are built in this order and destroyed in reverse: the date must be fixed before the
  // server prepares its default file and stay fixed until the server is gone, and `nav` needs a
  // live server.
  Aujourdhui aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
};

// ---- Settings ----

TEST_F(Administration, ParametresEnregistres) {
  // The name has outer spaces to show trimming, and quotes and a tag to show escaping; " SA " has
  // spaces to show that this field is not trimmed.
  auto r = nav.post("/parametres", {{"raison_sociale", "  Boulangerie \"Le Fournil\" <Sud>  "},
                                    {"forme", " SA "},
                                    {"rccm", "CI-ABJ-2026-B-42"},
                                    {"ncc", "1234567X"},
                                    {"regime", "RNI"},
                                    {"assujetti_tva", "1"},
                                    {"adresse", "Rue des Jardins, Cocody"},
                                    {"telephone", "+225 07 00 00 00"},
                                    {"email", "contact@fournil.ci"},
                                    {"pays", "SN"}});
  EXPECT_EQ(r.location, "/parametres");
  // The flash appears on the page the redirect leads to, so the redirect must be followed before
  // checking it.
  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "Paramètres enregistrés."}));
  const auto e = entreprise();
  EXPECT_EQ(e["raison_sociale"], "Boulangerie \"Le Fournil\" <Sud>");
  EXPECT_EQ(e["forme"], " SA ");  // the other fields are kept as received
  EXPECT_EQ(e["rccm"], "CI-ABJ-2026-B-42");
  EXPECT_EQ(e["ncc"], "1234567X");
  EXPECT_EQ(e["regime"], "RNI");
  EXPECT_EQ(e["assujetti_tva"], 1);
  EXPECT_EQ(e["adresse"], "Rue des Jardins, Cocody");
  EXPECT_EQ(e["telephone"], "+225 07 00 00 00");
  EXPECT_EQ(e["email"], "contact@fournil.ci");
  EXPECT_EQ(e["pays"], "SN");
  // The database holds the name as typed and the page holds it escaped: `<Sud>` becomes
  // `&lt;Sud&gt;`, and the raw tag must appear nowhere.
  EXPECT_THAT(page.corps, HasSubstr("Boulangerie &quot;Le Fournil&quot; &lt;Sud&gt;"));
  EXPECT_THAT(page.corps, Not(HasSubstr("<Sud>")));
  EXPECT_THAT(page.corps, HasSubstr("<option value=\"SN\" selected>"));
  EXPECT_THAT(page.corps, HasSubstr("<option value=\"RNI\" selected>"));
  // Signing in leaves 'connexion' lines, which are left out of the count; saving the settings adds
  // no audit line.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM audit WHERE action NOT IN ('connexion')"), 0);
}

// The cases run in order on the same file, so each one also shows that a field left out falls back
// to its default instead of keeping the previous value: after "TEE" in the first case, the second
// sends no regime and gets "RSI".
TEST_F(Administration, ParametresValeursParDefaut) {
  struct Cas {
    test::Champs champs;
    std::string pays;
    int64_t tva;
    std::string regime;
  };
  // A country outside the accepted codes gives "CI", and case matters: "sn" is refused where "SN"
  // is kept. For the tax box, "1" and "on" give 1, while an empty or absent value gives 0.
  const std::vector<Cas> cas = {
      {{{"raison_sociale", "A"}, {"pays", "XX"}, {"assujetti_tva", "1"}, {"regime", "TEE"}},
       "CI",
       1,
       "TEE"},
      {{{"raison_sociale", "A"}, {"pays", "SN"}}, "SN", 0, "RSI"},
      {{{"raison_sociale", "A"}, {"pays", "sn"}, {"assujetti_tva", ""}}, "CI", 0, "RSI"},
      {{{"raison_sociale", "A"}, {"pays", "GW"}, {"assujetti_tva", "on"}}, "GW", 1, "RSI"},
      {{{"raison_sociale", "A"}, {"pays", "'; DROP TABLE compte; --"}}, "CI", 0, "RSI"},
      {{{"raison_sociale", "A"}}, "CI", 0, "RSI"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.pays + " " + c.regime);
    auto page = nav.suivre(nav.post("/parametres", c.champs));
    EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "Paramètres enregistrés."}));
    const auto e = entreprise();
    EXPECT_EQ(e["pays"], c.pays);
    EXPECT_EQ(e["assujetti_tva"], c.tva);
    EXPECT_EQ(e["regime"], c.regime);
    EXPECT_EQ(e["forme"], "");  // missing fields become empty
  }
  // One case sent SQL text as the country; the chart of accounts must still be there with its
  // rows.
  EXPECT_GT(compter("SELECT COUNT(*) FROM compte"), 200);
}

// A refused form is answered with the form itself rather than a redirect, so the user loses
// nothing he typed.
TEST_F(Administration, ParametresRefusesGardentLaSaisie) {
  const auto avant = entreprise();
  const test::Champs fiche = {{"raison_sociale", "Kouamé & Fils"}, {"forme", "SARL"},
                              {"rccm", "CI-ABJ-2020-B-1"},       {"ncc", "1234567A"},
                              {"regime", "RNI"},                 {"pays", "SN"},
                              {"assujetti_tva", "1"},            {"adresse", "Cocody"},
                              {"telephone", "0102030405"},       {"email", "k@f.ci"}};
  // Every other value comes back as typed; each field's own message is checked with the bounds.
  test::Champs champs = fiche;
  // The index depends on the order of `fiche`, where the telephone is the ninth field. 51
  // characters is one more than the limit of 50.
  champs[8].second = std::string(51, '0');  // the telephone
  {
    auto r = nav.post("/parametres", champs);
    test::refuse_au_champ(r, "telephone",
                          "Le champ « Téléphone » est trop long : 50 caractères au plus.");
    // The form shows a value in three ways: a selected option, a checked box, or a `value`
    // attribute. The attribute is compared in escaped form because "Kouamé & Fils" contains an
    // ampersand. The over-long telephone is part of the loop, so it must come back uncut too.
    for (const auto& [n, v] : champs) {
      if (n == "regime" || n == "pays") {
        EXPECT_THAT(r.corps, HasSubstr("<option value=\"" + v + "\" selected>")) << n;
      } else if (n == "assujetti_tva") {
        EXPECT_THAT(r.corps, HasSubstr("name=\"assujetti_tva\" value=\"1\" checked"));
      } else {
        EXPECT_THAT(r.corps, HasSubstr("name=\"" + n + "\" value=\"" + test::echappe(v) + "\""))
            << n;
      }
    }
    // Comparing the whole row shows that the valid fields were not saved either: one bad field
    // refuses the entire form.
    EXPECT_EQ(entreprise(), avant);
  }
}

// A missing name and a blank one are treated differently: without the field the request gets a 400
// and the row is untouched, while spaces are trimmed to an empty name and saved.
TEST_F(Administration, ParametresSansRaisonSociale) {
  const auto avant = entreprise();
  auto r = nav.post("/parametres", {{"forme", "SA"}, {"pays", "SN"}});
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(entreprise(), avant);
  // Blank is accepted and stored empty, as typed.
  nav.suivre(nav.post("/parametres", {{"raison_sociale", "   "}}));
  EXPECT_EQ(entreprise()["raison_sociale"], "");
}

TEST_F(Administration, PageParametres) {
  {
    auto c = con();
    core::db::set_param(c, "pont_qf_chemin", "/srv/factures/<qf>.db");
    // The server reads through its own connection, so the parameter has to be committed before the
    // page is requested.
    c.commit();
  }
  auto page = nav.get("/parametres");
  EXPECT_EQ(page.statut, 200);
  EXPECT_THAT(page.corps, HasSubstr("value=\"Société Démonstration Veraza SARL\""));
  EXPECT_THAT(page.corps, HasSubstr("/srv/factures/&lt;qf&gt;.db"));
  EXPECT_THAT(page.corps, HasSubstr("Aucune période n'est verrouillée."));
  EXPECT_THAT(page.corps, HasSubstr("action=\"/reinitialiser\""));

  // A bookkeeper may change the settings but is not offered the reset.
  nav.creer_compte("kofi", "kofi-mdp", "comptable");
  // A second browser has its own session, so the administrator stays signed in through `nav`.
  test::Navigateur comptable(serveur);
  comptable.connexion("kofi", "kofi-mdp");
  page = comptable.get("/parametres");
  EXPECT_THAT(page.corps, Not(HasSubstr("action=\"/reinitialiser\"")));
  // The lock form must be present, which shows that the page was really displayed and that the
  // missing reset form is not due to an error page.
  EXPECT_THAT(page.corps, HasSubstr("action=\"/parametres/verrou\""));
}

// ---- Period lock ----

TEST_F(Administration, Verrou) {
  // One post to the lock form with its expected flash, stored value and audit line.
  struct Cas {
    std::optional<std::string> saisie;  // absent: field not sent
    Flash attendu;
    std::string stocke;  // the parameter after the post
    std::string detail;  // audit detail, empty when no line is written
  };
  // The order matters, because every case starts from the lock left by the one before: the refused
  // dates must leave "2026-03-31" in place. "2026-02-30" has the right shape but does not exist,
  // whereas "2024-02-29" falls in a leap year. The last case comes after a real lock, so leaving
  // the field out is seen to lift it.
  const std::vector<Cas> cas = {
      {"2026-03-31",
       {"ok", "Période verrouillée jusqu'au 31/03/2026 inclus."},
       "2026-03-31",
       "2026-03-31"},
      {"31/03/2026", {"err", VERROU_INVALIDE}, "2026-03-31", ""},
      {"2026-3-31", {"err", VERROU_INVALIDE}, "2026-03-31", ""},
      {"2026-02-30", {"err", VERROU_INVALIDE}, "2026-03-31", ""},
      {"2026-04-30x", {"err", VERROU_INVALIDE}, "2026-03-31", ""},
      {"<b>", {"err", VERROU_INVALIDE}, "2026-03-31", ""},
      {"  2026-04-30 ",
       {"ok", "Période verrouillée jusqu'au 30/04/2026 inclus."},
       "2026-04-30",
       "2026-04-30"},
      {"", {"ok", "Verrou mensuel levé."}, "", "levé"},
      {"2024-02-29",
       {"ok", "Période verrouillée jusqu'au 29/02/2024 inclus."},
       "2024-02-29",
       "2024-02-29"},
      {std::nullopt, {"ok", "Verrou mensuel levé."}, "", "levé"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.saisie.value_or("(absent)"));
    // Counted before the post, so that an accepted value can be checked to add exactly one line
    // and a refused one none.
    const int64_t lignes = compter("SELECT COUNT(*) FROM audit WHERE action = 'verrou_mensuel'");
    test::Champs champs;
    if (c.saisie) champs.emplace_back("date_verrou", *c.saisie);
    auto r = nav.post("/parametres/verrou", champs);
    EXPECT_EQ(r.location, "/parametres");
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(c.attendu));
    EXPECT_EQ(param("date_verrou"), c.stocke);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM audit WHERE action = 'verrou_mensuel'"),
              lignes + (c.detail.empty() ? 0 : 1));
    if (!c.detail.empty()) {
      auto a = dernier_audit();
      EXPECT_EQ((*a)["action"], "verrou_mensuel");
      EXPECT_EQ((*a)["detail"], c.detail);
      // The trail records the user's display name.
      EXPECT_EQ((*a)["utilisateur"], "Admin Principal");
    }
  }
}

// The lock is inclusive: with 31 March locked, an entry on that day is refused and one on 1 April
// is accepted. The entries go straight to the posting engine, which shows that the rule is applied
// there and not only in the web forms.
TEST_F(Administration, VerrouAppliqueALaSaisie) {
  nav.suivre(nav.post("/parametres/verrou", {{"date_verrou", "2026-03-31"}}));
  EXPECT_THAT(nav.get("/parametres").corps, HasSubstr("<strong>31/03/2026</strong>"));
  EXPECT_THROW(ecriture("2026-03-31"), core::ErreurValidation);
  EXPECT_GT(ecriture("2026-04-01"), 0);
}

// ---- Audit trail ----

TEST_F(Administration, JournalDAudit) {
  {
    auto c = con();
    // The page is limited to the 300 newest lines, so 310 of them leave 311 down to 11... the
    // numbers 310 to 11 shown and 10 to 1 cut off. The sign-in line is older still and falls
    // outside too. The tag after each number tests escaping and also ends the number, so a search
    // for "ligne 10 " cannot match "ligne 100".
    for (int i = 1; i <= 310; ++i)
      core::db::journaliser(c, "essai", "ligne " + std::to_string(i) + " <i>");
    c.commit();
  }
  auto page = nav.get("/audit");
  EXPECT_EQ(page.statut, 200);
  // Rows are counted by their time cell, which leaves out the table's heading row.
  static const std::regex ligne(R"(<tr><td class="horodatage">)");
  const auto n = std::distance(std::sregex_iterator(page.corps.begin(), page.corps.end(), ligne),
                               std::sregex_iterator());
  EXPECT_EQ(n, 300);
  const auto premier = page.corps.find("ligne 310 &lt;i&gt;");
  EXPECT_NE(premier, std::string::npos);
  // The newest line comes first.
  EXPECT_LT(premier, page.corps.find("ligne 309 &lt;i&gt;"));
  EXPECT_EQ(page.corps.find("ligne 10 &lt;i&gt;"), std::string::npos);  // the 301st newest
  EXPECT_NE(page.corps.find("ligne 11 &lt;i&gt;"), std::string::npos);
  EXPECT_THAT(page.corps, Not(HasSubstr("<i>")));
}

// ---- Backup ----

// The bytes of a download written to a file of the data directory, opened read-only.
class Copie {
 public:
  // The temporary stream is closed at the end of its statement, so all bytes are on disk before
  // SQLite opens the file. The ".sqlite" extension keeps the copy out of `nb_fichiers`.
  Copie(const fs::path& dir, const std::string& octets)
      : chemin_(dir / "copie-telechargee.sqlite") {
    std::ofstream(chemin_, std::ios::binary) << octets;
    con = core::db::Connexion::ouvrir(chemin_.string(), 1000);
  }
  ~Copie() {
    // The connection is closed before the removal so that SQLite has released the file and its
    // side files. `fs::remove` simply returns false for a side file that does not exist.
    con.fermer();
    for (const char* s : {"", "-wal", "-shm"}) fs::remove(chemin_.string() + s);
  }
  // Assigned in the constructor's body and not in its initialiser list, because the file must be
  // written before it can be opened.
  core::db::Connexion con;

 private:
  fs::path chemin_;
};

// The account and the entry are added just before the download, so finding them in the copy shows
// that it holds the latest commits and not an older state of the file.
TEST_F(Administration, SauvegardeComplete) {
  nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "Banque secondaire"}});
  const int64_t eid = ecriture("2026-06-30", "5212");
  auto r = nav.get("/sauvegarde");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("filename=\"qaro_rirudu_2026-12-14.db\""));
  ASSERT_GT(r.corps.size(), 100u);
  // An SQLite file starts with this 16-byte header, whose last byte is a NUL. The length is given
  // explicitly because a string built from the literal alone would stop before that byte.
  EXPECT_EQ(r.corps.substr(0, 16), std::string("SQLite format 3\0", 16));

  Copie copie(serveur.dossier.dir, r.corps);
  EXPECT_EQ(copie.con.valeur("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(copie.con.valeur("SELECT intitule FROM compte WHERE numero = '5212'"),
            "Banque secondaire");
  EXPECT_EQ(copie.con.valeur("SELECT MAX(id) FROM ecriture"), eid);
}

// Another connection keeps the log from being emptied (an old reader) and holds the write
// lock with uncommitted work: the copy still holds everything committed, and nothing else.
TEST_F(Administration, SauvegardePendantUneEcriture) {
  auto lecteur = con();
  // A plain BEGIN is deferred: it takes no snapshot until the first read, which is why the SELECT
  // that follows is needed.
  ASSERT_EQ(sqlite3_exec(lecteur.brut(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  lecteur.valeur("SELECT COUNT(*) FROM compte");  // its snapshot predates what follows

  // Committed after the reader's snapshot, so this entry is in the log while the old reader is
  // still active. A backup that copied the main file alone could miss it.
  const int64_t eid = ecriture("2026-07-01");
  auto ecrivain = con();
  ecrivain.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('5219', 'En cours', 5)");
  // Makes sure the insert really left a transaction open; otherwise the account would be committed
  // and the test would prove nothing about unfinished work.
  ASSERT_TRUE(ecrivain.en_transaction());

  // The checkpoint waits for the writer as long as the busy timeout allows, longer than the
  // test browser waits for an answer: this request is sent with a patient client.
  httplib::Client client("127.0.0.1", serveur.port);
  client.set_read_timeout(60, 0);
  // The session cookie is passed by hand, since this client does not share the state of `nav`.
  auto r = client.Get("/sauvegarde", {{"Cookie", "session=" + nav.cookie()}});
  // Stops the test when no answer came, before the result is dereferenced.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  Copie copie(serveur.dossier.dir, r->body);
  EXPECT_EQ(copie.con.valeur("PRAGMA integrity_check"), "ok");
  // The committed entry must be in the copy with both of its lines, and the uncommitted account
  // 5219 must not.
  EXPECT_EQ(copie.con.valeur("SELECT COUNT(*) FROM ecriture WHERE id = ?", {eid}), 1);
  EXPECT_EQ(copie.con.valeur("SELECT COUNT(*) FROM ligne WHERE ecriture_id = ?", {eid}), 2);
  EXPECT_EQ(copie.con.valeur("SELECT COUNT(*) FROM compte WHERE numero = '5219'"), 0);

  // Ends the pending write and the old read before the fixture is torn down.
  ecrivain.rollback();
  lecteur.fermer();
}

// Creating a company switches the session to its file, so the next download is of that file and
// takes its name: "acme.db" on the fixed day gives "acme_2026-12-14.db".
TEST_F(Administration, SauvegardeNommeeDApresLeDossier) {
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "ACME"}}));
  auto r = nav.get("/sauvegarde");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.entetes.find("Content-Disposition")->second,
              HasSubstr("filename=\"acme_2026-12-14.db\""));
  Copie copie(serveur.dossier.dir, r.corps);
  EXPECT_EQ(copie.con.valeur("SELECT raison_sociale FROM entreprise"), "ACME");
}

// ---- Reset ----

TEST_F(Administration, Reinitialisation) {
  // The setup puts rows in the tables the reset must empty, and also creates what it must keep:
  // the added account, the lock and an employee.
  nav.post("/plan/nouveau", {{"numero", "5212"}, {"intitule", "Banque secondaire"}});
  nav.suivre(nav.post("/parametres/verrou", {{"date_verrou", "2026-01-31"}}));
  int64_t eid = 0;
  {
    auto c = con();
    c.executer("INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Kouassi')");
    c.executer(
        "INSERT INTO employe (matricule, nom, salaire_base) VALUES ('M001', 'Traoré', 250000)");
    c.executer(
        "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, "
        "duree) VALUES ('Four', '2411', '2841', '2026-02-01', 1200000, 5)");
    // The extra year is closed, so `ecriture` still posts to the open one; the reset must remove
    // it.
    c.executer(
        "INSERT INTO exercice (libelle, date_debut, date_fin, statut) "
        "VALUES ('Exercice 2025', '2025-01-01', '2025-12-31', 'cloture')");
    // Must come before the call to `ecriture`, which writes through another connection: SQLite
    // allows one writer at a time, and this transaction would block it.
    c.commit();
    eid = ecriture("2026-06-30", "5212");
    // The file has a single entry, so the lowest id is one of its own lines; the statement row and
    // the matching pair below refer to it.
    const auto ligne = c.valeur("SELECT MIN(id) FROM ligne").get<int64_t>();
    // The literal employee id 1, like the statement id 1 further down, relies on these tables
    // having been empty. The amounts agree with each other: 250000 - 15750 - 0 - 500 = 233750 net.
    c.executer(
        "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal, "
        "net, cnps_pat, cmu_pat, fdfp, contrib_emp, ecriture_id) "
        "VALUES (1, 2026, 6, 250000, 250000, 15750, 0, 500, 233750, 19250, 500, 4000, 3000, ?)",
        {eid});
    c.executer(
        "INSERT INTO releve_banque (compte, date, libelle, montant, ligne_id) "
        "VALUES ('5212', '2026-06-30', 'VIR', 1000, ?)",
        {ligne});
    c.executer(
        "INSERT INTO releve_import (compte, date_fin, solde_cloture) VALUES ('5212', "
        "'2026-06-30', 1000)");
    c.executer("INSERT INTO pointage_auto_paire (compte, releve_id, ligne_id) VALUES ('5212', 1, ?)",
               {ligne});
    c.commit();
  }
  nav.post("/exercice-courant", {{"exercice_id", "1"}});
  // Checks that a year is really stored in the session; without this, its absence after the reset
  // would show nothing.
  ASSERT_TRUE(nav.session().contient("exercice_id"));
  const auto paie = compter("SELECT COUNT(*) FROM paie_param");
  const auto entreprise_avant = entreprise();

  // The confirmation word is compared exactly, without trimming or ignoring case. An absent field
  // gets the same message as a wrong word, not a 400.
  for (const std::optional<std::string>& saisie :
       {std::optional<std::string>("supprimer"), std::optional<std::string>(" SUPPRIMER"),
        std::optional<std::string>("SUPPRIMER "), std::optional<std::string>("Supprimer"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(saisie.value_or("(absent)"));
    test::Champs champs;
    if (saisie) champs.emplace_back("confirmation", *saisie);
    auto r = nav.post("/reinitialiser", champs);
    EXPECT_EQ(r.location, "/parametres");
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", CONFIRMATION_INCORRECTE}));
    // Checked after each refusal: the entry and both fiscal years must still be there.
    EXPECT_EQ(compter("SELECT COUNT(*) FROM ecriture"), 1);
    EXPECT_EQ(compter("SELECT COUNT(*) FROM exercice"), 2);
  }

  auto r = nav.post("/reinitialiser", {{"confirmation", "SUPPRIMER"}});
  EXPECT_EQ(r.location, "/");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"ok", "Dossier vidé : vous repartez de zéro."}));
  // The year chosen earlier belonged to the data just removed, so the session must forget it.
  EXPECT_FALSE(nav.session().contient("exercice_id"));
  for (const std::string table :
       {"pointage_auto_paire", "releve_import", "releve_banque", "bulletin", "ligne", "ecriture",
        "immobilisation", "tiers"})
    EXPECT_EQ(compter("SELECT COUNT(*) FROM " + table), 0) << table;
  {
    auto c = con();
    // Both former years give way to a single open one covering the calendar year of the fixed day.
    auto exercices = c.lignes("SELECT libelle, date_debut, date_fin, statut FROM exercice");
    ASSERT_EQ(exercices.size(), 1u);
    EXPECT_EQ(exercices[0], (core::db::Rangee{{"libelle", "Exercice 2026"},
                                              {"date_debut", "2026-01-01"},
                                              {"date_fin", "2026-12-31"},
                                              {"statut", "ouvert"}}));
  }
  // What the reset keeps: employees, the chart of accounts with its added account, payroll
  // parameters, the period lock and the company's own details.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM employe"), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM compte WHERE numero = '5212'"), 1);
  EXPECT_EQ(compter("SELECT COUNT(*) FROM paie_param"), paie);
  EXPECT_EQ(param("date_verrou"), "2026-01-31");
  EXPECT_EQ(entreprise(), entreprise_avant);
  // The trail outlives the reset: the newest line records it, and the earlier lock line is still
  // present.
  auto a = dernier_audit();
  EXPECT_EQ((*a)["action"], "dossier_vide");
  EXPECT_EQ((*a)["detail"], "écritures, tiers, immobilisations, bulletins et relevés supprimés");
  EXPECT_GT(compter("SELECT COUNT(*) FROM audit WHERE action = 'verrou_mensuel'"), 0);

  // Identifiers go on: the first entry after the reset does not reuse the old number.
  EXPECT_GT(ecriture("2026-06-30"), eid);
}

// ---- Company files ----

TEST_F(Administration, CreationDeDossiers) {
  // The file name comes from the trimmed name in lower case, accents kept, with an underscore for
  // each space or punctuation mark: " & " is three such characters, hence the three underscores in
  // "société_ivoire___fils.db".
  const std::string nom = "Société Ivoire & Fils";
  auto r = nav.post("/dossiers/creer", {{"nom", "  " + nom + " "}});
  EXPECT_EQ(r.location, "/parametres");
  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes,
              ElementsAre(Flash{"ok",
                                "Dossier « Société Ivoire & Fils » créé "
                                "(société_ivoire___fils.db) : complétez ses paramètres."}));
  EXPECT_TRUE(fs::exists(serveur.dossier.dir / "société_ivoire___fils.db"));
  // The session moves to the new file and drops any chosen year, since a year's id has meaning
  // only within its own file.
  EXPECT_EQ(nav.session().texte("dossier"), "société_ivoire___fils.db");
  EXPECT_FALSE(nav.session().contient("exercice_id"));
  // The settings page now shows the new company.
  EXPECT_THAT(page.corps, HasSubstr("value=\"Société Ivoire &amp; Fils\""));
  EXPECT_EQ(entreprise("société_ivoire___fils.db")["raison_sociale"], nom);
  // A new file starts with one open year, taken from the fixed day.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM exercice WHERE statut = 'ouvert' AND libelle = "
                    "'Exercice 2026'",
                    "société_ivoire___fils.db"),
            1);
  // The audit line is in the file that was current before the creation.
  auto a = dernier_audit("qaro_rirudu.db");
  EXPECT_EQ((*a)["action"], "dossier_cree");
  EXPECT_EQ((*a)["detail"], "Société Ivoire & Fils (société_ivoire___fils.db)");
  EXPECT_EQ(compter("SELECT COUNT(*) FROM audit WHERE action = 'dossier_cree'",
                    "société_ivoire___fils.db"),
            0);

  // Twice: the second file gets a counter, and its audit line goes into the first new file.
  page = nav.suivre(nav.post("/dossiers/creer", {{"nom", nom}}));
  EXPECT_THAT(page.flashes,
              ElementsAre(Flash{"ok",
                                "Dossier « Société Ivoire & Fils » créé "
                                "(société_ivoire___fils_2.db) : complétez ses paramètres."}));
  EXPECT_EQ(nav.session().texte("dossier"), "société_ivoire___fils_2.db");
  a = dernier_audit("société_ivoire___fils.db");
  EXPECT_EQ((*a)["detail"], "Société Ivoire & Fils (société_ivoire___fils_2.db)");

  // Only punctuation: "dossier", then "dossier_2".
  page = nav.suivre(nav.post("/dossiers/creer", {{"nom", "*!?&"}}));
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok",
                                              "Dossier « *!?& » créé (dossier.db) : "
                                              "complétez ses paramètres."}));
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "***"}}));
  EXPECT_TRUE(fs::exists(serveur.dossier.dir / "dossier_2.db"));
  // Only the file name is altered; the company name is stored as typed.
  EXPECT_EQ(entreprise("dossier_2.db")["raison_sociale"], "***");

  // The list shows every file, the session's one marked.
  page = nav.get("/dossiers");
  for (const std::string f : {"qaro_rirudu.db", "société_ivoire___fils.db",
                              "société_ivoire___fils_2.db", "dossier.db", "dossier_2.db"})
    EXPECT_THAT(page.corps, HasSubstr("<code>" + f + "</code>"));
  // The company created last is the session's current one, so its row carries the mark.
  EXPECT_TRUE(
      std::regex_search(page.corps, std::regex(R"(<tr class="actuel">\s*<td>\*\*\*</td>)")));
  // A second search starting just past the first match must find nothing: only one row may be
  // marked.
  const auto premier = page.corps.find("<tr class=\"actuel\">");
  EXPECT_EQ(page.corps.find("<tr class=\"actuel\">", premier + 1), std::string::npos);
}

TEST_F(Administration, CreationRefusee) {
  const auto avant = nb_fichiers();
  // A blank name is sent back to the list with a message, whereas a missing field gets a 400.
  // Neither creates a file or changes the session's company.
  auto r = nav.post("/dossiers/creer", {{"nom", "   "}});
  EXPECT_EQ(r.location, "/dossiers");
  EXPECT_THAT(nav.suivre(r).flashes,
              ElementsAre(Flash{"err", "Indiquez la raison sociale du nouveau dossier."}));
  EXPECT_EQ(nav.post("/dossiers/creer").statut, 400);
  EXPECT_EQ(nb_fichiers(), avant);
  EXPECT_EQ(nav.session().texte("dossier"), "qaro_rirudu.db");

  // A name that looks like a path stays inside the data directory.
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "../../etc/passwd"}}));
  // Dots and slashes become underscores and those at the start are dropped, so "../../etc/passwd"
  // gives "etc_passwd".
  EXPECT_TRUE(fs::exists(serveur.dossier.dir / "etc_passwd.db"));
  // Markup is stored as typed and shown escaped.
  auto page = nav.suivre(nav.post("/dossiers/creer", {{"nom", "<b>Gras</b>"}}));
  // The same rule applied to "<b>Gras</b>": the outer underscores go and the inner ones stay,
  // which leaves "b_gras__b".
  EXPECT_EQ(entreprise("b_gras__b.db")["raison_sociale"], "<b>Gras</b>");
  EXPECT_THAT(nav.get("/dossiers").corps, HasSubstr("&lt;b&gt;Gras&lt;/b&gt;"));
}

TEST_F(Administration, ChoixDuDossier) {
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "Ivoire Négoce"}}));
  // Has the right extension but is not an SQLite database, so it must not be accepted as a company
  // file.
  std::ofstream(serveur.dossier.dir / "notes.db") << "pas une base";
  // Puts a year in the session, so that a refused choice can be seen to keep it and a successful
  // one to drop it.
  nav.post("/exercice-courant", {{"exercice_id", "1"}});

  // The name must match an offered file exactly: a path, another case, a missing extension, the
  // users' database and an empty value all get the same refusal, and the session stays as it was.
  for (const std::string fichier : {"absent.db", "../qaro_rirudu.db", "utilisateurs.db", "notes.db",
                                    "QARO_RIRUDU.DB", "qaro_rirudu", ""}) {
    SCOPED_TRACE(fichier);
    auto r = nav.post("/dossiers/choisir", {{"fichier", fichier}});
    EXPECT_EQ(r.location, "/dossiers");
    EXPECT_THAT(nav.suivre(r).flashes, ElementsAre(Flash{"err", DOSSIER_REFUSE}));
    EXPECT_EQ(nav.session().texte("dossier"), "ivoire_négoce.db");
    EXPECT_TRUE(nav.session().contient("exercice_id"));
  }
  EXPECT_EQ(nav.post("/dossiers/choisir").statut, 400);

  auto r = nav.post("/dossiers/choisir", {{"fichier", "qaro_rirudu.db"}});
  EXPECT_EQ(r.location, "/");
  auto page = nav.suivre(r);
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok", "Dossier changé."}));
  EXPECT_EQ(nav.session().texte("dossier"), "qaro_rirudu.db");
  // The year was chosen in the other company's file, so it must not carry over to this one.
  EXPECT_FALSE(nav.session().contient("exercice_id"));
  EXPECT_THAT(
      page.corps,
      HasSubstr("<option value=\"qaro_rirudu.db\" selected>Société Démonstration Veraza SARL"));
  // The installation default is left alone.
  EXPECT_FALSE(fs::exists(serveur.dossier.dir / "dossier_courant.txt"));
}

// With more company files than the layout's selector lists, it shows the current file, the
// recent ones and the first by name, in name order, with a link to the full list.
TEST_F(Administration, SelecteurDeDossiersBorne) {
  // Returns the file names offered by the layout's selector, in page order, with "*" added to the
  // selected one.
  const auto options = [](const std::string& corps) {
    const auto debut = corps.find("id=\"choix-dossier\"");
    const auto fin = corps.find("</select>", debut);
    std::vector<std::string> noms;
    // The pattern contains `)"`, which would end an ordinary raw string, hence the `re` delimiter.
    const std::regex option(R"re(<option value="([^"]+)"( selected)?>)re");
    // The iterators point into this string, so it has to be a named variable that outlives the
    // loop.
    const std::string select = corps.substr(debut, fin - debut);
    for (std::sregex_iterator it(select.begin(), select.end(), option), f; it != f; ++it)
      noms.push_back((*it)[1].str() + ((*it)[2].matched ? "*" : ""));
    return noms;
  };
  // Files are created through the database layer and not by a post, which would switch the session
  // to each new file and disturb the recent ones. The two-digit numbers make name order the same
  // as numeric order.
  const auto creer = [&](int de, int a) {
    for (int n = de; n <= a; ++n)
      ASSERT_EQ(core::db::creer_dossier(fmt::format("D {:02d}", n)), fmt::format("d_{:02d}.db", n));
  };
  creer(1, 19);
  // Twenty files: all listed, no link.
  auto page = nav.get("/parametres");
  // The 19 files created and the default one make exactly 20, the most the selector lists.
  EXPECT_EQ(options(page.corps).size(), 20u);
  EXPECT_THAT(page.corps, Not(HasSubstr("Tous les dossiers")));

  creer(20, 30);
  // The order of these choices matters: the last one, d_30, becomes the current file and the
  // others count as recent.
  for (const std::string f : {"d_29.db", "d_25.db", "d_30.db"})
    nav.suivre(nav.post("/dossiers/choisir", {{"fichier", f}}));
  page = nav.get("/parametres");
  const auto noms = options(page.corps);
  // The 20 places go to the current file, three recent ones and the first 16 by name, d_01 to
  // d_16, which is why d_20 is left out.
  ASSERT_EQ(noms.size(), 20u);
  // The current one, the recent ones (the default file was the first), then the first by name.
  for (const std::string f : {"d_30.db*", "d_29.db", "d_25.db", "qaro_rirudu.db", "d_01.db"})
    EXPECT_THAT(noms, ::testing::Contains(f));
  // The recent files are not grouped at the top: the whole selection is sorted. The "*" does not
  // affect the order, since the names already differ before it.
  EXPECT_TRUE(std::is_sorted(noms.begin(), noms.end()));
  EXPECT_THAT(noms, Not(::testing::Contains("d_20.db")));
  EXPECT_THAT(page.corps,
              HasSubstr("<a class=\"discret\" href=\"/dossiers\">Tous les dossiers (31)</a>"));
  // The full list holds every file, and any of them can be chosen.
  page = nav.get("/dossiers");
  for (int n = 1; n <= 30; ++n)
    EXPECT_THAT(page.corps, HasSubstr(fmt::format("<code>d_{:02d}.db</code>", n)));
  // A file the selector left out can still be chosen. Once current it is listed, but in its place
  // by name, so d_01 remains first.
  EXPECT_EQ(nav.post("/dossiers/choisir", {{"fichier", "d_20.db"}}).location, "/");
  EXPECT_EQ(options(nav.get("/").corps).front(), "d_01.db");
  EXPECT_THAT(options(nav.get("/").corps), ::testing::Contains("d_20.db*"));
}

// A bookkeeper limited to the default file sees only it, may not choose another, and works
// in the company he creates: it joins his files and he lands in its settings.
TEST_F(Administration, DossiersAutorises) {
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "Ivoire Négoce"}}));
  // The list restricts this account to the default file, although the other company already
  // exists.
  nav.creer_compte("kofi", "kofi-mdp", "comptable", {"qaro_rirudu.db"}, "Kofi Mensah");
  test::Navigateur kofi(serveur);
  kofi.connexion("kofi", "kofi-mdp");

  auto page = kofi.get("/dossiers");
  EXPECT_THAT(page.corps, HasSubstr("<code>qaro_rirudu.db</code>"));
  EXPECT_THAT(page.corps, Not(HasSubstr("ivoire_négoce.db")));
  // An existing file that is not allowed gets the same message as one that does not exist.
  EXPECT_THAT(
      kofi.suivre(kofi.post("/dossiers/choisir", {{"fichier", "ivoire_négoce.db"}})).flashes,
      ElementsAre(Flash{"err", DOSSIER_REFUSE}));

  page = kofi.suivre(kofi.post("/dossiers/creer", {{"nom", "Kofi Conseil"}}));
  EXPECT_THAT(page.flashes, ElementsAre(Flash{"ok",
                                              "Dossier « Kofi Conseil » créé "
                                              "(kofi_conseil.db) : complétez ses paramètres."}));
  EXPECT_TRUE(fs::exists(serveur.dossier.dir / "kofi_conseil.db"));
  // After the creation he is on the settings page of the new company, not on that of the file he
  // came from.
  EXPECT_EQ(page.chemin, "/parametres");
  EXPECT_THAT(page.corps, HasSubstr("value=\"Kofi Conseil\""));
  EXPECT_THAT(page.corps, Not(HasSubstr("value=\"Société Démonstration Veraza SARL\"")));
  EXPECT_EQ(kofi.session().texte("dossier"), "kofi_conseil.db");
  // As for the administrator, the audit line goes into the file that was current before the
  // creation.
  auto a = dernier_audit("qaro_rirudu.db");
  EXPECT_EQ((*a)["detail"], "Kofi Conseil (kofi_conseil.db)");
  EXPECT_EQ((*a)["utilisateur"], "Kofi Mensah");
  {
    auto u = core::db::get_users_db();
    // The allowed files are kept in one text separated by semicolons, and the new one is added at
    // the end.
    EXPECT_EQ(u.valeur("SELECT dossiers FROM utilisateur WHERE identifiant = 'kofi'"),
              "qaro_rirudu.db;kofi_conseil.db");
  }
  // Both of his files are his; the one created by the administrator is still not.
  page = kofi.get("/dossiers");
  EXPECT_THAT(page.corps, HasSubstr("<code>qaro_rirudu.db</code>"));
  EXPECT_THAT(page.corps, HasSubstr("<code>kofi_conseil.db</code>"));
  EXPECT_THAT(page.corps, Not(HasSubstr("ivoire_négoce.db")));
  // An administrator allowed every file keeps "*".
  nav.suivre(nav.post("/dossiers/creer", {{"nom", "Autre"}}));
  auto u = core::db::get_users_db();
  // Had the new file been appended to the administrator's "*", no row would equal "*" any more and
  // the count would be 0.
  EXPECT_EQ(u.valeur("SELECT COUNT(*) FROM utilisateur WHERE dossiers = '*'"), 1);
}

// Over-long texts are refused with a clear message, nothing written and no file created;
// the flash stays small whatever was typed.
TEST_F(Administration, TextesTropLongs) {
  const auto avant = nb_fichiers();
  // 151 is one over the limit; the larger sizes check that the message does not repeat the text
  // typed.
  for (const size_t taille : {151, 3'000, 9'000}) {
    SCOPED_TRACE(taille);
    auto r = nav.post("/dossiers/creer", {{"nom", std::string(taille, 'S')}});
    EXPECT_EQ(r.location, "/dossiers");
    EXPECT_THAT(nav.suivre(r).flashes,
                ElementsAre(Flash{"err",
                                  "Le champ « Raison sociale » est trop long : 150 caractères "
                                  "au plus."}));
    EXPECT_EQ(nb_fichiers(), avant);
    EXPECT_EQ(nav.session().texte("dossier"), "qaro_rirudu.db");
  }
  // 150 characters, accented, are accepted.
  std::string nom;
  // Each "é" takes two bytes in UTF-8, so this name is 300 bytes long: the limit counts
  // characters, not bytes.
  for (int i = 0; i < 150; ++i) nom += "é";
  EXPECT_THAT(nav.suivre(nav.post("/dossiers/creer", {{"nom", nom}})).flashes[0].categorie, "ok");
  // The creation above switched the session to the new company; the posts below must reach the
  // default file, the one whose row is compared.
  nav.suivre(nav.post("/dossiers/choisir", {{"fichier", "qaro_rirudu.db"}}));

  const auto entreprise_avant = entreprise("qaro_rirudu.db");
  const test::Champs base = {{"raison_sociale", "Awa SARL"}, {"pays", "CI"}};
  struct Cas {
    std::string champ;
    size_t taille;
    std::string libelle;
    std::string limite;
  };
  // Most sizes are one over the field's limit, such as 51 for 50 or 301 for 300; the others are
  // far beyond it.
  const std::vector<Cas> cas = {
      {"raison_sociale", 3'000, "Raison sociale", "150"},
      {"forme", 51, "Forme juridique", "50"},
      {"rccm", 9'000, "RCCM", "50"},
      {"ncc", 51, "N° compte contribuable", "50"},
      {"regime", 51, "Régime fiscal", "50"},
      {"adresse", 301, "Adresse", "300"},
      {"telephone", 51, "Téléphone", "50"},
      {"email", 151, "E-mail", "150"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.champ);
    test::Champs champs = base;
    // Removes the valid value first, so that the form carries the field only once; this matters
    // for the company name, which `base` already contains.
    std::erase_if(champs, [&](const auto& p) { return p.first == c.champ; });
    champs.emplace_back(c.champ, std::string(c.taille, 'x'));
    auto r = nav.post("/parametres", champs);
    test::refuse_au_champ(r, c.champ,
                          "Le champ « " + c.libelle + " » est trop long : " + c.limite +
                              " caractères au plus.");
    // A refusal must leave the whole row as it was, including the valid name sent with the bad
    // field.
    EXPECT_EQ(entreprise("qaro_rirudu.db"), entreprise_avant);
  }
}

}  // namespace
