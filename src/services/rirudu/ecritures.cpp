// The posting engine: every entry of the books is checked, numbered and stored here.
#include <fmt/format.h>

#include <cctype>
#include <string>

#include "core/erreurs.hpp"
#include "core/schema_pieces.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

bool _blanc(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view _sans_blancs(std::string_view s) {
  while (!s.empty() && _blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && _blanc(s.back())) s.remove_suffix(1);
  return s;
}

// The number ending `piece` (white space after it allowed); nullopt when the piece does not
// end in digits or when the number is too long to be one of ours.
std::optional<int64_t> _numero_final(std::string_view piece) {
  while (!piece.empty() && _blanc(piece.back())) piece.remove_suffix(1);
  size_t debut = piece.size();
  while (debut > 0 && std::isdigit(static_cast<unsigned char>(piece[debut - 1]))) --debut;
  std::string_view chiffres = piece.substr(debut);
  if (chiffres.empty() || chiffres.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : chiffres) n = n * 10 + (c - '0');
  return n;
}

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

constexpr std::string_view MSG_TROP_ELEVE = "Le montant de l'écriture est trop élevé.";

// The largest amount a line may carry: enough for any real book, and small enough that the
// sums of millions of lines stay far inside 64 bits.
constexpr int64_t MONTANT_MAX = 999'999'999'999'999;

// Sum of the amounts; a line above the largest amount, or a total too large to be added, is
// refused rather than overflowed.
int64_t _ajouter(int64_t total, int64_t montant) {
  if (montant > MONTANT_MAX || montant < -MONTANT_MAX) _refus(std::string(MSG_TROP_ELEVE));
  int64_t somme = 0;
  if (__builtin_add_overflow(total, montant, &somme)) _refus(std::string(MSG_TROP_ELEVE));
  return somme;
}

// Refuses a date on or before the period lock (the lock date itself is locked).
void _verifier_verrou(core::db::Connexion& con, std::string_view date_iso) {
  const std::string verrou = core::db::get_param(con, "date_verrou");
  if (!verrou.empty() && date_iso <= verrou)
    _refus(
        fmt::format("Période verrouillée jusqu'au {} : saisie impossible avant cette date "
                    "(Paramètres → Verrouillage de période).",
                    core::utils::fmt_date(verrou)));
}

// Before the lines of the entry `id` are replaced or deleted: the lettering codes they carry
// are removed from every line that shares them, so that no line keeps a code without its
// partners (the partners become open again), with one audit line. Does not commit.
void _liberer_lettres(core::db::Connexion& con, int64_t id, std::string_view cause) {
  std::vector<std::string> codes;
  con.parcourir(
      "SELECT DISTINCT lettre FROM ligne WHERE ecriture_id = ? AND lettre IS NOT NULL "
      "ORDER BY lettre",
      {id}, [&](const core::db::Curseur& c) { codes.emplace_back(c.texte(0)); });
  if (codes.empty()) return;
  // One statement: the file has no index on the lettering code.
  con.executer(
      "UPDATE ligne SET lettre = NULL WHERE lettre IN "
      "(SELECT lettre FROM ligne WHERE ecriture_id = ? AND lettre IS NOT NULL)",
      {id});
  std::string liste;
  for (const auto& code : codes) liste += (liste.empty() ? "" : ", ") + code;
  core::db::journaliser(con, "lettrage_annule",
                        fmt::format("{} : écriture n°{} {}", liste, id, cause));
}

}  // namespace

std::optional<Exercice> lire_exercice(core::db::Connexion& con, int64_t id) {
  auto r = con.ligne("SELECT id, libelle, date_debut, date_fin, statut FROM exercice WHERE id = ?",
                     {id});
  if (!r) return std::nullopt;
  Exercice e;
  e.id = (*r)["id"].get<int64_t>();
  e.libelle = (*r)["libelle"].get<std::string>();
  e.date_debut = (*r)["date_debut"].get<std::string>();
  e.date_fin = (*r)["date_fin"].get<std::string>();
  e.statut = (*r)["statut"].is_string() ? (*r)["statut"].get<std::string>() : "";
  return e;
}

