// Every declaration of a small but varied payroll (several months, same names, an
// expatriate, benefits in kind, spouses and children around their 21st birthday, unreadable
// or missing payslip details, a departure, a payslip beyond the ceilings) compared with the
// figures kept in tests/fixtures/declarations_reference.json: the returns as their JSON, the
// workbooks as the name, size and checksum of each entry of the package; and the page's
// reading of the whole month and year against the same figures.
//
// VERAZA_REFERENCE_ECRIRE=1 rewrites the reference from the current code instead.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "dossier_temp.hpp"
#include "services/declarations.hpp"

namespace {

namespace decl = services::declarations;
using nlohmann::json;

// The path is built from VERAZA_SOURCE_DIR, a macro the build has to define. Both tests read this
// file, and ChiffresInchanges overwrites it in writing mode.
const std::filesystem::path REFERENCE =
    std::filesystem::path(VERAZA_SOURCE_DIR) / "tests" / "fixtures" / "declarations_reference.json";

// The entries of a workbook: name, uncompressed size and CRC-32 of each, in package order.
json entrees(const std::string& octets) {
  zip_error_t erreur;
  zip_error_init(&erreur);
  // The 0 leaves the buffer's ownership with the caller: libzip reads straight from octets, which
  // therefore has to outlive the archive.
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &erreur);
  // A successful open hands src over to the archive, while a failed one leaves it to the caller,
  // which is why only the failure branch frees it.
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &erreur) : nullptr;
  json res = json::array();
  if (!z) {
    if (src) zip_source_free(src);
    // ADD_FAILURE is not fatal, so the function can still return a value; the empty array then
    // goes into the comparison like a real result.
    ADD_FAILURE() << "classeur illisible";
    return res;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // The name belongs to the archive, and the JSON string copies it before zip_discard releases
    // it. Entry dates are left out, so the time at which a workbook is generated does not count
    // through them.
    res.push_back({{"nom", st.name}, {"taille", st.size}, {"crc", st.crc}});
  }
  // Closes without writing anything back and releases the source along with the archive.
  zip_discard(z);
  return res;
}

