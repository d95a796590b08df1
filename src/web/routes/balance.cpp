// The trial balance of the current fiscal year (page and CSV file) and the general ledger of
// an account or of every account beginning with a number.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "core/xlsx.hpp"
#include "web/graphique.hpp"
#include "web/routes/grand_livre_pages.hpp"
#include "web/routes/livres_imprimes.hpp"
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

// True when a figure of the trial balance reached the bound of the sums: it is shown capped.
bool plafonnee(const rirudu::Balance& b) {
  return std::any_of(b.lignes.begin(), b.lignes.end(),
                     [](const auto& l) {
                       return rirudu::est_sature(l.debit) || rirudu::est_sature(l.credit);
                     }) ||
         rirudu::est_sature(b.tot.debit) || rirudu::est_sature(b.tot.credit);
}

// The address of the trial balance at `chemin` filtered on `classe`.
std::string lien_balance(std::string_view chemin, std::optional<int64_t> classe) {
  std::string lien(chemin);
  if (classe && *classe != 0) lien += "?classe=" + std::to_string(*classe);
  return lien;
}

Reponse balance_page(Contexte& ctx) {
  const auto classe = ctx.entier_facultatif("classe");
  json vue = {{"titre", "Balance générale"},
              {"classe", classe ? json(*classe) : json()},
              {"filtre", classe.has_value() && *classe != 0},
              {"options_classes", options_classes(classe)},
              {"lien_impression", lien_balance("/balance/imprimer", classe)}};
  if (!ctx.exercice) return page("balance.html", vue);
  auto b = rirudu::balance(ctx.db, ctx.exercice->id, classe);
  vue["a_lignes"] = !b.lignes.empty();
  vue["lignes"] = b.lignes;
  vue["tot"] = b.tot;
  vue["plafonne"] = plafonnee(b);
  // Drafts counted: its print says so.
  vue["provisoire"] = rirudu::a_des_brouillards(ctx.db, ctx.exercice->id);
  return page("balance.html", std::move(vue));
}

// UTF-8 with a byte-order mark, ";" between fields, CRLF after each record, amounts as
// plain whole numbers; a last record of totals.
std::string balance_csv(const rirudu::Balance& b) {
  std::string csv(DEBUT_CSV);
  ligne_csv(csv, {"Compte", "Intitulé", "Débit", "Crédit", "Solde débiteur", "Solde créditeur"});
  for (const auto& l : b.lignes) ligne_csv(csv, {l.numero, l.intitule, l.debit, l.credit, l.sd, l.sc});
  ligne_csv(csv, {"", "TOTAUX", b.tot.debit, b.tot.credit, b.tot.sd, b.tot.sc});
  if (plafonnee(b)) ligne_csv(csv, {"", std::string(AVERTISSEMENT_PLAFOND_CSV)});
  return csv;
}

Reponse balance_telechargement(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/balance");
  return telecharger(balance_csv(rirudu::balance(ctx.db, ctx.exercice->id)),
                     "text/csv; charset=utf-8", "balance_" + ctx.exercice->libelle + ".csv");
}

// The whole trial balance, on sheets.
Reponse balance_impression(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/balance");
  const auto classe = ctx.entier_facultatif("classe");
  LivreImprime livre{"Balance générale",
                     {},
                     *ctx.exercice,
                     rirudu::a_des_brouillards(ctx.db, ctx.exercice->id),
                     lien_balance("/balance", classe),
                     lignes_par_feuille(ctx, LIGNES_FEUILLE_BALANCE)};
  if (classe && *classe != 0) {
    const auto nom = std::find_if(std::begin(CLASSES), std::end(CLASSES),
                                  [&](const auto& c) { return c.first == *classe; });
    livre.selection.push_back(nom != std::end(CLASSES)
                                  ? fmt::format("Classe {} — {}", *classe, nom->second)
                                  : fmt::format("Comptes commençant par {}", *classe));
  }
  auto b = rirudu::balance(ctx.db, ctx.exercice->id, classe);
  if (auto refus = refus_trop_de_feuilles(ctx, livre, static_cast<int64_t>(b.lignes.size())))
    return std::move(*refus);
  return imprimer_balance(ctx, std::move(livre), std::move(b));
}

