// Fiscal years: creation by hand, the year-end closing with its carry-forward entry, and the
// year that precedes another.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

namespace u = core::utils;

// Being [[noreturn]], it lets callers use a value right after the check that guards it, as `*fin`
// in _annee_suivante, without an else branch.
[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

// Trims both ends and keeps inner blanks; a text made only of blanks becomes the empty string.
std::string _sans_blancs(std::string_view s) {
  // Plain comparisons do not depend on the locale and accept the negative char values that UTF-8
  // bytes may have, which std::isspace does not.
  const auto blanc = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The row must hold these five columns, so every SELECT passed here lists them. A null status
// becomes "", which _exercice_suivant treats as not open.
Exercice _exercice(const core::db::Rangee& r) {
  return Exercice{r["id"].get<int64_t>(), r["libelle"].get<std::string>(),
                  r["date_debut"].get<std::string>(), r["date_fin"].get<std::string>(),
                  r["statut"].is_string() ? r["statut"].get<std::string>() : ""};
}

// First and last day of the year that follows a year ending on `date_fin`.
std::pair<u::Date, u::Date> _annee_suivante(std::string_view date_fin) {
  const auto fin = u::lire_date(date_fin);
  if (!fin) _refus(fmt::format("Date de fin d'exercice invalide : {}.", date_fin));
  // Starting the day after leaves neither a gap nor a shared day between the two years: 2025-06-30
  // gives 2025-07-01.
  const u::Date debut = u::ajouter_jours(*fin, 1);
  if (fin->mois == 12 && fin->jour == 31) return {debut, u::Date{debut.annee, 12, 31}};
  // Same day and month one year later, whatever the length of the year that ends: 2025-06-30 gives
  // 2026-06-30, even after a first year of 18 months.
  const u::Date nouvelle_fin{fin->annee + 1, fin->mois, fin->jour};
  // Only an end on 29 February can fail here: 2024-02-29 would give 2025-02-29. The closing is
  // refused rather than moved to a date nobody chose.
  if (nouvelle_fin.jour > u::jours_dans_mois(nouvelle_fin.annee, nouvelle_fin.mois))
    _refus(fmt::format(
        "Clôture impossible : l'exercice suivant devrait finir le {}, date qui n'existe pas.",
        fmt::format("{:02}/{:02}/{:04}", nouvelle_fin.jour, nouvelle_fin.mois,
                    nouvelle_fin.annee)));
  return {debut, nouvelle_fin};
}

// The carry-forward lines: balances of classes 1 to 5 per account and third party, then the
// result.
std::vector<LigneSaisie> _a_nouveaux(core::db::Connexion& con, const Exercice& exercice) {
  std::vector<LigneSaisie> lignes;
  // GROUP BY puts lines without a third party in one group per account, and HAVING drops settled
  // balances, so each line returned has a non-zero amount.
  con.parcourir(
      "SELECT l.compte, l.tiers_id, SUM(l.debit) - SUM(l.credit) AS solde"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ? AND substr(l.compte, 1, 1) IN ('1', '2', '3', '4', '5')"
      " GROUP BY l.compte, l.tiers_id HAVING solde <> 0"
      " ORDER BY l.compte, l.tiers_id",
      {exercice.id}, [&](const core::db::Curseur& c) {
        LigneSaisie l;
        l.compte = c.texte(0);
        // A null third party leaves tiers_id unset, so the balance is carried on the account
        // alone.
        if (!c.nul(1)) l.tiers_id = c.entier(1);
        l.libelle = "À-nouveaux";
        // Debit minus credit: 500 becomes a debit of 500, -500 a credit of 500. Amounts on a line
        // are thus positive, and the side carries the sign.
        const int64_t solde = c.entier(2);
        if (solde > 0)
          l.debit = solde;
        else
          l.credit = -solde;
        lignes.push_back(std::move(l));
      });
  // Balances of classes 1 to 5 do not cancel out when the year made a result. A profit of 300
  // leaves 300 too much on the debit side, which the credit on 121 balances.
  const int64_t resultat = resultat_net(con, exercice.id);
  // This label is also a search key: _report_du_resultat and _soldes_d_ouverture look for
  // "Résultat " plus the year's label, so the three must change together. It also tells the result
  // from an older balance carried on the same account.
  const std::string libelle = "Résultat " + exercice.libelle;
  // A profit is a credit on 121, a loss a debit on 129; a result of zero adds no line, so the list
  // can come back empty.
  if (resultat > 0) lignes.push_back(LigneSaisie{"121", 0, resultat, libelle, std::nullopt});
  if (resultat < 0) lignes.push_back(LigneSaisie{"129", -resultat, 0, libelle, std::nullopt});
  return lignes;
}

// The account that balances each part of a carry-forward too large for one entry: an internal
// transfer account, which the parts leave at 0 together.
constexpr std::string_view COMPTE_LIAISON = "588";
// Written only when cloturer_exercice has to add the account; an account already present keeps its
// own title.
constexpr std::string_view INTITULE_LIAISON = "Autres virements internes";

// One entry to post, already balanced: its label and its lines, at most LIGNES_MAX_ECRITURE of
// them, balancing line included.
struct PartieANouveaux {
  std::string libelle;
  std::vector<LigneSaisie> lignes;
};

// The carry-forward entry `libelle` with `lignes`, as entries of at most LIGNES_MAX_ECRITURE
// lines. Lines that fit in one entry stay one entry, as ever. Otherwise there is one entry per
// class of accounts ("{libelle} — classe 4", the result with class 1), a class too large for
// one entry cut into consecutive parts ("… — classe 4 (2/3)"), each part balanced by a line on
// COMPTE_LIAISON: the parts balance it out together, so every balance carried is the same as
// in one entry.
std::vector<PartieANouveaux> _parties_a_nouveaux(const std::string& libelle,
                                                 std::vector<LigneSaisie> lignes) {
  // The label stays without a class suffix here, and the single element tells cloturer_exercice
  // that COMPTE_LIAISON is not needed.
  if (lignes.size() <= LIGNES_MAX_ECRITURE) return {{libelle, std::move(lignes)}};
  constexpr size_t PAR_PARTIE = LIGNES_MAX_ECRITURE - 1;  // one left for the balancing line
  // The map sorts by class digit, so parts come out from class 1 to class 5 whatever the order of
  // the lines; the result, added last by _a_nouveaux, joins class 1.
  std::map<char, std::vector<LigneSaisie>> par_classe;
  // front() needs a non-empty account number, which the query on the first character and the
  // literals "121" and "129" ensure. The order inside a class is kept.
  for (auto& l : lignes) par_classe[l.compte.front()].push_back(std::move(l));
  std::vector<PartieANouveaux> parties;
  for (auto& [classe, les_lignes] : par_classe) {
    // Division rounded up: if PAR_PARTIE were 99, 250 lines would give (250 + 98) / 99 = 3 parts,
    // of 99, 99 and 52 lines.
    const size_t nombre = (les_lignes.size() + PAR_PARTIE - 1) / PAR_PARTIE;
    for (size_t i = 0; i < nombre; ++i) {
      PartieANouveaux p;
      // _soldes_d_ouverture finds the parts by the start of this label, up to " — classe ", so its
      // wording must match there.
      p.libelle = fmt::format("{} — classe {}", libelle, classe);
      if (nombre > 1) p.libelle += fmt::format(" ({}/{})", i + 1, nombre);
      const auto debut = les_lignes.begin() + static_cast<std::ptrdiff_t>(i * PAR_PARTIE);
      const auto fin = les_lignes.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(les_lignes.size(), (i + 1) * PAR_PARTIE));
      // The ranges of successive parts do not overlap, so no line is moved from twice; std::min
      // above stops the last one at the end of the class.
      p.lignes.assign(std::make_move_iterator(debut), std::make_move_iterator(fin));
      // Surplus of this part alone: debits of 900 against credits of 200 give 700, balanced by a
      // credit of 700 on COMPTE_LIAISON. A part that already balances gets no such line.
      int64_t solde = 0;
      for (const auto& l : p.lignes) solde += l.debit - l.credit;
      const std::string contrepartie =
          fmt::format("Contrepartie des à-nouveaux de la classe {}", classe);
      if (solde > 0)
        p.lignes.push_back({std::string(COMPTE_LIAISON), 0, solde, contrepartie, std::nullopt});
      if (solde < 0)
        p.lignes.push_back({std::string(COMPTE_LIAISON), -solde, 0, contrepartie, std::nullopt});
      parties.push_back(std::move(p));
    }
  }
  return parties;
}

// The year that starts on `debut` ("AAAA-MM-JJ"), the one created first, or nullopt.
std::optional<Exercice> _commencant_le(core::db::Connexion& con, const std::string& debut) {
  auto r = con.ligne(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice WHERE date_debut = ?"
      " ORDER BY id LIMIT 1",
      {debut});
  if (!r) return std::nullopt;
  return _exercice(*r);
}

// The year other than `sauf_id` that shares a day with the days from `debut` to `fin` (the
// one starting first), or nullopt.
std::optional<Exercice> _chevauchant(core::db::Connexion& con, std::string_view debut,
                                     std::string_view fin, int64_t sauf_id) {
  // Two periods share a day when each starts no later than the other ends, bounds included.
  // 2026-07-01 to 2027-06-30 thus meets a year ending 2026-12-31, but not one ending 2026-06-30.
  // The comparison is on text, which sorts like dates in the form AAAA-MM-JJ.
  auto r = con.ligne(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice"
      " WHERE id <> ? AND date_debut <= ? AND date_fin >= ? ORDER BY date_debut, id LIMIT 1",
      {sauf_id, fin, debut});
  if (!r) return std::nullopt;
  return _exercice(*r);
}

// Refuses when a year other than `ferme` overlaps the days from `debut` to `fin`.
void _refuser_chevauchement(core::db::Connexion& con, const Exercice& ferme,
                            const std::string& debut, const std::string& fin) {
  // Called once _commencant_le has found no year starting on `debut`, which is what lets the
  // message say that the overlapping year does not start that day.
  const auto autre = _chevauchant(con, debut, fin, ferme.id);
  if (!autre) return;
  _refus(fmt::format(
      "Clôture impossible : l'exercice « {} » (du {} au {}) chevauche l'exercice suivant sans "
      "commencer le {}, lendemain de la fin de « {} ». Les à-nouveaux ne peuvent être portés que "
      "sur un exercice commençant ce jour-là.",
      autre->libelle, u::fmt_date(autre->date_debut), u::fmt_date(autre->date_fin),
      u::fmt_date(debut), ferme.libelle));
}

// "l'exercice 2026" for the year labelled "Exercice 2026", "l'exercice « Année 1 »" otherwise.
std::string _nommer(const Exercice& e) {
  constexpr std::string_view prefixe = "Exercice ";
  // The strict size test keeps a label that is just the prefix in the quoted form; otherwise
  // nothing would be left to name the year.
  if (e.libelle.size() > prefixe.size() && e.libelle.starts_with(prefixe))
    return "l'exercice " + e.libelle.substr(prefixe.size());
  return fmt::format("l'exercice « {} »", e.libelle);
}

// Refuses to carry the balances of `ferme` into `suivant` a second time.
void _refuser_second_report(core::db::Connexion& con, const Exercice& ferme,
                            const Exercice& suivant) {
  // Any entry of journal AN in the year blocks the closing, whatever its status or label; the
  // oldest one is quoted so the user can find it.
  auto an = con.ligne(
      "SELECT piece FROM ecriture WHERE exercice_id = ? AND journal_code = 'AN'"
      " ORDER BY id LIMIT 1",
      {suivant.id});
  if (an)
    _refus(fmt::format(
        "Clôture impossible : l'exercice « {} » contient déjà une écriture d'à-nouveaux (pièce "
        "{}). Les soldes de « {} » y seraient reportés deux fois : supprimez-la d'abord.",
        suivant.libelle, (*an)["piece"].get<std::string>(), ferme.libelle));
}

// The year that follows `ferme`: the existing year starting the day after it, or a new one,
// inserted (not committed).
Exercice _exercice_suivant(core::db::Connexion& con, const Exercice& ferme) {
  const auto fin_fermee = u::lire_date(ferme.date_fin);
  if (!fin_fermee) _refus(fmt::format("Date de fin d'exercice invalide : {}.", ferme.date_fin));
  const std::string lendemain = u::iso(u::ajouter_jours(*fin_fermee, 1));
  // An existing year is taken as it stands, even if its length differs from the one
  // _annee_suivante would give; only its first day has to match.
  if (auto existant = _commencant_le(con, lendemain)) {
    // A closed year must not receive new entries, so the carry-forward has nowhere to go and the
    // whole closing is refused.
    if (existant->statut != "ouvert")
      _refus(fmt::format("Clôture impossible : l'exercice suivant « {} » est déjà clôturé.",
                         existant->libelle));
    return *existant;
  }
  const auto [debut, fin] = _annee_suivante(ferme.date_fin);
  Exercice suivant;
  // Named after the year of its first day: one running from 2025-07-01 to 2026-06-30 is "Exercice
  // 2025".
  suivant.libelle = fmt::format("Exercice {}", debut.annee);
  suivant.date_debut = u::iso(debut);
  suivant.date_fin = u::iso(fin);
  suivant.statut = "ouvert";
  // Checked before the insert, so the new year cannot be found as overlapping itself.
  _refuser_chevauchement(con, ferme, suivant.date_debut, suivant.date_fin);
  con.executer("INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, ?)",
               {suivant.libelle, suivant.date_debut, suivant.date_fin, suivant.statut});
  // Read straight after the insert, before another one changes the last id; the entries are then
  // attached to this id.
  suivant.id = con.dernier_id();
  return suivant;
}

}  // namespace

