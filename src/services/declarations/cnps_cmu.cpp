// The shared operations of the declarations, the CNPS call and the CMU return.
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "core/erreurs.hpp"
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
using valeurs::rogner;
using valeurs::taux;
using valeurs::texte;

// Runs of blanks give no empty words, and a text that is empty or all blanks gives an empty
// vector. The four separators are ASCII, so accented UTF-8 letters pass through byte by byte
// unharmed.
std::vector<std::string> mots(std::string_view s) {
  std::vector<std::string> res;
  std::string courant;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!courant.empty()) res.push_back(std::move(courant));
      // A moved-from string has no guaranteed content, so it must be cleared before the next word
      // is built in it.
      courant.clear();
    } else {
      courant += c;
    }
  }
  if (!courant.empty()) res.push_back(std::move(courant));
  return res;
}

// Joins the half-open range [debut, fin). The indexes are not checked, so fin must not exceed
// v.size(); an empty range gives an empty string.
std::string joindre(const std::vector<std::string>& v, size_t debut, size_t fin,
                    std::string_view sep = " ") {
  std::string res;
  for (size_t i = debut; i < fin; ++i) {
    if (i > debut) res += sep;
    res += v[i];
  }
  return res;
}

// A word written entirely in capitals that holds at least one letter ("N'ZORAN", "ÉLÉ").
bool en_capitales(std::string_view mot) {
  return utils::majuscules(mot) == mot && utils::minuscules(mot) != mot;
}

}  // namespace

// Works in two ways. With first names given, they are cut off the end of the full name when it
// repeats them; without them, the split is guessed from the capitals. The CMU return, the wage-tax
// annex, the DISA and the État 301 all go through here, so a change alters the names on all four.
std::pair<std::string, std::string> nom_et_prenoms(std::string_view nom_brut,
                                                   std::string_view prenoms_bruts) {
  const std::string nom(rogner(nom_brut));
  const std::string prenoms(rogner(prenoms_bruts));
  if (!prenoms.empty()) {
    // The comparison ignores case: "KOFFI Awa" with "awa" gives "KOFFI" and "awa". The strict size
    // test keeps a name equal to the first names from being cut down to nothing.
    if (nom.size() > prenoms.size() &&
        utils::minuscules(nom.substr(nom.size() - prenoms.size())) == utils::minuscules(prenoms))
      return {std::string(rogner(nom.substr(0, nom.size() - prenoms.size()))), prenoms};
    return {nom, prenoms};
  }
  // The leading words in capitals form the surname and the rest the first names: "KOUAME Jean
  // Marc" gives "KOUAME" and "Jean Marc".
  const auto m = mots(nom);
  size_t capitales = 0;
  while (capitales < m.size() && en_capitales(m[capitales])) ++capitales;
  // At least one word must fall on each side. A name all in capitals, or one that starts without
  // them, is returned whole with empty first names, which the CMU return then lists as missing.
  if (capitales >= 1 && capitales < m.size())
    return {joindre(m, 0, capitales), joindre(m, capitales, m.size())};
  return {nom, ""};
}

// The first character after trimming decides alone, so "Masculin", "homme" and "M" all give "H".
// Anything else gives an empty string, which retour_cmu reports as a missing "genre".
std::string genre_cmu(std::string_view sexe) {
  const auto s = rogner(sexe);
  if (s.empty()) return {};
  switch (s.front()) {
    case 'M':
    case 'm':
    case 'H':
    case 'h':
      return "H";
    case 'F':
    case 'f':
      return "F";
    default:
      return {};
  }
}

// Parsing runs with exceptions turned off: unreadable text yields a discarded value, which is not
// an object. Empty text, bad JSON and JSON of another kind therefore all end as an empty object,
// and callers can look up keys directly.
json _detail(const Rangee& bulletin) {
  const std::string t = texte(bulletin, "detail");
  if (t.empty()) return json::object();
  auto doc = json::parse(t, nullptr, false);
  return doc.is_object() ? doc : json::object();
}

// Adds the legal form unless the name already ends with it as a separate word, whatever the case.
// "Alpha" with "SARL" gives "Alpha SARL", while "Alpha sarl" stays as it is.
std::string nom_avec_forme(std::string_view raison_sociale, std::string_view forme) {
  const std::string nom(rogner(raison_sociale));
  const std::string f(rogner(forme));
  if (f.empty()) return nom;
  if (nom.empty()) return f;
  const std::string n = core::utils::minuscules(nom);
  const std::string fin = core::utils::minuscules(f);
  // The blank required before the ending keeps "Mensa" with "SA" from passing for a name that has
  // its form. The size test guards the index of that blank, and the cast is needed because
  // std::isspace is undefined for negative char values, such as UTF-8 bytes where char is signed.
  const bool deja =
      n == fin || (n.ends_with(fin) && n.size() > fin.size() &&
                   std::isspace(static_cast<unsigned char>(n[n.size() - fin.size() - 1])));
  return deja ? nom : nom + " " + f;
}

