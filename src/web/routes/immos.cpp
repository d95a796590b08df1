// Fixed assets: the register with the year's figures and the creation form, the page of one
// asset with its plan (a table and a chart of its net book value), its disposal and its
// deletion, and the yearly depreciation entry.
//
// Recording an asset writes the register only: the acquisition entry is booked by the user on
// the entry screens. The disposal and the yearly charge post draft entries through the posting
// engine and land on them.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/immos.hpp"
#include "web/graphique.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace immos = services::immos;
using nlohmann::json;

constexpr std::string_view MSG_ENREGISTREE =
    "Immobilisation enregistrée. Pensez à saisir l'écriture d'acquisition.";
constexpr std::string_view MSG_SUPPRIMEE = "Immobilisation supprimée.";
constexpr std::string_view MSG_INTROUVABLE = "Immobilisation introuvable.";
constexpr std::string_view MSG_DOTATIONS = "Écriture de dotations générée (brouillard).";
constexpr std::string_view MSG_DATE_CESSION = "Indiquez la date de cession.";

// Typed values longer than this are refused before being read or quoted in a message.
constexpr size_t SAISIE_MAX = 40;

// The routes and the menu in enregistrer_immos spell this path out again, so a change here has to
// be made there too.
constexpr std::string_view REGISTRE = "/immobilisations";

std::string chemin_immo(int64_t iid) { return fmt::format("{}/{}", REGISTRE, iid); }

// The plan year of the register: the calendar year of the current fiscal year's last day,
// today's year without a fiscal year.
int annee_du_registre(const Contexte& ctx) {
  // An end date that lire_date cannot read falls through to today's year as well. A fiscal year
  // from July 2024 to June 2025 gives 2025.
  if (ctx.exercice)
    if (const auto fin = core::utils::lire_date(ctx.exercice->date_fin)) return fin->annee;
  return core::utils::aujourdhui().annee;
}

// Every value other than "degressif" is shown as straight-line, an empty one included.
std::string libelle_methode(std::string_view methode) {
  return methode == "degressif" ? "Dégressif" : "Linéaire";
}

std::string libelle_statut(std::string_view statut, std::string_view date_cession) {
  if (statut == "active") return "En service";
  if (statut == "cedee")
    return date_cession.empty() ? "Cédée" : "Cédée le " + core::utils::fmt_date(date_cession);
  if (statut == "sortie") return "Sortie";
  return std::string(statut);
}

// Every column of the asset row, plus what the pages show of it.
json vue_immo(const core::db::Rangee& rangee, const immos::Immobilisation& im) {
  json v = rangee;
  v["methode_libelle"] = libelle_methode(im.methode);
  v["statut_libelle"] = libelle_statut(im.statut, im.date_cession);
  v["active"] = im.statut == "active";
  v["cedee"] = im.statut == "cedee";
  return v;
}

// Options of an account list, `choisi` selected.
json options_comptes(const std::vector<core::db::Rangee>& comptes, std::string_view choisi = {}) {
  // When `choisi` is not among the accounts, no option is marked as selected.
  json options = json::array();
  for (const auto& c : comptes) {
    json o = c;
    o["selectionne"] = c["numero"] == choisi;
    options.push_back(std::move(o));
  }
  return options;
}

// ---- The chart of the net book value ----

constexpr double LARGEUR = 640;
constexpr double HAUTEUR = 220;
// Sizes are in viewBox units, which scale with the page. The margins leave a plot of 640 - 96 - 16
// = 528 by 220 - 16 - 34 = 170.
constexpr double GAUCHE = 96;  // the amount axis
constexpr double DROITE = 16;
constexpr double HAUT = 16;
constexpr double BAS = 34;  // the year labels
// Sets the step between the year labels in courbe_vnc_svg. The last point is labelled whatever the
// step, so there can be one label more than this.
constexpr size_t ETIQUETTES_MAX = 12;

// One decimal and a dot whatever the locale, as SVG coordinates need.
std::string nombre(double v) { return fmt::format("{:.1f}", v); }

