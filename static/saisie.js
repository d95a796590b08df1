// The entry form: lines added and removed in place, live totals with the difference,
// accounts and amounts read as the server reads them, and keyboard use. Without this
// script the form posts the lines already on the page, with the same fields.
"use strict";

document.addEventListener("DOMContentLoaded", () => {
  const form = document.getElementById("saisie");
  if (!form) return;
  const corps = form.querySelector("#lignes");
  const totalDebit = form.querySelector("#total-debit");
  const totalCredit = form.querySelector("#total-credit");
  const ecart = form.querySelector("#ecart");
  const etat = form.querySelector("#etat-equilibre");
  const ligneEcart = form.querySelector("#ligne-ecart");
  const boutonEnregistrer = form.querySelector("#enregistrer");
  const boutonSuivante = form.querySelector("#enregistrer-suivante");
  const libelleEcriture = form.elements.libelle;

  for (const el of form.querySelectorAll("[data-js]")) el.hidden = false;

  // ---- Amounts and accounts, read as the server reads them ----

  // Spaces (also no-break and narrow no-break) removed, comma as the decimal point,
  // rounding half away from zero; blank is 0; NaN when the text is not a number.
  function lireMontant(texte) {
    const s = String(texte).replace(/[ \u00a0\u202f]/g, "").replace(/,/g, ".").trim();
    if (s === "") return 0;
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(s)) return NaN;
    const v = Number(s);
    return v >= 0 ? Math.floor(v + 0.5) : -Math.floor(-v + 0.5);
  }

  // As the server writes it: thousands separated by a narrow no-break space.
  function formater(n) {
    const chiffres = String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
    return (n < 0 ? "-" : "") + chiffres;
  }

  // Account number -> title, from the searchable list.
  const intitules = new Map();
  for (const option of document.querySelectorAll("#liste-comptes option")) {
    const valeur = option.value;
    const espace = valeur.indexOf(" ");
    if (espace > 0) intitules.set(valeur.slice(0, espace), valeur.slice(espace + 1));
  }

  // What the server keeps of a typed or picked account: the text before its first space.
  function numeroCompte(texte) {
    const s = texte.trim();
    const espace = s.indexOf(" ");
    return espace < 0 ? s : s.slice(0, espace);
  }

  // ---- Lines ----

  const lignes = () => [...corps.querySelectorAll("tr.ligne")];
  const champ = (ligne, nom) => ligne.querySelector(`[name="${nom}[]"]`);

  // A label the form proposed, not typed by the user, does not make a line worth keeping.
  function ligneVide(ligne) {
    const libelle = champ(ligne, "libelle");
    return ["compte", "debit", "credit"].every((n) => champ(ligne, n).value.trim() === "")
      && (libelle.value.trim() === "" || libellePropose(libelle))
      && champ(ligne, "tiers").value.trim() === "";
  }

  // ---- The label of the entry, proposed as the label of each line ----

  const libellePropose = (entree) => entree.dataset.propose === "1";

  function proposerLibelle(ligne) {
    const entree = champ(ligne, "libelle");
    const libelle = libelleEcriture.value.trim();
    if (entree.value.trim() !== "" || libelle === "") return;
    entree.value = libelle;
    entree.dataset.propose = "1";
    if (document.activeElement === entree) entree.select();
  }

  // The lines still holding the proposal follow the label of the entry as it is changed.
  function suivreLibelle() {
    for (const ligne of lignes()) {
      const entree = champ(ligne, "libelle");
      if (libellePropose(entree)) entree.value = libelleEcriture.value.trim();
    }
  }

  function afficherIntitule(ligne) {
    const entree = champ(ligne, "compte");
    const sortie = ligne.querySelector(".intitule");
    const numero = numeroCompte(entree.value);
    if (numero === "") {
      sortie.textContent = "";
      entree.removeAttribute("aria-invalid");
      sortie.classList.remove("inconnu");
    } else if (intitules.has(numero)) {
      sortie.textContent = intitules.get(numero);
      entree.removeAttribute("aria-invalid");
      sortie.classList.remove("inconnu");
    } else {
      sortie.textContent = "Compte inconnu du plan comptable";
      entree.setAttribute("aria-invalid", "true");
      sortie.classList.add("inconnu");
    }
  }

  // A number typed alone takes its title, as if it had been picked from the list.
  function completerCompte(ligne) {
    const entree = champ(ligne, "compte");
    const s = entree.value.trim();
    if (intitules.has(s)) entree.value = s + " " + intitules.get(s);
    afficherIntitule(ligne);
    if (s !== "") proposerLibelle(ligne);
  }

  function verifierMontant(entree) {
    const v = lireMontant(entree.value);
    if (Number.isNaN(v)) {
      entree.setAttribute("aria-invalid", "true");
      entree.title = "Montant illisible : chiffres seulement, par exemple 1 250 000";
    } else {
      entree.removeAttribute("aria-invalid");
      entree.removeAttribute("title");
    }
    return v;
  }

  function renumeroter() {
    lignes().forEach((ligne, i) => {
      ligne.querySelector(".numero").textContent = String(i + 1);
    });
  }

  // Totals of the lines the server will keep (those with an account).
  function totaux() {
    let debit = 0;
    let credit = 0;
    let illisible = false;
    for (const ligne of lignes()) {
      const d = verifierMontant(champ(ligne, "debit"));
      const c = verifierMontant(champ(ligne, "credit"));
      if (numeroCompte(champ(ligne, "compte").value) === "") continue;
      if (Number.isNaN(d) || Number.isNaN(c)) illisible = true;
      else {
        debit += d;
        credit += c;
      }
    }
    return { debit, credit, illisible };
  }

  function equilibree() {
    const t = totaux();
    return !t.illisible && t.debit === t.credit && t.debit > 0;
  }

  function recalculer() {
    const t = totaux();
    const difference = t.debit - t.credit;
    totalDebit.textContent = formater(t.debit);
    totalCredit.textContent = formater(t.credit);
    ecart.textContent = formater(difference);
    ligneEcart.classList.toggle("equilibree", !t.illisible && difference === 0 && t.debit > 0);
    ligneEcart.classList.toggle("desequilibree", t.illisible || difference !== 0);
    if (t.illisible) etat.textContent = "Un montant est illisible : chiffres seulement, par exemple 1 250 000.";
    else if (t.debit === 0 && t.credit === 0) etat.textContent = "Saisissez au moins deux lignes.";
    else if (difference === 0) etat.textContent = "Écriture équilibrée.";
    else if (difference > 0) etat.textContent = `Il manque ${formater(difference)} au crédit.`;
    else etat.textContent = `Il manque ${formater(-difference)} au débit.`;
  }

  function viderLigne(ligne) {
    for (const entree of ligne.querySelectorAll("input")) {
      entree.value = "";
      delete entree.dataset.propose;
      entree.removeAttribute("aria-invalid");
      entree.removeAttribute("title");
    }
    champ(ligne, "tiers").value = "";
    // A line copied from one the server marked refused starts clean.
    for (const marque of ligne.querySelectorAll("[aria-describedby^='erreur-']")) {
      marque.removeAttribute("aria-invalid");
      marque.removeAttribute("aria-describedby");
    }
    for (const message of ligne.querySelectorAll(".erreur-champ")) message.remove();
    afficherIntitule(ligne);
  }

  function ajouterLigne(apres) {
    const modele = lignes()[0];
    const nouvelle = modele.cloneNode(true);
    for (const option of nouvelle.querySelectorAll("option")) option.removeAttribute("selected");
    viderLigne(nouvelle);
    if (apres) apres.after(nouvelle);
    else corps.append(nouvelle);
    renumeroter();
    champ(nouvelle, "compte").focus();
    return nouvelle;
  }

  function retirerLigne(ligne) {
    const toutes = lignes();
    const suivante = toutes[toutes.indexOf(ligne) + 1] || toutes[toutes.indexOf(ligne) - 1];
    if (toutes.length === 1) viderLigne(ligne);
    else ligne.remove();
    renumeroter();
    recalculer();
    champ(toutes.length === 1 ? ligne : suivante, "compte").focus();
  }

  function ligneDe(element) {
    return element.closest && element.closest("tr.ligne");
  }

  // "=" in an amount: the amount that balances the entry, when this side needs one.
  function solder(entree) {
    const ligne = ligneDe(entree);
    const cote = entree.name === "debit[]" ? "debit" : "credit";
    const t = totaux();
    if (t.illisible) return;
    const actuel = lireMontant(entree.value) || 0;
    const manque = cote === "debit" ? t.credit - (t.debit - actuel) : t.debit - (t.credit - actuel);
    if (manque <= 0) return;
    entree.value = formater(manque);
    champ(ligne, cote === "debit" ? "credit" : "debit").value = "";
    recalculer();
  }

  // ---- Events ----

  corps.addEventListener("input", (e) => {
    if (e.target.name === "compte[]") afficherIntitule(ligneDe(e.target));
    if (e.target.name === "libelle[]") delete e.target.dataset.propose;
    recalculer();
  });

  libelleEcriture.addEventListener("input", suivreLibelle);

  // A proposed label is selected when reached, so that typing replaces it.
  corps.addEventListener("focusin", (e) => {
    if (e.target.name === "libelle[]" && libellePropose(e.target)) e.target.select();
  });

  corps.addEventListener("change", (e) => {
    const ligne = ligneDe(e.target);
    if (!ligne) return;
    if (e.target.name === "compte[]") completerCompte(ligne);
    if (e.target.name === "debit[]" || e.target.name === "credit[]") {
      const v = verifierMontant(e.target);
      if (!Number.isNaN(v) && e.target.value.trim() !== "") {
        e.target.value = v === 0 ? "" : formater(v);
        // An amount sits on one side only.
        if (v !== 0) champ(ligne, e.target.name === "debit[]" ? "credit" : "debit").value = "";
      }
    }
    recalculer();
  });

  corps.addEventListener("click", (e) => {
    const bouton = e.target.closest("button.retirer");
    if (bouton) retirerLigne(ligneDe(bouton));
  });

  form.querySelector("#ajouter-ligne").addEventListener("click", () => ajouterLigne(null));

  // The next field of the form that takes the focus, in Tab order.
  function champSuivant(element) {
    const champs = [...form.querySelectorAll("input, select, button")].filter(
      (el) => !el.disabled && !el.hidden && el.type !== "hidden" && el.tabIndex >= 0
        && el.offsetParent !== null,
    );
    return champs[champs.indexOf(element) + 1];
  }

  // Fields that Enter passes over, left to Tab: the optional piece and fiscal reference, and
  // the third party of a line, unless its account is one of class 4 and there is one to pick.
  const FACULTATIFS = new Set(["piece", "reference_fne"]);
  const aDesTiers = document.querySelector("#liste-tiers option") !== null;

  function passeParEntree(el) {
    if (FACULTATIFS.has(el.name)) return true;
    if (el.name !== "tiers[]") return false;
    const compte = numeroCompte(champ(ligneDe(el), "compte").value);
    return !aDesTiers || !compte.startsWith("4");
  }

  // Where Enter leads from `element`: the next field to fill.
  function champSuivantEntree(element) {
    let suivant = champSuivant(element);
    while (suivant && passeParEntree(suivant)) suivant = champSuivant(suivant);
    return suivant;
  }

  function enregistrer(bouton = boutonEnregistrer) {
    form.requestSubmit(bouton);
  }

  form.addEventListener("keydown", (e) => {
    const cible = e.target;
    const ligne = ligneDe(cible);
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      enregistrer(e.shiftKey && boutonSuivante ? boutonSuivante : boutonEnregistrer);
      return;
    }
    if (e.altKey && !e.ctrlKey && (e.key === "n" || e.key === "N")) {
      e.preventDefault();
      ajouterLigne(ligne || null);
      return;
    }
    if (e.altKey && e.key === "Delete" && ligne) {
      e.preventDefault();
      retirerLigne(ligne);
      return;
    }
    if (e.key === "=" && ligne && (cible.name === "debit[]" || cible.name === "credit[]")) {
      e.preventDefault();
      solder(cible);
      return;
    }
    if (e.key !== "Enter" || e.altKey || e.shiftKey || cible.tagName === "BUTTON") return;
    e.preventDefault();
    if (!ligne) {
      champSuivantEntree(cible)?.focus();
      return;
    }
    if (cible.name === "compte[]" && ligneVide(ligne) && equilibree()) {
      enregistrer();
      return;
    }
    if (cible.name === "debit[]" || cible.name === "credit[]") {
      if (cible.name === "debit[]" && cible.value.trim() === "") {
        champ(ligne, "credit").focus();
        return;
      }
      const suivante = lignes()[lignes().indexOf(ligne) + 1];
      if (suivante) champ(suivante, "compte").focus();
      else ajouterLigne(ligne);
      return;
    }
    champSuivantEntree(cible)?.focus();
  });

  for (const ligne of lignes()) afficherIntitule(ligne);
  recalculer();
});
