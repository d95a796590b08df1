// The posting engine and piece numbering.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "montants_fr.hpp"
#include "services/rirudu.hpp"

using test::operator""_fr;

namespace rirudu = services::rirudu;
using rirudu::LigneSaisie;
using test::exercice;

namespace {

// Nothing is validated here, so tests can build lines the engine must refuse, such as one with
// amounts on both sides. The third party stays empty; a test that needs one sets tiers_id
// afterwards.
LigneSaisie L(std::string compte, int64_t debit, int64_t credit, std::string libelle = {}) {
  return LigneSaisie{std::move(compte), debit, credit, std::move(libelle), std::nullopt};
}

// Balanced: 590 000 = 500 000 + 90 000. Tests that copy it count on the order of the lines, 4431
// being last.
const std::vector<LigneSaisie> VENTE = {L("411", 590000, 0), L("701", 0, 500000),
                                        L("4431", 0, 90000)};

// The table name is concatenated because SQL cannot bind an identifier as a parameter; callers
// pass literals.
int64_t compter(core::db::Connexion& con, const std::string& table) {
  return con.valeur("SELECT count(*) FROM " + table).get<int64_t>();
}

// The conversion to a string throws on a NULL column, so this suits values that must be present.
std::string texte(core::db::Connexion& con, const std::string& sql, core::db::Params p = {}) {
  return con.valeur(sql, p).get<std::string>();
}

// Inserts an entry header with a given piece, as a typed piece or an older file would hold it.
void piece_existante(core::db::Connexion& con, int64_t exercice_id, const std::string& piece,
                     const std::string& date = "2026-01-10") {
  // Direct SQL goes round the engine's checks, trimming and numbering, so a piece such as
  // "VE-202601-007  " keeps its trailing spaces. The entry has no lines, and its journal is VE
  // whatever the piece says.
  con.executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) "
      "VALUES (?, 'VE', ?, ?, 'x')",
      {exercice_id, date, piece});
  // Without this commit the connection would stay in a transaction, and the later checks that
  // numbering leaves none open would fail.
  con.commit();
}

// `n` lines with an amount, balanced: n - 1 debits of 1 on 571 and one credit on 701 (n >= 2).
std::vector<LigneSaisie> lignes_de(size_t n) {
  // n is unsigned, so n = 0 would wrap to a huge count. For n = 10 001 this gives 10 000 debits of
  // 1, and the line pushed next is one credit of 10 000.
  std::vector<LigneSaisie> lignes(n - 1, L("571", 1, 0));
  lignes.push_back(L("701", 0, static_cast<int64_t>(n - 1)));
  return lignes;
}

}  // namespace

TEST(RiruduEcritures, lire_exercice) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  EXPECT_EQ(ex.libelle, "Exercice 2026");
  EXPECT_EQ(ex.date_debut, "2026-01-01");
  EXPECT_EQ(ex.date_fin, "2026-12-31");
  EXPECT_EQ(ex.statut, "ouvert");
  // An unknown id gives an empty result rather than an exception.
  EXPECT_FALSE(rirudu::lire_exercice(con, 9999).has_value());
}

