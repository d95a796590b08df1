/*
 * Checks the workbook writer of core::xlsx at three levels: the XML of cells and sheets, the
 * entries of the ZIP package, and the workbook as openpyxl reads it. The XML is mostly compared as
 * exact text, so a change of attribute order or escaping fails here even where a spreadsheet would
 * still open the file. For the last level, the Classeur fixture writes the bytes to a temporary
 * directory, runs a Python script on them and parses the JSON it prints. ClasseurFlux, the
 * streaming writer, must produce the same entries as classeur(); its calls go ouvrir_feuille, then
 * ligne for each row, then fermer.
 */
#include "core/xlsx.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using core::xlsx::Feuille;
using core::xlsx::Ligne;
using core::xlsx::Valeur;
using nlohmann::json;

namespace fs = std::filesystem;

// An absolute path lets lire() test that the interpreter exists before it starts a shell.
constexpr const char* PYTHON = "/usr/bin/python3";
// Expected at the very start of every part of the package; XML allows nothing, not even a space,
// before its declaration.
constexpr std::string_view DECLARATION =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// One archive entry, already inflated. The compression field keeps libzip's method number, so that
// a test can tell deflated entries from stored ones.
struct Entree {
  std::string nom;
  int32_t compression;
  std::string contenu;
};

// The entries of a ZIP archive held in memory, in archive order.
std::vector<Entree> entrees(const std::string& octets) {
  zip_error_t erreur;
  zip_error_init(&erreur);
  // The 0 tells libzip not to free the buffer. The archive reads straight from octets, which
  // therefore has to outlive it, and does since the archive is discarded before the return.
  zip_source_t* source = zip_source_buffer_create(octets.data(), octets.size(), 0, &erreur);
  // ZIP_CHECKCONS adds consistency checks between the central directory and the local headers, so
  // a package with contradictory headers fails to open.
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &erreur) : nullptr;
  // The text belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string message = zip_error_strerror(&erreur);
  zip_error_fini(&erreur);
  if (!archive) {
    // A successful open hands the source over to the archive. After a failed one it still belongs
    // to the caller and has to be freed here.
    if (source) zip_source_free(source);
    ADD_FAILURE() << "archive illisible : " << message;
    return {};
  }
  std::vector<Entree> resultat;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string contenu(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, contenu.data(), contenu.size());
    zip_fclose(f);
    // The name points into memory owned by the archive. Entree stores it as a std::string, so it
    // stays valid after zip_discard.
    resultat.push_back({st.name, st.comp_method, contenu});
  }
  // Closes the archive without writing anything, which suits one that was only read.
  zip_discard(archive);
  return resultat;
}

// Inflates the whole archive on each call and returns the first entry with that name. A missing
// entry marks the test as failed and gives an empty text, so the caller goes on running.
std::string entree(const std::string& octets, const std::string& nom) {
  for (const Entree& e : entrees(octets))
    if (e.nom == nom) return e.contenu;
  ADD_FAILURE() << "entrée absente : " << nom;
  return {};
}

// Quotes a word for the shell. Inside single quotes each character stands for itself except the
// quote, which has to close the string, appear escaped and open it again: d'or becomes 'd'\''or'.
std::string entre_apostrophes(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns the bytes of the file as they are, or an empty text when it cannot be opened.
std::string lire_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream tout;
  tout << f.rdbuf();
  return tout.str();
}

// A temporary directory holding the workbook, removed at the end of the test.
class Classeur : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a modifiable buffer,
    // which the string's data() provides. dir_ is set only once the directory exists.
    std::string modele = (fs::temp_directory_path() / "veraza-xlsx-XXXXXX").string();
    ASSERT_NE(mkdtemp(modele.data()), nullptr);
    dir_ = modele;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in the test body. The error_code
    // overload keeps a failed removal from throwing, and its result is ignored.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // What openpyxl reads in `octets`; fails the test with the reason when the reader cannot run.
  json lire(const std::string& octets, bool resume = false) {
    // Both files have fixed names, so a second call in the same test overwrites the workbook of
    // the first. This works because each call reads its result to the end before it returns.
    fs::path fichier = dir_ / "classeur.xlsx";
    fs::path erreurs = dir_ / "lecteur.err";
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the reader opens it.
    std::ofstream(fichier, std::ios::binary) << octets;
    fs::path script = fs::path(VERAZA_SOURCE_DIR) / "tests" / "fixtures" / "lire_xlsx.py";
    // popen starts a shell and succeeds even when the program does not exist; the absence would
    // then show only as an exit status. Testing first gives a message that names the packages to
    // install.
    if (!fs::exists(PYTHON)) {
      ADD_FAILURE() << "lecteur de classeur absent : " << PYTHON
                    << " introuvable (installer python3 et python3-openpyxl : make deps)";
      // Converts to a JSON null. Callers test is_null() with a fatal assertion before they look at
      // any field.
      return nullptr;
    }
    // popen captures standard output only, so errors go to a file that the failure message below
    // can quote. Every path is quoted because the shell would split one that contains a space.
    std::string commande = entre_apostrophes(PYTHON) + " " + entre_apostrophes(script.string()) +
                           (resume ? " --resume " : " ") + entre_apostrophes(fichier.string()) +
                           " 2>" + entre_apostrophes(erreurs.string());
    FILE* tube = popen(commande.c_str(), "r");
    if (!tube) {
      ADD_FAILURE() << "impossible de lancer " << commande;
      return nullptr;
    }
    std::string sortie;
    char tampon[4096];
    // The pipe is read until it is empty before pclose waits for the reader. The count goes to
    // append because the buffer has no closing NUL.
    for (size_t n; (n = fread(tampon, 1, sizeof tampon, tube)) > 0;) sortie.append(tampon, n);
    // The result is a wait status, not an exit code, so WEXITSTATUS extracts the code for the
    // message.
    int statut = pclose(tube);
    if (statut != 0) {
      ADD_FAILURE() << "le lecteur de classeur a échoué (statut " << WEXITSTATUS(statut)
                    << ") : " << lire_fichier(erreurs);
      return nullptr;
    }
    // Output that is not JSON makes parse throw, which GoogleTest reports as a failure of the
    // test.
    return json::parse(sortie);
  }

  // Stays empty until SetUp has created the directory.
  fs::path dir_;
};

