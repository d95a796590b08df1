/*
 * Matches request paths to registered handlers, reads form fields for them, and builds the values
 * they answer with. Registration cuts a pattern into typed segments; a lookup cuts the path by the
 * same function and compares the two piece by piece, collecting path parameters that handlers
 * later read by name through the context. The field readers rest on one another, from raw text up
 * to checked integers and months. A refused form is rebuilt from those same fields plus its
 * messages. The remaining functions format numbers, CSV records, links and download headers.
 */
#include "web/routeur.hpp"

#include <algorithm>
#include "core/utils.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace web {

// The whole trimmed text must be consumed: " 42 " gives 42, while "12a", "" and a value beyond
// int64_t give nullopt. from_chars takes no leading '+', so one is dropped first.
std::optional<int64_t> lire_entier(std::string_view texte) {
  const std::string propre = sans_blancs(texte);
  // A view into `propre`, which therefore has to stay a named local until the parse is done.
  std::string_view s = propre;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

bool chemin_local(std::string_view cible) {
  if (cible.empty() || cible.front() != '/') return false;
  if (cible.size() > 1 && (cible[1] == '/' || cible[1] == '\\')) return false;
  // The bytes are compared as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and count as control characters.
  return std::none_of(cible.begin(), cible.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; });
}

std::optional<std::string> page_d_origine(const Contexte& ctx) {
  const std::string referer = ctx.req.get_header_value("Referer");
  const auto schema = referer.find("://");
  if (schema == std::string::npos) return std::nullopt;
  const std::string_view reste = std::string_view(referer).substr(schema + 3);
  const auto barre = reste.find('/');
  // The authority is compared as exact text, port included, and a Referer without any path after
  // it is refused too.
  if (barre == std::string_view::npos || reste.substr(0, barre) != ctx.req.get_header_value("Host"))
    return std::nullopt;
  std::string chemin(reste.substr(barre));
  chemin = chemin.substr(0, chemin.find('#'));
  if (!chemin_local(chemin)) return std::nullopt;
  return chemin;
}

namespace {

// Empty pieces are kept: "/" gives one empty segment and "/a/" gives "a" and "", so "/a/" does not
// match the pattern "/a". A path without a leading slash gives no segment at all. The views point
// into the caller's text and must not outlive it.
std::vector<std::string_view> segments(std::string_view chemin) {
  std::vector<std::string_view> sortie;
  if (chemin.empty() || chemin.front() != '/') return sortie;
  chemin.remove_prefix(1);
  for (;;) {
    auto pos = chemin.find('/');
    sortie.push_back(chemin.substr(0, pos));
    if (pos == std::string_view::npos) return sortie;
    chemin.remove_prefix(pos + 1);
  }
}

}  // namespace

// ---- Contexte ----

int64_t Contexte::id(std::string_view nom) const {
  auto it = ids.find(nom);
  // Asking for a name the matched pattern does not declare is a mistake in the handler, not in the
  // request, hence logic_error and not RequeteInvalide.
  if (it == ids.end()) throw std::logic_error("paramètre de chemin inconnu : " + std::string(nom));
  return it->second;
}

const std::string& Contexte::texte(std::string_view nom) const {
  auto it = textes.find(nom);
  if (it == textes.end())
    throw std::logic_error("paramètre de chemin inconnu : " + std::string(nom));
  return it->second;
}

bool Contexte::a_champ(std::string_view nom) const {
  const std::string n(nom);
  return req.params.count(n) > 0 || req.files.count(n) > 0;
}

std::string Contexte::champ(std::string_view nom) const {
  if (!a_champ(nom)) throw RequeteInvalide(fmt::format("Champ manquant : {}.", nom));
  return champ_ou(nom);
}

// Parameters are looked up before multipart parts, so a name present in both yields the parameter.
// An empty field counts as present and returns "", not `defaut`.
std::string Contexte::champ_ou(std::string_view nom, std::string_view defaut) const {
  const std::string n(nom);
  if (auto it = req.params.find(n); it != req.params.end()) return it->second;
  if (auto it = req.files.find(n); it != req.files.end()) return it->second.content;
  return std::string(defaut);
}

