// Payroll: the employees and their CMU dependants, the payroll rates, the month's payroll
// book with its generation, recalculation and posting, and the payslip itself.
#include <algorithm>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/declarations.hpp"
#include "services/paie.hpp"
#include "web/pipeline.hpp"
#include "web/routes/paie.hpp"
#include "web/routes/ponts.hpp"
#include "web/routeur.hpp"

namespace web::routes {

using nlohmann::json;

std::string chemin_mois(int64_t annee, int64_t mois) {
  return fmt::format("/paie?annee={}&mois={}", annee, mois);
}

// The role is checked against the path as text, so callers pass a complete path, ids included. The
// pages use the answer to fill their `peut_...` keys.
bool peut(const Contexte& ctx, const std::string& chemin) {
  return _role_autorise(chemin, "POST", ctx.role());
}

// A key that is absent or not text counts as empty, so a partial row is accepted. The split is
// left to nom_et_prenoms, and a person without first names gets no trailing space.
std::string nom_complet(const json& e) {
  const auto texte = [&](const char* cle) {
    return e.contains(cle) && e[cle].is_string() ? e[cle].get<std::string>() : std::string();
  };
  auto [nom, prenoms] = services::declarations::nom_et_prenoms(texte("nom"), texte("prenoms"));
  return prenoms.empty() ? nom : nom + " " + prenoms;
}

namespace {

namespace paie = services::paie;

constexpr std::string_view MSG_MOIS_ILLISIBLE =
    "Indiquez l'année et le mois de la paie en chiffres (par exemple 2026 et 1).";
constexpr std::string_view MSG_RECALCUL_CMU =
    " Recalculez les bulletins non comptabilisés du mois pour la CMU.";

std::string chemin_employe(int64_t eid) { return "/paie/employes/" + std::to_string(eid); }
std::string chemin_ayants(int64_t eid) { return chemin_employe(eid) + "#ayants-droit"; }

// Empty when no employee has this id; the handlers that call it then redirect to the employee
// list.
std::optional<core::db::Rangee> lire_employe(Contexte& ctx, int64_t eid) {
  return ctx.db.ligne("SELECT * FROM employe WHERE id = ?", {eid});
}

// ---- Employees ----

int64_t montant_du_formulaire(std::string_view nom, const std::string& texte) {
  // Turns the conversion error into a core::ErreurValidation, the type the form handlers catch to
  // send the user back with a message. The message names the field and quotes at most the first 40
  // bytes of the text, so a long input cannot swell it.
  try {
    return core::utils::parse_montant(texte);
  } catch (const core::utils::ErreurConversion&) {
    throw core::ErreurValidation(
        fmt::format("{} : montant illisible « {} » (en chiffres, par exemple 150 000).", nom,
                    texte.substr(0, 40)));
  }
}

// The sixteen values of the employee form. Without `nom` or `salaire_base` the request is
// refused as a bad request; an amount that is not one is a core::ErreurValidation.
paie::FicheEmploye _employe_du_formulaire(const Contexte& ctx) {
  paie::FicheEmploye f;
  f.nom = sans_blancs(ctx.champ("nom"));
  // Read here but converted further down, so a missing salary is noticed before an unreadable
  // amount.
  const std::string salaire = ctx.champ("salaire_base");
  f.poste = ctx.champ_ou("poste");
  f.num_cnps = sans_blancs(ctx.champ_ou("num_cnps"));
  f.telephone = ctx.champ_ou("telephone");
  f.date_embauche = ctx.champ_ou("date_embauche");
  f.salaire_base = montant_du_formulaire("Salaire de base", salaire);
  f.primes_imposables =
      montant_du_formulaire("Primes imposables", ctx.champ_ou("primes_imposables", "0"));
  f.prime_transport =
      montant_du_formulaire("Prime de transport", ctx.champ_ou("prime_transport", "0"));
  // Text that cannot be read as a number gives 1 part and no error, unlike the amounts above.
  f.parts = paie::lire_reel(ctx.champ_ou("parts")).value_or(1.0);
  // A browser sends nothing for an unticked box, so an empty field means 0 and any text means 1.
  f.expatrie = ctx.champ_ou("expatrie").empty() ? 0 : 1;
  f.actif = ctx.champ_ou("actif").empty() ? 0 : 1;
  f.prenoms = sans_blancs(ctx.champ_ou("prenoms"));
  const std::string sexe = ctx.champ_ou("sexe");
  // An employee's sex is coded M or F, whereas a dependant's is H or F; another value is kept as
  // empty.
  f.sexe = sexe == "M" || sexe == "F" ? sexe : "";
  f.date_naissance = ctx.champ_ou("date_naissance");
  f.date_sortie = ctx.champ_ou("date_sortie");
  f.num_cmu = sans_blancs(ctx.champ_ou("num_cmu"));
  return f;
}

// The values are given by position, so their order must follow the fields of FicheAyantDroit. An
// unknown type becomes "E" and an unknown sex becomes empty, without an error.
paie::FicheAyantDroit ayant_droit_du_formulaire(const Contexte& ctx) {
  const std::string type = ctx.champ_ou("type");
  const std::string sexe = ctx.champ_ou("sexe");
  return {type == "C" || type == "E" ? type : "E", sans_blancs(ctx.champ_ou("nom")),
          sans_blancs(ctx.champ_ou("prenoms")),    sexe == "H" || sexe == "F" ? sexe : "",
          ctx.champ_ou("date_naissance"),          sans_blancs(ctx.champ_ou("num_cnps")),
          sans_blancs(ctx.champ_ou("num_cmu"))};
}

// Marks the entry whose code equals `choisi`; a code outside the table leaves them all unmarked.
json types_ayant_droit(std::string_view choisi) {
  json types = json::array();
  for (const auto& [code, libelle] : services::declarations::TYPES_AYANT_DROIT)
    types.push_back({{"code", code}, {"libelle", libelle}, {"selectionne", code == choisi}});
  return types;
}

Reponse employes(Contexte& ctx) {
  json rows = json::array();
  // Active employees come first, as 1 sorts before 0 in descending order; the id settles equal
  // names, so the order stays the same from one display to the next.
  for (const auto& e : ctx.db.lignes("SELECT * FROM employe ORDER BY actif DESC, nom, id")) {
    json r = e;
    r["nom_complet"] = nom_complet(r);
    r["parts_fr"] = e["parts"].is_number() ? nombre_fr(e["parts"].get<double>()) : "";
    r["est_actif"] = e["actif"] == 1;
    rows.push_back(std::move(r));
  }
  return page("employes.html", {{"titre", "Employés"},
                                {"rows", rows},
                                {"a_rows", !rows.empty()},
                                {"peut_creer", peut(ctx, "/paie/employes/nouveau")}});
}

Reponse nouvel_employe(Contexte& ctx) {
  // The form opens with 1 part, the same value that _employe_du_formulaire falls back to.
  return page("employe_form.html", {{"titre", "Nouvel employé"},
                                    {"parts_fr", "1"},
                                    {"types_ayant_droit", types_ayant_droit("E")},
                                    {"peut_modifier", peut(ctx, "/paie/employes/nouveau")}});
}

Reponse creer_employe(Contexte& ctx) {
  try {
    // The form is read inside the try because its amounts can throw as well as the service. The
    // return in the catch leaves before the commit.
    paie::creer_employe(ctx.db, _employe_du_formulaire(ctx));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/paie/employes/nouveau");
  }
  ctx.db.commit();
  return reussir(ctx, "Employé créé.", "/paie/employes");
}

Reponse voir_employe(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  auto e = lire_employe(ctx, eid);
  if (!e) return rediriger("/paie/employes");

  json bulletins = json::array();
  // The twelve latest payslips, newest first. One that points to an accounting entry counts as
  // posted.
  for (const auto& b : ctx.db.lignes(
           "SELECT id, annee, mois, brut, net, ecriture_id FROM bulletin WHERE employe_id = ? "
           "ORDER BY annee DESC, mois DESC LIMIT 12",
           {eid})) {
    json r = b;
    r["label"] = core::utils::mois_label(b["annee"].get<int>(), b["mois"].get<int>());
    r["comptabilise"] = !b["ecriture_id"].is_null();
    bulletins.push_back(std::move(r));
  }

  const auto today = core::utils::aujourdhui();
  // Coverage is worked out for the current month only. The ids are collected once, then each
  // dependant in the loop below is looked up among them.
  std::vector<int64_t> couverts;
  for (const auto& a : paie::ayants_droit_couverts(ctx.db, eid, today.annee, today.mois))
    couverts.push_back(a["id"].get<int64_t>());
  // The query's `ad` names the dependant to edit. It is compared only with this employee's own
  // dependants, so an id from another employee leaves `edition` null, as if none had been asked.
  const auto edition_id = ctx.entier_facultatif("ad");
  json ayants = json::array();
  json edition = nullptr;
  for (const auto& a : ctx.db.lignes("SELECT * FROM ayant_droit WHERE employe_id = ? "
                                     "ORDER BY type, date_naissance, id",
                                     {eid})) {
    json r = a;
    const std::string type = a["type"].is_string() ? a["type"].get<std::string>() : "";
    const auto libelle = services::declarations::TYPES_AYANT_DROIT.find(type);
    // A code missing from the table is shown as it is.
    r["type_libelle"] =
        libelle == services::declarations::TYPES_AYANT_DROIT.end() ? type : libelle->second;
    const int64_t aid = a["id"].get<int64_t>();
    r["couvert"] = std::find(couverts.begin(), couverts.end(), aid) != couverts.end();
    // The copy has to be taken here, before `r` is moved into the list.
    if (edition_id && aid == *edition_id) edition = r;
    ayants.push_back(std::move(r));
  }
  // The type list preselects the type of the dependant being edited, or "E" when there is none.
  const std::string type_choisi =
      edition.is_object() && edition["type"].is_string() ? edition["type"].get<std::string>() : "E";

  json vue_e = *e;
  vue_e["nom_complet"] = nom_complet(vue_e);
  vue_e["est_actif"] = (*e)["actif"] == 1;
  vue_e["est_expatrie"] = (*e)["expatrie"] == 1;
  vue_e["sexe_m"] = (*e)["sexe"] == "M";
  vue_e["sexe_f"] = (*e)["sexe"] == "F";
  // `peut_retirer` is asked once for the whole page, with 0 as the dependant's id, because no
  // particular dependant is meant.
  json vue = {{"titre", (*e)["nom"]},
              {"e", vue_e},
              {"parts_fr", (*e)["parts"].is_number() ? nombre_fr((*e)["parts"].get<double>()) : ""},
              {"bulletins", bulletins},
              {"a_bulletins", !bulletins.empty()},
              {"ayants", ayants},
              {"a_ayants", !ayants.empty()},
              {"couverts", couverts},
              {"mois_courant", core::utils::mois_label(today.annee, today.mois)},
              {"types_ayant_droit", types_ayant_droit(type_choisi)},
              {"peut_modifier", peut(ctx, chemin_employe(eid))},
              {"peut_retirer", peut(ctx, chemin_employe(eid) + "/ayants-droit/0/supprimer")}};
  // The `edition_ad` key exists only while a dependant is being edited. Its sex flags are H and F,
  // not the M and F of the employee.
  if (edition.is_object()) {
    edition["sexe_h"] = edition["sexe"] == "H";
    edition["sexe_f"] = edition["sexe"] == "F";
    vue["edition_ad"] = edition;
  }
  return page("employe_form.html", std::move(vue));
}

Reponse modifier_employe(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  // Checked before the form is read, so an unknown employee leads to the list whatever the fields
  // contain.
  if (!lire_employe(ctx, eid)) return rediriger("/paie/employes");
  try {
    paie::modifier_employe(ctx.db, eid, _employe_du_formulaire(ctx));
  } catch (const core::ErreurValidation& e) {
    // A refusal returns to the employee's own form, while a success goes to the list.
    return refuser(ctx, e.what(), chemin_employe(eid));
  }
  ctx.db.commit();
  return reussir(ctx, "Fiche employé mise à jour.", "/paie/employes");
}

Reponse enregistrer_ayant_droit(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  if (!lire_employe(ctx, eid)) return rediriger("/paie/employes");
  // An empty `aid` means a new dependant and a number means an update. Other text is a bad
  // request, so a damaged id cannot turn an update into an addition.
  const std::string texte_aid = sans_blancs(ctx.champ_ou("aid"));
  std::optional<int64_t> aid;
  if (!texte_aid.empty()) {
    aid = lire_entier(texte_aid);
    if (!aid) throw RequeteInvalide("Nombre entier attendu pour aid.");
  }
  try {
    // The service gets both ids, the employee's and the dependant's, the latter unset for an
    // addition.
    paie::enregistrer_ayant_droit(ctx.db, eid, aid, ayant_droit_du_formulaire(ctx));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), chemin_ayants(eid));
  }
  ctx.db.commit();
  return reussir(ctx,
                 fmt::format("{}{}", aid ? "Ayant droit mis à jour." : "Ayant droit ajouté.",
                             MSG_RECALCUL_CMU),
                 chemin_ayants(eid));
}

