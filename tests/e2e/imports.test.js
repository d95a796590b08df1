// Journey of an accountant migrating books: the entries model imported from the import page,
// the two drafts found and validated; then a bank statement imported on the reconciliation
// page and pointed automatically against the bank entry.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { ANNEE, preparerParcours, administrateurConnecte, seConnecter, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

const texte = async (locator) => (await locator.textContent()).replace(/\s+/g, " ").trim();
// The server's company file opens on the fiscal year of today: the files of the journeys are
// dated in it.
const annee = ANNEE;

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
    buffer: Buffer.from(octets.toString("utf8").replaceAll("/2026", `/${annee}`), "utf8"),
  });
  const brouillards = `${serveur.url}/ecritures?statut=brouillard`;
  await naviguer(page, () => page.click("#import-ecritures button[type=submit]"), brouillards);
  assert.deepEqual(await flashes(page), ["2 écriture(s) importée(s) en brouillard : vérifiez puis validez."]);
  const lignes = page.locator("tr[data-ecriture]");
  assert.equal(await lignes.count(), 2);
  const pieces = (await lignes.locator("td.piece").allTextContents()).map((t) => t.trim()).sort();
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
    buffer: Buffer.from(`Date;Libellé;Montant\n20/01/${annee};VIR TAVREL;590 000\n21/01/${annee};FRAIS;\u22122 500\n`),
  });
  // Both statement actions come back to the page of the account: only the new page tells.
  const compte = `${serveur.url}/rapprochement?compte=5211`;
  await naviguer(page, () => page.click(".import-releve button[type=submit]"), compte);
  assert.deepEqual(await flashes(page), ["2 ligne(s) de relevé importée(s)."]);
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 2);
  // The gap is explained by the lines not yet pointed: nothing is left unexplained.
  assert.equal(await page.locator("#ecart.ecart-non-nul").count(), 0);

  await naviguer(page, () => page.click("#pointage-auto"), compte);
  assert.deepEqual(await flashes(page), ["1 pointage(s) automatique(s) par montant."]);
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 1);
  assert.match(await texte(page.locator("#releve-non-pointe tbody tr")), /FRAIS/);
  assert.equal(await page.locator("#lignes-pointees tbody tr").count(), 1);
  assert.equal(await texte(page.locator("#solde-comptable")), "590 000");
  assert.equal(await texte(page.locator("#releve-non-pointe-total")), "-2 500");
  assert.equal(await texte(page.locator("#ecart")), "0");
  await capture(page, "rapprochement");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});

test("un fichier à trois erreurs est refusé en entier, corrigé puis importé une seule fois", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await seConnecter(page, serveur.url);
  const avant = serveur.requete("SELECT COUNT(*) FROM ecriture");

  const entete = "date;journal;piece;libelle;compte;libelle_ligne;debit;credit;tiers;type_tiers;nom_tiers\n";
  const lignes = (compte, journal, credit) => [
    `10/02/${annee};VE;FAC-101;Facture Ablé;411;Facture TTC;118000;0;C101;client;Ablé SARL`,
    `10/02/${annee};VE;FAC-101;Facture Ablé;${compte};Prestation;0;100000`,
    `10/02/${annee};VE;FAC-101;Facture Ablé;4432;TVA;0;18000`,
    `12/02/${annee};${journal};ACH-7;Achat fournitures;6047;Fournitures;50000;0`,
    `12/02/${annee};${journal};ACH-7;Achat fournitures;401;Fournisseur;0;50000`,
    `20/02/${annee};BQ;VIR-9;Règlement Ablé;5211;Virement;118000;0`,
    `20/02/${annee};BQ;VIR-9;Règlement Ablé;411;Solde;0;${credit};C101`,
  ].join("\n");
  const envoyer = async (contenu) => {
    await page.setInputFiles("#import-ecritures input[name=fichier]", {
      name: "reprise_fevrier.csv",
      mimeType: "text/csv",
      buffer: Buffer.from(entete + contenu + "\n"),
    });
  };

  // A wrong account number, an unknown journal and an unbalanced entry: all three listed, each
  // at its row as the spreadsheet numbers it, and nothing stored.
  await page.goto(`${serveur.url}/import`);
  await envoyer(lignes("7O6", "ZZ", "117000"));
  await naviguer(page, () => page.click("#import-ecritures button[type=submit]"), `${serveur.url}/import/ecritures`);
  const rangs = page.locator("#refus-ecritures table tbody tr");
  assert.equal(await rangs.count(), 3);
  const cellules = async (i) => (await rangs.nth(i).locator("td").allTextContents()).map((t) => t.trim());
  assert.deepEqual((await cellules(0)).slice(0, 3), ["3", `10/02/${annee}`, "FAC-101"]);
  assert.equal((await cellules(0))[4], "Numéro de compte invalide : « 7O6 »");
  assert.deepEqual((await cellules(1)).slice(0, 3), ["5", `12/02/${annee}`, "ACH-7"]);
  assert.equal((await cellules(1))[4], "Journal inconnu : ZZ");
  assert.deepEqual((await cellules(2)).slice(0, 3), ["7", `20/02/${annee}`, "VIR-9"]);
  assert.match((await cellules(2))[4], /Écriture déséquilibrée : débit 118\u202f000 ≠ crédit 117\u202f000\./);
  assert.equal(await texte(page.locator("#refus-ecritures .fichier-choisi")), "reprise_fevrier.csv");
  assert.match(await texte(page.locator("#refus-ecritures .avertissement")), /3 erreur\(s\) à corriger/);
  assert.equal(serveur.requete("SELECT COUNT(*) FROM ecriture"), avant);
  assert.equal(serveur.requete("SELECT COUNT(*) FROM tiers WHERE code = 'C101'"), "0");
  await capture(page, "import_refuse");

  // The file corrected, sent with a double click: imported whole, once.
  await envoyer(lignes("706", "AC", "118000"));
  const brouillards = `${serveur.url}/ecritures?statut=brouillard`;
  await naviguer(page, () => page.dblclick("#import-ecritures button[type=submit]"), brouillards);
  assert.deepEqual(await flashes(page), ["3 écriture(s) importée(s) en brouillard : vérifiez puis validez."]);
  assert.equal(serveur.requete("SELECT COUNT(*) FROM ecriture"), String(Number(avant) + 3));
  assert.equal(
    serveur.requete("SELECT COUNT(*) FROM ligne l JOIN tiers t ON t.id = l.tiers_id WHERE t.code = 'C101'"),
    "2",
  );
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
