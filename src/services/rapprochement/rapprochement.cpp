// Statement import, pointing and the reconciliation state of a bank account.
#include <fmt/format.h>

#include <map>
#include <tuple>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/imports.hpp"
#include "services/rapprochement.hpp"

namespace services::rapprochement {

namespace {

namespace u = core::utils;
using rirudu::somme_saturee;

// The typographic minus sign takes several bytes in UTF-8, which is why _montant replaces
// MOINS.size() bytes and not one character.
constexpr std::string_view MOINS = "\u2212";

// Being noreturn, it lets _lire end its catch without a value and lets creer_ecriture_releve
// dereference its optional right after the test for absence.
[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// Only a conversion error is turned into a refusal that quotes the trimmed cell; any other
// exception passes through unchanged.
int64_t _lire(std::string_view cellule) {
  try {
    return core::utils::parse_montant(cellule);
  } catch (const core::utils::ErreurConversion&) {
    _refus(fmt::format("Relevé refusé : montant illisible « {} ».", imports::_rogner(cellule)));
  }
}

// Reads two layouts. With a fourth cell and either amount cell filled, the third is the debit and
// the fourth the credit: 300 and 1000 give 700, money in. Otherwise the third cell carries its own
// sign. Callers must have checked that there are at least three cells.
int64_t _montant(const std::vector<std::string>& c) {
  if (c.size() >= 4 && (!imports::_rogner(c[2]).empty() || !imports::_rogner(c[3]).empty())) {
    int64_t m = 0;
    // An overflow in either direction becomes INT64_MAX. Losing the sign does not matter, since
    // _exiger_borne refuses the value anyway.
    if (__builtin_sub_overflow(_lire(c[3]), _lire(c[2]), &m)) m = INT64_MAX;
    return m;
  }
  std::string texte = imports::_rogner(c[2]);
  // The loop ends because the replacement "-" never contains the sign being searched for.
  for (size_t p; (p = texte.find(MOINS)) != std::string::npos;) texte.replace(p, MOINS.size(), "-");
  // The sign is split from the digits before parsing: "−250" becomes "-250", chiffres is 1, _lire
  // reads "250" and the result is -250. A cell holding nothing but hyphens is handed to _lire as
  // empty text.
  const size_t chiffres = texte.find_first_not_of('-');
  // For an empty cell the search gives npos, which differs from 0, so the second test is what
  // keeps it from counting as negative.
  const bool negatif = chiffres != 0 && !texte.empty();
  const int64_t valeur = _lire(chiffres == std::string::npos ? "" : texte.substr(chiffres));
  // "- -9223372036854775808" reads as the one value that has no opposite: out of bounds anyway.
  if (negatif && valeur == INT64_MIN) return INT64_MAX;
  return negatif ? -valeur : valeur;
}

// Both bounds are inclusive: an amount of exactly MONTANT_RELEVE_MAX, in or out, is accepted. This
// is also where the INT64_MAX that _montant returns on overflow gets refused.
void _exiger_borne(int64_t montant, const std::vector<std::string>& cellules) {
  if (montant > MONTANT_RELEVE_MAX || montant < -MONTANT_RELEVE_MAX)
    _refus(fmt::format("Relevé refusé : montant hors limites « {} ».",
                       imports::_rogner(cellules.size() >= 4 ? cellules[3] : cellules[2])));
}

// A label in lower case, without accents or repeated spaces, for recognising balance rows.
std::string _normalise(std::string_view texte) {
  // Accents are compared as byte sequences because the text is UTF-8. The typographic apostrophe
  // is mapped too, so that "Solde d’ouverture" meets the entry "solde d'ouverture". A character
  // that is not in this table passes through byte by byte.
  static const std::pair<std::string_view, char> ACCENTS[] = {
      {"é", 'e'}, {"è", 'e'}, {"ê", 'e'}, {"É", 'e'}, {"È", 'e'}, {"ô", 'o'},
      {"à", 'a'}, {"â", 'a'}, {"î", 'i'}, {"û", 'u'}, {"’", '\''}};
  std::string sortie;
  for (size_t i = 0; i < texte.size();) {
    bool remplace = false;
    for (const auto& [accent, lettre] : ACCENTS)
      if (texte.substr(i).starts_with(accent)) {
        sortie += lettre;
        i += accent.size();
        remplace = true;
        break;
      }
    // The index has already moved past the whole accent, so falling through would swallow the
    // character after it.
    if (remplace) continue;
    char c = texte[i++];
    // Only ASCII capitals are lowered; the bytes of multi-byte characters lie outside this range
    // and stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '\t') {
      // Adding a space only after a non-space character drops leading blanks and collapses runs: "
      // Solde   Précédent" gives "solde precedent".
      if (!sortie.empty() && sortie.back() != ' ') sortie += ' ';
      continue;
    }
    sortie += c;
  }
  while (!sortie.empty() && sortie.back() == ' ') sortie.pop_back();
  return sortie;
}

// _releve reads these columns by position, so their order must change in both places, and in
// SELECT_PAIRE, which starts with the same six.
const char* SELECT_RELEVE =
    "SELECT r.id, r.compte, r.date, r.libelle, r.montant, r.ligne_id FROM releve_banque r";

// `depuis` is the index of the first of the six columns, for queries that place them elsewhere
// than at the start.
LigneReleve _releve(const core::db::Curseur& c, int depuis = 0) {
  LigneReleve l{c.entier(depuis),
                std::string(c.texte(depuis + 1)),
                std::string(c.texte(depuis + 2)),
                std::string(c.texte(depuis + 3)),
                c.entier(depuis + 4),
                std::nullopt};
  // NULL is tested first so that an unpointed line stays nullopt and is not given a ledger line
  // id.
  if (!c.nul(depuis + 5)) l.ligne_id = c.entier(depuis + 5);
  return l;
}

// The columns of a ledger line as LigneBanque reads them, for the entries of alias e.
constexpr std::string_view COLONNES_BANQUE =
    "l.id, l.debit, l.credit, e.date, e.piece,"
    " CASE WHEN l.libelle <> '' THEN l.libelle ELSE e.libelle END, e.id, e.exercice_id";

// Reads the eight columns of COLONNES_BANQUE from `depuis` on. The last one, the year of the
// entry, is not kept: it is compared with `exercice_id` to set `anterieure`.
LigneBanque _banque(const core::db::Curseur& c, int64_t exercice_id, int depuis = 0) {
  return {c.entier(depuis),
          c.entier(depuis + 1),
          c.entier(depuis + 2),
          std::string(c.texte(depuis + 3)),
          std::string(c.texte(depuis + 4)),
          std::string(c.texte(depuis + 5)),
          c.entier(depuis + 6),
          c.entier(depuis + 7) != exercice_id};
}

// Lines on the accounts beginning with `compte` (a prefix compared as text, so that "_" or
// "%" in it match only themselves): parameters ?1 the account.
constexpr std::string_view DU_COMPTE =
    " FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id"
    " WHERE substr(l.compte, 1, length(?1)) = ?1";
// ...that can be pointed for the year ?2: its own lines and those dated before it, no "AN".
constexpr std::string_view POINTABLE =
    " AND e.journal_code <> 'AN'"
    " AND (e.exercice_id = ?2 OR e.date < (SELECT date_debut FROM exercice WHERE id = ?2))";
// A ledger line is taken as soon as one statement line carries it, whatever the account of that
// statement line.
constexpr std::string_view NON_POINTEE =
    " AND NOT EXISTS (SELECT 1 FROM releve_banque r WHERE r.ligne_id = l.id)";

// The filter as SQL conditions on a date and a signed amount column, parameters from ?N on.
struct Condition {
  // Each fragment begins with " AND ", so the text can be appended to an existing WHERE clause and
  // may be empty.
  std::string sql;
  core::db::Params params;
};
// `n` is the first parameter number the query has not used itself. With n = 3, a `du` and a
// `montant` but no `au`, the conditions take ?3 and ?4, in the order of `params`. Dates are
// compared as text, which follows the calendar only for the year-month-day form.
Condition _condition(const Filtre& f, std::string_view date, std::string_view montant, int n) {
  Condition c;
  if (!f.du.empty()) {
    c.sql += fmt::format(" AND {} >= ?{}", date, n++);
    c.params.emplace_back(f.du);
  }
  if (!f.au.empty()) {
    c.sql += fmt::format(" AND {} <= ?{}", date, n++);
    c.params.emplace_back(f.au);
  }
  if (f.montant) {
    c.sql += fmt::format(" AND abs({}) = ?{}", montant, n++);
    // Both sides lose their sign, so asking for 500 or for -500 finds money in and money out
    // alike.
    c.params.emplace_back(*f.montant < 0 ? -*f.montant : *f.montant);
  }
  return c;
}

// The query's own parameters must come first and the filter's after them, since _condition
// numbered its own from there on.
core::db::Params _avec(core::db::Params p, const core::db::Params& suite) {
  p.insert(p.end(), suite.begin(), suite.end());
  return p;
}

// A bank account of the chart: 52... or 53..., of at least three characters.
constexpr std::string_view EST_BANCAIRE =
    "substr(numero, 1, 2) IN ('52', '53') AND length(numero) >= 3";

// The number must both look like a bank account and exist in the chart. importer_releve and
// pointage_auto call this first, before they read or write any line.
void _exiger_bancaire(core::db::Connexion& con, std::string_view compte) {
  if (con.valeur(fmt::format("SELECT 1 FROM compte WHERE {} AND numero = ?", EST_BANCAIRE),
                 {compte})
          .is_null())
    _refus(fmt::format("Compte bancaire inconnu : « {} ».", compte));
}

// A date that cannot be read counts as day 0 and raises no error.
int64_t _jour(std::string_view date) {
  const auto d = u::lire_date(date);
  return d ? u::jours_depuis_epoque(*d) : 0;
}

// Labels that mark a balance row, normalised by _normalise.
constexpr std::string_view OUVERTURES[] = {"solde initial",  "solde d'ouverture", "solde ouverture",
                                           "ancien solde",   "solde precedent",   "solde anterieur",
                                           "solde de debut", "solde debut",       "solde en debut"};
constexpr std::string_view CLOTURES[] = {"solde final",   "solde de cloture", "solde cloture",
                                         "nouveau solde", "solde de fin",     "solde fin",
                                         "solde en fin"};

// True when `libelle` is `marque`, or `marque` followed by a space, ":" or "(" and more.
bool _commence_par_marque(std::string_view libelle, std::string_view marque) {
  // A bare prefix is not enough. "solde financement" starts with "solde fin", but the next
  // character is "a", so the row is not taken for a closing balance. Reading that character is
  // within bounds because the equal-length case has already returned.
  if (!libelle.starts_with(marque)) return false;
  if (libelle.size() == marque.size()) return true;
  const char suite = libelle[marque.size()];
  return suite == ' ' || suite == ':' || suite == '(';
}

// A bare "Solde", "Solde au …", "Solde du …", "Solde : …", "Solde le …".
bool _solde_nu(std::string_view libelle) {
  // The list is narrow on purpose of meaning: "Solde facture 12" matches nothing here and stays a
  // movement. The trailing spaces matter as well, since "solde auto" must not match "solde au ".
  if (libelle == "solde") return true;
  for (std::string_view suite : {"solde au ", "solde du ", "solde le ", "solde :", "solde:"})
    if (libelle.starts_with(suite)) return true;
  return false;
}

}  // namespace

// The key "ligne_id" is present in every case, null while the line is unpointed.
void to_json(nlohmann::json& j, const LigneReleve& l) {
  j = {{"id", l.id},           {"compte", l.compte},   {"date", l.date},
       {"libelle", l.libelle}, {"montant", l.montant}, {"ligne_id", nullptr}};
  if (l.ligne_id) j["ligne_id"] = *l.ligne_id;
}

// An unknown balance is written as null, which keeps it apart from a genuine balance of 0.
void to_json(nlohmann::json& j, const ReleveImporte& r) {
  j = {{"id", r.id},
       {"compte", r.compte},
       {"date_debut", r.date_debut},
       {"date_fin", r.date_fin},
       {"solde_ouverture", nullptr},
       {"solde_cloture", nullptr},
       {"nb_lignes", r.nb_lignes},
       {"nb_stockees", r.nb_stockees},
       {"fichier", r.fichier}};
  if (r.solde_ouverture) j["solde_ouverture"] = *r.solde_ouverture;
  if (r.solde_cloture) j["solde_cloture"] = *r.solde_cloture;
}

void to_json(nlohmann::json& j, const Paire& p) { j = {{"releve", p.releve}, {"ligne", p.ligne}}; }

// The date is tested before the amount is read, so a row dropped for its date cannot cause a
// refusal through an unreadable amount.
std::optional<LigneReleve> _ligne_releve(const std::vector<std::string>& cellules) {
  if (cellules.size() < 3) return std::nullopt;
  auto date = imports::_date_jma(cellules[0]);
  if (!date) return std::nullopt;
  const int64_t montant = _montant(cellules);
  _exiger_borne(montant, cellules);
  if (montant == 0) return std::nullopt;
  // The id stays 0 and the account empty: importer_releve supplies the account when it inserts the
  // line.
  return LigneReleve{0, "", std::move(*date), imports::_rogner(cellules[1]), montant, std::nullopt};
}

// Openings are tried before closings and the first match wins. A label found in neither table but
// accepted by _solde_nu keeps `selon_place`, which _lire_fichier settles from the row's position.
std::optional<SoldeMarque> _solde_marque(const std::vector<std::string>& cellules) {
  if (cellules.size() < 3) return std::nullopt;
  const std::string libelle = _normalise(imports::_rogner(cellules[1]));
  SoldeMarque s;
  bool marque = false;
  for (auto m : OUVERTURES)
    if (!marque && _commence_par_marque(libelle, m)) {
      s.sorte = SoldeMarque::Sorte::ouverture;
      marque = true;
    }
  for (auto m : CLOTURES)
    if (!marque && _commence_par_marque(libelle, m)) {
      s.sorte = SoldeMarque::Sorte::cloture;
      marque = true;
    }
  if (!marque && !_solde_nu(libelle)) return std::nullopt;
  // With four cells, both amount cells must be blank for the row to mark no balance; _lire_fichier
  // then goes on to try it as a movement.
  const bool vide = imports::_rogner(cellules[2]).empty() &&
                    (cellules.size() < 4 || imports::_rogner(cellules[3]).empty());
  if (vide) return std::nullopt;
  // A balance follows the sign rules of a movement, so 4000 in the debit column against 0 in the
  // credit column reads as -4000, an overdrawn account.
  s.montant = _montant(cellules);
  _exiger_borne(s.montant, cellules);
  const auto date = imports::_date_jma(cellules[0]);
  // The text from _date_jma is kept only if it is also a real day. Otherwise the date stays empty
  // and importer_releve falls back on the dates of the lines.
  if (date && u::lire_date(*date)) s.date = *date;
  return s;
}

std::vector<CompteBancaire> comptes_bancaires(core::db::Connexion& con) {
  std::vector<CompteBancaire> sortie;
  con.parcourir(
      fmt::format("SELECT numero, intitule FROM compte WHERE {} ORDER BY numero", EST_BANCAIRE), {},
      [&](const core::db::Curseur& c) {
        sortie.push_back({std::string(c.texte(0)), std::string(c.texte(1))});
      });
  return sortie;
}

// ---- Statement import ----

namespace {

// What a statement file holds: its movement lines and the balances its rows mark.
struct Fichier {
  // Kept in the order of the file, which may run from newest to oldest.
  std::vector<LigneReleve> lignes;
  std::optional<SoldeMarque> ouverture;
  std::optional<SoldeMarque> cloture;
};

// Each row is offered to _solde_marque first, so that a balance is not added to the movements.
// With the rows "Solde" 1000, +500, -200 and "Solde" 1300, the first bare balance comes before any
// movement and opens at 1000, the last one closes at 1300.
Fichier _lire_fichier(std::string_view contenu) {
  Fichier f;
  for (const auto& r : imports::_lire_csv(contenu)) {
    if (auto s = _solde_marque(r)) {
      const bool ouverture = s->sorte == SoldeMarque::Sorte::ouverture ||
                             (s->sorte == SoldeMarque::Sorte::selon_place && f.lignes.empty());
      // The first opening and the last closing the file marks.
      if (ouverture && !f.ouverture) f.ouverture = std::move(*s);
      // Each closing overwrites the one before, so intermediate balances inside the file give way
      // to the final one.
      if (!ouverture) f.cloture = std::move(*s);
      // This also drops a second opening balance, which would otherwise be read as a movement.
      continue;
    }
    if (auto l = _ligne_releve(r)) f.lignes.push_back(std::move(*l));
  }
  return f;
}

}  // namespace

// The account, the file, the dates and the balances are all checked before the first INSERT, so
// these refusals leave the database untouched. The new lines and the statement row share the
// single commit at the end.
ResultatImport importer_releve(core::db::Connexion& con, std::string_view compte,
                               std::string_view contenu, const SoldesReleve& soldes,
                               std::string_view fichier) {
  _exiger_bancaire(con, compte);
  const Fichier f = _lire_fichier(contenu);

  // The statement: its dates and balances, checked before anything is written.
  std::string debut, fin;
  int64_t mouvements = 0;
  for (const auto& l : f.lignes) {
    // The test for empty is needed here because an empty string sorts before every date; for the
    // same reason `fin` needs no such test.
    if (debut.empty() || l.date < debut) debut = l.date;
    if (l.date > fin) fin = l.date;
    mouvements = somme_saturee(mouvements, l.montant);
  }
  auto ouverture = soldes.ouverture;
  // A balance typed in the form takes precedence over the one marked in the file.
  if (!ouverture && f.ouverture) ouverture = f.ouverture->montant;
  auto cloture = soldes.cloture;
  if (!cloture && f.cloture) cloture = f.cloture->montant;
  // The end date comes from the form, else from the marked closing row, else from the latest line.
  // It matters beyond display: etat_rapprochement adds to the closing balance the lines dated
  // after it.
  if (!soldes.date_cloture.empty()) {
    if (!u::lire_date(soldes.date_cloture))
      _refus(fmt::format("Date du solde de clôture invalide : « {} ».", soldes.date_cloture));
    fin = soldes.date_cloture;
  } else if (f.cloture && !f.cloture->date.empty()) {
    fin = f.cloture->date;
  }
  // The date of the opening balance can only move the start earlier, never cut off lines the file
  // holds.
  if (f.ouverture && !f.ouverture->date.empty() && (debut.empty() || f.ouverture->date < debut))
    debut = f.ouverture->date;
  // Checked only when both balances are known: 1000 plus movements of 300 must close at 1300, and
  // a closing of 1250 is refused.
  if (ouverture && cloture && somme_saturee(*ouverture, mouvements) != *cloture)
    _refus(fmt::format(
        "Relevé refusé : le solde d'ouverture {} plus les mouvements {} donne {}, et non le "
        "solde de clôture {}.",
        u::fmt_montant(*ouverture), u::fmt_montant(mouvements),
        u::fmt_montant(somme_saturee(*ouverture, mouvements)), u::fmt_montant(*cloture)));
  // Only the closing balance is derived; a closing balance given alone leaves the opening one
  // unknown.
  if (ouverture && !cloture) cloture = somme_saturee(*ouverture, mouvements);
  // etat_rapprochement selects a statement by its end date, so a balance without a date could not
  // be placed.
  if ((ouverture || cloture) && fin.empty())
    _refus("Indiquez la date du solde de clôture : le fichier ne porte aucune ligne datée.");

  // A line is new as many times as the file holds it beyond the times the account does.
  using Cle = std::tuple<std::string, std::string, int64_t>;
  // Counts how many copies of each line the account already holds.
  std::map<Cle, int64_t> connues;
  con.parcourir("SELECT date, libelle, montant FROM releve_banque WHERE compte = ?", {compte},
                [&](const core::db::Curseur& c) {
                  ++connues[{std::string(c.texte(0)), std::string(c.texte(1)), c.entier(2)}];
                });
  ResultatImport resultat;
  resultat.lues = static_cast<int64_t>(f.lignes.size());
  for (const auto& l : f.lignes) {
    // Each line of the file uses up one known copy, and an unknown key starts at 0. With two
    // copies known and three in the file, the count goes to 1, 0, then -1, and only the third is
    // stored.
    if (--connues[{l.date, l.libelle, l.montant}] >= 0) continue;
    con.executer("INSERT INTO releve_banque (compte, date, libelle, montant) VALUES (?, ?, ?, ?)",
                 {compte, l.date, l.libelle, l.montant});
    ++resultat.stockees;
  }

  // A file with no line and no closing date leaves `fin` empty: no statement is kept and
  // `releve_id` stays absent.
  if (!fin.empty()) {
    // IS matches NULL with NULL, whereas = would not, and a statement without balances would be
    // recorded again at each import.
    const auto deja = con.valeur(
        "SELECT id FROM releve_import WHERE compte = ? AND date_debut = ? AND date_fin = ?"
        " AND solde_ouverture IS ? AND solde_cloture IS ? ORDER BY id LIMIT 1",
        {compte, debut, fin, ouverture, cloture});
    if (deja.is_number_integer()) {
      // The row found keeps the counts of its first import, while `resultat` carries those of this
      // one.
      resultat.releve_id = deja.get<int64_t>();
    } else {
      con.executer(
          "INSERT INTO releve_import (compte, date_debut, date_fin, solde_ouverture,"
          " solde_cloture, nb_lignes, nb_stockees, fichier) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {compte, debut, fin, ouverture, cloture, resultat.lues, resultat.stockees,
           std::string(fichier)});
      resultat.releve_id = con.dernier_id();
    }
  }
  con.commit();
  return resultat;
}