// Columns count from 0, and their letters form a base 26 without a zero: after Z (25) comes AA
// (26), not BA. One letter covers 26 columns and two cover 676, so 26 + 676 = 702 is the first
// with three, AAA. XFD, number 16383, is the last column an Excel sheet has.
TEST(Colonne, LettresDesColonnes) {
  const std::vector<std::pair<size_t, std::string>> cas = {
      {0, "A"},   {1, "B"},    {25, "Z"},    {26, "AA"},     {27, "AB"},     {51, "AZ"},
      {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {18277, "ZZZ"}, {18278, "AAAA"},
  };
  for (const auto& [n, attendu] : cas) EXPECT_EQ(core::xlsx::colonne(n), attendu) << n;
}

TEST(Cellule, ValeursEtStyles) {
  // Opening of a text cell without style. The xml:space attribute keeps the outer spaces of a
  // value such as "  espaces  ".
  const std::string texte_a1 = R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">)";
  const std::string fin_texte = "</t></is></c>";
  // The s attribute depends on type and weight: absent for plain text, 2 for a number, 4 for a
  // date, and one more in bold, with 1 for bold text. These are positions in the cellXfs list
  // checked in TroisFeuilles, so the two must change together.
  struct Cas {
    Valeur valeur;
    bool gras;
    std::string attendu;
  };
  // An integer is written with digits alone and a real with a point or an exponent, so 5 and 5.0
  // stay distinct; a bool becomes 1 or 0. Empty values give no cell at all, even in bold. Control
  // characters that XML 1.0 forbids are dropped, and that text is built with its length because it
  // contains a NUL. A date serial is the day count from 1970 plus 25569: 20543 + 25569 = 46112 for
  // 2026-03-31. For 1900-02-28 the sum would be 60, which spreadsheets show as 29 February 1900, a
  // day that never existed.
  const std::vector<Cas> cas = {
      {"Salaire", false, texte_a1 + "Salaire" + fin_texte},
      {"Total", true,
       R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Total)" + fin_texte},
      {5, false, R"(<c r="A1" s="2"><v>5</v></c>)"},
      {5, true, R"(<c r="A1" s="3"><v>5</v></c>)"},
      {0, false, R"(<c r="A1" s="2"><v>0</v></c>)"},
      {-1250000, false, R"(<c r="A1" s="2"><v>-1250000</v></c>)"},
      {std::numeric_limits<int64_t>::min(), false,
       R"(<c r="A1" s="2"><v>-9223372036854775808</v></c>)"},
      {5.0, false, R"(<c r="A1" s="2"><v>5.0</v></c>)"},
      {0.75, true, R"(<c r="A1" s="3"><v>0.75</v></c>)"},
      {9.200000000000001, false, R"(<c r="A1" s="2"><v>9.200000000000001</v></c>)"},
      {0.1 + 0.2, false, R"(<c r="A1" s="2"><v>0.30000000000000004</v></c>)"},
      {-0.0, false, R"(<c r="A1" s="2"><v>-0.0</v></c>)"},
      {1e21, false, R"(<c r="A1" s="2"><v>1e+21</v></c>)"},
      {true, false, R"(<c r="A1" s="2"><v>1</v></c>)"},
      {false, true, R"(<c r="A1" s="3"><v>0</v></c>)"},
      {Valeur{}, false, ""},
      {std::string(), true, ""},
      {"R&D <SA> \"x\"", false, texte_a1 + "R&amp;D &lt;SA&gt; \"x\"" + fin_texte},
      {std::string("a\vb\0c\x1f\x0c\x01z", 9), false, texte_a1 + "abcz" + fin_texte},
      {"tab\tligne\nretour\r", false, texte_a1 + "tab\tligne\nretour\r" + fin_texte},
      {"Côte d'Ivoire", false, texte_a1 + "Côte d'Ivoire" + fin_texte},
      {"  espaces  ", false, texte_a1 + "  espaces  " + fin_texte},
      // Dates: the spreadsheet's serial day number, 1 = 1900-01-01, right from 1900-03-01 on.
      {core::utils::Date{2026, 3, 31}, false, R"(<c r="A1" s="4"><v>46112</v></c>)"},
      {core::utils::Date{2026, 3, 31}, true, R"(<c r="A1" s="5"><v>46112</v></c>)"},
      {core::utils::Date{1970, 1, 1}, false, R"(<c r="A1" s="4"><v>25569</v></c>)"},
      {core::utils::Date{1900, 3, 1}, false, R"(<c r="A1" s="4"><v>61</v></c>)"},
      {core::utils::Date{2024, 2, 29}, false, R"(<c r="A1" s="4"><v>45351</v></c>)"},
      // Before that, a spreadsheet cannot show the day: it stays readable as a text.
      {core::utils::Date{1900, 2, 28}, false, texte_a1 + "28/02/1900" + fin_texte},
      {core::utils::Date{1899, 12, 31}, true,
       R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">31/12/1899)" + fin_texte},
  };
  for (const Cas& c : cas)
    EXPECT_EQ(core::xlsx::_cellule("A1", c.valeur, c.gras), c.attendu) << c.attendu;
  // The reference is written as given, and a plain int is accepted as a value.
  EXPECT_EQ(core::xlsx::_cellule("AB12", 3, false), R"(<c r="AB12" s="2"><v>3</v></c>)");
}

// Only a text that is exactly a real day in the YYYY-MM-DD form becomes a Date. A time after the
// day leaves it a text here, while fmt_date would accept it, and a refused text is kept unchanged.
TEST(Cellule, DateOuTexte) {
  const std::vector<std::pair<std::string, Valeur>> cas = {
      {"2026-11-30", core::utils::Date{2026, 11, 30}},
      {"2024-02-29", core::utils::Date{2024, 2, 29}},
      {"2026-02-30", std::string("2026-02-30")},  // not a real day
      {"30/11/2026", std::string("30/11/2026")},
      {"2026-11-30T10:00", std::string("2026-11-30T10:00")},
      {"", std::string()},
  };
  for (const auto& [texte, attendu] : cas)
    EXPECT_EQ(core::xlsx::date_ou_texte(texte), attendu) << texte;
}

TEST(Cellule, ReelReluALIdentique) {
  // The list reaches the smallest positive double, 5e-324, and values such as 0.1 that have no
  // exact binary form. 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal is
  // already rounded to 9007199254740992 before the writer sees it.
  const std::vector<double> cas = {
      0.1,   1.0 / 3,  2.0 / 3, 1e-7,    123456789.125, 9007199254740993.0,
      1e300, 5e-324,   -2.5e-9, 1e15,    1e16,          65536.0,
      100.0, 0.000125, 1.0e22,  -1.0e-5, 250000.5,      3.14159};
  for (double v : cas) {
    std::string xml = core::xlsx::_cellule("A1", v, false);
    // The 3 skips the length of the opening tag, and the next line cuts at the closing one.
    std::string nombre = xml.substr(xml.find("<v>") + 3);
    nombre = nombre.substr(0, nombre.find("</v>"));
    // Without a point or an exponent, a value such as 65536.0 would read back as an integer.
    EXPECT_NE(nombre.find_first_of(".e"), std::string::npos) << nombre;
    double relu = 0;
    auto [fin, ec] = std::from_chars(nombre.data(), nombre.data() + nombre.size(), relu);
    EXPECT_EQ(ec, std::errc()) << nombre;
    // from_chars stops at the first character it cannot use, so reaching the end proves that the
    // whole text is the number.
    EXPECT_EQ(fin, nombre.data() + nombre.size()) << nombre;
    // Exact equality is intended: the text must carry enough digits to restore the same double,
    // not one close to it.
    EXPECT_EQ(relu, v) << nombre;
  }
}

// Infinities and NaN must throw wherever a real is written. The exception has to pass out of
// classeur() as well, both from a cell and from a column width, so that no workbook is returned.
TEST(Cellule, NombreNonFiniRefuse) {
  for (double v :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(core::xlsx::_cellule("A1", v, false), std::invalid_argument);
    EXPECT_THROW(core::xlsx::classeur({Feuille{.nom = "F", .lignes = {{v}}}}),
                 std::invalid_argument);
  }
  EXPECT_THROW(core::xlsx::classeur({Feuille{.nom = "F", .largeurs = {NAN}}}),
               std::invalid_argument);
}

// Compares whole sheet documents. An empty cell is left out but still takes its column, so the 5
// after Valeur{} lands in C1. An empty row keeps its element, so the rows below it keep their
// numbers.
TEST(Feuille, Document) {
  const std::string debut =
      std::string(DECLARATION) +
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  const std::string texte = R"( t="inlineStr"><is><t xml:space="preserve">)";
  struct Cas {
    std::string quoi;
    std::vector<Ligne> lignes;
    // Row indexes count from 0 while the r attributes count from 1: index 1 puts row 2 in bold. An
    // index past the last row, such as the 7 below, has no effect.
    std::set<size_t> gras;
    // One width per column from A on. A whole width is written without a decimal part, 70 and not
    // 70.0, unlike a real in a cell.
    std::vector<double> largeurs;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"aucune ligne", {}, {}, {}, debut + "<sheetData></sheetData></worksheet>"},
      {"texte, vide, nombre",
       {{"Nom", Valeur{}, 5}},
       {},
       {},
       debut + R"(<sheetData><row r="1"><c r="A1")" + texte + R"(Nom</t></is></c>)" +
           R"(<c r="C1" s="2"><v>5</v></c></row></sheetData></worksheet>)"},
      {"texte vide sauté, ligne vide gardée",
       {{std::string(), "x"}, {}, {0}},
       {},
       {},
       debut + R"(<sheetData><row r="1"><c r="B1")" + texte + R"(x</t></is></c></row>)" +
           R"(<row r="2"></row><row r="3"><c r="A3" s="2"><v>0</v></c></row></sheetData></worksheet>)"},
      {"ligne en gras",
       {{"Titre"}, {"Total", 1500, 2.5, true}},
       {1, 7},
       {},
       debut + R"(<sheetData><row r="1"><c r="A1")" + texte + R"(Titre</t></is></c></row>)" +
           R"(<row r="2"><c r="A2" s="1")" + texte + R"(Total</t></is></c>)" +
           R"(<c r="B2" s="3"><v>1500</v></c><c r="C2" s="3"><v>2.5</v></c>)" +
           R"(<c r="D2" s="3"><v>1</v></c></row></sheetData></worksheet>)"},
      {"largeurs",
       {{1}},
       {},
       {70, 18.5},
       debut + R"(<cols><col min="1" max="1" width="70" customWidth="1"/>)" +
           R"(<col min="2" max="2" width="18.5" customWidth="1"/></cols>)" +
           R"(<sheetData><row r="1"><c r="A1" s="2"><v>1</v></c></row></sheetData></worksheet>)"},
      {"seulement des vides",
       {{Valeur{}, std::string()}},
       {0},
       {},
       debut + R"(<sheetData><row r="1"></row></sheetData></worksheet>)"},
  };
  // The final 0 asks for no frozen row, which leaves the sheetViews element out of these
  // documents.
  for (const Cas& c : cas)
    EXPECT_EQ(core::xlsx::_feuille(c.lignes, c.gras, c.largeurs, 0), c.attendu) << c.quoi;

  // The frozen pane comes first, before the column widths, below the rows it keeps in view.
  const auto vue = [](const std::string& n, const std::string& cellule) {
    return R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit=")" + n +
           R"(" topLeftCell=")" + cellule +
           R"(" activePane="bottomLeft" state="frozen"/><selection pane="bottomLeft"/>)"
           R"(</sheetView></sheetViews>)";
  };
  // Without a fourth argument one row is frozen, even on a sheet that has no rows.
  EXPECT_EQ(core::xlsx::_feuille({}, {}, {}),
            debut + vue("1", "A2") + "<sheetData></sheetData></worksheet>");
  // The frozen count is not limited to the rows present: 6 are frozen here though the sheet has a
  // single one.
  EXPECT_EQ(
      core::xlsx::_feuille({{1}}, {}, {9}, 6),
      debut + vue("6", "A7") + R"(<cols><col min="1" max="1" width="9" customWidth="1"/>)" +
          R"(</cols><sheetData><row r="1"><c r="A1" s="2"><v>1</v></c></row></sheetData></worksheet>)");

  // Sixty cells run from A to BH, since number 59 is 52 (BA) plus 7. The searched references
  // include their quotation marks, or "A1" would also be found inside "AA1".
  std::vector<Ligne> large(1);
  for (int j = 0; j < 60; ++j) large[0].push_back(j);
  std::string xml = core::xlsx::_feuille(large, {}, {});
  for (const char* ref : {"\"A1\"", "\"Z1\"", "\"AA1\"", "\"AZ1\"", "\"BA1\"", "\"BH1\""})
    EXPECT_NE(xml.find(ref), std::string::npos) << ref;
}