// Trimming comes first, so outer blanks do not count towards the limit. A number that is too long
// throws before the parameter or the journal is touched; an empty one is accepted and stored.
void enregistrer_num_cnps_employeur(Connexion& con, std::string_view numero) {
  const std::string n(rogner(numero));
  if (n.size() > NUM_CNPS_MAX)
    throw core::ErreurValidation(
        fmt::format("Le numéro CNPS de l'employeur ne peut dépasser {} caractères.", NUM_CNPS_MAX));
  core::db::set_param(con, "num_cnps_employeur", n);
  core::db::journaliser(con, "parametre", "N° CNPS employeur : " + n);
}

// Reads the oldest row by rowid. With no row the company fields keep their defaults, but the CNPS
// number is still filled, since it comes from the parameters.
Employeur employeur(Connexion& con) {
  Employeur e;
  if (auto r = con.ligne("SELECT * FROM entreprise ORDER BY rowid LIMIT 1")) {
    e.raison_sociale = nom_avec_forme(texte(*r, "raison_sociale"), texte(*r, "forme"));
    e.ncc = texte(*r, "ncc");
    e.adresse = texte(*r, "adresse");
    e.telephone = texte(*r, "telephone");
  }
  e.num_cnps = core::db::get_param(con, "num_cnps_employeur");
  return e;
}

// From 20 employees on, the due date follows the month itself; below that it follows the last
// month of the quarter. For May, (5 - 1) / 3 + 1 is 2, times 3 is June, so the date falls in July.
// The threshold must match the one behind `mensuel` in lecture::appel.
std::string echeance_cnps(int annee, int mois, int64_t effectif) {
  return _echeance(annee, effectif >= 20 ? mois : ((mois - 1) / 3 + 1) * 3);
}

// The date lies in the month after `mois`, and December rolls over to January of the next year.
// The day is cut to the length of that month: day 31 for January gives the last day of February.
std::string _echeance(int annee, int mois, int jour) {
  const int a = mois == 12 ? annee + 1 : annee;
  const int m = mois == 12 ? 1 : mois + 1;
  return utils::iso({a, m, std::min(jour, utils::jours_dans_mois(a, m))});
}

