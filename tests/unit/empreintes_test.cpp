// The chain of fingerprints of the validated entries: validation paths, verification after
// changes made outside the application, older files, reset.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/plateforme.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/administration.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace rirudu = services::rirudu;
using test::exercice;
using test::L;

namespace {

// A draft of two lines, then its validation, committed.
int64_t valider(core::db::Connexion& con, const rirudu::Exercice& ex, const std::string& date,
                int64_t montant, const std::string& libelle = "Vente") {
  // The amount is debited to 411 and credited to 701, so the draft balances whatever amount is
  // passed.
  const int64_t id = rirudu::creer_ecriture(con, ex, "VE", date, "", libelle,
                                            {L("411", montant, 0), L("701", 0, montant)});
  EXPECT_TRUE(rirudu::valider_ecriture(con, id));
  // The commit matters to the tests that then write through sqlite3_direct: a second connection
  // does not see an uncommitted entry, and cannot write while this one holds the write lock.
  con.commit();
  return id;
}

// A statement run through the sqlite3 API on a connection of its own, as the sqlite3 tool would.
void sqlite3_direct(const std::filesystem::path& fichier, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT only returns from this function, which must return void for that; the calling
  // test carries on.
  ASSERT_EQ(sqlite3_open(core::plateforme::utf8(fichier).c_str(), &db), SQLITE_OK);
  char* erreur = nullptr;
  // sqlite3_exec runs the statements of a string one after the other and stops at the first error.
  // Several cases below pass two or three statements at once.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erreur);
  EXPECT_EQ(rc, SQLITE_OK) << (erreur ? erreur : "");
  // The message is allocated by SQLite and has to be released with sqlite3_free, which accepts the
  // null left by a success.
  sqlite3_free(erreur);
  sqlite3_close(db);
}

// Members are initialised in the order they are declared: the day is fixed and the folder made
// before the connection opens and the year is written. They are destroyed in reverse, so the
// connection goes before its folder. Keep this order when adding a member.
struct Livres {
  test::AujourdhuiFixe jour{"2026-03-15"};
  test::DossierTemp dossier;
  core::db::Connexion con = dossier.con();
  rirudu::Exercice ex = exercice(con, "2026-01-01", "2026-12-31");
  std::vector<int64_t> ids;
  Livres() {
    // These entries become links 1, 2 and 3, reached as ids[0] to ids[2]. Their dates, amounts and
    // labels are quoted in the messages expected further down, so changing one here means changing
    // those too.
    ids.push_back(valider(con, ex, "2026-01-10", 590000, "Facture Tavrel"));
    ids.push_back(valider(con, ex, "2026-01-11", 120000));
    ids.push_back(valider(con, ex, "2026-01-12", 75000));
  }
  std::filesystem::path fichier() const { return dossier.dir / "qaro_rirudu.db"; }
};

}  // namespace

// Recomputes the chain link by link and compares it with the stored rows: each fingerprint covers
// the one before it and the canonical text of its own entry.
TEST(Empreintes, ChaqueValidationAllongeLaChaine) {
  Livres l;
  const auto rows =
      l.con.lignes("SELECT sequence, ecriture_id, contenu, empreinte FROM empreinte ORDER BY 1");
  ASSERT_EQ(rows.size(), 3u);
  // The first link has no predecessor, so its fingerprint is computed from an empty string.
  std::string precedente;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["sequence"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(rows[i]["ecriture_id"], l.ids[i]);
    const std::string texte = rirudu::texte_canonique(l.con, l.ids[i]);
    EXPECT_EQ(rows[i]["contenu"], texte);
    EXPECT_EQ(rows[i]["empreinte"], rirudu::empreinte_de(precedente, texte));
    // The stored fingerprint feeds the next turn; after the loop this holds the last one, which
    // both the verification and derniere_empreinte must return.
    precedente = rows[i]["empreinte"].get<std::string>();
  }
  const auto v = rirudu::verifier_chaine(l.con);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.nb, 3);
  EXPECT_EQ(v.derniere_empreinte, precedente);
  EXPECT_EQ(rirudu::derniere_empreinte(l.con, l.ex.id), precedente);
  // A draft or an entry already validated is not validated (again).
  EXPECT_FALSE(rirudu::valider_ecriture(l.con, l.ids[0]));
  // No entry bears the number 9999: the answer is false, not an exception. The count below shows
  // that neither refusal added a link.
  EXPECT_FALSE(rirudu::valider_ecriture(l.con, 9999));
  l.con.commit();
  EXPECT_EQ(l.con.valeur("SELECT count(*) FROM empreinte"), 3);
}

