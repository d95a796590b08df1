// Journey through the statements: a year of entries, its closing, then the balance sheet of
// the new year with the closed year in the N-1 column, on screen and as printed.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// A validated entry of the year written straight into the company file.
function ecritureValidee(exid, journal, date, libelle, lignes) {
  const valeurs = lignes
    .map(([compte, debit, credit]) => `((SELECT max(id) FROM ecriture), '${compte}', ${debit}, ${credit})`)
    .join(", ");
  serveur.requete(
    `INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, statut)
       VALUES (${exid}, '${journal}', '${date}', '', '${libelle}', 'valide');
     INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES ${valeurs};`,
  );
}

// The texts of the cells of the row of post `code` in the table `id`.
async function cellules(page, id, code) {
  return (await page.locator(`#${id} tr[data-code='${code}'] td`).allTextContents()).map((t) => t.trim());
}

test("après une clôture, le bilan du nouvel exercice montre l'exercice clos en N-1", async () => {
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  const exid = serveur.requete("SELECT id FROM exercice ORDER BY id LIMIT 1");
  const annee = Number(serveur.requete(`SELECT substr(date_debut, 1, 4) FROM exercice WHERE id = ${exid}`));
  ecritureValidee(exid, "OD", `${annee}-01-05`, "Apport en capital", [["5211", 5000000, 0], ["101", 0, 5000000]]);
  ecritureValidee(exid, "VE", `${annee}-02-10`, "Facture Tavrel", [["411", 590000, 0], ["706", 0, 590000]]);

  // The first year: no N-1 column.
  await naviguer(page, () => page.click("nav.menu a[href='/etats/bilan']"));
  assert.deepEqual(await cellules(page, "actif", "BI"), ["BI", "Clients", fr("590 000"), "0", fr("590 000")]);
  assert.ok(await page.locator("text=Pas d'exercice précédent : pas de colonne N-1.").isVisible());

  // The closing, from the fiscal-years page.
  await naviguer(page, () => page.click("nav.menu a[href='/exercices']"));
  await naviguer(page, () => page.click(`form[action='/exercices/${exid}/cloturer'] button`));
  // The message carries the fingerprint of the closed year's last validated entry.
  const empreinte = serveur.requete(
    `SELECT x.libelle || ' : ' || e.empreinte FROM empreinte e JOIN exercice x ON x.id = e.exercice_id WHERE e.exercice_id = ${exid} ORDER BY e.sequence DESC LIMIT 1`,
  );
  assert.match(empreinte, / : [0-9a-f]{64}$/);
  assert.deepEqual(await flashes(page), [
    `Exercice clôturé : à-nouveaux générés sur le nouvel exercice. Empreinte de la dernière écriture validée de ${empreinte}.`,
  ]);

  // The new year's balance sheet: the carried-forward balances in N, the closed year in N-1.
  await naviguer(page, () => page.click("nav.menu a[href='/etats/bilan']"));
  const entetes = (await page.locator("#actif thead th").allTextContents()).map((t) => t.trim());
  assert.deepEqual(entetes, ["Réf.", "Actif", "Brut", "Amortissements et dépréciations", "Net N", "Net N-1"]);
  assert.deepEqual(await cellules(page, "actif", "BI"), ["BI", "Clients", fr("590 000"), "0", fr("590 000"), fr("590 000")]);
  assert.deepEqual(await cellules(page, "passif", "CH"), ["CH", "Report à nouveau (+/−)", fr("590 000"), "0"]);
  assert.deepEqual(await cellules(page, "passif", "CJ"), ["CJ", "Résultat net de l'exercice (+/−)", "0", fr("590 000")]);
  assert.deepEqual(await cellules(page, "passif", "DZ"), ["DZ", "TOTAL GÉNÉRAL", fr("5 590 000"), fr("5 590 000")]);
  assert.ok(await page.locator(`text=Colonne N-1 : Exercice ${annee}.`).isVisible());
  assert.ok(await page.locator("#equilibre").isVisible());
  await capture(page, "etats-bilan-n1");

  // As printed: no menu, the heading of the company and the year.
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.locator("nav.menu").isVisible(), false);
  assert.ok(await page.locator(".etat-entete").isVisible());
  await capture(page, "etats-bilan-impression");
  await page.emulateMedia({ media: "screen" });

  // The income statement has the closed year beside it too.
  await naviguer(page, () => page.click("nav.menu a[href='/etats/compte-resultat']"));
  assert.deepEqual(await cellules(page, "compte-resultat", "TC"), ["TC", "Travaux, services vendus", "0", fr("+ 590 000")]);
  await capture(page, "etats-compte-resultat");

  // The new year's cash flows start from the opening entry; the notes read it as opening.
  await naviguer(page, () => page.click("nav.menu a[href='/etats/flux']"));
  assert.deepEqual(await cellules(page, "flux", "ZA"), ["ZA", "Trésorerie nette au début de l'exercice (A)", fr("5 000 000")]);
  assert.ok(await page.locator("#controle").isVisible());
  await capture(page, "etats-flux");
  await naviguer(page, () => page.click("nav.menu a[href='/etats/annexes']"));
  const capital = page.locator("#capitaux tr", { hasText: "Capital" }).first();
  assert.match(await capital.textContent(), /5\u202f000\u202f000/);
  await capture(page, "etats-annexes");
  await contexte.close();
});
