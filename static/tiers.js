// The third party's ledger: live totals of the lines ticked for lettering.
document.addEventListener("DOMContentLoaded", () => {
  const formulaire = document.getElementById("lettrage");
  const resume = document.getElementById("total-selection");
  if (!formulaire || !resume) return;
  // An amount and its unit as the server writes them (narrow no-break space between the
  // thousands, no-break space before F).
  const montant = (n) => String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f") + "\u00a0F";
  const recalculer = () => {
    let debit = 0;
    let credit = 0;
    let nombre = 0;
    for (const c of formulaire.querySelectorAll("input[name=ligne_id]:checked")) {
      const ligne = c.closest("tr");
      debit += Number(ligne.dataset.debit || 0);
      credit += Number(ligne.dataset.credit || 0);
      nombre += 1;
    }
    if (nombre === 0) {
      resume.textContent = "Cochez des lignes dont les débits égalent les crédits.";
      resume.classList.remove("ecart");
      return;
    }
    const ecart = debit - credit;
    resume.textContent = `${nombre} ligne(s) : débit ${montant(debit)}, crédit ${montant(credit)}` +
      (ecart === 0 ? " — équilibré." : ` — écart ${montant(ecart)}.`);
    resume.classList.toggle("ecart", ecart !== 0);
  };
  formulaire.addEventListener("change", recalculer);
});
