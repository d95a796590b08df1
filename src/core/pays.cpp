/*
 * Builds the country table once, on first use, and answers lookups by scanning it in order. Both
 * public functions return references into one static, constant vector, so callers may keep them
 * until static destruction at exit. Only the first entry gets a salary schedule and credits; the
 * others leave both absent.
 */
#include "core/pays.hpp"

namespace core::pays {

namespace {

// Monthly ITS schedule of Côte d'Ivoire: each slice taxed at its own rate.
std::vector<Tranche> bareme_ci() {
  // Bounds must ascend, with the unbounded slice last. By slices, 300000 gives 165000 × 0.16 +
  // 60000 × 0.21 = 39000.
  return {{75000, 0.0},    {240000, 0.16},  {800000, 0.21},
          {2400000, 0.24}, {8000000, 0.28}, {std::nullopt, 0.32}};
}

// 11 000 F a month per tax part above one, by half parts from 1 to 5.
std::vector<std::pair<double, double>> credits_ci() {
  std::vector<std::pair<double, double>> credits;
  // Counting in whole half parts keeps each key an exact double: 3 gives 1.5 parts and 5500, 10
  // gives 5 parts and 44000.
  for (int demi_parts = 2; demi_parts <= 10; ++demi_parts) {
    const double parts = demi_parts / 2.0;
    credits.emplace_back(parts, (parts - 1.0) * 11000.0);
  }
  return credits;
}

Pack pack(std::string code, std::string nom, int tva, std::string id_fiscal, std::string portail,
          std::string impot_salaires, std::string organisme_social) {
  // Values are positional and must follow the field order of Pack; the two trailing nullopt are
  // the schedule and the credits.
  return Pack{std::move(code),
              std::move(nom),
              "FCFA",
              tva,
              std::move(id_fiscal),
              std::move(portail),
              std::move(impot_salaires),
              std::move(organisme_social),
              std::nullopt,
              std::nullopt};
}

std::vector<Pack> construire() {
  Pack ci = pack("CI", "Côte d'Ivoire", 18, "NCC (n° compte contribuable)", "e-impots.gouv.ci",
                 "ITS", "CNPS");
  ci.bareme_mensuel = bareme_ci();
  ci.credits_parts = credits_ci();
  // The first position matters: infos() falls back on front().
  return {
      std::move(ci),
      pack("SN", "Sénégal", 18, "NINEA", "etax.dgid.sn", "IR/TRIMF", "CSS + IPRES"),
      pack("BF", "Burkina Faso", 18, "IFU", "eSINTAX (esintax.bf)", "IUTS", "CNSS"),
      pack("ML", "Mali", 18, "NIF", "DGI Mali", "ITS", "INPS"),
      pack("TG", "Togo", 18, "NIF", "OTR (otr.tg)", "IRPP", "CNSS"),
      pack("BJ", "Bénin", 18, "IFU", "e-services.impots.bj", "ITS", "CNSS"),
      pack("NE", "Niger", 19, "NIF", "DGI Niger", "ITS", "CNSS"),
      pack("GW", "Guinée-Bissau", 19, "NIF", "DGCI", "IRT", "INSS"),
  };
}

}  // namespace

const std::vector<Pack>& PAYS() {
  static const std::vector<Pack> packs = construire();
  return packs;
}

const Pack& infos(std::string_view code) {
  for (const Pack& p : PAYS()) {
    // The match is exact and case-sensitive, so "sn" yields the CI pack, not Senegal's.
    if (p.code == code) return p;
  }
  return PAYS().front();
}

}  // namespace core::pays
