// Reading the values of an HR row: texts made valid UTF-8, whole numbers checked and bounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace services::pont_rh::valeurs {

// The text with every byte that is not UTF-8 replaced by U+FFFD.
std::string utf8(std::string_view s);
// The column as text ("" for null or a missing column), numbers written plainly, every byte
// that is not UTF-8 replaced by U+FFFD.
std::string txt(const core::db::Rangee& r, std::string_view col);
// The same, without surrounding blanks.
std::string net(const core::db::Rangee& r, std::string_view col);
// The integer part of a numeric column: null or blank gives 0; a text that is not a number, or
// a value beyond a thousand billion either way, is "Base source illisible : ..." naming the
// column and `qui`.
int64_t entier(const core::db::Rangee& r, std::string_view col, std::string_view qui);
// A row id (integer, or a text holding one); nullopt otherwise.
std::optional<int64_t> ident(const core::db::Rangee& r, std::string_view col);
// True for a non-zero number, or a text "1", "true", "vrai", "oui" (any case).
bool vrai(const core::db::Rangee& r, std::string_view col);
// A number in its shortest form: 10 for 10.0, 7.5 for 7.5.
std::string nombre_court(double v);
// "AAAA-MM-JJ..." -> "JJ/MM" (or "JJ/MM/AAAA" with `annee`); the text itself otherwise.
std::string jour_mois(std::string_view iso, bool annee = false);

}  // namespace services::pont_rh::valeurs
