// Journey of an accountant migrating books: the entries model imported from the import page,
// the two drafts found and validated; then a bank statement imported on the reconciliation
// page and pointed automatically against the bank entry.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

const texte = async (locator) => (await locator.textContent()).replace(/\s+/g, " ").trim();

test("importer le modèle d'écritures, valider les brouillards, importer un relevé et le pointer", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  // The import page, its model file, and the upload of that model.
  await naviguer(page, () => page.click("nav.menu a[href='/import']"), `${serveur.url}/import`);
  const modele = await page.request.get(`${serveur.url}/import/modele/ecritures`);
  assert.equal(modele.status(), 200);
  const octets = await modele.body();
  assert.deepEqual([...octets.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  await page.setInputFiles("#import-ecritures input[name=fichier]", {
    name: "modele_ecritures.csv",
    mimeType: "text/csv",
    buffer: octets,
  });
  const brouillards = `${serveur.url}/ecritures?statut=brouillard`;
  await naviguer(page, () => page.click("#import-ecritures button[type=submit]"), brouillards);
  assert.deepEqual(await flashes(page), ["2 écriture(s) importée(s) en brouillard : vérifiez puis validez."]);
  const lignes = page.locator("tr[data-ecriture]");
  assert.equal(await lignes.count(), 2);
  const pieces = (await lignes.locator("td:nth-child(3)").allTextContents()).map((t) => t.trim()).sort();
  assert.deepEqual(pieces, ["FAC-001", "VIR-001"]);

  // Both drafts validated from the list.
  for (let i = 0; i < 2; i++) {
    const bouton = page.locator("tr[data-ecriture] form[action$='/valider'] button").first();
    await naviguer(page, () => bouton.click(), brouillards);
    assert.deepEqual(await flashes(page), ["Écriture validée : elle est désormais verrouillée."]);
  }
  assert.equal(serveur.requete("SELECT COUNT(*) FROM ecriture WHERE statut = 'valide'"), "2");

  // A statement of the bank account: the customer's transfer and a fee.
  await naviguer(page, () => page.click("nav.menu a[href='/rapprochement']"), `${serveur.url}/rapprochement`);
  await page.setInputFiles(".import-releve input[name=fichier]", {
    name: "releve.csv",
    mimeType: "text/csv",
    buffer: Buffer.from("Date;Libellé;Montant\n20/01/2026;VIR TAVREL;590 000\n21/01/2026;FRAIS;\u22122 500\n"),
  });
  // Both statement actions come back to the page of the account: only the new page tells.
  const compte = `${serveur.url}/rapprochement?compte=5211`;
  await naviguer(page, () => page.click(".import-releve button[type=submit]"), compte);
  assert.deepEqual(await flashes(page), ["2 ligne(s) de relevé importée(s)."]);
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 2);
  assert.equal(await page.locator("#ecart.ecart-non-nul").count(), 1);

  await naviguer(page, () => page.click("#pointage-auto"), compte);
  assert.deepEqual(await flashes(page), ["1 pointage(s) automatique(s) par montant."]);
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 1);
  assert.match(await texte(page.locator("#releve-non-pointe tbody tr")), /FRAIS/);
  assert.equal(await page.locator("#lignes-pointees tbody tr").count(), 1);
  assert.equal(await texte(page.locator("#solde-comptable")), "590 000");
  assert.equal(await texte(page.locator("#ecart")), "2 500");
  await capture(page, "rapprochement");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