// ---- General ledger ----

// What the ledger's query asks: the account prefix, the third party, the fiscal year, the
// period and the page.
struct Demande {
  std::string compte;
  std::optional<int64_t> tiers_id;
  std::optional<rirudu::Exercice> exercice;
  std::string du, au;  // as typed, kept in the form and the links
  std::string erreur;  // a period refused, shown above the ledger
  rirudu::SelectionGrandLivre selection;
  int64_t page = 1;
};

constexpr size_t LONGUEUR_MAX_COMPTE = 40;

Demande lire_demande(Contexte& ctx) {
  Demande d;
  // A value picked from the list ("5211 Banque principale") gives its number.
  const std::string saisi = sans_blancs(ctx.champ_ou("compte"));
  d.compte = saisi.substr(0, std::min(saisi.find(' '), LONGUEUR_MAX_COMPTE));
  d.tiers_id = ctx.entier_facultatif("tiers");
  d.exercice = exercice_du_lien(ctx);
  d.page = std::max<int64_t>(1, ctx.entier_ou("page", 1));
  // Kept whole: a date followed by anything more is refused, not read as its first ten
  // characters.
  d.du = sans_blancs(ctx.champ_ou("du"));
  d.au = sans_blancs(ctx.champ_ou("au"));
  d.selection.compte = d.compte;
  d.selection.tiers_id = d.tiers_id;
  if (!d.exercice || (d.du.empty() && d.au.empty())) return d;

  const auto& ex = *d.exercice;
  const bool du_lu = d.du.empty() || core::utils::lire_date(d.du);
  const bool au_lu = d.au.empty() || core::utils::lire_date(d.au);
  if (!du_lu || !au_lu) {
    d.erreur = !du_lu ? "Date de début invalide : choisissez un jour du calendrier."
                      : "Date de fin invalide : choisissez un jour du calendrier.";
  } else if ((!d.du.empty() && (d.du < ex.date_debut || d.du > ex.date_fin)) ||
             (!d.au.empty() && (d.au < ex.date_debut || d.au > ex.date_fin))) {
    d.erreur =
        fmt::format("Choisissez des dates comprises dans l'exercice, du {} au {}.",
                    core::utils::fmt_date(ex.date_debut), core::utils::fmt_date(ex.date_fin));
  } else if (!d.du.empty() && !d.au.empty() && d.du > d.au) {
    d.erreur = "La date de début doit précéder la date de fin.";
  }
  if (!d.erreur.empty()) return d;  // the whole year is shown under the message
  d.selection.date_min = d.du;
  d.selection.date_max = d.au;
  return d;
}

// The query of the ledger `d` shows, for `chemin`, with `page` when not 0.
std::string lien(std::string_view chemin, const Demande& d, int64_t page = 0) {
  std::string q = std::string(chemin) + "?compte=" + httplib::detail::encode_query_param(d.compte);
  if (d.tiers_id) q += "&tiers=" + std::to_string(*d.tiers_id);
  if (d.exercice) q += "&exercice=" + std::to_string(d.exercice->id);
  if (!d.selection.date_min.empty()) q += "&du=" + d.selection.date_min;
  if (!d.selection.date_max.empty()) q += "&au=" + d.selection.date_max;
  if (page > 0) q += "&page=" + std::to_string(page);
  return q;
}

