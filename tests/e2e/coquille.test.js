// Journeys through the shell: first start, sign-in, layout, accounts, sign-out.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { ANNEE, preparerParcours, seConnecter, capture, flashes, naviguer } = require("./outils");

let serveur;
let navigateur;
preparerParcours((s, n) => {
  serveur = s;
  navigateur = n;
});

test("installation neuve : premier administrateur, connexion, mise en page, déconnexion", async () => {
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();

  await page.goto(serveur.url);
  assert.equal(new URL(page.url()).pathname, "/premier-demarrage");
  await page.fill("input[name=nom]", "Awa Koné");
  await page.fill("input[name=identifiant]", "  Awa.K ");
  await page.fill("input[name=mdp]", "été");  // 3 characters: refused
  await naviguer(page, () => page.click("button[type=submit]"));
  assert.deepEqual(await flashes(page), ["Mot de passe : 4 caractères minimum."]);

  await page.fill("input[name=mdp]", "soleil-2026");
  await naviguer(page, () => page.click("button[type=submit]"), `${serveur.url}/parametres/demarrage`);
  assert.deepEqual(await flashes(page), ["Compte administrateur créé. Bienvenue, Awa Koné : présentez votre société."]);

  // The company page: the demonstration values are not offered; a fiscal year ending before it
  // starts comes back with what was typed.
  const societe = page.locator("#demarrage-societe form");
  assert.equal(await societe.locator("input[name=rccm]").inputValue(), "");
  await societe.locator("input[name=raison_sociale]").fill("Awa Services SARL");
  await societe.locator("input[name=ncc]").fill("1234567A");
  await societe.locator("input[name=date_debut]").fill(`${ANNEE}-12-31`);
  await societe.locator("input[name=date_fin]").fill(`${ANNEE}-01-01`);
  await naviguer(page, () => societe.locator("button[type=submit]").click());
  assert.equal(await page.locator("#erreur-date_fin").textContent(), "La date de fin doit être après la date de début.");
  assert.equal(await societe.locator("input[name=raison_sociale]").inputValue(), "Awa Services SARL");
  await capture(page, "coquille-societe");
  await societe.locator("input[name=date_debut]").fill(`${ANNEE}-01-01`);
  await societe.locator("input[name=date_fin]").fill(`${ANNEE}-12-31`);
  await naviguer(page, () => societe.locator("button[type=submit]").click(), `${serveur.url}/`);
  assert.equal(serveur.requete("SELECT raison_sociale || '|' || ncc || '|' || rccm FROM entreprise"), "Awa Services SARL|1234567A|");
  // The home page lists what is left to set up, each step leading to its page.
  const liste = page.locator("#liste-demarrage");
  assert.equal(await liste.locator("li.a-faire").count(), 4);
  assert.equal(await liste.locator("li[data-etape=banque] a").getAttribute("href"), "/plan");
  await naviguer(page, () => page.click("text=Se déconnecter"), `${serveur.url}/login`);
  await capture(page, "coquille-connexion");

  await seConnecter(page, serveur.url, "AWA.K", "soleil-2026");
  const entreprise = serveur.requete("SELECT raison_sociale FROM entreprise");
  const exercice = serveur.requete("SELECT libelle FROM exercice ORDER BY date_debut DESC LIMIT 1");
  assert.ok(entreprise.length > 0);
  assert.equal(await page.locator("header .entreprise").textContent(), entreprise);
  assert.equal((await page.locator("h1").textContent()).trim(), entreprise);
  assert.equal((await page.locator("#choix-exercice option[selected]").textContent()).trim(), exercice);
  assert.match(await page.locator("header .qui").textContent(), /Awa Koné\s+Administrateur/);
  assert.ok(await page.locator("nav.menu a[href='/utilisateurs']").isVisible());
  await capture(page, "coquille-accueil");

  await naviguer(page, () => page.click("text=Se déconnecter"), `${serveur.url}/login`);
  await page.goto(`${serveur.url}/`);
  assert.equal(new URL(page.url()).pathname, "/login");
  await contexte.close();
});

test("un compte en lecture seule lit les pages mais ses formulaires sont refusés", async () => {
  const admin = await navigateur.newContext();
  const page = await admin.newPage();
  await seConnecter(page, serveur.url, "awa.k", "soleil-2026");
  await naviguer(page, () => page.click("nav.menu a[href='/utilisateurs']"));
  const creation = page.locator("form[action='/utilisateurs/nouveau']");
  await creation.locator("input[name=identifiant]").fill("lea");
  await creation.locator("input[name=nom]").fill("Léa Traoré");
  await creation.locator("select[name=role]").selectOption("lecture");
  await creation.locator("input[name=mdp]").fill("lecture-seule");
  await naviguer(page, () => creation.locator("button").click(), `${serveur.url}/utilisateurs`);
  assert.deepEqual(await flashes(page), ["Utilisateur « lea » créé."]);
  assert.ok(await page.locator("td code", { hasText: "lea" }).isVisible());
  await capture(page, "coquille-utilisateurs");
  await admin.close();

  const lecteur = await navigateur.newContext();
  const lea = await lecteur.newPage();
  await seConnecter(lea, serveur.url, "lea", "lecture-seule");
  assert.match(await lea.locator("header .qui").textContent(), /Léa Traoré\s+Lecture seule/);
  assert.equal(await lea.locator("nav.menu a[href='/utilisateurs']").count(), 0);

  // Reading is allowed, the accounts page is not.
  await lea.goto(`${serveur.url}/utilisateurs`);
  assert.equal(new URL(lea.url()).pathname, "/");
  assert.deepEqual(await flashes(lea), ["Votre rôle ne permet pas cette action."]);

  // Switching the fiscal year is allowed to every role.
  await naviguer(lea, () => lea.locator("#choix-exercice").evaluate((s) => s.form.submit()));
  assert.equal(new URL(lea.url()).pathname, "/");
  assert.deepEqual(await flashes(lea), []);

  // Any other form post from the page is refused by the role check.
  await naviguer(lea, () =>
    lea.evaluate(() => {
      const f = document.createElement("form");
      f.method = "post";
      f.action = "/utilisateurs/nouveau";
      for (const [nom, valeur] of [["identifiant", "intrus"], ["nom", "Intrus"], ["mdp", "12345"], ["role", "admin"]]) {
        const champ = document.createElement("input");
        champ.name = nom;
        champ.value = valeur;
        f.append(champ);
      }
      document.body.append(f);
      f.submit();
    }),
  );
  assert.equal(new URL(lea.url()).pathname, "/");
  assert.deepEqual(await flashes(lea), ["Votre rôle ne permet pas cette action."]);
  assert.equal(serveur.requete("SELECT COUNT(*) FROM utilisateur WHERE identifiant = 'intrus'", "utilisateurs.db"), "0");
  await capture(lea, "coquille-lecture-refusee");
  await lecteur.close();
});
