// The error kinds of the system.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace core {

// A refused operation: carries the French message shown to the user.
// Services throw it; handlers flash its message with category "err" and redirect.
class ErreurValidation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A refused value that belongs to one field of a form: `champ` is the field's name in the form
// ("" when the refusal concerns the form as a whole), so that the page shows the message next
// to that field. Services throw it where they know the field; handlers that catch
// ErreurValidation catch it too.
class ErreurDeChamp : public ErreurValidation {
 public:
  ErreurDeChamp(std::string champ, const std::string& message)
      : ErreurValidation(message), champ_(std::move(champ)) {}
  const std::string& champ() const { return champ_; }

 private:
  std::string champ_;
};

// A sibling product's database is missing or unreadable.
class SourceAbsente : public ErreurValidation {
 public:
  using ErreurValidation::ErreurValidation;
};

}  // namespace core