// The net book value from the purchase to the end of the plan: one point at the acquisition,
// then one at the end of each plan year; the point of `annee` is marked. Readable without
// script or style sheet.
std::string courbe_vnc_svg(const immos::Immobilisation& im,
                           const std::vector<immos::LignePlan>& plan, int annee) {
  struct Point {
    std::string etiquette;
    std::string bulle;
    int64_t vnc;
    bool courant;
  };
  std::vector<Point> points;
  points.push_back(
      {"achat",
       fmt::format("Acquisition le {} : {}\u00A0F", core::utils::fmt_date(im.date_acquisition),
                   core::utils::fmt_montant(im.valeur)),
       im.valeur, false});
  for (const auto& l : plan)
    points.push_back(
        {std::to_string(l.annee),
         fmt::format("31/12/{} : VNC {}\u00A0F (annuité {}\u00A0F)", l.annee,
                     core::utils::fmt_montant(l.vnc), core::utils::fmt_montant(l.annuite)),
         l.vnc, l.annee == annee});

  const double haut = static_cast<double>(std::max<int64_t>(im.valeur, 1));
  const double largeur_trace = LARGEUR - GAUCHE - DROITE;
  const double hauteur_trace = HAUTEUR - HAUT - BAS;
  const double pas = points.size() > 1 ? largeur_trace / static_cast<double>(points.size() - 1) : 0;
  const auto x = [&](size_t i) { return GAUCHE + pas * static_cast<double>(i); };
  const auto y = [&](double v) { return HAUT + (haut - v) / haut * hauteur_trace; };

  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"graphique courbe-vnc\" role=\"img\" "
      "viewBox=\"0 0 {} {}\" width=\"100%\" preserveAspectRatio=\"xMidYMid meet\" "
      "aria-labelledby=\"vnc-titre vnc-desc\" font-family=\"system-ui, sans-serif\" "
      "font-size=\"11\">\n<title id=\"vnc-titre\">Valeur nette comptable de {}</title>\n"
      "<desc id=\"vnc-desc\">De {}\u00A0F à l'acquisition à {}\u00A0F à la fin du plan, en {} "
      "année(s).</desc>\n",
      LARGEUR, HAUTEUR, echapper_xml(im.libelle), core::utils::fmt_montant(im.valeur),
      core::utils::fmt_montant(points.back().vnc), plan.size());

  svg += "<g class=\"axe-montants\" fill=\"#5b6862\" text-anchor=\"end\">\n";
  for (double part : {0.0, 0.5, 1.0}) {
    const double v = haut * part;
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" stroke-width=\"1\"/>"
        "<text x=\"{4}\" y=\"{5}\">{6}</text>\n",
        nombre(GAUCHE), nombre(LARGEUR - DROITE), nombre(y(v)), part == 0 ? "#8a958f" : "#e6e3da",
        nombre(GAUCHE - 6), nombre(y(v) + 4), core::utils::fmt_montant(core::utils::arrondir(v)));
  }
  svg += "</g>\n";

  std::string trace;
  for (size_t i = 0; i < points.size(); ++i)
    trace += fmt::format("{}{},{}", i ? " " : "", nombre(x(i)),
                         nombre(y(static_cast<double>(points[i].vnc))));
  svg += fmt::format(
      "<polygon class=\"aire\" points=\"{0},{2} {1} {3},{2}\" fill=\"#1f5f4a\" "
      "fill-opacity=\"0.1\"/>\n<polyline class=\"ligne-vnc\" points=\"{1}\" fill=\"none\" "
      "stroke=\"#1f5f4a\" stroke-width=\"2\"/>\n",
      nombre(x(0)), trace, nombre(y(0)), nombre(x(points.size() - 1)));

  const size_t saut = (points.size() + ETIQUETTES_MAX - 1) / ETIQUETTES_MAX;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    svg += fmt::format(
        "<circle class=\"point{}\" cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"{}\" stroke=\"#1f5f4a\" "
        "stroke-width=\"1.5\"><title>{}</title></circle>\n",
        p.courant ? " courant" : "", nombre(x(i)), nombre(y(static_cast<double>(p.vnc))),
        p.courant ? 5.5 : 3.5, p.courant ? "#c8553d" : "#ffffff", echapper_xml(p.bulle));
    if (i % saut == 0 || i + 1 == points.size())
      svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"{}\">{}</text>\n",
                         nombre(x(i)), nombre(HAUTEUR - BAS + 18),
                         p.courant ? "#c8553d" : "#1d2521", echapper_xml(p.etiquette));
  }
  svg += "</svg>";
  return svg;
}

// ---- Pages ----

