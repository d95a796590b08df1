// The safety of the books: the backups page (administrator), the restore of a company file, and
// the verification of the chain of validated entries (every role).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/erreurs.hpp"
#include "core/plateforme.hpp"
#include "core/utils.hpp"
#include "services/sauvegardes.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace s = services::sauvegardes;
namespace u = core::utils;
using nlohmann::json;

// Serves the pages and actions around the copies of the company files, and a page that puts the
// result of the chain check into words. The handlers do no copying themselves: they read the form,
// call services::sauvegardes with ctx.users, and turn the reason or the ErreurValidation that
// comes back into a refusal. Settings and state are read through ctx.users, whereas the chain
// check runs on ctx.db. A copy is designated by its file name, which lire_nom_de_copie must
// recognise before the copy is sent or restored.
constexpr std::string_view RETOUR = "/sauvegardes";

// Kio are rounded to the nearest by adding half a unit before the integer division: 1536 gives
// (1536 + 512) / 1024 = 2 Kio. From 1024 * 1024 up one decimal is kept, so 1572864 passes 1.5 to
// nombre_fr.
std::string taille_lisible(int64_t octets) {
  if (octets < 1024) return fmt::format("{} o", octets);
  if (octets < 1024 * 1024) return fmt::format("{} Kio", (octets + 512) / 1024);
  return nombre_fr(static_cast<double>(octets) / (1024.0 * 1024.0), 1) + " Mio";
}

// The date is the first ten characters and the time the five from position 11: in "2026-03-05
// 14:30:00" these are "2026-03-05" and "14:30". A text under 16 characters comes back unchanged,
// which keeps substr within its bounds and leaves an empty instant empty.
std::string instant_lisible(std::string_view instant) {
  if (instant.size() < 16) return std::string(instant);
  return fmt::format("{} à {}", u::fmt_date(instant.substr(0, 10)), instant.substr(11, 5));
}

// The copies grouped by file: company files first in name order, the users file last.
json copies_par_fichier(const std::vector<s::Copie>& copies) {
  std::vector<std::string> fichiers;
  for (const auto& c : copies)
    if (std::find(fichiers.begin(), fichiers.end(), c.fichier) == fichiers.end())
      fichiers.push_back(c.fichier);
  // When just one of the two names is the users file, a goes first exactly if b is that file.
  // Equal names compare false, as std::sort requires.
  std::sort(fichiers.begin(), fichiers.end(), [](const std::string& a, const std::string& b) {
    const bool ua = a == s::FICHIER_UTILISATEURS, ub = b == s::FICHIER_UTILISATEURS;
    return ua != ub ? ub : a < b;
  });
  json groupes = json::array();
  for (const auto& f : fichiers) {
    json liste = json::array();
    // The full list is read again for each file, so the copies of a group keep the order in which
    // lister_copies returned them.
    for (const auto& c : copies) {
      if (c.fichier != f) continue;
      // The date goes through the same fmt_date call as in restaurer, where it is part of the text
      // to type; the two must keep the same format.
      liste.push_back({{"nom", c.nom},
                       {"quand", instant_lisible(c.instant)},
                       {"taille", taille_lisible(c.taille)},
                       {"date", u::fmt_date(c.instant.substr(0, 10))},
                       {"verifiee", c.verifiee},
                       {"restaurable", f != s::FICHIER_UTILISATEURS},
                       {"confirmation", fmt::format("Remplacer le dossier {} par sa copie du {} ? "
                                                    "Le dossier actuel est d'abord sauvegardé.",
                                                    f, instant_lisible(c.instant))}});
    }
    groupes.push_back({{"fichier", f},
                       {"utilisateurs", f == s::FICHIER_UTILISATEURS},
                       {"copies", std::move(liste)}});
  }
  return groupes;
}

