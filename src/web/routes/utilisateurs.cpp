// Accounts: the first administrator, signing in and out, the administrators' account page.
#include <algorithm>

#include <fmt/format.h>

#include "web/mots_de_passe.hpp"
#include "web/pipeline.hpp"
#include "web/routes/bornes_textes.hpp"
#include "web/routeur.hpp"
#include "web/sessions_serveur.hpp"
#include "web/tentatives.hpp"

namespace web::routes {

namespace {

// Keeps the accounts of the users file and opens and closes sign-ins. premier_demarrage creates an
// administrator while no account is active; connexion reserves an attempt, checks the password,
// opens a server-side session and puts its sid and the uid in the user's session. Typed
// identifiers go through identifiant_saisi, so that they are stored and looked up in the same
// lower-case form. creer and modifier write to ctx.users and commit, then leave their trace in
// ctx.db: these are separate connections with separate commits, so no single transaction covers
// both.
constexpr std::string_view MSG_MDP_COURT = "Mot de passe : 4 caractères minimum.";
constexpr std::string_view MSG_NOM_IDENTIFIANT = "Nom et identifiant obligatoires.";
constexpr std::string_view MSG_CONNEXION = "Identifiant ou mot de passe incorrect.";
constexpr std::string_view MSG_CREATION =
    "Vérifiez identifiant, rôle et mot de passe (4 car. min).";
constexpr std::string_view MSG_DOUBLON = "Cet identifiant existe déjà.";
constexpr std::string_view MSG_SOI = "Impossible de rétrograder ou désactiver votre propre compte.";
// Shown beside the success message: the other changes of the form are saved all the same.
constexpr std::string_view MSG_MDP_NON_MODIFIE = "Mot de passe trop court : non modifié.";
constexpr std::string_view MSG_ROLE_INCONNU = "Rôle inconnu : compte non modifié.";
// A pattern, not a finished text: connexion fills in the seconds to wait. As a string_view
// constant it goes through fmt::runtime there.
constexpr std::string_view MSG_TENTATIVES = "Trop de tentatives : réessayez dans {} s.";

// Lower case of a UTF-8 text for the letters of French and the Latin alphabets (ASCII,
// Latin-1 and Latin Extended-A); other characters are kept.
std::string minuscules(std::string_view s) {
  std::string sortie;
  sortie.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The byte is held unsigned because char may be signed, and the comparisons with 0xc3 to 0xc5
    // would then fail.
    const unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      sortie.push_back(static_cast<char>(c + 32));
    } else if ((c == 0xc3 || c == 0xc4 || c == 0xc5) && i + 1 < s.size()) {
      // The lead bytes C3 to C5 cover U+00C0 to U+017F. For "É", bytes C3 89, the point is (3 <<
      // 6) | 9 = 0xC9; adding 0x20 gives 0xE9, written back as C3 A9. A lead byte at the very end
      // of the text has no second byte and is copied as it is.
      unsigned point = ((c & 0x1f) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3f);
      // In this range capitals and small letters lie 0x20 apart; 0xd7 is the multiplication sign,
      // which has no case.
      if (point >= 0xc0 && point <= 0xde && point != 0xd7) {
        point += 0x20;
      } else if (point >= 0x100 && point <= 0x137 && point % 2 == 0) {
        // From here capitals and small letters alternate, a capital being followed by its small
        // letter. Capitals are even up to 0x137, odd from 0x139 to 0x148, then even again: "Œ",
        // 0x152, becomes 0x153.
        point += 1;
      } else if (point >= 0x139 && point <= 0x148 && point % 2 == 1) {
        point += 1;
      } else if (point >= 0x14a && point <= 0x177 && point % 2 == 0) {
        point += 1;
      }
      // The point stays below 0x180, so two bytes are enough and the result is as long as the
      // input.
      sortie.push_back(static_cast<char>(0xc0 | (point >> 6)));
      sortie.push_back(static_cast<char>(0x80 | (point & 0x3f)));
      // Skips the second byte, already used; read alone it would be copied a second time.
      ++i;
    } else {
      sortie.push_back(static_cast<char>(c));
    }
  }
  return sortie;
}