Reponse retirer_ayant_droit(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  // Both ids must match, so a dependant can be removed only through the employee it belongs to.
  // When nothing matches, no row is deleted and the answer is the same, which makes sending the
  // form twice harmless.
  ctx.db.executer("DELETE FROM ayant_droit WHERE id = ? AND employe_id = ?", {ctx.id("aid"), eid});
  ctx.db.commit();
  return reussir(ctx, "Ayant droit retiré.", chemin_ayants(eid));
}

// ---- Payroll rates ----

Reponse parametres(Contexte& ctx) {
  json rows = json::array();
  for (const auto& p :
       ctx.db.lignes("SELECT cle, valeur, libelle FROM paie_param ORDER BY rowid")) {
    json r = p;
    // A value that is not a number gives an empty input.
    r["saisie"] = p["valeur"].is_number() ? nombre_fr(p["valeur"].get<double>()) : "";
    rows.push_back(std::move(r));
  }
  const paie::PackPaie pp = paie::pack_pays(ctx.db);
  json vue = {{"titre", "Paramètres de paie"},
              {"rows", rows},
              {"pack",
               {{"code", pp.pack.code},
                {"nom", pp.pack.nom},
                {"impot_salaires", pp.pack.impot_salaires},
                {"organisme_social", pp.pack.organisme_social}}},
              {"peut_modifier", peut(ctx, "/paie/parametres")}};
  // Brackets and credits are optional in the country pack; without them their keys are simply left
  // out of the view.
  if (pp.tranches) {
    json tranches = json::array();
    // Each bracket starts where the one before it ends, so they must come in ascending order.
    // Ceilings of 100 and 300 followed by an open bracket give 0 to 100, 100 to 300, then 300 with
    // no `a`. Rates are fractions here: 0.16 is shown as 16.
    double plancher = 0;
    for (const auto& t : *pp.tranches) {
      json r = {{"de", plancher}, {"taux", nombre_fr(t.taux * 100)}};
      // The comma keeps both assignments under the if: a bracket without a ceiling sets no `a` and
      // leaves the floor alone.
      if (t.plafond) r["a"] = *t.plafond, plancher = *t.plafond;
      tranches.push_back(std::move(r));
    }
    vue["tranches"] = tranches;
    vue["a_tranches"] = true;
  }
  if (pp.credits) {
    json credits = json::array();
    for (const auto& [parts, credit] : *pp.credits)
      credits.push_back({{"parts", nombre_fr(parts)}, {"credit", credit}});
    vue["credits"] = credits;
    vue["a_credits"] = !credits.empty();
  }
  return page("paie_params.html", std::move(vue));
}

