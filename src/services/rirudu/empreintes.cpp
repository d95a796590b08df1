// Validation and the chain of fingerprints of the validated entries.
//
// The canonical text of an entry is one line per field, "name<TAB>value", then one line per
// entry line, "ligne<TAB>account<TAB>third party<TAB>label<TAB>debit<TAB>credit", in line order;
// backslashes, tabs and line ends inside a value are written \\, \t, \n and \r, so that no
// value can pass for another field.
#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/chiffrement.hpp"
#include "core/schema_pieces.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace services::rirudu {

namespace {

namespace u = core::utils;

constexpr std::string_view CLE_DEBUT = "chaine_debut";

void _echapper(std::string& sortie, std::string_view valeur) {
  for (char c : valeur) {
    switch (c) {
      case '\\':
        sortie += "\\\\";
        break;
      case '\t':
        sortie += "\\t";
        break;
      case '\n':
        sortie += "\\n";
        break;
      case '\r':
        sortie += "\\r";
        break;
      default:
        sortie += c;
    }
  }
}

void _champ(std::string& sortie, std::string_view nom, std::string_view valeur) {
  sortie += nom;
  sortie += '\t';
  _echapper(sortie, valeur);
  sortie += '\n';
}

// The header of the canonical text; the columns are those of _ENTETE.
void _entete(std::string& sortie, const core::db::Curseur& c, int premiere) {
  _champ(sortie, "ecriture", std::to_string(c.entier(premiere)));
  _champ(sortie, "exercice", std::to_string(c.entier(premiere + 1)));
  _champ(sortie, "journal", c.texte(premiere + 2));
  _champ(sortie, "date", c.texte(premiere + 3));
  _champ(sortie, "piece", c.texte(premiere + 4));
  _champ(sortie, "libelle", c.texte(premiere + 5));
}

// One entry line; the columns are those of _LIGNE.
void _ligne(std::string& sortie, const core::db::Curseur& c, int premiere) {
  sortie += "ligne\t";
  _echapper(sortie, c.texte(premiere));
  sortie += '\t';
  if (!c.nul(premiere + 1)) sortie += std::to_string(c.entier(premiere + 1));
  sortie += '\t';
  _echapper(sortie, c.texte(premiere + 2));
  sortie += fmt::format("\t{}\t{}\n", c.entier(premiere + 3), c.entier(premiere + 4));
}

#define VERAZA_ENTETE "e.id, e.exercice_id, e.journal_code, e.date, e.piece, e.libelle"
#define VERAZA_LIGNE "l.compte, l.tiers_id, l.libelle, l.debit, l.credit"

void _creer_table(core::db::Connexion& con) {
  con.executer(core::db::TABLE_EMPREINTE);
  con.executer(core::db::INDEX_EMPREINTE_EXERCICE);
}

// The last link of the chain, and whether the file's chain was ever set up, from one read (a
// validation reads it each time). `prete` stays false when the table is not there yet.
struct Maillon {
  bool prete = false;
  int64_t sequence = 0;
  std::string empreinte;
};

Maillon _dernier_maillon(core::db::Connexion& con) {
  Maillon m;
  try {
    con.parcourir(
        "SELECT EXISTS (SELECT 1 FROM parametre WHERE cle = ?), sequence, empreinte FROM "
        "(SELECT 0 AS sequence, '' AS empreinte UNION ALL "
        "SELECT * FROM (SELECT sequence, empreinte FROM empreinte ORDER BY sequence DESC LIMIT 1))"
        " ORDER BY sequence DESC LIMIT 1",
        {CLE_DEBUT}, [&](const core::db::Curseur& c) {
          m.prete = c.entier(0) != 0;
          m.sequence = c.entier(1);
          m.empreinte = std::string(c.texte(2));
        });
  } catch (const core::db::ErreurBase&) {
    m = Maillon{};  // a file whose table is not made yet
  }
  return m;
}

// The canonical text of the entry and its fiscal year, from one read; an empty text when there
// is no such entry.
std::string _texte(core::db::Connexion& con, int64_t ecriture_id, int64_t& exercice_id) {
  std::string texte;
  con.parcourir("SELECT " VERAZA_ENTETE ", l.id, " VERAZA_LIGNE
                " FROM ecriture e LEFT JOIN ligne l ON l.ecriture_id = e.id WHERE e.id = ?"
                " ORDER BY l.id",
                {ecriture_id}, [&](const core::db::Curseur& c) {
                  if (texte.empty()) {
                    _entete(texte, c, 0);
                    exercice_id = c.entier(1);
                  }
                  if (!c.nul(6)) _ligne(texte, c, 7);
                });
  return texte;
}

// Appends the entry after `precedent`. The caller holds the write lock (a transaction is open).
Maillon _chainer(core::db::Connexion& con, int64_t ecriture_id, const Maillon& precedent) {
  int64_t exercice_id = 0;
  const std::string texte = _texte(con, ecriture_id, exercice_id);
  if (texte.empty()) throw core::db::ErreurBase("écriture à chaîner introuvable", SQLITE_NOTFOUND);
  Maillon suivant{true, precedent.sequence + 1, empreinte_de(precedent.empreinte, texte)};
  con.executer(
      "INSERT INTO empreinte (sequence, ecriture_id, exercice_id, contenu, empreinte, valide_le) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {suivant.sequence, ecriture_id, exercice_id, texte, suivant.empreinte,
       u::horodatage(u::maintenant())});
  return suivant;
}