TEST(Empreintes, TexteCanonique) {
  test::DossierTemp dossier;
  auto con = dossier.con();
  const auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t tiers = rirudu::creer_tiers(con, "client", {"Tavrel", "", "", "", ""});
  con.commit();
  const int64_t id =
      rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "VE-1", "Facture\tTavrel\nbis",
                             {L("411", 590000, 0, tiers, "client \\ 1"), L("701", 0, 590000)});
  // Tabs separate fields and newlines end records, so a tab, a newline or a backslash inside a
  // label is written as an escape; otherwise a label could read like a field boundary. The 701
  // line has neither third party nor label and keeps two empty fields, so that the amounts stay in
  // place.
  EXPECT_EQ(rirudu::texte_canonique(con, id), "ecriture\t" + std::to_string(id) + "\nexercice\t" +
                                                  std::to_string(ex.id) +
                                                  "\njournal\tVE\ndate\t2026-01-15\npiece\tVE-1\n"
                                                  "libelle\tFacture\\tTavrel\\nbis\n"
                                                  "ligne\t411\t" +
                                                  std::to_string(tiers) +
                                                  "\tclient \\\\ 1\t590000\t0\n"
                                                  "ligne\t701\t\t\t0\t590000\n");
  // An unknown entry gives an empty text rather than an error.
  EXPECT_EQ(rirudu::texte_canonique(con, 9999), "");
  // SHA-256 of "abc".
  EXPECT_EQ(rirudu::empreinte_de("a", "bc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Empreintes, LeClotureValideEtChaineLesANouveaux) {
  test::AujourdhuiFixe jour("2027-01-05");
  test::DossierTemp dossier;
  auto con = dossier.con();
  const auto ex = exercice(con, "2026-01-01", "2026-12-31");
  valider(con, ex, "2026-06-30", 250000);
  // Closing returns the id of the following year, where it has posted an opening entry in journal
  // AN. That entry must be validated and chained like the others, without a separate call.
  const int64_t suivant = rirudu::cloturer_exercice(con, ex);
  const auto an = con.valeur(
      "SELECT id FROM ecriture WHERE exercice_id = ? AND journal_code = 'AN'", {suivant});
  ASSERT_TRUE(an.is_number());
  // The June sale is link 1, so the opening entry comes right after it as link 2: one chain runs
  // across both years.
  EXPECT_EQ(con.valeur("SELECT ecriture_id FROM empreinte WHERE sequence = 2"), an);
  const auto v = rirudu::verifier_chaine(con);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.nb, 2);
  // derniere_empreinte looks at one year: link 1 for the closed year, link 2 for the new one.
  EXPECT_NE(rirudu::derniere_empreinte(con, ex.id), rirudu::derniere_empreinte(con, suivant));
}

// Matching writes a code on the lines of validated entries. The canonical text holds account,
// third party, label, debit and credit but not that code, so the fingerprints still agree after
// matching and after undoing it.
TEST(Empreintes, LeLettrageNeCassePasLaChaine) {
  Livres l;
  const int64_t avoir = rirudu::creer_ecriture(l.con, l.ex, "VE", "2026-01-20", "", "Avoir",
                                               {L("701", 75000, 0), L("411", 0, 75000)});
  ASSERT_TRUE(rirudu::valider_ecriture(l.con, avoir));
  l.con.commit();
  // The two 411 lines offset each other: 75,000 debited by the third sale, 75,000 credited by the
  // credit note.
  const std::string code = rirudu::lettrer(
      l.con,
      {l.con.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {l.ids[2]})
           .get<int64_t>(),
       l.con.valeur("SELECT id FROM ligne WHERE ecriture_id = ? AND compte = '411'", {avoir})
           .get<int64_t>()});
  EXPECT_EQ(l.con.valeur("SELECT count(*) FROM ligne WHERE lettre = ?", {code}), 2);
  EXPECT_TRUE(rirudu::verifier_chaine(l.con).intacte);
  rirudu::delettrer(l.con, code);
  EXPECT_TRUE(rirudu::verifier_chaine(l.con).intacte);
}

