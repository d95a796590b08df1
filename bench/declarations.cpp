// Speed of the payroll declarations of a big payroll: N employees (a third with a spouse, most
// with children, one in five with a taxable benefit in kind) paid from January to the month
// M. Times, through the real server signed in, the declarations page of month M and each of
// its four workbooks, against the raw reads of the same rows on the same file: the month's
// payslips with their employee, the dependants and the benefits of those employees (the unit
// of the monthly workbooks), the year's payslips with their employee and benefits (the unit
// of the yearly workbooks), both together for the page. The page of a month without payslips
// shows what the signed-in request costs by itself.
//
//   bench_declarations [--employes N] [--mois M] [--tours T]   (2000, 3, 5 by default)
//
// Works in a temporary directory that it removes; prints milliseconds (medians of T runs)
// and the ratios to their unit.
#include <fmt/format.h>
#include <httplib.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/db.hpp"
#include "mesure.hpp"
#include "services/paie.hpp"
#include "web/application.hpp"

namespace {

namespace db = core::db;
namespace paie = services::paie;

void peupler(db::Connexion& con, int n, int mois) {
  for (int i = 0; i < n; ++i) {
    paie::FicheEmploye f;
    f.nom = fmt::format("EMPLOYÉ {:04d}", i);
    f.prenoms = fmt::format("Prénom {}", i % 97);
    f.sexe = i % 2 ? "F" : "M";
    f.date_naissance = i % 50 ? fmt::format("{}-03-12", 1960 + i % 40) : "";
    f.num_cnps = i % 40 ? fmt::format("C{:06d}", i) : "";
    f.salaire_base = 75000 + (i * 7919) % 1500000;
    f.primes_imposables = (i % 4) * 15000;
    f.prime_transport = 25000 + (i % 3) * 10000;
    f.parts = 1 + (i % 9) * 0.5;
    f.expatrie = i % 25 == 0;
    const int64_t id = paie::creer_employe(con, f);
    if (i % 3 == 0)
      con.executer(
          "INSERT INTO ayant_droit (employe_id, type, prenoms, sexe, date_naissance) "
          "VALUES (?, 'C', 'Conjoint', 'F', '1985-01-01')",
          {id});
    for (int k = 0; k < i % 5; ++k)
      con.executer(
          "INSERT INTO ayant_droit (employe_id, type, prenoms, date_naissance) "
          "VALUES (?, 'E', 'Enfant', ?)",
          {id, fmt::format("{}-06-15", 2000 + 4 * k)});
    for (int m = 1; m <= mois; ++m)
      if (i % 5 == 0)
        con.executer(
            "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, "
            "imposable) VALUES (?, 2026, ?, 'avantage_nature', 'Logement', ?, 1)",
            {id, m, 20000 + (i % 7) * 5000});
  }
  con.commit();
  for (int m = 1; m <= mois; ++m) paie::generer_bulletins(con, 2026, m);
  con.commit();
}

// Steps over every row of `sql`, touching every column as the declarations read it.
size_t lire(db::Connexion& con, const std::string& sql, const db::Params& params) {
  size_t octets = 0;
  con.parcourir(sql, params, [&](const db::Curseur& c) {
    for (int i = 0; i < c.colonnes(); ++i)
      octets += c.type(i) == SQLITE_TEXT ? c.texte(i).size() : static_cast<size_t>(c.entier(i));
  });
  return octets;
}

const std::string BULLETINS =
    "SELECT b.*, e.nom, e.prenoms, e.matricule, e.num_cnps, e.num_cmu, e.sexe,"
    " e.date_naissance, e.date_embauche, e.date_sortie, e.expatrie, e.poste"
    " FROM bulletin AS b JOIN employe AS e ON e.id = b.employe_id WHERE b.annee = 2026";
const std::string AVANTAGES =
    "SELECT employe_id, mois, montant FROM paie_variable WHERE annee = 2026"
    " AND code = 'avantage_nature' AND montant > 0 AND imposable = 1";

size_t lire_mois(db::Connexion& con, int mois) {
  return lire(con, BULLETINS + " AND b.mois = ? ORDER BY e.nom, b.id", {mois}) +
         lire(con,
              "SELECT * FROM ayant_droit WHERE employe_id IN (SELECT employe_id FROM bulletin"
              " WHERE annee = 2026 AND mois = ?) ORDER BY employe_id, type, date_naissance, id",
              {mois}) +
         lire(con, AVANTAGES + " AND mois = ?", {mois});
}

size_t lire_annee(db::Connexion& con) {
  return lire(con, BULLETINS + " ORDER BY e.nom, b.mois, b.id", {}) + lire(con, AVANTAGES, {});
}

// A client of the server signed in as its first administrator.
struct Client {
  httplib::Client http;
  httplib::Headers cookie;

