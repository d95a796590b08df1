// Company file administration: the period lock, the backup copy and the reset.
//
// Each operation works on an open company connection that the caller owns. The lock and the
// reset commit their own work; the backup only reads.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace services::administration {

// Sets the period lock to `date` ("AAAA-MM-JJ", the last locked day) or lifts it when `date`
// is empty, writes the audit line "verrou_mensuel" (the date, or "levé") and commits. A date
// in another form throws core::ErreurValidation "Date de verrouillage invalide (format
// AAAA-MM-JJ)." having written nothing. `date` is taken as given: the caller trims it.
void poser_verrou(core::db::Connexion& con, std::string_view date);

// A complete copy of the company file as one SQLite database file (no write-ahead log to
// go with it), holding every change committed before the copy began and none that is still
// uncommitted, handed to `envoyer` piece by piece. The log is first checkpointed in truncate
// mode, waiting for the other connections as long as the busy timeout allows, whatever the
// outcome; the copy itself is taken with the online backup of SQLite into a scratch file of
// the data directory (removed when the copy is sent, and at the next start if the process is
// killed meanwhile), so it is one consistent snapshot even while other connections write,
// hold the log, or checkpoint it.
void envoyer_copie(core::db::Connexion& con, const std::function<void(std::string_view)>& envoyer);

// Empties the books: deletes the bank statement lines, payslips, entry lines, entries, fixed
// assets, third parties and fiscal years, then opens the fiscal year of the current calendar
// year, writes the audit line "dossier_vide" and commits. The company record, the chart, the
// journals, the employees with their dependants and variable pay items, the payroll rates,
// the parameters and the audit trail stay; identifiers go on from where they were.
void vider_dossier(core::db::Connexion& con);

}  // namespace services::administration
