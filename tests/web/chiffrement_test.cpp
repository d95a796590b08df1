// The cryptography unit against published vectors, and what earlier versions stored (password
// hashes, session cookies) still accepted.
#include "core/chiffrement.hpp"

#include <gtest/gtest.h>

#include <set>

#include "web/mots_de_passe.hpp"
#include "web/session.hpp"

namespace ch = core::chiffrement;

namespace {

std::string hex(const ch::Empreinte& e) { return ch::hex(e.data(), e.size()); }

}  // namespace

// One buffer of 64 bytes takes both derived keys; the hex text covers just the length asked for,
// 32 bytes and then 64.
TEST(Chiffrement, VecteursPublies) {
  EXPECT_EQ(hex(ch::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(ch::hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  unsigned char cle[64];
  ASSERT_TRUE(ch::pbkdf2_sha256("password", "salt", 1, cle, 32));
  EXPECT_EQ(ch::hex(cle, 32), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  // This cost needs 128 * 1024 * 8 bytes, 1 MiB, far below the 64 MiB passed as the limit.
  ASSERT_TRUE(ch::scrypt("password", "NaCl", 1024, 8, 16, 64u << 20, cle, 64));
  EXPECT_EQ(ch::hex(cle, 64),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff1"
            "09279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
}

TEST(Chiffrement, CoutsRefusesEtComparaison) {
  unsigned char cle[64];
  struct Cas {
    std::uint64_t n, r, p;
  } refuses[] = {{3, 8, 1}, {0, 8, 1}, {1024, 8, 0}, {1024, 1, 1}, {1u << 20, 8, 1}};
  // The rows include a cost n that is not a power of two (3), a zero n, a zero p, and n = 2^20
  // with r = 8, which would need 1 GiB against the 64 MiB limit.
  for (const auto& c : refuses)
    EXPECT_FALSE(ch::scrypt("x", "y", c.n, c.r, c.p, 64u << 20, cle, 64)) << c.n << " " << c.r;
  EXPECT_FALSE(ch::pbkdf2_sha256("x", "y", 0, cle, 32));
  EXPECT_TRUE(ch::egaux("abcd", "abcd", 4));
  // The pairs differ in the last byte and then in the first, so a comparison that skips either end
  // fails here.
  EXPECT_FALSE(ch::egaux("abcd", "abce", 4));
  EXPECT_FALSE(ch::egaux("xbcd", "abcd", 4));
  // The set drops duplicates: one repeated draw of 16 bytes would leave fewer than 20 entries.
  std::set<std::string> tirages;
  for (int i = 0; i < 20; ++i) {
    unsigned char o[16];
    ch::aleatoire(o, sizeof o);
    tirages.insert(ch::hex(o, sizeof o));
  }
  EXPECT_EQ(tirages.size(), 20u);
}

// Made by Python's hashlib and hmac, as the earlier builds of the system made them.
TEST(Chiffrement, HachagesEtCookiesDejaStockesToujoursAcceptes) {
  const std::string scrypt =
      "scrypt:32768:8:1$Kq3xZ0pLmN8rT2vW$6ad9318542a929db591701b9c802d93d776018a3e386312b9467d5027"
      "99b61aef1403cdd16b8ce9cf26e41f5f6763d5b0f69b7acfa9238d530fc927f62b7acf7";
  const std::string pbkdf2 =
      "pbkdf2:sha256:260000$Sel0Sel1Sel2Sel3$02d7b539c23d5354d0f284d1801675bbb7d6a97dcbf054f3d5562"
      "03acb41e062";
  EXPECT_TRUE(web::verifier_mdp(scrypt, "Abidjan 2024 !"));
  EXPECT_FALSE(web::verifier_mdp(scrypt, "Abidjan 2024"));
  EXPECT_TRUE(web::verifier_mdp(pbkdf2, "crédit été"));
  // Accents count: the same words without them are another password.
  EXPECT_FALSE(web::verifier_mdp(pbkdf2, "credit ete"));
  // A new hash verifies, and has the written form.
  const std::string neuf = web::hacher_mdp("Abidjan 2024 !");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix:
  // same method and costs as the stored hash above.
  EXPECT_EQ(neuf.rfind("scrypt:32768:8:1$", 0), 0u);
  EXPECT_TRUE(web::verifier_mdp(neuf, "Abidjan 2024 !"));

  std::string cle_hex;
  for (int i = 0; i < 32; ++i) cle_hex += "3f";
  const std::string cookie =
      "eyJkb3NzaWVyIjoic29jacOpdMOpLmRiIiwidWlkIjo3fQ.fRezfWarU-FWZN2wGX6xiiYI4kmPoOUHzDH6RQeGbjM";
  const web::Session s = web::decoder_session(cookie, cle_hex);
  EXPECT_EQ(s.entier("uid"), 7);
  EXPECT_EQ(s.texte("dossier"), "société.db");
  // Dropping the first digit and adding a 0 keeps 64 valid hex digits, so the cookie is refused
  // for its signature and not for a malformed key. The refusal shows as a session without uid.
  EXPECT_FALSE(web::decoder_session(cookie, cle_hex.substr(1) + "0").contient("uid"));
  // Encoding must give back the same string, so a change in field order or signing shows up here.
  EXPECT_EQ(web::encoder_session(s, cle_hex), cookie);
}
