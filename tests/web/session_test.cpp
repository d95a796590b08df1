/*
 * Checks the cookie form of a web session: the base64url codec, the signed round trip, the refusal
 * of altered cookies, the typed reading of values and the search for one cookie in a header. A
 * session is filled with definir and flash, turned into text by encoder_session under a key, and
 * read back by decoder_session under the same key. A cookie that fails gives an empty session, not
 * an error, so the tests look at donnees().
 */
#include "web/session.hpp"

#include <gtest/gtest.h>

namespace {

const std::string CLE = std::string(64, 'a');

TEST(Session, Base64urlAllerRetour) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", ""},        {"f", "Zg"},        {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xfe", "-__-"}};
  // The empty text is a valid code: it must decode to a present but empty value, which differs
  // from the absent value expected for the refused texts below.
  for (const auto& [brut, code] : cas) {
    EXPECT_EQ(web::base64url(brut), code);
    EXPECT_EQ(web::depuis_base64url(code), brut);
  }
  EXPECT_FALSE(web::depuis_base64url("Zm9v="));  // padding is not part of the alphabet
  EXPECT_FALSE(web::depuis_base64url("Zm+v"));
  EXPECT_FALSE(web::depuis_base64url("Zm9vY"));  // 5 characters cannot be whole bytes
}

TEST(Session, CookieSigneRelu) {
  web::Session s;
  s.definir("uid", 7);
  s.definir("dossier", "société.db");
  s.flash("ok", "Dossier changé.");
  const std::string cookie = web::encoder_session(s, CLE);
  EXPECT_EQ(cookie.find_first_of(" ;,\"="), std::string::npos) << cookie;
  auto relue = web::decoder_session(cookie, CLE);
  EXPECT_EQ(relue.entier("uid"), 7);
  EXPECT_EQ(relue.texte("dossier"), "société.db");
  ASSERT_EQ(relue.prendre_flashes().size(), 1u);
  EXPECT_TRUE(relue.flashes().empty());  // shown once
}

TEST(Session, CookieAltereDonneUneSessionVide) {
  web::Session s;
  s.definir("uid", 1);
  const std::string bon = web::encoder_session(s, CLE);
  const auto point = bon.find('.');
  web::Session admin;
  admin.definir("uid", 2);
  // The dot was located in bon, yet it cuts this cookie correctly too, because the two sessions
  // differ by a single digit and their payloads have the same length.
  const std::string autre_charge = web::encoder_session(admin, CLE).substr(0, point);

  std::string un_octet = bon;
  // The new character must differ from the old one, or the cookie would still be valid.
  un_octet[1] = un_octet[1] == 'A' ? 'B' : 'A';
  const std::vector<std::string> mauvais = {
      "",
      "abc",
      ".",
      bon.substr(0, point),                           // no signature
      bon.substr(0, bon.size() - 1),                  // truncated signature
      bon + "A",                                      // lengthened signature
      un_octet,                                       // payload changed
      autre_charge + bon.substr(point),               // another payload, old signature
      web::encoder_session(s, std::string(64, 'b')),  // another installation key
      web::base64url("[1,2]") + "." + bon.substr(point + 1),
  };
  for (const auto& cookie : mauvais) {
    auto lue = web::decoder_session(cookie, CLE);
    EXPECT_TRUE(lue.donnees().empty()) << cookie;
  }
  // Signed but not an object: empty too.
  web::Session tableau(nlohmann::json::array({1, 2}));
  EXPECT_TRUE(web::decoder_session(web::encoder_session(tableau, CLE), CLE).donnees().empty());
}

TEST(Session, ValeursTypees) {
  web::Session s(nlohmann::json{{"uid", "7"}, {"exercice_id", 3.5}, {"ponts_scan_a.db", true}});
  EXPECT_FALSE(s.entier("uid"));  // a text is no id
  // A number with a fraction gives nothing, rather than being cut to 3.
  EXPECT_FALSE(s.entier("exercice_id"));
  EXPECT_TRUE(s.drapeau("ponts_scan_a.db"));
  EXPECT_FALSE(s.drapeau("ponts_scan_b.db"));
  s.retirer("uid");
  EXPECT_FALSE(s.contient("uid"));
  s.vider();
  EXPECT_TRUE(s.donnees().empty());
}

TEST(Session, LireCookie) {
  const std::vector<std::tuple<std::string, std::optional<std::string>>> cas = {
      {"session=abc.def", "abc.def"}, {"theme=clair; session=abc.def; autre=1", "abc.def"},
      {"xsession=1; session=2", "2"}, {"session=\"abc\"", "abc"},
      {"sessions=1", std::nullopt},   {"", std::nullopt},
      {"session", std::nullopt},
  };
  // The name has to match whole, so xsession and sessions are passed over; surrounding quotes are
  // not part of the value.
  for (const auto& [entete, attendu] : cas)
    EXPECT_EQ(web::lire_cookie(entete, "session"), attendu) << entete;
}

}  // namespace