TEST(NomFeuille, NettoyageEtCollisions) {
  // Each case cleans its names in order with one shared set of taken names.
  struct Cas {
    std::vector<std::string> noms;
    std::vector<std::string> attendus;
  };
  // Longer than the 31 characters Excel allows for a sheet name, so it has to be cut.
  const std::string quarante(40, 'x');
  const std::string trente_et_un(31, 'y');
  const std::vector<Cas> cas = {
      {{"Bilan", "Bilan", "Bilan"}, {"Bilan", "Bilan 2", "Bilan 3"}},
      {{"Bilan", "BILAN", "bilan"}, {"Bilan", "BILAN 2", "bilan 3"}},
      {{"CNPS/CMU"}, {"CNPS CMU"}},
      {{"Note: frais"}, {"Note  frais"}},
      {{"a[b]c*d?e\\f"}, {"a b c d e f"}},
      {{quarante}, {std::string(31, 'x')}},
      {{"[]:*?/\\"}, {"Feuille"}},
      {{""}, {"Feuille"}},
      {{"   "}, {"Feuille"}},
      {{"", "/"}, {"Feuille", "Feuille 2"}},
      {{"  /Paie/  "}, {"Paie"}},
      {{trente_et_un, trente_et_un}, {trente_et_un, std::string(28, 'y') + " 2"}},
      {{"Etat", "Etat 2", "Etat"}, {"Etat", "Etat 2", "Etat 3"}},
      {{"État 301", "éTAT 301"}, {"État 301", "éTAT 301 2"}},
      {{"ÇÀÏÔŒŸ", "çàïôœÿ"}, {"ÇÀÏÔŒŸ", "çàïôœÿ 2"}},
      {{std::string(30, 'e') + "éèà"}, {std::string(30, 'e') + "é"}},
      {{"R&D <\"x\">"}, {"R&D <\"x\">"}},
  };
  for (const Cas& c : cas) {
    std::set<std::string> deja;
    for (size_t i = 0; i < c.noms.size(); ++i)
      EXPECT_EQ(core::xlsx::_nom_feuille(c.noms[i], deja), c.attendus[i]) << c.noms[i];
    // Each call adds exactly one entry to the set. A name that was not recorded would let a later
    // sheet take it again.
    EXPECT_EQ(deja.size(), c.noms.size());
  }

  // The set holds names in lower case, while the returned name keeps its own case. An entry put
  // there beforehand counts as taken only if it follows the same form.
  std::set<std::string> deja = {"cnps"};
  EXPECT_EQ(core::xlsx::_nom_feuille("CNPS", deja), "CNPS 2");
  EXPECT_EQ(deja, (std::set<std::string>{"cnps", "cnps 2"}));
  EXPECT_EQ(core::xlsx::_nom_feuille("DGI", deja), "DGI");
  EXPECT_TRUE(deja.count("dgi"));
}