// The register: each asset with its figures of the year, the Total line read from the ledger,
// and, when the rows do not add up to it, the gap (an acquisition, a depreciation or a
// disposal entry not booked yet, or an account shared with an asset outside the register).
Page page_registre(Contexte& ctx) {
  namespace rirudu = services::rirudu;
  const int annee = annee_du_registre(ctx);
  json rows = json::array();
  immos::TotauxRegistre lignes;  // the sum of the rows
  for (const auto& rangee :
       ctx.db.lignes("SELECT * FROM immobilisation ORDER BY date_acquisition, id")) {
    const immos::Immobilisation im = immos::lire_immobilisation(rangee);
    json r = vue_immo(rangee, im);
    try {
      const auto f = immos::figures_registre(im, annee);
      r["dotation"] = f.dotation;
      r["cumul"] = f.cumul;
      r["vnc"] = f.vnc;
      lignes.dotation = rirudu::somme_saturee(lignes.dotation, f.dotation);
      if (f.au_bilan) {
        lignes.valeur = rirudu::somme_saturee(lignes.valeur, im.valeur);
        lignes.cumul = rirudu::somme_saturee(lignes.cumul, f.cumul);
        lignes.vnc = rirudu::somme_saturee(lignes.vnc, f.vnc);
      }
    } catch (const core::ErreurValidation& e) {
      // A row written before the creation checks existed: shown, with what is wrong.
      r["erreur"] = e.what();
    }
    rows.push_back(std::move(r));
  }
  lignes.plafonne = rirudu::est_sature(lignes.valeur) || rirudu::est_sature(lignes.dotation) ||
                    rirudu::est_sature(lignes.cumul) || rirudu::est_sature(lignes.vnc);
  json vue = {{"titre", "Immobilisations"},
              {"rows", rows},
              {"a_rows", !rows.empty()},
              {"annee", annee},
              {"comptes_immo", options_comptes(immos::comptes_immo(ctx.db))},
              {"comptes_amort", options_comptes(immos::comptes_amort(ctx.db))},
              {"aujourdhui", core::utils::iso(core::utils::aujourdhui())},
              {"peut_creer", _role_autorise("/immobilisations/nouvelle", "POST", ctx.role())},
              {"peut_doter", ctx.exercice.has_value() &&
                                 _role_autorise("/immobilisations/dotations", "POST", ctx.role())},
              {"plafonne", lignes.plafonne}};
  if (ctx.exercice) {
    const auto livres = immos::totaux_grand_livre(ctx.db, *ctx.exercice);
    vue["totaux"] = livres;
    const immos::TotauxRegistre ecart{rirudu::difference_saturee(lignes.valeur, livres.valeur),
                                      rirudu::difference_saturee(lignes.dotation, livres.dotation),
                                      rirudu::difference_saturee(lignes.cumul, livres.cumul),
                                      rirudu::difference_saturee(lignes.vnc, livres.vnc)};
    if (ecart.valeur != 0 || ecart.dotation != 0 || ecart.cumul != 0 || ecart.vnc != 0) {
      vue["lignes"] = lignes;
      vue["ecart"] = ecart;
    }
    vue["plafonne"] = lignes.plafonne || livres.plafonne || rirudu::est_sature(ecart.valeur) ||
                      rirudu::est_sature(ecart.dotation) || rirudu::est_sature(ecart.cumul) ||
                      rirudu::est_sature(ecart.vnc);
  }
  vue.update(saisie_de({{"date_acquisition", core::utils::iso(core::utils::aujourdhui())},
                        {"duree", "5"}}));
  return Page{"immos.html", std::move(vue)};
}

Reponse immobilisations(Contexte& ctx) { return page_registre(ctx); }

// Today, within the current fiscal year.
std::string date_proposee(const Contexte& ctx) {
  // ISO dates sort as text in calendar order, so min and max on strings are enough. With a fiscal
  // year ending on 2024-12-31 and today at 2025-03-10, the proposed date is 2024-12-31.
  std::string jour = core::utils::iso(core::utils::aujourdhui());
  if (ctx.exercice)
    jour = std::min(std::max(jour, ctx.exercice->date_debut), ctx.exercice->date_fin);
  return jour;
}

json intitule_de(Contexte& ctx, const std::string& numero) {
  return ctx.db.valeur("SELECT intitule FROM compte WHERE numero = ?", {numero});
}

