// Reading one month of the HR file, and turning an HR employee into payroll values and items.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/erreurs.hpp"
#include "services/paie.hpp"
#include "services/pont_rh.hpp"
#include "services/pont_rh/valeurs.hpp"
#include "services/ponts.hpp"

namespace services::pont_rh {

using core::ErreurValidation;
using core::utils::iso;
using nlohmann::json;

namespace valeurs {

// Passes the text through code points and back, so that what follows handles the encoder's own
// output rather than the raw bytes of the HR file.
std::string utf8(std::string_view s) {
  return core::utils::encoder_utf8(core::utils::decoder_utf8(s));
}

// Text of a column without trimming; `net` adds the cleaning, for values that are compared, tested
// for emptiness or joined.
std::string txt(const Rangee& r, std::string_view col) { return utf8(ponts::texte(r, col)); }

std::string net(const Rangee& r, std::string_view col) { return ponts::nettoyer(txt(r, col)); }

// Reads an amount or a count. A missing column, a null, a blank text or a type that is neither
// number nor text gives 0, while a text that is not a number is refused. Decimals are cut toward
// zero: 1500.9 gives 1500 and -1500.9 gives -1500. `qui` only serves the error message.
int64_t entier(const Rangee& r, std::string_view col, std::string_view qui) {
  auto it = r.find(std::string(col));
  if (it == r.end() || it->is_null()) return 0;
  double v = 0;
  if (it->is_number_integer()) {
    const int64_t n = it->get<int64_t>();
    // An integer within the limits is returned without going through a double. One beyond them
    // goes on to the common check below, which refuses it.
    if (n >= -paie::MONTANT_MAX && n <= paie::MONTANT_MAX) return n;
    v = static_cast<double>(n);
  } else if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    const auto s = it->get<std::string>();
    if (ponts::nettoyer(s).empty()) return 0;
    const auto lu = paie::lire_reel(s);
    if (!lu)
      throw ErreurValidation(fmt::format(
          "Base source illisible : valeur non numérique dans la colonne {} ({})", col, qui));
    v = *lu;
  }
  // This must come before the cast: converting a NaN or a double too large for int64_t is
  // undefined behaviour in C++.
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(paie::MONTANT_MAX))
    throw ErreurValidation(fmt::format(
        "Base source illisible : valeur hors limites dans la colonne {} ({})", col, qui));
  return static_cast<int64_t>(std::trunc(v));
}

// Reads a row id in whichever form the column holds it: an integer, a whole real or a text of
// digits. Anything else gives nullopt, so the callers drop the row or find nothing for it instead
// of joining it to a wrong employee.
std::optional<int64_t> ident(const Rangee& r, std::string_view col) {
  auto it = r.find(std::string(col));
  if (it == r.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // 12.0 is taken as 12 and 12.5 is rejected. Below 1e15 a double holds each whole number
    // exactly, so the cast cannot land on a neighbouring id.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
      return static_cast<int64_t>(v);
    return std::nullopt;
  }
  if (it->is_string()) {
    const std::string s = ponts::nettoyer(it->get<std::string>());
    // Eighteen digits always fit in int64_t, so `stoll` cannot throw for overflow. Signs, decimal
    // points and inner spaces are rejected; "007" reads as 7.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

// A number is true when it is not 0, but a text is true only as one of the four words below, after
// cleaning and lower-casing: "2" as text is false, 2 as a number is true.
bool vrai(const Rangee& r, std::string_view col) {
  auto it = r.find(std::string(col));
  if (it == r.end() || it->is_null()) return false;
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) {
    const auto s = core::utils::minuscules(ponts::nettoyer(it->get<std::string>()));
    return s == "1" || s == "true" || s == "vrai" || s == "oui";
  }
  return false;
}

std::string nombre_court(double v) { return fmt::format("{}", v); }

// Rewrites 2024-03-05 as "05/03", or "05/03/2024" with `annee`. A text that is not a date comes
// back unchanged, so the message still shows what the HR file holds.
std::string jour_mois(std::string_view texte, bool annee) {
  const auto d = _d(texte);
  if (!d) return std::string(texte);
  return annee ? fmt::format("{:02d}/{:02d}/{:04d}", d->jour, d->mois, d->annee)
               : fmt::format("{:02d}/{:02d}", d->jour, d->mois);
}

}  // namespace valeurs

