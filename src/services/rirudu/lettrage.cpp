// Lettering of the lines that settle each other, and the aged balance of the open lines.
#include <fmt/format.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

void ajouter(int64_t& somme, int64_t montant) { somme = somme_saturee(somme, montant); }

namespace u = core::utils;

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// The lines `ids` with the fields the checks need.
struct LigneLettrage {
  // Empty when the line has no third party.
  std::optional<int64_t> tiers_id;
  int64_t debit = 0;
  int64_t credit = 0;
  bool lettree = false;
};

// The result follows the database's order, not that of `ids`, and a repeated id gives its line
// only once.
std::vector<LigneLettrage> _lire_lignes(core::db::Connexion& con, const std::vector<int64_t>& ids) {
  // json_each keeps the statement fixed whatever the number of ids.
  std::vector<LigneLettrage> lignes;
  con.parcourir(
      "SELECT tiers_id, debit, credit, lettre FROM ligne"
      " WHERE id IN (SELECT value FROM json_each(?))",
      {nlohmann::json(ids).dump()}, [&](const core::db::Curseur& c) {
        LigneLettrage l;
        if (!c.nul(0)) l.tiers_id = c.entier(0);
        l.debit = c.entier(1);
        l.credit = c.entier(2);
        l.lettree = !c.nul(3);
        lignes.push_back(l);
      });
  return lignes;
}

// Refuses by throwing, so returning means that the lines may be lettered together.
void _verifier(const std::vector<LigneLettrage>& lignes, size_t attendues) {
  // `attendues` counts repeated ids too: the same id given twice yields one line for two expected
  // and is refused here, as an unknown id is.
  if (lignes.size() < attendues) _refus("Lignes introuvables.");
  for (const auto& l : lignes)
    if (l.lettree) _refus("Certaines lignes sont déjà lettrées.");
  // Two empty optionals compare equal, so lines that all lack a third party pass, while a mix of
  // with and without is refused.
  for (const auto& l : lignes)
    if (l.tiers_id != lignes.front().tiers_id) _refus("Le lettrage se fait tiers par tiers.");
  int64_t debit = 0;
  int64_t credit = 0;
  for (const auto& l : lignes) {
    debit += l.debit;
    credit += l.credit;
  }
  if (debit != credit) _refus("La sélection n'est pas équilibrée (débit ≠ crédit).");
}

}  // namespace

// The second letter moves first, then carries into the first: none gives "AA", "AA" gives "AB",
// "AZ" gives "BA".
std::string _lettre_suivante(std::optional<std::string_view> derniere) {
  if (!derniere || derniere->size() < 2) return "AA";
  const char premier = (*derniere)[0];
  const char second = (*derniere)[1];
  if (second < 'Z') return std::string{premier, static_cast<char>(second + 1)};
  return std::string{static_cast<char>(premier + 1), 'A'};
}

std::string lettrer(core::db::Connexion& con, const std::vector<int64_t>& ligne_ids) {
  if (ligne_ids.size() < 2) _refus("Sélectionnez au moins deux lignes à lettrer.");
  // Remembered before the first statement, because only a transaction begun here may be rolled
  // back below; one already open is left to the caller.
  const bool deja_ouverte = con.en_transaction();
  try {
    // Take the write lock before reading: the lines and the greatest code cannot change
    // between the checks and the marks.
    con.executer("UPDATE ligne SET lettre = lettre WHERE 0");
    _verifier(_lire_lignes(con, ligne_ids), ligne_ids.size());
    // The greatest code is taken over the whole table, not one fiscal year, so a code is not
    // shared between years. It is null while no line is lettered.
    const auto derniere = con.valeur("SELECT MAX(lettre) FROM ligne");
    const std::string code = _lettre_suivante(
        derniere.is_string() ? std::optional<std::string>(derniere.get<std::string>())
                             : std::nullopt);
    con.executer("UPDATE ligne SET lettre = ? WHERE id IN (SELECT value FROM json_each(?))",
                 {code, nlohmann::json(ligne_ids).dump()});
    con.commit();
    return code;
  } catch (...) {
    if (!deja_ouverte) con.rollback();
    throw;
  }
}

