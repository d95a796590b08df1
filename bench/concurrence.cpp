// Posting under load, and the limit the machine sets to it.
//
//   bench_concurrence limite REPERTOIRE [--commits N] [--tours T] [--secondes S]
//       T rounds (3 by default) of N single-row commits (5000 by default, S seconds at most
//       per round) on a new SQLite file of REPERTOIRE, opened as company files are (foreign
//       keys, WAL journal, busy timeout, SQLite's default synchronous mode): each commit waits
//       for its fsync, so their rate is the most entries per second any server can store on
//       that disk, one entry per commit. The best round is the limit: other work on the
//       machine can only slow a round down.
//
//   bench_concurrence saisie --port P --identifiant I --mdp M --date AAAA-MM-JJ
//                            --tiers-min A --tiers-max B [--clients 8] [--ecritures N]
//                            [--secondes S] [--acquittees FICHIER]
//       N entries (2000 by default) posted to POST /ecritures/nouvelle of the server listening
//       on 127.0.0.1:P by concurrent clients, each signed in with its own session as I, until
//       all are sent or S seconds have passed. An entry is a sale of three lines on customer
//       A to B, dated AAAA-MM-JJ, with a blank piece (numbered by the server). A post counts
//       as stored when the server answers with a redirect to the view of an entry.
//       --clients takes a list ("1,2,4,8"): one round of N entries per count, in that order,
//       each printed with the prefix "cN_"; the keys without prefix are those of the last
//       round. The clients sign in one after another before the first round (sign-ins still
//       being checked would count as failed ones for the server's sign-in throttle) and keep
//       their sessions. --acquittees writes "id|libellé" for every entry the server
//       acknowledged, so that a file read after the server was killed can be checked for them.
//
//   bench_concurrence charge --port P --chemin /x [--identifiant I --mdp M] [--connexions 64]
//                            [--secondes 5]
//       GET /x as fast as C concurrent clients can during S seconds, signed in once as I
//       (when given) and sharing that session. Each request opens its own TCP connection
//       ("Connection: close"), so that the rate does not depend on how the server's socket
//       handles the delayed ACK of kept-alive connections. Counts the answers 200 per second.
//
// All print their figures as "key=value" lines on the standard output; bench/run.sh reads
// them. Nothing is sent elsewhere than 127.0.0.1.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "web/http.hpp"

namespace {

namespace db = core::db;
using Horloge = std::chrono::steady_clock;

double secondes_depuis(Horloge::time_point t) {
  return std::chrono::duration<double>(Horloge::now() - t).count();
}

// "--cle valeur" pairs after the mode.
class Arguments {
 public:
  Arguments(int argc, char** argv, int debut) {
    for (int i = debut; i < argc; ++i) {
      std::string a = argv[i];
      if (!a.starts_with("--") || i + 1 >= argc) throw std::invalid_argument("argument : " + a);
      valeurs_[a.substr(2)] = argv[++i];
    }
  }
  std::string texte(const std::string& cle) const {
    auto it = valeurs_.find(cle);
    if (it == valeurs_.end()) throw std::invalid_argument("argument manquant : --" + cle);
    return it->second;
  }
  int64_t entier(const std::string& cle, std::optional<int64_t> defaut = std::nullopt) const {
    if (!valeurs_.contains(cle) && defaut) return *defaut;
    const std::string t = texte(cle);
    char* fin = nullptr;
    long long n = std::strtoll(t.c_str(), &fin, 10);
    if (t.empty() || *fin || n < 0) throw std::invalid_argument("--" + cle + " invalide : " + t);
    return n;
  }