int64_t importer_releve(core::db::Connexion& con, std::string_view compte,
                        std::string_view contenu) {
  // Balances marked in the file still apply here, so an inconsistent file is refused by this form
  // too.
  return importer_releve(con, compte, contenu, {}).stockees;
}

namespace {

constexpr std::string_view SELECT_IMPORT =
    "SELECT id, compte, date_debut, date_fin, solde_ouverture, solde_cloture, nb_lignes,"
    " nb_stockees, fichier FROM releve_import";

ReleveImporte _import(const core::db::Curseur& c) {
  ReleveImporte r{c.entier(0),
                  std::string(c.texte(1)),
                  std::string(c.texte(2)),
                  std::string(c.texte(3)),
                  std::nullopt,
                  std::nullopt,
                  c.entier(6),
                  c.entier(7),
                  std::string(c.texte(8))};
  // The two balances may be NULL, and are left absent in that case because 0 is a valid balance.
  if (!c.nul(4)) r.solde_ouverture = c.entier(4);
  if (!c.nul(5)) r.solde_cloture = c.entier(5);
  return r;
}

}  // namespace

std::vector<ReleveImporte> releves_importes(core::db::Connexion& con, std::string_view compte) {
  std::vector<ReleveImporte> sortie;
  // For equal closing dates the higher id, the later recorded, comes first.
  con.parcourir(fmt::format("{} WHERE compte = ? ORDER BY date_fin DESC, id DESC", SELECT_IMPORT),
                {compte}, [&](const core::db::Curseur& c) { sortie.push_back(_import(c)); });
  return sortie;
}

