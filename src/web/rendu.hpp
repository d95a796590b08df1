// Rendering: mustache templates, the filters, the shared page context and the layout.
//
// Templates are logic-less: handlers prepare the view data. In a template:
//   {{nom}}                         escaped text (the only form for data)
//   {{{html}}}                      HTML that the code itself produced
//   {{#fcfa}}{{montant}}{{/fcfa}}   an amount, its thousands separated by narrow no-break
//                                   spaces ("1 250 000", never broken across lines)
//   {{#francs}}{{montant}}{{/francs}} the same followed by a no-break space and "F"
//   {{#dfr}}{{date}}{{/dfr}}        an ISO date shown DD/MM/YYYY
//   {{#rows}}...{{/rows}}           a list; {{^rows}}...{{/rows}} when it is empty
//   {{> fragment.html}}             another template, rendered in the current context
// Numbers render as their decimal text; null, false and the empty text are false for a
// section (so {{#rccm}}RCCM {{rccm}}{{/rccm}} shows nothing when rccm is empty).
//
// A parsed template is not safe to render from two threads at once: each thread keeps the
// templates of the binary parsed once, and the partials and filters are built once for all.
// A partial is parsed again each time it is rendered, so a partial inside a long list costs
// its parse per row: write the rows of big tables inline.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/routeur.hpp"
#include "web/session.hpp"

namespace web {

// templates/<gabarit> rendered with `vue` and the filters. Throws std::runtime_error for an
// unknown template or a template that does not parse.
std::string rendre(std::string_view gabarit, const nlohmann::json& vue);
// The same for a template given as text.
std::string rendre_modele(std::string_view modele, const nlohmann::json& vue);

// The shared page context. Without a company connection: only `version`. Otherwise:
// entreprise, utilisateur, roles, pays_info, tous_pays, exercices (latest first), ex (the
// current fiscal year, absent when none, with `empreinte`, the fingerprint of its last
// validated entry), journaux (by code), today, mois_fr, version and
// ponts_actifs (false until the sibling-product bridges exist).
nlohmann::json _globals(Contexte& ctx);

// The layout's company-file selector lists every allowed file up to this number; above, the
// current file, the session's recent ones and the first by name, up to this number, with a
// link to the full list (/dossiers).
inline constexpr std::size_t DOSSIERS_AU_SELECTEUR = 20;
// The files the session worked in last, latest first (session key `dossiers_recents`),
// kept only while the user may use more files than the selector lists.
inline constexpr std::size_t DOSSIERS_RECENTS_MAX = 5;
inline constexpr std::size_t DOSSIER_RECENT_OCTETS_MAX = 100;  // longer names are not kept
inline constexpr std::string_view CLE_DOSSIERS_RECENTS = "dossiers_recents";
std::vector<std::string> dossiers_recents(const Session& session);
// `fichier` first among the recent files (the session changes only when it was not first).
void retenir_dossier_recent(Session& session, const std::string& fichier);

// The full HTML of `p`: the page template rendered with its data over the page context,
// placed into base.html with the menu, the selectors and the pending flash messages (which
// leave the session).
std::string rendre_page(Contexte& ctx, const Page& p, const std::vector<EntreeMenu>& menu);

}  // namespace web
