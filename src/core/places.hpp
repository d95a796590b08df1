#pragma once
// Waiting for a place or for one another, on a mutex and a condition variable. The standard
// semaphores and latches wait through atomics; without futexes (the MinGW build for Windows)
// libstdc++ 12 falls back on a waiting scheme that can miss a wake-up and leave a thread asleep
// for good.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace core {

// A counted number of places: take() waits until one is free.
class Places {
 public:
  explicit Places(std::ptrdiff_t nombre) : libres_(nombre) {}
  Places(const Places&) = delete;
  Places& operator=(const Places&) = delete;

  void prendre() {
    std::unique_lock verrou(m_);
    cv_.wait(verrou, [this] { return libres_ > 0; });
    --libres_;
  }
  void rendre() {
    {
      std::lock_guard verrou(m_);
      ++libres_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::ptrdiff_t libres_;
};

// Threads waiting for one another: arriver_et_attendre() returns once `nombre` have arrived.
class RendezVous {
 public:
  explicit RendezVous(std::ptrdiff_t nombre) : attendus_(nombre) {}
  RendezVous(const RendezVous&) = delete;
  RendezVous& operator=(const RendezVous&) = delete;

  void arriver_et_attendre() {
    std::unique_lock verrou(m_);
    if (--attendus_ <= 0) {
      verrou.unlock();
      cv_.notify_all();
      return;
    }
    cv_.wait(verrou, [this] { return attendus_ <= 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::ptrdiff_t attendus_;
};

}  // namespace core
