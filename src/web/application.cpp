#include "web/application.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/db.hpp"
#include "core/places.hpp"
#include "services/sauvegardes.hpp"
#include "web/http.hpp"
#include "web/pipeline.hpp"
#include "web/rendu.hpp"
#include "web/routeur.hpp"
#include "web/serveur_http.hpp"
#include "web/session.hpp"
#include "web/sessions_serveur.hpp"

namespace web {

namespace {

using Horloge = std::chrono::steady_clock;

// Start of the request being served by this worker thread (for the access log).
thread_local std::optional<Horloge::time_point> debut_requete;

// A path as it may stand in the log: control characters would forge lines.
std::string pour_journal(std::string_view s) {
  std::string sortie(s);
  // The cast matters where char is signed: the bytes of accented UTF-8 letters would be negative,
  // hence below 0x20, and would be replaced too.
  for (auto& c : sortie) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return sortie;
}

// The request with its body read by us: the library's own reading of a form body keeps one
// copy of identical "name=value" pairs (two blank third parties of an entry would shift the
// lines that follow) and refuses form bodies above 8 KiB. Every field is kept here, in order,
// within the request-size limit, counted as the body arrives (a chunked body declares no
// length). Absent when the body could not be read; `trop_gros` then tells whether it went
// over the limit.
std::optional<httplib::Request> lire_corps(const httplib::Request& req,
                                           const httplib::ContentReader& lire, bool& trop_gros) {
  httplib::Request copie = req;
  std::size_t recus = 0;
  const std::size_t limite = limite_corps_requete();
  auto compter = [&](size_t n) {
    recus += n;
    trop_gros = recus > limite;
    return !trop_gros;
  };
  if (req.is_multipart_form_data()) {
    httplib::MultipartFormDataItems parties;
    const bool lu = lire(
        [&](const httplib::MultipartFormData& partie) {
          parties.push_back(partie);
          return compter(partie.name.size() + partie.filename.size());
        },
        [&](const char* octets, size_t n) {
          if (!compter(n)) return false;
          if (!parties.empty()) parties.back().content.append(octets, n);
          return true;
        });
    if (!lu) return std::nullopt;
    for (auto& partie : parties) copie.files.emplace(partie.name, std::move(partie));
    return copie;
  }
  if (req.has_header("Content-Length"))
    copie.body.reserve(std::min<std::size_t>(
        req.get_header_value<uint64_t>("Content-Length"), limite));
  const bool lu = lire([&](const char* octets, size_t n) {
    if (!compter(n)) return false;
    copie.body.append(octets, n);
    return true;
  });
  if (!lu) return std::nullopt;
  if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    std::string_view corps = copie.body;
    while (!corps.empty()) {
      const auto fin = corps.find('&');
      const std::string_view paire = corps.substr(0, fin);
      corps = fin == std::string_view::npos ? std::string_view{} : corps.substr(fin + 1);
      if (paire.empty()) continue;
      const auto egal = paire.find('=');
      std::string nom = httplib::detail::decode_url(std::string(paire.substr(0, egal)), true);
      std::string valeur =
          egal == std::string_view::npos
              ? std::string()
              : httplib::detail::decode_url(std::string(paire.substr(egal + 1)), true);
      copie.params.emplace(std::move(nom), std::move(valeur));
    }
  }
  return copie;
}

constexpr std::string_view TROP_VOLUMINEUX = "Requête trop volumineuse (32 Mio au plus).";
constexpr std::string_view TROP_VOLUMINEUX_SANS_SESSION =
    "Requête trop volumineuse (64 Kio au plus avant la connexion).";
constexpr std::string_view SERVEUR_OCCUPE = "Serveur occupé : réessayez dans un instant.";

void ecrire_texte(httplib::Response& res, int statut, std::string_view message) {
  res.status = statut;
  res.set_content(std::string(message), "text/plain; charset=utf-8");
}

// The 413 of the request being read: its limit depends on whether its sender is signed in.
void trop_volumineux(httplib::Response& res) {
  ecrire_texte(res, 413,
               limite_corps_requete() <= PETIT_CORPS ? TROP_VOLUMINEUX_SANS_SESSION : TROP_VOLUMINEUX);
}


constexpr std::string_view ESPACE_INSUFFISANT =
    "Espace disque insuffisant : l'enregistrement n'a pas été fait.";

// True when the failure is a disk that has no room left (SQLite's "database or disk is full",
// or a file write that met ENOSPC).
bool disque_plein(const std::exception& e) {
  if (const auto* b = dynamic_cast<const core::db::ErreurBase*>(&e)) return b->code == SQLITE_FULL;
  if (const auto* s = dynamic_cast<const std::system_error*>(&e))
    return s->code() == std::errc::no_space_on_device;
  return false;
}

// Above this size a cookie is dropped by browsers; the pending messages go first.
constexpr std::size_t TAILLE_MAX_COOKIE = 4000;
// A request or a response of this size leaves memory that the allocator is asked to return.
constexpr std::size_t GROS_ECHANGE = 1024u * 1024;

// True when the cookie holds a live sign-in of an active account (the pipeline's steps 6–7).
bool session_connue(std::string_view cookies, const std::string& cle) {
  try {
    const auto valeur = lire_cookie(cookies, "session");
    if (!valeur) return false;
    const Session session = decoder_session(*valeur, cle);
    const auto uid = session.entier("uid");
    const auto sid = session.texte("sid");
    if (!uid || !sid) return false;
    core::db::Connexion users = core::db::get_users_db();
    const bool actif =
        users.ligne("SELECT 1 FROM utilisateur WHERE id = ? AND actif = 1", {*uid}).has_value();
    return actif && sessions_serveur::verifier(users, *sid, *uid);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

struct Application::Etat {
  ServeurHttp serveur{TAILLE_MAX_REQUETE, delais_configures()};
  Routeur routeur;
  std::string cle;
  // The requests being handled at once (the connections are many more).
  core::Places places{NB_TRAVAILLEURS};

  void servir(const httplib::Request& req, httplib::Response& res);
  Reponse executer(Contexte& ctx, httplib::Response& res);
  void ecrire(Contexte& ctx, const Reponse& rep, httplib::Response& res);
};

Reponse Application::Etat::executer(Contexte& ctx, httplib::Response& res) {
  // A response from the pipeline ends the request here, before any route is looked up.
  if (auto reponse = _pipeline(ctx)) return std::move(*reponse);
  auto trouve = routeur.trouver(ctx.req.method, ctx.req.path);
  if (!trouve.gestionnaire) {
    // No permitted method means that the path itself is unknown; otherwise only the method is
    // wrong.
    if (trouve.permises.empty()) return ErreurHttp{404, "Page introuvable."};
    // std::unique removes only neighbours that are equal, hence the sort: POST, GET, GET becomes
    // "GET, POST".
    std::sort(trouve.permises.begin(), trouve.permises.end());
    trouve.permises.erase(std::unique(trouve.permises.begin(), trouve.permises.end()),
                          trouve.permises.end());
    std::string permises;
    for (const auto& m : trouve.permises) permises += (permises.empty() ? "" : ", ") + m;
    // Set directly on `res`, since the error value returned below carries only a status and a
    // message; ecrire adds those and keeps the header.
    res.set_header("Allow", permises);
    return ErreurHttp{405, "Méthode non autorisée."};
  }
  // The handler receives nothing but the context, so the values taken from the path must be in it
  // before the call.
  ctx.ids = std::move(trouve.ids);
  ctx.textes = std::move(trouve.textes);
  return (*trouve.gestionnaire)(ctx);
}

void Application::Etat::ecrire(Contexte& ctx, const Reponse& rep, httplib::Response& res) {
  if (const auto* p = std::get_if<Page>(&rep)) {
    std::string html = rendre_page(ctx, *p, routeur.entrees_menu());
    res.status = p->statut;
    res.set_content(std::move(html), "text/html; charset=utf-8");
  } else if (const auto* r = std::get_if<Redirection>(&rep)) {
    res.set_redirect(r->cible, 302);
  } else if (const auto* t = std::get_if<Telechargement>(&rep)) {
    res.status = 200;
    res.set_header("Content-Disposition", entete_disposition(t->nom_fichier));
    res.set_content(t->octets, t->type);
  } else if (const auto* c = std::get_if<Contenu>(&rep)) {
    res.status = c->statut;
    res.set_content(c->corps, c->type);
  } else if (const auto* e = std::get_if<ErreurHttp>(&rep)) {
    ecrire_texte(res, e->statut, e->message);
  } else if (const auto* f = std::get_if<Flux>(&rep)) {
    res.status = 200;
    if (!f->nom_fichier.empty())
      res.set_header("Content-Disposition", entete_disposition(f->nom_fichier));
    res.set_chunked_content_provider(f->type, [flux = *f](size_t, httplib::DataSink& sink) {
      try {
        core::db::Connexion con = core::db::get_db(flux.dossier);
        flux.ecrire(con, [&sink](std::string_view morceau) {
          if (!morceau.empty() && !sink.write(morceau.data(), morceau.size()))
            throw std::runtime_error("le navigateur a interrompu le téléchargement");
        });
        sink.done();
        return true;
      } catch (const std::exception& ex) {
        std::cerr << "erreur pendant le téléchargement de " << flux.nom_fichier << " : "
                  << ex.what() << "\n";
        return false;
      }
    });
  }
}

// The Set-Cookie value of `session`; the pending messages leave a session that would make a
// cookie too big for the browser.
std::string cookie_de_session(Session& session, const std::string& cle) {
  // The session itself is changed when messages are dropped, not just the cookie. If it is still
  // too big without them, the exception reaches servir, which answers 500.
  std::string valeur = encoder_session(session, cle);
  if (valeur.size() > TAILLE_MAX_COOKIE) {
    session.prendre_flashes();
    valeur = encoder_session(session, cle);
  }
  if (valeur.size() > TAILLE_MAX_COOKIE)
    throw std::runtime_error(fmt::format("session de {} octets", valeur.size()));
  return "session=" + valeur + "; HttpOnly; SameSite=Lax; Path=/";
}

void Application::Etat::servir(const httplib::Request& req, httplib::Response& res) {
  struct Place {
    core::Places& s;
    explicit Place(core::Places& s) : s(s) { s.prendre(); }
    ~Place() { s.rendre(); }
  } place(places);

  Session session;
  if (auto cookie = lire_cookie(req.get_header_value("Cookie"), "session"))
    session = decoder_session(*cookie, cle);
  const Session avant = session;
  Contexte ctx(req, session);
  // Once the handler has run, its work may be committed: a failure that follows is logged.
  bool gestionnaire_fini = false;
  auto echec = [&](int statut, std::string_view message) {
    session = avant;
    res.headers.clear();
    ecrire_texte(res, statut, message);
  };
  try {
    Reponse rep = executer(ctx, res);
    gestionnaire_fini = true;
    ecrire(ctx, rep, res);
    if (session.donnees() != avant.donnees())
      res.set_header("Set-Cookie", cookie_de_session(session, cle));
  } catch (const RequeteInvalide& e) {
    echec(400, e.what());
  } catch (const std::exception& e) {
    fmt::print(stderr, "erreur {} {}{} : {}\n", req.method, pour_journal(req.path),
               gestionnaire_fini ? " (après le traitement)" : "", e.what());
    // The connection's open work is rolled back below: a full disk wrote nothing.
    if (disque_plein(e))
      echec(507, ESPACE_INSUFFISANT);
    else
      echec(500, "Erreur interne du serveur.");
  } catch (...) {
    fmt::print(stderr, "erreur {} {}{}\n", req.method, pour_journal(req.path),
               gestionnaire_fini ? " (après le traitement)" : "");
    echec(500, "Erreur interne du serveur.");
  }
  _close_db(ctx);
  core::db::definir_utilisateur_requete("");
  if (req.body.size() >= GROS_ECHANGE || res.body.size() >= GROS_ECHANGE)
    rendre_memoire_apres_requete();
}

// The null pointer becomes an empty std::function, so no extra route is registered.
Application::Application() : Application(nullptr) {}

Application::Application(const std::function<void(Routeur&)>& en_plus)
    : etat_((borner_memoire(), std::make_unique<Etat>())) {
  auto& e = *etat_;
  e.cle = core::db::cle_secrete();
  routes::enregistrer_toutes(e.routeur);
  if (en_plus) en_plus(e.routeur);

  auto& s = e.serveur;
  s.set_payload_max_length(TAILLE_MAX_REQUETE);
  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    debut_requete = Horloge::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    int64_t ms = 0;
    if (debut_requete) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - *debut_requete)
               .count();
      debut_requete.reset();
    }
    fmt::print(stderr, "{} {} {} {} ms\n", pour_journal(req.method), pour_journal(req.path),
               res.status, ms);
  });
  // Answers the HTTP layer gives by itself (413 above all) get a French body.
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (refus_corps() != RefusCorps::aucun) res.set_header("Connection", "close");
        switch (refus_corps()) {
          case RefusCorps::trop_volumineux:
            trop_volumineux(res);
            return httplib::Server::HandlerResponse::Handled;
          case RefusCorps::budget_epuise:
            ecrire_texte(res, 503, SERVEUR_OCCUPE);
            res.set_header("Retry-After", "2");
            return httplib::Server::HandlerResponse::Handled;
          case RefusCorps::aucun:
            break;
        }
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413) trop_volumineux(res);
        else ecrire_texte(res, res.status, "Requête refusée.");
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.definir_limite_corps([&e](const EnteteRequete& entete) {
    return session_connue(entete.cookie, e.cle) ? TAILLE_MAX_REQUETE : PETIT_CORPS;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    ecrire_texte(res, 500, "Erreur interne du serveur.");
  });

  auto servir = [&e](const httplib::Request& req, httplib::Response& res) { e.servir(req, res); };
  s.Get(".*", servir);
  s.Post(".*", [&e](const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& lire) {
    bool trop_gros = false;
    if (auto complete = lire_corps(req, lire, trop_gros)) return e.servir(*complete, res);
    if (trop_gros || res.status == 413 || corps_trop_volumineux()) return trop_volumineux(res);
    ecrire_texte(res, 400, "Requête illisible.");
  });
  s.Put(".*", servir);
  s.Patch(".*", servir);
  s.Delete(".*", servir);
  s.Options(".*", servir);
}

// Defined here because unique_ptr needs the complete Etat to destroy it, and the header only
// declares it.
Application::~Application() = default;

int Application::lier(const std::string& hote, int port) { return etat_->serveur.lier(hote, port); }

void Application::servir() {
  // The daily backups are made while the server serves.
  services::sauvegardes::Planificateur planificateur;
  etat_->serveur.listen_after_bind();
}

void Application::arreter() { etat_->serveur.stop(); }

}  // namespace web
