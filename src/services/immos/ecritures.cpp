// The entries of the fixed assets: the yearly depreciation entry and the disposal entry.
#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/immos.hpp"

namespace services::immos {

namespace {

// Builds the two kinds of entry that fixed assets produce and hands them to the posting engine.
// The yearly entry only reads the assets and posts their charges. A disposal also changes the
// asset: it takes the write lock, reads the asset, works out its book value, updates the row,
// writes the audit line and posts last, because the posting commits everything together. Any
// exception on that path rolls back before being passed on.
rirudu::LigneSaisie _ligne(std::string compte, int64_t debit, int64_t credit, std::string libelle) {
  rirudu::LigneSaisie l;
  l.compte = std::move(compte);
  l.debit = debit;
  l.credit = credit;
  l.libelle = std::move(libelle);
  return l;
}

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// The lines of a disposal, in their order; lines of 0 are left out.
std::vector<rirudu::LigneSaisie> _lignes_cession(const Immobilisation& im,
                                                 const AmortissementsCumules& am, int64_t vnc,
                                                 int64_t prix, std::string_view encaissement) {
  // Taken from `vnc`, so it includes the additional charge credited just below. Example: value
  // 1000, earlier annuities 400, complement 100, price 600 give vnc 500 and cumul 500. Debits are
  // 100 + 500 + 500 + 600 = 1700 and credits 100 + 1000 + 600 = 1700.
  const int64_t cumul = im.valeur - vnc;
  std::vector<rirudu::LigneSaisie> lignes;
  if (am.complement > 0) {
    lignes.push_back(_ligne("681", am.complement, 0, "Dotation complémentaire jusqu'à cession"));
    lignes.push_back(_ligne(im.compte_amort, 0, am.complement, "Dotation complémentaire"));
  }
  if (cumul > 0)
    lignes.push_back(_ligne(im.compte_amort, cumul, 0, "Sortie des amortissements cumulés"));
  if (vnc > 0) lignes.push_back(_ligne("812", vnc, 0, "Valeur comptable de la cession"));
  lignes.push_back(_ligne(im.compte, 0, im.valeur, "Sortie de l'actif (valeur d'origine)"));
  if (prix > 0) {
    lignes.push_back(_ligne(std::string(encaissement), prix, 0, "Prix de cession à encaisser"));
    lignes.push_back(_ligne("822", 0, prix, "Produit de la cession"));
  }
  return lignes;
}

std::string _libelle_dotations(int annee) {
  return fmt::format("Dotations aux amortissements — exercice {}", annee);
}

// The yearly depreciation entry of plan year `annee`, draft or validated, in any fiscal year:
// "{piece} du {JJ/MM/AAAA}" and whether it is still a draft; nullopt when there is none.
std::optional<std::pair<std::string, bool>> _ecriture_de_dotations(core::db::Connexion& con,
                                                                   int annee) {
  const auto e = con.ligne(
      "SELECT piece, date, statut FROM ecriture WHERE journal_code = 'OD' AND libelle = ?"
      " ORDER BY id LIMIT 1",
      {_libelle_dotations(annee)});
  if (!e) return std::nullopt;
  const std::string piece = (*e)["piece"].is_string() ? (*e)["piece"].get<std::string>() : "";
  return std::pair{
      fmt::format("{} du {}", piece, core::utils::fmt_date((*e)["date"].get<std::string>())),
      (*e)["statut"] == "brouillard"};
}

// The charge of a plan year is posted once (as one entry, or as several of the same label).
void _refuser_seconde_dotation(core::db::Connexion& con, int annee) {
  const auto e = _ecriture_de_dotations(con, annee);
  if (!e) return;
  const int64_t nombre =
      con.valeur("SELECT COUNT(*) FROM ecriture WHERE journal_code = 'OD' AND libelle = ?",
                 {_libelle_dotations(annee)})
          .get<int64_t>();
  if (nombre > 1)
    _refus(fmt::format(
        "Les dotations aux amortissements {} sont déjà comptabilisées : {} écritures à partir de "
        "l'écriture {}{}.",
        annee, nombre, e->first,
        e->second ? ", en brouillard (supprimez-les toutes pour les générer de nouveau)" : ""));
  _refus(fmt::format(
      "Les dotations aux amortissements {} sont déjà comptabilisées : écriture {}{}.", annee,
      e->first,
      e->second ? ", en brouillard (supprimez-la pour les générer de nouveau)" : ", validée"));
}

// A disposal charges its year up to the disposal date: once the year's charge is posted, the
// asset's year would be charged twice.
void _refuser_cession_apres_dotations(core::db::Connexion& con, int annee) {
  const auto e = _ecriture_de_dotations(con, annee);
  if (!e) return;
  _refus(fmt::format(
      "Les dotations aux amortissements {} sont déjà comptabilisées (écriture {}{}) : la cession "
      "compterait deux fois la dotation de ce bien. {}",
      annee, e->first, e->second ? ", en brouillard" : ", validée",
      e->second ? "Supprimez ce brouillard, enregistrez la cession, puis générez de nouveau les "
                  "dotations."
                : "Passez la cession par une écriture saisie à la main."));
}

// A disposal date too long to be one is not quoted back.
constexpr size_t DATE_MAX = 40;

// The yearly depreciation entry, once the year is known to have none; posted, not committed.
// More assets than one entry holds make several entries of the same label, each with at most
// LIGNES_MAX_ECRITURE - 1 assets and its own debit on 681 ("Dotations aux amortissements 2026
// (2/3)"), so that each is balanced on its own. Returns the id of the first.
int64_t _poser_dotations(core::db::Connexion& con, const rirudu::Exercice& exercice, int annee) {
  std::vector<rirudu::LigneSaisie> credits;
  for (const auto& rangee :
       con.lignes("SELECT * FROM immobilisation WHERE statut = 'active' ORDER BY id")) {
    const Immobilisation im = lire_immobilisation(rangee);
    const int64_t dotation = dotation_annee(im, annee);
    if (dotation <= 0) continue;
    credits.push_back(_ligne(im.compte_amort, 0, dotation,
                             fmt::format("Amortissement {} — {}", annee, im.libelle)));
  }
  if (credits.empty()) {
    throw core::ErreurValidation(fmt::format("Aucune dotation à comptabiliser pour {}.", annee));
  }

  constexpr size_t PAR_ECRITURE = rirudu::LIGNES_MAX_ECRITURE - 1;
  const size_t parties = (credits.size() + PAR_ECRITURE - 1) / PAR_ECRITURE;
  int64_t premiere = 0;
  for (size_t p = 0; p < parties; ++p) {
    const auto debut = credits.begin() + static_cast<std::ptrdiff_t>(p * PAR_ECRITURE);
    const auto fin = credits.begin() +
                     static_cast<std::ptrdiff_t>(std::min(credits.size(), (p + 1) * PAR_ECRITURE));
    int64_t montant = 0;
    for (auto it = debut; it != fin; ++it) montant += it->credit;
    std::string libelle = fmt::format("Dotations aux amortissements {}", annee);
    if (parties > 1) libelle += fmt::format(" ({}/{})", p + 1, parties);
    std::vector<rirudu::LigneSaisie> lignes;
    lignes.push_back(_ligne("681", montant, 0, std::move(libelle)));
    lignes.insert(lignes.end(), debut, fin);
    const int64_t id = rirudu::_poser_ecriture(con, exercice, "OD", exercice.date_fin, "",
                                               _libelle_dotations(annee), lignes);
    if (p == 0) premiere = id;
  }
  return premiere;
}

}  // namespace

int64_t generer_dotations(core::db::Connexion& con, const rirudu::Exercice& exercice) {
  const auto fin = core::utils::lire_date(exercice.date_fin);
  if (!fin) {
    throw core::ErreurValidation(
        fmt::format("Date de fin d'exercice invalide : « {} ».", exercice.date_fin));
  }
  const int annee = fin->annee;
  // Read under the write lock: a second run sent at the same time waits for this one and then
  // finds its entry. Every part of the entry is committed at once.
  con.commencer();
  try {
    _refuser_seconde_dotation(con, annee);
    const int64_t id = _poser_dotations(con, exercice, annee);
    con.commit();
    return id;
  } catch (...) {
    con.rollback();
    throw;
  }
}

Cession ceder_immobilisation(core::db::Connexion& con, const rirudu::Exercice& exercice, int64_t id,
                             std::string_view date_cession, int64_t prix,
                             std::string_view compte_encaissement) {
  try {
    if (date_cession.size() > DATE_MAX)
      _refus("Date de cession invalide (format attendu AAAA-MM-JJ).");
    if (prix < 0) _refus("Le prix de cession ne peut pas être négatif.");
    if (prix > MONTANT_MAX)
      _refus(fmt::format("Prix de cession trop élevé : {}\u00A0F au plus.",
                         core::utils::fmt_montant(MONTANT_MAX)));
    // The status is read under the write lock, so that a second disposal waits for this one
    // and then finds the asset disposed of.
    con.commencer();
    const auto im = lire_immobilisation(con, id);
    if (!im || im->statut != "active") _refus("Immobilisation introuvable ou déjà cédée.");

    const AmortissementsCumules am = amortissements_cumules(*im, date_cession);
    if (am.complement > 0)
      _refuser_cession_apres_dotations(con, core::utils::lire_date(date_cession)->annee);
    const int64_t cumul = std::min(am.anterieurs + am.complement, im->valeur);
    const int64_t vnc = im->valeur - cumul;
    const auto lignes = _lignes_cession(*im, am, vnc, prix, compte_encaissement);

    con.executer(
        "UPDATE immobilisation SET statut = 'cedee', date_cession = ?, prix_cession = ? "
        "WHERE id = ?",
        {date_cession, prix, id});
    core::db::journaliser(
        con, "cession_immo",
        fmt::format("immo n°{}, prix {} F", id, core::utils::fmt_montant_ascii(prix)));
    // The posting commits the status and the audit line with the entry.
    const int64_t ecriture_id = rirudu::creer_ecriture(con, exercice, "OD", date_cession, "",
                                                       "Cession — " + im->libelle, lignes);
    return {ecriture_id, vnc, prix - vnc};
  } catch (...) {
    con.rollback();
    throw;
  }
}

}  // namespace services::immos