using namespace valeurs;

namespace {

// All of these must be present in `employe` for the file to be accepted as an HR database.
const char* const COLONNES_RECONNUES[] = {"nom",       "statut",      "prenoms",
                                          "matricule", "date_entree", "salaire_base"};
// Columns read for each employee whatever the file; `_lire_rh` appends the optional ones only when
// the table has them.
const char* const COLONNES_SALARIE =
    "id, matricule, nom, prenoms, statut, date_entree, date_sortie, poste, n_cnps, telephone, "
    "salaire_base, primes_mensuelles, avantages_nature, situation_familiale, mode_remuneration, "
    "etranger";

// Every row of the query, refused beyond `max` rows.
std::vector<Rangee> lire_borne(core::db::Connexion& con, const std::string& sql,
                               const core::db::Params& params, size_t max, std::string_view quoi) {
  // One row more than allowed is requested, which is enough to tell a full result from an overflow
  // without loading the rest: for 10000, LIMIT 10001. The query passed in must therefore not end
  // with a LIMIT of its own.
  auto rangees = ponts::_lire(con, fmt::format("{} LIMIT {}", sql, max + 1), params);
  if (rangees.size() > max)
    throw ErreurValidation(
        fmt::format("Base source illisible : plus de {} lignes dans la table {}", max, quoi));
  return rangees;
}

// Base days for daily deductions from the HR parameter; 26 when missing, unreadable or not
// above 0.
int64_t base_jour(core::db::Connexion& src) {
  const auto cols = ponts::_colonnes(src, "parametre");  // empty without the table
  if (!cols.count("cle") || !cols.count("valeur")) return 26;
  const auto r =
      ponts::_lire(src, "SELECT valeur FROM parametre WHERE cle = 'base_jour_ouvrable' LIMIT 1");
  if (r.empty()) return 26;
  const auto x = paie::lire_reel(txt(r.front(), "valeur"));
  // The upper bound is 366, and decimals are then cut: "25.5" gives 25, while "0.5" and "400" both
  // fall back to 26. The result is never 0, which matters because it is used as a divisor.
  if (!x || *x < 1 || *x > 366) return 26;
  return static_cast<int64_t>(std::trunc(*x));
}

// Names the employee in error messages: the HR number, or the surname when there is no number.
std::string qui(const Rangee& s) {
  const std::string m = net(s, "matricule");
  return "salarié " + (m.empty() ? net(s, "nom") : m);
}

Date plus_tard(const Date& a, const Date& b) { return a < b ? b : a; }
Date plus_tot(const Date& a, const Date& b) { return a < b ? a : b; }

// A row's period [debut, fin] clipped to the month; nullopt when a date is unreadable.
std::optional<std::pair<Date, Date>> periode_du_mois(const Rangee& r, std::string_view debut,
                                                     std::string_view fin, const Instantane& rh) {
  const auto d1 = _d(txt(r, debut));
  const auto d2 = _d(txt(r, fin));
  if (!d1 || !d2) return std::nullopt;
  // An absence from 28 March to 3 April gives 1 to 3 April when April is read. The pair comes out
  // reversed when the row ends before it starts, so callers must compare the two dates before
  // counting days.
  return std::pair{plus_tard(*d1, rh.premier), plus_tot(*d2, rh.dernier)};
}

// The severance items of a termination computation: "label amount F" joined by " ; ".
std::string indemnites(const std::string& calcul) {
  // An oversized, malformed or unexpected computation gives an empty text and not an error, so one
  // bad termination does not stop the month; `_variables` then writes "aucune".
  if (calcul.size() > CALCUL_JSON_MAX) return "";
  // With `false` as third argument the parser does not throw; a syntax error yields a discarded
  // value, tested just below.
  const json doc = json::parse(calcul, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("lignes") ||
      !doc["lignes"].is_array())
    return "";
  std::string detail;
  for (const auto& l : doc["lignes"]) {
    if (!l.is_object()) continue;
    // A line without `due` counts as due. When the key is there, false, 0, an empty text, null or
    // an empty list or object leaves the line out.
    if (l.contains("due")) {
      const auto& d = l["due"];
      const bool due = d.is_boolean()  ? d.get<bool>()
                       : d.is_number() ? d.get<double>() != 0
                       : d.is_string() ? !d.get<std::string>().empty()
                                       : !d.is_null() && !d.empty();
      if (!due) continue;
    }
    if (!l.contains("montant")) continue;
    const auto& m = l["montant"];
    double v = 0;
    if (m.is_number()) {
      v = m.get<double>();
    } else if (m.is_string()) {
      const auto lu = paie::lire_reel(m.get<std::string>());
      if (!lu) continue;  // empty, or not a number
      v = *lu;
    } else {
      continue;
    }
    // Bounds the value before the cast to an integer, as in `entier`, but here the line is skipped
    // instead of refusing the file.
    if (!std::isfinite(v) || std::fabs(v) > 1e15) continue;
    const int64_t montant = static_cast<int64_t>(std::trunc(v));
    // Tested after the decimals are cut, so an amount of 0.4 is left out as well.
    if (montant == 0) continue;
    const std::string code =
        l.contains("code") && l["code"].is_string() ? l["code"].get<std::string>() : "";
    std::string libelle;
    // The label is chosen in this order: the known label of the code, the line's own label, the
    // bare code, then "Indemnité".
    if (auto it = LIBELLES_INDEMNITES.find(code); it != LIBELLES_INDEMNITES.end())
      libelle = it->second;
    else if (l.contains("libelle") && l["libelle"].is_string())
      libelle = utf8(l["libelle"].get<std::string>());
    else
      libelle = code.empty() ? "Indemnité" : code;
    if (!detail.empty()) detail += " ; ";
    detail += fmt::format("{} {}\u00A0F", libelle, core::utils::fmt_montant(montant));
  }
  return detail;
}

}  // namespace

