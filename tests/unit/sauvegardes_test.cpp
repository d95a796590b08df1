// Backups: names, rotation, verified copies while others write, failures (missing folder, full
// disk), the schedule, the dashboard's warning, the restore.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <cstdio>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "aujourdhui_fixe.hpp"
#include "core/db.hpp"
#include "core/erreurs.hpp"
#include "dossier_temp.hpp"
#include "livres.hpp"
#include "services/rirudu.hpp"
#include "services/sauvegardes.hpp"

namespace fs = std::filesystem;
namespace s = services::sauvegardes;
namespace u = core::utils;
namespace rirudu = services::rirudu;
using test::L;

namespace {

// Today's date and the time of day fixed for the test.
struct Horloge {
  explicit Horloge(const std::string& jour, const std::string& heure) { regler(jour, heure); }
  ~Horloge() {
    u::fixer_aujourdhui("");
    u::fixer_heure("");
  }
  void regler(const std::string& jour, const std::string& heure) {
    u::fixer_aujourdhui(jour);
    u::fixer_heure(heure);
  }
};

u::Instant instant(const std::string& jour, const std::string& heure) {
  const int m = *u::lire_heure(heure);
  return {*u::lire_date(jour), m / 60, m % 60, 0};
}

// The decompressed bytes of a copy.
std::string decompresser(const fs::path& copie) {
  gzFile gz = gzopen(copie.c_str(), "rb");
  std::string octets;
  char tampon[65536];
  for (int n; (n = gzread(gz, tampon, sizeof tampon)) > 0;) octets.append(tampon, n);
  gzclose(gz);
  return octets;
}

// A copy opened as a database in a file of its own.
struct Base {
  explicit Base(const fs::path& copie, const fs::path& dir) : chemin(dir / "lue.sqlite") {
    std::ofstream(chemin, std::ios::binary) << decompresser(copie);
    con = core::db::Connexion::ouvrir(chemin.string(), 5000);
  }
  ~Base() {
    con.fermer();
    for (const char* x : {"", "-wal", "-shm"}) fs::remove(chemin.string() + x);
  }
  fs::path chemin;
  core::db::Connexion con;
};

std::set<std::string> fichiers_de(const fs::path& dir) {
  std::set<std::string> noms;
  for (const auto& e : fs::directory_iterator(dir)) noms.insert(e.path().filename().string());
  return noms;
}

struct Dossier {
  Horloge horloge{"2026-03-15", "09:00"};
  test::DossierTemp dossier;
  core::db::Connexion con = dossier.con();
  core::db::Connexion users = core::db::get_users_db();
  rirudu::Exercice ex = test::exercice(con, "2026-01-01", "2026-12-31");
  fs::path copies() { return s::dossier_des_copies(s::lire_reglage(users)); }
  int64_t ecriture(int64_t montant) {
    const int64_t id = rirudu::creer_ecriture(con, ex, "OD", "2026-03-01", "", "op",
                                              {L("521", montant, 0), L("571", 0, montant)});
    rirudu::valider_ecriture(con, id);
    con.commit();
    return id;
  }
};

}  // namespace

TEST(Sauvegardes, NomsDesCopies) {
  EXPECT_EQ(s::nom_de_copie("acme.db", instant("2026-03-05", "07:04")), "acme-20260305-0704.db.gz");
  EXPECT_EQ(s::nom_de_copie("acme.db", instant("2026-03-05", "07:04"), 2),
            "acme-20260305-0704-2.db.gz");
  struct Cas {
    std::string nom;
    std::string fichier;  // empty: not a copy
    std::string instant;
  };
  const std::vector<Cas> cas = {
      {"acme-20260305-0704.db.gz", "acme.db", "2026-03-05 07:04"},
      {"qaro-rirudu-20261231-2359-3.db.gz", "qaro-rirudu.db", "2026-12-31 23:59"},
      {"utilisateurs-20260101-0000.db.gz", "utilisateurs.db", "2026-01-01 00:00"},
      {"acme-20260230-0704.db.gz", "", ""},  // no such day
      {"acme-20260305-2404.db.gz", "", ""},  // no such hour
      {"acme-20260305-0704.db", "", ""},     // not compressed
      {"-20260305-0704.db.gz", "", ""},      // no file name
      {"../acme-20260305-0704.db.gz", "", ""},
      {".acme-20260305-0704.db.gz.partiel", "", ""},
  };
  for (const auto& c : cas) {
    const auto lu = s::lire_nom_de_copie(c.nom);
    EXPECT_EQ(lu.has_value(), !c.fichier.empty()) << c.nom;
    if (!lu || c.fichier.empty()) continue;
    EXPECT_EQ(lu->fichier, c.fichier) << c.nom;
    EXPECT_EQ(lu->instant, c.instant) << c.nom;
  }
}

