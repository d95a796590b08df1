// Upload bodies for the web tests: multipart/form-data as a browser sends it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace test {

inline constexpr std::string_view FRONTIERE_MULTIPART = "----frontiere-veraza";
inline const std::string TYPE_MULTIPART =
    fmt::format("multipart/form-data; boundary={}", FRONTIERE_MULTIPART);

// Text fields, then the part `fichier` named `nom` holding `contenu` (no such part when `nom`
// is absent; an empty name is what a browser sends when no file was chosen).
inline std::string corps_multipart(const std::vector<std::pair<std::string, std::string>>& champs,
                                   std::optional<std::string> nom, const std::string& contenu) {
  std::string corps;
  for (const auto& [k, v] : champs)
    corps += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n",
                         FRONTIERE_MULTIPART, k, v);
  if (nom)
    corps += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"fichier\"; filename=\"{}\"\r\n"
        "Content-Type: text/csv\r\n\r\n{}\r\n",
        FRONTIERE_MULTIPART, *nom, contenu);
  return corps + fmt::format("--{}--\r\n", FRONTIERE_MULTIPART);
}

}  // namespace test
