// The places and the rendezvous the server waits on: never more holders than places, every
// waiter woken, on every platform the program is built for.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/places.hpp"

namespace {

// Sixteen threads compete for fewer places. The peak count proves the limit, and the total of 8000
// passes proves that nobody was skipped. A lost wake-up would leave a join waiting.
TEST(Places, JamaisPlusDeDetenteursQueDePlacesEtChacunPasse) {
  for (const int nb_places : {1, 2, 5}) {
    SCOPED_TRACE(nb_places);
    core::Places places(nb_places);
    std::atomic<int> dedans{0}, pic{0}, passes{0};
    std::vector<std::thread> fils;
    for (int t = 0; t < 16; ++t)
      fils.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          places.prendre();
          const int n = ++dedans;
          // Raises the peak to n without a lock. A failed exchange reloads p, and the loop ends
          // once p reaches n.
          for (int p = pic; n > p && !pic.compare_exchange_weak(p, n);) {
          }
          std::this_thread::yield();
          // Must come before the place is returned, or the next holder could be counted alongside
          // this one.
          --dedans;
          ++passes;
          places.rendre();
        }
      });
    for (auto& f : fils) f.join();
    EXPECT_EQ(passes, 16 * 500);
    EXPECT_LE(pic, nb_places);
    EXPECT_GE(pic, 1);
  }
}

TEST(RendezVous, NulNePartAvantLeDernierEtTousRepartent) {
  for (int tour = 0; tour < 200; ++tour) {
    core::RendezVous depart(4);
    std::atomic<int> arrives{0}, partis_trop_tot{0};
    std::vector<std::thread> fils;
    for (int t = 0; t < 4; ++t)
      fils.emplace_back([&] {
        ++arrives;
        depart.arriver_et_attendre();
        // Each thread counts itself before waiting, so any thread released must see all 4
        // arrivals.
        if (arrives < 4) ++partis_trop_tot;
      });
    for (auto& f : fils) f.join();
    ASSERT_EQ(partis_trop_tot, 0) << "tour " << tour;
  }
}

}  // namespace
