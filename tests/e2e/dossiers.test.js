// Journey through company files: an administrator creates a second company, completes its
// settings, switches between the two and downloads a backup.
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

test("un administrateur crée une deuxième société et passe de l'une à l'autre", async () => {
  const contexte = await navigateur.newContext({ acceptDownloads: true });
  const page = await contexte.newPage();
  const demo = serveur.requete("SELECT raison_sociale FROM entreprise");

  await administrateurConnecte(page, serveur.url);
  // One company file only: the layout shows its name, without a selector.
  assert.equal(await page.locator("header .entreprise").textContent(), demo);

  await naviguer(page, () => page.click("nav.menu a[href='/dossiers']"));
  assert.equal(await page.locator("#dossiers tbody tr").count(), 1);
  const creation = page.locator("form[action='/dossiers/creer']");
  await creation.locator("input[name=nom]").fill("Société Ivoire & Fils");
  await naviguer(page, () => creation.locator("button").click(), `${serveur.url}/parametres`);
  assert.deepEqual(await flashes(page), [
    "Dossier « Société Ivoire & Fils » créé (société_ivoire___fils.db) : complétez ses paramètres.",
  ]);
  // The layout now offers both files, the new one selected; the settings are the new company's.
  assert.equal(
    (await page.locator("#choix-dossier option:checked").textContent()).trim(),
    "Société Ivoire & Fils",
  );
  assert.equal(await page.locator("input[name=raison_sociale]").inputValue(), "Société Ivoire & Fils");
  assert.equal(
    serveur.requete("SELECT detail FROM audit WHERE action = 'dossier_cree'"),
    "Société Ivoire & Fils (société_ivoire___fils.db)",
  );

  await page.fill("input[name=forme]", "SA");
  await page.selectOption("select[name=pays]", "SN");
  await naviguer(page, () => page.click("form[action='/parametres'] button[type=submit]"), `${serveur.url}/parametres`);
  assert.deepEqual(await flashes(page), ["Paramètres enregistrés."]);
  assert.equal(serveur.requete("SELECT forme || ' ' || pays FROM entreprise", "société_ivoire___fils.db"), "SA SN");
  await capture(page, "dossiers-parametres");

  // Back to the first company through the layout's selector (it submits on change).
  await naviguer(page, () => page.selectOption("#choix-dossier", "qaro_rirudu.db"), `${serveur.url}/`);
  assert.deepEqual(await flashes(page), ["Dossier changé."]);
  assert.equal((await page.locator("#choix-dossier option:checked").textContent()).trim(), demo);
  assert.equal((await page.locator("h1").textContent()).trim(), demo);

  // And to the new one from the list of company files.
  await naviguer(page, () => page.click("nav.menu a[href='/dossiers']"));
  const ligne = page.locator("#dossiers tbody tr", { hasText: "société_ivoire___fils.db" });
  await naviguer(page, () => ligne.locator("button").click(), `${serveur.url}/`);
  assert.deepEqual(await flashes(page), ["Dossier changé."]);
  assert.equal(
    (await page.locator("#choix-dossier option:checked").textContent()).trim(),
    "Société Ivoire & Fils",
  );
  assert.equal((await page.locator("h1").textContent()).trim(), "Société Ivoire & Fils");
  await capture(page, "dossiers-changement");

  // The backup of the session's company file.
  await page.goto(`${serveur.url}/parametres`);
  const [telechargement] = await Promise.all([
    page.waitForEvent("download"),
    page.click("a[href='/sauvegarde']"),
  ]);
  assert.match(telechargement.suggestedFilename(), /^société_ivoire___fils_\d{4}-\d{2}-\d{2}\.db$/);
  const octets = fs.readFileSync(await telechargement.path());
  assert.equal(octets.subarray(0, 16).toString("latin1"), "SQLite format 3\0");
  await contexte.close();
});
