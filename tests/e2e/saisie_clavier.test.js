// Journey of a data-entry clerk typing the day's sales with the keyboard only: every key
// press sent to the entry form is counted, a three-line entry must take at most 60 of them.
// The entries are then validated in bulk from the list and one is found from the header search.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { ANNEE, preparerParcours, administrateurConnecte, seConnecter, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// Today as the server sees it (set by outils.js): the entries are dated on it.
const MOIS = process.env.QARO_RIRUDU_AUJOURDHUI.slice(5, 7);
const JOUR = `${ANNEE}-${MOIS}-${process.env.QARO_RIRUDU_AUJOURDHUI.slice(8, 10)}`;
const piece = (n) => `VE-${ANNEE}${MOIS}-${String(n).padStart(3, "0")}`;

const MAX_TOUCHES = 60;

// The keyboard of the journey, counting every key it presses: one per character typed, and
// each key of a chord ("Control+Shift+Enter" is three).
function clavier(page) {
  let touches = 0;
  return {
    async taper(texte) {
      touches += [...texte].length;
      await page.keyboard.type(texte);
    },
    async appuyer(combinaison) {
      touches += combinaison.split("+").length;
      await page.keyboard.press(combinaison);
    },
    get touches() {
      return touches;
    },
  };
}

const focalise = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const ligne = el.closest("tr.ligne");
    return { nom: el.name || el.id, ligne: ligne ? ligne.querySelector(".numero").textContent : "" };
  });

// Types one sale on the form already open, the focus where the form put it: the journal
// (typed "V") unless `journalGarde`, then the label and three lines, the last amount
// balanced with "="; saves it with the shortcut that opens the next entry. Returns the
// number of keys pressed.
async function saisirVente(page, { journalGarde, libelle, client, vente }) {
  const k = clavier(page);
  if (!journalGarde) {
    await k.taper("V");
    assert.equal(await page.inputValue("select[name=journal]"), "VE");
    await k.appuyer("Enter");
  }
  assert.deepEqual(await focalise(page), { nom: "date", ligne: "" });
  await k.appuyer("Enter");
  assert.deepEqual(await focalise(page), { nom: "libelle", ligne: "" });
  await k.taper(libelle);
  // Enter passes over the optional piece and fiscal reference.
  await k.appuyer("Enter");
  assert.deepEqual(await focalise(page), { nom: "compte[]", ligne: "1" });

  // The customer: no third party to pick, so Enter goes from the account to the line label,
  // which proposes the entry's label, then to the debit.
  await k.taper("411");
  await k.appuyer("Enter");
  assert.deepEqual(await focalise(page), { nom: "libelle[]", ligne: "1" });
  await k.appuyer("Enter");
  await k.taper(String(client));
  await k.appuyer("Enter");
  // The sale: Enter on the blank debit goes to the credit.
  assert.deepEqual(await focalise(page), { nom: "compte[]", ligne: "2" });
  await k.taper("701");
  await k.appuyer("Enter");
  await k.appuyer("Enter");
  await k.appuyer("Enter");
  assert.deepEqual(await focalise(page), { nom: "credit[]", ligne: "2" });
  await k.taper(String(vente));
  await k.appuyer("Enter");
  // The VAT: "=" writes what balances the entry.
  assert.deepEqual(await focalise(page), { nom: "compte[]", ligne: "3" });
  await k.taper("4431");
  await k.appuyer("Enter");
  await k.appuyer("Enter");
  await k.appuyer("Enter");
  await k.taper("=");
  assert.equal((await page.locator("#ecart").textContent()).trim(), "0");
  await naviguer(page, () => k.appuyer("Control+Shift+Enter"));
  return k.touches;
}

