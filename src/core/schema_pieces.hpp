// The parts of a piece that the next automatic number is chosen from, as SQL expressions over
// `ecriture.piece`. The index idx_ecriture_piece_numero is built on these very texts and the
// numbering query repeats them, which is what lets SQLite answer it from the index.
#pragma once

#include <string_view>

namespace core::db {

// The piece less its trailing white space (space, tab, line feed, vertical tab, form feed,
// carriage return).
#define VERAZA_PIECE_SANS_BLANCS "rtrim(piece, char(32, 9, 10, 11, 12, 13))"
// The head: that text less the digits that end it ("VE-202601-" for "VE-202601-012 ").
#define VERAZA_PIECE_TETE "rtrim(" VERAZA_PIECE_SANS_BLANCS ", '0123456789')"
// The digits that end it, as written ("012").
#define VERAZA_PIECE_CHIFFRES \
  "substr(" VERAZA_PIECE_SANS_BLANCS ", length(" VERAZA_PIECE_TETE ") + 1)"

inline constexpr std::string_view PIECE_TETE = VERAZA_PIECE_TETE;
inline constexpr std::string_view PIECE_CHIFFRES = VERAZA_PIECE_CHIFFRES;
// Those digits without their leading zeros ("12"): among numbers of one head, the longer text
// is the greater number, and texts of one length compare as their numbers.
inline constexpr std::string_view PIECE_NUMERO = "ltrim(" VERAZA_PIECE_CHIFFRES ", '0')";

// Every head's pieces, greatest final number first.
inline constexpr std::string_view INDEX_PIECE_NUMERO =
    "CREATE INDEX IF NOT EXISTS idx_ecriture_piece_numero ON ecriture ("  //
    VERAZA_PIECE_TETE
    " COLLATE NOCASE, "  //
    "length(ltrim(" VERAZA_PIECE_CHIFFRES
    ", '0')) DESC, "  //
    "ltrim(" VERAZA_PIECE_CHIFFRES ", '0') DESC)";

// The chain of the validated entries: one row per validated entry, in validation order (the
// sequence), with its canonical text and its fingerprint. No reference to `ecriture`: a row
// whose entry has gone is what the verification reports.
inline constexpr std::string_view TABLE_EMPREINTE =
    "CREATE TABLE IF NOT EXISTS empreinte ("
    " sequence INTEGER PRIMARY KEY,"
    " ecriture_id INTEGER NOT NULL UNIQUE,"
    " exercice_id INTEGER NOT NULL,"
    " contenu TEXT NOT NULL,"
    " empreinte TEXT NOT NULL,"
    " valide_le TEXT NOT NULL DEFAULT '')";
inline constexpr std::string_view INDEX_EMPREINTE_EXERCICE =
    "CREATE INDEX IF NOT EXISTS idx_empreinte_exercice ON empreinte (exercice_id, sequence)";

#undef VERAZA_PIECE_CHIFFRES
#undef VERAZA_PIECE_TETE
#undef VERAZA_PIECE_SANS_BLANCS

}  // namespace core::db