ParSalarie _par_salarie(std::vector<Rangee> rangees) {
  ParSalarie groupes;
  // The id is copied out before the row is moved into its group, and rows are appended in turn, so
  // each group keeps the ORDER BY of its query.
  for (auto& r : rangees)
    if (const auto id = ident(r, "employe_id")) groupes[*id].push_back(std::move(r));
  return groupes;
}

Instantane _lire_rh(std::string_view chemin, int annee, int mois) {
  Instantane rh;
  std::tie(rh.premier, rh.dernier) = _bornes(annee, mois);
  // The bounds are used as ISO text: with year, month and day in fixed width, alphabetical order
  // is date order. That is why the queries below compare the first ten characters of each date.
  const std::string premier = iso(rh.premier);
  const std::string dernier = iso(rh.dernier);
  // The connection is closed when this function ends, however it ends.
  auto src = ponts::_ouvrir(chemin);
  ponts::_lire(src, "SELECT 1 FROM sqlite_master LIMIT 1");  // a file that is no database
  const auto cols = ponts::_colonnes(src, "employe");
  for (const char* c : COLONNES_RECONNUES)
    if (!cols.count(c))
      throw ErreurValidation(
          "Cette base ne ressemble pas à une base QARO RH (table des salariés introuvable).");
  rh.a_transport = cols.count("prime_transport") > 0;
  std::string colonnes = COLONNES_SALARIE;
  for (const char* opt : {"prime_transport", "sexe", "date_naissance"})
    if (cols.count(opt)) colonnes += std::string(", ") + opt;

  // An employee without an entry date is read too: his points to handle say so.
  rh.salaries = lire_borne(
      src,
      fmt::format("SELECT {} FROM employe WHERE substr(COALESCE(date_entree, ''), 1, 10) <= ? "
                  "AND (statut = 'actif' OR substr(COALESCE(date_sortie, ''), 1, 10) >= ?) "
                  "ORDER BY nom, prenoms, id",
                  colonnes),
      {dernier, premier}, SALARIES_MAX, "employe");
  // Must be filled before the children are read: that query covers the whole table, and this set
  // keeps only the children of the month's employees.
  std::set<int64_t> concernes;
  for (const auto& s : rh.salaries)
    if (auto id = ident(s, "id")) concernes.insert(*id);

  const auto cols_enfant = ponts::_colonnes(src, "enfant");
  std::string sel_enfant = "id, employe_id";
  for (const char* opt : {"nom", "prenoms", "date_naissance"})
    if (cols_enfant.count(opt)) sel_enfant += std::string(", ") + opt;
  for (auto& e : lire_borne(
           src, fmt::format("SELECT {} FROM enfant WHERE a_charge = 1 ORDER BY id", sel_enfant), {},
           LIGNES_MAX, "enfant")) {
    const auto eid = ident(e, "employe_id");
    if (!eid || !concernes.count(*eid)) continue;
    auto& liste = rh.enfants_detail[*eid];
    // Tested before adding, so the list may reach ENFANTS_MAX and the next child causes the
    // refusal.
    if (liste.size() >= ENFANTS_MAX)
      throw ErreurValidation(fmt::format(
          "Base source illisible : plus de {} enfants à charge pour un même salarié", ENFANTS_MAX));
    liste.push_back(std::move(e));
    // Kept equal to the length of the detailed list. An employee without dependent children has no
    // entry in either map, which `_cible` reads as 0.
    rh.enfants[*eid] = static_cast<int64_t>(liste.size());
  }

  // Two periods overlap when each starts no later than the other ends; hence the last day of the
  // month is bound to the start date and the first day to the end date.
  rh.absences = _par_salarie(
      lire_borne(src,
                 "SELECT employe_id, categorie, date_debut, date_fin, statut FROM absence "
                 "WHERE statut IN ('approuve', 'enregistre') AND substr(date_debut, 1, 10) <= ? "
                 "AND substr(date_fin, 1, 10) >= ? ORDER BY date_debut, date_fin",
                 {dernier, premier}, LIGNES_MAX, "absence"));
  // A week belongs entirely to the month in which it starts: one starting on 29 April counts in
  // April even though it ends in May. `sans_heures` counts the rows whose hours are null or blank,
  // so that a partial total can be reported.
  rh.heures = _par_salarie(lire_borne(
      src,
      "SELECT employe_id, SUM(heures_supp) AS heures, SUM(montant) AS montant, "
      "SUM(CASE WHEN heures_supp IS NULL OR TRIM(heures_supp) = '' THEN 1 ELSE 0 END) "
      "AS sans_heures FROM heures_supp WHERE substr(semaine_debut, 1, 10) BETWEEN ? AND ? "
      "GROUP BY employe_id ORDER BY employe_id",
      {premier, dernier}, LIGNES_MAX, "heures_supp"));
  // The first eleven characters are exactly "mise_a_pied", so a sanction that adds a suffix to it
  // is selected too.
  rh.mises_a_pied = _par_salarie(lire_borne(
      src,
      "SELECT employe_id, sanction, statut, mise_a_pied_debut, mise_a_pied_fin "
      "FROM dossier_disciplinaire WHERE substr(sanction, 1, 11) = 'mise_a_pied' "
      "AND statut IN ('sanctionne', 'clos') AND COALESCE(mise_a_pied_debut, '') <> '' "
      "AND substr(mise_a_pied_debut, 1, 10) <= ? AND substr(mise_a_pied_fin, 1, 10) >= ? "
      "ORDER BY mise_a_pied_debut",
      {dernier, premier}, LIGNES_MAX, "dossier_disciplinaire"));
  rh.ruptures = _par_salarie(
      lire_borne(src,
                 "SELECT employe_id, type, statut, date_sortie, calcul_json FROM rupture "
                 "WHERE substr(date_sortie, 1, 10) BETWEEN ? AND ? ORDER BY date_sortie",
                 {premier, dernier}, LIGNES_MAX, "rupture"));
  // Cut to ten characters so that the entries have the plain ISO form `_jours_ouvrables` expects.
  for (const auto& f :
       lire_borne(src, "SELECT date FROM jour_ferie WHERE substr(date, 1, 10) BETWEEN ? AND ?",
                  {premier, dernier}, LIGNES_MAX, "jour_ferie"))
    rh.feries.insert(txt(f, "date").substr(0, 10));
  // The strict comparison keeps this list apart from `salaries`: someone who leaves on the first
  // day of the month still belongs to the month.
  rh.sortis =
      lire_borne(src,
                 "SELECT matricule, nom, prenoms, date_sortie FROM employe WHERE statut = 'sorti' "
                 "AND COALESCE(date_sortie, '') <> '' AND substr(date_sortie, 1, 10) < ? "
                 "ORDER BY nom, prenoms, id",
                 {premier}, SALARIES_MAX, "employe");
  rh.base_jour = base_jour(src);
  return rh;
}

