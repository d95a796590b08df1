// Journal entries: the entry form, the page of one entry, and the life of a draft
// (modification, validation, duplication, deletion); the list is in ecritures_liste.cpp.
//
// Every entry is written by the posting engine (creer_ecriture), which checks, numbers,
// audits and commits; these pages read the form, keep the draft/validated rules and say
// what happened. A draft that other records point to (a bank statement line pointing one
// of its lines, a payslip naming the entry) is refused at deletion and at replacement.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/paie.hpp"
#include "web/routes/bornes_textes.hpp"
#include "web/routes/ecritures_liste.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace rirudu = services::rirudu;
using core::db::Rangee;
using nlohmann::json;

constexpr std::string_view MSG_ENREGISTREE = "Écriture enregistrée (brouillard).";
constexpr std::string_view MSG_MODIFIEE = "Écriture modifiée.";
constexpr std::string_view MSG_INTROUVABLE = "Écriture introuvable.";
constexpr std::string_view MSG_NON_MODIFIABLE =
    "Seules les écritures en brouillard sont modifiables.";
constexpr std::string_view MSG_VALIDEE = "Écriture validée : elle est désormais verrouillée.";
constexpr std::string_view MSG_NON_VALIDABLE = "Impossible : écriture introuvable ou déjà validée.";
constexpr std::string_view MSG_DUPLIQUEE =
    "Écriture dupliquée (brouillard) : ajustez la date et les montants.";
constexpr std::string_view MSG_SUPPRIMEE = "Écriture supprimée.";
constexpr std::string_view MSG_PROTEGEE =
    "Écriture rapprochée ou liée à un bulletin de paie : elle ne peut pas être modifiée ni "
    "supprimée.";

// Empty lines rendered under the form's lines, usable without JavaScript.
constexpr size_t LIGNES_VIDES_NOUVELLE = 5;
constexpr size_t LIGNES_VIDES_MODIFICATION = 2;

[[noreturn]] void refus(const std::string& message) { throw core::ErreurValidation(message); }
// A refusal of one field of the form, shown next to it.
[[noreturn]] void refus_au_champ(std::string champ, const std::string& message) {
  throw core::ErreurDeChamp(std::move(champ), message);
}
// The name under which a refusal designates a field of line `numero` (as the form numbers
// them): "ligne-2-debit".
std::string champ_ligne(size_t numero, std::string_view colonne) {
  return fmt::format("ligne-{}-{}", numero, colonne);
}

std::string chemin_ecriture(int64_t eid) { return "/ecritures/" + std::to_string(eid); }

int64_t entier_de(const json& v) { return v.is_number() ? v.get<int64_t>() : 0; }
std::string texte_de(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// ---- Reading the form ----

// The n-th value of a repeated field, or `defaut` when the list is shorter.
std::string valeur_a(const std::vector<std::string>& valeurs, size_t n,
                     std::string_view defaut = {}) {
  return n < valeurs.size() ? valeurs[n] : std::string(defaut);
}

// The account of a form line: the trimmed value up to its first space, so that a picked
// "411 Clients" gives 411.
std::string compte_saisi(std::string_view valeur) {
  const std::string s = sans_blancs(valeur);
  return s.substr(0, s.find(' '));
}

int64_t montant_saisi(const std::string& valeur, size_t numero, std::string_view colonne) {
  try {
    return core::utils::parse_montant(valeur);
  } catch (const core::utils::ErreurConversion&) {
    refus_au_champ(champ_ligne(numero, colonne), fmt::format(
        "Ligne {} : montant illisible « {} ». Saisissez des chiffres, par exemple 1 250 000.",
        numero, sans_blancs(valeur)));
  }
}

// The third party whose code begins `s` and ends at a space or at its end, as the searchable
// list offers them ("C001 Awa Distribution"; an imported code may hold spaces): the one whose
// name follows exactly, else the longest code found; nullopt when none.
std::optional<int64_t> tiers_par_code(core::db::Connexion& db, const std::string& s) {
  std::optional<int64_t> plus_long;
  for (size_t fin = s.find(' ');; fin = s.find(' ', fin + 1)) {
    const auto t = db.ligne("SELECT id, nom FROM tiers WHERE code = ?", {s.substr(0, fin)});
    if (t) {
      plus_long = (*t)["id"].get<int64_t>();
      if (fin != std::string::npos && s.substr(fin + 1) == texte_de((*t)["nom"])) return plus_long;
    }
    if (fin == std::string::npos) return plus_long;
  }
}

// The third party of a form line, by its code (see tiers_par_code). A number that is no code
// is the third party's id, as forms sent it before the searchable list (its existence is
// checked by verifier_tiers).
std::optional<int64_t> tiers_saisi(core::db::Connexion& db, const std::string& valeur,
                                   size_t numero) {
  const std::string s = sans_blancs(valeur);
  if (s.empty()) return std::nullopt;
  if (const auto id = tiers_par_code(db, s)) return id;
  int64_t n = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || fin != s.data() + s.size())
    refus_au_champ(
        champ_ligne(numero, "tiers"),
        fmt::format("Ligne {} : tiers inconnu « {} » : choisissez-le dans la liste.", numero, s));
  return n;
}

