// The monthly VAT return, read from the ledger, and the entry that centralises it.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

bool est_collectee(std::string_view compte) { return compte.starts_with("443"); }
bool est_deductible(std::string_view compte) { return compte.starts_with("445"); }
bool est_due(std::string_view compte) { return compte.starts_with("4441"); }
bool est_credit(std::string_view compte) { return compte.starts_with("4449"); }

// The zero padding makes text order follow calendar order, which the `mois_ligne < cle` test in
// declaration relies on: "2026-09" sorts before "2026-10", whereas an unpadded "2026-9" would sort
// after it.
std::string cle_mois(int annee, int mois) { return fmt::format("{:04d}-{:02d}", annee, mois); }

// The VAT lines of a fiscal year (443, 445, 4441, 4449 and their sub-accounts) up to a date,
// summed by month, account, opening entry or not, and centralisation entry, with the year's
// centralisation entries: what every return of the year is computed from.
class LivreTva {
 public:
  // Both reads happen here and the other methods work from the two maps, so one book can serve
  // several returns. `date_max` bounds both reads as text; an empty one lifts the bound.
  LivreTva(core::db::Connexion& con, int64_t exercice_id, std::string_view date_max) {
    const std::string prefixe(PREFIXE_CENTRALISATION_TVA);
    con.parcourir(
        "SELECT id, piece, date, statut, libelle FROM ecriture"
        " WHERE exercice_id = ?1 AND journal_code = 'OD' AND substr(libelle, 1, length(?2)) = ?2"
        " AND (?3 = '' OR date <= ?3) ORDER BY id",
        {exercice_id, prefixe, date_max}, [&](const core::db::Curseur& c) {
          const std::string date(c.texte(2));
          // The month comes from the entry's date and the label from the entry itself, so an entry
          // dated in one month but labelled for another is filed under a pair that
          // centralisations() does not look up.
          auto& liste = centralisations_[{date.substr(0, 7), std::string(c.texte(4))}];
          liste.push_back({c.entier(0), std::string(c.texte(1)), date, std::string(c.texte(3))});
        });
    // The CASE repeats the test of the first read, so its ids match those in `centralisations_`,
    // and 0 marks any other entry. In the last bound, ':' is the character after '9': the range
    // takes 4449 and sub-accounts such as 44491.
    con.parcourir(
        "SELECT substr(e.date, 1, 7), l.compte, c.intitule, e.journal_code = 'AN',"
        " CASE WHEN e.journal_code = 'OD' AND substr(e.libelle, 1, length(?2)) = ?2"
        " THEN e.id ELSE 0 END, l.debit, l.credit"
        " FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id"
        " JOIN compte AS c ON c.numero = l.compte"
        " WHERE e.exercice_id = ?1 AND (?3 = '' OR e.date <= ?3)"
        " AND ((l.compte >= '443' AND l.compte < '444')"
        " OR (l.compte >= '445' AND l.compte < '446')"
        " OR (l.compte >= '4441' AND l.compte < '4442')"
        " OR (l.compte >= '4449' AND l.compte < '444:'))",
        {exercice_id, prefixe, date_max}, [&](const core::db::Curseur& c) {
          auto& m = totaux_[{std::string(c.texte(0)), std::string(c.texte(1)), c.entier(3) != 0,
                             c.entier(4)}];
          if (m.intitule.empty()) m.intitule = c.texte(2);
          m.debit = somme_saturee(m.debit, c.entier(5));
          m.credit = somme_saturee(m.credit, c.entier(6));
        });
  }

  // Computes one month's return from the totals. It filters by month itself, so a book read up to
  // a later date gives the same figures.
  DeclarationTva declaration(int annee, int mois) const {
    DeclarationTva d;
    d.annee = annee;
    d.mois = mois;
    const std::string cle = cle_mois(annee, mois);
    d.centralisations = centralisations(annee, mois);
    const std::set<int64_t> ids = identifiants(d.centralisations);
    int64_t solde_credit = 0;
    for (const auto& [k, m] : totaux_) {
      const auto& [mois_ligne, compte, ouverture, ecriture] = k;
      // The credit brought forward is the 4449 balance before the month, plus the month's own
      // opening entry. The month's other 4449 lines stay out, since the credit its centralisation
      // posts would otherwise count as brought forward.
      if (est_credit(compte) && (mois_ligne < cle || (mois_ligne == cle && ouverture)))
        solde_credit = somme_saturee(solde_credit, difference_saturee(m.debit, m.credit));
      // The month's own centralisation entries empty the 443 and 445 accounts; skipping them keeps
      // the return unchanged once it has been posted.
      if (mois_ligne != cle || ids.count(ecriture)) continue;
      if (est_collectee(compte)) ajouter(d.collectee_detail, compte, m);
      if (est_deductible(compte)) ajouter(d.deductible_detail, compte, m);
    }
    d.collectee = somme_prefixes(d.collectee_detail, {"443"}, "credit");
    d.deductible = somme_prefixes(d.deductible_detail, {"445"}, "debit");
    d.credit_reporte = std::max<int64_t>(solde_credit, 0);
    // With 1000 collected, 700 deductible and 400 brought forward, net is -100: nothing is due and
    // 100 is carried on. With 200 brought forward, net is 100 and that is due.
    const int64_t net =
        difference_saturee(difference_saturee(d.collectee, d.deductible), d.credit_reporte);
    d.tva_due = net > 0 ? net : 0;
    d.credit_tva = net < 0 ? difference_saturee(0, net) : 0;
    // Must come last: reste() reads the centralisations, the amount due and both credits already
    // set in `d`.
    d.a_centraliser = !reste(d).empty();
    return d;
  }

