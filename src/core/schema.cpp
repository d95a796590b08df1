// The company file: tables, indexes, upgrade steps and seed data.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db.hpp"
#include "core/plan_syscohada.hpp"
#include "core/schema_pieces.hpp"
#include "core/utils.hpp"

namespace core::db {

// Columns added after a file's creation are not here: the upgrade steps of init_db add them,
// on new files too, so they stand after these columns. The index on ecriture.reference_fne is
// created after the upgrades, once the column surely exists.
const std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS entreprise (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  raison_sociale TEXT NOT NULL,
  forme TEXT DEFAULT 'SARL',
  rccm TEXT DEFAULT '',
  ncc TEXT DEFAULT '',
  regime TEXT DEFAULT 'RSI',
  assujetti_tva INTEGER DEFAULT 1,
  adresse TEXT DEFAULT '',
  telephone TEXT DEFAULT '',
  email TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS compte (
  numero TEXT PRIMARY KEY,
  intitule TEXT NOT NULL,
  classe INTEGER NOT NULL,
  systeme INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS journal (
  code TEXT PRIMARY KEY,
  libelle TEXT NOT NULL,
  type TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS exercice (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  libelle TEXT NOT NULL,
  date_debut TEXT NOT NULL,
  date_fin TEXT NOT NULL,
  statut TEXT DEFAULT 'ouvert'
);
CREATE TABLE IF NOT EXISTS tiers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT UNIQUE NOT NULL,
  type TEXT NOT NULL,
  nom TEXT NOT NULL,
  ncc TEXT DEFAULT '',
  telephone TEXT DEFAULT '',
  email TEXT DEFAULT '',
  adresse TEXT DEFAULT '',
  actif INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS ecriture (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exercice_id INTEGER NOT NULL REFERENCES exercice(id),
  journal_code TEXT NOT NULL REFERENCES journal(code),
  date TEXT NOT NULL,
  piece TEXT DEFAULT '',
  libelle TEXT NOT NULL,
  statut TEXT DEFAULT 'brouillard',
  reference_fne TEXT DEFAULT '',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS ligne (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ecriture_id INTEGER NOT NULL REFERENCES ecriture(id) ON DELETE CASCADE,
  compte TEXT NOT NULL REFERENCES compte(numero),
  tiers_id INTEGER REFERENCES tiers(id),
  libelle TEXT DEFAULT '',
  debit INTEGER DEFAULT 0,
  credit INTEGER DEFAULT 0,
  lettre TEXT
);
CREATE TABLE IF NOT EXISTS immobilisation (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  libelle TEXT NOT NULL,
  compte TEXT NOT NULL,
  compte_amort TEXT NOT NULL,
  date_acquisition TEXT NOT NULL,
  valeur INTEGER NOT NULL,
  duree INTEGER NOT NULL,
  methode TEXT DEFAULT 'lineaire',
  statut TEXT DEFAULT 'active',
  note TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS employe (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  matricule TEXT UNIQUE NOT NULL,
  nom TEXT NOT NULL,
  poste TEXT DEFAULT '',
  num_cnps TEXT DEFAULT '',
  telephone TEXT DEFAULT '',
  date_embauche TEXT DEFAULT '',
  salaire_base INTEGER NOT NULL DEFAULT 0,
  primes_imposables INTEGER DEFAULT 0,
  prime_transport INTEGER DEFAULT 0,
  parts REAL DEFAULT 1.0,
  expatrie INTEGER DEFAULT 0,
  actif INTEGER DEFAULT 1
);
CREATE TABLE IF NOT EXISTS bulletin (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employe_id INTEGER NOT NULL REFERENCES employe(id),
  annee INTEGER NOT NULL,
  mois INTEGER NOT NULL,
  brut INTEGER NOT NULL,
  imposable INTEGER NOT NULL,
  cnps_sal INTEGER NOT NULL,
  its INTEGER NOT NULL,
  cmu_sal INTEGER NOT NULL,
  net INTEGER NOT NULL,
  cnps_pat INTEGER NOT NULL,
  cmu_pat INTEGER NOT NULL,
  fdfp INTEGER NOT NULL,
  contrib_emp INTEGER NOT NULL,
  detail TEXT DEFAULT '{}',
  ecriture_id INTEGER REFERENCES ecriture(id),
  created_at TEXT DEFAULT (datetime('now')),
  UNIQUE (employe_id, annee, mois)
);
CREATE TABLE IF NOT EXISTS paie_variable (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employe_id INTEGER NOT NULL REFERENCES employe(id),
  annee INTEGER NOT NULL,
  mois INTEGER NOT NULL,
  code TEXT NOT NULL,
  libelle TEXT NOT NULL,
  montant INTEGER NOT NULL,
  imposable INTEGER NOT NULL DEFAULT 1,
  source TEXT NOT NULL DEFAULT 'manuel',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS ayant_droit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  employe_id INTEGER NOT NULL REFERENCES employe(id),
  type TEXT NOT NULL,
  nom TEXT NOT NULL DEFAULT '',
  prenoms TEXT NOT NULL DEFAULT '',
  sexe TEXT DEFAULT '',
  date_naissance TEXT DEFAULT '',
  num_cnps TEXT DEFAULT '',
  num_cmu TEXT DEFAULT '',
  source TEXT NOT NULL DEFAULT 'manuel',
  source_ref TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS paie_param (
  cle TEXT PRIMARY KEY,
  valeur REAL NOT NULL,
  libelle TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS releve_banque (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  compte TEXT NOT NULL,
  date TEXT NOT NULL,
  libelle TEXT DEFAULT '',
  montant INTEGER NOT NULL,
  ligne_id INTEGER REFERENCES ligne(id)
);
CREATE TABLE IF NOT EXISTS releve_import (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  compte TEXT NOT NULL,
  date_debut TEXT DEFAULT '',
  date_fin TEXT NOT NULL,
  solde_ouverture INTEGER,
  solde_cloture INTEGER,
  nb_lignes INTEGER DEFAULT 0,
  nb_stockees INTEGER DEFAULT 0,
  fichier TEXT DEFAULT '',
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS pointage_auto_paire (
  compte TEXT NOT NULL,
  releve_id INTEGER NOT NULL,
  ligne_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ts TEXT DEFAULT (datetime('now', 'localtime')),
  action TEXT NOT NULL,
  detail TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS parametre (
  cle TEXT PRIMARY KEY,
  valeur TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_ecriture_ex ON ecriture (exercice_id, date);
CREATE INDEX IF NOT EXISTS idx_ecriture_piece ON ecriture (piece COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_ligne_ecr ON ligne (ecriture_id);
CREATE INDEX IF NOT EXISTS idx_ligne_compte ON ligne (compte);
CREATE INDEX IF NOT EXISTS idx_ligne_tiers ON ligne (tiers_id);
-- The general ledger of an account reads its lines and amounts here without the table.
CREATE INDEX IF NOT EXISTS idx_ligne_compte_mvt ON ligne (compte, ecriture_id, debit, credit, tiers_id);
CREATE INDEX IF NOT EXISTS idx_releve_compte ON releve_banque (compte, ligne_id);
CREATE INDEX IF NOT EXISTS idx_releve_ligne ON releve_banque (ligne_id);
CREATE INDEX IF NOT EXISTS idx_releve_import ON releve_import (compte, date_fin);
CREATE INDEX IF NOT EXISTS idx_pointage_auto ON pointage_auto_paire (compte);
CREATE INDEX IF NOT EXISTS idx_paie_variable ON paie_variable (employe_id, annee, mois);
CREATE INDEX IF NOT EXISTS idx_ayant_droit ON ayant_droit (employe_id);
)sql";

namespace {

// Columns that older files lack, in the order they were introduced.
constexpr std::string_view MISES_A_NIVEAU[] = {
    "ALTER TABLE immobilisation ADD COLUMN date_cession TEXT",
    "ALTER TABLE immobilisation ADD COLUMN prix_cession INTEGER",
    "ALTER TABLE entreprise ADD COLUMN pays TEXT DEFAULT 'CI'",
    "ALTER TABLE audit ADD COLUMN utilisateur TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN source_rh TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN prenoms TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN sexe TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN date_naissance TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN date_sortie TEXT DEFAULT ''",
    "ALTER TABLE employe ADD COLUMN num_cmu TEXT DEFAULT ''",
    "ALTER TABLE ecriture ADD COLUMN reference_fne TEXT DEFAULT ''",
};

// One row to be seeded into paie_param: the three fields fill its columns cle, valeur and libelle,
// in that order.
struct ParamPaie {
  // Primary key of paie_param. The INSERT OR IGNORE in semer goes by it, so renaming a key here
  // adds a second row to existing files and leaves the old one in place.
  std::string_view cle;
  // Percentages are written as percentages, 6.3 meaning 6.3 % and not 0.063. Ceilings and amounts
  // in francs share the same REAL column, so only the key and the label tell the unit.
  double valeur;
  // Kept as inserted unless the key also stands in LIBELLES_PAIE, whose label then replaces this
  // one in the same run.
  std::string_view libelle;
};

// The payroll rates of a new file, with the labels they are first inserted with.
constexpr ParamPaie PARAMS_PAIE[] = {
    {"taux_cnps_retraite_sal", 6.3, "CNPS retraite, part salariale (%)"},
    {"taux_cnps_retraite_pat", 7.7, "CNPS retraite, part patronale (%)"},
    {"plafond_cnps_retraite", 3375000, "Plafond mensuel CNPS retraite (45 × SMIG)"},
    {"taux_cnps_pf", 5.75, "CNPS prestations familiales, patronal (%)"},
    {"taux_cnps_at", 2.0, "CNPS accident du travail, patronal (2 à 5 %)"},
    {"plafond_cnps_pf_at", 70000, "Plafond mensuel PF et AT"},
    {"cmu_sal", 500, "CMU part salariale (FCFA/mois)"},
    {"cmu_pat", 500, "CMU part patronale (FCFA/mois)"},
    {"taux_fdfp_ta", 0.4, "FDFP taxe d'apprentissage (%)"},
    {"taux_fdfp_fpc", 1.2, "FDFP formation professionnelle continue (%)"},
    {"taux_ce_local", 1.2, "Contribution employeur, personnel local (%)"},
    {"taux_ce_expat", 10.4, "Contribution employeur, personnel expatrié (%)"},
    {"transport_exonere", 30000, "Prime de transport exonérée (FCFA/mois)"},
    {"taux_cnps_am", 0.75, "dont assurance maternité, comprise dans le taux PF (%)"},
    {"cmu_enfants_max_employeur", 6,
     "CMU : enfants de moins de 21 ans payés à 50 % par l'employeur"},
};

// Labels rewritten at every initialisation, in this order.
constexpr std::pair<std::string_view, std::string_view> LIBELLES_PAIE[] = {
    {"taux_ce_local", "Contribution nationale (CN), personnel local (%) — CE locale exonérée"},
    {"taux_ce_expat", "CE 9,2 % + CN 1,2 %, personnel expatrié (%)"},
    {"taux_cnps_pf", "CNPS prestations familiales + assurance maternité, patronal (%)"},
    {"taux_fdfp_fpc", "FDFP taxe additionnelle formation professionnelle continue (%)"},
};

// ---- The lines' sums by fiscal year, account and month ----
//
// Kept by triggers in the transaction of every write of lines or of their entries, so that
// every way of writing (posting, changes, deletions, closing, imports, payroll, depreciation,
// or SQL typed by hand) keeps them right. A general ledger reads its totals and the balance
// above a page here. Each line counts alone (one row-by-row upsert per line, never an
// aggregate), so that a sum beyond 64 bits becomes a real as SQLite computes it, and the
// reader then falls back to the lines. `ampleur` sums |debit| + |credit|: it bounds every
// partial sum of the month's lines.
constexpr std::string_view TABLE_SOMMES = R"sql(
CREATE TABLE IF NOT EXISTS somme_compte_mois (
  exercice_id INTEGER NOT NULL,
  compte TEXT NOT NULL,
  mois TEXT NOT NULL,
  debit INTEGER NOT NULL DEFAULT 0,
  credit INTEGER NOT NULL DEFAULT 0,
  ampleur INTEGER NOT NULL DEFAULT 0,
  lignes INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (exercice_id, compte, mois)
)
)sql";

// {0}: the rows to add, as SELECT exercice_id, compte, mois, debit, credit, ampleur, lignes.
constexpr std::string_view AJOUT_SOMMES =
    "INSERT INTO somme_compte_mois (exercice_id, compte, mois, debit, credit, ampleur, lignes) "
    "{} ON CONFLICT (exercice_id, compte, mois) DO UPDATE SET "
    "debit = debit + excluded.debit, credit = credit + excluded.credit, "
    "ampleur = ampleur + excluded.ampleur, lignes = lignes + excluded.lignes";

// The row of a line `l` ({0}: NEW or OLD, or a table alias) of the entry `e` dated {1}, in
// the year {2}, counted with the sign {3} ("" or "-").
std::string rangee_somme(std::string_view l, std::string_view date, std::string_view exercice,
                         std::string_view signe) {
  const std::string d = fmt::format("coalesce({}.debit, 0)", l);
  const std::string c = fmt::format("coalesce({}.credit, 0)", l);
  return fmt::format(
      "SELECT {4}, {0}.compte, substr({5}, 1, 7), {3}{1}, {3}{2}, "
      "{3}(max({1}, -{1}) + max({2}, -{2})), {3}1",
      l, d, c, signe, exercice, date);
}

std::vector<std::string> declencheurs_sommes() {
  const auto ajout = [](const std::string& select) {
    return fmt::format(fmt::runtime(AJOUT_SOMMES), select);
  };
  const std::string de_l_ecriture = " FROM ecriture AS e WHERE e.id = {}.ecriture_id";
  const auto ligne = [&](std::string_view l, std::string_view signe) {
    return ajout(rangee_somme(l, "e.date", "e.exercice_id", signe) +
                 fmt::format(fmt::runtime(de_l_ecriture), l));
  };
  const auto lignes_de = [&](std::string_view e, std::string_view signe) {
    return ajout(
        rangee_somme("l", fmt::format("{}.date", e), fmt::format("{}.exercice_id", e), signe) +
        fmt::format(" FROM ligne AS l WHERE l.ecriture_id = {}.id", e));
  };
  return {
      fmt::format("CREATE TRIGGER IF NOT EXISTS somme_ligne_ajout AFTER INSERT ON ligne "
                  "BEGIN {}; END",
                  ligne("NEW", "")),
      fmt::format("CREATE TRIGGER IF NOT EXISTS somme_ligne_retrait AFTER DELETE ON ligne "
                  "BEGIN {}; END",
                  ligne("OLD", "-")),
      fmt::format("CREATE TRIGGER IF NOT EXISTS somme_ligne_modif AFTER UPDATE OF ecriture_id, "
                  "compte, debit, credit ON ligne BEGIN {}; {}; END",
                  ligne("OLD", "-"), ligne("NEW", "")),
      fmt::format("CREATE TRIGGER IF NOT EXISTS somme_ecriture_modif AFTER UPDATE OF "
                  "exercice_id, date ON ecriture WHEN OLD.exercice_id IS NOT NEW.exercice_id OR "
                  "substr(OLD.date, 1, 7) IS NOT substr(NEW.date, 1, 7) BEGIN {}; {}; END",
                  lignes_de("OLD", "-"), lignes_de("NEW", "")),
      // The lines leave before their entry, while it still tells their year and month (the
      // cascade would delete them once the entry is gone).
      "CREATE TRIGGER IF NOT EXISTS somme_ecriture_retrait BEFORE DELETE ON ecriture "
      "BEGIN DELETE FROM ligne WHERE ecriture_id = OLD.id; END",
  };
}

// The table and its triggers; a file that had no table gets the sums of the lines it holds.
void mettre_sommes_a_niveau(Connexion& con) {
  const bool nouvelle = con.valeur(
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'somme_compte_mois'")
                            .get<int64_t>() == 0;
  con.executer(TABLE_SOMMES);
  if (nouvelle)
    con.executer(
        fmt::format(fmt::runtime(AJOUT_SOMMES),
                    rangee_somme("l", "e.date", "e.exercice_id", "") +
                        " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id WHERE true"));
  for (const auto& d : declencheurs_sommes()) con.executer(d);
}

void mettre_a_niveau(Connexion& con) {
  for (size_t i = 0; i < std::size(MISES_A_NIVEAU); ++i) {
    try {
      con.executer(MISES_A_NIVEAU[i]);
    } catch (const ErreurBase&) {
      continue;  // the column is already there
    }
    if (i + 1 == std::size(MISES_A_NIVEAU)) {
      // A file older than the FNE reference held it in the label: "… — FNE {référence}".
      con.executer(
          "UPDATE ecriture SET reference_fne = trim(substr(libelle, instr(libelle, ' — FNE ') + "
          "7)) "
          "WHERE instr(libelle, ' — FNE ') > 0");
    }
  }
  con.executer("CREATE INDEX IF NOT EXISTS idx_ecriture_fne ON ecriture (reference_fne)");
  // Files of every age get the index the next automatic piece is read from, and those that
  // find the payroll employee of an HR employee by his link or by his name.
  con.executer(INDEX_PIECE_NUMERO);
  con.executer(TABLE_EMPREINTE);
  con.executer(INDEX_EMPREINTE_EXERCICE);
  con.executer("CREATE INDEX IF NOT EXISTS idx_employe_source_rh ON employe (source_rh)");
  con.executer(
      "CREATE INDEX IF NOT EXISTS idx_employe_nom ON employe (trim(nom) COLLATE NOCASE)");
  mettre_sommes_a_niveau(con);
}

void semer(Connexion& con, const std::optional<std::string>& raison_sociale) {
  for (const auto& c : plan_syscohada::PLAN)
    con.executer(
        "INSERT OR IGNORE INTO compte (numero, intitule, classe, systeme) VALUES (?, ?, ?, 1)",
        {c.numero, c.libelle, c.numero[0] - '0'});
  for (const auto& j : plan_syscohada::JOURNAUX)
    con.executer("INSERT OR IGNORE INTO journal (code, libelle, type) VALUES (?, ?, ?)",
                 {j.code, j.libelle, j.type});

  if (con.valeur("SELECT COUNT(*) FROM entreprise").get<int64_t>() == 0) {
    if (raison_sociale) {
      con.executer("INSERT INTO entreprise (id, raison_sociale) VALUES (1, ?)", {*raison_sociale});
    } else {
      const auto& d = DEMONSTRATION;
      con.executer(
          "INSERT INTO entreprise (id, raison_sociale, forme, rccm, adresse, telephone, email) "
          "VALUES (1, ?, 'SARL', ?, ?, ?, ?)",
          {d.raison_sociale, d.rccm, d.adresse, d.telephone, d.email});
    }
  }

  for (const auto& p : PARAMS_PAIE)
    con.executer("INSERT OR IGNORE INTO paie_param (cle, valeur, libelle) VALUES (?, ?, ?)",
                 {p.cle, p.valeur, p.libelle});
  for (const auto& [cle, libelle] : LIBELLES_PAIE)
    con.executer("UPDATE paie_param SET libelle = ? WHERE cle = ?", {libelle, cle});
  if (con.executer(
          "UPDATE paie_param SET valeur = 1.2 WHERE cle = 'taux_fdfp_fpc' AND valeur = 0.6") > 0)
    con.executer(
        "INSERT INTO audit (action, detail, utilisateur) VALUES ('paie_param', ?, '')",
        {"Taxe FPC corrigée de 0,6 % à 1,2 % (art. 146 CGI) ; bulletins déjà générés inchangés"});

  if (con.valeur("SELECT COUNT(*) FROM exercice").get<int64_t>() == 0) {
    std::string annee = std::to_string(utils::aujourdhui().annee);
    con.executer(
        "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, 'ouvert')",
        {"Exercice " + annee, annee + "-01-01", annee + "-12-31"});
  }
}

}  // namespace

void mettre_a_niveau_dossier(Connexion& con) {
  // A company file holds at least its years, entries and lines; anything else is left alone.
  if (con.valeur("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                 "('exercice', 'ecriture', 'ligne')")
          .get<int64_t>() != 3)
    return;
  con.script(SCHEMA);
  mettre_a_niveau(con);
  con.commit();
}

// Creates a company file or brings an existing one up to date; it can be run again on the same
// file. The order matters: tables first, then the columns added to them, then the rows that use
// those columns. Without raison_sociale, a file that has no company gets the demonstration record.
void init_db(std::optional<std::string> raison_sociale, std::string_view fichier) {
  // Comes before get_db, which opens or creates a file.
  creer_repertoire_donnees();
  Connexion con = get_db(fichier);
  con.script(SCHEMA);
  mettre_a_niveau(con);
  semer(con, raison_sociale);
  // Closing a connection rolls back what is not committed, so an exception in the steps above,
  // which skips this line, discards whatever was still pending.
  con.commit();
}

}  // namespace core::db