// A copy every day at 12:30 for a year, the rotation applied after each one as a backup does.
TEST(Sauvegardes, RotationSurUneAnnee) {
  std::vector<s::Copie> copies;
  for (u::Date d{2026, 1, 1}; d <= u::Date{2026, 12, 31}; d = u::ajouter_jours(d, 1)) {
    copies.push_back(*s::lire_nom_de_copie(s::nom_de_copie("acme.db", {d, 12, 30, 0})));
    const auto retirees = s::copies_a_retirer(copies, d);
    std::erase_if(copies, [&](const s::Copie& c) {
      return std::find(retirees.begin(), retirees.end(), c.nom) != retirees.end();
    });
  }
  // Two more on the last day: every copy of today stays.
  copies.push_back(*s::lire_nom_de_copie(s::nom_de_copie("acme.db", {{2026, 12, 31}, 15, 0, 0})));
  copies.push_back(
      *s::lire_nom_de_copie(s::nom_de_copie("acme.db", {{2026, 12, 31}, 15, 0, 0}, 2)));
  std::erase_if(copies, [&, r = s::copies_a_retirer(copies, {2026, 12, 31})](const s::Copie& c) {
    return std::find(r.begin(), r.end(), c.nom) != r.end();
  });

  std::set<std::string> jours;
  for (const auto& c : copies) jours.insert(c.instant);
  const std::set<std::string> attendus = {
      // the last day of each month before December
      "2026-01-31 12:30", "2026-02-28 12:30", "2026-03-31 12:30", "2026-04-30 12:30",
      "2026-05-31 12:30", "2026-06-30 12:30", "2026-07-31 12:30", "2026-08-31 12:30",
      "2026-09-30 12:30", "2026-10-31 12:30", "2026-11-30 12:30",
      // the Sundays of the weeks before the last two
      "2026-12-13 12:30", "2026-12-20 12:30",
      // the last seven days, today's three copies
      "2026-12-25 12:30", "2026-12-26 12:30", "2026-12-27 12:30", "2026-12-28 12:30",
      "2026-12-29 12:30", "2026-12-30 12:30", "2026-12-31 12:30", "2026-12-31 15:00"};
  EXPECT_EQ(jours, attendus);
  EXPECT_EQ(copies.size(), attendus.size() + 1);  // 15:00 twice
}

