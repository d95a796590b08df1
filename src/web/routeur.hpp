// The web layer as every handler sees it: the request context, the response values and the
// router. A route file includes this header and nothing else of the web layer.
//
// Writing the pages of an area
// ----------------------------
// An area lives in src/web/routes/<area>.cpp and registers its routes from one function:
//
//   namespace web::routes {
//   namespace {
//   Reponse liste(Contexte& ctx) {
//     auto rows = ctx.db.lignes("SELECT * FROM tiers ORDER BY code");
//     return page("tiers.html", {{"rows", rows}});
//   }
//   Reponse modifier(Contexte& ctx) {
//     const int64_t tid = ctx.id("tid");
//     try {
//       modifier_tiers(ctx.db, tid, ctx.champ("nom"));  // a service of the area; commits
//     } catch (const core::ErreurValidation& e) {
//       return refuser(ctx, e.what(), "/tiers/" + std::to_string(tid));
//     }
//     return reussir(ctx, "Tiers enregistré.", "/tiers");
//   }
//   }  // namespace
//
//   void enregistrer_tiers(Routeur& r) {
//     r.get("/tiers", liste);
//     r.post("/tiers/<int:tid>", modifier);
//     r.menu({"Comptabilité", "Tiers", "/tiers", 40});
//   }
//   }  // namespace web::routes
//
// then adds its declaration and its call to the list in src/web/routes/routes.cpp.
//
// Before a handler runs, the request pipeline has checked the origin of form posts, the
// sign-in, the role (the one decision list is _role_autorise in pipeline.hpp: a new route
// needs no check of its own) and the allowed company files, and has opened both connections.
// After it, both connections are closed and whatever the handler did not commit is rolled
// back, also when it throws. The handler therefore commits its own work (ctx.db.commit()),
// never opens or closes ctx.db or ctx.users, and answers every POST with a redirect, except a
// refused form: it catches core::ErreurValidation and shows the form again as typed with
// refuser_formulaire (see "Refused forms" below); an action that is not a form flashes the
// message with refuser.
//
// What a handler may throw:
//   - RequeteInvalide (thrown by the form readers of Contexte): 400 with its French text;
//   - anything else: 500 "Erreur interne du serveur.".
// In both cases the session is left as it was before the request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/xlsx.hpp"
#include "core/erreurs.hpp"
#include "services/rirudu.hpp"
#include "web/http.hpp"
#include "web/session.hpp"

namespace web {

// A request that cannot be served as sent (missing form field, number that is not one).
// Answered with status 400 and the message as plain text.
class RequeteInvalide : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The request context ----

// What a handler receives. Built by the pipeline; owned by the request.
struct Contexte {
  Contexte(const httplib::Request& req, Session& session) : req(req), session(session) {}
  Contexte(const Contexte&) = delete;
  Contexte& operator=(const Contexte&) = delete;

  const httplib::Request& req;
  // The browser's session: uid, dossier, exercice_id, marks, flash messages. Written back
  // into the cookie when the request ends, unless the request failed.
  Session& session;

  // Users file: open on every request except static files and refused form posts.
  core::db::Connexion users;
  // The session's company file: open once the user is signed in and has a company file
  // (so on every route but /login and /premier-demarrage).
  core::db::Connexion db;

  // The signed-in user: id, identifiant, nom, role, dossiers, actif, cree_le (never the
  // password hash). Absent on /login and /premier-demarrage.
  std::optional<core::db::Rangee> utilisateur;
  // File name of the session's company file ("" before sign-in).
  std::string dossier;
  // The company files the user may use, in name order (lister_dossiers, `actuel` marking
  // the session's one).
  std::vector<core::db::EntreeDossier> dossiers;
  // The session's fiscal year (exercice_courant) when the handler starts; absent when the
  // company file has none. A handler that changes `exercice_id` calls exercice_courant().
  std::optional<services::rirudu::Exercice> exercice;

  // Path parameters: <int:name> in `ids`, <name> in `textes`.
  std::map<std::string, int64_t, std::less<>> ids;
  std::map<std::string, std::string, std::less<>> textes;

  // The value of path parameter <int:nom> (the route guarantees a whole number).
  int64_t id(std::string_view nom) const;
  // The value of path parameter <nom>.
  const std::string& texte(std::string_view nom) const;