// Throws on the first rule broken, naming the field at fault. `sauf_id` leaves one year out of the
// overlap search, so an existing year can be checked without meeting itself.
void verifier_dates_exercice(core::db::Connexion& con, std::string_view date_debut,
                             std::string_view date_fin, int64_t sauf_id) {
  constexpr std::string_view invalides =
      "Dates invalides : saisissez le premier et le dernier jour de l'exercice.";
  if (!u::lire_date(date_debut)) throw core::ErreurDeChamp("date_debut", std::string(invalides));
  if (!u::lire_date(date_fin)) throw core::ErreurDeChamp("date_fin", std::string(invalides));
  // Equal dates are refused too, so a year lasts at least two days. Both texts have been read as
  // dates before being compared.
  if (date_fin <= date_debut)
    throw core::ErreurDeChamp("date_fin", "La date de fin doit être après la date de début.");
  if (const auto autre = _chevauchant(con, date_debut, date_fin, sauf_id))
    throw core::ErreurDeChamp(
        "date_debut", fmt::format("Cet exercice chevauche {} (du {} au {}).", _nommer(*autre),
                                  u::fmt_date(autre->date_debut), u::fmt_date(autre->date_fin)));
}

// Commits on its own, so it must not be called in the middle of a larger transaction: earlier
// pending writes would be committed with it.
int64_t creer_exercice(core::db::Connexion& con, std::string_view libelle,
                       std::string_view date_debut, std::string_view date_fin) {
  verifier_dates_exercice(con, date_debut, date_fin);
  con.executer("INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, ?)",
               {_sans_blancs(libelle), date_debut, date_fin, "ouvert"});
  const int64_t id = con.dernier_id();
  con.commit();
  return id;
}

