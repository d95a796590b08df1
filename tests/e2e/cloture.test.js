// Journey through a year: a customer, entries validated, a lettering, the next year opened by
// hand with its January posted, the closing into that year, the carry-forward entry seen
// there, and the allocation of the result.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { preparerParcours, administrateurConnecte, capture, flashes, naviguer, fr } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

// Posts the entry form as the browser would, with the session of `page`.
async function posterEcriture(page, date, libelle, lignes) {
  const corps = new URLSearchParams({ journal: "OD", date, piece: "", libelle });
  for (const l of lignes) {
    corps.append("compte[]", l.compte);
    corps.append("tiers[]", l.tiers ?? "");
    corps.append("libelle[]", "");
    corps.append("debit[]", l.debit ?? "");
    corps.append("credit[]", l.credit ?? "");
  }
  const r = await page.request.post(`${serveur.url}/ecritures/nouvelle`, {
    data: corps.toString(),
    headers: { "Content-Type": "application/x-www-form-urlencoded", Origin: serveur.url },
  });
  assert.equal(r.status(), 200);
}

// Makes `id` the current fiscal year through the selector of the top bar.
async function choisirExercice(page, id) {
  await naviguer(page, () =>
    page.locator("#choix-exercice").evaluate((s, v) => {
      s.value = v;
      s.form.submit();
    }, id),
  );
}

