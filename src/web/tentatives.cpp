/*
 * Slows repeated sign-in failures with counters in a map shared by all threads under one mutex. A
 * caller first asks reserver, which refuses or counts the attempt, then reports the outcome to
 * echec or reussite. An identifier and an address have separate entries, and the longer wait
 * applies.
 */
#include "web/tentatives.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace web::tentatives {

namespace {

using Horloge = std::chrono::steady_clock;

struct Echecs {
  int64_t nombre = 0;
  Horloge::time_point dernier;
};

std::mutex verrou;
std::map<std::string, Echecs, std::less<>> echecs;

// Identifiers are at most 150 characters: a longer one typed at sign-in is kept by its start,
// so that failures cannot fill the memory with keys of 10 000 characters.
constexpr std::size_t VALEUR_MAX_OCTETS = 600;

// The first letter keeps an identifier apart from an equal address: 'i', "f" and "bob" give "if",
// a line end, "bob".
std::string cle(char sorte, std::string_view fichier, std::string_view valeur) {
  std::string k(1, sorte);
  k += fichier;
  k += '\n';
  k += valeur.substr(0, VALEUR_MAX_OCTETS);
  return k;
}

// Seconds left before the key may try again.
int64_t attente(const Echecs& e, int64_t seuil, Horloge::time_point t) {
  if (e.nombre < seuil) return 0;
  // With a threshold of 5, 7 failures give 1 << 2 = 4 s; 14 give 512, cut to 300. Capping the
  // exponent at 20 keeps the shift in range.
  const int64_t pas =
      std::min<int64_t>(int64_t{1} << std::min<int64_t>(e.nombre - seuil, 20), ATTENTE_MAX_S);
  const auto fin = e.dernier + std::chrono::seconds(pas);
  if (t >= fin) return 0;
  // Rounds up, so 1.2 s left is announced as 2; the minimum of 1 covers a remainder under a
  // millisecond, since 0 means allowed.
  return std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(fin - t + std::chrono::milliseconds(999))
             .count());
}

void oublier_anciens(Horloge::time_point t) {
  for (auto it = echecs.begin(); it != echecs.end();) {
    if (t - it->second.dernier > std::chrono::seconds(OUBLI_S))
      it = echecs.erase(it);
    else
      ++it;
  }
  // If dropping by age was not enough, the least recent entries go until there is room.
  while (echecs.size() >= CLES_MAX) {
    auto vieux = std::min_element(echecs.begin(), echecs.end(), [](const auto& a, const auto& b) {
      return a.second.dernier < b.second.dernier;
    });
    echecs.erase(vieux);
  }
}

}  // namespace

int64_t reserver(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  const auto t = Horloge::now();
  std::lock_guard garde(verrou);
  if (echecs.size() >= CLES_MAX) oublier_anciens(t);
  const std::string ki = cle('i', fichier, identifiant), ka = cle('a', fichier, adresse);
  // Inserting the second key leaves the first reference valid in a std::map; erasing could not, so
  // the clean-up comes before.
  auto& ei = echecs[ki];
  auto& ea = echecs[ka];
  for (auto* e : {&ei, &ea}) {
    if (e->nombre > 0 && t - e->dernier > std::chrono::seconds(OUBLI_S)) e->nombre = 0;
  }
  const int64_t reste = std::max(attente(ei, SEUIL_IDENTIFIANT, t), attente(ea, SEUIL_ADRESSE, t));
  // A refusal leaves the count and time alone, so retrying does not prolong the wait.
  if (reste > 0) return reste;
  for (auto* e : {&ei, &ea}) {
    ++e->nombre;
    e->dernier = t;
  }
  return 0;
}

void echec(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  const auto t = Horloge::now();
  std::lock_guard garde(verrou);
  for (const auto& k : {cle('i', fichier, identifiant), cle('a', fichier, adresse)}) {
    // reserver has already counted this attempt, so only the time moves; a key no longer present
    // is not recreated.
    if (auto it = echecs.find(k); it != echecs.end()) it->second.dernier = t;
  }
}

void reussite(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  std::lock_guard garde(verrou);
  echecs.erase(cle('i', fichier, identifiant));
  echecs.erase(cle('a', fichier, adresse));
}

}  // namespace web::tentatives