test("trois ventes saisies au clavier seul, validées en une fois et retrouvées par la recherche", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await administrateurConnecte(page, serveur.url);

  // The button says its shortcut.
  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  assert.match(await page.locator("#enregistrer-suivante").textContent(), /Enregistrer et saisir la suivante\s+Ctrl\+Maj\+Entrée/);
  assert.deepEqual(await focalise(page), { nom: "journal", ligne: "" });

  const ventes = [
    { libelle: "Vente comptoir", client: 118000, vente: 100000 },
    { libelle: "Vente Tavrel", client: 59000, vente: 50000 },
    { libelle: "Vente Diallo", client: 236000, vente: 200000 },
  ];
  const ids = [];
  for (const [i, v] of ventes.entries()) {
    const touches = await saisirVente(page, { ...v, journalGarde: i > 0 });
    assert.ok(touches <= MAX_TOUCHES, `${v.libelle} : ${touches} touches`);
    // Back on a new form, on the same journal and date, the focus on the date.
    assert.deepEqual(await flashes(page), [`${piece(i + 1)} enregistrée (brouillard).`]);
    assert.equal(await page.inputValue("select[name=journal]"), "VE");
    assert.equal(await page.inputValue("input[name=date]"), JOUR);
    assert.equal(await page.inputValue("input[name=libelle]"), "");

    const id = serveur.requete(`SELECT id FROM ecriture WHERE piece = '${piece(i + 1)}'`);
    assert.equal(serveur.requete(`SELECT journal_code || '|' || date || '|' || libelle || '|' || statut FROM ecriture WHERE id = ${id}`),
      `VE|${JOUR}|${v.libelle}|brouillard`);
    const tva = v.client - v.vente;
    assert.equal(serveur.requete(`SELECT compte || ':' || debit || ':' || credit || ':' || libelle FROM ligne WHERE ecriture_id = ${id} ORDER BY id`),
      [`411:${v.client}:0:${v.libelle}`, `701:0:${v.vente}:${v.libelle}`, `4431:0:${tva}:${v.libelle}`].join("\n"));
    ids.push(id);
  }
  await capture(page, "saisie-clavier-suivante");

  // The list: the skip link is the first key stop and leads to the main content.
  await page.goto(`${serveur.url}/ecritures`);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Aller au contenu principal");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "contenu");

  // The three drafts ticked and validated at once.
  for (const id of ids) await page.locator(`tr[data-ecriture='${id}'] input[name='ids[]']`).check();
  page.once("dialog", (d) => d.accept());
  await naviguer(page, () => page.getByRole("button", { name: "Valider la sélection" }).click(), `${serveur.url}/ecritures`);
  assert.deepEqual(await flashes(page), ["3 écriture(s) validée(s)."]);
  assert.equal(serveur.requete(`SELECT group_concat(statut) FROM ecriture WHERE id IN (${ids.join(",")})`), "valide,valide,valide");
  for (const id of ids)
    assert.equal((await page.locator(`tr[data-ecriture='${id}'] .statut`).textContent()).trim(), "Validée");

  // The header search finds the last one by its customer's name, and leads to it.
  await page.focus("#recherche-q");
  await page.keyboard.type("diallo");
  await naviguer(page, () => page.keyboard.press("Enter"), `${serveur.url}/recherche?q=diallo`);
  const resultat = page.locator(".resultats-recherche a", { hasText: piece(3) });
  assert.equal(await resultat.count(), 1);
  await naviguer(page, () => resultat.click(), `${serveur.url}/ecritures/${ids[2]}`);
  assert.match(await page.locator("h1").textContent(), new RegExp(piece(3)));
  await capture(page, "saisie-clavier-recherche");

  assert.deepEqual(erreurs, []);
  await contexte.close();
});

