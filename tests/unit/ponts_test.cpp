// The sibling-product bridges: detection, read-only opening, invoicing and workshop imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/ponts/empreinte.hpp"
#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;
namespace ponts = services::ponts;
namespace rirudu = services::rirudu;

namespace {

using test::ponts::Empreinte;

// Several tests pass a path whose folder does not exist yet (tmp/data, tmp/vieille), so they count
// on the shared writer to make the parent folders. Plain `fs::copy_file` does not, which is why
// copies are preceded by `create_directories`.
void ecrire(const fs::path& p, const std::string& sql) { test::ponts::ecrire_base(p, sql); }

// Gives each test an empty ledger with fiscal year 2031 and two freshly written source databases,
// `qf` for invoices and `at` for workshop payments. The usual pattern is to take an `Empreinte` of
// a source, run the bridge, then compare, which proves the bridge left the source file alone.
class Ponts : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, hence the test first. The value is copied because the later setenv may invalidate
    // the pointer.
    ancien_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    maison = tmp.dir / "maison";
    fs::create_directories(maison);
    // HOME moves before any bridge call, so "~" and the candidate paths resolve inside the test's
    // folder and not in the developer's home. The two QARO variables are cleared for the same
    // reason; QARO_DATA_DIR, for one, adds a candidate to the workshop detection.
    setenv("HOME", maison.c_str(), 1);
    unsetenv("QARO_DB_PATH");
    unsetenv("QARO_DATA_DIR");
    con = tmp.con();
    // The fiscal year matches the 2031 passed to the demo writers below. With another year the
    // documents would fall outside it and the workshop imports would return 0.
    ex = test::exercice(con, "2031-01-01", "2031-12-31");
    qf = ponts::ecrire_demo_raduvovezur(tmp.dir / "qf", 2031);
    at = ponts::ecrire_demo_atelier(tmp.dir / "at", 2031);
  }
  // The environment belongs to the whole process, so a HOME left on the temporary folder would
  // reach the tests that run afterwards.
  void TearDown() override { setenv("HOME", ancien_home_.c_str(), 1); }

  // Flattens an entry to "account:debit:credit:label" items joined by " | ", so one string
  // comparison checks accounts, amounts, labels and line order together. The inner query sorts by
  // id because group_concat takes rows as they come. An id without lines yields SQL NULL, not an
  // empty text, so check the id first.
  std::string lignes(int64_t id) {
    return con
        .valeur(
            "SELECT group_concat(compte || ':' || debit || ':' || credit || ':' || libelle, ' | ')"
            " FROM (SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id)",
            {id})
        .get<std::string>();
  }
  // Returns 0 when no entry carries the piece, which the tests read as "not imported". It yields a
  // single id, so the tests on duplicates count the rows with their own query.
  int64_t id_piece(const std::string& piece) {
    auto v = con.valeur("SELECT id FROM ecriture WHERE piece = ?", {piece});
    return v.is_null() ? 0 : v.get<int64_t>();
  }
  int64_t ecritures() { return con.valeur("SELECT COUNT(*) FROM ecriture").get<int64_t>(); }

  // Members are destroyed in reverse order: `con`, declared after `tmp`, closes its database
  // before the folder object goes away. Keep that order when adding members.
  test::DossierTemp tmp;
  std::string ancien_home_;
  fs::path maison, qf, at;
  core::db::Connexion con;
  rirudu::Exercice ex;
};

