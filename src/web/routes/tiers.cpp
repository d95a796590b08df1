// Third parties: the list with balances, the record with its ledger, the lettering of its
// lines (by hand, automatic, undone) and the aged balance of customers and suppliers.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "web/mots_de_passe.hpp"
#include "web/pipeline.hpp"
#include "web/routes/grand_livre_pages.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

// Shows third parties with their balances, ledger and open amounts, and changes their records and
// lettering. The pages take their figures from services::rirudu and add the labels and flags the
// templates need; the actions check the form, call the service and answer through refuser or
// reussir. On a record, the collective account derived from the type limits the ledger, the
// lettering codes, the proposals and the automatic lettering. Sums stop at a bound instead of
// overflowing, so the list, the record and the aged balance carry a "plafonne" flag. creer and
// modifier commit ctx.db themselves after the service call, while the lettering actions issue no
// commit here.
constexpr std::string_view MSG_ID_LIGNE =
    "Sélection invalide : identifiant de ligne non numérique.";

std::string chemin_tiers(int64_t tid) { return "/tiers/" + std::to_string(tid); }

// A type outside the three known ones is shown as stored instead of failing the page.
std::string libelle_type(std::string_view type) {
  if (type == "client") return "Client";
  if (type == "fournisseur") return "Fournisseur";
  if (type == "autre") return "Autre";
  return std::string(type);
}

// Empty when no row has this id; the callers then go back to the list.
std::optional<core::db::Rangee> lire_tiers(Contexte& ctx, int64_t tid) {
  return ctx.db.ligne("SELECT * FROM tiers WHERE id = ?", {tid});
}

// The values are given by position, so they must follow the order of the fields of FicheTiers. As
// they are texts, two swapped lines could still compile and would store one field in the other.
rirudu::FicheTiers fiche_du_formulaire(const Contexte& ctx) {
  return {ctx.champ_ou("nom"), ctx.champ_ou("ncc"), ctx.champ_ou("telephone"),
          ctx.champ_ou("email"), ctx.champ_ou("adresse")};
}

// The longest text each field of a record may hold, in characters (the form says the same).
struct Borne {
  std::string_view libelle;
  size_t max;
  // A pointer to the member lets one loop read whichever field the row is about, so a new bound is
  // one more row in the table.
  std::string rirudu::FicheTiers::*champ;
};
// The order of the rows decides which message is given when several fields are too long.
constexpr Borne BORNES[] = {
    {"Le nom", 120, &rirudu::FicheTiers::nom},
    {"Le NCC", 40, &rirudu::FicheTiers::ncc},
    {"Le téléphone", 40, &rirudu::FicheTiers::telephone},
    {"L'adresse e-mail", 120, &rirudu::FicheTiers::email},
    {"L'adresse", 300, &rirudu::FicheTiers::adresse},
};

// The message for the first field of `fiche` longer than its bound, or nullopt.
std::optional<std::string> champ_trop_long(const rirudu::FicheTiers& fiche) {
  // A text exactly at its bound passes: a name of 120 characters is accepted, one of 121 is
  // refused. The search stops at the first excess, so the user sees one message at a time.
  for (const auto& b : BORNES)
    if (nb_caracteres(fiche.*b.champ) > b.max)
      return fmt::format("{} ne doit pas dépasser {} caractères.", b.libelle, b.max);
  return std::nullopt;
}

// ---- Pages ----

Reponse liste(Contexte& ctx) {
  // Without a current fiscal year the map is empty and the balances below come out as 0.
  const auto soldes =
      ctx.exercice ? rirudu::soldes_tiers(ctx.db, ctx.exercice->id) : std::map<int64_t, int64_t>{};
  json rows = json::array();
  bool plafonne = false;
  for (const auto& t : ctx.db.lignes("SELECT * FROM tiers ORDER BY type, nom, id")) {
    json r = t;
    // A third party missing from the map is still listed, with a balance of 0, and cannot raise
    // the capped flag.
    const auto it = soldes.find(t["id"].get<int64_t>());
    r["solde"] = it == soldes.end() ? 0 : it->second;
    plafonne = plafonne || (it != soldes.end() && rirudu::est_sature(it->second));
    r["type_libelle"] = libelle_type(t["type"].get<std::string>());
    rows.push_back(std::move(r));
  }
  // The right is asked for the same path and method that creer answers, so the flag follows the
  // access rule of that route.
  return page("tiers.html", {{"titre", "Tiers"},
                             {"rows", rows},
                             {"a_rows", !rows.empty()},
                             {"plafonne", plafonne},
                             {"peut_creer", _role_autorise("/tiers/nouveau", "POST", ctx.role())}});
}