// An identifier as typed: surrounding white space removed, lower case.
std::string identifiant_saisi(const Contexte& ctx) {
  return minuscules(sans_blancs(ctx.champ("identifiant")));
}

// The ticked company files joined by ";", or "*" when none is ticked.
std::string dossiers_coches(const Contexte& ctx) {
  std::string texte;
  for (const auto& nom : ctx.champs("dossiers")) {
    // The separator goes before each name but the first: "a.db" and "b.db" give "a.db;b.db".
    if (!texte.empty()) texte += ";";
    texte += nom;
  }
  // "*" is also the value the first administrator is created with.
  return texte.empty() ? "*" : texte;
}

// The inserts below take such a violation to mean that the identifier is already in use; other
// database errors are thrown again.
bool contrainte_violee(const core::db::ErreurBase& e) { return e.code == SQLITE_CONSTRAINT; }

// The refusal of a name or an identifier beyond its bound, or nullopt.
std::optional<std::string> trop_long(std::string_view nom, std::string_view identifiant = {}) {
  // borner reports by exception; here the message becomes a value that callers can show in their
  // own way. The name is tested first, so its message wins when both are too long. modifier gives
  // no identifier, and the empty default stays within the bound.
  try {
    borner(nom, LONGUEUR_NOM, "Nom");
    borner(identifiant, LONGUEUR_NOM, "Identifiant");
  } catch (const core::ErreurValidation& e) {
    return e.what();
  }
  return std::nullopt;
}

// ---- First start ----

Reponse premier_demarrage(Contexte& ctx) {
  // One handler serves both methods: the form is shown for anything but a POST.
  if (ctx.req.method != "POST") return page("premier_demarrage.html");
  const std::string nom = sans_blancs(ctx.champ("nom"));
  const std::string identifiant = identifiant_saisi(ctx);
  const std::string mdp = ctx.champ("mdp");
  // What was typed goes back into the form after a refusal, except the password.
  const nlohmann::json saisie = {{"nom", nom}, {"identifiant", identifiant}};
  if (nb_caracteres(mdp) < MDP_LONGUEUR_MIN) {
    ctx.flash("err", MSG_MDP_COURT);
    return page("premier_demarrage.html", saisie);
  }
  if (nom.empty() || identifiant.empty()) {
    ctx.flash("err", MSG_NOM_IDENTIFIANT);
    return page("premier_demarrage.html", saisie);
  }
  if (const auto refus = trop_long(nom, identifiant)) {
    ctx.flash("err", *refus);
    return page("premier_demarrage.html", saisie);
  }
  // The password is hashed before the insert, so that no write transaction is open during this
  // computation.
  const std::string hache = hacher_mdp(mdp);
  // Counting the active accounts and inserting the first one are one write: of simultaneous
  // first starts, one creates the administrator, the others find it made.
  int64_t cree = 0;
  try {
    // The result is the number of rows inserted: 1 when no account was active, 0 when the WHERE
    // found one.
    cree = ctx.users.executer(
        "INSERT INTO utilisateur (identifiant, nom, mdp_hash, role, dossiers, actif) "
        "SELECT ?, ?, ?, 'admin', '*', 1 "
        "WHERE NOT EXISTS (SELECT 1 FROM utilisateur WHERE actif = 1)",
        {identifiant, nom, hache});
  } catch (const core::db::ErreurBase& e) {
    if (!contrainte_violee(e)) throw;  // an inactive account holds the identifier
    ctx.users.rollback();
    ctx.flash("err", MSG_DOUBLON);
    return page("premier_demarrage.html", saisie);
  }
  // With 0 nothing was written: the rollback closes the transaction and the visitor is sent to
  // sign in with an existing account.
  if (cree == 0) {
    ctx.users.rollback();
    return rediriger("/login");
  }
  ctx.users.commit();
  return reussir(ctx, fmt::format("Compte administrateur créé. Connectez-vous, {}.", nom),
                 "/login");
}

// ---- Signing in and out ----