// Pairs one debit with one credit of exactly the same amount and returns the number of pairs; sums
// of several lines are not tried.
int64_t lettrage_auto(core::db::Connexion& con, int64_t exercice_id,
                      std::string_view compte_prefixe, int64_t tiers_id) {
  struct Ouverte {
    int64_t id;
    int64_t debit;
    int64_t credit;
  };
  // The lines are gathered before any marking, so lettrer does not update the table while this
  // query is still walking it.
  std::vector<Ouverte> lignes;
  con.parcourir(
      "SELECT l.id, l.debit, l.credit FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ?1 AND l.lettre IS NULL AND l.tiers_id = ?3"
      " AND substr(l.compte, 1, length(?2)) = ?2"
      " ORDER BY e.date, l.id",
      {exercice_id, compte_prefixe, tiers_id}, [&](const core::db::Curseur& c) {
        lignes.push_back({c.entier(0), c.entier(1), c.entier(2)});
      });

  // For every debit amount, its lines not yet matched, earliest first.
  std::map<int64_t, std::deque<int64_t>> debits;
  for (const auto& l : lignes)
    if (l.debit != 0) debits[l.debit].push_back(l.id);

  int64_t paires = 0;
  for (const auto& l : lignes) {
    if (l.credit == 0) continue;
    auto it = debits.find(l.credit);
    if (it == debits.end() || it->second.empty()) continue;
    const int64_t debit_id = it->second.front();
    it->second.pop_front();
    // Each pair gets its own code and its own commit, so an exception on a later pair leaves the
    // earlier ones lettered.
    lettrer(con, {debit_id, l.id});
    ++paires;
  }
  return paires;
}

// Reopens every line that carries the code, so the group is undone as a whole; a code no line
// carries changes nothing.
void delettrer(core::db::Connexion& con, std::string_view lettre) {
  con.executer("UPDATE ligne SET lettre = NULL WHERE lettre = ?", {lettre});
  con.commit();
}

BalanceAgee balance_agee(core::db::Connexion& con, int64_t exercice_id, std::string_view prefixe,
                         std::string_view date_ref) {
  const auto reference = u::lire_date(date_ref);
  if (!reference) _refus(fmt::format("Date de référence invalide : {}.", date_ref));
  const int64_t jour_ref = u::jours_depuis_epoque(*reference);

  std::map<std::string, LigneBalanceAgee> groupes;  // by name, plain character order
  con.parcourir(
      "SELECT e.date, t.nom, l.debit, l.credit"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " LEFT JOIN tiers AS t ON t.id = l.tiers_id"
      " WHERE e.exercice_id = ?1 AND l.lettre IS NULL AND substr(l.compte, 1, length(?2)) = ?2",
      {exercice_id, prefixe}, [&](const core::db::Curseur& c) {
        // An entry date that is not a real day counts as recent.
        const auto date = u::lire_date(c.texte(0));
        // Age in days at the reference date. An entry dated after it has a negative age and falls
        // in the most recent bracket.
        const int64_t age = date ? jour_ref - u::jours_depuis_epoque(*date) : 0;
        const std::string nom = c.nul(1) ? "(sans tiers)" : std::string(c.texte(1));
        // Sums saturate: lines too large for 64 bits never break the page.
        const int64_t montant = difference_saturee(c.entier(2), c.entier(3));
        // Grouping is by name, so third parties with the same name share one row.
        auto& g = groupes[nom];
        g.tiers = nom;
        ajouter(g.total, montant);
        // Each upper bound belongs to its bracket: 30 days goes to `b0`, 31 to `b30`, 90 to `b60`
        // and 91 to `b90`.
        if (age <= 30)
          ajouter(g.b0, montant);
        else if (age <= 60)
          ajouter(g.b30, montant);
        else if (age <= 90)
          ajouter(g.b60, montant);
        else
          ajouter(g.b90, montant);
      });

  BalanceAgee b;
  for (auto& [nom, g] : groupes) {
    // A group whose total is zero is left out even if its brackets are not, such as 100 in `b90`
    // against -100 in `b0`. Skipping it before the sums keeps the totals equal to the rows shown.
    if (g.total == 0) continue;
    ajouter(b.totaux.total, g.total);
    ajouter(b.totaux.b0, g.b0);
    ajouter(b.totaux.b30, g.b30);
    ajouter(b.totaux.b60, g.b60);
    ajouter(b.totaux.b90, g.b90);
    // Moved last, once its amounts are in the totals; the map's order makes the rows come out
    // sorted by name.
    b.rows.push_back(std::move(g));
  }
  return b;
}

}  // namespace services::rirudu
