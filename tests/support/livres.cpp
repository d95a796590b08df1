/*
 * Inserts a fiscal year and reads it back through the service, and packs amounts into entry lines.
 */
#include "livres.hpp"

namespace test {

services::rirudu::Exercice exercice(core::db::Connexion& con, const std::string& debut,
                                    const std::string& fin, const std::string& statut,
                                    const std::string& libelle) {
  // With no label given, the first four characters of the start date supply it: "2026-01-01" gives
  // "Exercice 2026".
  con.executer("INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, ?)",
               {libelle.empty() ? "Exercice " + debut.substr(0, 4) : libelle, debut, fin, statut});
  const int64_t id = con.dernier_id();
  con.commit();
  return *services::rirudu::lire_exercice(con, id);
}

services::rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit,
                                std::optional<int64_t> tiers, std::string libelle) {
  return {std::move(compte), debit, credit, std::move(libelle), tiers};
}

}  // namespace test
