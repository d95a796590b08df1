// Shared by the browser journeys: a server of our own on a free port with a fresh data
// directory, and Debian's Chromium driven by playwright-core.
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const DOSSIER_CAPTURES = path.resolve(__dirname, "../../build/e2e");

// The journeys' books are dated in one year whatever the clock says: the server and the
// demonstration tool read today's date from this variable.
process.env.QARO_RIRUDU_AUJOURDHUI ||= "2026-11-16";
const ANNEE = Number(process.env.QARO_RIRUDU_AUJOURDHUI.slice(0, 4));

function portLibre() {
  return new Promise((resoudre, rejeter) => {
    const srv = net.createServer();
    srv.on("error", rejeter);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resoudre(port));
    });
  });
}

function chromiumSurLePath() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const nom of ["chromium", "chromium-browser"]) {
      const chemin = path.join(dir, nom);
      if (fs.existsSync(chemin)) return chemin;
    }
  }
  throw new Error("Chromium introuvable sur le PATH");
}

// Starts the binary named by VERAZA_BINAIRE with `--serveur --port N` in a temporary data dir,
// or in the data dir `dir` of an earlier server (stopped with `arreter({ garder: true })`);
// `aujourdhui` gives the server another date than the journeys' one.
async function demarrerServeur({ dir: dirExistant, aujourdhui } = {}) {
  const binaire = process.env.VERAZA_BINAIRE;
  if (!binaire) throw new Error("VERAZA_BINAIRE n'est pas défini");
  const dir = dirExistant || fs.mkdtempSync(path.join(os.tmpdir(), "veraza-e2e-"));
  const port = await portLibre();
  const date = aujourdhui ? { QARO_RIRUDU_AUJOURDHUI: aujourdhui } : {};
  const proc = spawn(binaire, ["--serveur", "--port", String(port)], {
    env: { ...process.env, ...date, QARO_RIRUDU_DB: path.join(dir, "qaro_rirudu.db"), QARO_RIRUDU_HOTE: "127.0.0.1" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let journal = "";
  proc.stderr.on("data", (d) => (journal += d));
  const url = `http://127.0.0.1:${port}`;
  for (let essai = 0; ; essai++) {
    if (proc.exitCode !== null) throw new Error(`le serveur s'est arrêté :\n${journal}`);
    try {
      const r = await fetch(`${url}/static/style.css`);
      if (r.ok) break;
    } catch (_) {
      // not listening yet
    }
    if (essai > 300) throw new Error(`le serveur ne répond pas :\n${journal}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url,
    dir,
    journal: () => journal,
    // The answer of a query on a file of the data directory (the default company file unless
    // told otherwise), read with the sqlite3 command.
    requete: (sql, fichier = "qaro_rirudu.db") =>
      execFileSync("sqlite3", [path.join(dir, fichier), sql]).toString().trim(),
    async arreter({ garder = false } = {}) {
      if (proc.exitCode === null) {
        const fin = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await fin;
      }
      if (!garder) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// How long a step may take: CI runs on a busy shared machine, and the sanitized server is slow
// there; no step waits on time, so a long bound costs nothing when all goes well.
const DELAI = 120_000;

// The locale and time zone of the users: date fields and screenshots show what they see.
const REGLAGES_REGIONAUX = { locale: "fr-FR", timezoneId: "Africa/Abidjan" };

// Chromium, whose every new context takes the users' locale and time zone unless told otherwise.
async function lancerNavigateur() {
  const navigateur = await chromium.launch({
    executablePath: chromiumSurLePath(),
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      "--lang=fr-FR",
    ],
  });
  const nouveauContexte = navigateur.newContext.bind(navigateur);
  navigateur.newContext = async (options = {}) => {
    const contexte = await nouveauContexte({ ...REGLAGES_REGIONAUX, ...options });
    contexte.setDefaultTimeout(DELAI);
    return contexte;
  };
  return navigateur;
}

// Runs `action` (a click, a key, a form submission) and waits until the page it leads to has
// replaced the current one, even when both have the same address: the old document carries a
// mark that the new one lacks. When `attendu` (a URL or a pattern) is given, the page must
// then be there.
async function naviguer(page, action, attendu) {
  await page.evaluate(() => {
    window.__pageQuittee = true;
  });
  await action();
  // Polled from outside: pages opened without JavaScript cannot run a waiting function.
  const limite = Date.now() + DELAI;
  const arrivee = () => page.evaluate(() => !window.__pageQuittee && document.readyState !== "loading");
  while (!(await arrivee().catch(() => false))) {
    if (Date.now() > limite) throw new Error(`aucune nouvelle page après ${DELAI} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
  if (attendu !== undefined) {
    const url = page.url();
    if (attendu instanceof RegExp ? !attendu.test(url) : url !== attendu)
      throw new Error(`la page est sur ${url}, attendu ${attendu}`);
  }
}

async function capture(page, nom) {
  fs.mkdirSync(DOSSIER_CAPTURES, { recursive: true });
  await page.screenshot({ path: path.join(DOSSIER_CAPTURES, `${nom}.png`), fullPage: true });
}

// The flash messages shown by the current page.
async function flashes(page) {
  return page.locator(".flash").allTextContents();
}

// A server and a browser for the journeys of one file, started before its first test and
// stopped after its last; `recevoir(serveur, navigateur)` is called once both are up.
function preparerParcours(recevoir) {
  const { before, after } = require("node:test");
  let serveur;
  let navigateur;
  before(async () => {
    serveur = await demarrerServeur();
    navigateur = await lancerNavigateur();
    recevoir(serveur, navigateur);
  });
  after(async () => {
    await navigateur?.close();
    await serveur?.arreter();
  });
}

// Sign-in on the sign-in page: the page lands on the home page.
async function seConnecter(page, url, identifiant = "awa", mdp = "soleil-2026") {
  await page.goto(`${url}/login`);
  await page.fill("input[name=identifiant]", identifiant);
  await page.fill("input[name=mdp]", mdp);
  await naviguer(page, () => page.click("button[type=submit]"), `${url}/`);
}

// First start with an administrator, who is then signed in on the page that presents the
// company. `societe` (field name → value) fills that page and sends it; without it the page is
// left for later. Either way the page lands on the home page.
async function administrateurConnecte(
  page,
  url,
  nom = "Awa Koné",
  identifiant = "awa",
  mdp = "soleil-2026",
  societe = null,
) {
  await page.goto(url);
  await page.fill("input[name=nom]", nom);
  await page.fill("input[name=identifiant]", identifiant);
  await page.fill("input[name=mdp]", mdp);
  await naviguer(page, () => page.click("button[type=submit]"), `${url}/parametres/demarrage`);
  const etape = page.locator("#demarrage-societe");
  if (societe) {
    for (const [champ, valeur] of Object.entries(societe)) await etape.locator(`[name=${champ}]`).fill(valeur);
    await naviguer(page, () => etape.locator("button[type=submit]").click(), `${url}/`);
  } else {
    await naviguer(page, () => etape.locator("a[href='/']").click(), `${url}/`);
  }
}

// An expected text typed with ordinary spaces, in the typography of the amounts the pages
// show: a space between a digit and a group of exactly three digits becomes a narrow
// no-break space (U+202F), a space between a digit and the unit F a no-break space (U+00A0).
// fr("Total : 1 250 000 F") is "Total : 1\u202f250\u202f000\u00a0F".
function fr(texte) {
  return texte.replace(/(?<=\d) (?=\d{3}(?!\d))/g, "\u202f").replace(/(?<=\d) (?=F(?![\p{L}\d]))/gu, "\u00a0");
}

module.exports = {
  ANNEE,
  demarrerServeur,
  lancerNavigateur,
  preparerParcours,
  administrateurConnecte,
  seConnecter,
  capture,
  flashes,
  naviguer,
  fr,
};
