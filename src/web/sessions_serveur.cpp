/*
 * Opens, checks and ends sign-ins as rows of session_web, found by the digest of the identifier
 * that ouvrir returns. Times are whole seconds, and a row seen exactly INACTIVITE_MAX_S ago is
 * still accepted by verifier and kept by the cleanup in ouvrir. Only verifier commits.
 */
#include "web/sessions_serveur.hpp"

#include <array>
#include <chrono>
#include <stdexcept>

#include "core/chiffrement.hpp"

namespace web::sessions_serveur {

using core::chiffrement::hex;

namespace {

// What the table keeps of an identifier: reading the users file does not give a cookie.
std::string empreinte(std::string_view sid) {
  const auto md = core::chiffrement::sha256(sid);
  return hex(md.data(), md.size());
}

// Uses the system clock because the stored times must keep their meaning after a restart, which a
// steady clock does not promise.
int64_t maintenant() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string ouvrir(core::db::Connexion& users, int64_t uid) {
  std::array<unsigned char, 32> octets{};
  core::chiffrement::aleatoire(octets.data(), octets.size());
  const std::string sid = hex(octets.data(), octets.size());
  const int64_t t = maintenant();
  users.executer("DELETE FROM session_web WHERE vu_le < ?", {t - INACTIVITE_MAX_S});
  users.executer("INSERT INTO session_web (jeton, uid, cree_le, vu_le) VALUES (?, ?, ?, ?)",
                 {empreinte(sid), uid, t, t});
  return sid;
}

bool verifier(core::db::Connexion& users, std::string_view sid, int64_t uid) {
  if (sid.empty()) return false;
  const std::string jeton = empreinte(sid);
  const auto vu =
      users.valeur("SELECT vu_le FROM session_web WHERE jeton = ? AND uid = ?", {jeton, uid});
  // Without a matching row there is no whole number to read, and the session is refused.
  if (!vu.is_number_integer()) return false;
  const int64_t t = maintenant();
  if (vu.get<int64_t>() < t - INACTIVITE_MAX_S) return false;
  // Skips a write on most checks: a row seen 299 s ago is left alone, one seen 301 s ago is
  // updated.
  if (vu.get<int64_t>() < t - RAFRAICHIR_S) {
    users.executer("UPDATE session_web SET vu_le = ? WHERE jeton = ?", {t, jeton});
    users.commit();
  }
  return true;
}

void fermer(core::db::Connexion& users, std::string_view sid) {
  if (sid.empty()) return;
  users.executer("DELETE FROM session_web WHERE jeton = ?", {empreinte(sid)});
}

void fermer_compte(core::db::Connexion& users, int64_t uid, std::string_view sauf) {
  // With an empty `sauf` the comparison is with an empty text, which no digest equals, so every
  // row of the account goes.
  users.executer("DELETE FROM session_web WHERE uid = ? AND jeton <> ?",
                 {uid, sauf.empty() ? std::string() : empreinte(sauf)});
}

}  // namespace web::sessions_serveur