// Every refusal, with the first failing check winning when several would fail, and nothing
// written afterwards (not even a transaction left open).
TEST(RiruduEcritures, refus_dans_l_ordre_des_controles) {
  test::DossierTemp d;
  auto con = d.con();
  auto ouvert = exercice(con, "2026-01-01", "2026-12-31");
  // This year is closed from the start. The first case pairs it with a date outside it, to show
  // that the status is checked before the date.
  auto clos = exercice(con, "2025-01-01", "2025-12-31", "cloture");
  // The lock includes its own day. Cases that must get past it therefore use 2026-04-01, the first
  // open day.
  core::db::set_param(con, "date_verrou", "2026-03-31");
  con.commit();
  // This draft is dated after the lock. The end of the test tries to replace it and checks that
  // its lines survive the refusal.
  const int64_t brouillard =
      rirudu::creer_ecriture(con, ouvert, "VE", "2026-05-02", "", "b", VENTE);
  const int64_t validee = rirudu::creer_ecriture(con, ouvert, "VE", "2026-05-03", "", "v", VENTE);
  // The status is set by SQL to obtain a validated entry; its id then goes to the cases that try
  // to replace it.
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ?", {validee});
  con.commit();

  // One call to the engine and the exact message it must raise. An empty ecriture_id means a
  // creation, otherwise the id is that of the entry to replace.
  struct Cas {
    std::string nom;
    rirudu::Exercice ex;
    std::string journal;
    std::string date;
    std::vector<LigneSaisie> lignes;
    std::optional<int64_t> ecriture_id;
    std::string message;
  };
  // Many cases break two rules at once, to pin which one is reported. Debits of 1 000 000 against
  // credits of 5 + 999 999 = 1 000 004 are reported as unbalanced, not as a line with two sides.
  // With 1000 = 1500 - 500 the balance holds, so the negative amount is what fails. Lines are
  // checked one after the other, so unknown account 999 wins over the -500 two lines below it. The
  // lines come before the state of the entry: unknown account 7019 is reported although the entry
  // is validated.
  const std::vector<Cas> cas = {
      {"exercice clos, date hors exercice",
       clos,
       "VE",
       "2030-01-01",
       VENTE,
       {},
       "Cet exercice est clôturé : saisie impossible."},
      {"avant le début",
       ouvert,
       "XX",
       "2025-12-31",
       VENTE,
       {},
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {"après la fin",
       ouvert,
       "VE",
       "2027-01-01",
       VENTE,
       {},
       "La date doit être comprise dans l'exercice (01/01/2026 → 31/12/2026)."},
      {"jour du verrou, journal inconnu",
       ouvert,
       "XX",
       "2026-03-31",
       {},
       {},
       "Période verrouillée jusqu'au 31/03/2026 : saisie impossible avant cette date "
       "(Paramètres → Verrouillage de période)."},
      {"journal inconnu, une seule ligne",
       ouvert,
       "XX",
       "2026-04-01",
       {L("571", 10, 0)},
       {},
       "Journal inconnu : XX"},
      {"une ligne réelle et une vide",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", 1000, 0), L("701", 0, 0)},
       {},
       "Une écriture doit comporter au moins deux lignes mouvementées."},
      {"déséquilibre avec une ligne des deux côtés",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", 1000000, 5), L("701", 0, 999999)},
       {},
       "Écriture déséquilibrée : débit 1 000 000 ≠ crédit 1 000 004."_fr},
      {"déséquilibre groupé par milliers",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", 1000000, 0), L("701", 0, 999999)},
       {},
       "Écriture déséquilibrée : débit 1 000 000 ≠ crédit 999 999."_fr},
      {"total hors des entiers",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", INT64_MAX, 0), L("571", 1, 0), L("701", 0, 1)},
       {},
       "Le montant de l'écriture est trop élevé."},
      {"total négatif",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", -100, 0), L("701", 0, -100)},
       {},
       "Le montant de l'écriture doit être positif."},
      {"équilibrée avec un montant négatif",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", 1000, 0), L("701", 0, 1500), L("706", 0, -500)},
       {},
       "Les montants doivent être positifs."},
      {"une ligne des deux côtés",
       ouvert,
       "VE",
       "2026-04-01",
       {L("601", 100, 100), L("571", 50, 0), L("401", 0, 50)},
       {},
       "Ligne 601 : une ligne est soit au débit, soit au crédit, pas les deux."},
      {"compte inconnu vu avant la ligne suivante",
       ouvert,
       "VE",
       "2026-04-01",
       {L("999", 1000, 0), L("701", 0, 1500), L("706", 0, -500)},
       {},
       "Compte inexistant : 999. Créez-le d'abord dans le plan comptable."},
      {"compte inconnu d'une écriture validée",
       ouvert,
       "VE",
       "2026-04-01",
       {L("571", 10, 0), L("7019", 0, 10)},
       validee,
       "Compte inexistant : 7019. Créez-le d'abord dans le plan comptable."},
      {"une ligne de trop",
       ouvert,
       "VE",
       "2026-04-01",
       lignes_de(rirudu::LIGNES_MAX_ECRITURE + 1),
       {},
       "Une écriture compte au plus 10 000 lignes (10 001 ici) : scindez-la en plusieurs "
       "écritures."_fr},
      {"écriture introuvable", ouvert, "VE", "2026-04-01", VENTE, 9999, "Écriture introuvable."},
      {"écriture validée", ouvert, "VE", "2026-04-01", VENTE, validee,
       "Une écriture validée ne peut plus être modifiée."},
  };
  // These counts are taken after the set-up and shared by all the cases, so a row written by one
  // refusal also shows in those that follow.
  const int64_t ecritures = compter(con, "ecriture");
  const int64_t lignes = compter(con, "ligne");
  const int64_t audits = compter(con, "audit");
  // A fingerprint of the draft's lines, each as account:debit:credit, to compare once the refused
  // replacement has run.
  const std::string lignes_brouillard =
      con.valeur(
             "SELECT group_concat(compte || ':' || debit || ':' || credit) FROM ligne "
             "WHERE ecriture_id = ?",
             {brouillard})
          .dump();
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The check-only path gives the engine's own message.
    EXPECT_EQ(test::refus([&] {
                rirudu::controler_ecriture(con, c.ex, c.journal, c.date, c.lignes, c.ecriture_id);
              }),
              c.message);
    // A call that returns is recorded as a failure, and an exception of another type escapes the
    // catch and fails the test.
    try {
      rirudu::creer_ecriture(con, c.ex, c.journal, c.date, "P", "refus", c.lignes, c.ecriture_id);
      ADD_FAILURE() << "acceptée";
    } catch (const core::ErreurValidation& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // The set-up was committed, so a transaction open here could only come from the refused call.
    EXPECT_FALSE(con.en_transaction());
    EXPECT_EQ(compter(con, "ecriture"), ecritures);
    EXPECT_EQ(compter(con, "ligne"), lignes);
    EXPECT_EQ(compter(con, "audit"), audits);
  }
  // A refused replacement of a draft leaves its lines as they were.
  EXPECT_THROW(rirudu::creer_ecriture(con, ouvert, "VE", "2026-04-01", "", "x",
                                      {L("571", 10, 0), L("999", 0, 10)}, brouillard),
               core::ErreurValidation);
  // The replacement above has a good first line and an unknown account, 999, on the second. The
  // old lines must still be there, whatever was done before the refusal.
  EXPECT_EQ(con.valeur("SELECT group_concat(compte || ':' || debit || ':' || credit) FROM ligne "
                       "WHERE ecriture_id = ?",
                       {brouillard})
                .dump(),
            lignes_brouillard);
}

TEST(RiruduEcritures, bornes_de_l_exercice_et_du_verrou_acceptees) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  core::db::set_param(con, "date_verrou", "2026-01-31");
  con.commit();
  // Both bounds are inclusive: the day after the lock and the last day of the fiscal year are
  // accepted.
  for (const std::string date : {"2026-02-01", "2026-12-31"})
    EXPECT_GT(rirudu::creer_ecriture(con, ex, "VE", date, "", "ok", VENTE), 0) << date;
  core::db::set_param(con, "date_verrou", "");
  con.commit();
  // 1 January is the first day of the fiscal year and fell within the lock set earlier, so this
  // also shows that the earlier lock no longer applies.
  EXPECT_GT(rirudu::creer_ecriture(con, ex, "VE", "2026-01-01", "", "ok", VENTE), 0);
}