// Only the id of `exercice` is used. Each refusal after the first write is thrown inside the try,
// so the rollback reopens the year and removes whatever had been added.
int64_t cloturer_exercice(core::db::Connexion& con, const Exercice& exercice) {
  try {
    // Closing the year is the first write: it takes the write lock, so a second closing of the
    // same year waits for this one and then finds the year closed.
    if (con.executer("UPDATE exercice SET statut = 'cloture' WHERE id = ? AND statut = 'ouvert'",
                     {exercice.id}) == 0)
      _refus("Exercice introuvable ou déjà clôturé.");
    // Read again so that dates and label come from the database and not from the caller's copy.
    // The update has just matched this row, so the optional holds a value.
    const Exercice ferme = *lire_exercice(con, exercice.id);

    // Drafts are counted once the year is closed in this transaction; a refusal here gives the
    // year its open status back through the rollback.
    const int64_t brouillards =
        con.valeur("SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard'",
                   {ferme.id})
            .get<int64_t>();
    if (brouillards > 0)
      _refus(
          fmt::format("{} écriture(s) encore en brouillard : validez-les ou supprimez-les "
                      "avant de clôturer.",
                      brouillards));

    std::vector<LigneSaisie> lignes = _a_nouveaux(con, ferme);
    const Exercice suivant = _exercice_suivant(con, ferme);

    // A year with no balance and no result is still closed and still gets its following year, but
    // no entry is posted.
    if (!lignes.empty()) {
      _refuser_second_report(con, ferme, suivant);
      const auto parties = _parties_a_nouveaux("À-nouveaux au " + u::fmt_date(suivant.date_debut),
                                               std::move(lignes));
      // Several parts mean balancing lines, so the account must exist before they are posted. OR
      // IGNORE leaves an existing account untouched.
      if (parties.size() > 1)
        con.executer(
            "INSERT OR IGNORE INTO compte (numero, intitule, classe, systeme) VALUES (?, ?, 5, 1)",
            {COMPTE_LIAISON, INTITULE_LIAISON});
      // Posted without their commit: the closed status, the new year, the entries and their
      // validation are committed together, or none of them.
      for (const auto& p : parties)
        valider_ecriture(
            con, _poser_ecriture(con, suivant, "AN", suivant.date_debut, "", p.libelle, p.lignes));
    }
    // Logged before the commit, so the trace and the closing are kept or dropped together.
    core::db::journaliser(con, "cloture_exercice", ferme.libelle);
    con.commit();
    return suivant.id;
  } catch (...) {
    con.rollback();
    throw;
  }
}