  explicit Client(int port) : http("127.0.0.1", port) {
    http.set_read_timeout(120);
    const httplib::Params compte{{"nom", "Banc"}, {"identifiant", "banc"}, {"mdp", "banc-mdp-1"}};
    http.Post("/premier-demarrage", compte);
    const auto r = http.Post("/login", httplib::Params{{"identifiant", "banc"},
                                                       {"mdp", "banc-mdp-1"}});
    static const std::regex motif(R"(^session=([^;]*))");
    std::smatch m;
    const std::string valeur = r ? r->get_header_value("Set-Cookie") : "";
    if (!std::regex_search(valeur, m, motif)) throw std::runtime_error("connexion refusée");
    cookie = {{"Cookie", "session=" + m[1].str()}};
  }
  // The size of the answer to `chemin`; an answer other than 200 stops the bench.
  size_t obtenir(const std::string& chemin) {
    const auto r = http.Get(chemin, cookie);
    if (!r || r->status != 200)
      throw std::runtime_error(fmt::format("{} : statut {}", chemin, r ? r->status : -1));
    return r->body.size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int n = 2000;
  int mois = 3;
  int tours = 5;
  if (!banc::lire_options(argc, argv, "bench_declarations",
                          {{"employes", &n}, {"mois", &mois}, {"tours", &tours}}))
    return 2;
  mois = std::min(mois, 12);
  const auto dir = banc::dossier_banc("declarations", fmt::format("2026-{:02}-25", mois));
  try {
    {
      auto con = db::get_db();
      peupler(con, n, mois);
    }
    web::Application app;
    const int port = app.lier("127.0.0.1", 0);
    if (port <= 0) throw std::runtime_error("aucun port libre");
    std::thread fil([&] { app.servir(); });
    Client client(port);
    auto con = db::get_db();
    const double unite_mois = banc::mediane_ms(tours, [&] { lire_mois(con, mois); });
    const double unite_annee = banc::mediane_ms(tours, [&] { lire_annee(con); });
    const double unite_page = unite_mois + unite_annee;
    const auto periode = fmt::format("annee=2026&mois={}", mois);
    struct Mesure {
      std::string nom, chemin;
      double unite;
    };
    const std::vector<Mesure> mesures = {
        {"page /paie/declarations", "/paie/declarations?" + periode, unite_page},
        {"cmu.xlsx", "/paie/declarations/cmu.xlsx?" + periode, unite_mois},
        {"mensuel.xlsx", "/paie/declarations/mensuel.xlsx?" + periode, unite_mois},
        {"disa.xlsx", "/paie/declarations/disa.xlsx?annee=2026", unite_annee},
        {"etat301.xlsx", "/paie/declarations/etat301.xlsx?annee=2026", unite_annee},
        {"page d'un mois sans paie", "/paie/declarations?annee=2025&mois=1", unite_page}};
    std::cout << fmt::format(
        "Déclarations de {} employés payés de janvier à {} 2026 ({} bulletins), médianes de {} "
        "tours\n",
        n, mois, con.valeur("SELECT COUNT(*) FROM bulletin").get<int64_t>(), tours);
    std::cout << fmt::format("  lectures nues du mois       : {:8.1f} ms (unité des classeurs du mois)\n",
                             unite_mois);
    std::cout << fmt::format("  lectures nues de l'année    : {:8.1f} ms (unité des classeurs de l'année)\n",
                             unite_annee);
    for (const auto& m : mesures) {
      size_t octets = client.obtenir(m.chemin);  // first request, not timed
      const double t = banc::mediane_ms(tours, [&] { octets = client.obtenir(m.chemin); });
      std::cout << fmt::format("  {:<27} : {:8.1f} ms  × {:.1f}  ({} Kio)\n", m.nom, t,
                               t / m.unite, octets / 1024);
    }
    con.fermer();
    app.arreter();
    fil.join();
  } catch (const std::exception& e) {
    std::cerr << "bench_declarations : " << e.what() << "\n";
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
