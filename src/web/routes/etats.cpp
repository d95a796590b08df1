// The four financial statements of the current fiscal year (balance sheet, income statement,
// cash-flow statement, notes), each as a page and as a CSV file for the auditor.
//
// A statement is laid out once, as tables of rows (post code, label, amounts); the page and
// the CSV file are both drawn from that layout, so they always show the same figures.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/etats.hpp"
#include "web/routeur.hpp"

namespace web::routes {

namespace {

namespace etats = services::etats;
using nlohmann::json;
using Montant = std::optional<int64_t>;

// ---- Layout shared by the pages and the CSV files ----

struct Rang {
  // The two defaults give a plain row: a caller that passes a code, a label and values gets a line
  // that is neither a total nor signed. Inside the initialisers, the name in parentheses is the
  // parameter, so each argument is moved into the field of the same name.
  Rang(std::string code, std::string libelle, std::vector<Montant> valeurs, bool total = false,
       std::string signe = {})
      : code(std::move(code)),
        libelle(std::move(libelle)),
        valeurs(std::move(valeurs)),
        total(total),
        signe(std::move(signe)) {}
  // Empty for lines without a post code, and it may hold several codes at once, as in "RD, RF"; it
  // is display text, not a key.
  std::string code;
  std::string libelle;
  std::vector<Montant> valeurs;  // one per column; absent: an empty cell
  bool total = false;            // a subtotal, an intermediate balance or a total
  std::string signe;             // "+" or "−": what the line does to the result
};

// Values are matched to columns by position, so each row must hold one value per entry of
// `colonnes`, in the same order. The builders below fill the first four members with braces and
// set `a_ref` and `a_signe` afterwards when the defaults don't suit.
struct Tableau {
  std::string id;     // HTML id of the table
  std::string titre;  // "Actif", "Passif", ...
  std::vector<std::string> colonnes;
  std::vector<Rang> rangs;
  bool a_ref = true;     // a column of post codes
  bool a_signe = false;  // the figures of signed lines show the sign of their effect
};

// A figure of a signed line (the income statement's "+" and "−") as shown: its size after
// the sign of its effect, so that a negative figure on a "−" line reads "+ 3 200 000" and no
// figure carries two signs.
json cellule(const Montant& v, const std::string& signe) {
  // An absent value goes out as 0 with `present` false, which lets the template tell an empty cell
  // from a real zero. A zero gets no sign, whatever the line, and an unsigned line keeps its
  // figure as stored, minus included.
  if (!v || signe.empty() || *v == 0)
    return {{"present", v.has_value()}, {"v", v.value_or(0)}, {"signe", ""}};
  // The effect is positive when the line's sign and the figure's sign agree. On a "−" line,
  // -3200000 compares false with false and gives "+"; 500 on the same line compares false with
  // true and gives "−". Any non-empty sign other than "+" counts as a minus.
  const bool plus = (signe == "+") == (*v > 0);
  // Negating the lowest 64-bit integer with a unary minus is undefined behaviour in C++, so the
  // opposite is taken by subtracting from an empty `Cumul`.
  const int64_t taille = *v > 0 ? *v : (etats::Cumul() - *v).montant();
  return {{"present", true}, {"v", taille}, {"signe", plus ? "+" : "\u2212"}};
}

// Turns a table into the JSON its template reads. The row's own `signe` is passed on even when
// `a_signe` is false; that flag decides just whether the figures are converted by `cellule`.
json vue(const Tableau& t) {
  json rangs = json::array();
  for (const auto& r : t.rangs) {
    json valeurs = json::array();
    for (const auto& v : r.valeurs) valeurs.push_back(cellule(v, t.a_signe ? r.signe : ""));
    // `negatif` looks at the first column alone and at the stored figure, before `cellule` changes
    // its sign: a "−" line holding -100 is flagged negative though its cell reads "+ 100". A row
    // without values, or with an absent first one, is not flagged.
    rangs.push_back({{"code", r.code},
                     {"libelle", r.libelle},
                     {"signe", r.signe},
                     {"total", r.total},
                     {"negatif", !r.valeurs.empty() && r.valeurs[0].value_or(0) < 0},
                     {"valeurs", std::move(valeurs)}});
  }
  json colonnes = json::array();
  for (const auto& c : t.colonnes) colonnes.push_back({{"nom", c}});
  return {{"id", t.id},
          {"titre", t.titre},
          {"colonnes", colonnes},
          {"rangs", std::move(rangs)},
          {"a_ref", t.a_ref}};
}

// The view of a statement's page: its tables, `vide` when every amount is 0, `plafonne` when
// an amount stopped at a 64-bit bound.
json vue_etat(const std::vector<Tableau>& tableaux) {
  json j = json::array();
  // Both flags start at the answer for no tables at all: a page without a fiscal year is `vide`
  // and not `plafonne`.
  bool vide = true, plafonne = false;
  for (const auto& t : tableaux) {
    j.push_back(vue(t));
    for (const auto& r : t.rangs)
      for (const auto& v : r.valeurs) {
        // An absent amount counts as 0 here, so a missing comparison figure doesn't make a
        // statement look filled. One non-zero amount in any table, even in the previous year's
        // column, is enough to clear the flag for good.
        vide = vide && v.value_or(0) == 0;
        plafonne = plafonne || (v && services::rirudu::est_sature(*v));
      }
  }
  return {{"tableaux", std::move(j)}, {"vide", vide}, {"plafonne", plafonne}};
}

// Without a previous year, the comparison column is left out of the table.
void sans_colonne_n1(Tableau& t) {
  // The comparison column must be the last one of the header and of each row, and the rows must
  // all be in place before the call: a row added later would keep one value too many. It works
  // once per table, since a second call would remove the current year's figures.
  t.colonnes.pop_back();
  for (auto& r : t.rangs) r.valeurs.pop_back();
}

// UTF-8 with a byte-order mark, ";" between fields, CRLF after each record, amounts as plain
// whole numbers. Each table is a block headed by its own record; an empty record between two.
std::string csv(const std::vector<Tableau>& tableaux) {
  std::string sortie(DEBUT_CSV);
  bool premier = true, plafonne = false;
  for (const auto& t : tableaux) {
    // The bound check reads the stored amounts, as `vue_etat` does, so the page and the file raise
    // their warning for the same figures.
    for (const auto& r : t.rangs)
      for (const auto& v : r.valeurs) plafonne = plafonne || (v && services::rirudu::est_sature(*v));
    // The separator is written before each table but the first, which leaves no empty record at
    // the end of the file.
    if (!premier) sortie += "\r\n";
    premier = false;
    core::xlsx::Ligne tete;
    // The header and the rows test the same flag; adding the code field to one and not the other
    // would shift the labels and amounts by a column.
    if (t.a_ref) tete.emplace_back("Réf.");
    tete.emplace_back(t.titre);
    for (const auto& c : t.colonnes) tete.emplace_back(c);
    ligne_csv(sortie, tete);
    for (const auto& r : t.rangs) {
      core::xlsx::Ligne rang;
      if (t.a_ref) rang.emplace_back(r.code);
      rang.emplace_back(r.libelle);
      // Amounts are written as stored, without the conversion of `cellule`: a charge of 500 on a
      // "−" line is 500 here and "− 500" on the page. The sign itself is not exported. An absent
      // amount becomes an empty field rather than 0.
      for (const auto& v : r.valeurs) rang.push_back(v ? core::xlsx::Valeur(*v) : core::xlsx::Valeur());
      ligne_csv(sortie, rang);
    }
  }
  // One warning closes the file however many amounts are concerned. Its first field is empty, so
  // the text falls in the second one.
  if (plafonne) ligne_csv(sortie, {"", std::string(AVERTISSEMENT_PLAFOND_CSV)});
  return sortie;
}

// ---- Balance sheet ----

// The asset rows of one list, then its subtotal `code_total`.
void actif(Tableau& t, const std::vector<etats::LigneActif>& n,
           const std::vector<etats::LigneActif>* n1, const std::string& code_total,
           const std::string& libelle_total) {
  // Sums run through `Cumul` rather than bare `int64_t` additions, whose overflow would be
  // undefined behaviour.
  etats::Cumul brut, amort, net, net_n1;
  // The two years are paired by index, not by code: `n1` must list the same posts in the same
  // order as `n`, with at least as many entries.
  for (size_t i = 0; i < n.size(); ++i) {
    const Montant precedent = n1 ? Montant((*n1)[i].net()) : std::nullopt;
    t.rangs.push_back({n[i].code, n[i].libelle, {n[i].brut, n[i].amort, n[i].net(), precedent}});
    brut += n[i].brut;
    amort += n[i].amort;
    net += n[i].net();
    if (precedent) net_n1 += *precedent;
  }
  // The `true` is more than styling: `tableaux_bilan` finds the subtotals to add up by this flag.
  // Two lines with gross amounts of 1000 and 400 end in a subtotal of 1400 in the first column.
  t.rangs.push_back({code_total,
                     libelle_total,
                     {brut.montant(), amort.montant(), net.montant(),
                      n1 ? Montant(net_n1.montant()) : std::nullopt},
                     true,
                     ""});
}

// Adds the rows of one liabilities list and then its subtotal. Unlike `actif`, it sums nothing:
// both totals come from the caller, who reads them in the computed balance sheet. The years are
// paired by index here too, and `total_n1` must be absent when `n1` is null so that the column
// stays uniform.
void passif(Tableau& t, const std::vector<etats::LignePassif>& n,
            const std::vector<etats::LignePassif>* n1, int64_t total_n,
            std::optional<int64_t> total_n1, const std::string& code_total,
            const std::string& libelle_total) {
  for (size_t i = 0; i < n.size(); ++i)
    t.rangs.push_back(
        {n[i].code, n[i].libelle, {n[i].montant, n1 ? Montant((*n1)[i].montant) : std::nullopt}});
  t.rangs.push_back({code_total, libelle_total, {total_n, total_n1}, true, ""});
}

// Both tables are built with their "Net N-1" column, whose cells are empty when `b1` is absent,
// and the column is removed at the end. The builders thus have one row shape to handle.
std::vector<Tableau> tableaux_bilan(const etats::Bilan& b, const std::optional<etats::Bilan>& b1) {
  // Null stands for "no previous year" throughout the function. The pointer looks into `b1`, so it
  // is valid as long as that argument is.
  const auto* p = b1 ? &*b1 : nullptr;
  // Takes a pointer to a member so that one helper can read whichever total of the previous year
  // is asked for, or give an absent value when there is none.
  const auto n1 = [&](int64_t etats::Bilan::*champ) {
    return p ? Montant(p->*champ) : std::nullopt;
  };
  Tableau a{"actif", "Actif", {"Brut", "Amortissements et dépréciations", "Net N", "Net N-1"}, {}};
  actif(a, b.actif_immo, p ? &p->actif_immo : nullptr, "AZ", "TOTAL ACTIF IMMOBILISÉ");
  actif(a, b.actif_circulant, p ? &p->actif_circulant : nullptr, "BK", "TOTAL ACTIF CIRCULANT");
  actif(a, b.tresorerie_actif, p ? &p->tresorerie_actif : nullptr, "BT", "TOTAL TRÉSORERIE-ACTIF");
  {
    // The grand total sums the three subtotals.
    etats::Cumul sommes[3];
    // Detail rows are skipped because the subtotals already contain them. With subtotals of 700,
    // 200 and 100 the result is 1000, where adding the details as well would give 2000. The first
    // three columns are filled in each subtotal, which makes the dereference valid; the fourth may
    // be absent and is left to `n1`.
    for (const auto& r : a.rangs)
      if (r.total)
        for (size_t i = 0; i < 3; ++i) sommes[i] += *r.valeurs[i];
    // Added after the loop because this row is flagged as a total too, and because growing
    // `a.rangs` while iterating over it would invalidate the iterators.
    a.rangs.push_back({"BZ",
                       "TOTAL GÉNÉRAL",
                       {sommes[0].montant(), sommes[1].montant(), sommes[2].montant(),
                        n1(&etats::Bilan::total_actif)},
                       true,
                       ""});
  }
  Tableau q{"passif", "Passif", {"Net N", "Net N-1"}, {}};
  passif(q, b.capitaux, p ? &p->capitaux : nullptr, b.total_capitaux,
         n1(&etats::Bilan::total_capitaux), "CP",
         "TOTAL CAPITAUX PROPRES ET RESSOURCES ASSIMILÉES");
  passif(q, b.dettes_fin, p ? &p->dettes_fin : nullptr, b.total_dettes_fin,
         n1(&etats::Bilan::total_dettes_fin), "DD",
         "TOTAL DETTES FINANCIÈRES ET RESSOURCES ASSIMILÉES");
  passif(q, b.passif_circulant, p ? &p->passif_circulant : nullptr, b.total_passif_circulant,
         n1(&etats::Bilan::total_passif_circulant), "DP", "TOTAL PASSIF CIRCULANT");
  passif(q, b.tresorerie_passif, p ? &p->tresorerie_passif : nullptr, b.total_treso_passif,
         n1(&etats::Bilan::total_treso_passif), "DT", "TOTAL TRÉSORERIE-PASSIF");
  // The grand total is read from `total_passif`, not summed from the rows above, whereas "BZ" sums
  // its current-year columns.
  q.rangs.push_back(
      {"DZ", "TOTAL GÉNÉRAL", {b.total_passif, n1(&etats::Bilan::total_passif)}, true, ""});
  // Comes after the last row of both tables, as `sans_colonne_n1` shortens just the rows it finds.
  if (!b1) {
    sans_colonne_n1(a);
    sans_colonne_n1(q);
  }
  return {a, q};
}

// ---- Income statement ----

struct LigneCr {
  const char* code;
  const char* libelle;
  // Plays two parts: it is the sign handed to the row, and its emptiness is what marks the line as
  // a total in `tableaux_cr`.
  const char* signe;  // "" for a balance
  // Names the amount without tying it to a year: the same entry reads `r.*champ` for the current
  // year and `(*r1).*champ` for the previous one.
  int64_t etats::CompteResultat::*champ;
};

// The statement's lines in their order; the balances (empty sign) stand out.
const std::vector<LigneCr>& lignes_cr() {
  using R = etats::CompteResultat;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order of the entries is the order of the rows on the page and in the file.
  static const std::vector<LigneCr> lignes = {
      {"TA", "Ventes de marchandises", "+", &R::ventes_marchandises},
      {"RA", "Achats de marchandises", "\u2212", &R::achats_marchandises},
      {"RB", "Variation de stocks de marchandises", "\u2212", &R::var_stocks_march},
      {"XA", "MARGE COMMERCIALE", "", &R::marge_commerciale},
      {"TB", "Ventes de produits fabriqués", "+", &R::ventes_produits},
      {"TC", "Travaux, services vendus", "+", &R::services_vendus},
      {"TD", "Produits accessoires", "+", &R::produits_accessoires},
      {"XB", "CHIFFRE D'AFFAIRES (pour mémoire)", "", &R::chiffre_affaires},
      {"TE", "Production stockée (ou déstockage)", "+", &R::production_stockee},
      {"TF", "Production immobilisée", "+", &R::production_immobilisee},
      {"TG", "Subventions d'exploitation", "+", &R::subventions},
      {"TH", "Autres produits", "+", &R::autres_produits},
      {"TI", "Transferts de charges d'exploitation", "+", &R::transferts_exploit},
      {"RC", "Achats de matières premières et fournitures liées", "\u2212", &R::achats_mp},
      {"RD, RF", "Variation de stocks de matières premières et autres approvisionnements", "\u2212",
       &R::var_stocks_mp},
      {"RE", "Autres achats", "\u2212", &R::autres_achats},
      {"RG", "Transports", "\u2212", &R::transports},
      {"RH", "Services extérieurs", "\u2212", &R::services_ext},
      {"RI", "Impôts et taxes", "\u2212", &R::impots_taxes},
      {"RJ", "Autres charges", "\u2212", &R::autres_charges},
      {"XC", "VALEUR AJOUTÉE", "", &R::valeur_ajoutee},
      {"RK", "Charges de personnel", "\u2212", &R::charges_personnel},
      {"XD", "EXCÉDENT BRUT D'EXPLOITATION", "", &R::ebe},
      {"TJ", "Reprises d'amortissements, de provisions et dépréciations", "+",
       &R::reprises_exploit},
      {"RL", "Dotations aux amortissements, aux provisions et dépréciations", "\u2212",
       &R::dotations_exploit},
      {"XE", "RÉSULTAT D'EXPLOITATION", "", &R::resultat_exploitation},
      {"TK, TL, TM", "Revenus financiers, reprises et transferts de charges financières", "+",
       &R::revenus_financiers},
      {"RM, RN", "Frais financiers, dotations financières", "\u2212", &R::frais_financiers},
      {"XF", "RÉSULTAT FINANCIER", "", &R::resultat_financier},
      {"XG", "RÉSULTAT DES ACTIVITÉS ORDINAIRES", "", &R::rao},
      {"TN, TO", "Produits HAO", "+", &R::produits_hao},
      {"RO, RP", "Charges HAO", "\u2212", &R::charges_hao},
      {"XH", "RÉSULTAT HORS ACTIVITÉS ORDINAIRES", "", &R::resultat_hao},
      {"RQ", "Participation des travailleurs", "\u2212", &R::participation},
      {"RS", "Impôts sur le résultat", "\u2212", &R::impots_resultat},
      {"XI", "RÉSULTAT NET", "", &R::resultat_net},
  };
  return lignes;
}

// Lays out one row per entry of `lignes_cr`, reading the amounts through the entry's member
// pointer. The balances are taken as computed by the service; nothing is added up here, so a new
// line in the list changes no balance.
std::vector<Tableau> tableaux_cr(const etats::CompteResultat& r,
                                 const std::optional<etats::CompteResultat>& r1) {
  Tableau t{"compte-resultat", "Compte de résultat", {"Exercice N", "Exercice N-1"}, {}};
  // Makes `vue` pass each row's sign to `cellule`. Without it the charges would appear on the page
  // as plain figures with no sign of their effect.
  t.a_signe = true;
  for (const auto& l : lignes_cr())
    t.rangs.push_back({l.code,
                       l.libelle,
                       {r.*l.champ, r1 ? Montant((*r1).*l.champ) : std::nullopt},
                       *l.signe == '\0',
                       l.signe});
  if (!r1) sans_colonne_n1(t);
  return {t};
}

// ---- Cash-flow statement ----

// Each line with the sign of its effect on cash, once: the changes of stocks and
// receivables and the outflows are shown negated.
std::vector<Tableau> tableaux_flux(const etats::FluxTresorerie& f) {
  // Reverses an amount through `Cumul`, for the same reason as in `cellule`. An increase in stocks
  // of 300 is shown as -300, and a decrease stored as -300 as 300.
  const auto moins = [](int64_t v) { return (etats::Cumul() - v).montant(); };
  // Builds a row with a single value and no sign, to match the table's one column. The figures
  // already carry the direction of their effect, and `a_signe` stays false so that it isn't
  // applied twice.
  const auto rang = [](const char* code, const char* libelle, int64_t v, bool total = false) {
    return Rang{code, libelle, {v}, total};
  };
  Tableau t{"flux", "Tableau des flux de trésorerie", {"Exercice N"}, {}};
  // The negations touch the displayed lines alone. The totals are read from `f` as they are, so a
  // change of sign on a line must agree with how the service computes the total below it.
  t.rangs = {
      rang("ZA", "Trésorerie nette au début de l'exercice (A)", f.treso_ouverture, true),
      rang("", "Résultat net de l'exercice", f.resultat),
      rang("", "Dotations aux amortissements, provisions et dépréciations", f.dotations),
      rang("", "Reprises d'amortissements, provisions et dépréciations", moins(f.reprises)),
      rang("", "Valeur comptable des cessions d'immobilisations", f.vc_cessions),
      rang("", "Produits des cessions d'immobilisations", moins(f.produits_cessions)),
      rang("FA", "Capacité d'autofinancement globale (CAFG)", f.cafg, true),
      rang("FB", "Variation de l'actif circulant HAO", moins(f.var_actif_hao)),
      rang("FC", "Variation des stocks", moins(f.var_stocks)),
      rang("FD", "Variation des créances", moins(f.var_creances)),
      rang("FE", "Variation du passif circulant", f.var_dettes),
      rang("ZB", "Flux de trésorerie provenant des activités opérationnelles (B)",
           f.flux_operationnel, true),
      rang("FF", "Décaissements liés aux acquisitions d'immobilisations incorporelles",
           moins(f.acquisitions_incorporelles)),
      rang("FG", "Décaissements liés aux acquisitions d'immobilisations corporelles",
           moins(f.acquisitions_corporelles)),
      rang("FH", "Décaissements liés aux acquisitions d'immobilisations financières",
           moins(f.acquisitions_financieres)),
      rang("FI", "Encaissements liés aux cessions d'immobilisations incorporelles et corporelles",
           f.cessions_corporelles),
      rang("FJ", "Encaissements liés aux cessions d'immobilisations financières",
           f.cessions_financieres),
      rang("ZC", "Flux de trésorerie provenant des activités d'investissement (C)",
           f.flux_investissement, true),
      rang("FK", "Augmentations de capital par apports nouveaux", f.apports_capital),
      rang("FL", "Subventions d'investissement reçues", f.subventions_recues),
      rang("FM", "Prélèvements sur le capital", moins(f.prelevements_capital)),
      rang("FN", "Dividendes versés", moins(f.dividendes)),
      rang("ZD", "Flux de trésorerie provenant des capitaux propres (D)", f.flux_capitaux_propres,
           true),
      rang("FO", "Emprunts", f.emprunts_nouveaux),
      rang("FP", "Autres dettes financières", f.autres_dettes_financieres),
      rang("FQ", "Remboursements des emprunts et autres dettes financières",
           moins(f.remboursements)),
      rang("ZE", "Flux de trésorerie provenant des capitaux étrangers (E)",
           f.flux_capitaux_etrangers, true),
      rang("ZF", "Flux de trésorerie provenant des activités de financement (F = D + E)",
           f.flux_financement, true),
      rang("ZG", "Variation de la trésorerie nette de la période (B + C + F)", f.total_flux, true),
      rang("ZH", "Trésorerie nette à la fin de l'exercice (ZG + ZA)", f.treso_fin_flux, true),
      rang("", "Contrôle : trésorerie nette des comptes à la clôture", f.treso_cloture),
      rang("", "Écart de contrôle (trésorerie des comptes \u2212 ZH)", f.ecart_controle),
  };
  std::vector<Tableau> tableaux = {t};
  // The second table exists only when some accounts explain a gap; otherwise the page and the file
  // hold a single table.
  if (!f.comptes_ecart.empty()) {
    Tableau e{"comptes-ecart", "Comptes à l'origine de l'écart", {"Part de l'écart"}, {}};
    // The account number takes the place of the post code. The group is added to the label when
    // there is one: a title "Banque" with the group "Trésorerie" gives "Banque (Trésorerie)".
    for (const auto& c : f.comptes_ecart)
      e.rangs.push_back({c.numero,
                         c.groupe.empty() ? c.intitule : c.intitule + " (" + c.groupe + ")",
                         {c.montant}});
    tableaux.push_back(std::move(e));
  }
  return tableaux;
}

// ---- Notes ----

std::vector<Tableau> tableaux_annexes(const etats::NotesAnnexes& n) {
  // The rows of the notes have no post code, so the first field of each is empty and the code
  // column is switched off for the whole set at the end.
  Tableau immos{"immobilisations",
                "Immobilisations brutes",
                {"Ouverture", "Augmentations", "Diminutions", "Clôture"},
                {}};
  for (const auto& g : n.immos) {
    // The four values must follow the column headings: opening, increases, decreases, closing.
    const auto& m = g.mouvement;
    immos.rangs.push_back(
        {"", g.libelle, {m.ouverture, m.augmentations, m.diminutions, m.cloture}});
  }
  const auto& a = n.amortissements;
  Tableau amort{"amortissements",
                "Amortissements",
                {"Ouverture", "Dotations", "Diminutions", "Clôture"},
                {{"",
                  "Amortissements des immobilisations (28)",
                  {a.ouverture, a.dotations, a.diminutions, a.cloture}}}};
  // A row for the one-column tables. `Rang` stores the label as a `std::string`, so the text is
  // copied and the pointer need not outlive the call; this is what lets the loops below pass
  // `c_str()`.
  const auto simple = [](const char* libelle, int64_t v) { return Rang{"", libelle, {v}}; };
  Tableau tiers{
      "creances-dettes",
      "Créances et dettes",
      {"Montant"},
      {simple("Clients (soldes débiteurs)", n.clients),
       simple("Dépréciations des comptes clients", n.depreciations_clients),
       simple("Fournisseurs (soldes créditeurs)", n.fournisseurs),
       simple("Dettes fiscales", n.dettes_fiscales), simple("Dettes sociales", n.dettes_sociales)}};
  Tableau capitaux{
      "capitaux",
      "Capitaux propres et emprunts",
      {"Montant"},
      {simple("Capital", n.capital), simple("Réserves et report à nouveau", n.reserves_ran),
       simple("Emprunts et dettes financières", n.emprunts)}};
  Tableau tva{
      "tva",
      "TVA de l'exercice",
      {"Montant"},
      {simple("TVA collectée", n.tva_collectee), simple("TVA déductible", n.tva_deductible)}};
  // The number of employees goes through the same cells as the amounts, so a non-zero headcount is
  // enough for `vue_etat` not to report the notes as empty.
  Tableau personnel{
      "personnel",
      "Effectif et masse salariale",
      {"Montant"},
      {simple("Salariés actifs", n.nb_employes), simple("Masse salariale brute", n.masse_salariale),
       simple("Charges patronales", n.charges_patronales)}};
  // The number of rows depends on the data here: a year without charges gives a table with its
  // heading and no rows.
  Tableau charges{"charges", "Charges par nature", {"Montant"}, {}};
  for (const auto& r : n.charges_par_nature)
    charges.rangs.push_back(simple(r.libelle.c_str(), r.montant));
  Tableau produits{"produits", "Produits par nature", {"Montant"}, {}};
  for (const auto& r : n.produits_par_nature)
    produits.rangs.push_back(simple(r.libelle.c_str(), r.montant));
  std::vector<Tableau> tableaux = {immos, amort,     tiers,   capitaux,
                                   tva,   personnel, charges, produits};
  // Must run on the finished list: the vector holds copies of the tables above, and those copies
  // are what is returned.
  for (auto& t : tableaux) t.a_ref = false;
  return tableaux;
}

// ---- Handlers ----

// What the heading of every statement's page shows.
struct Entete {
  std::string gabarit;      // "bilan.html"
  std::string titre;        // "Bilan"
  // Must be the path that `enregistrer_etats` registers for the file, since the page's download
  // link is given this text.
  std::string csv;          // "/etats/bilan.csv"
  std::string telecharger;  // the label of the download link
};
const Entete BILAN{"bilan.html", "Bilan", "/etats/bilan.csv", "Télécharger le bilan (CSV)"};
const Entete CR{"compte_resultat.html", "Compte de résultat", "/etats/compte-resultat.csv",
                "Télécharger le compte de résultat (CSV)"};
const Entete FLUX{"tft.html", "Tableau des flux de trésorerie", "/etats/flux.csv",
                  "Télécharger le tableau des flux (CSV)"};
const Entete ANNEXES{"annexes.html", "Notes annexes", "/etats/annexes.csv",
                     "Télécharger les notes (CSV)"};

// The page of a statement: `vue`, its heading, and its tables (none without a fiscal year);
// `provisoire` when the year holds drafts, which the statement includes: its print then
// carries a provisional mark.
Reponse page_etat(Contexte& ctx, const Entete& e, json vue = json::object(),
                  const std::vector<Tableau>& tableaux = {}) {
  // `update` overwrites keys of the same name, and so do the assignments that follow. A handler's
  // own data must therefore avoid `tableaux`, `vide`, `plafonne`, `provisoire`, `etat` and
  // `titre`.
  vue.update(vue_etat(tableaux));
  // The test of `ctx.exercice` comes first because the query reads its id; without a year the flag
  // is false and no query runs. `EXISTS` yields one row holding 0 or 1, even when there are no
  // entries.
  vue["provisoire"] =
      ctx.exercice &&
      ctx.db
          .valeur("SELECT EXISTS (SELECT 1 FROM ecriture WHERE exercice_id = ? AND statut = 'brouillard')",
                  {ctx.exercice->id})
          .get<int64_t>() != 0;
  vue["etat"] = {{"titre", e.titre}, {"csv", e.csv}, {"telecharger", e.telecharger}};
  vue["titre"] = e.titre;
  return page(e.gabarit, std::move(vue));
}

// A statement of the current fiscal year and the same statement of the previous year, if any:
// what both its page and its CSV file show.
template <class Etat>
struct Comparaison {
  Etat n;
  // Present exactly when `precedent` is, as `comparer` fills both from the same lookup.
  std::optional<Etat> n1;
  std::optional<services::rirudu::Exercice> precedent;
};

// `Etat` appears in no parameter, so callers have to name it, while `F` is deduced. `calcul` is
// called with the connection and a fiscal year's id. The current year must exist: `ctx.exercice`
// is dereferenced at once, and the handlers check it beforehand.
template <class Etat, class F>
Comparaison<Etat> comparer(Contexte& ctx, F calcul) {
  auto precedent = services::rirudu::exercice_precedent(ctx.db, *ctx.exercice);
  std::optional<Etat> n1;
  // Runs before `precedent` is moved into the result, as it still needs its id. With no earlier
  // year, `n1` stays absent and the calculation is made just once.
  if (precedent) n1 = calcul(ctx.db, precedent->id);
  return {calcul(ctx.db, ctx.exercice->id), std::move(n1), std::move(precedent)};
}

// Used by the page and by the CSV route, so both start from the same pair of years. It inherits
// the precondition of `comparer`: a current year.
Comparaison<etats::Bilan> bilans(Contexte& ctx) {
  return comparer<etats::Bilan>(
      ctx, [](core::db::Connexion& con, int64_t id) { return etats::bilan(con, id); });
}

Comparaison<etats::CompteResultat> comptes_resultat(Contexte& ctx) {
  return comparer<etats::CompteResultat>(
      ctx, [](core::db::Connexion& con, int64_t id) { return etats::compte_resultat(con, id); });
}

// Without a fiscal year the template gets the heading and an empty list of tables, and none of the
// keys `b`, `b1`, `precedent` and `ecart`; it has to cope with their absence.
Reponse etat_bilan(Contexte& ctx) {
  if (!ctx.exercice) return page_etat(ctx, BILAN);
  // The names are bound by position, in the order in which `Comparaison` declares its fields;
  // reordering those would silently change what each name holds.
  const auto [b, b1, precedent] = bilans(ctx);
  // An absent previous year becomes a JSON null rather than a missing key. `ecart` is the distance
  // between the two totals, the smaller taken from the larger so that it is not negative: assets
  // of 1000 against liabilities of 1200 give 200, and equal totals give 0.
  return page_etat(ctx, BILAN,
                   {{"b", b},
                    {"b1", b1 ? json(*b1) : json()},
                    {"precedent", precedent ? json(*precedent) : json()},
                    {"ecart", b.total_actif >= b.total_passif
                                  ? (etats::Cumul(b.total_actif) - b.total_passif).montant()
                                  : (etats::Cumul(b.total_passif) - b.total_actif).montant()}},
                   tableaux_bilan(b, b1));
}

Reponse etat_cr(Contexte& ctx) {
  if (!ctx.exercice) return page_etat(ctx, CR);
  const auto [r, r1, precedent] = comptes_resultat(ctx);
  return page_etat(ctx, CR,
                   {{"r", r},
                    {"r1", r1 ? json(*r1) : json()},
                    {"precedent", precedent ? json(*precedent) : json()}},
                   tableaux_cr(r, r1));
}

// This statement shows the current year alone, so it calls the service directly instead of going
// through `comparer`.
Reponse etat_flux(Contexte& ctx) {
  if (!ctx.exercice) return page_etat(ctx, FLUX);
  const auto f = etats::flux_tresorerie(ctx.db, ctx.exercice->id);
  return page_etat(ctx, FLUX, {{"f", f}}, tableaux_flux(f));
}

Reponse etat_annexes(Contexte& ctx) {
  if (!ctx.exercice) return page_etat(ctx, ANNEXES);
  // The notes take the whole fiscal year record, where the other statements are computed from its
  // id.
  const auto n = etats::notes_annexes(ctx.db, *ctx.exercice);
  return page_etat(ctx, ANNEXES, {{"n", n}}, tableaux_annexes(n));
}

// The CSV file of a statement, named after it and the fiscal year's label.
template <class F>
Gestionnaire telechargement(std::string nom, std::string retour, F tableaux) {
  // The returned handler outlives this call, so it owns its strings and its copy of `tableaux`.
  // That callback runs at each request and its figures are computed afresh, not when the route is
  // registered.
  return [nom = std::move(nom), retour = std::move(retour), tableaux](Contexte& ctx) {
    // This check covers the four callbacks of `enregistrer_etats`, which dereference
    // `ctx.exercice` without testing it. `retour` is the path of the matching page, which can be
    // shown without a year.
    if (!ctx.exercice) return refuser(ctx, MSG_SANS_EXERCICE, retour);
    // With the name "bilan" and a year labelled "2024", the file is called "bilan_2024.csv".
    return telecharger(csv(tableaux(ctx)), "text/csv; charset=utf-8",
                       nom + "_" + ctx.exercice->libelle + ".csv");
  };
}

}  // namespace

// Connects each statement to two routes that share the same layout function, so a change to a
// `tableaux_` function shows in both. The paths of the files must match those in the `Entete`
// constants, and the menu paths those of the pages.
void enregistrer_etats(Routeur& r) {
  r.get("/etats/bilan", etat_bilan);
  r.get("/etats/compte-resultat", etat_cr);
  r.get("/etats/flux", etat_flux);
  r.get("/etats/annexes", etat_annexes);
  r.get("/etats/bilan.csv", telechargement("bilan", "/etats/bilan", [](Contexte& ctx) {
          const auto c = bilans(ctx);
          return tableaux_bilan(c.n, c.n1);
        }));
  // The first argument is the stem of the file name, written with an underscore, while the paths
  // use a hyphen; the two are independent.
  r.get("/etats/compte-resultat.csv",
        telechargement("compte_resultat", "/etats/compte-resultat", [](Contexte& ctx) {
          const auto c = comptes_resultat(ctx);
          return tableaux_cr(c.n, c.n1);
        }));
  r.get("/etats/flux.csv", telechargement("flux_tresorerie", "/etats/flux", [](Contexte& ctx) {
          return tableaux_flux(etats::flux_tresorerie(ctx.db, ctx.exercice->id));
        }));
  r.get("/etats/annexes.csv", telechargement("annexes", "/etats/annexes", [](Contexte& ctx) {
          return tableaux_annexes(etats::notes_annexes(ctx.db, *ctx.exercice));
        }));
  r.menu({"États", "Bilan", "/etats/bilan", 200});
  r.menu({"États", "Compte de résultat", "/etats/compte-resultat", 210});
  r.menu({"États", "Flux de trésorerie", "/etats/flux", 220});
  r.menu({"États", "Notes annexes", "/etats/annexes", 230});
}

}  // namespace web::routes
