// The month's variable items by hand: the list per employee with the payslip's state, the
// helpers that price overtime, absences, prorata, bonuses and benefits in kind, and the
// forms that add, change and delete items.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/paie.hpp"
#include "web/routes/paie.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace paie = services::paie;
using nlohmann::json;

// Serves the page of a payroll month's variable items and the actions that add, change and delete
// them. Asking for a helper on the page fills the adding form with computed items but saves
// nothing; the POST handlers call the payroll service, commit once it has returned, and end with a
// flash. What was typed travels in a Saisie: when a parser or the service throws ErreurChamp, the
// adding and changing handlers turn it into a refusal named after a form field and render the page
// again through afficher. Once a payslip is posted, its items are shown without change or delete
// actions.
std::string chemin_variables(int64_t annee, int64_t mois) {
  return fmt::format("/paie/variables?annee={}&mois={}", annee, mois);
}

// The helpers of the form, in the order offered.
const std::vector<std::pair<std::string, std::string>>& SORTES_AIDE() {
  // Built once, at the first call, so the returned reference stays valid and afficher can bind to
  // its pairs without copying. afficher preselects "heures_supp" when no helper was asked.
  static const std::vector<std::pair<std::string, std::string>> sortes = {
      {"heures_supp", "Heures supplémentaires"},
      {"absence", "Absence non payée"},
      {"entree", "Entrée en cours de mois"},
      {"sortie", "Sortie en cours de mois"},
      {"prime", "Prime imposable"},
      {"avantage_nature", "Avantage en nature"}};
  return sortes;
}

// What the user typed in the item forms, kept to show it again.
struct Saisie {
  // Kept as text, so that an unreadable id can be carried to the page too. salaries_vue compares
  // it with the decimal form of each id, so a text that matches none leaves no employee selected.
  std::string employe_id;
  json lignes = json::array();     // {code, libelle, montant, imposable}
  std::optional<int64_t> edition;  // the item whose row is in edition
};

// ---- Refusals, at their fields ----
//
// The helper's fields are named "aide_<champ>" in refusals (its form shares names with the
// adding form); an item's fields "<article>-<champ>", the article being "ligne-<n>" (n from 1)
// in the adding form and "variable-<id>" for the item being changed, and the whole item
// "<article>".

ErreurFormulaire refus_de_l_aide(const paie::ErreurChamp& e) {
  // An empty field means the whole form and gets no prefix. A refusal at "montant" becomes
  // "aide_montant", which keeps it apart from the amount of an item in the adding form.
  return {e.champ().empty() ? std::string() : "aide_" + e.champ(), e.what()};
}

// With the article "ligne-2", a refusal at "montant" becomes "ligne-2-montant", and one without a
// field becomes "ligne-2". marquer_article looks for these exact spellings, so both must change
// together.
ErreurFormulaire refus_d_article(const std::string& article, const paie::ErreurChamp& e) {
  return {e.champ().empty() ? article : article + "-" + e.champ(), e.what()};
}

// The fields that belong to an item's row. refus_de_l_ajout uses them to tell an item's refusal
// from one of the form, and marquer_article to find the message of each field.
constexpr std::array<std::string_view, 3> CHAMPS_ARTICLE = {"libelle", "montant", "imposable"};

// Sorts the refusals of the adding form. One that carries a line, or that names an item field,
// goes to an item's row; the others, such as "employe_id" or "annee", keep their own name.
ErreurFormulaire refus_de_l_ajout(const paie::ErreurChamp& e) {
  const bool d_article = e.ligne() >= 0 || std::find(CHAMPS_ARTICLE.begin(), CHAMPS_ARTICLE.end(),
                                                     e.champ()) != CHAMPS_ARTICLE.end();
  if (!d_article) return {e.champ(), e.what()};
  return refus_d_article(fmt::format("ligne-{}", std::max(e.ligne(), 0) + 1), e);
}

