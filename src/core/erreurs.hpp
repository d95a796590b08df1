// The error kinds of the system.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

// A refused operation: carries the French message shown to the user.
// Services throw it; handlers flash its message with category "err" and redirect.
class ErreurValidation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A sibling product's database is missing or unreadable.
class SourceAbsente : public ErreurValidation {
 public:
  using ErreurValidation::ErreurValidation;
};

}  // namespace core
