// Small comforts; every page works without them.
document.addEventListener("DOMContentLoaded", () => {
  // A selector marked data-auto submits its form as soon as it changes.
  for (const select of document.querySelectorAll("select[data-auto]")) {
    const bouton = select.form && select.form.querySelector("button.discret");
    if (bouton) bouton.hidden = true;
    select.addEventListener("change", () => select.form.submit());
  }
  // Printable pages: their « Imprimer » button, and the heading of every printed sheet (the
  // company, the document and its fiscal year, the printing date), drawn by the print style
  // sheet in the page margins from these properties.
  for (const bouton of document.querySelectorAll("[data-imprimer]")) {
    bouton.hidden = false;
    bouton.addEventListener("click", () => window.print());
  }
  const entete = document.getElementById("entete-impression");
  if (entete) {
    // A CSS string of the texts given, one line each.
    const chaine = (...textes) =>
      '"' +
      textes
        .map((t) => (t || "").replace(/\s+/g, " ").trim().replace(/[\\"]/g, "\\$&"))
        .filter(Boolean)
        .join("\\A ") +
      '"';
    const titre = document.querySelector(".contenu h1")?.textContent;
    const d = entete.dataset;
    const racine = document.documentElement.style;
    racine.setProperty("--impression-societe", chaine(d.societe, d.ncc, d.rccm));
    racine.setProperty("--impression-document", chaine(titre, d.exercice));
    racine.setProperty("--impression-date", chaine(d.imprime));
    if (document.querySelector(".provisoire"))
      racine.setProperty("--impression-provisoire", chaine("Provisoire — comprend des écritures en brouillard"));
  }
  // A form or button marked data-confirmer asks before a destructive action.
  document.addEventListener("submit", (e) => {
    const message = e.submitter?.dataset.confirmer || e.target.dataset.confirmer;
    if (message && !window.confirm(message)) e.preventDefault();
  });
});
