// The monthly wage-tax return, the yearly DISA with its DASC summary, and the État 301. The
// gross of an employee is always the taxable pay of his payslips: the exempt transport
// allowance stays out, the taxable benefits in kind stay in.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "services/declarations/lecture.hpp"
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

// `s` without the blanks around it.
std::string rogne(const std::string& s) { return std::string(valeurs::rogner(s)); }

// Exempt transport allowance of a payslip detail.
int64_t transport_exonere(const json& detail) {
  // An allowance of 30,000 of which 5,000 is taxed leaves 25,000 exempt.
  return entier(detail, "prime_transport") - entier(detail, "transport_impose");
}

std::string statut(bool expatrie) { return expatrie ? "Expatrié" : "Local"; }

}  // namespace

// The rate is optional, and its key is left out when there is none. from_json relies on this to
// tell "no rate" from a rate of zero.
void to_json(json& j, const LigneTaxe& l) {
  j = json{{"libelle", l.libelle}, {"base", l.base}, {"montant", l.montant}};
  if (l.taux) j["taux"] = *l.taux;
}

// Missing keys fall back to an empty label, zero amounts and no rate. A "taux" key that is present
// must hold a number, otherwise the conversion throws.
void from_json(const json& j, LigneTaxe& l) {
  l.libelle = j.value("libelle", "");
  l.base = j.value("base", int64_t{0});
  l.montant = j.value("montant", int64_t{0});
  l.taux = j.contains("taux") ? std::optional<double>(j["taux"].get<double>()) : std::nullopt;
}

// One pass over the payslips splits headcount and taxable pay into local and expatriate, adds up
// what was booked and builds the annex. The taxes are then worked out on the totals, not payslip
// by payslip.
DgiMensuel lecture::dgi(const paie::Parametres& p, int annee, int mois,
                       const Selection& bulletins) {
  DgiMensuel d;
  d.label = utils::mois_label(annee, mois);
  d.echeance = _echeance(annee, mois);
  int64_t its = 0;
  for (const auto* b : bulletins) {
    const bool expatrie = b->expatrie.valeur("expatrie") != 0;
    const int64_t imposable = b->imposable.valeur("imposable");
    (expatrie ? d.effectif_expatries : d.effectif_locaux) += 1;
    (expatrie ? d.base_expatries : d.base_locaux) += imposable;
    d.avantages += b->avantages.valeur("avantage_nature");
    d.frais += transport_exonere(b->detail);
    const int64_t its_bulletin = b->its.valeur("its");
    its += its_bulletin;
    d.comptabilise +=
        its_bulletin + b->contrib_emp.valeur("contrib_emp") + b->fdfp.valeur("fdfp");
    const auto [nom, prenoms] = nom_et_prenoms(rogne(b->nom), rogne(b->prenoms));
    // The rank is taken from the size before the insertion, so it starts at 1. Without "parts" in
    // the detail, the annex gets a JSON null rather than a number.
    d.annexe.push_back({static_cast<int64_t>(d.annexe.size()) + 1, rogne(b->matricule), nom,
                        prenoms, statut(expatrie), b->detail.value("parts", json()), imposable,
                        its_bulletin});
  }
  d.base = d.base_locaux + d.base_expatries;
  // The base includes the benefits in kind, so they are taken out to leave the pay in money.
  d.remunerations = d.base - d.avantages;
  const double taux_cn = taux(p, "taux_ce_local");
  // The expatriate rate includes the local one, which is already charged on all staff. Only the
  // difference applies to expatriates: with 1.5 and 11.5, the CE line uses 10.
  const double taux_ce = taux_compose(taux(p, "taux_ce_expat") - taux_cn);
  const double taux_ta = taux(p, "taux_fdfp_ta");
  const double taux_fpc = taux(p, "taux_fdfp_fpc");
  // ITS carries no rate because its amount is the sum withheld on the payslips, not a share of the
  // base.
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
  // The withheld ITS is in both the total and the booked amount and cancels out, so the gap shows
  // only differences on the employer's taxes.
  d.ecart = d.total - d.comptabilise;
  return d;
}

