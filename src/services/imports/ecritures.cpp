// The opening-balance and entries imports, the accounts they create and the model files.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/imports.hpp"

namespace services::imports {

namespace {

namespace utils = core::utils;
using rirudu::LigneSaisie;

// Turns the rows given by _lire_csv into draft entries, creating the accounts they name. Both
// imports run in two phases: a pass over the rows builds the posting lines while Erreurs gathers
// what is wrong, and creer_ecriture is called only if nothing was. Accounts are inserted during
// the first phase on the same connection, uncommitted, so a refusal must roll back before it
// throws. Comptes is the shared step for account cells, and _poster wraps the calls to the posting
// engine.
constexpr size_t ERREURS_MONTREES = 5;
constexpr size_t NUMERO_MAX = 30;

// The row errors of a file: every one is counted, the first few kept for the message.
class Erreurs {
 public:
  void ajouter(size_t n, std::string_view message) {
    if (textes_.size() < ERREURS_MONTREES)
      textes_.push_back(fmt::format("ligne {} : {}", n, message));
  }
  // Reliable although the list is capped: the first error is kept in any case, so an empty list
  // means no error at all.
  bool vide() const { return textes_.empty(); }
  // Rolls back what the file changed so far, then refuses it.
  [[noreturn]] void refuser(core::db::Connexion& con) const {
    // Must come before the throw: the accounts inserted while the rows were read are still pending
    // on this connection.
    con.rollback();
    throw core::ErreurValidation(
        fmt::format("Import annulé — corrigez d'abord : {}", fmt::join(textes_, " · ")));
  }

