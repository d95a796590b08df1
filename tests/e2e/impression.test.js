// Printed documents: each statement, the trial balance, the ledger and a payslip printed to an
// A4 PDF, whose text must show on every sheet the company, the document and its page number,
// and every amount of the page (no column cut off the sheet). The trial balance and the ledger
// also print whole, on sheets cut by the server, whose carried amounts must be those brought
// to the next sheet.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { ANNEE, preparerParcours, administrateurConnecte, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

const SOCIETE = "Boulangerie L'Étoile & Fils";
const NCC = "NCC 1234567 A";
const RCCM = "RCCM CI-ABJ-2024-B-98765";
const PROVISOIRE = "Provisoire — comprend des écritures en brouillard";

// One balanced entry written straight into the company file.
function ecriture(exid, statut, journal, date, libelle, lignes) {
  const valeurs = lignes
    .map(([compte, debit, credit]) => `((SELECT max(id) FROM ecriture), '${compte}', ${debit}, ${credit})`)
    .join(", ");
  serveur.requete(
    `INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, statut)
       VALUES (${exid}, '${journal}', '${date}', '', '${libelle}', '${statut}');
     INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES ${valeurs};`,
  );
}

// A year of books wide enough for several sheets: a purchase paid by bank on each expense
// account, a sale received by bank on each income account, each with its own amount.
function remplirExercice(exid) {
  ecriture(exid, "valide", "OD", `${ANNEE}-01-02`, "Apport en capital", [["5211", 90000000, 0], ["101", 0, 90000000]]);
  const comptes = serveur.requete("SELECT numero FROM compte WHERE length(numero) >= 3 AND substr(numero, 1, 1) IN ('6', '7') ORDER BY numero").split("\n");
  comptes.forEach((compte, i) => {
    const montant = 104729 + i * 37311;
    const date = `${ANNEE}-${String(1 + (i % 10)).padStart(2, "0")}-${String(3 + (i % 25)).padStart(2, "0")}`;
    if (compte.startsWith("6")) ecriture(exid, "valide", "AC", date, `Achat ${compte}`, [[compte, montant, 0], ["5211", 0, montant]]);
    else ecriture(exid, "valide", "VE", date, `Vente ${compte}`, [["5211", montant, 0], [compte, 0, montant]]);
  });
}

// The page printed to an A4 PDF: the text of each sheet (whitespace collapsed) and the lines
// of the whole document as laid out.
async function imprimer(page, nom) {
  const dossier = path.resolve(__dirname, "../../build/e2e");
  fs.mkdirSync(dossier, { recursive: true });
  const fichier = path.join(dossier, `impression-${nom}.pdf`);
  await page.pdf({ path: fichier, format: "A4", preferCSSPageSize: true });
  const texte = (...options) => execFileSync("pdftotext", [...options, fichier, "-"]).toString().replace(/[\u00a0\u202f]/g, " ");
  const misEnPage = texte("-layout");
  return {
    feuilles: texte().split("\f").slice(0, -1).map((f) => f.replace(/\s+/g, " ")),
    lignes: misEnPage.split(/[\n\f]/),
    lignesParFeuille: misEnPage.split("\f").slice(0, -1).map((f) => f.split("\n")),
  };
}

// The amounts of each printed row of the page's tables, as shown, left to right.
async function rangsDeLaPage(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("main table tbody tr, main table tfoot tr")]
      .filter((tr) => tr.getClientRects().length > 0)
      .map((tr) =>
        [...tr.querySelectorAll("td.montant, th.montant")].map((c) => c.textContent.replace(/\s+/g, " ").trim()).filter(Boolean),
      )
      .filter((montants) => montants.length > 0),
  );
}

// A row's amounts printed at the end of a line, in the order of the screen.
function motifDuRang(montants) {
  // A space inside an amount or a rate (« 2 % ») may print narrower than a space.
  const echappe = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replaceAll(" ", " ?");
  return new RegExp(`(^|\\s)${montants.map(echappe).join("\\s+")}\\s*$`);
}

