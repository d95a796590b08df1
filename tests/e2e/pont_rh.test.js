// Journey of a payroll clerk whose company also runs QARO RH: the HR database is found on
// the machine, February's payslip of the one employee typed by hand is generated, the HR
// preview of the month is read, the import run, and the payroll book shows the recalculated
// payslip and the new employees. The HR database is only read.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { ANNEE, preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

// The HR database where QARO_RH_DB says, so that the server finds it by itself; written by
// the demonstration tool built beside the server.
const dossierRh = fs.mkdtempSync(path.join(os.tmpdir(), "veraza-e2e-rh-"));
const fichierRh = path.join(dossierRh, "qaro_rh.db");
process.env.QARO_RH_DB = fichierRh;

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

function ecrireBaseRh() {
  const outil = process.env.VERAZA_BASES_DEMO || path.join(path.dirname(process.env.VERAZA_BINAIRE), "bases_demo");
  execFileSync(outil, [dossierRh, "--remplacer"]);
}

// The cells of the payroll book's row of `nom`.
async function ligneLivre(page, nom) {
  return page.locator("#livre-paie tbody tr", { hasText: nom }).locator("td").allTextContents();
}

test("aperçu puis import QARO RH du mois et bulletins recalculés au livre de paie", async (t) => {
  t.after(() => fs.rmSync(dossierRh, { recursive: true, force: true }));
  ecrireBaseRh();
  const avant = fs.readFileSync(fichierRh);
  const mtime = fs.statSync(fichierRh).mtimeMs;
  // The demonstration tool writes the months of the journeys' year.
  const annee = ANNEE;
  const fevrier = `${serveur.url}/paie?annee=${annee}&mois=2`;

  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  // The bridges' settings show the HR path found on the machine.
  await naviguer(page, () => page.goto(`${serveur.url}/ponts`), `${serveur.url}/ponts`);
  assert.equal(await page.inputValue("input[name=rh]"), fichierRh);

  // An employee typed by hand before the bridge, and his February payslip.
  await naviguer(page, () => page.goto(`${serveur.url}/paie/employes/nouveau`));
  await page.fill("input[name=nom]", "KOUASSI Jean-Marc");
  await page.fill("input[name=salaire_base]", "400 000");
  await naviguer(page, () => page.click("form.fiche-employe button[type=submit]"), `${serveur.url}/paie/employes`);
  assert.deepEqual(await flashes(page), ["Employé créé."]);
  await naviguer(page, () => page.goto(fevrier), fevrier);
  await naviguer(page, () => page.click("button:has-text('Générer les bulletins')"), fevrier);
  assert.deepEqual(await flashes(page), [`1 bulletin(s) généré(s) pour Février ${annee}.`]);
  assert.equal((await ligneLivre(page, "KOUASSI Jean-Marc"))[3], fr("400 000"));

  // The preview of February, reached from the payroll page.
  await naviguer(page, () => page.click("#lien-rh"), `${serveur.url}/paie/rh?annee=${annee}&mois=2`);
  const lignes = page.locator("#apercu-rh tbody tr");
  assert.equal(await lignes.count(), 4);
  const kouassi = page.locator("#apercu-rh tr[data-matricule=M001]");
  assert.equal((await kouassi.locator(".action").textContent()).trim(), "Mettre à jour");
  assert.match(await kouassi.textContent(), /Salaire de base : 400\u202f000 → 450\u202f000/);
  const bamba = page.locator("#apercu-rh tr[data-matricule=M003]");
  assert.equal((await bamba.locator(".action").textContent()).trim(), "Créer");
  assert.match(await bamba.textContent(), /Heures supplémentaires majorées \(10 h\) : \+35\u202f000/);
  await capture(page, "pont-rh-apercu");
  assert.equal(serveur.requete("SELECT COUNT(*) FROM employe"), "1");

  // The import: back to the payroll book of February with its summary.
  await naviguer(page, () => page.click("#import-rh button[type=submit]"), fevrier);
  assert.deepEqual(await flashes(page), [
    `QARO RH → paie de Février ${annee} : 3 fiche(s) créée(s), 1 mise(s) à jour, 5 élément(s) variable(s), 1 bulletin(s) recalculé(s).`,
  ]);
  // Base 450 000 and bonuses 50 000 from the HR file, transport 30 000.
  assert.equal((await ligneLivre(page, "KOUASSI Jean-Marc"))[3], fr("530 000"));

  // The new employees get their payslips, the HR items on them.
  await naviguer(page, () => page.click("button:has-text('Générer les bulletins')"), fevrier);
  assert.deepEqual(await flashes(page), [`3 bulletin(s) généré(s) pour Février ${annee}.`]);
  assert.equal(await page.locator("#livre-paie tbody tr").count(), 4);
  // 200 000 + 15 000 + 25 000, +35 000 overtime, -15 385 unpaid leave, -23 077 lay-off.
  assert.equal((await ligneLivre(page, "BAMBA Issouf"))[3], fr("236 538"));
  await capture(page, "pont-rh-livre");

  assert.ok(avant.equals(fs.readFileSync(fichierRh)));
  assert.equal(fs.statSync(fichierRh).mtimeMs, mtime);
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