Reponse page_sauvegardes(Contexte& ctx) {
  const auto reglage = s::lire_reglage(ctx.users);
  const auto etat = s::lire_etat(ctx.users);
  const auto copies = s::lister_copies(ctx.users);
  // The instants are compared as text, which follows time as long as both are written year first
  // in one format. A failure older than the last success no longer counts, and with an empty
  // derniere_reussite a recorded failure compares greater.
  const bool echec = !etat.dernier_echec.empty() && etat.dernier_echec > etat.derniere_reussite;
  return page("sauvegardes.html",
              {{"titre", "Sauvegardes"},
               {"dossier_copies", core::plateforme::utf8(s::dossier_des_copies(reglage))},
               {"dossier_choisi", reglage.dossier},
               {"heure", reglage.heure},
               {"derniere_reussite", instant_lisible(etat.derniere_reussite)},
               {"dernier_echec", instant_lisible(etat.dernier_echec)},
               {"motif", etat.motif},
               {"en_echec", echec},
               {"avertissement", s::avertissement(ctx.users, u::maintenant()).value_or("")},
               {"groupes", copies_par_fichier(copies)}});
}

Reponse sauvegarder_maintenant(Contexte& ctx) {
  // sauvegarder_tout reports by its return value: an empty text means success, and another text is
  // the reason quoted in the refusal.
  const std::string motif = s::sauvegarder_tout(ctx.users);
  if (!motif.empty()) return refuser(ctx, "Sauvegarde en échec : " + motif + ".", "/sauvegardes");
  return reussir(ctx, "Sauvegarde faite et vérifiée pour chaque dossier.", "/sauvegardes");
}

Reponse enregistrer_reglage(Contexte& ctx) {
  // Only ErreurValidation becomes a message for the user; another exception passes through to the
  // caller.
  try {
    s::enregistrer_reglage(ctx.users, sans_blancs(ctx.champ_ou("dossier")),
                           sans_blancs(ctx.champ_ou("heure")));
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/sauvegardes");
  }
  return reussir(ctx, "Réglages des sauvegardes enregistrés.", "/sauvegardes");
}

// The copy, read from the folder as it is sent: never held whole in memory.
Reponse telecharger_copie(Contexte& ctx) {
  const std::string nom = ctx.texte("nom");
  // The folder is worked out from the settings as they stand at the time of the request, so a
  // change of folder applies to the next download.
  const auto chemin =
      s::dossier_des_copies(s::lire_reglage(ctx.users)) / core::plateforme::chemin_utf8(nom);
  std::error_code ec;
  // The name comes from the request and is joined to the folder, so it must first read as the name
  // of a copy. The error_code form of is_regular_file returns false on a path it cannot examine,
  // which gives the 404 rather than an exception.
  if (!s::lire_nom_de_copie(nom) || !std::filesystem::is_regular_file(chemin, ec))
    return erreur_http(404, "Copie introuvable.");
  // The path is captured by value because the function that sends the content may run after this
  // handler has returned.
  return telecharger_en_flux("application/gzip", nom, ctx.dossier,
                             [chemin](core::db::Connexion&, const Flux::Envoyer& envoyer) {
                               std::error_code ec;
                               core::plateforme::Fichier f(
                                   chemin, core::plateforme::Fichier::Mode::Lire, ec);
                               if (ec) throw std::runtime_error("copie illisible");
                               std::string tampon(256 * 1024, '\0');
                               long long n = 0;
                               // A read may fill part of the buffer, so only the first n bytes are
                               // sent. The loop stops at 0, the end of the file, and on a negative
                               // count, an error.
                               while ((n = f.lire(tampon.data(), tampon.size(), ec)) > 0)
                                 envoyer(std::string_view(tampon.data(), static_cast<size_t>(n)));
                               // Without this test a failed read would look like the end of the
                               // file and the truncated copy would pass for a complete one.
                               if (n < 0)
                                 throw std::runtime_error("lecture de la copie interrompue");
                             });
}

