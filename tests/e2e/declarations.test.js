// Journey of the payroll clerk at the month's end: the January payslips generated, the
// declarations page of January opened from the menu, the employer CNPS number recorded and
// the CMU file downloaded for the CNPS portal.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

test("ouvrir les déclarations de janvier et télécharger le fichier CMU", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 }, acceptDownloads: true });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  await page.goto(`${serveur.url}/paie/employes/nouveau`);
  for (const [nom, valeur] of Object.entries({ nom: "KOUASSI Awa", salaire_base: "150 000", prime_transport: "30000", parts: "1" }))
    await page.fill(`input[name=${nom}]`, valeur);
  await naviguer(page, () => page.click("form.fiche-employe button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Employé créé."]);
  await page.goto(`${serveur.url}/paie?annee=2026&mois=1`);
  await naviguer(page, () => page.click("button:has-text('Générer les bulletins')"));

  // The declarations of January, reached from the menu then the month selector.
  await naviguer(page, () => page.click("nav.menu a[href='/paie/declarations']"));
  await page.selectOption("form.filtres select[name=mois]", "1");
  await page.fill("form.filtres input[name=annee]", "2026");
  await naviguer(page, () => page.click("form.filtres button[type=submit]"));
  assert.equal(await page.locator("h1").textContent(), "Déclarations — Janvier 2026");
  assert.match(await page.locator("#cnps .echeance").textContent(), /15\/04\/2026/);
  assert.match(await page.locator("#dgi").textContent(), /16\u202f200/);
  // The employee has no CNPS number yet: a to-do entry leads to her record.
  assert.equal(await page.locator("#a-completer a:has-text('KOUASSI Awa')").first().getAttribute("href"), "/paie/employes/1");

  await page.fill("#employeur input[name=num_cnps]", "  1234567-A ");
  await naviguer(page, () => page.click("#employeur button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Numéro CNPS de l'employeur enregistré."]);
  assert.equal(await page.locator("#employeur input[name=num_cnps]").inputValue(), "1234567-A");
  await capture(page, "declarations-janvier");

  const [telechargement] = await Promise.all([page.waitForEvent("download"), page.click("#dl-cmu")]);
  assert.equal(telechargement.suggestedFilename(), "cotisation_CMU_2026-01.xlsx");
  const chemin = await telechargement.path();
  const octets = fs.readFileSync(chemin);
  assert.equal(octets.subarray(0, 2).toString(), "PK");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
