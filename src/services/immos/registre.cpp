// The asset register: records read from `immobilisation`, the creation of an asset with its
// checks, the register figures and the accounts offered by the pages.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/immos.hpp"

namespace services::immos {

namespace {

// A missing column, a null or a value of another type reads as an empty string, so a caller can't
// tell an absent text from an empty one.
std::string _texte(const core::db::Rangee& r, const char* colonne) {
  auto it = r.find(colonne);
  if (it == r.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Integers pass through unchanged and finite floats are rounded by arrondir. A missing column, a
// null, a text, a NaN or an infinity gives 0.
int64_t _entier(const core::db::Rangee& r, const char* colonne) {
  auto it = r.find(colonne);
  if (it == r.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float() && std::isfinite(it->get<double>())) {
    return core::utils::arrondir(it->get<double>());
  }
  return 0;
}

// Typed values longer than this are refused before being read or quoted in a message.
constexpr size_t SAISIE_MAX = 40;

// Being noreturn, it can end a path of a function that must return a value, as in the catch block
// of _valeur.
[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

std::string _sans_blancs(std::string_view s) {
  constexpr std::string_view blancs = " \t\r\n\f\v";
  // An all-blank text has no first non-blank, so it returns before the length is computed. For " 5
  // " both searches give 1, hence a length of 1 - 1 + 1.
  const auto debut = s.find_first_not_of(blancs);
  if (debut == std::string_view::npos) return {};
  return std::string(s.substr(debut, s.find_last_not_of(blancs) - debut + 1));
}

// A typed value, trimmed and bounded.
std::string _saisie(std::string_view valeur, std::string_view champ) {
  std::string s = _sans_blancs(valeur);
  if (s.size() > SAISIE_MAX)
    _refus(fmt::format("Saisie trop longue pour le champ « {} » ({} caractères au plus).", champ,
                       SAISIE_MAX));
  return s;
}

// An account as the form sends it: the number before the first space, then bounded, so that
// a number followed by a long title passes.
std::string _compte(std::string_view valeur, std::string_view champ) {
  // Trimming comes before the cut: with a leading space still there, the cut would fall at
  // position 0 and leave nothing. "2442 Matériel" gives "2442", and a text without a space is kept
  // whole.
  const std::string s = _sans_blancs(valeur);
  return _saisie(std::string_view(s).substr(0, s.find(' ')), champ);
}

// Expects text already bounded by _saisie, since a refusal quotes it in full. The sign and the
// upper limit are left to creer_immobilisation.
int64_t _valeur(const std::string& typee) {
  try {
    return core::utils::parse_montant(typee);
  } catch (const core::utils::ErreurConversion&) {
    _refus(fmt::format(
        "Valeur illisible « {} » : saisissez un montant en chiffres, par exemple 1 200 000.",
        typee));
  }
}

int64_t _duree(const std::string& typee) {
  int64_t n = 0;
  // from_chars stops at the first character it can't use, so the end pointer must be compared too:
  // "5 ans" reads 5 but stops at the space and is refused. A number too big for 64 bits sets ec.
  // "-3" is read here and refused by the caller.
  const auto [fin, ec] = std::from_chars(typee.data(), typee.data() + typee.size(), n);
  if (typee.empty() || ec != std::errc{} || fin != typee.data() + typee.size())
    _refus(fmt::format(
        "Durée illisible « {} » : saisissez un nombre entier d'années, par exemple 5.", typee));
  return n;
}

bool _dans_le_plan(core::db::Connexion& con, const std::string& numero) {
  return con.ligne("SELECT 1 FROM compte WHERE numero = ?", {numero}).has_value();
}

// Checks run from general to specific: chosen, present in the chart of accounts, then of the right
// class. As an asset account 2442 passes while 2811 is refused; as a depreciation account it is
// the reverse.
void _verifier_compte(core::db::Connexion& con, const std::string& numero, bool amortissement) {
  if (numero.empty())
    _refus(amortissement ? "Choisissez le compte d'amortissement."
                         : "Choisissez le compte d'immobilisation.");
  if (!_dans_le_plan(con, numero))
    _refus(fmt::format("Compte inexistant : {}. Créez-le d'abord dans le plan comptable.", numero));
  const bool de_classe_28_29 = numero.starts_with("28") || numero.starts_with("29");
  if (amortissement && !numero.starts_with("28"))
    _refus(fmt::format("Le compte {} n'est pas un compte d'amortissement (28).", numero));
  if (!amortissement && (!numero.starts_with("2") || de_classe_28_29))
    _refus(fmt::format(
        "Le compte {} n'est pas un compte d'immobilisation (classe 2, hors 28 et 29).", numero));
}

}  // namespace

Immobilisation lire_immobilisation(const core::db::Rangee& r) {
  Immobilisation im;
  im.id = _entier(r, "id");
  im.libelle = _texte(r, "libelle");
  im.compte = _texte(r, "compte");
  im.compte_amort = _texte(r, "compte_amort");
  im.date_acquisition = _texte(r, "date_acquisition");
  im.valeur = _entier(r, "valeur");
  im.duree = _entier(r, "duree");
  // An empty method or status doesn't overwrite the default that Immobilisation gives the field.
  if (auto methode = _texte(r, "methode"); !methode.empty()) im.methode = methode;
  if (auto statut = _texte(r, "statut"); !statut.empty()) im.statut = statut;
  im.note = _texte(r, "note");
  im.date_cession = _texte(r, "date_cession");
  im.prix_cession = _entier(r, "prix_cession");
  return im;
}

std::optional<Immobilisation> lire_immobilisation(core::db::Connexion& con, int64_t id) {
  auto r = con.ligne("SELECT * FROM immobilisation WHERE id = ?", {id});
  if (!r) return std::nullopt;
  return lire_immobilisation(*r);
}

// The checks of one field of the form: their refusal names that field.
template <class Verifier>
auto _au_champ(const char* champ, Verifier verifier) {
  try {
    return verifier();
  } catch (const core::ErreurDeChamp&) {
    // A refusal that already names its field passes through as it is; the next handler would
    // otherwise rename it after the enclosing field.
    throw;
  } catch (const core::ErreurValidation& e) {
    throw core::ErreurDeChamp(champ, e.what());
  }
}

// Fields are checked one after the other and the first refusal stops the creation, so the caller
// learns of one faulty field at a time. The INSERT is reached only when all seven have passed.
int64_t creer_immobilisation(core::db::Connexion& con, const FicheImmobilisation& fiche) {
  const std::string libelle = _au_champ("libelle", [&] {
    std::string l = _sans_blancs(fiche.libelle);
    if (l.empty()) _refus("Le libellé est obligatoire.");
    // The length is counted on the decoded text, so an accented letter that takes two bytes in
    // UTF-8 counts once.
    if (core::utils::decoder_utf8(l).size() > LIBELLE_MAX)
      _refus(fmt::format("Libellé trop long : {} caractères au plus.", LIBELLE_MAX));
    return l;
  });
  const int64_t valeur = _au_champ("valeur", [&] {
    const int64_t v = _valeur(_saisie(fiche.valeur, "valeur"));
    if (v <= 0) _refus("Valeur et durée doivent être positives.");
    if (v > MONTANT_MAX)
      _refus(fmt::format("Valeur trop élevée : {}\u00A0F au plus.",
                         core::utils::fmt_montant(MONTANT_MAX)));
    return v;
  });
  const int64_t duree = _au_champ("duree", [&] {
    const int64_t d = _duree(_saisie(fiche.duree, "durée"));
    if (d <= 0) _refus("Valeur et durée doivent être positives.");
    if (d > DUREE_MAX) _refus(fmt::format("Durée trop longue : {} ans au plus.", DUREE_MAX));
    return d;
  });
  const std::string date = _au_champ("date_acquisition", [&] {
    std::string j = _saisie(fiche.date_acquisition, "date d'acquisition");
    if (!core::utils::lire_date(j))
      _refus(fmt::format("Date d'acquisition invalide « {} » : attendu AAAA-MM-JJ.", j));
    return j;
  });
  const std::string methode = _au_champ("methode", [&] {
    std::string m = _saisie(fiche.methode, "méthode");
    if (m != "lineaire" && m != "degressif")
      _refus(fmt::format("Méthode inconnue « {} » : choisissez linéaire ou dégressif.", m));
    return m;
  });
  const std::string compte = _au_champ("compte", [&] {
    std::string c = _compte(fiche.compte, "compte d'immobilisation");
    _verifier_compte(con, c, false);
    return c;
  });
  const std::string compte_amort = _au_champ("compte_amort", [&] {
    std::string c = _compte(fiche.compte_amort, "compte d'amortissement");
    _verifier_compte(con, c, true);
    return c;
  });

  con.executer(
      "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, duree,"
      " methode) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {libelle, compte, compte_amort, date, valeur, duree, methode});
  // Must directly follow the INSERT: another insertion on the same connection would change the id
  // returned.
  return con.dernier_id();
}

// Two paths: an asset disposed of in or before `annee` takes its figures from the depreciation at
// the disposal date, any other from its plan. An asset disposed of in 2026 still follows the plan
// when 2025 is asked for.
FiguresRegistre figures_registre(const Immobilisation& im, int annee) {
  FiguresRegistre f;
  const auto cession = core::utils::lire_date(im.date_cession);
  // A disposed asset must have a readable date, because the next test dereferences it. For any
  // other status an unreadable or empty date is ignored.
  if (im.statut == "cedee" && !cession)
    _refus(fmt::format("Date de cession invalide pour l'immobilisation « {} » : « {} ».",
                       im.libelle, im.date_cession));
  if (im.statut == "cedee" && cession->annee <= annee) {
    const AmortissementsCumules am = amortissements_cumules(im, im.date_cession);
    // The charge up to the disposal belongs to the disposal year alone; later years show 0 but
    // keep the same cumulative amount. With a value of 1 200 000, 480 000 from earlier years and a
    // complement of 120 000, the cumulative is 600 000 and 600 000 remains.
    f.dotation = cession->annee == annee ? am.complement : 0;
    f.cumul = std::min(im.valeur, am.anterieurs + am.complement);
    f.vnc = im.valeur - f.cumul;
    f.au_bilan = false;
    return f;
  }
  int64_t jusqua = 0;
  // One pass picks the annuity of `annee` and adds up those until then. With 240 000 a year from
  // 2024 on a value of 1 200 000, 2026 gives a charge of 240 000, a cumulative of 720 000 and 480
  // 000 remaining.
  for (const auto& ligne : plan_amortissement(im)) {
    if (ligne.annee == annee) f.dotation = ligne.annuite;
    if (ligne.annee <= annee) jusqua += ligne.annuite;
  }
  f.cumul = std::min(im.valeur, jusqua);
  f.vnc = std::max<int64_t>(0, im.valeur - jusqua);
  const auto acquisition = core::utils::lire_date(im.date_acquisition);
  // Only years are compared, so an asset bought on 31 December is on that year's balance sheet. An
  // unreadable acquisition date keeps it off.
  f.au_bilan = acquisition && acquisition->annee <= annee;
  return f;
}

// Reads the ledger lines of one year, not the plans of the assets. Sums are made here line by line
// rather than in SQL, so that they saturate and the result can be flagged through `plafonne`.
TotauxRegistre totaux_grand_livre(core::db::Connexion& con, const rirudu::Exercice& exercice) {
  TotauxRegistre t;
  int64_t debit_amort = 0;
  int64_t credit_amort = 0;
  // A depreciation account named as the asset account of another asset counts once, as a
  // depreciation account.
  con.parcourir(
      "SELECT l.compte, l.debit, l.credit, e.journal_code,"
      " l.compte IN (SELECT compte_amort FROM immobilisation) AS amortissement"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ? AND (l.compte IN (SELECT compte FROM immobilisation)"
      " OR l.compte IN (SELECT compte_amort FROM immobilisation))",
      {exercice.id}, [&](const core::db::Curseur& c) {
        const int64_t debit = c.entier(1);
        const int64_t credit = c.entier(2);
        // Column 4 is the query's `amortissement` flag: 0 means the account serves only as an
        // asset account, whose balance is debit minus credit.
        if (c.entier(4) == 0) {
          t.valeur = rirudu::difference_saturee(rirudu::somme_saturee(t.valeur, debit), credit);
          return;
        }
        debit_amort = rirudu::somme_saturee(debit_amort, debit);
        credit_amort = rirudu::somme_saturee(credit_amort, credit);
        // Opening lines (journal AN) count in the cumulative but not in the year's charge. With
        // 480 000 credited in AN and 240 000 in another journal, the charge is 240 000 and the
        // cumulative 720 000.
        if (c.texte(3) != "AN") t.dotation = rirudu::somme_saturee(t.dotation, credit);
      });
  t.cumul = rirudu::difference_saturee(credit_amort, debit_amort);
  t.vnc = rirudu::difference_saturee(t.valeur, t.cumul);
  // Intermediate sums are tested too: two capped totals can subtract to an ordinary-looking
  // figure.
  t.plafonne = rirudu::est_sature(t.valeur) || rirudu::est_sature(t.dotation) ||
               rirudu::est_sature(debit_amort) || rirudu::est_sature(credit_amort) ||
               rirudu::est_sature(t.cumul) || rirudu::est_sature(t.vnc);
  return t;
}

// Same rule as _verifier_compte for an asset account, so the list offers what the creation
// accepts; change both together.
std::vector<core::db::Rangee> comptes_immo(core::db::Connexion& con) {
  return con.lignes(
      "SELECT numero, intitule FROM compte WHERE numero LIKE '2%' "
      "AND substr(numero, 1, 2) NOT IN ('28', '29') ORDER BY numero");
}

// Matches the prefix 28 that _verifier_compte demands of a depreciation account.
std::vector<core::db::Rangee> comptes_amort(core::db::Connexion& con) {
  return con.lignes("SELECT numero, intitule FROM compte WHERE numero LIKE '28%' ORDER BY numero");
}

// Exact numbers, not prefixes: a sub-account such as 5212 isn't offered, and a listed number
// missing from `compte` is simply left out.
std::vector<core::db::Rangee> comptes_enc(core::db::Connexion& con) {
  return con.lignes(
      "SELECT numero, intitule FROM compte WHERE numero IN ('485', '5211', '521', '538', '571') "
      "ORDER BY numero");
}

}  // namespace services::immos
