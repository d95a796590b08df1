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

constexpr size_t ERREURS_DU_MESSAGE = 5;
constexpr size_t NUMERO_MAX = 30;
constexpr size_t CODE_TIERS_MAX = 30;
constexpr size_t PAS_DU_SUIVI = 1000;  // rows or entries between two reports of progress

constexpr size_t COLONNES_BALANCE = 4;
constexpr size_t COLONNES_ECRITURES = 8;

// The errors of a file, every one counted, the first ERREURS_GARDEES kept.
class Erreurs {
 public:
  void ajouter(ErreurImport e) {
    ++total_;
    if (gardees_.size() < ERREURS_GARDEES) gardees_.push_back(std::move(e));
  }
  bool vide() const { return total_ == 0; }
  // Rolls back what the file changed so far, then refuses it with its errors in row order.
  [[noreturn]] void refuser(core::db::Connexion& con) {
    con.rollback();
    std::stable_sort(gardees_.begin(), gardees_.end(),
                     [](const ErreurImport& a, const ErreurImport& b) { return a.ligne < b.ligne; });
    throw ImportRefuse(std::move(gardees_), total_);
  }

 private:
  std::vector<ErreurImport> gardees_;
  size_t total_ = 0;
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

// The account number of a cell: trimmed, cut at its first space, decimal digits only.
std::string _numero_compte(std::string_view cellule) {
  std::string numero = _rogner(cellule);
  numero = numero.substr(0, numero.find(' '));
  if (numero.empty() || numero.size() > NUMERO_MAX ||
      !std::all_of(numero.begin(), numero.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw core::ErreurValidation(fmt::format("Numéro de compte invalide : « {} »", numero));
  return numero;
}

void _creer_compte_absent(core::db::Connexion& con, const std::string& numero,
                          std::string_view intitule) {
  if (!con.valeur("SELECT 1 FROM compte WHERE numero = ?", {numero}).is_null()) return;
  std::string titre = _rogner(intitule);
  if (titre.empty()) titre = "Compte " + numero;
  con.executer("INSERT INTO compte (numero, intitule, classe, systeme) VALUES (?, ?, ?, 0)",
               {numero, titre, numero[0] - '0'});
}

std::string _cellule(const Rangee& r, size_t i) { return i < r.size() ? _rogner(r[i]) : ""; }

bool _type_connu(std::string_view type) {
  return type == "client" || type == "fournisseur" || type == "autre";
}

// What the rows of a file need besides their entries: the accounts and the third parties the
// file names. Read first, created in the connection's transaction once the whole file is read
// (so that the engine's checks see them), rolled back with the file when it is refused.
class Referentiel {
 public:
  // Learns the third-party codes of the file and which of them the company file knows. The
  // columns from `colonne` on: code, type, name.
  Referentiel(core::db::Connexion& con, const std::vector<RangeeNumerotee>& rangees,
              size_t colonne)
      : con_(con), colonne_(colonne) {
    for (const auto& r : rangees) {
      const std::string code = _cellule(r.cellules, colonne_);
      if (code.empty() || code.size() > CODE_TIERS_MAX) continue;
      auto [it, nouveau] = tiers_.try_emplace(code);
      if (nouveau) {
        const auto id = con_.valeur("SELECT id FROM tiers WHERE code = ?", {code});
        if (id.is_number()) it->second.id = id.get<int64_t>();
      }
      const std::string type = _cellule(r.cellules, colonne_ + 1);
      if (!type.empty()) it->second.types.insert(type);
      if (it->second.nom.empty()) it->second.nom = _cellule(r.cellules, colonne_ + 2);
    }
  }

  // The account of a cell, created later when missing, with the first title given for it.
  std::string compte(std::string_view cellule, std::string_view intitule = {}) {
    std::string numero = _numero_compte(cellule);
    auto [it, nouveau] = comptes_.try_emplace(numero, _rogner(intitule));
    if (!nouveau && it->second.empty()) it->second = _rogner(intitule);
    return numero;
  }

  // The third-party code of a row ("" when it names none). Refused when the code is too long,
  // when the type is not one of ours, or when the company file does not know the code and the
  // file gives no single type to create it with.
  std::string tiers(const Rangee& r) const {
    const std::string code = _cellule(r, colonne_);
    if (code.empty()) return code;
    if (code.size() > CODE_TIERS_MAX)
      throw core::ErreurValidation(
          fmt::format("code de tiers trop long ({} caractères au plus)", CODE_TIERS_MAX));
    const std::string type = _cellule(r, colonne_ + 1);
    if (!type.empty() && !_type_connu(type))
      throw core::ErreurValidation(fmt::format(
          "type de tiers inconnu « {} » : client, fournisseur ou autre", type));
    const Tiers& t = tiers_.at(code);
    if (t.id) return code;
    if (t.types.empty())
      throw core::ErreurValidation(fmt::format(
          "tiers inconnu « {} » : créez-le d'abord, ou donnez son type (client, fournisseur ou "
          "autre) pour qu'il soit créé",
          code));
    if (t.types.size() > 1)
      throw core::ErreurValidation(
          fmt::format("le tiers « {} » reçoit plusieurs types dans le fichier", code));
    return code;
  }

  // Creates, uncommitted, the accounts and the third parties the company file lacks.
  void creer() {
    for (const auto& [numero, intitule] : comptes_) _creer_compte_absent(con_, numero, intitule);
    for (auto& [code, t] : tiers_) {
      if (t.id || t.types.size() != 1 || !_type_connu(*t.types.begin())) continue;
      con_.executer("INSERT INTO tiers (code, type, nom) VALUES (?, ?, ?)",
                    {code, *t.types.begin(), t.nom.empty() ? code : t.nom});
      t.id = con_.dernier_id();
    }
  }

  // The id of a code returned by tiers(), once creer() has run.
  std::optional<int64_t> id_tiers(const std::string& code) const {
    if (code.empty()) return std::nullopt;
    return tiers_.at(code).id;
  }

 private:
  struct Tiers {
    std::optional<int64_t> id;
    std::set<std::string, std::less<>> types;
    std::string nom;
  };
  core::db::Connexion& con_;
  size_t colonne_;
  std::map<std::string, std::string, std::less<>> comptes_;
  std::map<std::string, Tiers, std::less<>> tiers_;
};

// One entry of the file: its key, the row of its first line, its lines with their third
// parties' codes.
struct Groupe {
  std::string date, journal, piece, libelle;
  size_t ligne = 0;
  std::string date_ecrite;  // the date cell of its first row, as written
  std::vector<LigneSaisie> lignes;
  std::vector<std::string> tiers;  // one code per line, "" for none
  bool en_erreur = false;          // a row of it was refused: the engine does not see it
};

ErreurImport _erreur(const Groupe& g, std::string message) {
  return {g.ligne, g.date_ecrite, g.piece, g.libelle, std::move(message)};
}

void _suivre(const Suivi& suivi, std::string_view etape, size_t fait, size_t total) {
  if (suivi && (fait % PAS_DU_SUIVI == 0 || fait == total))
    suivi({std::string(etape), fait, total});
}

std::vector<RangeeNumerotee> _lire(std::string_view contenu, const Suivi& suivi) {
  _suivre(suivi, "lecture", 0, contenu.size());
  auto rangees = _lire_csv_numerote(contenu);
  _suivre(suivi, "lecture", contenu.size(), contenu.size());
  return rangees;
}

std::string _libelle_ecriture(const Groupe& g) {
  return g.libelle.empty() ? "Écriture importée" : g.libelle;
}

}  // namespace

ImportRefuse::ImportRefuse(std::vector<ErreurImport> erreurs, size_t total)
    : core::ErreurValidation([&] {
        // A refusal of the whole file alone (the opening balance's one entry) speaks for itself.
        if (total == 1 && erreurs.size() == 1 && erreurs[0].ligne == 0) return erreurs[0].message;
        std::vector<std::string> textes;
        for (size_t i = 0; i < erreurs.size() && i < ERREURS_DU_MESSAGE; ++i)
          textes.push_back(erreurs[i].ligne == 0
                               ? erreurs[i].message
                               : fmt::format("ligne {} : {}", erreurs[i].ligne, erreurs[i].message));
        std::string m = fmt::format("Import annulé — corrigez d'abord : {}", fmt::join(textes, " · "));
        if (total > ERREURS_DU_MESSAGE) m += fmt::format(" (… {} erreurs en tout)", total);
        return m;
      }()),
      erreurs_(std::move(erreurs)),
      total_(total) {}

std::string _assurer_compte(core::db::Connexion& con, std::string_view cellule,
                            std::string_view intitule) {
  const std::string numero = _numero_compte(cellule);
  _creer_compte_absent(con, numero, intitule);
  return numero;
}

ResultatBalance importer_balance(core::db::Connexion& con, const rirudu::Exercice& exercice,
                                 std::string_view contenu, const Suivi& suivi) {
  const auto rangees = _lire(contenu, suivi);
  if (rangees.empty()) throw core::ErreurValidation("Fichier vide.");
  Referentiel ref(con, rangees, COLONNES_BALANCE);
  Erreurs erreurs;
  std::vector<LigneSaisie> lignes;
  std::vector<std::string> tiers;
  for (size_t i = 0; i < rangees.size(); ++i) {
    _suivre(suivi, "controle", i, rangees.size());
    const auto& [numero, r] = rangees[i];
    ErreurImport e{numero, "", "", fmt::format("{} {}", _cellule(r, 0), _cellule(r, 1)), ""};
    if (r.size() < COLONNES_BALANCE) {
      e.message = "4 colonnes attendues (compte;intitulé;débit;crédit)";
      erreurs.ajouter(std::move(e));
      continue;
    }
    try {
      const std::string compte = ref.compte(r[0], r[1]);
      const int64_t debit = _montant(r[2]);
      const int64_t credit = _montant(r[3]);
      const std::string code = ref.tiers(r);
      if (debit != 0 || credit != 0) {
        lignes.push_back({compte, debit, credit, "Balance d'ouverture", std::nullopt});
        tiers.push_back(code);
      }
    } catch (const core::ErreurValidation& ex) {
      e.message = ex.what();
      erreurs.ajouter(std::move(e));
    }
  }
  if (lignes.size() > rirudu::LIGNES_MAX_ECRITURE)
    throw core::ErreurValidation(fmt::format(
        "Balance d'ouverture refusée : elle compte {} comptes mouvementés, et une écriture en "
        "compte au plus {}. Importez-la en plusieurs fichiers (par exemple par classe de "
        "comptes) : chacun devient une écriture.",
        utils::fmt_montant(static_cast<int64_t>(lignes.size())),
        utils::fmt_montant(static_cast<int64_t>(rirudu::LIGNES_MAX_ECRITURE))));
  if (!erreurs.vide()) erreurs.refuser(con);

  ref.creer();
  for (size_t i = 0; i < lignes.size(); ++i) lignes[i].tiers_id = ref.id_tiers(tiers[i]);
  constexpr std::string_view libelle = "Balance d'ouverture (import)";
  _suivre(suivi, "ecriture", 0, 1);
  try {
    const int64_t id =
        rirudu::_poser_ecriture(con, exercice, "AN", exercice.date_debut, "", libelle, lignes);
    _suivre(suivi, "ecriture", 1, 1);
    return {id, static_cast<int64_t>(lignes.size())};
  } catch (const core::ErreurValidation& ex) {
    erreurs.ajouter({0, exercice.date_debut, "", std::string(libelle), ex.what()});
    erreurs.refuser(con);
  }
}

int64_t importer_ecritures(core::db::Connexion& con, const rirudu::Exercice& exercice,
                           std::string_view contenu, const Suivi& suivi) {
  const auto rangees = _lire(contenu, suivi);
  Referentiel ref(con, rangees, COLONNES_ECRITURES);
  Erreurs erreurs;
  std::vector<Groupe> groupes;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, size_t> index;
  for (size_t i = 0; i < rangees.size(); ++i) {
    _suivre(suivi, "controle", i, rangees.size());
    const auto& [numero, r] = rangees[i];
    ErreurImport e{numero, _cellule(r, 0), _cellule(r, 2), _cellule(r, 3), ""};
    if (r.size() < COLONNES_ECRITURES) {
      e.message = "8 colonnes attendues";
      erreurs.ajouter(std::move(e));
      continue;
    }
    // The entry the row belongs to, even when the row itself is refused: an entry missing one
    // of its rows is not shown to the engine, which would only report it unbalanced.
    const auto date = _date_jma(r[0]);
    const bool date_lue = date && utils::lire_date(*date);
    auto cle = std::make_tuple(date_lue ? *date : e.date, utils::majuscules(_rogner(r[1])),
                               e.piece, e.libelle);
    auto [it, nouveau] = index.try_emplace(cle, groupes.size());
    if (nouveau) {
      auto& [d, j, p, l] = cle;
      groupes.push_back({d, j, p, l, numero, e.date, {}, {}, false});
    }
    Groupe& g = groupes[it->second];
    try {
      if (!date_lue) throw core::ErreurValidation(fmt::format("date invalide « {} »", r[0]));
      LigneSaisie ligne;
      ligne.compte = ref.compte(r[4]);
      ligne.debit = _montant(r[6]);
      ligne.credit = _montant(r[7]);
      ligne.libelle = _rogner(r[5]);
      g.tiers.push_back(ref.tiers(r));
      g.lignes.push_back(std::move(ligne));
    } catch (const core::ErreurValidation& ex) {
      e.message = ex.what();
      erreurs.ajouter(std::move(e));
      g.en_erreur = true;
    }
  }
  _suivre(suivi, "controle", rangees.size(), rangees.size());

  ref.creer();
  for (auto& g : groupes)
    for (size_t i = 0; i < g.lignes.size(); ++i) g.lignes[i].tiers_id = ref.id_tiers(g.tiers[i]);
  for (size_t i = 0; i < groupes.size(); ++i) {
    _suivre(suivi, "verification", i, groupes.size());
    const Groupe& g = groupes[i];
    if (g.en_erreur) continue;
    try {
      rirudu::controler_ecriture(con, exercice, g.journal, g.date, g.lignes);
    } catch (const core::ErreurValidation& ex) {
      erreurs.ajouter(_erreur(g, ex.what()));
    }
  }
  _suivre(suivi, "verification", groupes.size(), groupes.size());
  if (!erreurs.vide()) erreurs.refuser(con);

  for (size_t i = 0; i < groupes.size(); ++i) {
    _suivre(suivi, "ecriture", i, groupes.size());
    const Groupe& g = groupes[i];
    try {
      rirudu::_poser_ecriture(con, exercice, g.journal, g.date, g.piece, _libelle_ecriture(g),
                              g.lignes);
    } catch (const core::ErreurValidation& ex) {
      // The books changed between the checks and the writes (a period locked meanwhile).
      erreurs.ajouter(_erreur(g, ex.what()));
      erreurs.refuser(con);
    }
  }
  _suivre(suivi, "ecriture", groupes.size(), groupes.size());
  return static_cast<int64_t>(groupes.size());
}

std::string modele(std::string_view nom) {
  if (nom == "balance")
    return "\xEF\xBB\xBF"
           "compte;intitule;debit;credit;tiers;type_tiers;nom_tiers\n"
           "101;Capital social;0;5000000;;;\n"
           "2442;Matériel informatique;2400000;0;;;\n"
           "411;Clients;719800;0;C001;client;Tavrel\n"
           "401;Fournisseurs;0;590000;F001;fournisseur;Fournitures Koné\n"
           "5211;Banque principale;2470200;0;;;\n";
  return "\xEF\xBB\xBF"
         "date;journal;piece;libelle;compte;libelle_ligne;debit;credit;tiers;type_tiers;nom_tiers\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;411;Facture TTC;590000;0;C001;client;Tavrel\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;706;Prestation HT;0;500000;;;\n"
         "15/01/2026;VE;FAC-001;Facture client Tavrel;4432;TVA 18%;0;90000;;;\n"
         "20/01/2026;BQ;VIR-001;Encaissement Tavrel;5211;Virement recu;590000;0;;;\n"
         "20/01/2026;BQ;VIR-001;Encaissement Tavrel;411;Solde facture;0;590000;C001;client;"
         "Tavrel\n";
}

}  // namespace services::imports
