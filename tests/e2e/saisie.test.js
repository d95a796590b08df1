// Journey of an accountant entering a sale: the entry form with the searchable account
// list, live totals and keyboard use, then the list of entries and the validation.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, seConnecter, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});


const ligne = (page, n) => page.locator("#lignes tr.ligne").nth(n);
const texte = async (page, selecteur) => (await page.locator(selecteur).textContent()).trim();

test("saisir une facture de vente au clavier, la retrouver dans la liste et la valider", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);

  await naviguer(page, () => page.click("nav.menu a[href='/ecritures/nouvelle']"), `${serveur.url}/ecritures/nouvelle`);
  assert.equal(await page.locator("#lignes tr.ligne").count(), 5);
  await page.selectOption("select[name=journal]", "VE");
  await page.fill("input[name=libelle]", "Facture client Tavrel");

  // Line 1: a number typed alone takes its title from the account list.
  const compte1 = ligne(page, 0).locator("input[name='compte[]']");
  await compte1.click();
  await page.keyboard.type("411");
  await page.keyboard.press("Tab");
  assert.equal(await compte1.inputValue(), "411 Clients");
  assert.equal(await ligne(page, 0).locator(".intitule").textContent(), "Clients");
  await ligne(page, 0).locator("input[name='debit[]']").click();
  await page.keyboard.type("1180000");
  // Enter after an amount goes to the account of the next line.
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.closest("tr.ligne").querySelector(".numero").textContent), "2");
  assert.equal(await ligne(page, 0).locator("input[name='debit[]']").inputValue(), fr("1 180 000"));

  // Line 2: picked from the searchable list, as the browser fills it.
  const vente = await page.locator("#liste-comptes option[value^='701 ']").getAttribute("value");
  assert.equal(vente, "701 Ventes de marchandises");
  await page.keyboard.type(vente);
  await ligne(page, 1).locator("input[name='credit[]']").click();
  await page.keyboard.type("1 000 000");
  await page.keyboard.press("Enter");
  assert.equal(await texte(page, "#ecart"), fr("180 000"));
  assert.equal(await texte(page, "#etat-equilibre"), fr("Il manque 180 000 au crédit."));

  // Line 3: the VAT account, and "=" fills the amount that balances the entry.
  await page.keyboard.type("4431");
  await ligne(page, 2).locator("input[name='credit[]']").click();
  await page.keyboard.type("=");
  assert.equal(await ligne(page, 2).locator("input[name='credit[]']").inputValue(), fr("180 000"));
  assert.equal(await ligne(page, 2).locator(".intitule").textContent(), "TVA facturée sur ventes");
  assert.equal(await texte(page, "#total-debit"), fr("1 180 000"));
  assert.equal(await texte(page, "#total-credit"), fr("1 180 000"));
  assert.equal(await texte(page, "#ecart"), "0");
  assert.equal(await texte(page, "#etat-equilibre"), "Écriture équilibrée.");

  // A line added with Alt+N and removed again leaves the focus on the empty line 4.
  await page.keyboard.press("Alt+n");
  assert.equal(await page.locator("#lignes tr.ligne").count(), 6);
  await page.keyboard.press("Alt+Delete");
  assert.equal(await page.locator("#lignes tr.ligne").count(), 5);
  assert.equal(await page.evaluate(() => document.activeElement.closest("tr.ligne").querySelector(".numero").textContent), "4");
  await capture(page, "saisie-formulaire");

  // Enter on an empty line of a balanced entry saves it.
  await naviguer(page, () => page.keyboard.press("Enter"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal(serveur.requete(`SELECT compte || ':' || debit || ':' || credit FROM ligne WHERE ecriture_id = ${id} ORDER BY id`),
    "411:1180000:0\n701:0:1000000\n4431:0:180000");

  await naviguer(page, () => page.click("nav.menu a[href='/ecritures']"));
  const rang = page.locator(`tr[data-ecriture='${id}']`);
  assert.match(await rang.textContent(), /Facture client Tavrel/);
  assert.equal((await rang.locator("td.montant").textContent()).trim(), fr("1 180 000"));
  assert.equal((await rang.locator(".statut").textContent()).trim(), "Brouillard");

  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => rang.locator("button", { hasText: "Valider" }).click(), `${serveur.url}/ecritures`);
  assert.deepEqual(await flashes(page), ["Écriture validée : elle est désormais verrouillée."]);
  assert.equal((await page.locator(`tr[data-ecriture='${id}'] .statut`).textContent()).trim(), "Validée");
  assert.equal(serveur.requete(`SELECT statut FROM ecriture WHERE id = ${id}`), "valide");
  await capture(page, "saisie-liste");

  assert.deepEqual(erreurs, []);
  await contexte.close();
});

