// The invoicing bridge: RaduVovezur invoices and credit notes into the sales journal.
#include <fmt/format.h>

#include "core/utils.hpp"
#include "services/ponts.hpp"

namespace services::ponts {

// Names are in lower case because _nature lowercases before the lookup. importer_raduvovezur
// treats whatever is in this set and is not "facture" as a credit note, so a new entry here also
// needs its own branch there.
const std::set<std::string, std::less<>> NATURES_RIRUDUBLES = {"facture", "avoir"};

namespace {

// The first `n` characters (code points) of a UTF-8 text.
std::string debut(std::string_view s, size_t n) {
  // Cutting decoded code points rather than bytes keeps an accented letter whole: "é" takes two
  // bytes but counts as one character.
  auto u = core::utils::decoder_utf8(s);
  if (u.size() > n) u.resize(n);
  return core::utils::encoder_utf8(u);
}

// The date of a source row, "AAAA-MM-JJ", or "" when it does not begin with a real date.
std::string date_de(const core::db::Rangee& r, std::string_view col) {
  // Keeps the day of a timestamp: "2025-01-12 09:30:00" gives "2025-01-12". An absent or null
  // column comes back from texte as "", on which substr(0, 10) is still valid.
  const auto t = texte(r, col).substr(0, 10);
  return core::utils::lire_date(t) ? t : "";
}

// Text comparison gives calendar order because the dates are zero-padded, year first. Both bounds
// belong to the year, and an empty day is outside it.
bool dans(const rirudu::Exercice& ex, std::string_view jour) {
  return !jour.empty() && jour >= ex.date_debut && jour <= ex.date_fin;
}

}  // namespace

// Maps a document number to the reference of its latest production certification. Certifications
// are optional: without the table the map is empty and documents simply count as uncertified.
std::map<std::string, std::string> _certifications(core::db::Connexion& source) {
  std::map<std::string, std::string> refs;
  if (!_table_existe(source, "certifications_fne")) return refs;
  try {
    for (const auto& r : source.lignes(
             "SELECT d.numero AS numero, c.reference AS reference FROM certifications_fne c "
             "JOIN devis d ON d.id = c.devis_id WHERE c.mode = 'production' ORDER BY c.id DESC")) {
      const auto num = texte(r, "numero");
      // Rows come newest first, so the first one seen for a number wins. In the demo, invoice 1
      // has references ending in 101 and then 111, and 111 is kept.
      if (!refs.contains(num)) refs[num] = texte(r, "reference");
    }
  } catch (const core::db::ErreurBase&) {
    // A query that fails, for instance on a missing column, is treated like a missing table, never
    // as a partial list.
    refs.clear();
  }
  return refs;
}

// A source without the `document` column holds invoices only. With the column, a null gives "",
// which is not in NATURES_RIRUDUBLES, so that row is skipped.
std::string _nature(const core::db::Rangee& r, bool a_colonne) {
  if (!a_colonne) return "facture";
  return core::utils::minuscules(nettoyer(texte(r, "document")));
}

// Collects the pieces already in the books, which is how both bridges recognise what was posted
// before. Comparing with substr takes the prefix literally and case-sensitively, where LIKE would
// treat "_" and "%" as wildcards.
std::set<std::string> _pieces_importees(core::db::Connexion& con, std::string_view prefixe) {
  std::set<std::string> pieces;
  con.parcourir("SELECT piece FROM ecriture WHERE substr(piece, 1, length(?1)) = ?1", {prefixe},
                [&](const core::db::Curseur& c) { pieces.insert(std::string(c.texte(0))); });
  return pieces;
}

int64_t _tiers_client(core::db::Connexion& con, std::string_view nom, std::string_view tel) {
  std::string n = nettoyer(nom);
  if (n.empty()) n = "Client divers";
  // NOCASE folds ASCII letters only: "PHARMACIE" finds "Pharmacie", but "É" and "é" remain
  // different. With several matches the lowest id is taken, and the phone number of an existing
  // third party is not updated.
  auto trouve = con.valeur("SELECT id FROM tiers WHERE nom = ? COLLATE NOCASE ORDER BY id", {n});
  if (!trouve.is_null()) return trouve.get<int64_t>();
  // With four clients the first code tried is C005. The width is a minimum, so the thousandth
  // becomes C1000.
  int64_t rang = con.valeur("SELECT COUNT(*) FROM tiers WHERE type = 'client'").get<int64_t>() + 1;
  std::string code = fmt::format("C{:03d}", rang);
  // A code already taken by hand moves to the next free number.
  while (!con.valeur("SELECT 1 FROM tiers WHERE code = ?", {code}).is_null())
    code = fmt::format("C{:03d}", ++rang);
  con.executer("INSERT INTO tiers (code, type, nom, telephone) VALUES (?, 'client', ?, ?)",
               {code, n, std::string(tel)});
  return con.dernier_id();
}

std::vector<DocumentQf> documents_raduvovezur(core::db::Connexion& con, std::string_view chemin,
                                              const rirudu::Exercice& ex) {
  auto source = _ouvrir(chemin);
  const auto importees = _pieces_importees(con, "QF-");
  const auto certifs = _certifications(source);
  // Naming an absent column would make the query fail, so `document` is selected only when the
  // table has it.
  const bool a_doc = _colonnes(source, "devis").contains("document");
  const auto rangs = _lire(source, std::string("SELECT id, numero, date_document, client_nom, "
                                               "client_tel, objet, total_ht") +
                                       (a_doc ? ", document" : "") +
                                       " FROM devis ORDER BY date_document DESC, id DESC");
  // The rows and certifications are already in memory, so the source need not stay open during the
  // loop.
  source.fermer();
  std::vector<DocumentQf> docs;
  for (const auto& r : rangs) {
    DocumentQf d;
    d.nature = _nature(r, a_doc);
    if (!NATURES_RIRUDUBLES.contains(d.nature)) continue;
    d.numero = texte(r, "numero");
    d.date_document = date_de(r, "date_document");
    if (d.numero.empty() || d.date_document.empty()) continue;  // no number or no date: unusable
    d.client_nom = texte(r, "client_nom");
    d.client_tel = texte(r, "client_tel");
    d.objet = texte(r, "objet");
    // Rounded by the same function as the import, so the listing shows the amount that would be
    // posted. A null or non-numeric total throws and stops the whole listing.
    d.total_ht = static_cast<double>(montant_source(r, "total_ht"));
    if (a_doc) d.document = texte(r, "document");
    d.piece = "QF-" + d.numero;
    d.importe = importees.contains(d.piece);
    if (auto it = certifs.find(d.numero); it != certifs.end()) d.reference_dgi = it->second;
    d.certifiee = !d.reference_dgi.empty();
    d.dans_exercice = dans(ex, d.date_document);
    docs.push_back(std::move(d));
  }
  return docs;
}

int64_t importer_raduvovezur(core::db::Connexion& con, const rirudu::Exercice& ex,
                             std::string_view chemin, const std::vector<std::string>& numeros,
                             bool avec_tva, double taux, bool certifiees_seulement) {
  auto source = _ouvrir(chemin);
  auto importees = _pieces_importees(con, "QF-");
  const auto certifs = _certifications(source);
  const auto cols = _colonnes(source, "devis");
  const bool a_doc = cols.contains("document");
  // Checked before anything is posted, because texte returns "" for an absent column and rows
  // would otherwise be skipped without a word. A missing table gives an empty set, and the error
  // then names "id".
  for (const char* c :
       {"id", "numero", "date_document", "client_nom", "client_tel", "objet", "total_ht"})
    if (!cols.contains(c))
      throw core::ErreurValidation(
          fmt::format("Base source illisible : colonne {} absente de la table devis", c));
  const std::string lib_tva = "TVA " + taux_texte(taux) + "%";
  int64_t n = 0;
  for (const auto& numero : numeros) {
    if (numero.empty()) continue;  // the listing never offers a row without number
    const auto rangs = _lire(source, "SELECT * FROM devis WHERE numero = ? LIMIT 1", {numero});
    if (rangs.empty() || importees.contains("QF-" + numero)) continue;
    const auto& r = rangs.front();
    const auto nature = _nature(r, a_doc);
    if (!NATURES_RIRUDUBLES.contains(nature)) continue;
    const auto date = date_de(r, "date_document");
    if (date.empty()) continue;
    std::string ref;
    if (auto it = certifs.find(numero); it != certifs.end()) ref = it->second;
    if (certifiees_seulement && ref.empty()) continue;
    const int64_t ht = montant_source(r, "total_ht");
    if (ht <= 0) continue;
    // Tax is rounded once and the total is built as ht + tva, so debit and credit always balance:
    // 120000 at 18 gives 21600 and a total of 141600.
    const int64_t tva =
        avec_tva ? core::utils::arrondir(static_cast<double>(ht) * taux / 100.0) : 0;
    const auto client = texte(r, "client_nom");
    // Comes after the skips above, so a document that is left out does not create a third party.
    const int64_t tiers = _tiers_client(con, client, texte(r, "client_tel"));
    std::string objet = debut(texte(r, "objet"), 80);
    if (nettoyer(objet).empty()) objet = "Prestation";
    // Must use the same fallback name as _tiers_client, so that the entry label and the third
    // party agree.
    const std::string nom = nettoyer(client).empty() ? "Client divers" : nettoyer(client);
    std::vector<rirudu::LigneSaisie> lignes;
    std::string libelle;
    if (nature == "facture") {
      libelle = fmt::format("Facture {} — {}", numero, nom);
      lignes.push_back({"411", ht + tva, 0, "Facture TTC", tiers});
      lignes.push_back({"706", 0, ht, objet, std::nullopt});
      if (tva > 0) lignes.push_back({"4432", 0, tva, lib_tva, std::nullopt});
    } else {
      // The source amount is positive, so the reversal comes from swapping sides: 20000 at 18
      // debits 706 by 20000 and 4432 by 3600, and credits 411 by 23600.
      libelle = fmt::format("Avoir {} — {}", numero, nom);
      lignes.push_back({"706", ht, 0, objet, std::nullopt});
      if (tva > 0) lignes.push_back({"4432", tva, 0, lib_tva, std::nullopt});
      lignes.push_back({"411", 0, ht + tva, "Avoir TTC", tiers});
    }
    if (!ref.empty()) libelle += " — FNE " + ref;
    // The piece "QF-" + number is the key that _pieces_importees looks up on the next run;
    // changing its form would let posted documents be posted again.
    rirudu::creer_ecriture(con, ex, "VE", date, "QF-" + numero, libelle, lignes, std::nullopt, ref);
    importees.insert("QF-" + numero);  // the same number ticked twice is posted once
    ++n;
  }
  return n;
}

}  // namespace services::ponts