TEST(Sauvegardes, CopieVerifieeDUnDossier) {
  Dossier d;
  const int64_t id = d.ecriture(5000);
  const s::Copie c = s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
  EXPECT_EQ(c.nom, "qaro_rirudu-20260315-0900.db.gz");
  EXPECT_TRUE(c.verifiee);
  EXPECT_GT(c.taille, 0);
  {
    Base b(d.copies() / c.nom, d.dossier.dir);
    EXPECT_EQ(b.con.valeur("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(b.con.valeur("SELECT count(*) FROM empreinte WHERE ecriture_id = ?", {id}), 1);
  }
  // A second one in the same minute gets a name of its own.
  EXPECT_EQ(s::sauvegarder_fichier(d.users, "qaro_rirudu.db").nom,
            "qaro_rirudu-20260315-0900-2.db.gz");
  const auto liste = s::lister_copies(d.users);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_TRUE(liste[0].verifiee && liste[1].verifiee);
  // Nothing left beside: no scratch file in the data directory, no partial copy.
  for (const auto& nom : fichiers_de(d.dossier.dir))
    EXPECT_FALSE(nom.starts_with(".veraza")) << nom;
  EXPECT_EQ(fichiers_de(d.copies()), (std::set<std::string>{"qaro_rirudu-20260315-0900.db.gz",
                                                            "qaro_rirudu-20260315-0900-2.db.gz"}));
}

// Copies taken while another connection posts entries one after the other: each copy is whole,
// every entry it holds has its two lines and its fingerprint.
TEST(Sauvegardes, CopiesPendantQuUnAutreEcrit) {
  Dossier d;
  std::atomic<bool> fin{false};
  std::thread ecrivain([&] {
    auto con = core::db::get_db();
    for (int i = 0; !fin && i < 2000; ++i) {
      const int64_t id = rirudu::creer_ecriture(con, d.ex, "OD", "2026-03-02", "", "op",
                                                {L("521", 10 + i, 0), L("571", 0, 10 + i)});
      rirudu::valider_ecriture(con, id);
      con.commit();
    }
  });
  for (int k = 0; k < 4; ++k) {
    d.horloge.regler("2026-03-15", "09:0" + std::to_string(k));
    const s::Copie c = s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
    Base b(d.copies() / c.nom, d.dossier.dir);
    EXPECT_EQ(b.con.valeur("PRAGMA integrity_check"), "ok");
    const int64_t ecritures = b.con.valeur("SELECT count(*) FROM ecriture").get<int64_t>();
    EXPECT_EQ(b.con.valeur("SELECT count(*) FROM ligne"), 2 * ecritures);
    EXPECT_EQ(b.con.valeur("SELECT count(*) FROM empreinte"),
              b.con.valeur("SELECT count(*) FROM ecriture WHERE statut = 'valide'"));
  }
  fin = true;
  ecrivain.join();
}

TEST(Sauvegardes, DossierDisparu) {
  Dossier d;
  const fs::path cle = d.dossier.dir / "cle-usb";
  fs::create_directory(cle);
  EXPECT_THROW(s::enregistrer_reglage(d.users, "relatif/x", "12:30"), core::ErreurValidation);
  EXPECT_THROW(s::enregistrer_reglage(d.users, cle.string(), "25:00"), core::ErreurValidation);
  s::enregistrer_reglage(d.users, cle.string(), "12:30");
  EXPECT_EQ(s::sauvegarder_tout(d.users), "");
  EXPECT_EQ(fichiers_de(cle), (std::set<std::string>{"qaro_rirudu-20260315-0900.db.gz",
                                                     "utilisateurs-20260315-0900.db.gz"}));
  EXPECT_EQ(s::avertissement(d.users, u::maintenant()), std::nullopt);

  fs::remove_all(cle);  // the key is taken away
  d.horloge.regler("2026-03-18", "12:30");
  EXPECT_EQ(s::sauvegarder_tout(d.users), "dossier de sauvegarde introuvable");
  EXPECT_FALSE(fs::exists(cle));  // never made again where the key was mounted
  const auto e = s::lire_etat(d.users);
  EXPECT_EQ(e.derniere_reussite, "2026-03-15 09:00:00");
  EXPECT_EQ(e.dernier_echec, "2026-03-18 12:30:00");
  EXPECT_EQ(s::avertissement(d.users, u::maintenant()),
            "Dernière sauvegarde réussie il y a 3 jours : dossier de sauvegarde introuvable.");
}

// The copy is written on a file system too small for it: the failure is recorded with its
// reason, no partial copy stays, the earlier copy is untouched. The small file system is a
// tmpfs mounted in a namespace of a child process; where the system allows none, the folder
// refuses the write instead.
TEST(Sauvegardes, DisquePlein) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto verifier = [](bool ok, const char* quoi) {
      if (!ok) {
        fprintf(stderr, "échec : %s\n", quoi);
        _exit(1);
      }
    };
    // Alone in the process yet: a user namespace can still be entered.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const bool espace = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
    if (espace) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    Dossier d;
    for (int i = 0; i < 50; ++i) d.ecriture(1000 + i);
    const fs::path petit = d.dossier.dir / "petit";
    fs::create_directory(petit);
    s::enregistrer_reglage(d.users, petit.string(), "12:30");
    const s::Copie avant = s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
    const auto taille = fs::file_size(petit / avant.nom);
    const fs::path garde = d.dossier.dir / "garde.gz";
    fs::copy_file(petit / avant.nom, garde);
    fs::remove(petit / avant.nom);

    // Room for the earlier copy and one page more.
    const std::string options = "size=" + std::to_string((taille / 4096 + 2) * 4096);
    const bool monte = espace && mount("tmpfs", petit.c_str(), "tmpfs", 0, options.c_str()) == 0;
    fs::copy_file(garde, petit / avant.nom);
    if (!monte) fs::permissions(petit, fs::perms::owner_read | fs::perms::owner_exec);

    d.horloge.regler("2026-03-15", "10:00");
    std::string motif;
    try {
      s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
    } catch (const s::ErreurSauvegarde& e) {
      motif = e.what();
    }
    verifier(motif == (monte ? "disque plein" : "écriture refusée dans le dossier de sauvegarde"),
             motif.c_str());
    verifier(s::lire_etat(d.users).motif == motif, "motif enregistré");
    verifier(s::lire_etat(d.users).dernier_echec == "2026-03-15 10:00:00", "date de l'échec");
    verifier(fichiers_de(petit) == std::set<std::string>{avant.nom}, "copie partielle laissée");
    verifier(fs::file_size(petit / avant.nom) == taille, "copie précédente changée");
    for (const auto& nom : fichiers_de(d.dossier.dir))
      verifier(!nom.starts_with(".veraza"), "brouillon laissé");
    if (monte) umount(petit.c_str());
    fs::permissions(petit, fs::perms::owner_all);
    fprintf(stderr, "%s\n", monte ? "petit système de fichiers plein" : "écriture refusée");
    _exit(0);
  }
  int statut = 0;
  ASSERT_EQ(waitpid(pid, &statut, 0), pid);
  ASSERT_TRUE(WIFEXITED(statut));
  EXPECT_EQ(WEXITSTATUS(statut), 0);
}