// The row of the item `article` with the messages of `refus` that concern it: erreur_<champ>,
// and erreur_article for the whole item.
void marquer_article(json& rang, const std::string& article, const ErreurFormulaire* refus) {
  // Set even when there is no refusal, so that the row always knows the prefix of its field names.
  rang["article"] = article;
  if (!refus) return;
  // Whole names are compared, not prefixes, so a refusal at "ligne-10-montant" does not mark
  // "ligne-1".
  if (refus->champ == article) rang["erreur_article"] = refus->message;
  for (const auto champ : CHAMPS_ARTICLE)
    if (refus->champ == article + "-" + std::string(champ))
      rang["erreur_" + std::string(champ)] = refus->message;
}

// Turns a conversion error into an ErreurChamp, the type the handlers catch around their parsing.
// The default line -1 means that the amount is not in an item's row, as for the helper's amount.
int64_t montant_ou_erreur(const std::string& texte, const char* champ, int ligne = -1) {
  try {
    return core::utils::parse_montant(texte);
  } catch (const core::utils::ErreurConversion&) {
    throw paie::ErreurChamp(
        champ,
        fmt::format("Montant illisible « {} » : en chiffres, par exemple 25 000 ou -9 000.",
                    texte.substr(0, 40)),
        ligne);
  }
}

// Checks only that the text reads as an integer; whether the employee exists is not tested here.
// liste also uses it for the days of absence, hence the message passed by the caller.
int64_t identifiant_ou_erreur(const std::string& texte, const char* champ, std::string message) {
  const auto v = lire_entier(texte);
  if (!v) throw paie::ErreurChamp(champ, message);
  return *v;
}

// An empty field counts as 0 hours, so only the rates that apply need filling in. The four rate
// fields share one refusal name, "heures", which refus_de_l_aide turns into "aide_heures".
double heures_ou_erreur(const Contexte& ctx, const char* champ) {
  const std::string t = sans_blancs(ctx.champ_ou(champ));
  if (t.empty()) return 0;
  const auto v = paie::lire_reel(t);
  if (!v)
    throw paie::ErreurChamp("heures",
                            fmt::format("Nombre d'heures illisible « {} ».", t.substr(0, 20)));
  return *v;
}

