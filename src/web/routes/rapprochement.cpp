// Bank reconciliation: the statement upload with its balances, the state as at a statement's
// closing date, the lists of unpointed items and of pairs (filtered and paged), the automatic
// and manual pointing and its undoing, and the entry of a bank line the books lack.
#include <algorithm>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/rapprochement.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rappro = services::rapprochement;
namespace u = core::utils;
using nlohmann::json;

// Both numero_page and pagination divide by this size, and the list queries use it as limit and
// offset step, so changing it here keeps the three lists consistent.
constexpr int64_t LIGNES_PAR_PAGE = 100;
// Caps the pairs fetched after an automatic pointing. The total still comes from the service, and
// the page is marked truncated when that total exceeds this cap.
constexpr int64_t PAIRES_AUTO_MONTREES = 500;
constexpr std::string_view COMPTE_DEFAUT = "5211";
// The session key telling the page of an account to show its last automatic pointing.
constexpr std::string_view MARQUE_AUTO = "rappro_auto";

// The account of the page and of the redirect links: digits only, so that it can stand in the
// page's link; anything else shows the default account.
std::string compte_demande(const Contexte& ctx) {
  // A missing field takes the default at once. A blank or malformed one is caught by the check
  // below: " 5212 " gives "5212", while "52A1" or an empty text gives "5211".
  const std::string c = sans_blancs(ctx.champ_ou("compte", COMPTE_DEFAUT));
  const bool chiffres = !c.empty() && c.size() <= 30 && std::all_of(c.begin(), c.end(), [](char x) {
    return x >= '0' && x <= '9';
  });
  return chiffres ? c : std::string(COMPTE_DEFAUT);
}

// The account a post acts on: the form's value as typed, which the services check.
std::string compte_du_formulaire(const Contexte& ctx) {
  // The fallback is blank, not the default account, so a form without its account never acts
  // silently on 5211.
  return sans_blancs(ctx.champ_ou("compte", ""));
}

// The account goes into the link unencoded, which holds only because compte_demande returns
// nothing but digits.
std::string retour(const Contexte& ctx) { return "/rapprochement?compte=" + compte_demande(ctx); }

// Percent-encodes a query value byte by byte, keeping ASCII letters, digits, "-", "_" and "." as
// they are. A UTF-8 "é" becomes "%C3%A9" and "&" becomes "%26", so a value cannot split the query.
std::string encoder(std::string_view s) {
  std::string sortie;
  // The bytes are read as unsigned: a negative char would be formatted with a minus sign instead
  // of two hexadecimal digits.
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '_' || c == '.')
      sortie += static_cast<char>(c);
    else
      sortie += fmt::format("%{:02X}", c);
  }
  return sortie;
}

// The page's query: the account, the statement or date of the state, the filters and the
// three page numbers, so that every link keeps what the others chose.
struct Requete {
  // Names and raw values in link order. Blank values may be stored, since lien leaves them out,
  // and encoding is done there too.
  std::vector<std::pair<std::string, std::string>> champs;

  // Builds the link with one field replaced, or the link of the current view when called without
  // arguments. With compte=5211 and page_releve=2, lien("page_releve", 3) gives
  // "/rapprochement?compte=5211&page_releve=3".
  std::string lien(std::string_view remplace = {}, int64_t valeur = 0) const {
    std::string q = "/rapprochement?";
    bool premier = true;
    for (const auto& [nom, v] : champs) {
      // The replaced field is skipped here and appended after the loop, so it appears once, even
      // if the query did not hold it before.
      if (nom == remplace || v.empty()) continue;
      q += (premier ? "" : "&") + nom + "=" + encoder(v);
      premier = false;
    }
    if (!remplace.empty()) q += fmt::format("{}{}={}", premier ? "" : "&", remplace, valeur);
    return q;
  }
};