// Pins down the parts of the package, their order and their exact XML for three sheets, the second
// one without rows.
TEST(Paquet, TroisFeuilles) {
  std::string octets =
      core::xlsx::classeur({Feuille{.nom = "CNPS", .lignes = {{"a"}}}, Feuille{.nom = "DGI"},
                            Feuille{.nom = "R&D \"x\" <y>", .lignes = {{1}}}});
  const std::vector<std::string> noms = {"[Content_Types].xml",
                                         "_rels/.rels",
                                         "xl/workbook.xml",
                                         "xl/_rels/workbook.xml.rels",
                                         "xl/styles.xml",
                                         "xl/worksheets/sheet1.xml",
                                         "xl/worksheets/sheet2.xml",
                                         "xl/worksheets/sheet3.xml"};
  std::vector<Entree> lues = entrees(octets);
  // A fatal check, because the lines below index the entries by position.
  ASSERT_EQ(lues.size(), noms.size());
  for (size_t i = 0; i < noms.size(); ++i) {
    EXPECT_EQ(lues[i].nom, noms[i]);
    EXPECT_EQ(lues[i].compression, ZIP_CM_DEFLATE) << noms[i];
    EXPECT_EQ(lues[i].contenu.substr(0, DECLARATION.size()), DECLARATION) << noms[i];
  }

  const std::string ns_rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // Each sheet needs its own Override. Without one it would fall under the Default for xml files,
  // whose generic type does not mark it as a worksheet.
  EXPECT_EQ(
      lues[0].contenu,
      std::string(DECLARATION) +
          R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
          R"(<Default Extension="xml" ContentType="application/xml"/>)"
          R"(<Override PartName="/xl/workbook.xml" ContentType=")" +
          ct + R"(sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType=")" + ct +
          R"(styles+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType=")" + ct +
          R"(worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType=")" + ct +
          R"(worksheet+xml"/><Override PartName="/xl/worksheets/sheet3.xml" ContentType=")" + ct +
          R"(worksheet+xml"/></Types>)");
  EXPECT_EQ(
      lues[1].contenu,
      std::string(DECLARATION) +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type=")" +
          ns_rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  // Inside an attribute the quotation mark has to be escaped too, hence &quot; here while a cell
  // text keeps its quotes as they are. Each r:id must match a relationship in the next part.
  EXPECT_EQ(
      lues[2].contenu,
      std::string(DECLARATION) +
          R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" +
          ns_rel +
          R"("><bookViews><workbookView/></bookViews><sheets><sheet name="CNPS" sheetId="1" r:id="rId1"/>)"
          R"(<sheet name="DGI" sheetId="2" r:id="rId2"/>)"
          R"(<sheet name="R&amp;D &quot;x&quot; &lt;y&gt;" sheetId="3" r:id="rId3"/>)"
          R"(</sheets></workbook>)");
  // Sheet n uses rIdn and the styles take the next number, so with three sheets they get rId4.
  // Targets are relative to the xl directory.
  EXPECT_EQ(
      lues[3].contenu,
      std::string(DECLARATION) +
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type=")" +
          ns_rel + R"(/worksheet" Target="worksheets/sheet1.xml"/>)" +
          R"(<Relationship Id="rId2" Type=")" + ns_rel +
          R"(/worksheet" Target="worksheets/sheet2.xml"/>)" + R"(<Relationship Id="rId3" Type=")" +
          ns_rel + R"(/worksheet" Target="worksheets/sheet3.xml"/>)" +
          R"(<Relationship Id="rId4" Type=")" + ns_rel +
          R"(/styles" Target="styles.xml"/></Relationships>)");
  // The order of the six xf entries gives the style numbers used by _cellule: text, bold text,
  // number, bold number, date, bold date. Format 3 is the built-in "#,##0"; the date needs a
  // format of its own, and 164 is the first number open to custom ones.
  for (
      const char* morceau :
      {R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)",
       R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)",
       R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)",
       R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)",
       R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)",
       R"(<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="3" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="3" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1" applyNumberFormat="1"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1" applyNumberFormat="1"/></cellXfs>)",
       R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"})
    EXPECT_NE(lues[4].contenu.find(morceau), std::string::npos) << morceau;
  // The fourth argument is left out on both sides, so this also verifies that Feuille and _feuille
  // freeze the same number of rows by default.
  EXPECT_EQ(lues[6].contenu, core::xlsx::_feuille({}, {}, {}));
  EXPECT_EQ(lues[7].contenu, core::xlsx::_feuille({{1}}, {}, {}));
}

