// Web tests: the real application served in-process on an ephemeral port of 127.0.0.1, with
// its own data directory, driven by a small browser (httplib::Client plus a cookie jar).
//
//   test::ServeurTest serveur;                 // fresh data dir, default company initialised
//   test::Navigateur nav(serveur);
//   nav.premier_demarrage("Awa Koné", "awa", "secret");
//   nav.connexion("awa", "secret");
//   auto r = nav.suivre(nav.post("/exercice-courant", {{"exercice_id", "1"}}));
//   EXPECT_EQ(r.chemin, "/");
//   EXPECT_THAT(r.flashes, ...);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dossier_temp.hpp"
#include "web/application.hpp"
#include "web/http.hpp"
#include "web/routeur.hpp"
#include "web/session.hpp"

namespace test {

class ServeurTest {
 public:
  // A temporary data directory (see DossierTemp), then the application bound to
  // 127.0.0.1 on a free port and served by a thread of its own. `en_plus` registers
  // routes of the test besides those of the application.
  explicit ServeurTest(bool initialiser = true,
                       const std::function<void(web::Routeur&)>& en_plus = nullptr);
  ~ServeurTest();
  ServeurTest(const ServeurTest&) = delete;
  ServeurTest& operator=(const ServeurTest&) = delete;

  // "127.0.0.1:<port>", the Host header the client sends.
  std::string hote() const;

  DossierTemp dossier;
  int port = 0;

 private:
  std::unique_ptr<web::Application> app_;
  std::thread fil_;
};

struct Flash {
  std::string categorie;
  std::string message;
  bool operator==(const Flash&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Flash& f);

struct Reponse {
  int statut = 0;
  std::string corps;
  std::string location;  // Location header of a redirect
  std::string chemin;    // path that answered (after suivre())
  httplib::Headers entetes;
  std::vector<Flash> flashes;  // flash messages shown by the page, in order
};

using Champs = std::vector<std::pair<std::string, std::string>>;

// One browser: keeps the session cookie between requests.
class Navigateur {
 public:
  explicit Navigateur(const ServeurTest& serveur);

  // One request, redirects not followed. Form posts carry Origin "http://<hote>" unless
  // `entetes` already says something about Origin (pass {"Origin", ""} to send none).
  Reponse get(const std::string& chemin, const httplib::Headers& entetes = {});
  Reponse post(const std::string& chemin, const Champs& champs = {}, httplib::Headers entetes = {});
  Reponse post_brut(const std::string& chemin, const std::string& corps, const std::string& type,
                    httplib::Headers entetes = {});
  // Follows redirects with GET, as a browser does after a form post.
  Reponse suivre(Reponse r, int max = 10);

  // The first-start form, then the sign-in form; both followed to their final page.
  Reponse premier_demarrage(const std::string& nom, const std::string& identifiant,
                            const std::string& mdp);
  Reponse connexion(const std::string& identifiant, const std::string& mdp);
  // First administrator "admin"/"admin-mdp" (name "Admin Principal"), signed in.
  void administrateur();
  // As the signed-in administrator: creates an account and returns the page after it.
  Reponse creer_compte(const std::string& identifiant, const std::string& mdp,
                       const std::string& role, const std::vector<std::string>& dossiers = {},
                       const std::string& nom = "");

  // The session as the server signed it (empty when there is no valid cookie).
  web::Session session() const;
  const std::string& cookie() const { return cookie_; }
  void definir_cookie(std::string valeur) { cookie_ = std::move(valeur); }
  // Replaces the session by `s`, signed with the installation key.
  void definir_session(const web::Session& s);
  void oublier() { cookie_.clear(); }

 private:
  Reponse recevoir(const httplib::Result& r, const std::string& chemin);
  httplib::Headers avec_cookie(httplib::Headers entetes) const;

  std::string hote_;
  int port_;
  std::string cookie_;
};

// The flash messages of a rendered page, HTML entities decoded.
std::vector<Flash> lire_flashes(const std::string& html);
// Decodes the entities the templates produce (&amp; &lt; &gt; &quot; &apos; &#39;).
std::string texte_html(std::string s);

}  // namespace test
