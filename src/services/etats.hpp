// The financial statements of a fiscal year: balance sheet, income statement, cash-flow
// statement (indirect method) and the figured notes.
//
// Nothing is stored: every call recomputes its statement from the entry lines of the year,
// draft and validated entries alike, the opening entry of journal "AN" included. Each
// statement reads the year's movements once (one pass over the lines) plus the few small
// queries it names. Accounts match a prefix as character strings (2845 matches 28, 284 and
// 2845); an account matching two prefixes of one list counts once. Amounts are whole francs
// CFA and every figure is an integer sum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::etats {

// ---- Amounts ----

// The cash accounts of the statements: banks, mobile money, cash and the like.
inline const std::vector<std::string> TRESORERIE = {"50", "51", "52", "53", "56", "57", "58"};

// A sum of amounts computed exactly, read back stopped at the largest or the smallest 64-bit
// value as rirudu::somme_saturee stops: a statement drawn from account sums that were already
// stopped (an old file) still answers, and rirudu::est_sature tells which figures stopped.
class Cumul {
 public:
  explicit Cumul(int64_t v = 0) : v_(v) {}
  Cumul& operator+=(int64_t v) {
    v_ += v;
    return *this;
  }
  Cumul& operator-=(int64_t v) {
    v_ -= v;
    return *this;
  }
  Cumul operator+(int64_t v) const { return Cumul(*this) += v; }
  Cumul operator-(int64_t v) const { return Cumul(*this) -= v; }
  int64_t montant() const;

 private:
  __extension__ using Large = __int128;
  Large v_;
};

// ---- Balance sheet ----

// An asset post: code, label, gross, depreciation (the net is their difference). Its JSON
// form is the array [code, libelle, brut, amort]: the order is part of the interface.
struct LigneActif {
  std::string code;
  std::string libelle;
  int64_t brut = 0;
  int64_t amort = 0;
  int64_t net() const { return (Cumul(brut) - amort).montant(); }
};
void to_json(nlohmann::json& j, const LigneActif& l);

// A liability post: code, label, amount; JSON [code, libelle, montant].
struct LignePassif {
  std::string code;
  std::string libelle;
  int64_t montant = 0;
};
void to_json(nlohmann::json& j, const LignePassif& l);

// The balance sheet, posts AD to DQ in their official order.
struct Bilan {
  std::vector<LigneActif> actif_immo;        // AD AJ AK AM AN AP AQ
  std::vector<LigneActif> actif_circulant;   // BA BB BH BI BJ
  std::vector<LigneActif> tresorerie_actif;  // BS
  int64_t total_immo = 0;                    // sums of gross - depreciation
  int64_t total_circulant = 0;
  int64_t total_treso_actif = 0;
  std::vector<LignePassif> capitaux;           // CA CG CH CJ CL
  std::vector<LignePassif> dettes_fin;         // DA DB DC
  std::vector<LignePassif> passif_circulant;   // DH DI DJ DK DM
  std::vector<LignePassif> tresorerie_passif;  // DQ
  int64_t total_capitaux = 0;
  int64_t total_dettes_fin = 0;
  int64_t total_passif_circulant = 0;
  int64_t total_treso_passif = 0;
  int64_t total_actif = 0;
  int64_t total_passif = 0;
  bool equilibre = true;  // total_actif == total_passif exactly
};
// Every key above; the rows in their positional form.
void to_json(nlohmann::json& j, const Bilan& b);

// Account by account, with no netting between accounts: the debit balances of the accounts
// matching `prefixes` summed on one side, the credit balances (as positive amounts) on the
// other. Both are >= 0. Customers with a credit balance thus stay out of the receivables.
std::pair<int64_t, int64_t> _soldes_signes(const rirudu::Mouvements& mvts,
                                           const std::vector<std::string>& prefixes);

// The balance sheet of the movements of one year. Equity, debt and cash posts are signed
// (a debit balance on 10 gives a negative CA) except those built from the signed split.
// A balance on an account that no post covers (28, 29, 49 themselves, 295, 54, 55...) is
// left out of both sides, so `equilibre` is false.
Bilan bilan(const rirudu::Mouvements& mvts);
Bilan bilan(core::db::Connexion& con, int64_t exercice_id);
// The balance sheet of the year that precedes `exercice` (rirudu::exercice_precedent), or
// nullopt for a first year.
std::optional<Bilan> bilan_n1(core::db::Connexion& con, const rirudu::Exercice& exercice);