test("une année tenue puis clôturée dans l'exercice suivant déjà ouvert, puis le résultat affecté", async () => {
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();
  page.on("dialog", (d) => d.accept());

  await administrateurConnecte(page, serveur.url);

  const annee = Number(serveur.requete("SELECT substr(date_debut, 1, 4) FROM exercice"));
  const suivante = annee + 1;

  // A customer, created on its page.
  await page.goto(`${serveur.url}/tiers`);
  await naviguer(page, () => page.click("a[href='/tiers/nouveau']"));
  await page.fill("input[name=nom]", "Tavrel & Fils");
  await page.fill("input[name=telephone]", "+225 07 07 07 07");
  await naviguer(page, () => page.click("form[action='/tiers/nouveau'] button[type=submit]"), `${serveur.url}/tiers`);
  assert.deepEqual(await flashes(page), ["Tiers C001 créé."]);
  const tid = serveur.requete("SELECT id FROM tiers WHERE code = 'C001'");

  // Three entries of the year, then validated one by one from the list.
  await posterEcriture(page, `${annee}-01-05`, "Apport en capital", [
    { compte: "521", debit: "5 000 000" },
    { compte: "101", credit: "5 000 000" },
  ]);
  await posterEcriture(page, `${annee}-02-10`, "Facture Tavrel", [
    { compte: "411", tiers: tid, debit: "590 000" },
    { compte: "701", credit: "590 000" },
  ]);
  await posterEcriture(page, `${annee}-03-10`, "Règlement Tavrel", [
    { compte: "521", debit: "590 000" },
    { compte: "411", tiers: tid, credit: "590 000" },
  ]);
  assert.equal(serveur.requete("SELECT COUNT(*) FROM ecriture WHERE statut = 'brouillard'"), "3");
  await page.goto(`${serveur.url}/ecritures`);
  for (let i = 0; i < 3; i++) await naviguer(page, () => page.locator("form[action$='/valider'] button").first().click());
  assert.equal(serveur.requete("SELECT COUNT(*) FROM ecriture WHERE statut = 'valide'"), "3");

  // The invoice and its payment, lettered on the customer's page.
  await page.goto(`${serveur.url}/tiers/${tid}`);
  const cases = page.locator("input[type=checkbox][name=ligne_id]");
  assert.equal(await cases.count(), 2);
  await cases.nth(0).check();
  await cases.nth(1).check();
  assert.equal(
    await page.locator("#total-selection").textContent(),
    fr("2 ligne(s) : débit 590 000 F, crédit 590 000 F — équilibré."),
  );
  await naviguer(page, () => page.locator("text=Lettrer la sélection").click());
  assert.equal(new URL(page.url()).pathname, `/tiers/${tid}`);
  assert.deepEqual(await flashes(page), ["Lignes lettrées « AA »."]);
  assert.equal(await page.locator("code.lettre", { hasText: "AA" }).count(), 3);  // two lines, one undo
  await capture(page, "cloture-tiers");

  await page.goto(`${serveur.url}/balance-agee`);
  assert.ok(await page.locator("text=Aucune créance client ouverte à cette date.").isVisible());

  // The next year, opened by hand to post January before this one is closed.
  await naviguer(page, () => page.locator("nav.menu a[href='/exercices']").click());
  const exid = serveur.requete(`SELECT id FROM exercice WHERE date_debut = '${annee}-01-01'`);
  await page.fill("input[name=libelle]", `Exercice ${suivante}`);
  await page.fill("input[name=date_debut]", `${suivante}-01-01`);
  await page.fill("input[name=date_fin]", `${suivante}-12-31`);
  await naviguer(page, () => page.click("form[action='/exercices/nouveau'] button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Exercice créé."]);
  const exSuivant = serveur.requete(`SELECT id FROM exercice WHERE date_debut = '${suivante}-01-01'`);
  await choisirExercice(page, exSuivant);
  await posterEcriture(page, `${suivante}-01-15`, "Loyer de janvier", [
    { compte: "622", debit: "100 000" },
    { compte: "521", credit: "100 000" },
  ]);
  assert.equal(serveur.requete(`SELECT exercice_id FROM ecriture WHERE libelle = 'Loyer de janvier'`), exSuivant);
  await choisirExercice(page, exid);

  // The closing, from the fiscal-years page: into the year already open, nothing created twice.
  await naviguer(page, () => page.locator(`form[action='/exercices/${exid}/cloturer'] button`).click());
  assert.equal(new URL(page.url()).pathname, "/exercices");
  // The message carries the fingerprint of the closed year's last validated entry.
  const empreinte = serveur.requete(
    `SELECT x.libelle || ' : ' || e.empreinte FROM empreinte e JOIN exercice x ON x.id = e.exercice_id WHERE e.exercice_id = ${exid} ORDER BY e.sequence DESC LIMIT 1`,
  );
  assert.match(empreinte, / : [0-9a-f]{64}$/);
  assert.deepEqual(await flashes(page), [
    `Exercice clôturé : à-nouveaux générés sur le nouvel exercice. Empreinte de la dernière écriture validée de ${empreinte}.`,
  ]);
  assert.equal(
    (await page.locator("#choix-exercice option[selected]").textContent()).trim(),
    `Exercice ${suivante}`,
  );
  assert.equal(await page.locator("form[action$='/cloturer']").count(), 1);  // the new year only
  assert.equal(serveur.requete("SELECT COUNT(*) FROM exercice"), "2");
  assert.equal(
    serveur.requete("SELECT exercice_id || ' ' || date FROM ecriture WHERE journal_code = 'AN'"),
    `${exSuivant} ${suivante}-01-01`,
  );
  await capture(page, "cloture-exercices");

  // The carry-forward entry, validated, in the new year's list, beside January.
  await naviguer(page, () => page.locator("nav.menu a[href='/ecritures']").click());
  assert.equal(await page.locator("tr", { hasText: "Loyer de janvier" }).count(), 1);
  const ligne = page.locator("tr", { hasText: `À-nouveaux au 01/01/${suivante}` });
  assert.equal(await ligne.count(), 1);
  assert.match(await ligne.textContent(), /Validée/);
  assert.match(await ligne.textContent(), new RegExp(`AN-${suivante}01-001`));
  await naviguer(page, () => ligne.locator("a").first().click(), /\/ecritures\/\d+$/);
  await capture(page, "cloture-anouveaux");
  assert.equal(
    serveur.requete(
      "SELECT group_concat(compte || ':' || debit || ':' || credit, ' ') FROM " +
        "(SELECT l.compte, l.debit, l.credit FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id " +
        "WHERE e.journal_code = 'AN' ORDER BY l.id)",
    ),
    "101:0:5000000 521:5590000:0 121:0:590000",
  );

  // The allocation of the result on the fiscal-years page: 10 % to the legal reserve proposed,
  // a sum that does not add up refused at its field with the form kept, then accepted.
  await naviguer(page, () => page.locator("nav.menu a[href='/exercices']").click());
  const affectation = page.locator("#affectation");
  assert.match(await affectation.locator("#resultat-a-affecter").textContent(), /590\u202f000\u00a0F/);
  assert.equal(await page.inputValue("input[name=reserve_legale]"), fr("59 000"));
  assert.equal(await page.inputValue("input[name=report]"), fr("531 000"));
  await page.fill("input[name=date]", `${suivante}-03-31`);
  await page.fill("input[name=dividendes]", "300 000");
  await naviguer(page, () => page.click("#formulaire-affectation button[type=submit]"));
  assert.equal(
    (await page.locator("#erreur-report").textContent()).trim(),
    fr("L'affectation ne correspond pas au résultat : 890 000 F répartis pour un résultat de 590 000 F (écart 300 000 F)."),
  );
  assert.equal(await page.inputValue("input[name=dividendes]"), "300 000");
  assert.equal(await page.inputValue("input[name=date]"), `${suivante}-03-31`);
  await capture(page, "cloture-affectation-refusee");
  await page.fill("input[name=report]", "231 000");
  await naviguer(page, () => page.click("#formulaire-affectation button[type=submit]"), /\/ecritures\/\d+$/);
  assert.deepEqual(await flashes(page), [
    "Affectation du résultat enregistrée en brouillard : validez l'écriture une fois la décision des associés prise.",
  ]);
  await capture(page, "cloture-affectation");
  assert.equal(
    serveur.requete(
      "SELECT group_concat(compte || ':' || debit || ':' || credit, ' ') FROM " +
        "(SELECT l.compte, l.debit, l.credit FROM ligne l JOIN ecriture e ON e.id = l.ecriture_id " +
        `WHERE e.libelle = 'Affectation du résultat — Exercice ${annee}' AND e.date = '${suivante}-03-31' ` +
        `AND e.exercice_id = ${exSuivant} ORDER BY l.id)`,
    ),
    "121:590000:0 111:0:59000 465:0:300000 121:0:231000",
  );
  await naviguer(page, () => page.locator("nav.menu a[href='/exercices']").click());
  assert.match(await page.locator("#affectation-faite").textContent(), new RegExp(`OD-${suivante}03-001`));
  await contexte.close();
});