std::optional<ReleveImporte> lire_releve_importe(core::db::Connexion& con, int64_t id) {
  std::optional<ReleveImporte> r;
  con.parcourir(fmt::format("{} WHERE id = ?", SELECT_IMPORT), {id},
                [&](const core::db::Curseur& c) { r = _import(c); });
  return r;
}

// ---- Lists ----

Liste<LigneReleve> releve_non_pointe(core::db::Connexion& con, std::string_view compte,
                                     const Filtre& filtre, int64_t limite, int64_t decalage) {
  // Numbering starts at 2 because ?1 is the account.
  const auto cond = _condition(filtre, "r.date", "r.montant", 2);
  // Both queries below share this clause, so the count and the total describe the same selection
  // as the page.
  const std::string ou = " WHERE r.compte = ?1 AND r.ligne_id IS NULL" + cond.sql;
  const auto params = _avec({compte}, cond.params);
  Liste<LigneReleve> l;
  // In SQLite a negative LIMIT means no limit, which is what the default of -1 relies on. Ordering
  // by id after the date keeps pages from overlapping when several lines share a day.
  con.parcourir(fmt::format("{}{} ORDER BY r.date, r.id LIMIT {} OFFSET {}", SELECT_RELEVE, ou,
                            limite, decalage),
                params, [&](const core::db::Curseur& c) { l.lignes.push_back(_releve(c)); });
  // Adds the rows here and not with SQL's sum(), which fails on integer overflow in SQLite,
  // whereas somme_saturee stops at the bound.
  con.parcourir(fmt::format("SELECT r.montant FROM releve_banque r{}", ou), params,
                [&](const core::db::Curseur& c) {
                  ++l.nb;
                  l.total = somme_saturee(l.total, c.entier(0));
                });
  return l;
}

