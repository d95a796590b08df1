// What an HR import would change in payroll for a month, and the import itself.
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
using namespace valeurs;

namespace {

// Compares one month of the HR file with the payroll records, either to show the differences or to
// apply them. The preview and the import read the same picture with _lire_rh and derive from it
// with the same functions: _cible for the record, _variables for the items, _employe_rirudu for
// the match. The import prepares its values first, writes them in one transaction, and
// recalculates payslips once that is committed. Employees without an HR number are shown as
// ignored by the preview and left out by the import.
constexpr std::string_view SANS_MATRICULE =
    "Matricule absent dans QARO RH : ce salarié ne peut pas être rapproché de la paie, il n'est "
    "pas importé.";

// A stored value as a real: null or blank count 0; nullopt for a text that is not a number.
std::optional<double> reel(const json& v) {
  if (v.is_null()) return 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& t = v.get_ref<const std::string&>();
    // Blank text is tested first because lire_reel answers nullopt for it, which would make an
    // empty stored amount look unreadable instead of 0.
    return ponts::nettoyer(t).empty() ? std::optional<double>(0.0) : paie::lire_reel(t);
  }
  return std::nullopt;
}

// Gives a stored value the text used for comparison and display: null becomes "", and an integer
// is written without decimals.
std::string comme_texte(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return nombre_court(v.get<double>());
  return v.dump();
}

// The target's type decides the comparison. Against a number, a stored "150000" equals 150000 and
// a stored null equals 0, while unreadable text counts as different. Otherwise both sides are
// compared as text, so null and "" are equal and no change is reported.
bool differe(const json& actuel, const json& cible) {
  if (cible.is_number()) {
    const auto a = reel(actuel);
    return !a || *a != cible.get<double>();
  }
  return comme_texte(actuel) != comme_texte(cible);
}

// A column without a label is shown under its own name.
std::string libelle_champ(const std::string& cle) {
  for (const auto& [k, l] : LIBELLES_CHAMPS)
    if (k == cle) return l;
  return cle;
}

// A payslip whose ecriture_id is not null is posted; both callers use that to treat the employee
// as locked.
std::optional<Rangee> bulletin_du_mois(core::db::Connexion& con, const json& eid, int annee,
                                       int mois) {
  return con.ligne(
      "SELECT id, ecriture_id FROM bulletin WHERE employe_id = ? AND annee = ? AND mois = ?",
      {eid.get<int64_t>(), annee, mois});
}

// Every HR number read for the month, concerned or gone.
std::set<std::string> numeros_rh(const Instantane& rh) {
  std::set<std::string> n;
  for (const auto* liste : {&rh.salaries, &rh.sortis})
    for (const auto& s : *liste)
      if (auto m = net(s, "matricule"); !m.empty()) n.insert(std::move(m));
  return n;
}

// A free payroll number for an HR employee: his own, else "RH-" and his, else with a counter.
std::string matricule_libre(core::db::Connexion& con, const std::string& numero) {
  // Looks among all payroll numbers, linked to the HR file or not. If "12" and "RH-12" are both
  // taken, the next one tried is "RH-12-2".
  const auto pris = [&](const std::string& m) {
    return !con.valeur("SELECT 1 FROM employe WHERE matricule = ?", {m}).is_null();
  };
  if (!pris(numero)) return numero;
  const std::string prefixe = "RH-" + numero;
  if (!pris(prefixe)) return prefixe;
  for (int i = 2;; ++i)
    if (auto m = fmt::format("{}-{}", prefixe, i); !pris(m)) return m;
}

// Integers and reals keep their type for the database; anything else is bound as text, a null
// becoming "".
core::db::Valeur valeur_sql(const json& v) {
  if (v.is_number_integer()) return core::db::Valeur(v.get<int64_t>());
  if (v.is_number()) return core::db::Valeur(v.get<double>());
  return core::db::Valeur(comme_texte(v));
}

}  // namespace