TEST_F(Ponts, PresenceEtOuvertureRefusentCeQuiNestPasUnFichier) {
  EXPECT_TRUE(ponts::presente(qf.string()));
  // Blank text, a folder and a missing file all count as absent. The folder here is the one
  // holding the `qf` file, so a bare "does it exist" test would wrongly accept it.
  for (const std::string& p :
       std::vector<std::string>{"", "   ", (tmp.dir / "qf").string(), (tmp.dir / "nulle").string()})
    EXPECT_FALSE(ponts::presente(p)) << p;
  // A folder or a blank path is an absence, never a database error.
  try {
    // `_ouvrir` must throw here; reaching the next line is recorded as a failure. The exception
    // carries the path exactly as it was given.
    ponts::_ouvrir((tmp.dir / "qf").string());
    ADD_FAILURE();
  } catch (const ponts::SourceAbsente& e) {
    EXPECT_EQ(e.what(), (tmp.dir / "qf").string());
  }
  try {
    ponts::_ouvrir("  ");
    ADD_FAILURE();
  } catch (const ponts::SourceAbsente& e) {
    // Both sides are C strings, so EXPECT_STREQ is needed: EXPECT_EQ would compare addresses. The
    // two spaces come back untrimmed.
    EXPECT_STREQ(e.what(), "  ");
  }
  // "~" stands for the home folder.
  fs::copy_file(qf, maison / "a.db");
  // `presente` expands "~" itself, so callers may hand over the path as typed. HOME is `maison`
  // since SetUp, which makes "~/a.db" the copy made just above.
  EXPECT_TRUE(ponts::presente("~/a.db"));
  EXPECT_EQ(ponts::etendre("~/a.db"), (maison / "a.db").string());
}

TEST_F(Ponts, LUriEchappeLeCheminEtLOuvertureNEcritJamais) {
  // A folder name with URI syntax in it: "?", "#", "%" and a space.
  const auto bizarre = tmp.dir / "a?mode=rwc#x %41" / "raduvovezur.db";
  fs::create_directories(bizarre.parent_path());
  fs::copy_file(qf, bizarre);
  // Unescaped, the first "?" would end the file name and the rest of the folder name would be read
  // as parameters, "mode=rwc" included. Traced: space gives %20, "?" gives %3F, "#" gives %23 and
  // "%" gives %25, while "/" stays.
  EXPECT_EQ(ponts::uri_lecture("/x y/a?b#%.db"), "file:/x%20y/a%3Fb%23%25.db?mode=ro");
  const Empreinte avant(bizarre);
  auto src = ponts::_ouvrir(bizarre.string());
  EXPECT_EQ(src.valeur("SELECT COUNT(*) FROM devis").get<int64_t>(), 6);
  // The row count works and the delete fails, because the connection was opened with mode=ro. The
  // refusal comes from SQLite itself and surfaces as `ErreurBase`.
  EXPECT_THROW(src.executer("DELETE FROM devis"), core::db::ErreurBase);
  // Closed before the comparison, so that a change made on closing would show up too.
  src.fermer();
  EXPECT_TRUE(Empreinte(bizarre) == avant);
  EXPECT_FALSE(fs::exists(bizarre.parent_path() / "mode=rwc"));
}

// A sibling in WAL mode, closed: reading it leaves no journal file beside it. Running (its
// journal is there): its journal is read, so its latest rows are seen.
TEST_F(Ponts, BaseEnWalLueSansRienCreer) {
  const auto base = tmp.dir / "wal" / "raduvovezur.db";
  fs::create_directories(base.parent_path());
  fs::copy_file(qf, base);
  {
    // WAL mode is stored in the database file, so it outlives this connection. Closing the last
    // connection at the end of the block folds the journal back and removes it, which leaves a WAL
    // database with no journal beside it.
    auto c = core::db::Connexion::ouvrir(base.string(), 2000, false);
    c.valeur("PRAGMA journal_mode = WAL");
  }
  // Precondition of the first half: with a journal still present the other URI form would be
  // chosen and the checks below would test something else.
  ASSERT_FALSE(fs::exists(base.string() + "-wal"));
  // With immutable=1 SQLite takes no locks and needs no shared-memory file, so nothing is created
  // beside the source. That holds only while nobody else writes, hence its use when no journal is
  // present.
  EXPECT_THAT(ponts::uri_lecture(base.string()), ::testing::EndsWith("?mode=ro&immutable=1"));
  auto src = ponts::_ouvrir(base.string());
  EXPECT_EQ(src.valeur("SELECT COUNT(*) FROM devis").get<int64_t>(), 6);
  src.fermer();
  EXPECT_FALSE(fs::exists(base.string() + "-wal"));
  EXPECT_FALSE(fs::exists(base.string() + "-shm"));

  auto sibling = core::db::Connexion::ouvrir(base.string(), 2000, false);
  // Without this, SQLite could move the journal into the main file by itself. Here the committed
  // delete has to stay in the -wal file, and `sibling` stays open because closing it would fold
  // the journal back as well.
  sibling.executer("PRAGMA wal_autocheckpoint = 0");
  sibling.executer("DELETE FROM devis WHERE id = (SELECT MIN(id) FROM devis)");
  sibling.commit();
  ASSERT_TRUE(fs::exists(base.string() + "-wal"));
  // The journal now exists, so the immutable flag must go. The delete is only in the journal, and
  // a reader ignoring it would still count 6 rows, not 5.
  EXPECT_THAT(ponts::uri_lecture(base.string()), ::testing::EndsWith("?mode=ro"));
  auto encore = ponts::_ouvrir(base.string());
  EXPECT_EQ(encore.valeur("SELECT COUNT(*) FROM devis").get<int64_t>(), 5);
}

