// Fiscal years: creation by hand, the year-end closing with its carry-forward entry, and the
// year that precedes another.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

namespace u = core::utils;

[[noreturn]] void _refus(const std::string& message) { throw core::ErreurValidation(message); }

std::string _sans_blancs(std::string_view s) {
  const auto blanc = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blanc(s.front())) s.remove_prefix(1);
  while (!s.empty() && blanc(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Exercice _exercice(const core::db::Rangee& r) {
  return Exercice{r["id"].get<int64_t>(), r["libelle"].get<std::string>(),
                  r["date_debut"].get<std::string>(), r["date_fin"].get<std::string>(),
                  r["statut"].is_string() ? r["statut"].get<std::string>() : ""};
}

// First and last day of the year that follows a year ending on `date_fin`.
std::pair<u::Date, u::Date> _annee_suivante(std::string_view date_fin) {
  const auto fin = u::lire_date(date_fin);
  if (!fin) _refus(fmt::format("Date de fin d'exercice invalide : {}.", date_fin));
  const u::Date debut = u::ajouter_jours(*fin, 1);
  if (fin->mois == 12 && fin->jour == 31) return {debut, u::Date{debut.annee, 12, 31}};
  const u::Date nouvelle_fin{fin->annee + 1, fin->mois, fin->jour};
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
  con.parcourir(
      "SELECT l.compte, l.tiers_id, SUM(l.debit) - SUM(l.credit) AS solde"
      " FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ? AND substr(l.compte, 1, 1) IN ('1', '2', '3', '4', '5')"
      " GROUP BY l.compte, l.tiers_id HAVING solde <> 0"
      " ORDER BY l.compte, l.tiers_id",
      {exercice.id}, [&](const core::db::Curseur& c) {
        LigneSaisie l;
        l.compte = c.texte(0);
        if (!c.nul(1)) l.tiers_id = c.entier(1);
        l.libelle = "À-nouveaux";
        const int64_t solde = c.entier(2);
        if (solde > 0)
          l.debit = solde;
        else
          l.credit = -solde;
        lignes.push_back(std::move(l));
      });
  const int64_t resultat = resultat_net(con, exercice.id);
  const std::string libelle = "Résultat " + exercice.libelle;
  if (resultat > 0) lignes.push_back(LigneSaisie{"121", 0, resultat, libelle, std::nullopt});
  if (resultat < 0) lignes.push_back(LigneSaisie{"129", -resultat, 0, libelle, std::nullopt});
  return lignes;
}

}  // namespace

int64_t creer_exercice(core::db::Connexion& con, std::string_view libelle,
                       std::string_view date_debut, std::string_view date_fin) {
  if (!u::lire_date(date_debut) || !u::lire_date(date_fin))
    _refus("Dates invalides : saisissez le premier et le dernier jour de l'exercice.");
  if (date_fin <= date_debut) _refus("La date de fin doit être après la date de début.");
  con.executer("INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, ?)",
               {_sans_blancs(libelle), date_debut, date_fin, "ouvert"});
  const int64_t id = con.dernier_id();
  con.commit();
  return id;
}

int64_t cloturer_exercice(core::db::Connexion& con, const Exercice& exercice) {
  try {
    // Closing the year is the first write: it takes the write lock, so a second closing of the
    // same year waits for this one and then finds the year closed.
    if (con.executer("UPDATE exercice SET statut = 'cloture' WHERE id = ? AND statut = 'ouvert'",
                     {exercice.id}) == 0)
      _refus("Exercice introuvable ou déjà clôturé.");
    const Exercice ferme = *lire_exercice(con, exercice.id);

    const int64_t brouillards =
        con.valeur("SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard'",
                   {ferme.id})
            .get<int64_t>();
    if (brouillards > 0)
      _refus(
          fmt::format("{} écriture(s) encore en brouillard : validez-les ou supprimez-les "
                      "avant de clôturer.",
                      brouillards));

    const std::vector<LigneSaisie> lignes = _a_nouveaux(con, ferme);
    const auto [debut, fin] = _annee_suivante(ferme.date_fin);

    Exercice suivant;
    suivant.libelle = fmt::format("Exercice {}", debut.annee);
    suivant.date_debut = u::iso(debut);
    suivant.date_fin = u::iso(fin);
    suivant.statut = "ouvert";
    con.executer("INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, ?)",
                 {suivant.libelle, suivant.date_debut, suivant.date_fin, suivant.statut});
    suivant.id = con.dernier_id();

    if (!lignes.empty()) {
      // Posted without its commit: the closed status, the new year, the entry and its
      // validation are committed together, or none of them.
      const int64_t an =
          _poser_ecriture(con, suivant, "AN", suivant.date_debut, "",
                          "À-nouveaux au " + u::fmt_date(suivant.date_debut), lignes);
      valider_ecriture(con, an);
    }
    core::db::journaliser(con, "cloture_exercice", ferme.libelle);
    con.commit();
    return suivant.id;
  } catch (...) {
    con.rollback();
    throw;
  }
}

std::optional<Exercice> exercice_precedent(core::db::Connexion& con, const Exercice& exercice) {
  auto r = con.ligne(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice WHERE date_fin < ?"
      " ORDER BY date_fin DESC, id DESC LIMIT 1",
      {exercice.date_debut});
  if (!r) return std::nullopt;
  return _exercice(*r);
}

}  // namespace services::rirudu
