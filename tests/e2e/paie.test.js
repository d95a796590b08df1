// Journeys of the payroll clerk: two employees (one with a spouse and two children), the
// payslips of January generated, one payslip opened and printed, the month posted to the
// ledger as an OD entry; then February with overtime and an absence entered by hand, a late
// employee posted as a complement, and every payslip of the month printed at once.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { ANNEE, preparerParcours, administrateurConnecte, seConnecter, capture, flashes, naviguer, fr } = require("./outils");

// The server's fiscal year is the journeys' year: they pay its months.
const A = ANNEE;
const FEVRIER = new Date(A, 2, 0).getDate();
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
  await page.goto(`${serveur.url}/paie?annee=${A}&mois=1`);
  await envoyer(page, "button:has-text('Générer les bulletins')");
  assert.deepEqual(await flashes(page), [`2 bulletin(s) généré(s) pour Janvier ${A}.`]);
  assert.equal(await page.locator("#livre-paie tbody tr").count(), 2);
  await capture(page, "paie-livre");
  await envoyer(page, "#livre-paie a:has-text('KOUASSI Awa')");
  assert.equal((await page.locator("#net").textContent()).trim(), fr("158 050 F CFA"));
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
  assert.match(await page.locator("h1").textContent(), new RegExp(`OD-${A}01-001`));
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal(serveur.requete(`SELECT journal_code || ' ' || date || ' ' || libelle FROM ecriture WHERE id = ${id}`),
    `OD ${A}-01-31 Paie — Janvier ${A} (2 salarié(s))`);
  assert.equal(serveur.requete(`SELECT COUNT(*) FROM bulletin WHERE ecriture_id = ${id}`), "2");
  assert.equal(serveur.requete(`SELECT SUM(debit) = SUM(credit) FROM ligne WHERE ecriture_id = ${id}`), "1");
  // The spouse and both children are covered: four persons on the second payslip.
  assert.equal(serveur.requete("SELECT cmu_sal FROM bulletin b JOIN employe e ON e.id = b.employe_id WHERE e.nom = 'TRAORÉ Moussa'"), "2000");
  await capture(page, "paie-ecriture");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});

// The helper of the items screen computes an item into the form, which is then saved.
async function calculerPuisEnregistrer(page, employe, sorte, champs) {
  await page.selectOption("#form-aide select[name=employe_id]", { label: employe });
  await page.selectOption("#form-aide select[name=sorte]", sorte);
  for (const [nom, valeur] of Object.entries(champs)) await page.fill(`#form-aide input[name=${nom}]`, valeur);
  await envoyer(page, "#form-aide button[type=submit]");
  const montant = await page.inputValue("#form-variables input[name=montant] >> nth=0");
  assert.notEqual(montant, "");
  await envoyer(page, "#form-variables button[type=submit]");
  return Number(montant);
}

test("février : heures supplémentaires, absence, salarié entré en retard et bulletins imprimés", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("dialog", (d) => d.accept());
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/paie?annee=${A}&mois=2`);
  await envoyer(page, "button:has-text('Générer les bulletins')");
  assert.deepEqual(await flashes(page), [`2 bulletin(s) généré(s) pour Février ${A}.`]);

  // Overtime and a day of unjustified absence for Awa, computed from her record.
  await envoyer(page, "#lien-variables");
  const heures = await calculerPuisEnregistrer(page, "KOUASSI Awa", "heures_supp", { h15: "6", h50: "2" });
  assert.deepEqual(await flashes(page), [
    "1 élément(s) variable(s) ajouté(s). Le bulletin du mois est déjà généré : recalculez-le pour en tenir compte.",
  ]);
  // 150 000 / 173,33 an hour: 6 h at +15 % and 2 h at +50 %.
  assert.equal(heures, Math.round((6 * 150000 * 1.15) / 173.33) + Math.round((2 * 150000 * 1.5) / 173.33));
  await page.selectOption("#form-aide select[name=categorie]", "injustifiee");
  const absence = await calculerPuisEnregistrer(page, "KOUASSI Awa", "absence", { jours: "1" });
  assert.equal(absence, -Math.round(150000 / 26));
  const awa = page.locator(".salarie-variables:has-text('KOUASSI Awa')");
  assert.equal(await awa.locator("tbody tr").count(), 2);
  await capture(page, "paie-variables");
  await envoyer(page, ".salarie-variables:has-text('KOUASSI Awa') button:has-text('Recalculer le bulletin')");
  assert.deepEqual(await flashes(page), [`1 bulletin(s) recalculé(s) pour Février ${A}.`]);
  assert.equal(await page.locator("button:has-text('Recalculer le bulletin')").count(), 0);
  assert.equal(
    serveur.requete("SELECT brut FROM bulletin b JOIN employe e ON e.id = b.employe_id WHERE e.nom = 'KOUASSI Awa' AND b.mois = 2"),
    String(180000 + heures + absence),
  );

  // February posted.
  await envoyer(page, "a:has-text('Retour au livre de paie')");
  await envoyer(page, "button:has-text('Comptabiliser la paie')");
  assert.deepEqual(await flashes(page), ["Écriture de paie générée (brouillard)."]);

  // An employee entered on the 10th, recorded after the posting: his payslip is the complement.
  await creerEmploye(page, { nom: "KONAN Yao", poste: "Magasinier", salaire_base: "280000", parts: "1" });
  await page.goto(`${serveur.url}/paie/variables?annee=${A}&mois=2`);
  const prorata = await calculerPuisEnregistrer(page, "KONAN Yao", "entree", { date: `${A}-02-10` });
  assert.equal(prorata, -Math.round((280000 * 9) / FEVRIER)); // paid from the 10th
  await page.goto(`${serveur.url}/paie?annee=${A}&mois=2`);
  await envoyer(page, "button:has-text('Générer les bulletins')");
  assert.deepEqual(await flashes(page), [`1 bulletin(s) généré(s) pour Février ${A}.`]);
  await envoyer(page, "button:has-text('Comptabiliser le complément')");
  assert.deepEqual(await flashes(page), ["Écriture de paie générée (brouillard)."]);
  assert.equal(
    serveur.requete(`SELECT GROUP_CONCAT(libelle, ' | ') FROM (SELECT libelle FROM ecriture WHERE date = '${A}-02-${FEVRIER}' ORDER BY id)`),
    `Paie — Février ${A} (2 salarié(s)) | Paie — Février ${A} (1 salarié(s)) — complément`,
  );
  await page.goto(`${serveur.url}/paie?annee=${A}&mois=2`);
  assert.equal(await page.locator("#ecritures-paie li").count(), 2);

  // Every payslip of the month, one per printed page, without the posting state.
  await envoyer(page, "#lien-bulletins");
  assert.equal(await page.locator("article.bulletin").count(), 3);
  assert.equal(await page.locator("article.bulletin:has-text('comptabilis')").count(), 0);
  assert.equal(await page.locator("article.bulletin:has-text('KOUASSI Awa') .cumuls caption").textContent(), "Cumuls de l'année (janvier à février)");
  await page.emulateMedia({ media: "print" });
  assert.equal(await page.locator(".menu").isVisible(), false);
  await capture(page, "paie-bulletins-du-mois");
  await page.emulateMedia({ media: "screen" });
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
