// Excel workbook writer: turns sheet descriptions into the bytes of an .xlsx file.
//
// The package is written directly (SpreadsheetML, transitional namespaces), with inline
// strings, one bold font, the built-in thousands format #,##0 for every number and the format
// dd/mm/yyyy for every date (a real date: a spreadsheet sorts and filters it). The header rows
// of every sheet stay in view (a frozen pane, the first row unless told otherwise). Nothing
// here knows about payroll; the declarations build their sheets and hand them to classeur().
//
//   core::xlsx::Feuille f{.nom = "CNPS", .lignes = {{"Salariés", 12}, {}, {"Total", 1250000}}};
//   f.gras = {0};
//   f.largeurs = {40, 18};
//   std::string octets = core::xlsx::classeur({f});
//
// Package entries, each compressed with deflate, in this order: [Content_Types].xml,
// _rels/.rels, xl/workbook.xml, xl/_rels/workbook.xml.rels, xl/styles.xml, then
// xl/worksheets/sheet1.xml, sheet2.xml, ... one per sheet in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils.hpp"

namespace core::xlsx {

// One cell: empty, a whole number, a real number, a boolean, a text or a date. The empty text
// is empty too. `Valeur{}` is empty; 5 is whole, 5.0 real, true boolean, "x" text,
// core::utils::Date{2026, 3, 31} a date.
using Valeur = std::variant<std::monostate, int64_t, double, bool, std::string, core::utils::Date>;

// The cell of a stored date: a date for a real day "AAAA-MM-JJ", the text itself otherwise
// (empty stays empty).
Valeur date_ou_texte(std::string_view iso);

// One row, from column A on. Rows may have different lengths; an empty row is kept.
using Ligne = std::vector<Valeur>;

// The description of one sheet.
struct Feuille {
  std::string nom{};               // before cleaning, see _nom_feuille()
  std::vector<Ligne> lignes{};     // top to bottom
  std::set<size_t> gras{};         // indices of the bold rows, 0 = first row
  std::vector<double> largeurs{};  // widths in characters of columns A, B, C...
  size_t figees = 1;               // top rows that stay in view when scrolling (0: none)
};

// The bytes of the workbook holding `feuilles` in order. Throws std::invalid_argument for a
// real number that is not finite (no spreadsheet can read it back), std::runtime_error when
// the archive cannot be written.
std::string classeur(const std::vector<Feuille>& feuilles);

// A workbook of one sheet written as its rows come, for a sheet too big to hold in memory:
// every byte goes to `ecrire`, in order, as soon as about 64 KiB of rows are ready. The
// package holds the same entries as classeur() with one sheet, each deflated (level 1, the
// fastest: a ledger's sheet shrinks about ten times); the sheet is compressed piece by piece
// as its rows come, and its checksum and sizes follow its data. Memory stays within a few
// hundred KiB whatever the number of rows. At most 4 GiB (std::runtime_error beyond).
//
//   core::xlsx::ClasseurFlux c([&](std::string_view o) { sortie.write(o.data(), o.size()); });
//   c.ouvrir_feuille("Grand livre", {12, 40});
//   c.ligne({"Date", "Libellé"}, true);  // as many rows as needed
//   c.fermer();
class ClasseurFlux {
 public:
  using Ecrire = std::function<void(std::string_view)>;
  explicit ClasseurFlux(Ecrire ecrire);

  // Writes the package's fixed entries and opens the sheet `nom` (cleaned as _nom_feuille
  // does) with the widths of columns A, B, C... and its `figees` top rows frozen. Once per
  // workbook.
  void ouvrir_feuille(std::string_view nom, const std::vector<double>& largeurs = {},
                      size_t figees = 1);
  // The next row, bold or not; cells as in Feuille::lignes.
  void ligne(const Ligne& cellules, bool gras = false);
  // Ends the sheet and writes the archive's directory. Nothing may be written after it.
  void fermer();

 private:
  struct Entree {
    std::string nom;
    uint32_t crc = 0;
    uint32_t taille = 0;     // before compression
    uint32_t comprimee = 0;  // in the archive
    uint16_t drapeaux = 0;
    uint32_t decalage = 0;
  };
  struct Compresseur;  // the deflate stream of the sheet
  struct LibererCompresseur {
    void operator()(Compresseur* c) const;
  };
  void envoyer(std::string_view octets);
  void entete_local(const Entree& e);
  void entree_entiere(std::string nom, std::string_view contenu);
  void vider(bool fin = false);

  Ecrire ecrire_;
  std::unique_ptr<Compresseur, LibererCompresseur> compresseur_;
  std::vector<Entree> entrees_;
  std::string tampon_;
  size_t decalage_ = 0;
  size_t rangs_ = 0;
  bool ouverte_ = false;
  bool ferme_ = false;
};

// Column letters of the 0-based column index: 0 -> A, 25 -> Z, 26 -> AA, 701 -> ZZ, 702 -> AAA.
std::string colonne(size_t n);

// The cleaned, unique name of a sheet. [ ] : * ? / and \ become spaces, leading and trailing
// spaces go, the first 31 characters are kept, and an empty result is "Feuille". While its
// lower-case form is in `deja`, the name becomes the first 28 characters of the cleaned name,
// a space and a counter from 2 up ("Bilan", "Bilan 2", "Bilan 3"). The lower-case form of the
// result is added to `deja`. Characters are counted as Unicode code points, and lower case is
// Unicode's.
std::string _nom_feuille(std::string_view nom, std::set<std::string>& deja);

// The worksheet document: the frozen pane below the `figees` top rows (none for 0), column
// widths when given, then one row element per row (also for an empty row) holding one cell per
// non-empty value.
std::string _feuille(const std::vector<Ligne>& lignes, const std::set<size_t>& gras,
                     const std::vector<double>& largeurs, size_t figees = 1);

// One cell element at reference `ref` ("B7"), or the empty text for an empty value. Numbers
// (a boolean is 1 or 0) take style 2, or 3 in a bold row; texts are inline strings, style 1 in
// a bold row, with the control characters other than tab, line feed and carriage return removed.
// A date is its serial day number (1 is 1900-01-01, as spreadsheets count) in style 4, or 5 in a
// bold row; a date before 1900-03-01, which spreadsheets cannot show, is written as the text
// DD/MM/YYYY.
std::string _cellule(std::string_view ref, const Valeur& valeur, bool gras);

}  // namespace core::xlsx