TEST_F(Classeur, LuParUnTableur) {
  // The colon and the slash of the name each become a space, hence the two spaces in "Paie
  // janvier 2026". The last text has 8 bytes, which takes in the closing NUL of the literal; it is
  // dropped along with \v and the inner NUL.
  Feuille paie{.nom = "Paie: janvier/2026",
               .lignes = {{"Matricule", "Nom", "Brut"},
                          {"M001", "Kouassi & Fils <SA>", 250000},
                          {"M002", Valeur{}, 0.75},
                          {},
                          {true, false, std::string(), 9.200000000000001, -12, 0},
                          {"Total", 250000.5},
                          {std::string("a\vb\0c\td", 8)}},
               .gras = {0, 5},
               .largeurs = {12, 30.5}};
  // The copy keeps the name, so the second sheet must come out with " 2" at its end.
  Feuille seconde = paie;
  seconde.lignes = {{"Côte d'Ivoire"}};
  seconde.gras = {};
  seconde.largeurs = {};
  Feuille troisieme{.nom = "R&D \"x\" <y>", .lignes = {{1e21}}};

  json lu = lire(core::xlsx::classeur({paie, seconde, troisieme}));
  ASSERT_FALSE(lu.is_null());

  // Describes one cell with the fields the Python reader reports, where gras is the bold flag and
  // format the number format.
  auto cellule = [](const char* ref, const char* type, json valeur, bool gras, const char* format) {
    return json{
        {"ref", ref}, {"type", type}, {"valeur", valeur}, {"gras", gras}, {"format", format}};
  };
  const char* general = "General";
  const char* milliers = "#,##0";
  // Cells are listed in reading order without the empty ones, so the references jump from A3 to C3
  // and, past the empty fourth row, from C3 to A5. Booleans come back as the integers 1 and 0.
  json attendu = {
      {"feuilles",
       {{{"nom", "Paie  janvier 2026"},
         {"largeurs", {{"A", 12.0}, {"B", 30.5}}},
         {"cellules",
          {cellule("A1", "str", "Matricule", true, general),
           cellule("B1", "str", "Nom", true, general), cellule("C1", "str", "Brut", true, general),
           cellule("A2", "str", "M001", false, general),
           cellule("B2", "str", "Kouassi & Fils <SA>", false, general),
           cellule("C2", "int", 250000, false, milliers),
           cellule("A3", "str", "M002", false, general),
           cellule("C3", "float", 0.75, false, milliers), cellule("A5", "int", 1, false, milliers),
           cellule("B5", "int", 0, false, milliers),
           cellule("D5", "float", 9.200000000000001, false, milliers),
           cellule("E5", "int", -12, false, milliers), cellule("F5", "int", 0, false, milliers),
           cellule("A6", "str", "Total", true, general),
           cellule("B6", "float", 250000.5, true, milliers),
           cellule("A7", "str", "abc\td", false, general)}}},
        {{"nom", "Paie  janvier 2026 2"},
         {"largeurs", json::object()},
         {"cellules", {cellule("A1", "str", "Côte d'Ivoire", false, general)}}},
        {{"nom", "R&D \"x\" <y>"},
         {"largeurs", json::object()},
         {"cellules", {cellule("A1", "float", 1e21, false, milliers)}}}}}};
  for (size_t i = 0; i < attendu["feuilles"].size(); ++i) {
    // lu is not const, so an index past the end would make the JSON array grow with nulls instead
    // of failing.
    ASSERT_LT(i, lu["feuilles"].size());
    const json& f = lu["feuilles"][i];
    const json& a = attendu["feuilles"][i];
    // Fields are compared one at a time. The reader also reports others, such as the frozen cell,
    // which the expected value does not hold, so comparing whole sheets would fail.
    EXPECT_EQ(f["nom"], a["nom"]);
    EXPECT_EQ(f["largeurs"], a["largeurs"]) << f["largeurs"].dump();
    ASSERT_EQ(f["cellules"].size(), a["cellules"].size()) << f["cellules"].dump();
    for (size_t j = 0; j < a["cellules"].size(); ++j)
      EXPECT_EQ(f["cellules"][j], a["cellules"][j]) << f["cellules"][j].dump();
  }
  // The loop covers only the expected sheets; this catches an extra one.
  EXPECT_EQ(lu["feuilles"].size(), 3u);
}

