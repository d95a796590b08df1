// Sign-ins kept on the server, in the users file (table `session_web`).
//
// A sign-in draws a random identifier: the cookie holds it as `sid`, the table its SHA-256
// with the account and the time it was last seen. The pipeline accepts a session only while
// its row exists for the session's account and was seen less than INACTIVITE_MAX_S ago (the
// time seen is written again at most every RAFRAICHIR_S). Rows go at sign-out, when the
// account is deactivated, and when its password changes (except the sign-in that changed
// it); expired rows go at the next sign-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace web::sessions_serveur {

inline constexpr int64_t INACTIVITE_MAX_S = 8 * 3600;
inline constexpr int64_t RAFRAICHIR_S = 300;

// A new sign-in of `uid`: its identifier, for the cookie. Writes; the caller commits.
std::string ouvrir(core::db::Connexion& users, int64_t uid);
// True when `sid` is a live sign-in of `uid`; its time seen is then refreshed (committed).
bool verifier(core::db::Connexion& users, std::string_view sid, int64_t uid);
// Ends one sign-in, or every sign-in of `uid` but `sauf`. Write; the caller commits.
void fermer(core::db::Connexion& users, std::string_view sid);
void fermer_compte(core::db::Connexion& users, int64_t uid, std::string_view sauf = {});

}  // namespace web::sessions_serveur
