// On a phone (390 × 844): every page of the menu fits the screen's width, the menu opens from
// its button, and the tables show their amounts without scrolling the page sideways; no page
// shows a date as stored (AAAA-MM-JJ).
const { test } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { ANNEE, preparerParcours, administrateurConnecte, capture, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

const TELEPHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 1 };

// One entry written straight into the company file, with its piece number.
let pieces = 0;
function ecriture(exid, journal, date, libelle, lignes, statut = "valide") {
  const valeurs = lignes
    .map(([compte, debit, credit, tiers]) => `((SELECT max(id) FROM ecriture), '${compte}', ${debit}, ${credit}, ${tiers ?? "NULL"})`)
    .join(", ");
  serveur.requete(
    `INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, statut)
       VALUES (${exid}, '${journal}', '${date}', '${journal}-${date.slice(0, 4)}${date.slice(5, 7)}-${String(++pieces).padStart(3, "0")}', '${libelle}', '${statut}');
     INSERT INTO ligne (ecriture_id, compte, debit, credit, tiers_id) VALUES ${valeurs};`,
  );
}

// Books with long labels and large amounts, a customer and a supplier with open items.
function remplir(exid) {
  serveur.requete(`INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Société Ivoirienne de Distribution Alimentaire et de Services');
                   INSERT INTO tiers (code, type, nom) VALUES ('F001', 'fournisseur', 'Établissements Kouadio Frères et Associés');`);
  const client = serveur.requete("SELECT id FROM tiers WHERE code = 'C001'");
  const fournisseur = serveur.requete("SELECT id FROM tiers WHERE code = 'F001'");
  ecriture(exid, "OD", `${ANNEE}-01-02`, "Apport en capital", [["5211", 987654321, 0], ["101", 0, 987654321]]);
  ecriture(exid, "VE", `${ANNEE}-03-10`, "Facture de prestations de services informatiques", [["411", 118000000, 0, client], ["706", 0, 100000000], ["4431", 0, 18000000]]);
  ecriture(exid, "AC", `${ANNEE}-04-12`, "Achat de marchandises pour revente", [["6011", 50000000, 0], ["4452", 9000000, 0], ["401", 0, 59000000, fournisseur]]);
  ecriture(exid, "BQ", `${ANNEE}-11-05`, "Règlement partiel du client", [["5211", 35000000, 0], ["411", 0, 35000000, client]], "brouillard");
  // The workshop product's payments, for the bridges page.
  serveur.requete(
    `CREATE TABLE payments (created_at TEXT, method TEXT, amount INTEGER);
     INSERT INTO payments VALUES ('${ANNEE}-11-02 09:00', 'especes', 125000), ('${ANNEE}-11-02 10:00', 'orange_money', 48000),
       ('${ANNEE}-11-03 11:00', 'cheque', 1250000);`,
    "atelier.db",
  );
  serveur.requete(`INSERT OR REPLACE INTO parametre (cle, valeur) VALUES ('pont_at_chemin', '${path.join(serveur.dir, "atelier.db")}')`);
}

test("sur un téléphone, aucune page du menu ne défile de côté ni ne montre de date AAAA-MM-JJ", async () => {
  const contexte = await navigateur.newContext(TELEPHONE);
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);
  remplir(serveur.requete("SELECT id FROM exercice ORDER BY id LIMIT 1"));
  await page.reload();

  // The side menu gives way to a button; the header stays compact.
  const bouton = page.locator("button.menu-bouton");
  assert.ok(await bouton.isVisible());
  assert.equal(await page.locator("nav.menu").isVisible(), false);
  const hauteurBarre = await page.locator("header.barre").evaluate((e) => e.getBoundingClientRect().height);
  assert.ok(hauteurBarre <= 120, `barre de ${hauteurBarre} px`);
  await bouton.click();
  assert.ok(await page.locator("nav.menu").isVisible());
  assert.equal(await bouton.getAttribute("aria-expanded"), "true");
  const chemins = await page.locator("nav.menu a").evaluateAll((liens) => liens.map((a) => a.getAttribute("href")));
  assert.ok(chemins.length >= 20, `${chemins.length} entrées de menu`);
  await capture(page, "telephone-menu");

  // Every page of the menu, and the entry form.
  const trop = [];
  const isos = [];
  for (const chemin of [...new Set([...chemins, "/ecritures/nouvelle", "/ponts"])]) {
    await naviguer(page, () => page.goto(`${serveur.url}${chemin}`));
    const { large, vue } = await page.evaluate(() => ({ large: document.documentElement.scrollWidth, vue: window.innerWidth }));
    if (large > vue) trop.push(`${chemin} : ${large} px`);
    // Amounts and fields within the screen, but in the frames of the tables that scroll.
    const dehors = await page.evaluate(() =>
      [...document.querySelectorAll(":is(.contenu, .barre) :is(td.montant, th.montant, input, select, textarea, button, a)")]
        .filter((e) => e.getClientRects().length > 0 && !e.closest("[data-defile]") && (!e.matches(".montant") || e.textContent.trim() !== ""))
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return r.right > window.innerWidth + 1 || r.left < -1;
        })
        .map((e) => e.outerHTML.slice(0, 60)),
    );
    const iso = await page.evaluate(() => document.body.innerText.match(/\b\d{4}-\d{2}-\d{2}\b/g));
    if (iso) isos.push(`${chemin} : ${iso.join(", ")}`);
    if (dehors.length) trop.push(`${chemin} : ${dehors.length} hors de l'écran, dont ${dehors[0]}`);
    await capture(page, `telephone${chemin.replace(/[^a-z0-9]+/gi, "-")}`);
  }
  assert.deepEqual(trop, []);
  // The bridges page: the workshop's payment methods as words.
  await page.goto(`${serveur.url}/ponts`);
  const moyens = (await page.locator("table").last().locator("tbody tr td:nth-child(3)").allTextContents()).map((t) => t.trim());
  assert.deepEqual(moyens.sort(), ["Chèque", "Espèces", "Orange Money"]);
  assert.deepEqual(isos, []);
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
