// The reading of a period's payroll for the declarations: one query for the payslips with
// their employee (and, when asked, the benefits in kind of each), one for the dependants.
#include "services/declarations/lecture.hpp"

#include <fmt/format.h>

#include "services/declarations/valeurs.hpp"

namespace services::declarations::lecture {

namespace {

using core::db::Curseur;

// Keeps the integer or real type the column was stored with. NULL and other types leave the
// default, and a real is turned into an integer only in `valeur`, where the caller supplies the
// field's name.
Nombre nombre(const Curseur& c, int i) {
  Nombre n;
  if (c.type(i) == SQLITE_INTEGER) {
    n.sorte = Nombre::Sorte::entier;
    n.entier = c.entier(i);
  } else if (c.type(i) == SQLITE_FLOAT) {
    n.sorte = Nombre::Sorte::reel;
    n.reel = c.reel(i);
  }
  return n;
}

// The text of a column as a row of the database reads it (see valeurs::texte).
std::string texte(const Curseur& c, int i) {
  switch (c.type(i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_INTEGER:
      return std::to_string(c.entier(i));
    case SQLITE_FLOAT:
      // Goes through the JSON writer, which gives a short text that reads back as the same number:
      // 2.0 becomes "2.0", where std::to_string would write "2.000000".
      return nlohmann::json(c.reel(i)).dump();
    default:
      return std::string(c.texte(i));
  }
}

// Keeps, of a payslip detail, the keys the declarations read; the whole document is still
// checked, an unreadable one is dropped whole.
bool garder_cles_lues(int profondeur, nlohmann::json::parse_event_t evenement,
                      nlohmann::json& lu) {
  // Returning false for a key drops it with its value. Only keys of the top object, at depth 1,
  // are filtered; what lies inside a kept value stays. A new key read by a declaration must be
  // added here, or it will look absent.
  if (profondeur != 1 || evenement != nlohmann::json::parse_event_t::key) return true;
  const auto& cle = lu.get_ref<const std::string&>();
  return cle == "parts" || cle == "cmu_personnes" || cle == "prime_transport" ||
         cle == "transport_impose";
}

// Three gives "?, ?, ?". The count must equal the number of months bound in `bulletins`, which
// returns early on an empty list.
std::string marques(size_t n) {
  std::string res;
  for (size_t i = 0; i < n; ++i) res += i ? ", ?" : "?";
  return res;
}

}  // namespace

// A column that was neither integer nor real counts as zero, so sums need no test for NULL.
int64_t Nombre::valeur(std::string_view quoi) const {
  switch (sorte) {
    case Sorte::entier:
      return entier;
    case Sorte::reel:
      return valeurs::entier_de(reel, quoi);
    default:
      return 0;
  }
}

std::vector<Bulletin> bulletins(core::db::Connexion& con, int annee, const std::vector<int>& mois,
                                Avec avec) {
  std::vector<Bulletin> res;
  if (mois.empty()) return res;
  // The year is bound first and the months after it, in the order of the marks in the query.
  core::db::Params params{annee};
  for (int m : mois) params.emplace_back(m);
  // A column not asked for is replaced by NULL rather than removed, so the positions read below
  // never shift. The order by name, then month, is what par_salarie relies on to find the latest
  // "parts".
  const std::string sql = fmt::format(
      "SELECT b.employe_id, b.mois, b.imposable, b.cnps_sal, b.cnps_pat, b.cmu_sal, b.cmu_pat,"
      " b.its, b.contrib_emp, b.fdfp, e.expatrie, e.nom, e.prenoms, e.matricule, e.num_cnps,"
      " e.num_cmu, e.sexe, e.date_naissance, e.date_embauche, e.date_sortie, e.poste, {}, {}"
      " FROM bulletin AS b JOIN employe AS e ON e.id = b.employe_id"
      " WHERE b.annee = ? AND b.mois IN ({}) ORDER BY e.nom, b.mois, b.id",
      avec.detail ? "b.detail" : "NULL",
      avec.avantages ? "(SELECT COALESCE(SUM(v.montant), 0) FROM paie_variable AS v"
                       " WHERE v.employe_id = b.employe_id AND v.annee = b.annee"
                       " AND v.mois = b.mois AND v.code = 'avantage_nature' AND v.montant > 0"
                       " AND v.imposable = 1)"
                     : "NULL",
      marques(mois.size()));
  con.parcourir(sql, params, [&](const Curseur& c) {
    Bulletin b;
    b.employe_id = c.entier(0);
    b.mois = static_cast<int>(c.entier(1));
    // These arrays follow the SELECT list: columns 2 to 10 are numbers, 11 to 20 texts, 21 the
    // detail and 22 the benefits. A column added or moved in the query must be moved here too.
    Nombre* nombres[] = {&b.imposable, &b.cnps_sal, &b.cnps_pat,    &b.cmu_sal, &b.cmu_pat,
                         &b.its,       &b.contrib_emp, &b.fdfp, &b.expatrie};
    int i = 2;
    for (Nombre* n : nombres) *n = nombre(c, i++);
    std::string* textes[] = {&b.nom,          &b.prenoms,        &b.matricule,
                             &b.num_cnps,     &b.num_cmu,        &b.sexe,
                             &b.date_naissance, &b.date_embauche, &b.date_sortie,
                             &b.poste};
    for (std::string* t : textes) *t = texte(c, i++);
    const std::string detail = texte(c, i++);
    if (!detail.empty()) {
      auto doc = nlohmann::json::parse(detail, garder_cles_lues, false);
      if (doc.is_object()) b.detail = std::move(doc);
    }
    // The declarations call `value` on the detail, which throws on anything but an object, so a
    // missing or unreadable one becomes an empty object.
    if (!b.detail.is_object()) b.detail = nlohmann::json::object();
    b.avantages = nombre(c, i);
    res.push_back(std::move(b));
  });
  return res;
}

// The result points into the vector passed in, which must outlive it and must not be resized
// meanwhile.
Selection tous(const std::vector<Bulletin>& tous) {
  Selection res;
  res.reserve(tous.size());
  for (const auto& b : tous) res.push_back(&b);
  return res;
}

Selection du_mois(const std::vector<Bulletin>& tous, int mois) {
  Selection res;
  for (const auto& b : tous)
    if (b.mois == mois) res.push_back(&b);
  return res;
}

// Limited to employees with a payslip in that month. An employee without dependants has no entry
// at all, so callers use `find`.
AyantsDroit ayants_droit(core::db::Connexion& con, int annee, int mois) {
  AyantsDroit res;
  for (auto& r : con.lignes("SELECT employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps,"
                            " num_cmu FROM ayant_droit WHERE employe_id IN"
                            " (SELECT employe_id FROM bulletin WHERE annee = ? AND mois = ?)"
                            " ORDER BY employe_id, type, date_naissance, id",
                            {annee, mois})) {
    // The id must be read before the row is moved into the map.
    const int64_t id = valeurs::entier(r, "employe_id");
    res[id].push_back(std::move(r));
  }
  return res;
}

}  // namespace services::declarations::lecture