// The view of one page of a ledger: its rows, the balance brought forward above them (on a
// page after the first, or under a start date), the selection's totals and final balance.
json vue_page(std::string_view chemin, const Demande& d, const rirudu::PageGrandLivre& p) {
  json vue = {{"rows", lignes_de_page(p)},
              {"a_rows", p.resume.nb_lignes > 0},
              {"solde", p.resume.solde},
              {"total_debit", p.resume.total_debit},
              {"total_credit", p.resume.total_credit},
              {"pagination", pagination(p, [&](int64_t n) { return lien(chemin, d, n); })},
              {"lien_csv", lien(std::string(chemin) + ".csv", d)},
              {"lien_xlsx", lien(std::string(chemin) + ".xlsx", d)}};
  if (p.page > 1 || !d.selection.date_min.empty()) {
    vue["report"] = {{"montant", p.report},
                     {"libelle", p.page > 1 ? std::string("Solde reporté de la page précédente")
                                            : "Solde reporté au " +
                                                  core::utils::fmt_date(d.selection.date_min)}};
  }
  vue["plafonne"] = rirudu::est_sature(p.resume.solde) ||
                    rirudu::est_sature(p.resume.total_debit) ||
                    rirudu::est_sature(p.resume.total_credit);
  return vue;
}

// The options of the account list (the whole chart) and of the third-party selector (every
// third party), written here in one pass over their rows: they are shown on every ledger page
// and, rendered item by item, they were most of the cost of the page of an account holding a
// few lines.
std::string options_comptes(core::db::Connexion& con) {
  std::string html;
  con.parcourir("SELECT numero, intitule FROM compte ORDER BY numero", {},
                [&](const core::db::Curseur& c) {
                  html += "<option value=\"";
                  html += echapper_xml(c.texte(0));
                  html += ' ';
                  html += echapper_xml(c.texte(1));
                  html += "\"></option>";
                });
  return html;
}

std::string options_tiers(core::db::Connexion& con, std::optional<int64_t> choisi) {
  std::string html;
  con.parcourir("SELECT id, code, nom FROM tiers ORDER BY nom, id", {},
                [&](const core::db::Curseur& c) {
                  html += "<option value=\"" + std::to_string(c.entier(0)) + '"';
                  if (choisi && c.entier(0) == *choisi) html += " selected";
                  html += '>';
                  html += echapper_xml(c.texte(2));
                  html += " (";
                  html += echapper_xml(c.texte(1));
                  html += ")</option>";
                });
  return html;
}

Reponse grand_livre_page(Contexte& ctx) {
  const Demande d = lire_demande(ctx);
  const std::string tiers = options_tiers(ctx.db, d.tiers_id);
  json vue = {{"titre", "Grand livre"},
              {"options_comptes", options_comptes(ctx.db)},
              {"compte", d.compte},
              {"options_tiers", tiers},
              {"a_tiers", !tiers.empty()},
              {"tiers_choisi", d.tiers_id ? json(*d.tiers_id) : json()},
              {"annee", d.exercice ? json(*d.exercice) : json()},
              {"ex", d.exercice ? json(*d.exercice) : json()},
              {"du", d.du},
              {"au", d.au},
              {"erreur_periode", d.erreur},
              {"rows", json::array()},
              {"solde", 0}};
  if (d.compte.empty() || !d.exercice) return page("grand_livre.html", vue);

  const auto p = rirudu::page_grand_livre(ctx.db, d.exercice->id, d.selection, d.page);
  const auto exact = ctx.db.valeur("SELECT intitule FROM compte WHERE numero = ?", {d.compte});
  vue["intitule"] = exact.is_string() ? exact.get<std::string>() : std::string(INTITULE_GROUPE);
  vue.update(vue_page("/grand-livre", d, p));
  vue["lien_impression"] = lien("/grand-livre/imprimer", d);
  vue["provisoire"] = std::any_of(p.rows.begin(), p.rows.end(),
                                  [](const auto& r) { return r.statut == "brouillard"; });
  return page("grand_livre.html", std::move(vue));
}

// ---- Downloads of a whole ledger ----

using Cellules = std::vector<core::xlsx::Valeur>;

