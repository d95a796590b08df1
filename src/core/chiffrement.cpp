/*
 * Wraps libgcrypt behind plain functions for random bytes, hashes, key derivation and comparison.
 * The calls that need the library go through preparer first, so callers have no setup step to
 * remember. Failures take two forms: the HMAC throws, while the two key derivations return false,
 * also for costs they refuse.
 */
#include "core/chiffrement.hpp"

#include <gcrypt.h>

#include <stdexcept>

namespace core::chiffrement {

namespace {

// The library is set up once, before its first use by any thread.
void preparer() {
  // A static local is initialised by one thread while others wait. If the lambda throws, the next
  // call tries again.
  static const bool pret = [] {
    if (!gcry_check_version(GCRYPT_VERSION))
      throw std::runtime_error("bibliothèque de chiffrement incompatible");
    // Secure memory must be turned off before initialisation is declared finished.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)pret;
}

}  // namespace

void aleatoire(unsigned char* octets, std::size_t n) {
  preparer();
  gcry_randomize(octets, n, GCRY_STRONG_RANDOM);
}

Empreinte sha256(std::string_view donnees) {
  preparer();
  Empreinte e{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, e.data(), donnees.data(), donnees.size());
  return e;
}

Empreinte hmac_sha256(std::string_view cle, std::string_view donnees) {
  preparer();
  gcry_mac_hd_t h = nullptr;
  if (gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0)
    throw std::runtime_error("HMAC-SHA-256 indisponible");
  Empreinte e{};
  size_t taille = e.size();
  // The && chain stops at the first failure, and the handle is closed before the throw, so it
  // cannot leak.
  const bool ok = gcry_mac_setkey(h, cle.data(), cle.size()) == 0 &&
                  gcry_mac_write(h, donnees.data(), donnees.size()) == 0 &&
                  gcry_mac_read(h, e.data(), &taille) == 0 && taille == e.size();
  gcry_mac_close(h);
  if (!ok) throw std::runtime_error("HMAC-SHA-256 a échoué");
  return e;
}

bool scrypt(std::string_view mdp, std::string_view sel, std::uint64_t n, std::uint64_t r,
            std::uint64_t p, std::uint64_t memoire_max, unsigned char* sortie, std::size_t taille) {
  preparer();
  // The library's scrypt has the block size 8, the one every hash of the system uses.
  if (r != 8 || n < 2 || (n & (n - 1)) != 0 || p == 0) return false;
  // Counts memory in blocks of 128 * r bytes and requires n + p to fit, written without an
  // overflowing sum. With 64 MiB and r = 8 there are 65536 blocks: n = 16384, p = 1 passes, n =
  // 65536 leaves 0 for p and fails.
  if (n > memoire_max / (128 * r) || p > memoire_max / (128 * r) - n) return false;
  // For scrypt, libgcrypt takes N in the sub-algorithm argument and p in the iterations argument.
  return gcry_kdf_derive(mdp.data(), mdp.size(), GCRY_KDF_SCRYPT, static_cast<int>(n), sel.data(),
                         sel.size(), static_cast<unsigned long>(p), taille, sortie) == 0;
}

bool pbkdf2_sha256(std::string_view mdp, std::string_view sel, std::uint64_t iterations,
                   unsigned char* sortie, std::size_t taille) {
  preparer();
  if (iterations == 0) return false;
  return gcry_kdf_derive(mdp.data(), mdp.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, sel.data(),
                         sel.size(), static_cast<unsigned long>(iterations), taille, sortie) == 0;
}

bool egaux(const void* a, const void* b, std::size_t taille) {
  // Volatile reads keep the compiler from stopping at the first difference.
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  for (std::size_t i = 0; i < taille; ++i) difference |= x[i] ^ y[i];
  return difference == 0;
}

std::string hex(const unsigned char* octets, std::size_t n) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string sortie;
  sortie.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x3f gives "3" then "f".
    sortie.push_back(chiffres[octets[i] >> 4]);
    sortie.push_back(chiffres[octets[i] & 0xf]);
  }
  return sortie;
}

}  // namespace core::chiffrement
