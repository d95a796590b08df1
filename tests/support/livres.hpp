// Small builders for the ledger tests: a fiscal year of their own and entry lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "services/rirudu.hpp"

namespace test {

// A fiscal year from `debut` to `fin`, committed; labelled "Exercice {year}" unless `libelle`
// is given. Tests use their own years so as not to depend on the year seeded for today.
services::rirudu::Exercice exercice(core::db::Connexion& con, const std::string& debut,
                                    const std::string& fin, const std::string& statut = "ouvert",
                                    const std::string& libelle = {});

// An entry line with its amount on one side.
services::rirudu::LigneSaisie L(std::string compte, int64_t debit, int64_t credit,
                                std::optional<int64_t> tiers = std::nullopt,
                                std::string libelle = {});

// The message of the validation error thrown by `f`, or "" when it succeeds.
template <class F>
std::string refus(F&& f) {
  try {
    f();
  } catch (const core::ErreurValidation& e) {
    return e.what();
  }
  return "";
}

}  // namespace test
