// The browser session, held in the cookie `session` and signed with the installation key.
//
// Cookie value: base64url(JSON of the session) "." base64url(HMAC-SHA-256 of the first part).
// The client can read it but not alter it: a missing, truncated or tampered cookie, or one
// signed with another key, reads as an empty session. Attributes: HttpOnly; SameSite=Lax;
// Path=/; no expiry (the session ends when the browser closes).
//
// Keys: `uid` (signed-in user), `sid` (the sign-in's identifier, kept on the server:
// sessions_serveur.hpp), `dossier` (company file), `exercice_id` (fiscal year),
// `ponts_scan_<file>` (sibling databases searched), and the pending flash messages: at most
// FLASHES_MAX, each cut to FLASH_CARACTERES_MAX characters, so that the cookie stays within
// what browsers keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace web {

inline constexpr std::size_t FLASHES_MAX = 5;
inline constexpr std::size_t FLASH_CARACTERES_MAX = 300;

// `message` cut after FLASH_CARACTERES_MAX characters, then "…".
std::string tronquer_flash(std::string_view message);

struct Flash {
  std::string categorie;  // "ok" or "err"
  std::string message;
};

class Session {
 public:
  Session() = default;
  explicit Session(nlohmann::json donnees);

  bool contient(std::string_view cle) const;
  // The value of `cle` when it holds a whole number (a text value does not count).
  std::optional<int64_t> entier(std::string_view cle) const;
  // The value of `cle` when it holds a text.
  std::optional<std::string> texte(std::string_view cle) const;
  bool drapeau(std::string_view cle) const;  // true only for a stored true

  void definir(std::string_view cle, nlohmann::json valeur);
  void retirer(std::string_view cle);
  // Forgets everything: user, company file, fiscal year, search marks, pending messages.
  void vider();

  // Adds a message shown once by the next rendered page (cut by tronquer_flash; the oldest
  // pending message leaves when FLASHES_MAX are waiting).
  void flash(std::string_view categorie, std::string_view message);
  // The pending messages, in order; they leave the session.
  std::vector<Flash> prendre_flashes();
  std::vector<Flash> flashes() const;  // read without removing (tests, logs)

  const nlohmann::json& donnees() const { return donnees_; }

 private:
  nlohmann::json donnees_ = nlohmann::json::object();
};

// The cookie value for `session`, signed with `cle`.
std::string encoder_session(const Session& session, std::string_view cle);
// The session held by a cookie value; empty when the value is not one that
// encoder_session produced with `cle`.
Session decoder_session(std::string_view valeur, std::string_view cle);

// The value of cookie `nom` in a Cookie request header ("a=1; session=xyz").
std::optional<std::string> lire_cookie(std::string_view entete, std::string_view nom);

// base64url without padding, and back (nullopt on a character outside the alphabet).
std::string base64url(std::string_view octets);
std::optional<std::string> depuis_base64url(std::string_view texte);

}  // namespace web
