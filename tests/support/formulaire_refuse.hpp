// Checks on a refused form: the page came back (422) with the message at its field.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serveur_test.hpp"

namespace test {

// `r` is the form's page shown again: status 422, field `champ` marked in error and pointing
// to the message, which stands next to it and in the summary on top.
// `texte` as the templates write it.
inline std::string echappe(const std::string& texte) {
  std::string s;
  for (const char c : texte) {
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&apos;"; break;
      default: s += c;
    }
  }
  return s;
}

inline void refuse_au_champ(const Reponse& r, const std::string& champ,
                            const std::string& texte) {
  using ::testing::HasSubstr;
  const std::string message = echappe(texte);
  EXPECT_EQ(r.statut, 422) << champ;
  EXPECT_THAT(r.corps, HasSubstr("aria-invalid=\"true\" aria-describedby=\"erreur-" + champ + "\""));
  EXPECT_THAT(r.corps, HasSubstr("id=\"erreur-" + champ + "\">" + message));
  EXPECT_THAT(r.corps, HasSubstr("id=\"resume-erreurs\""));
  EXPECT_THAT(r.corps, HasSubstr("<a href=\"#erreur-" + champ + "\">" + message));
}

// The messages of the summary on top of a refused form, as the page shows them.
inline std::vector<std::string> resume_erreurs(const std::string& html) {
  std::vector<std::string> messages;
  const auto debut = html.find("id=\"resume-erreurs\"");
  if (debut == std::string::npos) return messages;
  const std::string resume = html.substr(debut, html.find("</div>", debut) - debut);
  static const std::regex element("<li>([\\s\\S]*?)</li>");
  for (auto it = std::sregex_iterator(resume.begin(), resume.end(), element);
       it != std::sregex_iterator(); ++it)
    messages.push_back(texte_html(std::regex_replace((*it)[1].str(), std::regex("<[^>]*>"), "")));
  return messages;
}

}  // namespace test
