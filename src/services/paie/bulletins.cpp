// The payroll month: payslips generated, recalculated and deleted while unposted, the
// payroll book and the posting of the month as one entry.
#include <algorithm>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/paie.hpp"

namespace services::paie {

// Generation, recalculation and posting call this before they open their transaction, so a refusal
// here leaves nothing to roll back. The bounds are inclusive, and 9999 also keeps the year within
// the four digits of the date built in ecriture_paie.
void verifier_mois(int annee, int mois) {
  if (annee < 1 || annee > 9999) throw core::ErreurValidation("Année invalide.");
  if (mois < 1 || mois > 12) throw core::ErreurValidation("Mois invalide.");
}

namespace {

using core::ErreurValidation;
using core::db::Rangee;

// A null or non-numeric column counts as 0, so an incomplete row still adds up; a column absent
// from the query throws through at() instead.
int64_t entier(const Rangee& r, const char* cle) {
  const auto& v = r.at(cle);
  return v.is_number() ? v.get<int64_t>() : 0;
}

// The payslip of one employee for the month, from the records as they are now.
Bulletin calculer(core::db::Connexion& con, const Rangee& employe, const Parametres& p,
                  const Baremes& baremes, int annee, int mois) {
  // Generation and recalculation both come through here, so they price a payslip from the same
  // inputs: the record completed with its covered dependants, and the month's variable items.
  const int64_t id = employe.at("id").get<int64_t>();
  return calcul_bulletin(employe_du_mois(con, employe, annee, mois), p, baremes.tranches,
                         baremes.credits, variables_du_mois(con, id, annee, mois));
}

// Adds one payslip row to the totals.
void ajouter(TotauxPaie& t, const Rangee& r) {
  t.brut += entier(r, "brut");
  t.cnps_sal += entier(r, "cnps_sal");
  t.its += entier(r, "its");
  t.cmu_sal += entier(r, "cmu_sal");
  t.net += entier(r, "net");
  t.cnps_pat += entier(r, "cnps_pat");
  t.cmu_pat += entier(r, "cmu_pat");
  t.fdfp += entier(r, "fdfp");
  t.contrib_emp += entier(r, "contrib_emp");
  // ecriture_paie prints this count in the entry's label and reads 0 as nothing left to post.
  ++t.nb;
}

// The entry balances when brut = net + cnps_sal + cmu_sal + its, because the employer's shares
// stand on both sides. With brut 300000, net 260600, cnps_sal 18900, cmu_sal 500, its 20000,
// cnps_pat 40000, cmu_pat 500 and ce_fdfp 9000, debits and credits both come to 349500.
std::vector<services::rirudu::LigneSaisie> lignes_paie(const TotauxPaie& t) {
  const int64_t ce_fdfp = t.contrib_emp + t.fdfp;
  return {{"661", t.brut, 0, "Salaires bruts", std::nullopt},
          {"6641", t.cnps_pat, 0, "CNPS part patronale", std::nullopt},
          {"6642", t.cmu_pat, 0, "CMU part patronale", std::nullopt},
          {"6413", ce_fdfp, 0, "Contribution employeur + FDFP", std::nullopt},
          {"422", 0, t.net, "Salaires nets à payer", std::nullopt},
          {"431", 0, t.cnps_sal + t.cnps_pat, "CNPS à reverser", std::nullopt},
          {"4333", 0, t.cmu_sal + t.cmu_pat, "CMU à reverser", std::nullopt},
          {"4471", 0, t.its, "ITS retenus à reverser (DGI)", std::nullopt},
          {"4421", 0, ce_fdfp, "CE + FDFP à reverser", std::nullopt}};
}

}  // namespace

// The order must match the column lists of both the INSERT in generer_bulletins and the UPDATE in
// recalculer_bulletins, since values are bound by position. The callers add their own keys at the
// front or at the end.
core::db::Params _valeurs(const Bulletin& b) {
  return {b.brut,
          b.imposable,
          b.cnps_sal,
          b.its,
          b.cmu_sal,
          b.net,
          b.cnps_pat,
          b.cmu_pat,
          b.fdfp,
          b.contrib_emp,
          json_classique(b.detail)};
}

// Creates the payslips still lacking for active employees and returns how many it wrote. Existing
// ones are excluded by the query, so a second run adds only employees who had none. The rates and
// parameters are read first: if they are refused, no transaction has been opened.
int64_t generer_bulletins(core::db::Connexion& con, int annee, int mois) {
  verifier_mois(annee, mois);
  const Baremes baremes = _pack_ou_erreur(con);
  const Parametres p = params(con);
  // Reads and writes in one write transaction, so that two generations never interleave.
  con.commencer();
  int64_t n = 0;
  try {
    for (const auto& e : con.lignes(
             "SELECT * FROM employe e WHERE actif = 1 AND NOT EXISTS (SELECT 1 FROM bulletin b "
             "WHERE b.employe_id = e.id AND b.annee = ? AND b.mois = ?) ORDER BY nom, id",
             {annee, mois})) {
      const int64_t id = e.at("id").get<int64_t>();
      core::db::Params v = _valeurs(calculer(con, e, p, baremes, annee, mois));
      // The three keys go in front because the INSERT names them before the eleven computed
      // columns.
      v.insert(v.begin(), {id, annee, mois});
      con.executer(
          "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal, "
          "net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          v);
      ++n;
    }
  } catch (...) {
    con.rollback();  // an unreadable record leaves no payslip of the month written
    throw;
  }
  con.commit();
  return n;
}

// Reprices existing payslips from the current records and creates none. Without employe_ids the
// whole month is taken; an empty list selects nobody. Inactive employees are included, as the
// query does not look at actif.
Recalcul recalculer_bulletins(core::db::Connexion& con, int annee, int mois,
                              const std::optional<std::vector<int64_t>>& employe_ids) {
  verifier_mois(annee, mois);
  const Baremes baremes = _pack_ou_erreur(con);
  const Parametres p = params(con);
  con.commencer();
  Recalcul r;
  try {
    for (const auto& b :
         con.lignes("SELECT b.id, b.employe_id, b.ecriture_id, e.nom FROM bulletin b "
                    "JOIN employe e ON e.id = b.employe_id WHERE b.annee = ? AND b.mois = ? "
                    "ORDER BY e.nom, b.id",
                    {annee, mois})) {
      const int64_t employe_id = b.at("employe_id").get<int64_t>();
      if (employe_ids &&
          std::find(employe_ids->begin(), employe_ids->end(), employe_id) == employe_ids->end())
        continue;
      // A posted payslip must keep the amounts its entry was built from, so it is left alone and
      // the employee's name is reported. Posted payslips outside the selection were already
      // skipped and are not reported.
      if (!b.at("ecriture_id").is_null()) {
        r.verrouilles.push_back(b.at("nom").is_string() ? b.at("nom").get<std::string>() : "");
        continue;
      }
      // The join above found this employee within the same transaction, so the row can be
      // dereferenced.
      const auto e = con.ligne("SELECT * FROM employe WHERE id = ?", {employe_id});
      core::db::Params v = _valeurs(calculer(con, *e, p, baremes, annee, mois));
      // The payslip id is bound last, to the WHERE of the UPDATE.
      v.emplace_back(b.at("id").get<int64_t>());
      con.executer(
          "UPDATE bulletin SET brut = ?, imposable = ?, cnps_sal = ?, its = ?, cmu_sal = ?, "
          "net = ?, cnps_pat = ?, cmu_pat = ?, fdfp = ?, contrib_emp = ?, detail = ? WHERE id = ?",
          v);
      ++r.n;
    }
  } catch (...) {
    con.rollback();
    throw;
  }
  con.commit();
  return r;
}

// The totals cover posted and unposted payslips alike, which is why ecriture_paie takes only the
// rows from here and adds up its own totals.
LivrePaie livre_paie(core::db::Connexion& con, int annee, int mois) {
  LivrePaie livre;
  livre.rows = con.lignes(
      "SELECT b.*, e.nom, e.matricule, e.poste FROM bulletin b "
      "JOIN employe e ON e.id = b.employe_id WHERE b.annee = ? AND b.mois = ? "
      "ORDER BY e.nom, b.id",
      {annee, mois});
  for (const auto& r : livre.rows) ajouter(livre.tot, r);
  return livre;
}

int64_t ecriture_paie(core::db::Connexion& con, const services::rirudu::Exercice& exercice,
                      int annee, int mois) {
  verifier_mois(annee, mois);
  // The check and the posting under one write lock: two clerks posting the same month at the
  // same instant give one entry and one refusal.
  con.commencer();
  try {
    const LivrePaie livre = livre_paie(con, annee, mois);
    if (livre.rows.empty()) {
      throw ErreurValidation("Aucun bulletin sur ce mois : générez d'abord les bulletins.");
    }
    // Only the payslips not posted yet: a month already posted gets a complement entry.
    TotauxPaie t;
    std::optional<int64_t> premiere;
    for (const auto& r : livre.rows) {
      // With 12 payslips of which 10 are posted, t ends up holding the 2 others, and premiere the
      // entry of the first posted one in name order.
      if (!r.at("ecriture_id").is_null()) {
        if (!premiere) premiere = r.at("ecriture_id").get<int64_t>();
        continue;
      }
      ajouter(t, r);
    }
    // Rows exist but none was added, so each of them is posted and premiere is set.
    if (t.nb == 0) {
      throw ErreurValidation(
          fmt::format("La paie de ce mois est déjà comptabilisée (écriture n°{}). Aucun bulletin "
                      "non comptabilisé.",
                      *premiere));
    }
    // The entry is dated the last day of the month, for example 2024-02-29 for February 2024.
    const std::string date =
        fmt::format("{:04d}-{:02d}-{:02d}", annee, mois, core::utils::jours_dans_mois(annee, mois));
    // ecriture_de_paie recognises payroll entries by the "Paie — " prefix, so the two texts must
    // change together. The complement mark goes at the end to leave that prefix intact.
    std::string libelle =
        fmt::format("Paie — {} ({} salarié(s))", core::utils::mois_label(annee, mois), t.nb);
    if (premiere) libelle += " — complément";
    const int64_t id =
        services::rirudu::_poser_ecriture(con, exercice, "OD", date, "", libelle, lignes_paie(t));
    // The IS NULL condition picks the payslips just totalled and keeps earlier ones tied to their
    // own entry.
    con.executer(
        "UPDATE bulletin SET ecriture_id = ? WHERE annee = ? AND mois = ? AND ecriture_id IS NULL",
        {id, annee, mois});
    con.commit();
    return id;
  } catch (...) {
    con.rollback();
    throw;
  }
}

// False means either that the id is unknown or that the payslip is posted; the condition inside
// the DELETE settles both in one statement.
bool supprimer_bulletin(core::db::Connexion& con, int64_t id) {
  return con.executer("DELETE FROM bulletin WHERE id = ? AND ecriture_id IS NULL", {id}) > 0;
}

}  // namespace services::paie
