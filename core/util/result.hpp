#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/util/failure_kind.hpp"

namespace md {

// A failure travels as the plain text that describes it, unchanged, up to the page, with
// the kind the flows decide by beside it.
struct Error {
  std::string message;
  FailureKind kind = FailureKind::Other;
};

// The value of an operation that can fail with a text.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
  [[nodiscard]] T& value() & { return std::get<T>(state_); }
  [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }
  [[nodiscard]] const std::string& error() const { return std::get<Error>(state_).message; }
  // The whole failure, to pass on with its kind.
  [[nodiscard]] const Error& failure() const { return std::get<Error>(state_); }
  [[nodiscard]] FailureKind failure_kind() const { return failure().kind; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const std::string& error() const { return error_.message; }
  // The whole failure, to pass on with its kind.
  [[nodiscard]] const Error& failure() const { return error_; }
  [[nodiscard]] FailureKind failure_kind() const { return error_.kind; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Error fail(std::string message) { return Error{std::move(message)}; }
// A failure of a kind with its fixed text.
inline Error fail(FailureKind kind) { return Error{std::string(failure_text(kind)), kind}; }

}  // namespace md
