// The HR bridge pages: what an import from QARO RH would do to a payroll month, then the
// import itself. The HR database is only read; its path is the bridges' setting "rh".
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/pont_rh.hpp"
#include "web/pipeline.hpp"
#include "web/routes/ponts.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace pont_rh = services::pont_rh;
using nlohmann::json;

// Previews what an import from the HR database would change in a payroll month, then runs that
// import on request. The bridge service does the comparing and the writing; the code here picks
// the month, the database path and the choice on parts, and turns the results into display texts.
// The preview reports a missing database or a refusal inside the page, while the import sends the
// user back to the payroll month with messages.
constexpr std::string_view MSG_MOIS_ILLISIBLE =
    "Indiquez l'année et le mois à importer en chiffres (par exemple 2026 et 1).";

// Keyed by the codes the bridge service puts in each line. libelle() shows a code absent from the
// table as it stands, so a new code displays raw until it is added here.
const std::map<std::string, std::string, std::less<>> LIBELLES_ACTION = {
    {"creer", "Créer"}, {"maj", "Mettre à jour"}, {"inchange", "Inchangé"}, {"ignore", "Ignoré"}};
const std::map<std::string, std::string, std::less<>> LIBELLES_RAPPROCHEMENT = {
    {"lien", "lié à QARO RH"}, {"matricule", "par matricule"}, {"nom", "par nom"}};

std::string libelle(const std::map<std::string, std::string, std::less<>>& table,
                    const std::string& code) {
  // No code at all means that nothing matched, which differs from an unknown code, returned
  // unchanged below.
  if (code.empty()) return "aucun";
  const auto it = table.find(code);
  return it == table.end() ? code : it->second;
}

// A value of a payroll record as the preview shows it: amounts with their thousands, dates
// day first, the active flag in words, an empty value said so.
std::string valeur_affichee(const std::string& champ, const json& v) {
  // Changes name their field by its label, not its key, so the label of "actif" is looked up once
  // in the service's table and kept for the comparison below.
  static const std::string ACTIF = [] {
    for (const auto& [cle, lib] : pont_rh::LIBELLES_CHAMPS)
      if (cle == "actif") return lib;
    return std::string("Actif");
  }();
  // Must come before the integer case, which would show the flag as an amount, 1 instead of "oui".
  if (champ == ACTIF && v.is_number()) return v.get<double>() != 0 ? "oui" : "non";
  if (v.is_number_integer()) return core::utils::fmt_montant(v.get<int64_t>());
  if (v.is_number()) return nombre_fr(v.get<double>());
  if (v.is_string() && !v.get<std::string>().empty())
    return core::utils::fmt_date(v.get<std::string>());
  if (v.is_null() || v.is_string()) return "(vide)";
  // What remains, such as booleans, arrays and objects, is shown as raw JSON.
  return v.dump();
}

// A signed amount: "+35 000", "-21 538", "0".
std::string montant_signe(int64_t v) { return (v > 0 ? "+" : "") + core::utils::fmt_montant(v); }

// Starts from the line's own JSON and adds texts and flags for the template. "changements" and
// "variables" replace the service's lists with versions ready to display.
json vue_ligne(const pont_rh::LigneApercu& l) {
  json r = l;
  r["action_libelle"] = libelle(LIBELLES_ACTION, l.action);
  r["action_classe"] = l.action == "inchange" ? "valide" : l.action == "ignore" ? "" : "brouillard";
  r["rapprochement_libelle"] = libelle(LIBELLES_RAPPROCHEMENT, l.rapprochement);
  // An integer employe_id means that the line already has a payroll record to point to.
  r["a_fiche"] = l.employe_id.is_number_integer();
  json changements = json::array();
  for (const auto& c : l.changements)
    changements.push_back({{"champ", c.champ},
                           {"actuel", valeur_affichee(c.champ, c.actuel)},
                           {"cible", valeur_affichee(c.champ, c.cible)}});
  r["changements"] = changements;
  r["a_changements"] = !l.changements.empty();
  json variables = json::array();
  for (const auto& v : l.variables)
    variables.push_back({{"libelle", v.libelle},
                         {"montant", v.montant},
                         {"montant_texte", montant_signe(v.montant)},
                         {"imposable", v.imposable != 0}});
  r["variables"] = variables;
  r["a_variables"] = !l.variables.empty();
  r["a_a_traiter"] = !l.a_traiter.empty();
  // Parts that are not a number, null for example, give an empty text instead of a conversion
  // error.
  r["parts_texte"] = l.parts.is_number() ? nombre_fr(l.parts.get<double>()) : "";
  r["a_bulletin"] = l.bulletin.is_object();
  return r;
}

// Does for the whole preview what vue_ligne does for one line: the raw lines are replaced by their
// display form, and flags tell which lists have something to show.
json vue_apercu(const pont_rh::Apercu& ap) {
  json v = ap;
  json lignes = json::array();
  for (const auto& l : ap.lignes) lignes.push_back(vue_ligne(l));
  v["lignes"] = lignes;
  v["a_lignes"] = !ap.lignes.empty();
  v["a_alertes"] = !ap.alertes.empty();
  v["a_hors_rh"] = !ap.hors_rh.empty();
  v["a_a_desactiver"] = !ap.a_desactiver.empty();
  return v;
}

