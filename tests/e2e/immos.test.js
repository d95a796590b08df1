// Journey of an accountant with a fixed asset: recorded in the register, its plan and chart,
// then its disposal, landing on the disposal entry.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// Clicks `bouton` and waits for the page it leads to, even when that page has the address of
// the current one (a form posted to the register comes back to the register).
async function soumettre(page, bouton) {
  await naviguer(page, () => bouton.click());
}

const cellules = async (rang) => (await rang.locator("td").allTextContents()).map((t) => t.trim());

test("enregistrer un camion, voir son plan, le céder et arriver sur l'écriture de cession", async () => {
  const contexte = await navigateur.newContext({
    viewport: { width: 1366, height: 900 },
    locale: "fr-FR",
    timezoneId: "Africa/Abidjan",
  });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);
  // Dates are chosen within the fiscal year of the fresh company file, whatever today is.
  const annee = Number(serveur.requete("SELECT substr(date_fin, 1, 4) FROM exercice"));

  await soumettre(page, page.locator("nav.menu a[href='/immobilisations']"));
  assert.match(await page.locator(".vide").textContent(), /Aucune immobilisation enregistrée/);
  const formulaire = page.locator("#nouvelle-immo");
  await formulaire.locator("input[name=libelle]").fill("Camion de livraison");
  await formulaire.locator("select[name=compte]").selectOption("245");
  await formulaire.locator("select[name=compte_amort]").selectOption("2845");
  await formulaire.locator("input[name=date_acquisition]").fill(`${annee - 2}-07-01`);
  await formulaire.locator("input[name=valeur]").fill("1 200 000");
  await formulaire.locator("input[name=duree]").fill("5");
  await formulaire.locator("select[name=methode]").selectOption("lineaire");
  await soumettre(page, formulaire.locator("button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Immobilisation enregistrée. Pensez à saisir l'écriture d'acquisition."]);

  // 184 days in the first year, a full annuity in the second: the register at the end of this year.
  const rang = page.locator("#registre tbody tr");
  assert.equal(await rang.count(), 1);
  assert.deepEqual(await cellules(rang), [
    "Camion de livraison", "245 / 2845", `01/07/${annee - 2}`, "Linéaire 5 an(s)", "En service",
    fr("1 200 000"), fr("240 000"), fr("600 986"), fr("599 014"),
  ]);
  await capture(page, "immos-registre");

  await soumettre(page, rang.locator("a", { hasText: "Camion de livraison" }));
  const plan = page.locator("#plan tbody tr");
  assert.equal(await plan.count(), 6);
  assert.deepEqual(await cellules(plan.nth(0)), [String(annee - 2), fr("1 200 000"), fr("120 986"), fr("120 986"), fr("1 079 014")]);
  assert.deepEqual(await cellules(page.locator("#plan tr.courante")), [
    String(annee), fr("1 200 000"), fr("240 000"), fr("600 986"), fr("599 014"),
  ]);
  assert.ok(await page.locator("svg.courbe-vnc").isVisible());
  assert.equal(await page.locator("svg.courbe-vnc circle").count(), 7);
  await capture(page, "immos-plan");

  // Sold on 31 January: 31 days of the year's annuity are charged first.
  const cession = page.locator("#cession-immo form");
  await cession.locator("input[name=date_cession]").fill(`${annee}-01-31`);
  await cession.locator("input[name=prix]").fill("700 000");
  await cession.locator("select[name=compte_encaissement]").selectOption("485");
  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => cession.locator("button[type=submit]").click(), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), [
    fr("Cession enregistrée (brouillard) : VNC 818 630 F, moins-value de 118 630 F."),
  ]);
  const eid = new URL(page.url()).pathname.split("/").pop();
  assert.equal(
    serveur.requete(`SELECT compte || ':' || debit || ':' || credit FROM ligne WHERE ecriture_id = ${eid} ORDER BY id`),
    ["681:20384:0", "2845:0:20384", "2845:381370:0", "812:818630:0", "245:0:1200000", "485:700000:0", "822:0:700000"].join("\n"),
  );
  assert.match(await page.locator("main").textContent(), /Cession — Camion de livraison/);
  assert.equal(serveur.requete("SELECT statut || ' ' || date_cession || ' ' || prix_cession FROM immobilisation"),
    `cedee ${annee}-01-31 700000`);
  await capture(page, "immos-cession");

  assert.deepEqual(erreurs, []);
  await contexte.close();
});
