// Today's date fixed for the lifetime of the object, then the clock again.
#pragma once

#include <string_view>

#include "core/utils.hpp"

namespace test {

struct AujourdhuiFixe {
  explicit AujourdhuiFixe(std::string_view iso = "2026-03-15") {
    core::utils::fixer_aujourdhui(iso);
  }
  ~AujourdhuiFixe() { core::utils::fixer_aujourdhui(""); }
  AujourdhuiFixe(const AujourdhuiFixe&) = delete;
  AujourdhuiFixe& operator=(const AujourdhuiFixe&) = delete;
};

}  // namespace test