// Dates read back as dates in their column (a spreadsheet sorts and filters them), in bold too,
// and the header rows stay in view: the first by default, as many as asked, none for 0.
TEST_F(Classeur, DatesEtEnTeteFige) {
  // No figees is given, so the default of one frozen row applies and the pane starts at A2.
  Feuille journal{.nom = "Journal",
                  .lignes = {{"Date", "Libellé"},
                             {core::utils::Date{2026, 11, 30}, "Vente"},
                             {core::xlsx::date_ou_texte("2024-02-29"), "Bissextile"},
                             {core::xlsx::date_ou_texte("2026-13-01"), "Illisible"},
                             {core::utils::Date{2026, 12, 31}, "Total"}},
                  .gras = {0, 4}};
  // Three rows stay in view, the empty one included, so the pane starts at A4.
  Feuille declaration{.nom = "DISA", .lignes = {{"Titre"}, {}, {"N°"}, {1}}, .figees = 3};
  Feuille libre{.nom = "Libre", .lignes = {{"x"}}, .figees = 0};
  const json lu = lire(core::xlsx::classeur({journal, declaration, libre}));
  ASSERT_FALSE(lu.is_null());
  ASSERT_EQ(lu["feuilles"].size(), 3u);
  // Cells are looked up by reference, which does not depend on how many cells come before them.
  std::map<std::string, json> cellules;
  for (const auto& c : lu["feuilles"][0]["cellules"]) cellules[c["ref"]] = c;
  const std::vector<std::tuple<std::string, std::string, json, bool>> cas = {
      {"A2", "datetime", "2026-11-30", false},
      {"A3", "datetime", "2024-02-29", false},
      {"A4", "str", "2026-13-01", false},
      {"A5", "datetime", "2026-12-31", true},
  };
  for (const auto& [ref, type, valeur, gras] : cas) {
    // operator[] on a map would insert a null for a missing reference, so its presence is checked
    // first.
    ASSERT_TRUE(cellules.count(ref)) << ref;
    EXPECT_EQ(cellules[ref]["type"], type) << ref;
    EXPECT_EQ(cellules[ref]["valeur"], valeur) << ref;
    EXPECT_EQ(cellules[ref]["gras"], gras) << ref;
    if (type == "datetime") {
      EXPECT_EQ(cellules[ref]["format"], "dd/mm/yyyy") << ref;
    }
  }
  EXPECT_EQ(lu["feuilles"][0]["fige"], "A2");
  EXPECT_EQ(lu["feuilles"][1]["fige"], "A4");
  EXPECT_TRUE(lu["feuilles"][2]["fige"].is_null());

  // The streaming writer freezes the same way.
  std::string octets;
  // The callback receives the archive piece by piece and appends it to octets, which has to stay
  // alive as long as the writer may still call it.
  core::xlsx::ClasseurFlux flux([&](std::string_view morceau) { octets += morceau; });
  // The arguments are the name, the column widths and the number of frozen rows; 2 of them put the
  // start of the pane at A3.
  flux.ouvrir_feuille("Grand livre", {}, 2);
  flux.ligne({"Date"}, true);
  flux.ligne({core::utils::Date{2026, 1, 15}});
  flux.fermer();
  const json en_flux = lire(octets);
  ASSERT_FALSE(en_flux.is_null());
  // Each row has a single cell, so index 1 in the lines below is A2, the date.
  EXPECT_EQ(en_flux["feuilles"][0]["fige"], "A3");
  EXPECT_EQ(en_flux["feuilles"][0]["cellules"][1]["valeur"], "2026-01-15");
  EXPECT_EQ(en_flux["feuilles"][0]["cellules"][1]["type"], "datetime");
}

