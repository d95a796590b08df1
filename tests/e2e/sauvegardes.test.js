// Journey of the backups: yesterday the administrator backs everything up; today, after a
// change he regrets, he restores yesterday's copy from the backups page.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { ANNEE, demarrerServeur, lancerNavigateur, administrateurConnecte, seConnecter, capture, flashes, naviguer } =
  require("./outils");

const HIER = `${ANNEE}-11-15`;
const AUJOURDHUI = `${ANNEE}-11-16`;

let serveur;
let navigateur;
after(async () => {
  await navigateur?.close();
  await serveur?.arreter();
});

test("l'administrateur restaure la copie d'hier depuis la page des sauvegardes", async () => {
  navigateur = await lancerNavigateur();

  // Yesterday: a backup of every file.
  serveur = await demarrerServeur({ aujourdhui: HIER });
  let page = await (await navigateur.newContext()).newPage();
  await administrateurConnecte(page, serveur.url);
  const societe = (await page.locator("header .entreprise").textContent()).trim();
  await naviguer(page, () => page.click("nav.menu a[href='/sauvegardes']"), `${serveur.url}/sauvegardes`);
  await naviguer(page, () => page.click("#sauvegarder-maintenant"), `${serveur.url}/sauvegardes`);
  assert.deepEqual(await flashes(page), ["Sauvegarde faite et vérifiée pour chaque dossier."]);
  const dir = serveur.dir;
  await serveur.arreter({ garder: true });

  // Today: the company's name is changed, then regretted.
  serveur = await demarrerServeur({ dir, aujourdhui: AUJOURDHUI });
  page = await (await navigateur.newContext()).newPage();
  await seConnecter(page, serveur.url);
  await naviguer(page, () => page.click("nav.menu a[href='/parametres']"), `${serveur.url}/parametres`);
  await page.fill("input[name=raison_sociale]", "Nom changé par erreur");
  await naviguer(page, () => page.click("form[action='/parametres'] button[type=submit]"), `${serveur.url}/parametres`);
  assert.equal((await page.locator("header .entreprise").textContent()).trim(), "Nom changé par erreur");

  await naviguer(page, () => page.click("nav.menu a[href='/sauvegardes']"), `${serveur.url}/sauvegardes`);
  const copies = page.locator("section.copies[data-fichier='qaro_rirudu.db'] tbody tr");
  const hier = copies.filter({ hasText: `${HIER.slice(8, 10)}/11/${ANNEE} à` });
  assert.equal(await hier.count(), 1);
  assert.match(await hier.textContent(), /vérifiée/);
  const quand = (await hier.locator("td").first().textContent()).trim();

  await hier.locator("input[name=confirmation]").fill(`qaro_rirudu.db 15/11/${ANNEE}`);
  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => hier.locator("button[type=submit]").click(), `${serveur.url}/sauvegardes`);
  assert.deepEqual(await flashes(page), [`Dossier qaro_rirudu.db restauré à sa copie du ${quand}.`]);
  assert.equal((await page.locator("header .entreprise").textContent()).trim(), societe);
  // The file as it was before the restore was kept first: a copy of today is listed.
  assert.equal(await copies.filter({ hasText: `16/11/${ANNEE} à` }).count(), 1);
  assert.equal(serveur.requete("SELECT count(*) FROM audit WHERE action = 'restauration'"), "1");
  await capture(page, "sauvegardes-restauration");
});