// Every typed path that is not a readable database of the sibling gets the same message.
TEST_F(Ponts, CheminIllisibleUnSeulMessage) {
  const auto texte = tmp.dir / "notes.txt";
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // file is checked.
  std::ofstream(texte) << "pas une base";
  const auto autre = tmp.dir / "autre.db";
  // A valid SQLite database, but without the `devis` table: the check has to look for the table
  // and not stop at the file format.
  ecrire(autre, "CREATE TABLE payments (id INTEGER PRIMARY KEY);");
  const std::string message = "Aucune base RaduVovezur lisible à ce chemin.";
  struct Cas {
    std::string chemin, attendu;
  } cas[] = {
      {(tmp.dir / "absent.db").string(), message},
      {tmp.dir.string(), message},
      {texte.string(), message},
      {autre.string(), message},
      {"/dev/null", message},
      {qf.string(), ""},
      {"  ", ""},
  };
  // An empty expected text means the path is accepted. That covers the real source and also a
  // blank path, since nothing was typed.
  for (const auto& c : cas)
    EXPECT_EQ(test::refus([&] { ponts::verifier_source(c.chemin, "devis", "RaduVovezur"); }),
              c.attendu)
        << c.chemin;
}

TEST_F(Ponts, DetectionPrefereLesDonneesPuisLaFraicheurPuisLeRang) {
  // HOME is a new folder, so no candidate exists and detection answers with an empty text, not an
  // exception.
  EXPECT_EQ(ponts::detecter_raduvovezur(), "");
  auto c = ponts::CANDIDATS_RADUVOVEZUR();
  // The table is there but has no row. Such a file is chosen when it is alone and loses to the
  // lower-ranked one that holds documents, as the copy to `c[2]` shows.
  ecrire(c[0], "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT);");
  EXPECT_EQ(ponts::detecter_raduvovezur(), c[0]);
  fs::create_directories(fs::path(c[2]).parent_path());
  fs::copy_file(qf, c[2]);
  EXPECT_EQ(ponts::detecter_raduvovezur(), c[2]);  // the third holds documents

  // Two workshop files with payments: the fresher wins whatever its rank.
  auto a = ponts::CANDIDATS_ATELIER();
  fs::create_directories(fs::path(a[0]).parent_path());
  fs::create_directories(fs::path(a[2]).parent_path());
  fs::copy_file(at, a[0]);
  fs::copy_file(at, a[2]);
  // `a[2]` was copied a moment ago, so it is fresher than a file dated two hours back. Setting
  // `a[2]` to three hours back then reverses the result, which shows that the time decides and not
  // the rank.
  fs::last_write_time(a[0], fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(ponts::detecter_atelier(), a[2]);
  fs::last_write_time(a[2], fs::file_time_type::clock::now() - std::chrono::hours(3));
  EXPECT_EQ(ponts::detecter_atelier(), a[0]);

  // A QARO_DATA_DIR file without payments, alone: still chosen, with weight (0, 0, -rank).
  fs::remove(a[0]);
  // Both files with payments must be gone, otherwise either would outweigh the one under
  // QARO_DATA_DIR.
  fs::remove(a[2]);
  const auto dd = tmp.dir / "data";
  ecrire(dd / "qaro.db", "CREATE TABLE autre (x);");
  setenv("QARO_DATA_DIR", dd.c_str(), 1);
  EXPECT_EQ(ponts::detecter_atelier(), (dd / "qaro.db").string());
  // Tuples compare from left to right: data first, then freshness, then rank. The rank is negated
  // so that the greatest weight is the earliest candidate; rank 1 gives -1. Without data the
  // freshness stays 0, although the file has a date.
  EXPECT_EQ(ponts::_poids((dd / "qaro.db").string(), "payments", 1),
            std::make_tuple(0, int64_t{0}, -1));
  // Not a database at all: scored as empty, never an error.
  std::ofstream(maison / "faux.db") << "ceci n'est pas une base";
  EXPECT_EQ(std::get<0>(ponts::_poids((maison / "faux.db").string(), "payments", 0)), 0);
  unsetenv("QARO_DATA_DIR");
}

TEST_F(Ponts, ListeDesDocumentsAvecCertificationsEtNatures) {
  // Taken before the listing, because reading must not alter the source either.
  const Empreinte avant(qf);
  auto docs = ponts::documents_raduvovezur(con, qf.string(), ex);
  ASSERT_EQ(docs.size(), 5u);             // the pro-forma is left out
  EXPECT_EQ(docs[0].numero, "2031-006");  // most recent first
  EXPECT_EQ(docs[0].reference_dgi, "");   // its test certification has no value
  EXPECT_EQ(docs[4].numero, "2031-001");
  EXPECT_EQ(docs[4].reference_dgi, "FNE2031A0000111");  // the later certification wins
  EXPECT_TRUE(docs[4].certifiee);
  EXPECT_TRUE(docs[4].dans_exercice);
  EXPECT_EQ(docs[1].nature, "avoir");
  // The piece is "QF-" followed by the document number. It links a source document to its ledger
  // entry, so changing the prefix would make old imports look new.
  EXPECT_EQ(docs[1].piece, "QF-2031-004");
  EXPECT_FALSE(docs[1].importe);
  EXPECT_TRUE(Empreinte(qf) == avant);
}

TEST_F(Ponts, ImportDesFacturesEtAvoirs) {
  const Empreinte avant(qf);
  // Five numbers go in and three entries come out: "inconnu" matches nothing and 2031-005 is not
  // imported, both without an error. For 2031-006, 275 000.5 becomes 275 000, VAT at 18% adds 49
  // 500, and the customer owes 324 500.
  const auto n = ponts::importer_raduvovezur(
      con, ex, qf.string(), {"2031-001", "2031-004", "2031-005", "inconnu", "2031-006"}, true, 18);
  EXPECT_EQ(n, 3);
  const auto f = id_piece("QF-2031-001");
  // Asserted before `lignes` is called, since an id of 0 has no lines to flatten.
  ASSERT_GT(f, 0);
  // Invoice amounts are before tax: 350 000 × 18% = 63 000 goes to 4432, and 411 is debited with
  // the sum, 413 000.
  EXPECT_EQ(lignes(f),
            "411:413000:0:Facture TTC | 706:0:350000:Audit du réseau informatique | "
            "4432:0:63000:TVA 18%");
  auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {f});
  EXPECT_EQ(e["libelle"], "Facture 2031-001 — SOCIETE IVOIRE BTP — FNE FNE2031A0000111");
  EXPECT_EQ(e["reference_fne"], "FNE2031A0000111");
  EXPECT_EQ(e["journal_code"], "VE");
  // Imported entries arrive as drafts, so they can still be checked before validation.
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(e["date"], "2031-01-12");
  // A credit note mirrors the invoice: 706 and 4432 are debited with 20 000 and 3 600, and 411 is
  // credited with 23 600. Amounts stay positive; only the side changes.
  EXPECT_EQ(lignes(id_piece("QF-2031-004")),
            "706:20000:0:Remise sur maintenance | 4432:3600:0:TVA 18% | 411:0:23600:Avoir TTC");
  // 275 000.5 rounds to the even neighbour.
  EXPECT_EQ(lignes(id_piece("QF-2031-006")).substr(0, 17), "411:324500:0:Fact");
  EXPECT_EQ(id_piece("QF-2031-005"), 0);
  // Already imported: skipped; the customer is reused whatever the case of its name.
  EXPECT_EQ(ponts::importer_raduvovezur(con, ex, qf.string(), {"2031-001"}, true, 18), 0);
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM tiers WHERE nom = 'SOCIETE IVOIRE BTP'"), 1);
  // Index 4 is 2031-001, the oldest document in a list sorted newest first. Its flag was false
  // before the import and follows from the ledger, not from a mark in the source.
  EXPECT_TRUE(ponts::documents_raduvovezur(con, qf.string(), ex)[4].importe);
  EXPECT_TRUE(Empreinte(qf) == avant);
}