Reponse restaurer(Contexte& ctx) {
  const std::string fichier = ctx.champ("fichier");
  const std::string nom = ctx.champ("copie");
  // An unrecognised name leaves `copie` empty. It is tested before the confirmation below, so the
  // empty `attendue` of that case is not accepted as a match for an empty field.
  const auto copie = s::lire_nom_de_copie(nom);
  // The confirmation names the file and the date of the copy.
  const std::string attendue =
      copie ? fmt::format("{} {}", fichier, u::fmt_date(copie->instant.substr(0, 10))) : "";
  if (!copie || sans_blancs(ctx.champ_ou("confirmation")) != attendue)
    return refuser(ctx,
                   copie ? fmt::format("Confirmation incorrecte : tapez « {} » pour restaurer "
                                       "cette copie.",
                                       attendue)
                         : std::string("Copie introuvable."),
                   "/sauvegardes");
  // From here the company file may be replaced; the name of the copy and the typed confirmation
  // have both been checked by now.
  try {
    s::restaurer(ctx.users, fichier, nom);
  } catch (const core::ErreurValidation& e) {
    return refuser(ctx, e.what(), "/sauvegardes");
  }
  // Who restored is not sent back to the dashboard by his own restore.
  const auto r = s::derniere_restauration(fichier);
  // The number is read after s::restaurer has succeeded, so that it is the one of this restore and
  // not of an earlier one.
  ctx.session.definir("restauration", {{"dossier", fichier}, {"numero", r.numero}});
  // The fiscal year was chosen in the file as it stood before; the restored copy may not hold that
  // id, so the session forgets it.
  ctx.session.retirer("exercice_id");
  return reussir(ctx,
                 fmt::format("Dossier {} restauré à sa copie du {}.", fichier,
                             instant_lisible(copie->instant)),
                 "/sauvegardes");
}

Reponse verification(Contexte& ctx) {
  const auto v = services::rirudu::verifier_chaine(ctx.db);
  std::string verdict;
  // v.nb counts the entries found intact: the whole chain when it holds, those before the break
  // otherwise.
  if (v.intacte && v.nb == 0) {
    verdict = "Chaîne intacte : aucune écriture validée pour l'instant.";
  } else if (v.intacte) {
    verdict =
        fmt::format("Chaîne intacte : {} écritures validées, la dernière le {} (empreinte {})",
                    v.nb, instant_lisible(v.derniere_validation), v.derniere_empreinte);
  } else if (v.sequence > 0) {
    // A positive sequence places the break within the chain, so the entries before it can be
    // counted. Without one, the message below names just the gap and the entry.
    verdict = fmt::format(
        "Chaîne rompue à l'écriture n° {} (n° d'ordre {}) : {}. Les {} "
        "écritures validées avant elle sont intactes.",
        v.ecriture_id, v.sequence, v.ecart, v.nb);
  } else {
    verdict = fmt::format("Chaîne rompue : {} (écriture n° {}).", v.ecart, v.ecriture_id);
  }
  // The link stays empty when the chain is intact or the entry is gone. The deletion is recognised
  // by the exact text of v.ecart, so rewording that text in the service would produce a link to an
  // entry that no longer exists.
  return page("verification.html",
              {{"titre", "Vérification de la chaîne"},
               {"v", v},
               {"verdict", verdict},
               {"lien", v.intacte || v.ecart == "l'écriture validée a été supprimée"
                            ? std::string()
                            : fmt::format("/ecritures/{}", v.ecriture_id)}});
}

}  // namespace

// The <nom> in the path is the key telecharger_copie reads with ctx.texte("nom"); renaming one
// means renaming the other.
void enregistrer_sauvegardes(Routeur& r) {
  r.get("/sauvegardes", page_sauvegardes);
  r.post("/sauvegardes/maintenant", sauvegarder_maintenant);
  r.post("/sauvegardes/reglage", enregistrer_reglage);
  r.get("/sauvegardes/copie/<nom>", telecharger_copie);
  r.post("/sauvegardes/restaurer", restaurer);
  r.get("/audit/verification", verification);
  r.menu({"Administration", "Sauvegardes", "/sauvegardes", 905});
  r.menu({"Administration", "Vérification de la chaîne", "/audit/verification", 915});
}

}  // namespace web::routes