// The ledger of the query as records: a header, the balance brought forward under a start
// date, one record per line, the totals and final balance. Each record goes to `enregistrement`
// as it is read; nothing else of the ledger is kept.
void ecrire_grand_livre(core::db::Connexion& con, const Demande& d,
                        const std::function<void(const Cellules&)>& enregistrement) {
  enregistrement({std::string("Date"), std::string("Compte"), std::string("Journal"),
                  std::string("Pièce"), std::string("Libellé"), std::string("Libellé de ligne"),
                  std::string("Tiers"), std::string("Lettre"), std::string("Débit"),
                  std::string("Crédit"), std::string("Solde")});
  const auto resume = rirudu::parcourir_grand_livre(
      con, d.exercice->id, d.selection,
      [&](int64_t a_nouveau) {
        if (d.selection.date_min.empty()) return;
        enregistrement({core::xlsx::date_ou_texte(d.selection.date_min),
                        {},
                        {},
                        {},
                        std::string("Solde reporté"),
                        {},
                        {},
                        {},
                        {},
                        {},
                        a_nouveau});
      },
      [&](const rirudu::LigneGrandLivre& r, std::string_view compte) {
        enregistrement({core::xlsx::date_ou_texte(r.date), std::string(compte), r.journal_code,
                        r.piece, r.e_libelle, r.l_libelle, r.tiers_nom.value_or(""),
                        r.lettre.value_or(""), r.debit, r.credit, r.solde});
      });
  enregistrement({{},
                  {},
                  {},
                  {},
                  std::string("TOTAUX"),
                  {},
                  {},
                  {},
                  resume.total_debit,
                  resume.total_credit,
                  resume.solde});
}

std::string nom_telechargement(const Demande& d, std::string_view extension) {
  std::string nom = "grand_livre_" + d.compte;
  if (d.tiers_id) nom += "_tiers" + std::to_string(*d.tiers_id);
  nom += "_" + d.exercice->libelle;
  if (!d.selection.date_min.empty() || !d.selection.date_max.empty())
    nom += "_" + d.selection.date_min + "_" + d.selection.date_max;
  return nom + std::string(extension);
}

// Why the ledger of `d` cannot be downloaded (or printed: `action` "d'imprimer"), as the
// redirect that says it; nullopt when it can.
std::optional<Reponse> refus_telechargement(Contexte& ctx, const Demande& d,
                                            std::string_view action = "de télécharger") {
  if (!d.exercice) return refuser(ctx, MSG_SANS_EXERCICE, "/grand-livre");
  if (d.compte.empty())
    return refuser(ctx, fmt::format("Choisissez un compte avant {} son grand livre.", action),
                   "/grand-livre");
  if (!d.erreur.empty()) return refuser(ctx, d.erreur, lien("/grand-livre", d));
  return std::nullopt;
}

// The two downloads are written while they are sent: a ledger of any size never sits whole in
// memory, only a piece of at most about 64 KiB.
constexpr size_t MORCEAU = 64 * 1024;

Reponse grand_livre_csv(Contexte& ctx) {
  const Demande d = lire_demande(ctx);
  if (auto refus = refus_telechargement(ctx, d)) return std::move(*refus);
  return telecharger_en_flux(
      "text/csv; charset=utf-8", nom_telechargement(d, ".csv"), ctx.dossier,
      [d](core::db::Connexion& con, const Flux::Envoyer& envoyer) {
        std::string tampon(DEBUT_CSV);
        ecrire_grand_livre(con, d, [&](const Cellules& c) {
          ligne_csv(tampon, c);
          if (tampon.size() >= MORCEAU) {
            envoyer(tampon);
            tampon.clear();
          }
        });
        envoyer(tampon);
      });
}

Reponse grand_livre_xlsx(Contexte& ctx) {
  const Demande d = lire_demande(ctx);
  if (auto refus = refus_telechargement(ctx, d)) return std::move(*refus);
  return telecharger_en_flux(
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      nom_telechargement(d, ".xlsx"), ctx.dossier,
      [d](core::db::Connexion& con, const Flux::Envoyer& envoyer) {
        core::xlsx::ClasseurFlux classeur(envoyer);
        classeur.ouvrir_feuille("Grand livre " + d.compte,
                                {12, 10, 8, 18, 40, 30, 24, 8, 16, 16, 18});
        size_t rang = 0;
        ecrire_grand_livre(con, d, [&](const Cellules& c) {
          const auto* libelle = std::get_if<std::string>(&c[4]);
          classeur.ligne(c, rang++ == 0 || (libelle && *libelle == "TOTAUX"));
        });
        classeur.fermer();
      });
}