// The links of one paged list, null for a list of one page.
json pagination(const Requete& q, std::string_view nom, int64_t page, int64_t nb) {
  // Rounds up, with at least one page: 0 or 100 lines give 1 page, 101 lines give (101 + 99) / 100
  // = 2.
  const int64_t nb_pages = std::max<int64_t>(1, (nb + LIGNES_PAR_PAGE - 1) / LIGNES_PAR_PAGE);
  if (nb_pages == 1) return nullptr;
  json p = {{"page", page}, {"nb_pages", nb_pages}, {"nb_lignes", nb}};
  // The links at either end are left out rather than set to null: page 1 has no "precedente" or
  // "premiere", and the last page no "suivante" or "derniere".
  if (page > 1) p["precedente"] = q.lien(nom, page - 1);
  if (page > 1) p["premiere"] = q.lien(nom, 1);
  if (page < nb_pages) p["suivante"] = q.lien(nom, page + 1);
  if (page < nb_pages) p["derniere"] = q.lien(nom, nb_pages);
  return p;
}

// Page `nom` of the query, brought within [1, the last page of `nb` lines].
int64_t numero_page(const Contexte& ctx, std::string_view nom, int64_t nb) {
  // Must round as pagination does. The minimum of 1 also keeps the bounds of clamp in order when
  // the list is empty.
  const int64_t dernier = std::max<int64_t>(1, (nb + LIGNES_PAR_PAGE - 1) / LIGNES_PAR_PAGE);
  // With 250 lines the last page is 3, so page 9 becomes 3 and page 0 becomes 1. An old link
  // therefore still shows lines after pointing has shortened the list.
  return std::clamp<int64_t>(ctx.entier_ou(std::string(nom), 1), 1, dernier);
}

// The filters of the query; each unreadable one is dropped with its message.
struct Filtres {
  // Holds only the values that could be read, the ones the queries use, while `vue` keeps the
  // texts as typed to fill the form again.
  rappro::Filtre filtre;
  std::string etat = "toutes";
  json vue;
  std::vector<std::string> erreurs;
};

// Each filter is checked on its own, so one unreadable value does not cancel the others. Nothing
// is thrown: the messages are gathered for the page to show.
Filtres lire_filtres(const Contexte& ctx) {
  Filtres f;
  const std::string du = sans_blancs(ctx.champ_ou("du"));
  const std::string au = sans_blancs(ctx.champ_ou("au"));
  const std::string montant = sans_blancs(ctx.champ_ou("montant"));
  const std::string etat = ctx.champ_ou("etat", "toutes");
  // A blank date takes the else branch and leaves an empty bound. A refused one leaves the bound
  // at its initial value.
  if (!du.empty() && !u::lire_date(du))
    f.erreurs.push_back("Date « du » invalide : utilisez le format AAAA-MM-JJ.");
  else
    f.filtre.du = du;
  if (!au.empty() && !u::lire_date(au))
    f.erreurs.push_back("Date « au » invalide : utilisez le format AAAA-MM-JJ.");
  else
    f.filtre.au = au;
  if (!montant.empty()) {
    try {
      // If the conversion throws, the assignment does not happen and the amount filter stays
      // unset.
      f.filtre.montant = u::parse_montant(montant);
    } catch (const u::ErreurConversion&) {
      f.erreurs.push_back("Montant du filtre illisible : « " + montant + " ».");
    }
  }
  // An unknown state is ignored without a message and leaves "toutes".
  if (etat == "pointees" || etat == "non_pointees") f.etat = etat;
  // The three state flags follow the accepted state, but "actif" looks at the typed dates and
  // amount, so it is also true when one of them was refused.
  f.vue = {{"du", du},
           {"au", au},
           {"montant", montant},
           {"etat_non_pointees", f.etat == "non_pointees"},
           {"etat_pointees", f.etat == "pointees"},
           {"etat_toutes", f.etat == "toutes"},
           {"actif", !du.empty() || !au.empty() || !montant.empty() || f.etat != "toutes"}};
  return f;
}

// The statement the state is computed for: the one asked, else the latest of the account.
std::optional<rappro::ReleveImporte> releve_choisi(Contexte& ctx,
                                                   const std::vector<rappro::ReleveImporte>& tous) {
  // The search covers only the statements of the displayed account, so an id left over from
  // another account finds nothing and falls back to the first of the list.
  if (const auto id = ctx.entier_facultatif("releve"))
    for (const auto& r : tous)
      if (r.id == *id) return r;
  // Taking the first element as the latest relies on the order in which releves_importes returns
  // the statements.
  if (!tous.empty()) return tous.front();
  return std::nullopt;
}