TEST(RiruduEcritures, creation_stocke_l_en_tete_les_lignes_et_l_audit) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  con.executer("INSERT INTO tiers (code, type, nom) VALUES ('C1', 'client', 'Tavrel')");
  // The id must be read straight after the insert, before another insert changes it.
  const int64_t tiers = con.dernier_id();
  con.commit();
  // Lines without an amount are placed between the real ones and at the end, to check that
  // dropping them keeps the others in order. The credits 500 000 + 90 000 match the debit of 590
  // 000.
  std::vector<LigneSaisie> lignes = {L("411", 590000, 0, "client"), L("571", 0, 0),
                                     L("701", 0, 500000),           L("601", 0, 0),
                                     L("4431", 0, 90000),           L("4452", 0, 0)};
  lignes[0].tiers_id = tiers;
  // The spaces around the piece are removed on creation, whereas a replacement keeps them.
  const int64_t id = rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "  F-12 ",
                                            "Facture client Tavrel", lignes, {}, "FNE-1");
  EXPECT_FALSE(con.en_transaction());

  auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {id});
  EXPECT_EQ(e["exercice_id"], ex.id);
  EXPECT_EQ(e["journal_code"], "VE");
  EXPECT_EQ(e["date"], "2026-01-15");
  EXPECT_EQ(e["piece"], "F-12");
  EXPECT_EQ(e["libelle"], "Facture client Tavrel");
  EXPECT_EQ(e["statut"], "brouillard");
  EXPECT_EQ(e["reference_fne"], "FNE-1");

  // Ordering by id gives the order of insertion, which must be that of the input once the empty
  // lines are gone.
  auto ls = con.lignes("SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id", {id});
  ASSERT_EQ(ls.size(), 3u);  // the three empty lines are dropped
  EXPECT_EQ(ls[0]["compte"], "411");
  EXPECT_EQ(ls[0]["tiers_id"], tiers);
  EXPECT_EQ(ls[0]["libelle"], "client");
  EXPECT_EQ(ls[0]["debit"], 590000);
  EXPECT_EQ(ls[1]["compte"], "701");
  // A missing third party is stored as NULL, while a missing label is stored as an empty text.
  EXPECT_TRUE(ls[1]["tiers_id"].is_null());
  EXPECT_EQ(ls[1]["libelle"], "");
  EXPECT_EQ(ls[1]["credit"], 500000);
  EXPECT_EQ(ls[2]["compte"], "4431");
  EXPECT_TRUE(ls[2]["lettre"].is_null());

  auto a = *con.ligne("SELECT action, detail FROM audit ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(a["action"], "ecriture_creee");
  // The amount is the total of one side, 590 000, not the sum of both sides.
  EXPECT_EQ(a["detail"], "VE 2026-01-15 « Facture client Tavrel » 590 000 F");

  // The commas in the label must reach the audit line unchanged. Grouping thousands by replacing
  // commas over the whole text would damage them.
  rirudu::creer_ecriture(con, ex, "AC", "2026-01-16", "", "Achat, transport, divers",
                         {L("601", 1250000, 0), L("401", 0, 1250000)});
  EXPECT_EQ(texte(con, "SELECT detail FROM audit ORDER BY id DESC LIMIT 1"),
            "AC 2026-01-16 « Achat, transport, divers » 1 250 000 F");
}