// Items and texts come out in the order of the numbered steps below. Nothing is written here, but
// an unreadable amount throws and so stops the whole reading of the month.
std::pair<std::vector<Element>, std::vector<std::string>> _variables(const Rangee& s,
                                                                     const Instantane& rh) {
  std::vector<Element> items;
  std::vector<std::string> textes;
  const std::string q = qui(s);
  const int64_t base = entier(s, "salaire_base", q);
  const int64_t primes = entier(s, "primes_mensuelles", q);
  const int64_t transport = rh.a_transport ? entier(s, "prime_transport", q) : 0;
  const auto id = ident(s, "id");
  // The employee's rows of one table of the month.
  const auto du_salarie = [&](const ParSalarie& table) -> const std::vector<Rangee>& {
    // Static because the lambda returns a reference: a local empty list would be gone by the time
    // the caller loops over it.
    static const std::vector<Rangee> aucune;
    const auto it = id ? table.find(*id) : table.end();
    return it == table.end() ? aucune : it->second;
  };

  // 1. Entry or exit during the month: calendar days.
  const auto entree = _d(txt(s, "date_entree"));
  if (!entree)
    textes.push_back(
        "Date d'entrée non renseignée dans QARO RH : aucun prorata d'entrée calculé, à "
        "vérifier.");
  items =
      prorata(base, primes, transport, entree, _d(txt(s, "date_sortie")), rh.premier, rh.dernier);

  // A period of the month, or a point to handle when its dates cannot be read.
  const auto periode = [&](const Rangee& r, std::string_view quoi, std::string_view debut,
                           std::string_view fin) {
    // A row with unreadable dates is not dropped in silence: it produces a text for the user, and
    // the caller moves on to the next row.
    auto p = periode_du_mois(r, debut, fin, rh);
    if (!p)
      textes.push_back(
          fmt::format("{} du {} au {} : dates illisibles dans QARO RH, à traiter à la main.", quoi,
                      txt(r, debut), txt(r, fin)));
    return p;
  };
  // A reversed period counts 0 days, which makes the callers add no item.
  const auto ouvrables = [&](const std::pair<Date, Date>& p) -> int64_t {
    return p.first <= p.second ? _jours_ouvrables(p.first, p.second, rh.feries) : 0;
  };
  // 2. Absences: unpaid ones deducted, paid leaves left to a decision.
  for (const auto& a : du_salarie(rh.absences)) {
    const std::string cat = txt(a, "categorie");
    const bool retenue = cat == "sans_solde" || cat == "injustifiee";
    const auto traiter = TYPES_ABSENCE_A_TRAITER.find(cat);
    // A category that is neither deducted nor listed for a decision has no effect on pay here: no
    // item and no text.
    if (!retenue && traiter == TYPES_ABSENCE_A_TRAITER.end()) continue;
    const auto p = periode(a, "Absence", "date_debut", "date_fin");
    if (!p) continue;
    if (retenue) {
      // An absence that falls only on Sundays or holidays gives 0 days and no item. From a Friday
      // to the next Monday without a holiday, three days count: Friday, Saturday and Monday.
      if (const int64_t j = ouvrables(*p); j > 0)
        items.push_back(absence_non_payee(cat, base, j, rh.base_jour));
    } else {
      textes.push_back(
          fmt::format("Absence pour {} du {} au {} : maintien ou retenue de salaire à décider, non "
                      "automatisé.",
                      traiter->second, jour_mois(iso(p->first)), jour_mois(iso(p->second))));
    }
  }

  // 3. Disciplinary lay-offs.
  for (const auto& m : du_salarie(rh.mises_a_pied)) {
    const auto p = periode(m, "Mise à pied", "mise_a_pied_debut", "mise_a_pied_fin");
    if (!p) continue;
    // With a base of 260000 and 26 days a month, three working days give -(260000 * 3 / 26), that
    // is -30000.
    if (const int64_t j = ouvrables(*p); j > 0)
      items.push_back({"mise_a_pied", fmt::format("Mise à pied disciplinaire : {} jour(s)", j),
                       _retenue_jours(base, j, rh.base_jour), 1});
  }

  // 4. Overtime, already priced by the HR product.
  for (const auto& h : du_salarie(rh.heures)) {
    const int64_t montant = entier(h, "montant", q);
    if (montant <= 0) continue;
    const bool sans_heures = entier(h, "sans_heures", q) > 0;
    // SQL's SUM is null when all the rows' hours are null; the label then says that the hours are
    // not given instead of showing a figure.
    const auto heures = h.value("heures", json());
    std::string libelle = "Heures supplémentaires majorées (heures non renseignées)";
    if (heures.is_number())
      libelle =
          fmt::format("Heures supplémentaires majorées ({} h)", nombre_court(heures.get<double>()));
    items.push_back({"heures_supp", libelle, montant, 1});
    // True as soon as one of the summed rows lacks its hours. The amount is kept in full, and the
    // text warns that the hours in the label may be incomplete.
    if (sans_heures)
      textes.push_back(fmt::format(
          "Heures supplémentaires sans nombre d'heures dans QARO RH : montant de {}\u00A0F repris, "
          "heures à vérifier.",
          core::utils::fmt_montant(montant)));
  }

  // 5. Benefits in kind: taxed, but not paid in cash.
  for (auto& e : avantages_nature(entier(s, "avantages_nature", q))) items.push_back(std::move(e));

  // 6. Terminations: the severance computed by the HR product goes on the last payslip by hand.
  for (const auto& r : du_salarie(rh.ruptures)) {
    std::string type = net(r, "type");
    std::replace(type.begin(), type.end(), '_', ' ');
    if (type.empty()) type = "motif non renseigné";
    // The severance only appears in the text; no item is created for it, so it does not enter the
    // month's amounts by itself.
    std::string detail = indemnites(txt(r, "calcul_json"));
    if (detail.empty()) detail = "aucune";
    textes.push_back(fmt::format(
        "Sortie le {} ({}) : indemnités calculées par QARO RH à porter sur le dernier bulletin "
        "selon leur régime fiscal et social — {}.",
        jour_mois(txt(r, "date_sortie"), true), type, detail));
  }

  // 7. Employees paid by the hour or the day.
  if (const std::string mode = net(s, "mode_remuneration"); !mode.empty() && mode != "mensuel")
    textes.push_back(
        "Salarié payé à l'heure ou à la journée : le salaire du mois dépend du temps travaillé, "
        "à saisir.");
  return {items, textes};
}