// A ledger line for the templates, with the side it stands on.
json avec_sens(const rappro::LigneBanque& l) {
  json j = l;
  j["a_debit"] = l.debit != 0;
  j["a_credit"] = l.credit != 0;
  return j;
}

// Only the ledger side goes through avec_sens; the statement line is passed as it converts to
// JSON.
json paires_vue(const std::vector<rappro::Paire>& paires) {
  json sortie = json::array();
  for (const auto& p : paires)
    sortie.push_back({{"releve", p.releve}, {"ligne", avec_sens(p.ligne)}});
  return sortie;
}

// Reads the raw fields of the request, so after a refused import the form gets back exactly what
// was typed, unreadable amounts included.
json vue_import(const Contexte& ctx, const std::string& compte) {
  return {{"compte", compte},
          {"solde_ouverture", ctx.champ_ou("solde_ouverture")},
          {"solde_cloture", ctx.champ_ou("solde_cloture")},
          {"date_cloture", ctx.champ_ou("date_cloture")}};
}

// Serves both the plain page and a refused import, which passes its form in `import_saisi`; null
// means the form is filled from the request. The state is computed first, then the filters are
// read, because the links need both, and then the lists and the pairs of the last automatic
// pointing are added.
Reponse page_rapprochement(Contexte& ctx, json import_saisi = nullptr) {
  const std::string compte = compte_demande(ctx);
  json comptes = json::array();
  for (const auto& c : rappro::comptes_bancaires(ctx.db))
    comptes.push_back(
        {{"numero", c.numero}, {"intitule", c.intitule}, {"choisi", c.numero == compte}});
  json vue = {{"titre", "Rapprochement bancaire"},
              {"compte", compte},
              {"comptes", comptes},
              {"a_comptes", !comptes.empty()},
              {"fenetre", rappro::FENETRE_DEFAUT},
              {"fenetre_max", rappro::FENETRE_MAX},
              {"import", import_saisi.is_null() ? vue_import(ctx, compte) : import_saisi},
              {"peut_agir", _role_autorise("/rapprochement/auto", "POST", ctx.role())}};
  // Without a financial year the page stops at the accounts and the import form. Everything below
  // dereferences ctx.exercice and depends on this exit.
  if (!ctx.exercice) return page("rapprochement.html", vue);

  // The state, as at the chosen statement's closing date or the date asked.
  const auto releves = rappro::releves_importes(ctx.db, compte);
  const auto choisi = releve_choisi(ctx, releves);
  // The default date is the earlier of today and the year's end. ISO dates compare correctly as
  // text: for a year ending 2024-12-31 viewed on 2025-03-10, the state is as at 2024-12-31.
  std::string date = std::min(u::iso(u::aujourdhui()), ctx.exercice->date_fin);
  std::optional<int64_t> solde_cloture;
  const std::string date_demandee = sans_blancs(ctx.champ_ou("date_etat"));
  json erreurs = json::array();
  // A readable date takes precedence over the statement, and the closing balance then stays unset,
  // since that balance belongs to the statement's own closing date.
  if (!date_demandee.empty() && u::lire_date(date_demandee)) {
    date = date_demandee;
  } else {
    if (!date_demandee.empty())
      erreurs.push_back("Date du rapprochement invalide : utilisez le format AAAA-MM-JJ.");
    // Reached with no date or an unreadable one. Date and balance are taken together from the same
    // statement; without a statement the default date stays.
    if (choisi) {
      date = choisi->date_fin;
      solde_cloture = choisi->solde_cloture;
    }
  }
  json choix = json::array();
  for (const auto& r : releves) {
    json j = r;
    // Once a date is typed no statement is marked as chosen.
    j["choisi"] = choisi && date_demandee.empty() && r.id == choisi->id;
    choix.push_back(std::move(j));
  }
  const auto etat = rappro::etat_rapprochement(ctx.db, compte, date, solde_cloture);
  json e = etat;
  e["a_ecart"] = etat.ecart != 0;

  auto f = lire_filtres(ctx);
  for (const auto& m : f.erreurs) erreurs.push_back(m);
  // Dates and amount come from the accepted filter, so a refused value is not carried into the
  // links. The state "toutes" is written as blank, which lien drops. The page numbers are kept as
  // asked, and numero_page bounds them again on each request.
  Requete q{{{"compte", compte},
             {"releve", ctx.champ_ou("releve")},
             {"date_etat", date_demandee},
             {"du", f.filtre.du},
             {"au", f.filtre.au},
             {"montant", f.filtre.montant ? std::to_string(*f.filtre.montant) : ""},
             {"etat", f.etat == "toutes" ? "" : f.etat},
             {"page_releve", ctx.champ_ou("page_releve")},
             {"page_ecritures", ctx.champ_ou("page_ecritures")},
             {"page_pointees", ctx.champ_ou("page_pointees")}}};

  // Also true for "toutes": the two unpointed lists are left out only when the pairs alone are
  // asked for.
  const bool non_pointees = f.etat != "pointees";
  if (non_pointees) {
    // A first call with limit 0 serves only to get the count, which is needed to bound the page
    // number before the offset is computed. Page 3 then starts at offset 200.
    auto nb = rappro::releve_non_pointe(ctx.db, compte, f.filtre, 0).nb;
    int64_t p = numero_page(ctx, "page_releve", nb);
    auto releve = rappro::releve_non_pointe(ctx.db, compte, f.filtre, LIGNES_PAR_PAGE,
                                            (p - 1) * LIGNES_PAR_PAGE);
    json lignes = json::array();
    for (const auto& l : releve.lignes) {
      json j = l;
      // A positive statement amount is money coming in.
      j["entree"] = l.montant > 0;
      lignes.push_back(std::move(j));
    }
    vue["releve"] = {{"lignes", lignes},
                     {"nb", releve.nb},
                     {"total", releve.total},
                     {"a_lignes", releve.nb > 0},
                     {"pagination", pagination(q, "page_releve", p, releve.nb)}};

    // Same two steps as above, reusing `nb` and `p`. This list is tied to the current financial
    // year, whereas the statement lines are asked for by account and filter alone.
    nb = rappro::ecritures_non_pointees(ctx.db, compte, ctx.exercice->id, f.filtre, 0).nb;
    p = numero_page(ctx, "page_ecritures", nb);
    auto livres = rappro::ecritures_non_pointees(ctx.db, compte, ctx.exercice->id, f.filtre,
                                                 LIGNES_PAR_PAGE, (p - 1) * LIGNES_PAR_PAGE);
    json ecritures = json::array();
    for (const auto& l : livres.lignes) ecritures.push_back(avec_sens(l));
    vue["ecritures"] = {{"lignes", ecritures},
                        {"nb", livres.nb},
                        {"total", livres.total},
                        {"a_lignes", livres.nb > 0},
                        {"pagination", pagination(q, "page_ecritures", p, livres.nb)}};
  }
  // When only unpointed items are asked for, 0 means the pairs were not counted, not that there
  // are none.
  const int64_t nb_paires =
      f.etat == "non_pointees" ? 0 : rappro::paires_pointees(ctx.db, compte, f.filtre, 0).nb;
  // Every line shows the pairs too once there are some; "pointées" shows them even when none.
  if (f.etat == "pointees" || nb_paires > 0) {
    const auto nb = nb_paires;
    const int64_t p = numero_page(ctx, "page_pointees", nb);
    auto paires = rappro::paires_pointees(ctx.db, compte, f.filtre, LIGNES_PAR_PAGE,
                                          (p - 1) * LIGNES_PAR_PAGE);
    vue["pointees"] = {{"paires", paires_vue(paires.lignes)},
                       {"nb", paires.nb},
                       {"a_paires", paires.nb > 0},
                       {"pagination", pagination(q, "page_pointees", p, paires.nb)}};
  } else if (f.etat == "non_pointees") {
    // This count ignores the date and amount filters, so the page can tell that pairs exist
    // outside the current view.
    vue["nb_pointees"] = rappro::paires_pointees(ctx.db, compte, {}, 0).nb;
    vue["a_pointees_cachees"] = vue["nb_pointees"].get<int64_t>() > 0;
    // A fresh query with only the account and state, so the link opens all the account's pairs
    // without the current filters or page numbers.
    vue["lien_pointees"] = Requete{{{"compte", compte}, {"etat", "pointees"}}}.lien();
  }
  // The pairs of an automatic pointing, once, on the page it comes back to.
  if (ctx.session.texte(MARQUE_AUTO) == compte) {
    // Removed before rendering, so reloading the page no longer shows these pairs. The page of
    // another account leaves the mark in place.
    ctx.session.retirer(MARQUE_AUTO);
    const auto dernier = rappro::dernier_pointage_auto(ctx.db, compte, PAIRES_AUTO_MONTREES);
    vue["auto"] = {{"paires", paires_vue(dernier.lignes)},
                   {"nb", dernier.nb},
                   {"a_paires", dernier.nb > 0},
                   {"tronque", dernier.nb > PAIRES_AUTO_MONTREES},
                   {"limite", PAIRES_AUTO_MONTREES}};
  }
  vue["etat"] = e;
  vue["releves"] = choix;
  vue["a_releves"] = !choix.empty();
  vue["date_etat"] = date_demandee;
  vue["filtres"] = f.vue;
  vue["filtre_actif"] = f.vue["actif"];
  vue["erreurs_filtre"] = erreurs;
  // Counts the account's statement lines without any filter, which separates an account with no
  // statement at all from filters that match nothing.
  vue["vide"] = ctx.db.valeur("SELECT COUNT(*) FROM releve_banque WHERE compte = ?", {compte}) == 0;
  vue["retour"] = q.lien();
  return page("rapprochement.html", vue);
}