TEST(RiruduEcritures, remplacement_d_un_brouillard) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  const int64_t id =
      rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "F-1", "avant", VENTE, {}, "FNE-1");
  // Read before the replacement, because these three columns must come through it unchanged.
  auto avant =
      *con.ligne("SELECT exercice_id, statut, created_at FROM ecriture WHERE id = ?", {id});

  // An empty piece stays empty, an empty reference keeps the stored one.
  EXPECT_EQ(rirudu::creer_ecriture(con, ex, "AC", "2026-02-01", "", "après",
                                   {L("601", 1000, 0), L("401", 0, 1000)}, id, ""),
            id);
  auto e = *con.ligne("SELECT * FROM ecriture WHERE id = ?", {id});
  EXPECT_EQ(e["journal_code"], "AC");
  EXPECT_EQ(e["date"], "2026-02-01");
  EXPECT_EQ(e["piece"], "");
  EXPECT_EQ(e["libelle"], "après");
  EXPECT_EQ(e["reference_fne"], "FNE-1");
  EXPECT_EQ(e["exercice_id"], avant["exercice_id"]);
  EXPECT_EQ(e["statut"], avant["statut"]);
  EXPECT_EQ(e["created_at"], avant["created_at"]);
  // The three lines of the sale give way to the two new ones, none of the old ones remaining. The
  // subquery sorts by id first, so that the concatenated text has a known order.
  EXPECT_EQ(con.valeur("SELECT group_concat(compte || ':' || debit || ':' || credit) FROM "
                       "(SELECT * FROM ligne WHERE ecriture_id = ? ORDER BY id)",
                       {id}),
            "601:1000:0,401:0:1000");
  // The header is updated in place under the same id; a second row here would mean the draft had
  // been copied.
  EXPECT_EQ(compter(con, "ecriture"), 1);
  EXPECT_EQ(texte(con, "SELECT action FROM audit ORDER BY id DESC LIMIT 1"), "ecriture_modifiee");

  // A typed piece is kept exactly as typed; a new reference replaces the stored one.
  rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", " F-2 ", "encore", VENTE, id, "FNE-2");
  EXPECT_EQ(texte(con, "SELECT piece FROM ecriture WHERE id = ?", {id}), " F-2 ");
  EXPECT_EQ(texte(con, "SELECT reference_fne FROM ecriture WHERE id = ?", {id}), "FNE-2");
}

