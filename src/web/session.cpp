/*
 * Keeps a visitor's state as one JSON object, and turns it into a signed cookie value and back. On
 * the way in, lire_cookie picks a value out of the header and decoder_session checks its signature
 * before parsing it into a Session; on the way out, encoder_session serializes and signs. The
 * accessors rely on donnees_ staying a JSON object. Pending messages live in that same object, so
 * they travel in the cookie and vider drops them too.
 */
#include "web/session.hpp"

#include "web/mots_de_passe.hpp"

#include <array>

#include "core/chiffrement.hpp"

namespace web {

namespace {

constexpr std::string_view CLE_FLASHES = "_flashes";
// A character's position is its 6-bit value for both encoding and decoding, so reordering the
// alphabet would invalidate the cookies already issued.
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string signature(std::string_view charge, std::string_view cle) {
  const auto mac = core::chiffrement::hmac_sha256(cle, charge);
  return base64url(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

}  // namespace

Session::Session(nlohmann::json donnees) {
  // Other JSON types are ignored and donnees_ stays an empty object, because definir and flash
  // write by key, which throws on an array or a number.
  if (donnees.is_object()) donnees_ = std::move(donnees);
}

bool Session::contient(std::string_view cle) const { return donnees_.contains(cle); }

std::optional<int64_t> Session::entier(std::string_view cle) const {
  auto it = donnees_.find(cle);
  if (it == donnees_.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

std::optional<std::string> Session::texte(std::string_view cle) const {
  auto it = donnees_.find(cle);
  if (it == donnees_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool Session::drapeau(std::string_view cle) const {
  auto it = donnees_.find(cle);
  return it != donnees_.end() && it->is_boolean() && it->get<bool>();
}

void Session::definir(std::string_view cle, nlohmann::json valeur) {
  donnees_[std::string(cle)] = std::move(valeur);
}

void Session::retirer(std::string_view cle) {
  auto it = donnees_.find(cle);
  if (it != donnees_.end()) donnees_.erase(it);
}

void Session::vider() { donnees_ = nlohmann::json::object(); }

void Session::flash(std::string_view categorie, std::string_view message) {
  auto& liste = donnees_[std::string(CLE_FLASHES)];
  // operator[] has just created a missing key as null; that, or a value of another type, is
  // replaced by an array before push_back.
  if (!liste.is_array()) liste = nlohmann::json::array();
  if (liste.size() >= FLASHES_MAX) liste.erase(liste.begin());
  liste.push_back({categorie, tronquer_flash(message)});
}

std::string tronquer_flash(std::string_view message) {
  return tronquer(message, FLASH_CARACTERES_MAX);
}

std::vector<Flash> Session::flashes() const {
  std::vector<Flash> sortie;
  auto it = donnees_.find(CLE_FLASHES);
  if (it == donnees_.end() || !it->is_array()) return sortie;
  for (const auto& f : *it) {
    // Entries of another shape are skipped, so that the typed reads below cannot throw.
    if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
      sortie.push_back({f[0].get<std::string>(), f[1].get<std::string>()});
  }
  return sortie;
}

std::vector<Flash> Session::prendre_flashes() {
  // The copy comes first, since the removal destroys the stored array.
  auto sortie = flashes();
  retirer(CLE_FLASHES);
  return sortie;
}

std::string base64url(std::string_view octets) {
  std::string sortie;
  sortie.reserve((octets.size() + 2) / 3 * 4);
  uint32_t tampon = 0;
  int bits = 0;
  for (unsigned char c : octets) {
    tampon = (tampon << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      sortie.push_back(ALPHABET[(tampon >> bits) & 0x3f]);
    }
  }
  // Leftover bits are padded with zeros on the right. The single byte 77 (01001101) gives 010011,
  // then 01 padded to 010000: values 19 and 16, so "TQ".
  if (bits > 0) sortie.push_back(ALPHABET[(tampon << (6 - bits)) & 0x3f]);
  return sortie;
}

std::optional<std::string> depuis_base64url(std::string_view texte) {
  // A length of 1 modulo 4 cannot come from whole bytes.
  if (texte.size() % 4 == 1) return std::nullopt;
  std::string sortie;
  sortie.reserve(texte.size() * 3 / 4);
  uint32_t tampon = 0;
  int bits = 0;
  for (char c : texte) {
    auto pos = ALPHABET.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    tampon = (tampon << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    // A byte leaves as soon as 8 bits are waiting. For "TQ", 19 and 16 make 1232 on 12 bits;
    // shifted right by 4 it gives 77, and the 4 padding bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      sortie.push_back(static_cast<char>((tampon >> bits) & 0xff));
    }
  }
  return sortie;
}

std::string encoder_session(const Session& session, std::string_view cle) {
  // Text that is not UTF-8 is written with replacement characters instead of failing.
  std::string charge =
      base64url(session.donnees().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The signature covers the encoded text rather than the JSON, so that decoder_session can check
  // it before decoding anything.
  return charge + "." + signature(charge, cle);
}

Session decoder_session(std::string_view valeur, std::string_view cle) {
  auto point = valeur.find('.');
  if (point == std::string_view::npos) return {};
  auto charge = valeur.substr(0, point);
  auto signee = valeur.substr(point + 1);
  std::string attendue = signature(charge, cle);
  // The sizes are compared first because egaux takes one length for both buffers.
  if (signee.size() != attendue.size() ||
      !core::chiffrement::egaux(signee.data(), attendue.data(), attendue.size()))
    return {};
  auto json = depuis_base64url(charge);
  if (!json) return {};
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line turns into an empty session.
  auto donnees = nlohmann::json::parse(*json, nullptr, false);
  if (donnees.is_discarded() || !donnees.is_object()) return {};
  return Session(std::move(donnees));
}

// Returns the first pair whose name matches exactly, case included. From `a=1; session="xyz"`,
// asking for session skips the first piece and gives xyz without its quotes. An absent name gives
// nullopt, while `session=` gives an empty text.
std::optional<std::string> lire_cookie(std::string_view entete, std::string_view nom) {
  while (!entete.empty()) {
    auto fin = entete.find(';');
    auto morceau = entete.substr(0, fin);
    entete = fin == std::string_view::npos ? std::string_view{} : entete.substr(fin + 1);
    while (!morceau.empty() && morceau.front() == ' ') morceau.remove_prefix(1);
    auto egal = morceau.find('=');
    if (egal == std::string_view::npos) continue;
    auto cle = morceau.substr(0, egal);
    while (!cle.empty() && cle.back() == ' ') cle.remove_suffix(1);
    if (cle != nom) continue;
    auto valeur = morceau.substr(egal + 1);
    while (!valeur.empty() && valeur.front() == ' ') valeur.remove_prefix(1);
    while (!valeur.empty() && valeur.back() == ' ') valeur.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (valeur.size() >= 2 && valeur.front() == '"' && valeur.back() == '"')
      valeur = valeur.substr(1, valeur.size() - 2);
    return std::string(valeur);
  }
  return std::nullopt;
}

}  // namespace web