// Each change made outside the application breaks the chain at the entry it touched, and
// says what no longer matches.
TEST(Empreintes, UneModificationHorsApplicationRompLaChaine) {
  struct Cas {
    std::string quoi;
    std::string sql;  // {0}, {1}, {2}: ids of the three validated entries
    size_t rang;      // the entry where the chain breaks (index into the ids)
    std::string ecart;
    int64_t nb;  // entries found in order before the break
  };
  // Two cases break elsewhere than at the row first touched. With link 2 deleted, the check meets
  // sequence 3 where it expects 2, so it names the third entry after one good link. With links 1
  // and 2 swapped, the second entry comes first although its fingerprint was computed over the
  // first one's, so nothing is counted as good. Sequence 10 is a free number used in passing, so
  // that two links never share one.
  const std::vector<Cas> cas = {
      {"montant", "UPDATE ligne SET debit = 500000 WHERE ecriture_id = {0} AND debit > 0", 0,
       "ligne 1 : débit 590 000 à la validation, 500 000 aujourd'hui"_fr, 0},
      {"compte", "UPDATE ligne SET compte = '706' WHERE ecriture_id = {1} AND credit > 0", 1,
       "ligne 2 : compte 701 à la validation, 706 aujourd'hui", 1},
      {"libellé", "UPDATE ecriture SET libelle = 'Autre' WHERE id = {2}", 2,
       "libellé « Vente » à la validation, « Autre » aujourd'hui", 2},
      {"date", "UPDATE ecriture SET date = '2026-02-11' WHERE id = {1}", 1,
       "date « 2026-01-11 » à la validation, « 2026-02-11 » aujourd'hui", 1},
      {"ligne ajoutée",
       "INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES ({2}, '411', 1, 0)", 2,
       "2 ligne(s) à la validation, 3 aujourd'hui", 2},
      {"écriture supprimée",
       "DELETE FROM ligne WHERE ecriture_id = {1}; DELETE FROM ecriture WHERE id = {1}", 1,
       "l'écriture validée a été supprimée", 1},
      {"écriture et maillon supprimés",
       "DELETE FROM ligne WHERE ecriture_id = {1}; DELETE FROM ecriture WHERE id = {1};"
       " DELETE FROM empreinte WHERE ecriture_id = {1}",
       2, "1 écriture(s) validée(s) manquent avant celle-ci (séquence 2 attendue, 3 trouvée)", 1},
      {"revenue en brouillard", "UPDATE ecriture SET statut = 'brouillard' WHERE id = {0}", 0,
       "l'écriture n'est plus validée", 0},
      {"contenu et écriture changés ensemble",
       "UPDATE ligne SET debit = 1 WHERE ecriture_id = {1} AND debit > 0;"
       " UPDATE ligne SET credit = 1 WHERE ecriture_id = {1} AND credit > 0;"
       " UPDATE empreinte SET contenu = replace(contenu, '120000', '1') WHERE ecriture_id = {1}",
       1, "l'empreinte enregistrée ne correspond plus au contenu ou à l'ordre de la chaîne", 1},
      {"ordre échangé",
       "UPDATE empreinte SET sequence = 10 WHERE sequence = 1;"
       " UPDATE empreinte SET sequence = 1 WHERE sequence = 2;"
       " UPDATE empreinte SET sequence = 2 WHERE sequence = 10",
       1, "l'empreinte enregistrée ne correspond plus au contenu ou à l'ordre de la chaîne", 0},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.quoi);
    // Each case gets new books, since the change it makes would spoil the chain for the next one.
    Livres l;
    std::string sql = c.sql;
    for (int i = 0; i < 3; ++i) {
      const std::string marque = "{" + std::to_string(i) + "}";
      // The search restarts from the beginning after each replacement and still ends, because the
      // digits put in never contain a marker.
      for (auto p = sql.find(marque); p != std::string::npos; p = sql.find(marque))
        sql.replace(p, marque.size(), std::to_string(l.ids[i]));
    }
    sqlite3_direct(l.fichier(), sql);
    const auto v = rirudu::verifier_chaine(l.con);
    EXPECT_FALSE(v.intacte);
    EXPECT_EQ(v.ecriture_id, l.ids[c.rang]);
    EXPECT_EQ(v.ecart, c.ecart);
    EXPECT_EQ(v.nb, c.nb);
  }
}

TEST(Empreintes, UneEcritureValideeHorsChaineEstSignalee) {
  Livres l;
  const int64_t id = rirudu::creer_ecriture(l.con, l.ex, "VE", "2026-01-13", "", "Vente",
                                            {L("411", 5, 0), L("701", 0, 5)});
  sqlite3_direct(l.fichier(),
                 "UPDATE ecriture SET statut = 'valide' WHERE id = " + std::to_string(id));
  // The three links hold and are counted; the break comes from a validated entry that no link
  // refers to.
  const auto v = rirudu::verifier_chaine(l.con);
  EXPECT_FALSE(v.intacte);
  EXPECT_EQ(v.ecriture_id, id);
  EXPECT_EQ(v.nb, 3);
  EXPECT_EQ(v.ecart, "l'écriture est validée mais absente de la chaîne");
}

