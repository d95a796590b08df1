/*
 * Turns rows of typed cells into the bytes of a ZIP package of XML documents that spreadsheets
 * open as a workbook. Two paths share the same XML builders: classeur() builds every document in
 * memory and hands the list to _archive(), which zips it with libzip, while ClasseurFlux writes
 * the ZIP records itself and sends compressed pieces to a callback as rows arrive. Sheet numbers,
 * relationship ids and style indices are repeated across the documents and must agree. The
 * streaming writer must be called in the order ouvrir_feuille(), ligne() as often as needed,
 * fermer(), and it keeps its byte offset, checksum and sizes between calls.
 */
#include "core/xlsx.hpp"

#include "core/utils.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

namespace core::xlsx {

namespace {

constexpr std::string_view DECLARATION =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// The serial day number of 1970-01-01 in spreadsheets, which count 1900-01-01 as day 1 and
// hold a 29 February 1900 that never was: the count is right from 1900-03-01 (day 61) on.
constexpr int64_t SERIE_EPOQUE = 25569;
// 1900-03-01 lies 25508 days before 1970-01-01, and 25569 - 25508 = 61. Earlier dates fall on the
// side of the day that never was, so _ajouter_cellule() writes them as text.
constexpr int64_t PREMIER_JOUR_EXACT = 61;
constexpr std::string_view NS_PRINCIPAL =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view NS_TYPES =
    "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view NS_PAQUET =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view NS_RELATIONS =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view TYPE_MIME_FEUILLE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

constexpr size_t LONGUEUR_NOM = 31;
// Leaves room for a space and a two-digit counter within the limit above: 28 + 1 + 2 = 31.
constexpr size_t LONGUEUR_AVANT_COMPTEUR = 28;

// Byte length of the character starting at `i`: a lead byte and its continuation bytes. An
// invalid byte counts as one character, so text is never cut inside a valid sequence.
size_t _longueur_caractere(std::string_view s, size_t i) {
  // A UTF-8 character takes at most 4 bytes, and its continuation bytes have 10 as their top two
  // bits. For "é" (C3 A9), A9 & C0 is 80, so the length is 2.
  size_t n = 1;
  while (i + n < s.size() && n < 4 && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The first `n` characters of `s`.
std::string_view _debut(std::string_view s, size_t n) {
  size_t i = 0;
  // Steps by whole characters, so the cut falls between two of them; a text shorter than `n`
  // characters comes back entire.
  for (size_t compte = 0; i < s.size() && compte < n; ++compte) i += _longueur_caractere(s, i);
  return s.substr(0, i);
}

// The parameter is unsigned because a plain char may be signed, and the bytes of accented letters
// would then be negative and pass for control characters. XML 1.0 does not allow the characters
// matched here, even escaped.
bool _controle_retire(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// `c` escaped for XML: &, < and > always, the double quote too inside an attribute.
void _echapper(std::string& out, char c, bool attribut) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += attribut ? "&quot;" : "\"";
      break;
    default:
      out += c;
  }
}

// Text content: control characters (tab, line feed and carriage return excepted) removed,
// then &, < and > escaped.
void _ajouter_texte(std::string& out, std::string_view texte) {
  size_t debut = 0;  // the ordinary characters from here on are copied in one piece
  for (size_t i = 0; i < texte.size(); ++i) {
    const auto c = static_cast<unsigned char>(texte[i]);
    // Ordinary bytes are only passed over here and copied later as a run. For "a<b", the stop at 1
    // copies "a" and adds "&lt;", `debut` becomes 2, and the append after the loop adds "b".
    if (c >= 0x20 && c != '&' && c != '<' && c != '>') continue;
    out.append(texte, debut, i - debut);
    // Tab, line feed and carriage return also stop the run, but _echapper() puts them back
    // unchanged; a removed character is dropped because `debut` moves past it.
    if (!_controle_retire(c)) _echapper(out, texte[i], false);
    debut = i + 1;
  }
  out.append(texte, debut);
}

std::string _attribut(std::string_view texte) {
  std::string out;
  for (char c : texte) _echapper(out, c, true);
  return out;
}

// Shortest decimal form that reads back as the same double ("12", "12.5", "1e+21").
std::string _decimal(double v) {
  // to_chars would write "inf" or "nan" here, which is no number in a cell or a column width.
  if (!std::isfinite(v)) throw std::invalid_argument("xlsx : nombre non fini");
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room and its error code is not read.
  char tampon[32];
  auto fin = std::to_chars(tampon, tampon + sizeof tampon, v).ptr;
  return std::string(tampon, fin);
}

// A real number always shows a point or an exponent: 5.0, 0.75, 9.200000000000001.
std::string _reel(double v) {
  std::string s = _decimal(v);
  // to_chars gives "5" for 5.0, which becomes "5.0"; "1e+21" has its exponent and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The cells are appended to the sheet being written: a sheet of a million cells is built
// without a string of its own for each. Styles of cellXfs: 1 bold text, 2 number, 3 bold
// number, 4 date, 5 bold date (0, the default, for plain text).
void _ajouter_nombre(std::string& out, std::string_view ref, std::string_view nombre,
                     std::string_view style) {
  // The reference, the style and the number go in without escaping, so callers must pass text that
  // holds no markup.
  out += "<c r=\"";
  out += ref;
  out += "\" s=\"";
  out += style;
  out += "\"><v>";
  out += nombre;
  out += "</v></c>";
}

void _ajouter_chaine(std::string& out, std::string_view ref, std::string_view texte, bool gras) {
  out += "<c r=\"";
  out += ref;
  // A plain text leaves out the style attribute and so takes style 0. Without
  // xml:space="preserve", a reader may drop leading and trailing spaces.
  out += gras ? R"(" s="1" t="inlineStr"><is><t xml:space="preserve">)"
              : R"(" t="inlineStr"><is><t xml:space="preserve">)";
  _ajouter_texte(out, texte);
  out += "</t></is></c>";
}

std::string _types(size_t nb_feuilles) {
  std::string out(DECLARATION);
  out += "<Types xmlns=\"";
  out += NS_TYPES;
  out +=
      R"("><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
  // The default for "xml" is too general for a worksheet, so each sheet needs its own override.
  // The numbering from 1 must match the entry names given in classeur() and ouvrir_feuille().
  for (size_t n = 1; n <= nb_feuilles; ++n) {
    out +=
        "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(n) + ".xml\" ContentType=\"";
    out += TYPE_MIME_FEUILLE;
    out += "\"/>";
  }
  out += "</Types>";
  return out;
}

std::string _relations_paquet() {
  std::string out(DECLARATION);
  // This is where a reader starts: it follows this relationship to find the workbook, and the
  // target is relative to the root of the package.
  out += "<Relationships xmlns=\"";
  out += NS_PAQUET;
  out += "\"><Relationship Id=\"rId1\" Type=\"";
  out += NS_RELATIONS;
  out += "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  return out;
}

std::string _relation(size_t id, std::string_view type, std::string_view cible) {
  // `type` is the last segment of a relationship type and is joined to the namespace with a slash.
  // `cible` is relative to xl/, the folder of the workbook document.
  std::string out = "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"";
  out += NS_RELATIONS;
  out += '/';
  out += type;
  out += "\" Target=\"";
  out += cible;
  out += "\"/>";
  return out;
}

std::string _relations_classeur(size_t nb_feuilles) {
  std::string out(DECLARATION);
  out += "<Relationships xmlns=\"";
  out += NS_PAQUET;
  out += "\">";
  // Sheets take ids 1 to `nb_feuilles` and the styles the next one: with 3 sheets, rId1 to rId3
  // and then rId4. _classeur_xml() refers to sheets by these same ids, so the two must change
  // together.
  for (size_t n = 1; n <= nb_feuilles; ++n)
    out += _relation(n, "worksheet", "worksheets/sheet" + std::to_string(n) + ".xml");
  out += _relation(nb_feuilles + 1, "styles", "styles.xml");
  out += "</Relationships>";
  return out;
}

std::string _classeur_xml(const std::vector<std::string>& noms) {
  std::string out(DECLARATION);
  out += "<workbook xmlns=\"";
  out += NS_PRINCIPAL;
  out += "\" xmlns:r=\"";
  out += NS_RELATIONS;
  out += "\"><bookViews><workbookView/></bookViews><sheets>";
  // The names must already be cleaned and unique, since they are only escaped here. Sheet `i` gets
  // both sheetId and rId `i` + 1.
  for (size_t i = 0; i < noms.size(); ++i) {
    std::string n = std::to_string(i + 1);
    out +=
        "<sheet name=\"" + _attribut(noms[i]) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
  }
  out += "</sheets></workbook>";
  return out;
}

std::string _styles() {
  std::string out(DECLARATION);
  out += "<styleSheet xmlns=\"";
  out += NS_PRINCIPAL;
  out += "\">\n";
  // A cell's style is the position of an xf in cellXfs, so inserting or moving one changes the
  // look of existing cells. The count attributes are written by hand and must follow the lists.
  // Format 164 is the first id open to custom formats, and the first two fills are reserved by
  // spreadsheets, hence the gray one that no style uses.
  out +=
      R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts>)"
      "\n"
      R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font>)"
      R"(<font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
      "\n"
      R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
      R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
      "\n"
      R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
      "\n"
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
      "\n"
      R"(<cellXfs count="6"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
      R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
      R"(<xf numFmtId="3" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="3" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
      R"(<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1" applyNumberFormat="1"/>)"
      R"(</cellXfs>)"
      "\n"
      R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
      "\n"
      "</styleSheet>";
  return out;
}

