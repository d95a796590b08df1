// Journey of an accountant reconciling the bank account: a statement with its balances and two
// identical fees imported, pointed automatically within the date window, the fees entered from
// their statement lines, the account reconciled at the statement's date, a pair undone, and
// the pointing actions still in view under a long statement.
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

test("importer un relevé avec ses soldes, pointer, passer les frais et rapprocher le compte", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  // The books of January: a customer's transfer, a cheque to a supplier, and a sale of August
  // of the same amount as the fees, which the pointing must leave alone.
  const annee = serveur.requete("SELECT substr(date_debut, 1, 4) FROM exercice ORDER BY id LIMIT 1");
  const ex = serveur.requete("SELECT id FROM exercice ORDER BY id LIMIT 1");
  const ecrire = (date, libelle, debit5211, credit5211, autre) =>
    serveur.requete(
      `INSERT INTO ecriture (exercice_id, journal_code, date, libelle) VALUES (${ex}, 'BQ', '${annee}-${date}', '${libelle}');` +
        `INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (last_insert_rowid(), '5211', ${debit5211}, ${credit5211});` +
        `INSERT INTO ligne (ecriture_id, compte, debit, credit) SELECT MAX(id), '${autre}', ${credit5211}, ${debit5211} FROM ecriture;`,
    );
  ecrire("01-05", "Virement Tavrel", 590000, 0, "411");
  ecrire("01-03", "Chèque 1234567 Sodeci", 0, 150000, "401");
  ecrire("08-20", "Retrait", 0, 2500, "571");

  const compte = `${serveur.url}/rapprochement?compte=5211`;
  await naviguer(page, () => page.click("nav.menu a[href='/rapprochement']"), `${serveur.url}/rapprochement`);
  const releve =
    "Date;Libellé;Montant\n" +
    `31/12/${annee - 1};Solde initial;0\n` +
    `05/01/${annee};VIR TAVREL;590 000\n08/01/${annee};CHQ 1234567;\u2212150 000\n` +
    `10/01/${annee};FRAIS TENUE;\u22122 500\n10/01/${annee};FRAIS TENUE;\u22122 500\n` +
    `31/01/${annee};Solde final;435 000\n`;
  const fichier = { name: "releve_janvier.csv", mimeType: "text/csv", buffer: Buffer.from(releve) };

  // A closing balance typed wrong is refused, the form kept as typed.
  await page.setInputFiles(".import-releve input[name=fichier]", fichier);
  await page.fill(".import-releve input[name=solde_cloture]", "400 000");
  await naviguer(page, () => page.click(".import-releve button[type=submit]"), `${serveur.url}/rapprochement/importer`);
  assert.match(await texte(page.locator("#erreur-import")), /non le solde de clôture 400 000/);
  assert.equal(await page.inputValue(".import-releve input[name=solde_cloture]"), "400 000");
  assert.equal(serveur.requete("SELECT COUNT(*) FROM releve_banque"), "0");

  // Left blank, the balances come from the file; both fees are kept.
  await page.setInputFiles(".import-releve input[name=fichier]", fichier);
  await page.fill(".import-releve input[name=solde_cloture]", "");
  await naviguer(page, () => page.click(".import-releve button[type=submit]"), compte);
  assert.deepEqual(await flashes(page), ["4 ligne(s) de relevé importée(s)."]);
  assert.match(await texte(page.locator("#soldes h2")), new RegExp(`Rapprochement au 31/01/${annee}`));
  assert.equal(await texte(page.locator("#solde-releve")), "435 000");
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 4);

  // The automatic pointing pairs the transfer and the cheque, not the August withdrawal.
  await page.fill(".barre-fixe input[name=fenetre]", "10");
  await naviguer(page, () => page.click("#pointage-auto"), compte);
  assert.deepEqual(await flashes(page), ["2 pointage(s) automatique(s) par montant."]);
  const paires = page.locator("#paires-auto tbody tr");
  assert.equal(await paires.count(), 2);
  assert.match(await texte(paires.nth(0)), /VIR TAVREL.*Virement Tavrel/);
  assert.match(await texte(paires.nth(1)), /CHQ 1234567.*Chèque 1234567 Sodeci/);
  assert.equal(await page.locator("#releve-non-pointe tbody tr").count(), 2);
  assert.equal(await texte(page.locator("#ecart")), "0");

  // Each fee gets its entry, 631 proposed, pointed at once.
  for (let i = 0; i < 2; i++) {
    await naviguer(page, () => page.locator("#releve-non-pointe a.creer-ecriture").first().click(), /\/rapprochement\/ecriture\?/);
    assert.equal(await page.inputValue("#creer-ecriture input[name=contrepartie]"), "631");
    await naviguer(page, () => page.click("#creer-ecriture button[type=submit]"), compte);
    assert.deepEqual(await flashes(page), ["Écriture créée et pointée avec la ligne du relevé."]);
  }
  assert.equal(serveur.requete("SELECT COUNT(*) FROM releve_banque WHERE ligne_id IS NULL"), "0");
  assert.equal(
    serveur.requete("SELECT COUNT(*) FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id WHERE l.compte = '631' AND e.libelle = 'FRAIS TENUE'"),
    "2",
  );
  assert.equal(await texte(page.locator("#solde-comptable")), "435 000");
  assert.equal(await page.locator("#rapproche").count(), 1);

  // The same statement again stores nothing.
  await page.setInputFiles(".import-releve input[name=fichier]", fichier);
  await naviguer(page, () => page.click(".import-releve button[type=submit]"), compte);
  assert.deepEqual(await flashes(page), [
    "0 ligne(s) de relevé importée(s). 4 déjà présente(s) sur le compte, non reprise(s).",
  ]);

  // The pointed pairs side by side, alone with the state filter; one undone from its row.
  await page.selectOption("#filtres select[name=etat]", "pointees");
  await naviguer(page, () => page.click("#filtres button[type=submit]"), /etat=pointees/);
  assert.equal(await page.locator("#releve-non-pointe").count(), 0);
  const lignes = page.locator("#lignes-pointees tbody tr");
  assert.equal(await lignes.count(), 4);
  const cheque = lignes.filter({ hasText: "CHQ 1234567" });
  assert.match(await texte(cheque), /Chèque 1234567 Sodeci/);
  await naviguer(page, () => cheque.locator("button").click(), /etat=pointees/);
  assert.deepEqual(await flashes(page), ["Pointage annulé."]);
  assert.equal(await lignes.count(), 3);
  await capture(page, "rapprochement-pointees");

  // Under a long statement, the pointing button stays in view.
  serveur.requete(
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)" +
      ` INSERT INTO releve_banque (compte, date, libelle, montant) SELECT '5211', '${annee}-02-01', 'LIGNE ' || i, i FROM n;`,
  );
  await naviguer(page, () => page.goto(compte), compte);
  assert.match(await texte(page.locator(".pagination").first()), /Page 1 sur 4/);
  // At the top of the lists and at their first third, the button is on the screen.
  for (const rang of [0, 30]) {
    await page.locator("#releve-non-pointe tbody tr").nth(rang).evaluate((e) => e.scrollIntoView());
    const bouton = await page.locator(".barre-fixe button[type=submit]").first().boundingBox();
    assert.ok(bouton && bouton.y >= 0 && bouton.y + bouton.height <= 900, `bouton à ${bouton?.y} px`);
  }
  await capture(page, "rapprochement");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
