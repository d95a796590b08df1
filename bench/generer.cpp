// Writes the company file the benchmarks read: one fiscal year of a trading company with its
// customers and suppliers, sales and purchase invoices with VAT, bank receipts and payments
// settling them, and some miscellaneous entries.
//
//   bench_generer FICHIER.db [--ecritures N]      (N = 100000 by default)
//
// The file must not exist. It is created by init_db as the default company file of its
// directory, then filled with the INSERT statements of the posting engine, in transactions of
// a few thousand entries: generation is not what the benchmarks measure. Every day of the year
// gets its share of the N entries, settlements due that day first; pieces are numbered per
// journal and month as the engine numbers them, and each entry has its audit line. Entries of
// the first ten months are validated, the last two stay drafts. A fixed seed gives the same
// file for the same N and the same fiscal year.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/utils.hpp"
#include "services/rirudu.hpp"

namespace {

namespace db = core::db;
namespace utils = core::utils;

constexpr int64_t ECRITURES_DEFAUT = 100000;
constexpr int NB_CLIENTS = 200;
constexpr int NB_FOURNISSEURS = 100;
constexpr int ECRITURES_PAR_TRANSACTION = 5000;
constexpr uint64_t GRAINE = 0x5EED2026;

// splitmix64: the same sequence on every platform, unlike the standard distributions.
class Hasard {
 public:
  explicit Hasard(uint64_t graine) : etat_(graine) {}
  uint64_t suivant() {
    uint64_t z = (etat_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  int64_t entier(int64_t n) { return static_cast<int64_t>(suivant() % static_cast<uint64_t>(n)); }
  // Uniform in [0, 1).
  double reel() { return static_cast<double>(suivant() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return reel() < p; }
  // An amount between `min` and `max` on a logarithmic scale (many small invoices, a few
  // large ones), rounded to 500 F.
  int64_t montant(double min, double max) {
    double v = min * std::pow(max / min, reel());
    return std::max<int64_t>(500, utils::arrondir(v / 500.0) * 500);
  }

 private:
  uint64_t etat_;
};

constexpr std::array NOMS = {"Kouassi",  "Yao",     "Bamba",     "Koné",      "Traoré",
                             "Ouattara", "Diabaté", "Coulibaly", "N'Guessan", "Aka",
                             "Touré",    "Konan",   "Kouamé",    "Dosso",     "Fofana",
                             "Cissé",    "Sangaré", "Diallo",    "Camara",    "Soro"};
constexpr std::array FORMES_CLIENTS = {"Société", "Établissements", "Groupe",    "Entreprise",
                                       "Cabinet", "Boutique",       "Pharmacie", "Quincaillerie",
                                       "Hôtel",   "Restaurant"};
constexpr std::array METIERS_FOURNISSEURS = {"Distribution", "Fournitures", "Transports",
                                             "Imprimerie", "Matériaux"};

struct Tiers {
  int64_t id = 0;
  std::string nom;
};

struct Ligne {
  std::string compte;
  int64_t debit = 0;
  int64_t credit = 0;
  std::string libelle;
  std::optional<int64_t> tiers_id;
};

// An invoice waiting for its settlement by the bank.
struct Reglement {
  bool client = true;
  size_t tiers = 0;  // index in the customers or the suppliers
  int64_t montant = 0;
  std::string piece;
};

// A sale: one to three product lines of one kind, its VAT, the customer's debit.
struct Vente {
  std::string_view compte;
  std::string_view compte_tva;
  std::string_view libelle;
};
constexpr std::array VENTES = {Vente{"701", "4431", "Ventes de marchandises"},
                               Vente{"702", "4431", "Ventes de produits finis"},
                               Vente{"706", "4432", "Prestations de services"}};

// A purchase: its expense account, the VAT account of that kind of expense, bounds in F.
struct Achat {
  std::string_view compte;
  std::string_view compte_tva;
  std::string_view libelle;
  double min;
  double max;
};
constexpr std::array ACHATS = {
    Achat{"601", "4452", "Achats de marchandises", 50000, 4000000},
    Achat{"604", "4452", "Matières et fournitures consommables", 20000, 800000},
    Achat{"6052", "4452", "Électricité", 30000, 600000},
    Achat{"6055", "4454", "Fournitures de bureau", 5000, 200000},
    Achat{"611", "4453", "Transports sur achats", 15000, 500000},
    Achat{"6221", "4454", "Loyer", 300000, 1500000},
    Achat{"624", "4454", "Entretien et maintenance", 20000, 700000},
    Achat{"6281", "4454", "Téléphone", 10000, 250000},
};

constexpr double TAUX_TVA = 18.0;

class Generateur {
 public:
  Generateur(db::Connexion& con, const services::rirudu::Exercice& ex, int64_t total)
      : con_(con), ex_(ex), total_(total) {}

  void tiers() {
    for (int i = 0; i < NB_CLIENTS; ++i) {
      std::string nom = fmt::format("{} {}", FORMES_CLIENTS[i % FORMES_CLIENTS.size()],
                                    NOMS[(i / FORMES_CLIENTS.size()) % NOMS.size()]);
      clients_.push_back(inserer_tiers(fmt::format("C{:03d}", i + 1), "client", nom));
    }
    for (int i = 0; i < NB_FOURNISSEURS; ++i) {
      std::string nom = fmt::format("{} {}", METIERS_FOURNISSEURS[i % METIERS_FOURNISSEURS.size()],
                                    NOMS[(i / METIERS_FOURNISSEURS.size()) % NOMS.size()]);
      fournisseurs_.push_back(inserer_tiers(fmt::format("F{:03d}", i + 1), "fournisseur", nom));
    }
    con_.commit();
  }

  // Every day of the year, from its first to its last, gets its share of the entries.
  void ecritures() {
    const auto debut = *utils::lire_date(ex_.date_debut);
    const auto fin = *utils::lire_date(ex_.date_fin);
    const int64_t jours = utils::jours_depuis_epoque(fin) - utils::jours_depuis_epoque(debut) + 1;
    echeances_.resize(static_cast<size_t>(jours));
    std::deque<Reglement> en_attente;
    for (int64_t j = 0; j < jours; ++j) {
      const std::string date = utils::iso(utils::ajouter_jours(debut, j));
      int64_t quota = total_ * (j + 1) / jours - total_ * j / jours;
      for (auto& r : echeances_[static_cast<size_t>(j)]) en_attente.push_back(std::move(r));
      while (quota > 0 && !en_attente.empty()) {
        reglement(date, en_attente.front());
        en_attente.pop_front();
        --quota;
      }
      for (; quota > 0; --quota) {
        double tirage = h_.reel();
        if (tirage < 0.64) {
          vente(date, j);
        } else if (tirage < 0.95) {
          achat(date, j);
        } else {
          od(date);
        }
      }
    }
    con_.commit();
  }

  // Entries dated before the first day of the year's eleventh month are validated, as the
  // validation action does it.
  void valider() {
    const auto debut = *utils::lire_date(ex_.date_debut);
    utils::Date limite = debut;
    limite.mois += 10;
    if (limite.mois > 12) {
      limite.mois -= 12;
      ++limite.annee;
    }
    limite.jour = 1;
    con_.executer(
        "UPDATE ecriture SET statut = 'valide' WHERE exercice_id = ? AND date < ? "
        "AND statut = 'brouillard'",
        {ex_.id, utils::iso(limite)});
    con_.commit();
  }

  int64_t nb_ecritures() const { return nb_ecritures_; }
  int64_t nb_lignes() const { return nb_lignes_; }

 private:
  Tiers inserer_tiers(const std::string& code, std::string_view type, const std::string& nom) {
    con_.executer(
        "INSERT INTO tiers (code, type, nom, ncc, telephone, email, adresse) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {code, type, nom, fmt::format("CI{:07d}", 1000000 + h_.entier(9000000)),
         fmt::format("+225 07 {:02d} {:02d} {:02d} {:02d}", h_.entier(100), h_.entier(100),
                     h_.entier(100), h_.entier(100)),
         "", "Abidjan"});
    return Tiers{con_.dernier_id(), nom};
  }

  // A customer or a supplier, the first ones more often than the last (a few large accounts).
  size_t choisir(size_t n) {
    double x = h_.reel();
    return std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * x * x));
  }