// Takes the latest end strictly before the first day, without requiring the years to touch: for a
// start on 2026-01-01, a year ending 2025-06-30 is chosen over one ending 2024-12-31.
std::optional<Exercice> exercice_precedent(core::db::Connexion& con, const Exercice& exercice) {
  auto r = con.ligne(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice WHERE date_fin < ?"
      " ORDER BY date_fin DESC, id DESC LIMIT 1",
      {exercice.date_debut});
  if (!r) return std::nullopt;
  return _exercice(*r);
}

// ---- Allocation of the result ----

namespace {

// Typed values longer than this are refused before being read or quoted in a message.
constexpr size_t SAISIE_MAX = 40;
// The largest amount of an entry line.
constexpr int64_t MONTANT_MAX = 999'999'999'999'999;

// `champ` is the name of the form field at fault; _affecter passes "" when the refusal concerns no
// single field.
[[noreturn]] void _refus_champ(const std::string& champ, const std::string& message) {
  throw core::ErreurDeChamp(champ, message);
}

// Used both to label the entry and to look it up in proposition_affectation; the single source
// keeps a second allocation from going unnoticed.
std::string _libelle_affectation(const Exercice& ferme) {
  return "Affectation du résultat — " + ferme.libelle;
}

// The no-break space keeps the amount and its unit on the same line.
std::string _francs(int64_t v) { return u::fmt_montant(v) + "\u00A0F"; }

// The closed year ending last (the one created last among those ending the same day).
std::optional<Exercice> _dernier_cloture(core::db::Connexion& con) {
  auto r = con.ligne(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice WHERE statut = 'cloture'"
      " ORDER BY date_fin DESC, id DESC LIMIT 1");
  if (!r) return std::nullopt;
  return _exercice(*r);
}

// The carry-forward entry of `ferme`, recognised by its result line: journal "AN", dated the
// day after the closed year, a line on 121 or 129 labelled "Résultat {libelle}".
std::optional<core::db::Rangee> _report_du_resultat(core::db::Connexion& con,
                                                    const Exercice& ferme) {
  const auto fin = u::lire_date(ferme.date_fin);
  if (!fin) return std::nullopt;
  // The row gives the id and date of the entry and the year that holds it. When the carry-forward
  // was cut, this is the class 1 part containing the result.
  return con.ligne(
      "SELECT e.id, e.exercice_id, e.date FROM ecriture AS e"
      " JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.journal_code = 'AN' AND e.date = ? AND l.libelle = ? AND l.compte IN ('121', '129')"
      " ORDER BY e.id LIMIT 1",
      {u::iso(u::ajouter_jours(*fin, 1)), "Résultat " + ferme.libelle});
}

// The closing balances of class 1 read from the carry-forward entry `ecriture`, and from the
// other parts of the carry-forward when it was cut into several entries.
void _soldes_d_ouverture(core::db::Connexion& con, const core::db::Rangee& ecriture,
                         PropositionAffectation& p) {
  // `p.exercice` must be set beforehand, since its label identifies the result line. Everything
  // else is added up from the class 1 lines.
  const std::string date = ecriture["date"].get<std::string>();
  // Same beginning as the labels built by _parties_a_nouveaux. A carry-forward kept in one entry
  // has no " — classe " and is matched by its id alone.
  const std::string parties = "À-nouveaux au " + u::fmt_date(date) + " — classe ";
  const std::string ligne_resultat = "Résultat " + p.exercice.libelle;
  bool resultat_lu = false;
  int64_t pertes = 0;
  int64_t report = 0;
  con.parcourir(
      "SELECT l.compte, l.debit, l.credit, l.libelle FROM ecriture AS e"
      " JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE (e.id = ?1 OR (e.exercice_id = ?2 AND e.journal_code = 'AN' AND e.date = ?3"
      " AND substr(e.libelle, 1, length(?4)) = ?4)) AND substr(l.compte, 1, 1) = '1'"
      " ORDER BY l.id",
      {ecriture["id"].get<int64_t>(), ecriture["exercice_id"].get<int64_t>(), date, parties},
      [&](const core::db::Curseur& c) {
        const std::string_view compte = c.texte(0);
        // Credit minus debit, so a profit of 300 on 121 reads 300 and a loss of 200 on 129 reads
        // -200.
        const int64_t credit_net = difference_saturee(c.entier(2), c.entier(1));
        // Tested before the account prefixes: otherwise this year's result would be counted as
        // earlier retained earnings or losses. Only the first match is taken; later lines on 121
        // or 129 go to the totals below.
        if (!resultat_lu && (compte == "121" || compte == "129") && c.texte(3) == ligne_resultat) {
          p.resultat = credit_net;
          resultat_lu = true;
        } else if (compte.starts_with("101")) {
          p.capital = somme_saturee(p.capital, credit_net);
        } else if (compte.starts_with("111")) {
          p.reserve_legale_acquise = somme_saturee(p.reserve_legale_acquise, credit_net);
        } else if (compte.starts_with("129")) {
          // Losses sit on the debit side, so subtracting the net credit makes them positive: a
          // debit of 400 adds 400.
          pertes = difference_saturee(pertes, credit_net);
        } else if (compte.starts_with("121")) {
          report = somme_saturee(report, credit_net);
        }
      });
  // A total on the unexpected side, such as a net credit on 129, counts as zero, so both figures
  // are never negative.
  p.pertes_anterieures = std::max<int64_t>(0, pertes);
  p.report_anterieur = std::max<int64_t>(0, report);
}

// The legal reserve due and the least left in retained earnings, for a profit.
void _proposer(PropositionAffectation& p) {
  if (p.resultat <= 0) {
    // A loss goes whole to retained earnings, as a negative amount, with no reserve to compute.
    p.report = p.resultat;
    return;
  }
  // With a capital of 1 000 000 and 150 000 already in reserve, the fifth is 200 000 and the room
  // left 50 000. Once the reserve is full, the room is 0 and nothing more is due.
  const int64_t cinquieme = u::arrondir(static_cast<double>(p.capital) * 20 / 100.0);
  p.plafond_reserve_legale = std::max<int64_t>(0, cinquieme - p.reserve_legale_acquise);
  // Earlier losses come off first: a profit of 600 000 after losses of 200 000 gives a base of 400
  // 000 and a tenth of 40 000. That is under the 50 000 of room, so 40 000 goes to the reserve and
  // 560 000 to the report.
  const int64_t base = std::max<int64_t>(0, p.resultat - p.pertes_anterieures);
  const int64_t dixieme = u::arrondir(static_cast<double>(base) * 10 / 100.0);
  p.reserve_legale = std::min(dixieme, p.plafond_reserve_legale);
  p.report = p.resultat - p.reserve_legale;
  // Losses not yet covered by earlier retained earnings: 200 000 less 50 000 asks for 150 000. The
  // cap at p.report keeps the proposal itself acceptable to _verifier_montants.
  p.report_minimum =
      std::min(std::max<int64_t>(0, p.pertes_anterieures - p.report_anterieur), p.report);
}

// An amount of the form; `negatif_permis` for the retained earnings of a loss.
int64_t _montant(std::string_view typee, const std::string& champ, bool negatif_permis = false) {
  const std::string s = _sans_blancs(typee);
  if (s.size() > SAISIE_MAX)
    _refus_champ(champ, fmt::format("Saisie trop longue ({} caractères au plus).", SAISIE_MAX));
  int64_t v = 0;
  try {
    // A conversion error is turned into an error on the field, so the user sees which amount could
    // not be read.
    v = u::parse_montant(s);
  } catch (const u::ErreurConversion&) {
    _refus_champ(champ, fmt::format("Montant illisible « {} » : saisissez un montant en "
                                    "chiffres, par exemple 1 500 000.",
                                    s));
  }
  if (v < 0 && !negatif_permis) _refus_champ(champ, "Le montant ne peut pas être négatif.");
  // Bounding each amount also keeps the sum of the four in _verifier_montants below 4 × 10^15, far
  // from the int64_t limit.
  if (v > MONTANT_MAX || v < -MONTANT_MAX)
    _refus_champ(champ, fmt::format("Montant trop élevé : {} au plus.", _francs(MONTANT_MAX)));
  return v;
}

std::string _date_decision(const SaisieAffectation& saisie, const Exercice& suivant) {
  const std::string date = _sans_blancs(saisie.date);
  if (date.empty()) _refus_champ("date", "Indiquez la date de la décision.");
  // The length is tested first, so an overlong text is refused without being parsed.
  if (date.size() > SAISIE_MAX || !u::lire_date(date))
    _refus_champ("date", "Date de décision invalide : attendu AAAA-MM-JJ.");
  // Both bounds are accepted. The entry must fall in the year that received the carry-forward,
  // since that is where the result stands on 121 or 129.
  if (date < suivant.date_debut || date > suivant.date_fin)
    _refus_champ("date", fmt::format("La décision se passe dans l'exercice « {} », qui porte les "
                                     "à-nouveaux : entre le {} et le {}.",
                                     suivant.libelle, u::fmt_date(suivant.date_debut),
                                     u::fmt_date(suivant.date_fin)));
  return date;
}

// Filled by position in _affecter, so the order of the fields must stay the same there. The braces
// also evaluate in that order, so the first unreadable amount is the one reported.
struct Montants {
  int64_t reserve_legale = 0;
  int64_t autres_reserves = 0;
  int64_t dividendes = 0;
  int64_t report = 0;
};

// The result is never zero here, as proposition_affectation returns nothing in that case. The
// first rule broken is the one reported.
void _verifier_montants(const PropositionAffectation& p, const Montants& m) {
  if (p.resultat < 0) {
    // Each amount is paired with its field name, so the error lands on the first one that is not
    // zero.
    const std::pair<int64_t, const char*> distribues[] = {{m.reserve_legale, "reserve_legale"},
                                                          {m.autres_reserves, "autres_reserves"},
                                                          {m.dividendes, "dividendes"}};
    for (const auto& [montant, champ] : distribues)
      if (montant != 0)
        _refus_champ(champ,
                     "Une perte ne se distribue pas : laissez 0 et portez toute la perte "
                     "en report à nouveau.");
  } else {
    // With 40 000 due and 50 000 of room, 30 000 and 60 000 are refused while 45 000 passes: more
    // than the minimum is allowed, up to the ceiling.
    if (m.reserve_legale < p.reserve_legale)
      _refus_champ("reserve_legale",
                   fmt::format("La réserve légale doit recevoir au moins {} : 10 % du bénéfice "
                               "diminué des pertes antérieures, jusqu'au cinquième du capital.",
                               _francs(p.reserve_legale)));
    if (m.reserve_legale > p.plafond_reserve_legale)
      _refus_champ("reserve_legale",
                   fmt::format("La réserve légale ne peut dépasser le cinquième du capital : {} "
                               "au plus cette année. Portez le surplus en autres réserves.",
                               _francs(p.plafond_reserve_legale)));
  }
  // The report is signed: a loss of 200 needs a report of -200, the other three being 0.
  const int64_t reparti = m.reserve_legale + m.autres_reserves + m.dividendes + m.report;
  if (reparti != p.resultat)
    _refus_champ("report",
                 fmt::format("L'affectation ne correspond pas au résultat : {} répartis pour un "
                             "résultat de {} (écart {}).",
                             _francs(reparti), _francs(p.resultat), _francs(reparti - p.resultat)));
  // The total alone would let this through: for a profit of 500, reserves of 700 and a report of
  // -200 do add up.
  if (p.resultat > 0 && m.report < 0)
    _refus_champ("report",
                 "Le report à nouveau ne peut pas être négatif : les réserves et les dividendes "
                 "dépassent le bénéfice.");
  if (p.resultat > 0 && m.report < p.report_minimum)
    _refus_champ("report",
                 fmt::format("Le report à nouveau doit garder au moins {} pour absorber les "
                             "pertes antérieures : réduisez les réserves ou les dividendes.",
                             _francs(p.report_minimum)));
}

// Expects amounts accepted by _verifier_montants: the entry balances only because the shares add
// up to the result.
std::vector<LigneSaisie> _lignes_affectation(const PropositionAffectation& p, const Montants& m) {
  const auto ligne = [](const char* compte, int64_t debit, int64_t credit, std::string libelle) {
    return LigneSaisie{compte, debit, credit, std::move(libelle), std::nullopt};
  };
  const std::string a_affecter = fmt::format("Résultat {} à affecter", p.exercice.libelle);
  std::vector<LigneSaisie> lignes;
  int64_t imputation = 0;
  if (p.resultat > 0) {
    lignes.push_back(ligne("121", p.resultat, 0, a_affecter));
    lignes.push_back(ligne("111", 0, m.reserve_legale, "Réserve légale"));
    lignes.push_back(ligne("118", 0, m.autres_reserves, "Autres réserves"));
    lignes.push_back(ligne("465", 0, m.dividendes, "Dividendes à payer"));
    lignes.push_back(ligne("121", 0, m.report, "Report à nouveau"));
    // Offsets earlier losses against all retained earnings, old and new, without exceeding either:
    // min(50 000 + 560 000, 200 000) clears 200 000.
    imputation = std::min(p.report_anterieur + m.report, p.pertes_anterieures);
  } else {
    // The credit and the debit on 129 cancel out: the balance does not move, but the loss passes
    // from result to be allocated to retained earnings.
    lignes.push_back(ligne("129", 0, -p.resultat, a_affecter));
    lignes.push_back(ligne("129", -p.resultat, 0, "Report à nouveau"));
    // The result is negative, so subtracting it adds this year's loss: earlier losses of 100 and a
    // loss of 200 make 300, of which retained earnings of 250 cover 250.
    imputation = std::min(p.report_anterieur, p.pertes_anterieures - p.resultat);
  }
  if (imputation > 0) {
    lignes.push_back(ligne("121", imputation, 0, "Pertes antérieures imputées sur le report"));
    lignes.push_back(ligne("129", 0, imputation, "Pertes antérieures imputées sur le report"));
  }
  // Shares left at 0 are dropped last, so a year without dividends has no line on 465.
  std::erase_if(lignes, [](const LigneSaisie& l) { return l.debit == 0 && l.credit == 0; });
  return lignes;
}

}  // namespace

