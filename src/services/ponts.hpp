// Bridges to the sibling products installed on the same machine: the invoicing product
// RaduVovezur, the workshop product QARO Dudared and the HR product QARO RH.
//
// Their files are found without asking the user, opened strictly read-only (a "file:" URI
// with mode=ro, immutable when the sibling keeps no journal beside it) and never written. A missing sibling is normal: it is a SourceAbsente, shown
// as information. Invoices, credit notes and daily takings become draft entries of the sales
// journal "VE", each recognised by its piece so that nothing is imported twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "services/rirudu.hpp"

namespace services::ponts {

using core::SourceAbsente;

// ---- Finding and opening the sources ----

// The path with a leading "~" replaced by the user's home folder.
std::string etendre(std::string_view chemin);
// True when the path is not blank and, "~" expanded, names an existing regular file.
bool presente(std::string_view chemin);

// (has data, modification time when it has data, -rank): the higher wins.
std::tuple<int, int64_t, int> _poids(const std::string& chemin, std::string_view table, int rang);
// The most plausible existing candidate, or "" when none exists.
std::string detecter(const std::vector<std::string>& candidats, std::string_view table);

std::vector<std::string> CANDIDATS_RADUVOVEZUR();
std::vector<std::string> CANDIDATS_ATELIER();
// QARO_DB_PATH, then QARO_DATA_DIR/qaro.db, then the fixed locations.
std::vector<std::string> _candidats_atelier();
std::string detecter_raduvovezur();
std::string detecter_atelier();

// The "file:" URI that opens `chemin` read-only (the path percent-encoded). A database in WAL
// mode without its "-wal" beside it (the sibling is closed: its whole content is in the file)
// is opened as immutable, so that nothing is created beside it. With its "-wal" there, the
// sibling is at work and its journal must be read: SQLite may then create a "-shm" the
// sibling would have made (said on the bridges page). A database in the classic journal mode
// is opened read-only as it is: nothing is created, and the sibling's locks are kept.
std::string uri_lecture(const std::string& chemin);

// The one message for a typed path that is not a readable database of that sibling, whatever
// the reason (missing, not a regular file, not SQLite, without the sibling's table): it tells
// nothing else about the files of the machine.
std::string message_source_illisible(std::string_view produit);
// Nothing when `chemin` is blank or a readable database holding `table`; otherwise the
// validation error message_source_illisible(produit).
void verifier_source(std::string_view chemin, std::string_view table, std::string_view produit);
// A read-only connection. SourceAbsente(path) when the path is blank or names no regular
// file; "Base illisible ({path}) : {error}" when it cannot be opened.
core::db::Connexion _ouvrir(std::string_view chemin);
// Every row; a database error becomes "Base source illisible : {error}", or
// "Base {source} illisible : {error}" when the source is named.
std::vector<core::db::Rangee> _lire(core::db::Connexion& con, std::string_view sql,
                                    const core::db::Params& params = {},
                                    std::string_view source = {});
// Column names of `table`; empty when the table does not exist or the query fails.
std::set<std::string> _colonnes(core::db::Connexion& con, std::string_view table);
// True when the source holds a table of that name.
bool _table_existe(core::db::Connexion& con, std::string_view table);

// ---- Reading values of a source row ----

// The text without surrounding blanks.
std::string nettoyer(std::string_view s);
// Text of a column: "" for null, numbers written plainly.
std::string texte(const core::db::Rangee& r, std::string_view col);
// Whole francs, halves to the even neighbour. Null gives `defaut` when set; text, a null
// without default, or a value out of range is "Base source illisible : ...".
int64_t montant_source(const core::db::Rangee& r, std::string_view col,
                       std::optional<int64_t> defaut = std::nullopt);
// Half to even, for a finite value that fits (else "Base source illisible : ...").
int64_t arrondi_pair(double v);
// "18", "18.5": the rate in its shortest decimal form.
std::string taux_texte(double taux);

// ---- Invoicing bridge ----

extern const std::set<std::string, std::less<>> NATURES_RIRUDUBLES;

struct DocumentQf {
  std::string numero;
  std::string date_document;
  std::string client_nom;
  std::string client_tel;
  std::string objet;
  double total_ht = 0;
  std::string document;
  std::string piece;
  std::string nature;
  bool importe = false;
  std::string reference_dgi;
  bool certifiee = false;
  bool dans_exercice = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DocumentQf, numero, date_document, client_nom, client_tel, objet,
                                   total_ht, document, piece, nature, importe, reference_dgi,
                                   certifiee, dans_exercice)

std::map<std::string, std::string> _certifications(core::db::Connexion& source);
std::string _nature(const core::db::Rangee& r, bool a_colonne);
std::set<std::string> _pieces_importees(core::db::Connexion& con, std::string_view prefixe);
int64_t _tiers_client(core::db::Connexion& con, std::string_view nom, std::string_view tel);

// Invoices and credit notes, most recent first. Rows without a real date are skipped.
std::vector<DocumentQf> documents_raduvovezur(core::db::Connexion& con, std::string_view chemin,
                                              const rirudu::Exercice& ex);
int64_t importer_raduvovezur(core::db::Connexion& con, const rirudu::Exercice& ex,
                             std::string_view chemin, const std::vector<std::string>& numeros,
                             bool avec_tva, double taux, bool certifiees_seulement = false);

// ---- Workshop bridge ----

extern const std::map<std::string, std::string, std::less<>> COMPTE_MOYEN;
// "AT-20260315" for the day "2026-03-15": what every piece of that day's takings begins with.
std::string piece_jour(std::string_view jour);
std::string _compte_moyen(std::string_view methode);

struct RecetteAt {
  std::string jour;
  std::string methode;
  int64_t nb = 0;
  int64_t total = 0;
  std::string piece;
  std::string compte;
  bool importe = false;
  bool dans_exercice = false;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(RecetteAt, jour, methode, nb, total, piece, compte, importe,
                                   dans_exercice)

// Payments grouped per day and method, most recent day first. Payments without a date are
// left out.
std::vector<RecetteAt> recettes_atelier(core::db::Connexion& con, std::string_view chemin,
                                        const rirudu::Exercice& ex);
int64_t importer_atelier(core::db::Connexion& con, const rirudu::Exercice& ex,
                         std::string_view chemin, const std::vector<std::string>& pieces,
                         bool avec_tva, double taux);

// ---- Demonstration databases ----

// Writes raduvovezur.db (invoices of `annee`) into `dossier`, replacing it.
std::filesystem::path ecrire_demo_raduvovezur(const std::filesystem::path& dossier, int annee);
// Writes qaro.db (workshop payments and certified invoices of `annee`) into `dossier`.
std::filesystem::path ecrire_demo_atelier(const std::filesystem::path& dossier, int annee);

// Writes qaro_rh.db (employees, children, absences, overtime, lay-offs, a termination and the
// public holidays of `annee`) into `dossier`.
std::filesystem::path ecrire_demo_rh(const std::filesystem::path& dossier, int annee);

}  // namespace services::ponts