// The entry lines of the form, in order. A position whose account is blank is skipped
// together with its other values; messages number the lines as the form shows them.
std::vector<rirudu::LigneSaisie> _lignes_du_formulaire(Contexte& ctx) {
  const auto comptes = ctx.champs("compte[]");
  const auto tiers = ctx.champs("tiers[]");
  const auto libelles = ctx.champs("libelle[]");
  const auto debits = ctx.champs("debit[]");
  const auto credits = ctx.champs("credit[]");
  std::vector<rirudu::LigneSaisie> lignes;
  for (size_t n = 0; n < comptes.size(); ++n) {
    std::string compte = compte_saisi(comptes[n]);
    if (compte.empty()) continue;
    // Bounded before they are read: messages quote what was typed.
    borner(comptes[n], LONGUEUR_NOM, "Compte");
    // A third party as the list offers it: its code, a space and its name.
    borner(valeur_a(tiers, n), LONGUEUR_CODE + 1 + LONGUEUR_NOM, "Tiers");
    borner(valeur_a(libelles, n), LONGUEUR_LIBELLE, "Libellé de ligne");
    borner(valeur_a(debits, n), LONGUEUR_CODE, "Débit");
    borner(valeur_a(credits, n), LONGUEUR_CODE, "Crédit");
    rirudu::LigneSaisie l;
    l.compte = std::move(compte);
    l.tiers_id = tiers_saisi(ctx.db, valeur_a(tiers, n), n + 1);
    l.libelle = sans_blancs(valeur_a(libelles, n));
    l.debit = montant_saisi(valeur_a(debits, n, "0"), n + 1, "debit");
    l.credit = montant_saisi(valeur_a(credits, n, "0"), n + 1, "credit");
    lignes.push_back(std::move(l));
  }
  return lignes;
}

// A submitted entry form.
struct Saisie {
  std::string journal;
  std::string date;
  std::string piece;  // as typed: the engine trims it for a new entry only
  std::string libelle;
  std::string reference_fne;
  std::vector<rirudu::LigneSaisie> lignes;
};

// The third parties named by lines that will be stored must exist: the database would
// otherwise refuse the line in the middle of the writes.
void verifier_tiers(core::db::Connexion& db, const std::vector<rirudu::LigneSaisie>& lignes) {
  for (const auto& l : lignes) {
    if (!l.tiers_id || (l.debit == 0 && l.credit == 0)) continue;
    if (!db.ligne("SELECT 1 FROM tiers WHERE id = ?", {*l.tiers_id}))
      refus(fmt::format("Tiers inconnu (n°{}) sur la ligne du compte {}.", *l.tiers_id, l.compte));
  }
}