Liste<LigneBanque> ecritures_non_pointees(core::db::Connexion& con, std::string_view compte,
                                          int64_t exercice_id, const Filtre& filtre, int64_t limite,
                                          int64_t decalage) {
  // ?1 and ?2 are the account and the year, so the filter starts at ?3. The amount is debit -
  // credit, the sign convention of the statement lines.
  const auto cond = _condition(filtre, "e.date", "(l.debit - l.credit)", 3);
  const std::string selection =
      fmt::format("{}{}{}{}", DU_COMPTE, POINTABLE, NON_POINTEE, cond.sql);
  const auto params = _avec({compte, exercice_id}, cond.params);
  Liste<LigneBanque> l;
  con.parcourir(fmt::format("SELECT {}{} ORDER BY e.date, e.id, l.id LIMIT {} OFFSET {}",
                            COLONNES_BANQUE, selection, limite, decalage),
                params,
                [&](const core::db::Curseur& c) { l.lignes.push_back(_banque(c, exercice_id)); });
  con.parcourir(fmt::format("SELECT l.debit, l.credit{}", selection), params,
                [&](const core::db::Curseur& c) {
                  ++l.nb;
                  l.total =
                      rirudu::difference_saturee(somme_saturee(l.total, c.entier(0)), c.entier(1));
                });
  return l;
}

