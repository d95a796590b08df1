// Journey of the payroll clerk: two employees (one with a spouse and two children), the
// payslips of January generated, one payslip opened and printed, the month posted to the
// ledger as an OD entry.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// Submits the form of `bouton` (or follows the link) and waits for the page it leads to.
async function envoyer(page, bouton) {
  await naviguer(page, () => page.click(bouton));
}

async function creerEmploye(page, champs) {
  await page.goto(`${serveur.url}/paie/employes/nouveau`);
  for (const [nom, valeur] of Object.entries(champs)) await page.fill(`input[name=${nom}]`, valeur);
  await envoyer(page, "form.fiche-employe button[type=submit]");
  assert.deepEqual(await flashes(page), ["Employé créé."]);
}

async function ajouterAyantDroit(page, type, prenoms, naissance) {
  await page.selectOption("#form-ayant-droit select[name=type]", type);
  await page.fill("#form-ayant-droit input[name=nom]", "traoré");
  await page.fill("#form-ayant-droit input[name=prenoms]", prenoms);
  await page.fill("#form-ayant-droit input[name=date_naissance]", naissance);
  await envoyer(page, "#form-ayant-droit button[type=submit]");
  assert.deepEqual(await flashes(page), [
    "Ayant droit ajouté. Recalculez les bulletins non comptabilisés du mois pour la CMU.",
  ]);
}

test("générer la paie de janvier, lire un bulletin et comptabiliser le mois", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await administrateurConnecte(page, serveur.url);

  await creerEmploye(page, { nom: "KOUASSI Awa", poste: "Comptable", salaire_base: "150 000", prime_transport: "30000", parts: "1" });
  await creerEmploye(page, { nom: "TRAORÉ Moussa", poste: "Chauffeur", salaire_base: "400000", parts: "3" });

  // The second employee's record: a spouse and two children.
  await page.click("nav.menu a[href='/paie/employes']");
  await envoyer(page, "a:has-text('TRAORÉ Moussa')");
  await ajouterAyantDroit(page, "C", "Aminata", "1990-04-12");
  await ajouterAyantDroit(page, "E", "Ibrahim", "2015-03-10");
  await ajouterAyantDroit(page, "E", "Fatou", "2018-07-01");
  assert.equal(await page.locator("#table-ayants tbody tr").count(), 3);
  assert.equal(await page.locator("#table-ayants tbody tr:has-text('TRAORÉ')").count(), 3);
  await capture(page, "paie-employe");

  // January: generate, then open a payslip.
  await page.goto(`${serveur.url}/paie?annee=2026&mois=1`);
  await envoyer(page, "button:has-text('Générer les bulletins')");
  assert.deepEqual(await flashes(page), ["2 bulletin(s) généré(s) pour Janvier 2026."]);
  assert.equal(await page.locator("#livre-paie tbody tr").count(), 2);
  await capture(page, "paie-livre");
  await envoyer(page, "#livre-paie a:has-text('KOUASSI Awa')");
  assert.equal((await page.locator("#net").textContent()).trim(), "158 050 F CFA");
  assert.equal((await page.locator("#nom-salarie").textContent()).trim(), "KOUASSI Awa");
  await capture(page, "paie-bulletin");
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.locator(".menu").isVisible(), false);
  assert.equal(await page.locator(".bulletin").isVisible(), true);
  await page.emulateMedia({ media: "screen" });

  // The month posted: the OD entry of the last day of January.
  await envoyer(page, "a:has-text('Retour au livre de paie')");
  await envoyer(page, "button:has-text('Comptabiliser la paie')");
  assert.deepEqual(await flashes(page), ["Écriture de paie générée (brouillard)."]);
  assert.match(await page.locator("h1").textContent(), /OD-202601-001/);
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal(serveur.requete(`SELECT journal_code || ' ' || date || ' ' || libelle FROM ecriture WHERE id = ${id}`),
    "OD 2026-01-31 Paie — Janvier 2026 (2 salarié(s))");
  assert.equal(serveur.requete(`SELECT COUNT(*) FROM bulletin WHERE ecriture_id = ${id}`), "2");
  assert.equal(serveur.requete(`SELECT SUM(debit) = SUM(credit) FROM ligne WHERE ecriture_id = ${id}`), "1");
  // The spouse and both children are covered: four persons on the second payslip.
  assert.equal(serveur.requete("SELECT cmu_sal FROM bulletin b JOIN employe e ON e.id = b.employe_id WHERE e.nom = 'TRAORÉ Moussa'"), "2000");
  await capture(page, "paie-ecriture");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