// The whole form. A required field left blank counts as missing; the date must be a real
// calendar day, which the engine does not check.
Saisie lire_saisie(Contexte& ctx) {
  Saisie s;
  s.journal = sans_blancs(ctx.champ_ou("journal"));
  s.date = sans_blancs(ctx.champ_ou("date"));
  s.piece = ctx.champ_ou("piece");
  s.libelle = sans_blancs(ctx.champ_ou("libelle"));
  s.reference_fne = sans_blancs(ctx.champ_ou("reference_fne"));
  borner(s.journal, LONGUEUR_CODE, "Journal");
  borner(s.date, LONGUEUR_CODE, "Date");
  borner(s.piece, LONGUEUR_CODE, "Pièce");
  borner(s.libelle, LONGUEUR_LIBELLE, "Libellé");
  borner(s.reference_fne, LONGUEUR_NOM, "Référence FNE");
  if (s.journal.empty()) refus_au_champ("journal", "Le journal est obligatoire.");
  if (s.date.empty()) refus_au_champ("date", "La date est obligatoire.");
  if (!core::utils::lire_date(s.date))
    refus_au_champ("date", fmt::format("Date invalide « {} » : attendu AAAA-MM-JJ.", s.date));
  if (s.libelle.empty()) refus_au_champ("libelle", "Le libellé est obligatoire.");
  s.lignes = _lignes_du_formulaire(ctx);
  verifier_tiers(ctx.db, s.lignes);
  return s;
}

// ---- The entry form ----

std::vector<Rangee> comptes_proposes(core::db::Connexion& db) {
  return db.lignes("SELECT numero, intitule FROM compte ORDER BY numero");
}

// The third parties of the searchable list, once per page whatever the number of lines.
std::vector<Rangee> tiers_actifs(core::db::Connexion& db) {
  return db.lignes("SELECT code, nom FROM tiers WHERE actif = 1 ORDER BY nom, id");
}

json choix_journaux(const std::vector<Rangee>& journaux, std::string_view actuel) {
  json choix = json::array();
  for (const auto& j : journaux) {
    const std::string code = texte_de(j["code"]);
    choix.push_back({{"code", code}, {"libelle", j["libelle"]}, {"selectionne", code == actuel}});
  }
  return choix;
}

// The third party of a stored line as its field shows it, "C001 Awa Distribution" (as the
// searchable list offers it), or "".
std::string tiers_affiche(const json& code, const json& nom) {
  if (!code.is_string()) return {};
  return texte_de(code) + " " + texte_de(nom);
}

std::string montant_affiche(int64_t v) { return v == 0 ? "" : core::utils::fmt_montant(v); }

// What a new entry takes from the one saved just before it: its journal and its date.
struct Reprise {
  std::string journal;
  std::string date;
};

// The new-entry form that follows a saved entry, keeping its journal and date.
std::string saisie_suivante(const Saisie& s) {
  return "/ecritures/nouvelle?journal=" + encoder_requete(s.journal) +
         "&date=" + encoder_requete(s.date);
}

// The journal and date kept in the query of the new-entry form; a value that names no
// journal, or is not a calendar day, is left out.
Reprise reprise_demandee(Contexte& ctx) {
  Reprise r;
  const std::string journal = sans_blancs(ctx.champ_ou("journal"));
  if (ctx.db.ligne("SELECT 1 FROM journal WHERE code = ?", {journal})) r.journal = journal;
  const std::string date = sans_blancs(ctx.champ_ou("date"));
  if (core::utils::lire_date(date)) r.date = date;
  return r;
}

// The confirmation of a saved entry that names its piece.
std::string confirmation_piece(core::db::Connexion& db, int64_t eid) {
  const std::string piece = texte_de(db.valeur("SELECT piece FROM ecriture WHERE id = ?", {eid}));
  if (piece.empty()) return std::string(MSG_ENREGISTREE);
  return fmt::format("{} enregistrée (brouillard).", piece);
}