  // What the centralisation of the return `d` posts: each 443 and 445 account of the month
  // (its centralisation entries included) brought to zero, then 4441 and 4449 brought to what
  // the return asks less what the month's centralisation entries already posted on them.
  std::vector<LigneSaisie> reste(const DeclarationTva& d) const {
    const std::string cle = cle_mois(d.annee, d.mois);
    const std::set<int64_t> ids = identifiants(d.centralisations);
    Mouvements soldes;
    int64_t due_passee = 0, credit_passe = 0;  // credit on 4441, debit on 4449
    for (const auto& [k, m] : totaux_) {
      const auto& [mois_ligne, compte, ouverture, ecriture] = k;
      if (mois_ligne != cle) continue;
      // Centralisation entries count here, so an account already brought to zero gives no line. If
      // 443 was credited 1000, cleared by a debit of 1000, then credited 50 more, just the 50 is
      // left to post.
      if (est_collectee(compte) || est_deductible(compte)) ajouter(soldes, compte, m);
      // On 4441 and 4449, what counts is what centralisation posted. A payment of the VAT due also
      // moves 4441, and counting it would have the same VAT posted again.
      if (!ids.count(ecriture)) continue;
      if (est_due(compte))
        due_passee = somme_saturee(due_passee, difference_saturee(m.credit, m.debit));
      if (est_credit(compte))
        credit_passe = somme_saturee(credit_passe, difference_saturee(m.debit, m.credit));
    }
    std::vector<LigneSaisie> lignes;
    for (const auto& [compte, m] : soldes) {
      // A debit balance is cleared by a credit line and a credit balance by a debit line, with the
      // amount written as positive in either case.
      const int64_t solde = difference_saturee(m.debit, m.credit);
      if (solde == 0) continue;
      const char* libelle =
          est_collectee(compte) ? "Centralisation TVA facturée" : "Centralisation TVA récupérable";
      if (solde > 0)
        lignes.push_back({compte, 0, solde, libelle, {}});
      else
        lignes.push_back({compte, difference_saturee(0, solde), 0, libelle, {}});
    }
    // The difference can go either way after a late change: with 250 already posted, a due amount
    // of 300 credits 50 more, while one of 200 debits 50 back.
    const int64_t due = difference_saturee(d.tva_due, due_passee);
    if (due > 0) lignes.push_back({"4441", 0, due, "TVA due (à décaisser DGI)", {}});
    if (due < 0)
      lignes.push_back({"4441", difference_saturee(0, due), 0, "TVA due (à décaisser DGI)", {}});
    // Moves 4449 from the credit brought forward to the new one. With 1000 collected, 700
    // deductible and 400 brought forward, the new credit is 100, so 4449 is credited 300; with 445
    // credited 700, that balances the 1000 debited on 443.
    const int64_t credit =
        difference_saturee(difference_saturee(d.credit_tva, d.credit_reporte), credit_passe);
    if (credit > 0) lignes.push_back({"4449", credit, 0, "Crédit de TVA à reporter", {}});
    if (credit < 0)
      lignes.push_back(
          {"4449", 0, difference_saturee(0, credit), "Imputation du crédit de TVA reporté", {}});
    return lignes;
  }

  // The year's own VAT: the lines outside the opening entry and every centralisation entry.
  TvaExercice exercice() const {
    Mouvements propres;
    for (const auto& [k, m] : totaux_) {
      const auto& [mois_ligne, compte, ouverture, ecriture] = k;
      // Any centralisation entry is left out here, whatever month its label names, because its
      // lines would cancel the very VAT being summed.
      if (!ouverture && ecriture == 0) ajouter(propres, compte, m);
    }
    return {somme_prefixes(propres, {"443"}, "credit"), somme_prefixes(propres, {"445"}, "debit")};
  }

