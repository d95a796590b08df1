// Small comforts; every page works without them.
document.addEventListener("DOMContentLoaded", () => {
  // A selector marked data-auto submits its form as soon as it changes.
  for (const select of document.querySelectorAll("select[data-auto]")) {
    const bouton = select.form && select.form.querySelector("button.discret");
    if (bouton) bouton.hidden = true;
    select.addEventListener("change", () => select.form.submit());
  }
  // Narrow screens: the menu opens and closes from its button in the bar.
  const boutonMenu = document.querySelector(".menu-bouton");
  if (boutonMenu) {
    document.documentElement.classList.add("menu-repliable");
    boutonMenu.hidden = false;
    boutonMenu.addEventListener("click", () => {
      const ouvert = document.body.classList.toggle("menu-ouvert");
      boutonMenu.setAttribute("aria-expanded", String(ouvert));
    });
  }
  // Narrow screens: a table wider than the screen shows each row as a block, one line per
  // cell, each cell labelled with its column's heading. Tables marked data-defile stay tables
  // and scroll in their frame; the entry form has its own layout.
  const tables = [...document.querySelectorAll("table.tableau:not([data-defile]):not(.lignes-saisie)")];
  for (const t of tables) etiqueterColonnes(t);
  const etroit = window.matchMedia("(max-width: 640px)");
  const empiler = () => {
    for (const t of tables) {
      t.classList.remove("empilee");
      if (etroit.matches && (t.getClientRects().length === 0 || t.scrollWidth > t.clientWidth + 1)) t.classList.add("empilee");
    }
  };
  empiler();
  etroit.addEventListener("change", empiler);
  // Printable pages: their « Imprimer » button (the browser's own print works without it).
  for (const bouton of document.querySelectorAll("[data-imprimer]")) {
    bouton.hidden = false;
    bouton.addEventListener("click", () => window.print());
  }
  // A form or button marked data-confirmer asks before a destructive action.
  document.addEventListener("submit", (e) => {
    const message = e.submitter?.dataset.confirmer || e.target.dataset.confirmer;
    if (message && !window.confirm(message)) e.preventDefault();
  });
});

// Gives each body cell of `table` the heading of its column as data-libelle (the headings'
// row and column spans taken into account).
function etiqueterColonnes(table) {
  const grille = [];
  [...(table.tHead?.rows || [])].forEach((tr, i) => {
    let c = 0;
    for (const th of tr.cells) {
      while (grille[i]?.[c] !== undefined) c++;
      for (let r = 0; r < th.rowSpan; r++)
        for (let k = 0; k < th.colSpan; k++) (grille[i + r] ||= [])[c + k] = th.textContent.replace(/\s+/g, " ").trim();
      c += th.colSpan;
    }
  });
  const entetes = grille.at(-1) || [];
  for (const corps of [...table.tBodies, table.tFoot].filter(Boolean))
    for (const tr of corps.rows) {
      let c = 0;
      for (const cellule of tr.cells) {
        if (!cellule.dataset.libelle && entetes[c] && c > 0) cellule.dataset.libelle = entetes[c];
        c += cellule.colSpan;
      }
    }
}

// A refused form comes back with its fields in error marked aria-invalid: the cursor goes to
// the first one (the page reads the same without this).
document.addEventListener("DOMContentLoaded", () => {
  const premier = document.querySelector('[aria-invalid="true"]');
  if (premier) premier.focus();
});