// Routes take a handler with the context as its only parameter. A default argument is not part of
// a function's type, so page_rapprochement cannot be registered directly.
Reponse page_get(Contexte& ctx) { return page_rapprochement(ctx); }

// An optional amount of the import form; nullopt when blank. Throws the field's message.
std::optional<int64_t> solde_du_formulaire(const Contexte& ctx, const std::string& nom,
                                           std::string_view libelle) {
  std::string texte = sans_blancs(ctx.champ_ou(nom));
  if (texte.empty()) return std::nullopt;
  // Turns the typographic minus sign U+2212, three bytes in UTF-8, into an ASCII hyphen before
  // parsing, so a pasted "−1500" reads as "-1500". The replacement does not contain the sign, so
  // the loop ends.
  for (size_t p; (p = texte.find("\u2212")) != std::string::npos;) texte.replace(p, 3, "-");
  try {
    const int64_t v = u::parse_montant(texte);
    // The limit applies to both signs, because an overdrawn account has a negative balance.
    if (v > rappro::MONTANT_RELEVE_MAX || v < -rappro::MONTANT_RELEVE_MAX)
      throw core::ErreurValidation(fmt::format("{} hors limites : « {} ».", libelle, texte));
    return v;
  } catch (const u::ErreurConversion&) {
    throw core::ErreurValidation(fmt::format("{} illisible : « {} ».", libelle, texte));
  }
}