std::vector<LigneBanque> lignes_banque_non_pointees(core::db::Connexion& con,
                                                    std::string_view compte, int64_t exercice_id,
                                                    std::optional<int64_t> limite) {
  std::vector<LigneBanque> sortie;
  con.parcourir(fmt::format("SELECT {}{}{}{} ORDER BY e.date, e.id, l.id LIMIT ?3", COLONNES_BANQUE,
                            DU_COMPTE, POINTABLE, NON_POINTEE),
                {compte, exercice_id, limite.value_or(-1)},
                [&](const core::db::Curseur& c) { sortie.push_back(_banque(c, exercice_id)); });
  return sortie;
}

namespace {

// A statement line joined to its ledger line (which may be gone): the pairs of the lists.
constexpr std::string_view SELECT_PAIRE =
    "SELECT r.id, r.compte, r.date, r.libelle, r.montant, r.ligne_id,"
    " l.id, l.debit, l.credit, e.date, e.piece,"
    " CASE WHEN l.libelle <> '' THEN l.libelle ELSE e.libelle END, e.id, e.exercice_id"
    " FROM releve_banque r LEFT JOIN ligne l ON l.id = r.ligne_id"
    " LEFT JOIN ecriture e ON e.id = l.ecriture_id";

Paire _paire(const core::db::Curseur& c) {
  Paire p{_releve(c), {}};
  // Column 6 is the ledger line's id, NULL when that line is gone; the pair then keeps a default
  // `ligne` with id 0. Column 13 is the entry's own year, compared with itself, so `anterieure` is
  // false in these pairs.
  if (!c.nul(6)) p.ligne = _banque(c, c.entier(13), 6);
  return p;
}

}  // namespace

