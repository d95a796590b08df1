// The balance sheet, posts AD to DQ.
#include <limits>
#include <string>
#include <vector>

#include "services/etats.hpp"

namespace services::etats {

namespace {

using Prefixes = std::vector<std::string>;

// Σ (debit - credit) over the accounts of the prefixes.
int64_t brut(const rirudu::Mouvements& m, const Prefixes& p) {
  return rirudu::somme_prefixes(m, p, "solde");
}
// Σ (credit - debit): depreciation on the asset side, amount of a liability post.
int64_t credit(const rirudu::Mouvements& m, const Prefixes& p) {
  return rirudu::somme_prefixes(m, p, "credit");
}

// Asset lines are added net of depreciation, so the totals are net although each line keeps its
// gross amount.
int64_t total(const std::vector<LigneActif>& lignes) {
  Cumul t;
  for (const auto& l : lignes) t += l.net();
  return t.montant();
}
int64_t total(const std::vector<LignePassif>& lignes) {
  Cumul t;
  for (const auto& l : lignes) t += l.montant;
  return t.montant();
}

}  // namespace

// A sum outside the int64_t range becomes the nearest limit, so totals saturate instead of
// wrapping. Both tests must come before the cast, which could not represent such a value.
int64_t Cumul::montant() const {
  if (v_ > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v_ < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v_);
}

// Written as an array, so readers depend on the position of each element. The net amount is not
// written; it has to be derived from brut and amort.
void to_json(nlohmann::json& j, const LigneActif& l) {
  j = nlohmann::json::array({l.code, l.libelle, l.brut, l.amort});
}
void to_json(nlohmann::json& j, const LignePassif& l) {
  j = nlohmann::json::array({l.code, l.libelle, l.montant});
}

// The line lists pass through the two array converters above, while the totals and the balance
// flag are written as named values.
void to_json(nlohmann::json& j, const Bilan& b) {
  j = {{"actif_immo", b.actif_immo},
       {"actif_circulant", b.actif_circulant},
       {"tresorerie_actif", b.tresorerie_actif},
       {"total_immo", b.total_immo},
       {"total_circulant", b.total_circulant},
       {"total_treso_actif", b.total_treso_actif},
       {"capitaux", b.capitaux},
       {"dettes_fin", b.dettes_fin},
       {"passif_circulant", b.passif_circulant},
       {"tresorerie_passif", b.tresorerie_passif},
       {"total_capitaux", b.total_capitaux},
       {"total_dettes_fin", b.total_dettes_fin},
       {"total_passif_circulant", b.total_passif_circulant},
       {"total_treso_passif", b.total_treso_passif},
       {"total_actif", b.total_actif},
       {"total_passif", b.total_passif},
       {"equilibre", b.equilibre}};
}

// The sign is decided account by account, before any summing, so a debit balance never offsets the
// credit balance of another account. Balances of 500, -200 and 0 give {500, 200}; both halves are
// returned as positive amounts.
std::pair<int64_t, int64_t> _soldes_signes(const rirudu::Mouvements& mvts,
                                           const std::vector<std::string>& prefixes) {
  Cumul debiteur, crediteur;
  for (const auto& [numero, m] : mvts) {
    if (!rirudu::commence_par_un(numero, prefixes)) continue;
    const int64_t s = rirudu::difference_saturee(m.debit, m.credit);
    // A negative balance is subtracted, which adds its absolute value to the credit side; a zero
    // balance also lands there and changes nothing.
    if (s > 0)
      debiteur += s;
    else
      crediteur -= s;
  }
  return {debiteur.montant(), crediteur.montant()};
}

Bilan bilan(const rirudu::Mouvements& m) {
  // Each of these groups is split once, then its debit half is used among the assets and its
  // credit half among the liabilities. Using a half twice, or dropping one, would upset the
  // balance of the two sides.
  const auto [clients_d, clients_c] = _soldes_signes(m, {"41"});
  const auto [fourn_d, fourn_c] = _soldes_signes(m, {"40"});
  const auto [etat_d, etat_c] = _soldes_signes(m, {"44"});
  const auto [perso_d, perso_c] = _soldes_signes(m, {"42", "43"});
  const auto [divers_d, divers_c] = _soldes_signes(m, {"45", "46", "47"});
  const auto [hao_d, hao_c] = _soldes_signes(m, {"48"});
  const auto [treso_d, treso_c] = _soldes_signes(m, TRESORERIE);

  Bilan b;
  // The third value is the gross amount, the fourth the depreciation and impairment taken as
  // credit less debit. AM removes 245 and 2845 because AN shows them separately: if 24 stands at
  // 900 with 300 of it in 245, AM shows 600 and AN 300.
  b.actif_immo = {
      {"AD", "Immobilisations incorporelles", brut(m, {"21"}), credit(m, {"281", "291"})},
      {"AJ", "Terrains", brut(m, {"22"}), credit(m, {"282", "292"})},
      {"AK", "Bâtiments, installations techniques et agencements", brut(m, {"23"}),
       credit(m, {"283", "293"})},
      {"AM", "Matériel, mobilier et actifs biologiques",
       (Cumul(brut(m, {"24"})) - brut(m, {"245"})).montant(),
       (Cumul(credit(m, {"284", "294"})) - credit(m, {"2845"})).montant()},
      {"AN", "Matériel de transport", brut(m, {"245"}), credit(m, {"2845"})},
      {"AP", "Avances et acomptes versés sur immobilisations", brut(m, {"25"}), 0},
      {"AQ", "Immobilisations financières", brut(m, {"26", "27"}), credit(m, {"296", "297"})},
  };
  // Third-party posts take only the debit halves. Stocks and the deductions in 39 and 491 are
  // instead netted across their accounts.
  b.actif_circulant = {
      {"BA", "Actif circulant HAO", hao_d, 0},
      {"BB", "Stocks et en-cours", brut(m, {"31", "32", "33", "34", "35", "36", "37", "38"}),
       credit(m, {"39"})},
      {"BH", "Fournisseurs, avances versées", fourn_d, 0},
      {"BI", "Clients", clients_d, credit(m, {"491"})},
      {"BJ", "Autres créances (État, personnel, divers)",
       (Cumul(etat_d) + perso_d + divers_d).montant(), 0},
  };
  b.tresorerie_actif = {
      {"BS", "Banques, mobile money, caisse et assimilés", treso_d, credit(m, {"59"})},
  };
  // Equity posts are signed, so a loss brought forward in 12 is negative. CJ subtracts the debit
  // balance of 13, which adds its credit balance: a result of 0 with 700 in credit on 13 still
  // gives 700.
  b.capitaux = {
      {"CA", "Capital", credit(m, {"10"})},
      {"CG", "Réserves", credit(m, {"11"})},
      {"CH", "Report à nouveau (+/\u2212)", credit(m, {"12"})},
      {"CJ", "Résultat net de l'exercice (+/\u2212)",
       (Cumul(rirudu::resultat_net(m)) - brut(m, {"13"})).montant()},
      {"CL", "Subventions d'investissement et provisions réglementées", credit(m, {"14", "15"})},
  };
  // Here debits reduce credits within a post, unlike the split third-party posts, so a post may
  // turn negative.
  b.dettes_fin = {
      {"DA", "Emprunts et dettes financières diverses", credit(m, {"16", "18"})},
      {"DB", "Dettes de location-acquisition", credit(m, {"17"})},
      {"DC", "Provisions financières pour risques et charges", credit(m, {"19"})},
  };
  // Takes the credit halves of the splits made at the top. Groups 42 to 44 are merged in DK while
  // 45 to 47 stay apart in DM; on the asset side BJ holds the debit halves of all of them.
  b.passif_circulant = {
      {"DH", "Dettes circulantes HAO", hao_c},
      {"DI", "Clients, avances reçues", clients_c},
      {"DJ", "Fournisseurs d'exploitation", fourn_c},
      {"DK", "Dettes fiscales et sociales", (Cumul(etat_c) + perso_c).montant()},
      {"DM", "Autres dettes", divers_c},
  };
  // Treasury accounts in credit appear here and are not deducted from the accounts in debit shown
  // in BS.
  b.tresorerie_passif = {
      {"DQ", "Banques, crédits de trésorerie et découverts", treso_c},
  };

  // The subtotals read the finished lists, so every line must be in place before this point.
  b.total_immo = total(b.actif_immo);
  b.total_circulant = total(b.actif_circulant);
  b.total_treso_actif = total(b.tresorerie_actif);
  b.total_capitaux = total(b.capitaux);
  b.total_dettes_fin = total(b.dettes_fin);
  b.total_passif_circulant = total(b.passif_circulant);
  b.total_treso_passif = total(b.tresorerie_passif);
  b.total_actif = (Cumul(b.total_immo) + b.total_circulant + b.total_treso_actif).montant();
  b.total_passif = (Cumul(b.total_capitaux) + b.total_dettes_fin + b.total_passif_circulant +
                    b.total_treso_passif)
                       .montant();
  // Exact equality on whole amounts, without tolerance. No balancing line is added, so a gap stays
  // visible in the two totals.
  b.equilibre = b.total_actif == b.total_passif;
  return b;
}

// The net result of CJ comes from the same movements: one pass over the year's lines.
Bilan bilan(core::db::Connexion& con, int64_t exercice_id) {
  return bilan(rirudu::mouvements_par_compte(con, exercice_id));
}

std::optional<Bilan> bilan_n1(core::db::Connexion& con, const rirudu::Exercice& exercice) {
  const auto precedent = rirudu::exercice_precedent(con, exercice);
  // An absent previous year gives no value, which callers can tell apart from a balance sheet full
  // of zeros.
  if (!precedent) return std::nullopt;
  return bilan(con, precedent->id);
}

}  // namespace services::etats
