// The reading side of the ledger: movements per account, trial balance, general ledger, net
// result and monthly series.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/utils.hpp"
#include "services/rirudu.hpp"
#include "services/rirudu/lecture_annee.hpp"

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

struct Sommes {
  int64_t debit = 0;
  int64_t credit = 0;
  void ajouter(int64_t d, int64_t c) {
    debit = somme_saturee(debit, d);
    credit = somme_saturee(credit, c);
  }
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

}  // namespace

bool commence_par_un(std::string_view numero, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (numero.starts_with(p)) return true;
  return false;
}

int64_t somme_prefixes(const Mouvements& mvts, const std::vector<std::string>& prefixes,
                       std::string_view sens) {
  const bool au_credit = sens == "credit";
  int64_t total = 0;
  for (const auto& [numero, m] : mvts)
    if (commence_par_un(numero, prefixes))
      total = somme_saturee(total, au_credit ? difference_saturee(m.credit, m.debit)
                                             : difference_saturee(m.debit, m.credit));
  return total;
}

Balance balance(core::db::Connexion& con, int64_t exercice_id, std::optional<int64_t> classe) {
  const std::string filtre = classe && *classe != 0 ? std::to_string(*classe) : "";
  Balance b;
  for (const auto& [numero, m] : mouvements_par_compte(con, exercice_id)) {
    if (!numero.starts_with(filtre)) continue;
    const int64_t solde = difference_saturee(m.debit, m.credit);
    LigneBalance l{numero,
                   m.intitule,
                   m.debit,
                   m.credit,
                   solde >= 0 ? solde : 0,
                   solde < 0 ? difference_saturee(0, solde) : 0};
    b.tot.debit = somme_saturee(b.tot.debit, l.debit);
    b.tot.credit = somme_saturee(b.tot.credit, l.credit);
    b.tot.sd = somme_saturee(b.tot.sd, l.sd);
    b.tot.sc = somme_saturee(b.tot.sc, l.sc);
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

int64_t resultat_net(const Mouvements& mvts) {
  return difference_saturee(somme_prefixes(mvts, {"7", "82", "84", "86", "88"}, "credit"),
                            somme_prefixes(mvts, {"6", "81", "83", "85", "87", "89"}, "debit"));
}

int64_t resultat_net(core::db::Connexion& con, int64_t exercice_id, std::string_view date_max) {
  return resultat_net(mouvements_par_compte(con, exercice_id, {}, date_max));
}

// ---- Sums that cannot overflow ----

int64_t somme_saturee(int64_t a, int64_t b) {
  int64_t s = 0;
  if (!__builtin_add_overflow(a, b, &s)) return s;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t difference_saturee(int64_t a, int64_t b) {
  int64_t s = 0;
  if (!__builtin_sub_overflow(a, b, &s)) return s;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

bool est_sature(int64_t v) {
  return v == std::numeric_limits<int64_t>::max() || v == std::numeric_limits<int64_t>::min();
}

// ---- Movements and monthly series ----

namespace {

// Debit and credit totals per account of the lines read, titled from the chart at the end.
class ParCompte {
 public:
  void ajouter(std::string_view compte, int64_t debit, int64_t credit) {
    if (sommes_.empty() || compte != dernier_) {
      courant_ = sommes_.find(compte);
      if (courant_ == sommes_.end())
        courant_ = sommes_.emplace(std::string(compte), Sommes{}).first;
      dernier_ = courant_->first;
    }
    courant_->second.ajouter(debit, credit);
  }
  // As with a join on the chart, a line whose account is not in the chart is left out.
  Mouvements titrer(core::db::Connexion& con, const std::vector<std::string>& prefixes) const {
    Mouvements mvts;
    con.parcourir("SELECT numero, intitule FROM compte", {}, [&](const core::db::Curseur& c) {
      auto it = sommes_.find(c.texte(0));
      if (it == sommes_.end()) return;
      if (!prefixes.empty() && !commence_par_un(it->first, prefixes)) return;
      mvts.emplace(it->first,
                   Mouvement{std::string(c.texte(1)), it->second.debit, it->second.credit});
    });
    return mvts;
  }

 private:
  std::map<std::string, Sommes, std::less<>> sommes_;
  std::map<std::string, Sommes, std::less<>>::iterator courant_;
  std::string_view dernier_;  // the key of courant_ (lines of one account often follow)
};

// Income (7) and expenses (6) of each calendar month of a fiscal year.
class ParMois {
 public:
  explicit ParMois(const Exercice& exercice) {
    const auto debut = core::utils::lire_date(exercice.date_debut);
    const auto fin = core::utils::lire_date(exercice.date_fin);
    if (!debut || !fin) return;
    for (int a = debut->annee, m = debut->mois;
         a < fin->annee || (a == fin->annee && m <= fin->mois);) {
      rang_.emplace(fmt::format("{:04d}-{:02d}", a, m), series_.size());
      series_.push_back(MoisSerie{a, m, 0, 0});
      if (++m > 12) {
        m = 1;
        ++a;
      }
    }
    produits_.resize(series_.size());
    charges_.resize(series_.size());
  }
  // A line counts in month AAAA-MM when its entry's date lies between AAAA-MM-01 and
  // AAAA-MM-31 as texts: exactly the dates "AAAA-MM-" followed by a text from "01" to "31".
  void ajouter(std::string_view compte, int64_t debit, int64_t credit, std::string_view date) {
    if (compte.empty() || (compte[0] != '6' && compte[0] != '7')) return;
    if (date.size() < 9 || date[7] != '-') return;
    const std::string_view jour = date.substr(8);
    if (jour < "01" || jour > "31") return;
    auto it = rang_.find(date.substr(0, 7));
    if (it == rang_.end()) return;
    (compte[0] == '7' ? produits_ : charges_)[it->second].ajouter(debit, credit);
  }
  std::vector<MoisSerie> series() const {
    std::vector<MoisSerie> s = series_;
    for (size_t i = 0; i < s.size(); ++i) {
      s[i].produits = difference_saturee(produits_[i].credit, produits_[i].debit);
      s[i].charges = difference_saturee(charges_[i].debit, charges_[i].credit);
    }
    return s;
  }

 private:
  std::vector<MoisSerie> series_;
  std::map<std::string, size_t, std::less<>> rang_;  // "AAAA-MM" -> index in series_
  std::vector<Sommes> produits_, charges_;
};

}  // namespace

Mouvements mouvements_par_compte(core::db::Connexion& con, int64_t exercice_id,
                                 std::string_view date_min, std::string_view date_max,
                                 const std::vector<std::string>& prefixes,
                                 std::string_view statut) {
  ParCompte comptes;
  _parcourir(con, exercice_id, date_min, date_max, statut,
             [&](std::string_view compte, int64_t debit, int64_t credit, std::string_view) {
               comptes.ajouter(compte, debit, credit);
             });
  return comptes.titrer(con, prefixes);
}

std::vector<MoisSerie> series_mensuelles(core::db::Connexion& con, const Exercice& exercice) {
  ParMois mois(exercice);
  _parcourir(con, exercice.id, {}, {}, {},
             [&](std::string_view compte, int64_t debit, int64_t credit, std::string_view date) {
               mois.ajouter(compte, debit, credit, date);
             });
  return mois.series();
}

Mouvements _mouvements_et_series(core::db::Connexion& con, const Exercice& exercice,
                                 std::vector<MoisSerie>& series) {
  ParCompte comptes;
  ParMois mois(exercice);
  _parcourir(con, exercice.id, {}, {}, {},
             [&](std::string_view compte, int64_t debit, int64_t credit, std::string_view date) {
               comptes.ajouter(compte, debit, credit);
               mois.ajouter(compte, debit, credit, date);
             });
  series = mois.series();
  return comptes.titrer(con, {});
}

// ---- General ledger ----

namespace {

// The lines of the year on the accounts beginning with ?2 (substr rather than LIKE: the prefix
// comes from a query and "%" or "_" must match themselves), of the third party ?3 when not
// null, up to the date ?4 when not empty, in ledger order. The lines before the start date of
// a range are read too: they make the balance brought forward.
//
// Two ways to the same lines. A selection holding a good part of the year (a class, 411 on a
// big file) walks the year's entries through the index on (exercice_id, date), already in
// ledger order, and their lines through idx_ligne_ecr. A smaller one reads only its own lines
// from idx_ligne_compte_mvt (account, entry, amounts, third party: the page's narrow read
// never opens the line itself), between ?2 and ?5, the first text after every number
// beginning with ?2, each entry looked up by its id, and sorts them: an account of 40 lines
// costs its 40 lines, not the year.
constexpr std::string_view GL_COLONNES =
    "SELECT l.id, l.libelle, l.debit, l.credit, l.lettre, l.tiers_id, e.date, e.piece,"
    " e.libelle, e.journal_code, e.id, e.statut, t.nom, l.compte";
// What the running balance needs, at the columns where GL_COLONNES has them: line id 0,
// debit 2, credit 3, date 6.
constexpr std::string_view GL_COLONNES_ETROITES =
    "SELECT l.id, NULL, l.debit, l.credit, NULL, NULL, e.date";
constexpr std::string_view GL_PAR_ANNEE =
    " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id";
constexpr std::string_view GL_PAR_COMPTES =
    " FROM ligne AS l CROSS JOIN ecriture AS e ON e.id = l.ecriture_id";
constexpr std::string_view GL_TIERS = " LEFT JOIN tiers AS t ON t.id = l.tiers_id";
constexpr std::string_view GL_FILTRE =
    " WHERE e.exercice_id = ?1 AND substr(l.compte, 1, length(?2)) = ?2"
    " AND (?3 IS NULL OR l.tiers_id = ?3) AND (?4 = '' OR e.date <= ?4)";
constexpr std::string_view GL_PLAGE = " AND l.compte >= ?2 AND l.compte < ?5";
constexpr std::string_view GL_ORDRE = " ORDER BY e.date, e.id, l.id";

std::string _sql_grand_livre(bool etroit, bool par_comptes) {
  std::string sql(etroit ? GL_COLONNES_ETROITES : GL_COLONNES);
  sql += par_comptes ? GL_PAR_COMPTES : GL_PAR_ANNEE;
  if (!etroit) sql += GL_TIERS;
  sql += GL_FILTRE;
  if (par_comptes) sql += GL_PLAGE;
  sql += GL_ORDRE;
  return sql;
}

// The first text greater than every text beginning with `prefixe` (texts compare byte by
// byte), or the empty text when there is none (an empty prefix, or one of 0xFF bytes only).
std::string _apres_prefixe(std::string_view prefixe) {
  std::string borne(prefixe);
  while (!borne.empty() && static_cast<unsigned char>(borne.back()) == 0xFF) borne.pop_back();
  if (!borne.empty())
    borne.back() = static_cast<char>(static_cast<unsigned char>(borne.back()) + 1);
  return borne;
}

// The read of a selection: its statement and its parameters.
struct LectureChoisie {
  std::string sql;
  core::db::Params params;
  bool par_comptes = false;
  std::string borne;          // see _apres_prefixe
  bool avec_l_annee = false;  // a page by accounts reads the year's entries once
};

// Above this share of the file's lines (measured on the 100 000-entry year: 411, 22 % of the
// lines, reads in 40 % of the year's time by its accounts; class 4, half of them, in 110 %),
// the walk of the year is the cheaper way.
constexpr int64_t PART_MAX_PAR_COMPTES = 4;  // one line in 4
// Below a tenth of the file's lines, looking up each line's entry costs less than reading the
// year's entries once. Measured on the 100 000-entry year: the year's entries read in about
// 7 ms; a line costs about 0.28 us with its lookup, 0.08 us without; even at about 34 000
// lines, a ninth of the file.
constexpr int64_t PART_UNE_A_UNE = 10;  // one line in 10

// A page read by accounts holds its selection's places in memory (about 64 bytes a line).
constexpr int64_t LIGNES_MAX_PAR_COMPTES = 250'000;

LectureChoisie _lecture(core::db::Connexion& con, int64_t exercice_id,
                        const SelectionGrandLivre& sel, bool etroit, LectureGrandLivre voulue) {
  const std::string borne = _apres_prefixe(sel.compte);
  bool par_comptes = !borne.empty() && voulue != LectureGrandLivre::par_annee;
  bool avec_l_annee = voulue == LectureGrandLivre::par_comptes_et_annee;
  if (par_comptes && voulue == LectureGrandLivre::choisie) {
    // The lines of every year on these accounts, counted in the index up to the share
    // beyond which the year is walked; max(id) stands for the number of lines of the file.
    const auto dernier = con.valeur("SELECT max(id) FROM ligne");
    const int64_t seuil =
        std::min(LIGNES_MAX_PAR_COMPTES,
                 dernier.is_number_integer() ? dernier.get<int64_t>() / PART_MAX_PAR_COMPTES : 0);
    const auto n = con.valeur(
        "SELECT count(*) FROM (SELECT 1 FROM ligne WHERE compte >= ?1 AND compte < ?2"
        " AND (?3 IS NULL OR tiers_id = ?3) LIMIT ?4)",
        {sel.compte, borne, sel.tiers_id, seuil + 1});
    par_comptes = n.is_number_integer() && n.get<int64_t>() <= seuil;
    avec_l_annee = par_comptes && dernier.is_number_integer() &&
                   n.get<int64_t>() > dernier.get<int64_t>() / PART_UNE_A_UNE;
  }
  LectureChoisie l{_sql_grand_livre(etroit, par_comptes),
                   {exercice_id, sel.compte, sel.tiers_id, sel.date_max},
                   par_comptes,
                   borne,
                   avec_l_annee};
  if (par_comptes) l.params.emplace_back(borne);
  return l;
}

// The lines of the ids of the JSON array ?1, with the columns of GL_COLONNES.
constexpr std::string_view SQL_LIGNES =
    "SELECT l.id, l.libelle, l.debit, l.credit, l.lettre, l.tiers_id, e.date, e.piece,"
    " e.libelle, e.journal_code, e.id, e.statut, t.nom, l.compte"
    " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id"
    " LEFT JOIN tiers AS t ON t.id = l.tiers_id"
    " WHERE l.id IN (SELECT value FROM json_each(?1))";

LigneGrandLivre _ligne_grand_livre(const core::db::Curseur& c) {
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
  return r;
}

// Walks the lines that `source(f)` gives in ledger order, as f(debit, credit, date, ligne):
// those dated before the start date make the balance brought forward, then
// `dans(ligne, rang, solde_avant)` is called for each line of the selection (rang from 0,
// solde_avant the running balance above it). Returns the figures of the selection.
template <class Source, class Dans>
ResumeGrandLivre _cumuler(const SelectionGrandLivre& sel, Source&& source, Dans&& dans) {
  ResumeGrandLivre r;
  int64_t solde = 0;
  source([&](int64_t debit, int64_t credit, std::string_view date, const auto& ligne) {
    const int64_t mouvement = difference_saturee(debit, credit);
    if (!sel.date_min.empty() && date < sel.date_min) {
      r.a_nouveau = somme_saturee(r.a_nouveau, mouvement);
      solde = r.a_nouveau;
      return;
    }
    dans(ligne, r.nb_lignes, solde);
    solde = somme_saturee(solde, mouvement);
    ++r.nb_lignes;
    r.total_debit = somme_saturee(r.total_debit, debit);
    r.total_credit = somme_saturee(r.total_credit, credit);
  });
  r.solde = somme_saturee(r.a_nouveau, difference_saturee(r.total_debit, r.total_credit));
  return r;
}

// The same walk over the rows of a statement in ledger order; `dans` receives the cursor.
template <class Dans>
ResumeGrandLivre _lire_grand_livre(core::db::Connexion& con, const LectureChoisie& lecture,
                                   const SelectionGrandLivre& sel, Dans&& dans) {
  return _cumuler(
      sel,
      [&](auto&& f) {
        con.parcourir(lecture.sql, lecture.params, [&](const core::db::Curseur& c) {
          f(c.entier(2), c.entier(3), c.texte(6), c);
        });
      },
      dans);
}

// One line of a selection read by its accounts: its place in the ledger (its entry's date as
// the rank of that date among the dates read) and its amounts.
struct Cle {
  uint32_t rang = 0;
  int64_t ecriture_id = 0;
  int64_t id = 0;
  int64_t debit = 0;
  int64_t credit = 0;
  bool operator<(const Cle& o) const {
    return std::tie(rang, ecriture_id, id) < std::tie(o.rang, o.ecriture_id, o.id);
  }
};

// The lines of a selection in ledger order, with the dates their ranks stand for.
struct Cles {
  std::vector<std::string> dates;  // in increasing order
  std::vector<Cle> lignes;
};

// Each line's entry looked up by its id: the way for a selection of a few thousand lines.
Cles _cles_une_a_une(core::db::Connexion& con, const LectureChoisie& lecture) {
  std::string sql = "SELECT l.id, e.id, l.debit, l.credit, e.date";
  sql += GL_PAR_COMPTES;
  sql += GL_FILTRE;
  sql += GL_PLAGE;
  Cles cles;
  std::map<std::string, uint32_t, std::less<>> rangs;
  std::vector<std::string_view> dates_lues;  // keys of rangs, one per line
  con.parcourir(sql, lecture.params, [&](const core::db::Curseur& c) {
    auto it = rangs.find(c.texte(4));
    if (it == rangs.end()) it = rangs.emplace(std::string(c.texte(4)), 0).first;
    dates_lues.push_back(it->first);
    cles.lignes.push_back({0, c.entier(1), c.entier(0), c.entier(2), c.entier(3)});
  });
  for (auto& [date, rang] : rangs) {
    rang = static_cast<uint32_t>(cles.dates.size());
    cles.dates.push_back(date);
  }
  for (size_t i = 0; i < cles.lignes.size(); ++i)
    cles.lignes[i].rang = rangs.find(dates_lues[i])->second;
  return cles;
}

// The year's entries read once from the index on (exercice_id, date), in date order, then the
// lines from the index by account alone: the way for a big selection, with no lookup per line.
Cles _cles_avec_l_annee(core::db::Connexion& con, int64_t exercice_id,
                        const SelectionGrandLivre& sel, const std::string& borne) {
  Cles cles;
  std::vector<std::pair<int64_t, uint32_t>> ecritures;  // id, rank of its date + 1
  con.parcourir(
      "SELECT id, date FROM ecriture WHERE exercice_id = ?1 AND (?2 = '' OR date <= ?2)"
      " ORDER BY date",
      {exercice_id, sel.date_max}, [&](const core::db::Curseur& c) {
        if (cles.dates.empty() || c.texte(1) != cles.dates.back())
          cles.dates.emplace_back(c.texte(1));
        ecritures.emplace_back(c.entier(0), static_cast<uint32_t>(cles.dates.size()));
      });
  if (ecritures.empty()) return cles;
  // The rank of an entry's date by its id: a table over the ids' span when it is dense enough
  // (the usual case: a year's entries are written mostly in a row), else a search.
  int64_t bas = ecritures.front().first, haut = bas;
  for (const auto& [id, r] : ecritures) {
    bas = std::min(bas, id);
    haut = std::max(haut, id);
  }
  const uint64_t etendue = static_cast<uint64_t>(haut) - static_cast<uint64_t>(bas) + 1;
  std::vector<uint32_t> table;
  if (etendue <= 4 * ecritures.size() + 1024) {
    table.assign(etendue, 0);
    for (const auto& [id, r] : ecritures) table[static_cast<size_t>(id - bas)] = r;
  } else {
    std::sort(ecritures.begin(), ecritures.end());
  }
  const auto rang_de = [&](int64_t id) -> uint32_t {
    if (id < bas || id > haut) return 0;
    if (!table.empty()) return table[static_cast<size_t>(id - bas)];
    auto it =
        std::lower_bound(ecritures.begin(), ecritures.end(), std::pair<int64_t, uint32_t>(id, 0));
    return it != ecritures.end() && it->first == id ? it->second : 0;
  };
  con.parcourir(
      "SELECT id, ecriture_id, debit, credit FROM ligne WHERE compte >= ?1 AND compte < ?2"
      " AND substr(compte, 1, length(?1)) = ?1 AND (?3 IS NULL OR tiers_id = ?3)",
      {sel.compte, borne, sel.tiers_id}, [&](const core::db::Curseur& c) {
        const uint32_t r = rang_de(c.entier(1));
        if (r != 0)
          cles.lignes.push_back({r - 1, c.entier(1), c.entier(0), c.entier(2), c.entier(3)});
      });
  return cles;
}

// Ledger order: by date, entry, line. The lines come from the index by account, in the order
// (account, entry, line): a stable counting sort on the date's rank leaves each day's lines in
// that order, which is already the right one when one account holds them; a day whose lines
// come from several accounts is sorted again. Sorted here rather than by SQLite, whose sorter
// writes a selection of tens of thousands of lines to a temporary file.
void _ordonner(Cles& cles) {
  std::vector<size_t> place(cles.dates.size() + 1, 0);
  for (const Cle& k : cles.lignes) ++place[k.rang + 1];
  for (size_t r = 1; r < place.size(); ++r) place[r] += place[r - 1];
  const std::vector<size_t> debuts = place;
  std::vector<Cle> triees(cles.lignes.size());
  for (const Cle& k : cles.lignes) triees[place[k.rang]++] = k;
  for (size_t r = 0; r + 1 < debuts.size(); ++r) {
    const auto debut = triees.begin() + static_cast<std::ptrdiff_t>(debuts[r]);
    const auto fin = triees.begin() + static_cast<std::ptrdiff_t>(debuts[r + 1]);
    if (!std::is_sorted(debut, fin)) std::sort(debut, fin);
  }
  cles.lignes = std::move(triees);
}

// The lines of a selection read by its accounts, in ledger order.
Cles _cles(core::db::Connexion& con, int64_t exercice_id, const SelectionGrandLivre& sel,
           const LectureChoisie& lecture) {
  Cles cles = lecture.avec_l_annee ? _cles_avec_l_annee(con, exercice_id, sel, lecture.borne)
                                   : _cles_une_a_une(con, lecture);
  _ordonner(cles);
  return cles;
}

// The rows of the page's lines `fenetre` (line id, balance above it), in that order.
void _remplir_page(core::db::Connexion& con, PageGrandLivre& p,
                   const std::vector<std::pair<int64_t, int64_t>>& fenetre) {
  p.report = fenetre.empty() ? p.resume.a_nouveau : fenetre.front().second;
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& [id, solde] : fenetre) ids.push_back(id);
  std::map<int64_t, LigneGrandLivre> lignes;
  con.parcourir(SQL_LIGNES, {ids.dump()}, [&](const core::db::Curseur& c) {
    lignes.emplace(c.entier(0), _ligne_grand_livre(c));
  });
  for (const auto& [id, solde_avant] : fenetre) {
    auto it = lignes.find(id);
    if (it == lignes.end()) continue;  // removed between the two reads
    LigneGrandLivre& row = it->second;
    row.solde = somme_saturee(solde_avant, difference_saturee(row.debit, row.credit));
    p.rows.push_back(std::move(row));
  }
}

// The sums of a selection's lines in one month (somme_compte_mois, its accounts added up).
struct SommeMois {
  std::string mois;  // the first 7 characters of the dates
  int64_t debit = 0, credit = 0, lignes = 0;
};

// A page by months reads its months whole while they hold at most this many times the
// selection's lines.
constexpr int64_t PART_MOIS_LUS = 2;

// Below this bound of |debit| + |credit| over the whole selection, no partial sum of its lines,
// in any order, can reach the 64-bit limits: the capped sums of the lines are the exact ones.
constexpr int64_t AMPLEUR_MAX = int64_t{1} << 62;

// The selection's months, in order, when the sums give its figures exactly.
std::optional<std::vector<SommeMois>> _sommes_par_mois(core::db::Connexion& con,
                                                       int64_t exercice_id,
                                                       const SelectionGrandLivre& sel,
                                                       const std::string& borne) {
  std::vector<SommeMois> mois;
  bool exactes = true;
  int64_t ampleur = 0;
  try {
    con.parcourir(
        "SELECT mois, debit, credit, ampleur, lignes, typeof(debit) = 'integer' AND "
        "typeof(credit) = 'integer' AND typeof(ampleur) = 'integer' AND typeof(lignes) = "
        "'integer' FROM somme_compte_mois WHERE exercice_id = ?1 AND compte >= ?2 AND "
        "compte < ?3 AND substr(compte, 1, length(?2)) = ?2 ORDER BY mois",
        {exercice_id, sel.compte, borne}, [&](const core::db::Curseur& c) {
          if (!exactes) return;
          const int64_t a = c.entier(3), n = c.entier(4);
          if (c.entier(5) == 0 || a < 0 || n < 0 || __builtin_add_overflow(ampleur, a, &ampleur) ||
              ampleur >= AMPLEUR_MAX) {
            exactes = false;
            return;
          }
          if (mois.empty() || mois.back().mois != c.texte(0))
            mois.push_back({std::string(c.texte(0)), 0, 0, 0});
          mois.back().debit += c.entier(1);
          mois.back().credit += c.entier(2);
          mois.back().lignes += n;
        });
  } catch (const core::db::ErreurBase&) {
    return std::nullopt;  // a file without the sums
  }
  if (!exactes) return std::nullopt;
  return mois;
}

// A page of a selection without third party nor dates: the figures from the sums by month,
// then the lines of the months the page falls in. Nothing when the sums cannot give them, or
// when the lines read disagree with the sums of their months; nor, unless `forcee`, when the
// months hold too many lines for the selection (PART_MOIS_LUS).
std::optional<PageGrandLivre> _page_par_mois(core::db::Connexion& con, int64_t exercice_id,
                                             const SelectionGrandLivre& sel, int64_t page,
                                             int64_t par_page, bool forcee) {
  const std::string borne = _apres_prefixe(sel.compte);
  if (sel.tiers_id || !sel.date_min.empty() || !sel.date_max.empty() || borne.empty())
    return std::nullopt;
  const auto mois = _sommes_par_mois(con, exercice_id, sel, borne);
  if (!mois) return std::nullopt;
  PageGrandLivre p;
  for (const auto& m : *mois) {
    p.resume.nb_lignes += m.lignes;
    p.resume.total_debit += m.debit;
    p.resume.total_credit += m.credit;
  }
  p.resume.solde = p.resume.total_debit - p.resume.total_credit;
  p.nb_pages = p.resume.nb_lignes == 0 ? 1 : (p.resume.nb_lignes + par_page - 1) / par_page;
  p.page = std::clamp<int64_t>(page, 1, p.nb_pages);
  const int64_t premier = (p.page - 1) * par_page;
  const int64_t dernier = std::min(premier + par_page, p.resume.nb_lignes);  // excluded
  std::vector<std::pair<int64_t, int64_t>> fenetre;
  if (premier < dernier) {
    // The months holding the page's lines: from `debut` to `fin` included.
    size_t debut = 0;
    int64_t rang = 0, solde = 0;
    while (rang + (*mois)[debut].lignes <= premier) {
      rang += (*mois)[debut].lignes;
      solde += (*mois)[debut].debit - (*mois)[debut].credit;
      ++debut;
    }
    size_t fin = debut;
    int64_t lignes = (*mois)[fin].lignes, debit = (*mois)[fin].debit, credit = (*mois)[fin].credit;
    while (rang + lignes < dernier) {
      ++fin;
      lignes += (*mois)[fin].lignes;
      debit += (*mois)[fin].debit;
      credit += (*mois)[fin].credit;
    }
    const std::string apres = _apres_prefixe((*mois)[fin].mois);
    if (apres.empty()) return std::nullopt;
    // The months are read whole, every line of their entries: worth it while they hold fewer
    // lines than a few times the selection (a page of 411 reads one month of the year; an
    // account of 40 lines spread over the year reads its own lines by account instead).
    if (!forcee) {
      const auto lues = con.valeur(
          "SELECT total(lignes) FROM somme_compte_mois WHERE exercice_id = ?1 AND mois >= ?2 "
          "AND mois < ?3",
          {exercice_id, (*mois)[debut].mois, apres});
      if (!lues.is_number() ||
          lues.get<double>() > static_cast<double>(PART_MOIS_LUS * p.resume.nb_lignes))
        return std::nullopt;
    }
    std::string sql = "SELECT l.id, e.id, l.debit, l.credit";
    sql += GL_PAR_ANNEE;
    sql +=
        " WHERE e.exercice_id = ?1 AND e.date >= ?2 AND e.date < ?3 AND l.compte >= ?4 AND"
        " l.compte < ?5 AND substr(l.compte, 1, length(?4)) = ?4";
    sql += GL_ORDRE;
    int64_t lus = 0, lus_debit = 0, lus_credit = 0;
    bool bornes = true;
    con.parcourir(sql, {exercice_id, (*mois)[debut].mois, apres, sel.compte, borne},
                  [&](const core::db::Curseur& c) {
                    const int64_t d = c.entier(2), k = c.entier(3);
                    // Each line is within the bound of the sums it was counted in; a line
                    // beyond it means the sums do not hold these lines.
                    bornes = bornes && d > -AMPLEUR_MAX && d < AMPLEUR_MAX && k > -AMPLEUR_MAX &&
                             k < AMPLEUR_MAX;
                    if (!bornes) return;
                    const int64_t r = rang + lus;
                    if (r >= premier && r < dernier) fenetre.emplace_back(c.entier(0), solde);
                    solde += d - k;
                    ++lus;
                    lus_debit += d;
                    lus_credit += k;
                  });
    if (!bornes || lus != lignes || lus_debit != debit || lus_credit != credit) return std::nullopt;
  }
  _remplir_page(con, p, fenetre);
  return p;
}

}  // namespace

ResumeGrandLivre parcourir_grand_livre(
    core::db::Connexion& con, int64_t exercice_id, const SelectionGrandLivre& sel,
    const std::function<void(int64_t a_nouveau)>& ouvrir,
    const std::function<void(const LigneGrandLivre& row, std::string_view compte)>& ligne,
    LectureGrandLivre lecture) {
  bool ouvert = false;
  auto r = _lire_grand_livre(con, _lecture(con, exercice_id, sel, false, lecture), sel,
                             [&](const core::db::Curseur& c, int64_t, int64_t solde_avant) {
                               if (!ouvert) {
                                 ouvrir(solde_avant);
                                 ouvert = true;
                               }
                               LigneGrandLivre row = _ligne_grand_livre(c);
                               row.solde = somme_saturee(solde_avant,
                                                         difference_saturee(row.debit, row.credit));
                               ligne(row, c.texte(13));
                             });
  if (!ouvert) ouvrir(r.a_nouveau);
  return r;
}

PageGrandLivre page_grand_livre(core::db::Connexion& con, int64_t exercice_id,
                                const SelectionGrandLivre& sel, int64_t page, int64_t par_page,
                                LectureGrandLivre lecture) {
  if (par_page < 1) par_page = LIGNES_PAR_PAGE;
  if (lecture == LectureGrandLivre::choisie || lecture == LectureGrandLivre::par_mois) {
    if (auto p = _page_par_mois(con, exercice_id, sel, page, par_page,
                                lecture == LectureGrandLivre::par_mois))
      return std::move(*p);
    lecture = LectureGrandLivre::choisie;
  }
  const LectureChoisie choisie = _lecture(con, exercice_id, sel, true, lecture);
  const Cles cles = choisie.par_comptes ? _cles(con, exercice_id, sel, choisie) : Cles{};
  for (;;) {
    PageGrandLivre p;
    p.page = std::clamp<int64_t>(page, 1, std::numeric_limits<int64_t>::max() / par_page);
    const int64_t premier = (p.page - 1) * par_page;
    std::vector<std::pair<int64_t, int64_t>> fenetre;  // line id, balance above it
    const auto garder = [&](int64_t id, int64_t rang, int64_t solde_avant) {
      if (rang >= premier && rang < premier + par_page) fenetre.emplace_back(id, solde_avant);
    };
    if (choisie.par_comptes) {
      p.resume = _cumuler(
          sel,
          [&](auto&& f) {
            for (const Cle& k : cles.lignes) f(k.debit, k.credit, cles.dates[k.rang], k);
          },
          [&](const Cle& k, int64_t rang, int64_t solde_avant) {
            garder(k.id, rang, solde_avant);
          });
    } else {
      p.resume = _lire_grand_livre(
          con, choisie, sel, [&](const core::db::Curseur& c, int64_t rang, int64_t solde_avant) {
            garder(c.entier(0), rang, solde_avant);
          });
    }
    p.nb_pages = p.resume.nb_lignes == 0 ? 1 : (p.resume.nb_lignes + par_page - 1) / par_page;
    if (p.page > p.nb_pages) {
      page = p.nb_pages;  // a page beyond the last: read again for the last one
      continue;
    }
    _remplir_page(con, p, fenetre);
    return p;
  }
}

GrandLivre grand_livre(core::db::Connexion& con, std::string_view compte, int64_t exercice_id,
                       std::optional<int64_t> tiers_id) {
  GrandLivre g;
  const auto r = parcourir_grand_livre(
      con, exercice_id, {std::string(compte), tiers_id, {}, {}}, [](int64_t) {},
      [&](const LigneGrandLivre& row, std::string_view) { g.rows.push_back(row); });
  g.solde = r.solde;
  return g;
}

}  // namespace services::rirudu
