// Statement import, pointing and the reconciliation state of a bank account.
#include <fmt/format.h>

#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/imports.hpp"
#include "services/rapprochement.hpp"

namespace services::rapprochement {

namespace {

// Typographic minus, U+2212. It takes several bytes in UTF-8, so _montant replaces MOINS.size()
// bytes at a time, not one character.
constexpr std::string_view MOINS = "\u2212";

// The noreturn mark lets callers such as _lire end on a refusal without returning a value.
[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// Turns a conversion failure into a validation error quoting the trimmed cell, so one unreadable
// amount stops the whole import instead of being skipped.
int64_t _lire(std::string_view cellule) {
  try {
    return core::utils::parse_montant(cellule);
  } catch (const core::utils::ErreurConversion&) {
    _refus(fmt::format("Relevé refusé : montant illisible « {} ».", imports::_rogner(cellule)));
  }
}

// Signed amount of a row, positive for money coming in. The caller must have checked that there
// are at least three cells, since c[2] is read without a test.
int64_t _montant(const std::vector<std::string>& c) {
  // With four cells or more, and either amount cell filled, c[2] is the debit and c[3] the credit:
  // "4000" and "0" give -4000. Otherwise c[2] alone holds a signed amount.
  if (c.size() >= 4 && (!imports::_rogner(c[2]).empty() || !imports::_rogner(c[3]).empty())) {
    int64_t m = 0;
    // An overflow in either direction becomes INT64_MAX, leaving the refusal to the limit check in
    // _ligne_releve.
    if (__builtin_sub_overflow(_lire(c[3]), _lire(c[2]), &m)) m = INT64_MAX;
    return m;
  }
  std::string texte = imports::_rogner(c[2]);
  for (size_t p; (p = texte.find(MOINS)) != std::string::npos;) texte.replace(p, MOINS.size(), "-");
  // All leading minus signs are skipped and count as one: "−1500" becomes "-1500", chiffres is 1,
  // 1500 is read and then negated.
  const size_t chiffres = texte.find_first_not_of('-');
  const bool negatif = chiffres != 0 && !texte.empty();
  const int64_t valeur = _lire(chiffres == std::string::npos ? "" : texte.substr(chiffres));
  // "- -9223372036854775808" reads as the one value that has no opposite: out of bounds anyway.
  if (negatif && valeur == INT64_MIN) return INT64_MAX;
  return negatif ? -valeur : valeur;
}

// _releve reads these columns by position, so the order here and the indexes there must change
// together.
const char* SELECT_RELEVE =
    "SELECT id, compte, date, libelle, montant, ligne_id FROM releve_banque";

LigneReleve _releve(const core::db::Curseur& c) {
  LigneReleve l{c.entier(0),
                std::string(c.texte(1)),
                std::string(c.texte(2)),
                std::string(c.texte(3)),
                c.entier(4),
                std::nullopt};
  if (!c.nul(5)) l.ligne_id = c.entier(5);
  return l;
}

enum class Filtre { tous, non_pointes, pointes };

// The statement lines of the account: all of them and the unpointed ones by date then id, the
// pointed ones newest first, so that a bounded list shows the latest pointings.
std::vector<LigneReleve> _releves(core::db::Connexion& con, std::string_view compte, Filtre filtre,
                                  std::optional<int64_t> limite) {
  std::string_view condition;
  std::string_view ordre = "date, id";
  if (filtre == Filtre::non_pointes) condition = " AND ligne_id IS NULL";
  if (filtre == Filtre::pointes) {
    condition = " AND ligne_id IS NOT NULL";
    ordre = "date DESC, id DESC";
  }
  std::vector<LigneReleve> sortie;
  // The condition and the order are fixed texts chosen above, while the account and the bound are
  // passed as parameters. A bound of -1 means no limit.
  con.parcourir(
      fmt::format("{} WHERE compte = ?{} ORDER BY {} LIMIT ?", SELECT_RELEVE, condition, ordre),
      {compte, limite.value_or(-1)},
      [&](const core::db::Curseur& c) { sortie.push_back(_releve(c)); });
  return sortie;
}

// Lines of the year on the accounts beginning with `compte` (a prefix compared as text, so
// that "_" or "%" in it match only themselves).
constexpr std::string_view DU_COMPTE =
    " FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id"
    " WHERE e.exercice_id = ? AND substr(l.compte, 1, length(?)) = ?";
// The inner IS NOT NULL is essential: a single null in the list would make NOT IN unknown for
// every unmatched line, and no ledger line would be returned.
constexpr std::string_view NON_POINTEE =
    " AND l.id NOT IN (SELECT ligne_id FROM releve_banque WHERE ligne_id IS NOT NULL)";

// A bank account of the chart: 52... or 53..., of at least three characters.
constexpr std::string_view EST_BANCAIRE =
    "substr(numero, 1, 2) IN ('52', '53') AND length(numero) >= 3";

// SELECT 1 serves as an existence test: a null value means that no bank account of the chart has
// this exact number. "52" alone is refused, being shorter than three characters.
void _exiger_bancaire(core::db::Connexion& con, std::string_view compte) {
  if (con.valeur(fmt::format("SELECT 1 FROM compte WHERE {} AND numero = ?", EST_BANCAIRE),
                 {compte})
          .is_null())
    _refus(fmt::format("Compte bancaire inconnu : « {} ».", compte));
}

// Anything other than an integer, null included, counts as 0.
int64_t _entier(const nlohmann::json& v) { return v.is_number_integer() ? v.get<int64_t>() : 0; }

}  // namespace

void to_json(nlohmann::json& j, const LigneReleve& l) {
  j = {{"id", l.id},           {"compte", l.compte},   {"date", l.date},
       {"libelle", l.libelle}, {"montant", l.montant}, {"ligne_id", nullptr}};
  // The key is first written as null and replaced here, so it is present for unpointed lines too.
  if (l.ligne_id) j["ligne_id"] = *l.ligne_id;
}

void to_json(nlohmann::json& j, const EtatRapprochement& e) {
  j = {{"releve", e.releve},
       {"solde_releve", e.solde_releve},
       {"solde_comptable", e.solde_comptable},
       {"ecart", e.ecart},
       {"non_pointes_releve", e.non_pointes_releve},
       {"non_pointes_rirudu", e.non_pointes_rirudu},
       {"nb_releve", e.nb_releve},
       {"nb_non_pointes_releve", e.nb_non_pointes_releve},
       {"nb_non_pointes_rirudu", e.nb_non_pointes_rirudu},
       {"pointes", e.pointes},
       {"nb_pointes", e.nb_pointes}};
}

std::optional<LigneReleve> _ligne_releve(const std::vector<std::string>& cellules) {
  if (cellules.size() < 3) return std::nullopt;
  // The date is tested before the amount is read, so a heading row is dropped quietly instead of
  // being refused for an unreadable amount.
  auto date = imports::_date_jma(cellules[0]);
  if (!date) return std::nullopt;
  const int64_t montant = _montant(cellules);
  if (montant > MONTANT_RELEVE_MAX || montant < -MONTANT_RELEVE_MAX)
    _refus(fmt::format("Relevé refusé : montant hors limites « {} ».",
                       imports::_rogner(cellules.size() >= 4 ? cellules[3] : cellules[2])));
  if (montant == 0) return std::nullopt;
  // The id and account are left blank here; importer_releve supplies the account when it inserts
  // the row.
  return LigneReleve{0, "", std::move(*date), imports::_rogner(cellules[1]), montant, std::nullopt};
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

int64_t importer_releve(core::db::Connexion& con, std::string_view compte,
                        std::string_view contenu) {
  _exiger_bancaire(con, compte);
  std::vector<LigneReleve> lignes;
  // Every row is parsed before the first insert, so a refused amount leaves the table untouched.
  for (const auto& r : imports::_lire_csv(contenu)) {
    if (auto l = _ligne_releve(r)) lignes.push_back(std::move(*l));
  }
  using Cle = std::tuple<std::string, std::string, int64_t>;
  std::set<Cle> connues;
  con.parcourir("SELECT date, libelle, montant FROM releve_banque WHERE compte = ?", {compte},
                [&](const core::db::Curseur& c) {
                  connues.emplace(std::string(c.texte(0)), std::string(c.texte(1)), c.entier(2));
                });
  int64_t stockees = 0;
  for (const auto& l : lignes) {
    // emplace both tests and records the key, so the same date, label and amount are stored once,
    // whether the repeat comes from an earlier import or from this file. Importing a file again
    // returns 0.
    if (!connues.emplace(l.date, l.libelle, l.montant).second) continue;
    con.executer("INSERT INTO releve_banque (compte, date, libelle, montant) VALUES (?, ?, ?, ?)",
                 {compte, l.date, l.libelle, l.montant});
    ++stockees;
  }
  con.commit();
  return stockees;
}

std::vector<LigneBanque> lignes_banque_non_pointees(core::db::Connexion& con,
                                                    std::string_view compte, int64_t exercice_id,
                                                    std::optional<int64_t> limite) {
  std::vector<LigneBanque> sortie;
  // DU_COMPTE uses the account twice, for the prefix length and for the comparison, hence its two
  // bindings after the year.
  con.parcourir(fmt::format("SELECT l.id, l.debit, l.credit, e.date, e.piece,"
                            " CASE WHEN l.libelle <> '' THEN l.libelle ELSE e.libelle END"
                            "{}{} ORDER BY e.date, e.id, l.id LIMIT ?",
                            DU_COMPTE, NON_POINTEE),
                {exercice_id, compte, compte, limite.value_or(-1)},
                [&](const core::db::Curseur& c) {
                  sortie.push_back({c.entier(0), c.entier(1), c.entier(2), std::string(c.texte(3)),
                                    std::string(c.texte(4)), std::string(c.texte(5))});
                });
  return sortie;
}

int64_t pointage_auto(core::db::Connexion& con, std::string_view compte, int64_t exercice_id) {
  _exiger_bancaire(con, compte);
  // Ledger line ids waiting for a match, queued by debit minus credit, which has the same sign as
  // a statement amount. Each queue keeps the query's order, oldest entry first.
  std::map<int64_t, std::deque<int64_t>> par_montant;
  for (const auto& l : lignes_banque_non_pointees(con, compte, exercice_id))
    par_montant[l.debit - l.credit].push_back(l.id);
  int64_t pointes = 0;
  for (const auto& r : _releves(con, compte, Filtre::non_pointes, std::nullopt)) {
    auto it = par_montant.find(r.montant);
    if (it == par_montant.end() || it->second.empty()) continue;
    con.executer("UPDATE releve_banque SET ligne_id = ? WHERE id = ?", {it->second.front(), r.id});
    // A ledger line is used once per run: with two statement lines of 5000 and one ledger line of
    // 5000, the earlier statement line gets it and the other stays unpointed.
    it->second.pop_front();
    ++pointes;
  }
  con.commit();
  return pointes;
}

void pointer(core::db::Connexion& con, int64_t releve_id, int64_t ligne_id) {
  // Both ids are looked up before the update, so an unknown one gets its own message and nothing
  // is written.
  if (con.valeur("SELECT 1 FROM releve_banque WHERE id = ?", {releve_id}).is_null())
    _refus("Ligne de relevé introuvable.");
  if (con.valeur("SELECT 1 FROM ligne WHERE id = ?", {ligne_id}).is_null())
    _refus("Ligne d'écriture introuvable.");
  con.executer("UPDATE releve_banque SET ligne_id = ? WHERE id = ?", {ligne_id, releve_id});
  con.commit();
}

void depointer(core::db::Connexion& con, int64_t releve_id) {
  // An unknown id matches no row and raises no error.
  con.executer("UPDATE releve_banque SET ligne_id = NULL WHERE id = ?", {releve_id});
  con.commit();
}

EtatRapprochement etat_rapprochement(core::db::Connexion& con, std::string_view compte,
                                     int64_t exercice_id, std::optional<int64_t> limite) {
  EtatRapprochement e;
  // limite shortens only the four lists; the balances and counts below come from separate queries
  // over all the lines concerned.
  e.releve = _releves(con, compte, Filtre::tous, limite);
  e.non_pointes_releve = _releves(con, compte, Filtre::non_pointes, limite);
  e.pointes = _releves(con, compte, Filtre::pointes, limite);
  e.non_pointes_rirudu = lignes_banque_non_pointees(con, compte, exercice_id, limite);
  // An aggregate without GROUP BY gives one row even when the account has no statement line, so
  // the result can be dereferenced; COALESCE then turns the empty sums into 0.
  const auto r = *con.ligne(
      "SELECT COALESCE(SUM(montant), 0) AS solde, COUNT(*) AS nb,"
      " COALESCE(SUM(ligne_id IS NULL), 0) AS libres FROM releve_banque WHERE compte = ?",
      {compte});
  e.solde_releve = _entier(r["solde"]);
  e.nb_releve = _entier(r["nb"]);
  e.nb_non_pointes_releve = _entier(r["libres"]);
  e.nb_pointes = e.nb_releve - e.nb_non_pointes_releve;
  // Ledger lines are chosen by account prefix within one year, whereas statement lines must carry
  // exactly this account.
  e.solde_comptable =
      _entier(con.valeur(fmt::format("SELECT COALESCE(SUM(l.debit - l.credit), 0){}", DU_COMPTE),
                         {exercice_id, compte, compte}));
  e.nb_non_pointes_rirudu = _entier(con.valeur(
      fmt::format("SELECT COUNT(*){}{}", DU_COMPTE, NON_POINTEE), {exercice_id, compte, compte}));
  // Positive when the books show more than the statement: 150000 against 120000 gives 30000.
  e.ecart = e.solde_comptable - e.solde_releve;
  return e;
}

}  // namespace services::rapprochement