TEST_F(Ponts, ImportSansTvaCertifieesSeulementEtClientExistant) {
  con.executer(
      "INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Pharmacie Du PLATEAU')");
  // Committed so that the customer is in place and the import does not start inside a transaction
  // left open by the test.
  con.commit();
  // Certified only: invoice 3 has no fiscal number and is skipped.
  EXPECT_EQ(
      ponts::importer_raduvovezur(con, ex, qf.string(), {"2031-003", "2031-002"}, false, 18, true),
      1);
  // Without VAT the entry has two lines and the amount before tax, 120 000, stands on both.
  const auto id = id_piece("QF-2031-002");
  EXPECT_EQ(lignes(id), "411:120000:0:Facture TTC | 706:0:120000:Maintenance annuelle des postes");
  // The receivable line points to the customer that already existed, so no second record is made
  // for a name written with other capitals.
  EXPECT_EQ(con.valeur("SELECT tiers_id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {id}),
            con.valeur("SELECT id FROM tiers WHERE code = 'C001'"));
  // A new customer gets the next client code.
  EXPECT_EQ(ponts::importer_raduvovezur(con, ex, qf.string(), {"2031-003"}, false, 18), 1);
  // C001 is taken, so the next code is C002. This call omits the last argument, so the
  // certified-only filter is off and the invoice refused above now goes through.
  EXPECT_EQ(con.valeur("SELECT code FROM tiers WHERE nom = 'Boutique Awa'"), "C002");
}

TEST_F(Ponts, DemiAuPairEtTauxEnFormeCourte) {
  // Ordinary rounding would turn 1250.5 into 1251. Going to the even neighbour gives 1250, while
  // 1251.5 goes up to 1252.
  EXPECT_EQ(ponts::arrondi_pair(1250.5), 1250);
  EXPECT_EQ(ponts::arrondi_pair(1251.5), 1252);
  // The rate ends up in line labels such as "TVA 18%", so a whole rate must not show decimals.
  EXPECT_EQ(ponts::taux_texte(18), "18");
  EXPECT_EQ(ponts::taux_texte(18.5), "18.5");
}

TEST_F(Ponts, AnciennesBasesSansColonneDocumentNiCertifications) {
  const auto vieille = tmp.dir / "vieille" / "raduvovezur.db";
  // This older layout has neither a document type nor a certification table, and the customer and
  // subject are NULL. Each gap needs its own default: an invoice, not certified, "Client divers"
  // and "Prestation".
  ecrire(vieille,
         "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, "
         "client_nom TEXT, client_tel TEXT, objet TEXT, total_ht REAL);"
         "INSERT INTO devis VALUES (1, 'V1', '2031-05-02', NULL, NULL, NULL, 1000);");
  const Empreinte avant(vieille);
  auto docs = ponts::documents_raduvovezur(con, vieille.string(), ex);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].nature, "facture");
  EXPECT_FALSE(docs[0].certifiee);
  EXPECT_EQ(ponts::importer_raduvovezur(con, ex, vieille.string(), {"V1"}, false, 18), 1);
  auto e = *con.ligne("SELECT * FROM ecriture WHERE piece = 'QF-V1'");
  EXPECT_EQ(e["libelle"], "Facture V1 — Client divers");
  EXPECT_EQ(lignes(e["id"].get<int64_t>()), "411:1000:0:Facture TTC | 706:0:1000:Prestation");
  EXPECT_TRUE(Empreinte(vieille) == avant);
}