Reponse connexion(Contexte& ctx) {
  if (ctx.req.method != "POST") return page("login.html");
  const std::string identifiant = identifiant_saisi(ctx);
  const std::string mdp = ctx.champ("mdp");
  // The path of the users file is part of the key under which attempts are counted, so that two
  // users files do not share their counts. A null path is replaced by an empty text, since a
  // std::string cannot be built from null.
  const char* chemin = sqlite3_db_filename(ctx.users.brut(), "main");
  const std::string fichier = chemin ? chemin : "";
  const std::string& adresse = ctx.req.remote_addr;
  // 0 means the attempt may go on; another value is the wait in seconds. The refusal comes before
  // the account is read and before any hash is computed, with status 429.
  if (const int64_t attente = tentatives::reserver(fichier, identifiant, adresse)) {
    ctx.flash("err", fmt::format(fmt::runtime(MSG_TENTATIVES), attente));
    return Page{"login.html", nlohmann::json{{"identifiant", identifiant}}, 429};
  }
  // Until its verdict the attempt is in progress; a failure of the server ends it.
  struct EnCours {
    // These are references, not copies: the texts are declared before en_cours or belong to the
    // request, so they are still alive when the destructor runs.
    const std::string &f, &i, &a;
    bool fini = false;
    // Runs on every way out. If the query, the hash or the opening of the session throws, `fini`
    // is still false and the reservation is given up instead of staying pending.
    ~EnCours() {
      if (!fini) tentatives::abandon(f, i, a);
    }
  } en_cours{fichier, identifiant, adresse};
  // A deactivated account is not found here, so it gets the same answer as an unknown identifier.
  auto compte = ctx.users.ligne(
      "SELECT id, nom, role, mdp_hash FROM utilisateur WHERE identifiant = ? AND actif = 1",
      {identifiant});
  // An unknown identifier costs the same hash as a known one: the time says nothing.
  const bool verifie = compte ? verifier_mdp((*compte)["mdp_hash"].get<std::string>(), mdp)
                              : verifier_mdp_absent(mdp);
  if (!verifie) {
    // Set before the verdict is recorded, so that the destructor does not settle the same attempt
    // a second time.
    en_cours.fini = true;
    tentatives::echec(fichier, identifiant, adresse);
    ctx.flash("err", MSG_CONNEXION);
    return page("login.html", {{"identifiant", identifiant}});
  }
  const int64_t uid = (*compte)["id"].get<int64_t>();
  // The sign-in is stored and committed before the attempt counts as a success; an exception in
  // these two lines leaves the attempt to the destructor.
  const std::string sid = sessions_serveur::ouvrir(ctx.users, uid);
  ctx.users.commit();
  en_cours.fini = true;
  tentatives::reussite(fichier, identifiant, adresse);
  // Emptied first, so that nothing from before the sign-in is carried into the new session.
  ctx.session.vider();
  ctx.session.definir("uid", uid);
  ctx.session.definir("sid", sid);
  // The sign-in belongs to the users file, whatever company files the account may open; a
  // line that cannot be written (a full disk) does not keep the user out.
  const std::string qui = fmt::format("{} ({})", (*compte)["nom"].get<std::string>(),
                                      (*compte)["role"].get<std::string>());
  try {
    ctx.users.executer("INSERT INTO audit (action, detail) VALUES ('connexion', ?)", {qui});
    ctx.users.commit();
  } catch (const std::exception& e) {
    // The sign-in was committed earlier, so this rollback drops the log line alone.
    ctx.users.rollback();
    fmt::print(stderr, "connexion de {} non journalisée : {}\n", identifiant, e.what());
  }
  return rediriger("/");
}

Reponse deconnexion(Contexte& ctx) {
  // The sid must be read before the session is emptied, since it tells which sign-in to close.
  // Without one, an empty text is passed.
  sessions_serveur::fermer(ctx.users, ctx.session.texte("sid").value_or(""));
  ctx.users.commit();
  ctx.session.vider();
  return rediriger("/login");
}

// ---- Account page ----

nlohmann::json choix_roles(std::string_view actuel) {
  // At most the matching role is selected; a code absent from ROLES leaves them all unselected.
  nlohmann::json choix = nlohmann::json::array();
  for (const auto& r : ROLES)
    choix.push_back({{"code", r.code}, {"libelle", r.libelle}, {"selectionne", r.code == actuel}});
  return choix;
}

