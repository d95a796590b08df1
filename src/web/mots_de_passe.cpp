/*
 * Makes and checks the stored password texts, and counts and cuts UTF-8 characters. hacher_mdp
 * draws a salt and runs scrypt; verifier_mdp splits a stored text, has calculer recompute the hash
 * with the method and costs written there, and compares the hexadecimal results. Both derivations
 * hold a PlaceDeCalcul while they work, which limits simultaneous hashes across threads and feeds
 * the shared counters that compteur_hachages reads.
 */
#include "web/mots_de_passe.hpp"

#include <atomic>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/chiffrement.hpp"
#include "core/places.hpp"

namespace web {

namespace {

constexpr std::string_view SEL_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t SEL_LONGUEUR = 16;
// scrypt needs a little more than 128 * r * N bytes: 32 MiB for the written costs.
constexpr uint64_t SCRYPT_MEMOIRE_MAX = 64ull * 1024 * 1024;

core::Places places_de_calcul{HACHAGES_SIMULTANES};
std::atomic<std::size_t> en_cours{0}, pic{0}, calcules{0};

// Holds one of the places while a hash is computed.
struct PlaceDeCalcul {
  // en_cours rises after the place is taken and falls before it is given back, so it never exceeds
  // the places held. calcules rises here, so a derivation that then fails is counted too.
  PlaceDeCalcul() {
    places_de_calcul.prendre();
    const std::size_t n = ++en_cours;
    // Raises pic to n unless another thread has already stored as much. A failed exchange reloads
    // p, so the loop tests again against the current value.
    for (std::size_t p = pic; n > p && !pic.compare_exchange_weak(p, n);) {
    }
    ++calcules;
  }
  ~PlaceDeCalcul() {
    --en_cours;
    places_de_calcul.rendre();
  }
  PlaceDeCalcul(const PlaceDeCalcul&) = delete;
  PlaceDeCalcul& operator=(const PlaceDeCalcul&) = delete;
};

std::string hex(const std::vector<unsigned char>& octets) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string sortie;
  sortie.reserve(octets.size() * 2);
  for (unsigned char c : octets) {
    sortie.push_back(chiffres[c >> 4]);
    sortie.push_back(chiffres[c & 0xf]);
  }
  return sortie;
}

// Accepts plain decimal digits filling the whole text: "8" gives 8, while "", "+8", "8x" and a
// number beyond 64 bits give nullopt.
std::optional<uint64_t> lire_nombre(std::string_view s) {
  uint64_t v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || fin != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Returns at least one piece, even for an empty text, so callers may read the first without a
// test. Empty pieces are kept: "scrypt:" gives two.
std::vector<std::string_view> decouper(std::string_view s, char sep) {
  std::vector<std::string_view> morceaux;
  for (;;) {
    auto pos = s.find(sep);
    morceaux.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return morceaux;
    s.remove_prefix(pos + 1);
  }
}

std::optional<std::string> scrypt(std::string_view mdp, std::string_view sel, uint64_t n,
                                  uint64_t r, uint64_t p) {
  std::vector<unsigned char> cle(64);
  PlaceDeCalcul place;
  if (!core::chiffrement::scrypt(mdp, sel, n, r, p, SCRYPT_MEMOIRE_MAX, cle.data(), cle.size()))
    return std::nullopt;
  return hex(cle);
}

std::optional<std::string> pbkdf2_sha256(std::string_view mdp, std::string_view sel,
                                         uint64_t iterations) {
  // The count comes from the stored text, so its range is checked before a place is taken.
  if (iterations == 0 || iterations > 100'000'000) return std::nullopt;
  std::vector<unsigned char> cle(32);
  PlaceDeCalcul place;
  if (!core::chiffrement::pbkdf2_sha256(mdp, sel, iterations, cle.data(), cle.size()))
    return std::nullopt;
  return hex(cle);
}

// The hash of `mdp` under `methode` and `sel`; nullopt for an unknown or malformed method.
std::optional<std::string> calculer(std::string_view methode, std::string_view sel,
                                    std::string_view mdp) {
  auto champs = decouper(methode, ':');
  if (champs[0] == "scrypt") {
    if (champs.size() == 1) return scrypt(mdp, sel, 32768, 8, 1);
    if (champs.size() != 4) return std::nullopt;
    auto n = lire_nombre(champs[1]), r = lire_nombre(champs[2]), p = lire_nombre(champs[3]);
    if (!n || !r || !p) return std::nullopt;
    return scrypt(mdp, sel, *n, *r, *p);
  }
  if (champs[0] == "pbkdf2" && champs.size() == 3 && champs[1] == "sha256") {
    auto iterations = lire_nombre(champs[2]);
    if (!iterations) return std::nullopt;
    return pbkdf2_sha256(mdp, sel, *iterations);
  }
  return std::nullopt;
}

std::string sel_aleatoire() {
  std::string sel;
  // Bytes at or above 248 are drawn again, so that every character is equally likely.
  const unsigned limite = 256 - 256 % SEL_ALPHABET.size();
  while (sel.size() < SEL_LONGUEUR) {
    unsigned char octets[32];
    core::chiffrement::aleatoire(octets, sizeof octets);
    for (unsigned char c : octets) {
      // Of the 32 bytes drawn, only as many as the salt still lacks are used; if rejections leave
      // it short, the outer loop draws again.
      if (c < limite && sel.size() < SEL_LONGUEUR)
        sel.push_back(SEL_ALPHABET[c % SEL_ALPHABET.size()]);
    }
  }
  return sel;
}

}  // namespace

// The costs in the returned prefix must stay equal to those passed to scrypt, because verifier_mdp
// reads them back from the text.
std::string hacher_mdp(std::string_view mdp) {
  const std::string sel = sel_aleatoire();
  auto hache = scrypt(mdp, sel, 32768, 8, 1);
  if (!hache) throw std::runtime_error("scrypt a échoué");
  return "scrypt:32768:8:1$" + sel + "$" + *hache;
}

bool verifier_mdp(std::string_view stocke, std::string_view mdp) {
  auto d1 = stocke.find('$');
  if (d1 == std::string_view::npos) return false;
  auto d2 = stocke.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return false;
  auto methode = stocke.substr(0, d1);
  auto sel = stocke.substr(d1 + 1, d2 - d1 - 1);
  auto attendu = stocke.substr(d2 + 1);
  auto calcule = calculer(methode, sel, mdp);
  // The comparison reads attendu.size() bytes from both texts, so the lengths must agree first:
  // 128 digits for scrypt, 64 for PBKDF2.
  if (!calcule || calcule->size() != attendu.size()) return false;
  return core::chiffrement::egaux(calcule->data(), attendu.data(), attendu.size());
}

bool verifier_mdp_absent(std::string_view mdp) {
  // A hash of the written costs, of a password nobody knows, made once.
  static const std::string factice = hacher_mdp(sel_aleatoire() + sel_aleatoire());
  // The outcome is discarded; this call is made only for the time it takes.
  verifier_mdp(factice, mdp);
  return false;
}

// The two counters are loaded one after the other, so they may not describe the same instant while
// hashes are running.
CompteurHachages compteur_hachages() { return {pic.load(), calcules.load()}; }

std::size_t nb_caracteres(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xc0) != 0x80;
  return n;
}

// Cuts just before the first byte of character max + 1. With "été" and max 2, the third character
// starts at byte 3, so the first three bytes, "ét", are kept and "…" is added.
std::string tronquer(std::string_view utf8, std::size_t max) {
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xc0) == 0x80) continue;
    if (++caracteres > max) return std::string(utf8.substr(0, i)) + "…";
  }
  return std::string(utf8);
}

}  // namespace web
