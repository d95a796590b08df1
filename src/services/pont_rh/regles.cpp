// The HR bridge's small rules: where the HR file lives, tax parts, working days, month bounds.
#include <cstdlib>
#include <filesystem>

#include "core/plateforme.hpp"
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

namespace fs = std::filesystem;

namespace services::pont_rh {

const std::vector<std::pair<std::string, std::string>> LIBELLES_CHAMPS = {
    {"nom", "Nom"},
    {"prenoms", "Prénoms"},
    {"poste", "Poste"},
    {"num_cnps", "N° CNPS"},
    {"telephone", "Téléphone"},
    {"date_embauche", "Embauche"},
    {"date_sortie", "Sortie"},
    {"sexe", "Sexe"},
    {"date_naissance", "Naissance"},
    {"salaire_base", "Salaire de base"},
    {"primes_imposables", "Primes"},
    {"prime_transport", "Transport"},
    {"parts", "Parts fiscales"},
    {"actif", "Actif"},
};

const std::map<std::string, std::string, std::less<>> TYPES_ABSENCE_A_TRAITER = {
    {"maladie", "maladie (allocation selon l'ancienneté, CCI art. 29)"},
    {"accident_travail", "accident du travail (indemnité journalière CNPS, complément employeur)"},
    {"maternite", "congé de maternité (indemnité journalière versée par la CNPS, art. 23.11)"},
};

const std::map<std::string, std::string, std::less<>> LIBELLES_INDEMNITES = {
    {"preavis", "Indemnité compensatrice de préavis"},
    {"licenciement", "Indemnité de licenciement"},
    {"retraite", "Indemnité de départ à la retraite"},
    {"deces", "Indemnité aux ayants droit"},
    {"funeraires", "Frais funéraires"},
    {"fin_cdd", "Indemnité de fin de CDD"},
    {"conges", "Indemnité compensatrice de congés"},
};

std::vector<std::string> candidats_rh() {
  std::vector<std::string> c;
  if (const char* p = std::getenv("QARO_RH_DB"); p && *p) c.push_back(ponts::etendre(p));
  const fs::path maison = core::plateforme::dossier_personnel();
  const fs::path relatif = fs::path("data") / "qaro_rh.db";
  c.push_back((maison / "Library" / "Application Support" / "QARO RH" / relatif).string());
  const char* appdata = std::getenv("APPDATA");
  const fs::path roaming = appdata && *appdata ? fs::path(appdata) : maison / "AppData" / "Roaming";
  c.push_back((roaming / "QARO RH" / relatif).string());
  c.push_back((maison / "QaroRH" / relatif).string());
  return c;
}

std::string detecter_rh() { return ponts::detecter(candidats_rh(), "employe"); }

std::optional<double> parts_fiscales(std::string_view situation, int64_t enfants_a_charge) {
  const std::string s = core::utils::minuscules(ponts::nettoyer(situation));
  const bool couple = s == "marie" || s == "veuf";
  if (!couple && s != "celibataire" && s != "divorce") return std::nullopt;
  const int64_t n = enfants_a_charge < 0 ? 0 : enfants_a_charge;
  double parts;
  if (n == 0)
    parts = s == "marie" ? 2.0 : 1.0;
  else
    parts = (couple ? 2.0 : 1.5) + 0.5 * static_cast<double>(n);
  return parts > 5.0 ? 5.0 : parts;
}

int64_t _jours_ouvrables(const Date& debut, const Date& fin, const std::set<std::string>& feries) {
  const int64_t a = core::utils::jours_depuis_epoque(debut);
  const int64_t b = core::utils::jours_depuis_epoque(fin);
  int64_t n = 0;
  for (int64_t j = a; j <= b; ++j) {
    // 1970-01-01 was a Thursday: with Sunday as 0, day j is ((j + 4) mod 7).
    if (((j % 7) + 7 + 4) % 7 == 0) continue;
    if (feries.count(core::utils::iso(core::utils::date_depuis_jours(j)))) continue;
    ++n;
  }
  return n;
}

int64_t _arrondi(double v) { return core::utils::arrondir(v); }

std::optional<Date> _d(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  return core::utils::lire_date(s.substr(0, 10));
}

std::pair<Date, Date> _bornes(int annee, int mois) {
  return {Date{annee, mois, 1}, Date{annee, mois, core::utils::jours_dans_mois(annee, mois)}};
}

}  // namespace services::pont_rh
