/*
 * Turns a set of series into a grouped bar chart, returned as one SVG string. histogramme_svg
 * first fixes the scale (range of the values, round step, left margin wide enough for the
 * amounts), then appends markup in painting order: legend, grid, bars with their labels, and a
 * message when there is nothing to show. The order matters, since SVG paints later elements over
 * earlier ones. Each string taken from the Histogramme goes through echapper_xml before it enters
 * the markup. No state is kept between calls.
 */
#include "web/graphique.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/utils.hpp"

namespace web {

namespace {

// Drawing area, in user units of the viewBox; the SVG scales to the width of its box.
constexpr double LARGEUR = 760;
constexpr double HAUTEUR = 280;
constexpr double MARGE_HAUT = 34;  // the legend
constexpr double MARGE_BAS = 40;   // two lines of labels
constexpr double MARGE_DROITE = 12;
constexpr double CHASSE = 6.6;   // width of a character of the axis font, roughly
constexpr double REMPLI = 0.72;  // share of a group's width covered by its bars
constexpr int GRADUATIONS = 4;   // about as many steps on the amount axis

// A round step (1, 2 or 5 times a power of ten) of at least `brut`, and at least 1.
double pas_rond(double brut) {
  // Written as a negation so that NaN also gives 1. Otherwise 30 has a power of 10, and 10 and 20
  // are too small, so the step is 50.
  if (!(brut > 1)) return 1;
  const double puissance = std::pow(10.0, std::floor(std::log10(brut)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * puissance >= brut) return m * puissance;
  // Reached only when rounding in log10 or pow leaves the power slightly too small for `brut`.
  return 10 * puissance;
}

// One decimal is enough for coordinates; fmt ignores the locale here, so the separator stays the
// point SVG requires.
std::string nombre(double v) { return fmt::format("{:.1f}", v); }

// Axis bounds are rounded outwards and may leave the range of int64_t on absurd books.
std::string montant(double v) {
  // 9e18 lies just under the int64_t maximum; converting a double beyond that range is undefined
  // behaviour.
  if (std::abs(v) < 9e18) return core::utils::fmt_montant(static_cast<int64_t>(v));
  return fmt::format("{:.0f}", v);
}

}  // namespace

std::string echapper_xml(std::string_view s) {
  std::string sortie;
  sortie.reserve(s.size());
  // A single pass, so the ampersands of the entities it adds are not escaped again. Both quotes
  // are covered because the result also goes into attributes.
  for (char c : s) {
    switch (c) {
      case '&':
        sortie += "&amp;";
        break;
      case '<':
        sortie += "&lt;";
        break;
      case '>':
        sortie += "&gt;";
        break;
      case '"':
        sortie += "&quot;";
        break;
      case '\'':
        sortie += "&#39;";
        break;
      default:
        sortie.push_back(c);
    }
  }
  return sortie;
}

std::string_view abreviation_mois(int mois) {
  static constexpr std::array<std::string_view, 12> ABREVIATIONS = {
      "janv.", "févr.", "mars",  "avr.", "mai",  "juin",
      "juil.", "août",  "sept.", "oct.", "nov.", "déc."};
  // Months count from 1; any other number gives an empty view.
  if (mois < 1 || mois > 12) return {};
  return ABREVIATIONS[static_cast<size_t>(mois - 1)];
}

std::string histogramme_svg(const Histogramme& h) {
  const size_t n = h.categories.size();
  // A series shorter than the categories counts as 0 for the rest; values beyond the categories
  // are ignored.
  const auto valeur = [&](const SerieBarres& s, size_t i) -> double {
    return i < s.valeurs.size() ? static_cast<double>(s.valeurs[i]) : 0.0;
  };

  // The amount axis always holds 0 and is widened to round steps.
  double bas = 0, haut = 0;
  for (const auto& s : h.series)
    for (size_t i = 0; i < n; ++i) {
      bas = std::min(bas, valeur(s, i));
      haut = std::max(haut, valeur(s, i));
    }
  const bool vide = bas == 0 && haut == 0;
  // With values from 0 to 120, the raw step 30 becomes 50 and the axis runs from 0 to 150. When
  // all is zero, the step is 1 and `haut` becomes 1, which keeps y() from dividing by zero.
  const double pas = pas_rond((haut - bas) / GRADUATIONS);
  bas = std::floor(bas / pas) * pas;
  haut = vide ? pas : std::ceil(haut / pas) * pas;
  std::vector<double> graduations;
  if (vide)
    graduations.push_back(0);
  else
    for (double g = bas; g <= haut + pas / 2; g += pas) graduations.push_back(g);

  // Sizes are in bytes, so a multi-byte character only widens the margin.
  size_t chasse = 1;
  for (double g : graduations) chasse = std::max(chasse, montant(g).size());
  const double gauche = 14 + CHASSE * static_cast<double>(chasse);
  const double largeur_trace = LARGEUR - gauche - MARGE_DROITE;
  const double hauteur_trace = HAUTEUR - MARGE_HAUT - MARGE_BAS;
  // SVG ordinates grow downwards: `haut` falls at 34 and `bas` at 240.
  const auto y = [&](double v) { return MARGE_HAUT + (haut - v) / (haut - bas) * hauteur_trace; };

  const std::string id = echapper_xml(h.id);
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"graphique\" role=\"img\" "
      "viewBox=\"0 0 {0} {1}\" width=\"100%\" preserveAspectRatio=\"xMidYMid meet\" "
      "aria-labelledby=\"{2}-titre {2}-desc\" font-family=\"system-ui, sans-serif\" "
      "font-size=\"11\">\n<title id=\"{2}-titre\">{3}</title>\n<desc id=\"{2}-desc\">{4}</desc>\n",
      LARGEUR, HAUTEUR, id, echapper_xml(h.titre), echapper_xml(h.description));