// The last lines of the users file's own log shown on the accounts page.
constexpr int64_t LIGNES_JOURNAL = 50;

Reponse liste(Contexte& ctx) {
  // The password hash is left out of the columns because the rows are handed whole to the page.
  // The id settles the order of accounts with the same name.
  const auto rows = ctx.users.lignes(
      "SELECT id, identifiant, nom, role, dossiers, actif, cree_le FROM utilisateur "
      "ORDER BY actif DESC, nom, id");
  const auto dossiers = core::db::lister_dossiers(ctx.dossier);

  // Without a list of permitted files no box is ticked, and "tous" is set instead. This mirrors
  // dossiers_coches, which writes "*" when no box is ticked, so saving the form unchanged does not
  // narrow the access.
  auto choix_dossiers = [&](const std::optional<std::vector<std::string>>& permis) {
    nlohmann::json choix = nlohmann::json::array();
    for (const auto& d : dossiers) {
      const bool coche =
          permis && std::find(permis->begin(), permis->end(), d.fichier) != permis->end();
      choix.push_back({{"fichier", d.fichier}, {"entreprise", d.entreprise}, {"coche", coche}});
    }
    return choix;
  };

  nlohmann::json comptes = nlohmann::json::array();
  for (const auto& r : rows) {
    nlohmann::json c = r;
    const auto permis = _dossiers_autorises(r);
    c["tous"] = !permis.has_value();
    c["actif_coche"] = r["actif"].get<int64_t>() == 1;
    c["est_moi"] = r["id"].get<int64_t>() == ctx.uid();
    c["role_libelle"] = libelle_role(r["role"].get<std::string>());
    c["roles_choix"] = choix_roles(r["role"].get<std::string>());
    c["dossiers_choix"] = choix_dossiers(permis);
    comptes.push_back(std::move(c));
  }
  nlohmann::json liste_dossiers = nlohmann::json::array();
  for (const auto& d : dossiers) liste_dossiers.push_back(d);
  const auto journal = ctx.users.lignes(
      "SELECT ts, action, detail FROM audit ORDER BY id DESC LIMIT ?",
      {LIGNES_JOURNAL});
  // The blank form preselects "saisie", the role creer also falls back on, and passes no permitted
  // list, so no box is ticked.
  return page("utilisateurs.html",
              {{"titre", "Utilisateurs"},
               {"journal", journal},
               {"a_journal", !journal.empty()},
               {"rows", rows},
               {"roles", roles_json()},
               {"dossiers", liste_dossiers},
               {"comptes", comptes},
               {"nouveau",
                {{"roles_choix", choix_roles("saisie")}, {"dossiers_choix", choix_dossiers({})}}}});
}

Reponse creer(Contexte& ctx) {
  const std::string identifiant = identifiant_saisi(ctx);
  const std::string nom = sans_blancs(ctx.champ("nom"));
  const std::string mdp = ctx.champ("mdp");
  const std::string role = ctx.champ_ou("role", "saisie");
  // The role is checked against the known ones because the posted value can be any text. These
  // faults share one message.
  if (!role_connu(role) || nb_caracteres(mdp) < MDP_LONGUEUR_MIN || identifiant.empty())
    return refuser(ctx, MSG_CREATION, "/utilisateurs");
  if (const auto refus = trop_long(nom, identifiant)) return refuser(ctx, *refus, "/utilisateurs");

  // Deactivated accounts are counted as well, so their identifier stays taken. Testing first
  // avoids hashing a password for an insert bound to fail.
  const bool pris =
      ctx.users.valeur("SELECT COUNT(*) FROM utilisateur WHERE identifiant = ?", {identifiant})
          .get<int64_t>() > 0;
  if (pris) return refuser(ctx, MSG_DOUBLON, "/utilisateurs");
  try {
    ctx.users.executer(
        "INSERT INTO utilisateur (identifiant, nom, mdp_hash, role, dossiers, actif) "
        "VALUES (?, ?, ?, ?, ?, 1)",
        {identifiant, nom, hacher_mdp(mdp), role, dossiers_coches(ctx)});
    ctx.users.commit();
  } catch (const core::db::ErreurBase& e) {
    // Another administrator took the identifier between the test and the insert.
    if (!contrainte_violee(e)) throw;
    // Ends the failed transaction, so that ctx.users is not left with it open.
    ctx.users.rollback();
    return refuser(ctx, MSG_DOUBLON, "/utilisateurs");
  }
  // Written once the account is committed: a failure here can lose the trace but does not undo the
  // account.
  core::db::journaliser(ctx.db, "utilisateur_cree", fmt::format("{} ({})", identifiant, role));
  ctx.db.commit();
  return reussir(ctx, fmt::format("Utilisateur « {} » créé.", identifiant), "/utilisateurs");
}

