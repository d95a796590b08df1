// Imports of books kept elsewhere: the opening balance and the entries from CSV files, and
// the two model files.
#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "services/imports.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace imports = services::imports;

constexpr std::string_view MSG_SANS_FICHIER = "Choisissez le fichier CSV à importer.";

Reponse page_import(Contexte& ctx) {
  // One flag serves the whole page, and it is taken from the permission on the balance import.
  return page("import.html",
              {{"titre", "Import CSV"},
               {"peut_importer", _role_autorise("/import/balance", "POST", ctx.role())}});
}

Reponse importer_balance(Contexte& ctx) {
  // The fiscal year is checked first: the file would have no year to be imported into.
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/import");
  const auto* f = ctx.fichier("fichier");
  // `fichier` gives a pointer, null when the request has no such file, so this test must precede
  // any use of the content.
  if (!f) return refuser(ctx, MSG_SANS_FICHIER, "/import");
  imports::ResultatBalance res;
  try {
    res = imports::importer_balance(ctx.db, *ctx.exercice, f->content);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/import");
  }
  // Logged before the commit, so that the commit below saves the log line too. A refused import
  // returns earlier and leaves no line.
  core::db::journaliser(ctx.db, "import_balance",
                        fmt::format("{} comptes, écriture n°{}", res.lignes, res.ecriture_id));
  ctx.db.commit();
  return reussir(ctx,
                 fmt::format("Balance d'ouverture importée : {} comptes (brouillard).", res.lignes),
                 "/ecritures/" + std::to_string(res.ecriture_id));
}

Reponse importer_ecritures(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/import");
  const auto* f = ctx.fichier("fichier");
  if (!f) return refuser(ctx, MSG_SANS_FICHIER, "/import");
  int64_t nombre = 0;
  try {
    // The count returned is used both in the log and in the message to the user.
    nombre = imports::importer_ecritures(ctx.db, *ctx.exercice, f->content);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/import");
  }
  core::db::journaliser(ctx.db, "import_ecritures", fmt::format("{} écritures importées", nombre));
  ctx.db.commit();
  // There may be many entries, so the user lands on the list of drafts, not on one entry as after
  // a balance.
  return reussir(
      ctx, fmt::format("{} écriture(s) importée(s) en brouillard : vérifiez puis validez.", nombre),
      "/ecritures?statut=brouillard");
}

Reponse modele(Contexte& ctx) {
  // The name in the address picks the model and also names the file: "balance" is downloaded as
  // modele_balance.csv.
  const std::string& nom = ctx.texte("nom");
  return telecharger(imports::modele(nom), "text/csv", "modele_" + nom + ".csv");
}

}  // namespace

void enregistrer_imports(Routeur& r) {
  r.get("/import", page_import);
  r.post("/import/balance", importer_balance);
  r.post("/import/ecritures", importer_ecritures);
  r.get("/import/modele/<nom>", modele);
  r.menu({"Comptabilité", "Import CSV", "/import", 160});
}

}  // namespace web::routes