Reponse formulaire(Contexte&) { return page("tiers_form.html", {{"titre", "Nouveau tiers"}}); }

Reponse creer(Contexte& ctx) {
  const auto fiche = fiche_du_formulaire(ctx);
  // The lengths are checked before the service is called, so a refusal here leaves the database
  // untouched.
  if (auto trop_long = champ_trop_long(fiche)) return refuser(ctx, *trop_long, "/tiers/nouveau");
  int64_t id = 0;
  try {
    id = rirudu::creer_tiers(ctx.db, ctx.champ_ou("type"), fiche);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/tiers/nouveau");
  }
  // creer_tiers returns the id, while the message quotes the code; it is read back on the same
  // connection, which sees the new row before the commit.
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
  // The map sorts the codes, which fixes their order on the page. The first line met for a code
  // creates its entry with both counts at 0.
  std::map<std::string, Lettrage> codes;
  // The account is matched by its beginning: a collective account "411" takes in "411000" and
  // "4110001" but not "401100". The parameters are numbered because ?2 is used twice and ?3
  // appears before it; the list of values follows the numbers, not the places in the query.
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
  // The service makes the groups; this function only reshapes them for the template and changes
  // nothing in the database.
  for (const auto& g : rirudu::propositions_lettrage(ctx.db, exercice_id, collectif, tid)) {
    json lignes = json::array();
    int64_t montant = 0;
    for (const auto& l : g) {
      json j = l;
      // A line carries its amount on one side, and these flags let the template leave the zero
      // side blank.
      j["a_debit"] = l.debit != 0;
      j["a_credit"] = l.credit != 0;
      lignes.push_back(std::move(j));
      // Adding the debits alone is enough because a group balances: a debit of 100000 against
      // credits of 60000 and 40000 gives 100000, the total of either side.
      montant = rirudu::somme_saturee(montant, l.debit);
    }
    sortie.push_back({{"lignes", lignes}, {"nb", g.size()}, {"montant", montant}});
  }
  return sortie;
}

Reponse voir(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  auto t = lire_tiers(ctx, tid);
  if (!t) return rediriger("/tiers");
  const std::string collectif = rirudu::collectif_tiers((*t)["type"].get<std::string>());
  // The links between pages name their year, so that they keep it whatever the session says.
  const auto exercice = exercice_du_lien(ctx);
  // Without a year the page and both lists stay in their empty state and the record is shown
  // without movements.
  rirudu::PageGrandLivre p;
  json lettres = json::array();
  json propositions = json::array();
  if (exercice) {
    // A page number below 1 is raised to 1. Further down the number is taken from p.page, not from
    // the request.
    p = rirudu::page_grand_livre(ctx.db, exercice->id, {collectif, tid, {}, {}},
                                 std::max<int64_t>(1, ctx.entier_ou("page", 1)));
    lettres = lettrages_du_tiers(ctx, exercice->id, collectif, tid);
    propositions = propositions_du_tiers(ctx, exercice->id, collectif, tid);
  }
  // One capped figure is enough to raise the flag, be it a total, the balance carried forward, the
  // balance of a row or the amount of a lettering.
  bool plafonne = rirudu::est_sature(p.resume.solde) || rirudu::est_sature(p.resume.total_debit) ||
                  rirudu::est_sature(p.resume.total_credit) || rirudu::est_sature(p.report);
  for (const auto& l : p.rows) plafonne = plafonne || rirudu::est_sature(l.solde);
  for (const auto& l : lettres)
    plafonne = plafonne || rirudu::est_sature(l["montant"].get<int64_t>());
  // Looks at the rows of the page shown, so open lines found on other pages do not set the flag.
  const bool ouvertes = std::any_of(p.rows.begin(), p.rows.end(),
                                    [](const auto& l) { return !l.lettre.has_value(); });
  // For third party 12, year 7 and page 2 this gives "/tiers/12?exercice=7&page=2"; without a
  // year, "/tiers/12?page=2".
  const auto lien = [&](int64_t n) {
    return chemin_tiers(tid) +
           (exercice ? "?exercice=" + std::to_string(exercice->id) + "&" : "?") +
           "page=" + std::to_string(n);
  };
  json vue = *t;
  vue["type_libelle"] = libelle_type((*t)["type"].get<std::string>());
  // json() is a null value: "annee" is null without a year, and "report" on the first page, which
  // has no earlier page to carry a balance from.
  return page("tiers_voir.html",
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
               {"peut_lettrer", _role_autorise("/tiers/lettrer", "POST", ctx.role())}});
}

