// Third parties: the list with balances, the record with its ledger, the lettering of its
// lines (by hand, automatic, undone) and the aged balance of customers and suppliers.
#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "core/xlsx.hpp"
#include "web/mots_de_passe.hpp"
#include "web/pipeline.hpp"
#include "web/routes/grand_livre_pages.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

constexpr std::string_view MSG_ID_LIGNE =
    "Sélection invalide : identifiant de ligne non numérique.";

std::string chemin_tiers(int64_t tid) { return "/tiers/" + std::to_string(tid); }

std::string libelle_type(std::string_view type) {
  if (type == "client") return "Client";
  if (type == "fournisseur") return "Fournisseur";
  if (type == "autre") return "Autre";
  return std::string(type);
}

std::optional<core::db::Rangee> lire_tiers(Contexte& ctx, int64_t tid) {
  return ctx.db.ligne("SELECT * FROM tiers WHERE id = ?", {tid});
}

rirudu::FicheTiers fiche_du_formulaire(const Contexte& ctx) {
  return {ctx.champ_ou("nom"), ctx.champ_ou("ncc"), ctx.champ_ou("telephone"),
          ctx.champ_ou("email"), ctx.champ_ou("adresse")};
}

// The longest text each field of a record may hold, in characters (the form says the same).
struct Borne {
  const char* nom;  // in the form
  std::string_view libelle;
  size_t max;
  std::string rirudu::FicheTiers::*champ;
};
constexpr Borne BORNES[] = {
    {"nom", "Le nom", 120, &rirudu::FicheTiers::nom},
    {"ncc", "Le NCC", 40, &rirudu::FicheTiers::ncc},
    {"telephone", "Le téléphone", 40, &rirudu::FicheTiers::telephone},
    {"email", "L'adresse e-mail", 120, &rirudu::FicheTiers::email},
    {"adresse", "L'adresse", 300, &rirudu::FicheTiers::adresse},
};

// Refuses the first field of `fiche` longer than its bound.
void verifier_longueurs(const rirudu::FicheTiers& fiche) {
  for (const auto& b : BORNES)
    if (nb_caracteres(fiche.*b.champ) > b.max)
      throw core::ErreurDeChamp(
          b.nom, fmt::format("{} ne doit pas dépasser {} caractères.", b.libelle, b.max));
}

// ---- Pages ----

// The list's filters, as its links carry them. A value outside the known ones is left out and
// named in `ignores`.
struct FiltresTiers {
  std::string type;   // "client", "fournisseur", "autre" or "" (all)
  std::string solde;  // "avec", "debiteur", "crediteur", "nul" or "" (all)
  std::vector<std::string> ignores;
};

struct ChoixFiltre {
  std::string_view valeur;
  std::string_view libelle;
};
constexpr ChoixFiltre TYPES_LISTE[] = {
    {"", "Tous"}, {"client", "Clients"}, {"fournisseur", "Fournisseurs"}, {"autre", "Autres"}};
constexpr ChoixFiltre SOLDES_LISTE[] = {{"", "Tous"},
                                        {"avec", "Avec un solde"},
                                        {"debiteur", "Débiteurs"},
                                        {"crediteur", "Créditeurs"},
                                        {"nul", "Soldés (zéro)"}};
constexpr int64_t TAILLE_PAGE_TIERS = 50;

// The value of the query argument `nom` when it is one of `choix` ("tous" reads as all).
std::string choisir(const Contexte& ctx, std::string_view nom, std::span<const ChoixFiltre> choix,
                    std::vector<std::string>& ignores) {
  const std::string v = sans_blancs(ctx.champ_ou(nom));
  if (v == "tous") return {};
  for (const auto& c : choix)
    if (c.valeur == v) return v;
  ignores.push_back(fmt::format("{} « {} »", nom, v));
  return {};
}

FiltresTiers lire_filtres_tiers(const Contexte& ctx) {
  FiltresTiers f;
  f.type = choisir(ctx, "type", TYPES_LISTE, f.ignores);
  f.solde = choisir(ctx, "solde", SOLDES_LISTE, f.ignores);
  return f;
}

bool solde_retenu(std::string_view filtre, int64_t solde) {
  if (filtre == "avec") return solde != 0;
  if (filtre == "debiteur") return solde > 0;
  if (filtre == "crediteur") return solde < 0;
  if (filtre == "nul") return solde == 0;
  return true;
}