DgiMensuel dgi_mensuel(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  // The detail supplies the transport allowance and the "parts"; the benefits in kind are a
  // separate column that must be requested too.
  const auto bulletins = lecture::bulletins(con, annee, {mois}, {.detail = true, .avantages = true});
  return lecture::dgi(p, annee, mois, lecture::tous(bulletins));
}

// Groups payslips into one entry per employee, in order of first appearance. Grouping goes by id
// because payslips of two employees with the same surname can alternate in the reading order.
std::vector<SalarieAnnee> lecture::par_salarie(const paie::Parametres& p, const Selection& annee) {
  const int64_t plafond_pf = valeurs::montant(p, "plafond_cnps_pf_at");
  const int64_t plafond_retraite = valeurs::montant(p, "plafond_cnps_retraite");
  std::vector<SalarieAnnee> res;
  std::unordered_map<int64_t, size_t> index;
  for (const auto* b : annee) {
    const int64_t id = b->employe_id;
    // The map stores a position in `res`, not a pointer, since the vector may move its elements as
    // it grows. res.size() is the place a new entry is about to take.
    auto [it, nouveau] = index.try_emplace(id, res.size());
    if (nouveau) {
      SalarieAnnee s;
      s.employe_id = id;
      s.nom = rogne(b->nom);
      s.prenoms = rogne(b->prenoms);
      s.matricule = rogne(b->matricule);
      s.num_cnps = rogne(b->num_cnps);
      s.sexe = rogne(b->sexe);
      s.date_naissance = rogne(b->date_naissance);
      s.date_embauche = rogne(b->date_embauche);
      s.date_sortie = rogne(b->date_sortie);
      s.poste = rogne(b->poste);
      s.expatrie = b->expatrie.valeur("expatrie") != 0;
      res.push_back(std::move(s));
    }
    auto& s = res[it->second];
    const int64_t imposable = b->imposable.valeur("imposable");
    s.mois += 1;
    s.brut += imposable;
    // The ceiling applies to each payslip before adding. With a ceiling of 100, months of 80 and
    // 150 give 80 + 100 = 180, whereas capping the yearly sum at 200 would give 200.
    s.soumis_pf += std::min(imposable, plafond_pf);
    s.soumis_retraite += std::min(imposable, plafond_retraite);
    s.avantages += b->avantages.valeur("avantage_nature");
    s.frais += transport_exonere(b->detail);
    s.its += b->its.valeur("its");
    // The last payslip that has "parts" wins. As bulletins reads an employee's months in ascending
    // order, that is the latest one in the year.
    if (const auto parts = b->detail.find("parts"); parts != b->detail.end()) s.parts = *parts;
  }
  return res;
}

namespace {

// The year's payslips with what the yearly statements read of them.
std::vector<lecture::Bulletin> bulletins_annee(Connexion& con, int annee) {
  return lecture::bulletins(con, annee, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                            {.detail = true, .avantages = true});
}

}  // namespace

std::vector<SalarieAnnee> _par_salarie(Connexion& con, int annee) {
  const auto p = paie::params(con);
  // The temporary vector lives until the end of the full expression, so the pointers from `tous`
  // hold during the call. The result copies what it needs and keeps none of them.
  return lecture::par_salarie(p, lecture::tous(bulletins_annee(con, annee)));
}