// The table exists, and the entries validated before it did are chained (once per file),
// `sauf` (the entry being validated now) left to its caller. Leaves what it wrote in the
// connection's transaction.
bool _chaine_prete(core::db::Connexion& con, int64_t sauf = 0) {
  if (_dernier_maillon(con).prete) return false;
  _creer_table(con);
  con.commencer();
  std::vector<int64_t> anciennes;
  con.parcourir(
      "SELECT id FROM ecriture WHERE statut = 'valide' AND id <> ? AND id NOT IN "
      "(SELECT ecriture_id FROM empreinte) ORDER BY id",
      {sauf}, [&](const core::db::Curseur& c) { anciennes.push_back(c.entier(0)); });
  Maillon m = _dernier_maillon(con);
  for (int64_t id : anciennes) m = _chainer(con, id, m);
  const std::string jour = u::fmt_date(u::iso(u::aujourdhui()));
  core::db::set_param(
      con, CLE_DEBUT,
      anciennes.empty()
          ? fmt::format("avec la première écriture validée après le {}", jour)
          : fmt::format("à l'écriture n° {} : les {} écritures validées avant le {} ont été "
                        "chaînées dans l'ordre de leur numéro",
                        anciennes.front(), anciennes.size(), jour));
  return true;
}

// "ligne 2 : débit 590 000 à la validation, 500 000 aujourd'hui", or what else differs
// between the text kept at validation and the text of the entry as it stands.
std::string _ecart(const std::string& garde, const std::string& actuel) {
  auto decouper = [](const std::string& t) {
    std::vector<std::vector<std::string>> lignes;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) {
      std::vector<std::string> champs;
      size_t debut = 0;
      for (size_t tab; (tab = l.find('\t', debut)) != std::string::npos; debut = tab + 1)
        champs.push_back(l.substr(debut, tab - debut));
      champs.push_back(l.substr(debut));
      lignes.push_back(std::move(champs));
    }
    return lignes;
  };
  const auto a = decouper(garde), b = decouper(actuel);
  static const std::vector<std::pair<std::string, std::string>> noms_entete = {
      {"ecriture", "numéro"}, {"exercice", "exercice"}, {"journal", "journal"},
      {"date", "date"},       {"piece", "pièce"},       {"libelle", "libellé"}};
  static const char* noms_ligne[] = {"", "compte", "tiers", "libellé", "débit", "crédit"};
  auto montant = [](size_t i, const std::string& v) {
    return i >= 4 ? u::fmt_montant(static_cast<int64_t>(std::stoll(v.empty() ? "0" : v))) : v;
  };
  size_t nb_a = 0, nb_b = 0;
  for (const auto& l : a) nb_a += l.front() == "ligne";
  for (const auto& l : b) nb_b += l.front() == "ligne";
  int64_t num_ligne = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool est_ligne = a[i].front() == "ligne";
    num_ligne += est_ligne;
    if (a[i] == b[i]) continue;
    if (!est_ligne || b[i].front() != "ligne") {
      std::string nom = a[i].front();
      for (const auto& [cle, libelle] : noms_entete)
        if (cle == nom) nom = libelle;
      if (b[i].front() != a[i].front()) break;
      return fmt::format("{} « {} » à la validation, « {} » aujourd'hui", nom,
                         a[i].size() > 1 ? a[i][1] : "", b[i].size() > 1 ? b[i][1] : "");
    }
    for (size_t k = 1; k < std::min(a[i].size(), b[i].size()) && k < 6; ++k) {
      if (a[i][k] == b[i][k]) continue;
      return fmt::format("ligne {} : {} {} à la validation, {} aujourd'hui", num_ligne,
                         noms_ligne[k], montant(k, a[i][k]), montant(k, b[i][k]));
    }
  }
  if (nb_a != nb_b) return fmt::format("{} ligne(s) à la validation, {} aujourd'hui", nb_a, nb_b);
  return "contenu modifié";
}

// Stops the walk of the chain at its first break.
struct Rupture {};

}  // namespace

std::string empreinte_de(std::string_view precedente, std::string_view texte) {
  std::string donnees;
  donnees.reserve(precedente.size() + texte.size());
  donnees.append(precedente).append(texte);
  const auto e = core::chiffrement::sha256(donnees);
  return core::chiffrement::hex(e.data(), e.size());
}

std::string texte_canonique(core::db::Connexion& con, int64_t ecriture_id) {
  int64_t exercice_id = 0;
  return _texte(con, ecriture_id, exercice_id);
}