TEST(RiruduEcritures, valide_les_changements_anterieurs_de_l_appelant) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");

  // A refusal leaves the caller's pending change pending: neither committed nor discarded.
  con.executer("INSERT INTO compte (numero, intitule, classe) VALUES ('7011', 'Ventes A', 7)");
  // A single line is too few, so the call fails in the checks.
  EXPECT_THROW(rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "x", {L("571", 10, 0)}),
               core::ErreurValidation);
  EXPECT_TRUE(con.en_transaction());
  {
    // A second connection sees only committed data, so it tells whether account 7011 is still
    // pending.
    auto autre = d.con();
    EXPECT_FALSE(autre.ligne("SELECT 1 FROM compte WHERE numero = '7011'"));
  }
  // A success commits it with the entry.
  rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "x", {L("571", 10, 0), L("7011", 0, 10)});
  EXPECT_FALSE(con.en_transaction());
  auto autre = d.con();
  EXPECT_TRUE(autre.ligne("SELECT 1 FROM compte WHERE numero = '7011'"));
  EXPECT_EQ(compter(autre, "ecriture"), 1);
  EXPECT_EQ(compter(autre, "ligne"), 2);
}

TEST(RiruduEcritures, echec_de_la_base_pendant_l_ecriture_n_en_laisse_rien) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // VENTE is const and shared by the tests, so the faulty line is made in a copy.
  std::vector<LigneSaisie> lignes = VENTE;
  lignes[2].tiers_id = 9999;  // no such third party: the last line insert fails
  // The error comes from the database and not from the engine's checks, which let the unknown
  // third party through. The earlier writes of the same entry must then be rolled back.
  EXPECT_THROW(rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "x", lignes),
               core::db::ErreurBase);
  EXPECT_FALSE(con.en_transaction());
  // If part of the entry were still pending, this commit would make it visible to the second
  // connection, and the counts below would catch it.
  con.commit();
  auto autre = d.con();
  EXPECT_EQ(compter(autre, "ecriture"), 0);
  EXPECT_EQ(compter(autre, "ligne"), 0);
  EXPECT_EQ(compter(autre, "audit"), 0);
}

TEST(RiruduEcritures, numerotation_des_pieces) {
  struct Cas {
    std::vector<std::string> pieces;  // pieces already in the file, January 2026
    std::string attendue;
  };
  // The next number is one above the greatest number ending a piece of the same journal and month.
  // Numbers are compared as numbers: 999 and 1000 give 1001, although "999" sorts after "1000" as
  // text. The prefix matches in either case, trailing spaces are ignored, and an ending without
  // digits does not count. A number too long for 64 bits is skipped, so 004 beside it gives 005.
  const std::vector<Cas> cas = {
      {{}, "VE-202601-001"},
      {{"VE-202601-001", "VE-202601-009"}, "VE-202601-010"},
      {{"VE-202601-009", "VE-202601-12"}, "VE-202601-013"},
      {{"ve-202601-020"}, "VE-202601-021"},
      {{"VE-202601-007  "}, "VE-202601-008"},
      {{"VE-202601-ABC"}, "VE-202601-001"},
      {{"VE-202601-005", "VE-202601-X"}, "VE-202601-006"},
      {{"VE-202602-050", "AC-202601-070", "XVE-202601-080", ""}, "VE-202601-001"},
      {{"VE-202601-998", "VE-202601-999"}, "VE-202601-1000"},
      {{"VE-202601-999", "VE-202601-1000"}, "VE-202601-1001"},
      {{"VE-202601-99999999999999999999", "VE-202601-004"}, "VE-202601-005"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.attendue);
    // Each case gets its own database, otherwise the pieces of one would raise the number expected
    // in the next.
    test::DossierTemp d;
    auto con = d.con();
    for (const auto& p : c.pieces) piece_existante(con, 1, p);
    // Only the month of the date enters the piece: 31 January gives 202601.
    EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-31"), c.attendue);
    EXPECT_FALSE(con.en_transaction());
  }
}