// Parameters come first, then multipart parts; within each, equal_range keeps the order of
// insertion.
std::vector<std::string> Contexte::champs(std::string_view nom) const {
  const std::string n(nom);
  std::vector<std::string> sortie;
  auto [p1, p2] = req.params.equal_range(n);
  for (auto it = p1; it != p2; ++it) sortie.push_back(it->second);
  auto [f1, f2] = req.files.equal_range(n);
  for (auto it = f1; it != f2; ++it) sortie.push_back(it->second.content);
  return sortie;
}

int64_t Contexte::entier(std::string_view nom) const {
  auto v = lire_entier(champ(nom));
  if (!v) throw RequeteInvalide(fmt::format("Nombre entier attendu pour {}.", nom));
  return *v;
}

int64_t Contexte::entier_ou(std::string_view nom, int64_t defaut) const {
  return entier_facultatif(nom).value_or(defaut);
}

// Absent and malformed both end as nullopt here, whereas entier() throws for either. A caller that
// must tell them apart needs a_champ() as well.
std::optional<int64_t> Contexte::entier_facultatif(std::string_view nom) const {
  if (!a_champ(nom)) return std::nullopt;
  return lire_entier(champ_ou(nom));
}

// Parts with an empty file name are passed over, so a plain field of the same name is not taken
// for an upload. The pointer leads into the request and is valid as long as the request is.
const httplib::MultipartFormData* Contexte::fichier(std::string_view nom) const {
  auto [f1, f2] = req.files.equal_range(std::string(nom));
  for (auto it = f1; it != f2; ++it) {
    if (!it->second.filename.empty()) return &it->second;
  }
  return nullptr;
}

int64_t Contexte::uid() const {
  if (!utilisateur) return 0;
  return utilisateur->value("id", int64_t{0});
}

std::string Contexte::role() const {
  if (!utilisateur) return {};
  return utilisateur->value("role", std::string{});
}

std::string Contexte::nom_utilisateur() const {
  if (!utilisateur) return {};
  return utilisateur->value("nom", std::string{});
}

// ---- Responses ----

Reponse page(std::string gabarit, nlohmann::json donnees) {
  return Page{std::move(gabarit), std::move(donnees)};
}

Reponse rediriger(std::string cible) { return Redirection{std::move(cible)}; }

Reponse refuser(Contexte& ctx, std::string_view message, std::string cible) {
  ctx.flash("err", message);
  return Redirection{std::move(cible)};
}

// The dynamic_cast sees the real type of the exception, so callers must catch by reference: a copy
// caught as ErreurValidation would lose its field.
ErreurFormulaire erreur_formulaire(const core::ErreurValidation& e) {
  if (const auto* c = dynamic_cast<const core::ErreurDeChamp*>(&e)) return {c->champ(), e.what()};
  return {"", e.what()};
}

namespace {
// The first value of a field stays in `saisi`, while each value adds a key to `choisi`: j=1 then
// j=3 gives saisi.j "1" and choisi.j {"1": true, "3": true}.
void noter_valeur(nlohmann::json& s, const std::string& champ, const std::string& valeur) {
  if (!s["saisi"].contains(champ)) s["saisi"][champ] = valeur;
  s["choisi"][champ][valeur] = true;
}
}  // namespace

nlohmann::json saisie_du_formulaire(const Contexte& ctx) {
  nlohmann::json s = {{"saisi", nlohmann::json::object()}, {"choisi", nlohmann::json::object()}};
  for (const auto& [champ, valeur] : ctx.req.params) noter_valeur(s, champ, valeur);
  for (const auto& [champ, part] : ctx.req.files)
    if (part.filename.empty()) noter_valeur(s, champ, part.content);
  return s;
}

// Integers are tested before is_number(), which is true for them as well. Nulls, arrays and
// objects are skipped and leave no key for their field.
nlohmann::json saisie_de(const nlohmann::json& valeurs) {
  nlohmann::json s = {{"saisi", nlohmann::json::object()}, {"choisi", nlohmann::json::object()}};
  for (const auto& [champ, v] : valeurs.items()) {
    std::string texte;
    if (v.is_string()) texte = v.get<std::string>();
    else if (v.is_boolean()) texte = v.get<bool>() ? "1" : "";
    else if (v.is_number_integer()) texte = std::to_string(v.get<int64_t>());
    else if (v.is_number()) texte = nombre_fr(v.get<double>());
    else continue;
    noter_valeur(s, champ, texte);
  }
  return s;
}

