// Asset records read from `immobilisation`.
#include <cmath>

#include "core/utils.hpp"
#include "services/immos.hpp"

namespace services::immos {

namespace {

std::string _texte(const core::db::Rangee& r, const char* colonne) {
  auto it = r.find(colonne);
  if (it == r.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

int64_t _entier(const core::db::Rangee& r, const char* colonne) {
  auto it = r.find(colonne);
  if (it == r.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float() && std::isfinite(it->get<double>())) {
    return core::utils::arrondir(it->get<double>());
  }
  return 0;
}

}  // namespace

Immobilisation lire_immobilisation(const core::db::Rangee& r) {
  Immobilisation im;
  im.id = _entier(r, "id");
  im.libelle = _texte(r, "libelle");
  im.compte = _texte(r, "compte");
  im.compte_amort = _texte(r, "compte_amort");
  im.date_acquisition = _texte(r, "date_acquisition");
  im.valeur = _entier(r, "valeur");
  im.duree = _entier(r, "duree");
  if (auto methode = _texte(r, "methode"); !methode.empty()) im.methode = methode;
  if (auto statut = _texte(r, "statut"); !statut.empty()) im.statut = statut;
  im.note = _texte(r, "note");
  im.date_cession = _texte(r, "date_cession");
  im.prix_cession = _entier(r, "prix_cession");
  return im;
}

}  // namespace services::immos