Liste<Paire> paires_pointees(core::db::Connexion& con, std::string_view compte,
                             const Filtre& filtre, int64_t limite, int64_t decalage) {
  const auto cond = _condition(filtre, "r.date", "r.montant", 2);
  const std::string ou = " WHERE r.compte = ?1 AND r.ligne_id IS NOT NULL" + cond.sql;
  const auto params = _avec({compte}, cond.params);
  Liste<Paire> l;
  con.parcourir(fmt::format("{}{} ORDER BY r.date DESC, r.id DESC LIMIT {} OFFSET {}", SELECT_PAIRE,
                            ou, limite, decalage),
                params, [&](const core::db::Curseur& c) { l.lignes.push_back(_paire(c)); });
  // Counts from the statement table alone, so a pair whose ledger line is gone is still included.
  con.parcourir(fmt::format("SELECT r.montant FROM releve_banque r{}", ou), params,
                [&](const core::db::Curseur& c) {
                  ++l.nb;
                  l.total = somme_saturee(l.total, c.entier(0));
                });
  return l;
}

// ---- Pointing ----

int64_t pointage_auto(core::db::Connexion& con, std::string_view compte, int64_t exercice_id,
                      int64_t fenetre) {
  _exiger_bancaire(con, compte);
  // A window of 0 pairs lines of the same day only.
  if (fenetre < 0 || fenetre > FENETRE_MAX)
    _refus(
        fmt::format("L'écart de dates du pointage automatique va de 0 à {} jours.", FENETRE_MAX));
  // Both sides are reduced to the same shape, id, day, signed amount and references, so that
  // rirudu::apparier can compare them and return pairs of ids.
  std::vector<rirudu::Appariable> releve, livres;
  for (const auto& r : releve_non_pointe(con, compte, {}).lignes)
    releve.push_back({r.id, _jour(r.date), r.montant, rirudu::references(r.libelle)});
  // A debit on the bank account is money coming in, so debit - credit has the sign of the
  // statement's amount. References are looked for in the voucher number as well as in the label.
  for (const auto& l : lignes_banque_non_pointees(con, compte, exercice_id))
    livres.push_back(
        {l.id, _jour(l.date), l.debit - l.credit, rirudu::references(l.piece + " " + l.libelle)});
  const auto paires = rirudu::apparier(releve, livres, fenetre);
  // Only the record of the previous run is erased, even if this run finds no pair; the pointings
  // that run made stay in `releve_banque`.
  con.executer("DELETE FROM pointage_auto_paire WHERE compte = ?", {compte});
  for (const auto& [releve_id, ligne_id] : paires) {
    con.executer("UPDATE releve_banque SET ligne_id = ? WHERE id = ?", {ligne_id, releve_id});
    con.executer("INSERT INTO pointage_auto_paire (compte, releve_id, ligne_id) VALUES (?, ?, ?)",
                 {compte, releve_id, ligne_id});
  }
  con.commit();
  return static_cast<int64_t>(paires.size());
}