[[noreturn]] void _echec_zip(const char* etape, zip_error_t* erreur) {
  // The message is copied into the exception before unwinding runs the guards that release the
  // error and the archive it comes from.
  throw std::runtime_error(std::string("xlsx : ") + etape + " : " + zip_error_strerror(erreur));
}

// The ZIP archive of `entrees` (name, content) in that order, every entry deflated, built in
// memory.
std::string _archive(const std::vector<std::pair<std::string, std::string>>& entrees) {
  zip_error_t erreur;
  zip_error_init(&erreur);
  // Declared first so that it is released last, after the buffer and the archive.
  std::unique_ptr<zip_error_t, decltype(&zip_error_fini)> garde_erreur(&erreur, zip_error_fini);

  // An empty buffer source that libzip writes into and enlarges, so the package never touches a
  // disk.
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> tampon(
      zip_source_buffer_create(nullptr, 0, 0, &erreur), zip_source_free);
  if (!tampon) _echec_zip("création du tampon", &erreur);
  // If anything below throws, zip_discard drops the archive without writing it, and then our own
  // reference to the buffer is released.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open_from_source(tampon.get(), ZIP_TRUNCATE, &erreur), zip_discard);
  if (!archive) _echec_zip("ouverture de l'archive", &erreur);
  zip_source_keep(tampon.get());  // the archive took a reference; ours must outlive zip_close()

  for (const auto& [nom, contenu] : entrees) {
    // The 0 tells libzip not to take over the memory, and it reads the data only in zip_close().
    // `entrees` must therefore stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive.get(), contenu.data(), contenu.size(), 0);
    if (!source) _echec_zip("entrée", zip_get_error(archive.get()));
    // On success the archive owns the source; on failure it is still ours and has to be freed
    // here.
    zip_int64_t index = zip_file_add(archive.get(), nom.c_str(), source, 0);
    if (index < 0) {
      zip_source_free(source);
      _echec_zip("entrée", zip_get_error(archive.get()));
    }
    // The fastest deflate level: three times quicker than the default on a big sheet, for a
    // package about a third larger.
    if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 1) < 0)
      _echec_zip("compression", zip_get_error(archive.get()));
  }
  if (zip_close(archive.get()) < 0) _echec_zip("écriture", zip_get_error(archive.get()));
  // A successful zip_close() has already freed the archive, so the guard must let go of it. After
  // a failed one the archive still exists, which lets its error be read and the guard discard it.
  archive.release();

  if (zip_source_open(tampon.get()) < 0) _echec_zip("relecture", zip_source_error(tampon.get()));
  std::string octets;
  // Seeking to the end gives the size, and a second seek goes back to read it in one piece. A
  // failed step or a short read leaves `octets` empty, which the test below takes as failure.
  if (zip_source_seek(tampon.get(), 0, SEEK_END) == 0) {
    zip_int64_t taille = zip_source_tell(tampon.get());
    if (taille > 0 && zip_source_seek(tampon.get(), 0, SEEK_SET) == 0) {
      octets.resize(static_cast<size_t>(taille));
      zip_int64_t lus = zip_source_read(tampon.get(), octets.data(), octets.size());
      if (lus != taille) octets.clear();
    }
  }
  zip_source_close(tampon.get());
  if (octets.empty()) _echec_zip("relecture", zip_source_error(tampon.get()));
  return octets;
}

}  // namespace

