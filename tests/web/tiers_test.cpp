// The third-party pages through the real server: list with balances, creation, record and
// its ledger, lettering by hand, automatic and undone, and the aged balance.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aujourdhui_fixe.hpp"
#include "classeur_lu.hpp"
#include "core/db.hpp"
#include "core/utils.hpp"
#include "formulaire_refuse.hpp"
#include "montants_fr.hpp"
#include "serveur_test.hpp"
#include "services/rirudu.hpp"
#include "web/routeur.hpp"

using test::operator""_fr;

namespace {

namespace rirudu = services::rirudu;
using test::Flash;
using ::testing::HasSubstr;
using ::testing::Not;

// Today is fixed before the company file is created, so that its first year is 2026.
struct AujourdhuiFixe : test::AujourdhuiFixe {
  // The age bands of the balance are counted back from this day, so moving it shifts the amounts
  // expected in the tests below.
  AujourdhuiFixe() : test::AujourdhuiFixe("2026-06-30") {}
};

// Fixture with a server on its own company file and a browser signed in as administrator. The
// helpers write to the same file through connections of their own, beside the pages under test.
// C++ builds members in the order of their declaration, and that order matters here: the date must
// be fixed before serveur creates the file, and nav needs a server that already exists. Moving
// aujourdhui below serveur would let the real date decide the first year.
class Tiers : public ::testing::Test {
 protected:
  Tiers() : nav(serveur) {
    nav.administrateur();
    auto c = con();
    // The year is found by its first day and kept in ex, since each entry posted by the helpers
    // has to name its year.
    ex = *rirudu::lire_exercice(
        c, c.valeur("SELECT id FROM exercice WHERE date_debut = '2026-01-01'").get<int64_t>());
  }

  core::db::Connexion con() { return serveur.dossier.con(); }

  // Commits before returning, so that the server's own connections see the new row. The code is
  // not returned but can be predicted: the first customer gets C001, the second C002, and the
  // first supplier F001.
  int64_t tiers(const std::string& nom, const std::string& type = "client") {
    auto c = con();
    const int64_t id = rirudu::creer_tiers(c, type, {nom, "", "", "", ""});
    c.commit();
    return id;
  }
  // Posts a two-line entry and returns the id of the line on `compte`.
  int64_t poster(const std::string& date, const std::string& compte, int64_t debit, int64_t credit,
                 std::optional<int64_t> t, const std::string& contrepartie = "") {
    auto c = con();
    // Without a given counterpart, a debit is balanced on 701 and a credit on 521. An invoice of 1
    // 000 thus debits 411 and credits 701, and a payment of 1 000 credits 411 and debits 521.
    // Supplier entries pass 601 themselves.
    const std::string autre = !contrepartie.empty() ? contrepartie : debit > 0 ? "701" : "521";
    // The second line mirrors the first with debit and credit swapped, so the entry always
    // balances. The third party goes on the first line alone, which keeps the counterpart out of
    // the third party's ledger.
    const int64_t e = rirudu::creer_ecriture(
        c, ex, compte == "401" ? "AC" : "VE", date, "", "op " + date,
        {{compte, debit, credit, "", t}, {autre, credit, debit, "", std::nullopt}});
    // The line on `compte` is given first, so it has the smaller id of the two. Swapping the lines
    // above would make the tests letter the counterpart instead.
    return c.valeur("SELECT MIN(id) FROM ligne WHERE ecriture_id = ?", {e}).get<int64_t>();
  }
  int64_t facture(const std::string& date, int64_t montant, std::optional<int64_t> t) {
    return poster(date, "411", montant, 0, t);
  }
  int64_t reglement(const std::string& date, int64_t montant, std::optional<int64_t> t) {
    return poster(date, "411", 0, montant, t);
  }
  // An unlettered line gives a JSON null, which the tests check with is_null(). A new connection
  // is opened for each reading, so the value is the one the server's requests have committed.
  nlohmann::json lettre(int64_t ligne) {
    return con().valeur("SELECT lettre FROM ligne WHERE id = ?", {ligne});
  }
  // Takes a snapshot of the third parties followed by the entry lines. Both are read in id order,
  // so two snapshots are equal when no row was added, removed or changed in between. The refusal
  // tests compare one taken before the request with one taken after; the entries' own table is not
  // part of it.
  std::vector<core::db::Rangee> tables() {
    auto c = con();
    auto t = c.lignes("SELECT * FROM tiers ORDER BY id");
    for (auto& r : c.lignes("SELECT * FROM ligne ORDER BY id")) t.push_back(r);
    return t;
  }
  // A post sent from the page `depuis` of this server.
  test::Reponse depuis(const std::string& page, const std::string& chemin,
                       const test::Champs& champs) {
    // The Referer carries this server's host because the lettering routes go back to the page it
    // names only when it belongs to them. The redirect is followed, so the caller gets the landing
    // page together with its messages.
    return nav.suivre(nav.post(chemin, champs, {{"Referer", "http://" + serveur.hote() + page}}));
  }
  std::string page_tiers(int64_t id) { return "/tiers/" + std::to_string(id); }

