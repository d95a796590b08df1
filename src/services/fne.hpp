// The FNE register: the certified invoices of the sibling products against the sales journal.
//
// The books certify nothing; the register shows, for each invoice certified by the tax
// administration, the entry that carries it, and for each sale of the books its fiscal number
// or why it has none. The sources are only read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::fne {

constexpr int64_t TARIF_STICKER = 20;     // francs CFA per certification sticker
constexpr int64_t SEUIL_GRATUITE = 5000;  // a document of this amount or less costs nothing

struct LigneRegistre {
  std::string source;  // "RaduVovezur" or "Dudared"
  std::string document;
  std::string nature;
  std::string date;
  std::string tiers;
  int64_t montant = 0;
  std::string reference_dgi;
  std::string piece;
  std::string etat;
  std::optional<int64_t> ecriture_id;
};
void to_json(nlohmann::json& j, const LigneRegistre& l);

struct VenteSansNumero {
  int64_t id = 0;
  std::string date;
  std::string piece;
  std::string libelle;
  std::string statut;
  int64_t montant = 0;
  std::string origine;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VenteSansNumero, id, date, piece, libelle, statut, montant,
                                   origine)

struct Totaux {
  int64_t certifiees = 0;
  int64_t factures = 0;
  int64_t avoirs = 0;
  int64_t montant = 0;
  int64_t manquants = 0;
  int64_t cout_stickers = 0;
  int64_t sans_numero = 0;
  int64_t montant_sans_numero = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Totaux, certifiees, factures, avoirs, montant, manquants,
                                   cout_stickers, sans_numero, montant_sans_numero)

struct Registre {
  std::vector<LigneRegistre> lignes;
  std::vector<VenteSansNumero> sans_numero;
  std::vector<std::string> erreurs;
  Totaux totaux;
};
void to_json(nlohmann::json& j, const Registre& r);

// Read-only opening of a source, with the contract of the bridges' opening.
core::db::Connexion _ouvrir(std::string_view chemin);

// Most recent certification first, one line per document; empty without a certification
// table. "Base RaduVovezur illisible : ..." / "Base Dudared illisible : ..." when the query
// fails.
std::vector<LigneRegistre> certifications_raduvovezur(std::string_view chemin);
std::vector<LigneRegistre> certifications_atelier(std::string_view chemin);

// The first entry id of each "QF-" or "AT-" piece of the fiscal year, read at once.
std::map<std::string, int64_t> _pieces_exercice(core::db::Connexion& con,
                                                const rirudu::Exercice& ex);
// (state, entry id) of a line in the fiscal year: an invoicing document by its exact piece, a
// workshop invoice by the first entry whose piece begins with its day's prefix.
std::pair<std::string, std::optional<int64_t>> _etat_comptable(
    const std::map<std::string, int64_t>& pieces, const rirudu::Exercice& ex,
    const LigneRegistre& ligne);
std::vector<VenteSansNumero> ventes_sans_numero(core::db::Connexion& con,
                                                const rirudu::Exercice& ex);
Registre registre(core::db::Connexion& con, const rirudu::Exercice& ex,
                  std::string_view chemin_qf = {}, std::string_view chemin_at = {});

// The readable form of a state ("comptabilisé", ...); any other state as stored.
std::string etat_lisible(std::string_view etat);

}  // namespace services::fne