json options(std::span<const ChoixFiltre> choix, std::string_view courant) {
  json o = json::array();
  for (const auto& c : choix)
    o.push_back(
        {{"valeur", c.valeur}, {"libelle", c.libelle}, {"selectionne", c.valeur == courant}});
  return o;
}

// "/tiers?type=client&" : the list's address with its filters, ready for "page=N".
std::string base_liste(const FiltresTiers& f) {
  std::string base = "/tiers?";
  if (!f.type.empty()) base += "type=" + encoder_requete(f.type) + "&";
  if (!f.solde.empty()) base += "solde=" + encoder_requete(f.solde) + "&";
  return base;
}

// The third parties the filters keep, ordered by type then name, read in one pass: only the
// rows of the page asked for are kept, whatever the number of third parties.
Reponse liste(Contexte& ctx) {
  const FiltresTiers f = lire_filtres_tiers(ctx);
  const int64_t demandee = std::max<int64_t>(1, ctx.entier_ou("page", 1));
  const auto soldes =
      ctx.exercice ? rirudu::soldes_tiers(ctx.db, ctx.exercice->id) : std::map<int64_t, int64_t>{};
  struct Retenu {
    int64_t id;
    int64_t solde;
  };
  std::vector<Retenu> retenus;  // the kept third parties: ids and balances only
  bool plafonne = false;
  ctx.db.parcourir("SELECT id FROM tiers WHERE ?1 = '' OR type = ?1 ORDER BY type, nom, id",
                   {f.type}, [&](const core::db::Curseur& c) {
                     const auto it = soldes.find(c.entier(0));
                     const int64_t solde = it == soldes.end() ? 0 : it->second;
                     if (!solde_retenu(f.solde, solde)) return;
                     plafonne = plafonne || rirudu::est_sature(solde);
                     retenus.push_back({c.entier(0), solde});
                   });
  const auto nb = static_cast<int64_t>(retenus.size());
  const int64_t pages = std::max<int64_t>(1, (nb + TAILLE_PAGE_TIERS - 1) / TAILLE_PAGE_TIERS);
  const int64_t courante = std::min(demandee, pages);
  json rows = json::array();
  const auto debut = retenus.begin() + (courante - 1) * TAILLE_PAGE_TIERS;
  const auto fin = retenus.begin() + std::min(nb, courante * TAILLE_PAGE_TIERS);
  if (debut != fin) {
    // The records of the page in one query: one bound id per row of the page.
    core::db::Params ids;
    std::string marques;
    for (auto it = debut; it != fin; ++it) {
      ids.emplace_back(it->id);
      marques += marques.empty() ? "?" : ", ?";
    }
    std::map<int64_t, core::db::Rangee> fiches;
    for (auto& t : ctx.db.lignes("SELECT * FROM tiers WHERE id IN (" + marques + ")", ids))
      fiches.emplace(t["id"].get<int64_t>(), std::move(t));
    for (auto it = debut; it != fin; ++it) {
      json r = fiches.at(it->id);
      r["solde"] = it->solde;
      r["type_libelle"] = libelle_type(r["type"].get<std::string>());
      rows.push_back(std::move(r));
    }
  }
  const std::string base = base_liste(f);
  json pagination;
  if (pages > 1) {
    pagination = {{"page", courante}, {"pages", pages}};
    if (courante > 1) pagination["precedente"] = base + fmt::format("page={}", courante - 1);
    if (courante < pages) pagination["suivante"] = base + fmt::format("page={}", courante + 1);
  }
  const bool filtre = !f.type.empty() || !f.solde.empty();
  return page("tiers.html",
              {{"titre", "Tiers"},
               {"rows", rows},
               {"a_rows", !rows.empty()},
               {"nb", nb},
               {"filtre", filtre},
               {"a_tiers",
                filtre ? ctx.db.valeur("SELECT COUNT(*) FROM tiers").get<int64_t>() > 0 : nb > 0},
               {"types", options(TYPES_LISTE, f.type)},
               {"soldes", options(SOLDES_LISTE, f.solde)},
               {"ignores",
                f.ignores.empty() ? json() : json(fmt::to_string(fmt::join(f.ignores, ", ")))},
               {"pagination", pagination},
               {"plafonne", plafonne},
               {"peut_creer", _role_autorise("/tiers/nouveau", "POST", ctx.role())}});
}

const json VUE_NOUVEAU = {{"titre", "Nouveau tiers"}};

Reponse formulaire(Contexte&) {
  json vue = VUE_NOUVEAU;
  vue.update(saisie_de({{"type", "client"}}));
  return page("tiers_form.html", std::move(vue));
}

