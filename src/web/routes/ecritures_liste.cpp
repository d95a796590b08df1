// The list of the entries of the current fiscal year: filters (dates, journal, status,
// account, amount, text) and pages of a bounded size, newest first.
#include "web/routes/ecritures_liste.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "services/recherche.hpp"
#include "services/rirudu.hpp"
#include "web/pipeline.hpp"

namespace web::routes {

namespace {

using nlohmann::json;

constexpr std::string_view MSG_DATE = "Date invalide : choisissez un jour du calendrier.";
constexpr std::string_view MSG_PERIODE = "La date de fin précède la date de début.";
constexpr std::string_view MSG_COMPTE = "Compte invalide : tapez son numéro ou son début (ex. 411).";
constexpr std::string_view MSG_MONTANT = "Montant invalide : tapez-le en chiffres (ex. 150 000).";
constexpr std::string_view MSG_AUCUNE = "Aucune écriture sélectionnée : cochez les brouillards à valider.";
// Refusals named one by one in the message; beyond, they are counted.
constexpr size_t REFUS_NOMMES = 20;

// Accepts one to eight ASCII digits and nothing else, so an account prefix such as "411" passes
// while "41a", an empty text or nine digits do not.
bool chiffres_seuls(std::string_view s) {
  return !s.empty() && s.size() <= 8 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The filters typed in the list's form, kept as typed for the form and the page links.
struct Filtres {
  // The texts stay as typed even when they are wrong, so the form can show them again beside the
  // message held in erreurs under the same field name.
  std::string du, au, journal, statut, compte, montant, q;
  // Set only when montant was typed and could be read; condition() tests this value and not the
  // text.
  std::optional<int64_t> montant_lu;
  json erreurs = json::object();

  // The typed filters by their field names, for links and hidden fields.
  std::array<std::pair<std::string_view, const std::string*>, 7> valeurs() const {
    // The pointers aim at this object's own strings, so the array must not outlive the Filtres it
    // came from.
    return {{{"du", &du},
             {"au", &au},
             {"journal", &journal},
             {"statut", &statut},
             {"compte", &compte},
             {"montant", &montant},
             {"q", &q}}};
  }

  bool actifs() const {
    return !du.empty() || !au.empty() || !journal.empty() || !statut.empty() ||
           !compte.empty() || !montant.empty() || !q.empty();
  }
};

// Refuses nothing itself: problems are gathered in erreurs, and callers must find it empty before
// they pass the result to condition().
Filtres lire_filtres(const Contexte& ctx) {
  Filtres f;
  f.du = sans_blancs(ctx.champ_ou("du"));
  f.au = sans_blancs(ctx.champ_ou("au"));
  f.journal = sans_blancs(ctx.champ_ou("journal"));
  f.statut = sans_blancs(ctx.champ_ou("statut"));
  f.compte = sans_blancs(ctx.champ_ou("compte"));
  f.montant = sans_blancs(ctx.champ_ou("montant"));
  f.q = sans_blancs(ctx.champ_ou("q")).substr(0, services::recherche::LONGUEUR_MAX);
  if (!f.du.empty() && !core::utils::lire_date(f.du)) f.erreurs["du"] = MSG_DATE;
  if (!f.au.empty() && !core::utils::lire_date(f.au)) f.erreurs["au"] = MSG_DATE;
  // Only date errors can exist at this point, so an empty erreurs means both dates were read. They
  // are compared as text, as the SQL in condition() does. Equal dates are accepted and give a
  // one-day period.
  if (f.erreurs.empty() && !f.du.empty() && !f.au.empty() && f.au < f.du)
    f.erreurs["au"] = MSG_PERIODE;
  if (!f.compte.empty() && !chiffres_seuls(f.compte)) f.erreurs["compte"] = MSG_COMPTE;
  if (!f.montant.empty()) {
    f.montant_lu = services::recherche::montant_cherche(f.montant);
    if (!f.montant_lu) f.erreurs["montant"] = MSG_MONTANT;
  }
  return f;
}

// The WHERE clause of the filters with its parameters, for the page and for its count.
std::pair<std::string, core::db::Params> condition(const Filtres& f, int64_t exercice_id) {
  // The text starts at FROM so that each caller puts its own SELECT in front, which keeps the
  // count and the rows on the same filter. Entries without any line are left out. Callers must run
  // installer_replier on the database beforehand, because the text filter uses replier inside the
  // SQL.
  std::string sql =
      " FROM ecriture e WHERE e.exercice_id = ?1 AND EXISTS (SELECT 1 FROM ligne WHERE "
      "ecriture_id = e.id)";
  core::db::Params p{exercice_id};
  // `clause` names its parameter "@", as often as it needs it.
  auto ajouter = [&](std::string_view clause, core::db::Valeur v) {
    // The value is pushed before its number is taken, so the size of p is its 1-based position.
    // With du and compte filled in, du becomes ?2 and compte ?3, and both "@" of the account
    // clause turn into ?3. Typed values go through parameters and never into the SQL text.
    p.push_back(std::move(v));
    const std::string numero = fmt::format("?{}", p.size());
    for (char c : clause) {
      if (c == '@')
        sql += numero;
      else
        sql.push_back(c);
    }
  };
  if (!f.du.empty()) ajouter(" AND e.date >= @", f.du);
  if (!f.au.empty()) ajouter(" AND e.date <= @", f.au);
  if (!f.journal.empty()) ajouter(" AND e.journal_code = @", f.journal);
  if (!f.statut.empty()) ajouter(" AND e.statut = @", f.statut);
  // A prefix match: "411" finds lines on 411 and on 411200, but not on 401100.
  if (!f.compte.empty())
    ajouter(" AND EXISTS (SELECT 1 FROM ligne l WHERE l.ecriture_id = e.id AND "
            "substr(l.compte, 1, length(@)) = @)",
            f.compte);
  // The amount may be that of a single line or the total of the debits. An entry with debits of
  // 100 and 50 and credits of 120 and 30 is found by 150 through its total, although no line
  // carries 150.
  if (f.montant_lu)
    ajouter(" AND (EXISTS (SELECT 1 FROM ligne l WHERE l.ecriture_id = e.id AND "
            "(l.debit = @ OR l.credit = @)) OR (SELECT SUM(debit) FROM ligne WHERE "
            "ecriture_id = e.id) = @)",
            *f.montant_lu);
  // Case and accents ignored, "%" and "_" typed by the user stand for themselves.
  if (!f.q.empty())
    ajouter(" AND instr(replier(e.piece || ' ' || e.libelle), @) > 0",
            services::recherche::replier(f.q));
  return {sql, p};
}

// The query string of the filters, for the page links.
std::string requete(const Filtres& f) {
  // Each pair ends with "&", as in "journal=VE&statut=brouillard&", so the caller can append
  // "page=2" directly, with or without filters.
  std::string r;
  for (const auto& [nom, valeur] : f.valeurs())
    if (!valeur->empty()) r += fmt::format("{}={}&", nom, encoder_requete(*valeur));
  return r;
}

// The drafts that "Valider tout le filtre" would validate: the list's filters, drafts only.
int64_t brouillards_du_filtre(Contexte& ctx, Filtres f) {
  // f is a copy, so the caller's status filter is untouched. Forcing the status here mirrors
  // valider_selection, which keeps the announced count equal to what that action selects. The
  // caller must have checked that a fiscal year exists.
  f.statut = "brouillard";
  const auto [where, params] = condition(f, ctx.exercice->id);
  return ctx.db.valeur("SELECT COUNT(*)" + where, params).get<int64_t>();
}

// The filters as hidden fields of the "Valider tout le filtre" form.
json champs_caches(const Filtres& f) {
  // The field names are those lire_filtres reads, so posting them back rebuilds the same filters
  // in valider_selection.
  json champs = json::array();
  for (const auto& [nom, valeur] : f.valeurs())
    if (!valeur->empty()) champs.push_back({{"nom", nom}, {"valeur", *valeur}});
  return champs;
}

}  // namespace

// Works either on the whole filter, when "tout" is 1, or on the checked ids. Both ways fill ids,
// and the rest is shared. Entries that cannot be validated are reported without blocking the
// others.
Reponse valider_selection(Contexte& ctx) {
  const std::string retour = page_d_origine(ctx).value_or("/ecritures");
  std::vector<int64_t> ids;
  std::vector<std::string> refus;
  if (ctx.champ_ou("tout") == "1") {
    Filtres f = lire_filtres(ctx);
    if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour);
    // Only one message is shown. The JSON object sorts its keys, so an error on "au" comes before
    // one on "compte" or "du".
    if (!f.erreurs.empty()) return refuser(ctx, f.erreurs.begin()->get<std::string>(), retour);
    f.statut = "brouillard";
    services::recherche::installer_replier(ctx.db);
    const auto [where, params] = condition(f, ctx.exercice->id);
    // The filter is run again instead of relying on displayed rows, so drafts on all the pages are
    // taken.
    ctx.db.parcourir("SELECT e.id" + where + " ORDER BY e.id", params,
                     [&](const core::db::Curseur& c) { ids.push_back(c.entier(0)); });
  } else {
    for (const auto& texte : ctx.champs("ids[]")) {
      const auto id = lire_entier(texte);
      if (!id || *id <= 0) {
        refus.push_back(fmt::format("« {} » : identifiant illisible", texte.substr(0, 20)));
        continue;
      }
      ids.push_back(*id);
    }
    // std::unique removes only neighbouring duplicates, hence the sort. An id sent twice would
    // otherwise pass the draft check twice and be validated twice.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  }
  // If only unreadable ids were sent, refus is not empty and the request goes on to report them.
  if (ids.empty() && refus.empty()) return refuser(ctx, MSG_AUCUNE, retour);

  // Every entry is checked first; the drafts found are then validated in one transaction.
  std::vector<int64_t> a_valider;
  for (const int64_t id : ids) {
    const auto statut = ctx.db.valeur("SELECT statut FROM ecriture WHERE id = ?", {id});
    if (statut.is_null())
      refus.push_back(fmt::format("n°{} : introuvable dans ce dossier", id));
    else if (statut != "brouillard")
      refus.push_back(fmt::format("n°{} : déjà validée", id));
    else
      a_valider.push_back(id);
  }
  for (const int64_t id : a_valider) services::rirudu::valider_ecriture(ctx.db, id);
  if (!a_valider.empty()) {
    core::db::journaliser(ctx.db, "ecritures_validees",
                          fmt::format("{} écriture(s) validée(s) en une fois", a_valider.size()));
    // Reached only once every draft has been validated and the journal record written, so an
    // exception earlier skips both the commit and the success message.
    ctx.db.commit();
    ctx.flash("ok", fmt::format("{} écriture(s) validée(s).", a_valider.size()));
  }
  if (!refus.empty()) {
    std::string message = fmt::format("{} écriture(s) non validée(s) : ", refus.size());
    for (size_t i = 0; i < refus.size() && i < REFUS_NOMMES; ++i)
      message += (i ? " ; " : "") + refus[i];
    // With 23 refusals, 20 are named and the message ends with "et 3 autre(s)".
    if (refus.size() > REFUS_NOMMES)
      message += fmt::format(" ; et {} autre(s)", refus.size() - REFUS_NOMMES);
    ctx.flash("err", message + ".");
  }
  return rediriger(retour);
}

// Without a fiscal year or with a wrong filter no entry is queried: the page still comes out, with
// an empty list and the messages.
Reponse liste_ecritures(Contexte& ctx) {
  const Filtres f = lire_filtres(ctx);
  // A missing or unreadable page number gives 1, as do zero and negative numbers.
  const int64_t page_demandee = std::max<int64_t>(1, lire_entier(ctx.champ_ou("page")).value_or(1));

  json lignes = json::array();
  int64_t total = 0;
  int64_t page_courante = 1;
  if (ctx.exercice && f.erreurs.empty()) {
    services::recherche::installer_replier(ctx.db);
    const auto [where, params] = condition(f, ctx.exercice->id);
    total = ctx.db.valeur("SELECT COUNT(*)" + where, params).get<int64_t>();
    // Division rounded up: if a page held 50 rows, 101 entries would give 150 / 50 = 3 pages. An
    // empty result still counts as one page, so the offset below cannot become negative.
    const int64_t pages = std::max<int64_t>(1, (total + TAILLE_PAGE_LISTE - 1) / TAILLE_PAGE_LISTE);
    // A link to a page that no longer exists leads to the last one.
    page_courante = std::min(page_demandee, pages);
    core::db::Params p = params;
    // Limit and offset must be the last two parameters, in this order, because the query numbers
    // them from the size of p. With one filter they are ?3 and ?4.
    p.emplace_back(TAILLE_PAGE_LISTE);
    p.emplace_back((page_courante - 1) * TAILLE_PAGE_LISTE);
    // The id settles the order of entries with the same date; without it a row could appear on two
    // pages or on none. The callback reads columns by position, so the SELECT list and the indexes
    // must change together.
    ctx.db.parcourir(
        "SELECT e.id, e.date, e.journal_code, e.piece, e.libelle, e.statut, (SELECT SUM(debit) "
        "FROM ligne WHERE ecriture_id = e.id)" +
            where + fmt::format(" ORDER BY e.date DESC, e.id DESC LIMIT ?{} OFFSET ?{}",
                                p.size() - 1, p.size()),
        p, [&](const core::db::Curseur& c) {
          lignes.push_back({{"id", c.entier(0)},
                            {"date", std::string(c.texte(1))},
                            {"journal_code", std::string(c.texte(2))},
                            {"piece", std::string(c.texte(3))},
                            {"libelle", std::string(c.texte(4))},
                            {"montant", c.entier(6)},
                            {"brouillard", c.texte(5) == "brouillard"}});
        });
  }
  // Computed again because the block above may have been skipped; total is then 0 and no page
  // links are built.
  const int64_t pages = std::max<int64_t>(1, (total + TAILLE_PAGE_LISTE - 1) / TAILLE_PAGE_LISTE);
  const std::string base = "/ecritures?" + requete(f);
  json pagination = json::object();
  if (pages > 1) {
    pagination = {{"page", page_courante}, {"pages", pages}};
    if (page_courante > 1) pagination["precedente"] = base + fmt::format("page={}", page_courante - 1);
    if (page_courante < pages) pagination["suivante"] = base + fmt::format("page={}", page_courante + 1);
  }

  json journaux = json::array();
  // Read in every case, so the filter form keeps its choices even when the list is empty.
  for (const auto& j : ctx.db.lignes("SELECT code, libelle FROM journal ORDER BY code"))
    journaux.push_back({{"code", j["code"]},
                        {"libelle", j["libelle"]},
                        {"selectionne", j["code"] == f.journal}});
  json erreurs = json::array();
  for (const auto& [champ, message] : f.erreurs.items())
    erreurs.push_back({{"champ", champ}, {"message", message}});
  // "nb" counts the entries of all pages, not just the rows shown. "nb_brouillards" repeats the
  // test made before the list query, since its count needs a fiscal year, valid filters and
  // replier installed.
  return page("ecritures.html",
              {{"titre", "Écritures"},
               {"rows", lignes},
               {"f", {{"du", f.du}, {"au", f.au}, {"compte", f.compte}, {"montant", f.montant},
                      {"q", f.q}}},
               {"erreur", f.erreurs},
               {"erreurs", erreurs},
               {"a_erreurs", !erreurs.empty()},
               {"journaux_filtre", journaux},
               {"statut_brouillard", f.statut == "brouillard"},
               {"statut_valide", f.statut == "valide"},
               {"filtre_actif", f.actifs()},
               {"a_rows", !lignes.empty()},
               {"nb", total},
               {"pagination", pagination},
               {"a_pagination", pages > 1},
               {"nb_brouillards", ctx.exercice && f.erreurs.empty() ? brouillards_du_filtre(ctx, f) : 0},
               {"peut_valider", _role_autorise("/ecritures/valider-selection", "POST", ctx.role())},
               {"filtres_caches", champs_caches(f)}});
}

}  // namespace web::routes
