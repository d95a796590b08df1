// The bridges page: sibling paths, RaduVovezur documents and Dudared daily takings, imports.
#include "web/routes/ponts.hpp"

#include <fmt/format.h>

#include "services/paie.hpp"
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"
#include "web/pipeline.hpp"

namespace web::routes {

namespace ponts = services::ponts;
using nlohmann::json;

namespace {

// Serves the bridges page and its posts, which save the source paths and import ticked documents
// or daily takings. The page and both imports take their paths from _config_ponts, which runs the
// detection when a saved path is not present and may store what it finds. Each import journals its
// count before one commit, and a validation error becomes a refusal back on /ponts. _sources_ponts
// and ponts_actifs go through the same resolution to tell which sources exist, a session mark
// sparing repeated detection.
constexpr size_t CHEMIN_MAX = 1024;     // characters of a typed path
constexpr size_t SELECTION_MAX = 1000;  // ticked documents or days per import
constexpr size_t VALEUR_MAX = 100;      // characters of one ticked number or piece

// Form key, then the name of the stored parameter. The map built by _config_ponts takes its keys
// from this table, and the handlers' at("qf") and at("at") rely on finding them there.
const char* const PARAMS[][2] = {
    {"qf", "pont_qf_chemin"}, {"at", "pont_at_chemin"}, {"rh", "pont_rh_chemin"}};

struct Produit {
  std::string_view table, nom;
};
// The table that tells a database of the invoicing or workshop sibling, and its name in
// messages.
Produit produit(std::string_view cle) {
  if (cle == "qf") return {"devis", "RaduVovezur"};
  return {"payments", "QARO Dudared"};
}

// Throws the one message of a path that is not a readable database of that sibling.
void verifier(std::string_view cle, std::string_view chemin) {
  const auto [table, nom] = produit(cle);
  ponts::verifier_source(chemin, table, nom);
}

// A request that may write the bridges' settings: a form of a role allowed to change them.
bool peut_ecrire(const Contexte& ctx) {
  return ctx.req.method == "POST" && _role_autorise("/ponts/config", "POST", ctx.role());
}

// Any key other than "qf" and "at" falls through to the RH detection, so another entry in PARAMS
// needs its own test here. The caller takes an empty result as nothing found.
std::string detecter(std::string_view cle) {
  if (cle == "qf") return ponts::detecter_raduvovezur();
  if (cle == "at") return ponts::detecter_atelier();
  return services::pont_rh::detecter_rh();
}

double taux_tva(Contexte& ctx) { return services::paie::pack_pays(ctx.db).pack.tva; }

// Browsers leave an unticked box out of the form, so any non-empty value counts as ticked.
bool coche(Contexte& ctx, std::string_view nom) { return !ctx.champ_ou(nom).empty(); }

// The ticked values, bounded; nullopt when the form is out of bounds.
std::optional<std::vector<std::string>> selection(Contexte& ctx, std::string_view nom) {
  auto v = ctx.champs(nom);
  // The count is tested before any value is trimmed: 1000 values pass, 1001 give nullopt. An empty
  // selection is within bounds and reaches the import as an empty vector.
  if (v.size() > SELECTION_MAX) return std::nullopt;
  for (auto& s : v) {
    s = sans_blancs(s);
    if (s.size() > VALEUR_MAX) return std::nullopt;
  }
  return v;
}

Reponse ponts_page(Contexte& ctx) {
  const auto cfg = _config_ponts(ctx);
  json vue = {{"cfg", cfg},         {"docs_qf", json::array()},     {"err_qf", ""},
              {"absent_qf", false}, {"recettes_at", json::array()}, {"err_at", ""},
              {"absent_at", false}};
  if (!ctx.exercice) {
    vue["sans_exercice"] = true;
    return page("ponts.html", std::move(vue));
  }
  try {
    verifier("qf", cfg.at("qf"));
    vue["docs_qf"] = ponts::documents_raduvovezur(ctx.db, cfg.at("qf"), *ctx.exercice);
  } catch (const core::SourceAbsente&) {
    vue["absent_qf"] = true;
  } catch (const core::ErreurValidation& e) {
    vue["err_qf"] = e.what();
  }
  try {
    verifier("at", cfg.at("at"));
    vue["recettes_at"] = ponts::recettes_atelier(ctx.db, cfg.at("at"), *ctx.exercice);
  } catch (const core::SourceAbsente&) {
    vue["absent_at"] = true;
  } catch (const core::ErreurValidation& e) {
    vue["err_at"] = e.what();
  }
  vue["a_docs_qf"] = !vue["docs_qf"].empty();
  vue["a_recettes_at"] = !vue["recettes_at"].empty();
  vue["tva_coche"] = ctx.db.valeur("SELECT assujetti_tva FROM entreprise ORDER BY id LIMIT 1") == 1;
  vue["taux"] = ponts::taux_texte(taux_tva(ctx));
  return page("ponts.html", std::move(vue));
}

Reponse ponts_config(Contexte& ctx) {
  std::map<std::string, std::string> valeurs;
  for (const auto& [cle, param] : PARAMS) {
    if (std::string_view(cle) == "rh" && !ctx.a_champ("rh")) continue;
    auto v = sans_blancs(ctx.champ_ou(cle));
    if (v.size() > CHEMIN_MAX || v.find('\0') != std::string::npos)
      return refuser(ctx, "Chemin trop long ou illisible.", "/ponts");
    // The HR path is checked by the HR import page, which says what it found there.
    if (std::string_view(cle) != "rh") {
      try {
        verifier(cle, v);
      } catch (const core::ErreurValidation& e) {
        return refuser(ctx, e.what(), "/ponts");
      }
    }
    valeurs[param] = std::move(v);
  }
  for (const auto& [param, v] : valeurs) core::db::set_param(ctx.db, param, v);
  ctx.db.commit();
  return reussir(ctx, "Chemins des ponts enregistrés.", "/ponts");
}

Reponse ponts_raduvovezur(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/ponts");
  const auto numeros = selection(ctx, "numero");
  if (!numeros) return refuser(ctx, "Sélection trop longue.", "/ponts");
  try {
    const std::string chemin = _config_ponts(ctx).at("qf");
    verifier("qf", chemin);
    const auto n =
        ponts::importer_raduvovezur(ctx.db, *ctx.exercice, chemin, *numeros, coche(ctx, "avec_tva"),
                                    taux_tva(ctx), coche(ctx, "certifiees_seulement"));
    core::db::journaliser(ctx.db, "pont_raduvovezur",
                          fmt::format("{} documents importés (factures et avoirs)", n));
    ctx.db.commit();
    return reussir(ctx, fmt::format("{} facture(s) RaduVovezur importée(s) en brouillard.", n),
                   "/ponts");
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/ponts");
  }
}

Reponse ponts_atelier(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/ponts");
  const auto pieces = selection(ctx, "piece");
  if (!pieces) return refuser(ctx, "Sélection trop longue.", "/ponts");
  try {
    const std::string chemin = _config_ponts(ctx).at("at");
    verifier("at", chemin);
    const auto n = ponts::importer_atelier(ctx.db, *ctx.exercice, chemin, *pieces,
                                           coche(ctx, "avec_tva"), taux_tva(ctx));
    core::db::journaliser(ctx.db, "pont_atelier",
                          fmt::format("{} journées de recettes importées", n));
    ctx.db.commit();
    return reussir(ctx,
                   fmt::format("{} journée(s) de recettes Dudared importée(s) en brouillard.", n),
                   "/ponts");
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/ponts");
  }
}

}  // namespace

std::map<std::string, std::string> _config_ponts(Contexte& ctx) {
  std::map<std::string, std::string> cfg;
  for (const auto& [cle, param] : PARAMS) {
    std::string chemin = core::db::get_param(ctx.db, param, "");
    if (!ponts::presente(chemin)) {
      if (auto trouve = detecter(cle); !trouve.empty()) {
        // Saved and committed at once on a request that may write, unless it has work of its
        // own still open: that work is not ours to commit. Otherwise the path is only used.
        if (peut_ecrire(ctx) && !ctx.db.en_transaction()) {
          core::db::set_param(ctx.db, param, trouve);
          ctx.db.commit();
        }
        chemin = trouve;
      }
    }
    cfg[cle] = chemin;
  }
  return cfg;
}

std::map<std::string, bool> _sources_ponts(Contexte& ctx) {
  const std::string marque = "ponts_scan_" + ctx.dossier;
  const auto& donnees = ctx.session.donnees();
  if (!donnees.contains(marque) || !donnees[marque].is_object()) {
    json trouves = json::object();
    try {
      for (const auto& [cle, chemin] : _config_ponts(ctx))
        if (ponts::presente(chemin)) trouves[cle] = true;
    } catch (const std::exception&) {
      // the siblings never break a page
    }
    ctx.session.definir(marque, std::move(trouves));
  }
  const json trouves = ctx.session.donnees()[marque];
  std::map<std::string, bool> flags;
  for (const auto& [cle, param] : PARAMS)
    flags[cle] = ponts::presente(core::db::get_param(ctx.db, param, "")) ||
                 trouves.value(cle, false);
  return flags;
}

bool ponts_actifs(Contexte& ctx) {
  for (const auto& [cle, present] : _sources_ponts(ctx))
    if (present) return true;
  return false;
}

void enregistrer_ponts(Routeur& r) {
  r.get("/ponts", ponts_page);
  r.post("/ponts/config", ponts_config);
  r.post("/ponts/raduvovezur", ponts_raduvovezur);
  r.post("/ponts/atelier", ponts_atelier);
  r.menu({"Comptabilité", "Ponts RaduVovezur et Dudared", "/ponts", 140});
}

}  // namespace web::routes