Apercu apercu(core::db::Connexion& con, std::string_view chemin, int annee, int mois,
              bool maj_parts) {
  paie::verifier_mois(annee, mois);
  const Instantane rh = _lire_rh(chemin, annee, mois);
  Apercu ap;
  ap.premier = iso(rh.premier);
  ap.dernier = iso(rh.dernier);
  if (!rh.a_transport)
    ap.alertes.push_back(
        "Cette version de QARO RH ne distingue pas la prime de transport : la prime de transport "
        "des fiches de paie n'est pas modifiée.");
  // Payroll ids matched so far, from current and departed employees alike. They serve at the end
  // to keep those records out of the list of employees unknown to the HR file.
  std::set<int64_t> rapproches;
  for (const auto& s : rh.salaries) {
    LigneApercu l;
    l.matricule = net(s, "matricule");
    // Computed before the number is tested, because an ignored line still shows the target name
    // and parts.
    const Rangee cible = _cible(s, rh, maj_parts);
    l.nom = cible["nom"].get<std::string>();
    l.parts = cible.contains("parts") ? json(cible["parts"]) : json();
    l.employe_id = json();
    l.bulletin = json();
    if (l.matricule.empty()) {
      l.action = "ignore";
      l.a_traiter.emplace_back(SANS_MATRICULE);
      ap.lignes.push_back(std::move(l));
      continue;
    }
    auto [emp, mode] = _employe_rirudu(con, s);
    l.rapprochement = mode;
    std::tie(l.variables, l.a_traiter) = _variables(s, rh);
    if (emp) {
      l.employe_id = (*emp)["id"];
      rapproches.insert((*emp)["id"].get<int64_t>());
      for (const auto& [cle, v] : cible.items()) {
        // A column the payroll record lacks is compared as null, so an empty text or a 0 as target
        // shows no change.
        const json actuel = emp->contains(cle) ? json((*emp)[cle]) : json();
        if (differe(actuel, v)) l.changements.push_back({libelle_champ(cle), actuel, v});
      }
      l.action = l.changements.empty() ? "inchange" : "maj";
      if (auto b = bulletin_du_mois(con, (*emp)["id"], annee, mois)) {
        l.verrouille = !(*b)["ecriture_id"].is_null();
        l.bulletin = std::move(*b);
      }
    } else {
      l.action = "creer";
    }
    // Said only when updating the parts was asked for; _cible leaves the key out when the family
    // situation gives no result.
    if (maj_parts && !cible.contains("parts"))
      l.a_traiter.push_back(
          "Situation familiale non renseignée dans QARO RH : parts fiscales laissées telles "
          "quelles.");
    // The reminder disappears once the matched payroll record is marked as expatriate. For an
    // employee yet to be created it is shown.
    if (vrai(s, "etranger") && !(emp && vrai(*emp, "expatrie")))
      l.a_traiter.push_back(
          "Travailleur étranger : vérifier s'il relève du taux de contribution employeur « "
          "expatrié ».");
    // Silent when the matched record already has a "C" dependant. A married employee not yet in
    // payroll gets the reminder, since there is nothing to look up.
    if (txt(s, "situation_familiale") == "marie" &&
        !(emp && !con.valeur("SELECT 1 FROM ayant_droit WHERE employe_id = ? AND type = 'C'",
                             {(*emp)["id"].get<int64_t>()})
                      .is_null()))
      l.a_traiter.push_back(
          "Marié(e) : si le conjoint est sans emploi, l'ajouter comme ayant droit CMU sur la "
          "fiche de paie (sa cotisation CMU est due, à moitié par l'employeur).");
    ap.lignes.push_back(std::move(l));
  }
  for (const auto& s : rh.sortis) {
    auto [emp, mode] = _employe_rirudu(con, s);
    // A departed employee already inactive in payroll needs nothing, so he is neither listed nor
    // counted as matched.
    if (!emp || (*emp)["actif"] != 1) continue;
    rapproches.insert((*emp)["id"].get<int64_t>());
    ap.a_desactiver.push_back(
        {net(s, "matricule"), comme_texte((*emp)["nom"]), txt(s, "date_sortie")});
  }
  // An employee matched above, by number or by name, is known to the HR file even before the
  // import links him.
  const auto numeros = numeros_rh(rh);
  // Linked records are excluded by the query itself. Among the unlinked active ones, those whose
  // number appears in the HR file or that were matched above are skipped.
  for (const auto& e : con.lignes("SELECT id, matricule, nom FROM employe WHERE actif = 1 "
                                  "AND COALESCE(source_rh, '') = '' ORDER BY nom, id")) {
    const std::string m = comme_texte(e["matricule"]);
    if (numeros.count(m) || rapproches.count(e["id"].get<int64_t>())) continue;
    ap.hors_rh.push_back({m, comme_texte(e["nom"])});
  }
  return ap;
}