test("une saisie refusée revient telle que tapée, le curseur sur le montant en erreur", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  await page.selectOption("select[name=journal]", "AC");
  await page.fill("input[name=libelle]", "Achat « fournitures » <bureau>");
  await ligne(page, 0).locator("input[name='compte[]']").fill("601");
  await ligne(page, 0).locator("input[name='debit[]']").fill("12 F");
  await ligne(page, 1).locator("input[name='compte[]']").fill("401 Fournisseurs");
  await ligne(page, 1).locator("input[name='credit[]']").fill("12");
  assert.equal(await ligne(page, 0).locator("input[name='debit[]']").getAttribute("aria-invalid"), "true");
  await naviguer(page, () => page.click("#enregistrer"));
  const message = "Ligne 1 : montant illisible « 12 F ». Saisissez des chiffres, par exemple 1 250 000.";
  assert.deepEqual(await page.locator("#resume-erreurs li").allTextContents(), [message]);
  assert.equal((await page.locator("#erreur-ligne-1-debit").textContent()).trim(), message);

  // Everything typed is there, all the lines included, and the cursor is on the amount.
  assert.equal(await page.inputValue("input[name=libelle]"), "Achat « fournitures » <bureau>");
  assert.equal(await page.inputValue("select[name=journal]"), "AC");
  assert.match(await ligne(page, 0).locator("input[name='compte[]']").inputValue(), /^601( |$)/);
  assert.equal(await ligne(page, 0).locator("input[name='debit[]']").inputValue(), "12 F");
  assert.equal(await ligne(page, 1).locator("input[name='compte[]']").inputValue(), "401 Fournisseurs");
  assert.equal(await ligne(page, 1).locator("input[name='credit[]']").inputValue(), "12");
  assert.equal(
    await page.evaluate(() => {
      const actif = document.activeElement;
      return `${actif?.name}|${[...document.querySelectorAll("#lignes tr.ligne")].indexOf(actif?.closest("tr"))}`;
    }),
    "debit[]|0",
  );
  await ligne(page, 0).locator("input[name='debit[]']").fill("12");
  await naviguer(page, () => page.click("#enregistrer"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  assert.equal(await texte(page, ".fiche dd >> nth=0"), "Achat « fournitures » <bureau>");
  await contexte.close();
});

test("sans JavaScript, les lignes affichées suffisent à saisir une écriture", async () => {
  const contexte = await navigateur.newContext({ javaScriptEnabled: false });
  const page = await contexte.newPage();
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  assert.ok(await page.locator("#ajouter-ligne").isHidden());
  await page.selectOption("select[name=journal]", "CA");
  await page.fill("input[name=libelle]", "Dépôt en caisse");
  await ligne(page, 0).locator("input[name='compte[]']").fill("571 Caisse siège social");
  await ligne(page, 0).locator("input[name='debit[]']").fill("25 000");
  await ligne(page, 3).locator("input[name='compte[]']").fill("5211");
  await ligne(page, 3).locator("input[name='credit[]']").fill("25000");
  await naviguer(page, () => page.click("#enregistrer"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal(serveur.requete(`SELECT compte || ':' || debit || ':' || credit FROM ligne WHERE ecriture_id = ${id} ORDER BY id`),
    "571:25000:0\n5211:0:25000");
  await contexte.close();
});