  std::string piece(std::string_view journal, std::string_view date) {
    std::string mois = fmt::format("{}{}", date.substr(0, 4), date.substr(5, 2));
    int& n = pieces_[fmt::format("{}-{}", journal, mois)];
    return fmt::format("{}-{}-{:03d}", journal, mois, ++n);
  }

  void planifier(int64_t jour, Reglement r) {
    if (jour < static_cast<int64_t>(echeances_.size()))
      echeances_[static_cast<size_t>(jour)].push_back(std::move(r));
  }

  void vente(const std::string& date, int64_t jour) {
    const Vente& v = VENTES[static_cast<size_t>(h_.entier(VENTES.size()))];
    const size_t c = choisir(clients_.size());
    const std::string numero = piece("VE", date);
    const int64_t nb_produits = 1 + h_.entier(3);
    std::vector<Ligne> lignes;
    int64_t ht = 0;
    for (int64_t i = 0; i < nb_produits; ++i) {
      int64_t m = h_.montant(10000, 1500000);
      ht += m;
      lignes.push_back({std::string(v.compte), 0, m, std::string(v.libelle), std::nullopt});
    }
    const int64_t tva = utils::arrondir(static_cast<double>(ht) * TAUX_TVA / 100.0);
    lignes.push_back({std::string(v.compte_tva), 0, tva, "TVA 18%", std::nullopt});
    lignes.insert(lignes.begin(), Ligne{"411", ht + tva, 0, clients_[c].nom, clients_[c].id});
    ecrire("VE", date, numero, fmt::format("Facture {} — {}", numero, clients_[c].nom), lignes);
    if (h_.chance(0.9)) planifier(jour + 15 + h_.entier(60), {true, c, ht + tva, numero});
  }