// The page's employees, their items and their payslip's state.
json salaries_vue(Contexte& ctx, int annee, int mois, const Saisie& saisie,
                  const ErreurFormulaire* refus) {
  // An item whose change was just refused takes precedence over the one named by the "modifier"
  // field of the request.
  const auto edition = saisie.edition ? saisie.edition : ctx.entier_facultatif("modifier");
  json salaries = json::array();
  json options = json::array();
  // The rights are asked once for the whole page, with 0 standing in for the item's id in the
  // path.
  const bool peut_modifier = peut(ctx, "/paie/variables/0/modifier");
  const bool peut_supprimer = peut(ctx, "/paie/variables/0/supprimer");
  for (const auto& s : paie::salaries_du_mois(ctx.db, annee, mois)) {
    const int64_t id = s.employe.at("id").get<int64_t>();
    // A payslip counts as posted once it has an ecriture_id. From then on its items can be neither
    // changed, deleted nor opened for edition on this page.
    const bool comptabilise = s.bulletin && !(*s.bulletin)["ecriture_id"].is_null();
    json items = json::array();
    for (const auto& v : s.variables) {
      json r = v;
      r["est_imposable"] = v["imposable"] == 1;
      r["modifiable"] = !comptabilise && peut_modifier;
      r["supprimable"] = !comptabilise && peut_supprimer;
      r["en_edition"] = edition && v["id"] == *edition && !comptabilise;
      // Plain digits with no thousands separators, as the starting text of the edition field.
      r["saisie_montant"] = std::to_string(v["montant"].get<int64_t>());
      // A refused change shows again what was typed, the message at its field.
      if (saisie.edition && v["id"] == *saisie.edition) {
        // The typed lines are missing when lignes_du_formulaire refused the number of items before
        // copying them; the stored values then stay in the row.
        if (!saisie.lignes.empty()) {
          const json& l = saisie.lignes[0];
          r["libelle"] = l["libelle"];
          r["saisie_montant"] = l["montant"];
          r["est_imposable"] = l["imposable"] != "0";
        }
        marquer_article(r, fmt::format("variable-{}", *saisie.edition), refus);
      }
      items.push_back(std::move(r));
    }
    // A generated payslip whose items differ from the month's: it needs a recalculation.
    bool a_recalculer = false;
    if (s.bulletin && !comptabilise) {
      using ojson = nlohmann::ordered_json;
      const auto b = ctx.db.ligne("SELECT detail FROM bulletin WHERE id = ?",
                                  {(*s.bulletin)["id"].get<int64_t>()});
      // The last argument turns parsing exceptions off: unreadable text gives a value that is not
      // an object. A detail that is absent or not text is read as "{}". Both cases end below as a
      // payslip to recalculate.
      const ojson d =
          ojson::parse(b && (*b)["detail"].is_string() ? (*b)["detail"].get<std::string>() : "{}",
                       nullptr, false);
      // The comparison with the stored detail is strict: ordered_json objects are equal only when
      // their keys come in the same order, and arrays only when their elements do. Adding,
      // removing or reordering a key here alone would report payslips with items as out of date.
      ojson actuels = ojson::array();
      for (const auto& v : s.variables)
        actuels.push_back(ojson{{"libelle", v["libelle"]},
                                {"montant", v["montant"]},
                                {"imposable", v["imposable"]},
                                {"source", v["source"]}});
      a_recalculer = !d.is_object() || !d.contains("variables") || d["variables"] != actuels;
    }
    const std::string nom = nom_complet(s.employe);
    // The state takes one of three values: no payslip, posted, or generated and not posted.
    // bulletin_id is null in the first case only.
    salaries.push_back(
        {{"id", id},
         {"nom", nom},
         {"matricule", json(s.employe["matricule"])},
         {"variables", items},
         {"a_variables", !items.empty()},
         {"bulletin_id", s.bulletin ? json((*s.bulletin)["id"].get<int64_t>()) : json()},
         {"etat", !s.bulletin    ? "aucun"
                  : comptabilise ? "comptabilise"
                                 : "genere"},
         {"etat_texte", !s.bulletin    ? "Bulletin non généré"
                        : comptabilise ? "Bulletin comptabilisé"
                                       : "Bulletin généré, non comptabilisé"},
         {"comptabilise", comptabilise},
         {"a_recalculer", a_recalculer}});
    options.push_back(
        {{"id", id}, {"nom", nom}, {"selectionne", std::to_string(id) == saisie.employe_id}});
  }
  return {{"salaries", salaries}, {"a_salaries", !salaries.empty()}, {"options_employes", options}};
}

// The page of the month; after the refusal `refus`, the form that was sent as typed and the
// message at its field (see refuser_formulaire).
Reponse afficher(Contexte& ctx, int annee, int mois, const Saisie& saisie,
                 const ErreurFormulaire* refus = nullptr) {
  const std::string label = core::utils::mois_label(annee, mois);
  json sortes = json::array();
  const std::string sorte = ctx.champ_ou("sorte", "heures_supp");
  for (const auto& [code, libelle] : SORTES_AIDE())
    sortes.push_back({{"code", code}, {"libelle", libelle}, {"selectionne", code == sorte}});
  // After a refused change, the typed text belongs in the edited item's row, so the adding form
  // starts blank instead of repeating it.
  json lignes = saisie.edition ? json::array() : saisie.lignes;
  // The adding form has at least one row: a blank one, taxable and with the code "autre".
  if (lignes.empty())
    lignes.push_back({{"code", "autre"}, {"libelle", ""}, {"montant", ""}, {"imposable", "1"}});
  for (size_t i = 0; i < lignes.size(); ++i) {
    auto& l = lignes[i];
    // The rank counts from 0 while the article name counts from 1: the first row has rang 0 and
    // article "ligne-1".
    l["rang"] = i;
    l["non_imposable"] = l["imposable"] == "0";
    // The refusal of a change is withheld from these rows; salaries_vue places it on the edited
    // item.
    marquer_article(l, fmt::format("ligne-{}", i + 1), saisie.edition ? nullptr : refus);
  }
  json vue = {{"titre", "Éléments variables — " + label},
              {"annee", annee},
              {"mois", mois},
              {"label", label},
              {"sortes_aide", sortes},
              {"lignes", lignes},
              {"retour", chemin_mois(annee, mois)},
              {"peut_saisir", peut(ctx, "/paie/variables/ajouter")},
              {"peut_recalculer", peut(ctx, "/paie/recalculer")}};
  // update() replaces keys that already exist, so on a name clash the later call wins. Keep that
  // in mind when adding a key to the view.
  vue.update(salaries_vue(ctx, annee, mois, saisie, refus));
  vue.update(selecteur_mois("/paie/variables", annee, mois));
  // The helper's fields as typed (a query of the page), on every visit.
  vue.update(saisie_du_formulaire(ctx));
  if (refus) return refuser_formulaire(ctx, "paie_variables.html", std::move(vue), {*refus});
  return page("paie_variables.html", std::move(vue));
}