// A refused import: the page again, the form filled as typed, the message beside it.
Reponse import_refuse(Contexte& ctx, std::string_view message) {
  // Uses the account as the page displays it, so a malformed account comes back as the default one
  // in the form.
  json saisi = vue_import(ctx, compte_demande(ctx));
  saisi["erreur"] = message;
  // Only the name can be shown again: browsers do not let a page refill a file field, so the file
  // has to be chosen anew.
  if (const auto* f = ctx.fichier("fichier")) saisi["fichier"] = f->filename;
  ctx.flash("err", message);
  // Renders the page directly instead of redirecting, since a redirect would lose the typed
  // values.
  return page_rapprochement(ctx, saisi);
}

// Reads the balances, lets the service store the lines, then writes the journal entry and commits.
// Any validation error goes through import_refuse, before the journal and the commit.
Reponse importer(Contexte& ctx) {
  const std::string compte = compte_du_formulaire(ctx);
  const auto* f = ctx.fichier("fichier");
  if (!f) return import_refuse(ctx, "Choisissez le fichier du relevé (CSV) à importer.");
  rappro::ResultatImport r;
  try {
    // Built inside the try because reading a balance can throw. Braced initialisation runs left to
    // right, so when both balances are wrong the opening one is reported.
    rappro::SoldesReleve soldes{solde_du_formulaire(ctx, "solde_ouverture", "Solde d'ouverture"),
                                solde_du_formulaire(ctx, "solde_cloture", "Solde de clôture"),
                                sans_blancs(ctx.champ_ou("date_cloture"))};
    r = rappro::importer_releve(ctx.db, compte, f->content, soldes, f->filename);
  } catch (const core::ErreurValidation& e) {
    return import_refuse(ctx, e.what());
  }
  // Written before the commit so that the journal entry is part of it.
  core::db::journaliser(ctx.db, "import_releve", fmt::format("{} : {} lignes", compte, r.stockees));
  ctx.db.commit();
  std::string message = fmt::format("{} ligne(s) de relevé importée(s).", r.stockees);
  // Lines read but not stored were already on the account: 120 read and 115 stored reports 5 not
  // taken again.
  if (r.lues > r.stockees)
    message +=
        fmt::format(" {} déjà présente(s) sur le compte, non reprise(s).", r.lues - r.stockees);
  return reussir(ctx, message, retour(ctx));
}