// Empty when no year is closed, its carry-forward is not found or its result is zero. A result
// already allocated is still returned, with the ecriture_ fields filled in; _affecter relies on
// them to refuse a second allocation.
std::optional<PropositionAffectation> proposition_affectation(core::db::Connexion& con) {
  const auto ferme = _dernier_cloture(con);
  if (!ferme) return std::nullopt;
  const auto report = _report_du_resultat(con, *ferme);
  if (!report) return std::nullopt;
  PropositionAffectation p;
  p.exercice = *ferme;
  // Taken from the entry itself rather than worked out from dates, so it is the year that really
  // holds the carry-forward.
  p.suivant = *lire_exercice(con, (*report)["exercice_id"].get<int64_t>());
  _soldes_d_ouverture(con, *report, p);
  if (p.resultat == 0) return std::nullopt;
  _proposer(p);
  if (auto e = con.ligne(
          "SELECT id, piece, date, statut FROM ecriture WHERE exercice_id = ? AND journal_code = "
          "'OD' AND libelle = ? ORDER BY id LIMIT 1",
          {p.suivant.id, _libelle_affectation(p.exercice)})) {
    p.ecriture_id = (*e)["id"].get<int64_t>();
    p.ecriture_piece = (*e)["piece"].get<std::string>();
    p.ecriture_date = (*e)["date"].get<std::string>();
    p.ecriture_statut = (*e)["statut"].get<std::string>();
  }
  return p;
}

