/*
 * Exercises the storage layer on real SQLite files: which file a company name leads to, the
 * parameters and audit rows, the connection with its transactions and kept statements, then the
 * creation and upgrade of the schema. Tests that write files build a DossierTemp first, which
 * points the process-wide settings at a directory of its own; passing false leaves out init_db, so
 * the test starts without a company file. A connection closed without commit loses its writes,
 * hence the inner blocks that close one connection before another reads. Small helpers write and
 * read raw files and count the statements SQLite holds on a connection.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "core/stockage_reserve.hpp"
#include "core/utils.hpp"
#include "dossier_temp.hpp"

namespace fs = std::filesystem;
using core::db::Connexion;

namespace {

// Replaces the previous content, and binary mode keeps the bytes exact. The stream closes on
// return, so the code under test reads a complete file.
void ecrire(const fs::path& p, const std::string& contenu) {
  std::ofstream f(p, std::ios::binary);
  f << contenu;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int64_t compter(Connexion& con, const std::string& sql, const core::db::Params& p = {}) {
  return con.valeur(sql, p).get<int64_t>();
}

// The names come in the table's column order, which the schema tests rely on. An unknown table
// gives an empty list, not an error.
std::vector<std::string> colonnes(Connexion& con, const std::string& table) {
  std::vector<std::string> res;
  for (auto& r : con.lignes("SELECT name FROM pragma_table_info(?)", {table}))
    res.push_back(r["name"]);
  return res;
}

// The statements prepared on a connection, and how many of them are running.
struct Instructions {
  size_t total = 0;
  size_t en_cours = 0;
};
// Asks SQLite itself, from the null start to the null end of its list, so the count does not
// depend on what the connection says it keeps. A statement is busy once stepped and until it has
// run to its end or been reset.
Instructions instructions_de(Connexion& con) {
  Instructions n;
  for (sqlite3_stmt* st = sqlite3_next_stmt(con.brut(), nullptr); st;
       st = sqlite3_next_stmt(con.brut(), st)) {
    ++n.total;
    if (sqlite3_stmt_busy(st)) ++n.en_cours;
  }
  return n;
}

}  // namespace

TEST(Reglages, DepuisLEnvironnement) {
  setenv("QARO_RIRUDU_DB", "/srv/rirudu/societe.db", 1);
  // The environment is read again here; without this call the settings of an earlier test could
  // still apply. One path gives all four values: its parent is the data directory, its last part
  // the default file, and the other two files stand beside it.
  core::db::recharger_reglages();
  EXPECT_EQ(core::db::reglages().DATA_DIR, fs::path("/srv/rirudu"));
  EXPECT_EQ(core::db::reglages().DOSSIER_DEFAUT, "societe.db");
  EXPECT_EQ(core::db::reglages().USERS_DB, fs::path("/srv/rirudu/utilisateurs.db"));
  EXPECT_EQ(core::db::reglages().FICHIER_SECRET, fs::path("/srv/rirudu/.secret"));

  setenv("QARO_RIRUDU_DB", "", 1);  // empty counts as unset
  core::db::recharger_reglages();
  EXPECT_EQ(core::db::reglages().DATA_DIR, core::db::racine_application() / "data");
  EXPECT_EQ(core::db::reglages().DOSSIER_DEFAUT, "qaro_rirudu.db");
  // Run from a build tree, the application root is the checkout.
  EXPECT_TRUE(fs::exists(core::db::racine_application() / "src" / "core" / "db.hpp"));
  EXPECT_FALSE(core::db::est_installe());
}

TEST(Dossiers, DbPathNeSortJamaisDuDossierDeDonnees) {
  test::DossierTemp d(false);
  // The files are empty because the name and the existence of the file decide here, not its
  // content. "X.DB" and "a/b.db" do exist, so falling back on the default shows that the name
  // itself was refused.
  ecrire(d.dir / "acme.db", "");
  ecrire(d.dir / "X.DB", "");
  fs::create_directories(d.dir / "a");
  ecrire(d.dir / "a" / "b.db", "");
  // With init_db left out this file does not exist, yet it is still the expected fallback: db_path
  // returns a path without requiring the default to be there.
  const fs::path defaut = d.dir / "qaro_rirudu.db";
  struct Cas {
    std::string nom;
    fs::path attendu;
  } cas[] = {
      {"acme.db", d.dir / "acme.db"}, {"", defaut},      {"a/b.db", defaut},
      {"../x.db", defaut},            {"X.DB", defaut},  {"absent.db", defaut},
      {"acme", defaut},               {"/etc/passwd", defaut},
  };
  for (const auto& c : cas) EXPECT_EQ(core::db::db_path(c.nom), c.attendu) << c.nom;

  // Without an argument the name comes from this file. The line break after it must be dropped, or
  // "acme.db" would not be found and the default would come back.
  ecrire(d.dir / "dossier_courant.txt", "acme.db\n");
  EXPECT_EQ(core::db::db_path(), d.dir / "acme.db");
  ecrire(d.dir / "dossier_courant.txt", "  absent.db  ");
  EXPECT_EQ(core::db::db_path(), defaut);
  // This file exists in the subdirectory, so the rule against separators holds for a stored name
  // as it does for a name passed in.
  ecrire(d.dir / "dossier_courant.txt", "a/b.db");
  EXPECT_EQ(core::db::db_path(), defaut);
}

TEST(Dossiers, ChoisirDossier) {
  test::DossierTemp d(false);
  ecrire(d.dir / "acme.db", "");
  core::db::choisir_dossier("acme.db");
  EXPECT_EQ(lire(d.dir / "dossier_courant.txt"), "acme.db");
  for (std::string nom : {"absent.db", "../acme.db", "acme", ""}) {
    // Written as try and catch because the message is checked too, which EXPECT_THROW does not do.
    // ADD_FAILURE catches the case where the name is accepted.
    try {
      core::db::choisir_dossier(nom);
      ADD_FAILURE() << nom;
    } catch (const core::ErreurValidation& e) {
      EXPECT_STREQ(e.what(), "Dossier introuvable.");
    }
  }
  // The four refusals left the earlier choice in place: a bad name must be rejected before the
  // file is written.
  EXPECT_EQ(lire(d.dir / "dossier_courant.txt"), "acme.db");
}

// A company file made by an older version, chosen while the process runs (it was never the
// default file at a start): its missing tables and indexes are there from its first connection.
TEST(Dossiers, UnDossierAncienEstMisANiveauDesSaPremiereOuverture) {
  test::DossierTemp tmp;
  const fs::path ancien = tmp.dir / "ancien.db";
  core::db::fermer_connexions();  // the logs copied back into the file
  fs::copy_file(tmp.dir / "qaro_rirudu.db", ancien);
  {
    // Opened by its path and not through get_db, so that the get_db call below is the first one to
    // see this file in its reduced state.
    auto c = Connexion::ouvrir(ancien.string(), 1000);
    c.script("DROP TABLE empreinte; DROP TABLE pointage_auto_paire; DROP INDEX idx_ligne_compte_mvt;");
    c.commit();
  }
  const fs::path etranger = tmp.dir / "etranger.db";
  {
    auto c = Connexion::ouvrir(etranger.string(), 1000);
    // One table bears the name of a ledger table, so that name alone must not be enough to take
    // the file for a company file.
    c.script("CREATE TABLE notes (texte TEXT); CREATE TABLE ecriture (id INTEGER);");
    c.commit();
  }
  auto con = core::db::get_db("ancien.db");
  for (const std::string nom : {"empreinte", "pointage_auto_paire", "idx_ligne_compte_mvt"})
    EXPECT_FALSE(con.valeur("SELECT 1 FROM sqlite_master WHERE name = ?", {nom}).is_null()) << nom;
  // A file of the data directory that is not a company file is left as it is.
  auto autre = core::db::get_db("etranger.db");
  // Still the two tables created above: an upgrade would have added tables, indexes or triggers to
  // this count.
  EXPECT_EQ(autre.valeur("SELECT COUNT(*) FROM sqlite_master").get<int64_t>(), 2);
}

TEST(Dossiers, SlugDuNomDeLEntreprise) {
  struct Cas {
    std::string nom, slug;
  } cas[] = {
      {"Société Ivoire & Fils", "société_ivoire___fils"},
      {"ACME", "acme"},
      {"****", "dossier"},
      {"  Élan  ", "élan"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {"__Ab__", "ab"},
      {"ÇA VA 2026", "ça_va_2026"},
      {"", "dossier"},
  };
  // Each character outside letters and digits becomes its own underscore, without merging: " & "
  // gives three. Letters are lowered, accents kept, and underscores at both ends removed, so
  // "****" is left empty and becomes "dossier". Sixty letters are cut to forty.
  for (const auto& c : cas) EXPECT_EQ(core::db::slug_dossier(c.nom), c.slug) << c.nom;
}

TEST(Dossiers, CreerDossierNumeroteLesHomonymes) {
  test::DossierTemp d(false);
  EXPECT_EQ(core::db::creer_dossier("Société Ivoire & Fils"), "société_ivoire___fils.db");
  EXPECT_EQ(core::db::creer_dossier("Société Ivoire & Fils"), "société_ivoire___fils_2.db");
  // "!!!" and "?" both come down to the slug "dossier", so the second one is numbered although the
  // names typed differ.
  EXPECT_EQ(core::db::creer_dossier("!!!"), "dossier.db");
  EXPECT_EQ(core::db::creer_dossier("?"), "dossier_2.db");
  // Two empty files take the first two names, so the number must come from what is on disk: acme
  // and acme_2 exist, hence acme_3.
  ecrire(d.dir / "acme.db", "");
  ecrire(d.dir / "acme_2.db", "");
  EXPECT_EQ(core::db::creer_dossier("ACME"), "acme_3.db");

  // The numbered file still holds the company name as typed; slug and number concern the file name
  // alone.
  Connexion con = core::db::get_db("société_ivoire___fils_2.db");
  EXPECT_EQ(con.valeur("SELECT raison_sociale FROM entreprise").get<std::string>(),
            "Société Ivoire & Fils");
  // The operator || turns the integer 1 into text, so four defaults are checked at once: SARL,
  // RSI, 1 and CI.
  EXPECT_EQ(con.valeur("SELECT forme || regime || assujetti_tva || pays FROM entreprise")
                .get<std::string>(),
            "SARLRSI1CI");
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM compte"), 238);
  // The installation default is not moved.
  EXPECT_FALSE(fs::exists(d.dir / "dossier_courant.txt"));
}

TEST(Dossiers, ListerDossiers) {
  test::DossierTemp d;  // the default company file
  std::string b = core::db::creer_dossier("Beta");
  // Called for its effect on the data directory: the users' database lies beside the company files
  // and must not be listed as one.
  core::db::get_users_db();
  // A file with the right extension that SQLite cannot read must be left out of the list without
  // making the whole call fail.
  ecrire(d.dir / "notes.db", "ceci n'est pas une base");
  {
    Connexion con = core::db::get_db(b);
    // Without its company row the file is still listed, with "?" as its name.
    con.executer("DELETE FROM entreprise");
    con.commit();
  }
  auto tous = core::db::lister_dossiers();
  ASSERT_EQ(tous.size(), 2u);
  EXPECT_EQ(tous[0].fichier, "beta.db");
  EXPECT_EQ(tous[0].entreprise, "?");
  EXPECT_FALSE(tous[0].actuel);
  EXPECT_EQ(tous[1].fichier, "qaro_rirudu.db");
  // No current company was chosen and no name is passed, so the default file is the one marked.
  EXPECT_TRUE(tous[1].actuel);
  EXPECT_EQ(tous[1].ecritures, 0);

  auto courant = core::db::lister_dossiers("beta.db");
  EXPECT_TRUE(courant[0].actuel);
  EXPECT_FALSE(courant[1].actuel);
  // An empty list of permitted files gives an empty result, whereas leaving the argument out, as
  // above, gives every company file. Mixing up the two would show all companies to a user who has
  // none.
  EXPECT_TRUE(core::db::lister_dossiers({}, std::vector<std::string>{}).empty());
  // A permitted name without a file behind it is dropped, not reported as an error.
  auto seul = core::db::lister_dossiers({}, std::vector<std::string>{"beta.db", "absent.db"});
  ASSERT_EQ(seul.size(), 1u);
  EXPECT_EQ(seul[0].fichier, "beta.db");
}

TEST(Dossiers, CleSecrete) {
  test::DossierTemp d(false);
  std::string cle = core::db::cle_secrete();
  // 64 characters, each a lowercase hexadecimal digit, which makes 32 bytes.
  EXPECT_EQ(cle.size(), 64u);
  EXPECT_EQ(cle.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(core::db::cle_secrete(), cle);
  struct stat st {};
  ASSERT_EQ(stat((d.dir / ".secret").c_str(), &st), 0);
  // The mask 0777 removes the file type bits from st_mode. What remains must be read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A line break at the end of the file must not become part of the key, since sessions signed
  // before would no longer verify.
  ecrire(d.dir / ".secret", cle + "\n");
  EXPECT_EQ(core::db::cle_secrete(), cle);
}

TEST(Parametres, GetEtSetParam) {
  test::DossierTemp d;
  Connexion con = d.con();
  EXPECT_EQ(core::db::get_param(con, "date_verrou"), "");
  EXPECT_EQ(core::db::get_param(con, "date_verrou", "defaut"), "defaut");
  // An empty value that was stored is a value: the default serves only when the row is missing.
  core::db::set_param(con, "date_verrou", "");
  EXPECT_EQ(core::db::get_param(con, "date_verrou", "defaut"), "");
  core::db::set_param(con, "date_verrou", "2026-01-31");
  core::db::set_param(con, "date_verrou", "2026-02-28");
  // Setting the parameter twice more replaced the row instead of adding one.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM parametre WHERE cle = 'date_verrou'"), 1);
  EXPECT_EQ(core::db::get_param(con, "date_verrou"), "2026-02-28");
}

TEST(Audit, JournaliserPorteLUtilisateurDeLaRequeteEtNeValidePas) {
  test::DossierTemp d;
  {
    Connexion con = d.con();
    core::db::journaliser(con, "connexion", "hors requête");
    // The user is kept outside the connection and applies to the rows written until it is changed.
    // The empty name set afterwards keeps it from leaking into later tests.
    core::db::definir_utilisateur_requete("Awa Koné");
    core::db::journaliser(con, "ecriture_creee", "détail");
    core::db::definir_utilisateur_requete("");
    // The audit rows wait in the caller's transaction, so they are kept or lost together with the
    // change they describe. A commit inside journaliser would break that.
    EXPECT_TRUE(con.en_transaction());
    con.commit();
    core::db::journaliser(con, "ecriture_supprimee");  // never committed
  }
  Connexion con = d.con();
  auto rangs = con.lignes("SELECT action, detail, utilisateur, ts FROM audit ORDER BY id");
  // Three rows were written on the first connection; the third, added after the commit, went away
  // when the block closed it.
  ASSERT_EQ(rangs.size(), 2u);
  EXPECT_EQ(rangs[0]["utilisateur"], "");
  EXPECT_EQ(rangs[1]["action"], "ecriture_creee");
  EXPECT_EQ(rangs[1]["detail"], "détail");
  EXPECT_EQ(rangs[1]["utilisateur"], "Awa Koné");
  // "2026-01-31 08:15:00" has 19 characters: ten for the date, one space, eight for the time.
  EXPECT_EQ(rangs[1]["ts"].get<std::string>().size(), 19u);
}

TEST(Connexion, LaPremiereEcritureOuvreLaTransaction) {
  test::DossierTemp d;
  {
    Connexion con = d.con();
    // A plain reading must not open a transaction, otherwise a page that just reads would hold one
    // until its connection closes.
    con.lignes("SELECT * FROM compte");
    EXPECT_FALSE(con.en_transaction());
    con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C1', 'client', 'Un')");
    EXPECT_TRUE(con.en_transaction());
    con.commit();
    EXPECT_FALSE(con.en_transaction());
    con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C2', 'client', 'Deux')");
    con.executer("UPDATE tiers SET nom = 'Modifié' WHERE code = 'C1'");
    // Closed without commit: both changes disappear.
  }
  {
    Connexion con = d.con();
    auto rangs = con.lignes("SELECT code, nom FROM tiers ORDER BY code");
    ASSERT_EQ(rangs.size(), 1u);
    EXPECT_EQ(rangs[0]["nom"], "Un");
    // A commit keeps everything before it.
    con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C3', 'client', 'Trois')");
    con.executer("DELETE FROM tiers WHERE code = 'C1'");
    con.commit();
  }
  Connexion con = d.con();
  // C1 was deleted, C2 was never committed, and C3 was committed together with that deletion.
  EXPECT_EQ(con.valeur("SELECT group_concat(code) FROM tiers").get<std::string>(), "C3");
  // A second connection sees no uncommitted row of the first.
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C4', 'client', 'Quatre')");
  Connexion autre = d.con();
  // The one row counted is C3. The reading also goes through at once, although the other
  // connection has a write pending.
  EXPECT_EQ(compter(autre, "SELECT COUNT(*) FROM tiers"), 1);
}

TEST(Connexion, ValeursEtRangees) {
  test::DossierTemp d;
  Connexion con = d.con();
  // One row carries the SQL types and two bound values. The quote and semicolon in the text stay
  // data because the value is bound, not pasted into the SQL; an empty optional becomes null.
  auto r = con.ligne("SELECT 1 AS a, 2.5 AS b, 'é' AS c, NULL AS d, ? AS e, ? AS f",
                     {std::string("x'); DROP TABLE compte; --"), std::optional<int>{}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"a":1,"b":2.5,"c":"é","d":null,"e":"x'); DROP TABLE compte; --","f":null})");
  // No row gives an empty optional from ligne() and a JSON null from valeur(). The latter looks
  // the same as a row holding NULL, so use ligne() where the difference matters.
  EXPECT_FALSE(con.ligne("SELECT 1 FROM compte WHERE numero = 'zz'"));
  EXPECT_TRUE(con.valeur("SELECT numero FROM compte WHERE numero = 'zz'").is_null());
  // One placeholder and no value must be an error; SQLite alone would read an unbound parameter as
  // NULL.
  EXPECT_THROW(con.executer("SELECT ?", {}), core::db::ErreurBase);
  EXPECT_THROW(con.executer("SELEC 1"), core::db::ErreurBase);
}

// A table of the tests of kept statements: `n` rows, id 1 to n, groupe = id % 3.
void table_essai(Connexion& con, int n) {
  con.script("CREATE TABLE essai (id INTEGER PRIMARY KEY, groupe INTEGER, nom TEXT)");
  for (int i = 1; i <= n; ++i)
    con.executer("INSERT INTO essai (id, groupe, nom) VALUES (?, ?, ?)",
                 {i, i % 3, "n" + std::to_string(i)});
  // Committed so that a second connection sees the table, and so that no transaction is left open
  // for the test that follows.
  con.commit();
}

TEST(Connexion, UneInstructionGardeeDonneLesMemesResultats) {
  test::DossierTemp d;
  Connexion con = d.con();
  table_essai(con, 5);
  struct Cas {
    std::string sql;
    core::db::Params params;
    std::string attendu;
  };
  // Pairs share the same SQL text with other values, and in the last pair other types, so a value
  // left over from the previous run would show. Of ids 1 to 5, group 1 holds 1 and 4. An aggregate
  // over no row still gives one row, with null, while the plain query gives none.
  const std::vector<Cas> cas = {
      {"SELECT group_concat(id) AS ids FROM essai WHERE groupe = ?", {1}, R"([{"ids":"1,4"}])"},
      {"SELECT group_concat(id) AS ids FROM essai WHERE groupe = ?", {7}, R"([{"ids":null}])"},
      {"SELECT nom FROM essai WHERE id = ?", {5}, R"([{"nom":"n5"}])"},
      {"SELECT nom FROM essai WHERE id = ?", {9}, "[]"},
      {"SELECT ? AS a, ? AS b", {1, std::string("x")}, R"([{"a":1,"b":"x"}])"},
      {"SELECT ? AS a, ? AS b", {nullptr, 2.5}, R"([{"a":null,"b":2.5}])"},
  };
  auto lire = [&](const Cas& c) { return nlohmann::ordered_json(con.lignes(c.sql, c.params)).dump(); };
  for (const auto& c : cas) EXPECT_EQ(lire(c), c.attendu) << c.sql;
  // Counted after the first pass, when the distinct texts have been prepared. Three more rounds
  // must leave the number unchanged.
  const size_t preparees = instructions_de(con).total;
  for (int tour = 0; tour < 3; ++tour)
    for (const auto& c : cas) EXPECT_EQ(lire(c), c.attendu) << c.sql << " (tour " << tour << ")";
  // Run again, the statements are those prepared the first time: none was added.
  EXPECT_EQ(instructions_de(con).total, preparees);
  EXPECT_EQ(instructions_de(con).en_cours, 0u);

  // A statement that failed (a constraint, a wrong count of values) serves again.
  const std::string inserer = "INSERT INTO essai (id, groupe, nom) VALUES (?, 0, ?)";
  // Id 1 is taken, so the first try fails while running; the next one fails because one value is
  // missing. The same text must then insert id 6 and report one changed row, with nothing left
  // from either failure.
  EXPECT_THROW(con.executer(inserer, {1, "doublon"}), core::db::ErreurBase);
  EXPECT_THROW(con.executer(inserer, {6}), core::db::ErreurBase);
  EXPECT_EQ(con.executer(inserer, {6, "n6"}), 1);
  con.commit();
  EXPECT_EQ(con.valeur("SELECT group_concat(nom) FROM essai").get<std::string>(),
            "n1,n2,n3,n4,n5,n6");
}

TEST(Connexion, LaMemeInstructionDansSonPropreParcours) {
  test::DossierTemp d;
  Connexion con = d.con();
  table_essai(con, 30);
  // For each row of group 0, the rows of group 1, read with the very same SQL text while the
  // outer reading is running.
  const std::string sql = "SELECT id FROM essai WHERE groupe = ? ORDER BY id";
  std::vector<int64_t> exterieurs, interieurs;
  // The statement of the outer reading is still running when the inner one asks for the same text.
  // Sharing it would reset the outer reading and change its value from 0 to 1, so the inner use
  // needs a statement of its own.
  con.parcourir(sql, {0}, [&](const core::db::Curseur& c) {
    exterieurs.push_back(c.entier(0));
    con.parcourir(sql, {1}, [&](const core::db::Curseur& k) { interieurs.push_back(k.entier(0)); });
  });
  EXPECT_EQ(exterieurs, (std::vector<int64_t>{3, 6, 9, 12, 15, 18, 21, 24, 27, 30}));
  // Thirty rows make ten in group 0 and ten in group 1, so 10 × 10 inner rows. The last ten are
  // compared in full to show that the final pass was complete too.
  ASSERT_EQ(interieurs.size(), 100u);
  EXPECT_EQ(std::vector<int64_t>(interieurs.end() - 10, interieurs.end()),
            (std::vector<int64_t>{1, 4, 7, 10, 13, 16, 19, 22, 25, 28}));
  // The statement of the nested use was for that use only.
  EXPECT_EQ(instructions_de(con).en_cours, 0u);
  const size_t preparees = instructions_de(con).total;
  // A plain use after the nested ones finds the kept statement again, so the count does not grow.
  con.parcourir(sql, {2}, [](const core::db::Curseur&) {});
  EXPECT_EQ(instructions_de(con).total, preparees);
}

TEST(Connexion, UneInstructionLaisseeEnCoursEstRemiseAZero) {
  test::DossierTemp d;
  Connexion con = d.con();
  table_essai(con, 5);
  // ligne() reads the first row of several and stops there.
  const std::string sql = "SELECT count(*) OVER () AS n, id FROM essai ORDER BY id";
  EXPECT_EQ(con.ligne(sql)->dump(), R"({"n":5,"id":1})");
  EXPECT_EQ(instructions_de(con).en_cours, 0u);
  // Left running, it would hold the snapshot of its first row: the commit of another
  // connection would stay unseen, and the log could not be copied back behind it.
  Connexion autre = Connexion::ouvrir((d.dir / "qaro_rirudu.db").string(), 1000);
  // Id 0 sorts before the others, so the same query must change in both columns, from n 5 and id 1
  // to n 6 and id 0. An old snapshot would give the first result again.
  autre.executer("INSERT INTO essai (id, groupe, nom) VALUES (0, 0, 'n0')");
  autre.commit();
  EXPECT_EQ(con.ligne(sql)->dump(), R"({"n":6,"id":0})");
  // Start values that differ from the expected 0, so the check below cannot pass on a variable the
  // call left untouched.
  int journal = -1, copiees = -2;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(autre.brut(), "main", SQLITE_CHECKPOINT_TRUNCATE, &journal,
                                      &copiees),
            SQLITE_OK);
  EXPECT_EQ(journal, 0);  // the log emptied: no reader held it
  // A reading stopped by an exception of its caller is put back as well.
  EXPECT_THROW(
      con.parcourir(sql, {}, [](const core::db::Curseur&) { throw std::runtime_error("arrêt"); }),
      std::runtime_error);
  EXPECT_EQ(instructions_de(con).en_cours, 0u);
  EXPECT_EQ(con.ligne(sql)->dump(), R"({"n":6,"id":0})");
}

TEST(Connexion, UneInstructionGardeeSuitLesChangementsDuSchema) {
  test::DossierTemp d;
  Connexion con = d.con();
  Connexion autre = Connexion::ouvrir((d.dir / "qaro_rirudu.db").string(), 1000);
  table_essai(con, 3);
  // SELECT * matters: the columns are settled when the statement is prepared, so a kept one must
  // follow a later change in their number, names and order.
  const std::string sql = "SELECT * FROM essai WHERE nom = ?";
  auto lue = [&] { return nlohmann::ordered_json(con.lignes(sql, {"n2"})).dump(); };
  ASSERT_EQ(lue(), R"([{"id":2,"groupe":2,"nom":"n2"}])");
  // Changes made by this connection and by another one (a schema upgrade run elsewhere).
  struct Cas {
    Connexion* par;
    std::string changement;
    std::string attendu;
  };
  const std::string deux_colonnes = R"([{"id":2,"groupe":2,"nom":"n2","note":null,"rang":7}])";
  // The steps build on each other, so their order counts: each expected row reflects the changes
  // before it. The last step recreates the table with nom ahead of id, which would expose column
  // names or positions remembered from the old one.
  const std::vector<Cas> cas = {
      {&con, "ALTER TABLE essai ADD COLUMN note TEXT",
       R"([{"id":2,"groupe":2,"nom":"n2","note":null}])"},
      {&autre, "ALTER TABLE essai ADD COLUMN rang INTEGER DEFAULT 7", deux_colonnes},
      {&autre, "CREATE INDEX idx_essai_nom ON essai (nom)", deux_colonnes},
      {&con, "DROP INDEX idx_essai_nom", deux_colonnes},
      {&autre, "DROP TABLE essai", ""},
      {&autre, "CREATE TABLE essai (nom TEXT, id INTEGER); INSERT INTO essai VALUES ('n2', 9)",
       R"([{"nom":"n2","id":9}])"},
  };
  for (const auto& c : cas) {
    c.par->script(c.changement);
    // Without the commit a change made by the other connection would stay invisible to the one
    // that reads.
    c.par->commit();
    // An empty expected text stands for a failure. The next step then checks that the same SQL
    // works again once the table is back.
    if (c.attendu.empty()) {
      // The table gone, the kept statement fails as a new one would.
      EXPECT_THROW(lue(), core::db::ErreurBase) << c.changement;
    } else {
      EXPECT_EQ(lue(), c.attendu) << c.changement;
    }
  }
}

TEST(Connexion, LesInstructionsGardeesSontBornees) {
  test::DossierTemp d;
  Connexion con = d.con();
  // MAX belongs to the class in core::db, not to the counting struct above. Twenty texts more than
  // the limit force statements to be dropped, and the second round asks again for texts that may
  // be gone.
  const size_t n = core::db::Instructions::MAX + 20;
  for (size_t tour = 0; tour < 2; ++tour)
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(con.valeur("SELECT ? + " + std::to_string(i), {1}).get<int64_t>(),
                static_cast<int64_t>(i + 1));
  // The total reaches the limit exactly, so dropped statements were really released in SQLite and
  // not merely forgotten.
  EXPECT_EQ(instructions_de(con).total, core::db::Instructions::MAX);
  EXPECT_EQ(instructions_de(con).en_cours, 0u);
}

TEST(InitDb, FichierNeuf) {
  // The date is fixed before DossierTemp because its constructor runs init_db, which creates the
  // fiscal year of that day. It is released right after, so that later tests see the real date.
  core::utils::fixer_aujourdhui("2027-03-15");
  test::DossierTemp d;
  core::utils::fixer_aujourdhui("");
  Connexion con = d.con();
  // The filter leaves out SQLite's own tables, such as sqlite_sequence, which AUTOINCREMENT brings
  // in.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), 20);
  // The ledger's sums by account and month, kept by their triggers.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'somme_%'"), 5);
  std::set<std::string> index;
  for (auto& r : con.lignes("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"))
    index.insert(r["name"]);
  // Compared as a set, so a missing or additional index shows by its name. The idx_ filter leaves
  // out those SQLite makes itself for unique and primary keys.
  EXPECT_EQ(index, (std::set<std::string>{"idx_ecriture_ex", "idx_ecriture_fne", "idx_ecriture_piece", "idx_ecriture_piece_numero", "idx_employe_nom", "idx_employe_source_rh", "idx_empreinte_exercice", "idx_ligne_ecr",
                                          "idx_ligne_compte", "idx_ligne_compte_mvt", "idx_ligne_tiers", "idx_releve_compte",
                                          "idx_paie_variable", "idx_ayant_droit", "idx_releve_ligne",
                                          "idx_releve_import", "idx_pointage_auto"}));
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM compte WHERE systeme = 1"), 238);
  // Counts the accounts whose class is not the first digit of their number: 601 must be in class
  // 6.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM compte WHERE classe != CAST(substr(numero, 1, 1) AS INTEGER)"), 0);
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM journal"), 6);
  // A new file starts with an empty audit, whereas upgrading an old one records the rate it
  // corrects.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM audit"), 0);
  auto e = con.ligne("SELECT * FROM entreprise");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["id"], 1);
  EXPECT_EQ((*e)["forme"], "SARL");
  EXPECT_EQ((*e)["ncc"], "");
  EXPECT_EQ((*e)["pays"], "CI");
  EXPECT_FALSE((*e)["raison_sociale"].get<std::string>().empty());
  EXPECT_FALSE((*e)["email"].get<std::string>().empty());
  auto ex = con.lignes("SELECT libelle, date_debut, date_fin, statut FROM exercice");
  ASSERT_EQ(ex.size(), 1u);
  // The year follows the fixed date: 2027-03-15 gives 1 January to 31 December 2027.
  EXPECT_EQ(ex[0].dump(), R"({"libelle":"Exercice 2027","date_debut":"2027-01-01","date_fin":"2027-12-31","statut":"ouvert"})");
  // Ordered by rowid, that is as inserted, so the positions checked below also fix the order in
  // which the parameters were created.
  auto params = con.lignes("SELECT cle, valeur, libelle FROM paie_param ORDER BY rowid");
  ASSERT_EQ(params.size(), 15u);
  EXPECT_EQ(params[0]["cle"], "taux_cnps_retraite_sal");
  EXPECT_EQ(params[3]["libelle"], "CNPS prestations familiales + assurance maternité, patronal (%)");
  EXPECT_EQ(params[9]["libelle"], "FDFP taxe additionnelle formation professionnelle continue (%)");
  EXPECT_EQ(params[9]["valeur"], 1.2);
  EXPECT_EQ(params[10]["libelle"], "Contribution nationale (CN), personnel local (%) — CE locale exonérée");
  EXPECT_EQ(params[11]["libelle"], "CE 9,2 % + CN 1,2 %, personnel expatrié (%)");
  EXPECT_EQ(params[14]["cle"], "cmu_enfants_max_employeur");

  // Columns in their physical order, upgrade columns after those of the schema.
  EXPECT_EQ(colonnes(con, "ecriture"),
            (std::vector<std::string>{"id", "exercice_id", "journal_code", "date", "piece", "libelle",
                                      "statut", "reference_fne", "created_at"}));
  EXPECT_EQ(colonnes(con, "employe").back(), "num_cmu");
  EXPECT_EQ(colonnes(con, "employe").size(), 19u);
  EXPECT_EQ(colonnes(con, "immobilisation").back(), "prix_cession");
  EXPECT_EQ(colonnes(con, "audit").back(), "utilisateur");
  EXPECT_EQ(colonnes(con, "entreprise").back(), "pays");
}

TEST(InitDb, DeuxFoisDeSuiteNeChangeRien) {
  test::DossierTemp d;
  // Puts whole rows of six tables into one text, so a changed value, a second seeded row or a new
  // audit line makes the comparison fail. It closes its connection before init_db runs again.
  auto photo = [&] {
    Connexion con = d.con();
    std::string s;
    for (std::string t : {"compte", "journal", "entreprise", "exercice", "paie_param", "audit"})
      for (auto& r : con.lignes("SELECT * FROM " + t + " ORDER BY rowid")) s += r.dump() + "\n";
    return s;
  };
  std::string avant = photo();
  // This is the second run; the constructor of DossierTemp made the first.
  core::db::init_db();
  EXPECT_EQ(photo(), avant);
}

TEST(InitDb, MetANiveauUnFichierAncien) {
  test::DossierTemp d(false);
  {
    Connexion con = d.con();
    // An earlier layout: no pays, reference_fne or utilisateur column, and several tables absent.
    // The rows prepare the checks below: a reworded standard account, an added account, three
    // labels with and without an FNE mark, and a rate of 0.6.
    con.script(R"(
      CREATE TABLE entreprise (id INTEGER PRIMARY KEY CHECK (id = 1), raison_sociale TEXT NOT NULL,
        forme TEXT DEFAULT 'SARL', rccm TEXT DEFAULT '', ncc TEXT DEFAULT '', regime TEXT DEFAULT 'RSI',
        assujetti_tva INTEGER DEFAULT 1, adresse TEXT DEFAULT '', telephone TEXT DEFAULT '',
        email TEXT DEFAULT '');
      CREATE TABLE compte (numero TEXT PRIMARY KEY, intitule TEXT NOT NULL, classe INTEGER NOT NULL,
        systeme INTEGER DEFAULT 0);
      CREATE TABLE journal (code TEXT PRIMARY KEY, libelle TEXT NOT NULL, type TEXT NOT NULL);
      CREATE TABLE exercice (id INTEGER PRIMARY KEY AUTOINCREMENT, libelle TEXT NOT NULL,
        date_debut TEXT NOT NULL, date_fin TEXT NOT NULL, statut TEXT DEFAULT 'ouvert');
      CREATE TABLE ecriture (id INTEGER PRIMARY KEY AUTOINCREMENT,
        exercice_id INTEGER NOT NULL REFERENCES exercice(id),
        journal_code TEXT NOT NULL REFERENCES journal(code), date TEXT NOT NULL,
        piece TEXT DEFAULT '', libelle TEXT NOT NULL, statut TEXT DEFAULT 'brouillard',
        created_at TEXT DEFAULT (datetime('now')));
      CREATE TABLE paie_param (cle TEXT PRIMARY KEY, valeur REAL NOT NULL, libelle TEXT DEFAULT '');
      CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT,
        ts TEXT DEFAULT (datetime('now', 'localtime')), action TEXT NOT NULL, detail TEXT DEFAULT '');
      INSERT INTO entreprise (id, raison_sociale) VALUES (1, 'Ancienne SA');
      INSERT INTO compte VALUES ('601', 'Mon libellé à moi', 6, 1);
      INSERT INTO compte VALUES ('52111', 'Banque secondaire', 5, 0);
      INSERT INTO journal VALUES ('VE', 'Ventes', 'vente');
      INSERT INTO exercice (libelle, date_debut, date_fin) VALUES ('Exercice 2025', '2025-01-01', '2025-12-31');
      INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES (1, 'VE', '2025-02-01', 'Vente — FNE  ABC-1');
      INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES (1, 'VE', '2025-02-02', 'Facture F-12 — FNE 2025-ABC123 ');
      INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES (1, 'VE', '2025-02-03', 'Vente sans marque');
      INSERT INTO paie_param VALUES ('taux_fdfp_fpc', 0.6, 'ancien');
    )");
    con.commit();
  }
  core::db::init_db();
  Connexion con = d.con();
  EXPECT_EQ(con.valeur("SELECT pays FROM entreprise").get<std::string>(), "CI");
  EXPECT_EQ(con.valeur("SELECT raison_sociale FROM entreprise").get<std::string>(), "Ancienne SA");
  // The reference is what follows the FNE mark in the label, without the spaces around it: the
  // double space before ABC-1 and the one after 2025-ABC123 are gone. "F-12" is not mistaken for a
  // reference, and a label without a mark gives "".
  auto refs = con.lignes("SELECT reference_fne FROM ecriture ORDER BY id");
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0]["reference_fne"], "ABC-1");
  EXPECT_EQ(refs[1]["reference_fne"], "2025-ABC123");
  EXPECT_EQ(refs[2]["reference_fne"], "");
  EXPECT_EQ(con.valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_fdfp_fpc'").get<double>(), 1.2);
  auto audit = con.lignes("SELECT action, detail, utilisateur FROM audit");
  // The corrected rate is the one step of this upgrade that leaves an audit row. Its user is empty
  // because no request is running.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["action"], "paie_param");
  EXPECT_EQ(audit[0]["detail"],
            "Taxe FPC corrigée de 0,6 % à 1,2 % (art. 146 CGI) ; bulletins déjà générés inchangés");
  EXPECT_EQ(audit[0]["utilisateur"], "");
  // Account 601 is a standard one, yet its reworded label stays: the upgrade adds what is missing
  // and does not overwrite it.
  EXPECT_EQ(con.valeur("SELECT intitule FROM compte WHERE numero = '601'").get<std::string>(),
            "Mon libellé à moi");
  EXPECT_EQ(con.valeur("SELECT systeme FROM compte WHERE numero = '52111'").get<int64_t>(), 0);
  // The 238 standard accounts plus 52111, which the old file had added.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM compte"), 239);
  EXPECT_EQ(con.valeur("SELECT libelle FROM journal WHERE code = 'VE'").get<std::string>(), "Ventes");
  // The 2025 year already there is enough: no year is created for today.
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM exercice"), 1);
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM paie_param"), 15);

  // A second pass: the correction and the back-fill happen once.
  con.executer("UPDATE ecriture SET libelle = 'Autre — FNE XYZ', reference_fne = '' WHERE id = 3");
  con.executer("UPDATE paie_param SET valeur = 1.0 WHERE cle = 'taux_fdfp_fpc'");
  con.commit();
  core::db::init_db();
  EXPECT_EQ(con.valeur("SELECT reference_fne FROM ecriture WHERE id = 3").get<std::string>(), "");
  EXPECT_EQ(con.valeur("SELECT valeur FROM paie_param WHERE cle = 'taux_fdfp_fpc'").get<double>(), 1.0);
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM audit"), 1);
}

TEST(InitDb, UnFichierQuiNEstPasUneBaseResteIntact) {
  test::DossierTemp d(false);
  // 4096 bytes without the SQLite header. The error alone would not be enough: the content is
  // compared as well, since recreating the file would destroy what it held.
  ecrire(d.dir / "qaro_rirudu.db", std::string(4096, 'x'));
  EXPECT_THROW(core::db::init_db(), core::db::ErreurBase);
  EXPECT_EQ(lire(d.dir / "qaro_rirudu.db"), std::string(4096, 'x'));
}

TEST(Schema, Contraintes) {
  test::DossierTemp d;
  Connexion con = d.con();
  // Row 1 exists, so SQLite would assign id 2, which the check id = 1 refuses. The next line asks
  // for 2 openly, so neither way allows a second company.
  EXPECT_THROW(con.executer("INSERT INTO entreprise (raison_sociale) VALUES ('Deux')"), core::db::ErreurBase);
  EXPECT_THROW(con.executer("INSERT INTO entreprise (id, raison_sociale) VALUES (2, 'Deux')"), core::db::ErreurBase);

  con.executer("INSERT INTO employe (matricule, nom, salaire_base) VALUES ('M1', 'Koffi', 100000)");
  con.executer("INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES (1, 'OD', '2026-01-31', 'Paie')");
  // Read before the lines are inserted, because each insertion replaces the last id.
  int64_t ecr = con.dernier_id();
  con.executer("INSERT INTO ligne (ecriture_id, compte, debit) VALUES (?, '661', 100)", {ecr});
  con.executer("INSERT INTO ligne (ecriture_id, compte, credit) VALUES (?, '422', 100)", {ecr});
  const std::string bulletin =
      "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal, net,"
      " cnps_pat, cmu_pat, fdfp, contrib_emp, ecriture_id) VALUES (1, 2026, 1, 0,0,0,0,0,0,0,0,0,0, ?)";
  con.executer(bulletin, {ecr});
  // Same employee, year and month as the payslip just inserted. The null entry is not the cause,
  // as the update further down sets that column to null without error.
  EXPECT_THROW(con.executer(bulletin, {nullptr}), core::db::ErreurBase);
  // The payslip still refers to the entry, which blocks the deletion. The failed statement undoes
  // nothing but itself, so the earlier rows of the transaction remain for the next checks.
  EXPECT_THROW(con.executer("DELETE FROM ecriture WHERE id = ?", {ecr}), core::db::ErreurBase);
  EXPECT_THROW(con.executer("INSERT INTO ligne (ecriture_id, compte) VALUES (?, '999')", {ecr}), core::db::ErreurBase);
  // With the link removed the same deletion succeeds, and the two lines of the entry go with it,
  // as the count of 0 shows.
  con.executer("UPDATE bulletin SET ecriture_id = NULL");
  con.executer("DELETE FROM ecriture WHERE id = ?", {ecr});
  EXPECT_EQ(compter(con, "SELECT COUNT(*) FROM ligne"), 0);
}