// Three attempts from the surest to the weakest: the link, the number, then the name. The last two
// accept only records that are not linked yet, so a record tied to one HR employee cannot be taken
// over by another. When several records match, the lowest id wins, which keeps the answer the same
// from one run to the next.
std::pair<std::optional<Rangee>, std::string> _employe_rirudu(core::db::Connexion& con,
                                                              const Rangee& s) {
  const std::string matricule = net(s, "matricule");
  if (matricule.empty()) return {std::nullopt, ""};
  if (auto e =
          con.ligne("SELECT * FROM employe WHERE source_rh = ? ORDER BY id LIMIT 1", {matricule}))
    return {std::move(e), "lien"};
  if (auto e =
          con.ligne("SELECT * FROM employe WHERE matricule = ? AND COALESCE(source_rh, '') = '' "
                    "ORDER BY id LIMIT 1",
                    {matricule}))
    return {std::move(e), "matricule"};
  // Built exactly as `_cible` builds `nom`, surname in capitals and then first names, because the
  // payroll record holds both in one column. In SQLite, NOCASE only folds ASCII letters, so
  // accented letters must have the same case on both sides.
  const std::string nom =
      ponts::nettoyer(core::utils::majuscules(net(s, "nom")) + " " + net(s, "prenoms"));
  if (!nom.empty())
    if (auto e = con.ligne("SELECT * FROM employe WHERE TRIM(nom) = ? COLLATE NOCASE "
                           "AND COALESCE(source_rh, '') = '' ORDER BY id LIMIT 1",
                           {nom}))
      return {std::move(e), "nom"};
  return {std::nullopt, ""};
}