Reponse immo_voir(Contexte& ctx) {
  const int64_t iid = ctx.id("iid");
  const auto rangee = ctx.db.ligne("SELECT * FROM immobilisation WHERE id = ?", {iid});
  // An unknown asset leads back to the register without a message.
  if (!rangee) return rediriger(std::string(REGISTRE));
  const immos::Immobilisation im = immos::lire_immobilisation(*rangee);
  const int annee = annee_du_registre(ctx);
  const std::string role = ctx.role();
  // The account "485" selected here is also the one immo_ceder falls back to, so both have to
  // change together. `peut_ceder` repeats the conditions of the disposal: an asset in service, a
  // current fiscal year and the right role.
  json vue = {{"titre", im.libelle},
              {"im", vue_immo(*rangee, im)},
              {"annee", annee},
              {"intitule_compte", intitule_de(ctx, im.compte)},
              {"intitule_amort", intitule_de(ctx, im.compte_amort)},
              {"comptes_enc", options_comptes(immos::comptes_enc(ctx.db), "485")},
              {"date_proposee", date_proposee(ctx)},
              {"peut_ceder", im.statut == "active" && ctx.exercice.has_value() &&
                                 _role_autorise(chemin_immo(iid) + "/ceder", "POST", role)},
              {"peut_supprimer", _role_autorise(chemin_immo(iid) + "/supprimer", "POST", role)}};
  // The disposal entry, found by its label and date (it may have been deleted since).
  if (im.statut == "cedee")
    vue["ecriture_cession"] = ctx.db.valeur(
        "SELECT id FROM ecriture WHERE journal_code = 'OD' AND date = ? AND libelle = ? "
        "ORDER BY id DESC LIMIT 1",
        {im.date_cession, "Cession — " + im.libelle});
  // The view is already filled with the asset itself, so a plan that cannot be computed costs the
  // page its table and chart only; the message goes in `erreur_plan`.
  try {
    const auto plan = immos::plan_amortissement(im);
    json lignes = json::array();
    for (const auto& l : plan) {
      json j = l;
      // The same year is marked in the table and, through the `annee` argument, on the chart.
      j["courante"] = l.annee == annee;
      lignes.push_back(std::move(j));
    }
    vue["a_plan"] = !lignes.empty();
    vue["plan_am"] = std::move(lignes);
    vue["graphique"] = courbe_vnc_svg(im, plan, annee);
  } catch (const core::ErreurValidation& e) {
    vue["plan_am"] = json::array();
    vue["erreur_plan"] = e.what();
    vue["peut_ceder"] = false;  // the disposal would be refused for the same reason
  }
  return page("immo_voir.html", std::move(vue));
}

// ---- Actions ----

struct ChampFiche {
  const char* nom;
  const char* libelle;  // as the messages name it
  std::string immos::FicheImmobilisation::*membre;
};
// This table drives immo_nouvelle: a field added here becomes required in the form and is copied
// through its member pointer. When several are missing, the first in this order is the one named.
constexpr ChampFiche CHAMPS_FICHE[] = {
    {"libelle", "libellé", &immos::FicheImmobilisation::libelle},
    {"compte", "compte d'immobilisation", &immos::FicheImmobilisation::compte},
    {"compte_amort", "compte d'amortissement", &immos::FicheImmobilisation::compte_amort},
    {"date_acquisition", "date d'acquisition", &immos::FicheImmobilisation::date_acquisition},
    {"valeur", "valeur", &immos::FicheImmobilisation::valeur},
    {"duree", "durée", &immos::FicheImmobilisation::duree},
    {"methode", "méthode", &immos::FicheImmobilisation::methode},
};

// The register with the creation form shown again, filled with what was typed and `erreur` at
// its field; the accounts typed stay chosen in their lists.
Reponse refuser_fiche(Contexte& ctx, const ErreurFormulaire& erreur) {
  Page p = page_registre(ctx);
  p.donnees.erase("saisi");
  p.donnees.erase("choisi");
  for (const char* liste : {"comptes_immo", "comptes_amort"}) {
    const std::string champ = liste == std::string_view("comptes_immo") ? "compte" : "compte_amort";
    const std::string typee = sans_blancs(ctx.champ_ou(champ));
    const std::string numero = typee.substr(0, typee.find(' '));
    for (auto& o : p.donnees[liste]) o["selectionne"] = o["numero"] == numero;
  }
  return refuser_formulaire(ctx, std::move(p.gabarit), std::move(p.donnees), {erreur});
}