 private:
  std::map<std::string, std::string> valeurs_;
};

// ---- The machine's limit ----

void supprimer_base(const std::filesystem::path& f) {
  for (const char* suffixe : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(f.string() + suffixe);
}

int limite(const std::filesystem::path& repertoire, const Arguments& args) {
  const int64_t commits = std::max<int64_t>(1, args.entier("commits", 5000));
  const int64_t tours = std::clamp<int64_t>(args.entier("tours", 3), 1, 20);
  const double max_secondes = static_cast<double>(args.entier("secondes", 10));
  // Not a ".db" name: the server must never take it for a company file.
  const auto fichier = repertoire / "limite_commits.sqlite";
  supprimer_base(fichier);
  {
    db::Connexion con = db::Connexion::ouvrir(fichier.string(), 10000);
    con.executer("PRAGMA foreign_keys = ON");
    const std::string mode = con.valeur("PRAGMA journal_mode = WAL").get<std::string>();
    sqlite3_busy_timeout(con.brut(), 5000);
    const int64_t synchrone = con.valeur("PRAGMA synchronous").get<int64_t>();
    con.script(
        "CREATE TABLE essai (id INTEGER PRIMARY KEY AUTOINCREMENT, libelle TEXT NOT NULL, "
        "montant INTEGER NOT NULL)");
    int64_t i = 0;
    auto inserer = [&] {
      con.executer("INSERT INTO essai (libelle, montant) VALUES (?, ?)",
                   {fmt::format("Écriture {}", i), i * 1000});
      con.commit();
      ++i;
    };
    for (int k = 0; k < 20; ++k) inserer();  // warm-up, not counted

    std::cout << fmt::format("journal_mode={}\nsynchronous={}\n", mode, synchrone);
    double meilleur = 0;
    for (int64_t t = 1; t <= tours; ++t) {
      const auto depart = Horloge::now();
      int64_t n = 0;
      for (; n < commits && secondes_depuis(depart) < max_secondes; ++n) inserer();
      const double duree = secondes_depuis(depart);
      const double taux = static_cast<double>(n) / duree;
      meilleur = std::max(meilleur, taux);
      std::cout << fmt::format("tour={} {} commits en {:.3f} s : {:.1f} par seconde\n", t, n, duree,
                               taux);
    }
    std::cout << fmt::format("commits={}\ntours={}\npar_seconde={:.1f}\n", commits, tours,
                             meilleur);
  }
  supprimer_base(fichier);
  return 0;
}

// ---- Posting under load ----

struct Reglages {
  int port = 0;
  std::string identifiant;
  std::string mdp;
  std::string date;
  int64_t tiers_min = 0;
  int64_t tiers_max = 0;
};

httplib::Client client(const Reglages& r) {
  httplib::Client c("127.0.0.1", r.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // a browser sends a form without waiting for the delayed ACK
  c.set_connection_timeout(10);
  c.set_read_timeout(60);
  c.set_write_timeout(60);
  return c;
}

// Signs in and returns the "session=..." cookie, or nullopt when the server refuses.
std::optional<std::string> connecter(httplib::Client& c, const Reglages& r) {
  auto res = c.Post("/login", httplib::Params{{"identifiant", r.identifiant}, {"mdp", r.mdp}});
  if (!res || res->status != 302 || res->get_header_value("Location").ends_with("/login"))
    return std::nullopt;
  const std::string cookie = res->get_header_value("Set-Cookie");
  if (!cookie.starts_with("session=")) return std::nullopt;
  return cookie.substr(0, cookie.find(';'));
}

// The form of the entry screen for a sale of three lines.
httplib::Params formulaire(const Reglages& r, int client, int64_t n) {
  const int64_t tiers = r.tiers_min + (client * 7919 + n) % (r.tiers_max - r.tiers_min + 1);
  const int64_t ht = 10000 + ((client + 1) * 104729 + n * 7907) % 2000000;
  const int64_t tva = core::utils::arrondir(static_cast<double>(ht) * 18.0 / 100.0);
  const std::string libelle = fmt::format("Saisie concurrente {}-{}", client, n);
  return httplib::Params{
      {"journal", "VE"},
      {"date", r.date},
      {"piece", ""},
      {"libelle", libelle},
      {"reference_fne", ""},
      {"compte[]", "411"},
      {"compte[]", "701"},
      {"compte[]", "4431"},
      {"tiers[]", std::to_string(tiers)},
      {"tiers[]", ""},
      {"tiers[]", ""},
      {"libelle[]", libelle},
      {"libelle[]", "Ventes de marchandises"},
      {"libelle[]", "TVA 18%"},
      {"debit[]", std::to_string(ht + tva)},
      {"debit[]", ""},
      {"debit[]", ""},
      {"credit[]", ""},
      {"credit[]", std::to_string(ht)},
      {"credit[]", std::to_string(tva)},
  };
}

// A stored entry: a redirect to "/ecritures/{id}".
bool enregistree(const httplib::Result& res) {
  if (!res || res->status != 302) return false;
  std::string cible = res->get_header_value("Location");
  const auto pos = cible.find("/ecritures/");
  if (pos == std::string::npos) return false;
  cible = cible.substr(pos + 11);
  return !cible.empty() &&
         std::all_of(cible.begin(), cible.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string description(const httplib::Result& res) {
  if (!res) return "connexion : " + httplib::to_string(res.error());
  if (res->status == 200) return "formulaire rendu à nouveau (saisie refusée)";
  std::string d = fmt::format("statut {}", res->status);
  if (res->status == 302) d += " vers " + res->get_header_value("Location");
  return d;
}

struct Bilan {
  std::mutex m;
  std::vector<double> latences_ms;
  int64_t envoyees = 0;
  int64_t reussies = 0;
  std::map<std::string, int64_t> erreurs;  // description -> count

  // What one client saw, added once it is done.
  void ajouter(const std::vector<double>& latences, int64_t nb_reussies,
               const std::map<std::string, int64_t>& nb_erreurs) {
    std::lock_guard verrou(m);
    envoyees += static_cast<int64_t>(latences.size());
    reussies += nb_reussies;
    latences_ms.insert(latences_ms.end(), latences.begin(), latences.end());
    for (const auto& [d, nb] : nb_erreurs) erreurs[d] += nb;
  }
};

// The counts of clients of "1,2,4,8".
std::vector<int> liste_de_clients(const std::string& texte) {
  std::vector<int> res;
  size_t debut = 0;
  while (debut <= texte.size()) {
    const size_t fin = std::min(texte.find(',', debut), texte.size());
    const std::string n = texte.substr(debut, fin - debut);
    char* reste = nullptr;
    const long v = std::strtol(n.c_str(), &reste, 10);
    if (n.empty() || *reste || v < 1 || v > 64) throw std::invalid_argument("--clients : " + texte);
    res.push_back(static_cast<int>(v));
    debut = fin + 1;
  }
  return res;
}

// The id of the entry a stored post redirects to.
int64_t id_enregistre(const httplib::Result& res) {
  const std::string cible = res->get_header_value("Location");
  return std::stoll(cible.substr(cible.find("/ecritures/") + 11));
}

struct Acquittee {
  int64_t id;
  std::string libelle;
};

// What one round saw.
struct Tour {
  int clients = 0;
  int64_t demandees = 0, envoyees = 0, reussies = 0, erreurs = 0;
  double secondes = 0, p50 = 0, p95 = 0, max = 0;
  std::map<std::string, int64_t> causes;  // description -> count
};

void afficher(const Tour& t, const std::string& x) {
  std::cout << fmt::format(
      "{0}clients={1}\n{0}demandees={2}\n{0}envoyees={3}\n{0}reussies={4}\n{0}erreurs={5}\n"
      "{0}secondes={6:.3f}\n{0}par_seconde={7:.1f}\n{0}latence_p50_ms={8:.1f}\n"
      "{0}latence_p95_ms={9:.1f}\n{0}latence_max_ms={10:.1f}\n",
      x, t.clients, t.demandees, t.envoyees, t.reussies, t.erreurs, t.secondes,
      static_cast<double>(t.reussies) / t.secondes, t.p50, t.p95, t.max);
  for (const auto& [d, nb] : t.causes) std::cout << fmt::format("{}erreur={} × {}\n", x, nb, d);
  std::cout.flush();
}

// One round: `total` entries by the first `nb_clients` sessions, numbered from `premier`.
Tour tour_de_saisie(const Reglages& r, const std::vector<std::string>& cookies, int nb_clients,
                    int64_t total, double max_secondes, int64_t premier,
                    std::vector<Acquittee>& acquittees) {
  const std::string origine = fmt::format("http://127.0.0.1:{}", r.port);
  Bilan bilan;
  std::latch prets(nb_clients + 1);
  std::latch depart_donne(1);
  std::atomic<int64_t> suivant{0};
  Horloge::time_point depart;
  std::vector<std::thread> fils;
  for (int k = 0; k < nb_clients; ++k) {
    fils.emplace_back([&, k] {
      auto c = client(r);
      const httplib::Headers entetes{{"Cookie", cookies[k]}, {"Origin", origine}};
      prets.count_down();
      depart_donne.wait();
      std::vector<double> latences;
      std::vector<Acquittee> miennes;
      int64_t reussies = 0;
      std::map<std::string, int64_t> erreurs;
      for (;;) {
        const int64_t n = suivant.fetch_add(1);
        if (n >= total || secondes_depuis(depart) >= max_secondes) break;
        const auto t = Horloge::now();
        const auto form = formulaire(r, k, premier + n);
        auto res = c.Post("/ecritures/nouvelle", entetes, form);
        latences.push_back(secondes_depuis(t) * 1000.0);
        if (enregistree(res)) {
          ++reussies;
          miennes.push_back({id_enregistre(res), form.find("libelle")->second});
        } else {
          ++erreurs[description(res)];
        }
      }
      bilan.ajouter(latences, reussies, erreurs);
      std::lock_guard verrou(bilan.m);
      acquittees.insert(acquittees.end(), miennes.begin(), miennes.end());
    });
  }
  prets.arrive_and_wait();
  depart = Horloge::now();
  depart_donne.count_down();
  for (auto& f : fils) f.join();

  Tour t;
  t.clients = nb_clients;
  t.demandees = total;
  t.secondes = secondes_depuis(depart);
  t.envoyees = bilan.envoyees;
  t.reussies = bilan.reussies;
  t.causes = bilan.erreurs;
  for (const auto& [d, nb] : bilan.erreurs) t.erreurs += nb;
  auto& v = bilan.latences_ms;
  std::sort(v.begin(), v.end());
  auto centile = [&](double p) {
    if (v.empty()) return 0.0;
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  t.p50 = centile(0.5);
  t.p95 = centile(0.95);
  t.max = centile(1.0);
  return t;
}

int saisie(const Arguments& args) {
  Reglages r;
  r.port = static_cast<int>(args.entier("port"));
  r.identifiant = args.texte("identifiant");
  r.mdp = args.texte("mdp");
  r.date = args.texte("date");
  r.tiers_min = args.entier("tiers-min");
  r.tiers_max = args.entier("tiers-max");
  std::string texte_clients = "8";
  try {
    texte_clients = args.texte("clients");
  } catch (const std::invalid_argument&) {
  }
  const std::vector<int> tours = liste_de_clients(texte_clients);
  const int64_t total = args.entier("ecritures", 2000);
  const double max_secondes = static_cast<double>(args.entier("secondes", 120));
  if (r.tiers_max < r.tiers_min) throw std::invalid_argument("--tiers-max < --tiers-min");

  // One after another: parallel sign-ins would trip the server's sign-in throttle.
  std::vector<std::string> cookies;
  const int nb_sessions = *std::max_element(tours.begin(), tours.end());
  for (int k = 0; k < nb_sessions; ++k) {
    auto c = client(r);
    auto cookie = connecter(c, r);
    if (!cookie) {
      std::cout << fmt::format("etat=connexion_refusee\nsessions={}\n", k);
      return 1;
    }
    cookies.push_back(*cookie);
  }
  // The entry screen may not exist yet: say so rather than count a thousand errors.
  {
    auto c = client(r);
    auto res = c.Get("/ecritures/nouvelle", httplib::Headers{{"Cookie", cookies[0]}});
    if (!res || res->status == 404) {
      std::cout << "etat=absente\n";
      return 0;
    }
  }
  std::cout << "etat=ok\n";
  std::vector<Acquittee> acquittees;
  for (size_t i = 0; i < tours.size(); ++i) {
    const Tour t = tour_de_saisie(r, cookies, tours[i], total, max_secondes,
                                  static_cast<int64_t>(i) * total, acquittees);
    afficher(t, fmt::format("c{}_", tours[i]));
    if (i + 1 == tours.size()) afficher(t, "");
  }
  try {
    std::ofstream f(args.texte("acquittees"));
    for (const auto& a : acquittees) f << a.id << '|' << a.libelle << '\n';
    if (!f) throw std::runtime_error("écriture des entrées acquittées impossible");
  } catch (const std::invalid_argument&) {
  }
  return 0;
}

// ---- Reading under load ----

int charge(const Arguments& args) {
  Reglages r;
  r.port = static_cast<int>(args.entier("port"));
  const std::string chemin = args.texte("chemin");
  const int nb = static_cast<int>(std::clamp<int64_t>(args.entier("connexions", 64), 1, 512));
  const double max_secondes = static_cast<double>(std::max<int64_t>(1, args.entier("secondes", 5)));
  httplib::Headers entetes;
  try {
    r.identifiant = args.texte("identifiant");
    r.mdp = args.texte("mdp");
  } catch (const std::invalid_argument&) {
  }
  if (!r.identifiant.empty()) {
    auto c = client(r);
    auto cookie = connecter(c, r);
    if (!cookie) {
      std::cout << "etat=connexion_refusee\n";
      return 1;
    }
    entetes.emplace("Cookie", *cookie);
  }
  Bilan bilan;
  std::latch prets(nb + 1);
  std::latch depart_donne(1);
  Horloge::time_point depart;
  std::vector<std::thread> fils;
  for (int k = 0; k < nb; ++k) {
    fils.emplace_back([&] {
      prets.count_down();
      depart_donne.wait();
      std::vector<double> latences;
      int64_t reussies = 0;
      std::map<std::string, int64_t> erreurs;
      while (secondes_depuis(depart) < max_secondes) {
        auto c = client(r);
        c.set_keep_alive(false);
        const auto t = Horloge::now();
        auto res = c.Get(chemin, entetes);
        latences.push_back(secondes_depuis(t) * 1000.0);
        if (res && res->status == 200) {
          ++reussies;
        } else {
          ++erreurs[res ? fmt::format("statut {}", res->status)
                        : "connexion : " + httplib::to_string(res.error())];
        }
      }
      bilan.ajouter(latences, reussies, erreurs);
    });
  }
  prets.arrive_and_wait();
  depart = Horloge::now();
  depart_donne.count_down();
  for (auto& f : fils) f.join();
  const double duree = secondes_depuis(depart);
  auto& v = bilan.latences_ms;
  std::sort(v.begin(), v.end());
  const double mediane = v.empty() ? 0.0 : v[v.size() / 2];
  int64_t nb_erreurs = 0;
  for (const auto& [d, n] : bilan.erreurs) nb_erreurs += n;
  std::cout << fmt::format(
      "etat=ok\nconnexions={}\nenvoyees={}\nreussies={}\nerreurs={}\nsecondes={:.3f}\n"
      "par_seconde={:.1f}\nlatence_p50_ms={:.2f}\n",
      nb, bilan.envoyees, bilan.reussies, nb_erreurs, duree,
      static_cast<double>(bilan.reussies) / duree, mediane);
  for (const auto& [d, n] : bilan.erreurs) std::cout << fmt::format("erreur={} × {}\n", n, d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "limite" && argc > 2) return limite(argv[2], Arguments(argc, argv, 3));
    if (mode == "saisie") return saisie(Arguments(argc, argv, 2));
    if (mode == "charge") return charge(Arguments(argc, argv, 2));
    std::cerr
        << "usage : bench_concurrence limite REPERTOIRE [--commits N] [--tours T] [--secondes S]\n"
           "        bench_concurrence saisie --port P --identifiant I --mdp M "
           "--date AAAA-MM-JJ --tiers-min A --tiers-max B [--clients 1,2,4,8] "
           "[--ecritures N] [--secondes S] [--acquittees FICHIER]\n"
           "        bench_concurrence charge --port P --chemin /x [--identifiant I --mdp M] "
           "[--connexions C] [--secondes S]\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench_concurrence : " << e.what() << "\n";
    return 1;
  }
}