// Only shows the page: neither a plain visit nor a helper request commits anything. The presence
// of "sorte" tells the two apart.
Reponse liste(Contexte& ctx) {
  const auto [annee, mois] = mois_demande(ctx);
  Saisie s;
  s.employe_id = ctx.champ_ou("employe_id");
  if (!ctx.a_champ("sorte")) return afficher(ctx, annee, mois, s);
  // A helper asked: its items fill the form, for the user to check before saving.
  try {
    // Each check throws at the first fault, so one refusal at a time reaches the page, and the
    // employee is checked before the helper's own fields.
    const int64_t eid = identifiant_ou_erreur(s.employe_id, "employe_id", "Choisissez le salarié.");
    paie::Aide aide;
    aide.sorte = ctx.champ_ou("sorte");
    aide.h15 = heures_ou_erreur(ctx, "h15");
    aide.h50 = heures_ou_erreur(ctx, "h50");
    aide.h75 = heures_ou_erreur(ctx, "h75");
    aide.h100 = heures_ou_erreur(ctx, "h100");
    // The days are read for an absence alone, since an empty field would otherwise refuse the
    // other helpers. The amount below is read conditionally for the same reason.
    if (aide.sorte == "absence")
      aide.jours = identifiant_ou_erreur(sans_blancs(ctx.champ_ou("jours")), "jours",
                                         "Nombre de jours d'absence en chiffres.");
    aide.categorie = ctx.champ_ou("categorie", "sans_solde");
    aide.date = sans_blancs(ctx.champ_ou("date"));
    // The form field is "montant_aide" but the refusal names "montant", which refus_de_l_aide
    // turns into "aide_montant".
    if (aide.sorte == "prime" || aide.sorte == "avantage_nature")
      aide.montant = montant_ou_erreur(ctx.champ_ou("montant_aide"), "montant");
    aide.libelle = sans_blancs(ctx.champ_ou("libelle_aide"));
    // The computed items take the same text form as typed lines, so afficher shows them in the
    // adding form. They are saved only when the user posts that form to ajouter.
    for (const auto& f : paie::calculer_aide(ctx.db, eid, annee, mois, aide))
      s.lignes.push_back({{"code", f.code},
                          {"libelle", f.libelle},
                          {"montant", std::to_string(f.montant)},
                          {"imposable", std::to_string(f.imposable)}});
  } catch (const paie::ErreurChamp& e) {
    const ErreurFormulaire refus = refus_de_l_aide(e);
    return afficher(ctx, annee, mois, s, &refus);
  }
  return afficher(ctx, annee, mois, s);
}