// The number follows what the file holds now: a piece deleted or retyped no longer counts,
// whoever changed it; a file of an older version gets the numbering index at its upgrade.
TEST(RiruduEcritures, numerotation_apres_suppression_et_mise_a_niveau) {
  test::DossierTemp d;
  auto con = d.con();
  // X7 counts as 7, since the digits at the end are what is read, so the next number is 8. The
  // same piece with a trailing space must not disturb this.
  for (const char* p : {"VE-202601-001", "VE-202601-002", "VE-202601-X7", "VE-202601-X7 "})
    piece_existante(con, 1, p);
  EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-05"), "VE-202601-008");
  // The pattern removes both X7 pieces. The greatest number left is 002, hence 003 below.
  con.executer("DELETE FROM ecriture WHERE piece LIKE 'VE-202601-X7%'");
  con.commit();
  EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-05"), "VE-202601-003");
  con.executer("UPDATE ecriture SET piece = 'VE-202601-040' WHERE piece = 'VE-202601-001'");
  con.commit();
  EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-05"), "VE-202601-041");

  // Gives 1 when the index exists in the schema and 0 otherwise.
  const auto index = [&] {
    return con
        .valeur(
            "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_ecriture_piece_numero' "
            "AND type = 'index'")
        .get<int64_t>();
  };
  EXPECT_EQ(index(), 1);
  con.executer("DROP INDEX idx_ecriture_piece_numero");  // as an older file has it
  con.commit();
  // Numbering must give the same result without the index.
  EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-05"), "VE-202601-041");
  // This runs on a database that already holds entries: it must put the index back and leave the
  // pieces as they are.
  core::db::init_db();
  EXPECT_EQ(index(), 1);
  EXPECT_EQ(rirudu::prochaine_piece(con, "VE", "2026-01-05"), "VE-202601-041");
}

TEST(RiruduEcritures, numerotation_automatique_par_le_moteur) {
  test::DossierTemp d;
  auto con = d.con();
  auto a = exercice(con, "2026-01-01", "2026-12-31");
  // The two fiscal years overlap. The series belongs to the journal and the month, not to the
  // fiscal year: 001 posted in the first is followed by 002 in the second.
  auto b = exercice(con, "2025-07-01", "2026-06-30");  // another record owning January 2026
  auto piece = [&](int64_t id) {
    return texte(con, "SELECT piece FROM ecriture WHERE id = ?", {id});
  };

  EXPECT_EQ(piece(rirudu::creer_ecriture(con, a, "VE", "2026-01-15", "", "x", VENTE)),
            "VE-202601-001");
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, b, "VE", "2026-01-20", "   ", "x", VENTE)),
            "VE-202601-002");
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, a, "VE", "2026-02-01", "", "x", VENTE)),
            "VE-202602-001");
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, a, "AC", "2026-01-15", "", "x", VENTE)),
            "AC-202601-001");
  // Validated entries count as well.
  con.executer("UPDATE ecriture SET statut = 'valide'");
  con.commit();
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, b, "VE", "2026-01-21", "", "x", VENTE)),
            "VE-202601-003");

  // Past 999 the sequence goes on instead of repeating 1000.
  piece_existante(con, a.id, "VE-202603-999", "2026-03-01");
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, a, "VE", "2026-03-15", "", "x", VENTE)),
            "VE-202603-1000");
  EXPECT_EQ(piece(rirudu::creer_ecriture(con, a, "VE", "2026-03-16", "", "x", VENTE)),
            "VE-202603-1001");
}

