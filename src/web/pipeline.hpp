// The request pipeline: the checks every request passes before its handler, in this order.
//
//   0. A path, field name or text field (query, form, multipart part without a file name)
//      that is not UTF-8, or that holds a NUL byte, answers 400 "Requête illisible."; a text field longer than
//      CHAMP_CARACTERES_MAX characters answers 400 MSG_CHAMP_TROP_LONG.
//   1. "/static..." : served from the embedded files, with no check and no connection.
//   2. A POST other than /login whose Origin (or, when that is missing or empty, Referer)
//      names another authority (host and port, after the scheme) than the Host header is
//      refused: "Requête refusée : origine non reconnue.", redirect to "/". A post carrying
//      neither header passes. The first-start form is checked too: a foreign page must not
//      create the administrator.
//   3. The users connection is opened (and its table of sign-ins made: sessions_serveur).
//   4. While no account is active, everything goes to /premier-demarrage (which is served).
//   5. Once one is: /premier-demarrage goes to /login; /login is served (no user).
//   6. No `uid` in the session, no active account with that id, or no live sign-in `sid` of
//      that account on the server: the session is emptied, redirect to /login.
//   7. That account becomes the request's user (and the audit trail's acting user).
//   8. _role_autorise refuses: "Votre rôle ne permet pas cette action.", redirect to "/".
//   9. The company files the user may use are listed (lister_dossiers, _dossiers_autorises).
//  10. None: `uid` leaves the session, "Aucun dossier ne vous est attribué : voyez
//      l'administrateur.", redirect to /login.
//  11. A session `dossier` outside that list is replaced by the installation default when
//      allowed, else by the first allowed name.
//  12. The company connection is opened; the handler runs.
//
// After the handler, _close_db closes the company connection and then the users connection,
// committing nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "web/routeur.hpp"

namespace web {

struct Role {
  std::string_view code;
  std::string_view libelle;
};
// The roles, in this order.
inline constexpr std::array<Role, 4> ROLES = {{{"admin", "Administrateur"},
                                               {"comptable", "Comptable"},
                                               {"saisie", "Saisie"},
                                               {"lecture", "Lecture seule"}}};
bool role_connu(std::string_view code);
// The label of a role code; the code itself when it is none of the four.
std::string libelle_role(std::string_view code);
nlohmann::json roles_json();  // [{"code": ..., "libelle": ...}, ...]

inline constexpr std::size_t CHAMP_CARACTERES_MAX = 10'000;
inline constexpr std::string_view MSG_ILLISIBLE = "Requête illisible.";
// {} is the field's name.
inline constexpr std::string_view MSG_CHAMP_TROP_LONG =
    "Champ trop long : « {} » (10 000 caractères au plus).";

inline constexpr std::string_view MSG_ORIGINE = "Requête refusée : origine non reconnue.";
inline constexpr std::string_view MSG_ROLE = "Votre rôle ne permet pas cette action.";
inline constexpr std::string_view MSG_SANS_DOSSIER =
    "Aucun dossier ne vous est attribué : voyez l'administrateur.";

// Runs the steps above. Returns the answer when a step ends the request; nullopt when the
// handler of the route is to run, `ctx` then holding the connections, user and files.
std::optional<Reponse> _pipeline(Contexte& ctx);

// Closes the company connection then the users connection, each when open; open work is
// rolled back. Never throws.
void _close_db(Contexte& ctx);

// The role decision list, the only place that grants or refuses an action by role:
// admin always; /utilisateurs only admin; GET for everyone; /reinitialiser only admin;
// /exercice-courant and /dossiers/choisir for everyone; lecture nothing else; sensitive
// requests (validation, deletion, closing, disposal, lettering, settings, payroll posting,
// imports, bridges, reconciliation, VAT centralisation, depreciation, company creation)
// only comptable; any other form for comptable and saisie.
bool _role_autorise(std::string_view chemin, std::string_view methode, std::string_view role);

// The company files a user may use: nullopt for all ("*"), otherwise the names of his
// `dossiers` text split on ";", trimmed, empty pieces dropped.
std::optional<std::vector<std::string>> _dossiers_autorises(const core::db::Rangee& utilisateur);

// Step 0: the 400 message for the request, or nullopt when its texts pass.
std::optional<std::string> _textes_refuses(const httplib::Request& req);

// Step 2 on header values: true when the post may pass.
bool _origine_reconnue(std::string_view origin, std::string_view referer, std::string_view host);

}  // namespace web
