#pragma once
// A value or a German error message. g++ 12 in C++20 mode has no std::expected,
// and errors must stay values across GLib callbacks, so this small type stands in.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zv {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

inline Result<void> ok() { return Result<void>(); }

template <class T>
Result<std::decay_t<T>> ok(T&& value) {
  return Result<std::decay_t<T>>(std::forward<T>(value));
}

}  // namespace zv
