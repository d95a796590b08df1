// Password hashes of the users file: "method$salt$hash".
//
// Written form: "scrypt:32768:8:1$<16 letters or digits>$<128 hex digits>", the hash being
// scrypt (N 32768, r 8, p 1, 64-byte key) of the UTF-8 password with the salt's bytes.
// Verification also accepts "scrypt" alone (same costs), any "scrypt:N:r:p", and
// "pbkdf2:sha256:<iterations>" (PBKDF2-HMAC-SHA-256, 32-byte key); the hexadecimal texts
// are compared in constant time. A malformed text never matches. At most HACHAGES_SIMULTANES
// hashes are computed at once (each scrypt takes 32 MiB); the others wait their turn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

inline constexpr std::size_t MDP_LONGUEUR_MIN = 4;  // characters, not bytes
inline constexpr std::ptrdiff_t HACHAGES_SIMULTANES = 4;

std::string hacher_mdp(std::string_view mdp);
bool verifier_mdp(std::string_view stocke, std::string_view mdp);
// Does the work of verifying a hash of the written costs and returns false: an identifier
// that names no active account answers in the time of a wrong password.
bool verifier_mdp_absent(std::string_view mdp);

// Since the start: the most hashes computed at once, and the hashes computed.
struct CompteurHachages {
  std::size_t pic = 0;
  std::size_t calcules = 0;
};
CompteurHachages compteur_hachages();

// Number of characters of a UTF-8 text (continuation bytes are not counted).
std::size_t nb_caracteres(std::string_view utf8);
// The text cut after `max` characters, then "…"; unchanged when it is not longer. A character
// is never cut in the middle.
std::string tronquer(std::string_view utf8, std::size_t max);

}  // namespace web
