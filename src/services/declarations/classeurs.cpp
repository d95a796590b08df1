// The four workbooks of the declarations, laid out as the portals expect them: the CMU file,
// the month's CNPS and DGI forms with the ITS annex, the DISA with the DASC, the État 301.
#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "services/declarations/lecture.hpp"
#include "services/paie.hpp"

namespace services::declarations {

namespace {

using core::db::Connexion;
using core::xlsx::Feuille;
using core::xlsx::Ligne;
using core::xlsx::Valeur;

// The value of a stored tax part: a number, or nothing.
Valeur nombre_ou_vide(const nlohmann::json& v) {
  // Integers are tested first because is_number accepts them too: 2 stays an integer cell, 2.5
  // becomes a double, and null gives an empty cell.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return v.get<double>();
  return Valeur{};
}

// A row of headings.
template <size_t N>
Ligne entetes(const std::array<std::string_view, N>& textes) {
  Ligne l;
  for (auto t : textes) l.emplace_back(std::string(t));
  return l;
}

// A totals row: the label, then `vides` empty columns, then the amounts.
Ligne total(std::string libelle, size_t vides, std::initializer_list<int64_t> montants) {
  Ligne l{std::move(libelle)};
  // The label takes column 0, so the first amount lands in column 1 + `vides`: with 2 empty
  // columns it falls in the fourth column. The count must follow the headings of the sheet
  // concerned.
  l.resize(1 + vides);
  for (int64_t m : montants) l.emplace_back(m);
  return l;
}

// A sheet whose `figees` top rows (the title block and the headings) stay in view.
Feuille feuille(std::string nom, std::vector<Ligne> lignes, std::set<size_t> gras,
                std::vector<double> largeurs, size_t figees = 1) {
  // `gras` holds row indexes counted from 0, and `largeurs` one width per column from the left.
  // Both go by position, so a row or column added to a sheet shifts what they refer to.
  return Feuille{std::move(nom), std::move(lignes), std::move(gras), std::move(largeurs), figees};
}

// The rows of the title block (_en_tete) and the headings below it.
constexpr size_t LIGNES_EN_TETE = 6;

// A date shown DD/MM/YYYY as a date cell; any other text as it is.
Valeur date_fr(const std::string& texte) {
  // Only the length and the two slashes are checked before the parts are reordered: "05/03/2024"
  // is passed on as "2024-03-05". An empty departure date fails the test and stays empty text.
  if (texte.size() == 10 && texte[2] == '/' && texte[5] == '/')
    return core::xlsx::date_ou_texte(texte.substr(6, 4) + "-" + texte.substr(3, 2) + "-" +
                                     texte.substr(0, 2));
  return texte;
}

}  // namespace

std::vector<Ligne> _en_tete(Connexion& con, std::string_view titre, std::string_view periode) {
  const auto e = employeur(con);
  // A missing number shows as a dash, so the row keeps both of its labels.
  const auto ou_tiret = [](const std::string& s) { return s.empty() ? std::string("—") : s; };
  // Always five rows, the last one blank, so the headings a caller adds next have index 5. The
  // bold rows and LIGNES_EN_TETE rely on this.
  return {Ligne{std::string(titre)}, Ligne{"Employeur : " + e.raison_sociale},
          Ligne{fmt::format("N° CNPS employeur : {}   \u00b7   NCC : {}", ou_tiret(e.num_cnps),
                            ou_tiret(e.ncc))},
          Ligne{std::string(periode)}, Ligne{}};
}

std::string xlsx_cmu(Connexion& con, int annee, int mois) {
  std::vector<Ligne> lignes{entetes(ENTETES_CMU)};
  // The loop binds to a member of the returned object, which keeps that whole temporary alive
  // until the loop ends.
  for (const auto& l : cmu_nominatif(con, annee, mois).lignes)
    lignes.emplace_back(l.begin(), l.end());
  return core::xlsx::classeur(
      {feuille("CMU", std::move(lignes), {0}, {20, 18, 22, 26, 22, 20, 10, 22, 26, 10})});
}

std::string xlsx_mensuel(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  // The payslips are read once, with their detail and benefits, and both the CNPS and the DGI
  // figures are computed from this same list.
  const auto bulletins =
      lecture::bulletins(con, annee, {mois}, {.detail = true, .avantages = true});
  const auto du_mois = lecture::tous(bulletins);
  const auto a = lecture::appel(p, annee, mois, du_mois);
  const auto d = lecture::dgi(p, annee, mois, du_mois);

  auto cnps = _en_tete(con, "CNPS — Appel à cotisation mensuelle", "Mois déclaré : " + a.label);
  cnps.push_back({"Catégories de salaires", "Nombre de salariés", "Régime de retraite",
                  "Prestations familiales", "Assurance maternité", "Accidents du travail"});
  // Cells are matched to the headings by position only: retirement, family benefits, maternity,
  // then work accidents.
  for (const auto& c : a.categories)
    cnps.push_back({c.libelle, c.nombre, c.retraite, c.pf, c.am, c.at});
  cnps.push_back({"Total", a.total.nombre, a.total.retraite, a.total.pf, a.total.am, a.total.at});
  cnps.emplace_back();
  cnps.push_back({"Total masse salariale", a.masse});
  cnps.emplace_back();
  cnps.push_back({"Rubriques", "Salaires soumis à cotisation", "Taux (%)", "Montant (F CFA)"});
  for (const auto& l : a.decompte) cnps.push_back({l.rubrique, l.assiette, l.taux, l.montant});
  cnps.push_back(total("Total cotisation à payer", 2, {a.a_payer}));

  auto dgi = _en_tete(con, "DGI — Impôts sur les traitements et salaires", "Période : " + d.label);
  dgi.push_back({"Rubrique", "Base (F CFA)", "Taux (%)", "Montant (F CFA)"});
  const auto ligne_taxe = [](const LigneTaxe& l) {
    // The ITS has no rate, so its cell holds a word instead of a number. Both branches build a
    // Valeur because the conditional needs a single type.
    return Ligne{l.libelle, l.base, l.taux ? Valeur(*l.taux) : Valeur(std::string("barème")),
                 l.montant};
  };
  for (const auto& l : d.impots) dgi.push_back(ligne_taxe(l));
  dgi.push_back(total("Sous-total DGI", 2, {d.total_impots}));
  dgi.emplace_back();
  for (const auto& l : d.fdfp) dgi.push_back(ligne_taxe(l));
  dgi.push_back(total("Sous-total FDFP", 2, {d.total_fdfp}));
  dgi.push_back(total("TOTAL", 2, {d.total}));
  dgi.emplace_back();
  dgi.push_back({"Effectif local", d.effectif_locaux, "Effectif expatrié", d.effectif_expatries});
  dgi.push_back({"Rémunérations versées", d.remunerations, "Avantages en nature", d.avantages});
  dgi.push_back({"Indemnités de transport exonérées (frais)", d.frais});

  std::vector<Ligne> annexe{
      {"N°", "Matricule", "Nom", "Prénoms", "Personnel", "Parts", "Brut imposable", "ITS retenu"}};
  int64_t imposable = 0;
  int64_t its = 0;
  for (const auto& l : d.annexe) {
    // The two totals are added up from the rows as they are written, so the last line agrees with
    // the annex above it; with no payslip it shows two zeros.
    annexe.push_back({l.ordre, l.matricule, l.nom, l.prenoms, l.statut, nombre_ou_vide(l.parts),
                      l.imposable, l.its});
    imposable += l.imposable;
    its += l.its;
  }
  // Five empty columns after the label put the amounts in columns 6 and 7, under the taxable gross
  // and the ITS withheld.
  annexe.push_back(total("Total", 5, {imposable, its}));
  // Taken before the rows are moved into the sheet, since the size of a moved-from vector can't be
  // relied on.
  const size_t dernier = annexe.size() - 1;

  // The fixed bold indexes assume fixed row counts. CNPS: headings at 5, five categories at 6 to
  // 10, total at 11, second headings at 15, four lines at 16 to 19, total at 20. DGI: three taxes
  // at 6 to 8, two FDFP lines at 11 and 12, TOTAL at 14. Another category or tax line means
  // changing these numbers.
  return core::xlsx::classeur(
      {feuille("CNPS", std::move(cnps), {0, 5, 11, 15, 20}, {70, 18, 20, 20, 20, 20}),
       feuille("DGI", std::move(dgi), {0, 5, 14}, {62, 18, 18, 18}),
       feuille("Annexe ITS", std::move(annexe), {0, dernier}, {6, 12, 22, 26, 12, 8, 16, 14})});
}

std::string xlsx_disa(Connexion& con, int annee) {
  const auto d = disa(con, annee);
  const std::string exercice = fmt::format("Exercice : {}", annee);

  auto individuelle =
      _en_tete(con, "DÉCLARATION INDIVIDUELLE DES SALAIRES ANNUELS (D.I.S.A)", exercice);
  individuelle.push_back(entetes(ENTETES_DISA));
  for (const auto& l : d.lignes)
    individuelle.push_back({l.ordre, l.nom, l.prenoms, l.num_cnps, l.annee_naissance,
                            date_fr(l.embauche), date_fr(l.depart), l.type, l.mois, l.brut,
                            l.soumis_pf, l.soumis_retraite, l.regimes, l.observations});
  // Eight empty columns carry the three amounts to columns 9 to 11, past the months worked and
  // under the wage headings.
  individuelle.push_back(
      total("TOTAL GÉNÉRAL", 8, {d.total.brut, d.total.soumis_pf, d.total.soumis_retraite}));
  individuelle.push_back({"EFFECTIF TOTAL DE L'EMPLOYEUR", d.effectif});
  // The number of employees varies, so the two closing rows are found from the end: 3 employees
  // make 6 + 3 + 2 = 11 rows, with bold rows 9 and 10.
  const size_t n_disa = individuelle.size();

  auto dasc =
      _en_tete(con, "DÉCLARATION ANNUELLE DES SALAIRES ET DES COTISATIONS (DASC)", exercice);
  dasc.push_back({"Mois ou trimestre", "Montant des cotisations déclarées",
                  "Montant des paiements effectués"});
  // A declared month carries no payment figure, so these rows stop at the second column and the
  // payments column stays blank.
  for (const auto& m : d.mois_declares) dasc.push_back({m.label, m.cotisations});
  dasc.push_back({"TOTAL I", d.total_i, "TOTAL II : à reporter"});
  dasc.emplace_back();
  dasc.push_back({"Régimes", "Taux (%)", "Total salaires annuels soumis à cotisations",
                  "Cotisations annuelles"});
  for (const auto& r : d.regimes) dasc.push_back({r.regime, r.taux, r.assiette, r.cotisations});
  dasc.push_back(total("TOTAL III — cotisations annuelles à déclarer", 2, {d.total_iii}));
  dasc.push_back(
      total("TOTAL IV = TOTAL III − TOTAL I — régularisation annuelle", 2, {d.regularisation}));
  // Counted after the last row is added, so that the final two indexes are TOTAL III and TOTAL IV
  // however many months and schemes come before them.
  const size_t n_dasc = dasc.size();

  return core::xlsx::classeur(
      {feuille("DISA", std::move(individuelle), {0, 5, n_disa - 2, n_disa - 1},
               {8, 20, 24, 16, 10, 12, 12, 10, 12, 18, 18, 18, 14, 20}, LIGNES_EN_TETE),
       feuille("DASC", std::move(dasc), {0, 5, n_dasc - 2, n_dasc - 1}, {52, 22, 34, 22})});
}

std::string xlsx_etat_301(Connexion& con, int annee) {
  const auto e = etat_301(con, annee);
  auto lignes = _en_tete(con, "ÉTAT 301 — Récapitulatif annuel des salaires versés",
                         fmt::format("Année : {}", annee));
  lignes.push_back({"N° d'ordre", "Matricule", "N° CNPS", "Nom", "Prénoms", "Sexe (M/F)",
                    "Local ou expatrié", "Parts", "Mois payés", "Emploi",
                    "Salaires et rémunérations accessoires", "Avantages en nature",
                    "Salaire total brut", "Indemnités pour frais d'emploi (exonérées)",
                    "ITS retenu"});
  for (const auto& l : e.lignes)
    lignes.push_back({l.ordre, l.matricule, l.num_cnps, l.nom, l.prenoms, l.sexe, l.statut,
                      nombre_ou_vide(l.parts), l.mois, l.emploi, l.salaires, l.avantages, l.brut,
                      l.frais, l.its});
  // Nine empty columns place the five amounts in columns 10 to 14, from the wages to the ITS. A
  // column inserted before them means raising this count and adding a width below.
  lignes.push_back(total(
      "TOTAL", 9, {e.total.salaires, e.total.avantages, e.total.brut, e.total.frais, e.total.its}));
  // Read before the rows are moved; the total is the last row, index 6 when nobody was paid in the
  // year.
  const size_t n = lignes.size();
  return core::xlsx::classeur(
      {feuille("Etat 301", std::move(lignes), {0, 5, n - 1},
               {8, 10, 14, 18, 22, 8, 10, 7, 8, 20, 18, 14, 16, 18, 14}, LIGNES_EN_TETE)});
}

}  // namespace services::declarations
