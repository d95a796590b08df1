// The bridges' settings as the other pages need them (page context, settings, payroll).
#pragma once

#include <map>
#include <string>

#include "web/routeur.hpp"

namespace web::routes {

// Key ("qf", "at", "rh") -> the path to use. A saved path that names no file is replaced by
// what the detection finds (saved and committed only on a form of a role that may change the
// bridges: a page view writes nothing); otherwise it is kept.
std::map<std::string, std::string> _config_ponts(Contexte& ctx);
// Key -> true when the saved path names an existing file, or the detection found one. The
// detection runs once per session and company file (mark "ponts_scan_{file}", holding the
// keys it found); its failures are swallowed.
std::map<std::string, bool> _sources_ponts(Contexte& ctx);
// At least one sibling present: shows the bridges in the menu.
bool ponts_actifs(Contexte& ctx);

}  // namespace web::routes