Reponse creer(Contexte& ctx) {
  const auto fiche = fiche_du_formulaire(ctx);
  int64_t id = 0;
  try {
    verifier_longueurs(fiche);
    id = rirudu::creer_tiers(ctx.db, ctx.champ_ou("type"), fiche);
  } catch (const core::ErreurValidation& e) {
    return refuser_formulaire(ctx, "tiers_form.html", VUE_NOUVEAU, e);
  }
  const std::string code =
      ctx.db.valeur("SELECT code FROM tiers WHERE id = ?", {id}).get<std::string>();
  ctx.db.commit();
  return reussir(ctx, fmt::format("Tiers {} créé.", code), "/tiers");
}

// The lettering codes carried by the third party's lines of the year on its collective
// account (all its pages, not only the one shown), with their line count and total debit.
json lettrages_du_tiers(Contexte& ctx, int64_t exercice_id, const std::string& collectif,
                        int64_t tid) {
  struct Lettrage {
    int64_t nb = 0;
    int64_t montant = 0;
  };
  std::map<std::string, Lettrage> codes;
  ctx.db.parcourir(
      "SELECT l.lettre, l.debit FROM ecriture AS e JOIN ligne AS l ON l.ecriture_id = e.id"
      " WHERE e.exercice_id = ?1 AND l.tiers_id = ?3 AND l.lettre IS NOT NULL"
      " AND substr(l.compte, 1, length(?2)) = ?2",
      {exercice_id, collectif, tid}, [&](const core::db::Curseur& c) {
        auto& l = codes[std::string(c.texte(0))];
        l.nb += 1;
        l.montant = rirudu::somme_saturee(l.montant, c.entier(1));
      });
  json lettres = json::array();
  for (const auto& [code, l] : codes)
    lettres.push_back({{"code", code}, {"nb", l.nb}, {"montant", l.montant}});
  return lettres;
}

// The groups of open lines that balance, each with its lines and the ids to letter them.
json propositions_du_tiers(Contexte& ctx, int64_t exercice_id, const std::string& collectif,
                           int64_t tid) {
  json sortie = json::array();
  for (const auto& g : rirudu::propositions_lettrage(ctx.db, exercice_id, collectif, tid)) {
    json lignes = json::array();
    int64_t montant = 0;
    for (const auto& l : g) {
      json j = l;
      j["a_debit"] = l.debit != 0;
      j["a_credit"] = l.credit != 0;
      lignes.push_back(std::move(j));
      montant = rirudu::somme_saturee(montant, l.debit);
    }
    sortie.push_back({{"lignes", lignes}, {"nb", g.size()}, {"montant", montant}});
  }
  return sortie;
}

// The record page of third party `t` (id `tid`), its form filled with the record.
json vue_tiers(Contexte& ctx, int64_t tid, const core::db::Rangee* t) {
  const std::string collectif = rirudu::collectif_tiers((*t)["type"].get<std::string>());
  // The links between pages name their year, so that they keep it whatever the session says.
  const auto exercice = exercice_du_lien(ctx);
  rirudu::PageGrandLivre p;
  json lettres = json::array();
  json propositions = json::array();
  if (exercice) {
    p = rirudu::page_grand_livre(ctx.db, exercice->id, {collectif, tid, {}, {}},
                                 std::max<int64_t>(1, ctx.entier_ou("page", 1)));
    lettres = lettrages_du_tiers(ctx, exercice->id, collectif, tid);
    propositions = propositions_du_tiers(ctx, exercice->id, collectif, tid);
  }
  bool plafonne = rirudu::est_sature(p.resume.solde) || rirudu::est_sature(p.resume.total_debit) ||
                  rirudu::est_sature(p.resume.total_credit) || rirudu::est_sature(p.report);
  for (const auto& l : p.rows) plafonne = plafonne || rirudu::est_sature(l.solde);
  for (const auto& l : lettres)
    plafonne = plafonne || rirudu::est_sature(l["montant"].get<int64_t>());
  const bool ouvertes = std::any_of(p.rows.begin(), p.rows.end(),
                                    [](const auto& l) { return !l.lettre.has_value(); });
  const auto lien = [&](int64_t n) {
    return chemin_tiers(tid) +
           (exercice ? "?exercice=" + std::to_string(exercice->id) + "&" : "?") +
           "page=" + std::to_string(n);
  };
  json vue = *t;
  vue["type_libelle"] = libelle_type((*t)["type"].get<std::string>());
  json page_tiers =
             {{"titre", (*t)["nom"]},
               {"t", vue},
               {"annee", exercice ? json(*exercice) : json()},
               {"rows", lignes_de_page(p)},
               {"a_rows", p.resume.nb_lignes > 0},
               {"solde", p.resume.solde},
               {"report", p.page > 1 ? json{{"montant", p.report}} : json()},
               {"pagination", pagination(p, lien)},
               {"collectif", collectif},
               {"lettres", lettres},
               {"a_lettres", !lettres.empty()},
               {"propositions", propositions},
               {"a_propositions", !propositions.empty()},
               {"plafonne", plafonne},
               {"a_ouvertes", ouvertes},
               {"peut_modifier", _role_autorise(chemin_tiers(tid), "POST", ctx.role())},
               {"peut_lettrer", _role_autorise("/tiers/lettrer", "POST", ctx.role())}};
  page_tiers.update(saisie_de(*t));
  return page_tiers;
}