  void achat(const std::string& date, int64_t jour) {
    const size_t f = choisir(fournisseurs_.size());
    const std::string numero = piece("AC", date);
    const Achat& a = ACHATS[static_cast<size_t>(h_.entier(ACHATS.size()))];
    std::vector<Ligne> lignes;
    int64_t ht = h_.montant(a.min, a.max);
    lignes.push_back({std::string(a.compte), ht, 0, std::string(a.libelle), std::nullopt});
    if (h_.chance(0.3)) {
      int64_t port = h_.montant(5000, 150000);
      ht += port;
      lignes.push_back({"611", port, 0, "Transport", std::nullopt});
    }
    const int64_t tva = utils::arrondir(static_cast<double>(ht) * TAUX_TVA / 100.0);
    lignes.push_back({std::string(a.compte_tva), tva, 0, "TVA 18%", std::nullopt});
    lignes.push_back({"401", 0, ht + tva, fournisseurs_[f].nom, fournisseurs_[f].id});
    ecrire("AC", date, numero,
           fmt::format("Facture fournisseur {} — {}", numero, fournisseurs_[f].nom), lignes);
    if (h_.chance(0.92)) planifier(jour + 20 + h_.entier(40), {false, f, ht + tva, numero});
  }

  // The bank settles one invoice: a receipt on 5211 (or 521), less its fee now and then, or a
  // payment to a supplier.
  void reglement(const std::string& date, const Reglement& r) {
    const std::string banque = h_.chance(0.8) ? "5211" : "521";
    const Tiers& t = r.client ? clients_[r.tiers] : fournisseurs_[r.tiers];
    std::vector<Ligne> lignes;
    std::string libelle;
    if (r.client) {
      libelle = fmt::format("Règlement {} — {}", r.piece, t.nom);
      if (h_.chance(0.1)) {
        int64_t frais = 500 + 500 * h_.entier(10);
        lignes.push_back({banque, r.montant - frais, 0, libelle, std::nullopt});
        lignes.push_back({"631", frais, 0, "Frais bancaires", std::nullopt});
      } else {
        lignes.push_back({banque, r.montant, 0, libelle, std::nullopt});
      }
      lignes.push_back({"411", 0, r.montant, t.nom, t.id});
    } else {
      libelle = fmt::format("Paiement {} — {}", r.piece, t.nom);
      lignes.push_back({"401", r.montant, 0, t.nom, t.id});
      lignes.push_back({banque, 0, r.montant, libelle, std::nullopt});
    }
    ecrire("BQ", date, piece("BQ", date), libelle, lignes);
  }

  // Payroll accrual, a tax, or an invoice not yet received.
  void od(const std::string& date) {
    std::vector<Ligne> lignes;
    std::string libelle;
    switch (h_.entier(3)) {
      case 0: {
        int64_t brut = h_.montant(300000, 3000000);
        int64_t cnps = utils::arrondir(static_cast<double>(brut) * 6.3 / 100.0);
        int64_t its = utils::arrondir(static_cast<double>(brut) * 8.0 / 100.0);
        libelle = "Salaires du personnel";
        lignes = {{"661", brut, 0, libelle, std::nullopt},
                  {"431", 0, cnps, "CNPS part salariale", std::nullopt},
                  {"4471", 0, its, "ITS retenu", std::nullopt},
                  {"422", 0, brut - cnps - its, "Net à payer", std::nullopt}};
        break;
      }
      case 1: {
        int64_t m = h_.montant(20000, 400000);
        libelle = "Contribution des patentes";
        lignes = {{"6411", m, 0, libelle, std::nullopt}, {"442", 0, m, libelle, std::nullopt}};
        break;
      }
      default: {
        int64_t m = h_.montant(10000, 500000);
        libelle = "Facture non parvenue";
        lignes = {{"658", m, 0, libelle, std::nullopt}, {"4081", 0, m, libelle, std::nullopt}};
        break;
      }
    }
    ecrire("OD", date, piece("OD", date), libelle, lignes);
  }