  // Form and query fields. An urlencoded body and the query string are read alike; in a
  // multipart body every part counts as a field too (its content), so these readers work
  // for upload forms.
  bool a_champ(std::string_view nom) const;
  // The field as sent; RequeteInvalide "Champ manquant : {nom}." when absent.
  std::string champ(std::string_view nom) const;
  // The field as sent, or `defaut` when absent.
  std::string champ_ou(std::string_view nom, std::string_view defaut = {}) const;
  // Every value of a repeated field (ticked boxes, compte[] lines), in the order sent.
  std::vector<std::string> champs(std::string_view nom) const;
  // A required whole number (surrounding white space allowed); RequeteInvalide when absent
  // or not a whole number.
  int64_t entier(std::string_view nom) const;
  // A whole number, or `defaut` when absent, empty or not a whole number (query arguments).
  int64_t entier_ou(std::string_view nom, int64_t defaut) const;
  // A whole number, or nullopt when absent, empty or not a whole number.
  std::optional<int64_t> entier_facultatif(std::string_view nom) const;
  // An uploaded file (a multipart part that carries a file name), or null.
  const httplib::MultipartFormData* fichier(std::string_view nom) const;

  // Shorthands on the signed-in user (0 and "" when nobody is signed in).
  int64_t uid() const;
  std::string role() const;
  std::string nom_utilisateur() const;