Reponse voir(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  auto t = lire_tiers(ctx, tid);
  if (!t) return rediriger("/tiers");
  return page("tiers_voir.html", vue_tiers(ctx, tid, &*t));
}

// ---- Actions ----

Reponse modifier(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  if (!lire_tiers(ctx, tid)) return rediriger("/tiers");
  const auto fiche = fiche_du_formulaire(ctx);
  try {
    verifier_longueurs(fiche);
    rirudu::modifier_tiers(ctx.db, tid, fiche);
  } catch (const core::ErreurValidation& e) {
    const auto t = lire_tiers(ctx, tid);
    json vue = vue_tiers(ctx, tid, &*t);
    vue.erase("saisi");
    vue.erase("choisi");
    return refuser_formulaire(ctx, "tiers_voir.html", std::move(vue), e);
  }
  ctx.db.commit();
  return reussir(ctx, "Fiche tiers mise à jour.", chemin_tiers(tid));
}

Reponse lettrage_auto(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  auto t = lire_tiers(ctx, tid);
  if (!t) return rediriger("/tiers");
  const int64_t paires =
      ctx.exercice
          ? rirudu::lettrage_auto(ctx.db, ctx.exercice->id,
                                  rirudu::collectif_tiers((*t)["type"].get<std::string>()), tid)
          : 0;
  if (paires == 0)
    return refuser(ctx, "Aucune paire débit/crédit de même montant à lettrer.", chemin_tiers(tid));
  return reussir(
      ctx, fmt::format("{} lettrage(s) automatique(s) posé(s) (paires de même montant).", paires),
      chemin_tiers(tid));
}

