// Employee records, their CMU dependants and the payroll rates, as the payroll clerk keeps them.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cwctype>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/paie.hpp"

namespace services::paie {

namespace {

using core::ErreurValidation;

// The limit applies to decoded characters, not bytes: "Prénoms" counts as 7 although it takes 8
// bytes in UTF-8.
void verifier_longueur(std::string_view libelle, std::string_view valeur) {
  if (core::utils::decoder_utf8(valeur).size() > LONGUEUR_MAX_CHAMP) {
    throw ErreurValidation(fmt::format("{} : {} caractères au plus.", libelle, LONGUEUR_MAX_CHAMP));
  }
}

// Both bounds are accepted, and so is 0. This differs from the check of the same name for variable
// items, which refuses 0 and admits negative amounts.
void verifier_montant(std::string_view libelle, int64_t montant) {
  if (montant < 0 || montant > MONTANT_MAX) {
    throw ErreurValidation(fmt::format("{} : montant entre 0 et {}\u00A0F attendu.", libelle,
                                       core::utils::fmt_montant(MONTANT_MAX)));
  }
}

using Texte = std::pair<std::string_view, const std::string&>;

// Runs before any write in both creer_employe and modifier_employe. An empty name is reported
// against its field, the other refusals through a message that starts with the label.
void verifier(const FicheEmploye& f) {
  if (f.nom.empty()) throw core::ErreurDeChamp("nom", "Indiquez le nom de l'employé.");
  // Each Texte holds a reference to the record's string, so the list copies no text; the record
  // outlives the loop.
  for (const auto& [libelle, valeur] :
       {Texte{"Nom", f.nom}, Texte{"Prénoms", f.prenoms}, Texte{"Poste", f.poste},
        Texte{"N° CNPS", f.num_cnps}, Texte{"N° CMU", f.num_cmu}, Texte{"Téléphone", f.telephone},
        Texte{"Date d'embauche", f.date_embauche}, Texte{"Date de naissance", f.date_naissance},
        Texte{"Date de sortie", f.date_sortie}}) {
    verifier_longueur(libelle, valeur);
  }
  verifier_montant("Salaire de base", f.salaire_base);
  verifier_montant("Primes imposables", f.primes_imposables);
  verifier_montant("Prime de transport", f.prime_transport);
}

// The order must follow the column lists of the INSERT and the UPDATE below, because values are
// bound by position. creer_employe puts the matricule in front, modifier_employe adds the id at
// the end.
core::db::Params colonnes(const FicheEmploye& f) {
  return {f.nom,
          f.poste,
          f.num_cnps,
          f.telephone,
          f.date_embauche,
          f.salaire_base,
          f.primes_imposables,
          f.prime_transport,
          f.parts,
          f.expatrie,
          f.actif,
          f.prenoms,
          f.sexe,
          f.date_naissance,
          f.date_sortie,
          f.num_cmu};
}

}  // namespace

// Reads a number typed with a comma or a point: " 1,5 " gives 1.5. std::from_chars ignores the
// locale, so the result does not depend on the machine's settings. Blank text gives nullopt.
std::optional<double> lire_reel(std::string_view texte) {
  std::string s(texte);
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  const auto debut = s.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return std::nullopt;
  const auto fin = s.find_last_not_of(" \t\r\n");
  const std::string_view nombre(s.data() + debut, fin - debut + 1);
  double v = 0;
  const auto [p, erreur] = std::from_chars(nombre.data(), nombre.data() + nombre.size(), v);
  // The whole text must be consumed: "1 500" stops at the inner space and "1.234,5" at its second
  // point, so both are refused. The isfinite test rejects "inf" and "nan", which from_chars
  // accepts.
  if (erreur != std::errc() || p != nombre.data() + nombre.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

int64_t creer_employe(core::db::Connexion& con, const FicheEmploye& f) {
  verifier(f);
  // The count and the insertion in one write transaction: two clerks never get one number.
  con.commencer();
  // The count is only a starting guess. With 12 employees the search begins at E013 and moves on
  // to E014 if that one is taken, as can happen when the numbers in use have gaps.
  int64_t numero = con.valeur("SELECT COUNT(*) FROM employe").get<int64_t>() + 1;
  std::string matricule;
  for (;; ++numero) {
    // Three digits is a minimum width: number 7 gives E007 and number 1000 gives E1000.
    matricule = fmt::format("E{:03d}", numero);
    if (con.valeur("SELECT 1 FROM employe WHERE matricule = ?", {matricule}).is_null()) break;
  }
  core::db::Params p = colonnes(f);
  p.insert(p.begin(), matricule);
  con.executer(
      "INSERT INTO employe (matricule, nom, poste, num_cnps, telephone, date_embauche, "
      "salaire_base, primes_imposables, prime_transport, parts, expatrie, actif, prenoms, sexe, "
      "date_naissance, date_sortie, num_cmu) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      p);
  return con.dernier_id();
}

// The matricule is not among the columns, so it never changes here. An unknown id updates no row
// and raises no error.
void modifier_employe(core::db::Connexion& con, int64_t id, const FicheEmploye& f) {
  verifier(f);
  core::db::Params p = colonnes(f);
  p.emplace_back(id);
  con.executer(
      "UPDATE employe SET nom = ?, poste = ?, num_cnps = ?, telephone = ?, date_embauche = ?, "
      "salaire_base = ?, primes_imposables = ?, prime_transport = ?, parts = ?, expatrie = ?, "
      "actif = ?, prenoms = ?, sexe = ?, date_naissance = ?, date_sortie = ?, num_cmu = ? "
      "WHERE id = ?",
      p);
}

void enregistrer_ayant_droit(core::db::Connexion& con, int64_t employe_id,
                             std::optional<int64_t> aid, const FicheAyantDroit& f) {
  if (f.prenoms.empty()) throw ErreurValidation("Indiquez au moins les prénoms de l'ayant droit.");
  // Upper-casing comes before the length check, so the check applies to the text that will be
  // stored.
  const std::string nom = core::utils::majuscules(f.nom);
  for (const auto& [libelle, valeur] : {Texte{"Nom", nom}, Texte{"Prénoms", f.prenoms},
                                        Texte{"Date de naissance", f.date_naissance},
                                        Texte{"N° CNPS", f.num_cnps}, Texte{"N° CMU", f.num_cmu}}) {
    verifier_longueur(libelle, valeur);
  }
  // The employee is part of the condition too, so a dependant's id paired with another employee
  // changes nothing.
  if (aid) {
    con.executer(
        "UPDATE ayant_droit SET type = ?, nom = ?, prenoms = ?, sexe = ?, date_naissance = ?, "
        "num_cnps = ?, num_cmu = ? WHERE id = ? AND employe_id = ?",
        {f.type, nom, f.prenoms, f.sexe, f.date_naissance, f.num_cnps, f.num_cmu, *aid,
         employe_id});
    return;
  }
  con.commencer();
  // The spouse is looked up after the transaction opens, so that the check and the insertion
  // belong together. Other types are not limited in number.
  if (f.type == "C" &&
      !con.valeur("SELECT 1 FROM ayant_droit WHERE employe_id = ? AND type = 'C'", {employe_id})
           .is_null()) {
    throw ErreurValidation("Un conjoint est déjà déclaré pour ce salarié.");
  }
  con.executer(
      "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps, "
      "num_cmu) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {employe_id, f.type, nom, f.prenoms, f.sexe, f.date_naissance, f.num_cnps, f.num_cmu});
}

// Keys starting with "taux_" are percentages and stop at 100; any other key may go up to
// MONTANT_MAX. Negative values are refused for both.
bool param_admissible(std::string_view cle, double valeur) {
  const double max = cle.starts_with("taux_") ? 100.0 : static_cast<double>(MONTANT_MAX);
  return std::isfinite(valeur) && valeur >= 0 && valeur <= max;
}

// An unreadable or out-of-range value is skipped without an error and the others are still saved,
// so n below the number of fields is the caller's sign that some were not applied. A key absent
// from the table adds 0, as no row is created.
int64_t enregistrer_params(core::db::Connexion& con,
                           const std::vector<std::pair<std::string, std::string>>& champs) {
  int64_t n = 0;
  for (const auto& [cle, texte] : champs) {
    const auto valeur = lire_reel(texte);
    if (!valeur || !param_admissible(cle, *valeur)) continue;
    n += con.executer("UPDATE paie_param SET valeur = ? WHERE cle = ?", {*valeur, cle});
  }
  return n;
}

}  // namespace services::paie