  void flash(std::string_view categorie, std::string_view message) {
    session.flash(categorie, message);
  }
};

// The current fiscal year of the session's company file: the year whose id is the session's
// `exercice_id`; otherwise the first year taking open years first, then the latest
// `date_debut`; absent when the file has no fiscal year (or no company file is open).
std::optional<services::rirudu::Exercice> exercice_courant(Contexte& ctx);

// ---- Response values ----

// A page: `gabarit` ("tiers.html") rendered with `donnees` plus the shared page context,
// then placed into base.html. Keys of `donnees` win over those of the page context.
struct Page {
  std::string gabarit;
  nlohmann::json donnees = nlohmann::json::object();
  int statut = 200;
};
// 302 to `cible`, a path of this application.
struct Redirection {
  std::string cible;
};
// An attachment: the browser saves `octets` as `nom_fichier`. The name is cleaned of control
// characters, quotes and backslashes before it reaches the header.
struct Telechargement {
  std::string octets;
  std::string type;  // "text/csv; charset=utf-8", "application/vnd.openxmlformats-..."
  std::string nom_fichier;
};
// An attachment written while it is sent, for downloads whose size grows with the books: the
// whole file is never held in memory. `ecrire` runs after the handler, on a connection of its
// own to the company file `dossier`, and hands the bytes to `envoyer` piece by piece. When it
// throws, or the browser goes away, the transfer stops without its final chunk, so that the
// browser never takes a cut file for a whole one. Without `nom_fichier`, the browser shows
// the body instead of saving it (a printed document of any length).
struct Flux {
  using Envoyer = std::function<void(std::string_view)>;
  std::string type;
  std::string nom_fichier;
  std::string dossier;
  std::function<void(core::db::Connexion&, const Envoyer& envoyer)> ecrire;
};
// A body shown inline (static files, SVG, JSON).
struct Contenu {
  std::string corps;
  std::string type;
  int statut = 200;
};
// A refusal with a status and a French plain-text message (400, 404, ...).
struct ErreurHttp {
  int statut = 400;
  std::string message;
};

using Reponse = std::variant<Page, Redirection, Telechargement, Contenu, ErreurHttp, Flux>;

Reponse page(std::string gabarit, nlohmann::json donnees = nlohmann::json::object());
Reponse rediriger(std::string cible);
// Flash `message` in category "err" (refuser) or "ok" (reussir), then redirect to `cible`.
Reponse refuser(Contexte& ctx, std::string_view message, std::string cible);
Reponse reussir(Contexte& ctx, std::string_view message, std::string cible);
Reponse telecharger(std::string octets, std::string type, std::string nom_fichier);
Reponse telecharger_en_flux(std::string type, std::string nom_fichier, std::string dossier,
                            std::function<void(core::db::Connexion&, const Flux::Envoyer&)> ecrire);
// A body of `type` written while it is sent, as telecharger_en_flux, shown by the browser.
Reponse afficher_en_flux(std::string type, std::string dossier,
                         std::function<void(core::db::Connexion&, const Flux::Envoyer&)> ecrire);
Reponse erreur_http(int statut, std::string message);

// ---- Refused forms ----
//
// A refused form comes back as its own page (status 422), filled with what was typed, each
// message next to its field, a summary on top, nothing written. The template of the form
// reads, on top of its own data:
//   saisi.<champ>             the value as typed (the first one of a repeated field)
//   choisi.<champ>.<valeur>   true for the option chosen (selects, check boxes, radio buttons)
//   erreur.<champ>            the message of that field: the field carries
//                             aria-invalid="true" aria-describedby="erreur-<champ>" and the
//                             message stands in <span class="erreur-champ" id="erreur-<champ>">
//   {{> erreurs_formulaire.html}}  the summary (every message, a link to each field's one)
// static/app.js puts the focus on the first field marked aria-invalid. The handler of the
// form's GET fills `saisi` (and `choisi`) from the record, so that the template has one
// source for its values.

// A message of a refused form and the field it concerns ("" for the form as a whole).
struct ErreurFormulaire {
  std::string champ;
  std::string message;
};
// The refusal of `e`: at its field when it is a core::ErreurDeChamp, else at the form.
ErreurFormulaire erreur_formulaire(const core::ErreurValidation& e);

// The form fields as typed: {"saisi": {champ: first value}, "choisi": {champ: {valeur: true}}}.
nlohmann::json saisie_du_formulaire(const Contexte& ctx);
// `saisi` and `choisi` built from values the handler holds (a record being edited): texts,
// numbers as their decimal text, booleans as "1" or "".
nlohmann::json saisie_de(const nlohmann::json& valeurs);

// The page `gabarit` with `donnees`, shown again for a refused form: status 422, `saisi` and
// `choisi` from the request (unless `donnees` brings its own), `erreur` by field (the first
// message of each), the summary `erreurs` ({champ, message}) with `a_erreurs`. Nothing is
// committed: the pipeline rolls back what the handler did not commit.
Page refuser_formulaire(Contexte& ctx, std::string gabarit, nlohmann::json donnees,
                        const std::vector<ErreurFormulaire>& erreurs);
Page refuser_formulaire(Contexte& ctx, std::string gabarit, nlohmann::json donnees,
                        const core::ErreurValidation& e);

// What the pages of the books say when the company file has no fiscal year.
inline constexpr std::string_view MSG_SANS_EXERCICE =
    "Aucun exercice dans ce dossier : créez d'abord un exercice.";

// A month of the payroll, VAT or declaration pages.
struct Mois {
  int annee = 0;
  int mois = 0;
};
// The month asked in the query: `annee` from 1 to 9999 and `mois` from 1 to 12, each one
// missing, not a whole number or out of range replaced by today's.
Mois mois_demande(const Contexte& ctx);
// The month of a form; nullopt when `annee` or `mois` is missing, not a whole number, or out
// of range.
std::optional<Mois> mois_du_formulaire(const Contexte& ctx);

// The month selector of a monthly page (template selecteur_mois.html): `action_mois`, the
// twelve `options_mois` with `mois` selected, and the `precedent` and `suivant` months as
// {label, lien} with links "{chemin}?annee=A&mois=M". Merge it into the page's data.
nlohmann::json selecteur_mois(std::string_view chemin, int annee, int mois);

// A query value percent-encoded (RFC 3986 unreserved characters kept), for links.
std::string encoder_requete(std::string_view texte);

// `s` without surrounding white space: what the handlers do to every typed text.
std::string sans_blancs(std::string_view s);
// A whole number in decimal digits (optional sign, white space around it), or nullopt.
std::optional<int64_t> lire_entier(std::string_view texte);

// A path of this application: one "/" then no second "/" or "\" (browsers read "//host" and
// "/\host" as another site), and no control character (browsers drop tabs and line ends,
// which would turn "/\t/host" into "//host"). Only such a path is ever a redirect target.
bool chemin_local(std::string_view cible);
// The page that sent the request, as a path with its query, when the Referer names this
// server (the authority of the Host header) and a local path; nullopt otherwise.
std::optional<std::string> page_d_origine(const Contexte& ctx);

// A real as the French write it, with at most `decimales` decimals: 2.5 -> "2,5",
// 3375000 -> "3375000", 0.16 * 100 -> "16", -0 -> "0".
std::string nombre_fr(double v, int decimales = 6);

// Every CSV download of the system is written by these: UTF-8 with a byte-order mark
// (DEBUT_CSV), ";" between cells, CRLF after each record.
inline constexpr std::string_view DEBUT_CSV = "\xEF\xBB\xBF";
// A text cell: written after an apostrophe when a spreadsheet would take it for a formula
// (it begins with =, +, -, @, a tab or a carriage return), then enclosed in double quotes,
// inner quotes doubled, when it holds the separator, a quote or a line break.
std::string champ_csv(std::string_view s);
// Appends one record: texts through champ_csv, numbers plain (whole numbers as digits, reals
// with a decimal comma), booleans 1 or 0, dates DD/MM/YYYY, empty cells empty.
void ligne_csv(std::string& sortie, const core::xlsx::Ligne& cellules);
// The last record of a download whose sums reached the bound: the figures above are capped.
inline constexpr std::string_view AVERTISSEMENT_PLAFOND_CSV =
    "Attention : certains totaux dépassent la capacité de calcul et sont arrêtés au plus grand "
    "montant représentable.";

// The file name as it may stand in Content-Disposition: control characters, quotes and
// backslashes removed; "fichier" when nothing is left.
std::string nettoyer_nom_fichier(std::string_view nom);
// Content-Disposition of a download: the cleaned name, non-ASCII bytes as "_" in filename=
// and the exact UTF-8 name in filename*= (which browsers prefer).
std::string entete_disposition(std::string_view nom_fichier);

// ---- Router ----

using Gestionnaire = std::function<Reponse(Contexte&)>;

// An entry of the menu of base.html. Shown to the roles that may GET `chemin`, grouped by
// `groupe` (groups and entries in increasing `ordre`), marked current on its pages.
struct EntreeMenu {
  std::string groupe;   // "Comptabilité", "États", "Paie", "Administration"
  std::string libelle;  // "Écritures"
  std::string chemin;   // "/ecritures"
  int ordre = 0;
};

// Maps (method, path) to handlers. A pattern is a path whose segments may be <int:name>
// (a whole number, in Contexte::ids) or <name> (any non-empty segment, in Contexte::textes):
// "/ecritures/<int:eid>/valider", "/import/modele/<nom>".
class Routeur {
 public:
  void get(std::string_view motif, Gestionnaire g);
  void post(std::string_view motif, Gestionnaire g);
  void menu(EntreeMenu entree);