TEST_F(Ponts, BasesAbimeesDonnentUnMessageEtNEcriventRien) {
  struct Cas {
    std::string nom;
    std::string contenu;  // SQL, or raw bytes when `brut`
    // Raw contents are written byte for byte; the others are SQL run by `ecrire`, giving a sound
    // database with unsuitable contents.
    bool brut;
    std::string debut_message;
  };
  // An SQLite header takes the first 100 bytes, so this piece starts like a real database while
  // most of its contents are cut off.
  const std::string tronquee = test::ponts::contenu(qf).substr(0, 1500);
  // `total_ht` has no declared type in the last two cases, so SQLite keeps the text or the NULL as
  // given. Neither may slip through as an amount of 0.
  const std::vector<Cas> cas = {
      {"texte", "bonjour, je ne suis pas une base", true, "Base source illisible : "},
      {"tronquee", tronquee, true, "Base source illisible : "},
      {"sans_table", "CREATE TABLE autre (x);", false, "Base source illisible : "},
      {"sans_colonne",
       "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT); INSERT INTO devis VALUES (1, "
       "'X');",
       false, "Base source illisible : "},
      {"montant_texte",
       "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, client_nom "
       "TEXT, client_tel TEXT, objet TEXT, total_ht);"
       "INSERT INTO devis VALUES (1, 'X', '2031-02-02', 'A', '', 'o', 'cent mille');",
       false, "Base source illisible : "},
      {"montant_nul",
       "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, client_nom "
       "TEXT, client_tel TEXT, objet TEXT, total_ht);"
       "INSERT INTO devis VALUES (1, 'X', '2031-02-02', 'A', '', 'o', NULL);",
       false, "Base source illisible : "},
  };
  for (const auto& c : cas) {
    const auto p = tmp.dir / "abimees" / (c.nom + ".db");
    if (c.brut) {
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << c.contenu;
    } else {
      ecrire(p, c.contenu);
    }
    // Taken after the file is written and before the first call, so all three bridge calls below
    // are covered.
    const Empreinte avant(p);
    const auto avant_ecritures = ecritures();
    // Only the start of the message is compared, because the rest depends on the underlying error.
    EXPECT_EQ(test::refus([&] {
                ponts::documents_raduvovezur(con, p.string(), ex);
              }).substr(0, c.debut_message.size()),
              c.debut_message)
        << c.nom;
    EXPECT_EQ(test::refus([&] {
                ponts::importer_raduvovezur(con, ex, p.string(), {"X"}, true, 18);
              }).substr(0, c.debut_message.size()),
              c.debut_message)
        << c.nom;
    // None of these files has a `payments` table, so the workshop reader must refuse them with the
    // same wording.
    EXPECT_EQ(test::refus([&] {
                ponts::recettes_atelier(con, p.string(), ex);
              }).substr(0, c.debut_message.size()),
              c.debut_message)
        << c.nom;
    EXPECT_EQ(ecritures(), avant_ecritures) << c.nom;
    // The customer table is checked too: a customer created before the amount failed would be left
    // behind by an import that wrote no entry.
    EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM tiers"), 0) << c.nom;
    EXPECT_TRUE(Empreinte(p) == avant) << c.nom;
  }
  // Payments with an amount as text, or without date, in a workshop file.
  const auto p = tmp.dir / "abimees" / "paiements.db";
  // "12 000" with its space is text to SQLite, and it is refused rather than read as 12.
  ecrire(p,
         "CREATE TABLE payments (created_at TEXT, method TEXT, amount);"
         "INSERT INTO payments VALUES ('2031-03-01 10:00', 'cash', '12 000');");
  EXPECT_EQ(test::refus([&] { ponts::recettes_atelier(con, p.string(), ex); }).substr(0, 24),
            "Base source illisible : ");
  const auto q = tmp.dir / "abimees" / "sans_date.db";
  // Two rows have no usable date, one NULL and one with a time only. The third has no method and
  // falls to account 571, which gives the piece AT-20310301-571.
  ecrire(q,
         "CREATE TABLE payments (created_at TEXT, method TEXT, amount);"
         "INSERT INTO payments VALUES (NULL, 'cash', 100), ('10:00:00', 'cash', 200),"
         "('2031-03-01', NULL, 300);");
  auto r = ponts::recettes_atelier(con, q.string(), ex);
  ASSERT_EQ(r.size(), 1u);  // the payments without a date are left out
  EXPECT_EQ(r[0].piece, "AT-20310301-571");
  EXPECT_EQ(r[0].total, 300);
}