// The items of the form: the repeated fields libelle, montant, imposable and code, line by line.
std::vector<paie::FicheVariable> lignes_du_formulaire(const Contexte& ctx, Saisie& s) {
  const auto libelles = ctx.champs("libelle");
  const auto montants = ctx.champs("montant");
  const auto imposables = ctx.champs("imposable");
  const auto codes = ctx.champs("code");
  // The repeated fields may arrive in lists of different lengths; a missing element reads as an
  // empty text instead of going past the end.
  const auto ieme = [](const std::vector<std::string>& v, size_t i) {
    return i < v.size() ? v[i] : std::string();
  };
  constexpr size_t LIGNES_MAX = 20;
  // Tested before anything is copied to the Saisie, so an oversized form is refused without being
  // shown again. Exactly 20 items are accepted.
  if (libelles.size() > LIGNES_MAX || montants.size() > LIGNES_MAX)
    throw paie::ErreurChamp("", fmt::format("{} éléments au plus à la fois.", LIGNES_MAX));
  // The longer list decides, so that an amount without a label, or a label without an amount,
  // still makes an item and gets checked instead of being dropped.
  const size_t n = std::max(libelles.size(), montants.size());
  // All lines are copied as typed before the first one is parsed. If the loop below throws at the
  // second line, the page can still show the third.
  for (size_t i = 0; i < n; ++i)
    s.lignes.push_back({{"code", ieme(codes, i)},
                        {"libelle", ieme(libelles, i)},
                        {"montant", ieme(montants, i)},
                        {"imposable", ieme(imposables, i).empty() ? "1" : ieme(imposables, i)}});
  std::vector<paie::FicheVariable> items;
  for (size_t i = 0; i < n; ++i) {
    const int rang = static_cast<int>(i);
    paie::FicheVariable f;
    f.code = ieme(codes, i);
    f.libelle = sans_blancs(ieme(libelles, i));
    f.montant = montant_ou_erreur(ieme(montants, i), "montant", rang);
    const std::string imp = ieme(imposables, i);
    // An empty value is accepted and means taxable, as in the copy kept for the page; "0" alone
    // means not taxable.
    if (imp != "" && imp != "0" && imp != "1")
      throw paie::ErreurChamp("imposable", "Indiquez si l'élément est imposable.", rang);
    f.imposable = imp == "0" ? 0 : 1;
    items.push_back(std::move(f));
  }
  return items;
}

// The flash after a change: the payslip to recalculate when it is generated and not posted.
std::string apres_changement(Contexte& ctx, std::string debut, int64_t employe_id, int annee,
                             int mois) {
  // The query finds a row only when a payslip exists and is not posted, which is the case where
  // recalculating is asked for. Without one, the message is returned unchanged.
  const auto b = ctx.db.ligne(
      "SELECT id FROM bulletin WHERE employe_id = ? AND annee = ? AND mois = ? AND ecriture_id "
      "IS NULL",
      {employe_id, annee, mois});
  if (b) debut += " Le bulletin du mois est déjà généré : recalculez-le pour en tenir compte.";
  return debut;
}

Reponse ajouter(Contexte& ctx) {
  Saisie s;
  s.employe_id = sans_blancs(ctx.champ_ou("employe_id"));
  const auto demande = mois_demande(ctx);
  const auto annee = lire_entier(sans_blancs(ctx.champ_ou("annee")));
  const auto mois = lire_entier(sans_blancs(ctx.champ_ou("mois")));
  // The page shown again is the month asked when it is one, else today's.
  const int page_annee =
      annee && *annee >= 1 && *annee <= 9999 ? static_cast<int>(*annee) : demande.annee;
  // Year and month fall back separately: year 2026 with month 13 shows 2026 with the month given
  // by mois_demande.
  const int page_mois = mois && *mois >= 1 && *mois <= 12 ? static_cast<int>(*mois) : demande.mois;
  // Declared outside the try block because the flash needs both after the service has returned.
  int64_t eid = 0;
  int64_t n = 0;
  try {
    // Read before the other checks, so that a refusal of the year, month or employee still shows
    // the typed items again.
    const auto items = lignes_du_formulaire(ctx, s);
    if (!annee) throw paie::ErreurChamp("annee", "Année en chiffres, par exemple 2026.");
    if (!mois) throw paie::ErreurChamp("mois", "Mois en chiffres, de 1 à 12.");
    eid = identifiant_ou_erreur(s.employe_id, "employe_id", "Choisissez le salarié.");
    // Beyond any year or month: the service refuses it with its own message.
    const auto petit = [](int64_t v) { return v >= -1 && v <= 10000 ? static_cast<int>(v) : -1; };
    // petit() maps values outside -1 to 10000 to -1 before narrowing them to int. A plain cast
    // could wrap a huge number into a plausible one: 4294967298 would become 2, a valid month.
    n = paie::ajouter_variables(ctx.db, eid, petit(*annee), petit(*mois), items);
  } catch (const paie::ErreurChamp& e) {
    const ErreurFormulaire refus = refus_de_l_ajout(e);
    return afficher(ctx, page_annee, page_mois, s, &refus);
  }
  // Reached only when the service accepted the items, since a refusal has already returned the
  // page.
  ctx.db.commit();
  return reussir(ctx,
                 apres_changement(ctx, fmt::format("{} élément(s) variable(s) ajouté(s).", n), eid,
                                  page_annee, page_mois),
                 chemin_variables(page_annee, page_mois));
}

