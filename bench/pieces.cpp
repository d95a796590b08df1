// The next automatic piece of a month that already holds many pieces.
//
//   bench_pieces [REPERTOIRE] [--pieces N] [--lectures L]
//       Creates a company file in REPERTOIRE (a new temporary directory by default, removed at
//       the end) and posts N entries (16000 by default) of journal VE in January 2026 through
//       creer_ecriture, each numbered automatically. Then times L choices of the next piece
//       (2000 by default): prochaine_piece, and the read it replaced (every piece of the
//       journal and month, the greatest final number kept). Prints "key=value" lines: the
//       microseconds of one choice each way and their ratio, and the milliseconds of one post
//       over the first and the last thousand entries of the month.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/db.hpp"
#include "services/rirudu.hpp"

namespace fs = std::filesystem;
namespace rirudu = services::rirudu;
using Horloge = std::chrono::steady_clock;

namespace {

double microsecondes(Horloge::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The read that chose the next piece before: every piece of the month, in the piece index.
std::string ancienne_piece(core::db::Connexion& con, const std::string& prefixe) {
  const std::string apres = prefixe.substr(0, prefixe.size() - 1) + ".";
  int64_t dernier = 0;
  con.parcourir(
      "SELECT piece FROM ecriture WHERE piece >= ?1 COLLATE NOCASE AND piece < ?2 COLLATE NOCASE",
      {prefixe, apres}, [&](const core::db::Curseur& c) {
        std::string_view p = c.texte(0).substr(prefixe.size());
        size_t debut = p.size();
        while (debut > 0 && p[debut - 1] >= '0' && p[debut - 1] <= '9') --debut;
        const auto chiffres = p.substr(debut);
        if (chiffres.empty() || chiffres.size() > 18) return;
        const int64_t n = std::stoll(std::string(chiffres));
        if (n > dernier) dernier = n;
      });
  return fmt::format("{}{:03d}", prefixe, dernier + 1);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int64_t pieces = 16000;
  int64_t lectures = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pieces" && i + 1 < argc)
      pieces = std::stoll(argv[++i]);
    else if (a == "--lectures" && i + 1 < argc)
      lectures = std::stoll(argv[++i]);
    else
      dir = a;
  }
  const bool temporaire = dir.empty();
  if (temporaire) {
    dir = fs::temp_directory_path() / fmt::format("bench_pieces_{}", ::getpid());
    fs::create_directories(dir);
  }
  ::setenv("QARO_RIRUDU_DB", (dir / "pieces.db").c_str(), 1);
  core::db::recharger_reglages();
  core::db::init_db("Bench pièces");
  auto con = core::db::get_db();
  con.executer(
      "INSERT INTO exercice (libelle, date_debut, date_fin, statut) "
      "VALUES ('Exercice bench', '2026-01-01', '2026-12-31', 'ouvert')");
  const auto ex = *rirudu::lire_exercice(con, con.dernier_id());
  con.commit();
  // No fsync per post: the bench times the choice of the number, not the disk.
  con.executer("PRAGMA synchronous = OFF");

  const std::vector<rirudu::LigneSaisie> vente = {{"411", 1180, 0, "", std::nullopt},
                                                  {"701", 0, 1000, "", std::nullopt},
                                                  {"4431", 0, 180, "", std::nullopt}};
  const int64_t tranche = std::min<int64_t>(1000, pieces);
  Horloge::duration premiers{}, derniers{};
  for (int64_t i = 0; i < pieces; ++i) {
    const auto t0 = Horloge::now();
    rirudu::creer_ecriture(con, ex, "VE", "2026-01-15", "", "Vente", vente);
    const auto d = Horloge::now() - t0;
    if (i < tranche) premiers += d;
    if (i >= pieces - tranche) derniers += d;
  }

  const std::string prefixe = "VE-202601-";
  std::string attendue = rirudu::prochaine_piece(con, "VE", "2026-01-31");
  if (attendue != ancienne_piece(con, prefixe)) {
    std::cerr << "les deux lectures diffèrent\n";
    return 1;
  }
  auto t0 = Horloge::now();
  for (int64_t i = 0; i < lectures; ++i) rirudu::prochaine_piece(con, "VE", "2026-01-31");
  const double nouvelle = microsecondes(Horloge::now() - t0) / static_cast<double>(lectures);
  t0 = Horloge::now();
  for (int64_t i = 0; i < lectures; ++i) ancienne_piece(con, prefixe);
  const double ancienne = microsecondes(Horloge::now() - t0) / static_cast<double>(lectures);
  con.fermer();

  std::cout << fmt::format("pieces_du_mois={}\nprochaine={}\n", pieces, attendue);
  std::cout << fmt::format("lecture_avant_us={:.1f}\nlecture_apres_us={:.1f}\nratio={:.3f}\n",
                           ancienne, nouvelle, nouvelle / ancienne);
  std::cout << fmt::format("saisie_premiers_ms={:.3f}\nsaisie_derniers_ms={:.3f}\n",
                           microsecondes(premiers) / 1000.0 / static_cast<double>(tranche),
                           microsecondes(derniers) / 1000.0 / static_cast<double>(tranche));
  if (temporaire) fs::remove_all(dir);
  return 0;
}