TEST_F(Ponts, RecettesDeLAtelierParJourEtMoyen) {
  const Empreinte avant(at);
  // The method is trimmed and compared without regard to case, then matched as a whole word:
  // "cheque-cadeau" and an empty method both fall back to 571.
  EXPECT_EQ(ponts::_compte_moyen(" Carte "), "5211");
  EXPECT_EQ(ponts::_compte_moyen("cheque-cadeau"), "571");
  EXPECT_EQ(ponts::_compte_moyen(""), "571");
  EXPECT_EQ(ponts::_compte_moyen("OM"), "538");
  auto r = ponts::recettes_atelier(con, at.string(), ex);
  // One row stands for one day and one method, newest day first, so the three wave payments of 15
  // March form the last row.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r.front().jour, "2031-03-17");
  EXPECT_EQ(r.back().jour, "2031-03-15");
  EXPECT_EQ(r.back().methode, "wave");
  EXPECT_EQ(r.back().nb, 3);
  EXPECT_EQ(r.back().total, 59000);
  EXPECT_EQ(r.back().piece, "AT-20310315-538");
  EXPECT_EQ(
      ponts::importer_atelier(con, ex, at.string(),
                              {"AT-20310315-538", "AT-20310315-571", "AT-99999999-571"}, true, 18),
      2);
  // Workshop receipts already include VAT, unlike the invoices: 59 000 / 1.18 = 50 000, which
  // leaves 9 000 of tax.
  EXPECT_EQ(lignes(id_piece("AT-20310315-538")),
            "538:59000:0:Encaissements wave (3 paiements) | 706:0:50000:Recettes atelier du jour | "
            "4432:0:9000:TVA 18%");
  // 10 000 / 1.18 = 8 474.58 rounds to 8 475, and the tax is the remainder, 1 525. Computing it as
  // 18% of 8 475 gives 1 525.5, and rounding that to 1 526 would unbalance the entry.
  EXPECT_EQ(lignes(id_piece("AT-20310315-571")),
            "571:10000:0:Encaissements cash (1 paiements) | 706:0:8475:Recettes atelier du jour | "
            "4432:0:1525:TVA 18%");
  EXPECT_EQ(con.valeur("SELECT libelle FROM ecriture WHERE piece = 'AT-20310315-538'"),
            "Recettes Dudared 2031-03-15 — wave");
  // Already imported: skipped. Without VAT: one debit, one credit.
  EXPECT_EQ(ponts::importer_atelier(con, ex, at.string(), {"AT-20310315-538"}, false, 18), 0);
  EXPECT_EQ(ponts::importer_atelier(con, ex, at.string(), {"AT-20310316-5211"}, false, 18), 1);
  EXPECT_EQ(
      lignes(id_piece("AT-20310316-5211")),
      "5211:45000:0:Encaissements Carte (1 paiements) | 706:0:45000:Recettes atelier du jour");
  // A day of another fiscal year is never imported.
  auto autre = test::exercice(con, "2032-01-01", "2032-12-31");
  EXPECT_EQ(ponts::importer_atelier(con, autre, at.string(), {"AT-20310317-571"}, false, 18), 0);
  EXPECT_TRUE(Empreinte(at) == avant);
}

