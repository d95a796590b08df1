/*
 * Decides, before a route's handler runs, whether a request may proceed, and fills the Contexte
 * the handler will use. _pipeline chains the checks, each relying on what earlier ones
 * established: the account gives the role and the permitted files, the chosen file gives the
 * connection, and the connection gives the fiscal year. A step that ends the request returns its
 * answer, while nullopt lets the handler run. Connections opened on the way stay in the context
 * until _close_db, including when a later step refuses.
 */
#include "web/pipeline.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/plateforme.hpp"
#include "core/utils.hpp"
#include "services/sauvegardes.hpp"
#include "web/mots_de_passe.hpp"
#include "web/rendu.hpp"
#include "web/ressources.hpp"
#include "web/sessions_serveur.hpp"

namespace web {

namespace {

bool commence(std::string_view s, std::string_view prefixe) { return s.starts_with(prefixe); }
bool contient(std::string_view s, std::string_view motif) {
  return s.find(motif) != std::string_view::npos;
}

// Recognises sensitive requests by the end of the path, by a fragment anywhere in it, or by its
// beginning. "/x/12/valider" matches by its end, and "/paie/parametres" needs its own entry
// because "/parametres" is tested only at the start. A path matching nothing falls under the
// general rule of _role_autorise, which also admits saisie, so a new sensitive route must be
// covered here.
bool sensible(std::string_view chemin) {
  static constexpr std::array<std::string_view, 11> prefixes = {"/parametres",
                                                                "/paie/parametres",
                                                                "/paie/comptabiliser",
                                                                "/paie/rh",
                                                                "/paie/declarations/employeur",
                                                                "/immobilisations/dotations",
                                                                "/tva/centraliser",
                                                                "/dossiers/creer",
                                                                "/import/",
                                                                "/ponts/",
                                                                "/rapprochement/"};
  if (chemin.ends_with("/valider") || chemin.ends_with("/valider-selection") ||
      chemin.ends_with("/contre-passer") ||
      chemin.ends_with("/supprimer") ||
      chemin.ends_with("/cloturer"))
    return true;
  if (contient(chemin, "/ceder") || contient(chemin, "/lettrer") || contient(chemin, "/lettrage") ||
      contient(chemin, "/delettrer"))
    return true;
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return commence(chemin, p); });
}