// Far more fields than the page has rows: a form from elsewhere, refused whole.
constexpr size_t CHAMPS_PARAMETRES_MAX = 200;

Reponse enregistrer_parametres(Contexte& ctx) {
  // Counts every parameter of the request before anything is copied or written: 200 pass, 201 are
  // refused.
  if (ctx.req.params.size() > CHAMPS_PARAMETRES_MAX)
    return refuser(ctx,
                   fmt::format("Formulaire trop long : {} champs au plus.", CHAMPS_PARAMETRES_MAX),
                   "/paie/parametres");
  // No field is filtered here; the service receives each name with its text.
  std::vector<std::pair<std::string, std::string>> champs(ctx.req.params.begin(),
                                                          ctx.req.params.end());
  paie::enregistrer_params(ctx.db, champs);
  ctx.db.commit();
  return reussir(ctx, "Paramètres de paie enregistrés.", "/paie/parametres");
}

// ---- The payroll month ----

Reponse livre(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  const std::string label = core::utils::mois_label(annee, mois);

  const paie::LivrePaie lp = paie::livre_paie(ctx.db, annee, mois);
  json rows = json::array();
  // Payslips not yet tied to an entry. This one count drives the recalculation, posting and
  // complement flags of the view.
  int64_t non_comptabilises = 0;
  for (const auto& b : lp.rows) {
    json r = b;
    r.erase("detail");
    r["comptabilise"] = !b["ecriture_id"].is_null();
    if (b["ecriture_id"].is_null()) ++non_comptabilises;
    rows.push_back(std::move(r));
  }
  // The month's payroll entries: the first one and its complements, in order.
  json ecritures = json::array();
  // Several payslips can share an entry: the join gives a row for each payslip and the grouping
  // brings them back to one per entry, with `nb` payslips. Unposted payslips have no entry id and
  // drop out of the join.
  for (const auto& e :
       ctx.db.lignes("SELECT e.id, e.piece, e.libelle, e.statut, COUNT(*) AS nb FROM bulletin b "
                     "JOIN ecriture e ON e.id = b.ecriture_id WHERE b.annee = ? AND b.mois = ? "
                     "GROUP BY e.id ORDER BY e.id",
                     {annee, mois}))
    ecritures.push_back(json(e));
  // The id of the oldest entry, or null when the month has none.
  const json ecriture = ecritures.empty() ? json() : ecritures[0]["id"];
  const int64_t nb_employes =
      ctx.db.valeur("SELECT COUNT(*) FROM employe WHERE actif = 1").get<int64_t>();
  // `complement` needs both an entry and an unposted payslip. With three payslips posted and one
  // added since, the count is 1 and the list is not empty, so it is true; before any posting only
  // `a_comptabiliser` is.
  json vue = {{"titre", "Paie — " + label},
              {"rows", rows},
              {"a_rows", !rows.empty()},
              {"tot", lp.tot},
              {"annee", annee},
              {"mois", mois},
              {"label", label},
              {"nb_employes", nb_employes},
              {"a_employes", nb_employes > 0},
              {"ecriture_id", ecriture},
              {"ecritures", ecritures},
              {"a_ecritures", !ecritures.empty()},
              {"a_recalculer", non_comptabilises > 0},
              {"non_comptabilises", non_comptabilises},
              {"a_comptabiliser", non_comptabilises > 0},
              {"complement", non_comptabilises > 0 && !ecritures.empty()},
              {"peut_generer", peut(ctx, "/paie/generer")},
              {"peut_comptabiliser", peut(ctx, "/paie/comptabiliser")},
              {"rh_present", _sources_ponts(ctx).at("rh")}};
  // Merged last, so a key of the month selector would replace one of the same name set above.
  vue.update(selecteur_mois("/paie", annee, mois));
  return page("paie.html", std::move(vue));
}