TEST_F(Ponts, UnePieceCocheeDeuxFoisNestPasseeQuUneFois) {
  // Wave and Orange both go to 538: the day has two listing rows with one piece.
  const auto p = tmp.dir / "deux_moyens" / "qaro.db";
  ecrire(p,
         "CREATE TABLE payments (created_at TEXT, method TEXT, amount);"
         "INSERT INTO payments VALUES ('2031-04-01 09:00', 'wave', 7000),"
         "('2031-04-01 10:00', 'orange', 3000), ('2031-04-01 11:00', 'wave', 1000);");
  const auto r = ponts::recettes_atelier(con, p.string(), ex);
  // Listing rows are grouped by method while a piece is built from the day and the account, so two
  // rows can share one piece.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].piece, r[1].piece);
  // Both boxes ticked: one entry, the later record of the listing (wave) as for one box.
  EXPECT_EQ(ponts::importer_atelier(con, ex, p.string(), {"AT-20310401-538", "AT-20310401-538"},
                                    false, 18),
            1);
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture WHERE piece = 'AT-20310401-538'"), 1);
  // 7 000 + 1 000 = 8 000, from the two wave payments.
  EXPECT_EQ(lignes(id_piece("AT-20310401-538")),
            "538:8000:0:Encaissements wave (2 paiements) | 706:0:8000:Recettes atelier du jour");

  // An invoice number sent twice: one entry, one customer.
  EXPECT_EQ(ponts::importer_raduvovezur(con, ex, qf.string(), {"2031-001", "2031-001"}, false, 18),
            1);
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM ecriture WHERE piece = 'QF-2031-001'"), 1);
  // One entry from each source, although each piece was sent twice.
  EXPECT_EQ(ecritures(), 2);
}