// What ecriture_form.html shows: `comptes` and `tiers` (the lookup lists, once per page),
// `ecriture` (the stored draft, absent for a new entry, its `lignes` read with `tiers_code`
// and `tiers_nom`), and `formulaire`, the form itself with its lines ready to render. A new entry
// opens on the journal and date of `reprise` when given, today's date otherwise; the focus goes to
// the date once the journal is known.
json vue_formulaire(Contexte& ctx, const std::optional<Rangee>& ecriture,
                    const std::vector<Rangee>& lignes,
                    const std::optional<rirudu::Exercice>& exercice,
                    const Reprise& reprise = {}) {
  const auto comptes = comptes_proposes(ctx.db);
  std::map<std::string, std::string, std::less<>> intitules;
  for (const auto& c : comptes) intitules[texte_de(c["numero"])] = texte_de(c["intitule"]);

  json rangs = json::array();
  int64_t total_debit = 0;
  int64_t total_credit = 0;
  auto ajouter_rang = [&](std::string compte, std::string tiers, const json& libelle, int64_t debit,
                          int64_t credit) {
    std::string intitule;
    if (auto it = intitules.find(compte); it != intitules.end()) intitule = it->second;
    const std::string affiche = intitule.empty() ? compte : compte + " " + intitule;
    rangs.push_back({{"numero", rangs.size() + 1},
                     {"compte", affiche},
                     {"intitule", intitule},
                     {"libelle", libelle.is_string() ? libelle : json("")},
                     {"debit", montant_affiche(debit)},
                     {"credit", montant_affiche(credit)},
                     {"tiers", std::move(tiers)}});
    total_debit += debit;
    total_credit += credit;
  };
  for (const auto& l : lignes)
    ajouter_rang(texte_de(l["compte"]), tiers_affiche(l["tiers_code"], l["tiers_nom"]),
                 l["libelle"], entier_de(l["debit"]), entier_de(l["credit"]));
  const size_t vides = ecriture ? LIGNES_VIDES_MODIFICATION : LIGNES_VIDES_NOUVELLE;
  for (size_t i = 0; i < vides; ++i) ajouter_rang("", "", "", 0, 0);

  const std::string aujourdhui = core::utils::iso(core::utils::aujourdhui());
  json f = {{"lignes_saisie", rangs},
            {"total_debit", total_debit},
            {"total_credit", total_credit},
            {"ecart", total_debit - total_credit},
            {"min", exercice ? exercice->date_debut : ""},
            {"max", exercice ? exercice->date_fin : ""}};
  const auto journaux = ctx.db.lignes("SELECT code, libelle FROM journal ORDER BY code");
  json vue = {{"comptes", comptes}, {"tiers", tiers_actifs(ctx.db)}};
  if (ecriture) {
    const int64_t eid = entier_de((*ecriture)["id"]);
    const std::string piece = texte_de((*ecriture)["piece"]);
    f["titre"] = piece.empty() ? "Modifier l'écriture" : "Modifier l'écriture " + piece;
    f["cible"] = chemin_ecriture(eid) + "/modifier";
    f["annuler"] = chemin_ecriture(eid);
    f["nouvelle"] = false;
    f["journaux"] = choix_journaux(journaux, texte_de((*ecriture)["journal_code"]));
    f["focus_date"] = true;
    f["date"] = texte_de((*ecriture)["date"]);
    f["piece"] = piece;
    f["libelle"] = texte_de((*ecriture)["libelle"]);
    f["reference_fne"] = texte_de((*ecriture)["reference_fne"]);
    vue["ecriture"] = *ecriture;
  } else {
    std::string date = reprise.date.empty() ? aujourdhui : reprise.date;
    if (exercice) date = std::min(std::max(date, exercice->date_debut), exercice->date_fin);
    f["titre"] = "Nouvelle écriture";
    f["cible"] = "/ecritures/nouvelle";
    f["annuler"] = "/ecritures";
    f["nouvelle"] = true;
    f["journaux"] = choix_journaux(journaux, reprise.journal);
    f["focus_date"] = !reprise.journal.empty();
    f["date"] = date;
    f["piece"] = "";
    f["libelle"] = "";
    f["reference_fne"] = "";
  }
  vue["formulaire"] = std::move(f);
  vue["titre"] = vue["formulaire"]["titre"];
  return vue;
}

