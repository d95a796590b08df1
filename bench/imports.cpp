// Time of the CSV imports on large files.
//
//   bench_imports REPERTOIRE [--lignes N]
//       Writes, in memory, an entries file of N rows (100000 by default: N/2 entries of two
//       lines spread over 2026, pieces given) and a bank statement of N rows, then, on a new
//       company file of REPERTOIRE: reads the entries file with the CSV reader alone, imports
//       it (one commit per entry, as the posting engine does), and imports the statement (one
//       commit). Prints "key=value" lines: seconds of each step, and the entries per second.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.hpp"
#include "services/imports.hpp"
#include "services/rapprochement.hpp"
#include "services/rirudu.hpp"

namespace {

using Horloge = std::chrono::steady_clock;

double secondes(Horloge::time_point debut) {
  return std::chrono::duration<double>(Horloge::now() - debut).count();
}

std::string date_de(int64_t i) {
  return fmt::format("{:02}/{:02}/2026", 1 + i % 28, 1 + (i / 28) % 12);
}

std::string fichier_ecritures(int64_t lignes) {
  std::string f = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit\n";
  for (int64_t e = 0; e < lignes / 2; ++e) {
    const int64_t montant = 1000 + (e * 7919) % 900000;
    const std::string tete = fmt::format("{};VE;F-{};Facture {}", date_de(e), e, e);
    f += fmt::format("{};411;Client;{};0\n{};706;Prestation;0;{}\n", tete, montant, tete, montant);
  }
  return f;
}

std::string fichier_releve(int64_t lignes) {
  std::string f = "Date;Libellé;Montant\n";
  for (int64_t i = 0; i < lignes; ++i)
    f += fmt::format("{};VIR {};{}\n", date_de(i), i, (i % 3 == 0 ? -1 : 1) * (1000 + i));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage : bench_imports REPERTOIRE [--lignes N]\n");
    return 2;
  }
  int64_t lignes = 100000;
  for (int i = 2; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--lignes") lignes = std::atoll(argv[i + 1]);
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const auto chemin = dir / "bench_imports.db";
  std::filesystem::remove(chemin);
  setenv("QARO_RIRUDU_DB", chemin.c_str(), 1);
  core::db::recharger_reglages();
  core::db::init_db("Bench imports");
  auto con = core::db::get_db();
  const int64_t id =
      services::rirudu::creer_exercice(con, "Bench 2026", "2026-01-01", "2026-12-31");
  const auto ex = *services::rirudu::lire_exercice(con, id);

  const std::string ecritures = fichier_ecritures(lignes);
  const std::string releve = fichier_releve(lignes);

  auto t = Horloge::now();
  const auto rangees = services::imports::_lire_csv(ecritures);
  const double lecture = secondes(t);

  t = Horloge::now();
  const int64_t postees = services::imports::importer_ecritures(con, ex, ecritures);
  const double import = secondes(t);

  t = Horloge::now();
  const int64_t stockees = services::rapprochement::importer_releve(con, "5211", releve);
  const double import_releve = secondes(t);

  fmt::print("lignes={}\nrangees_lues={}\nlecture_csv_s={:.3f}\n", lignes, rangees.size(), lecture);
  fmt::print("ecritures_postees={}\nimport_ecritures_s={:.3f}\necritures_par_s={:.0f}\n", postees,
             import, postees / import);
  fmt::print("releve_stockees={}\nimport_releve_s={:.3f}\n", stockees, import_releve);
  fmt::print("ratio_import_sur_lecture={:.1f}\n", import / lecture);
  return 0;
}
