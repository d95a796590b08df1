// The FNE register.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/fne.hpp"
#include "services/ponts.hpp"

namespace services::fne {

namespace p = services::ponts;

// Builds the register of certified documents for one fiscal year by setting the certifications of
// two source databases against the entries of the accounting database. `registre` drives it: each
// reader opens its source, keeps one certification per document and returns lines that already
// carry the piece number to look for. Those lines then get their state from the map of the year's
// pieces, are sorted, and are summed into the totals. The state must be set before the totals,
// which leave out lines outside the year. A source that cannot be read adds a message while the
// other is still used.
void to_json(nlohmann::json& j, const LigneRegistre& l) {
  j = {{"source", l.source},
       {"document", l.document},
       {"nature", l.nature},
       {"date", l.date},
       {"tiers", l.tiers},
       {"montant", l.montant},
       {"reference_dgi", l.reference_dgi},
       {"piece", l.piece},
       {"etat", l.etat},
       {"etat_lisible", etat_lisible(l.etat)},
       {"ecriture_id", l.ecriture_id ? nlohmann::json(*l.ecriture_id) : nlohmann::json()}};
}

void to_json(nlohmann::json& j, const Registre& r) {
  j = {{"lignes", r.lignes},
       {"sans_numero", r.sans_numero},
       {"erreurs", r.erreurs},
       {"totaux", r.totaux}};
}

core::db::Connexion _ouvrir(std::string_view chemin) { return p::_ouvrir(chemin); }

namespace {

// Runs one query of the source; a failure is the source's own "illisible" message.
std::vector<core::db::Rangee> lire(core::db::Connexion& src, const std::string& sql,
                                   std::string_view nom) {
  return p::_lire(src, sql, {}, nom);
}

// Looked up among the source's tables; a file that is not a database says so.
bool table(core::db::Connexion& src, std::string_view nom_table, std::string_view nom) {
  return !p::_lire(src, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                   {nom_table}, nom)
              .empty();
}

int64_t montant(const core::db::Rangee& r, std::string_view col, std::string_view nom) {
  try {
    return p::montant_source(r, col, 0);
  } catch (const core::ErreurValidation& e) {
    // The bridges' detail ("valeur non numérique ...", "montant hors limites"), under the
    // source's own name.
    std::string_view detail = e.what();
    // Keeps what follows the first " : ", so "A : B" is reported as "Base RaduVovezur illisible :
    // B"; a message without that separator is kept whole. The view points into the exception's own
    // text, so it must be used inside this handler.
    if (const auto deux_points = detail.find(" : "); deux_points != std::string_view::npos)
      detail.remove_prefix(deux_points + 3);
    throw core::ErreurValidation(fmt::format("Base {} illisible : {}", nom, detail));
  }
}

}  // namespace

std::vector<LigneRegistre> certifications_raduvovezur(std::string_view chemin) {
  auto src = _ouvrir(chemin);
  // A source without the certification table counts as having no certifications, not as an error.
  if (!table(src, "certifications_fne", "RaduVovezur")) return {};
  // The column is optional in the source: the query names it only when it exists, since SQLite
  // rejects a statement that names an unknown column.
  const bool a_doc = p::_colonnes(src, "devis").contains("document");
  const auto rangs =
      lire(src,
           std::string("SELECT c.id AS cid, c.reference AS reference, d.numero AS numero, "
                       "d.date_document AS date_document, d.client_nom AS client_nom, "
                       "d.total_ht AS total_ht") +
               (a_doc ? ", d.document AS document" : "") +
               " FROM certifications_fne c JOIN devis d ON d.id = c.devis_id "
               "WHERE c.mode = 'production' ORDER BY c.id DESC",
           "RaduVovezur");
  src.fermer();
  std::vector<LigneRegistre> lignes;
  // Rows come by decreasing certification id, so the first one met for a number is the newest:
  // with ids 7 and 3 on the same number, 7 is kept. Changing the ORDER BY would change which
  // reference is shown.
  std::set<std::string> vus;
  for (const auto& r : rangs) {
    const auto numero = p::texte(r, "numero");
    if (!vus.insert(numero).second) continue;  // an older certification of the same document
    LigneRegistre l;
    l.source = "RaduVovezur";
    l.document = numero;
    l.nature = p::_nature(r, a_doc);
    if (l.nature.empty()) l.nature = "facture";
    // Cuts a timestamp down to its "AAAA-MM-JJ" part, the form compared with the fiscal year's
    // bounds. An empty text stays empty and ends up as "hors_exercice".
    l.date = p::texte(r, "date_document").substr(0, 10);
    l.tiers = p::texte(r, "client_nom");
    l.montant = montant(r, "total_ht", "RaduVovezur");
    l.reference_dgi = p::texte(r, "reference");
    // Must equal the piece of the accounting entry character for character: `_etat_comptable`
    // looks this source up by exact key.
    l.piece = "QF-" + numero;
    lignes.push_back(std::move(l));
  }
  return lignes;
}

std::vector<LigneRegistre> certifications_atelier(std::string_view chemin) {
  auto src = _ouvrir(chemin);
  if (!table(src, "fne_certifications", "Dudared")) return {};
  // Without a client table the third party is left empty. With one, the LEFT JOIN keeps invoices
  // that have no client, and the coalesce calls stop a missing first or last name from turning the
  // whole name null.
  const bool a_clients = table(src, "clients", "Dudared");
  const auto rangs = lire(
      src,
      std::string("SELECT f.id AS fid, f.reference_dgi AS reference_dgi, i.id AS iid, "
                  "i.reference AS reference, i.total_amount AS total_amount, "
                  "i.created_at AS created_at") +
          (a_clients ? ", trim(coalesce(cl.nom, '') || ' ' || coalesce(cl.prenom, '')) AS tiers"
                     : ", '' AS tiers") +
          " FROM fne_certifications f JOIN invoices i ON i.id = f.invoice_id" +
          (a_clients ? " LEFT JOIN clients cl ON cl.id = i.client_id" : "") +
          " WHERE f.statut = 'ok' AND f.mode = 'production' AND f.reference_dgi IS NOT NULL "
          "ORDER BY f.id DESC",
      "Dudared");
  src.fermer();
  std::vector<LigneRegistre> lignes;
  std::set<std::string> vus;
  for (const auto& r : rangs) {
    // Duplicates are recognised by the invoice's id, not by its printed reference; the descending
    // order again keeps the newest certification.
    if (!vus.insert(p::texte(r, "iid")).second) continue;
    LigneRegistre l;
    l.source = "Dudared";
    l.document = p::texte(r, "reference");
    l.nature = "facture";
    l.date = p::texte(r, "created_at").substr(0, 10);
    l.tiers = p::texte(r, "tiers");
    l.montant = montant(r, "total_amount", "Dudared");
    l.reference_dgi = p::texte(r, "reference_dgi");
    // Derived from the day alone, so invoices of the same day share it; `_etat_comptable` uses it
    // as a prefix, not as a full piece number.
    l.piece = p::piece_jour(l.date);
    lignes.push_back(std::move(l));
  }
  return lignes;
}

// Maps each piece of the year to its entry. Rows come by increasing id and `emplace` ignores a key
// already present, so a piece carried by several entries keeps the lowest id. The map has to stay
// ordered for the prefix search in `_etat_comptable`.
std::map<std::string, int64_t> _pieces_exercice(core::db::Connexion& con,
                                                const rirudu::Exercice& ex) {
  std::map<std::string, int64_t> pieces;
  con.parcourir(
      "SELECT piece, id FROM ecriture WHERE exercice_id = ? "
      "AND substr(piece, 1, 3) IN ('QF-', 'AT-') ORDER BY id",
      {ex.id},
      [&](const core::db::Curseur& c) { pieces.emplace(std::string(c.texte(0)), c.entier(1)); });
  return pieces;
}

std::pair<std::string, std::optional<int64_t>> _etat_comptable(
    const std::map<std::string, int64_t>& pieces, const rirudu::Exercice& ex,
    const LigneRegistre& ligne) {
  // Dates are compared as text, which follows calendar order for "AAAA-MM-JJ". Both bounds belong
  // to the year: a line dated on `date_fin` itself is still inside.
  if (ligne.date.empty() || ligne.date < ex.date_debut || ligne.date > ex.date_fin)
    return {"hors_exercice", std::nullopt};
  if (ligne.source == "Dudared") {
    // The day's pieces all begin with its prefix and sort together: the first entry of them.
    std::optional<int64_t> premier;
    // `lower_bound` lands on the first key not below the prefix, and the walk stops at the first
    // key that lacks it. Keys are ordered by piece, not by id, hence the minimum: "AT-X-1" with id
    // 9 and "AT-X-2" with id 4 give 4 for the prefix "AT-X".
    for (auto it = pieces.lower_bound(ligne.piece);
         it != pieces.end() && it->first.starts_with(ligne.piece); ++it)
      if (!premier || it->second < *premier) premier = it->second;
    if (premier) return {"journee_comptabilisee", premier};
  } else if (auto it = pieces.find(ligne.piece); it != pieces.end()) {
    return {"comptabilise", it->second};
  }
  return {"absent", std::nullopt};
}

// Lists the year's entries of journal "VE" whose FNE reference is null or empty, whatever their
// status. The amount is the sum of the entry's debits, and COALESCE makes it 0 for an entry
// without lines, so that it can be read as an integer.
std::vector<VenteSansNumero> ventes_sans_numero(core::db::Connexion& con,
                                                const rirudu::Exercice& ex) {
  std::vector<VenteSansNumero> ventes;
  for (const auto& r : con.lignes(
           "SELECT e.id, e.date, e.piece, e.libelle, e.statut, "
           "(SELECT COALESCE(SUM(debit), 0) FROM ligne l WHERE l.ecriture_id = e.id) AS montant "
           "FROM ecriture e WHERE e.exercice_id = ? AND e.journal_code = 'VE' "
           "AND (e.reference_fne IS NULL OR e.reference_fne = '') ORDER BY e.date DESC, e.id DESC",
           {ex.id})) {
    VenteSansNumero v;
    v.id = r["id"].get<int64_t>();
    v.date = p::texte(r, "date");
    v.piece = p::texte(r, "piece");
    v.libelle = p::texte(r, "libelle");
    v.statut = p::texte(r, "statut");
    v.montant = r["montant"].get<int64_t>();
    v.origine = v.piece.starts_with("AT-")   ? "Recettes Dudared (agrégées par jour)"
                : v.piece.starts_with("QF-") ? "RaduVovezur, document non certifié"
                                             : "Saisie manuelle";
    ventes.push_back(std::move(v));
  }
  return ventes;
}

Registre registre(core::db::Connexion& con, const rirudu::Exercice& ex, std::string_view chemin_qf,
                  std::string_view chemin_at) {
  Registre reg;
  const std::pair<std::string_view, std::vector<LigneRegistre> (*)(std::string_view)> sources[] = {
      {"RaduVovezur", certifications_raduvovezur}, {"Dudared", certifications_atelier}};
  // Paired with `sources` by index: both arrays must keep the same order.
  const std::string_view chemins[] = {chemin_qf, chemin_at};
  for (int i = 0; i < 2; ++i) {
    // An empty path means the source is not consulted, and no message is given.
    if (chemins[i].empty()) continue;
    try {
      // The reader returns its complete list before the first line is moved, so a source that
      // fails halfway adds a message but no partial lines.
      for (auto& l : sources[i].second(chemins[i])) reg.lignes.push_back(std::move(l));
    } catch (const core::SourceAbsente&) {
      // not installed: its certifications are simply absent
    } catch (const core::ErreurValidation& e) {
      reg.erreurs.push_back(fmt::format("{} : {}", sources[i].first, e.what()));
    }
  }
  const auto pieces = _pieces_exercice(con, ex);
  for (auto& l : reg.lignes) std::tie(l.etat, l.ecriture_id) = _etat_comptable(pieces, ex, l);
  // Newest date first, then highest reference. Being stable, the sort leaves full ties in reading
  // order, RaduVovezur before Dudared.
  std::stable_sort(reg.lignes.begin(), reg.lignes.end(), [](const auto& a, const auto& b) {
    return std::tie(a.date, a.reference_dgi) > std::tie(b.date, b.reference_dgi);
  });
  reg.sans_numero = ventes_sans_numero(con, ex);
  auto& t = reg.totaux;
  for (const auto& l : reg.lignes) {
    // Lines outside the year stay in the list but count in no total.
    if (l.etat == "hors_exercice") continue;
    ++t.certifiees;
    // A credit note is subtracted: an invoice of 1000 and an "avoir" of 300 give 700. Any other
    // nature counts as an invoice.
    if (l.nature == "avoir") {
      ++t.avoirs;
      t.montant -= l.montant;
    } else {
      ++t.factures;
      t.montant += l.montant;
    }
    if (l.etat == "absent") ++t.manquants;
    // Strictly above the threshold, so an amount equal to it costs nothing. Credit notes are
    // charged like invoices.
    if (l.montant > SEUIL_GRATUITE) t.cout_stickers += TARIF_STICKER;
  }
  t.sans_numero = static_cast<int64_t>(reg.sans_numero.size());
  for (const auto& v : reg.sans_numero) t.montant_sans_numero += v.montant;
  return reg;
}

// An unknown state comes back unchanged, so a new code shows up raw until it gets its wording
// here.
std::string etat_lisible(std::string_view etat) {
  if (etat == "comptabilise") return "comptabilisé";
  if (etat == "journee_comptabilisee") return "journée comptabilisée";
  if (etat == "absent") return "non comptabilisé";
  if (etat == "hors_exercice") return "hors exercice";
  return std::string(etat);
}

}  // namespace services::fne