Reponse lettrer(Contexte& ctx) {
  const std::string retour = page_d_origine(ctx).value_or("/tiers");
  std::vector<int64_t> ids;
  for (const auto& valeur : ctx.champs("ligne_id")) {
    const auto id = lire_entier(valeur);
    if (!id) return refuser(ctx, MSG_ID_LIGNE, retour);
    ids.push_back(*id);
  }
  try {
    const std::string code = rirudu::lettrer(ctx.db, ids);
    return reussir(ctx, fmt::format("Lignes lettrées « {} ».", code), retour);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse delettrer(Contexte& ctx) {
  const std::string lettre = ctx.champ("lettre");
  rirudu::delettrer(ctx.db, lettre);
  return reussir(ctx, fmt::format("Lettrage « {} » annulé.", lettre),
                 page_d_origine(ctx).value_or("/tiers"));
}

// The aged balance of the year the link names (the session's otherwise), at the earlier of
// today and the year's last day.
struct Agee {
  std::optional<rirudu::Exercice> exercice;
  std::string ref;
  rirudu::BalanceAgee clients, fournisseurs;
  bool plafonne = false;
};

bool sature(const rirudu::BalanceAgee& b) {
  const auto ligne = [](const auto& r) {
    return rirudu::est_sature(r.total) || rirudu::est_sature(r.b0) || rirudu::est_sature(r.b30) ||
           rirudu::est_sature(r.b60) || rirudu::est_sature(r.b90);
  };
  return ligne(b.totaux) || std::any_of(b.rows.begin(), b.rows.end(), ligne);
}

Agee lire_agee(Contexte& ctx) {
  Agee a{exercice_du_lien(ctx), core::utils::iso(core::utils::aujourdhui()), {}, {}, false};
  if (a.exercice) {
    a.ref = std::min(a.ref, a.exercice->date_fin);
    a.clients = rirudu::balance_agee(ctx.db, a.exercice->id, "411", a.ref);
    a.fournisseurs = rirudu::balance_agee(ctx.db, a.exercice->id, "401", a.ref);
  }
  a.plafonne = sature(a.clients) || sature(a.fournisseurs);
  return a;
}

// The rows with the link to the record of their third party (none for a shared name).
json lignes_agees(const rirudu::BalanceAgee& b) {
  json rows = json::array();
  for (const auto& r : b.rows) {
    json j = r;
    if (r.tiers_id > 0) j["lien"] = chemin_tiers(r.tiers_id);
    rows.push_back(std::move(j));
  }
  return rows;
}

Reponse balance_agee(Contexte& ctx) {
  const Agee a = lire_agee(ctx);
  const std::string requete = a.exercice ? "?exercice=" + std::to_string(a.exercice->id) : "";
  return page("balance_agee.html", {{"titre", "Balance âgée"},
                                    {"ref", a.ref},
                                    {"annee", a.exercice ? json(*a.exercice) : json()},
                                    {"clients", lignes_agees(a.clients)},
                                    {"tot_c", a.clients.totaux},
                                    {"fournisseurs", lignes_agees(a.fournisseurs)},
                                    {"tot_f", a.fournisseurs.totaux},
                                    {"plafonne", a.plafonne},
                                    {"a_clients", !a.clients.rows.empty()},
                                    {"a_fournisseurs", !a.fournisseurs.rows.empty()},
                                    {"lien_csv", "/balance-agee.csv" + requete},
                                    {"lien_xlsx", "/balance-agee.xlsx" + requete}});
}

// The aged balance as one table a spreadsheet can filter: a heading record, then the customers
// and their total, then the suppliers and theirs, amounts as numbers.
std::vector<core::xlsx::Ligne> enregistrements_agee(const Agee& a) {
  std::vector<core::xlsx::Ligne> lignes = {{"Catégorie", "Tiers", "Total", "0 à 30 jours",
                                            "31 à 60 jours", "61 à 90 jours", "Plus de 90 jours"}};
  const auto bloc = [&](const char* categorie, const char* total, const rirudu::BalanceAgee& b) {
    for (const auto& r : b.rows)
      lignes.push_back({categorie, r.tiers, r.total, r.b0, r.b30, r.b60, r.b90});
    const auto& t = b.totaux;
    lignes.push_back({categorie, total, t.total, t.b0, t.b30, t.b60, t.b90});
  };
  bloc("Clients", "Total clients", a.clients);
  bloc("Fournisseurs", "Total fournisseurs", a.fournisseurs);
  if (a.plafonne) lignes.push_back({"", std::string(AVERTISSEMENT_PLAFOND_CSV)});
  return lignes;
}

std::string nom_agee(const Agee& a, std::string_view extension) {
  return "balance_agee_" + a.ref + std::string(extension);
}

Reponse balance_agee_csv(Contexte& ctx) {
  const Agee a = lire_agee(ctx);
  std::string csv(DEBUT_CSV);
  for (const auto& l : enregistrements_agee(a)) ligne_csv(csv, l);
  return telecharger(std::move(csv), "text/csv; charset=utf-8", nom_agee(a, ".csv"));
}

Reponse balance_agee_xlsx(Contexte& ctx) {
  const Agee a = lire_agee(ctx);
  core::xlsx::Feuille f{.nom = "Balance âgée", .lignes = enregistrements_agee(a)};
  f.largeurs = {14, 36, 16, 16, 16, 16, 16};
  // The heading and the two totals in bold.
  f.gras = {0, a.clients.rows.size() + 1, a.clients.rows.size() + a.fournisseurs.rows.size() + 2};
  return telecharger(core::xlsx::classeur({f}),
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                     nom_agee(a, ".xlsx"));
}

}  // namespace

void enregistrer_tiers(Routeur& r) {
  r.get("/tiers", liste);
  r.get("/tiers/nouveau", formulaire);
  r.post("/tiers/nouveau", creer);
  r.post("/tiers/lettrer", lettrer);
  r.post("/tiers/delettrer", delettrer);
  r.get("/tiers/<int:tid>", voir);
  r.post("/tiers/<int:tid>", modifier);
  r.post("/tiers/<int:tid>/lettrage-auto", lettrage_auto);
  r.get("/balance-agee", balance_agee);
  r.get("/balance-agee.csv", balance_agee_csv);
  r.get("/balance-agee.xlsx", balance_agee_xlsx);
  r.menu({"Comptabilité", "Tiers", "/tiers", 110});
  r.menu({"Comptabilité", "Balance âgée", "/balance-agee", 125});
}

}  // namespace web::routes