ResultatImport importer(core::db::Connexion& con, std::string_view chemin, int annee, int mois,
                        bool maj_parts) {
  paie::verifier_mois(annee, mois);
  // The HR file is read, and closed, before anything is written.
  const Instantane rh = _lire_rh(chemin, annee, mois);
  struct Prevu {
    // Points into rh.salaries, so that list must not change while prevus is in use.
    const Rangee* s;
    Rangee cible;
    std::vector<Element> items;
  };
  std::vector<Prevu> prevus;
  // Targets and items are computed here, before the write lock, so a value refused by _cible or
  // _variables throws while the database is still untouched.
  for (const auto& s : rh.salaries) {
    if (net(s, "matricule").empty()) continue;
    prevus.push_back({&s, _cible(s, rh, maj_parts), _variables(s, rh).first});
  }

  ResultatImport res;
  std::vector<int64_t> touches;
  // Matching, writing and the audit line under one write lock: two imports at the same
  // instant never create the same employee twice.
  con.commencer();
  try {
    // Departures go first. A record deactivated here also receives its link, and the number and
    // name searches consider unlinked records only, so a namesake handled below cannot take it
    // over.
    for (const auto& s : rh.sortis) {
      auto [emp, mode] = _employe_rirudu(con, s);
      if (!emp || (*emp)["actif"] != 1) continue;
      con.executer("UPDATE employe SET actif = 0, source_rh = ? WHERE id = ?",
                   {net(s, "matricule"), (*emp)["id"].get<int64_t>()});
      ++res.desactives;
    }
    for (const auto& p : prevus) {
      const std::string numero = net(*p.s, "matricule");
      auto [emp, mode] = _employe_rirudu(con, *p.s);
      int64_t eid = 0;
      if (emp) {
        eid = (*emp)["id"].get<int64_t>();
        // A posted payslip skips the whole employee: record, dependants, items and recalculation
        // stay out of this import, and his name is reported.
        if (auto b = bulletin_du_mois(con, (*emp)["id"], annee, mois);
            b && !(*b)["ecriture_id"].is_null()) {
          res.verrouilles.push_back(comme_texte((*emp)["nom"]));
          continue;
        }
        // Each key adds "key = ?, " and the final source_rh closes the list. The parameters must
        // follow the same order: target values, HR number, then the id.
        std::string sets;
        core::db::Params params;
        for (const auto& [cle, v] : p.cible.items()) {
          sets += cle + " = ?, ";  // keys are the fixed column names of the target values
          params.push_back(valeur_sql(v));
        }
        params.emplace_back(numero);
        params.emplace_back(eid);
        con.executer("UPDATE employe SET " + sets + "source_rh = ? WHERE id = ?", params);
        ++res.maj;
      } else {
        std::string colonnes = "matricule, source_rh";
        std::string marques = "?, ?";
        core::db::Params params{matricule_libre(con, numero), numero};
        for (const auto& [cle, v] : p.cible.items()) {
          colonnes += ", " + cle;
          marques += ", ?";
          params.push_back(valeur_sql(v));
        }
        // A new record needs a value even when the target has none, so it starts at 1 part. An
        // existing record keeps its own in that case, as the column is absent from the UPDATE.
        if (!p.cible.contains("parts")) {
          colonnes += ", parts";
          marques += ", ?";
          params.emplace_back(1.0);
        }
        con.executer("INSERT INTO employe (" + colonnes + ") VALUES (" + marques + ")", params);
        eid = con.dernier_id();
        ++res.crees;
      }
      _ayants_droit_rh(con, eid, *p.s, rh);
      // Items from an earlier import of the month are removed before the new ones are inserted, so
      // importing twice does not double them.
      con.executer(
          "DELETE FROM paie_variable WHERE employe_id = ? AND annee = ? AND mois = ? "
          "AND source = 'rh'",
          {eid, annee, mois});
      for (const auto& it : p.items)
        con.executer(
            "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, "
            "imposable, source) VALUES (?, ?, ?, ?, ?, ?, ?, 'rh')",
            {eid, annee, mois, it.code, it.libelle, it.montant, it.imposable});
      res.variables += static_cast<int64_t>(p.items.size());
      touches.push_back(eid);
    }
    // Written before the commit, so the audit line and the changes it counts are kept or undone
    // together.
    core::db::journaliser(con, "pont_rh",
                          fmt::format("{}-{:02d} : {} créé(s), {} mis à jour, {} variable(s)",
                                      annee, mois, res.crees, res.maj, res.variables));
    con.commit();
  } catch (...) {
    // Any failure undoes the departures, records, dependants and items written so far, then
    // reaches the caller unchanged.
    con.rollback();
    throw;
  }

  // Runs after the commit: a refused recalculation is reported in the result and the imported data
  // stays. Departed employees are not in touches, so their payslips are not recalculated here.
  if (!touches.empty()) {
    try {
      const auto r = paie::recalculer_bulletins(con, annee, mois, touches);
      res.recalcules = r.n;
      // Names already noted in the loop above are not added a second time.
      for (const auto& nom : r.verrouilles)
        if (std::find(res.verrouilles.begin(), res.verrouilles.end(), nom) == res.verrouilles.end())
          res.verrouilles.push_back(nom);
    } catch (const ErreurValidation& e) {
      res.erreur_recalcul = e.what();
    }
  }
  return res;
}

}  // namespace services::pont_rh
