// Bounds on the texts that users type into the ledger's and the administration's forms: a
// text beyond its bound is refused with a French message before anything is written, so that
// no oversized text reaches the company file or a flash message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "web/mots_de_passe.hpp"

namespace web::routes {

// A company name, an account title: long enough for any real one.
inline constexpr std::size_t LONGUEUR_NOM = 150;
// Registration numbers, telephone, legal form, search texts.
inline constexpr std::size_t LONGUEUR_CODE = 50;
inline constexpr std::size_t LONGUEUR_ADRESSE = 300;
// The label of an entry or of one of its lines.
inline constexpr std::size_t LONGUEUR_LIBELLE = 300;

// Refuses `texte` when it holds more than `max` characters, with "Le champ « {libelle} » est
// trop long : {max} caractères au plus.".
inline void borner(std::string_view texte, std::size_t max, std::string_view libelle) {
  if (nb_caracteres(texte) > max)
    throw core::ErreurValidation(
        fmt::format("Le champ « {} » est trop long : {} caractères au plus.", libelle, max));
}

}  // namespace web::routes