// Covers a large sheet: 10000 rows of 30 filled cells, 300000 in all, with one column in three
// holding reals.
TEST_F(Classeur, GrandeFeuille) {
  Feuille f{.nom = "DISA"};
  f.gras = {0};
  for (int i = 0; i < 10000; ++i) {
    Ligne ligne{"Salarié " + std::to_string(i)};
    for (int j = 1; j < 30; ++j) {
      if (j % 3 == 0)
        ligne.push_back(i * 0.5 + j);
      else
        ligne.push_back(static_cast<int64_t>(i) * j);
    }
    f.lignes.push_back(std::move(ligne));
  }
  std::string octets = core::xlsx::classeur({f});
  std::string xml = entree(octets, "xl/worksheets/sheet1.xml");
  // The archive has to be smaller than a third of the XML of its sheet, which fails if the rows
  // are stored without compression.
  EXPECT_LT(octets.size(), xml.size() / 3);
  // Column 29 is AD and the last row has i = 9999, so the last cell holds 9999 * 29 = 289971.
  EXPECT_NE(xml.find(R"(<c r="AD10000" s="2"><v>289971</v></c></row></sheetData>)"),
            std::string::npos);

  // In this mode the reader returns the row count, the cell count and the last value of each
  // sheet, instead of a description of every cell.
  json lu = lire(octets, true);
  ASSERT_FALSE(lu.is_null());
  EXPECT_EQ(lu, json::parse(R"({"feuilles": [{"nom": "DISA", "lignes": 10000,
                                "cellules": 300000, "derniere": 289971}]})"));
}

