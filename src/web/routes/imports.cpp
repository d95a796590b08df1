// Imports of books kept elsewhere: the opening balance and the entries from CSV files, and
// the two model files.
//
// An import is whole or nothing: a refused file comes back on the import page with every one
// of its errors in a table and the name of the file chosen; an accepted one is posted, audited
// and committed once. While a file is read, checked and posted, the page asks for its progress
// (GET /import/avancement), and the same file sent again to the same company file is refused
// until the first import ends.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "core/erreurs.hpp"
#include "core/utils.hpp"
#include "services/imports.hpp"
#include "web/pipeline.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace imports = services::imports;
using nlohmann::json;

constexpr std::string_view MSG_SANS_FICHIER = "Choisissez le fichier CSV à importer.";
constexpr std::string_view MSG_DEJA_EN_COURS =
    "Ce fichier est déjà en cours d'import dans ce dossier : attendez la fin de l'import en "
    "cours (la page s'affichera d'elle-même) avant de l'envoyer à nouveau.";
constexpr size_t JETON_MAX = 64;

// The imports running in this process: the files being imported (company file and content)
// and the progress of each, under the token its page gave. A Inscription holds both for the
// length of one import.
class EnCours {
 public:
  class Inscription {
   public:
    Inscription(EnCours& en_cours, std::string fichier, std::string suivi)
        : en_cours_(en_cours), fichier_(std::move(fichier)), suivi_(std::move(suivi)) {}
    ~Inscription() { en_cours_.retirer(fichier_, suivi_); }
    Inscription(const Inscription&) = delete;
    Inscription& operator=(const Inscription&) = delete;
    // Records where the import stands (nothing when the page gave no token).
    void noter(const imports::Avancement& a) {
      if (!suivi_.empty()) en_cours_.noter(suivi_, a);
    }

   private:
    EnCours& en_cours_;
    std::string fichier_;
    std::string suivi_;
  };