// The form of `vue` filled again with what was typed: the header, and every line position up
// to the last one typed in (so that "Ligne n" is the line the form shows as n), then the empty
// lines; the field of `erreur` marked on its line.
void remplir_comme_saisi(Contexte& ctx, json& vue, const ErreurFormulaire& erreur) {
  json& f = vue["formulaire"];
  for (const char* champ : {"date", "piece", "libelle", "reference_fne"})
    f[champ] = ctx.champ_ou(champ);
  f["journaux"] = choix_journaux(ctx.db.lignes("SELECT code, libelle FROM journal ORDER BY code"),
                                 sans_blancs(ctx.champ_ou("journal")));
  std::map<std::string, std::string, std::less<>> intitules;
  for (const auto& c : vue["comptes"]) intitules[texte_de(c["numero"])] = texte_de(c["intitule"]);
  constexpr std::array<std::string_view, 5> COLONNES = {"compte", "tiers", "libelle", "debit",
                                                        "credit"};
  std::map<std::string_view, std::vector<std::string>> valeurs;
  size_t positions = 0;
  for (const auto colonne : COLONNES) {
    valeurs[colonne] = ctx.champs(std::string(colonne) + "[]");
    const auto& v = valeurs[colonne];
    for (size_t n = v.size(); n > positions; --n)
      if (!sans_blancs(v[n - 1]).empty()) positions = n;
  }
  const auto lu = [](const std::string& texte) -> int64_t {
    try {
      return core::utils::parse_montant(texte);
    } catch (const core::utils::ErreurConversion&) {
      return 0;
    }
  };
  json rangs = json::array();
  int64_t total_debit = 0;
  int64_t total_credit = 0;
  const size_t vides = vue.contains("ecriture") ? LIGNES_VIDES_MODIFICATION : LIGNES_VIDES_NOUVELLE;
  for (size_t n = 0; n < positions + vides; ++n) {
    const auto valeur = [&](std::string_view colonne) { return valeur_a(valeurs[colonne], n); };
    const std::string compte = compte_saisi(valeur("compte"));
    const auto intitule = intitules.find(compte);
    json r = {{"numero", n + 1},
              {"compte", valeur("compte")},
              {"intitule", intitule == intitules.end() ? std::string() : intitule->second},
              {"libelle", valeur("libelle")},
              {"debit", valeur("debit")},
              {"credit", valeur("credit")},
              {"tiers", valeur("tiers")}};
    for (const auto colonne : COLONNES)
      if (erreur.champ == champ_ligne(n + 1, colonne))
        r["erreur_" + std::string(colonne)] = erreur.message;
    total_debit = rirudu::somme_saturee(total_debit, lu(valeur("debit")));
    total_credit = rirudu::somme_saturee(total_credit, lu(valeur("credit")));
    rangs.push_back(std::move(r));
  }
  f["lignes_saisie"] = std::move(rangs);
  f["total_debit"] = total_debit;
  f["total_credit"] = total_credit;
  f["ecart"] = rirudu::difference_saturee(total_debit, total_credit);
}

// The entry form shown again after the refusal `erreur`, as typed; `ecriture` is the draft
// being changed (absent for a new entry).
Page refuser_saisie(Contexte& ctx, const std::optional<Rangee>& ecriture,
                    const std::optional<rirudu::Exercice>& exercice,
                    const ErreurFormulaire& erreur) {
  json vue = vue_formulaire(ctx, ecriture, {}, exercice);
  remplir_comme_saisi(ctx, vue, erreur);
  return refuser_formulaire(ctx, "ecriture_form.html", std::move(vue), {erreur});
}

// True when a payslip names the entry. The database keeps such an entry from being deleted
// but not its lines from being replaced, which would change a posted payroll all the same.
bool liee_a_un_bulletin(core::db::Connexion& db, int64_t eid) {
  return db.ligne("SELECT 1 FROM bulletin WHERE ecriture_id = ?", {eid}).has_value();
}

// True when a bank statement line points one of its lines, or a payslip names it.
bool protegee(core::db::Connexion& db, int64_t eid) {
  return liee_a_un_bulletin(db, eid) ||
         db.ligne(
               "SELECT 1 FROM releve_banque r JOIN ligne l ON l.id = r.ligne_id "
               "WHERE l.ecriture_id = ?",
               {eid})
             .has_value();
}

bool refus_de_la_base(const core::db::ErreurBase& e) { return e.code == SQLITE_CONSTRAINT; }

// ---- Handlers ----

// GET shows an empty form, keeping the journal and date named in the query. POST saves the
// draft, then shows it, or with `action` "nouvelle" comes back to a new form on the same
// journal and date, the confirmation naming the piece just saved.
Reponse nouvelle(Contexte& ctx) {
  if (ctx.req.method != "POST")
    return page("ecriture_form.html",
                vue_formulaire(ctx, {}, {}, ctx.exercice, reprise_demandee(ctx)));
  try {
    if (!ctx.exercice) refus(std::string(MSG_SANS_EXERCICE));
    const Saisie s = lire_saisie(ctx);
    const int64_t eid = rirudu::creer_ecriture(ctx.db, *ctx.exercice, s.journal, s.date, s.piece,
                                               s.libelle, s.lignes, std::nullopt, s.reference_fne);
    if (ctx.champ_ou("action") == "nouvelle")
      return reussir(ctx, confirmation_piece(ctx.db, eid), saisie_suivante(s));
    return reussir(ctx, MSG_ENREGISTREE, chemin_ecriture(eid));
  } catch (const core::ErreurValidation& e) {
    return refuser_saisie(ctx, {}, ctx.exercice, erreur_formulaire(e));
  }
}