std::string type_mime(std::string_view chemin) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types = {{
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : types) {
    if (chemin.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

Reponse fichier_statique(std::string_view chemin) {
  const auto& fichiers = ressources::toutes();
  // The path is looked up as an exact key among the embedded files; no path on disk is built from
  // it.
  auto it = fichiers.find(std::string(chemin.substr(1)));  // "/static/x" -> "static/x"
  if (it == fichiers.end()) return ErreurHttp{404, "Fichier introuvable."};
  return Contenu{std::string(it->second), type_mime(chemin)};
}

// Read again for each request that reaches the sign-in check, so a changed role or file list, or a
// deactivated account, takes effect on the next one without a new sign-in.
std::optional<core::db::Rangee> utilisateur_actif(core::db::Connexion& users, int64_t uid) {
  return users.ligne(
      "SELECT id, identifiant, nom, role, dossiers, actif, cree_le FROM utilisateur "
      "WHERE id = ? AND actif = 1",
      {uid});
}

// Step 11: the session's company file among the allowed ones (in name order), `defaut` the
// installation's default file.
std::string dossier_de_session(const Session& session,
                               const std::vector<core::db::EntreeDossier>& permis,
                               const std::string& defaut) {
  // The binary search needs permis sorted by fichier; in another order it could miss a permitted
  // name.
  auto present = [&](const std::string& nom) {
    auto it = std::lower_bound(permis.begin(), permis.end(), nom,
                               [](const auto& e, const std::string& n) { return e.fichier < n; });
    return it != permis.end() && it->fichier == nom;
  };
  if (auto d = session.texte("dossier"); d && present(*d)) return *d;
  // front() requires a non-empty list, which _pipeline guarantees by answering earlier when no
  // file is permitted.
  return present(defaut) ? defaut : permis.front().fichier;
}

}  // namespace

bool role_connu(std::string_view code) {
  return std::any_of(ROLES.begin(), ROLES.end(), [&](const Role& r) { return r.code == code; });
}

std::string libelle_role(std::string_view code) {
  for (const auto& r : ROLES) {
    if (r.code == code) return std::string(r.libelle);
  }
  return std::string(code);
}

nlohmann::json roles_json() {
  nlohmann::json r = nlohmann::json::array();
  for (const auto& role : ROLES) r.push_back({{"code", role.code}, {"libelle", role.libelle}});
  return r;
}

std::optional<std::string> _textes_refuses(const httplib::Request& req) {
  // A NUL byte is valid UTF-8 but no text of the system holds one.
  auto lisible = [](const std::string& s) {
    return core::utils::utf8_valide(s) && s.find('\0') == std::string::npos;
  };
  auto refus = [&](const std::string& nom, const std::string& valeur) -> std::optional<std::string> {
    if (!lisible(nom) || !lisible(valeur)) return std::string(MSG_ILLISIBLE);
    // Counted once the text is known to be valid UTF-8, since nb_caracteres relies on its byte
    // patterns. Exactly 10,000 characters pass, even when accents make them 20,000 bytes. The name
    // quoted in the message is itself cut to 60 characters.
    if (nb_caracteres(valeur) > CHAMP_CARACTERES_MAX || nb_caracteres(nom) > CHAMP_CARACTERES_MAX)
      return fmt::format(fmt::runtime(MSG_CHAMP_TROP_LONG), tronquer(nom, 60));
    return std::nullopt;
  };
  if (!lisible(req.path)) return std::string(MSG_ILLISIBLE);
  for (const auto& [nom, valeur] : req.params) {
    if (auto r = refus(nom, valeur)) return r;
  }
  for (const auto& [nom, partie] : req.files) {
    // A file is bytes of any kind; only its name must read.
    if (auto r = refus(nom, partie.filename.empty() ? partie.content : partie.filename)) return r;
  }
  return std::nullopt;
}

bool _origine_reconnue(std::string_view origin, std::string_view referer, std::string_view host) {
  std::string_view source = origin.empty() ? referer : origin;
  if (source.empty()) return true;
  // The authority follows the scheme: the first "://", not one that a query could hold
  // ("http://other.site/?u=http://this.host" names other.site).
  auto schema = source.find("://");
  std::string_view autorite = schema == std::string_view::npos ? source : source.substr(schema + 3);
  autorite = autorite.substr(0, autorite.find_first_of("/?#"));
  return autorite == host;
}

// The first matching rule wins, so the order carries meaning. /utilisateurs and /sauvegardes come
// before the GET rule and are closed to other roles even for reading, whereas /reinitialiser comes
// after it and is restricted only for other methods. An unknown role code can read and use the two
// selection forms, but nothing more.
bool _role_autorise(std::string_view chemin, std::string_view methode, std::string_view role) {
  if (role == "admin") return true;
  if (commence(chemin, "/utilisateurs")) return false;
  if (commence(chemin, "/sauvegardes")) return false;
  if (methode == "GET" || methode == "HEAD") return true;
  if (commence(chemin, "/reinitialiser")) return false;
  if (chemin == "/exercice-courant" || chemin == "/dossiers/choisir") return true;
  if (role == "lecture") return false;
  if (sensible(chemin)) return role == "comptable";
  return role == "comptable" || role == "saisie";
}

// nullopt and an empty list are opposites: no restriction against no file at all. A missing,
// non-text or blank value gives the empty list. "a.db; b.db;;" gives a.db and b.db, and "*" lifts
// the restriction only when it stands alone.
std::optional<std::vector<std::string>> _dossiers_autorises(const core::db::Rangee& utilisateur) {
  std::string texte;
  if (auto it = utilisateur.find("dossiers"); it != utilisateur.end() && it->is_string())
    texte = it->get<std::string>();
  const std::string propre = sans_blancs(texte);
  if (propre == "*") return std::nullopt;
  std::string_view reste = propre;
  std::vector<std::string> noms;
  while (!reste.empty()) {
    auto pos = reste.find(';');
    auto nom = sans_blancs(reste.substr(0, pos));
    if (!nom.empty()) noms.emplace_back(nom);
    if (pos == std::string_view::npos) break;
    reste.remove_prefix(pos + 1);
  }
  return noms;
}

std::optional<Reponse> _pipeline(Contexte& ctx) {
  const auto& req = ctx.req;
  const std::string_view chemin = req.path;

  // Comes first so that the path and fields are known to be readable text before any later step
  // uses them.
  if (auto refus = _textes_refuses(req)) return ErreurHttp{400, std::move(*refus)};

  if (commence(chemin, "/static")) return fichier_statique(chemin);

  if (req.method == "POST" && chemin != "/login" &&
      !_origine_reconnue(req.get_header_value("Origin"), req.get_header_value("Referer"),
                         req.get_header_value("Host")))
    return refuser(ctx, MSG_ORIGINE, "/");

  ctx.users = core::db::get_users_db();

  // Counts active accounts only, so inactive ones do not end the first-start state.
  const auto actifs = ctx.users.valeur("SELECT COUNT(*) FROM utilisateur WHERE actif = 1");
  if (actifs.get<int64_t>() == 0) {
    if (chemin == "/premier-demarrage") return std::nullopt;
    return rediriger("/premier-demarrage");
  }
  if (chemin == "/premier-demarrage") return rediriger("/login");
  if (chemin == "/login") return std::nullopt;

  const auto uid = ctx.session.entier("uid");
  if (!uid) return rediriger("/login");
  ctx.utilisateur = utilisateur_actif(ctx.users, *uid);
  // The sign-in must belong to this same uid, so a valid account alone is not enough. The user is
  // cleared again on failure, so that the context does not carry an account whose sign-in was not
  // accepted.
  if (!ctx.utilisateur ||
      !sessions_serveur::verifier(ctx.users, ctx.session.texte("sid").value_or(""), *uid)) {
    ctx.utilisateur.reset();
    ctx.session.vider();
    return rediriger("/login");
  }
  // Set only after the sign-in is accepted, and before the company connection is opened.
  core::db::definir_utilisateur_requete(ctx.nom_utilisateur());

  if (!_role_autorise(chemin, req.method, ctx.role())) return refuser(ctx, MSG_ROLE, "/");

  // The bare file name, because it is compared with the names in the list, not with paths.
  const std::string defaut = core::plateforme::utf8(core::db::db_path().filename());
  ctx.dossiers = core::db::lister_dossiers(defaut, _dossiers_autorises(*ctx.utilisateur), false);
  if (ctx.dossiers.empty()) {
    // Only uid is removed, the other session values staying; the next request then stops at the
    // sign-in check.
    ctx.session.retirer("uid");
    return refuser(ctx, MSG_SANS_DOSSIER, "/login");
  }

  ctx.dossier = dossier_de_session(ctx.session, ctx.dossiers, defaut);
  // Written back even when unchanged, so that the session names the file really used after a
  // fallback.
  ctx.session.definir("dossier", ctx.dossier);
  for (auto& e : ctx.dossiers) e.actuel = e.fichier == ctx.dossier;
  if (ctx.dossiers.size() > DOSSIERS_AU_SELECTEUR) retenir_dossier_recent(ctx.session, ctx.dossier);

  // Must precede the opening of the company file: when a restoration is announced the request ends
  // here, so a form filled from the earlier data does not reach its handler.
  if (auto retour = _apres_restauration(ctx)) return retour;

  ctx.db = core::db::get_db(ctx.dossier);
  ctx.exercice = exercice_courant(ctx);
  return std::nullopt;
}

// Compares the restoration number remembered in the session with the latest one for the current
// file. If the session holds 2 and the latest is 3, it stores 3, answers once with the message,
// and the next request passes. A first visit or a change of file just records the number, since
// the user has seen no older data there. A remembered number above the latest is realigned without
// a message.
std::optional<Reponse> _apres_restauration(Contexte& ctx) {
  const auto r = services::sauvegardes::derniere_restauration(ctx.dossier);
  const nlohmann::json vu = ctx.session.donnees().value("restauration", nlohmann::json::object());
  const bool meme_dossier = vu.value("dossier", std::string()) == ctx.dossier;
  const uint64_t numero = meme_dossier ? vu.value("numero", uint64_t{0}) : r.numero;
  if (!meme_dossier || numero != r.numero)
    ctx.session.definir("restauration", {{"dossier", ctx.dossier}, {"numero", r.numero}});
  if (!meme_dossier || numero >= r.numero) return std::nullopt;
  // The remembered fiscal year was chosen in the data before the restoration, so its id may no
  // longer designate the same row.
  ctx.session.retirer("exercice_id");
  return refuser(ctx, r.message, "/");
}

void _close_db(Contexte& ctx) {
  for (auto* con : {&ctx.db, &ctx.users}) {
    // Each connection has its own try, so a failure on the company connection does not prevent the
    // users connection from being closed.
    try {
      if (con->ouverte()) con->fermer();
    } catch (const std::exception&) {
      *con = core::db::Connexion();  // the destructor of the moved-out value closes it
    }
  }
}

std::optional<services::rirudu::Exercice> exercice_courant(Contexte& ctx) {
  if (!ctx.db.ouverte()) return std::nullopt;
  // The comparison yields 1 or 0, so open years come first, then the latest start date, with the
  // highest id settling ties. The first row is therefore the default.
  const auto rows = ctx.db.lignes(
      "SELECT id, libelle, date_debut, date_fin, statut FROM exercice "
      "ORDER BY statut = 'ouvert' DESC, date_debut DESC, id DESC");
  if (rows.empty()) return std::nullopt;
  const auto voulu = ctx.session.entier("exercice_id");
  const core::db::Rangee* choisi = &rows.front();
  for (const auto& r : rows) {
    // A remembered year is honoured even when closed; an id absent from this file leaves the
    // default in place. choisi points into rows, which must stay alive until the Exercice has been
    // built.
    if (voulu && r["id"].get<int64_t>() == *voulu) {
      choisi = &r;
      break;
    }
  }
  const auto& r = *choisi;
  return services::rirudu::Exercice{
      r["id"].get<int64_t>(), r["libelle"].get<std::string>(), r["date_debut"].get<std::string>(),
      r["date_fin"].get<std::string>(), r["statut"].get<std::string>()};
}

}  // namespace web
