// Journey through the VAT returns: April ends in a credit, May's return takes it and owes
// nothing, both months are centralised from their page, and the list of the year's months
// tells the state of each.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// A draft entry of the year written straight into the company file.
function ecriture(exid, journal, date, libelle, lignes) {
  const valeurs = lignes
    .map(([compte, debit, credit]) => `((SELECT max(id) FROM ecriture), '${compte}', ${debit}, ${credit})`)
    .join(", ");
  serveur.requete(
    `INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle)
       VALUES (${exid}, '${journal}', '${date}', '', '${libelle}');
     INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES ${valeurs};`,
  );
}

async function chiffre(page, id) {
  return (await page.locator(`#${id}`).textContent()).trim();
}

// The rows of the months list: "AAAA-MM état due / crédit".
async function mois(page) {
  return page.locator("#liste-mois tbody tr").evaluateAll((rangs) =>
    rangs.map((r) => {
      const c = [...r.querySelectorAll("td")].map((td) => td.textContent.trim());
      return `${r.dataset.mois} ${c[1]} ${c[2]} / ${c[3]}`;
    }),
  );
}

test("un crédit de TVA d'avril est imputé sur mai, chaque mois centralisé reste lisible", async () => {
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  const exid = serveur.requete("SELECT id FROM exercice ORDER BY id LIMIT 1");
  const annee = serveur.requete(`SELECT substr(date_debut, 1, 4) FROM exercice WHERE id = ${exid}`);
  ecriture(exid, "AC", `${annee}-04-05`, "Achat de marchandises", [["601", 10000000, 0], ["4452", 1800000, 0], ["401", 0, 11800000]]);
  ecriture(exid, "VE", `${annee}-04-20`, "Facture avril", [["411", 1180000, 0], ["701", 0, 1000000], ["4431", 0, 180000]]);
  ecriture(exid, "VE", `${annee}-05-12`, "Facture mai", [["411", 1180000, 0], ["701", 0, 1000000], ["4431", 0, 180000]]);

  // April, chosen with the month selector: a credit of 1 620 000.
  await naviguer(page, () => page.click("nav.menu a[href='/tva']"));
  await page.selectOption("select[name=mois]", "4");
  await page.fill("input[name=annee]", annee);
  await naviguer(page, () => page.click("form[role=search] button[type=submit]"));
  assert.equal((await page.locator("h1").textContent()).trim(), `Déclaration de TVA — Avril ${annee}`);
  assert.equal(await chiffre(page, "credit-tva"), fr("1 620 000"));
  assert.equal(await chiffre(page, "credit-reporte"), "0");
  await naviguer(page, () => page.click("form[action='/tva/centraliser'] button"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture de centralisation TVA générée (brouillard)."]);

  // May, from the months list of the VAT page: the credit carried forward covers its VAT.
  await naviguer(page, () => page.click("nav.menu a[href='/tva']"));
  await naviguer(page, () => page.click(`#liste-mois a[href='/tva?annee=${annee}&mois=5']`));
  assert.equal(await chiffre(page, "collectee"), fr("180 000"));
  assert.equal(await chiffre(page, "credit-reporte"), fr("1 620 000"));
  assert.equal(await chiffre(page, "tva-due"), "0");
  assert.equal(await chiffre(page, "credit-tva"), fr("1 440 000"));
  await capture(page, "tva-credit-reporte");
  await naviguer(page, () => page.click("form[action='/tva/centraliser'] button"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture de centralisation TVA générée (brouillard)."]);
  const id = page.url().split("/").pop();
  assert.equal(
    serveur.requete(`SELECT group_concat(compte || ':' || debit || ':' || credit, ' ') FROM (SELECT * FROM ligne WHERE ecriture_id = ${id} ORDER BY id)`),
    "4431:180000:0 4449:0:180000",
  );

  // Back on May: the return as centralised, its entry named, nothing left to post.
  await page.goto(`${serveur.url}/tva?annee=${annee}&mois=5`);
  assert.equal(await chiffre(page, "credit-tva"), fr("1 440 000"));
  const etat = (await page.locator("#etat-centralisation").textContent()).trim();
  assert.match(etat, new RegExp(`^Centralisée le 31/05/${annee}, écriture n° OD-${annee}05-001 \\(brouillard\\)\\.$`));
  assert.equal(await page.locator("form[action='/tva/centraliser']").count(), 0);
  const liste = await mois(page);
  assert.equal(liste.length, 12);
  assert.equal(liste[2], `${annee}-03 Aucune TVA 0 / 0`);
  assert.equal(liste[3], fr(`${annee}-04 Centralisée 0 / 1 620 000`));
  assert.equal(liste[4], fr(`${annee}-05 Centralisée 0 / 1 440 000`));
  assert.equal(liste[5], fr(`${annee}-06 Aucune TVA 0 / 1 440 000`));
  assert.equal(await page.locator("#liste-mois tr.courant").getAttribute("data-mois"), `${annee}-05`);
  await capture(page, "tva-mois-de-l-exercice");
  await contexte.close();
});
