// The workshop bridge: QARO Dudared payments, centralised per day and method.
#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/ponts.hpp"

namespace services::ponts {

const std::map<std::string, std::string, std::less<>> COMPTE_MOYEN = {
    {"cash", "571"},    {"especes", "571"},      {"espèces", "571"},      {"wave", "538"},
    {"orange", "538"},  {"orange_money", "538"}, {"om", "538"},           {"mtn", "538"},
    {"momo", "538"},    {"moov", "538"},         {"mobile_money", "538"}, {"virement", "5211"},
    {"banque", "5211"}, {"carte", "5211"},       {"cheque", "5211"}};

std::string _compte_moyen(std::string_view methode) {
  auto it = COMPTE_MOYEN.find(core::utils::minuscules(nettoyer(methode)));
  return it == COMPTE_MOYEN.end() ? "571" : it->second;
}

std::string piece_jour(std::string_view jour) {
  std::string sans_tirets(jour);
  std::erase(sans_tirets, '-');
  return "AT-" + sans_tirets;
}

std::vector<RecetteAt> recettes_atelier(core::db::Connexion& con, std::string_view chemin,
                                        const rirudu::Exercice& ex) {
  auto source = _ouvrir(chemin);
  const auto importees = _pieces_importees(con, "AT-");
  // A payment needs a calendar date ("10:00" alone would read as 2000-01-01). Amounts that
  // are not numbers are counted apart, so that a damaged row is reported
  // instead of being summed as 0.
  const auto groupes = _lire(source,
                             "SELECT date(created_at) AS jour, method AS methode, COUNT(*) AS nb, "
                             "TOTAL(amount) AS total, "
                             "SUM(typeof(amount) NOT IN ('integer', 'real')) AS douteux "
                             "FROM payments WHERE date(created_at) IS NOT NULL "
                             "AND created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' "
                             "GROUP BY date(created_at), method ORDER BY jour DESC, method");
  source.fermer();
  std::vector<RecetteAt> recettes;
  for (const auto& g : groupes) {
    if (texte(g, "douteux") != "0")
      throw core::ErreurValidation(fmt::format(
          "Base source illisible : montant non numérique dans payments ({})", texte(g, "jour")));
    RecetteAt r;
    r.jour = texte(g, "jour");
    r.methode = texte(g, "methode");
    r.nb = montant_source(g, "nb");
    r.total = montant_source(g, "total", 0);
    r.compte = _compte_moyen(r.methode);
    r.piece = piece_jour(r.jour) + "-" + r.compte;
    r.importe = importees.contains(r.piece);
    r.dans_exercice = r.jour >= ex.date_debut && r.jour <= ex.date_fin;
    recettes.push_back(std::move(r));
  }
  return recettes;
}

int64_t importer_atelier(core::db::Connexion& con, const rirudu::Exercice& ex,
                         std::string_view chemin, const std::vector<std::string>& pieces,
                         bool avec_tva, double taux) {
  std::map<std::string, RecetteAt> index;
  for (auto& r : recettes_atelier(con, chemin, ex)) index[r.piece] = r;  // the later one stays
  const std::string lib_tva = "TVA " + taux_texte(taux) + "%";
  int64_t n = 0;
  for (const auto& piece : pieces) {
    auto it = index.find(piece);
    if (it == index.end()) continue;
    const RecetteAt r = it->second;
    // Posted or not, a piece is dealt with once per call: ticked twice, or ticked on two
    // methods that share its account, it never gives a second entry.
    index.erase(it);
    if (r.importe || !r.dans_exercice || r.total <= 0) continue;
    const int64_t ttc = r.total;
    const int64_t ht =
        avec_tva ? core::utils::arrondir(static_cast<double>(ttc) / (1.0 + taux / 100.0)) : ttc;
    const int64_t tva = ttc - ht;
    std::vector<rirudu::LigneSaisie> lignes = {
        {r.compte, ttc, 0, fmt::format("Encaissements {} ({} paiements)", r.methode, r.nb),
         std::nullopt},
        {"706", 0, ht, "Recettes atelier du jour", std::nullopt}};
    if (tva > 0) lignes.push_back({"4432", 0, tva, lib_tva, std::nullopt});
    rirudu::creer_ecriture(con, ex, "VE", r.jour, r.piece,
                           fmt::format("Recettes Dudared {} — {}", r.jour, r.methode), lignes);
    ++n;
  }
  return n;
}

}  // namespace services::ponts