// Asks for the right on the very path and method of the import route, so the page offers the
// import only to roles allowed to post it.
bool peut_importer(const Contexte& ctx) {
  return _role_autorise("/paie/rh/importer", "POST", ctx.role());
}

// No HR database: where it was looked for, the saved path or else every usual place.
std::string absence_rh(const std::string& chemin) {
  if (!sans_blancs(chemin).empty())
    return fmt::format("Aucune base QARO RH trouvée à l'emplacement enregistré : {}.", chemin);
  return fmt::format("Aucune base QARO RH trouvée. Emplacements cherchés : {}.",
                     fmt::join(pont_rh::candidats_rh(), " ; "));
}

Reponse apercu(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  // Parts are updated unless the page was asked otherwise.
  const bool maj_parts = !ctx.a_champ("parts") || ctx.champ("parts") == "1";
  const std::string label = core::utils::mois_label(annee, mois);
  const std::string chemin = _config_ponts(ctx).at("rh");

  // Every key has a starting value, so the template finds them all whether the preview succeeds or
  // not: "ap" stays null when it fails.
  json vue = {{"titre", "Import QARO RH — " + label},
              {"ap", nullptr},
              {"erreur", ""},
              {"absent", false},
              {"chemin", chemin},
              {"annee", annee},
              {"mois", mois},
              {"maj_parts", maj_parts},
              {"label", label},
              {"peut_importer", peut_importer(ctx)}};
  // A failure does not leave the page. A missing source sets "absent" and a refusal fills
  // "erreur", and the month selector is still shown so that another month can be tried.
  try {
    vue["ap"] = vue_apercu(pont_rh::apercu(ctx.db, chemin, annee, mois, maj_parts));
  } catch (const core::SourceAbsente&) {
    vue["absent"] = true;
  } catch (const core::ErreurValidation& e) {
    vue["erreur"] = e.what();
  }
  // Must run before the loop below, which extends the "lien" of the "precedent" and "suivant"
  // entries.
  vue.update(selecteur_mois("/paie/rh", annee, mois));
  if (!maj_parts) {
    // The neighbouring months keep the choice made on the parts.
    for (const char* voisin : {"precedent", "suivant"})
      vue[voisin]["lien"] = vue[voisin]["lien"].get<std::string>() + "&parts=0";
  }
  return page("paie_rh.html", std::move(vue));
}

Reponse importer(Contexte& ctx) {
  const auto choisi = mois_du_formulaire(ctx);
  // Unlike the preview, which settles on a month by itself, the import refuses an unreadable one
  // rather than write to a month the user did not choose.
  if (!choisi) return refuser(ctx, MSG_MOIS_ILLISIBLE, "/paie/rh");
  const auto [annee, mois] = *choisi;
  // A missing field means no here, whereas in the preview it means yes, so the form must send "1"
  // for the parts to be updated.
  const bool maj_parts = ctx.champ_ou("parts") == "1";
  const std::string retour = fmt::format("/paie?annee={}&mois={}", annee, mois);

  pont_rh::ResultatImport r;
  const std::string chemin = _config_ponts(ctx).at("rh");
  try {
    r = pont_rh::importer(ctx.db, chemin, annee, mois, maj_parts);
  } catch (const core::SourceAbsente&) {
    // A missing database is reported with the places searched, so that the user can correct the
    // saved path.
    return refuser(ctx, absence_rh(chemin), retour);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
  std::string message = fmt::format(
      "QARO RH → paie de {} : {} fiche(s) créée(s), {} mise(s) à jour, {} élément(s) "
      "variable(s), {} bulletin(s) recalculé(s)",
      core::utils::mois_label(annee, mois), r.crees, r.maj, r.variables, r.recalcules);
  // Mentioned only when someone was deactivated; the full stop is added afterwards so that it
  // closes the sentence in both cases.
  if (r.desactives > 0)
    message += fmt::format(", {} salarié(s) sorti(s) désactivé(s)", r.desactives);
  message += ".";
  ctx.flash("ok", message);
  // Employees whose payroll is already posted are listed in a message of their own, since the rest
  // of the import did succeed.
  if (!r.verrouilles.empty())
    ctx.flash("err", fmt::format("Paie déjà comptabilisée, laissée telle quelle pour : {}.",
                                 fmt::join(r.verrouilles, ", ")));
  // The records are in; only the recalculation was refused.
  if (!r.erreur_recalcul.empty()) ctx.flash("err", r.erreur_recalcul);
  // Redirects by hand because up to three messages may have been queued, one of success and two of
  // error.
  return rediriger(retour);
}

}  // namespace

// The import path is also the one peut_importer asks about; renaming it here alone would separate
// the button from the right it stands for.
void enregistrer_pont_rh(Routeur& r) {
  r.get("/paie/rh", apercu);
  r.post("/paie/rh/importer", importer);
}

}  // namespace web::routes