  // Legend, top left.
  double x_legende = gauche;
  for (const auto& s : h.series) {
    svg += fmt::format(
        "<rect x=\"{}\" y=\"10\" width=\"11\" height=\"11\" rx=\"2\" fill=\"{}\"/>"
        "<text x=\"{}\" y=\"20\" fill=\"#1d2521\">{}</text>\n",
        nombre(x_legende), echapper_xml(s.couleur), nombre(x_legende + 16), echapper_xml(s.nom));
    // 16 units for the swatch and 14 of gap, plus the estimated width of the name.
    x_legende += 30 + CHASSE * static_cast<double>(s.nom.size());
  }

  // Grid and amount axis.
  svg += "<g class=\"axe-montants\" fill=\"#5b6862\" text-anchor=\"end\">\n";
  for (double g : graduations) {
    svg += fmt::format(
        "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" stroke-width=\"1\"/>"
        "<text x=\"{4}\" y=\"{5}\">{6}</text>\n",
        nombre(gauche), nombre(LARGEUR - MARGE_DROITE), nombre(y(g)),
        g == 0 ? "#8a958f" : "#e6e3da", nombre(gauche - 6), nombre(y(g) + 4), montant(g));
  }
  svg += "</g>\n";

  // Bars, one group per category, and the category labels.
  const double largeur_groupe = n ? largeur_trace / static_cast<double>(n) : largeur_trace;
  const double largeur_barre =
      h.series.empty() ? 0 : largeur_groupe * REMPLI / static_cast<double>(h.series.size());
  const double zero = y(0);
  for (size_t i = 0; i < n; ++i) {
    const double x_groupe = gauche + largeur_groupe * static_cast<double>(i);
    svg += "<g class=\"groupe\">\n";
    // Bars fill the middle 72% of the group: with two series in a group 100 wide, they start at 14
    // and 50, each drawn 33.1 wide to leave a gap.
    for (size_t s = 0; s < h.series.size(); ++s) {
      const double v = valeur(h.series[s], i);
      const double x =
          x_groupe + largeur_groupe * (1 - REMPLI) / 2 + largeur_barre * static_cast<double>(s);
      // A rectangle cannot have a negative height, so it starts at the higher of the value and the
      // zero line; a negative amount hangs below zero.
      svg += fmt::format(
          "<rect class=\"barre serie-{}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" "
          "fill=\"{}\"><title>{} — {} : {}\u00A0F</title></rect>\n",
          s + 1, nombre(x), nombre(std::min(y(v), zero)), nombre(largeur_barre * 0.92),
          nombre(std::abs(y(v) - zero)), echapper_xml(h.series[s].couleur),
          echapper_xml(h.categories[i]), echapper_xml(h.series[s].nom), montant(v));
    }
    const double centre = x_groupe + largeur_groupe / 2;
    // Either list of labels may be shorter than the categories; the missing ones are left out.
    if (i < h.etiquettes.size())
      svg += fmt::format(
          "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#1d2521\">{}</text>\n",
          nombre(centre), nombre(HAUTEUR - MARGE_BAS + 16), echapper_xml(h.etiquettes[i]));
    if (i < h.sous_etiquettes.size() && !h.sous_etiquettes[i].empty())
      svg += fmt::format(
          "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#5b6862\" "
          "font-size=\"10\">{}</text>\n",
          nombre(centre), nombre(HAUTEUR - MARGE_BAS + 30), echapper_xml(h.sous_etiquettes[i]));
    svg += "</g>\n";
  }

  if (vide && !h.message_vide.empty())
    svg += fmt::format(
        "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#5b6862\" "
        "font-size=\"13\">{}</text>\n",
        nombre(gauche + largeur_trace / 2), nombre(MARGE_HAUT + hauteur_trace / 2),
        echapper_xml(h.message_vide));
  svg += "</svg>";
  return svg;
}

}  // namespace web