std::string prochaine_piece(core::db::Connexion& con, std::string_view journal_code,
                            std::string_view date_iso) {
  std::string mois(date_iso.substr(0, 7));
  std::erase(mois, '-');
  const std::string prefixe = fmt::format("{}-{}-", journal_code, mois);
  // The pieces that begin with the prefix, letters compared without regard to case, are those
  // whose head (the piece less its final number and trailing white space) lies in
  // [prefix, prefix with its final "-" raised to "."[ (a range rather than LIKE: a journal
  // code holding "%" or "_" must match itself only). idx_ecriture_piece_numero orders each
  // head's pieces by decreasing final number, so each step reads the greatest number of one
  // head: the cost follows the number of distinct heads (one for automatic pieces), not the
  // number of pieces of the month. Numbers of more than 18 digits are not ours and are passed.
  const std::string apres = prefixe.substr(0, prefixe.size() - 1) + ".";
  // The first head from the prefix on, then each following one; the texts are built once, so
  // that each is prepared once per connection.
  auto requete = [](std::string_view comparaison) {
    return fmt::format(
        "SELECT {0} AS tete, {1} AS numero FROM ecriture"
        " WHERE {0} COLLATE NOCASE {3} ?1 AND {0} COLLATE NOCASE < ?2 AND length({2}) <= 18"
        " ORDER BY 1 COLLATE NOCASE, length(numero) DESC, numero DESC LIMIT 1",
        core::db::PIECE_TETE, core::db::PIECE_NUMERO, core::db::PIECE_CHIFFRES, comparaison);
  };
  static const std::string premiere = requete(">="), suivante = requete(">");
  int64_t dernier = 0;
  std::string tete = prefixe;
  for (const std::string* sql = &premiere;; sql = &suivante) {
    auto r = con.ligne(*sql, {tete, apres});
    if (!r) break;
    tete = (*r)["tete"].get<std::string>();
    const auto n = _numero_final((*r)["numero"].get<std::string>());
    if (n && *n > dernier) dernier = *n;
  }
  return fmt::format("{}{:03d}", prefixe, dernier + 1);
}

namespace {

// The checks of the engine, in their order; what they keep is what the writes store.
struct Controle {
  std::vector<const LigneSaisie*> gardees;  // the lines with an amount, in their order
  int64_t total_debit = 0;
};

Controle _controler(core::db::Connexion& con, const Exercice& exercice,
                    std::string_view journal_code, std::string_view date_iso,
                    const std::vector<LigneSaisie>& lignes, std::optional<int64_t> ecriture_id) {
  if (exercice.statut != "ouvert") _refus("Cet exercice est clôturé : saisie impossible.");
  if (date_iso < exercice.date_debut || date_iso > exercice.date_fin)
    _refus(fmt::format("La date doit être comprise dans l'exercice ({} → {}).",
                       core::utils::fmt_date(exercice.date_debut),
                       core::utils::fmt_date(exercice.date_fin)));
  _verifier_verrou(con, date_iso);
  if (!con.ligne("SELECT 1 FROM journal WHERE code = ?", {journal_code}))
    _refus(fmt::format("Journal inconnu : {}", journal_code));

  Controle c;
  for (const auto& l : lignes)
    if (l.debit != 0 || l.credit != 0) c.gardees.push_back(&l);
  if (c.gardees.size() < 2)
    _refus("Une écriture doit comporter au moins deux lignes mouvementées.");
  if (c.gardees.size() > LIGNES_MAX_ECRITURE)
    _refus(fmt::format(
        "Une écriture compte au plus {} lignes ({} ici) : scindez-la en plusieurs écritures.",
        core::utils::fmt_montant(static_cast<int64_t>(LIGNES_MAX_ECRITURE)),
        core::utils::fmt_montant(static_cast<int64_t>(c.gardees.size()))));

  int64_t total_credit = 0;
  for (const auto* l : c.gardees) {
    c.total_debit = _ajouter(c.total_debit, l->debit);
    total_credit = _ajouter(total_credit, l->credit);
  }
  if (c.total_debit != total_credit)
    _refus(fmt::format("Écriture déséquilibrée : débit {} ≠ crédit {}.",
                       core::utils::fmt_montant(c.total_debit),
                       core::utils::fmt_montant(total_credit)));
  if (c.total_debit <= 0) _refus("Le montant de l'écriture doit être positif.");

  for (const auto* l : c.gardees) {
    if (l->debit < 0 || l->credit < 0) _refus("Les montants doivent être positifs.");
    if (l->debit != 0 && l->credit != 0)
      _refus(fmt::format("Ligne {} : une ligne est soit au débit, soit au crédit, pas les deux.",
                         l->compte));
    if (!con.ligne("SELECT 1 FROM compte WHERE numero = ?", {l->compte}))
      _refus(fmt::format("Compte inexistant : {}. Créez-le d'abord dans le plan comptable.",
                         l->compte));
  }

  if (ecriture_id) {
    auto statut = con.valeur("SELECT statut FROM ecriture WHERE id = ?", {*ecriture_id});
    if (statut.is_null()) _refus("Écriture introuvable.");
    if (statut != "brouillard") _refus("Une écriture validée ne peut plus être modifiée.");
  }
  return c;
}

}  // namespace