// The form shows every line of the draft: beyond this many, the entry is corrected otherwise.
constexpr int64_t LIGNES_MODIFIABLES = 500;

std::string msg_trop_de_lignes(int64_t nb_lignes) {
  return fmt::format(
      "Cette écriture compte {} lignes : au-delà de {}, elle ne se modifie pas ligne par ligne. "
      "Corrigez-la par une nouvelle écriture, ou contre-passez-la et saisissez-la de nouveau.",
      core::utils::fmt_montant(nb_lignes), LIGNES_MODIFIABLES);
}

// The lines of an entry are shown by pages of this size: an entry of an older file may hold
// hundreds of thousands of them, and a page must stay small whatever the books hold.
constexpr int64_t LIGNES_PAR_PAGE_ECRITURE = 500;

// The links of the pages of an entry's lines, absent when they fit on one page.
json pages_ecriture(int64_t eid, int64_t page, int64_t nb_pages, int64_t nb_lignes) {
  if (nb_pages <= 1) return nullptr;
  auto lien = [&](int64_t p) { return fmt::format("{}?page={}", chemin_ecriture(eid), p); };
  json j = {{"page", page}, {"nb_pages", nb_pages}, {"nb_lignes", nb_lignes}};
  if (page > 1) {
    j["premiere"] = lien(1);
    j["precedente"] = lien(page - 1);
  }
  if (page < nb_pages) {
    j["suivante"] = lien(page + 1);
    j["derniere"] = lien(nb_pages);
  }
  return j;
}

Reponse voir(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  auto e = ctx.db.ligne("SELECT * FROM ecriture WHERE id = ?", {eid});
  if (!e) return refuser(ctx, MSG_INTROUVABLE, "/ecritures");
  // The totals of the whole entry, in one read holding one line at a time.
  int64_t nb_lignes = 0;
  int64_t total_debit = 0;
  int64_t total_credit = 0;
  ctx.db.parcourir("SELECT debit, credit FROM ligne WHERE ecriture_id = ?", {eid},
                   [&](const core::db::Curseur& c) {
                     ++nb_lignes;
                     total_debit = rirudu::somme_saturee(total_debit, c.entier(0));
                     total_credit = rirudu::somme_saturee(total_credit, c.entier(1));
                   });
  const int64_t nb_pages =
      std::max<int64_t>(1, (nb_lignes + LIGNES_PAR_PAGE_ECRITURE - 1) / LIGNES_PAR_PAGE_ECRITURE);
  const int64_t page_lue = std::clamp<int64_t>(ctx.entier_ou("page", 1), 1, nb_pages);
  auto lignes = ctx.db.lignes(
      "SELECT l.*, c.intitule, t.nom AS tiers_nom FROM ligne l "
      "LEFT JOIN compte c ON c.numero = l.compte LEFT JOIN tiers t ON t.id = l.tiers_id "
      "WHERE l.ecriture_id = ? ORDER BY l.id LIMIT ? OFFSET ?",
      {eid, LIGNES_PAR_PAGE_ECRITURE, (page_lue - 1) * LIGNES_PAR_PAGE_ECRITURE});
  for (auto& l : lignes) {
    if (l["tiers_nom"].is_null()) l.erase("tiers_nom");
    l["a_debit"] = entier_de(l["debit"]) != 0;
    l["a_credit"] = entier_de(l["credit"]) != 0;
  }
  const bool brouillard = (*e)["statut"] == "brouillard";
  const bool liee = protegee(ctx.db, eid);
  const json journal =
      ctx.db.valeur("SELECT libelle FROM journal WHERE code = ?", {texte_de((*e)["journal_code"])});
  const json exercice =
      ctx.db.valeur("SELECT libelle FROM exercice WHERE id = ?", {entier_de((*e)["exercice_id"])});
  const std::string piece = texte_de((*e)["piece"]);
  return page("ecriture_voir.html",
              {{"titre", piece.empty() ? "Écriture" : "Écriture " + piece},
               {"e", *e},
               {"lignes", lignes},
               {"total_debit", total_debit},
               {"total_credit", total_credit},
               {"plafonne", rirudu::est_sature(total_debit) || rirudu::est_sature(total_credit)},
               {"pages_lignes", pages_ecriture(eid, page_lue, nb_pages, nb_lignes)},
               {"brouillard", brouillard},
               {"protegee", liee},
               {"supprimable", brouillard && !liee},
               {"modifiable", brouillard && !liee && nb_lignes <= LIGNES_MODIFIABLES},
               {"trop_de_lignes", brouillard && !liee && nb_lignes > LIGNES_MODIFIABLES
                                      ? json(msg_trop_de_lignes(nb_lignes))
                                      : json(nullptr)},
               {"paie_supprimable", services::paie::brouillard_de_paie(ctx.db, eid)},
               {"paie_validee", services::paie::paie_validee(ctx.db, eid)},
               {"journal_libelle", journal.is_string() ? journal : json("")},
               {"exercice_libelle", exercice.is_string() ? exercice : json("")}});
}