Page refuser_formulaire(Contexte& ctx, std::string gabarit, nlohmann::json donnees,
                        const std::vector<ErreurFormulaire>& erreurs) {
  const nlohmann::json s = saisie_du_formulaire(ctx);
  // The two keys are checked separately: a handler may bring its own `choisi` and still get
  // `saisi` from the request.
  for (const char* cle : {"saisi", "choisi"})
    if (!donnees.contains(cle)) donnees[cle] = s[cle];
  nlohmann::json par_champ = nlohmann::json::object();
  nlohmann::json resume = nlohmann::json::array();
  for (const auto& e : erreurs) {
    // `erreur` holds one message per field, the first; later ones, and those with no field, appear
    // in the summary alone.
    if (!e.champ.empty() && !par_champ.contains(e.champ)) par_champ[e.champ] = e.message;
    resume.push_back({{"champ", e.champ}, {"message", e.message}});
  }
  donnees["erreur"] = std::move(par_champ);
  // Must be computed before `resume` is moved from on the next line.
  donnees["a_erreurs"] = !resume.empty();
  donnees["erreurs"] = std::move(resume);
  return Page{std::move(gabarit), std::move(donnees), 422};
}

Page refuser_formulaire(Contexte& ctx, std::string gabarit, nlohmann::json donnees,
                        const core::ErreurValidation& e) {
  return refuser_formulaire(ctx, std::move(gabarit), std::move(donnees), {erreur_formulaire(e)});
}

Reponse reussir(Contexte& ctx, std::string_view message, std::string cible) {
  ctx.flash("ok", message);
  return Redirection{std::move(cible)};
}

Reponse telecharger(std::string octets, std::string type, std::string nom_fichier) {
  return Telechargement{std::move(octets), std::move(type), std::move(nom_fichier)};
}

// Each part falls back by itself: annee=2024 with mois=13 gives the current month of 2024. The
// range test comes before the cast, so the value fits an int.
Mois mois_demande(const Contexte& ctx) {
  const auto today = core::utils::aujourdhui();
  const auto a = ctx.entier_facultatif("annee");
  const auto m = ctx.entier_facultatif("mois");
  return {static_cast<int>(a && *a >= 1 && *a <= 9999 ? *a : today.annee),
          static_cast<int>(m && *m >= 1 && *m <= 12 ? *m : today.mois)};
}

// Unlike mois_demande, nothing is replaced by today's date: one bad part refuses the whole month.
std::optional<Mois> mois_du_formulaire(const Contexte& ctx) {
  const auto a = ctx.entier_facultatif("annee");
  const auto m = ctx.entier_facultatif("mois");
  if (!a || !m || *a < 1 || *a > 9999 || *m < 1 || *m > 12) return std::nullopt;
  return Mois{static_cast<int>(*a), static_cast<int>(*m)};
}

std::string nombre_fr(double v, int decimales) {
  std::string s = fmt::format("{:.{}f}", v, decimales);
  // Zeros are stripped only behind a decimal point: "2.500000" becomes "2.5" and "16.000000"
  // becomes "16", but "300" printed with no decimals must keep its zeros.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.0000001 rounds to "-0.000000" and arrives here as "-0".
  if (s == "-0") s = "0";
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string champ_csv(std::string_view s) {
  // The apostrophe is added before the quoting test, so a text may get both: =A;B becomes "'=A;B"
  // with its double quotes.
  const bool formule = !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
  const std::string texte = formule ? "'" + std::string(s) : std::string(s);
  if (texte.find_first_of(";\"\r\n") == std::string::npos) return texte;
  std::string sortie = "\"";
  for (char c : texte) {
    if (c == '"') sortie += '"';
    sortie += c;
  }
  return sortie + '"';
}

// A cell type without a branch below writes nothing but keeps its separator: "a", an empty cell
// and 3 give "a;;3". A type newly added to the cell variant would thus come out blank without a
// compile error. Numbers bypass champ_csv, so negative ones get no apostrophe.
void ligne_csv(std::string& sortie, const core::xlsx::Ligne& cellules) {
  for (std::size_t i = 0; i < cellules.size(); ++i) {
    if (i > 0) sortie += ';';
    std::visit(
        [&sortie](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>)
            sortie += champ_csv(v);
          else if constexpr (std::is_same_v<T, bool>)
            sortie += v ? '1' : '0';
          else if constexpr (std::is_same_v<T, int64_t>)
            sortie += std::to_string(v);
          else if constexpr (std::is_same_v<T, double>)
            sortie += nombre_fr(v);
          else if constexpr (std::is_same_v<T, core::utils::Date>)
            sortie += core::utils::fmt_date(core::utils::iso(v));
        },
        cellules[i]);
  }
  sortie += "\r\n";
}

