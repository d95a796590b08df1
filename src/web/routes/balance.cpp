// The trial balance of the current fiscal year (page and CSV file) and the general ledger of
// an account or of every account beginning with a number.
#include <limits>
#include <optional>
#include <string>

#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

constexpr std::string_view INTITULE_GROUPE = "(comptes commençant par ce numéro)";

// The classes of the chart, for the filter of the trial balance.
constexpr std::pair<int, std::string_view> CLASSES[] = {
    {1, "Ressources durables"},
    {2, "Actif immobilisé"},
    {3, "Stocks"},
    {4, "Tiers"},
    {5, "Trésorerie"},
    {6, "Charges des activités ordinaires"},
    {7, "Produits des activités ordinaires"},
    {8, "Autres charges et autres produits"},
    {9, "Engagements hors bilan et analytique"},
};

// ---- Trial balance ----

json options_classes(std::optional<int64_t> classe) {
  json options = json::array();
  bool trouvee = !classe || *classe == 0;
  for (const auto& [numero, nom] : CLASSES) {
    const bool choisie = classe && *classe == numero;
    trouvee = trouvee || choisie;
    options.push_back({{"valeur", numero}, {"nom", nom}, {"selectionne", choisie}});
  }
  // A prefix typed in the address (41, 445) stays selected.
  if (!trouvee) options.push_back({{"valeur", *classe}, {"nom", ""}, {"selectionne", true}});
  return options;
}

Reponse balance_page(Contexte& ctx) {
  const auto classe = ctx.entier_facultatif("classe");
  json vue = {{"classe", classe ? json(*classe) : json()},
              {"filtre", classe.has_value() && *classe != 0},
              {"options_classes", options_classes(classe)}};
  if (!ctx.exercice) return page("balance.html", vue);
  auto b = rirudu::balance(ctx.db, ctx.exercice->id, classe);
  vue["a_lignes"] = !b.lignes.empty();
  vue["lignes"] = b.lignes;
  vue["tot"] = b.tot;
  return page("balance.html", std::move(vue));
}

// A CSV field: enclosed in double quotes, inner quotes doubled, when it holds the separator,
// a quote or a line break.
std::string champ_csv(std::string_view s) {
  if (s.find_first_of(";\"\r\n") == std::string_view::npos) return std::string(s);
  std::string sortie = "\"";
  for (char c : s) {
    if (c == '"') sortie += '"';
    sortie += c;
  }
  return sortie + '"';
}

// UTF-8 with a byte-order mark, ";" between fields, CRLF after each record, amounts as
// plain whole numbers; a last record of totals.
std::string balance_csv(const rirudu::Balance& b) {
  std::string csv = "\xEF\xBB\xBF";
  const auto enregistrement = [&](std::string_view a, std::string_view b, int64_t d, int64_t c,
                                  int64_t sd, int64_t sc) {
    csv += champ_csv(a) + ';' + champ_csv(b) + ';' + std::to_string(d) + ';' + std::to_string(c) +
           ';' + std::to_string(sd) + ';' + std::to_string(sc) + "\r\n";
  };
  csv += "Compte;Intitulé;Débit;Crédit;Solde débiteur;Solde créditeur\r\n";
  for (const auto& l : b.lignes)
    enregistrement(l.numero, l.intitule, l.debit, l.credit, l.sd, l.sc);
  enregistrement("", "TOTAUX", b.tot.debit, b.tot.credit, b.tot.sd, b.tot.sc);
  return csv;
}

Reponse balance_telechargement(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/balance");
  return telecharger(balance_csv(rirudu::balance(ctx.db, ctx.exercice->id)),
                     "text/csv; charset=utf-8", "balance_" + ctx.exercice->libelle + ".csv");
}

// ---- General ledger ----

Reponse grand_livre_page(Contexte& ctx) {
  // A value picked from the list ("5211 Banque principale") gives its number.
  const std::string saisi = sans_blancs(ctx.champ_ou("compte"));
  const std::string compte = saisi.substr(0, saisi.find(' '));
  const auto tiers_id = ctx.entier_facultatif("tiers");

  json tiers = json::array();
  for (const auto& t : ctx.db.lignes("SELECT id, code, nom FROM tiers ORDER BY nom, id")) {
    json j = t;
    j["selectionne"] = tiers_id && t["id"].get<int64_t>() == *tiers_id;
    tiers.push_back(std::move(j));
  }
  json vue = {{"comptes", ctx.db.lignes("SELECT numero, intitule FROM compte ORDER BY numero")},
              {"compte", compte},
              {"tiers", tiers},
              {"a_tiers", !tiers.empty()},
              {"tiers_choisi", tiers_id ? json(*tiers_id) : json()},
              {"rows", json::array()},
              {"solde", 0}};
  if (compte.empty() || !ctx.exercice) return page("grand_livre.html", vue);

  const auto gl = rirudu::grand_livre(ctx.db, compte, ctx.exercice->id, tiers_id);
  const auto exact = ctx.db.valeur("SELECT intitule FROM compte WHERE numero = ?", {compte});
  vue["intitule"] = exact.is_string() ? exact.get<std::string>() : std::string(INTITULE_GROUPE);
  int64_t total_debit = 0, total_credit = 0;
  json rows = json::array();
  for (const auto& r : gl.rows) {
    total_debit += r.debit;
    total_credit += r.credit;
    json j = r;
    j["brouillard"] = r.statut == "brouillard";
    rows.push_back(std::move(j));
  }
  vue["rows"] = std::move(rows);
  vue["a_rows"] = !gl.rows.empty();
  vue["solde"] = gl.solde;
  vue["total_debit"] = total_debit;
  vue["total_credit"] = total_credit;
  return page("grand_livre.html", std::move(vue));
}

}  // namespace

void enregistrer_balance(Routeur& r) {
  r.get("/balance", balance_page);
  r.get("/balance.csv", balance_telechargement);
  r.get("/grand-livre", grand_livre_page);
  r.menu({"Comptabilité", "Balance", "/balance", 120});
  r.menu({"Comptabilité", "Grand livre", "/grand-livre", 122});
}

}  // namespace web::routes