 private:
  std::vector<std::string> textes_;
};

// Changes the conversion error into an ErreurValidation, the only type the row loops catch; a bad
// cell thus becomes one row error instead of ending the import.
int64_t _montant(std::string_view cellule) {
  try {
    return utils::parse_montant(cellule);
  } catch (const utils::ErreurConversion&) {
    throw core::ErreurValidation(fmt::format("montant illisible « {} »", _rogner(cellule)));
  }
}

// The accounts known to one import, so that a large file does not look each one up again.
class Comptes {
 public:
  explicit Comptes(core::db::Connexion& con) : con_(con) {}
  std::string assurer(std::string_view cellule, std::string_view intitule) {
    std::string numero = _rogner(cellule);
    // "411 Clients" gives "411"; without a space, find returns npos and substr keeps the whole
    // text.
    numero = numero.substr(0, numero.find(' '));
    if (numero.empty() || numero.size() > NUMERO_MAX ||
        !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw core::ErreurValidation(fmt::format("Numéro de compte invalide : « {} »", numero));
    // A number already met returns here, so when a file repeats an account its first title is the
    // one used.
    if (connus_.contains(numero)) return numero;
    if (con_.valeur("SELECT 1 FROM compte WHERE numero = ?", {numero}).is_null()) {
      std::string titre = _rogner(intitule);
      if (titre.empty()) titre = "Compte " + numero;
      // The checks above leave at least one digit, so numero[0] exists and "5211" gives class 5.
      con_.executer("INSERT INTO compte (numero, intitule, classe, systeme) VALUES (?, ?, ?, 0)",
                    {numero, titre, numero[0] - '0'});
    }
    // Reached only after the account was found or inserted; an invalid number is never remembered.
    connus_.insert(numero);
    return numero;
  }

 private:
  core::db::Connexion& con_;
  std::set<std::string, std::less<>> connus_;
};

// An engine refusal leaves the accounts created by the file uncommitted: they go with it.
template <class F>
auto _poster(core::db::Connexion& con, F&& f) {
  try {
    return f();
  } catch (const core::ErreurValidation&) {
    con.rollback();
    throw;
  }
}

}  // namespace

// Uses a fresh Comptes for one call, so nothing is remembered from one call to the next.
std::string _assurer_compte(core::db::Connexion& con, std::string_view cellule,
                            std::string_view intitule) {
  return Comptes(con).assurer(cellule, intitule);
}

ResultatBalance importer_balance(core::db::Connexion& con, const rirudu::Exercice& exercice,
                                 std::string_view contenu) {
  const auto rangees = _lire_csv(contenu);
  if (rangees.empty()) throw core::ErreurValidation("Fichier vide.");
  Comptes comptes(con);
  Erreurs erreurs;
  std::vector<LigneSaisie> lignes;
  for (size_t i = 0; i < rangees.size(); ++i) {
    const auto& r = rangees[i];
    if (r.size() < 4) {
      erreurs.ajouter(i + 1, "4 colonnes attendues (compte;intitulé;débit;crédit)");
      continue;
    }
    // The account is handled before the amounts, so it may already be inserted when an amount
    // proves unreadable; refuser then undoes it.
    try {
      const std::string compte = comptes.assurer(r[0], r[1]);
      const int64_t debit = _montant(r[2]);
      const int64_t credit = _montant(r[3]);
      // A row with 0 on both sides adds no line, yet its account has been created by then.
      if (debit != 0 || credit != 0)
        lignes.push_back({compte, debit, credit, "Balance d'ouverture", std::nullopt});
    } catch (const core::ErreurValidation& e) {
      erreurs.ajouter(i + 1, e.what());
    }
  }
  if (!erreurs.vide()) erreurs.refuser(con);
  const int64_t id = _poster(con, [&] {
    return rirudu::creer_ecriture(con, exercice, "AN", exercice.date_debut, "",
                                  "Balance d'ouverture (import)", lignes);
  });
  return {id, static_cast<int64_t>(lignes.size())};
}

int64_t importer_ecritures(core::db::Connexion& con, const rirudu::Exercice& exercice,
                           std::string_view contenu) {
  struct Groupe {
    std::string date, journal, piece, libelle;
    std::vector<LigneSaisie> lignes;
  };
  const auto rangees = _lire_csv(contenu);
  Comptes comptes(con);
  Erreurs erreurs;
  // Groups stay in order of first appearance, which the sorted map would lose; the map holds
  // positions rather than pointers, because the vector moves its elements as it grows.
  std::vector<Groupe> groupes;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, size_t> index;
  for (size_t i = 0; i < rangees.size(); ++i) {
    const auto& r = rangees[i];
    if (r.size() < 8) {
      erreurs.ajouter(i + 1, "8 colonnes attendues");
      continue;
    }
    const auto date = _date_jma(r[0]);
    // _date_jma only rearranges the text and lets one without "/" through unchecked, so lire_date
    // has to accept the result before it becomes part of a key.
    if (!date || !utils::lire_date(*date)) {
      erreurs.ajouter(i + 1, fmt::format("date invalide « {} »", r[0]));
      continue;
    }
    LigneSaisie ligne;
    try {
      // This format has no account title, so a new account 706 is named "Compte 706".
      ligne.compte = comptes.assurer(r[4], {});
      ligne.debit = _montant(r[6]);
      ligne.credit = _montant(r[7]);
    } catch (const core::ErreurValidation& e) {
      erreurs.ajouter(i + 1, e.what());
      continue;
    }
    ligne.libelle = _rogner(r[5]);
    std::string journal = core::utils::majuscules(_rogner(r[1]));
    auto cle = std::make_tuple(*date, journal, _rogner(r[2]), _rogner(r[3]));
    // groupes.size() is the position the new group will take, so the push_back must follow at
    // once. For a known key try_emplace changes nothing and gives the earlier position. cle is
    // copied into the map and stays usable below.
    auto [it, nouveau] = index.try_emplace(cle, groupes.size());
    if (nouveau) {
      auto& [d, j, p, l] = cle;
      groupes.push_back({d, j, p, l, {}});
    }
    groupes[it->second].lignes.push_back(std::move(ligne));
  }
  if (!erreurs.vide()) erreurs.refuser(con);
  int64_t postees = 0;
  // Each entry goes through its own _poster call, so a refusal rolls back only what is still
  // uncommitted and stops the loop. A file without rows posts nothing and returns 0.
  for (const auto& g : groupes) {
    _poster(con, [&] {
      return rirudu::creer_ecriture(con, exercice, g.journal, g.date, g.piece,
                                    g.libelle.empty() ? "Écriture importée" : g.libelle, g.lignes);
    });
    ++postees;
  }
  return postees;
}

// Both samples can be imported as they stand: the header has no amount from its third cell on, so
// _lire_csv drops it, and the debits equal the credits (5 590 000 on each side for the balance).
// The byte-order mark is a separate literal because the "c" or "d" that follows would otherwise be
// read as part of the last hexadecimal escape.
std::string modele(std::string_view nom) {
  if (nom == "balance")
    return "\xEF\xBB\xBF"
           "compte;intitule;debit;credit\n"
           "101;Capital social;0;5000000\n"
           "2442;Matériel informatique;2400000;0\n"
           "411;Clients;719800;0\n"
           "401;Fournisseurs;0;590000\n"
           "5211;Banque principale;2470200;0\n";
  return "\xEF\xBB\xBF"
         "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;411;Facture TTC;590000;0\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;706;Prestation HT;0;500000\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;4432;TVA 18%;0;90000\n"
         "20/01/2026;BQ;VIR-001;Encaissement Tavrel;5211;Virement recu;590000;0\n"
         "20/01/2026;BQ;VIR-001;Encaissement Tavrel;411;Solde facture;0;590000\n";
}

}  // namespace services::imports