  struct Resultat {
    const Gestionnaire* gestionnaire = nullptr;  // null: 404 when `permises` is empty, else 405
    std::vector<std::string> permises;           // methods the path accepts
    std::map<std::string, int64_t, std::less<>> ids;
    std::map<std::string, std::string, std::less<>> textes;
  };
  // HEAD is answered as GET.
  Resultat trouver(std::string_view methode, std::string_view chemin) const;

  const std::vector<EntreeMenu>& entrees_menu() const { return menu_; }
  // Every registered (method, pattern), in registration order.
  std::vector<std::pair<std::string, std::string>> routes() const;

 private:
  struct Segment {
    enum Sorte { fixe, entier, texte } sorte;
    std::string valeur;  // the fixed text, or the parameter's name
  };
  struct Route {
    std::string methode;
    std::string motif;
    std::vector<Segment> segments;
    Gestionnaire gestionnaire;
  };
  void ajouter(std::string methode, std::string_view motif, Gestionnaire g);
  static bool correspond(const Route& r, const std::vector<std::string_view>& morceaux,
                         Resultat* sortie);

  std::vector<Route> routes_;
  std::vector<EntreeMenu> menu_;
};

namespace routes {
// Registers the routes of every area (src/web/routes/routes.cpp holds the list).
void enregistrer_toutes(Routeur& r);
}  // namespace routes

}  // namespace web