void controler_ecriture(core::db::Connexion& con, const Exercice& exercice,
                        std::string_view journal_code, std::string_view date_iso,
                        const std::vector<LigneSaisie>& lignes,
                        std::optional<int64_t> ecriture_id) {
  _controler(con, exercice, journal_code, date_iso, lignes, ecriture_id);
}

int64_t _poser_ecriture(core::db::Connexion& con, const Exercice& exercice,
                        std::string_view journal_code, std::string_view date_iso,
                        std::string_view piece, std::string_view libelle,
                        const std::vector<LigneSaisie>& lignes, std::optional<int64_t> ecriture_id,
                        std::string_view reference_fne) {
  const Controle controle =
      _controler(con, exercice, journal_code, date_iso, lignes, ecriture_id);
  const auto& gardees = controle.gardees;
  const int64_t total_debit = controle.total_debit;

  // Every check has passed: from here on only a database failure can stop the writes, and it
  // must not leave a half-written entry in the transaction that a caller could commit later.
  try {
    int64_t id = 0;
    if (ecriture_id) {
      id = *ecriture_id;
      _liberer_lettres(con, id, "modifiée");
      con.executer("DELETE FROM ligne WHERE ecriture_id = ?", {id});
      con.executer(
          "UPDATE ecriture SET journal_code = ?, date = ?, piece = ?, libelle = ?, "
          "reference_fne = CASE WHEN ? <> '' THEN ? ELSE reference_fne END WHERE id = ?",
          {journal_code, date_iso, piece, libelle, reference_fne, reference_fne, id});
    } else {
      std::string numero(_sans_blancs(piece));
      if (numero.empty()) {
        // The write lock is taken before the number is read, so that two simultaneous
        // postings never draw the same automatic piece.
        con.commencer();
        numero = prochaine_piece(con, journal_code, date_iso);
      }
      con.executer(
          "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, reference_fne) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {exercice.id, journal_code, date_iso, numero, libelle, reference_fne});
      id = con.dernier_id();
    }
    for (const auto* l : gardees)
      con.executer(
          "INSERT INTO ligne (ecriture_id, compte, tiers_id, libelle, debit, credit) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {id, l->compte, l->tiers_id, l->libelle, l->debit, l->credit});
    core::db::journaliser(con, ecriture_id ? "ecriture_modifiee" : "ecriture_creee",
                          fmt::format("{} {} « {} » {} F", journal_code, date_iso, libelle,
                                      core::utils::fmt_montant_ascii(total_debit)));
    return id;
  } catch (...) {
    con.rollback();
    throw;
  }
}

int64_t creer_ecriture(core::db::Connexion& con, const Exercice& exercice,
                       std::string_view journal_code, std::string_view date_iso,
                       std::string_view piece, std::string_view libelle,
                       const std::vector<LigneSaisie>& lignes, std::optional<int64_t> ecriture_id,
                       std::string_view reference_fne) {
  const int64_t id = _poser_ecriture(con, exercice, journal_code, date_iso, piece, libelle, lignes,
                                     ecriture_id, reference_fne);
  try {
    con.commit();
  } catch (...) {
    con.rollback();
    throw;
  }
  return id;
}

bool valider_ecriture(core::db::Connexion& con, int64_t ecriture_id) {
  if (con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ? AND statut = 'brouillard'",
                   {ecriture_id}) == 0)
    return false;
  _chainer_validation(con, ecriture_id);
  return true;
}

void supprimer_brouillard(core::db::Connexion& con, int64_t ecriture_id) {
  const auto e = con.ligne("SELECT statut, date FROM ecriture WHERE id = ?", {ecriture_id});
  if (!e || (*e)["statut"] != "brouillard")
    _refus("Impossible : seule une écriture en brouillard peut être supprimée.");
  _verifier_verrou(con, (*e)["date"].get<std::string>());
  try {
    _liberer_lettres(con, ecriture_id, "supprimée");
    con.executer("DELETE FROM ligne WHERE ecriture_id = ?", {ecriture_id});
    con.executer("DELETE FROM ecriture WHERE id = ?", {ecriture_id});
    core::db::journaliser(con, "ecriture_supprimee",
                          fmt::format("écriture n°{} (brouillard)", ecriture_id));
    con.commit();
  } catch (...) {
    con.rollback();
    throw;
  }
}

}  // namespace services::rirudu
