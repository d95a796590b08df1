// Speed of a payroll month: 500 employees (a third with a spouse, most with children, some
// with variable items) generated in one commit, recalculated, read as the payroll book and
// posted, each against the bare INSERT of the same payslip rows in one transaction on the
// same disk (the floor a generation cannot go below).
//
//   bench_paie [--employes N] [--tours T]      (N = 500, T = 5 by default)
//
// Works in a temporary directory that it removes; prints milliseconds (medians of T runs)
// and the ratios to the floor.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "mesure.hpp"
#include "services/paie.hpp"
#include "services/rirudu.hpp"

namespace {

namespace db = core::db;
namespace paie = services::paie;

void peupler(db::Connexion& con, int n) {
  for (int i = 0; i < n; ++i) {
    paie::FicheEmploye f;
    f.nom = fmt::format("EMPLOYÉ {:04d}", i);
    f.salaire_base = 75000 + (i * 7919) % 1500000;
    f.primes_imposables = (i % 4) * 15000;
    f.prime_transport = 25000 + (i % 3) * 10000;
    f.parts = 1 + (i % 9) * 0.5;
    f.expatrie = i % 25 == 0;
    const int64_t id = paie::creer_employe(con, f);
    if (i % 3 == 0)
      con.executer(
          "INSERT INTO ayant_droit (employe_id, type, prenoms, date_naissance) "
          "VALUES (?, 'C', 'Conjoint', '1985-01-01')",
          {id});
    for (int k = 0; k < i % 5; ++k)
      con.executer(
          "INSERT INTO ayant_droit (employe_id, type, prenoms, date_naissance) "
          "VALUES (?, 'E', 'Enfant', ?)",
          {id, fmt::format("{}-06-15", 2000 + 4 * k)});
    if (i % 2 == 0)
      con.executer(
          "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant) "
          "VALUES (?, 2026, 1, 'HS', 'Heures supplémentaires', 12500)",
          {id});
  }
  con.commit();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 500;
  int tours = 5;
  if (!banc::lire_options(argc, argv, "bench_paie", {{"employes", &n}, {"tours", &tours}}))
    return 2;
  const auto dir = banc::dossier_banc("paie", "2026-01-20");
  auto con = db::get_db();
  peupler(con, n);
  const auto ex = *services::rirudu::lire_exercice(
      con, con.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());

  const auto vider = [&] {
    con.executer("UPDATE bulletin SET ecriture_id = NULL");
    con.executer("DELETE FROM bulletin");
    con.executer(
        "DELETE FROM ligne WHERE ecriture_id IN (SELECT id FROM ecriture WHERE journal_code = "
        "'OD')");
    con.executer("DELETE FROM ecriture WHERE journal_code = 'OD'");
    con.commit();
  };
  int64_t crees = 0;
  const double generation =
      banc::mediane_ms(tours, vider, [&] { crees = paie::generer_bulletins(con, 2026, 1); });
  // The floor: the same rows written back by bare INSERTs in one transaction.
  const auto rangs = con.lignes("SELECT * FROM bulletin");
  const double plancher = banc::mediane_ms(tours, vider, [&] {
    for (const auto& r : rangs)
      con.executer(
          "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal, "
          "net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?)",
          {r["employe_id"].get<int64_t>(), 2026, 1, r["brut"].get<int64_t>(),
           r["imposable"].get<int64_t>(), r["cnps_sal"].get<int64_t>(), r["its"].get<int64_t>(),
           r["cmu_sal"].get<int64_t>(), r["net"].get<int64_t>(), r["cnps_pat"].get<int64_t>(),
           r["cmu_pat"].get<int64_t>(), r["fdfp"].get<int64_t>(), r["contrib_emp"].get<int64_t>(),
           r["detail"].get<std::string>()});
    con.commit();
  });
  vider();
  paie::generer_bulletins(con, 2026, 1);
  int64_t recalcules = 0;
  const double recalcul = banc::mediane_ms(
      tours, [] {}, [&] { recalcules = paie::recalculer_bulletins(con, 2026, 1).n; });
  const double livre = banc::mediane_ms(
      tours, [] {}, [&] { paie::livre_paie(con, 2026, 1); });
  const double comptabilisation = banc::mediane_ms(
      tours,
      [&] {
        con.executer("UPDATE bulletin SET ecriture_id = NULL");
        con.executer(
            "DELETE FROM ligne WHERE ecriture_id IN (SELECT id FROM ecriture WHERE journal_code = "
            "'OD')");
        con.executer("DELETE FROM ecriture WHERE journal_code = 'OD'");
        con.commit();
      },
      [&] { paie::ecriture_paie(con, ex, 2026, 1); });

  std::cout << fmt::format(
      "Paie de {} employés ({} bulletins créés, {} recalculés), médianes de {} tours\n", n, crees,
      recalcules, tours);
  std::cout << fmt::format("  INSERT nus, une transaction : {:8.1f} ms (unité)\n", plancher);
  std::cout << fmt::format("  generer_bulletins           : {:8.1f} ms  × {:.1f}\n", generation,
                           generation / plancher);
  std::cout << fmt::format("  recalculer_bulletins        : {:8.1f} ms  × {:.1f}\n", recalcul,
                           recalcul / plancher);
  std::cout << fmt::format("  livre_paie                  : {:8.1f} ms  × {:.1f}\n", livre,
                           livre / plancher);
  std::cout << fmt::format("  ecriture_paie               : {:8.1f} ms  × {:.1f}\n",
                           comptabilisation, comptabilisation / plancher);
  con.fermer();
  std::filesystem::remove_all(dir);
  return 0;
}