Reponse generer(Contexte& ctx) {
  const auto m = mois_du_formulaire(ctx);
  // Without a readable month there is no month page to return to, hence the plain address.
  if (!m) return refuser(ctx, MSG_MOIS_ILLISIBLE, "/paie");
  const std::string retour = chemin_mois(m->annee, m->mois);
  try {
    const int64_t n = paie::generer_bulletins(ctx.db, m->annee, m->mois);
    // Zero is not a failure of the service, but it is shown as a refusal so the user sees that
    // nothing was created.
    if (n == 0)
      return refuser(ctx, "Aucun bulletin à générer (déjà faits ou aucun employé actif).", retour);
    return reussir(ctx,
                   fmt::format("{} bulletin(s) généré(s) pour {}.", n,
                               core::utils::mois_label(m->annee, m->mois)),
                   retour);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse recalculer(Contexte& ctx) {
  const auto m = mois_du_formulaire(ctx);
  if (!m) return refuser(ctx, MSG_MOIS_ILLISIBLE, "/paie");
  // From the items screen, one employee's payslip, and back to that screen.
  const bool vers_variables = ctx.champ_ou("retour") == "variables";
  // Worked out before the employee's id is read, because a refusal of that id already needs it.
  const std::string retour =
      vers_variables ? fmt::format("/paie/variables?annee={}&mois={}", m->annee, m->mois)
                     : chemin_mois(m->annee, m->mois);
  // Left unset when the form names no employee, so no employee filter reaches the service;
  // otherwise it holds a single id.
  std::optional<std::vector<int64_t>> employes;
  if (const std::string eid = sans_blancs(ctx.champ_ou("employe_id")); !eid.empty()) {
    const auto id = lire_entier(eid);
    // An unreadable id stops here. Treating it as absent would widen the request from one employee
    // to the month's payslips.
    if (!id) return refuser(ctx, "Salarié inconnu.", retour);
    employes = std::vector<int64_t>{*id};
  }
  try {
    const paie::Recalcul r = paie::recalculer_bulletins(ctx.db, m->annee, m->mois, employes);
    std::string message = fmt::format("{} bulletin(s) recalculé(s) pour {}.", r.n,
                                      core::utils::mois_label(m->annee, m->mois));
    // Payslips already posted are left alone and only mentioned. Two recalculated and one locked
    // make a success with this note; none recalculated gives a refusal with the same text.
    if (!r.verrouilles.empty()) message += " Paie déjà comptabilisée, laissée telle quelle.";
    return r.n > 0 ? reussir(ctx, message, retour) : refuser(ctx, message, retour);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse comptabiliser(Contexte& ctx) {
  const auto m = mois_du_formulaire(ctx);
  if (!m) return refuser(ctx, MSG_MOIS_ILLISIBLE, "/paie");
  const std::string retour = chemin_mois(m->annee, m->mois);
  // The posting needs a fiscal year, and the optional is dereferenced just below, so this test
  // must stay ahead of it.
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour);
  try {
    // On success the user is taken to the new entry, not back to the month.
    const int64_t id = paie::ecriture_paie(ctx.db, *ctx.exercice, m->annee, m->mois);
    return reussir(ctx, "Écriture de paie générée (brouillard).",
                   "/ecritures/" + std::to_string(id));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse supprimer(Contexte& ctx) {
  const int64_t bid = ctx.id("bid");
  // The month is read before the deletion, since the row that tells which page to return to is
  // gone afterwards. An unknown id falls back to "/paie".
  const auto b = ctx.db.ligne("SELECT annee, mois FROM bulletin WHERE id = ?", {bid});
  const std::string retour =
      b ? chemin_mois((*b)["annee"].get<int64_t>(), (*b)["mois"].get<int64_t>()) : "/paie";
  // The service answers false when it did not delete, and the handler then leaves without a
  // commit.
  if (!paie::supprimer_bulletin(ctx.db, bid))
    return refuser(ctx, "Impossible : bulletin déjà comptabilisé.", retour);
  ctx.db.commit();
  return reussir(ctx, "Bulletin supprimé.", retour);
}

}  // namespace

// The names between angle brackets are the ones the handlers pass to ctx.id, so `eid`, `aid` and
// `bid` must be changed on both sides together. This one call also registers the variable items
// and the payslip pages.
void enregistrer_paie(Routeur& r) {
  r.get("/paie", livre);
  r.post("/paie/generer", generer);
  r.post("/paie/recalculer", recalculer);
  r.post("/paie/comptabiliser", comptabiliser);
  r.post("/paie/bulletin/<int:bid>/supprimer", supprimer);
  r.get("/paie/employes", employes);
  r.get("/paie/employes/nouveau", nouvel_employe);
  r.post("/paie/employes/nouveau", creer_employe);
  r.get("/paie/employes/<int:eid>", voir_employe);
  r.post("/paie/employes/<int:eid>", modifier_employe);
  r.post("/paie/employes/<int:eid>/ayants-droit", enregistrer_ayant_droit);
  r.post("/paie/employes/<int:eid>/ayants-droit/<int:aid>/supprimer", retirer_ayant_droit);
  r.get("/paie/parametres", parametres);
  r.post("/paie/parametres", enregistrer_parametres);
  enregistrer_paie_variables(r);
  enregistrer_paie_bulletins(r);
  r.menu({"Paie", "Paie du mois", "/paie", 500});
  r.menu({"Paie", "Employés", "/paie/employes", 510});
  r.menu({"Paie", "Paramètres de paie", "/paie/parametres", 530});
}

}  // namespace web::routes