void _chainer_validation(core::db::Connexion& con, int64_t ecriture_id) {
  try {
    Maillon m = _dernier_maillon(con);
    if (!m.prete) {
      _chaine_prete(con, ecriture_id);
      m = _dernier_maillon(con);
    }
    _chainer(con, ecriture_id, m);
  } catch (...) {
    con.rollback();
    throw;
  }
}

void mettre_chaine_a_niveau(core::db::Connexion& con) {
  try {
    if (_chaine_prete(con)) con.commit();
  } catch (...) {
    con.rollback();
    throw;
  }
}

void nouvelle_chaine(core::db::Connexion& con) {
  _creer_table(con);
  con.executer("DELETE FROM empreinte");
  core::db::set_param(
      con, CLE_DEBUT,
      fmt::format("à la remise à zéro du dossier du {}", u::fmt_date(u::iso(u::aujourdhui()))));
  core::db::journaliser(con, "chaine_nouvelle",
                        "chaîne des écritures validées recommencée après la remise à zéro");
}

std::string derniere_empreinte(core::db::Connexion& con, int64_t exercice_id) {
  try {
    const auto v = con.valeur(
        "SELECT empreinte FROM empreinte WHERE exercice_id = ? ORDER BY sequence DESC LIMIT 1",
        {exercice_id});
    return v.is_string() ? v.get<std::string>() : std::string();
  } catch (const core::db::ErreurBase&) {
    return {};  // a file of an older version, not brought up yet
  }
}

std::string mention_empreinte(core::db::Connexion& con, const Exercice& exercice) {
  const std::string e = derniere_empreinte(con, exercice.id);
  if (e.empty()) return e;
  return fmt::format(" Empreinte de la dernière écriture validée de {} : {}.", exercice.libelle, e);
}

VerificationChaine verifier_chaine(core::db::Connexion& con) {
  mettre_chaine_a_niveau(con);
  VerificationChaine v;
  v.debut = core::db::get_param(con, CLE_DEBUT);

  // The entry being read: what the chain kept and what the books hold now.
  struct Courant {
    int64_t sequence = 0, ecriture_id = 0;
    bool presente = false;
    std::string statut, garde, empreinte, valide_le, actuel;
  } cur;
  std::string precedente;
  int64_t attendue = 1;
  auto rompre = [&](std::string ecart) {
    v.intacte = false;
    v.sequence = cur.sequence;
    v.ecriture_id = cur.ecriture_id;
    v.ecart = std::move(ecart);
    throw Rupture{};
  };
  auto conclure = [&] {
    if (cur.sequence == 0) return;
    if (cur.sequence != attendue)
      rompre(
          fmt::format("{} écriture(s) validée(s) manquent avant celle-ci (séquence {} "
                      "attendue, {} trouvée)",
                      cur.sequence - attendue, attendue, cur.sequence));
    if (!cur.presente) rompre("l'écriture validée a été supprimée");
    if (cur.statut != "valide") rompre("l'écriture n'est plus validée");
    if (cur.actuel != cur.garde) rompre(_ecart(cur.garde, cur.actuel));
    const std::string calculee = empreinte_de(precedente, cur.garde);
    if (calculee != cur.empreinte)
      rompre("l'empreinte enregistrée ne correspond plus au contenu ou à l'ordre de la chaîne");
    precedente = calculee;
    ++attendue;
    ++v.nb;
    v.derniere_validation = cur.valide_le;
    v.derniere_empreinte = calculee;
  };
  try {
    con.parcourir(
        "SELECT c.sequence, c.ecriture_id, c.contenu, c.empreinte, c.valide_le, "
        "e.statut, " VERAZA_ENTETE ", l.id, " VERAZA_LIGNE
        " FROM empreinte c LEFT JOIN ecriture e ON e.id = c.ecriture_id"
        " LEFT JOIN ligne l ON l.ecriture_id = e.id ORDER BY c.sequence, l.id",
        {}, [&](const core::db::Curseur& c) {
          if (c.entier(0) != cur.sequence) {
            conclure();
            cur.sequence = c.entier(0);
            cur.ecriture_id = c.entier(1);
            cur.garde.assign(c.texte(2));
            cur.empreinte.assign(c.texte(3));
            cur.valide_le.assign(c.texte(4));
            cur.statut.assign(c.texte(5));
            cur.presente = !c.nul(6);
            cur.actuel.clear();
            if (cur.presente) _entete(cur.actuel, c, 6);
          }
          if (!c.nul(12)) _ligne(cur.actuel, c, 13);
        });
    conclure();
  } catch (const Rupture&) {
    return v;
  }
  con.parcourir(
      "SELECT id FROM ecriture WHERE statut = 'valide' AND id NOT IN "
      "(SELECT ecriture_id FROM empreinte) ORDER BY id LIMIT 1",
      {}, [&](const core::db::Curseur& c) {
        v.intacte = false;
        v.ecriture_id = c.entier(0);
        v.sequence = 0;
        v.ecart = "l'écriture est validée mais absente de la chaîne";
      });
  return v;
}

#undef VERAZA_LIGNE
#undef VERAZA_ENTETE

}  // namespace services::rirudu