// `salaries` and `bulletins_annee` must come from the same year's payslips: the first gives the
// yearly bases, the second the monthly calls they are compared with.
Disa lecture::disa(const paie::Parametres& p, int annee, const std::vector<SalarieAnnee>& salaries,
                  const std::vector<Bulletin>& bulletins_annee) {
  Disa d;
  d.annee = annee;
  d.echeance = utils::iso({annee + 1, 3, 31});
  const std::string an = std::to_string(annee);
  for (const auto& s : salaries) {
    const auto [nom, prenoms] = nom_et_prenoms(s.nom, s.prenoms);
    LigneDisa l;
    l.ordre = static_cast<int64_t>(d.lignes.size()) + 1;
    l.nom = nom;
    l.prenoms = prenoms;
    l.num_cnps = s.num_cnps;
    // An employee without a birth date keeps his line, with the year left as it was, and is also
    // put on the list to complete.
    if (s.date_naissance.empty()) {
      d.sans_naissance.push_back(s.nom);
      d.sans_naissance_employes.push_back(s.employe_id);
    } else {
      // Relies on dates stored year first: "1985-04-12" gives "1985".
      l.annee_naissance = s.date_naissance.substr(0, 4);
    }
    l.embauche = s.date_embauche.empty() ? "" : utils::fmt_date(s.date_embauche);
    // A departure is shown only when it falls in the declared year; one in another year leaves the
    // field as it was.
    if (s.date_sortie.substr(0, 4) == an) l.depart = utils::fmt_date(s.date_sortie);
    l.mois = s.mois;
    l.brut = s.brut;
    l.soumis_pf = s.soumis_pf;
    l.soumis_retraite = s.soumis_retraite;
    d.total.brut += l.brut;
    d.total.soumis_pf += l.soumis_pf;
    d.total.soumis_retraite += l.soumis_retraite;
    d.lignes.push_back(std::move(l));
  }
  d.effectif = static_cast<int64_t>(d.lignes.size());
  const double taux_am = taux(p, "taux_cnps_am", 0.75);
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
  // Replays the twelve monthly calls with the same parameters. Months without payslips are
  // skipped, so `mois_declares` can hold fewer than twelve entries.
  for (int m = 1; m <= 12; ++m) {
    const auto a = appel(p, annee, m, du_mois(bulletins_annee, m));
    if (a.effectif == 0) continue;
    d.mois_declares.push_back({m, a.label, a.a_payer});
    d.total_i += a.a_payer;
  }
  // Positive when the yearly bases yield more than the monthly calls added together.
  d.regularisation = d.total_iii - d.total_i;
  return d;
}

Disa disa(Connexion& con, int annee) {
  const auto p = paie::params(con);
  const auto bulletins = bulletins_annee(con, annee);
  return lecture::disa(p, annee, lecture::par_salarie(p, lecture::tous(bulletins)), bulletins);
}

Etat301 lecture::etat_301(int annee, const std::vector<SalarieAnnee>& salaries) {
  Etat301 e;
  e.annee = annee;
  e.echeance = fmt::format(
      "30 mai {} (30 juin si les comptes sont certifiés par un commissaire aux comptes)",
      annee + 1);
  for (const auto& s : salaries) {
    const auto [nom, prenoms] = nom_et_prenoms(s.nom, s.prenoms);
    const std::string genre = genre_cmu(s.sexe);
    Ligne301 l;
    l.ordre = static_cast<int64_t>(e.lignes.size()) + 1;
    l.matricule = s.matricule;
    l.num_cnps = s.num_cnps;
    l.nom = nom;
    l.prenoms = prenoms;
    // genre_cmu codes men as "H", but this statement writes "M". "F" and the empty value pass
    // unchanged.
    l.sexe = genre == "H" ? "M" : genre;
    l.statut = statut(s.expatrie);
    l.parts = s.parts;
    l.mois = s.mois;
    l.emploi = s.poste;
    // Splits the gross so that pay and benefits add up to it again: 300,000 with 40,000 in kind
    // gives 260,000.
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

Etat301 etat_301(Connexion& con, int annee) { return lecture::etat_301(annee, _par_salarie(con, annee)); }

// The year's payslips are read once and serve all the statements. `du_mois` points into
// `bulletins`, which must therefore not change or go away before the end.
DeclarationsMois declarations_du_mois(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  const auto bulletins = bulletins_annee(con, annee);
  const auto du_mois = lecture::du_mois(bulletins, mois);
  const auto salaries = lecture::par_salarie(p, lecture::tous(bulletins));
  DeclarationsMois d;
  d.appel = lecture::appel(p, annee, mois, du_mois);
  d.cmu = lecture::retour_cmu(p, annee, mois, du_mois, lecture::ayants_droit(con, annee, mois));
  d.dgi = lecture::dgi(p, annee, mois, du_mois);
  d.disa = lecture::disa(p, annee, salaries, bulletins);
  d.e301 = lecture::etat_301(annee, salaries);
  // Only an employer below the monthly threshold needs the quarter. It is built from the payslips
  // already read for the year.
  if (!d.appel.mensuel) d.trimestre = lecture::trimestre(p, annee, d.appel.trimestre, bulletins);
  return d;
}

}  // namespace services::declarations