namespace {

// Counts characters and not bytes, so an accented letter counts once. The value is returned
// unchanged or refused, never shortened.
std::string borne(std::string v, std::string_view col, const std::string& q) {
  if (core::utils::decoder_utf8(v).size() > paie::LONGUEUR_MAX_CHAMP)
    throw ErreurValidation(
        fmt::format("Base source illisible : la colonne {} dépasse {} caractères ({})", col,
                    paie::LONGUEUR_MAX_CHAMP, q));
  return v;
}

// `entier` lets negative numbers through; a payroll record does not hold them, so they are refused
// here.
int64_t montant_fiche(const Rangee& s, std::string_view col, const std::string& q) {
  const int64_t v = entier(s, col, q);
  if (v < 0)
    throw ErreurValidation(
        fmt::format("Base source illisible : montant négatif dans la colonne {} ({})", col, q));
  return v;
}

// `ref` is the key stored in `source_ref`: it ties a payroll dependant to its HR child from one
// import to the next.
struct EnfantRh {
  std::string ref;
  std::string nom;
  std::string prenoms;
  std::string date_naissance;
};

// The HR employee's dependent children as payroll dependants, checked.
std::vector<EnfantRh> enfants_rh(const Rangee& s, const Instantane& rh) {
  std::vector<EnfantRh> liste;
  const auto id = ident(s, "id");
  if (!id) return liste;
  const auto it = rh.enfants_detail.find(*id);
  if (it == rh.enfants_detail.end()) return liste;
  const std::string q = qui(s);
  for (const auto& e : it->second) {
    // A child without a surname, or from a table that has no such column, takes the employee's
    // surname.
    std::string nom = net(e, "nom");
    if (nom.empty()) nom = net(s, "nom");
    liste.push_back({"enfant-" + net(e, "id"), borne(core::utils::majuscules(nom), "enfant.nom", q),
                     borne(net(e, "prenoms"), "enfant.prenoms", q),
                     txt(e, "date_naissance").substr(0, 10)});
  }
  return liste;
}

}  // namespace

