// libFuzzer target: any bytes through the CSV reader, then each row through the statement-row
// parser and the day/month/year reader. Refusals are validation errors; anything else (a crash,
// a sanitizer report, a broken promise of the reader) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/erreurs.hpp"
#include "services/imports.hpp"
#include "services/rapprochement.hpp"

namespace {

void verifier(bool condition) {
  if (!condition) __builtin_trap();
}

bool blanc(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace imports = services::imports;
  namespace rappro = services::rapprochement;
  const std::string_view contenu(reinterpret_cast<const char*>(data), size);
  std::vector<imports::Rangee> rangees;
  try {
    rangees = imports::_lire_csv(contenu);
  } catch (const core::ErreurValidation&) {
    return 0;
  }
  for (const auto& r : rangees) {
    verifier(!r.empty() && r.size() <= imports::COLONNES_MAX);
    bool tout_blanc = true;
    for (const auto& c : r) {
      verifier(c.size() <= imports::CELLULE_MAX);
      tout_blanc = tout_blanc && blanc(c);
      if (auto d = imports::_date_jma(c)) verifier(d->find('/') == std::string::npos);
      imports::_est_montant(c);
    }
    verifier(!tout_blanc);
    try {
      if (auto l = rappro::_ligne_releve(r)) {
        verifier(l->montant != 0);
        verifier(l->montant <= rappro::MONTANT_RELEVE_MAX &&
                 l->montant >= -rappro::MONTANT_RELEVE_MAX);
      }
    } catch (const core::ErreurValidation&) {
    }
  }
  return 0;
}