TEST(Empreintes, UneValidationQuiNePeutEcrireSonEmpreinteNaPasLieu) {
  Livres l;
  const int64_t id = rirudu::creer_ecriture(l.con, l.ex, "VE", "2026-01-13", "", "Vente",
                                            {L("411", 5, 0), L("701", 0, 5)});
  // RAISE(ABORT) undoes only the failing insert and leaves the transaction open, so a status
  // already updated would stay pending unless the validation undoes it itself.
  l.con.executer(
      "CREATE TRIGGER refus BEFORE INSERT ON empreinte BEGIN SELECT RAISE(ABORT, 'plein'); END");
  l.con.commit();
  EXPECT_THROW(rirudu::valider_ecriture(l.con, id), core::db::ErreurBase);
  // Committing after the failure is the point of the test: a status change left pending would be
  // written here, and the entry would no longer read as a draft.
  l.con.commit();
  EXPECT_EQ(l.con.valeur("SELECT statut FROM ecriture WHERE id = ?", {id}), "brouillard");
}

TEST(Empreintes, UnAncienDossierEstChaineUneFoisDansLOrdreDesNumeros) {
  test::AujourdhuiFixe jour("2026-03-15");
  test::DossierTemp dossier;
  auto con = dossier.con();
  const auto ex = exercice(con, "2026-01-01", "2026-12-31");
  std::vector<int64_t> ids;
  for (int i = 0; i < 4; ++i)
    ids.push_back(rirudu::creer_ecriture(con, ex, "OD", "2026-02-0" + std::to_string(i + 1), "",
                                         "op", {L("521", 100 + i, 0), L("571", 0, 100 + i)}));
  // Validated by an older version, in another order than their numbers, one left a draft.
  for (int64_t id : {ids[2], ids[0], ids[3]})
    con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {id});
  // Without the table, the file looks like one from before the chain existed.
  con.executer("DROP TABLE empreinte");
  con.commit();

  core::db::init_db();  // the start of the new version
  // Only the three validated entries are linked, by number: ids[0], ids[2], ids[3], although they
  // were validated in the order 2, 0, 3. The draft ids[1] is left out.
  rirudu::mettre_chaine_a_niveau(con);
  const auto chaines = con.lignes("SELECT ecriture_id FROM empreinte ORDER BY sequence");
  ASSERT_EQ(chaines.size(), 3u);
  EXPECT_EQ(chaines[0]["ecriture_id"], ids[0]);
  EXPECT_EQ(chaines[1]["ecriture_id"], ids[2]);
  EXPECT_EQ(chaines[2]["ecriture_id"], ids[3]);
  rirudu::mettre_chaine_a_niveau(con);  // once only
  EXPECT_EQ(con.valeur("SELECT count(*) FROM empreinte"), 3);

  // Once the chain exists it follows the order of validation: ids[1] becomes link 4 although two
  // entries with higher numbers come before it.
  EXPECT_TRUE(rirudu::valider_ecriture(con, ids[1]));
  con.commit();
  const auto v = rirudu::verifier_chaine(con);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.nb, 4);
  // The result also tells where the chain starts and how: the first entry linked, how many were
  // linked together, and the day this was done, taken from the fixed date.
  EXPECT_EQ(v.debut, "à l'écriture n° " + std::to_string(ids[0]) +
                         " : les 3 écritures validées avant le 15/03/2026 ont été chaînées dans "
                         "l'ordre de leur numéro");
}

TEST(Empreintes, LaRemiseAZeroRecommenceLaChaine) {
  Livres l;
  services::administration::vider_dossier(l.con);
  EXPECT_EQ(l.con.valeur("SELECT count(*) FROM empreinte"), 0);
  EXPECT_EQ(l.con.valeur("SELECT count(*) FROM audit WHERE action = 'chaine_nouvelle'"), 1);
  // The year held by the fixture dates from before the reset, so the current one is read again as
  // the one with the highest id.
  const auto ex =
      *rirudu::lire_exercice(l.con, l.con.valeur("SELECT max(id) FROM exercice").get<int64_t>());
  const int64_t id = valider(l.con, ex, "2026-03-01", 1000);
  const auto premier = l.con.ligne("SELECT sequence, empreinte FROM empreinte");
  ASSERT_TRUE(premier);
  EXPECT_EQ((*premier)["sequence"], 1);
  // The new chain keeps nothing of the old: its first link has sequence 1 and is computed from an
  // empty predecessor, as in a new file.
  EXPECT_EQ((*premier)["empreinte"], rirudu::empreinte_de("", rirudu::texte_canonique(l.con, id)));
  const auto v = rirudu::verifier_chaine(l.con);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.debut, "à la remise à zéro du dossier du 15/03/2026");
}
