// Reading back the ZIP archives the system writes (workbooks, downloads).
#pragma once

#include <map>
#include <string>
#include <utility>

namespace test {

// The entries of a ZIP archive in memory: name -> (compression method, content); empty when
// the archive does not read back whole (checksums and sizes checked).
std::map<std::string, std::pair<int, std::string>> entrees_zip(const std::string& octets);

}  // namespace test