  AujourdhuiFixe aujourdhui;
  test::ServeurTest serveur;
  test::Navigateur nav;
  rirudu::Exercice ex;
};

TEST_F(Tiers, CreationEtListeAvecSoldes) {
  auto r = nav.suivre(nav.get("/tiers"));
  EXPECT_THAT(r.corps, HasSubstr("Aucun tiers pour l'instant."));
  EXPECT_EQ(nav.get("/tiers/nouveau").statut, 200);

  r = nav.suivre(nav.post("/tiers/nouveau", {{"type", "client"},
                                             {"nom", "  Awa <b>\"Koné\"</b> & Fils  "},
                                             {"ncc", "CI-123"},
                                             {"telephone", "+225 07 00"},
                                             {"email", "awa@exemple.ci"},
                                             {"adresse", "Plateau, Abidjan"}}));
  EXPECT_EQ(r.chemin, "/tiers");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers C001 créé."}}));
  r = nav.suivre(nav.post("/tiers/nouveau", {{"type", "fournisseur"}, {"nom", "Sodeci"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers F001 créé."}}));
  r = nav.suivre(nav.post("/tiers/nouveau", {{"type", "autre"}, {"nom", "Personnel"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers T001 créé."}}));
  // Numbers run separately for each type: Bema is the fourth third party created but the second
  // customer, hence C002.
  r = nav.suivre(nav.post("/tiers/nouveau", {{"type", "client"}, {"nom", "Bema"}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers C002 créé."}}));

  auto c = con();
  auto awa = c.ligne("SELECT * FROM tiers WHERE code = 'C001'");
  // The outer spaces are removed but the markup is stored as typed. Escaping belongs to the
  // display, as the list checked further down shows.
  EXPECT_EQ((*awa)["nom"], "Awa <b>\"Koné\"</b> & Fils");
  EXPECT_EQ((*awa)["ncc"], "CI-123");
  EXPECT_EQ((*awa)["telephone"], "+225 07 00");
  EXPECT_EQ((*awa)["email"], "awa@exemple.ci");
  EXPECT_EQ((*awa)["adresse"], "Plateau, Abidjan");
  EXPECT_EQ((*awa)["actif"], 1);
  auto sodeci = c.ligne("SELECT * FROM tiers WHERE code = 'F001'");
  EXPECT_EQ((*sodeci)["ncc"], "");  // missing fields are empty

  const int64_t id_awa = (*awa)["id"].get<int64_t>();
  const int64_t id_sodeci = (*sodeci)["id"].get<int64_t>();
  // Awa's balance is 1 180 000 - 180 000 = 1 000 000. The 250 000 credited on 401 must stay out,
  // or the list would show 750 000. Balances are debit minus credit, so the 354 000 owed to Sodeci
  // appears as -354 000.
  facture("2026-02-01", 1'180'000, id_awa);
  reglement("2026-03-01", 180'000, id_awa);
  poster("2026-02-02", "401", 0, 250'000, id_awa, "601");  // not the customer's collective
  poster("2026-02-03", "401", 0, 354'000, id_sodeci, "601");

  r = nav.suivre(nav.get("/tiers"));
  EXPECT_THAT(r.corps, HasSubstr("Awa &lt;b&gt;&quot;Koné&quot;&lt;/b&gt; &amp; Fils"));
  EXPECT_THAT(r.corps, Not(HasSubstr("<b>\"Koné\"</b>")));
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">1 000 000</td>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">-354 000</td>"_fr));
  // Ordered by type then name: "autre", "client", "fournisseur".
  const auto pos = [&](const std::string& s) { return r.corps.find(s); };
  EXPECT_LT(pos("<code>T001</code>"), pos("<code>C001</code>"));
  EXPECT_LT(pos("<code>C001</code>"), pos("<code>C002</code>"));
  EXPECT_LT(pos("<code>C002</code>"), pos("<code>F001</code>"));
}

// The codes of the list's rows, in the page's order.
std::vector<std::string> codes_listes(const std::string& corps) {
  std::vector<std::string> codes;
  // The opening of the code cell marks a row, so a change of that markup in the page makes the
  // result empty and the comparisons fail.
  const std::string debut = "<td><code>";
  for (size_t i = corps.find(debut); i != std::string::npos; i = corps.find(debut, i + 1)) {
    // d is the first character of the code, which runs up to the next tag: "<td><code>C001</code>"
    // gives C001.
    const size_t d = i + debut.size();
    codes.push_back(corps.substr(d, corps.find('<', d) - d));
  }
  return codes;
}

// The list filters by type and by balance; a value it does not know is ignored and named, and
// the page never fails on a bad query.
// The next code follows the highest number of its letter, whatever brought the codes there:
// an import keeps its own (C005 while one customer exists), and the next customer created on
// the page must not take a code already held.
TEST_F(Tiers, CodeSuivantApresCodesImportes) {
  struct Cas {
    std::vector<std::string> existants;  // codes inserted as an import would
    std::string type;
    std::string attendu;
  };
  // C0042 counts as 42 and is followed by C043, since numbers are padded to three digits; C999 is
  // followed by C1000, since three is a minimum. CLIENT-9 and C12A are not a letter followed by
  // digits alone and are skipped. The code with 21 digits exceeds 64 bits and is skipped as well,
  // which leaves C001.
  const std::vector<Cas> cas = {
      {{"C001", "C005"}, "client", "C006"}, {{"C005", "C002"}, "client", "C006"},
      {{"C0042"}, "client", "C043"},        {{"CLIENT-9", "C12A", "C003"}, "client", "C004"},
      {{"C999"}, "client", "C1000"},        {{"F007", "C020"}, "fournisseur", "F008"},
      {{"T010", "C001"}, "autre", "T011"},  {{"C123456789012345678901"}, "client", "C001"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.attendu);
    auto c = con();
    // Each case starts from an empty table, otherwise the highest code of the case before would
    // decide the number.
    c.executer("DELETE FROM tiers");
    // The rows are all inserted as customers, even F007 and T010. Expecting F008 after F007
    // therefore checks that the number follows the letter of the code and not the type stored
    // beside it, which would have given F001.
    for (const auto& code : k.existants)
      c.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', 'Importé')", {code});
    c.commit();
    auto r = nav.suivre(nav.post("/tiers/nouveau", {{"type", k.type}, {"nom", "Nouveau"}}));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers " + k.attendu + " créé."}}));
    // The message alone could name a code that was not stored, so the row is looked up too.
    EXPECT_EQ(
        con().valeur("SELECT COUNT(*) FROM tiers WHERE nom = 'Nouveau' AND code = ?", {k.attendu}),
        1);
  }
}

TEST_F(Tiers, ListeFiltreeParTypeEtSolde) {
  const int64_t awa = tiers("Awa");                       // C001, owes 1 000
  const int64_t bema = tiers("Bema");                     // C002, settled
  tiers("Cissé");                                         // C003, no line
  const int64_t dodo = tiers("Dodo");                     // C004, paid 500 in advance
  const int64_t sodeci = tiers("Sodeci", "fournisseur");  // F001, owed 354
  tiers("Personnel", "autre");                            // T001, no line
  facture("2026-02-01", 1'000, awa);
  facture("2026-02-01", 700, bema);
  reglement("2026-02-10", 700, bema);
  reglement("2026-03-01", 500, dodo);
  // A credit on 401 makes the supplier's balance -354, so Sodeci counts as a creditor just as Dodo
  // does with the advance of 500.
  poster("2026-02-03", "401", 0, 354, sodeci, "601");

  const std::vector<std::string> tous = {"T001", "C001", "C002", "C003", "C004", "F001"};
  struct Cas {
    std::string requete;
    std::vector<std::string> codes;
    std::string ignore;  // the filter named as ignored, empty when none
  };
  // The balance filters go by sign: debiteur keeps balances above zero, crediteur those below,
  // avec both, and nul the zeros, whether the lines cancel out as for Bema or there are none as
  // for Cissé. An unknown value drops its own filter and leaves the other in force, so a bad solde
  // still lists customers only. Values are compared with their case, and the ignored one is
  // escaped when it is named.
  const std::vector<Cas> cas = {
      {"", tous, ""},
      {"?type=client", {"C001", "C002", "C003", "C004"}, ""},
      {"?type=fournisseur", {"F001"}, ""},
      {"?type=autre", {"T001"}, ""},
      {"?solde=avec", {"C001", "C004", "F001"}, ""},
      {"?solde=debiteur", {"C001"}, ""},
      {"?solde=crediteur", {"C004", "F001"}, ""},
      {"?solde=nul", {"T001", "C002", "C003"}, ""},
      {"?type=client&solde=crediteur", {"C004"}, ""},
      {"?type=tous&solde=tous", tous, ""},
      {"?type=xyz", tous, "type « xyz »"},
      {"?type=client&solde=%3Cb%3E", {"C001", "C002", "C003", "C004"}, "solde « &lt;b&gt; »"},
      {"?type=CLIENT", tous, "type « CLIENT »"},
      {"?page=-1", tous, ""},
      {"?page=abc", tous, ""},
      {"?page=99", tous, ""},
  };
  for (const auto& c : cas) {
    const auto r = nav.get("/tiers" + c.requete);
    ASSERT_EQ(r.statut, 200) << c.requete;
    EXPECT_EQ(codes_listes(r.corps), c.codes) << c.requete;
    if (c.ignore.empty()) {
      EXPECT_THAT(r.corps, Not(HasSubstr("Filtre inconnu ignoré"))) << c.requete;
    } else {
      EXPECT_THAT(r.corps, HasSubstr("Filtre inconnu ignoré : " + c.ignore + ".")) << c.requete;
    }
  }
  // The form shows the filters chosen; a selection that keeps nothing says so.
  auto r = nav.get("/tiers?type=fournisseur&solde=debiteur");
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"fournisseur\" selected>Fournisseurs</option>"));
  EXPECT_THAT(r.corps, HasSubstr("<option value=\"debiteur\" selected>Débiteurs</option>"));
  EXPECT_THAT(r.corps, HasSubstr("Aucun tiers ne correspond à ces filtres."));
  // The message for a file without any third party must not appear here: third parties exist, and
  // the filters are what hides them.
  EXPECT_THAT(r.corps, Not(HasSubstr("Aucun tiers pour l'instant.")));
}

// A long list comes in pages of 50 whose links keep the filters.
TEST_F(Tiers, ListePaginee) {
  {
    auto c = con();
    // The list is sorted by name, so the numbers are padded with zeros: "Client 002" comes before
    // "Client 010", and the order of names is also that of codes.
    for (int i = 1; i <= 120; ++i)
      c.executer("INSERT INTO tiers (code, type, nom) VALUES (?, 'client', ?)",
                 {fmt::format("C{:03d}", i), fmt::format("Client {:03d}", i)});
    c.executer("INSERT INTO tiers (code, type, nom) VALUES ('F001', 'fournisseur', 'Sodeci')");
    c.commit();
  }
  // Both bounds are included: codes(51, 100) gives the 50 codes from C051 to C100.
  const auto codes = [](int de, int a) {
    std::vector<std::string> v;
    for (int i = de; i <= a; ++i) v.push_back(fmt::format("C{:03d}", i));
    return v;
  };
  struct Cas {
    std::string requete;
    std::vector<std::string> codes;
    std::string position;
  };
  // 120 customers at 50 a page make pages of 50, 50 and 20. A number past the end gives the last
  // page, and zero or a negative one gives the first, so a stale link still shows rows.
  const std::vector<Cas> cas = {
      {"?type=client", codes(1, 50), "page 1 sur 3"},
      {"?type=client&page=2", codes(51, 100), "page 2 sur 3"},
      {"?type=client&page=3", codes(101, 120), "page 3 sur 3"},
      {"?type=client&page=99", codes(101, 120), "page 3 sur 3"},  // the last one
      {"?type=client&page=0", codes(1, 50), "page 1 sur 3"},
      {"?type=client&page=-4", codes(1, 50), "page 1 sur 3"},
  };
  for (const auto& c : cas) {
    const auto r = nav.get("/tiers" + c.requete);
    ASSERT_EQ(r.statut, 200) << c.requete;
    EXPECT_EQ(codes_listes(r.corps), c.codes) << c.requete;
    EXPECT_THAT(r.corps, HasSubstr("120 tiers — " + c.position + ".")) << c.requete;
  }
  // The middle page is the one that has both a previous and a next link. None of these customers
  // has a line, so the zero-balance filter keeps all 120 and there are still three pages.
  const auto r = nav.get("/tiers?type=client&solde=nul&page=2");
  EXPECT_THAT(r.corps,
              HasSubstr("href=\"/tiers?type=client&amp;solde=nul&amp;page=1\" rel=\"prev\""));
  EXPECT_THAT(r.corps,
              HasSubstr("href=\"/tiers?type=client&amp;solde=nul&amp;page=3\" rel=\"next\""));
  // Without a filter the supplier comes last, on the third page.
  EXPECT_EQ(codes_listes(nav.get("/tiers?page=3").corps).back(), "F001");
  // The supplier brings the total to 121, which still fits on three pages: 50, 50 and 21.
  EXPECT_THAT(nav.get("/tiers").corps, HasSubstr("121 tiers — page 1 sur 3."));
}

// The nested pages show where they sit: each section above is a link, the page itself is named
// by its record, escaped like any text.
TEST_F(Tiers, FilDArianeDesPagesImbriquees) {
  const int64_t client = tiers("Awa & <Fils>");
  facture("2026-02-01", 1'000, client);
  auto c = con();
  // An entry with a non-empty piece is chosen because that text is the last step of its trail,
  // which the test compares.
  const int64_t ecriture =
      c.valeur("SELECT id FROM ecriture WHERE piece <> '' ORDER BY id LIMIT 1").get<int64_t>();
  const std::string piece =
      c.valeur("SELECT piece FROM ecriture WHERE id = ?", {ecriture}).get<std::string>();
  c.executer(
      "INSERT INTO employe (matricule, nom, salaire_base) VALUES ('M1', 'KONÉ Awa', 150000)");
  // The id has to be read before the next insertion, which would replace it with its own.
  const int64_t employe = c.dernier_id();
  c.executer(
      "INSERT INTO immobilisation (libelle, compte, compte_amort, date_acquisition, valeur, duree)"
      " VALUES ('Camion Renault', '2451', '28451', '2026-01-15', 24000000, 5)");
  const int64_t immo = c.dernier_id();
  // The pages are served on other connections, which see the employee and the asset only once they
  // are committed.
  c.commit();

  // Builds a step above the current page, as a link; `ici` below builds the last step, which is
  // plain text marked as the current page. Neither escapes its label, so the cases pass labels
  // already escaped.
  const auto lien = [](const std::string& chemin, const std::string& libelle) {
    return "<li><a href=\"" + chemin + "\">" + libelle + "</a></li>";
  };
  const auto ici = [](const std::string& libelle) {
    return "<li><span aria-current=\"page\">" + libelle + "</span></li>";
  };
  struct Cas {
    std::string chemin;
    std::string fil;
  };
  const std::vector<Cas> cas = {
      {"/ecritures/" + std::to_string(ecriture), lien("/ecritures", "Écritures") + ici(piece)},
      {"/paie/employes/" + std::to_string(employe),
       lien("/paie", "Paie") + lien("/paie/employes", "Employés") + ici("KONÉ Awa")},
      {"/immobilisations/" + std::to_string(immo),
       lien("/immobilisations", "Immobilisations") + ici("Camion Renault")},
      {page_tiers(client), lien("/tiers", "Tiers") + ici("Awa &amp; &lt;Fils&gt;")},
  };
  for (const auto& k : cas) {
    const auto r = nav.get(k.chemin);
    ASSERT_EQ(r.statut, 200) << k.chemin;
    // The trail is matched from the opening of the nav to its end, so an extra, missing or
    // misplaced step fails as surely as a wrong label.
    EXPECT_THAT(r.corps, HasSubstr("<nav class=\"fil-ariane\" aria-label=\"Fil d'Ariane\"><ol>" +
                                   k.fil + "</ol></nav>"))
        << k.chemin;
  }
  // A list is not nested: no breadcrumb.
  for (const std::string chemin : {"/tiers", "/ecritures", "/balance-agee"})
    EXPECT_THAT(nav.get(chemin).corps, Not(HasSubstr("fil-ariane\" aria-label"))) << chemin;
}

TEST_F(Tiers, CreationRefusee) {
  const std::string TYPE = "Type de tiers inconnu : choisissez client, fournisseur ou autre.";
  const std::string NOM = "Le nom du tiers est obligatoire.";
  struct Cas {
    test::Champs champs;
    std::string message;
    // The default serves the cases refused for their name, which leave this field out; the others
    // give the field at which the message must stand.
    std::string champ = "nom";
  };
  // Most lengths are one above their bound: 121 for a limit of 120, 41 for 40, 301 for 300. The
  // type must match exactly, so "Client" with a capital is refused like "banque", and a missing
  // type gets the same message as an unknown one. A name made of spaces counts as missing.
  const std::vector<Cas> cas = {
      {{{"type", "banque"}, {"nom", "BICICI"}}, TYPE, "type"},
      {{{"type", "Client"}, {"nom", "BICICI"}}, TYPE, "type"},
      {{{"type", "client' OR '1'='1"}, {"nom", "X"}}, TYPE, "type"},
      {{{"nom", "Sans type"}}, TYPE, "type"},
      {{{"type", "client"}, {"nom", "   "}}, NOM},
      {{{"type", "fournisseur"}}, NOM},
      {{{"type", "client"}, {"nom", std::string(121, 'a')}},
       "Le nom ne doit pas dépasser 120 caractères."},
      {{{"type", "client"}, {"nom", std::string(3000, 'x')}},
       "Le nom ne doit pas dépasser 120 caractères."},
      {{{"type", "client"}, {"nom", "Awa"}, {"ncc", std::string(41, '1')}},
       "Le NCC ne doit pas dépasser 40 caractères.", "ncc"},
      {{{"type", "client"}, {"nom", "Awa"}, {"telephone", std::string(41, '0')}},
       "Le téléphone ne doit pas dépasser 40 caractères.", "telephone"},
      {{{"type", "client"}, {"nom", "Awa"}, {"email", std::string(121, 'm')}},
       "L'adresse e-mail ne doit pas dépasser 120 caractères.", "email"},
      {{{"type", "client"}, {"nom", "Awa"}, {"adresse", std::string(301, 'r')}},
       "L'adresse ne doit pas dépasser 300 caractères.", "adresse"},
  };
  const auto avant = tables();
  for (const auto& c : cas) {
    // The form comes back filled with what was typed, the message at its field.
    auto r = nav.post("/tiers/nouveau", c.champs);
    test::refuse_au_champ(r, c.champ, c.message);
    for (const auto& [nom, valeur] : c.champs) {
      // The type is a choice and not a text field. When it is the refused value no option
      // corresponds to it, so it is looked for as checked only when the error lies elsewhere.
      if (nom == "type") {
        if (c.champ != "type") {
          EXPECT_THAT(r.corps, HasSubstr("value=\"" + valeur + "\" checked"));
        }
        continue;
      }
      // A textarea holds its text between its tags and the other fields hold it in an attribute,
      // hence the two forms. The value is expected as typed: the name of three spaces comes back
      // with its spaces.
      EXPECT_THAT(r.corps, HasSubstr(nom == "adresse" ? ">" + valeur + "</textarea>"
                                                       : "value=\"" + test::echappe(valeur) + "\""))
          << nom;
    }
  }
  EXPECT_EQ(tables(), avant);
}

TEST_F(Tiers, FicheEtMiseAJour) {
  const int64_t id = tiers("Awa");
  // The running balance is 590 000 after this invoice and 590 000 - 300 000 = 290 000 after the
  // payment, which is also the final balance.
  const int64_t f = facture("2026-01-15", 590'000, id);
  const int64_t r1 = reglement("2026-02-01", 300'000, id);

  auto r = nav.suivre(nav.get(page_tiers(id)));
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("<code>411</code>"));
  // An open line has a box carrying its id, which is what the lettering form sends.
  EXPECT_THAT(r.corps, HasSubstr("name=\"ligne_id\" value=\"" + std::to_string(f) + "\""));
  EXPECT_THAT(r.corps, HasSubstr("name=\"ligne_id\" value=\"" + std::to_string(r1) + "\""));
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">590 000</td>"_fr));  // running balance
  EXPECT_THAT(r.corps, HasSubstr("<td class=\"montant\">290 000</td>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("290 000 F</p>"_fr));  // the final balance

  // The type and the code are sent too, but they are fixed at creation: the row read back must
  // still be a client with code C001, while the other fields take the new values.
  r = nav.suivre(nav.post(page_tiers(id), {{"nom", "  Awa & <Cie>  "},
                                           {"ncc", "N1"},
                                           {"telephone", "01"},
                                           {"email", "a@b.ci"},
                                           {"adresse", "Cocody"},
                                           {"type", "fournisseur"},
                                           {"code", "Z999"}}));
  EXPECT_EQ(r.chemin, page_tiers(id));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Fiche tiers mise à jour."}}));
  EXPECT_THAT(r.corps, HasSubstr("value=\"Awa &amp; &lt;Cie&gt;\""));
  auto t = con().ligne(
      "SELECT code, type, nom, ncc, telephone, email, adresse FROM tiers WHERE id = ?", {id});
  EXPECT_EQ(*t, (core::db::Rangee{{"code", "C001"},
                                  {"type", "client"},
                                  {"nom", "Awa & <Cie>"},
                                  {"ncc", "N1"},
                                  {"telephone", "01"},
                                  {"email", "a@b.ci"},
                                  {"adresse", "Cocody"}}));

  // An empty name is refused; missing optional fields become empty.
  const auto avant = tables();
  // The refusal redraws the whole record with the typed values. Nothing is stored, so N2 and
  // Plateau can only come from the request.
  r = nav.post(page_tiers(id), {{"nom", " "}, {"ncc", "N2"}, {"adresse", "Plateau"}});
  test::refuse_au_champ(r, "nom", "Le nom du tiers est obligatoire.");
  EXPECT_THAT(r.corps, HasSubstr("value=\"N2\""));
  EXPECT_THAT(r.corps, HasSubstr(">Plateau</textarea>"));
  EXPECT_THAT(r.corps, HasSubstr("<code>411</code>"));  // the rest of the record page is there
  EXPECT_EQ(tables(), avant);
  nav.suivre(nav.post(page_tiers(id), {{"nom", "Awa"}}));
  // In SQL, joining a NULL with || gives NULL. Equality with the empty text therefore shows that
  // the three fields hold empty texts and that none is NULL.
  EXPECT_EQ(con().valeur("SELECT ncc || email || adresse FROM tiers WHERE id = ?", {id}), "");

  // Unknown third party: back to the list, without a message and without a change.
  const auto avant_inconnu = tables();
  r = nav.suivre(nav.get("/tiers/9999"));
  EXPECT_EQ(r.chemin, "/tiers");
  EXPECT_TRUE(r.flashes.empty());
  r = nav.suivre(nav.post("/tiers/9999", {{"nom", "X"}}));
  EXPECT_EQ(r.chemin, "/tiers");
  EXPECT_TRUE(r.flashes.empty());
  r = nav.suivre(nav.post("/tiers/9999/lettrage-auto"));
  EXPECT_EQ(r.chemin, "/tiers");
  EXPECT_TRUE(r.flashes.empty());
  EXPECT_EQ(tables(), avant_inconnu);
  // A number without a record leads back to the list, but a text that is no number matches no page
  // and gives 404.
  EXPECT_EQ(nav.get("/tiers/abc").statut, 404);
}

TEST_F(Tiers, LettrageManuelEtAnnulation) {
  const int64_t id = tiers("Tavrel");
  // The invoice equals its two payments, 300 000 + 290 000 = 590 000, so the three lines can be
  // lettered together.
  const int64_t f = facture("2026-01-15", 590'000, id);
  const int64_t r1 = reglement("2026-02-01", 300'000, id);
  const int64_t r2 = reglement("2026-03-01", 290'000, id);

  // The second id has spaces around it and is accepted all the same, since ids are trimmed before
  // they are read.
  auto r = depuis(page_tiers(id), "/tiers/lettrer",
                  {{"ligne_id", std::to_string(f)},
                   {"ligne_id", " " + std::to_string(r1) + " "},
                   {"ligne_id", std::to_string(r2)}});
  EXPECT_EQ(r.chemin, page_tiers(id));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Lignes lettrées « AA »."}}));
  for (int64_t l : {f, r1, r2}) EXPECT_EQ(lettre(l), "AA");
  // Lettered lines lose their box; the code is shown with its undo form.
  EXPECT_THAT(r.corps, Not(HasSubstr("name=\"ligne_id\"")));
  EXPECT_THAT(r.corps, HasSubstr("<code class=\"lettre\">AA</code>"));
  EXPECT_THAT(r.corps, HasSubstr("<input type=\"hidden\" name=\"lettre\" value=\"AA\">"));

  r = depuis(page_tiers(id), "/tiers/delettrer", {{"lettre", "AA"}});
  EXPECT_EQ(r.chemin, page_tiers(id));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Lettrage « AA » annulé."}}));
  // Undoing sets the letter back to NULL on the three lines, which makes them available again. AA
  // is then no longer in use, so the next lettering takes it once more.
  for (int64_t l : {f, r1, r2}) EXPECT_TRUE(lettre(l).is_null());

  // Without a referring page, or with one of another site, the answer goes to the list.
  r = nav.suivre(nav.post("/tiers/lettrer", {{"ligne_id", std::to_string(f)},
                                             {"ligne_id", std::to_string(r1)},
                                             {"ligne_id", std::to_string(r2)}}));
  EXPECT_EQ(r.chemin, "/tiers");
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Lignes lettrées « AA »."}}));
  // The lettering is undone even though the referring page is elsewhere; the foreign address
  // merely changes where the answer goes.
  r = nav.suivre(nav.post("/tiers/delettrer", {{"lettre", "AA"}},
                          {{"Referer", "http://ailleurs.example/tiers/1"}}));
  EXPECT_EQ(r.chemin, "/tiers");
  // The host is right but the path starts with two slashes. A browser would read such a redirect
  // as the address of another host, so the answer must fall back to the list. The code was already
  // undone by the request before, which is why just the landing page is checked.
  r = nav.suivre(nav.post("/tiers/delettrer", {{"lettre", "AA"}},
                          {{"Referer", "http://" + serveur.hote() + "//ailleurs.example/x"}}));
  EXPECT_EQ(r.chemin, "/tiers");
}

TEST_F(Tiers, LettrageRefuseSansRienChanger) {
  const int64_t awa = tiers("Awa");
  const int64_t bema = tiers("Bema");
  // The amounts isolate each reason for refusal. Awa's invoice and Bema's payment are both 100 000
  // and would balance, so that pair can fail only for mixing third parties. Awa's own payment of
  // 60 000 has the right owner but leaves 40 000.
  const int64_t fa = facture("2026-01-15", 100'000, awa);
  const int64_t ra = reglement("2026-02-01", 60'000, awa);
  const int64_t rb = reglement("2026-02-02", 100'000, bema);
  const std::string INVALIDE = "Sélection invalide : identifiant de ligne non numérique.";
  const auto s = [](int64_t v) { return std::to_string(v); };
  struct Cas {
    test::Champs champs;
    std::string message;
  };
  // An id of 20 digits exceeds 64 bits and is refused as unreadable, not wrapped into some other
  // id. -3 is a readable number, but no line has it. The same line sent twice, with or without a
  // space, is one line found where two were asked for, so it cannot stand in for its own
  // counterpart.
  const std::vector<Cas> cas = {
      {{}, "Sélectionnez au moins deux lignes à lettrer."},
      {{{"ligne_id", s(fa)}}, "Sélectionnez au moins deux lignes à lettrer."},
      {{{"ligne_id", s(fa)}, {"ligne_id", "abc"}}, INVALIDE},
      {{{"ligne_id", s(fa)}, {"ligne_id", "1.5"}}, INVALIDE},
      {{{"ligne_id", s(fa)}, {"ligne_id", ""}}, INVALIDE},
      {{{"ligne_id", s(fa)}, {"ligne_id", "99999999999999999999"}}, INVALIDE},
      {{{"ligne_id", s(fa)}, {"ligne_id", s(rb) + " OR 1=1"}}, INVALIDE},
      {{{"ligne_id", s(fa)}, {"ligne_id", " " + s(fa)}}, "Lignes introuvables."},
      {{{"ligne_id", s(fa)}, {"ligne_id", s(fa)}}, "Lignes introuvables."},
      {{{"ligne_id", s(fa)}, {"ligne_id", "424242"}}, "Lignes introuvables."},
      {{{"ligne_id", s(fa)}, {"ligne_id", "-3"}}, "Lignes introuvables."},
      {{{"ligne_id", s(fa)}, {"ligne_id", s(rb)}}, "Le lettrage se fait tiers par tiers."},
      {{{"ligne_id", s(fa)}, {"ligne_id", s(ra)}},
       "La sélection n'est pas équilibrée (débit ≠ crédit)."},
  };
  // One snapshot serves the whole table of cases: if any refused selection wrote something, the
  // comparison after the loop would differ.
  const auto avant = tables();
  for (const auto& c : cas) {
    auto r = depuis(page_tiers(awa), "/tiers/lettrer", c.champs);
    EXPECT_EQ(r.chemin, page_tiers(awa));
    EXPECT_EQ(r.flashes, (std::vector<Flash>{{"err", c.message}})) << c.champs.size();
  }
  EXPECT_EQ(tables(), avant);
  // A missing code is a malformed request.
  EXPECT_EQ(nav.post("/tiers/delettrer").statut, 400);
  EXPECT_EQ(tables(), avant);
}

TEST_F(Tiers, LettrageAutomatique) {
  const int64_t id = tiers("Tavrel");
  const int64_t f1 = facture("2026-01-05", 100'000, id);
  const int64_t f2 = facture("2026-01-06", 100'000, id);
  const int64_t f3 = facture("2026-01-07", 50'000, id);
  const int64_t r1 = reglement("2026-02-01", 100'000, id);
  const int64_t r2 = reglement("2026-02-02", 50'000, id);

  auto r = nav.suivre(nav.post(page_tiers(id) + "/lettrage-auto"));
  EXPECT_EQ(r.chemin, page_tiers(id));
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{
                {"ok", "2 lettrage(s) automatique(s) posé(s) (paires de même montant)."}}));
  // Each payment takes the invoice of its amount nearest in date.
  EXPECT_EQ(lettre(f2), "AA");
  EXPECT_EQ(lettre(r1), "AA");
  EXPECT_EQ(lettre(f3), "AB");
  EXPECT_EQ(lettre(r2), "AB");
  EXPECT_TRUE(lettre(f1).is_null());
  EXPECT_THAT(r.corps, HasSubstr("name=\"ligne_id\" value=\"" + std::to_string(f1) + "\""));

  // The invoice f1 is the one open line left and has no credit facing it, so a second run finds no
  // pair and reports it as an error.
  r = nav.suivre(nav.post(page_tiers(id) + "/lettrage-auto"));
  EXPECT_EQ(r.flashes,
            (std::vector<Flash>{{"err", "Aucune paire débit/crédit de même montant à lettrer."}}));
}

TEST_F(Tiers, BalanceAgeeParTranches) {
  const int64_t awa = tiers("Awa");
  const int64_t bema = tiers("Bema");
  const int64_t sodeci = tiers("Sodeci", "fournisseur");
  // Today is 2026-06-30: 30, 31, 60, 61, 90 and 91 days before.
  facture("2026-05-31", 1'000, awa);
  // Each amount doubles the one before, so a sum tells which invoices are in it. 31 to 60 days
  // holds 2 000 + 4 000 = 6 000, 61 to 90 days holds 8 000 + 16 000 = 24 000, and the 91st day
  // starts the last band with 32 000. An invoice counted one day off would change two cells.
  facture("2026-05-30", 2'000, awa);
  facture("2026-05-01", 4'000, awa);
  facture("2026-04-30", 8'000, awa);
  facture("2026-04-01", 16'000, awa);
  facture("2026-03-31", 32'000, awa);
  // A customer whose open lines cancel out is left out.
  facture("2026-01-10", 5'000, bema);
  // The payment is not lettered with the invoice; it is the zero balance that removes the
  // customer, not the lettering.
  reglement("2026-06-01", 5'000, bema);
  poster("2026-06-15", "401", 0, 70'000, sodeci, "601");

  auto r = nav.suivre(nav.get("/balance-agee"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("au 30/06/2026"));
  // The cells of a row are joined by this text, so one match covers the values and the order of
  // the columns: total, then the four bands from the most recent to the oldest.
  const std::string m = "</td><td class=\"montant\">";
  const auto lien = [&](int64_t id, const std::string& nom) {
    return "<tr><td><a href=\"" + page_tiers(id) + "\">" + nom + "</a>";
  };
  EXPECT_THAT(r.corps, HasSubstr(lien(awa, "Awa") + m + "63 000"_fr + m + "1 000"_fr + m +
                                 "6 000"_fr + m + "24 000"_fr + m + "32 000</td></tr>"_fr));
  EXPECT_THAT(r.corps, Not(HasSubstr(lien(bema, "Bema"))));
  EXPECT_THAT(r.corps, HasSubstr(lien(sodeci, "Sodeci") + m + "-70 000"_fr + m + "-70 000"_fr + m +
                                 "0" + m + "0" + m + "0</td></tr>"));
  const std::string t = "</th><th class=\"montant\">";
  EXPECT_THAT(r.corps, HasSubstr("<th>Total clients" + t + "63 000"_fr + t + "1 000"_fr + t +
                                 "6 000"_fr + t + "24 000"_fr + t + "32 000</th>"_fr));
  EXPECT_THAT(r.corps, HasSubstr("<th>Total fournisseurs" + t + "-70 000"_fr + t + "-70 000"_fr +
                                 t + "0" + t + "0" + t + "0</th>"));
}

TEST_F(Tiers, LettrageProposeParGroupe) {
  const int64_t id = tiers("Tavrel");
  // No two of these amounts are equal, so pairing by the same amount could not settle them. The
  // group works because 300 000 + 200 000 = 500 000.
  const int64_t f1 = facture("2026-01-10", 300'000, id);
  const int64_t f2 = facture("2026-01-20", 200'000, id);
  const int64_t r1 = reglement("2026-02-05", 500'000, id);
  auto r = nav.get(page_tiers(id));
  ASSERT_EQ(r.statut, 200);
  const auto debut = r.corps.find("id=\"propositions\"");
  ASSERT_NE(debut, std::string::npos);
  // The ledger on the same page has boxes with the same name and the same ids. The search is
  // limited to this section, or those boxes would satisfy the checks without any proposal.
  const std::string propositions = r.corps.substr(debut, r.corps.find("</section>", debut) - debut);
  for (int64_t l : {f1, f2, r1})
    EXPECT_THAT(propositions, HasSubstr("name=\"ligne_id\" value=\"" + std::to_string(l) + "\""));
  EXPECT_THAT(propositions, HasSubstr("Lettrer ces 3 lignes (500 000 F)"_fr));
  r = depuis(page_tiers(id), "/tiers/lettrer",
             {{"ligne_id", std::to_string(f1)},
              {"ligne_id", std::to_string(f2)},
              {"ligne_id", std::to_string(r1)}});
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Lignes lettrées « AA »."}}));
  // The group has just been lettered and no open line is left, so the whole section disappears
  // instead of staying empty.
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"propositions\"")));
  // Someone who may only read sees the groups but no button.
  nav.creer_compte("lea", "lea-mdp-123", "lecture");
  // A second group, this time one invoice for two payments: 18 000 + 100 000 = 118 000. It has
  // three lines too, so the button would bear the very text that must be absent for the reader.
  facture("2026-03-01", 118'000, id);
  reglement("2026-03-05", 18'000, id);
  reglement("2026-03-30", 100'000, id);
  // The reader has a browser of their own, so that the administrator's session in nav is left as
  // it is.
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lea-mdp-123");
  r = lecteur.get(page_tiers(id));
  EXPECT_THAT(r.corps, HasSubstr("id=\"propositions\""));
  EXPECT_THAT(r.corps, Not(HasSubstr("Lettrer ces 3 lignes")));
}

TEST_F(Tiers, BalanceAgeeDUnClientQuiPaieLaFacturePrecedente) {
  const int64_t awa = tiers("Awa");
  // Invoices fall on the 12th, from January to June, and payments on the 5th, from February to
  // June: six against five, none lettered. On 19 June the open million must be June's invoice, 7
  // days old. Netting each band by date would be wrong: a payment cancels the invoice in its own
  // band, and January to March, with three invoices and two payments, would leave the million at
  // over 90 days.
  for (int m = 1; m <= 6; ++m) {
    facture(fmt::format("2026-{:02d}-12", m), 1'000'000, awa);
    if (m > 1) reglement(fmt::format("2026-{:02d}-05", m), 1'000'000, awa);
  }
  core::utils::fixer_aujourdhui("2026-06-19");
  const auto r = nav.get("/balance-agee");
  // The fixture's date is put back right after the one page that needs 19 June, before any check.
  core::utils::fixer_aujourdhui("2026-06-30");
  const std::string m = "</td><td class=\"montant\">";
  EXPECT_THAT(r.corps,
              HasSubstr("<a href=\"" + page_tiers(awa) + "\">Awa</a>" + m + "1 000 000"_fr + m +
                        "1 000 000"_fr + m + "0" + m + "0" + m + "0</td></tr>"));
}

TEST_F(Tiers, ChiffresPlafonnesSignales) {
  const int64_t id = tiers("Géant");
  auto c = con();
  // Two lines beyond what a sum of 64 bits holds, as an old file may carry them.
  c.executer(
      "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle) VALUES (?, 'VE',"
      " '2026-06-01', 'X', 'Ancien')",
      {ex.id});
  const int64_t e = c.dernier_id();
  // Each line fits in a signed 64-bit number, but 2 * 5 000 000 000 000 000 000 exceeds the
  // largest, 9 223 372 036 854 775 807. The pages must then show that largest value with a
  // warning, and not a sum that wrapped round to a negative one.
  for (int i = 0; i < 2; ++i)
    c.executer(
        "INSERT INTO ligne (ecriture_id, compte, tiers_id, debit, credit) VALUES (?, '411', ?,"
        " 5000000000000000000, 0)",
        {e, id});
  c.commit();
  const std::string avertissement = "Certains totaux dépassent la capacité de calcul";
  for (const std::string& chemin :
       {std::string("/tiers"), page_tiers(id), std::string("/balance-agee")}) {
    const auto r = nav.get(chemin);
    EXPECT_EQ(r.statut, 200) << chemin;
    EXPECT_THAT(r.corps, HasSubstr(avertissement)) << chemin;
    EXPECT_THAT(r.corps, HasSubstr("9 223 372 036 854 775 807"_fr)) << chemin;
  }
  // The download says it in its last record, under the capped figures.
  const std::string max = "9223372036854775807";
  // The end of the file is compared in one piece, so the warning has to come after the totals. The
  // lines date from 1 June, 29 days back, so the capped amount stands in both the total and the
  // first band. The last record leaves its first field empty and puts the warning in the second.
  EXPECT_TRUE(nav.get("/balance-agee.csv")
                  .corps.ends_with("\r\nClients;Géant;" + max + ";" + max + ";0;0;0\r\n" +
                                   "Clients;Total clients;" + max + ";" + max + ";0;0;0\r\n" +
                                   "Fournisseurs;Total fournisseurs;0;0;0;0;0\r\n;" +
                                   web::champ_csv(web::AVERTISSEMENT_PLAFOND_CSV) + "\r\n"));
  const int64_t autre = tiers("Petit");
  facture("2026-06-01", 10, autre);
  // Once the two huge lines are gone the warning must go as well: it depends on the figures of the
  // page being shown and is not remembered from an earlier one. Petit's invoice keeps something to
  // display.
  c.executer("DELETE FROM ligne WHERE ecriture_id = ?", {e});
  c.commit();
  for (const std::string& chemin :
       {std::string("/tiers"), page_tiers(autre), std::string("/balance-agee")})
    EXPECT_THAT(nav.get(chemin).corps, Not(HasSubstr(avertissement))) << chemin;
  EXPECT_THAT(nav.get("/balance-agee.csv").corps,
              Not(HasSubstr(std::string(web::AVERTISSEMENT_PLAFOND_CSV))));
}

// The aged balance links each third party to its record (not a name two of them share, nor the
// lines without one) and downloads as the same table in CSV and in a workbook, for every role.
TEST_F(Tiers, BalanceAgeeLiensEtTelechargements) {
  const int64_t awa = tiers("=Awa");  // a name a spreadsheet would take for a formula
  // The two customers of the same name share one row, 40 000 + 2 000 = 42 000. The invoice of 1
  // March is 121 days old and goes to the last band, that of 1 June is 29 days old and goes to the
  // first. The row has no link, since it stands for two records.
  const int64_t double1 = tiers("Doublon");
  const int64_t double2 = tiers("Doublon");
  const int64_t sodeci = tiers("Sodeci", "fournisseur");
  facture("2026-06-20", 100'000, awa);
  facture("2026-03-01", 40'000, double1);
  facture("2026-06-01", 2'000, double2);
  facture("2026-06-25", 7'000, std::nullopt);
  // 15 May is 46 days before the reference, so the whole debt falls between 31 and 60 days.
  poster("2026-05-15", "401", 0, 70'000, sodeci, "601");

  auto r = nav.get("/balance-agee");
  ASSERT_EQ(r.statut, 200);
  EXPECT_THAT(r.corps, HasSubstr("<a href=\"" + page_tiers(awa) + "\">=Awa</a>"));
  EXPECT_THAT(r.corps, HasSubstr("<a href=\"" + page_tiers(sodeci) + "\">Sodeci</a>"));
  // The name directly follows the opening of the cell, which shows that no link stands around it.
  EXPECT_THAT(r.corps, HasSubstr("<tr><td>Doublon</td>"));
  EXPECT_THAT(r.corps, HasSubstr("<tr><td>(sans tiers)</td>"));
  EXPECT_THAT(r.corps, Not(HasSubstr("href=\"" + page_tiers(double1) + "\"")));
  EXPECT_THAT(r.corps, Not(HasSubstr("href=\"" + page_tiers(double2) + "\"")));
  // The download links carry the year of the page, so the file matches the table on screen even if
  // the session's year changes later.
  const std::string annee = "?exercice=" + std::to_string(ex.id);
  EXPECT_THAT(r.corps, HasSubstr("href=\"/balance-agee.csv" + annee + "\""));
  EXPECT_THAT(r.corps, HasSubstr("href=\"/balance-agee.xlsx" + annee + "\""));

  nav.creer_compte("lea", "lea-mdp-123", "lecture");
  test::Navigateur lecteur(serveur);
  lecteur.connexion("lea", "lea-mdp-123");
  // The text opens with the UTF-8 byte order mark, by which spreadsheets recognise the encoding.
  // The mark has a literal of its own because a hex escape takes every hex digit after it, and the
  // C of the next word is one. The name "=Awa" gets an apostrophe in front so that it is not read
  // as a formula. The total is 7 000 + 100 000 + 42 000 = 149 000.
  const std::string csv_attendu = std::string("\xEF\xBB\xBF") +
                                  "Catégorie;Tiers;Total;0 à 30 jours;31 à 60 jours;61 à 90 jours;"
                                  "Plus de 90 jours\r\n"
                                  "Clients;(sans tiers);7000;7000;0;0;0\r\n"
                                  "Clients;'=Awa;100000;100000;0;0;0\r\n"
                                  "Clients;Doublon;42000;2000;0;0;40000\r\n"
                                  "Clients;Total clients;149000;109000;0;0;40000\r\n"
                                  "Fournisseurs;Sodeci;-70000;0;-70000;0;0\r\n"
                                  "Fournisseurs;Total fournisseurs;-70000;0;-70000;0;0\r\n";
  // The year named by the link, or the session's when the link names none that exists.
  for (const std::string& requete : {annee, std::string(), std::string("?exercice=abc"),
                                     std::string("?exercice=-1"), std::string("?exercice=999")}) {
    const auto csv = lecteur.get("/balance-agee.csv" + requete);
    ASSERT_EQ(csv.statut, 200) << requete;
    EXPECT_EQ(csv.entetes.find("Content-Type")->second, "text/csv; charset=utf-8");
    EXPECT_THAT(csv.entetes.find("Content-Disposition")->second,
                HasSubstr("filename=\"balance_agee_2026-06-30.csv\""));
    EXPECT_EQ(csv.corps, csv_attendu) << requete;
  }

  const auto x = lecteur.get("/balance-agee.xlsx" + annee);
  ASSERT_EQ(x.statut, 200);
  EXPECT_THAT(x.entetes.find("Content-Disposition")->second,
              HasSubstr("filename=\"balance_agee_2026-06-30.xlsx\""));
  const auto lu = test::lire_classeur(x.corps);
  // Stops here if the workbook could not be read, before the lines below look inside it.
  ASSERT_FALSE(lu.is_null());
  ASSERT_EQ(lu["feuilles"].size(), 1u);
  const auto& f = lu["feuilles"][0];
  EXPECT_EQ(f["nom"], "Balance âgée");
  // With the pane frozen at A2, row 1 and its headings stay in view while the rest scrolls.
  EXPECT_EQ(f["fige"], "A2");
  // Cells are stored under their reference, so the table below can name them in any order and the
  // absence of one can be checked.
  std::map<std::string, nlohmann::json> cellules;
  for (const auto& c : f["cellules"]) cellules[c["ref"].get<std::string>()] = c;
  // The last value tells whether the cell is bold, as the headings and the totals are. The rows
  // are those of the CSV: 1 for the headings, 2 to 5 for the customers with their total, 6 and 7
  // for the suppliers. Unlike in the CSV, "=Awa" has no apostrophe here, since the cell's type
  // already says that it is a text.
  const std::vector<std::tuple<std::string, nlohmann::json, bool>> cas = {
      {"A1", "Catégorie", true}, {"B3", "=Awa", false},         {"C3", 100000, false},
      {"G4", 40000, false},      {"B5", "Total clients", true}, {"C5", 149000, true},
      {"E6", -70000, false},     {"C7", -70000, true},
  };
  for (const auto& [ref, valeur, gras] : cas) {
    ASSERT_TRUE(cellules.count(ref)) << ref;
    EXPECT_EQ(cellules[ref]["valeur"], valeur) << ref;
    EXPECT_EQ(cellules[ref]["gras"], gras) << ref;
  }
  EXPECT_EQ(cellules["B3"]["type"], "str");  // a text, never a formula
  // The table ends at row 7, so nothing may follow the suppliers' total.
  EXPECT_FALSE(cellules.count("A8"));
}

// Does without the fixture because the date has to change between the creation of the file and the
// reading of the page. The file is created in March 2026 and so has the year 2026.
TEST(BalanceAgeePage, ReferenceAuPlusTardFinDExercice) {
  // Today after the end of the year: the reference is the year's last day.
  core::utils::fixer_aujourdhui("2026-03-15");
  test::ServeurTest serveur;
  test::Navigateur nav(serveur);
  nav.administrateur();
  // In February 2027 the year 2026 is over, so the ages must be counted from 31 December and not
  // from this day.
  core::utils::fixer_aujourdhui("2027-02-10");
  auto r = nav.suivre(nav.get("/balance-agee"));
  core::utils::fixer_aujourdhui("");
  EXPECT_THAT(r.corps, HasSubstr("au 31/12/2026"));
  EXPECT_THAT(r.corps, HasSubstr("Aucune créance client ouverte à cette date."));
  EXPECT_THAT(r.corps, HasSubstr("Aucune dette fournisseur ouverte à cette date."));
}

}  // namespace

namespace {

// Adds nothing to Tiers: it reuses the server and the helpers under a suite name of its own.
class TiersBornes : public Tiers {};

// A record's texts are bounded in characters, not bytes; a change above a bound writes nothing.
TEST_F(TiersBornes, ModificationRefuseeSansRienChanger) {
  std::string nom_accentue;
  // In UTF-8 this letter takes two bytes, so the name has 120 characters but 240 bytes. A limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 120; ++i) nom_accentue += "é";
  auto r = nav.suivre(nav.post("/tiers/nouveau", {{"type", "client"}, {"nom", nom_accentue}}));
  EXPECT_EQ(r.flashes, (std::vector<Flash>{{"ok", "Tiers C001 créé."}}));
  const int64_t id = con().valeur("SELECT id FROM tiers WHERE code = 'C001'").get<int64_t>();
  const std::string chemin = "/tiers/" + std::to_string(id);
  const auto avant = tables();
  // The name is valid and the address is one character too long. The request is refused as a
  // whole: the new name returns in the form but is not written to the record.
  r = nav.post(chemin, {{"nom", "Awa"}, {"adresse", std::string(301, 'r')}});
  test::refuse_au_champ(r, "adresse", "L'adresse ne doit pas dépasser 300 caractères.");
  EXPECT_THAT(r.corps, HasSubstr("value=\"Awa\""));
  EXPECT_EQ(tables(), avant);
}

}  // namespace

namespace {

// Extends the fixture with a way to fill a ledger quickly: entries are inserted by SQL in one
// transaction, without going through creer_ecriture as poster does.
class TiersPagine : public Tiers {
 protected:
  // `n` sales of 10 francs to the customer `id` on 1 March, straight into the file; the last
  // one lettered `lettre_derniere` when given.
  void ventes(int64_t id, int n, std::optional<std::string> lettre_derniere = std::nullopt) {
    auto c = con();
    for (int i = 1; i <= n; ++i) {
      c.executer(
          "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle)"
          " VALUES (?, 'VE', '2026-03-01', '', ?)",
          {ex.id, "Vente " + std::to_string(i)});
      const int64_t e = c.dernier_id();
      // The 411 line alone carries the customer, so a sale adds one row to the record and 10 to
      // the balance. The letter is NULL except on the last sale, and there only when one was
      // given.
      c.executer(
          "INSERT INTO ligne (ecriture_id, compte, debit, credit, tiers_id, lettre)"
          " VALUES (?, '411', 10, 0, ?, ?)",
          {e, id,
           i == n && lettre_derniere ? core::db::Valeur(*lettre_derniere) : core::db::Valeur()});
      c.executer("INSERT INTO ligne (ecriture_id, compte, debit, credit) VALUES (?, '701', 0, 10)",
                 {e});
    }
    // The commit comes after the loop, so the sales become visible to the server all together.
    c.commit();
  }
  // Counts the rows by the attribute that marks an entry line, so headings and the carried balance
  // are left out. The condition moves p to the next match, and the increment steps past it;
  // without that the search would find the same row for ever.
  static size_t nb_lignes(const std::string& html) {
    size_t n = 0;
    for (size_t p = 0; (p = html.find("<tr data-ligne", p)) != std::string::npos; ++p) ++n;
    return n;
  }
};

// A customer of 501 lines: its record shows them 500 a page, the second page opening with the
// balance of the first; the letterings listed are those of every page.
TEST_F(TiersPagine, GrandLivreDuTiersParPages) {
  const int64_t id = tiers("Awa");
  // One line more than a page holds, so that the 501st stands alone on the second page. It is also
  // the lettered one, which is why seeing ZZ on the first page shows that the letterings are
  // gathered from the whole ledger.
  ventes(id, 501, "ZZ");
  const std::string chemin = "/tiers/" + std::to_string(id);
  auto r = nav.get(chemin);
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(nb_lignes(r.corps), 500u);
  EXPECT_THAT(r.corps, HasSubstr("Page 1 sur 2"));
  // The balance covers the whole ledger, 501 * 10 = 5 010, and not the 5 000 of the lines on this
  // page. The second page must show the same figure.
  EXPECT_THAT(r.corps, HasSubstr("id=\"solde-tiers\">5 010 F"_fr));
  EXPECT_THAT(r.corps, HasSubstr("<code class=\"lettre\">ZZ</code>"));
  EXPECT_THAT(r.corps, Not(HasSubstr("id=\"report\"")));
  // The ampersand is escaped here because the address is looked for inside the HTML; the request
  // made below uses the bare character.
  const std::string suivante = chemin + "?exercice=" + std::to_string(ex.id) + "&amp;page=2";
  EXPECT_THAT(r.corps, HasSubstr("href=\"" + suivante + "\""));

  r = nav.get(chemin + "?exercice=" + std::to_string(ex.id) + "&page=2");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(nb_lignes(r.corps), 1u);
  // The carried balance is the sum of the first page, 500 * 10 = 5 000, and the single line left
  // brings it to 5 010. The first page has nothing to carry and so has no such row.
  EXPECT_THAT(r.corps, HasSubstr("id=\"report\">5 000<"_fr));
  EXPECT_THAT(r.corps, HasSubstr("id=\"solde-tiers\">5 010 F"_fr));
}

// A year in the address that is no year of the file, or no number, gives the session's year.
TEST_F(TiersPagine, ExerciceIllisibleDuLien) {
  const int64_t id = tiers("Awa");
  ventes(id, 3);
  // An unknown number, a text and a negative number are handled alike. Finding the three sales and
  // their 30 F shows that the page fell back on the year they were posted in, and not on an empty
  // ledger.
  for (const std::string q : {"?exercice=999999", "?exercice=abc", "?exercice=-1"}) {
    auto r = nav.get("/tiers/" + std::to_string(id) + q);
    ASSERT_EQ(r.statut, 200) << q;
    EXPECT_EQ(nb_lignes(r.corps), 3u) << q;
    EXPECT_THAT(r.corps, HasSubstr("id=\"solde-tiers\">30 F"_fr)) << q;
  }
}

}  // namespace