Reponse automatique(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour(ctx));
  int64_t n = 0;
  try {
    const std::string texte = sans_blancs(ctx.champ_ou("fenetre"));
    // Only a blank field takes the default window. A text that is not a whole number is refused
    // rather than replaced by the default without notice.
    const auto fenetre =
        texte.empty() ? std::optional<int64_t>(rappro::FENETRE_DEFAUT) : lire_entier(texte);
    if (!fenetre)
      throw core::ErreurValidation("L'écart de dates doit être un nombre entier de jours.");
    n = rappro::pointage_auto(ctx.db, compte_du_formulaire(ctx), ctx.exercice->id, *fenetre);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour(ctx));
  }
  // Set only after success. It holds compte_demande, not the typed account, because the page
  // compares it with that same value and the redirect leads there.
  ctx.session.definir(MARQUE_AUTO, compte_demande(ctx));
  return reussir(ctx, fmt::format("{} pointage(s) automatique(s) par montant.", n), retour(ctx));
}

// Back to the page the form was sent from when it is the reconciliation page, else to the
// account's page.
std::string retour_page(const Contexte& ctx) {
  const auto origine = page_d_origine(ctx);
  // The "?" in the prefix matters: it accepts the page with its filters and page numbers but not
  // other addresses such as "/rapprochement/ecriture".
  if (origine && origine->starts_with("/rapprochement?")) return *origine;
  return retour(ctx);
}

Reponse pointer(Contexte& ctx) {
  const auto releve = ctx.entier_facultatif("releve_id");
  const auto ligne = ctx.entier_facultatif("ligne_id");
  // Both ids are required before the service is called; a missing or half-made selection returns
  // to the same view with a message.
  if (!releve || !ligne)
    return refuser(ctx, "Sélectionnez une ligne de relevé ET une écriture.", retour_page(ctx));
  try {
    rappro::pointer(ctx.db, *releve, *ligne);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour_page(ctx));
  }
  return reussir(ctx, "Ligne pointée.", retour_page(ctx));
}

Reponse depointer(Contexte& ctx) {
  const auto releve = ctx.entier_facultatif("releve_id");
  if (!releve) return refuser(ctx, "Sélectionnez une ligne de relevé.", retour_page(ctx));
  // The pair is undone from its statement line alone, so the form does not need to send the ledger
  // line.
  rappro::depointer(ctx.db, *releve);
  return reussir(ctx, "Pointage annulé.", retour_page(ctx));
}

