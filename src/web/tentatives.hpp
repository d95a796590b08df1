// Sign-in attempts, kept in memory by the process: failures per (identifier, address) pair,
// per address and per identifier, and the addresses each identifier has signed in from.
//
// An office shares one address, an identifier can be typed from anywhere: so
// - an attempt for a pair that has not failed always goes on to the password check (a
//   correct password then signs in, whatever the address's or the identifier's count);
// - once a pair has failed, its next try waits after SEUIL_PAIRE failures of the pair, after
//   SEUIL_ADRESSE failures of the address, or (from an address that never signed into that
//   identifier) after SEUIL_IDENTIFIANT failures of the identifier from every address: 1 s
//   after the last failure, then 2 s, 4 s... up to ATTENTE_MAX_S, and ATTENTE_IDENTIFIANT_MAX_S
//   for the identifier's count (an identifier attacked from many addresses is slowed, never
//   locked, and its owner's known addresses are not slowed by it);
// - at most EN_COURS_MAX attempts of one pair are checked at once, so that parallel guesses
//   cannot pass before their failures are counted;
// - a success forgets the pair's failures only: the address's and the identifier's stay.
// Failures older than OUBLI_S are forgotten. Identifiers of every users file are kept apart
// (the keys carry the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace web::tentatives {

inline constexpr int64_t SEUIL_PAIRE = 5;
inline constexpr int64_t SEUIL_ADRESSE = 20;
inline constexpr int64_t SEUIL_IDENTIFIANT = 10;
inline constexpr int64_t ATTENTE_MAX_S = 300;
inline constexpr int64_t ATTENTE_IDENTIFIANT_MAX_S = 30;
inline constexpr int64_t EN_COURS_MAX = 16;
inline constexpr int64_t OUBLI_S = 900;
inline constexpr std::size_t CLES_MAX = 10'000;

// 0 when the attempt may go on to the password check (it is then in progress until echec or
// reussite); otherwise the seconds to wait, and nothing is counted.
int64_t reserver(std::string_view fichier, std::string_view identifiant, std::string_view adresse);
// The attempt failed: counted for the pair, the address and the identifier; the waits count
// from now.
void echec(std::string_view fichier, std::string_view identifiant, std::string_view adresse);
// The attempt succeeded: the pair's failures are forgotten and the address becomes one the
// identifier is known from.
void reussite(std::string_view fichier, std::string_view identifiant, std::string_view adresse);
// The attempt ended without a verdict (a failure of the server): it is no longer in progress.
void abandon(std::string_view fichier, std::string_view identifiant, std::string_view adresse);

}  // namespace web::tentatives