Reponse immo_nouvelle(Contexte& ctx) {
  immos::FicheImmobilisation fiche;
  for (const auto& c : CHAMPS_FICHE) {
    if (!ctx.a_champ(c.nom))
      return refuser_fiche(ctx, {c.nom, fmt::format("Champ manquant : {}.", c.libelle)});
    fiche.*c.membre = ctx.champ_ou(c.nom);
  }
  try {
    immos::creer_immobilisation(ctx.db, fiche);
  } catch (const core::ErreurValidation& e) {
    return refuser_fiche(ctx, erreur_formulaire(e));
  }
  ctx.db.commit();
  return reussir(ctx, MSG_ENREGISTREE, std::string(REGISTRE));
}

Reponse immo_ceder(Contexte& ctx) {
  const int64_t iid = ctx.id("iid");
  const std::string retour = chemin_immo(iid);
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour);
  const std::string date = sans_blancs(ctx.champ_ou("date_cession"));
  const std::string prix_saisi = sans_blancs(ctx.champ_ou("prix", "0"));
  std::string compte = sans_blancs(ctx.champ_ou("compte_encaissement", "485"));
  compte = compte.substr(0, compte.find(' '));
  if (date.empty()) return refuser(ctx, MSG_DATE_CESSION, retour);
  if (prix_saisi.size() > SAISIE_MAX || compte.size() > SAISIE_MAX)
    return refuser(ctx, "Saisie trop longue pour le prix ou le compte d'encaissement.", retour);
  if (compte.empty()) compte = "485";
  int64_t prix = 0;
  try {
    prix = core::utils::parse_montant(prix_saisi);
  } catch (const core::utils::ErreurConversion&) {
    return refuser(
        ctx,
        fmt::format("Prix de cession illisible « {} » : saisissez un montant en chiffres, par "
                    "exemple 700 000 (0 pour une mise au rebut).",
                    prix_saisi),
        retour);
  }
  try {
    const auto c = immos::ceder_immobilisation(ctx.db, *ctx.exercice, iid, date, prix, compte);
    const int64_t ecart = c.plus_value;
    return reussir(
        ctx,
        fmt::format("Cession enregistrée (brouillard) : VNC {}\u00A0F, {} de {}\u00A0F.",
                    core::utils::fmt_montant(c.vnc), ecart >= 0 ? "plus-value" : "moins-value",
                    core::utils::fmt_montant(ecart >= 0 ? ecart : -ecart)),
        "/ecritures/" + std::to_string(c.ecriture_id));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), retour);
  }
}

Reponse immo_supprimer(Contexte& ctx) {
  const int64_t iid = ctx.id("iid");
  // The number of deleted rows tells whether the asset existed, so no prior read is needed: 0
  // means an unknown id or an asset deleted meanwhile.
  if (ctx.db.executer("DELETE FROM immobilisation WHERE id = ?", {iid}) == 0)
    return refuser(ctx, MSG_INTROUVABLE, std::string(REGISTRE));
  ctx.db.commit();
  return reussir(ctx, MSG_SUPPRIMEE, std::string(REGISTRE));
}

Reponse immo_dotations(Contexte& ctx) {
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, std::string(REGISTRE));
  try {
    // Gives the id of the entry, which is where the user is sent to check the draft.
    const int64_t eid = immos::generer_dotations(ctx.db, *ctx.exercice);
    return reussir(ctx, MSG_DOTATIONS, "/ecritures/" + std::to_string(eid));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), std::string(REGISTRE));
  }
}

}  // namespace

// The pages pass these POST paths to _role_autorise to decide which buttons to show. A renamed
// route must be renamed in those calls too, or the flags will ask about another address.
void enregistrer_immos(Routeur& r) {
  r.get("/immobilisations", immobilisations);
  r.post("/immobilisations/nouvelle", immo_nouvelle);
  r.post("/immobilisations/dotations", immo_dotations);
  r.get("/immobilisations/<int:iid>", immo_voir);
  r.post("/immobilisations/<int:iid>/ceder", immo_ceder);
  r.post("/immobilisations/<int:iid>/supprimer", immo_supprimer);
  r.menu({"Comptabilité", "Immobilisations", "/immobilisations", 140});
}

}  // namespace web::routes
