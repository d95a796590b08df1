// Version constants of the product.
#pragma once

#include <string_view>

namespace core::version {

inline constexpr std::string_view VERSION = "2.4.0";
inline constexpr std::string_view NOM_PRODUIT = "QARO Veraza";
inline constexpr std::string_view EDITEUR = "QARO Logiciels";

}  // namespace core::version