Reponse telecharger_en_flux(
    std::string type, std::string nom_fichier, std::string dossier,
    std::function<void(core::db::Connexion&, const Flux::Envoyer&)> ecrire) {
  return Flux{std::move(type), std::move(nom_fichier), std::move(dossier), std::move(ecrire)};
}

Reponse afficher_en_flux(std::string type, std::string dossier,
                         std::function<void(core::db::Connexion&, const Flux::Envoyer&)> ecrire) {
  return Flux{std::move(type), {}, std::move(dossier), std::move(ecrire)};
}

Reponse erreur_http(int statut, std::string message) {
  return ErreurHttp{statut, std::move(message)};
}

// The neighbours cross the year: January 2026 links back to annee=2025&mois=12, and December 2026
// forward to annee=2027&mois=1.
nlohmann::json selecteur_mois(std::string_view chemin, int annee, int mois) {
  const auto lien = [&](int a, int m) {
    return nlohmann::json{{"label", core::utils::mois_label(a, m)},
                          {"lien", fmt::format("{}?annee={}&mois={}", chemin, a, m)}};
  };
  nlohmann::json options = nlohmann::json::array();
  for (int m = 1; m <= 12; ++m) {
    const std::string nom = core::utils::mois_label(annee, m);  // "Mars 2026"
    // Cutting at the last space drops the year from the label, "Mars 2026" becoming "Mars".
    options.push_back(
        {{"valeur", m}, {"nom", nom.substr(0, nom.rfind(' '))}, {"selectionne", m == mois}});
  }
  return {{"action_mois", chemin},
          {"options_mois", std::move(options)},
          {"precedent", mois == 1 ? lien(annee - 1, 12) : lien(annee, mois - 1)},
          {"suivant", mois == 12 ? lien(annee + 1, 1) : lien(annee, mois + 1)}};
}

// Works byte by byte: "é" in UTF-8 becomes "%C3%A9", and a space becomes "%20", not "+".
std::string encoder_requete(std::string_view texte) {
  std::string sortie;
  for (unsigned char c : texte) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~')
      sortie.push_back(static_cast<char>(c));
    else
      sortie += fmt::format("%{:02X}", c);
  }
  return sortie;
}

std::string sans_blancs(std::string_view s) {
  constexpr std::string_view blancs = " \t\r\n\f\v";
  auto debut = s.find_first_not_of(blancs);
  if (debut == std::string_view::npos) return {};
  return std::string(s.substr(debut, s.find_last_not_of(blancs) - debut + 1));
}

std::string nettoyer_nom_fichier(std::string_view nom) {
  std::string sortie;
  for (unsigned char c : nom) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') continue;
    sortie.push_back(static_cast<char>(c));
  }
  // Trimming comes after the removal, since dropping a quote can leave a space at either end.
  auto propre = sans_blancs(sortie);
  return propre.empty() ? "fichier" : propre;
}

// "é.pdf" gives "__.pdf" in the first form, one underscore for each of the two bytes of "é", and
// "%C3%A9.pdf" in the second.
std::string entete_disposition(std::string_view nom_fichier) {
  const std::string nom = nettoyer_nom_fichier(nom_fichier);
  std::string ascii, encode;
  for (unsigned char c : nom) {
    ascii.push_back(c < 0x80 ? static_cast<char>(c) : '_');
    if ((c < 0x80 && std::isalnum(c)) ||
        std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos)
      encode.push_back(static_cast<char>(c));
    else
      encode += fmt::format("%{:02X}", c);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encode);
}

