#include "web/fil_ariane.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace web {

namespace {

struct Section {
  std::string_view libelle;
  std::string_view lien;
};

// A record's page: "{prefixe}{id}", the sections above it, and where its data names it.
struct PageFiche {
  std::string_view prefixe;
  std::vector<Section> sections;
  std::string_view nom;  // JSON pointer into the page's data
};

const std::vector<PageFiche>& pages_fiches() {
  static const std::vector<PageFiche> pages = {
      {"/ecritures/", {{"Écritures", "/ecritures"}}, "/e/piece"},
      {"/paie/employes/", {{"Paie", "/paie"}, {"Employés", "/paie/employes"}}, "/e/nom_complet"},
      {"/immobilisations/", {{"Immobilisations", "/immobilisations"}}, "/im/libelle"},
      {"/tiers/", {{"Tiers", "/tiers"}}, "/t/nom"},
  };
  return pages;
}

bool chiffres(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

nlohmann::json fil_ariane(std::string_view chemin, const nlohmann::json& donnees) {
  for (const auto& p : pages_fiches()) {
    if (!chemin.starts_with(p.prefixe) || !chiffres(chemin.substr(p.prefixe.size()))) continue;
    nlohmann::json etapes = nlohmann::json::array();
    for (const auto& s : p.sections) etapes.push_back({{"libelle", s.libelle}, {"lien", s.lien}});
    const nlohmann::json::json_pointer pointeur{std::string(p.nom)};
    std::string nom;
    if (donnees.contains(pointeur) && donnees[pointeur].is_string())
      nom = donnees[pointeur].get<std::string>();
    // A record without its name (an entry not yet numbered) is named by its number.
    if (nom.empty()) nom = "n°" + std::string(chemin.substr(p.prefixe.size()));
    etapes.push_back({{"libelle", nom}, {"lien", false}});
    return {{"etapes", etapes}};
  }
  return nullptr;
}

}  // namespace web