Reponse modifier(Contexte& ctx) {
  const int64_t uid = ctx.id("uid");
  auto compte = ctx.users.ligne("SELECT identifiant, role FROM utilisateur WHERE id = ?", {uid});
  if (!compte) return rediriger("/utilisateurs");

  const std::string nom = sans_blancs(ctx.champ("nom"));
  // A form without the role field keeps the present role instead of falling back on a default.
  const std::string role = ctx.champ_ou("role", (*compte)["role"].get<std::string>());
  // Browsers do not send an unticked box, so a missing or empty field means deactivated.
  const bool actif = !ctx.champ_ou("actif").empty();
  // Compared with the signed-in account, so that an administrator cannot shut himself out by
  // mistake.
  if (uid == ctx.uid() && (role != "admin" || !actif))
    return refuser(ctx, MSG_SOI, "/utilisateurs");
  if (!role_connu(role)) return refuser(ctx, MSG_ROLE_INCONNU, "/utilisateurs");
  if (const auto refus = trop_long(nom)) return refuser(ctx, *refus, "/utilisateurs");

  // Not committed yet: the record, the new hash and the closing of sign-ins take effect together
  // at the commit below.
  ctx.users.executer(
      "UPDATE utilisateur SET nom = ?, role = ?, dossiers = ?, actif = ? WHERE id = ?",
      {nom, role, dossiers_coches(ctx), actif ? 1 : 0, uid});
  const std::string mdp = ctx.champ_ou("mdp");
  bool mdp_change = false;
  if (!mdp.empty()) {
    // Too short a password does not cancel the rest: the message is queued and the name, role,
    // files and state are still saved.
    if (nb_caracteres(mdp) < MDP_LONGUEUR_MIN) {
      ctx.flash("err", MSG_MDP_NON_MODIFIE);
    } else {
      ctx.users.executer("UPDATE utilisateur SET mdp_hash = ? WHERE id = ?",
                         {hacher_mdp(mdp), uid});
      // Remembered so that the sign-ins opened with the old password are closed before the commit.
      mdp_change = true;
    }
  }
  // A deactivated account's sign-ins end; so do those opened with the old password, except
  // the one of the administrator changing his own.
  if (!actif || mdp_change)
    sessions_serveur::fermer_compte(
        ctx.users, uid, uid == ctx.uid() ? ctx.session.texte("sid").value_or("") : std::string());
  ctx.users.commit();
  // The trace names the identifier read at the start, which this form cannot change, and the role
  // after the change.
  core::db::journaliser(ctx.db, "utilisateur_modifie",
                        fmt::format("{} → {}", (*compte)["identifiant"].get<std::string>(), role));
  ctx.db.commit();
  return reussir(ctx, "Utilisateur mis à jour.", "/utilisateurs");
}

}  // namespace

// The first start and the sign-in register one handler for GET and POST, which tells the two apart
// by the method. The name uid in the path is the one modifier passes to ctx.id.
void enregistrer_utilisateurs(Routeur& r) {
  r.get("/premier-demarrage", premier_demarrage);
  r.post("/premier-demarrage", premier_demarrage);
  r.get("/login", connexion);
  r.post("/login", connexion);
  r.get("/deconnexion", deconnexion);
  r.get("/utilisateurs", liste);
  r.post("/utilisateurs/nouveau", creer);
  r.post("/utilisateurs/<int:uid>", modifier);
  r.menu({"Administration", "Utilisateurs", "/utilisateurs", 900});
}

}  // namespace web::routes