// Works only on the parameters and payslips handed in, without the database, so the monthly,
// quarterly and yearly statements share one calculation. An empty selection gives zero totals.
AppelCnps lecture::appel(const paie::Parametres& p, int annee, int mois,
                         const lecture::Selection& bulletins) {
  AppelCnps a;
  a.annee = annee;
  a.mois = mois;
  a.label = utils::mois_label(annee, mois);
  a.plafond_pf = valeurs::montant(p, "plafond_cnps_pf_at");
  a.plafond_retraite = valeurs::montant(p, "plafond_cnps_retraite");
  // Turns the monthly ceiling into a daily one: 65,000 × 12 / 260 gives 3,000.
  const int64_t seuil = utils::arrondir(static_cast<double>(a.plafond_pf) * 12 / 260);
  // The categories of the contribution form, written as such into the declaration workbook.
  const std::string pf = utils::fmt_montant_ascii(a.plafond_pf);
  const std::string ret = utils::fmt_montant_ascii(a.plafond_retraite);
  const std::string s = utils::fmt_montant_ascii(seuil);
  // The order is fixed: the loop below picks a category by its index. It fills only indexes 2 to
  // 4, so the two daily categories stay at zero.
  a.categories = {
      {fmt::format("Horaires, journaliers et occasionnels inférieurs ou égaux à {} F par jour", s)},
      {fmt::format("Horaires, journaliers et occasionnels supérieurs à {} F par jour", s)},
      {fmt::format("Mensuels inférieurs ou égaux à {} F par mois", pf)},
      {fmt::format("Mensuels supérieurs à {} F par mois et inférieurs ou égaux à {} F par mois", pf,
                   ret)},
      {fmt::format("Mensuels supérieurs à {} F par mois", ret)}};
  for (const auto* b : bulletins) {
    const int64_t imp = b->imposable.valeur("imposable");
    // Both ceilings are inclusive. With ceilings of 100 and 1,000, a pay of 100 goes to index 2,
    // 101 to index 3 and 1,001 to index 4.
    auto& c = a.categories[imp <= a.plafond_pf ? 2 : imp <= a.plafond_retraite ? 3 : 4];
    c.nombre += 1;
    // Bases are capped payslip by payslip, while `masse` takes the full pay. With the same
    // ceilings, a pay of 1,500 adds 1,000 to retirement, 100 to the three other bases and 1,500 to
    // `masse`.
    c.retraite += std::min(imp, a.plafond_retraite);
    c.pf += std::min(imp, a.plafond_pf);
    c.am += std::min(imp, a.plafond_pf);
    c.at += std::min(imp, a.plafond_pf);
    a.masse += imp;
    a.comptabilise += b->cnps_sal.valeur("cnps_sal") + b->cnps_pat.valeur("cnps_pat");
    const int64_t personnes = entier(b->detail, "cmu_personnes");
    // A payslip whose count is not positive still stands for one person.
    a.cmu_personnes += personnes > 0 ? personnes : 1;
    a.cmu_montant += b->cmu_sal.valeur("cmu_sal") + b->cmu_pat.valeur("cmu_pat");
    if (rogner(b->num_cnps).empty()) {
      // The names and the employee ids are parallel lists and must be filled together.
      a.sans_cnps.push_back(b->nom);
      a.sans_cnps_employes.push_back(b->employe_id);
    }
  }
  for (const auto& c : a.categories) {
    a.total.nombre += c.nombre;
    a.total.retraite += c.retraite;
    a.total.pf += c.pf;
    a.total.am += c.am;
    a.total.at += c.at;
  }
  // The family rate parameter includes maternity, so that share is taken out of the first line.
  // With 5.75 and 0.75 the family line gets 5, and the two lines together still charge 5.75.
  const double taux_am = taux(p, "taux_cnps_am", 0.75);
  a.decompte = {{"Prestations familiales", a.total.pf,
                 valeurs::taux_compose(taux(p, "taux_cnps_pf") - taux_am)},
                {"Assurance maternité", a.total.am, taux_am},
                {"Accidents du travail", a.total.at, taux(p, "taux_cnps_at")},
                {"Régime de retraite", a.total.retraite,
                 valeurs::taux_compose(taux(p, "taux_cnps_retraite_sal") +
                                       taux(p, "taux_cnps_retraite_pat"))}};
  for (auto& l : a.decompte) {
    l.montant = valeurs::part(l.assiette, l.taux);
    // The amount due is the sum of the line amounts, so it agrees with the lines shown.
    a.a_payer += l.montant;
  }
  // Positive when the call asks for more than the payslips booked.
  a.ecart = a.a_payer - a.comptabilise;
  a.effectif = static_cast<int64_t>(bulletins.size());
  a.mensuel = a.effectif >= 20;
  a.trimestre = (mois - 1) / 3 + 1;
  a.echeance = echeance_cnps(annee, mois, a.effectif);
  return a;
}

// The selection holds pointers into `bulletins`, so that vector must stay alive until the call
// returns. The detail is requested because the CMU head count is read from it.
AppelCnps cnps_appel(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  const auto bulletins = lecture::bulletins(con, annee, {mois}, {.detail = true});
  return lecture::appel(p, annee, mois, lecture::tous(bulletins));
}

// `trimestre` runs from 1 to 4: 2 gives months 4, 5 and 6. The payslips may cover more than the
// quarter, since du_mois filters them, but must include all three months. A month without payslips
// still gets its call, at zero.
TrimestreCnps lecture::trimestre(const paie::Parametres& p, int annee, int trimestre,
                                 const std::vector<Bulletin>& bulletins) {
  TrimestreCnps t;
  for (int i = 1; i <= 3; ++i) {
    const int mois = 3 * (trimestre - 1) + i;
    t.appels.push_back(appel(p, annee, mois, du_mois(bulletins, mois)));
    t.a_payer += t.appels.back().a_payer;
    t.cmu += t.appels.back().cmu_montant;
  }
  return t;
}

TrimestreCnps cnps_trimestre(Connexion& con, int annee, int trimestre) {
  const auto p = paie::params(con);
  const int premier = 3 * (trimestre - 1) + 1;
  const auto bulletins =
      lecture::bulletins(con, annee, {premier, premier + 1, premier + 2}, {.detail = true});
  return lecture::trimestre(p, annee, trimestre, bulletins);
}