std::string colonne(size_t n) {
  std::string lettres;
  // There is no zero digit in column letters, hence the 1 taken off at each turn. For n = 27, m is
  // 28: 27 % 26 = 1 gives "B", then m = 27 / 26 = 1 gives "A", so "AB".
  for (size_t m = n + 1; m > 0; m = (m - 1) / 26)
    lettres.insert(lettres.begin(), static_cast<char>('A' + (m - 1) % 26));
  return lettres;
}

std::string _nom_feuille(std::string_view nom, std::set<std::string>& deja) {
  std::string propre(nom);
  // Going byte by byte cannot damage an accented letter, because the bytes of a multibyte UTF-8
  // character are all above the ASCII range. This comes before the trimming, so "[Paie]" ends as
  // "Paie" without spaces around it.
  for (char& c : propre)
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = ' ';
  size_t debut = propre.find_first_not_of(' ');
  if (debut == std::string::npos) {
    propre.clear();
  } else {
    propre = propre.substr(debut, propre.find_last_not_of(' ') + 1 - debut);
  }
  propre = _debut(propre, LONGUEUR_NOM);
  if (propre.empty()) propre = "Feuille";

  std::string resultat = propre;
  // Spreadsheets treat names that differ only in case as the same, hence the lower-case keys. Each
  // try starts again from `propre`, giving "Bilan 3" and not "Bilan 2 3".
  for (int compteur = 2; deja.count(core::utils::minuscules(resultat)); ++compteur)
    resultat =
        std::string(_debut(propre, LONGUEUR_AVANT_COMPTEUR)) + ' ' + std::to_string(compteur);
  deja.insert(core::utils::minuscules(resultat));
  return resultat;
}