namespace {

int64_t _affecter(core::db::Connexion& con, const SaisieAffectation& saisie) {
  // Computed again at the time of posting, so the amounts are checked against the current books
  // and not against what the form displayed earlier.
  const auto p = proposition_affectation(con);
  if (!p)
    _refus_champ("",
                 "Aucun résultat à affecter : clôturez d'abord un exercice dont le résultat "
                 "n'est pas nul.");
  if (p->ecriture_id)
    _refus_champ("",
                 fmt::format("Le résultat de « {} » est déjà affecté : écriture {} du {}{}.",
                             p->exercice.libelle, p->ecriture_piece, u::fmt_date(p->ecriture_date),
                             p->ecriture_statut == "brouillard"
                                 ? " (brouillard : supprimez-la pour reprendre l'affectation)"
                                 : ", validée"));
  const std::string date = _date_decision(saisie, p->suivant);
  const Montants m{_montant(saisie.reserve_legale, "reserve_legale"),
                   _montant(saisie.autres_reserves, "autres_reserves"),
                   _montant(saisie.dividendes, "dividendes"),
                   _montant(saisie.report, "report", true)};
  _verifier_montants(*p, m);
  try {
    return creer_ecriture(con, p->suivant, "OD", date, "", _libelle_affectation(p->exercice),
                          _lignes_affectation(*p, m));
  } catch (const core::ErreurValidation& e) {
    // Rules broken while creating the entry come back as an error tied to no field, like the other
    // general refusals here.
    _refus_champ("", e.what());
  }
}

}  // namespace

int64_t affecter_resultat(core::db::Connexion& con, const SaisieAffectation& saisie) {
  // Read under the write lock: a second allocation sent at the same time waits for this one
  // and then finds it.
  con.commencer();
  try {
    return _affecter(con, saisie);
  } catch (...) {
    // Reached even for a simple typing error, so the write lock is released before the error goes
    // up to the caller.
    con.rollback();
    throw;
  }
}

}  // namespace services::rirudu
