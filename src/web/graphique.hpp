// Charts drawn by the server as inline SVG: readable without script or style sheet, labelled
// for assistive technologies by their own <title> and <desc>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// One series of a bar chart: a name for the legend and the tooltips, an SVG colour, and one
// amount per category.
struct SerieBarres {
  std::string nom;
  std::string couleur;  // "#1f5f4a"
  std::vector<int64_t> valeurs;
};

// A grouped bar chart: one group of bars per category, the series side by side.
struct Histogramme {
  std::string id;                            // prefix of the ids inside the SVG, unique on the page
  std::string titre;                         // the <title> of the chart
  std::string description;                   // its <desc>, which should say what the figures show
  std::vector<std::string> categories;       // full name of each category, for the tooltips
  std::vector<std::string> etiquettes;       // the label under each group ("janv.")
  std::vector<std::string> sous_etiquettes;  // an optional second line under it ("2026")
  std::vector<SerieBarres> series;
  std::string message_vide;  // shown across the chart when every amount is 0
};

// The chart as an <svg role="img"> element labelled by its title and description. Amounts on
// the axis are grouped by thousands; every bar carries a tooltip "{catégorie} — {série} :
// {montant} F" and the classes "barre" and "serie-{n}" (n from 1). Negative amounts go below
// the zero line. Texts are escaped; series shorter than the categories count 0.
std::string histogramme_svg(const Histogramme& h);

// The abbreviated French name of a month, 1 to 12 ("janv.", "févr.", "mars", ... "déc.");
// the empty text outside 1 to 12.
std::string_view abreviation_mois(int mois);

// `s` with &, <, >, " and ' written as entities: safe in XML text and attribute values.
std::string echapper_xml(std::string_view s);

}  // namespace web
