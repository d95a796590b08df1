// Small comforts; every page works without them.
document.addEventListener("DOMContentLoaded", () => {
  // A selector marked data-auto submits its form as soon as it changes.
  for (const select of document.querySelectorAll("select[data-auto]")) {
    const bouton = select.form && select.form.querySelector("button.discret");
    if (bouton) bouton.hidden = true;
    select.addEventListener("change", () => select.form.submit());
  }
  // A form or button marked data-confirmer asks before a destructive action.
  document.addEventListener("submit", (e) => {
    const message = e.submitter?.dataset.confirmer || e.target.dataset.confirmer;
    if (message && !window.confirm(message)) e.preventDefault();
  });
});

// A refused form comes back with its fields in error marked aria-invalid: the cursor goes to
// the first one (the page reads the same without this).
document.addEventListener("DOMContentLoaded", () => {
  const premier = document.querySelector('[aria-invalid="true"]');
  if (premier) premier.focus();
});
