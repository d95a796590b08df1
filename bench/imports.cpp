// Time of the CSV imports on large files.
//
//   bench_imports REPERTOIRE [--lignes N]
//       Writes, in memory, an entries file of N rows (100000 by default: N/2 entries of two
//       lines spread over 2026, pieces given, a customer code on every 411 line) and a bank
//       statement of N rows, then, on a new company file of REPERTOIRE: reads the entries file
//       with the CSV reader alone; imports the same file with one wrong entry at its last row
//       (refused whole: every row and entry checked, nothing stored); imports it whole (one
//       transaction, one commit); imports an opening balance of 10 000 accounts; and imports
//       the statement. Prints "key=value" lines: seconds of each step, the entries per second,
//       the resident memory before the imports and at its peak, and the ratios of the imports
//       to the bare reading of the file.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db.hpp"
#include "core/erreurs.hpp"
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
  std::string f =
      "date;journal;piece;libelle;compte;libelle_ligne;debit;credit;tiers;type_tiers;nom_tiers\n";
  for (int64_t e = 0; e < lignes / 2; ++e) {
    const int64_t montant = 1000 + (e * 7919) % 900000;
    const std::string tete = fmt::format("{};VE;F-{};Facture {}", date_de(e), e, e);
    f += fmt::format("{0};411;Client;{1};0;C{2:03};client;Client {2}\n{3};706;Prestation;0;{1}\n",
                     tete, montant, e % 200, tete);
  }
  return f;
}

std::string fichier_balance(int64_t comptes) {
  std::string f = "compte;intitule;debit;credit\n";
  for (int64_t i = 1; i < comptes; ++i) f += fmt::format("{};Compte {};1000;0\n", 4110000 + i, i);
  return f + fmt::format("101;Capital;0;{}\n", (comptes - 1) * 1000);
}

// The peak resident memory of the process so far, in MiB.
double pic_memoire_mib() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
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
  const std::string fautif = ecritures + fmt::format("{};VE;X;Fautive;411;;1;0\n", date_de(0));
  const std::string balance = fichier_balance(10000);
  const std::string releve = fichier_releve(lignes);
  const double memoire_avant = pic_memoire_mib();

  auto t = Horloge::now();
  const auto rangees = services::imports::_lire_csv(ecritures);
  const double lecture = secondes(t);

  t = Horloge::now();
  size_t erreurs = 0;
  try {
    services::imports::importer_ecritures(con, ex, fautif);
  } catch (const services::imports::ImportRefuse& e) {
    erreurs = e.total();
  }
  const double refus = secondes(t);
  const auto stockees_apres_refus = con.valeur("SELECT COUNT(*) FROM ecriture").get<int64_t>();

  t = Horloge::now();
  const int64_t postees = services::imports::importer_ecritures(con, ex, ecritures);
  con.commit();
  const double import = secondes(t);
  const double memoire_import = pic_memoire_mib();

  t = Horloge::now();
  const auto res_balance = services::imports::importer_balance(con, ex, balance);
  con.commit();
  const double import_balance = secondes(t);

  t = Horloge::now();
  const int64_t stockees = services::rapprochement::importer_releve(con, "5211", releve);
  const double import_releve = secondes(t);

  fmt::print("lignes={}\nrangees_lues={}\nlecture_csv_s={:.3f}\n", lignes, rangees.size(), lecture);
  fmt::print("refus_erreurs={}\nrefus_ecritures_stockees={}\nrefus_s={:.3f}\n", erreurs,
             stockees_apres_refus, refus);
  fmt::print("ecritures_postees={}\nimport_ecritures_s={:.3f}\necritures_par_s={:.0f}\n", postees,
             import, postees / import);
  fmt::print("memoire_avant_mib={:.0f}\nmemoire_pic_import_mib={:.0f}\n", memoire_avant,
             memoire_import);
  fmt::print("balance_lignes={}\nimport_balance_s={:.3f}\n", res_balance.lignes, import_balance);
  fmt::print("releve_stockees={}\nimport_releve_s={:.3f}\n", stockees, import_releve);
  fmt::print("ratio_import_sur_lecture={:.1f}\nratio_refus_sur_lecture={:.1f}\n", import / lecture,
             refus / lecture);
  return 0;
}