test("Entrée sur le montant de la dernière ligne en ajoute une", async () => {
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  assert.equal(await page.locator("#lignes tr.ligne").count(), 5);
  await page.keyboard.type("O");
  assert.equal(await page.inputValue("select[name=journal]"), "OD");
  for (const touche of ["Enter", "Enter"]) await page.keyboard.press(touche);
  await page.keyboard.type("Charges du mois");
  await page.keyboard.press("Enter");
  // Five expenses on the five lines shown, then the payable on a sixth line added by Enter.
  for (const compte of ["6051", "6052", "6053", "6054", "6055"]) {
    await page.keyboard.type(compte);
    for (const touche of ["Enter", "Enter"]) await page.keyboard.press(touche);
    await page.keyboard.type("1000");
    await page.keyboard.press("Enter");
  }
  assert.equal(await page.locator("#lignes tr.ligne").count(), 6);
  assert.deepEqual(await focalise(page), { nom: "compte[]", ligne: "6" });
  await page.keyboard.type("401");
  for (const touche of ["Enter", "Enter", "Enter"]) await page.keyboard.press(touche);
  await page.keyboard.type("=");
  // A label typed on a line replaces the proposal; the entry's label then changes the others.
  await page.locator("#lignes tr.ligne").nth(0).locator("input[name='libelle[]']").focus();
  await page.keyboard.type("Eau");
  await page.focus("input[name=libelle]");
  await page.keyboard.press("End");
  await page.keyboard.type(" de novembre");
  await naviguer(page, () => page.keyboard.press("Control+Enter"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  const id = new URL(page.url()).pathname.split("/").pop();
  const autre = "Charges du mois de novembre";
  assert.equal(serveur.requete(`SELECT compte || ':' || debit || ':' || credit || ':' || libelle FROM ligne WHERE ecriture_id = ${id} ORDER BY id`),
    ["6051:1000:0:Eau", `6052:1000:0:${autre}`, `6053:1000:0:${autre}`, `6054:1000:0:${autre}`,
      `6055:1000:0:${autre}`, `401:0:5000:${autre}`].join("\n"));
  assert.deepEqual(erreurs, []);
  await contexte.close();
});

test("sans JavaScript, « Enregistrer et saisir la suivante » garde le journal et la date", async () => {
  const contexte = await navigateur.newContext({ javaScriptEnabled: false });
  const page = await contexte.newPage();
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  const suivante = page.locator("#enregistrer-suivante");
  // The shortcut needs the script: without it the button does not announce one.
  assert.ok(await suivante.locator(".raccourci").isHidden());
  const jour = `${ANNEE}-${MOIS}-02`;
  await page.selectOption("select[name=journal]", "CA");
  await page.fill("input[name=date]", jour);
  await page.fill("input[name=libelle]", "Retrait d'espèces");
  const ligne = (n) => page.locator("#lignes tr.ligne").nth(n);
  await ligne(0).locator("input[name='compte[]']").fill("571");
  await ligne(0).locator("input[name='debit[]']").fill("40 000");
  await ligne(1).locator("input[name='compte[]']").fill("5211");
  await ligne(1).locator("input[name='credit[]']").fill("40000");
  await naviguer(page, () => suivante.click(), `${serveur.url}/ecritures/nouvelle?journal=CA&date=${jour}`);
  assert.deepEqual(await flashes(page), [`CA-${ANNEE}${MOIS}-001 enregistrée (brouillard).`]);
  assert.equal(await page.inputValue("select[name=journal]"), "CA");
  assert.equal(await page.inputValue("input[name=date]"), jour);
  assert.equal(serveur.requete(`SELECT journal_code || '|' || date || '|' || libelle FROM ecriture WHERE piece = 'CA-${ANNEE}${MOIS}-001'`),
    `CA|${jour}|Retrait d'espèces`);
  await contexte.close();
});

test("le tiers d'une ligne de classe 4 se tape par son code, au clavier", async () => {
  serveur.requete("INSERT INTO tiers (code, type, nom) VALUES ('C001', 'client', 'Awa Distribution')");
  const client = serveur.requete("SELECT id FROM tiers WHERE code = 'C001'");
  const contexte = await navigateur.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  await seConnecter(page, serveur.url);

  await page.goto(`${serveur.url}/ecritures/nouvelle`);
  // The customers are offered once for the whole form.
  assert.equal(await page.locator("#liste-tiers option").count(), 1);
  await page.keyboard.type("V");
  for (const touche of ["Enter", "Enter"]) await page.keyboard.press(touche);
  await page.keyboard.type("Vente Awa");
  await page.keyboard.press("Enter");
  // A customer account: Enter stops on the third party, typed by its code.
  await page.keyboard.type("411");
  await page.keyboard.press("Enter");
  assert.deepEqual(await focalise(page), { nom: "tiers[]", ligne: "1" });
  await page.keyboard.type("C001");
  await page.keyboard.press("Enter");
  assert.deepEqual(await focalise(page), { nom: "libelle[]", ligne: "1" });
  await page.keyboard.press("Enter");
  await page.keyboard.type("50000");
  await page.keyboard.press("Enter");
  // A sales account: Enter passes over the third party.
  await page.keyboard.type("701");
  await page.keyboard.press("Enter");
  assert.deepEqual(await focalise(page), { nom: "libelle[]", ligne: "2" });
  for (const touche of ["Enter", "Enter"]) await page.keyboard.press(touche);
  await page.keyboard.type("=");
  await naviguer(page, () => page.keyboard.press("Control+Enter"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), ["Écriture enregistrée (brouillard)."]);
  const id = new URL(page.url()).pathname.split("/").pop();
  assert.equal(serveur.requete(`SELECT compte || ':' || ifnull(tiers_id, '') || ':' || debit || ':' || credit FROM ligne WHERE ecriture_id = ${id} ORDER BY id`),
    [`411:${client}:50000:0`, "701::0:50000"].join("\n"));

  // The draft's form shows the customer as the list names it.
  await page.goto(`${serveur.url}/ecritures/${id}/modifier`);
  assert.equal(await page.inputValue("#lignes tr.ligne >> nth=0 >> input[name='tiers[]']"), "C001 Awa Distribution");
  assert.deepEqual(erreurs, []);
  await contexte.close();
});
