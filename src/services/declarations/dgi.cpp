// The monthly wage-tax return, the yearly DISA with its DASC summary, and the État 301. The
// gross of an employee is always the taxable pay of his payslips: the exempt transport
// allowance stays out, the taxable benefits in kind stay in.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "services/declarations/valeurs.hpp"
#include "services/paie.hpp"

namespace services::declarations {

namespace {

namespace utils = core::utils;
using core::db::Connexion;
using core::db::Rangee;
using nlohmann::json;
using valeurs::entier;
using valeurs::part;
using valeurs::taux;
using valeurs::taux_compose;
using valeurs::texte_rogne;

// Exempt transport allowance of a payslip detail.
int64_t transport_exonere(const json& detail) {
  // An allowance of 50 000 of which 20 000 is taxed leaves 30 000. Missing keys read 0, so an
  // empty detail gives 0.
  return entier(detail, "prime_transport") - entier(detail, "transport_impose");
}

std::string statut(bool expatrie) { return expatrie ? "Expatrié" : "Local"; }

}  // namespace

void to_json(json& j, const LigneTaxe& l) {
  j = json{{"libelle", l.libelle}, {"base", l.base}, {"montant", l.montant}};
  // The key is left out when there is no rate, and from_json reads its absence back as nullopt; a
  // rate of 0 is written and stays distinct from no rate.
  if (l.taux) j["taux"] = *l.taux;
}

void from_json(const json& j, LigneTaxe& l) {
  l.libelle = j.value("libelle", "");
  l.base = j.value("base", int64_t{0});
  l.montant = j.value("montant", int64_t{0});
  l.taux = j.contains("taux") ? std::optional<double>(j["taux"].get<double>()) : std::nullopt;
}

// Adds up the month's payslips, split between local and expatriate staff, then recomputes the
// employer's taxes from the bases. The ITS is taken from the payslips as withheld, since it has no
// single rate to apply.
DgiMensuel dgi_mensuel(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  DgiMensuel d;
  d.label = utils::mois_label(annee, mois);
  d.echeance = _echeance(annee, mois);
  int64_t its = 0;
  for (const auto& b : _bulletins(con, annee, {mois})) {
    const bool expatrie = entier(b, "expatrie") != 0;
    const int64_t imposable = entier(b, "imposable");
    (expatrie ? d.effectif_expatries : d.effectif_locaux) += 1;
    (expatrie ? d.base_expatries : d.base_locaux) += imposable;
    d.avantages += _avantages(con, entier(b, "employe_id"), annee, mois);
    const auto detail = _detail(b);
    d.frais += transport_exonere(detail);
    its += entier(b, "its");
    d.comptabilise += entier(b, "its") + entier(b, "contrib_emp") + entier(b, "fdfp");
    const auto [nom, prenoms] = nom_et_prenoms(texte_rogne(b, "nom"), texte_rogne(b, "prenoms"));
    // The number is read before the line is added, so numbering starts at 1. A detail without
    // "parts" gives a JSON null.
    d.annexe.push_back({static_cast<int64_t>(d.annexe.size()) + 1, texte_rogne(b, "matricule"), nom,
                        prenoms, statut(expatrie), detail.value("parts", json()), imposable,
                        entier(b, "its")});
  }
  d.base = d.base_locaux + d.base_expatries;
  // The taxable pay already contains the benefits in kind, so taking them out leaves the pay in
  // money.
  d.remunerations = d.base - d.avantages;
  const double taux_cn = taux(p, "taux_ce_local");
  // The expatriate parameter is the full employer rate and includes the local one, which the CN
  // line already charges on the whole staff. With 12 and 3, the CE rate is 9: an expatriate base
  // of 100 000 bears 3 000 + 9 000, the full 12 percent.
  const double taux_ce = taux_compose(taux(p, "taux_ce_expat") - taux_cn);
  const double taux_ta = taux(p, "taux_fdfp_ta");
  const double taux_fpc = taux(p, "taux_fdfp_fpc");
  d.impots = {
      {"Impôt sur les traitements et salaires (ITS) retenu", d.base, std::nullopt, its},
      {"Contribution nationale (CN) — tout le personnel", d.base, taux_cn, part(d.base, taux_cn)},
      {"Contribution employeur (CE) — personnel expatrié", d.base_expatries, taux_ce,
       part(d.base_expatries, taux_ce)}};
  d.fdfp = {{"Taxe d'apprentissage", d.base, taux_ta, part(d.base, taux_ta)},
            {"Taxe additionnelle à la formation professionnelle continue (FPC)", d.base, taux_fpc,
             part(d.base, taux_fpc)}};
  for (const auto& l : d.impots) d.total_impots += l.montant;
  for (const auto& l : d.fdfp) d.total_fdfp += l.montant;
  d.total = d.total_impots + d.total_fdfp;
  // The ITS is the same sum in both terms and cancels out, so a gap comes from the employer's
  // contribution or the FDFP.
  d.ecart = d.total - d.comptabilise;
  return d;
}

// Groups the year's payslips into one record per employee, in the order the query first meets
// them, which is by name. disa and etat_301 both number their lines from this order.
std::vector<SalarieAnnee> _par_salarie(Connexion& con, int annee) {
  const auto p = paie::params(con);
  const int64_t plafond_pf = valeurs::montant(p, "plafond_cnps_pf_at");
  const int64_t plafond_retraite = valeurs::montant(p, "plafond_cnps_retraite");
  std::vector<SalarieAnnee> res;
  // Maps an employee id to a position in `res`, not to an address, because the vector may move its
  // elements as it grows.
  std::unordered_map<int64_t, size_t> index;
  for (const auto& b : _bulletins(con, annee, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) {
    const int64_t id = entier(b, "employe_id");
    // For a new id, res.size() is the position the record is about to take; for a known id the map
    // is left as it is.
    auto [it, nouveau] = index.try_emplace(id, res.size());
    if (nouveau) {
      SalarieAnnee s;
      s.employe_id = id;
      s.nom = texte_rogne(b, "nom");
      s.prenoms = texte_rogne(b, "prenoms");
      s.matricule = texte_rogne(b, "matricule");
      s.num_cnps = texte_rogne(b, "num_cnps");
      s.sexe = texte_rogne(b, "sexe");
      s.date_naissance = texte_rogne(b, "date_naissance");
      s.date_embauche = texte_rogne(b, "date_embauche");
      s.date_sortie = texte_rogne(b, "date_sortie");
      s.poste = texte_rogne(b, "poste");
      s.expatrie = entier(b, "expatrie") != 0;
      res.push_back(std::move(s));
    }
    // Taken after the push_back, which could have invalidated an earlier reference.
    auto& s = res[it->second];
    const int64_t imposable = entier(b, "imposable");
    s.mois += 1;
    s.brut += imposable;
    // The ceiling applies payslip by payslip, not to the year's total: with 70 000, months of 100
    // 000 and 40 000 give 70 000 + 40 000 = 110 000, where the total capped at twice the ceiling
    // would give 140 000.
    s.soumis_pf += std::min(imposable, plafond_pf);
    s.soumis_retraite += std::min(imposable, plafond_retraite);
    s.avantages += _avantages(con, id, annee, static_cast<int>(entier(b, "mois")));
    const auto detail = _detail(b);
    s.frais += transport_exonere(detail);
    s.its += entier(b, "its");
    // An employee's rows come in month order, so the value kept is that of his latest payslip that
    // has one.
    if (detail.contains("parts")) s.parts = detail["parts"];
  }
  return res;
}

// Builds the employee lines and their totals, applies the yearly rates to those totals, then runs
// cnps_appel on the twelve months to compare the year with the monthly calls.
Disa disa(Connexion& con, int annee) {
  const auto p = paie::params(con);
  Disa d;
  d.annee = annee;
  d.echeance = utils::iso({annee + 1, 3, 31});
  const std::string an = std::to_string(annee);
  for (const auto& s : _par_salarie(con, annee)) {
    const auto [nom, prenoms] = nom_et_prenoms(s.nom, s.prenoms);
    LigneDisa l;
    l.ordre = static_cast<int64_t>(d.lignes.size()) + 1;
    l.nom = nom;
    l.prenoms = prenoms;
    l.num_cnps = s.num_cnps;
    if (s.date_naissance.empty()) {
      d.sans_naissance.push_back(s.nom);
      d.sans_naissance_employes.push_back(s.employe_id);
    } else {
      // Takes the first four characters as the year, so the stored date must begin with it. An
      // employee without a birth date keeps his line and is also listed in sans_naissance.
      l.annee_naissance = s.date_naissance.substr(0, 4);
    }
    l.embauche = s.date_embauche.empty() ? "" : utils::fmt_date(s.date_embauche);
    // A departure in another year is left blank. An empty date gives an empty substring, which
    // does not match the year either.
    if (s.date_sortie.substr(0, 4) == an) l.depart = utils::fmt_date(s.date_sortie);
    l.mois = s.mois;
    l.brut = s.brut;
    l.soumis_pf = s.soumis_pf;
    l.soumis_retraite = s.soumis_retraite;
    // The totals are taken before `l` is moved into the list.
    d.total.brut += l.brut;
    d.total.soumis_pf += l.soumis_pf;
    d.total.soumis_retraite += l.soumis_retraite;
    d.lignes.push_back(std::move(l));
  }
  d.effectif = static_cast<int64_t>(d.lignes.size());
  const double taux_am = taux(p, "taux_cnps_am", 0.75);
  // The rates are composed as in cnps_appel, which keeps the yearly and monthly totals comparable;
  // a change to one must be made to the other.
  d.regimes = {{"Assurance maternité", taux_am, d.total.soumis_pf},
               {"Prestations familiales", taux_compose(taux(p, "taux_cnps_pf") - taux_am),
                d.total.soumis_pf},
               {"Accidents du travail", taux(p, "taux_cnps_at"), d.total.soumis_pf},
               {"Régime général de retraite",
                taux_compose(taux(p, "taux_cnps_retraite_sal") + taux(p, "taux_cnps_retraite_pat")),
                d.total.soumis_retraite}};
  for (auto& r : d.regimes) {
    r.cotisations = part(r.assiette, r.taux);
    d.total_iii += r.cotisations;
  }
  for (int m = 1; m <= 12; ++m) {
    const auto a = cnps_appel(con, annee, m);
    // A month without payslips is left out of the declared months.
    if (a.effectif == 0) continue;
    d.mois_declares.push_back({m, a.label, a.a_payer});
    d.total_i += a.a_payer;
  }
  // Both totals rest on the same capped bases and rates, so the difference comes from rounding:
  // once per regime on the yearly base, and month by month in the calls.
  d.regularisation = d.total_iii - d.total_i;
  return d;
}

// Lists the employees with their yearly pay split between money and benefits in kind. The exempt
// transport allowance goes in `frais`, outside the gross.
Etat301 etat_301(Connexion& con, int annee) {
  Etat301 e;
  e.annee = annee;
  // A sentence rather than an ISO date as in the other returns, because the deadline depends on
  // whether the accounts are certified.
  e.echeance = fmt::format(
      "30 mai {} (30 juin si les comptes sont certifiés par un commissaire aux comptes)",
      annee + 1);
  for (const auto& s : _par_salarie(con, annee)) {
    const auto [nom, prenoms] = nom_et_prenoms(s.nom, s.prenoms);
    const std::string genre = genre_cmu(s.sexe);
    Ligne301 l;
    l.ordre = static_cast<int64_t>(e.lignes.size()) + 1;
    l.matricule = s.matricule;
    l.num_cnps = s.num_cnps;
    l.nom = nom;
    l.prenoms = prenoms;
    // genre_cmu normalises the stored value, but this statement writes men as "M"; "F" and an
    // unknown "" pass unchanged.
    l.sexe = genre == "H" ? "M" : genre;
    l.statut = statut(s.expatrie);
    l.parts = s.parts;
    l.mois = s.mois;
    l.emploi = s.poste;
    // Keeps salaires + avantages equal to brut on the line, and so in the totals: a gross of 300
    // 000 with 40 000 of benefits shows 260 000.
    l.salaires = s.brut - s.avantages;
    l.avantages = s.avantages;
    l.brut = s.brut;
    l.frais = s.frais;
    l.its = s.its;
    e.total.salaires += l.salaires;
    e.total.avantages += l.avantages;
    e.total.brut += l.brut;
    e.total.frais += l.frais;
    e.total.its += l.its;
    e.lignes.push_back(std::move(l));
  }
  return e;
}

}  // namespace services::declarations
