// What a spreadsheet user sees in a workbook downloaded by a web test: tests/fixtures/
// lire_xlsx.py (openpyxl) run on the bytes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace test {

// The reader's JSON ({"feuilles": [...]}, see lire_xlsx.py), or null after a failed check when
// the reader cannot run (python3-openpyxl missing: make deps).
nlohmann::json lire_classeur(const std::string& octets);

}  // namespace test
