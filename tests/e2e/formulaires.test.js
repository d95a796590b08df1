// Journeys of refused forms: the page comes back with what was typed, the message next to the
// field it concerns, a summary on top, and the cursor on the first field in error.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, flashes, naviguer, capture } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// The name of the element that has the focus.
const focalise = (page) => page.evaluate(() => document.activeElement?.getAttribute("name") ?? "");

test("une fiche employé refusée garde ce qui a été tapé, le curseur sur le salaire", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);

  await page.goto(`${serveur.url}/paie/employes/nouveau`);
  const fiche = page.locator("form.fiche-employe");
  const saisie = { nom: "KONAN Yao", prenoms: "Yao Serge", poste: "Magasinier", salaire_base: "25O 000" };
  for (const [nom, valeur] of Object.entries(saisie)) await fiche.locator(`input[name=${nom}]`).fill(valeur);
  await fiche.locator("select[name=sexe]").selectOption("M");
  await fiche.locator("input[name=expatrie]").check();
  await naviguer(page, () => fiche.locator("button[type=submit]").click());

  const message = "Salaire de base : montant illisible « 25O 000 » (en chiffres, par exemple 150 000).";
  assert.deepEqual(await page.locator("#resume-erreurs li").allTextContents(), [message]);
  assert.equal((await page.locator("#erreur-salaire_base").textContent()).trim(), message);
  const salaire = fiche.locator("input[name=salaire_base]");
  assert.equal(await salaire.getAttribute("aria-invalid"), "true");
  assert.equal(await salaire.getAttribute("aria-describedby"), "erreur-salaire_base");
  for (const [nom, valeur] of Object.entries(saisie)) {
    assert.equal(await fiche.locator(`input[name=${nom}]`).inputValue(), valeur, nom);
  }
  assert.equal(await fiche.locator("select[name=sexe]").inputValue(), "M");
  assert.ok(await fiche.locator("input[name=expatrie]").isChecked());
  assert.equal(await focalise(page), "salaire_base");
  assert.equal(serveur.requete("SELECT COUNT(*) FROM employe WHERE nom = 'KONAN Yao'"), "0");
  await capture(page, "formulaires-employe-refuse");

  // Corrected in place, the record is created with everything typed before.
  await salaire.fill("250 000");
  await naviguer(page, () => fiche.locator("button[type=submit]").click(), `${serveur.url}/paie/employes`);
  assert.deepEqual(await flashes(page), ["Employé créé."]);
  assert.equal(
    serveur.requete("SELECT prenoms || '|' || poste || '|' || salaire_base || '|' || sexe || '|' || expatrie FROM employe WHERE nom = 'KONAN Yao'"),
    "Yao Serge|Magasinier|250000|M|1",
  );
  assert.deepEqual(erreurs, []);
  await contexte.close();
});

test("sans JavaScript, la fiche refusée revient remplie avec le message au champ", async () => {
  const contexte = await navigateur.newContext({ javaScriptEnabled: false });
  const page = await contexte.newPage();
  await page.goto(`${serveur.url}/login`);
  await page.fill("input[name=identifiant]", "awa");
  await page.fill("input[name=mdp]", "soleil-2026");
  await naviguer(page, () => page.click("button[type=submit]"), `${serveur.url}/`);

  await page.goto(`${serveur.url}/paie/employes/nouveau`);
  const fiche = page.locator("form.fiche-employe");
  await fiche.locator("input[name=nom]").fill("DIABATÉ Mariam");
  await fiche.locator("input[name=salaire_base]").fill("180 000");
  await fiche.locator("input[name=prime_transport]").fill("trente mille");
  await naviguer(page, () => fiche.locator("button[type=submit]").click());
  assert.equal(await fiche.locator("input[name=nom]").inputValue(), "DIABATÉ Mariam");
  assert.equal(await fiche.locator("input[name=salaire_base]").inputValue(), "180 000");
  assert.equal(await fiche.locator("input[name=prime_transport]").getAttribute("aria-invalid"), "true");
  assert.match(await page.locator("#erreur-prime_transport").textContent(), /montant illisible « trente mille »/);
  await contexte.close();
});
