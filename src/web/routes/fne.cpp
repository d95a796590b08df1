// The FNE register of the current fiscal year, as a page and as a CSV file.
#include <string>

#include "services/fne.hpp"

#include "web/routes/ponts.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace fne = services::fne;

namespace {

// The register as a CSV file (UTF-8 with BOM, ";" separators, CR LF).
std::string registre_csv(const fne::Registre& r) {
  std::string out(DEBUT_CSV);
  // The nine titles and the nine values of each row below are matched by position only, so a
  // column added or moved here must change in both lists.
  ligne_csv(out, {"N° fiscal DGI", "Date", "Source", "Nature", "Document", "Client", "Montant HT",
               "Pièce comptable", "État"});
  for (const auto& l : r.lignes)
    ligne_csv(out, {l.reference_dgi, l.date, l.source, l.nature, l.document, l.tiers, l.montant,
                    l.piece, fne::etat_lisible(l.etat)});
  // An extra line break sets the second table apart; it has its own title and a header of six
  // columns, not nine.
  out += "\r\n";
  ligne_csv(out, {"Ventes comptabilisées sans numéro fiscal"});
  ligne_csv(out, {"Date", "Pièce", "Libellé", "Montant", "Origine", "Statut"});
  for (const auto& v : r.sans_numero)
    ligne_csv(out, {v.date, v.piece, v.libelle, v.montant, v.origine, v.statut});
  return out;
}

// Gives nullopt only when no fiscal year is selected; a year without any sale still gives a
// register, with empty lists.
std::optional<fne::Registre> registre_courant(Contexte& ctx) {
  if (!ctx.exercice) return std::nullopt;
  const auto cfg = _config_ponts(ctx);
  return fne::registre(ctx.db, *ctx.exercice, cfg.at("qf"), cfg.at("at"));
}

Reponse fne_page(Contexte& ctx) {
  nlohmann::json vue = {{"tarif", fne::TARIF_STICKER}, {"seuil", fne::SEUIL_GRATUITE}};
  // Without a fiscal year the page is still shown, but `reg` and both flags are absent from the
  // view.
  if (auto reg = registre_courant(ctx)) {
    vue["reg"] = *reg;
    vue["a_lignes"] = !reg->lignes.empty();
    vue["a_sans_numero"] = !reg->sans_numero.empty();
  }
  // The company row with the lowest id, or an empty object when the table has none.
  vue["entreprise"] = ctx.db.ligne("SELECT * FROM entreprise ORDER BY id LIMIT 1")
                          .value_or(nlohmann::json::object());
  return page("fne.html", std::move(vue));
}

Reponse fne_csv(Contexte& ctx) {
  auto reg = registre_courant(ctx);
  if (!reg) return refuser(ctx, MSG_SANS_EXERCICE, "/fne");
  // A register exists only with a fiscal year, so `ctx.exercice` is set here.
  return telecharger(registre_csv(*reg), "text/csv",
                     "registre_fne_" + ctx.exercice->libelle + ".csv");
}

}  // namespace

void enregistrer_fne(Routeur& r) {
  r.get("/fne", fne_page);
  r.get("/fne.csv", fne_csv);
  r.menu({"Comptabilité", "Registre FNE", "/fne", 135});
}

}  // namespace web::routes