// Every sheet has the heading and its page number; every amount of every row is printed.
async function verifierImpression(page, nom, titre, { provisoire = false, exercice = true, minPages = 1, selection = [] } = {}) {
  await page.emulateMedia({ media: "print" });
  const rangs = await rangsDeLaPage(page);
  const { feuilles, lignes, lignesParFeuille } = await imprimer(page, nom);
  await page.emulateMedia({ media: "screen" });
  assert.ok(rangs.length > 0, `${nom} : aucun montant à l'écran`);
  assert.ok(feuilles.length >= minPages, `${nom} : ${feuilles.length} page(s), au moins ${minPages} attendue(s)`);
  feuilles.forEach((f, i) => {
    const attendus = [SOCIETE, NCC, RCCM, titre, `page ${i + 1} / ${feuilles.length}`, "Imprimé le 16/11/2026"];
    if (exercice) attendus.push(`Exercice du 01/01/${ANNEE} au 31/12/${ANNEE}`);
    attendus.push(...selection);
    for (const a of attendus) assert.ok(f.includes(a), `${nom}, page ${i + 1} : « ${a} » manque dans\n${f.slice(0, 400)}`);
    assert.equal(f.includes(PROVISOIRE), provisoire, `${nom}, page ${i + 1} : marque provisoire`);
  });
  const parMotif = new Map();
  for (const r of rangs) parMotif.set(r.join(" "), r);
  for (const [cle, r] of parMotif) {
    const attendu = rangs.filter((x) => x.join(" ") === cle).length;
    const motif = motifDuRang(r);
    const imprime = lignes.filter((l) => motif.test(l)).length;
    assert.ok(imprime >= attendu, `${nom} : la ligne « ${cle} » figure ${attendu} fois à l'écran, ${imprime} fois à l'impression`);
  }
  return { feuilles, lignesParFeuille };
}

// The amounts of the printed line that begins with `libelle` on a sheet, spaces removed.
function montantsDeLaLigne(lignes, libelle, ou) {
  const ligne = lignes.map((l) => l.trim()).find((l) => l.startsWith(libelle));
  assert.ok(ligne, `${ou} : aucune ligne « ${libelle} »`);
  return ligne.slice(libelle.length).replace(/\s/g, "");
}

// A book printed whole (the trial balance or the ledger): one PDF page per sheet of the
// server, each with its header; what a sheet carries is what the next one brings, and the last
// sheet ends with `totaux` (the books' own figures, as whole numbers).
async function verifierLivre(page, nom, titre, { selection, totaux, libelleTotaux }) {
  const nbFeuilles = await page.locator("section.feuille").count();
  const { feuilles, lignesParFeuille } = await verifierImpression(page, nom, titre, { provisoire: true, minPages: 2, selection });
  assert.equal(feuilles.length, nbFeuilles, `${nom} : une page imprimée par feuille`);
  assert.ok(!feuilles.some((f) => f.includes("Retour à l'écran")));
  lignesParFeuille.forEach((lignes, i) => {
    const ou = `${nom}, page ${i + 1}`;
    montantsDeLaLigne(lignes, "Total de la page", ou);
    if (i + 1 < lignesParFeuille.length)
      assert.equal(montantsDeLaLigne(lignesParFeuille[i + 1], "Report", `${nom}, page ${i + 2}`), montantsDeLaLigne(lignes, "À reporter", ou), `${ou} : report`);
  });
  assert.equal(montantsDeLaLigne(lignesParFeuille.at(-1), libelleTotaux, nom), totaux.join(""));
  await capture(page, nom);
}

// The net result prints on the same sheet as the lines of its section, from the workers'
// share after the result of extraordinary activities.
function resultatNetAvecSaSection({ feuilles }) {
  const feuille = feuilles.find((f) => f.includes("RÉSULTAT NET"));
  for (const ligne of ["Participation des travailleurs", "Impôts sur le résultat"])
    assert.ok(feuille.includes(ligne), `le résultat net est imprimé sans « ${ligne} » :\n${feuille}`);
}