Reponse modifier(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  auto e = ctx.db.ligne("SELECT * FROM ecriture WHERE id = ?", {eid});
  if (!e || (*e)["statut"] != "brouillard")
    return refuser(ctx, MSG_NON_MODIFIABLE, chemin_ecriture(eid));
  const int64_t nb_lignes =
      ctx.db.valeur("SELECT COUNT(*) FROM ligne WHERE ecriture_id = ?", {eid}).get<int64_t>();
  if (nb_lignes > LIGNES_MODIFIABLES)
    return refuser(ctx, msg_trop_de_lignes(nb_lignes), chemin_ecriture(eid));
  // The year that owns the draft, whichever year the session is working in.
  const auto exercice = rirudu::lire_exercice(ctx.db, entier_de((*e)["exercice_id"]));
  if (ctx.req.method == "POST") {
    std::optional<ErreurFormulaire> erreur;
    try {
      if (!exercice) refus(std::string(MSG_SANS_EXERCICE));
      const Saisie s = lire_saisie(ctx);
      if (liee_a_un_bulletin(ctx.db, eid)) refus(std::string(MSG_PROTEGEE));
      rirudu::creer_ecriture(ctx.db, *exercice, s.journal, s.date, s.piece, s.libelle, s.lignes,
                             eid, s.reference_fne);
      return reussir(ctx, MSG_MODIFIEE, chemin_ecriture(eid));
    } catch (const core::ErreurValidation& err) {
      erreur = erreur_formulaire(err);
    } catch (const core::db::ErreurBase& err) {
      // A bank statement line points one of the lines the engine was replacing.
      if (!refus_de_la_base(err)) throw;
      erreur = ErreurFormulaire{"", std::string(MSG_PROTEGEE)};
    }
    ctx.db.rollback();
    Page p = refuser_saisie(ctx, e, exercice, *erreur);
    p.donnees["formulaire"]["protegee"] = protegee(ctx.db, eid);
    return p;
  }
  const auto lignes = ctx.db.lignes(
      "SELECT l.*, t.code AS tiers_code, t.nom AS tiers_nom FROM ligne AS l"
      " LEFT JOIN tiers AS t ON t.id = l.tiers_id WHERE l.ecriture_id = ? ORDER BY l.id",
      {eid});
  json vue = vue_formulaire(ctx, e, lignes, exercice);
  vue["formulaire"]["protegee"] = protegee(ctx.db, eid);
  return page("ecriture_form.html", std::move(vue));
}

Reponse valider(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  const std::string retour = page_d_origine(ctx).value_or(chemin_ecriture(eid));
  if (!rirudu::valider_ecriture(ctx.db, eid)) return refuser(ctx, MSG_NON_VALIDABLE, retour);
  core::db::journaliser(ctx.db, "ecriture_validee", fmt::format("écriture n°{}", eid));
  ctx.db.commit();
  return reussir(ctx, MSG_VALIDEE, retour);
}