// ---- Actions ----

Reponse modifier(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  // The record must exist before the form is looked at; an id that matches nothing leads back to
  // the list.
  if (!lire_tiers(ctx, tid)) return rediriger("/tiers");
  const auto fiche = fiche_du_formulaire(ctx);
  if (auto trop_long = champ_trop_long(fiche)) return refuser(ctx, *trop_long, chemin_tiers(tid));
  try {
    rirudu::modifier_tiers(ctx.db, tid, fiche);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), chemin_tiers(tid));
  }
  // Reached only when the service accepted the record; the refusals above return without
  // committing.
  ctx.db.commit();
  return reussir(ctx, "Fiche tiers mise à jour.", chemin_tiers(tid));
}

Reponse lettrage_auto(Contexte& ctx) {
  const int64_t tid = ctx.id("tid");
  auto t = lire_tiers(ctx, tid);
  if (!t) return rediriger("/tiers");
  // Works on ctx.exercice, the current year. Without one the count is 0 and the answer is the same
  // refusal as when no pair matches.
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
  // The form is answered on the page it came from; the list of third parties serves when that page
  // is not known.
  const std::string retour = page_d_origine(ctx).value_or("/tiers");
  std::vector<int64_t> ids;
  for (const auto& valeur : ctx.champs("ligne_id")) {
    const auto id = lire_entier(valeur);
    // One unreadable id refuses the whole selection before the service is called, so a partial
    // lettering cannot result from it.
    if (!id) return refuser(ctx, MSG_ID_LIGNE, retour);
    ids.push_back(*id);
  }
  // Rules on the selection itself are left to rirudu::lettrer, and its message is shown as it is.
  // An empty selection is not tested here and reaches the service as an empty list.
  try {
    const std::string code = rirudu::lettrer(ctx.db, ids);
    return reussir(ctx, fmt::format("Lignes lettrées « {} ».", code), retour);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse delettrer(Contexte& ctx) {
  const std::string lettre = ctx.champ("lettre");
  // Only the code is passed on, without line ids, third party or year.
  rirudu::delettrer(ctx.db, lettre);
  return reussir(ctx, fmt::format("Lettrage « {} » annulé.", lettre),
                 page_d_origine(ctx).value_or("/tiers"));
}

Reponse balance_agee(Contexte& ctx) {
  std::string ref = core::utils::iso(core::utils::aujourdhui());
  json vue = {{"titre", "Balance âgée"}};
  rirudu::BalanceAgee clients, fournisseurs;
  if (ctx.exercice) {
    // ISO dates sort as text in date order, so std::min takes the earlier day. For a year ending
    // 2025-12-31 consulted on 2026-03-10 the ages are counted at 2025-12-31; while the year runs,
    // today is kept.
    ref = std::min(ref, ctx.exercice->date_fin);
    clients = rirudu::balance_agee(ctx.db, ctx.exercice->id, "411", ref);
    fournisseurs = rirudu::balance_agee(ctx.db, ctx.exercice->id, "401", ref);
  }
  vue["ref"] = ref;
  vue["clients"] = clients.rows;
  vue["tot_c"] = clients.totaux;
  vue["fournisseurs"] = fournisseurs.rows;
  vue["tot_f"] = fournisseurs.totaux;
  // The inner lambda is generic so that it accepts both the totals and the rows: it needs just the
  // five amounts by name. The totals are tested first, and the rows are searched only if none of
  // those is capped.
  const auto sature = [](const rirudu::BalanceAgee& b) {
    const auto ligne = [](const auto& r) {
      return rirudu::est_sature(r.total) || rirudu::est_sature(r.b0) || rirudu::est_sature(r.b30) ||
             rirudu::est_sature(r.b60) || rirudu::est_sature(r.b90);
    };
    return ligne(b.totaux) || std::any_of(b.rows.begin(), b.rows.end(), ligne);
  };
  vue["plafonne"] = sature(clients) || sature(fournisseurs);
  vue["a_clients"] = !clients.rows.empty();
  vue["a_fournisseurs"] = !fournisseurs.rows.empty();
  return page("balance_agee.html", vue);
}

}  // namespace

// The fixed paths under /tiers stand beside <int:tid>, which takes numbers, so "nouveau" or
// "lettrer" is not read as an id. The name tid is the one the handlers pass to ctx.id.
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
  r.menu({"Comptabilité", "Tiers", "/tiers", 110});
  r.menu({"Comptabilité", "Balance âgée", "/balance-agee", 125});
}

}  // namespace web::routes