Liste<Paire> dernier_pointage_auto(core::db::Connexion& con, std::string_view compte,
                                   int64_t limite) {
  // The join requires both ids to match, so a pair that has since been undone or pointed elsewhere
  // drops out of the list without its record being updated.
  const std::string ou =
      " JOIN pointage_auto_paire p ON p.releve_id = r.id AND p.ligne_id = r.ligne_id"
      " WHERE p.compte = ?1 AND r.compte = ?1";
  Liste<Paire> l;
  con.parcourir(fmt::format("{}{} ORDER BY r.date, r.id LIMIT {}", SELECT_PAIRE, ou, limite),
                {compte}, [&](const core::db::Curseur& c) { l.lignes.push_back(_paire(c)); });
  con.parcourir(fmt::format("SELECT r.montant FROM releve_banque r{}", ou), {compte},
                [&](const core::db::Curseur& c) {
                  ++l.nb;
                  l.total = somme_saturee(l.total, c.entier(0));
                });
  return l;
}

// Both ids are checked before the update, so a refusal changes nothing. A statement line that was
// already pointed simply takes the new ledger line.
void pointer(core::db::Connexion& con, int64_t releve_id, int64_t ligne_id) {
  if (con.valeur("SELECT 1 FROM releve_banque WHERE id = ?", {releve_id}).is_null())
    _refus("Ligne de relevé introuvable.");
  if (con.valeur("SELECT 1 FROM ligne WHERE id = ?", {ligne_id}).is_null())
    _refus("Ligne d'écriture introuvable.");
  con.executer("UPDATE releve_banque SET ligne_id = ? WHERE id = ?", {ligne_id, releve_id});
  con.commit();
}

void depointer(core::db::Connexion& con, int64_t releve_id) {
  // The record of the automatic pointing is left alone, since dernier_pointage_auto ignores pairs
  // that no longer hold.
  con.executer("UPDATE releve_banque SET ligne_id = NULL WHERE id = ?", {releve_id});
  con.commit();
}

// The line is read and every choice checked first; then the entry is posted, its bank line found
// and the pointing written, in one transaction.
int64_t creer_ecriture_releve(core::db::Connexion& con, const rirudu::Exercice& exercice,
                              int64_t releve_id, std::string_view contrepartie) {
  std::optional<LigneReleve> r;
  con.parcourir(fmt::format("{} WHERE r.id = ?", SELECT_RELEVE), {releve_id},
                [&](const core::db::Curseur& c) { r = _releve(c); });
  if (!r) _refus("Ligne de relevé introuvable.");
  if (r->ligne_id) _refus("Cette ligne du relevé est déjà pointée : dépointez-la d'abord.");
  const std::string autre = imports::_rogner(contrepartie);
  if (autre.empty()) _refus("Choisissez le compte de contrepartie.");
  if (autre == r->compte)
    _refus("La contrepartie doit être un autre compte que le compte bancaire.");

  // The year that holds the line's date, the session's one first.
  auto annee = exercice;
  // Among the years holding the date, the one passed in comes first, then open ones, then the
  // latest to start. If none holds it, `annee` remains the year passed in and the posting engine
  // decides.
  const auto id = con.valeur(
      "SELECT id FROM exercice WHERE date_debut <= ?1 AND date_fin >= ?1"
      " ORDER BY id = ?2 DESC, statut = 'ouvert' DESC, date_debut DESC LIMIT 1",
      {r->date, exercice.id});
  if (id.is_number_integer())
    if (auto e = rirudu::lire_exercice(con, id.get<int64_t>())) annee = *e;

  const int64_t montant = r->montant < 0 ? -r->montant : r->montant;
  // The sign selects the side and the entry carries the absolute amount: -2500 credits the bank
  // account with 2500 and debits the counterpart with 2500.
  const bool entree = r->montant > 0;
  const std::string libelle = r->libelle.empty() ? "Relevé du " + u::fmt_date(r->date) : r->libelle;
  const std::vector<rirudu::LigneSaisie> lignes = {
      {r->compte, entree ? montant : 0, entree ? 0 : montant, "", std::nullopt},
      {autre, entree ? 0 : montant, entree ? montant : 0, "", std::nullopt}};
  // Noted before posting, because a rollback in a transaction the caller had already opened would
  // discard the caller's own pending work.
  const bool deja_ouverte = con.en_transaction();
  try {
    const int64_t ecriture =
        rirudu::_poser_ecriture(con, annee, "BQ", r->date, "", libelle, lignes);
    // Finds the bank side of the new entry. The counterpart was required to be another account, so
    // it cannot be picked by mistake.
    const int64_t ligne =
        con.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ? AND compte = ?",
                   {ecriture, r->compte})
            .get<int64_t>();
    con.executer("UPDATE releve_banque SET ligne_id = ? WHERE id = ?", {ligne, releve_id});
    con.commit();
    return ecriture;
  } catch (...) {
    // In a transaction opened by the caller, the exception alone goes up and the caller decides
    // what to undo.
    if (!deja_ouverte) con.rollback();
    throw;
  }
}