namespace {

void _ajouter_entier(std::string& out, std::string_view ref, int64_t n, std::string_view style) {
  // Enough for the longest int64_t, 20 characters with its sign.
  char tampon[24];
  const auto fin = std::to_chars(tampon, tampon + sizeof tampon, n).ptr;
  _ajouter_nombre(out, ref, std::string_view(tampon, static_cast<size_t>(fin - tampon)), style);
}

void _ajouter_cellule(std::string& out, std::string_view ref, const Valeur& valeur, bool gras) {
  const std::string_view nombre = gras ? "3" : "2";
  // An empty value matches none of the branches and an empty text is skipped, so neither adds a
  // cell.
  if (const auto* texte = std::get_if<std::string>(&valeur)) {
    if (!texte->empty()) _ajouter_chaine(out, ref, *texte, gras);
  } else if (const auto* entier = std::get_if<int64_t>(&valeur)) {
    _ajouter_entier(out, ref, *entier, nombre);
  } else if (const auto* reel = std::get_if<double>(&valeur)) {
    _ajouter_nombre(out, ref, _reel(*reel), nombre);
  } else if (const auto* booleen = std::get_if<bool>(&valeur)) {
    _ajouter_nombre(out, ref, *booleen ? "1" : "0", nombre);
  } else if (const auto* date = std::get_if<core::utils::Date>(&valeur)) {
    const int64_t serie = core::utils::jours_depuis_epoque(*date) + SERIE_EPOQUE;
    // 2026-03-31 is day 20543 from 1970, so 20543 + 25569 = 46112 is written. 1900-02-28 would
    // give 60, which a spreadsheet shows as 29 February, so it takes the text branch.
    if (serie >= PREMIER_JOUR_EXACT)
      _ajouter_entier(out, ref, serie, gras ? "5" : "4");
    else
      _ajouter_chaine(out, ref, core::utils::fmt_date(core::utils::iso(*date)), gras);
  }
}

}  // namespace

