// Lettering of the lines that settle each other, and the aged balance of the open lines.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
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

// The day of an entry date; a date that is not a real day counts as day 0.
int64_t _jour(std::string_view date) {
  const auto d = u::lire_date(date);
  return d ? u::jours_depuis_epoque(*d) : 0;
}

// A word that reads as a date (15/01/2026, 2026-01-15, 15.01.26) or a year: no reference.
bool _est_date_ou_annee(std::string_view mot) {
  if (mot.size() == 4 && mot.find_first_not_of("0123456789") == std::string_view::npos)
    return mot.starts_with("19") || mot.starts_with("20");
  int groupes = 1;
  for (char c : mot) {
    if (c == '/' || c == '-' || c == '.')
      ++groupes;
    else if (c < '0' || c > '9')
      return false;
  }
  return groupes == 3;
}

// Proposals are searched for third parties of at most so many open lines, among so many lines
// of the other side per line, in at most so many steps.
constexpr size_t PROPOSITIONS_LIGNES_MAX = 2000;
constexpr size_t CANDIDATS_MAX = 24;
constexpr int64_t RECHERCHE_MAX = 20000;

// Chooses, among `candidates` from `debut`, lines whose amounts add up to `cible`, in at most
// `budget` steps; true when found, `choisis` then holding them.
template <class Montant>
bool _somme_exacte(const std::vector<size_t>& candidates, size_t debut, int64_t cible,
                   std::vector<size_t>& choisis, int64_t& budget, const Montant& montant) {
  if (cible == 0) return true;
  for (size_t k = debut; k < candidates.size(); ++k) {
    if (--budget < 0) return false;
    const int64_t m = montant(candidates[k]);
    if (m > cible) continue;
    choisis.push_back(candidates[k]);
    if (_somme_exacte(candidates, k + 1, cible - m, choisis, budget, montant)) return true;
    choisis.pop_back();
  }
  return false;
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

std::vector<std::string> references(std::string_view texte) {
  std::vector<std::string> refs;
  const auto joint = [](char c) { return c == '-' || c == '/' || c == '_' || c == '.'; };
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  size_t i = 0;
  while (i < texte.size()) {
    if (!alnum(texte[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < texte.size() && (alnum(texte[j]) || joint(texte[j]))) ++j;
    std::string mot(texte.substr(i, j - i));
    i = j;
    while (!mot.empty() && joint(mot.back())) mot.pop_back();
    if (mot.size() < 3 || mot.find_first_of("0123456789") == std::string::npos) continue;
    for (char& c : mot)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (_est_date_ou_annee(mot)) continue;
    if (mot.find_first_not_of("0123456789") == std::string::npos) {
      mot.erase(0, std::min(mot.find_first_not_of('0'), mot.size() - 1));
    }
    refs.push_back(std::move(mot));
  }
  return refs;
}

bool reference_commune(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (x == y) return true;
  return false;
}

std::vector<std::pair<int64_t, int64_t>> apparier(const std::vector<Appariable>& a,
                                                  const std::vector<Appariable>& b, int64_t fenetre,
                                                  bool reference_exigee) {
  // The items of b by amount then day, each list in b's order.
  std::map<int64_t, std::map<int64_t, std::vector<size_t>>> par_montant;
  int64_t jour_min = INT64_MAX, jour_max = INT64_MIN;
  for (size_t k = 0; k < b.size(); ++k) {
    par_montant[b[k].montant][b[k].jour].push_back(k);
    jour_min = std::min(jour_min, b[k].jour);
    jour_max = std::max(jour_max, b[k].jour);
  }
  for (const auto& x : a) {
    jour_min = std::min(jour_min, x.jour);
    jour_max = std::max(jour_max, x.jour);
  }
  std::vector<std::pair<int64_t, int64_t>> paires;
  if (a.empty() || b.empty() || fenetre < 0) return paires;
  // No two items are further apart than the span of all their days.
  const int64_t distance_max = std::min(fenetre, jour_max - jour_min);
  std::vector<bool> pris_a(a.size()), pris_b(b.size());

  // The first free item of b in the list of that amount and day, sharing a reference with x
  // when asked.
  const auto libre = [&](const Appariable& x, int64_t jour, bool avec_reference) -> size_t {
    const auto m = par_montant.find(x.montant);
    if (m == par_montant.end()) return b.size();
    const auto j = m->second.find(jour);
    if (j == m->second.end()) return b.size();
    for (size_t k : j->second)
      if (!pris_b[k] && (!avec_reference || reference_commune(x.refs, b[k].refs))) return k;
    return b.size();
  };
  for (int64_t d = 0; d <= distance_max; ++d) {
    for (const bool avec_reference : {true, false}) {
      if (!avec_reference && reference_exigee) continue;
      for (size_t i = 0; i < a.size(); ++i) {
        if (pris_a[i]) continue;
        // The earlier day first, then the later one.
        size_t k = libre(a[i], a[i].jour - d, avec_reference);
        if (k == b.size() && d > 0) k = libre(a[i], a[i].jour + d, avec_reference);
        if (k == b.size()) continue;
        pris_a[i] = true;
        pris_b[k] = true;
        paires.emplace_back(a[i].id, b[k].id);
      }
    }
  }
  return paires;
}

std::vector<LigneOuverte> lignes_ouvertes(core::db::Connexion& con, int64_t exercice_id,
                                          std::string_view compte_prefixe, int64_t tiers_id) {
  std::vector<LigneOuverte> lignes;
  con.parcourir(
      "SELECT l.id, e.date, e.piece,"
      " CASE WHEN l.libelle <> '' THEN l.libelle ELSE e.libelle END, l.debit, l.credit,"
      " e.libelle FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ?1 AND l.lettre IS NULL AND l.tiers_id = ?3"
      " AND substr(l.compte, 1, length(?2)) = ?2"
      " ORDER BY e.date, l.id",
      {exercice_id, compte_prefixe, tiers_id}, [&](const core::db::Curseur& c) {
        lignes.push_back({c.entier(0), std::string(c.texte(1)), std::string(c.texte(2)),
                          std::string(c.texte(3)), c.entier(4), c.entier(5)});
      });
  return lignes;
}

int64_t lettrage_auto(core::db::Connexion& con, int64_t exercice_id,
                      std::string_view compte_prefixe, int64_t tiers_id) {
  std::vector<Appariable> credits, debits;
  for (const auto& l : lignes_ouvertes(con, exercice_id, compte_prefixe, tiers_id)) {
    // A line holding both sides (none is posted so) takes no part.
    if ((l.debit != 0) == (l.credit != 0)) continue;
    Appariable x{l.id, _jour(l.date), l.debit != 0 ? l.debit : l.credit,
                 references(l.piece + " " + l.libelle)};
    (l.debit != 0 ? debits : credits).push_back(std::move(x));
  }
  auto paires = apparier(credits, debits, INT64_MAX, true);
  std::set<int64_t> pris;
  for (const auto& [c, d] : paires) pris.insert({c, d});
  const auto est_pris = [&](const Appariable& x) { return pris.count(x.id) > 0; };
  std::erase_if(credits, est_pris);
  std::erase_if(debits, est_pris);
  const auto par_date = apparier(credits, debits, INT64_MAX);
  paires.insert(paires.end(), par_date.begin(), par_date.end());
  for (const auto& [credit_id, debit_id] : paires) lettrer(con, {debit_id, credit_id});
  return static_cast<int64_t>(paires.size());
}

std::vector<std::vector<LigneOuverte>> propositions_lettrage(core::db::Connexion& con,
                                                             int64_t exercice_id,
                                                             std::string_view compte_prefixe,
                                                             int64_t tiers_id) {
  const auto lignes = lignes_ouvertes(con, exercice_id, compte_prefixe, tiers_id);
  std::vector<std::vector<LigneOuverte>> groupes;
  if (lignes.size() < 2 || lignes.size() > PROPOSITIONS_LIGNES_MAX) return groupes;
  std::vector<bool> prise(lignes.size());
  std::vector<std::vector<std::string>> refs;
  std::vector<int64_t> jours;
  for (const auto& l : lignes) {
    refs.push_back(references(l.piece + " " + l.libelle));
    jours.push_back(_jour(l.date));
  }
  const auto montant = [](const LigneOuverte& l) { return l.debit != 0 ? l.debit : l.credit; };

  for (size_t i = 0; i < lignes.size(); ++i) {
    if (prise[i]) continue;
    const bool debit = lignes[i].debit != 0;
    const int64_t cible = montant(lignes[i]);
    // The lines of the other side that could take part: those sharing a reference first, then
    // the nearest in date (the earlier at the same distance).
    struct Candidate {
      bool sans_reference;
      int64_t distance;
      size_t k;
      bool operator<(const Candidate& o) const {
        return std::tie(sans_reference, distance, k) < std::tie(o.sans_reference, o.distance, o.k);
      }
    };
    std::vector<Candidate> tries;
    for (size_t k = 0; k < lignes.size(); ++k)
      if (!prise[k] && k != i && (lignes[k].debit != 0) != debit && montant(lignes[k]) > 0 &&
          montant(lignes[k]) < cible)
        tries.push_back({!reference_commune(refs[i], refs[k]), std::llabs(jours[k] - jours[i]), k});
    const size_t garde = std::min(tries.size(), CANDIDATS_MAX);
    std::partial_sort(tries.begin(), tries.begin() + static_cast<std::ptrdiff_t>(garde),
                      tries.end());
    std::vector<size_t> candidates;
    for (size_t c = 0; c < garde; ++c) candidates.push_back(tries[c].k);
    std::vector<size_t> choisis;
    int64_t budget = RECHERCHE_MAX;
    if (!_somme_exacte(candidates, 0, cible, choisis, budget,
                       [&](size_t k) { return montant(lignes[k]); }) ||
        choisis.size() < 2)
      continue;
    std::vector<LigneOuverte> groupe{lignes[i]};
    prise[i] = true;
    for (size_t k : choisis) {
      prise[k] = true;
      groupe.push_back(lignes[k]);
    }
    std::sort(groupe.begin(), groupe.end(), [](const auto& x, const auto& y) {
      return std::tie(x.date, x.id) < std::tie(y.date, y.id);
    });
    groupes.push_back(std::move(groupe));
  }
  // What is left, when it balances, can be lettered as one.
  std::vector<LigneOuverte> reste;
  int64_t solde = 0;
  for (size_t i = 0; i < lignes.size(); ++i) {
    if (prise[i]) continue;
    reste.push_back(lignes[i]);
    solde = difference_saturee(somme_saturee(solde, lignes[i].debit), lignes[i].credit);
  }
  if (reste.size() >= 2 && solde == 0) groupes.push_back(std::move(reste));
  return groupes;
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

  // The open lines of each third party (-1: none), oldest first.
  struct Ouverte {
    int tranche;
    int64_t debit;
    int64_t credit;
  };
  struct Tiers {
    std::string nom;
    std::vector<Ouverte> lignes;
  };
  std::map<int64_t, Tiers> par_tiers;
  con.parcourir(
      "SELECT e.date, t.nom, l.debit, l.credit, l.tiers_id"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " LEFT JOIN tiers AS t ON t.id = l.tiers_id"
      " WHERE e.exercice_id = ?1 AND l.lettre IS NULL AND substr(l.compte, 1, length(?2)) = ?2"
      " ORDER BY e.date, l.id",
      {exercice_id, prefixe}, [&](const core::db::Curseur& c) {
        // An entry date that is not a real day counts as recent.
        const auto date = u::lire_date(c.texte(0));
        const int64_t age = date ? jour_ref - u::jours_depuis_epoque(*date) : 0;
        const int tranche = age <= 30 ? 0 : age <= 60 ? 1 : age <= 90 ? 2 : 3;
        auto& t = par_tiers[c.nul(4) ? -1 : c.entier(4)];
        if (t.lignes.empty()) t.nom = c.nul(1) ? "(sans tiers)" : std::string(c.texte(1));
        t.lignes.push_back({tranche, c.entier(2), c.entier(3)});
      });

  std::map<std::string, LigneBalanceAgee> groupes;  // by name, plain character order
  for (const auto& [id, t] : par_tiers) {
    auto& g = groupes[t.nom];
    g.tiers = t.nom;
    int64_t ouvert = 0;  // debit - credit of the third party
    for (const auto& l : t.lignes)
      ouvert = difference_saturee(somme_saturee(ouvert, l.debit), l.credit);
    ajouter(g.total, ouvert);
    // The side that outweighs the other keeps its newest lines open, up to what is open.
    const bool cote_debit = ouvert > 0;
    int64_t reste = cote_debit ? ouvert : (ouvert == INT64_MIN ? INT64_MAX : -ouvert);
    for (auto l = t.lignes.rbegin(); l != t.lignes.rend() && reste > 0; ++l) {
      const int64_t montant = std::min(reste, cote_debit ? l->debit : l->credit);
      if (montant <= 0) continue;
      reste -= montant;
      int64_t* tranches[] = {&g.b0, &g.b30, &g.b60, &g.b90};
      ajouter(*tranches[l->tranche], cote_debit ? montant : -montant);
    }
  }

  BalanceAgee b;
  for (auto& [nom, g] : groupes) {
    if (g.total == 0) continue;
    ajouter(b.totaux.total, g.total);
    ajouter(b.totaux.b0, g.b0);
    ajouter(b.totaux.b30, g.b30);
    ajouter(b.totaux.b60, g.b60);
    ajouter(b.totaux.b90, g.b90);
    b.rows.push_back(std::move(g));
  }
  return b;
}

}  // namespace services::rirudu
