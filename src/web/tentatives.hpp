// Sign-in attempts, per identifier and per address, kept in memory by the process.
//
// Each attempt counts as a failure until it succeeds (so parallel tries count at once).
// After SEUIL_IDENTIFIANT failures of one identifier, or SEUIL_ADRESSE from one address, the
// next try waits 1 s after the last failure, then 2 s, 4 s... up to ATTENTE_MAX_S; a success
// forgets the identifier's failures and the address's. Failures older than OUBLI_S are
// forgotten. Identifiers of every users file are kept apart (the key carries the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace web::tentatives {

inline constexpr int64_t SEUIL_IDENTIFIANT = 5;
inline constexpr int64_t SEUIL_ADRESSE = 20;
inline constexpr int64_t ATTENTE_MAX_S = 300;
inline constexpr int64_t OUBLI_S = 900;
inline constexpr std::size_t CLES_MAX = 10'000;

// 0 when the attempt may go on (it is then counted as a failure); otherwise the seconds to
// wait, and nothing is counted.
int64_t reserver(std::string_view fichier, std::string_view identifiant, std::string_view adresse);
// The attempt failed: the waits count from now.
void echec(std::string_view fichier, std::string_view identifiant, std::string_view adresse);
void reussite(std::string_view fichier, std::string_view identifiant, std::string_view adresse);

}  // namespace web::tentatives
