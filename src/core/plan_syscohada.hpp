// The revised SYSCOHADA chart of accounts and the six journals seeded into every company file.
#pragma once

#include <string_view>
#include <vector>

namespace core::plan_syscohada {

struct Journal {
  std::string_view code;
  std::string_view libelle;
  std::string_view type;  // "achat", "vente", "tresorerie", "od" or "an"
};

struct Compte {
  std::string_view numero;
  std::string_view libelle;
};

extern const std::vector<Journal> JOURNAUX;  // AC, VE, BQ, CA, OD, AN
extern const std::vector<Compte> PLAN;       // 238 accounts, in order of insertion
inline constexpr int TAUX_TVA = 18;

}  // namespace core::plan_syscohada