// Builds the target without touching the payroll database, so a refused value can be raised before
// anything is written. Optional keys are left out when the HR file has nothing for them, which
// tells "unknown" from "empty".
Rangee _cible(const Rangee& s, const Instantane& rh, bool maj_parts) {
  const std::string q = qui(s);
  borne(net(s, "matricule"), "matricule", q);  // it becomes the payroll number and the link
  Rangee c = Rangee::object();
  c["nom"] = borne(
      ponts::nettoyer(core::utils::majuscules(net(s, "nom")) + " " + net(s, "prenoms")), "nom", q);
  c["prenoms"] = borne(net(s, "prenoms"), "prenoms", q);
  c["poste"] = borne(txt(s, "poste"), "poste", q);
  c["num_cnps"] = borne(txt(s, "n_cnps"), "n_cnps", q);
  c["telephone"] = borne(txt(s, "telephone"), "telephone", q);
  c["date_embauche"] = borne(txt(s, "date_entree"), "date_entree", q);
  c["date_sortie"] = borne(txt(s, "date_sortie"), "date_sortie", q);
  c["salaire_base"] = montant_fiche(s, "salaire_base", q);
  c["primes_imposables"] = montant_fiche(s, "primes_mensuelles", q);
  const auto sortie = txt(s, "date_sortie");
  // All three conditions are needed. For April, a leaving date of 31 March makes the employee
  // inactive, while 1 April or later keeps him active for his last month.
  const bool parti =
      txt(s, "statut") != "actif" && !sortie.empty() && sortie.substr(0, 10) < iso(rh.premier);
  c["actif"] = parti ? 0 : 1;
  if (const auto v = txt(s, "sexe"); !v.empty()) c["sexe"] = borne(v, "sexe", q);
  if (const auto v = txt(s, "date_naissance"); !v.empty())
    c["date_naissance"] = borne(v, "date_naissance", q);
  if (rh.a_transport) c["prime_transport"] = montant_fiche(s, "prime_transport", q);
  if (maj_parts) {
    const auto id = ident(s, "id");
    const auto n = id && rh.enfants.count(*id) ? rh.enfants.at(*id) : 0;
    // A family situation that is not recognised leaves `parts` out of the target instead of giving
    // it a default value.
    if (auto p = parts_fiscales(txt(s, "situation_familiale"), n)) c["parts"] = *p;
  }
  return c;
}