// ---- Routeur ----

void Routeur::get(std::string_view motif, Gestionnaire g) { ajouter("GET", motif, std::move(g)); }

void Routeur::post(std::string_view motif, Gestionnaire g) { ajouter("POST", motif, std::move(g)); }

void Routeur::menu(EntreeMenu entree) { menu_.push_back(std::move(entree)); }

// Throws on a pattern without a leading slash and on a method and pattern registered twice. The
// duplicate test compares pattern text, so "/a/<x>" and "/a/<y>" can coexist, and the one
// registered first answers.
void Routeur::ajouter(std::string methode, std::string_view motif, Gestionnaire g) {
  Route r{methode, std::string(motif), {}, std::move(g)};
  for (auto s : segments(motif)) {
    // "<int:" and ">" take six characters, so "<int:tid>" of nine leaves the three of "tid".
    if (s.size() > 6 && s.substr(0, 5) == "<int:" && s.back() == '>') {
      r.segments.push_back({Segment::entier, std::string(s.substr(5, s.size() - 6))});
    } else if (s.size() > 2 && s.front() == '<' && s.back() == '>') {
      r.segments.push_back({Segment::texte, std::string(s.substr(1, s.size() - 2))});
    } else {
      r.segments.push_back({Segment::fixe, std::string(s)});
    }
  }
  if (r.segments.empty()) throw std::logic_error("motif de route invalide : " + r.motif);
  for (const auto& autre : routes_) {
    if (autre.methode == methode && autre.motif == r.motif)
      throw std::logic_error("route enregistrée deux fois : " + methode + " " + r.motif);
  }
  routes_.push_back(std::move(r));
}

// `sortie` is filled along the way and may hold parameters of a route that fails on a later
// segment. trouver() therefore tests with null first.
bool Routeur::correspond(const Route& r, const std::vector<std::string_view>& morceaux,
                         Resultat* sortie) {
  if (r.segments.size() != morceaux.size()) return false;
  for (size_t i = 0; i < morceaux.size(); ++i) {
    const auto& s = r.segments[i];
    const auto m = morceaux[i];
    switch (s.sorte) {
      case Segment::fixe:
        if (m != s.valeur) return false;
        break;
      case Segment::entier: {
        int64_t v = 0;
        auto [fin, ec] = std::from_chars(m.data(), m.data() + m.size(), v);
        // A number too large for int64_t makes the route not match, as does a sign, since
        // from_chars refuses '+' by itself.
        if (m.empty() || m.front() == '-' || ec != std::errc{} || fin != m.data() + m.size())
          return false;
        if (sortie) sortie->ids[s.valeur] = v;
        break;
      }
      case Segment::texte:
        if (m.empty()) return false;
        if (sortie) sortie->textes[s.valeur] = std::string(m);
        break;
    }
  }
  return true;
}

// The first matching route in registration order wins, so a fixed path must be registered before a
// parameter pattern that also covers it. The scan goes on after a hit to gather the accepted
// methods.
Routeur::Resultat Routeur::trouver(std::string_view methode, std::string_view chemin) const {
  if (methode == "HEAD") methode = "GET";
  const auto morceaux = segments(chemin);
  Resultat res;
  for (const auto& r : routes_) {
    if (!correspond(r, morceaux, nullptr)) continue;
    if (r.methode == methode && !res.gestionnaire) {
      correspond(r, morceaux, &res);
      // Points into `routes_`: registering another route may move the elements and leave this
      // pointer dangling.
      res.gestionnaire = &r.gestionnaire;
    }
    res.permises.push_back(r.methode);
  }
  return res;
}

std::vector<std::pair<std::string, std::string>> Routeur::routes() const {
  std::vector<std::pair<std::string, std::string>> sortie;
  for (const auto& r : routes_) sortie.emplace_back(r.methode, r.motif);
  return sortie;
}

}  // namespace web
