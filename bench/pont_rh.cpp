// Speed of the HR bridge on a big HR file: N employees (default 2 000), each with a child, two
// absences, an overtime week and, one in ten, a lay-off. Measures the reading of the month,
// the preview, the first import (every record created) and its replay (every record
// updated, the month's payslips recalculated), each against the floor: the bare read of the
// same HR rows through the same read-only opening.
//
//   bench_pont_rh [--employes N] [--tours T]      (N = 2000, T = 3 by default)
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
#include "services/pont_rh.hpp"
#include "services/ponts.hpp"

namespace {

namespace db = core::db;
namespace rh = services::pont_rh;

// The demonstration HR file's tables, grown to `n` employees in February 2026.
void grossir(const std::string& chemin, int n) {
  auto con = db::Connexion::ouvrir(chemin, 2000);
  con.script(
      "DELETE FROM employe; DELETE FROM enfant; DELETE FROM absence; "
      "DELETE FROM heures_supp; DELETE FROM dossier_disciplinaire; DELETE FROM rupture;");
  for (int i = 1; i <= n; ++i) {
    con.executer(
        "INSERT INTO employe VALUES (?, ?, ?, ?, 'actif', ?, NULL, 'Agent', ?, '', ?, ?, ?, ?, "
        "'mensuel', 0, 25000, ?, '1990-01-01')",
        {i, fmt::format("M{:05d}", i), fmt::format("NOM{:05d}", i), "Prénom",
         i % 7 == 0 ? "2026-02-10" : "2020-01-01", fmt::format("CN{:07d}", i),
         100000 + (i * 7919) % 900000, (i % 4) * 10000, i % 9 == 0 ? 15000 : 0,
         i % 3 == 0 ? "marie" : "celibataire", i % 2 ? "M" : "F"});
    con.executer(
        "INSERT INTO enfant (employe_id, a_charge, nom, prenoms, date_naissance) "
        "VALUES (?, 1, '', 'Enfant', '2015-05-05')",
        {i});
    con.executer(
        "INSERT INTO absence (employe_id, categorie, date_debut, date_fin, statut) "
        "VALUES (?, 'sans_solde', '2026-02-05', '2026-02-06', 'approuve'), "
        "(?, 'maladie', '2026-02-16', '2026-02-17', 'enregistre')",
        {i, i});
    con.executer(
        "INSERT INTO heures_supp (employe_id, heures_supp, montant, semaine_debut) "
        "VALUES (?, 4, 14000, '2026-02-09')",
        {i});
    if (i % 10 == 0)
      con.executer(
          "INSERT INTO dossier_disciplinaire (employe_id, sanction, statut, mise_a_pied_debut, "
          "mise_a_pied_fin) VALUES (?, 'mise_a_pied', 'sanctionne', '2026-02-18', '2026-02-19')",
          {i});
  }
  con.commit();
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2000;
  int tours = 3;
  if (!banc::lire_options(argc, argv, "bench_pont_rh", {{"employes", &n}, {"tours", &tours}}))
    return 2;
  const auto dir = banc::dossier_banc("rh", "2026-02-20");
  const std::string chemin = services::ponts::ecrire_demo_rh(dir / "rh", 2026).string();
  grossir(chemin, n);
  auto con = db::get_db();

  // The floor: every HR row the month needs, read plainly.
  const double plancher = banc::mediane_ms(tours, [&] {
    auto src = services::ponts::_ouvrir(chemin);
    for (const char* table :
         {"employe", "enfant", "absence", "heures_supp", "dossier_disciplinaire", "jour_ferie"})
      src.lignes(fmt::format("SELECT * FROM {}", table));
  });
  const double lecture = banc::mediane_ms(tours, [&] { rh::_lire_rh(chemin, 2026, 2); });
  const double apercu_vide = banc::mediane_ms(tours, [&] { rh::apercu(con, chemin, 2026, 2); });
  const auto debut = std::chrono::steady_clock::now();
  const auto premier = rh::importer(con, chemin, 2026, 2);
  const double import_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count();
  services::paie::generer_bulletins(con, 2026, 2);
  const double apercu_plein = banc::mediane_ms(tours, [&] { rh::apercu(con, chemin, 2026, 2); });
  rh::ResultatImport rejeu;
  const double rejeu_ms =
      banc::mediane_ms(tours, [&] { rejeu = rh::importer(con, chemin, 2026, 2); });
  con.fermer();
  db::fermer_connexions();
  std::filesystem::remove_all(dir);

  fmt::print("{} salariés QARO RH, février 2026 ({} tour(s), médianes)\n", n, tours);
  fmt::print("lecture brute des tables RH : {:.1f} ms\n", plancher);
  const auto ligne = [&](const char* quoi, double ms) {
    fmt::print("{:<46} {:9.1f} ms  {:6.2f}×\n", quoi, ms, ms / plancher);
  };
  ligne("lecture du mois (_lire_rh)", lecture);
  ligne("aperçu, paie vide", apercu_vide);
  ligne(fmt::format("premier import ({} créés)", premier.crees).c_str(), import_ms);
  ligne("aperçu, fiches liées", apercu_plein);
  ligne(fmt::format("import rejoué ({} recalculés)", rejeu.recalcules).c_str(), rejeu_ms);
  return 0;
}
