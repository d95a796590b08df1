// The home page of a company file (the dashboard of its current fiscal year, with the list of
// what a new company still has to set up), the choice of the session's fiscal year, and the
// short page where the first administrator presents the company.
//
// The dashboard reads the year once whatever its length, for the key figures and the monthly
// series together, plus the VAT of the current month, the eight latest entries and the number
// of drafts: a handful of queries per visit, none per month.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/sauvegardes.hpp"
#include "web/graphique.hpp"
#include "web/pipeline.hpp"
#include "web/routes/bornes_textes.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using nlohmann::json;

constexpr int NB_RECENTES = 8;

// The six key figures as the cards of the page show them, each leading to its detail.
json cartes_indicateurs(const rirudu::Indicateurs& k) {
  struct Carte {
    const char* libelle;
    int64_t montant;
    const char* lien;
  };
  const Carte cartes[] = {
      {"Trésorerie", k.tresorerie, "/grand-livre?compte=5"},
      {"Chiffre d'affaires", k.ca, "/grand-livre?compte=70"},
      {"Charges", k.charges, "/balance?classe=6"},
      {"Résultat", k.resultat, "/balance"},
      {"Clients", k.clients, "/grand-livre?compte=411"},
      {"Fournisseurs", k.fournisseurs, "/grand-livre?compte=401"},
  };
  json liste = json::array();
  for (const auto& c : cartes)
    liste.push_back({{"libelle", c.libelle},
                     {"montant", c.montant},
                     {"negatif", c.montant < 0},
                     {"lien", c.lien}});
  return liste;
}

// The monthly income and expenses as a bar chart, the month abbreviated under each pair of
// bars and the year under the first month and under every January.
std::string graphique_mensuel(const std::vector<rirudu::MoisSerie>& series) {
  Histogramme h;
  h.id = "graphique-mensuel";
  h.titre = "Produits et charges par mois";
  SerieBarres produits{"Produits", "#1f5f4a", {}};
  SerieBarres charges{"Charges", "#d08a1c", {}};
  int64_t total_produits = 0, total_charges = 0;
  for (size_t i = 0; i < series.size(); ++i) {
    const auto& m = series[i];
    h.categories.push_back(core::utils::mois_label(m.annee, m.mois));
    h.etiquettes.emplace_back(abreviation_mois(m.mois));
    h.sous_etiquettes.push_back(i == 0 || m.mois == 1 ? std::to_string(m.annee) : "");
    produits.valeurs.push_back(m.produits);
    charges.valeurs.push_back(m.charges);
    total_produits = rirudu::somme_saturee(total_produits, m.produits);
    total_charges = rirudu::somme_saturee(total_charges, m.charges);
  }
  if (!series.empty())
    h.description = fmt::format(
        "Produits (comptes 7) et charges (comptes 6) de chaque mois, de {} à {}. Total des "
        "produits : {}\u00A0F ; total des charges : {}\u00A0F. Le tableau qui suit le graphique "
        "donne les montants de chaque mois.",
        h.categories.front(), h.categories.back(), core::utils::fmt_montant(total_produits),
        core::utils::fmt_montant(total_charges));
  h.series = {std::move(produits), std::move(charges)};
  h.message_vide = "Aucun produit ni aucune charge sur cet exercice pour l'instant.";
  return histogramme_svg(h);
}

json series_du_tableau(const std::vector<rirudu::MoisSerie>& series) {
  json liste = json::array();
  for (const auto& m : series) {
    json j = m;
    j["libelle"] = core::utils::mois_label(m.annee, m.mois);
    liste.push_back(std::move(j));
  }
  return liste;
}

// The latest entries of the year, with the total of their debits (summed here, without
// overflow, rather than by SUM, which fails past 64 bits).
json ecritures_recentes(core::db::Connexion& db, int64_t exercice_id) {
  static constexpr std::string_view RECENTES =
      "SELECT e.* FROM ecriture AS e WHERE e.exercice_id = ? ORDER BY e.date DESC, e.id DESC"
      " LIMIT ?";
  auto rows = db.lignes(RECENTES, {exercice_id, NB_RECENTES});
  // The debits of all of them in one query.
  std::map<int64_t, int64_t> montants;
  db.parcourir(fmt::format("SELECT ecriture_id, debit FROM ligne WHERE ecriture_id IN"
                           " (SELECT id FROM ({})) ORDER BY ecriture_id, id",
                           RECENTES),
               {exercice_id, NB_RECENTES}, [&](const core::db::Curseur& c) {
                 auto& m = montants[c.entier(0)];
                 m = rirudu::somme_saturee(m, c.entier(1));
               });
  json liste = json::array();
  for (auto& r : rows) {
    json j = r;
    j["montant"] = montants[r["id"].get<int64_t>()];
    j["brouillard"] = r.value("statut", std::string()) == "brouillard";
    liste.push_back(std::move(j));
  }
  return liste;
}