Reponse modifier(Contexte& ctx) {
  const int64_t vid = ctx.id("vid");
  // The item is read first because its own year, month and employee, not those of the form, decide
  // which page is shown after a refusal or a success.
  const auto v = paie::lire_variable(ctx.db, vid);
  if (!v) return refuser(ctx, "Élément variable introuvable.", "/paie/variables");
  const int annee = (*v)["annee"].get<int>(), mois = (*v)["mois"].get<int>();
  Saisie s;
  s.employe_id = std::to_string((*v)["employe_id"].get<int64_t>());
  // Makes afficher reopen this item's row with the typed values and leave the adding form blank.
  s.edition = vid;
  paie::MoisVariable m;
  try {
    auto items = lignes_du_formulaire(ctx, s);
    // The parser is shared with the adding form and may return no item or several; front() below
    // needs exactly one.
    if (items.size() != 1) throw paie::ErreurChamp("", "Un seul élément à la fois.");
    m = paie::modifier_variable(ctx.db, vid, items.front());
  } catch (const paie::ErreurChamp& e) {
    // The line carried by the error is ignored, because the row is named by the item's id:
    // "montant" refused for item 12 becomes "variable-12-montant".
    const ErreurFormulaire refus = refus_d_article(fmt::format("variable-{}", vid), e);
    return afficher(ctx, annee, mois, s, &refus);
  }
  ctx.db.commit();
  return reussir(ctx, apres_changement(ctx, "Élément variable modifié.", m.employe_id, annee, mois),
                 chemin_variables(annee, mois));
}

// Deleting has no typed form to show again, so a refusal is reported by a message on the item's
// month instead of at a field. The month must be read before the item disappears.
Reponse supprimer(Contexte& ctx) {
  const int64_t vid = ctx.id("vid");
  const auto v = paie::lire_variable(ctx.db, vid);
  if (!v) return refuser(ctx, "Élément variable introuvable.", "/paie/variables");
  const int annee = (*v)["annee"].get<int>(), mois = (*v)["mois"].get<int>();
  paie::MoisVariable m;
  try {
    m = paie::supprimer_variable(ctx.db, vid);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), chemin_variables(annee, mois));
  }
  ctx.db.commit();
  return reussir(ctx,
                 apres_changement(ctx, "Élément variable supprimé.", m.employe_id, annee, mois),
                 chemin_variables(annee, mois));
}

}  // namespace

// The name in <int:vid> must match the one the handlers pass to ctx.id(). The rights asked by
// afficher and salaries_vue use these same paths, so a renamed route must be changed there too.
void enregistrer_paie_variables(Routeur& r) {
  r.get("/paie/variables", liste);
  r.post("/paie/variables/ajouter", ajouter);
  r.post("/paie/variables/<int:vid>/modifier", modifier);
  r.post("/paie/variables/<int:vid>/supprimer", supprimer);
}

}  // namespace web::routes
