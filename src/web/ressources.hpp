// Templates and static files, compiled into the binary at build time.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace web::ressources {

// Every file of templates/ and static/, keyed by its path in the repository
// ("templates/base.html", "static/style.css").
const std::map<std::string, std::string_view>& toutes();

}  // namespace web::ressources
