// The import forms: one submission at a time, and the progress of a large file while the server
// reads, checks and posts it. Without this script the forms post as they are.
"use strict";

document.addEventListener("DOMContentLoaded", () => {
  const SEUIL_AVANCEMENT = 20000; // rows beyond which the progress bar is shown
  const ETAPES = {
    lecture: "Lecture du fichier…",
    controle: "Contrôle des lignes",
    verification: "Vérification des écritures",
    ecriture: "Enregistrement des écritures",
  };
  const nombre = (n) => Number(n).toLocaleString("fr-FR");

  function jetonAleatoire() {
    const octets = new Uint8Array(16);
    crypto.getRandomValues(octets);
    return Array.from(octets, (o) => o.toString(16).padStart(2, "0")).join("");
  }

  // A page brought back by the browser's history is usable again.
  window.addEventListener("pageshow", (ev) => {
    if (ev.persisted) window.location.reload();
  });

  for (const form of document.querySelectorAll("form[data-import]")) {
    let envoye = false;
    form.addEventListener("submit", (ev) => {
      if (envoye) {
        ev.preventDefault();
        return;
      }
      envoye = true;
      const jeton = jetonAleatoire();
      form.querySelector("input[name=jeton]").value = jeton;
      for (const b of document.querySelectorAll("form[data-import] button")) b.disabled = true;
      const zone = form.querySelector(".avancement-import");
      const barre = zone.querySelector("progress");
      const texte = zone.querySelector(".texte-avancement");
      zone.hidden = false;
      texte.textContent = "Envoi du fichier…";
      let lignes = 0;
      const suivre = async () => {
        try {
          const r = await fetch(`/import/avancement?jeton=${jeton}`, { credentials: "same-origin" });
          const a = await r.json();
          if (a.etape) {
            if (a.etape === "controle") lignes = a.total;
            texte.textContent =
              a.etape === "lecture" ? ETAPES.lecture : `${ETAPES[a.etape]} : ${nombre(a.fait)} / ${nombre(a.total)}`;
            if (lignes > SEUIL_AVANCEMENT && a.etape !== "lecture") {
              barre.hidden = false;
              barre.max = a.total;
              barre.value = a.fait;
            }
          }
        } catch (e) {
          // The page is being replaced by the answer of the import.
        }
        setTimeout(suivre, 500);
      };
      setTimeout(suivre, 300);
    });
  }
});