Reponse dupliquer(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  auto e = ctx.db.ligne("SELECT journal_code, libelle FROM ecriture WHERE id = ?", {eid});
  if (!e) return rediriger("/ecritures");
  if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, chemin_ecriture(eid));

  std::vector<rirudu::LigneSaisie> lignes;
  for (const auto& l : ctx.db.lignes(
           "SELECT compte, tiers_id, libelle, debit, credit FROM ligne WHERE ecriture_id = ? "
           "ORDER BY id",
           {eid})) {
    rirudu::LigneSaisie copie;
    copie.compte = texte_de(l["compte"]);
    if (l["tiers_id"].is_number()) copie.tiers_id = l["tiers_id"].get<int64_t>();
    copie.libelle = texte_de(l["libelle"]);
    copie.debit = entier_de(l["debit"]);
    copie.credit = entier_de(l["credit"]);
    lignes.push_back(std::move(copie));
  }
  // Today, brought inside the current year.
  const rirudu::Exercice& ex = *ctx.exercice;
  const std::string date =
      std::min(std::max(core::utils::iso(core::utils::aujourdhui()), ex.date_debut), ex.date_fin);
  int64_t copie = 0;
  try {
    copie = rirudu::creer_ecriture(ctx.db, ex, texte_de((*e)["journal_code"]), date, "",
                                   texte_de((*e)["libelle"]), lignes);
  } catch (const core::ErreurValidation& err) {
    return refuser(ctx, err.what(), chemin_ecriture(eid));
  }
  // A copy too long for the form opens on its page, which says how to correct it.
  const bool au_formulaire = static_cast<int64_t>(lignes.size()) <= LIGNES_MODIFIABLES;
  return reussir(ctx, MSG_DUPLIQUEE,
                 chemin_ecriture(copie) + (au_formulaire ? "/modifier" : ""));
}

Reponse supprimer(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  try {
    services::paie::delier_bulletins(ctx.db, eid);  // a payroll draft frees its payslips
    rirudu::supprimer_brouillard(ctx.db, eid);
  } catch (const core::ErreurValidation& err) {
    return refuser(ctx, err.what(), "/ecritures");
  } catch (const core::db::ErreurBase& err) {
    // A bank statement line points one of its lines, or a payslip names the entry.
    if (!refus_de_la_base(err)) throw;
    return refuser(ctx, MSG_PROTEGEE, "/ecritures");
  }
  return reussir(ctx, MSG_SUPPRIMEE, "/ecritures");
}

// A validated payroll entry is never deleted: it is reversed, and its payslips become
// unposted again so that the month can be posted anew.
Reponse contre_passer(Contexte& ctx) {
  const int64_t eid = ctx.id("eid");
  int64_t contre = 0;
  try {
    contre = services::paie::contre_passer_paie(ctx.db, eid);
  } catch (const core::ErreurValidation& err) {
    return refuser(ctx, err.what(), chemin_ecriture(eid));
  }
  ctx.db.commit();
  return reussir(ctx,
                 fmt::format("Écriture de paie contre-passée par l'écriture n°{} : ses bulletins "
                             "sont de nouveau à comptabiliser.",
                             contre),
                 chemin_ecriture(contre));
}

}  // namespace

void enregistrer_ecritures(Routeur& r) {
  r.get("/ecritures", liste_ecritures);
  r.get("/ecritures/nouvelle", nouvelle);
  r.post("/ecritures/nouvelle", nouvelle);
  r.get("/ecritures/<int:eid>", voir);
  r.get("/ecritures/<int:eid>/modifier", modifier);
  r.post("/ecritures/<int:eid>/modifier", modifier);
  r.post("/ecritures/<int:eid>/valider", valider);
  r.post("/ecritures/valider-selection", valider_selection);
  r.post("/ecritures/<int:eid>/dupliquer", dupliquer);
  r.post("/ecritures/<int:eid>/supprimer", supprimer);
  r.post("/ecritures/<int:eid>/contre-passer", contre_passer);
  r.menu({"Comptabilité", "Écritures", "/ecritures", 100});
  r.menu({"Comptabilité", "Nouvelle écriture", "/ecritures/nouvelle", 101});
}

}  // namespace web::routes
