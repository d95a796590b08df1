// Demonstration databases of the sibling products, with realistic rows.
#include <fmt/format.h>

#include "core/plateforme.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;

namespace services::ponts {

namespace {

// Builds small SQLite files that stand for the sibling products, filled with rows chosen to
// exercise the bridges. Each public writer gets an empty database from the helper here, creates
// its tables, inserts its rows, commits and returns the path. The old file is removed before
// opening because the CREATE TABLE statements have no IF NOT EXISTS and would fail on existing
// tables. The year is a parameter put in front of fixed month and day suffixes, so the rows fall
// in the year the caller asks for.
core::db::Connexion nouvelle_base(const fs::path& chemin) {
  fs::create_directories(chemin.parent_path());
  fs::remove(chemin);
  return core::db::Connexion::ouvrir(core::plateforme::utf8(chemin), 2000);
}

}  // namespace

// The certifications point to invoices by row id, and those ids come only from the insertion order
// into a fresh table. Reordering `docs` or inserting a row in the middle would attach references
// to the wrong documents.
fs::path ecrire_demo_raduvovezur(const fs::path& dossier, int annee) {
  const auto chemin = dossier / "raduvovezur.db";
  auto con = nouvelle_base(chemin);
  con.script(
      "CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, "
      "client_nom TEXT, client_tel TEXT, objet TEXT, total_ht REAL, document TEXT);"
      "CREATE TABLE certifications_fne (id INTEGER PRIMARY KEY, devis_id INTEGER, "
      "reference TEXT, mode TEXT);");
  // Kept as a std::string so that adding a literal suffix concatenates: for 2026, "-001" becomes
  // "2026-001" and the date "2026-01-12 09:30:00".
  const auto a = std::to_string(annee);
  struct D {
    const char* numero;
    const char* date;
    const char* client;
    const char* tel;
    const char* objet;
    double ht;
    const char* doc;
  };
  // Covers the three kinds of document: invoices, a credit note whose amount is stored positive,
  // and a proforma. The last amount ends in half a franc, a tie that arrondi_pair would bring to
  // 275000.
  const D docs[] = {
      {"-001", "-01-12 09:30:00", "SOCIETE IVOIRE BTP", "+225 07 07 11 22 33",
       "Audit du réseau informatique", 350000, "facture"},
      {"-002", "-02-03 14:05:00", "Pharmacie du Plateau", "+225 05 44 55 66 77",
       "Maintenance annuelle des postes", 120000, "facture"},
      {"-003", "-02-20 10:00:00", "Boutique Awa", "+225 01 02 03 04 05",
       "Installation d'une caisse", 4500, "facture"},
      {"-004", "-03-02 11:15:00", "Pharmacie du Plateau", "+225 05 44 55 66 77",
       "Remise sur maintenance", 20000, "avoir"},
      {"-005", "-03-18 16:45:00", "Cabinet Koné & Associés", "+225 07 88 99 00 11",
       "Proposition de site web", 800000, "proforma"},
      {"-006", "-04-07 08:50:00", "Cabinet Koné & Associés", "+225 07 88 99 00 11",
       "Formation bureautique (2 jours)", 275000.5, "facture"},
  };
  // Values are bound as parameters, so the apostrophe in "Installation d'une caisse" needs no
  // doubling, unlike text written inside a script.
  for (const auto& d : docs)
    con.executer(
        "INSERT INTO devis (numero, date_document, client_nom, client_tel, objet, total_ht, "
        "document) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {a + d.numero, a + d.date, d.client, d.tel, d.objet, d.ht, d.doc});
  // Production certifications of invoices 1, 2 and 4 (the second one of invoice 1 replaces the
  // first), and a test certification of invoice 6, which has no fiscal value.
  con.script(
      fmt::format("INSERT INTO certifications_fne (devis_id, reference, mode) VALUES "
                  "(1, 'FNE{0}A0000101', 'production'), (2, 'FNE{0}A0000102', 'production'), "
                  "(1, 'FNE{0}A0000111', 'production'), (4, 'FNE{0}A0000120', 'production'), "
                  "(6, 'TEST-0006', 'test');",
                  annee));
  con.commit();
  return chemin;
}

// The payments feed recettes_atelier, which groups them by day and method; the invoices and their
// certifications tell the same story from the billing side. Clients and invoices are linked by the
// ids that insertion order gives them.
fs::path ecrire_demo_atelier(const fs::path& dossier, int annee) {
  const auto chemin = dossier / "qaro.db";
  auto con = nouvelle_base(chemin);
  // `amount` is REAL and receives numbers, so recettes_atelier counts no doubtful row here; a text
  // amount would make it refuse the whole source.
  con.script(
      "CREATE TABLE payments (id INTEGER PRIMARY KEY, invoice_id INTEGER, created_at TEXT, "
      "method TEXT, amount REAL);"
      "CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT, prenom TEXT);"
      "CREATE TABLE invoices (id INTEGER PRIMARY KEY, reference TEXT, total_amount REAL, "
      "created_at TEXT, client_id INTEGER);"
      "CREATE TABLE fne_certifications (id INTEGER PRIMARY KEY, invoice_id INTEGER, "
      "reference_dgi TEXT, statut TEXT, mode TEXT);"
      "INSERT INTO clients (nom, prenom) VALUES ('Traoré', 'Moussa'), ('Yao', 'Affoué');");
  const auto a = std::to_string(annee);
  struct P {
    const char* moment;
    const char* methode;
    double montant;
  };
  // The three "wave" payments of 15 March add up to 59000, which splits into 50000 and 9000 of tax
  // at 18 %. "Carte" checks that case is ignored. "cheque-cadeau" is not in COMPTE_MOYEN and falls
  // back to 571, the account of "especes", so both takings of 17 March have the same piece, ending
  // in "-571".
  const P paiements[] = {
      {"-03-15 09:10:00", "wave", 20000},   {"-03-15 11:40:00", "wave", 24000},
      {"-03-15 17:05:00", "wave", 15000},   {"-03-15 12:00:00", "cash", 10000},
      {"-03-16 10:20:00", "Carte", 45000},  {"-03-16 15:30:00", "orange_money", 8000},
      {"-03-17 09:00:00", "especes", 6500}, {"-03-17 18:00:00", "cheque-cadeau", 5000},
  };
  for (const auto& p : paiements)
    con.executer("INSERT INTO payments (created_at, method, amount) VALUES (?, ?, ?)",
                 {a + p.moment, p.methode, p.montant});
  // Invoice totals match the takings: 59000 by wave, 45000 by card, 6500 in cash. The third
  // invoice has no client, and its certifications are a test one and a failed one without a
  // reference, beside two successful production ones.
  con.script(fmt::format(
      "INSERT INTO invoices (reference, total_amount, created_at, client_id) VALUES "
      "('AT-F-0001', 59000, '{0}-03-15 17:10:00', 1), ('AT-F-0002', 45000, "
      "'{0}-03-16 10:25:00', 2), ('AT-F-0003', 6500, '{0}-03-17 09:05:00', NULL);"
      "INSERT INTO fne_certifications (invoice_id, reference_dgi, statut, mode) VALUES "
      "(1, 'FNE{0}B0000201', 'ok', 'production'), (2, 'FNE{0}B0000202', 'ok', 'production'), "
      "(3, 'TEST-B-3', 'ok', 'test'), (3, NULL, 'erreur', 'production');",
      annee));
  con.commit();
  return chemin;
}

// The employees cover the four family situations known to parts_fiscales. With the children whose
// `a_charge` is 1, employee 1 gets 2.0 + 2 × 0.5 = 3.0 parts and employee 3, widowed with one
// child, 2.5; the other two, without children, get 1.0.
fs::path ecrire_demo_rh(const fs::path& dossier, int annee) {
  const auto chemin = dossier / "qaro_rh.db";
  auto con = nouvelle_base(chemin);
  // Column order in `employe` matters: its rows are inserted below without a column list, so a
  // column added or moved here must be added or moved in all four rows.
  con.script(
      "CREATE TABLE employe (id INTEGER PRIMARY KEY, matricule TEXT, nom TEXT, prenoms TEXT, "
      "statut TEXT, date_entree TEXT, date_sortie TEXT, poste TEXT, n_cnps TEXT, telephone TEXT, "
      "salaire_base INTEGER, primes_mensuelles INTEGER, avantages_nature INTEGER, "
      "situation_familiale TEXT, mode_remuneration TEXT, etranger INTEGER, prime_transport "
      "INTEGER, sexe TEXT, date_naissance TEXT);"
      "CREATE TABLE enfant (id INTEGER PRIMARY KEY, employe_id INTEGER, a_charge INTEGER, nom "
      "TEXT, prenoms TEXT, date_naissance TEXT);"
      "CREATE TABLE absence (id INTEGER PRIMARY KEY, employe_id INTEGER, categorie TEXT, "
      "date_debut TEXT, date_fin TEXT, statut TEXT);"
      "CREATE TABLE heures_supp (id INTEGER PRIMARY KEY, employe_id INTEGER, heures_supp REAL, "
      "montant INTEGER, semaine_debut TEXT);"
      "CREATE TABLE dossier_disciplinaire (id INTEGER PRIMARY KEY, employe_id INTEGER, sanction "
      "TEXT, statut TEXT, mise_a_pied_debut TEXT, mise_a_pied_fin TEXT);"
      "CREATE TABLE rupture (id INTEGER PRIMARY KEY, employe_id INTEGER, type TEXT, statut TEXT, "
      "date_sortie TEXT, calcul_json TEXT);"
      "CREATE TABLE jour_ferie (date TEXT);"
      "CREATE TABLE parametre (cle TEXT, valeur TEXT);");
  // The text goes through fmt, so the braces of the JSON are doubled while {0} is the year; a
  // quote inside SQL text is doubled too, as in N''GUESSAN. The overtime week of 26 January ends
  // on 1 February, across two months. Employee 4 leaves on 31 March, a full month for which
  // prorata gives no item, with indemnities of 720000 + 850000 + 210000 = 1780000. The refused
  // absence of employee 1 sits beside an approved and a recorded one, to show the different
  // statuses.
  con.script(fmt::format(
      "INSERT INTO employe VALUES "
      "(1, 'M001', 'KOUASSI', 'Jean-Marc', 'actif', '2019-03-01', NULL, 'Comptable', "
      "'CN1234567', '+225 07 00 00 01', 450000, 50000, 0, 'marie', 'mensuel', 0, 30000, 'M', "
      "'1985-06-14'),"
      "(2, 'M002', 'DIALLO', 'Aminata', 'actif', '2021-09-15', NULL, 'Assistante', 'CN2345678', "
      "'+225 05 00 00 02', 280000, 0, 20000, 'celibataire', 'mensuel', 1, 25000, 'F', "
      "'1994-02-03'),"
      "(3, 'M003', 'BAMBA', 'Issouf', 'actif', '2023-01-09', NULL, 'Technicien', 'CN3456789', "
      "'+225 01 00 00 03', 200000, 15000, 0, 'veuf', 'mensuel', 0, 25000, 'M', '1990-11-21'),"
      "(4, 'M004', 'N''GUESSAN', 'Rose', 'sorti', '2018-05-02', '{0}-03-31', 'Commerciale', "
      "'CN4567890', '', 320000, 40000, 0, 'divorce', 'mensuel', 0, 25000, 'F', '1988-08-08');"
      "INSERT INTO enfant (employe_id, a_charge, nom, prenoms, date_naissance) VALUES "
      "(1, 1, 'KOUASSI', 'Ange', '2012-04-01'), (1, 1, 'KOUASSI', 'Eva', '2016-09-12'),"
      "(1, 0, 'KOUASSI', 'Paul', '2001-01-20'), (3, 1, 'BAMBA', 'Awa', '2019-07-07');"
      "INSERT INTO absence (employe_id, categorie, date_debut, date_fin, statut) VALUES "
      "(2, 'maladie', '{0}-02-10', '{0}-02-12', 'approuve'),"
      "(3, 'sans_solde', '{0}-02-20', '{0}-02-21', 'enregistre'),"
      "(1, 'injustifiee', '{0}-02-05', '{0}-02-05', 'refuse');"
      "INSERT INTO heures_supp (employe_id, heures_supp, montant, semaine_debut) VALUES "
      "(3, 6, 21000, '{0}-02-02'), (3, 4, 14000, '{0}-02-23'), (1, 2, 9000, '{0}-01-26');"
      "INSERT INTO dossier_disciplinaire (employe_id, sanction, statut, mise_a_pied_debut, "
      "mise_a_pied_fin) VALUES (3, 'mise_a_pied_3j', 'sanctionne', '{0}-02-16', '{0}-02-18'),"
      "(2, 'avertissement', 'clos', '', '');"
      "INSERT INTO rupture (employe_id, type, statut, date_sortie, calcul_json) VALUES "
      "(4, 'licenciement', 'valide', '{0}-03-31', '{{\"lignes\": ["
      "{{\"code\": \"preavis\", \"libelle\": \"Indemnité compensatrice de préavis\", "
      "\"montant\": 720000, \"due\": true}},"
      "{{\"code\": \"licenciement\", \"libelle\": \"Indemnité de licenciement\", "
      "\"montant\": 850000, \"due\": true}},"
      "{{\"code\": \"conges\", \"libelle\": \"Indemnité compensatrice de congés\", "
      "\"montant\": 210000, \"due\": true}}]}}');"
      "INSERT INTO jour_ferie (date) VALUES ('{0}-01-01'), ('{0}-05-01'), ('{0}-08-07'), "
      "('{0}-08-15'), ('{0}-11-01'), ('{0}-11-15'), ('{0}-12-25');"
      "INSERT INTO parametre (cle, valeur) VALUES ('base_jour_ouvrable', '26');",
      annee));
  con.commit();
  return chemin;
}

}  // namespace services::ponts