// True when a figure of the page reached the bound of the sums: it is shown capped.
bool plafonne(const rirudu::Indicateurs& k, const std::vector<rirudu::MoisSerie>& series,
              const json& recentes) {
  for (const int64_t v : {k.tresorerie, k.ca, k.charges, k.resultat, k.clients, k.fournisseurs})
    if (rirudu::est_sature(v)) return true;
  int64_t produits = 0, charges = 0;
  for (const auto& m : series) {
    produits = rirudu::somme_saturee(produits, m.produits);
    charges = rirudu::somme_saturee(charges, m.charges);
    if (rirudu::est_sature(m.produits) || rirudu::est_sature(m.charges)) return true;
  }
  if (rirudu::est_sature(produits) || rirudu::est_sature(charges)) return true;
  return std::any_of(recentes.begin(), recentes.end(), [](const json& e) {
    return rirudu::est_sature(e["montant"].get<int64_t>());
  });
}

// ---- What a new company still has to set up ----

// The company record, or an empty object.
json fiche_entreprise(core::db::Connexion& db) {
  auto r = db.ligne("SELECT * FROM entreprise ORDER BY id LIMIT 1");
  return r ? json(*r) : json::object();
}

std::string texte(const json& fiche, const char* champ) {
  auto it = fiche.find(champ);
  return it != fiche.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True when the record holds the company's own name, NCC, RCCM and address, none of them the
// made-up one of the demonstration file.
bool societe_renseignee(const json& fiche) {
  const auto& d = core::db::DEMONSTRATION;
  const std::string nom = texte(fiche, "raison_sociale"), rccm = texte(fiche, "rccm"),
                    adresse = texte(fiche, "adresse");
  return !nom.empty() && nom != d.raison_sociale && !texte(fiche, "ncc").empty() &&
         !rccm.empty() && rccm != d.rccm && !adresse.empty() && adresse != d.adresse;
}

// The parameter that hides the list before its end (a company without staff, say).
constexpr std::string_view PARAM_LISTE_MASQUEE = "liste_demarrage_masquee";

// The four steps of a new company, each with the page where it is done; empty once all are,
// or once the list was hidden.
json liste_demarrage(core::db::Connexion& db) {
  if (!core::db::get_param(db, PARAM_LISTE_MASQUEE).empty()) return json::array();
  const auto existe = [&](std::string_view sql) { return !db.valeur(sql).is_null(); };
  struct Etape {
    const char* id;
    const char* libelle;
    const char* aide;
    const char* lien;
    bool faite;
  };
  const Etape etapes[] = {
      {"societe", "Coordonnées de la société",
       "Raison sociale, NCC, RCCM et adresse : ils figurent sur les bulletins et les "
       "déclarations.",
       "/parametres", societe_renseignee(fiche_entreprise(db))},
      {"ouverture", "Balance d'ouverture",
       "Les soldes de reprise, importés en à-nouveaux (journal AN).", "/import",
       existe("SELECT 1 FROM ecriture WHERE journal_code = 'AN' LIMIT 1")},
      {"banque", "Compte bancaire",
       "Le compte de la banque de la société dans le plan comptable (52…).", "/plan",
       existe("SELECT 1 FROM compte WHERE systeme = 0 AND substr(numero, 1, 2) IN ('52', '53')"
              " LIMIT 1")},
      {"employes", "Employés", "Le personnel à payer chaque mois.", "/paie/employes",
       existe("SELECT 1 FROM employe LIMIT 1")},
  };
  json liste = json::array();
  bool tout_fait = true;
  for (const auto& e : etapes) {
    tout_fait = tout_fait && e.faite;
    liste.push_back({{"id", e.id},
                     {"libelle", e.libelle},
                     {"aide", e.aide},
                     {"lien", e.lien},
                     {"faite", e.faite}});
  }
  return tout_fait ? json::array() : liste;
}

Reponse accueil(Contexte& ctx) {
  json vue = {{"dossier", ctx.dossier}};
  if (ctx.role() == "admin") {
    if (auto a = services::sauvegardes::avertissement(ctx.users, core::utils::maintenant()))
      vue["avertissement_sauvegarde"] = *a;
  }
  vue["demarrage"] = liste_demarrage(ctx.db);
  vue["a_demarrage"] = !vue["demarrage"].empty();
  vue["peut_masquer_demarrage"] = _role_autorise("/parametres/demarrage/masquer", "POST", ctx.role());
  if (!ctx.exercice) return page("dashboard.html", vue);
  const rirudu::Exercice& ex = *ctx.exercice;

  const auto [k, series] = rirudu::tableau_de_bord(ctx.db, ex);
  vue["ouvert"] = ex.statut == "ouvert";
  vue["k"] = k;
  vue["indicateurs"] = cartes_indicateurs(k);
  vue["series"] = series_du_tableau(series);
  vue["graphique"] = graphique_mensuel(series);
  vue["recentes"] = ecritures_recentes(ctx.db, ex.id);
  vue["plafonne"] = plafonne(k, series, vue["recentes"]);
  vue["a_recentes"] = !vue["recentes"].empty();
  const int64_t nb_brouillard =
      ctx.db
          .valeur("SELECT COUNT(*) FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard'",
                  {ex.id})
          .get<int64_t>();
  vue["nb_brouillard"] = nb_brouillard;
  vue["a_brouillards"] = nb_brouillard > 0;

  // The VAT of the current month, only while today lies within the year.
  const auto today = core::utils::aujourdhui();
  const std::string jour = core::utils::iso(today);
  if (ex.date_debut <= jour && jour <= ex.date_fin) {
    const auto d = rirudu::declaration_tva(ctx.db, ex.id, today.annee, today.mois);
    vue["tva"] = d;
    vue["tva_vue"] = {{"label", core::utils::mois_label(today.annee, today.mois)},
                      {"due", d.tva_due > 0},
                      {"credit", d.credit_tva > 0},
                      {"lien", fmt::format("/tva?annee={}&mois={}", today.annee, today.mois)}};
  }
  return page("dashboard.html", std::move(vue));
}

// The fiscal year is stored as sent: an id of no year of this file makes exercice_courant
// fall back to the default year.
Reponse changer_exercice(Contexte& ctx) {
  ctx.session.definir("exercice_id", ctx.entier("exercice_id"));
  const std::string suivant = ctx.champ_ou("next");
  return rediriger(chemin_local(suivant) ? suivant : "/");
}

// ---- The company, presented at the first start ----

// The fields of the page, their bound and their label in messages.
struct ChampSociete {
  const char* nom;
  std::size_t max;
  const char* libelle;
};
constexpr ChampSociete CHAMPS_SOCIETE[] = {
    {"raison_sociale", LONGUEUR_NOM, "Raison sociale"},
    {"forme", LONGUEUR_CODE, "Forme juridique"},
    {"ncc", LONGUEUR_CODE, "N° compte contribuable"},
    {"rccm", LONGUEUR_CODE, "RCCM"},
    {"adresse", LONGUEUR_ADRESSE, "Adresse"},
};

// The page: the form reads `saisi` and `erreur` (see refuser_formulaire), here filled with
// the stored company (the demonstration record's made-up values left out) and the current
// fiscal year.
json vue_societe(Contexte& ctx) {
  const json fiche = fiche_entreprise(ctx.db);
  const bool demonstration =
      texte(fiche, "raison_sociale") == core::db::DEMONSTRATION.raison_sociale;
  json valeurs = json::object();
  for (const auto& c : CHAMPS_SOCIETE)
    valeurs[c.nom] = demonstration ? std::string() : texte(fiche, c.nom);
  valeurs["date_debut"] = ctx.exercice ? ctx.exercice->date_debut : std::string();
  valeurs["date_fin"] = ctx.exercice ? ctx.exercice->date_fin : std::string();
  json vue = {{"titre", "Votre société"},
              {"peut_modifier", _role_autorise("/parametres/demarrage", "POST", ctx.role())}};
  vue.update(saisie_de(valeurs));
  return vue;
}

// The page shown again after the refusal `e`, with what was typed.
Page refuser_societe(Contexte& ctx, const ErreurFormulaire& e) {
  json vue = vue_societe(ctx);
  vue.erase("saisi");
  vue.erase("choisi");
  return refuser_formulaire(ctx, "demarrage_societe.html", std::move(vue), {e});
}

Reponse societe(Contexte& ctx) { return page("demarrage_societe.html", vue_societe(ctx)); }

// The year the page sets: the file's only year while it holds no entry (the one made with
// the file) is redated; otherwise a year is added, unless one has exactly these dates. Returns
// the id of the year to redate (0: a new one), or nullopt when nothing is to change.
std::optional<int64_t> annee_a_ecrire(core::db::Connexion& db, const std::string& debut,
                                      const std::string& fin) {
  const auto annees = db.lignes("SELECT id, date_debut, date_fin, statut FROM exercice");
  for (const auto& a : annees)
    if (a["date_debut"] == debut && a["date_fin"] == fin) return std::nullopt;
  if (annees.size() == 1 && annees[0]["statut"] == "ouvert") {
    const int64_t id = annees[0]["id"].get<int64_t>();
    if (db.valeur("SELECT 1 FROM ecriture WHERE exercice_id = ? LIMIT 1", {id}).is_null())
      return id;
  }
  return 0;
}

// Every field may be left empty, to be given later on the settings page; an empty field
// replaces the demonstration value, so that nothing made up is printed.
Reponse enregistrer_societe(Contexte& ctx) {
  std::map<std::string, std::string> valeurs;
  for (const auto& c : CHAMPS_SOCIETE) {
    valeurs[c.nom] = sans_blancs(ctx.champ_ou(c.nom));
    try {
      borner(valeurs[c.nom], c.max, c.libelle);
    } catch (const core::ErreurValidation& e) {
      return refuser_societe(ctx, {c.nom, e.what()});
    }
  }
  const std::string debut = sans_blancs(ctx.champ_ou("date_debut"));
  const std::string fin = sans_blancs(ctx.champ_ou("date_fin"));
  std::optional<int64_t> annee;
  if (!debut.empty() || !fin.empty()) {
    try {
      annee = annee_a_ecrire(ctx.db, debut, fin);
      if (annee) rirudu::verifier_dates_exercice(ctx.db, debut, fin, *annee);
    } catch (const core::ErreurValidation& e) {
      return refuser_societe(ctx, erreur_formulaire(e));
    }
  }

  const auto& d = core::db::DEMONSTRATION;
  ctx.db.executer(
      "UPDATE entreprise SET raison_sociale = ?, forme = ?, ncc = ?, rccm = ?, adresse = ?,"
      " telephone = CASE WHEN telephone = ? THEN '' ELSE telephone END,"
      " email = CASE WHEN email = ? THEN '' ELSE email END",
      {valeurs["raison_sociale"], valeurs["forme"], valeurs["ncc"], valeurs["rccm"],
       valeurs["adresse"], d.telephone, d.email});
  if (annee) {
    const std::string libelle = "Exercice " + debut.substr(0, 4);
    if (*annee) {
      ctx.db.executer("UPDATE exercice SET libelle = ?, date_debut = ?, date_fin = ? WHERE id = ?",
                      {libelle, debut, fin, *annee});
    } else {
      ctx.db.executer(
          "INSERT INTO exercice (libelle, date_debut, date_fin, statut) VALUES (?, ?, ?, 'ouvert')",
          {libelle, debut, fin});
      annee = ctx.db.dernier_id();
    }
    ctx.session.definir("exercice_id", *annee);
  }
  ctx.db.commit();
  return reussir(ctx, "Société enregistrée. La liste du tableau de bord montre ce qui reste à faire.",
                 "/");
}

Reponse masquer_liste(Contexte& ctx) {
  core::db::set_param(ctx.db, PARAM_LISTE_MASQUEE, "1");
  ctx.db.commit();
  return reussir(ctx, "Liste de démarrage masquée : tout se règle depuis les Paramètres et le menu.",
                 "/");
}

}  // namespace

void enregistrer_accueil(Routeur& r) {
  r.get("/", accueil);
  r.post("/exercice-courant", changer_exercice);
  r.get("/parametres/demarrage", societe);
  r.post("/parametres/demarrage", enregistrer_societe);
  r.post("/parametres/demarrage/masquer", masquer_liste);
  r.menu({"", "Tableau de bord", "/", 0});
}

}  // namespace web::routes