TEST(Sauvegardes, Echeance) {
  struct Cas {
    std::string quand;  // "AAAA-MM-JJ HH:MM"
    s::Etat etat;
    bool due;
  };
  const std::vector<Cas> cas = {
      {"2026-03-15 12:29", {"2026-03-14 12:30:05", "", "", "2026-03-14 12:30:05"}, false},
      {"2026-03-15 12:30", {"2026-03-14 12:30:05", "", "", "2026-03-14 12:30:05"}, true},
      {"2026-03-15 12:31", {"2026-03-15 12:30:02", "", "", "2026-03-15 12:30:02"}, false},
      // the first start of the day after a missed one
      {"2026-03-15 08:00", {"2026-03-13 12:30:00", "", "", "2026-03-13 12:30:00"}, true},
      {"2026-03-15 08:00", {}, true},
      // a failure is tried again an hour later, not at every minute
      {"2026-03-15 13:00",
       {"2026-03-14 12:30:00", "2026-03-15 12:30:00", "x", "2026-03-15 12:30:00"},
       false},
      {"2026-03-15 13:30",
       {"2026-03-14 12:30:00", "2026-03-15 12:30:00", "x", "2026-03-15 12:30:00"},
       true},
      // a manual backup after the time counts for the day
      {"2026-03-15 18:00", {"2026-03-15 12:45:00", "", "", "2026-03-15 12:45:00"}, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(
        s::sauvegarde_due(instant(c.quand.substr(0, 10), c.quand.substr(11)), "12:30", c.etat),
        c.due)
        << c.quand << " après " << c.etat.derniere_reussite;
  }
}

TEST(Sauvegardes, PassageDuPlanificateurEtAvertissement) {
  Dossier d;
  d.horloge.regler("2026-03-15", "12:00");
  EXPECT_EQ(s::avertissement(d.users, u::maintenant()),
            "Aucune sauvegarde réussie : la sauvegarde quotidienne n'a pas été faite.");
  EXPECT_TRUE(s::passage(d.users, u::maintenant()));   // never backed up: due at the first start
  EXPECT_FALSE(s::passage(d.users, u::maintenant()));  // once
  d.horloge.regler("2026-03-15", "12:30");
  EXPECT_TRUE(s::passage(d.users, u::maintenant()));
  EXPECT_FALSE(s::passage(d.users, instant("2026-03-15", "12:31")));
  EXPECT_EQ(s::avertissement(d.users, instant("2026-03-16", "13:00")), std::nullopt);
  EXPECT_EQ(s::avertissement(d.users, instant("2026-03-16", "13:31")),
            "Dernière sauvegarde réussie il y a 1 jour : la sauvegarde quotidienne n'a pas été "
            "faite.");
}

TEST(Sauvegardes, RestaurationRefuseeQuandLaCopieEstEndommagee) {
  Dossier d;
  d.ecriture(1000);
  const s::Copie c = s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
  const fs::path chemin = d.copies() / c.nom;
  d.ecriture(2000);
  struct Cas {
    std::string quoi;
    std::function<void()> abimer;
  };
  const std::string octets = [&] {
    std::ifstream f(chemin, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  const std::vector<Cas> cas = {
      {"tronquée", [&] { fs::resize_file(chemin, octets.size() / 2); }},
      {"octet changé",
       [&] {
         std::string x = octets;
         x[x.size() / 2] ^= 0x5a;
         std::ofstream(chemin, std::ios::binary) << x;
       }},
      {"pas une base",
       [&] {
         gzFile gz = gzopen(chemin.c_str(), "wb");
         gzputs(gz, "ceci n'est pas une base SQLite");
         gzclose(gz);
       }},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.quoi);
    k.abimer();
    const std::string message =
        test::refus([&] { s::restaurer(d.users, "qaro_rirudu.db", c.nom); });
    EXPECT_TRUE(message.starts_with("La copie du 15/03/2026 à 09:00 ne passe pas la vérification"))
        << message;
    EXPECT_EQ(d.con.valeur("SELECT count(*) FROM ecriture"), 2);  // unchanged
    std::ofstream(chemin, std::ios::binary) << octets;
  }
  EXPECT_EQ(
      test::refus([&] { s::restaurer(d.users, "qaro_rirudu.db", "autre-20260315-0900.db.gz"); }),
      "Copie introuvable.");
  EXPECT_EQ(test::refus([&] { s::restaurer(d.users, "../x.db", c.nom); }), "Copie introuvable.");
}

TEST(Sauvegardes, RestaurationRendLesLivresEtLeurChaine) {
  Dossier d;
  d.ecriture(1000);
  const s::Copie c = s::sauvegarder_fichier(d.users, "qaro_rirudu.db");
  const std::string empreinte = rirudu::verifier_chaine(d.con).derniere_empreinte;
  d.horloge.regler("2026-03-16", "10:00");
  d.ecriture(2000);
  d.ecriture(3000);
  auto lecteur = core::db::get_db();  // a connection of the reserve, open meanwhile
  EXPECT_EQ(lecteur.valeur("SELECT count(*) FROM ecriture"), 3);

  s::restaurer(d.users, "qaro_rirudu.db", c.nom);
  EXPECT_EQ(lecteur.valeur("SELECT count(*) FROM ecriture"), 1);
  EXPECT_EQ(d.con.valeur("SELECT count(*) FROM ecriture"), 1);
  const auto v = rirudu::verifier_chaine(d.con);
  EXPECT_TRUE(v.intacte) << v.ecart;
  EXPECT_EQ(v.nb, 1);
  EXPECT_EQ(v.derniere_empreinte, empreinte);
  EXPECT_EQ(d.con.valeur("SELECT detail FROM audit WHERE action = 'restauration'"),
            "copie " + c.nom + " restaurée (copie préalable : qaro_rirudu-20260316-1000.db.gz)");
  // The books as they were just before are kept in the copy made first.
  {
    Base avant(d.copies() / "qaro_rirudu-20260316-1000.db.gz", d.dossier.dir);
    EXPECT_EQ(avant.con.valeur("SELECT count(*) FROM ecriture"), 3);
  }
  const auto r = s::derniere_restauration("qaro_rirudu.db");
  EXPECT_EQ(r.numero, 1u);
  EXPECT_EQ(r.message,
            "Le dossier a été restauré à sa sauvegarde du 15/03/2026 à 09:00 : vous repartez du "
            "tableau de bord.");
  // The books go on from there.
  d.ecriture(4000);
  EXPECT_TRUE(rirudu::verifier_chaine(d.con).intacte);
}

TEST(Sauvegardes, RestesRetiresAuDemarrage) {
  test::DossierTemp dossier;
  std::ofstream(dossier.dir / ".veraza-copie-Ab12Cd") << "copie laissée par un arrêt brutal";
  std::ofstream(dossier.dir / "notes.txt") << "à garder";
  s::nettoyer_restes();
  EXPECT_FALSE(fs::exists(dossier.dir / ".veraza-copie-Ab12Cd"));
  EXPECT_TRUE(fs::exists(dossier.dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dossier.dir / "qaro_rirudu.db"));
}
