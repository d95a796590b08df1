// Shared by the browser journeys: a server of our own on a free port with a fresh data
// directory, and Debian's Chromium driven by playwright-core.
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const DOSSIER_CAPTURES = path.resolve(__dirname, "../../build/e2e");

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

// Starts the binary named by VERAZA_BINAIRE with `--serveur --port N` in a temporary data dir.
async function demarrerServeur() {
  const binaire = process.env.VERAZA_BINAIRE;
  if (!binaire) throw new Error("VERAZA_BINAIRE n'est pas défini");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "veraza-e2e-"));
  const port = await portLibre();
  const proc = spawn(binaire, ["--serveur", "--port", String(port)], {
    env: { ...process.env, QARO_RIRUDU_DB: path.join(dir, "qaro_rirudu.db"), QARO_RIRUDU_HOTE: "127.0.0.1" },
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
    async arreter() {
      if (proc.exitCode === null) {
        const fin = new Promise((r) => proc.once("exit", r));
        proc.kill("SIGTERM");
        await fin;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

function lancerNavigateur() {
  return chromium.launch({
    executablePath: chromiumSurLePath(),
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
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
  await Promise.all([page.waitForURL(`${url}/`), page.click("button[type=submit]")]);
}

// First start with an administrator, then sign-in: the page lands on the home page.
async function administrateurConnecte(page, url, nom = "Awa Koné", identifiant = "awa", mdp = "soleil-2026") {
  await page.goto(url);
  await page.fill("input[name=nom]", nom);
  await page.fill("input[name=identifiant]", identifiant);
  await page.fill("input[name=mdp]", mdp);
  await Promise.all([page.waitForURL(`${url}/login`), page.click("button[type=submit]")]);
  await seConnecter(page, url, identifiant, mdp);
}

module.exports = {
  demarrerServeur,
  lancerNavigateur,
  preparerParcours,
  administrateurConnecte,
  seConnecter,
  capture,
  flashes,
};