  // The writes of the posting engine, with its audit line; a commit every few thousand entries.
  void ecrire(std::string_view journal, const std::string& date, const std::string& numero,
              const std::string& libelle, const std::vector<Ligne>& lignes) {
    con_.executer(
        "INSERT INTO ecriture (exercice_id, journal_code, date, piece, libelle, reference_fne) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {ex_.id, journal, date, numero, libelle, ""});
    const int64_t id = con_.dernier_id();
    int64_t total = 0;
    for (const auto& l : lignes) {
      con_.executer(
          "INSERT INTO ligne (ecriture_id, compte, tiers_id, libelle, debit, credit) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {id, l.compte, l.tiers_id, l.libelle, l.debit, l.credit});
      total += l.debit;
    }
    db::journaliser(
        con_, "ecriture_creee",
        fmt::format("{} {} « {} » {} F", journal, date, libelle, utils::fmt_montant(total)));
    nb_lignes_ += static_cast<int64_t>(lignes.size());
    if (++nb_ecritures_ % ECRITURES_PAR_TRANSACTION == 0) con_.commit();
  }

  db::Connexion& con_;
  const services::rirudu::Exercice& ex_;
  const int64_t total_;
  Hasard h_{GRAINE};
  std::vector<Tiers> clients_;
  std::vector<Tiers> fournisseurs_;
  std::vector<std::vector<Reglement>> echeances_;  // by day of the year
  std::map<std::string, int> pieces_;              // "{journal}-{AAAAMM}" -> last number
  int64_t nb_ecritures_ = 0;
  int64_t nb_lignes_ = 0;
};

int64_t lire_nombre(const std::string& texte) {
  char* fin = nullptr;
  long long n = std::strtoll(texte.c_str(), &fin, 10);
  if (texte.empty() || *fin || n < 1 || n > 100000000)
    throw std::invalid_argument("nombre d'écritures invalide : " + texte);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::optional<std::filesystem::path> fichier;
    int64_t total = ECRITURES_DEFAUT;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--ecritures" && i + 1 < argc) {
        total = lire_nombre(argv[++i]);
      } else if (!fichier && !a.starts_with("--")) {
        fichier = a;
      } else {
        throw std::invalid_argument("usage : bench_generer FICHIER.db [--ecritures N]");
      }
    }
    if (!fichier || fichier->extension() != ".db")
      throw std::invalid_argument("usage : bench_generer FICHIER.db [--ecritures N]");
    if (std::filesystem::exists(*fichier))
      throw std::invalid_argument("le fichier existe déjà : " + fichier->string());

    const auto depart = std::chrono::steady_clock::now();
    // The file becomes the default company file of its directory for this process only.
    setenv("QARO_RIRUDU_DB", std::filesystem::absolute(*fichier).c_str(), 1);
    db::init_db("Société Banc d'Essai SARL");
    db::Connexion con = db::get_db();
    const int64_t exercice_id = con.valeur("SELECT min(id) FROM exercice").get<int64_t>();
    const auto ex = services::rirudu::lire_exercice(con, exercice_id);

    Generateur g(con, *ex, total);
    g.tiers();
    g.ecritures();
    g.valider();
    con.valeur("PRAGMA wal_checkpoint(TRUNCATE)");
    con.fermer();

    const double secondes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - depart).count();
    std::cout << fmt::format(
        "exercice={}\ndebut={}\nfin={}\necritures={}\nlignes={}\nclients={}\nfournisseurs={}\n"
        "octets={}\nsecondes={:.1f}\n",
        ex->id, ex->date_debut, ex->date_fin, g.nb_ecritures(), g.nb_lignes(), NB_CLIENTS,
        NB_FOURNISSEURS, std::filesystem::file_size(*fichier), secondes);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_generer : " << e.what() << "\n";
    return 1;
  }
}
