// What the files of the backup module share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace services::sauvegardes {

// Decompresses the copy `source` into the existing file `destination`; ErreurSauvegarde when
// the copy is damaged or cannot be written.
void _decompresser(const std::filesystem::path& source, const std::filesystem::path& destination);
// Opens the database, runs PRAGMA integrity_check and returns its number of tables;
// ErreurSauvegarde when it is damaged.
int64_t _verifier_base(const std::filesystem::path& base);
// The settings and outcomes of the users file (tables created when missing). _ecrire does not
// commit.
std::string _lire(core::db::Connexion& users, std::string_view cle);
void _ecrire(core::db::Connexion& users, std::string_view cle, std::string_view valeur);

}  // namespace services::sauvegardes