// ---- The whole ledger, on sheets ----

// What a printed ledger says it shows: the account or the prefix, the third party, the period.
std::vector<std::string> selection_imprimee(Contexte& ctx, const Demande& d) {
  std::vector<std::string> lignes;
  const auto exact = ctx.db.valeur("SELECT intitule FROM compte WHERE numero = ?", {d.compte});
  lignes.push_back(exact.is_string()
                       ? fmt::format("Compte {} — {}", d.compte, exact.get<std::string>())
                       : fmt::format("Comptes commençant par {}", d.compte));
  if (d.tiers_id) {
    if (auto t = ctx.db.ligne("SELECT code, nom FROM tiers WHERE id = ?", {*d.tiers_id}))
      lignes.push_back(fmt::format("Tiers : {} ({})", (*t)["nom"].get<std::string>(),
                                   (*t)["code"].get<std::string>()));
  }
  const auto& du = d.selection.date_min;
  const auto& au = d.selection.date_max;
  if (!du.empty() && !au.empty()) {
    lignes.push_back(
        fmt::format("Du {} au {}", core::utils::fmt_date(du), core::utils::fmt_date(au)));
  } else if (!du.empty()) {
    lignes.push_back("À partir du " + core::utils::fmt_date(du));
  } else if (!au.empty()) {
    lignes.push_back("Jusqu'au " + core::utils::fmt_date(au));
  }
  return lignes;
}

Reponse grand_livre_impression(Contexte& ctx) {
  const Demande d = lire_demande(ctx);
  if (auto refus = refus_telechargement(ctx, d, "d'imprimer")) return std::move(*refus);
  LivreImprime livre{"Grand livre",
                     selection_imprimee(ctx, d),
                     *d.exercice,
                     false,
                     lien("/grand-livre", d),
                     lignes_par_feuille(ctx, LIGNES_FEUILLE_GRAND_LIVRE)};
  const auto apercu = rirudu::apercu_grand_livre(ctx.db, d.exercice->id, d.selection,
                                                 FEUILLES_MAX * livre.lignes_par_feuille);
  // A period without lines still prints the balance it starts from.
  if (apercu.nb_lignes == 0 && !apercu.anterieures)
    return refuser(ctx, "Aucune ligne à imprimer pour ce compte sur cette période.", livre.retour);
  if (auto refus = refus_trop_de_feuilles(ctx, livre, apercu.nb_lignes)) return std::move(*refus);
  livre.provisoire = apercu.brouillard || apercu.brouillard_anterieur;
  return imprimer_grand_livre(ctx, std::move(livre), d.selection);
}

}  // namespace

std::optional<rirudu::Exercice> exercice_du_lien(Contexte& ctx) {
  // The links of the pages name their year, so that they keep it whatever the session says.
  if (const auto id = ctx.entier_facultatif("exercice"))
    if (auto ex = rirudu::lire_exercice(ctx.db, *id)) return ex;
  return ctx.exercice;
}

void enregistrer_balance(Routeur& r) {
  r.get("/balance", balance_page);
  r.get("/balance.csv", balance_telechargement);
  r.get("/balance/imprimer", balance_impression);
  r.get("/grand-livre", grand_livre_page);
  r.get("/grand-livre.csv", grand_livre_csv);
  r.get("/grand-livre.xlsx", grand_livre_xlsx);
  r.get("/grand-livre/imprimer", grand_livre_impression);
  r.menu({"Comptabilité", "Balance", "/balance", 120});
  r.menu({"Comptabilité", "Grand livre", "/grand-livre", 122});
}

}  // namespace web::routes