TEST_F(Ponts, UnNumeroVideNEstJamaisImporte) {
  // A source row without number is not listed, and not imported as the piece "QF-" either.
  const auto p = tmp.dir / "sans_numero" / "raduvovezur.db";
  ecrire(p,
         "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, "
         "client_nom TEXT, client_tel TEXT, objet TEXT, total_ht REAL);"
         "INSERT INTO devis VALUES (1, '', '2031-04-01', 'X', '', 'Pose', 5000),"
         "(2, NULL, '2031-04-02', 'Y', '', 'Pose', 6000);");
  EXPECT_TRUE(ponts::documents_raduvovezur(con, p.string(), ex).empty());
  // The empty text equals the number of the first row, so a plain match on the number would import
  // it. The guard has to act before the match.
  EXPECT_EQ(ponts::importer_raduvovezur(con, ex, p.string(), {"", ""}, false, 18), 0);
  EXPECT_EQ(ecritures(), 0);
  EXPECT_EQ(con.valeur("SELECT COUNT(*) FROM tiers"), 0);
}

}  // namespace

namespace {

TEST_F(Ponts, LaBaseRhDeDemonstrationPorteCeQueLePontRhLit) {
  const auto rh = ponts::ecrire_demo_rh(tmp.dir / "rh", 2031);
  auto src = ponts::_ouvrir(rh.string());
  const auto cols = ponts::_colonnes(src, "employe");
  // The HR bridge reads these columns by name, so a demo database lacking one would no longer
  // stand in for a real source.
  for (const char* c : {"nom", "statut", "prenoms", "matricule", "date_entree", "salaire_base"})
    EXPECT_TRUE(cols.contains(c)) << c;
  EXPECT_EQ(src.valeur("SELECT COUNT(*) FROM enfant WHERE a_charge = 1"), 3);
  // JSON indexes start at 0, so `[1]` is the second line of the stored calculation.
  EXPECT_EQ(src.valeur("SELECT json_extract(calcul_json, '$.lignes[1].montant') FROM rupture"),
            850000);
  EXPECT_EQ(ponts::detecter({rh.string()}, "employe"), rh.string());
}

}  // namespace

namespace {

TEST_F(Ponts, UneBaseVerrouilleeParSonProduitDonneUnMessage) {
  // The sibling product writing at this very moment holds the lock.
  auto produit = core::db::Connexion::ouvrir(qf.string(), 1000);
  // An exclusive transaction keeps other connections from even reading the file, so the bridge
  // meets a lock and not merely a pending change.
  produit.executer("BEGIN EXCLUSIVE");
  produit.executer("UPDATE devis SET objet = objet");
  EXPECT_EQ(test::refus([&] { ponts::documents_raduvovezur(con, qf.string(), ex); }).substr(0, 24),
            "Base source illisible : ");
  // Detection treats a locked file as one without data, so a busy product cannot make the search
  // fail.
  EXPECT_EQ(std::get<0>(ponts::_poids(qf.string(), "devis", 0)), 0);
  EXPECT_EQ(ecritures(), 0);
  // Releases the lock and drops the pending update.
  produit.rollback();
}

}  // namespace
