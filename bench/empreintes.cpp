// The chain of fingerprints on a year of books: the cost of one validation, and of the
// verification of the whole chain against the trial balance of the same books.
//
//   bench_empreintes FICHIER.db [--validations N] [--tours T]
//       FICHIER.db is a company file written by bench_generer (its first ten months are
//       validated, the last two are drafts). Chains the validated entries as the first start
//       of this version does (timed once), then validates N drafts (500 by default) one by
//       one, each committed, alternately as before (the status and the audit line) and through
//       valider_ecriture (the same plus the fingerprint), and times T runs (5 by default) of
//       the verification and of the trial balance. Prints "key=value" lines: the milliseconds
//       of one validation each way and their ratio, and the milliseconds of the verification
//       and of the trial balance and their ratio.
#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "mesure.hpp"
#include "services/rirudu.hpp"

namespace rirudu = services::rirudu;
using Horloge = std::chrono::steady_clock;

namespace {

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void valider_comme_avant(core::db::Connexion& con, int64_t id) {
  con.executer("UPDATE ecriture SET statut = 'valide' WHERE id = ? AND statut = 'brouillard'",
               {id});
  core::db::journaliser(con, "ecriture_validee", fmt::format("écriture n°{}", id));
  con.commit();
}

void valider_avec_empreinte(core::db::Connexion& con, int64_t id) {
  rirudu::valider_ecriture(con, id);
  core::db::journaliser(con, "ecriture_validee", fmt::format("écriture n°{}", id));
  con.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]).starts_with("--")) {
    std::cerr << "usage : bench_empreintes FICHIER.db [--validations N] [--tours T]\n";
    return 2;
  }
  int validations = 500;
  int tours = 5;
  if (!banc::lire_options(argc - 1, argv + 1, "bench_empreintes",
                          {{"validations", &validations}, {"tours", &tours}}))
    return 2;
  setenv("QARO_RIRUDU_DB", argv[1], 1);
  core::db::recharger_reglages();
  core::db::init_db();
  auto con = core::db::get_db();

  auto debut = Horloge::now();
  rirudu::mettre_chaine_a_niveau(con);
  const double chainage = ms(Horloge::now() - debut);

  std::vector<int64_t> brouillons;
  con.parcourir("SELECT id FROM ecriture WHERE statut = 'brouillard' ORDER BY id LIMIT ?",
                {2 * validations},
                [&](const core::db::Curseur& c) { brouillons.push_back(c.entier(0)); });
  Horloge::duration avant{}, apres{};
  for (size_t i = 0; i + 1 < brouillons.size(); i += 2) {
    auto t = Horloge::now();
    valider_comme_avant(con, brouillons[i]);
    avant += Horloge::now() - t;
    t = Horloge::now();
    valider_avec_empreinte(con, brouillons[i + 1]);
    apres += Horloge::now() - t;
  }
  // The entries validated the old way are left out of the chain: it is rebuilt for the timing.
  con.executer("DELETE FROM empreinte");
  con.executer("DELETE FROM parametre WHERE cle = 'chaine_debut'");
  con.commit();
  rirudu::mettre_chaine_a_niveau(con);

  const int64_t exercice = con.valeur("SELECT min(id) FROM exercice").get<int64_t>();
  rirudu::VerificationChaine v;
  const double verification = banc::mediane_ms(tours, [&] { v = rirudu::verifier_chaine(con); });
  const double balance = banc::mediane_ms(tours, [&] { rirudu::balance(con, exercice); });
  const double n = static_cast<double>(brouillons.size() / 2);
  fmt::print("ecritures_chainees={}\nchaine_intacte={}\nchainage_initial_ms={:.0f}\n", v.nb,
             v.intacte ? 1 : 0, chainage);
  fmt::print(
      "validation_avant_ms={:.3f}\nvalidation_empreinte_ms={:.3f}\nratio_validation={:.3f}\n",
      ms(avant) / n, ms(apres) / n, ms(apres) / ms(avant));
  fmt::print("verification_ms={:.0f}\nbalance_ms={:.0f}\nratio_verification_balance={:.2f}\n",
             verification, balance, verification / balance);
  return v.intacte ? 0 : 1;
}
