/*
 * Slows down repeated sign-in failures with waits that double. An attempt starts with reserver;
 * when that returns 0, it must end with one of echec, reussite or abandon, which gives back the
 * place taken in en_cours. All four lock verrou, then get from trouver the counts of the pair, the
 * address and the identifier, held in one map.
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

struct Compte {
  int64_t echecs = 0;
  int64_t en_cours = 0;
  bool connue = false;  // pairs only: the identifier signed in from this address
  Horloge::time_point dernier;
};

std::mutex verrou;
std::map<std::string, Compte, std::less<>> comptes;

// Identifiers are at most 150 characters: a longer one typed at sign-in is kept by its start,
// so that failures cannot fill the memory with keys of 10 000 characters.
constexpr std::size_t VALEUR_MAX_OCTETS = 600;

// The leading letter keeps the three kinds of key apart, so that an address and an identifier with
// the same text do not share a count.
std::string cle(char sorte, std::string_view fichier, std::string_view a, std::string_view b = {}) {
  std::string k(1, sorte);
  k += fichier;
  k += '\n';
  k += a.substr(0, VALEUR_MAX_OCTETS);
  k += '\n';
  k += b.substr(0, VALEUR_MAX_OCTETS);
  return k;
}

// Seconds left before a key of `echecs` failures may try again.
int64_t attente(const Compte& c, int64_t echecs, int64_t seuil, int64_t plafond,
                Horloge::time_point t) {
  if (echecs < seuil) return 0;
  // With a threshold of 5, 5 failures give 1 s, 6 give 2 s and 8 give 8 s; 14 would give 512 s and
  // are held to a ceiling of 300. Capping the shift at 20 keeps it from overflowing.
  const int64_t pas = std::min<int64_t>(int64_t{1} << std::min<int64_t>(echecs - seuil, 20), plafond);
  const auto fin = c.dernier + std::chrono::seconds(pas);
  if (t >= fin) return 0;
  // Rounds up, so that the caller is not told to come back too early: 1.2 s left reads as 2.
  return std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(fin - t + std::chrono::milliseconds(999))
             .count());
}

// A pair that has signed in is kept beyond OUBLI_S, since forgetting it would expose its owner to
// the identifier's wait again.
bool oubliable(const Compte& c, Horloge::time_point t) {
  return c.en_cours == 0 && !c.connue && t - c.dernier > std::chrono::seconds(OUBLI_S);
}

void faire_place(Horloge::time_point t) {
  std::erase_if(comptes, [t](const auto& e) { return oubliable(e.second, t); });
  while (comptes.size() >= CLES_MAX) {
    auto vieux = std::min_element(comptes.begin(), comptes.end(), [](const auto& a, const auto& b) {
      return a.second.dernier < b.second.dernier;
    });
    comptes.erase(vieux);
  }
}

// The three counts of an attempt, old failures forgotten.
struct Comptes {
  Compte& paire;
  Compte& adresse;
  Compte& identifiant;
};

Comptes trouver(std::string_view fichier, std::string_view identifiant, std::string_view adresse,
                Horloge::time_point t) {
  // Room is made before the lookups: erasing afterwards could leave one of the references
  // dangling, whereas inserting into a std::map leaves them valid. They must be used only while
  // verrou is held.
  if (comptes.size() + 3 >= CLES_MAX) faire_place(t);
  Comptes c{comptes[cle('p', fichier, identifiant, adresse)], comptes[cle('a', fichier, adresse)],
            comptes[cle('i', fichier, identifiant)]};
  for (Compte* k : {&c.paire, &c.adresse, &c.identifiant}) {
    if (k->echecs > 0 && t - k->dernier > std::chrono::seconds(OUBLI_S)) k->echecs = 0;
  }
  return c;
}

}  // namespace

int64_t reserver(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  const auto t = Horloge::now();
  std::lock_guard garde(verrou);
  auto c = trouver(fichier, identifiant, adresse, t);
  if (c.paire.en_cours >= EN_COURS_MAX) return 1;
  if (c.paire.echecs > 0) {
    // Attempts still being checked count as failures of the pair: 4 failures and 1 in progress
    // reach the threshold of 5 and wait 1 s from the last failure.
    int64_t reste = std::max(attente(c.paire, c.paire.echecs + c.paire.en_cours, SEUIL_PAIRE,
                                     ATTENTE_MAX_S, t),
                             attente(c.adresse, c.adresse.echecs, SEUIL_ADRESSE, ATTENTE_MAX_S, t));
    if (!c.paire.connue)
      reste = std::max(reste, attente(c.identifiant, c.identifiant.echecs, SEUIL_IDENTIFIANT,
                                      ATTENTE_IDENTIFIANT_MAX_S, t));
    if (reste > 0) return reste;
  }
  ++c.paire.en_cours;
  return 0;
}

void echec(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  const auto t = Horloge::now();
  std::lock_guard garde(verrou);
  auto c = trouver(fichier, identifiant, adresse, t);
  // The floor at 0 matters when the entry was evicted during the check and trouver has just
  // created it afresh.
  c.paire.en_cours = std::max<int64_t>(c.paire.en_cours - 1, 0);
  for (Compte* k : {&c.paire, &c.adresse, &c.identifiant}) {
    ++k->echecs;
    k->dernier = t;
  }
}

void reussite(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  const auto t = Horloge::now();
  std::lock_guard garde(verrou);
  auto c = trouver(fichier, identifiant, adresse, t);
  c.paire.en_cours = std::max<int64_t>(c.paire.en_cours - 1, 0);
  c.paire.echecs = 0;
  c.paire.connue = true;
  c.paire.dernier = t;
}

void abandon(std::string_view fichier, std::string_view identifiant, std::string_view adresse) {
  std::lock_guard garde(verrou);
  auto c = trouver(fichier, identifiant, adresse, Horloge::now());
  // Neither the failures nor `dernier` change, so the current waits stay as they were.
  c.paire.en_cours = std::max<int64_t>(c.paire.en_cours - 1, 0);
}

}  // namespace web::tentatives