TEST(RiruduEcritures, DesSaisiesSimultaneesNeTirentJamaisLaMemePiece) {
  test::DossierTemp d;
  auto con = d.con();
  const auto ex = exercice(con, "2026-01-01", "2026-12-31");
  // 4 threads of 15 entries make 60 postings, all competing for the same journal and month.
  constexpr int FILS = 4, PAR_FIL = 15;
  std::vector<std::thread> fils;
  std::atomic<int> echecs{0};
  for (int f = 0; f < FILS; ++f)
    fils.emplace_back([&] {
      // Each thread opens its own connection, so the numbering is protected between connections
      // and not merely within one.
      auto c = d.con();
      for (int i = 0; i < PAR_FIL; ++i) {
        try {
          rirudu::creer_ecriture(c, ex, "VE", "2026-01-15", "", "Vente", VENTE);
        } catch (const std::exception&) {
          ++echecs;
        }
      }
    });
  // The joins must come before the counts are read and before the variables captured by reference
  // go out of scope.
  for (auto& t : fils) t.join();
  EXPECT_EQ(echecs, 0);
  EXPECT_EQ(compter(con, "ecriture"), FILS * PAR_FIL);
  EXPECT_EQ(con.valeur("SELECT count(DISTINCT piece) FROM ecriture").get<int64_t>(),
            FILS * PAR_FIL);
  // Every number here has three digits, so the text maximum is also the numeric one. Sixty
  // distinct pieces ending at 060 also mean that no number was skipped.
  EXPECT_EQ(texte(con, "SELECT max(piece) FROM ecriture"), "VE-202601-060");
}

// No line may carry more than 999 999 999 999 999 F, so that no sum of the books can leave
// 64 bits; the largest amount itself is accepted.
TEST(RiruduEcritures, montant_d_une_ligne_borne) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  constexpr int64_t MAX = 999'999'999'999'999;
  EXPECT_GT(rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "max",
                                   {L("411", MAX, 0), L("701", 0, MAX)}),
            0);
  // Each line fits, so does the total.
  EXPECT_GT(
      rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "x",
                             {L("411", MAX, 0), L("411", 1, 0), L("701", 0, MAX), L("701", 0, 1)}),
      0);
  // The bound holds on either side and for negative amounts too: -MAX - 1 is reported as too high,
  // not as negative, so size is checked before sign.
  const std::vector<std::vector<LigneSaisie>> refusees = {
      {L("411", MAX + 1, 0), L("701", 0, MAX + 1)},
      {L("411", 9'000'000'000'000'000'000, 0), L("701", 0, 9'000'000'000'000'000'000)},
      {L("411", 0, MAX + 1), L("701", MAX + 1, 0)},
      {L("411", -MAX - 1, 0), L("701", 0, -MAX - 1)},
  };
  for (size_t i = 0; i < refusees.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::refus([&] {
                rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "x", refusees[i]);
              }),
              "Le montant de l'écriture est trop élevé.");
    EXPECT_FALSE(con.en_transaction());
  }
  // Only the two accepted entries from the start of the test are there.
  EXPECT_EQ(compter(con, "ecriture"), 2);
}

// The check-only path writes nothing and takes no lock; an entry at the line bound passes it and
// is posted whole, its empty lines not counted.
TEST(RiruduEcritures, controle_seul_et_borne_des_lignes) {
  test::DossierTemp d;
  auto con = d.con();
  auto ex = exercice(con, "2026-01-01", "2026-12-31");
  auto lignes = lignes_de(rirudu::LIGNES_MAX_ECRITURE);
  // The vector now holds 10 001 lines, of which 10 000 have an amount. It passes only if the limit
  // is applied after the empty lines are set aside.
  lignes.push_back(L("706", 0, 0));
  const int64_t audits = compter(con, "audit");
  // A refusal would throw and fail the test, so returning is the proof that the entry is
  // acceptable.
  rirudu::controler_ecriture(con, ex, "VE", "2026-04-01", lignes);
  EXPECT_FALSE(con.en_transaction());
  EXPECT_EQ(compter(con, "ecriture"), 0);
  EXPECT_EQ(compter(con, "audit"), audits);
  const int64_t id = rirudu::creer_ecriture(con, ex, "VE", "2026-04-01", "", "grande", lignes);
  EXPECT_EQ(con.valeur("SELECT count(*) FROM ligne WHERE ecriture_id = ?", {id}).get<int64_t>(),
            10000);
}