// ---- Income statement ----

// The cascade of intermediate balances, in the order of computation and of the statement.
// Income lines are credit - debit, expense lines debit - credit: a refund booked on the other
// side lowers its line, which may be negative. Only the prefixes of each line count, so an
// amount on 60, 68, 70 themselves or on a created 609 is in no line here (while it is in
// rirudu::resultat_net and in post CJ).
struct CompteResultat {
  int64_t ventes_marchandises = 0;  // 701
  int64_t achats_marchandises = 0;  // 601
  int64_t var_stocks_march = 0;     // 6031
  int64_t marge_commerciale = 0;
  int64_t ventes_produits = 0;         // 702, 703, 704
  int64_t services_vendus = 0;         // 705, 706
  int64_t produits_accessoires = 0;    // 707
  int64_t chiffre_affaires = 0;        // memo line, used by no later line
  int64_t production_stockee = 0;      // 73
  int64_t production_immobilisee = 0;  // 72
  int64_t subventions = 0;             // 71
  int64_t autres_produits = 0;         // 75
  int64_t transferts_exploit = 0;      // 781
  int64_t achats_mp = 0;               // 602
  int64_t var_stocks_mp = 0;           // 6032, 6033
  int64_t autres_achats = 0;           // 604, 605, 608
  int64_t transports = 0;              // 61
  int64_t services_ext = 0;            // 62, 63
  int64_t impots_taxes = 0;            // 64
  int64_t autres_charges = 0;          // 65
  int64_t valeur_ajoutee = 0;
  int64_t charges_personnel = 0;  // 66
  int64_t ebe = 0;
  int64_t reprises_exploit = 0;   // 791, 798
  int64_t dotations_exploit = 0;  // 681, 691
  int64_t resultat_exploitation = 0;
  int64_t revenus_financiers = 0;  // 77, 787, 797
  int64_t frais_financiers = 0;    // 67, 687, 697
  int64_t resultat_financier = 0;
  int64_t rao = 0;
  int64_t produits_hao = 0;  // 82, 84, 86, 88
  int64_t charges_hao = 0;   // 81, 83, 85
  int64_t resultat_hao = 0;
  int64_t participation = 0;    // 87
  int64_t impots_resultat = 0;  // 89
  int64_t resultat_net = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(
    CompteResultat, ventes_marchandises, achats_marchandises, var_stocks_march, marge_commerciale,
    ventes_produits, services_vendus, produits_accessoires, chiffre_affaires, production_stockee,
    production_immobilisee, subventions, autres_produits, transferts_exploit, achats_mp,
    var_stocks_mp, autres_achats, transports, services_ext, impots_taxes, autres_charges,
    valeur_ajoutee, charges_personnel, ebe, reprises_exploit, dotations_exploit,
    resultat_exploitation, revenus_financiers, frais_financiers, resultat_financier, rao,
    produits_hao, charges_hao, resultat_hao, participation, impots_resultat, resultat_net)

CompteResultat compte_resultat(const rirudu::Mouvements& mvts);
CompteResultat compte_resultat(core::db::Connexion& con, int64_t exercice_id);
// The income statement of the year that precedes `exercice`, or nullopt for a first year.
std::optional<CompteResultat> compte_resultat_n1(core::db::Connexion& con,
                                                 const rirudu::Exercice& exercice);

// ---- Cash-flow statement ----

// An account behind the control gap of the cash-flow statement: `montant` is its share of
// `ecart_controle` (the gap is the sum of the shares). `groupe` names the accounts that
// normally offset one another (a depreciation charge and its 28, a declared dividend and
// the reserves): such a group is listed only when it does not offset.
struct CompteEcart {
  std::string numero;
  std::string intitule;
  int64_t montant = 0;
  std::string groupe;  // empty for an account standing alone
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CompteEcart, numero, intitule, montant, groupe)

// The indirect method, line by line as the SYSCOHADA table (codes in the comments), checked
// against the actual change of cash between the opening entry (journal "AN") and the end of
// the year. The `var_` fields are changes (closing less opening) and the flows of
// investment and financing positive amounts; the statement shows each with the sign of its
// effect on cash. The check is reported, not enforced: movements on accounts no line takes in
// (debts of 48, reserves 11 to 13, a provision charge against 39...) show up as
// `ecart_controle`, with the accounts behind it in `comptes_ecart`.
struct FluxTresorerie {
  int64_t treso_ouverture = 0;    // ZA: 50 to 53, 56 to 58 in the opening entry
  int64_t resultat = 0;           // rirudu::resultat_net
  int64_t dotations = 0;          // 68, 69, 85
  int64_t reprises = 0;           // 79, 86
  int64_t vc_cessions = 0;        // 81
  int64_t produits_cessions = 0;  // 82
  int64_t cafg = 0;               // FA
  int64_t var_actif_hao = 0;      // FB: debit balances of 48 (the balance sheet's BA)
  int64_t var_stocks = 0;         // FC: class 3
  int64_t var_creances = 0;       // FD: debit balances of 41 to 47, account by account
  int64_t var_dettes = 0;         // FE: credit balances of 41 to 47, and 40 whole (credit - debit)
  int64_t var_bfr = 0;            // var_actif_hao + var_stocks + var_creances - var_dettes
  int64_t flux_operationnel = 0;  // ZB = cafg - var_bfr
  int64_t acquisitions_incorporelles = 0;  // FF: debits on 21 outside the opening entry
  int64_t acquisitions_corporelles = 0;    // FG: debits on 22 to 25
  int64_t acquisitions_financieres = 0;    // FH: debits on 26, 27
  int64_t acquisitions = 0;                // FF + FG + FH
  int64_t cessions_corporelles = 0;        // FI: 82 but 826, credit - debit
  int64_t cessions_financieres = 0;        // FJ: 826
  int64_t cessions = 0;                    // FI + FJ = produits_cessions
  int64_t flux_investissement = 0;         // ZC = cessions - acquisitions
  int64_t apports_capital = 0;             // FK: credits on 10 outside the opening entry
  int64_t subventions_recues = 0;          // FL: credits on 14
  int64_t prelevements_capital = 0;        // FM: debits on 10
  int64_t dividendes = 0;                  // FN: debits on 465
  int64_t flux_capitaux_propres = 0;       // ZD = FK + FL - FM - FN
  int64_t emprunts_nouveaux = 0;           // FO: credits on 16
  int64_t autres_dettes_financieres = 0;   // FP: credits on 17, 18
  int64_t remboursements = 0;              // FQ: debits on 16, 17, 18
  int64_t flux_capitaux_etrangers = 0;     // ZE = FO + FP - FQ
  int64_t flux_financement = 0;            // ZF = ZD + ZE
  int64_t total_flux = 0;                  // ZG = ZB + ZC + ZF
  int64_t treso_fin_flux = 0;              // ZH = ZA + ZG
  int64_t treso_cloture = 0;               // 50 to 53, 56 to 58 at the end of the year
  int64_t variation_treso = 0;             // treso_cloture - treso_ouverture
  bool controle_ok = true;                 // total_flux == variation_treso
  int64_t ecart_controle = 0;              // variation_treso - total_flux
  std::vector<CompteEcart> comptes_ecart;  // empty when the control holds
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(
    FluxTresorerie, treso_ouverture, resultat, dotations, reprises, vc_cessions, produits_cessions,
    cafg, var_actif_hao, var_stocks, var_creances, var_dettes, var_bfr, flux_operationnel,
    acquisitions_incorporelles, acquisitions_corporelles, acquisitions_financieres, acquisitions,
    cessions_corporelles, cessions_financieres, cessions, flux_investissement, apports_capital,
    subventions_recues, prelevements_capital, dividendes, flux_capitaux_propres, emprunts_nouveaux,
    autres_dettes_financieres, remboursements, flux_capitaux_etrangers, flux_financement,
    total_flux, treso_fin_flux, treso_cloture, variation_treso, controle_ok, ecart_controle,
    comptes_ecart)

// `ouverture`: the debit and credit totals, per account, of the lines of the year's entries
// in journal "AN" (empty for a year without opening entry).
FluxTresorerie flux_tresorerie(const rirudu::Mouvements& mvts, const rirudu::Mouvements& ouverture);
FluxTresorerie flux_tresorerie(core::db::Connexion& con, int64_t exercice_id);
// The per-account totals of the lines of the year's entries in journal "AN".
rirudu::Mouvements _mouvements_ouverture(core::db::Connexion& con, int64_t exercice_id);

// ---- Notes ----

// Movement of a group of fixed-asset accounts over the year's lines (every status, no
// restriction to the chart).
struct MouvementImmo {
  int64_t ouverture = 0;      // debit - credit in entries of journal "AN"
  int64_t augmentations = 0;  // debits in the other journals
  int64_t diminutions = 0;    // credits in the other journals
  int64_t cloture = 0;        // ouverture + augmentations - diminutions
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MouvementImmo, ouverture, augmentations, diminutions, cloture)

// Movement of the depreciation accounts 28 (not the provisions 29).
struct MouvementAmort {
  int64_t ouverture = 0;    // credit - debit in entries of journal "AN"
  int64_t dotations = 0;    // credits in the other journals
  int64_t diminutions = 0;  // debits in the other journals
  int64_t cloture = 0;      // ouverture + dotations - diminutions
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(MouvementAmort, ouverture, dotations, diminutions, cloture)

// A label and its amount, for the ordered maps of the notes.
struct Rubrique {
  std::string libelle;
  int64_t montant = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Rubrique, libelle, montant)

struct GroupeImmo {
  std::string libelle;  // "Matériel et mobilier (24)"
  MouvementImmo mouvement;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(GroupeImmo, libelle, mouvement)

struct NotesAnnexes {
  std::vector<GroupeImmo> immos;  // the five asset groups, in their order
  MouvementAmort amortissements;
  int64_t clients = 0;                // debit side of 41
  int64_t depreciations_clients = 0;  // 491, credit - debit
  int64_t fournisseurs = 0;           // credit side of 40
  int64_t dettes_fiscales = 0;        // credit side of 44
  int64_t dettes_sociales = 0;        // credit side of 42, 43
  int64_t capital = 0;                // 10, credit - debit
  int64_t reserves_ran = 0;           // 11, 12, credit - debit
  int64_t emprunts = 0;               // 16, 17, 18, credit - debit
  int64_t tva_collectee = 0;   // 443, credit - debit, outside "AN" and the VAT centralisations
  int64_t tva_deductible = 0;  // 445, debit - credit, the same lines
  int64_t nb_employes = 0;            // active employees at the time of display
  int64_t masse_salariale = 0;        // gross pay of the payslips of the end date's year
  int64_t charges_patronales = 0;     // employer's CNPS, CMU, FDFP and contribution, same
  std::vector<Rubrique> charges_par_nature;
  std::vector<Rubrique> produits_par_nature;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(NotesAnnexes, immos, amortissements, clients,
                                   depreciations_clients, fournisseurs, dettes_fiscales,
                                   dettes_sociales, capital, reserves_ran, emprunts, tva_collectee,
                                   tva_deductible, nb_employes, masse_salariale, charges_patronales,
                                   charges_par_nature, produits_par_nature)

// The notes of the fiscal year (its id, and its end date for the payslips: a year that does
// not follow the calendar takes the payslips of the calendar year in which it ends).
NotesAnnexes notes_annexes(core::db::Connexion& con, const rirudu::Exercice& exercice);

// The movement of the year's lines on the accounts beginning with one of `prefixes`, split
// between the opening entry and the other journals; an absent group gives zeros.
MouvementImmo mouvements_immo(core::db::Connexion& con, int64_t exercice_id,
                              const std::vector<std::string>& prefixes);
// Σ (credit - debit) of the opening-entry lines on the accounts beginning with 28.
int64_t _amort_ouverture(core::db::Connexion& con, int64_t exercice_id);
// Σ of `sens` ("debit" or "credit"; anything else throws std::invalid_argument) of the year's
// lines on the accounts beginning with `prefixe`; with `hors_an`, the lines of entries in
// journal "AN" are left out.
int64_t _mvt_journal(core::db::Connexion& con, int64_t exercice_id, std::string_view prefixe,
                     std::string_view sens, bool hors_an = false);

}  // namespace services::etats