// googletest builds a new fixture for each test, so both start from their own company file and
// must call peupler() before computing. The helpers write through the shared connection c and
// leave the commit to peupler().
class Reference : public ::testing::Test {
 protected:
  // Numbers the employees R1, R2 and so on through n_, and returns the row id the other helpers
  // need. Absent details are stored as empty strings, not NULL. The base salary is fixed and plays
  // no part in the payslips inserted below.
  int64_t employe(const std::string& nom, const std::string& prenoms, const std::string& cnps,
                  const std::string& cmu, const std::string& sexe, int expatrie,
                  const std::string& naissance, const std::string& sortie) {
    c.executer(
        "INSERT INTO employe (matricule, nom, prenoms, num_cnps, num_cmu, sexe, salaire_base,"
        " expatrie, date_naissance, date_embauche, date_sortie, poste)"
        " VALUES (?, ?, ?, ?, ?, ?, 150000, ?, ?, '2019-09-02', ?, 'Agent')",
        {"R" + std::to_string(++n_), nom, prenoms, cnps, cmu, sexe, expatrie, naissance, sortie});
    return c.dernier_id();
  }
  // Derives the amounts from the taxable pay in whole numbers, multiplying before dividing so that
  // only the last step truncates. For 181000: gross 211000, cnps_sal 11403, its 15083, cnps_pat
  // 13937, fdfp 2896, contrib_emp 2172. The CMU shares stay at 500 whatever number of people the
  // detail gives.
  void bulletin(int64_t emp, int mois, int64_t imposable, const std::string& detail) {
    c.executer(
        "INSERT INTO bulletin (employe_id, annee, mois, brut, imposable, cnps_sal, its, cmu_sal,"
        " net, cnps_pat, cmu_pat, fdfp, contrib_emp, detail)"
        " VALUES (?, 2026, ?, ?, ?, ?, ?, 500, 0, ?, 500, ?, ?, ?)",
        {emp, mois, imposable + 30000, imposable, imposable * 63 / 1000, imposable / 12,
         imposable * 77 / 1000, imposable * 16 / 1000, imposable * 12 / 1000, detail});
  }
  // The defaults describe a taxable benefit in kind; the label stays 'Logement' even when another
  // code is passed.
  void variable(int64_t emp, int mois, int64_t montant, int imposable = 1,
                const std::string& code = "avantage_nature") {
    c.executer(
        "INSERT INTO paie_variable (employe_id, annee, mois, code, libelle, montant, imposable)"
        " VALUES (?, 2026, ?, ?, 'Logement', ?, ?)",
        {emp, mois, code, montant, imposable});
  }
  void ayant_droit(int64_t emp, const std::string& type, const std::string& nom,
                   const std::string& prenoms, const std::string& sexe,
                   const std::string& naissance, const std::string& cnps = "") {
    c.executer(
        "INSERT INTO ayant_droit (employe_id, type, nom, prenoms, sexe, date_naissance, num_cnps)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        {emp, type, nom, prenoms, sexe, naissance, cnps});
  }

  // The reference depends on these rows, so changing one means rewriting the JSON file as well.
  void peupler() {
    const std::string complet =
        R"({"prime_transport": 30000, "transport_impose": 5000, "parts": 2.5, "cmu_personnes": 3})";
    const std::string sans_parts = R"({"prime_transport": 25000, "transport_impose": 0})";
    const std::string parts_nulles = R"({"prime_transport": 20000, "parts": null})";
    const int64_t yao = employe("KOUASSI Yao", "", "C-1", "U-1", "M", 0, "1980-05-01", "");
    // Same name as the previous employee but another CNPS number: merging people by name would
    // show up in the figures.
    const int64_t yao2 = employe("KOUASSI Yao", "", "C-9", "", "H", 0, "1991-02-03", "");
    const int64_t ama = employe("N'GUESSAN Ama", "Ama", "", "U-3", "F", 1, "1988-07-07", "");
    const int64_t moussa =
        employe("DIALLO Moussa Ibrahim", "", "C-4", "", "M", 0, "1979-01-01", "2026-03-31");
    const int64_t fanta = employe("traoré fanta", "", "C-5", "", "", 0, "", "");
    const int64_t issa = employe("BAMBA Issa", "Issa", "C-6", "U-6", "M", 0, "2000-12-12", "");
    const int64_t awa = employe("ZADI Awa", "Awa", "C-7", "U-7", "F", 0, "1995-03-04", "");
    for (int m = 1; m <= 4; ++m) {
      bulletin(yao, m, 180000 + 1000 * m, m == 4 ? sans_parts : complet);
      // Odd months carry a null "parts" and even months a text that is not JSON, on a pay above
      // the 3 375 000 bound.
      bulletin(fanta, m, 3500000, m % 2 ? parts_nulles : "pas un document");
      // March is one franc below the other months, and February has an empty detail.
      bulletin(awa, m, m == 3 ? 1647315 : 1647316, m == 2 ? "" : complet);
    }
    for (int m = 2; m <= 3; ++m) bulletin(yao2, m, 95000, R"({"parts": 1})");
    for (int m = 1; m <= 3; ++m) bulletin(ama, m, 2400000 + m, complet);
    for (int m = 1; m <= 3; ++m) bulletin(moussa, m, 420000, sans_parts);
    bulletin(issa, 4, 75000, R"({"parts": 1, "cmu_personnes": 0})");
    // The helper takes a std::string and cannot store NULL, so the missing detail is set
    // afterwards.
    c.executer("UPDATE bulletin SET detail = NULL WHERE employe_id = ? AND mois = 1", {moussa});
    variable(ama, 1, 50000);
    variable(ama, 3, 40000);
    // March holds two taxable benefits, 40000 and 15000, then a non-taxable one, a negative one
    // and one under another code, so summing and filtering both matter.
    variable(ama, 3, 15000);
    variable(ama, 3, 9000, 0);
    variable(ama, 3, -5000);
    variable(ama, 3, 7000, 1, "HS");
    // April comes after his departure on 31 March, and he has no payslip that month.
    variable(moussa, 4, 60000);
    variable(yao2, 2, 12000);
    ayant_droit(yao, "C", "KOUASSI", "Awa", "F", "1982-01-01", "A-1");
    ayant_droit(yao, "C", "KOUASSI", "Adjoua", "F", "1984-01-01");
    ayant_droit(yao, "E", "", "Junior", "H", "2010-06-01");
    // Turns 21 on 15 March 2026, inside the months computed; the children around him are clearly
    // younger and clearly older.
    ayant_droit(yao, "E", "", "Aîné", "H", "2005-03-15");
    ayant_droit(yao, "E", "", "Grand", "H", "1999-01-01");
    ayant_droit(moussa, "E", "DIALLO", "", "", "2015-05-05");
    ayant_droit(issa, "E", "BAMBA", "Petit", "H", "2020-01-01");
    // A type that is neither the spouse's "C" nor the child's "E".
    ayant_droit(fanta, "X", "TRAORÉ", "Autre", "F", "2018-01-01");
    // The ampersand and the accent have to survive the XML of the workbooks, where a bare & is not
    // allowed.
    c.executer("UPDATE entreprise SET raison_sociale = 'Kouamé & Fils', ncc = 'CI-42'");
    c.executer(
        "INSERT OR REPLACE INTO parametre (cle, valeur) VALUES ('num_cnps_employeur', 'E-77')");
    c.commit();
  }

  // Every return of the months and the year as their JSON, and the workbooks' entries.
  json calcul() {
    json r;
    for (int m = 1; m <= 4; ++m) {
      const std::string k = std::to_string(m);
      r["appel"][k] = decl::cnps_appel(c, 2026, m);
      r["cmu"][k] = decl::cmu_nominatif(c, 2026, m);
      r["dgi"][k] = decl::dgi_mensuel(c, 2026, m);
      r["xlsx_cmu"][k] = entrees(decl::xlsx_cmu(c, 2026, m));
      r["xlsx_mensuel"][k] = entrees(decl::xlsx_mensuel(c, 2026, m));
    }
    // Position 0 is the first quarter and position 1 the second; the page test relies on this
    // order.
    r["trimestre"] = {decl::cnps_trimestre(c, 2026, 1), decl::cnps_trimestre(c, 2026, 2)};
    r["disa"] = decl::disa(c, 2026);
    r["e301"] = decl::etat_301(c, 2026);
    r["xlsx_disa"] = entrees(decl::xlsx_disa(c, 2026));
    r["xlsx_301"] = entrees(decl::xlsx_etat_301(c, 2026));
    return r;
  }

  test::DossierTemp dossier;
  // Must stay declared after dossier: members are initialised in order and destroyed in reverse,
  // so the connection goes before the file it came from.
  core::db::Connexion c = dossier.con();
  int n_ = 0;
};

TEST_F(Reference, ChiffresInchanges) {
  peupler();
  const json calcule = calcul();
  // Only the exact value "1" rewrites. The test is then reported as skipped, so a writing run
  // cannot pass for a comparison.
  if (const char* e = std::getenv("VERAZA_REFERENCE_ECRIRE"); e && std::string(e) == "1") {
    std::ofstream(REFERENCE) << calcule.dump(1) << "\n";
    GTEST_SKIP() << "référence réécrite : " << REFERENCE;
  }
  std::ifstream f(REFERENCE);
  ASSERT_TRUE(f) << REFERENCE;
  const json attendu = json::parse(f);
  // The loop follows the stored keys, and at() throws if one is no longer computed. On a mismatch,
  // the diff lists the changes leading from the stored figures to the computed ones.
  for (const auto& [cle, valeur] : attendu.items())
    EXPECT_EQ(calcule.at(cle), valeur) << cle << " :\n" << json::diff(valeur, calcule.at(cle));
  // Catches a return that is computed but has no stored counterpart, which the loop would not
  // visit.
  EXPECT_EQ(calcule.size(), attendu.size());
}

// The page's single reading of the year gives, for each month, the figures of the returns
// computed one by one.
TEST_F(Reference, PageDuMoisCommeChaqueDeclaration) {
  peupler();
  std::ifstream f(REFERENCE);
  ASSERT_TRUE(f) << REFERENCE;
  const json attendu = json::parse(f);
  for (int m = 1; m <= 4; ++m) {
    const std::string k = std::to_string(m);
    // Compared with the file rather than with a new calcul(), so the reference has to be up to
    // date. The yearly returns are expected to be identical whichever month is asked for.
    const auto d = decl::declarations_du_mois(c, 2026, m);
    EXPECT_EQ(json(d.appel), attendu["appel"][k]) << k;
    EXPECT_EQ(json(d.cmu), attendu["cmu"][k]) << k;
    EXPECT_EQ(json(d.dgi), attendu["dgi"][k]) << k;
    EXPECT_EQ(json(d.disa), attendu["disa"]) << k;
    EXPECT_EQ(json(d.e301), attendu["e301"]) << k;
    ASSERT_TRUE(d.trimestre) << k;  // fewer than 20 payslips: the call is quarterly
    // Integer division gives the quarter's position: months 1 to 3 give 0, month 4 gives 1.
    EXPECT_EQ(json(*d.trimestre), attendu["trimestre"][(m - 1) / 3]) << k;
  }
}

}  // namespace
