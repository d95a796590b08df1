/*
 * Builds the monthly board by opening the company files one after another and filling one line for
 * each. echeancier owns the loop and captures errors, examiner runs the queries on one connection,
 * and to_json writes a finished line as either its error or its figures. Entry counts are limited
 * to the chosen fiscal year, whereas payslip counts follow the calendar month alone.
 */
#include "services/cabinet.hpp"

#include <algorithm>
#include <exception>

#include "core/utils.hpp"
#include "services/declarations.hpp"

namespace services::cabinet {

namespace {

using core::db::Connexion;

constexpr std::string_view SANS_EXERCICE = "aucun exercice ouvert";

int64_t compter(Connexion& con, std::string_view sql, const core::db::Params& params) {
  return con.valeur(sql, params).get<int64_t>();
}

// Fills `l` from the file's latest open fiscal year, or sets its error.
void examiner(Connexion& con, int annee, int mois, LigneEcheancier& l) {
  // When two open years start on the same date, the higher id wins, so the choice does not depend
  // on row order.
  const auto ex = con.ligne(
      "SELECT id FROM exercice WHERE statut = 'ouvert' ORDER BY date_debut DESC, id DESC LIMIT 1");
  if (!ex) {
    l.erreur = std::string(SANS_EXERCICE);
    return;
  }
  // The row was just read: the fiscal year exists.
  const auto exercice = rirudu::lire_exercice(con, (*ex)["id"].get<int64_t>()).value();
  const int64_t exid = exercice.id;
  l.tva = rirudu::declaration_tva(con, exid, annee, mois);
  // The label the VAT centralisation gives its entry (it holds no "%", "_" or "\\"); LIKE
  // ignores the case of ASCII letters.
  const std::string motif = "Centralisation TVA — " + core::utils::mois_label(annee, mois);
  // The trailing "%" accepts any text after the label, and the status is not tested, so a draft
  // centralisation counts too.
  l.centralisee =
      compter(con, "SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND libelle LIKE ?",
              {exid, motif + "%"}) > 0;
  l.brouillards = compter(
      con, "SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard'", {exid});
  l.employes = compter(con, "SELECT COUNT(*) FROM employe WHERE actif = 1", {});
  // COUNT(ecriture_id) skips nulls: 12 payslips of which 9 have an entry give 12 and 9, leaving 3
  // unposted. An aggregate without GROUP BY returns one row even for an empty month.
  const auto b = *con.ligne(
      "SELECT COUNT(*) AS bulletins, COUNT(ecriture_id) AS comptabilises FROM bulletin"
      " WHERE annee = ? AND mois = ?",
      {annee, mois});
  l.bulletins = b["bulletins"].get<int64_t>();
  l.paie_comptabilisee = b["comptabilises"].get<int64_t>() > 0;
  l.non_comptabilises = l.bulletins - b["comptabilises"].get<int64_t>();
  // Subtracting payslips from active employees would go wrong when a payslip belongs to someone no
  // longer active: 10 active and 10 payslips, one of them a leaver's, must give 1, not 0.
  l.sans_bulletin = compter(con,
                            "SELECT COUNT(*) FROM employe e WHERE actif = 1 AND NOT EXISTS "
                            "(SELECT 1 FROM bulletin b WHERE b.employe_id = e.id AND b.annee = ? "
                            "AND b.mois = ?)",
                            {annee, mois});
  l.echeance_tva = declarations::_echeance(annee, mois);
  // Needs l.bulletins, set above: for January, 19 payslips give 15 April and 20 give 15 February.
  l.echeance_cnps = declarations::echeance_cnps(annee, mois, l.bulletins);
  l.echeance_its = declarations::_echeance(annee, mois);
  const auto k = rirudu::kpis(con, exercice);
  l.tresorerie = k.tresorerie;
  l.resultat = k.resultat;
  // ISO dates sort as text in calendar order; on the last day itself the year is not yet past.
  l.exercice_depasse = exercice.date_fin < core::utils::iso(core::utils::aujourdhui());
  l.exercice = exercice;
}

}  // namespace

void to_json(nlohmann::json& j, const LigneEcheancier& l) {
  j = {{"dossier", l.dossier}};
  // Returning here protects the dereference of `exercice` below: a line without an error must hold
  // a fiscal year, which examiner assigns as its last step.
  if (l.erreur) {
    j["erreur"] = *l.erreur;
    return;
  }
  j.update({{"exercice", *l.exercice},
            {"tva", l.tva},
            {"centralisee", l.centralisee},
            {"brouillards", l.brouillards},
            {"employes", l.employes},
            {"bulletins", l.bulletins},
            {"paie_comptabilisee", l.paie_comptabilisee},
            {"sans_bulletin", l.sans_bulletin},
            {"non_comptabilises", l.non_comptabilises},
            {"echeance_tva", l.echeance_tva},
            {"echeance_cnps", l.echeance_cnps},
            {"echeance_its", l.echeance_its},
            {"tresorerie", l.tresorerie},
            {"resultat", l.resultat},
            {"exercice_depasse", l.exercice_depasse}});
}

std::vector<LigneEcheancier> echeancier(int annee, int mois,
                                        const std::optional<std::vector<std::string>>& autorises) {
  std::vector<LigneEcheancier> lignes;
  for (auto& entree : core::db::lister_dossiers({}, autorises, false)) {
    LigneEcheancier l;
    l.dossier = entree;
    try {
      Connexion con = core::db::get_db(entree.fichier);
      examiner(con, annee, mois, l);
    } catch (const std::exception& e) {
      // examiner may have filled some fields before throwing, so the line starts afresh and keeps
      // only the file and the message.
      l = LigneEcheancier{};
      l.dossier = entree;
      l.erreur = e.what();
    }
    lignes.push_back(std::move(l));
  }
  return lignes;
}

}  // namespace services::cabinet
