// Fixed assets: the register, depreciation plans, the yearly depreciation entry and disposals.
//
// A plan is never stored: it is recomputed from the asset's value, duration, method and
// acquisition date whenever it is needed. Plans are calendar-year plans; a fiscal year is
// tied to its plan year through the calendar year of its end date.
//
// Straight-line ("lineaire", and any method other than "degressif"): a full annuity of
// value / duration, prorated in the first year by its days over 365 (leap years included),
// the last year taking what remains. Declining balance ("degressif"): the legal coefficients
// below, a first year prorated in whole months, and a switch to straight-line on the
// remaining years as soon as that gives more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace services::immos {

// ---- Asset records ----

// A row of `immobilisation`. A null `date_cession` reads as the empty text, a null
// `prix_cession` as 0 (the asset is disposed of only when `statut` is "cedee").
struct Immobilisation {
  int64_t id = 0;
  std::string libelle;
  std::string compte;        // asset account, class 2
  std::string compte_amort;  // depreciation account, 28x
  std::string date_acquisition;
  int64_t valeur = 0;  // acquisition value, FCFA
  int64_t duree = 0;   // useful life in whole years
  std::string methode = "lineaire";
  std::string statut = "active";  // "active", "cedee" or "sortie"
  std::string note;
  std::string date_cession;
  int64_t prix_cession = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Immobilisation, id, libelle, compte, compte_amort,
                                   date_acquisition, valeur, duree, methode, statut, note,
                                   date_cession, prix_cession)

// The record of a row read with every column of `immobilisation` (missing or null columns
// take the defaults above).
Immobilisation lire_immobilisation(const core::db::Rangee& r);

// ---- Depreciation plans ----

struct SeuilDegressif {
  int64_t duree_max;  // durations up to this one take the coefficient
  double coef;
};
// Scanned in order: the first threshold that the duration does not exceed wins; beyond the
// last threshold the last coefficient still applies.
inline constexpr std::array<SeuilDegressif, 3> COEF_DEGRESSIF{{{4, 1.5}, {6, 2.0}, {999, 2.5}}};

// 1.5 up to 4 years, 2.0 for 5 or 6, 2.5 beyond.
double coef_degressif(int64_t duree);