// The streaming writer: a spreadsheet reads the same workbook as classeur() makes of the same
// sheet; every entry is deflated, and the bytes leave in pieces of bounded size while the rows
// come, not all at the end.
TEST_F(Classeur, EnFlux) {
  Feuille f{.nom = "Grand livre 411"};
  f.largeurs = {12, 40, 16};
  f.lignes.push_back({"Date", "Libellé & co", "Débit"});
  f.gras = {0};
  for (int i = 0; i < 20000; ++i)
    f.lignes.push_back({"01/02/2026", "Facture <" + std::to_string(i) + ">",
                        static_cast<int64_t>(i) * 1000, Valeur{}, 2.5});
  f.lignes.push_back({Valeur{}, "TOTAUX", int64_t{12497500000}});
  f.gras.insert(f.lignes.size() - 1);

  std::string octets;
  // Records the largest piece, since a sum of sizes could not tell a steady flow from a single
  // block at the end.
  size_t plus_grand_morceau = 0;
  core::xlsx::ClasseurFlux flux([&](std::string_view morceau) {
    octets += morceau;
    plus_grand_morceau = std::max(plus_grand_morceau, morceau.size());
  });
  flux.ouvrir_feuille(f.nom, f.largeurs);
  // The streaming writer takes the bold flag with each row, so the set of row indexes is turned
  // into one flag per call.
  for (size_t i = 0; i < f.lignes.size(); ++i) flux.ligne(f.lignes[i], f.gras.count(i) > 0);
  // Taken before fermer, which still sends the remaining rows and the end of the archive.
  const size_t avant_la_fin = octets.size();
  flux.fermer();

  const std::string attendu = core::xlsx::classeur({f});
  const std::string feuille = entree(attendu, "xl/worksheets/sheet1.xml");
  EXPECT_LT(octets.size(), feuille.size() / 5);
  EXPECT_GT(avant_la_fin, octets.size() / 2);  // sent as the rows came
  EXPECT_LT(plus_grand_morceau, 70u * 1024);
  const auto lues = entrees(octets);
  const auto faites = entrees(attendu);
  ASSERT_EQ(lues.size(), faites.size());
  for (size_t i = 0; i < lues.size(); ++i) {
    // The entries are compared once inflated. The archives themselves may differ in headers or in
    // how the data was cut for compression, which a reader does not see.
    EXPECT_EQ(lues[i].nom, faites[i].nom);
    EXPECT_EQ(lues[i].compression, ZIP_CM_DEFLATE) << lues[i].nom;
    EXPECT_EQ(lues[i].contenu, faites[i].contenu) << lues[i].nom;
  }
  const json lu = lire(octets, true);
  ASSERT_FALSE(lu.is_null());
  EXPECT_EQ(lu, lire(attendu, true));
  // One header, 20000 entries and one total make 20002 rows.
  EXPECT_EQ(lu["feuilles"][0]["lignes"], 20002);
  // Once the workbook is closed, a further row is an error in the caller and must throw, since the
  // archive has already been completed.
  EXPECT_THROW(flux.ligne({"après"}), std::logic_error);
}

// A sheet of one row and a sheet that spans many deflate blocks both read back whole.
TEST_F(Classeur, EnFluxPetiteEtGrandeFeuille) {
  // A sheet opened and closed without any row must also be readable, hence the 0.
  for (const int rangs : {0, 1, 60000}) {
    std::string octets;
    core::xlsx::ClasseurFlux flux([&](std::string_view morceau) { octets += morceau; });
    flux.ouvrir_feuille("Feuille");
    // 7919 shares no factor with 1000, so the texts go through all 1000 values before they repeat.
    // The product stays near 475 million, well within an int.
    for (int i = 0; i < rangs; ++i)
      flux.ligne({"texte " + std::to_string(i * 7919 % 1000), static_cast<int64_t>(i)});
    flux.fermer();
    const json lu = lire(octets, true);
    ASSERT_FALSE(lu.is_null()) << rangs;
    EXPECT_EQ(lu["feuilles"][0]["lignes"], rangs) << lu.dump();
    // The last cell holds the row index, so it equals rangs - 1; a sheet without rows has no last
    // cell to compare.
    if (rangs > 0) {
      EXPECT_EQ(lu["feuilles"][0]["derniere"], rangs - 1) << lu.dump();
    }
  }
}
}  // namespace
