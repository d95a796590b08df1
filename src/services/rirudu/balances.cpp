// The reading side of the ledger: movements per account, trial balance, general ledger, net
// result and monthly series.
#include <fmt/format.h>

#include <map>
#include <stdexcept>
#include <string>

#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

// Selections reaching most of a fiscal year (no bounds, or one bound only) read the lines in
// table order, each entry looked up by its rowid, within the window of line ids that the year's
// entries can own, and sum them here: on a year of 100 000 entries this is about four times
// faster than walking the year's entries by index and their lines through idx_ligne_ecr with
// GROUP BY in SQL, and the window keeps the other years of the file out of the scan. The filter
// on exercice_id keeps the result exact whatever the window holds.
constexpr std::string_view SQL_ANNEE = R"(
  SELECT l.compte, l.debit, l.credit, e.date FROM
    (SELECT min(id) AS lo, max(id) AS hi FROM ligne
      WHERE ecriture_id BETWEEN (SELECT min(id) FROM ecriture WHERE exercice_id = ?1)
                            AND (SELECT max(id) FROM ecriture WHERE exercice_id = ?1)) AS f
    CROSS JOIN ligne AS l CROSS JOIN ecriture AS e ON e.id = l.ecriture_id
  WHERE l.id BETWEEN f.lo AND f.hi AND e.exercice_id = ?1 AND (?2 = '' OR e.statut = ?2)
    AND e.date >= ?3 AND (?4 = '' OR e.date <= ?4))";

// A period bounded on both sides (a month, a quarter) holds a part of the year that the index
// on (exercice_id, date) reaches directly.
constexpr std::string_view SQL_PERIODE = R"(
  SELECT l.compte, l.debit, l.credit, e.date FROM ecriture AS e
    JOIN ligne AS l ON l.ecriture_id = e.id
  WHERE e.exercice_id = ?1 AND (?2 = '' OR e.statut = ?2)
    AND e.date >= ?3 AND e.date <= ?4)";

int64_t _ajouter(int64_t total, int64_t montant) {
  int64_t somme = 0;
  if (__builtin_add_overflow(total, montant, &somme))
    throw std::overflow_error("somme des mouvements hors des entiers de 64 bits");
  return somme;
}

struct Sommes {
  int64_t debit = 0;
  int64_t credit = 0;
};

// Calls `f(compte, debit, credit, date)` for every line of the selection.
template <class F>
void _parcourir(core::db::Connexion& con, int64_t exercice_id, std::string_view date_min,
                std::string_view date_max, std::string_view statut, F&& f) {
  const bool periode = !date_min.empty() && !date_max.empty();
  con.parcourir(
      periode ? SQL_PERIODE : SQL_ANNEE, {exercice_id, statut, date_min, date_max},
      [&](const core::db::Curseur& c) { f(c.texte(0), c.entier(1), c.entier(2), c.texte(3)); });
}

bool _commence_par_un(std::string_view numero, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (numero.starts_with(p)) return true;
  return false;
}

}  // namespace

Mouvements mouvements_par_compte(core::db::Connexion& con, int64_t exercice_id,
                                 std::string_view date_min, std::string_view date_max,
                                 const std::vector<std::string>& prefixes,
                                 std::string_view statut) {
  std::map<std::string, Sommes, std::less<>> sommes;
  _parcourir(con, exercice_id, date_min, date_max, statut,
             [&](std::string_view compte, int64_t debit, int64_t credit, std::string_view) {
               auto it = sommes.find(compte);
               if (it == sommes.end()) it = sommes.emplace(std::string(compte), Sommes{}).first;
               it->second.debit = _ajouter(it->second.debit, debit);
               it->second.credit = _ajouter(it->second.credit, credit);
             });
  // Titles from the chart; as with a join, a line whose account is not in the chart is left out.
  Mouvements mvts;
  con.parcourir("SELECT numero, intitule FROM compte", {}, [&](const core::db::Curseur& c) {
    auto it = sommes.find(c.texte(0));
    if (it == sommes.end()) return;
    if (!prefixes.empty() && !_commence_par_un(it->first, prefixes)) return;
    mvts.emplace(it->first,
                 Mouvement{std::string(c.texte(1)), it->second.debit, it->second.credit});
  });
  return mvts;
}

int64_t somme_prefixes(const Mouvements& mvts, const std::vector<std::string>& prefixes,
                       std::string_view sens) {
  const bool au_credit = sens == "credit";
  int64_t total = 0;
  for (const auto& [numero, m] : mvts)
    if (_commence_par_un(numero, prefixes))
      total += au_credit ? m.credit - m.debit : m.debit - m.credit;
  return total;
}

Balance balance(core::db::Connexion& con, int64_t exercice_id, std::optional<int64_t> classe) {
  const std::string filtre = classe && *classe != 0 ? std::to_string(*classe) : "";
  Balance b;
  for (const auto& [numero, m] : mouvements_par_compte(con, exercice_id)) {
    if (!numero.starts_with(filtre)) continue;
    const int64_t solde = m.debit - m.credit;
    LigneBalance l{
        numero, m.intitule, m.debit, m.credit, solde >= 0 ? solde : 0, solde < 0 ? -solde : 0};
    b.tot.debit += l.debit;
    b.tot.credit += l.credit;
    b.tot.sd += l.sd;
    b.tot.sc += l.sc;
    b.lignes.push_back(std::move(l));
  }
  return b;
}