// Works in two passes: update or insert each current child, then delete the imported dependants
// that were not seen. Running it twice gives the same result, and an employee with no dependent
// children left loses all his imported ones. `enfants_rh` checks the whole list before the first
// write.
void _ayants_droit_rh(core::db::Connexion& con, int64_t eid, const Rangee& s,
                      const Instantane& rh) {
  std::set<std::string> vus;
  for (const auto& e : enfants_rh(s, rh)) {
    vus.insert(e.ref);
    const auto existant = con.valeur(
        "SELECT id FROM ayant_droit WHERE employe_id = ? AND source = 'rh' AND source_ref = ? "
        "ORDER BY id LIMIT 1",
        {eid, e.ref});
    if (!existant.is_null()) {
      // Updating in place keeps the dependant's id and any column not named here, which deleting
      // and inserting again would lose.
      con.executer("UPDATE ayant_droit SET nom = ?, prenoms = ?, date_naissance = ? WHERE id = ?",
                   {e.nom, e.prenoms, e.date_naissance, existant.get<int64_t>()});
    } else {
      con.executer(
          "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, date_naissance, source, "
          "source_ref) VALUES (?, 'E', ?, ?, ?, 'rh', ?)",
          {eid, e.nom, e.prenoms, e.date_naissance, e.ref});
    }
  }
  // The filter on the source keeps hand-made dependants out of this loop, so they cannot be
  // deleted for lacking an HR reference.
  for (const auto& a : con.lignes(
           "SELECT id, source_ref FROM ayant_droit WHERE employe_id = ? AND source = 'rh'", {eid}))
    if (!vus.count(ponts::texte(a, "source_ref")))
      con.executer("DELETE FROM ayant_droit WHERE id = ?", {a["id"].get<int64_t>()});
}

}  // namespace services::pont_rh