 private:
  // Merges totals whose keys differ by month, opening flag or entry id into one line per account.
  static void ajouter(Mouvements& mvts, const std::string& compte, const Mouvement& m) {
    auto& total = mvts[compte];
    total.intitule = m.intitule;
    total.debit = somme_saturee(total.debit, m.debit);
    total.credit = somme_saturee(total.credit, m.credit);
  }

  static std::set<int64_t> identifiants(const std::vector<CentralisationTva>& liste) {
    std::set<int64_t> ids;
    for (const auto& c : liste) ids.insert(c.id);
    return ids;
  }

  // An entry belongs to the month when both its date and its label say so; the result keeps the id
  // order of the read.
  std::vector<CentralisationTva> centralisations(int annee, int mois) const {
    auto it =
        centralisations_.find({cle_mois(annee, mois), libelle_centralisation_tva(annee, mois)});
    if (it == centralisations_.end()) return {};
    std::vector<CentralisationTva> liste;
    // Dated within the month: from day 01 to day 31 as texts, as the month's movements.
    for (const auto& c : it->second)
      if (c.date.size() == 10 && c.date.substr(8) >= "01" && c.date.substr(8) <= "31")
        liste.push_back(c);
    return liste;
  }

  // (month "AAAA-MM", account, opening entry, id of a centralisation entry or 0) -> totals.
  std::map<std::tuple<std::string, std::string, bool, int64_t>, Mouvement> totaux_;
  // (month "AAAA-MM" of its date, label) -> the centralisation entries.
  std::map<std::pair<std::string, std::string>, std::vector<CentralisationTva>> centralisations_;
};

// Serves as a text bound, not as a real date: "2026-02-28" sorts before "2026-02-31", so one
// suffix suits months of any length.
std::string fin_mois(int annee, int mois) { return cle_mois(annee, mois) + "-31"; }

}  // namespace

// The label is also the key by which a month's entries are found again. If its wording changed,
// entries already posted would no longer be recognised as that month's centralisation.
std::string libelle_centralisation_tva(int annee, int mois) {
  return std::string(PREFIXE_CENTRALISATION_TVA) + core::utils::mois_label(annee, mois);
}

DeclarationTva declaration_tva(core::db::Connexion& con, int64_t exercice_id, int annee, int mois) {
  // A month out of range gives a return holding just the year and month, without reading the
  // ledger.
  if (mois < 1 || mois > 12) {
    DeclarationTva vide;
    vide.annee = annee;
    vide.mois = mois;
    return vide;
  }
  // The read starts with the fiscal year, not the month, because the credit brought forward
  // depends on the earlier months.
  return LivreTva(con, exercice_id, fin_mois(annee, mois)).declaration(annee, mois);
}

std::vector<DeclarationTva> declarations_tva(core::db::Connexion& con, const Exercice& exercice) {
  std::vector<DeclarationTva> liste;
  const auto debut = core::utils::lire_date(exercice.date_debut);
  const auto fin = core::utils::lire_date(exercice.date_fin);
  if (!debut || !fin) return liste;
  // A single read serves the whole list of months.
  const LivreTva livre(con, exercice.id, exercice.date_fin);
  // Walks month by month across a change of calendar year: from October 2025 to September 2026
  // gives twelve returns.
  for (int a = debut->annee, m = debut->mois;
       a < fin->annee || (a == fin->annee && m <= fin->mois);) {
    liste.push_back(livre.declaration(a, m));
    if (++m > 12) {
      m = 1;
      ++a;
    }
  }
  return liste;
}

int64_t centraliser_tva(core::db::Connexion& con, const Exercice& exercice, int annee, int mois) {
  if (mois < 1 || mois > 12) throw core::ErreurValidation("Mois invalide.");
  const LivreTva livre(con, exercice.id, fin_mois(annee, mois));
  // Posts what is still missing, so a second call adds a complement for later movements, or throws
  // below when nothing is left to post.
  const std::vector<LigneSaisie> lignes = livre.reste(livre.declaration(annee, mois));
  if (lignes.empty()) throw core::ErreurValidation("Aucun mouvement de TVA sur ce mois.");
  // The entry needs the real last day, unlike the read bound; dated inside the month and bearing
  // its label, it is found by the next return.
  const core::utils::Date dernier_jour{annee, mois, core::utils::jours_dans_mois(annee, mois)};
  return creer_ecriture(con, exercice, "OD", core::utils::iso(dernier_jour), "",
                        libelle_centralisation_tva(annee, mois), lignes);
}

TvaExercice tva_exercice(core::db::Connexion& con, int64_t exercice_id) {
  return LivreTva(con, exercice_id, "").exercice();
}

}  // namespace services::rirudu