// ---- Reconciliation state ----

EtatRapprochement etat_rapprochement(core::db::Connexion& con, std::string_view compte,
                                     std::string_view date, std::optional<int64_t> solde_cloture) {
  if (!u::lire_date(date)) _refus(fmt::format("Date de rapprochement invalide : « {} ».", date));
  EtatRapprochement e;
  e.date = std::string(date);
  // The queries below share these two parameters: ?1 is the account and ?2 the date.
  const core::db::Params params{compte, date};

  // The ledger: every line up to the date but the carry-forward of a year whose predecessor
  // is closed in the file; the unpointed ones leave out every "AN" line.
  con.parcourir(fmt::format("SELECT l.debit, l.credit, e.journal_code = 'AN',"
                            " EXISTS (SELECT 1 FROM releve_banque r WHERE r.ligne_id = l.id"
                            " AND r.date <= ?2){} AND e.date <= ?2"
                            " AND NOT (e.journal_code = 'AN' AND EXISTS (SELECT 1 FROM exercice p"
                            " WHERE p.statut = 'cloture' AND p.date_fin < (SELECT date_debut"
                            " FROM exercice WHERE id = e.exercice_id)))",
                            DU_COMPTE),
                params, [&](const core::db::Curseur& c) {
                  const auto ajouter = [&](int64_t& somme) {
                    somme =
                        rirudu::difference_saturee(somme_saturee(somme, c.entier(0)), c.entier(1));
                  };
                  ajouter(e.solde_comptable);
                  // Column 2 flags an "AN" line and column 3 a pointing already effective at the
                  // date. A cheque booked on 28 January and cleared on 4 February therefore counts
                  // as unpointed at 31 January, though it is pointed today.
                  if (c.entier(2) == 0 && c.entier(3) == 0) {
                    ajouter(e.comptable_non_pointe);
                    ++e.nb_comptable_non_pointe;
                  }
                });

  // The statement: lines up to the date, unpointed at the date when their ledger line is
  // missing or dated after it.
  int64_t somme_lignes = 0;
  con.parcourir(
      "SELECT r.montant, r.ligne_id IS NULL OR e.id IS NULL OR e.date > ?2"
      " FROM releve_banque r LEFT JOIN ligne l ON l.id = r.ligne_id"
      " LEFT JOIN ecriture e ON e.id = l.ecriture_id WHERE r.compte = ?1 AND r.date <= ?2",
      params, [&](const core::db::Curseur& c) {
        somme_lignes = somme_saturee(somme_lignes, c.entier(0));
        // The mirror case: a statement line of 30 January pointed against an entry of 3 February
        // is still unpointed at 31 January.
        if (c.entier(1) != 0) {
          e.releve_non_pointe = somme_saturee(e.releve_non_pointe, c.entier(0));
          ++e.nb_releve_non_pointe;
        }
      });
  // The sum of the lines is the last resort, replaced below when a closing balance is known;
  // `solde_releve_connu` then tells the two cases apart.
  e.solde_releve = somme_lignes;
  if (solde_cloture) {
    e.solde_releve = *solde_cloture;
    e.solde_releve_connu = true;
  } else if (const auto dernier =
                 con.ligne("SELECT date_fin, solde_cloture FROM releve_import WHERE compte = ?1"
                           " AND date_fin <= ?2 AND solde_cloture IS NOT NULL"
                           " ORDER BY date_fin DESC, id DESC LIMIT 1",
                           params)) {
    int64_t solde = (*dernier)["solde_cloture"].get<int64_t>();
    // The closing balance already contains the lines up to its own date, so only later ones are
    // added. A statement closed on 31 January at 1300, followed by +200 in February, gives 1500 at
    // 10 February.
    con.parcourir(
        "SELECT montant FROM releve_banque WHERE compte = ?1 AND date <= ?2 AND date > ?3",
        {compte, date, (*dernier)["date_fin"].get<std::string>()},
        [&](const core::db::Curseur& c) { solde = somme_saturee(solde, c.entier(0)); });
    e.solde_releve = solde;
    e.solde_releve_connu = true;
  }
  // Suppose the ledger stands at 1200 with an uncleared cheque of -100, and the statement at 1250
  // with an unbooked fee of -50. Both sides come to 1300 once these are taken out, and the gap is
  // 0.
  e.ecart = rirudu::difference_saturee(
      rirudu::difference_saturee(e.solde_comptable, e.comptable_non_pointe),
      rirudu::difference_saturee(e.solde_releve, e.releve_non_pointe));
  // Once one figure has reached the bound it is no longer exact, nor is a gap computed from it, so
  // a single saturated value flags the whole state.
  for (int64_t v :
       {e.solde_comptable, e.solde_releve, e.comptable_non_pointe, e.releve_non_pointe, e.ecart})
    e.plafonne = e.plafonne || rirudu::est_sature(v);
  return e;
}

}  // namespace services::rapprochement