void to_json(nlohmann::json& j, const LigneGrandLivre& l) {
  j = nlohmann::json{{"id", l.id},
                     {"l_libelle", l.l_libelle},
                     {"debit", l.debit},
                     {"credit", l.credit},
                     {"lettre", l.lettre ? nlohmann::json(*l.lettre) : nlohmann::json()},
                     {"tiers_id", l.tiers_id ? nlohmann::json(*l.tiers_id) : nlohmann::json()},
                     {"date", l.date},
                     {"piece", l.piece},
                     {"e_libelle", l.e_libelle},
                     {"journal_code", l.journal_code},
                     {"ecriture_id", l.ecriture_id},
                     {"statut", l.statut},
                     {"solde", l.solde}};
  if (l.tiers_nom) j["tiers_nom"] = *l.tiers_nom;
}

void to_json(nlohmann::json& j, const GrandLivre& g) {
  j = nlohmann::json{{"rows", g.rows}, {"solde", g.solde}};
}

GrandLivre grand_livre(core::db::Connexion& con, std::string_view compte, int64_t exercice_id,
                       std::optional<int64_t> tiers_id) {
  // substr rather than LIKE: the prefix comes from a query and "%" or "_" must match themselves.
  GrandLivre g;
  con.parcourir(
      "SELECT l.id, l.libelle, l.debit, l.credit, l.lettre, l.tiers_id, e.date, e.piece,"
      " e.libelle, e.journal_code, e.id, e.statut, t.nom"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " LEFT JOIN tiers AS t ON t.id = l.tiers_id"
      " WHERE e.exercice_id = ?1 AND substr(l.compte, 1, length(?2)) = ?2"
      " AND (?3 IS NULL OR l.tiers_id = ?3)"
      " ORDER BY e.date, e.id, l.id",
      {exercice_id, compte, tiers_id}, [&](const core::db::Curseur& c) {
        LigneGrandLivre r;
        r.id = c.entier(0);
        r.l_libelle = c.texte(1);
        r.debit = c.entier(2);
        r.credit = c.entier(3);
        if (!c.nul(4)) r.lettre = std::string(c.texte(4));
        if (!c.nul(5)) r.tiers_id = c.entier(5);
        r.date = c.texte(6);
        r.piece = c.texte(7);
        r.e_libelle = c.texte(8);
        r.journal_code = c.texte(9);
        r.ecriture_id = c.entier(10);
        r.statut = c.texte(11);
        if (!c.nul(12)) r.tiers_nom = std::string(c.texte(12));
        g.solde += r.debit - r.credit;
        r.solde = g.solde;
        g.rows.push_back(std::move(r));
      });
  return g;
}

int64_t resultat_net(const Mouvements& mvts) {
  return somme_prefixes(mvts, {"7", "82", "84", "86", "88"}, "credit") -
         somme_prefixes(mvts, {"6", "81", "83", "85", "87", "89"}, "debit");
}

int64_t resultat_net(core::db::Connexion& con, int64_t exercice_id, std::string_view date_max) {
  return resultat_net(mouvements_par_compte(con, exercice_id, {}, date_max));
}

std::vector<MoisSerie> series_mensuelles(core::db::Connexion& con, const Exercice& exercice) {
  auto debut = core::utils::lire_date(exercice.date_debut);
  auto fin = core::utils::lire_date(exercice.date_fin);
  if (!debut || !fin) return {};

  std::vector<MoisSerie> series;
  std::map<std::string, size_t, std::less<>> rang;  // "AAAA-MM" -> index in series
  for (int a = debut->annee, m = debut->mois;
       a < fin->annee || (a == fin->annee && m <= fin->mois);) {
    rang.emplace(fmt::format("{:04d}-{:02d}", a, m), series.size());
    series.push_back(MoisSerie{a, m, 0, 0});
    if (++m > 12) {
      m = 1;
      ++a;
    }
  }
  // A line counts in month AAAA-MM when its entry's date lies between AAAA-MM-01 and AAAA-MM-31
  // as texts: exactly the dates "AAAA-MM-" followed by a text from "01" to "31".
  std::vector<Sommes> produits(series.size()), charges(series.size());
  _parcourir(con, exercice.id, {}, {}, {},
             [&](std::string_view compte, int64_t debit, int64_t credit, std::string_view date) {
               if (compte.empty() || (compte[0] != '6' && compte[0] != '7')) return;
               if (date.size() < 9 || date[7] != '-') return;
               const std::string_view jour = date.substr(8);
               if (jour < "01" || jour > "31") return;
               auto it = rang.find(date.substr(0, 7));
               if (it == rang.end()) return;
               Sommes& s = compte[0] == '7' ? produits[it->second] : charges[it->second];
               s.debit = _ajouter(s.debit, debit);
               s.credit = _ajouter(s.credit, credit);
             });
  for (size_t i = 0; i < series.size(); ++i) {
    series[i].produits = produits[i].credit - produits[i].debit;
    series[i].charges = charges[i].debit - charges[i].credit;
  }
  return series;
}

}  // namespace services::rirudu
