/*
 * Runs the web application on a thread of the test process and drives it over HTTP as a browser
 * would. ServeurTest gets its data directory first, then binds a port, starts the thread and waits
 * for one answered request. Navigateur passes the results of get and post_brut through recevoir,
 * which builds the Reponse, keeps the session cookie for the next request and collects the flash
 * messages of HTML pages. Browser and server share the process-wide storage settings, so session()
 * and definir_session() work with the server's own key.
 */
#include "serveur_test.hpp"

#include <regex>
#include <stdexcept>

#include "core/db.hpp"

namespace test {

namespace {
// A loaded test machine may take longer than httplib's 5 s to answer a big import.
constexpr time_t LECTURE_MAX_S = 120;
}  // namespace


ServeurTest::ServeurTest(bool initialiser, const std::function<void(web::Routeur&)>& en_plus)
    : dossier(initialiser) {
  // The member dossier is built before this body runs, so the settings already point at the
  // temporary directory when the application starts.
  app_ = std::make_unique<web::Application>(en_plus);
  port = app_->lier("127.0.0.1", 0);
  if (port <= 0) throw std::runtime_error("aucun port libre");
  fil_ = std::thread([this] { app_->servir(); });
  // Once a request is answered the accept loop runs, so arreter() cannot miss it.
  httplib::Client client("127.0.0.1", port);
  if (!client.Get("/static/style.css")) throw std::runtime_error("le serveur ne répond pas");
}

// Stopping must come before join(), which waits for servir() to return. The members then go in
// reverse order, so the data directory is removed after the application.
ServeurTest::~ServeurTest() {
  app_->arreter();
  fil_.join();
}

std::string ServeurTest::hote() const { return "127.0.0.1:" + std::to_string(port); }

std::ostream& operator<<(std::ostream& os, const Flash& f) {
  return os << f.categorie << ": " << f.message;
}

std::string texte_html(std::string s) {
  static const std::vector<std::pair<std::string, std::string>> entites = {
      {"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
      {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  // "&amp;" comes last in the table so that "&amp;lt;" gives "&lt;" and not "<". The search
  // resumes after the inserted character, so "&amp;amp;" is decoded once, to "&amp;".
  for (const auto& [code, car] : entites) {
    for (auto pos = s.find(code); pos != std::string::npos; pos = s.find(code, pos + car.size()))
      s.replace(pos, code.size(), car);
  }
  return s;
}

std::vector<Flash> lire_flashes(const std::string& html) {
  static const std::regex motif(R"re(<p class="flash flash-(\w+)"[^>]*>([^<]*)</p>)re");
  std::vector<Flash> sortie;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), motif);
       it != std::sregex_iterator(); ++it)
    sortie.push_back({(*it)[1].str(), texte_html((*it)[2].str())});
  return sortie;
}

Navigateur::Navigateur(const ServeurTest& serveur) : hote_(serveur.hote()), port_(serveur.port) {}

httplib::Headers Navigateur::avec_cookie(httplib::Headers entetes) const {
  if (!cookie_.empty()) entetes.emplace("Cookie", "session=" + cookie_);
  return entetes;
}

Reponse Navigateur::recevoir(const httplib::Result& r, const std::string& chemin) {
  if (!r) throw std::runtime_error("pas de réponse pour " + chemin);
  Reponse rep;
  rep.statut = r->status;
  rep.corps = r->body;
  rep.entetes = r->headers;
  rep.chemin = chemin;
  rep.location = r->get_header_value("Location");
  // An empty value, as in "session=; Path=/", clears the cookie, and avec_cookie then sends no
  // Cookie header.
  if (r->has_header("Set-Cookie")) {
    static const std::regex motif(R"(^session=([^;]*))");
    std::smatch m;
    const std::string valeur = r->get_header_value("Set-Cookie");
    if (std::regex_search(valeur, m, motif)) cookie_ = m[1].str();
  }
  if (r->get_header_value("Content-Type").starts_with("text/html"))
    rep.flashes = lire_flashes(rep.corps);
  return rep;
}

Reponse Navigateur::get(const std::string& chemin, const httplib::Headers& entetes) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(LECTURE_MAX_S, 0);
  return recevoir(client.Get(chemin, avec_cookie(entetes)), chemin);
}

Reponse Navigateur::post_brut(const std::string& chemin, const std::string& corps,
                              const std::string& type, httplib::Headers entetes) {
  // Three cases: no Origin given, so the server's own is added; an empty one, so the header is
  // removed; any other value is sent as it stands.
  auto origine = entetes.find("Origin");
  if (origine == entetes.end())
    entetes.emplace("Origin", "http://" + hote_);
  else if (origine->second.empty())
    entetes.erase(origine);
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(LECTURE_MAX_S, 0);
  return recevoir(client.Post(chemin, avec_cookie(entetes), corps, type), chemin);
}

Reponse Navigateur::post(const std::string& chemin, const Champs& champs,
                         httplib::Headers entetes) {
  // Params is a multimap, so a repeated field, such as "dossiers" in creer_compte, keeps each of
  // its values.
  httplib::Params params;
  for (const auto& [k, v] : champs) params.emplace(k, v);
  return post_brut(chemin, httplib::detail::params_to_query_str(params),
                   "application/x-www-form-urlencoded", std::move(entetes));
}

Reponse Navigateur::suivre(Reponse r, int max) {
  while (r.statut >= 300 && r.statut < 400 && !r.location.empty()) {
    // With max at 10, ten redirects are followed and an eleventh throws, which ends a loop between
    // two pages.
    if (max-- == 0) throw std::runtime_error("trop de redirections vers " + r.location);
    r = get(r.location);
  }
  return r;
}

Reponse Navigateur::premier_demarrage(const std::string& nom, const std::string& identifiant,
                                      const std::string& mdp) {
  return suivre(
      post("/premier-demarrage", {{"nom", nom}, {"identifiant", identifiant}, {"mdp", mdp}}));
}

Reponse Navigateur::connexion(const std::string& identifiant, const std::string& mdp) {
  return suivre(post("/login", {{"identifiant", identifiant}, {"mdp", mdp}}));
}

void Navigateur::administrateur() {
  premier_demarrage("Admin Principal", "admin", "admin-mdp");
  auto r = connexion("admin", "admin-mdp");
  // connexion() follows redirects and does not throw on a refused sign-in, so the final path and
  // status are what tell success.
  if (r.chemin != "/" || r.statut != 200)
    throw std::runtime_error("connexion de l'administrateur refusée");
}

Reponse Navigateur::creer_compte(const std::string& identifiant, const std::string& mdp,
                                 const std::string& role, const std::vector<std::string>& dossiers,
                                 const std::string& nom) {
  Champs champs = {{"identifiant", identifiant}, {"nom", nom}, {"mdp", mdp}, {"role", role}};
  for (const auto& d : dossiers) champs.emplace_back("dossiers", d);
  return suivre(post("/utilisateurs/nouveau", champs));
}

web::Session Navigateur::session() const {
  return web::decoder_session(cookie_, core::db::cle_secrete());
}

void Navigateur::definir_session(const web::Session& s) {
  cookie_ = web::encoder_session(s, core::db::cle_secrete());
}

}  // namespace test
