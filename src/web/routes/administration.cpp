// Company administration: the settings, the period lock, the audit trail, the backup, the
// reset, and the list, choice and creation of company files.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/pays.hpp"
#include "core/utils.hpp"
#include "services/administration.hpp"
#include "services/declarations.hpp"
#include "web/pipeline.hpp"
#include "web/routes/bornes_textes.hpp"
#include "web/routeur.hpp"
#include "web/routes/ponts.hpp"

namespace web::routes {

namespace {

constexpr std::string_view CONFIRMATION_RESET = "SUPPRIMER";
constexpr std::string_view MSG_CONFIRMATION =
    "Confirmation incorrecte : tapez SUPPRIMER pour vider le dossier.";
constexpr std::string_view MSG_DOSSIER_REFUSE =
    "Dossier introuvable ou non autorisé pour votre compte.";
constexpr std::string_view MSG_NOM_MANQUANT = "Indiquez la raison sociale du nouveau dossier.";

constexpr std::array<std::string_view, 4> REGIMES = {"TEE", "RME", "RSI", "RNI"};

// A text column of a row; empty when the row or the value is missing or not a text.
std::string texte_de(const std::optional<core::db::Rangee>& r, const char* colonne) {
  if (!r) return {};
  auto it = r->find(colonne);
  return it != r->end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool peut_poster(const Contexte& ctx, std::string_view chemin) {
  return _role_autorise(chemin, "POST", ctx.role());
}

// ---- Settings ----

Reponse parametres(Contexte& ctx) {
  auto entreprise = ctx.db.ligne("SELECT * FROM entreprise ORDER BY id LIMIT 1");
  const std::string pays = texte_de(entreprise, "pays");
  const std::string regime = texte_de(entreprise, "regime");

  nlohmann::json pays_choix = nlohmann::json::array();
  for (const auto& p : core::pays::PAYS())
    pays_choix.push_back({{"code", p.code},
                          {"nom", p.nom},
                          {"selectionne", p.code == core::pays::infos(pays).code}});
  nlohmann::json regimes = nlohmann::json::array();
  for (auto r : REGIMES) regimes.push_back({{"code", r}, {"selectionne", r == regime}});
  // A regime stored by hand outside the list stays as it is when the form is saved again.
  if (!regime.empty() && std::find(REGIMES.begin(), REGIMES.end(), regime) == REGIMES.end())
    regimes.push_back({{"code", regime}, {"selectionne", true}});

  const std::string date_verrou = core::db::get_param(ctx.db, "date_verrou");
  const nlohmann::json cfg_ponts = _config_ponts(ctx);
  const nlohmann::json sources = _sources_ponts(ctx);

  return page("parametres.html",
              {{"titre", "Paramètres du dossier"},
               {"date_verrou", date_verrou},
               {"num_cnps_employeur", core::db::get_param(ctx.db, "num_cnps_employeur")},
               {"sources", sources},
               {"cfg_ponts", cfg_ponts},
               {"pays_choix", pays_choix},
               {"regimes", regimes},
               {"dossier", ctx.dossier},
               {"tva_coche", entreprise && (*entreprise)["assujetti_tva"].is_number_integer() &&
                                 (*entreprise)["assujetti_tva"].get<int64_t>() != 0},
               {"peut_modifier", peut_poster(ctx, "/parametres")},
               {"peut_vider", peut_poster(ctx, "/reinitialiser")}});
}

Reponse enregistrer_parametres(Contexte& ctx) {
  const std::string raison_sociale = sans_blancs(ctx.champ("raison_sociale"));
  try {
    borner(raison_sociale, LONGUEUR_NOM, "Raison sociale");
    borner(ctx.champ_ou("forme"), LONGUEUR_CODE, "Forme juridique");
    borner(ctx.champ_ou("rccm"), LONGUEUR_CODE, "RCCM");
    borner(ctx.champ_ou("ncc"), LONGUEUR_CODE, "N° compte contribuable");
    borner(ctx.champ_ou("regime"), LONGUEUR_CODE, "Régime fiscal");
    borner(ctx.champ_ou("adresse"), LONGUEUR_ADRESSE, "Adresse");
    borner(ctx.champ_ou("telephone"), LONGUEUR_CODE, "Téléphone");
    borner(ctx.champ_ou("email"), LONGUEUR_NOM, "E-mail");
    // The employer's CNPS number, the same value as on the declarations page.
    const std::string cnps = sans_blancs(ctx.champ_ou("num_cnps_employeur"));
    if (ctx.a_champ("num_cnps_employeur") &&
        cnps != core::db::get_param(ctx.db, "num_cnps_employeur"))
      services::declarations::enregistrer_num_cnps_employeur(ctx.db, cnps);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/parametres");
  }
  const std::string pays_saisi = ctx.champ_ou("pays");
  const auto& packs = core::pays::PAYS();
  const bool pays_connu = std::any_of(
      packs.begin(), packs.end(), [&](const core::pays::Pack& p) { return p.code == pays_saisi; });
  ctx.db.executer(
      "UPDATE entreprise SET raison_sociale = ?, forme = ?, rccm = ?, ncc = ?, regime = ?, "
      "assujetti_tva = ?, adresse = ?, telephone = ?, email = ?, pays = ?",
      {raison_sociale, ctx.champ_ou("forme"), ctx.champ_ou("rccm"), ctx.champ_ou("ncc"),
       ctx.champ_ou("regime", "RSI"), ctx.champ_ou("assujetti_tva").empty() ? 0 : 1,
       ctx.champ_ou("adresse"), ctx.champ_ou("telephone"), ctx.champ_ou("email"),
       pays_connu ? pays_saisi : std::string("CI")});
  ctx.db.commit();
  return reussir(ctx, "Paramètres enregistrés.", "/parametres");
}

Reponse verrou(Contexte& ctx) {
  const std::string date = sans_blancs(ctx.champ_ou("date_verrou"));
  try {
    services::administration::poser_verrou(ctx.db, date);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/parametres");
  }
  if (date.empty()) return reussir(ctx, "Verrou mensuel levé.", "/parametres");
  return reussir(
      ctx, fmt::format("Période verrouillée jusqu'au {} inclus.", core::utils::fmt_date(date)),
      "/parametres");
}

// ---- Audit trail ----

Reponse audit(Contexte& ctx) {
  return page("audit.html",
              {{"titre", "Journal d'audit"},
               {"rows", ctx.db.lignes("SELECT * FROM audit ORDER BY id DESC LIMIT 300")}});
}

// ---- Backup and reset ----

Reponse sauvegarde(Contexte& ctx) {
  std::string nom = ctx.dossier;
  if (nom.ends_with(".db")) nom.resize(nom.size() - 3);
  return telecharger(services::administration::copie_du_dossier(ctx.db), "application/vnd.sqlite3",
                     fmt::format("{}_{}.db", nom, core::utils::iso(core::utils::aujourdhui())));
}

Reponse reinitialiser(Contexte& ctx) {
  if (ctx.champ_ou("confirmation") != CONFIRMATION_RESET)
    return refuser(ctx, MSG_CONFIRMATION, "/parametres");
  services::administration::vider_dossier(ctx.db);
  ctx.session.retirer("exercice_id");
  return reussir(ctx, "Dossier vidé : vous repartez de zéro.", "/");
}

// ---- Company files ----

Reponse dossiers(Contexte& ctx) {
  // The pipeline lists the allowed files without counting their entries: this page counts them.
  std::vector<std::string> permis;
  for (const auto& d : ctx.dossiers) permis.push_back(d.fichier);
  nlohmann::json liste = nlohmann::json::array();
  for (const auto& d : core::db::lister_dossiers(ctx.dossier, permis)) liste.push_back(d);
  return page("dossiers.html", {{"titre", "Dossiers"},
                                {"dossiers", liste},
                                {"peut_creer", peut_poster(ctx, "/dossiers/creer")}});
}

// `ctx.dossiers` was listed by this request: the file must be allowed, present and readable.
// `suivant`, a path of this application, opens a page of the new file (the deadline board
// links to each file's VAT, payroll and drafts); otherwise the home page.
Reponse choisir(Contexte& ctx) {
  const std::string fichier = ctx.champ("fichier");
  const bool permis = std::any_of(ctx.dossiers.begin(), ctx.dossiers.end(),
                                  [&](const auto& d) { return d.fichier == fichier; });
  if (!permis) return refuser(ctx, MSG_DOSSIER_REFUSE, "/dossiers");
  ctx.session.definir("dossier", fichier);
  ctx.session.retirer("exercice_id");
  const std::string suivant = ctx.champ_ou("suivant");
  return reussir(ctx, "Dossier changé.", chemin_local(suivant) ? suivant : "/");
}

// Who creates a company file may work in it: a user limited to some files gets the new one
// among them, so that the next request opens it (the pipeline would otherwise bring him back
// to one of his files, under a message about the new one). One statement, so that a change
// of his account made meanwhile is not lost.
void autoriser_le_nouveau_dossier(Contexte& ctx, const std::string& fichier) {
  if (!ctx.utilisateur || !_dossiers_autorises(*ctx.utilisateur)) return;  // every file already
  ctx.users.executer(
      "UPDATE utilisateur SET dossiers = CASE WHEN trim(dossiers) = '' THEN ?1 "
      "ELSE rtrim(trim(dossiers), ';') || ';' || ?1 END "
      "WHERE id = ?2 AND trim(dossiers) <> '*'",
      {fichier, ctx.uid()});
  ctx.users.commit();
}

Reponse creer(Contexte& ctx) {
  const std::string nom = sans_blancs(ctx.champ("nom"));
  if (nom.empty()) return refuser(ctx, MSG_NOM_MANQUANT, "/dossiers");
  try {
    borner(nom, LONGUEUR_NOM, "Raison sociale");
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/dossiers");
  }
  const std::string fichier = core::db::creer_dossier(nom);
  autoriser_le_nouveau_dossier(ctx, fichier);
  ctx.session.definir("dossier", fichier);
  ctx.session.retirer("exercice_id");
  // The audit line goes into the file the user was working in when he asked.
  core::db::journaliser(ctx.db, "dossier_cree", fmt::format("{} ({})", nom, fichier));
  ctx.db.commit();
  return reussir(ctx,
                 fmt::format("Dossier « {} » créé ({}) : complétez ses paramètres.", nom, fichier),
                 "/parametres");
}

}  // namespace

void enregistrer_administration(Routeur& r) {
  r.get("/parametres", parametres);
  r.post("/parametres", enregistrer_parametres);
  r.post("/parametres/verrou", verrou);
  r.get("/audit", audit);
  r.get("/sauvegarde", sauvegarde);
  r.post("/reinitialiser", reinitialiser);
  r.get("/dossiers", dossiers);
  r.post("/dossiers/choisir", choisir);
  r.post("/dossiers/creer", creer);
  r.menu({"Administration", "Paramètres", "/parametres", 880});
  r.menu({"Administration", "Dossiers", "/dossiers", 890});
  r.menu({"Administration", "Journal d'audit", "/audit", 910});
}

}  // namespace web::routes
