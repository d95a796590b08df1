// Journey of an accountant from a purchase typed in the entry form to the reports: the entry
// saved and validated, found in the trial balance and its CSV file, the general ledger of the
// supplier account, the dashboard and its chart, and the VAT of the month centralised.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});


const ligne = (page, n) => page.locator("#lignes tr.ligne").nth(n);
const texte = async (locator) => (await locator.textContent()).replace(/\s+/g, " ").trim();
const cellules = async (rang) => (await rang.locator("td").allTextContents()).map((t) => t.trim());

test("une facture d'achat saisie, validée, retrouvée dans la balance et sur le tableau de bord", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 }, acceptDownloads: true });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);

  // A purchase in three lines, the totals following the typing.
  await naviguer(page, () => page.click("nav.menu a[href='/ecritures/nouvelle']"), `${serveur.url}/ecritures/nouvelle`);
  await page.selectOption("select[name=journal]", "AC");
  await page.fill("input[name=libelle]", "Fournitures de bureau Sodeci");
  const lignes = [
    { compte: "605", debit: "100000" },
    { compte: "4452", debit: "18 000" },
    { compte: "401", credit: "118000" },
  ];
  for (const [n, l] of lignes.entries()) {
    await ligne(page, n).locator("input[name='compte[]']").fill(l.compte);
    if (l.debit) await ligne(page, n).locator("input[name='debit[]']").fill(l.debit);
    if (l.credit) await ligne(page, n).locator("input[name='credit[]']").fill(l.credit);
  }
  await ligne(page, 0).locator("input[name='libelle[]']").click();
  assert.equal(await texte(page.locator("#total-debit")), "118 000");
  assert.equal(await texte(page.locator("#total-credit")), "118 000");
  assert.equal(await texte(page.locator("#ecart")), "0");
  assert.equal(await texte(page.locator("#etat-equilibre")), "Écriture équilibrée.");

  await naviguer(page, () => page.click("#enregistrer"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  const id = new URL(page.url()).pathname.split("/").pop();
  const mois = Number(serveur.requete(`SELECT strftime('%m', date) FROM ecriture WHERE id = ${id}`));

  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => page.click("button:has-text('Valider')"));
  assert.deepEqual(await flashes(page), ["Écriture validée : elle est désormais verrouillée."]);
  assert.equal(serveur.requete(`SELECT statut FROM ecriture WHERE id = ${id}`), "valide");

  // The trial balance holds the three accounts, and so does its CSV file.
  await naviguer(page, () => page.click("nav.menu a[href='/balance']"), `${serveur.url}/balance`);
  assert.deepEqual(await cellules(page.locator("tr[data-compte='401']")),
    ["401", "Fournisseurs, dettes en compte", "0", fr("118 000"), "0", fr("118 000")]);
  assert.deepEqual(await cellules(page.locator("tr[data-compte='4452']")),
    ["4452", "TVA récupérable sur achats", fr("18 000"), "0", fr("18 000"), "0"]);
  assert.deepEqual(await cellules(page.locator("tr[data-compte='605']")),
    ["605", "Autres achats", fr("100 000"), "0", fr("100 000"), "0"]);
  assert.deepEqual(await cellules(page.locator("#balance tfoot tr")), [fr("118 000"), fr("118 000"), fr("118 000"), fr("118 000")]);
  await capture(page, "parcours-balance");

  const [telechargement] = await Promise.all([page.waitForEvent("download"), page.click("a[href='/balance.csv']")]);
  const exercice = serveur.requete("SELECT libelle FROM exercice ORDER BY id LIMIT 1");
  assert.equal(telechargement.suggestedFilename(), `balance_${exercice}.csv`);
  const csv = fs.readFileSync(await telechargement.path());
  assert.deepEqual([...csv.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.ok(csv.toString("utf8").includes("\r\n401;Fournisseurs, dettes en compte;0;118000;0;118000\r\n"));
  assert.ok(csv.toString("utf8").endsWith("\r\n;TOTAUX;118000;118000;118000;118000\r\n"));

  // From the balance to the general ledger of the supplier account.
  await naviguer(page, () => page.click("tr[data-compte='401'] a"), /\/grand-livre\?compte=401$/);
  assert.equal(await texte(page.locator("#titre-compte")), "401 — Fournisseurs, dettes en compte");
  assert.equal(await texte(page.locator("#solde-final")), "-118 000");

  // The dashboard: key figures and the chart drawn by the server.
  await naviguer(page, () => page.click("nav.menu a[href='/']"), `${serveur.url}/`);
  const carte = (libelle) => page.locator(".indicateur", { hasText: libelle }).locator(".valeur");
  assert.equal(await texte(carte("Charges")), "100 000 F");
  assert.equal(await texte(carte("Fournisseurs")), "118 000 F");
  assert.equal(await texte(carte("Résultat")), "-100 000 F");
  const graphique = page.locator("svg.graphique");
  assert.ok(await graphique.isVisible());
  const boite = await graphique.boundingBox();
  assert.ok(boite.width > 300 && boite.height > 100);
  assert.equal(await page.locator("svg.graphique rect.barre").count(), 24);
  assert.equal(await graphique.getAttribute("role"), "img");
  assert.match(await page.locator("svg.graphique > title").textContent(), /Produits et charges par mois/);
  assert.match(await page.locator("svg.graphique > desc").textContent(), /total des charges : 100\u202f000\u00a0F/);
  await page.click("details.chiffres summary");
  const rangMois = page.locator("#series-mensuelles tbody tr").nth(mois - 1);
  assert.deepEqual(await rangMois.locator("td").allTextContents(), ["0", fr("100 000")]);
  assert.equal(await texte(page.locator("#ecritures-recentes tr[data-ecriture='" + id + "'] .statut")), "Validée");
  assert.match(await texte(page.locator("#bloc-tva")), /TVA déductible\s*18 000/);
  await capture(page, "parcours-tableau-de-bord");

  // The VAT of the month: a credit of 18 000, centralised after confirmation.
  await naviguer(page, () => page.click("#bloc-tva a"), /\/tva\?annee=\d+&mois=\d+$/);
  assert.equal(await texte(page.locator("#credit-tva")), "18 000");
  await capture(page, "parcours-tva");
  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => page.click("#centralisation button"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture de centralisation TVA générée (brouillard)."]);
  const od = new URL(page.url()).pathname.split("/").pop();
  assert.equal(
    serveur.requete(`SELECT compte || ':' || debit || ':' || credit FROM ligne WHERE ecriture_id = ${od} ORDER BY id`),
    "4452:0:18000\n4449:18000:0");

  assert.deepEqual(erreurs, []);
  await contexte.close();
});