// One calendar year of a plan.
struct LignePlan {
  int annee = 0;
  int64_t base = 0;     // straight-line: the value; declining: book value at the start of the year
  int64_t annuite = 0;  // depreciation of the year
  int64_t cumul = 0;    // accumulated depreciation at the end of the year
  int64_t vnc = 0;      // net book value at the end of the year
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(LignePlan, annee, base, annuite, cumul, vnc)

// The plan of an asset, in increasing years; reads `valeur`, `duree`, `methode` and
// `date_acquisition`. Throws core::ErreurValidation when the acquisition date is not a real
// "AAAA-MM-JJ" date or the duration is not positive.
std::vector<LignePlan> plan_amortissement(const Immobilisation& im);

// The annuity of the plan for calendar year `annee`; 0 when the plan has no such year.
int64_t dotation_annee(const Immobilisation& im, int annee);

struct AmortissementsCumules {
  int64_t anterieurs = 0;  // annuities of the years before the disposal year
  int64_t complement = 0;  // charge of the disposal year up to the disposal day
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AmortissementsCumules, anterieurs, complement)

// Depreciation up to a disposal on `date_cession` ("AAAA-MM-JJ"): the year's annuity is
// prorated by the day of the year over 365, the prorata capped at a whole year (31 December of
// a leap year is its 366th day), and never exceeds value - anterieurs. Throws
// core::ErreurValidation when a date is malformed.
AmortissementsCumules amortissements_cumules(const Immobilisation& im,
                                             std::string_view date_cession);

// ---- Yearly depreciation entry ----

// Posts the charges of every active asset for the plan year of `exercice` as one draft
// entry of journal "OD" dated on the year's last day, labelled "Dotations aux amortissements
// — exercice {annee}": a debit on 681 for the total, then one credit per asset on its
// depreciation account, in increasing asset id. Returns the entry id. Beyond
// rirudu::LIGNES_MAX_ECRITURE - 1 assets the charge is posted as several such entries, each of
// that many assets at most with its own debit on 681 ("… {annee} (2/3)"), committed together;
// the id returned is the first one's. Throws
// core::ErreurValidation, nothing written, while an entry of that label exists (draft or
// validated, in any fiscal year: the charge of a plan year is posted once; the message names
// it), "Aucune dotation à comptabiliser pour {annee}." when no asset has a positive charge, or
// the refusal of the posting engine.
int64_t generer_dotations(core::db::Connexion& con, const rirudu::Exercice& exercice);

// ---- Register ----

// The largest acquisition value or disposal price, as for an entry line (FCFA).
inline constexpr int64_t MONTANT_MAX = 999'999'999'999'999;
// The longest useful life accepted at creation, in years.
inline constexpr int64_t DUREE_MAX = 100;
// The longest asset label, in characters.
inline constexpr size_t LIBELLE_MAX = 200;

// A creation form as typed. Accounts may carry their title after the number ("2845
// Amortissements du matériel de transport"): only the number is kept, and only the number
// is bounded in length.
struct FicheImmobilisation {
  std::string libelle;
  std::string compte;
  std::string compte_amort;
  std::string date_acquisition;
  std::string valeur;  // read as an amount ("1 200 000")
  std::string duree;   // a whole number of years
  std::string methode;
};

// Checks the form and inserts the asset, "active"; returns its id. Never commits. Refuses
// with core::ErreurValidation, having written nothing: an empty or overlong label, a value or
// a duration that cannot be read, "Valeur et durée doivent être positives.", a value above
// MONTANT_MAX or a duration above DUREE_MAX, an acquisition date that is not a real
// "AAAA-MM-JJ" day, a method other than "lineaire" or "degressif", an asset account that is
// not a class 2 account of the chart outside 28 and 29, a depreciation account that is not a
// 28 account of the chart.
int64_t creer_immobilisation(core::db::Connexion& con, const FicheImmobilisation& fiche);

// The asset `id`, or nullopt.
std::optional<Immobilisation> lire_immobilisation(core::db::Connexion& con, int64_t id);

// The figures of one asset in the register at the end of plan year `annee`. An asset in
// service takes them from its theoretical plan. An asset disposed of on or before the end of
// that year ("cedee" with its date) shows the charge of its disposal year up to the disposal
// date (0 in the years after it), and the accumulated depreciation and book value at the
// disposal, as the disposal entry posted them.
struct FiguresRegistre {
  int64_t dotation = 0;  // the year's charge
  int64_t cumul = 0;     // accumulated depreciation, at most the value
  int64_t vnc = 0;       // value - cumul
  // Still in the books at the end of the year: acquired by then and not disposed of. Only
  // those count in the gross value, accumulated depreciation and net value of the register.
  bool au_bilan = true;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FiguresRegistre, dotation, cumul, vnc, au_bilan)

// Throws core::ErreurValidation as plan_amortissement does, and for a disposed asset whose
// disposal date is not a real day.
FiguresRegistre figures_registre(const Immobilisation& im, int annee);

// The Total line of the register for a fiscal year, read from its ledger (every status, the
// carry-forward entry included), so that it agrees with the trial balance: the gross value is
// the balance of the asset accounts named by the register, the accumulated depreciation the
// credit balance of its depreciation accounts, the net value their difference, and the charge
// what the year's entries outside journal "AN" credit to those depreciation accounts (the
// yearly depreciation entry and the disposals' additional charges). Sums stop at the 64-bit
// bound instead of overflowing; `plafonne` then says so. One read of the year's lines on
// those accounts.
struct TotauxRegistre {
  int64_t valeur = 0;
  int64_t dotation = 0;
  int64_t cumul = 0;
  int64_t vnc = 0;
  bool plafonne = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(TotauxRegistre, valeur, dotation, cumul, vnc, plafonne)

TotauxRegistre totaux_grand_livre(core::db::Connexion& con, const rirudu::Exercice& exercice);

// Accounts offered by the pages, as rows (numero, intitule) in increasing number: asset
// accounts (class 2 outside 28 and 29), depreciation accounts (28), and the settlement
// accounts of a disposal (485, 5211, 521, 538, 571, those present in the chart).
std::vector<core::db::Rangee> comptes_immo(core::db::Connexion& con);
std::vector<core::db::Rangee> comptes_amort(core::db::Connexion& con);
std::vector<core::db::Rangee> comptes_enc(core::db::Connexion& con);

// ---- Disposal ----

struct Cession {
  int64_t ecriture_id = 0;
  int64_t vnc = 0;         // net book value at the disposal date
  int64_t plus_value = 0;  // price - vnc; negative for a loss
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Cession, ecriture_id, vnc, plus_value)

// Disposes of the active asset `id` on `date_cession` for `prix` (0 for a scrapping), the
// price settled on `compte_encaissement`. Posts one draft entry of journal "OD", labelled
// "Cession — {libelle}": the additional charge up to the disposal (681 / depreciation
// account), the release of the accumulated depreciation, the net book value on 812, the
// asset account credited with its value, the price on the settlement account and 822; lines
// of 0 are left out. In the same transaction the asset becomes "cedee" with its date and
// price, and the audit line "cession_immo" "immo n°{id}, prix {prix} F" is written; all of it
// is committed together, so the asset is never disposed of without its entry nor the reverse.
// The asset row is read under the write lock: two simultaneous disposals cannot both pass.
// Refusals (core::ErreurValidation) roll back the connection's open transaction and leave the
// asset "active": "Immobilisation introuvable ou déjà cédée.", a malformed disposal date, a
// price below 0 or above MONTANT_MAX, a disposal that would charge the asset's year again
// because the yearly depreciation entry of that year is already posted (it is named), and
// every refusal of the posting engine (date outside
// the fiscal year or in the locked period, account missing from the chart).
Cession ceder_immobilisation(core::db::Connexion& con, const rirudu::Exercice& exercice, int64_t id,
                             std::string_view date_cession, int64_t prix,
                             std::string_view compte_encaissement = "485");

}  // namespace services::immos
