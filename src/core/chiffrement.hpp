// The cryptography of the system, on one library for every platform: random bytes, SHA-256,
// HMAC-SHA-256, scrypt and PBKDF2-HMAC-SHA-256, and a comparison in constant time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core::chiffrement {

using Empreinte = std::array<unsigned char, 32>;

// `n` bytes from the cryptographically secure source; throws when it is unavailable.
void aleatoire(unsigned char* octets, std::size_t n);
Empreinte sha256(std::string_view donnees);
Empreinte hmac_sha256(std::string_view cle, std::string_view donnees);
// scrypt with cost N (a power of two above 1), block size r and parallelism p, into
// `sortie`; false for costs the library cannot compute (r other than 8) or that would need
// more than `memoire_max` bytes.
bool scrypt(std::string_view mdp, std::string_view sel, std::uint64_t n, std::uint64_t r,
            std::uint64_t p, std::uint64_t memoire_max, unsigned char* sortie, std::size_t taille);
bool pbkdf2_sha256(std::string_view mdp, std::string_view sel, std::uint64_t iterations,
                   unsigned char* sortie, std::size_t taille);
// True when the `taille` bytes at `a` and `b` are equal, in a time that does not depend on
// where they differ.
bool egaux(const void* a, const void* b, std::size_t taille);
// Lower-case hexadecimal.
std::string hex(const unsigned char* octets, std::size_t n);

}  // namespace core::chiffrement
