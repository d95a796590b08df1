// Third parties: their codes, their creation and their balances on their collective account.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/erreurs.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

std::string _sans_blancs(std::string_view s) {
  const auto blanc = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The code letter of a type, or 0 for a type that is not one of ours.
char _lettre_type(std::string_view type) {
  if (type == "client") return 'C';
  if (type == "fournisseur") return 'F';
  if (type == "autre") return 'T';
  return 0;
}

char _lettre_obligatoire(std::string_view type) {
  const char lettre = _lettre_type(type);
  if (lettre == 0)
    throw core::ErreurDeChamp("type",
                              "Type de tiers inconnu : choisissez client, fournisseur ou autre.");
  return lettre;
}

std::string _nom_obligatoire(std::string_view nom) {
  std::string propre = _sans_blancs(nom);
  if (propre.empty()) throw core::ErreurDeChamp("nom", "Le nom du tiers est obligatoire.");
  return propre;
}

}  // namespace

std::string collectif_tiers(std::string_view type) {
  if (type == "client") return "411";
  if (type == "fournisseur") return "401";
  return "4";
}

std::string code_tiers(core::db::Connexion& con, std::string_view type) {
  const char lettre = _lettre_obligatoire(type);
  // Every code of the letter followed by digits counts, whatever brought it (an import
  // keeps its own codes); longer numbers than 18 digits cannot be followed and are left out.
  int64_t plus_haut = 0;
  con.parcourir("SELECT code FROM tiers WHERE code GLOB ?", {std::string(1, lettre) + "[0-9]*"},
                [&](const core::db::Curseur& c) {
                  const std::string_view chiffres = c.texte(0).substr(1);
                  if (chiffres.size() > 18 ||
                      chiffres.find_first_not_of("0123456789") != std::string_view::npos)
                    return;
                  plus_haut = std::max<int64_t>(plus_haut, std::stoll(std::string(chiffres)));
                });
  return fmt::format("{}{:03d}", lettre, plus_haut + 1);
}

int64_t creer_tiers(core::db::Connexion& con, std::string_view type, const FicheTiers& fiche) {
  _lettre_obligatoire(type);
  const std::string nom = _nom_obligatoire(fiche.nom);
  // The code is chosen under the write lock: no other writer can take it before the insert.
  con.commencer();
  const std::string code = code_tiers(con, type);
  con.executer(
      "INSERT INTO tiers (code, type, nom, ncc, telephone, email, adresse)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      {code, type, nom, fiche.ncc, fiche.telephone, fiche.email, fiche.adresse});
  return con.dernier_id();
}

void modifier_tiers(core::db::Connexion& con, int64_t id, const FicheTiers& fiche) {
  con.executer(
      "UPDATE tiers SET nom = ?, ncc = ?, telephone = ?, email = ?, adresse = ? WHERE id = ?",
      {_nom_obligatoire(fiche.nom), fiche.ncc, fiche.telephone, fiche.email, fiche.adresse, id});
}

std::map<int64_t, int64_t> soldes_tiers(core::db::Connexion& con, int64_t exercice_id) {
  // One grouped query per account and third party; the collective account of each third
  // party is then applied here, where its rule lives. The sums are made here too, saturated,
  // so that lines too large for 64 bits never break the page for every user.
  std::map<int64_t, int64_t> soldes;
  con.parcourir(
      "SELECT l.tiers_id, t.type, l.compte, l.debit, l.credit"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " JOIN tiers AS t ON t.id = l.tiers_id"
      " WHERE e.exercice_id = ?",
      {exercice_id}, [&](const core::db::Curseur& c) {
        const std::string collectif = collectif_tiers(c.texte(1));
        if (c.texte(2).substr(0, collectif.size()) != collectif) return;
        int64_t& solde = soldes[c.entier(0)];
        solde = difference_saturee(somme_saturee(solde, c.entier(3)), c.entier(4));
      });
  return soldes;
}

}  // namespace services::rirudu
