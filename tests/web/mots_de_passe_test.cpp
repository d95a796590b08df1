/*
 * Checks how passwords are hashed, verified and measured. Known scrypt and PBKDF2 texts are
 * verified first, then freshly written hashes are read back through the same verifier, and
 * characters are counted in UTF-8 text. The last two tests read the counters behind
 * `web::compteur_hachages()`, which persist from one call to the next. They therefore compare
 * readings or test bounds instead of expecting absolute totals, and do not depend on which tests
 * ran before.
 */
#include "web/mots_de_passe.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace {

// Hashes computed independently (Python hashlib) for the same passwords and salts.
TEST(MotsDePasse, VerifieLesFormesAcceptees) {
  struct Cas {
    std::string stocke;
    std::string mdp;
    bool attendu;
  };
  // Adjacent literals join into one text of 128 hexadecimal digits, the length that `hacher_mdp`
  // output must also have.
  const std::string scrypt_secret =
      "07961e36834fba4af64245aa91ecccd40e111772be5f4fd87507eb7d157472ce49b1c3e1de3cbadcccdf6f2e5747"
      "a"
      "ab3fe0767d09c5f6be3d452306c1045012e";
  const std::string scrypt_16384 =
      "a4c65375d15f193cbc5731acbbd35131903182049f4e54de965af1c4891656843f0cd0b80d6c8471dbeb4edd56c2"
      "0"
      "33638b9cbb6a567f19ec25c2ca2d4b76d24";
  // Several refusals reuse a correct digest and change one thing: the case of the password, one
  // salt character, or 1001 rounds instead of 1000. In the last two, `substr(2)` removes one byte
  // of the digest and `"00"` adds one, so a digest that matches only in part is refused.
  const std::vector<Cas> cas = {
      {"scrypt:32768:8:1$AbCdEfGh12345678$" + scrypt_secret, "secret", true},
      {"scrypt$AbCdEfGh12345678$" + scrypt_secret, "secret", true},  // "scrypt" = 32768, 8, 1
      {"scrypt:32768:8:1$AbCdEfGh12345678$" + scrypt_secret, "Secret", false},
      {"scrypt:32768:8:1$AbCdEfGh12345679$" + scrypt_secret, "secret", false},  // other salt
      {"scrypt:16384:8:1$saltsaltsaltsalt$" + scrypt_16384, "mot de passe été", true},
      {"pbkdf2:sha256:1000$sel123$4b4973c160de8babad2286d23cd32a595a54f1b57ea9c025b7ec61ffd42566ad",
       "secret", true},
      {"pbkdf2:sha256:260000$xyz$55bb5907be34c9a8ba69f86143b9c72499222a37edfe4da1f2df2f970b5da818",
       "clé", true},
      {"pbkdf2:sha256:1001$sel123$4b4973c160de8babad2286d23cd32a595a54f1b57ea9c025b7ec61ffd42566ad",
       "secret", false},
      // Malformed texts never match.
      {"", "", false},
      {"secret", "secret", false},
      {"scrypt$" + scrypt_secret, "secret", false},  // one "$" only
      {"scrypt:32768:8$AbCdEfGh12345678$" + scrypt_secret, "secret", false},
      {"scrypt:abc:8:1$AbCdEfGh12345678$" + scrypt_secret, "secret", false},
      {"scrypt:3:8:1$AbCdEfGh12345678$" + scrypt_secret, "secret", false},  // N not a power of 2
      {"pbkdf2:sha256$sel123$4b4973c160de8babad2286d23cd32a595a54f1b57ea9c025b7ec61ffd42566ad",
       "secret", false},
      {"pbkdf2:sha1:1000$sel123$4b4973c160de8babad2286d23cd32a595a54f1b57ea9c025b7ec61ffd42566ad",
       "secret", false},
      {"pbkdf2:sha256:0$sel123$00", "secret", false},
      {"md5$sel$5ebe2294ecd0e0f08eab7690d2a6ee69", "secret", false},
      {"scrypt:32768:8:1$AbCdEfGh12345678$" + scrypt_secret.substr(2), "secret", false},
      {"scrypt:32768:8:1$AbCdEfGh12345678$" + scrypt_secret + "00", "secret", false},
  };
  for (const auto& c : cas) EXPECT_EQ(web::verifier_mdp(c.stocke, c.mdp), c.attendu) << c.stocke;
}

TEST(MotsDePasse, EcritScryptAvecUnSelDeSeizeLettresOuChiffres) {
  const std::string h1 = web::hacher_mdp("été 2026");
  const std::string h2 = web::hacher_mdp("été 2026");
  // `regex_match` must cover the whole text, so nothing may precede or follow the hash. The dollar
  // signs are escaped because a bare one is an anchor.
  const std::regex forme("scrypt:32768:8:1\\$[A-Za-z0-9]{16}\\$[0-9a-f]{128}");
  EXPECT_TRUE(std::regex_match(h1, forme)) << h1;
  EXPECT_NE(h1, h2);  // a fresh salt each time
  EXPECT_TRUE(web::verifier_mdp(h1, "été 2026"));
  EXPECT_TRUE(web::verifier_mdp(h2, "été 2026"));
  EXPECT_FALSE(web::verifier_mdp(h1, "ete 2026"));
}

TEST(MotsDePasse, CompteLesCaracteresEtNonLesOctets) {
  // In UTF-8 "€€€€" takes 12 bytes but counts 4, and "a😀b" takes 6 bytes but counts 3. A byte
  // length would fail these rows.
  const std::vector<std::pair<std::string, size_t>> cas = {
      {"", 0}, {"abc", 3}, {"été", 3}, {"ééé", 3}, {"€€€€", 4}, {"日本語", 3}, {"a😀b", 3}};
  for (const auto& [texte, n] : cas) EXPECT_EQ(web::nb_caracteres(texte), n) << texte;
}

}  // namespace

namespace {

TEST(MotsDePasse, HachagesSimultanesBornes) {
  const std::string stocke = web::hacher_mdp("secret");
  std::vector<std::thread> fils;
  // The threads hold `stocke` by reference, so they must be joined before the test returns. Their
  // results are ignored; the peak is what matters.
  for (int i = 0; i < 12; ++i) fils.emplace_back([&] { web::verifier_mdp(stocke, "faux"); });
  for (auto& f : fils) f.join();
  // Twelve threads may ask at once, yet the highest number of hashes in progress must stay within
  // the limit. The lower bound shows that the counter really moved.
  EXPECT_LE(web::compteur_hachages().pic, static_cast<std::size_t>(web::HACHAGES_SIMULTANES));
  EXPECT_GE(web::compteur_hachages().pic, 1u);
}

// An identifier that names no account costs one hash, as a wrong password does.
TEST(MotsDePasse, AbsentCouteUnHachage) {
  // Earlier tests may already have hashed, hence a starting value instead of zero.
  const auto avant = web::compteur_hachages().calcules;
  web::verifier_mdp_absent("x");  // the first call also makes the stand-in hash
  const auto apres_premier = web::compteur_hachages().calcules;
  EXPECT_FALSE(web::verifier_mdp_absent("secret"));
  // The second call must cost exactly one hash. The first is held to a minimum only, since it may
  // do extra work.
  EXPECT_EQ(web::compteur_hachages().calcules, apres_premier + 1);
  EXPECT_GE(apres_premier, avant + 1);
}

}  // namespace