// The form of the entry of one statement line: the line, the account proposed (or typed).
Reponse page_ecriture(Contexte& ctx, const std::string& contrepartie, std::string_view erreur) {
  const auto releve_id = ctx.entier_facultatif("releve_id");
  // A missing id and an id that matches no line both leave `l` empty and end in the same refusal.
  const auto l = releve_id ? ctx.db.ligne("SELECT * FROM releve_banque WHERE id = ?", {*releve_id})
                           : std::nullopt;
  if (!l) return refuser(ctx, "Ligne de relevé introuvable.", retour(ctx));
  // The stored amount is signed, but the form shows its absolute value beside the direction: -2500
  // gives "entree" false and "montant" 2500.
  const int64_t montant = (*l)["montant"].get<int64_t>();
  // Offers only the accounts whose number starts with 1 to 8, compared as text on the first
  // character.
  json comptes = ctx.db.lignes(
      "SELECT numero, intitule FROM compte WHERE substr(numero, 1, 1) BETWEEN '1' AND '8'"
      " ORDER BY numero");
  return page("rapprochement_ecriture.html",
              {{"titre", "Créer l'écriture d'une ligne du relevé"},
               {"l", *l},
               {"entree", montant > 0},
               {"montant", montant < 0 ? -montant : montant},
               {"compte", (*l)["compte"]},
               {"contrepartie", contrepartie},
               {"comptes", comptes},
               {"erreur", erreur},
               {"pointee", !(*l)["ligne_id"].is_null()},
               {"peut_agir", _role_autorise("/rapprochement/ecriture", "POST", ctx.role())}});
}

Reponse formulaire_ecriture(Contexte& ctx) {
  const auto l = ctx.db.ligne("SELECT montant FROM releve_banque WHERE id = ?",
                              {ctx.entier_facultatif("releve_id")});
  // An unknown line gives false here, and page_ecriture, which looks the line up again, makes the
  // refusal. Money going out is offered the bank charges account COMPTE_FRAIS; money coming in
  // gets a blank field, as no account is presumed.
  const bool sortie = l && (*l)["montant"].get<int64_t>() < 0;
  return page_ecriture(ctx, sortie ? std::string(rappro::COMPTE_FRAIS) : "", "");
}

Reponse creer_ecriture(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour(ctx));
  const auto releve_id = ctx.entier_facultatif("releve_id");
  if (!releve_id) return refuser(ctx, "Ligne de relevé introuvable.", retour(ctx));
  // The account typed may carry its title after the number ("631 Frais bancaires").
  std::string contrepartie = sans_blancs(ctx.champ_ou("contrepartie"));
  // Without a space, find returns npos and substr keeps the whole text. The full text stays in
  // `contrepartie` so that a refused form shows it as typed.
  const std::string numero = contrepartie.substr(0, contrepartie.find(' '));
  try {
    rappro::creer_ecriture_releve(ctx.db, *ctx.exercice, *releve_id, numero);
  } catch (const core::ErreurValidation& e) {
    ctx.flash("err", e.what());
    // Shows the form again instead of redirecting, so the typed account can be corrected.
    // page_ecriture takes the statement line from the same request.
    return page_ecriture(ctx, contrepartie, e.what());
  }
  return reussir(ctx, "Écriture créée et pointée avec la ligne du relevé.", retour(ctx));
}

}  // namespace

void enregistrer_rapprochement(Routeur& r) {
  r.get("/rapprochement", page_get);
  // A refused import is shown at its own address: asked again by GET, it is the page.
  r.get("/rapprochement/importer", [](Contexte& ctx) { return rediriger(retour(ctx)); });
  r.post("/rapprochement/importer", importer);
  r.post("/rapprochement/auto", automatique);
  r.post("/rapprochement/pointer", pointer);
  r.post("/rapprochement/depointer", depointer);
  // The same address shows the form by GET and creates the entry by POST, and a refused POST
  // displays the form again there.
  r.get("/rapprochement/ecriture", formulaire_ecriture);
  r.post("/rapprochement/ecriture", creer_ecriture);
  r.menu({"Comptabilité", "Rapprochement bancaire", "/rapprochement", 135});
}

}  // namespace web::routes
