// The month's variable items entered by hand, the helpers that price them with the HR
// bridge's rules, and the payslips set free when their payroll entry is deleted.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/erreurs.hpp"
#include "services/paie.hpp"
#include "services/pont_rh.hpp"

namespace services::paie {

namespace {

using core::db::Rangee;

// Unlike entier in bulletins.cpp, a missing column also gives 0 here instead of throwing.
int64_t entier_de(const Rangee& r, const char* cle) {
  const auto it = r.find(cle);
  return it != r.end() && it->is_number() ? it->get<int64_t>() : 0;
}

std::string texte_de(const Rangee& r, const char* cle) {
  const auto it = r.find(cle);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Same bounds as verifier_mois, but the error carries the name of the field at fault.
void verifier_periode(int annee, int mois) {
  if (annee < 1 || annee > 9999) throw ErreurChamp("annee", "Année invalide : de 1 à 9999.");
  if (mois < 1 || mois > 12) throw ErreurChamp("mois", "Mois invalide : de 1 à 12.");
}

Rangee employe_ou_erreur(core::db::Connexion& con, int64_t employe_id) {
  auto e = con.ligne("SELECT * FROM employe WHERE id = ?", {employe_id});
  if (!e) throw ErreurChamp("employe_id", "Salarié inconnu : choisissez-le dans la liste.");
  return std::move(*e);
}

// The sign matters: a negative item lowers the pay, so only 0 and amounts beyond MONTANT_MAX in
// either direction are refused.
void verifier_montant(int64_t montant) {
  if (montant == 0) throw ErreurChamp("montant", "Indiquez un montant différent de 0.");
  if (montant > MONTANT_MAX || montant < -MONTANT_MAX)
    throw ErreurChamp("montant",
                      fmt::format("Montant hors limites : {}\u00A0F au plus, en plus ou en moins.",
                                  core::utils::fmt_montant(MONTANT_MAX)));
}

// A label made only of blanks is refused like an empty one. Length is counted in characters, and
// imposable must be exactly 0 or 1.
void verifier_fiche(const FicheVariable& f) {
  if (f.libelle.find_first_not_of(" \t\r\n") == std::string::npos)
    throw ErreurChamp("libelle", "Indiquez le libellé de l'élément.");
  if (core::utils::decoder_utf8(f.libelle).size() > LONGUEUR_MAX_CHAMP)
    throw ErreurChamp(
        "libelle", fmt::format("Libellé trop long : {} caractères au plus.", LONGUEUR_MAX_CHAMP));
  verifier_montant(f.montant);
  if (f.imposable != 0 && f.imposable != 1)
    throw ErreurChamp("imposable", "Indiquez si l'élément est imposable.");
}

// Refused when the employee's payslip of the month is posted.
void verifier_non_comptabilise(core::db::Connexion& con, const Rangee& employe, int annee,
                               int mois) {
  const auto b =
      con.ligne("SELECT ecriture_id FROM bulletin WHERE employe_id = ? AND annee = ? AND mois = ?",
                {employe.at("id").get<int64_t>(), annee, mois});
  // No payslip yet, or one not posted, lets the change through. Once posted, the items must stay
  // as they were, since the entry was built from amounts that included them.
  if (b && !(*b)["ecriture_id"].is_null())
    throw ErreurChamp("",
                      fmt::format("Le bulletin de {} de {} est comptabilisé : ses éléments "
                                  "variables ne peuvent plus changer.",
                                  core::utils::mois_label(annee, mois), texte_de(employe, "nom")));
}

// An unlisted code is stored as "autre" rather than refused.
std::string code_admis(const std::string& code) {
  const auto& codes = CODES_VARIABLES();
  return std::find(codes.begin(), codes.end(), code) != codes.end() ? code : "autre";
}

MoisVariable mois_de(const Rangee& v) {
  return {v.at("employe_id").get<int64_t>(), v.at("annee").get<int>(), v.at("mois").get<int>()};
}

// Shared gate for changing and deleting an item: it must exist, its employee too, and the payslip
// of the item's own month must not be posted. The month comes from the stored row, not from the
// caller.
Rangee variable_modifiable(core::db::Connexion& con, int64_t id) {
  auto v = lire_variable(con, id);
  if (!v) throw ErreurChamp("", "Élément variable introuvable.");
  const MoisVariable m = mois_de(*v);
  verifier_non_comptabilise(con, employe_ou_erreur(con, m.employe_id), m.annee, m.mois);
  return std::move(*v);
}

FicheVariable depuis(pont_rh::Element e) {
  return {std::move(e.code), std::move(e.libelle), e.montant, e.imposable};
}

}  // namespace

// The list code_admis compares with. It is built on the first call and then shared, so the
// returned reference stays valid.
const std::vector<std::string>& CODES_VARIABLES() {
  static const std::vector<std::string> codes = {"heures_supp", "absence",         "prorata",
                                                 "prime",       "avantage_nature", "autre"};
  return codes;
}

// Every check, on the period, the employee, each item and the posting state, comes before the
// first INSERT, so a refused item leaves none of the batch written. Returns the number of items
// added.
int64_t ajouter_variables(core::db::Connexion& con, int64_t employe_id, int annee, int mois,
                          const std::vector<FicheVariable>& items) {
  verifier_periode(annee, mois);
  const Rangee employe = employe_ou_erreur(con, employe_id);
  if (items.empty()) throw ErreurChamp("libelle", "Indiquez au moins un élément.");
  for (size_t i = 0; i < items.size(); ++i) {
    try {
      verifier_fiche(items[i]);
    } catch (const ErreurChamp& err) {
      // The error is thrown again with the item's zero-based position: a fault in the third item
      // is reported with index 2, which lets the caller point at the right line.
      throw ErreurChamp(err.champ(), err.what(), static_cast<int>(i));
    }
  }
  verifier_non_comptabilise(con, employe, annee, mois);
  for (const auto& f : items)
    con.executer(
        "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, imposable, "
        "source) VALUES (?, ?, ?, ?, ?, ?, ?, 'manuel')",
        {employe_id, annee, mois, code_admis(f.code), f.libelle, f.montant, f.imposable});
  return static_cast<int64_t>(items.size());
}

std::optional<Rangee> lire_variable(core::db::Connexion& con, int64_t id) {
  return con.ligne("SELECT * FROM paie_variable WHERE id = ?", {id});
}

// Changes the label, amount and taxable flag; the code, the source and the month stay as recorded.
// The payslip is not repriced here: recalculer_bulletins reads the items again when it runs.
MoisVariable modifier_variable(core::db::Connexion& con, int64_t id, const FicheVariable& f) {
  const Rangee v = variable_modifiable(con, id);
  verifier_fiche(f);
  con.executer("UPDATE paie_variable SET libelle = ?, montant = ?, imposable = ? WHERE id = ?",
               {f.libelle, f.montant, f.imposable, id});
  return mois_de(v);
}

MoisVariable supprimer_variable(core::db::Connexion& con, int64_t id) {
  // The row is read before the DELETE because its month is still needed for the return value.
  const Rangee v = variable_modifiable(con, id);
  con.executer("DELETE FROM paie_variable WHERE id = ?", {id});
  return mois_de(v);
}

// Besides active employees, keeps anyone who already has a payslip or an item in the month, so
// someone deactivated since does not vanish from a month that concerns them.
std::vector<SalarieDuMois> salaries_du_mois(core::db::Connexion& con, int annee, int mois) {
  std::vector<SalarieDuMois> salaries;
  for (auto& e : con.lignes(
           "SELECT * FROM employe e WHERE actif = 1 "
           "OR EXISTS (SELECT 1 FROM bulletin b WHERE b.employe_id = e.id AND b.annee = ? AND "
           "b.mois = ?) OR EXISTS (SELECT 1 FROM paie_variable v WHERE v.employe_id = e.id AND "
           "v.annee = ? AND v.mois = ?) ORDER BY nom, id",
           {annee, mois, annee, mois})) {
    const int64_t id = e.at("id").get<int64_t>();
    SalarieDuMois s;
    s.bulletin = con.ligne(
        "SELECT id, ecriture_id FROM bulletin WHERE employe_id = ? AND annee = ? AND mois = ?",
        {id, annee, mois});
    s.variables = variables_du_mois(con, id, annee, mois);
    // The record is moved last, after its id has served both queries.
    s.employe = std::move(e);
    salaries.push_back(std::move(s));
  }
  return salaries;
}

// Turns the clerk's input into priced items and writes nothing; saving them is the work of
// ajouter_variables. The amounts start from the employee's current record, where a missing salary
// counts as 0.
std::vector<FicheVariable> calculer_aide(core::db::Connexion& con, int64_t employe_id, int annee,
                                         int mois, const Aide& aide) {
  verifier_periode(annee, mois);
  const Rangee e = employe_ou_erreur(con, employe_id);
  const int64_t base = entier_de(e, "salaire_base");
  std::vector<FicheVariable> items;
  if (aide.sorte == "heures_supp") {
    try {
      items.push_back(
          depuis(pont_rh::heures_supplementaires(base, {aide.h15, aide.h50, aide.h75, aide.h100})));
    } catch (const core::ErreurValidation& err) {
      // The bridge's refusal is tied to the hours field so that it can be shown there.
      throw ErreurChamp("heures", err.what());
    }
  } else if (aide.sorte == "absence") {
    if (aide.jours < 1 || aide.jours > 31)
      throw ErreurChamp("jours", "Nombre de jours d'absence invalide : de 1 à 31.");
    // Any category other than "injustifiee" is treated as unpaid leave.
    items.push_back(depuis(pont_rh::absence_non_payee(
        aide.categorie == "injustifiee" ? "injustifiee" : "sans_solde", base, aide.jours)));
  } else if (aide.sorte == "entree" || aide.sorte == "sortie") {
    const auto [premier, dernier] = pont_rh::_bornes(annee, mois);
    const auto date = pont_rh::_d(aide.date);
    // Both bounds belong to the accepted range, so the first and last days can be given.
    if (!date || *date < premier || dernier < *date)
      throw ErreurChamp(
          "date", fmt::format("Indiquez une date de {}.", core::utils::mois_label(annee, mois)));
    const bool entree = aide.sorte == "entree";
    // Only one of the two dates is passed, the entry or the exit, and the other stays empty.
    for (auto& el : pont_rh::prorata(base, entier_de(e, "primes_imposables"),
                                     entier_de(e, "prime_transport"), entree ? date : std::nullopt,
                                     entree ? std::nullopt : date, premier, dernier))
      items.push_back(depuis(std::move(el)));
    // An empty result means there is nothing to prorate, which is reported against the date rather
    // than returned as an empty list.
    if (items.empty()) throw ErreurChamp("date", "Mois complet : aucun prorata à appliquer.");
  } else if (aide.sorte == "prime") {
    verifier_montant(aide.montant);
    // A blank label becomes "Prime", so the item will not be refused later for lacking one.
    const std::string libelle =
        aide.libelle.find_first_not_of(" \t") == std::string::npos ? "Prime" : aide.libelle;
    items.push_back({"prime", libelle, aide.montant, 1});
  } else if (aide.sorte == "avantage_nature") {
    verifier_montant(aide.montant);
    for (auto& el : pont_rh::avantages_nature(aide.montant)) items.push_back(depuis(std::move(el)));
  } else {
    throw ErreurChamp("sorte", "Choisissez le type d'élément à calculer.");
  }
  return items;
}

namespace {

// True when `ecriture_id` is a payroll entry of status `statut` that payslips still name: journal
// "OD" and the label ecriture_paie gives its entries.
bool ecriture_de_paie(core::db::Connexion& con, int64_t ecriture_id, std::string_view statut) {
  const auto e = con.ligne(
      "SELECT e.libelle FROM ecriture e WHERE e.id = ? AND e.statut = ? AND "
      "e.journal_code = 'OD' AND EXISTS (SELECT 1 FROM bulletin b WHERE b.ecriture_id = e.id)",
      {ecriture_id, statut});
  // The prefix must match the label built in ecriture_paie. A complement entry passes too, since
  // its mark is at the end, while a reversal starts with "Contre-passation — " and does not.
  return e && texte_de(*e, "libelle").starts_with("Paie — ");
}

}  // namespace

bool brouillard_de_paie(core::db::Connexion& con, int64_t ecriture_id) {
  return ecriture_de_paie(con, ecriture_id, "brouillard");
}

// Frees the payslips of a draft payroll entry so that they can be recalculated, deleted or posted
// again, and returns how many. It must run while the entry still exists, because the check reads
// it; for any other entry it returns 0 and changes nothing. The entry itself is not deleted here.
int64_t delier_bulletins(core::db::Connexion& con, int64_t ecriture_id) {
  if (!brouillard_de_paie(con, ecriture_id)) return 0;
  // The month is read before the UPDATE, because afterwards no payslip names the entry any more
  // and the journal line could not tell which month was freed.
  const auto mois = con.ligne(
      "SELECT annee, mois, COUNT(*) AS n FROM bulletin WHERE ecriture_id = ? GROUP BY annee, mois "
      "ORDER BY annee, mois LIMIT 1",
      {ecriture_id});
  if (!mois) return 0;
  const int64_t n =
      con.executer("UPDATE bulletin SET ecriture_id = NULL WHERE ecriture_id = ?", {ecriture_id});
  core::db::journaliser(
      con, "paie_deliee",
      fmt::format(
          "écriture n°{} supprimée : {} bulletin(s) de {} à comptabiliser de nouveau", ecriture_id,
          n, core::utils::mois_label((*mois)["annee"].get<int>(), (*mois)["mois"].get<int>())));
  return n;
}

bool paie_validee(core::db::Connexion& con, int64_t ecriture_id) {
  return ecriture_de_paie(con, ecriture_id, "valide");
}

// Cancels a validated payroll entry by posting and validating its mirror image, then frees its
// payslips and returns the new entry's id. The original stays in place. A second call on the same
// entry is refused, since no payslip names it any longer.
int64_t contre_passer_paie(core::db::Connexion& con, int64_t ecriture_id) {
  if (!paie_validee(con, ecriture_id))
    throw core::ErreurValidation(
        "Seule une écriture de paie validée, dont les bulletins sont encore comptabilisés, peut "
        "être contre-passée.");
  // paie_validee has just found this entry, so the row can be dereferenced.
  const auto e = *con.ligne("SELECT exercice_id, date, libelle FROM ecriture WHERE id = ?",
                            {ecriture_id});
  const auto exercice = rirudu::lire_exercice(con, e["exercice_id"].get<int64_t>());
  if (!exercice) throw core::ErreurValidation("Exercice de l'écriture introuvable.");
  std::vector<rirudu::LigneSaisie> lignes;
  con.parcourir(
      "SELECT compte, debit, credit, libelle, tiers_id FROM ligne WHERE ecriture_id = ? "
      "ORDER BY id",
      {ecriture_id}, [&](const core::db::Curseur& c) {
        rirudu::LigneSaisie l;
        l.compte = std::string(c.texte(0));
        // Debit and credit are swapped: the query gives debit in column 1 and credit in column 2.
        // A line with 300000 in debit on account 661 comes back with 300000 in credit, so the two
        // entries cancel out account by account.
        l.debit = c.entier(2);
        l.credit = c.entier(1);
        l.libelle = std::string(c.texte(3));
        // A line without a third party keeps tiers_id empty instead of taking 0 as an id.
        if (!c.nul(4)) l.tiers_id = c.entier(4);
        lignes.push_back(std::move(l));
      });
  const std::string libelle = texte_de(e, "libelle");
  // The reversal takes the original's date and fiscal year, so both fall in the same period.
  const int64_t id = rirudu::_poser_ecriture(con, *exercice, "OD", texte_de(e, "date"), "",
                                             "Contre-passation — " + libelle, lignes);
  rirudu::valider_ecriture(con, id);
  // Clearing the link is what lets ecriture_paie post these payslips again; it takes only rows
  // whose ecriture_id is null.
  const int64_t n =
      con.executer("UPDATE bulletin SET ecriture_id = NULL WHERE ecriture_id = ?", {ecriture_id});
  core::db::journaliser(
      con, "paie_contre_passee",
      fmt::format("écriture n°{} contre-passée par l'écriture n°{} : {} bulletin(s) à "
                  "comptabiliser de nouveau",
                  ecriture_id, id, n));
  return id;
}

}  // namespace services::paie