test("les états, la balance, le grand livre et un bulletin s'impriment en documents", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);
  serveur.requete(
    `UPDATE entreprise SET raison_sociale = '${SOCIETE.replace("'", "''")}', ncc = '1234567 A', rccm = 'CI-ABJ-2024-B-98765'`,
  );
  const exid = serveur.requete("SELECT id FROM exercice ORDER BY id LIMIT 1");
  remplirExercice(exid);

  // Only validated entries: a final balance sheet, its two sides on their own sheets.
  await naviguer(page, () => page.click("nav.menu a[href='/etats/bilan']"));
  assert.ok(await page.locator("button[data-imprimer]").isVisible());
  await verifierImpression(page, "bilan-definitif", "Bilan", { minPages: 2 });
  await naviguer(page, () => page.click("nav.menu a[href='/etats/compte-resultat']"));
  resultatNetAvecSaSection(await verifierImpression(page, "compte-resultat-definitif", "Compte de résultat"));

  // One draft: every statement prints as provisional.
  ecriture(exid, "brouillard", "OD", `${ANNEE}-11-10`, "Frais bancaires", [["6311", 7500, 0], ["5211", 0, 7500]]);
  for (const [chemin, titre, nom] of [
    ["/etats/bilan", "Bilan", "bilan"],
    ["/etats/compte-resultat", "Compte de résultat", "compte-resultat"],
    ["/etats/flux", "Tableau des flux de trésorerie", "flux"],
    ["/etats/annexes", "Notes annexes", "annexes"],
  ]) {
    await naviguer(page, () => page.click(`nav.menu a[href='${chemin}']`));
    const feuilles = await verifierImpression(page, nom, titre, { provisoire: true });
    if (nom === "compte-resultat") resultatNetAvecSaSection(feuilles);
  }

  // The screen pages of the trial balance and the ledger, printed by the browser: several
  // sheets, every column, no download nor paging.
  await naviguer(page, () => page.click("nav.menu a[href='/balance']"));
  let { feuilles } = await verifierImpression(page, "balance", "Balance générale", { minPages: 2, provisoire: true });
  assert.ok(!feuilles.some((f) => f.includes("Télécharger") || f.includes("Afficher")));

  // Printed whole from their « Imprimer » button.
  await naviguer(page, () => page.click("a.bouton:has-text('Imprimer')"), `${serveur.url}/balance/imprimer`);
  const [debit, credit, sd, sc] = serveur
    .requete(
      `SELECT sum(d), sum(c), sum(max(d - c, 0)), sum(max(c - d, 0)) FROM (SELECT sum(l.debit) AS d, sum(l.credit) AS c
         FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id JOIN compte AS k ON k.numero = l.compte
         WHERE e.exercice_id = ${exid} GROUP BY l.compte)`,
    )
    .split("|");
  await verifierLivre(page, "balance-entiere", "Balance générale", { selection: [], totaux: [debit, credit, sd, sc], libelleTotaux: "Totaux généraux" });

  await page.goto(`${serveur.url}/grand-livre?compte=5211`);
  await page.locator("#grand-livre").waitFor();
  ({ feuilles } = await verifierImpression(page, "grand-livre", "Grand livre", { minPages: 2, provisoire: true }));
  assert.ok(!feuilles.some((f) => f.includes("Télécharger") || f.includes("Suivante")));

  await naviguer(page, () => page.click("a.bouton:has-text('Imprimer')"), /\/grand-livre\/imprimer\?compte=5211/);
  const [d5211, c5211] = serveur
    .requete(`SELECT sum(l.debit), sum(l.credit) FROM ligne AS l JOIN ecriture AS e ON e.id = l.ecriture_id WHERE e.exercice_id = ${exid} AND l.compte = '5211'`)
    .split("|");
  await verifierLivre(page, "grand-livre-entier", "Grand livre", {
    selection: ["Compte 5211 — Banque principale"],
    totaux: [d5211, c5211, String(d5211 - c5211)],
    libelleTotaux: "Totaux généraux et solde final",
  });

  // A payslip of November.
  await page.goto(`${serveur.url}/paie/employes/nouveau`);
  await page.fill("input[name=nom]", "KOUASSI Awa");
  await page.fill("input[name=poste]", "Comptable");
  await page.fill("input[name=salaire_base]", "150000");
  await naviguer(page, () => page.click("form.fiche-employe button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Employé créé."]);
  await page.goto(`${serveur.url}/paie?annee=${ANNEE}&mois=11`);
  await naviguer(page, () => page.click("button:has-text('Générer les bulletins')"));
  await naviguer(page, () => page.click("#livre-paie a:has-text('KOUASSI Awa')"));
  ({ feuilles } = await verifierImpression(page, "bulletin", `Bulletin de paie — KOUASSI Awa — Novembre ${ANNEE}`));
  assert.equal(feuilles.length, 1);
  // The month's declarations summary.
  await page.goto(`${serveur.url}/paie/declarations?annee=${ANNEE}&mois=11`);
  await verifierImpression(page, "declarations", `Déclarations — Novembre ${ANNEE}`);

  // Every printable page has its button, which prints and does not print itself.
  for (const chemin of ["/etats/flux", "/balance/imprimer", "/grand-livre/imprimer?compte=5211", "/balance-agee", `/tva?annee=${ANNEE}&mois=3`,
    `/paie/declarations?annee=${ANNEE}&mois=11`, `/paie/bulletins?annee=${ANNEE}&mois=11`]) {
    await page.goto(`${serveur.url}${chemin}`);
    const bouton = page.locator("button[data-imprimer]");
    await page.evaluate(() => {
      window.impressions = 0;
      window.print = () => window.impressions++;
    });
    await bouton.click();
    assert.equal(await page.evaluate(() => window.impressions), 1, chemin);
    await page.emulateMedia({ media: "print" });
    assert.equal(await bouton.isVisible(), false, chemin);
    await page.emulateMedia({ media: "screen" });
  }

  assert.deepEqual(erreurs, []);
  await contexte.close();
});