Valeur date_ou_texte(std::string_view iso) {
  // The text is copied when it is not a date, so the cell does not depend on the caller's buffer.
  if (const auto d = core::utils::lire_date(iso)) return *d;
  return std::string(iso);
}

std::string _cellule(std::string_view ref, const Valeur& valeur, bool gras) {
  std::string out;
  _ajouter_cellule(out, ref, valeur, gras);
  return out;
}

namespace {

// The opening of a worksheet document, up to <sheetData>: the pane frozen below the `figees`
// top rows, the column widths when given.
std::string _debut_feuille(const std::vector<double>& largeurs, size_t figees) {
  std::string out(DECLARATION);
  out += "<worksheet xmlns=\"";
  out += NS_PRINCIPAL;
  out += "\">";
  // For one frozen row, ySplit is 1 and the scrolling part starts at A2.
  if (figees > 0) {
    const std::string n = std::to_string(figees);
    out += "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"" + n +
           "\" topLeftCell=\"A" + std::to_string(figees + 1) +
           "\" activePane=\"bottomLeft\" state=\"frozen\"/>"
           "<selection pane=\"bottomLeft\"/></sheetView></sheetViews>";
  }
  // The format wants sheetViews, cols and sheetData in this order, and a cols element may not be
  // empty. A width that is not finite throws in _decimal().
  if (!largeurs.empty()) {
    out += "<cols>";
    for (size_t i = 0; i < largeurs.size(); ++i) {
      std::string n = std::to_string(i + 1);
      out += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + _decimal(largeurs[i]) +
             "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  out += "<sheetData>";
  return out;
}

constexpr std::string_view FIN_FEUILLE = "</sheetData></worksheet>";

// The row element of row `i` (0-based).
void _ajouter_ligne(std::string& out, size_t i, const Ligne& ligne, bool gras) {
  char tampon[24];
  const auto fin = std::to_chars(tampon, tampon + sizeof tampon, i + 1).ptr;
  const std::string_view numero(tampon, static_cast<size_t>(fin - tampon));
  out += "<row r=\"";
  out += numero;
  out += "\">";
  std::string ref;
  // `j` advances over empty values too, so the cells after a gap keep their column: in row 5, a
  // text, an empty value and a text give A5 and C5.
  for (size_t j = 0; j < ligne.size(); ++j) {
    ref = colonne(j);
    ref += numero;
    _ajouter_cellule(out, ref, ligne[j], gras);
  }
  out += "</row>";
}

}  // namespace

std::string _feuille(const std::vector<Ligne>& lignes, const std::set<size_t>& gras,
                     const std::vector<double>& largeurs, size_t figees) {
  std::string out = _debut_feuille(largeurs, figees);
  // Indices in `gras` beyond the last row have no effect.
  for (size_t i = 0; i < lignes.size(); ++i) _ajouter_ligne(out, i, lignes[i], gras.count(i) > 0);
  out += FIN_FEUILLE;
  return out;
}

std::string classeur(const std::vector<Feuille>& feuilles) {
  std::set<std::string> deja;
  std::vector<std::string> noms;
  // The names are settled before any document is built, as workbook.xml comes ahead of the sheets.
  // They share `deja`, so a repeated name gets a counter in input order.
  for (const Feuille& f : feuilles) noms.push_back(_nom_feuille(f.nom, deja));

  std::vector<std::pair<std::string, std::string>> entrees;
  entrees.emplace_back("[Content_Types].xml", _types(feuilles.size()));
  entrees.emplace_back("_rels/.rels", _relations_paquet());
  entrees.emplace_back("xl/workbook.xml", _classeur_xml(noms));
  entrees.emplace_back("xl/_rels/workbook.xml.rels", _relations_classeur(feuilles.size()));
  entrees.emplace_back("xl/styles.xml", _styles());
  for (size_t i = 0; i < feuilles.size(); ++i)
    entrees.emplace_back(
        "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
        _feuille(feuilles[i].lignes, feuilles[i].gras, feuilles[i].largeurs, feuilles[i].figees));
  return _archive(entrees);
}

}  // namespace core::xlsx

namespace core::xlsx {

// ---- Streaming writer ----

namespace {

uint32_t _crc32(uint32_t crc, std::string_view octets) {
  // zlib's checksum reads several bytes at a time; a sheet can weigh tens of MB.
  while (!octets.empty()) {
    // zlib takes the length as a uInt, which can be narrower than size_t, so the data goes in
    // pieces of at most 1 GiB. Each result is the starting value of the next call, which also lets
    // vider() continue a checksum across calls.
    const auto n = static_cast<uInt>(std::min<size_t>(octets.size(), 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(octets.data()), n));
    octets.remove_prefix(n);
  }
  return crc;
}

void _mot(std::string& out, uint16_t v) {
  // ZIP numbers are stored low byte first, and shifting gives that on every machine: 0x1234
  // becomes 34 12.
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void _double_mot(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below. Being
// fixed, it keeps the clock out of the bytes.
constexpr uint16_t DATE_DOS = (0 << 9) | (1 << 5) | 1;  // 1 January 1980
constexpr uint16_t DESCRIPTEUR_APRES = 0x0008;          // sizes and checksum after the data
constexpr uint16_t DEFLATE = 8;
// Serves both as the size of the compressor's output buffer and as the amount of sheet text that
// makes ligne() call vider().
constexpr size_t TAILLE_TAMPON = 64 * 1024;
// The fastest level: on a ledger's sheet it gives about a tenth of the size for a fraction of
// the time the stronger levels take, and the sheet is sent while the ledger is read.
constexpr int NIVEAU = 1;

uint32_t _taille_32(size_t n, const char* quoi) {
  // The size fields have 32 bits; a larger value throws here instead of being cut by the cast.
  if (n > 0xFFFFFFFFu)
    throw std::runtime_error(std::string("xlsx : ") + quoi + " de plus de 4 Gio");
  return static_cast<uint32_t>(n);
}

}  // namespace

// A raw deflate stream (no zlib header: the archive's entry has its own checksum).
struct ClasseurFlux::Compresseur {
  // The zeroed structure leaves the allocator fields null, which makes zlib use its own allocation
  // functions.
  z_stream z{};
  std::string sortie = std::string(TAILLE_TAMPON, '\0');
  Compresseur() {
    if (deflateInit2(&z, NIVEAU, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("xlsx : compression indisponible");
  }
  ~Compresseur() { deflateEnd(&z); }
  // zlib's internal state is tied to the address of its z_stream, and a copy would end the same
  // stream twice.
  Compresseur(const Compresseur&) = delete;
  Compresseur& operator=(const Compresseur&) = delete;
  // Compresses `entree` (all of it; `fin` ends the stream), each piece of output to `f`.
  template <class F>
  void comprimer(std::string_view entree, bool fin, F&& f) {
    // zlib declares its input pointer as non-const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entree.data()));
    z.avail_in = static_cast<uInt>(entree.size());
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(sortie.data());
      z.avail_out = static_cast<uInt>(sortie.size());
      const int rc = deflate(&z, fin ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("xlsx : échec de la compression");
      f(std::string_view(sortie.data(), sortie.size() - z.avail_out));
      // When finishing, output can still be pending after the input is used up, so the loop runs
      // to Z_STREAM_END. Otherwise it stops once the input is consumed and the buffer was not
      // filled, because a full buffer may mean more is waiting. That extra turn may find nothing
      // to do and return Z_BUF_ERROR, which is harmless, so it is not treated as a failure.
      if (fin ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
  }
};

// Defined here, where Compresseur is a complete type; the header only declares it, and code
// including the header must still be able to destroy a ClasseurFlux.
void ClasseurFlux::LibererCompresseur::operator()(Compresseur* c) const { delete c; }

ClasseurFlux::ClasseurFlux(Ecrire ecrire) : ecrire_(std::move(ecrire)) {}

void ClasseurFlux::envoyer(std::string_view octets) {
  if (octets.empty()) return;
  // The check comes before the write, so nothing past the limit is sent. It also guarantees that
  // `decalage_` fits the 32-bit casts made elsewhere in this class.
  _taille_32(decalage_ + octets.size(), "classeur");
  ecrire_(octets);
  decalage_ += octets.size();
}

// A local header; an entry whose data is known gives its checksum and sizes here, otherwise
// they follow the data (flag 3).
void ClasseurFlux::entete_local(const Entree& e) {
  std::string h;
  // The order and width of these fields are fixed by the ZIP format. The 20 is version 2.0, needed
  // for deflate, and the last two lengths are those of the name and of an extra field that is not
  // used.
  _double_mot(h, 0x04034b50);
  _mot(h, 20);
  _mot(h, e.drapeaux);
  _mot(h, DEFLATE);
  _mot(h, 0);
  _mot(h, DATE_DOS);
  _double_mot(h, e.drapeaux ? 0 : e.crc);
  _double_mot(h, e.drapeaux ? 0 : e.comprimee);
  _double_mot(h, e.drapeaux ? 0 : e.taille);
  _mot(h, static_cast<uint16_t>(e.nom.size()));
  _mot(h, 0);
  h += e.nom;
  envoyer(h);
}

void ClasseurFlux::entree_entiere(std::string nom, std::string_view contenu) {
  std::string comprime;
  Compresseur c;
  // The header comes before the data and holds the compressed size, so the whole content is
  // compressed before anything is sent.
  c.comprimer(contenu, true, [&](std::string_view morceau) { comprime += morceau; });
  // The checksum and `taille` cover the uncompressed content. `decalage_` is read before the
  // header goes out, so it points at the header, as the directory requires.
  Entree e{std::move(nom),
           _crc32(0, contenu),
           _taille_32(contenu.size(), "entrée"),
           _taille_32(comprime.size(), "entrée"),
           0,
           static_cast<uint32_t>(decalage_)};
  entete_local(e);
  envoyer(comprime);
  entrees_.push_back(std::move(e));
}

void ClasseurFlux::ouvrir_feuille(std::string_view nom, const std::vector<double>& largeurs,
                                  size_t figees) {
  // Sheet 1 is the only one declared in the fixed entries, so a second opening is refused, even
  // after fermer().
  if (ouverte_ || ferme_) throw std::logic_error("xlsx : une seule feuille par classeur en flux");
  std::set<std::string> deja;
  entree_entiere("[Content_Types].xml", _types(1));
  entree_entiere("_rels/.rels", _relations_paquet());
  entree_entiere("xl/workbook.xml", _classeur_xml({_nom_feuille(nom, deja)}));
  entree_entiere("xl/_rels/workbook.xml.rels", _relations_classeur(1));
  entree_entiere("xl/styles.xml", _styles());
  // The checksum and sizes start at 0 and grow in vider(). This entry must stay the last of
  // `entrees_`, where vider() and fermer() look for it.
  entrees_.push_back(
      {"xl/worksheets/sheet1.xml", 0, 0, 0, DESCRIPTEUR_APRES, static_cast<uint32_t>(decalage_)});
  entete_local(entrees_.back());
  compresseur_.reset(new Compresseur());
  ouverte_ = true;
  // Nothing is compressed yet: the opening waits in the buffer and leaves with the first rows, or
  // in fermer() if there are few or none.
  tampon_ = _debut_feuille(largeurs, figees);
}

void ClasseurFlux::ligne(const Ligne& cellules, bool gras) {
  if (!ouverte_) throw std::logic_error("xlsx : aucune feuille ouverte");
  _ajouter_ligne(tampon_, rangs_++, cellules, gras);
  // Tested after a full row, so the buffer can exceed the threshold by the length of that row.
  if (tampon_.size() >= TAILLE_TAMPON) vider();
}

void ClasseurFlux::vider(bool fin) {
  Entree& feuille = entrees_.back();
  feuille.crc = _crc32(feuille.crc, tampon_);
  // The sum is made in size_t so that it cannot wrap around in 32 bits before _taille_32() checks
  // it.
  feuille.taille = _taille_32(size_t{feuille.taille} + tampon_.size(), "feuille");
  compresseur_->comprimer(tampon_, fin, [&](std::string_view morceau) {
    // One call can give several pieces or an empty one, as deflate holds data back. The compressed
    // size is therefore counted from what comes out.
    feuille.comprimee = _taille_32(size_t{feuille.comprimee} + morceau.size(), "feuille");
    envoyer(morceau);
  });
  tampon_.clear();
}

void ClasseurFlux::fermer() {
  if (!ouverte_) throw std::logic_error("xlsx : aucune feuille ouverte");
  // The closing tags must enter the buffer before vider(true), which ends the deflate stream;
  // nothing can be compressed after that.
  tampon_ += FIN_FEUILLE;
  vider(true);
  compresseur_.reset();
  ouverte_ = false;
  ferme_ = true;
  const Entree& feuille = entrees_.back();
  std::string d;
  // The descriptor gives what the local header left at 0, and it must directly follow the
  // compressed data. The compressed size comes before the uncompressed one, as in the headers.
  _double_mot(d, 0x08074b50);
  _double_mot(d, feuille.crc);
  _double_mot(d, feuille.comprimee);
  _double_mot(d, feuille.taille);
  envoyer(d);

  // Taken after the descriptor is sent, so it is the offset of the first directory record.
  const size_t debut_repertoire = decalage_;
  std::string r;
  for (const Entree& e : entrees_) {
    // One record per entry, repeating the local header with the final checksum and sizes. The
    // zeros after the name length are the extra field, comment, disk number and attributes, none
    // of them used; the last number is where the entry's local header starts.
    _double_mot(r, 0x02014b50);
    _mot(r, 20);
    _mot(r, 20);
    _mot(r, e.drapeaux);
    _mot(r, DEFLATE);
    _mot(r, 0);
    _mot(r, DATE_DOS);
    _double_mot(r, e.crc);
    _double_mot(r, e.comprimee);
    _double_mot(r, e.taille);
    _mot(r, static_cast<uint16_t>(e.nom.size()));
    _mot(r, 0);
    _mot(r, 0);
    _mot(r, 0);
    _mot(r, 0);
    _double_mot(r, 0);
    _double_mot(r, e.decalage);
    r += e.nom;
  }
  envoyer(r);
  std::string fin;
  // Readers look for this end record first, to find the directory by its size and offset. The
  // entry count appears twice, for this disk and for the whole archive, which are the same here;
  // the final 0 is the length of an absent comment.
  _double_mot(fin, 0x06054b50);
  _mot(fin, 0);
  _mot(fin, 0);
  _mot(fin, static_cast<uint16_t>(entrees_.size()));
  _mot(fin, static_cast<uint16_t>(entrees_.size()));
  _double_mot(fin, static_cast<uint32_t>(r.size()));
  _double_mot(fin, static_cast<uint32_t>(debut_repertoire));
  _mot(fin, 0);
  envoyer(fin);
}

}  // namespace core::xlsx