  // Registers the import of `fichier`, or returns false when that file is being imported.
  bool inscrire(const std::string& fichier) {
    std::lock_guard verrou(m_);
    return fichiers_.insert(fichier).second;
  }
  std::optional<imports::Avancement> avancement(const std::string& suivi) {
    std::lock_guard verrou(m_);
    auto it = suivis_.find(suivi);
    if (it == suivis_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void noter(const std::string& suivi, const imports::Avancement& a) {
    std::lock_guard verrou(m_);
    suivis_[suivi] = a;
  }
  void retirer(const std::string& fichier, const std::string& suivi) {
    std::lock_guard verrou(m_);
    fichiers_.erase(fichier);
    suivis_.erase(suivi);
  }

  std::mutex m_;
  std::set<std::string> fichiers_;
  std::map<std::string, imports::Avancement> suivis_;
};

EnCours& en_cours() {
  static EnCours e;
  return e;
}

// The token a page gave to follow its import, checked (hexadecimal, bounded); "" otherwise.
std::string jeton(const Contexte& ctx) {
  std::string j = ctx.champ_ou("jeton");
  const bool valide = !j.empty() && j.size() <= JETON_MAX &&
                      std::all_of(j.begin(), j.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
  return valide ? j : std::string();
}

// The key of a progress: the company file, the user and the page's token, so that a user only
// ever reads the progress of their own imports.
std::string cle_suivi(const Contexte& ctx, const std::string& j) {
  return j.empty() ? std::string() : fmt::format("{}\n{}\n{}", ctx.dossier, ctx.uid(), j);
}

// The key of an uploaded file: the company file, the size and a hash of the bytes.
std::string cle_fichier(const Contexte& ctx, std::string_view contenu) {
  return fmt::format("{}\n{}\n{:x}", ctx.dossier, contenu.size(),
                     std::hash<std::string_view>{}(contenu));
}

json vue_page(Contexte& ctx) {
  return {{"titre", "Import CSV"},
          {"peut_importer", _role_autorise("/import/balance", "POST", ctx.role())},
          {"lignes_max", core::utils::fmt_montant(static_cast<int64_t>(
                             services::rirudu::LIGNES_MAX_ECRITURE))}};
}

// The import page again, with the refusal at the form that was sent: the message, the name of
// the file chosen and, for a file with row errors, every error kept.
Reponse page_refusee(Contexte& ctx, std::string_view formulaire, std::string_view message,
                     const std::string& nom_fichier,
                     const imports::ImportRefuse* refus = nullptr) {
  json vue = vue_page(ctx);
  json r = {{"message", message}, {"fichier", nom_fichier}, {"a_erreurs", false}};
  if (refus) {
    json erreurs = json::array();
    for (const auto& e : refus->erreurs()) {
      json j = e;
      j["sans_ligne"] = e.ligne == 0;
      erreurs.push_back(std::move(j));
    }
    r["message"] = fmt::format(
        "Import annulé : {} erreur(s) à corriger. Rien n'a été importé : corrigez le fichier, "
        "puis importez-le à nouveau en entier.",
        refus->total());
    r["a_erreurs"] = !erreurs.empty();
    r["erreurs"] = std::move(erreurs);
    r["total"] = refus->total();
    r["tronque"] = refus->total() > refus->erreurs().size();
    r["affichees"] = refus->erreurs().size();
  }
  vue["refus_" + std::string(formulaire)] = std::move(r);
  return page("import.html", std::move(vue));
}

// Runs one import of the uploaded file `fichier`: `importer` posts it (uncommitted) and
// returns the audit detail and the success message with its target; this function audits and
// commits once, or brings the page back with the refusal.
using Importer = std::function<std::tuple<std::string, std::string, std::string>(
    std::string_view contenu, const imports::Suivi& suivi)>;

Reponse importer(Contexte& ctx, std::string_view formulaire, std::string_view action,
                 const Importer& f) {
  const auto* fichier = ctx.fichier("fichier");
  const std::string nom = fichier ? fichier->filename : std::string();
  if (!ctx.exercice) return page_refusee(ctx, formulaire, MSG_SANS_EXERCICE, nom);
  if (!fichier) return page_refusee(ctx, formulaire, MSG_SANS_FICHIER, nom);
  const std::string cle = cle_fichier(ctx, fichier->content);
  if (!en_cours().inscrire(cle)) return page_refusee(ctx, formulaire, MSG_DEJA_EN_COURS, nom);
  EnCours::Inscription inscription(en_cours(), cle, cle_suivi(ctx, jeton(ctx)));
  try {
    auto [detail, message, cible] = f(
        fichier->content, [&](const imports::Avancement& a) { inscription.noter(a); });
    core::db::journaliser(ctx.db, action, detail);
    ctx.db.commit();
    return reussir(ctx, message, cible);
  } catch (const imports::ImportRefuse& e) {
    return page_refusee(ctx, formulaire, e.what(), nom, &e);
  } catch (const core::ErreurValidation& e) {
    ctx.db.rollback();
    return page_refusee(ctx, formulaire, e.what(), nom);
  }
}

Reponse page_import(Contexte& ctx) { return page("import.html", vue_page(ctx)); }

Reponse importer_balance(Contexte& ctx) {
  return importer(ctx, "balance", "import_balance", [&](std::string_view c, const auto& suivi) {
    const auto res = imports::importer_balance(ctx.db, *ctx.exercice, c, suivi);
    return std::make_tuple(
        fmt::format("{} comptes, écriture n°{}", res.lignes, res.ecriture_id),
        fmt::format("Balance d'ouverture importée : {} comptes (brouillard).", res.lignes),
        "/ecritures/" + std::to_string(res.ecriture_id));
  });
}

Reponse importer_ecritures(Contexte& ctx) {
  return importer(ctx, "ecritures", "import_ecritures", [&](std::string_view c, const auto& suivi) {
    const int64_t nombre = imports::importer_ecritures(ctx.db, *ctx.exercice, c, suivi);
    return std::make_tuple(
        fmt::format("{} écritures importées", nombre),
        fmt::format("{} écriture(s) importée(s) en brouillard : vérifiez puis validez.", nombre),
        std::string("/ecritures?statut=brouillard"));
  });
}

// Where the import of the page's token stands: {"etape", "fait", "total"}, or {} when none of
// the user's imports runs under it.
Reponse avancement(Contexte& ctx) {
  json j = json::object();
  const std::string cle = cle_suivi(ctx, jeton(ctx));
  if (!cle.empty())
    if (auto a = en_cours().avancement(cle))
      j = {{"etape", a->etape}, {"fait", a->fait}, {"total", a->total}};
  return Contenu{j.dump(), "application/json"};
}

Reponse modele(Contexte& ctx) {
  // The name in the address picks the model and also names the file: "balance" is downloaded as
  // modele_balance.csv.
  const std::string& nom = ctx.texte("nom");
  return telecharger(imports::modele(nom), "text/csv", "modele_" + nom + ".csv");
}

}  // namespace

void enregistrer_imports(Routeur& r) {
  r.get("/import", page_import);
  r.post("/import/balance", importer_balance);
  r.post("/import/ecritures", importer_ecritures);
  r.get("/import/avancement", avancement);
  r.get("/import/modele/<nom>", modele);
  r.menu({"Comptabilité", "Import CSV", "/import", 160});
}

}  // namespace web::routes
