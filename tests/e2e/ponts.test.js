// Journey of an accountant whose company also runs the invoicing product: the bridges page
// lists its invoices, two are imported as drafts, then found in the sales journal and in the
// FNE register. The invoicing database is only read.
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

// A small invoicing database whose documents are dated in the current year.
function baseFacturation(fichier) {
  const a = String(ANNEE);
  execFileSync("sqlite3", [
    fichier,
    `CREATE TABLE devis (id INTEGER PRIMARY KEY, numero TEXT, date_document TEXT, client_nom TEXT,
       client_tel TEXT, objet TEXT, total_ht REAL, document TEXT);
     CREATE TABLE certifications_fne (id INTEGER PRIMARY KEY, devis_id INTEGER, reference TEXT, mode TEXT);
     INSERT INTO devis VALUES
       (1, '${a}-001', '${a}-01-12 09:30:00', 'SOCIETE IVOIRE BTP', '0707112233', 'Audit du réseau', 350000, 'facture'),
       (2, '${a}-002', '${a}-01-20 10:00:00', 'Pharmacie du Plateau', '', 'Maintenance annuelle', 120000, 'facture'),
       (3, '${a}-003', '${a}-01-25 10:00:00', 'Cabinet Koné', '', 'Proposition de site', 800000, 'proforma');
     INSERT INTO certifications_fne VALUES (1, 1, 'FNE${a}A0000111', 'production');`,
  ]);
  return a;
}

test("importer deux factures RaduVovezur et les retrouver au journal des ventes et au registre FNE", async () => {
  const fichier = path.join(serveur.dir, "raduvovezur.db");
  const a = baseFacturation(fichier);
  const avant = fs.readFileSync(fichier);
  const mtime = fs.statSync(fichier).mtimeMs;

  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  await administrateurConnecte(page, serveur.url);

  await naviguer(page, () => page.click("nav.menu a[href='/ponts']"), `${serveur.url}/ponts`);
  await page.fill("input[name=qf]", fichier);
  await naviguer(page, () => page.click("form.ponts-config button[type=submit]"), `${serveur.url}/ponts`);
  assert.deepEqual(await flashes(page), ["Chemins des ponts enregistrés."]);
  const lignes = page.locator("#docs-qf tbody tr");
  assert.equal(await lignes.count(), 2); // the pro-forma is not a sale
  await capture(page, "ponts");

  await page.check(`input[name=numero][value='${a}-001']`);
  await page.check(`input[name=numero][value='${a}-002']`);
  await naviguer(page, () => page.click("form[action='/ponts/raduvovezur'] button[type=submit]"), `${serveur.url}/ponts`);
  assert.deepEqual(await flashes(page), ["2 facture(s) RaduVovezur importée(s) en brouillard."]);
  assert.equal(await page.locator("#docs-qf .badge").count(), 2);

  await naviguer(page, () => page.goto(`${serveur.url}/ecritures?journal=VE`));
  const corps = await page.locator("main").textContent();
  assert.match(corps, new RegExp(`QF-${a}-001`));
  assert.match(corps, new RegExp(`QF-${a}-002`));

  await naviguer(page, () => page.click("nav.menu a[href='/fne']"), `${serveur.url}/fne`);
  const registre = await page.locator("#registre-fne").textContent();
  assert.match(registre, new RegExp(`FNE${a}A0000111`));
  assert.match(registre, /comptabilisé/);
  assert.match(await page.locator("#sans-numero").textContent(), /RaduVovezur, document non certifié/);
  await capture(page, "registre_fne");

  assert.ok(avant.equals(fs.readFileSync(fichier)));
  assert.equal(fs.statSync(fichier).mtimeMs, mtime);
  await contexte.close();
});