// `ayants` is taken by value because the lists of dependants are moved out of it.
RetourCmu lecture::retour_cmu(const paie::Parametres& p, int annee, int mois,
                              const Selection& bulletins, AyantsDroit ayants) {
  RetourCmu r;
  r.label = utils::mois_label(annee, mois);
  const int64_t par_personne = valeurs::montant(p, "cmu_sal") + valeurs::montant(p, "cmu_pat");
  for (const auto* b : bulletins) {
    const std::string& salarie = b->nom;
    const auto [nom, prenoms] = nom_et_prenoms(salarie, b->prenoms);
    const std::string cnps(rogner(b->num_cnps));
    const std::string cmu(rogner(b->num_cmu));
    const std::string genre = genre_cmu(b->sexe);
    std::vector<std::string> manque;
    if (cnps.empty()) manque.push_back("N° CNPS");
    if (prenoms.empty()) manque.push_back("prénoms");
    if (genre.empty()) manque.push_back("genre");
    const int64_t employe_id = b->employe_id;
    // Keeps the text and the employee id in step. The same id can appear several times, once for
    // the employee and once for each incomplete dependant.
    const auto a_completer = [&](std::string entree) {
      r.a_completer.push_back(std::move(entree));
      r.a_completer_employes.push_back(employe_id);
    };
    if (!manque.empty())
      a_completer(
          fmt::format("{} (salarié) : {}", salarie, joindre(manque, 0, manque.size(), ", ")));
    // Every line starts with these four columns of the insured employee, followed by six for the
    // beneficiary, ten in all. The employee comes first as his own beneficiary, then his
    // dependants.
    const std::vector<std::string> assure = {cnps, cmu, nom, prenoms};
    auto ligne = [&](std::vector<std::string> beneficiaire) {
      std::vector<std::string> l = assure;
      l.insert(l.end(), beneficiaire.begin(), beneficiaire.end());
      r.lignes.push_back(std::move(l));
    };
    ligne({cnps, cmu, "T", nom, prenoms, genre});
    // One payslip per employee and month: his dependants are read once.
    std::vector<Rangee> siens;
    if (auto it = ayants.find(employe_id); it != ayants.end()) siens = std::move(it->second);
    for (const auto& ad : paie::ayants_droit_couverts(std::move(siens), annee, mois)) {
      std::string ad_nom(rogner(texte(ad, "nom")));
      // A dependant without a surname takes the employee's, so a missing surname is not reported.
      if (ad_nom.empty()) ad_nom = std::string(rogner(nom));
      const std::string ad_prenoms(rogner(texte(ad, "prenoms")));
      const std::string ad_cnps(rogner(texte(ad, "num_cnps")));
      const std::string ad_cmu(rogner(texte(ad, "num_cmu")));
      const std::string ad_genre = genre_cmu(texte(ad, "sexe"));
      const std::string type = texte(ad, "type");
      std::vector<std::string> manque_ad;
      if (ad_cnps.empty()) manque_ad.push_back("N° CNPS");
      if (ad_genre.empty()) manque_ad.push_back("genre");
      if (ad_prenoms.empty()) manque_ad.push_back("prénoms");
      if (!manque_ad.empty()) {
        auto libelle = TYPES_AYANT_DROIT.find(type);
        // A type absent from the table is shown as stored.
        const std::string t =
            libelle == TYPES_AYANT_DROIT.end() ? type : utils::minuscules(libelle->second);
        a_completer(fmt::format("{} {} ({} de {}) : {}", ad_nom, ad_prenoms, t, salarie,
                                joindre(manque_ad, 0, manque_ad.size(), ", ")));
      }
      ligne({ad_cnps, ad_cmu, type, ad_nom, ad_prenoms, ad_genre});
    }
    r.salaries += 1;
    r.montant_bulletins += b->cmu_sal.valeur("cmu_sal") + b->cmu_pat.valeur("cmu_pat");
  }
  r.personnes = static_cast<int64_t>(r.lignes.size());
  // The file is priced per line. An employee with three dependants makes four persons; at 1,000
  // each the file gives 4,000, and if the payslip booked 3,000 the gap is 1,000.
  r.montant_fichier = r.personnes * par_personne;
  r.ecart = r.montant_fichier - r.montant_bulletins;
  return r;
}

// No optional column is requested, because retour_cmu reads neither the detail nor the benefits in
// kind.
RetourCmu cmu_nominatif(Connexion& con, int annee, int mois) {
  const auto p = paie::params(con);
  const auto bulletins = lecture::bulletins(con, annee, {mois}, {});
  return lecture::retour_cmu(p, annee, mois, lecture::tous(bulletins),
                             lecture::ayants_droit(con, annee, mois));
}

}  // namespace services::declarations
