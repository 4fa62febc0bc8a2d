// A value or the reason there is none: what the PE reader, the link-map
// reader and the emulated CPU hand back instead of throwing on bad input.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace support {

struct Error {
  std::string Message;
};

template <class T>
class Result {
 public:
  Result(T Value) : State(std::move(Value)) {}
  Result(Error E) : State(std::move(E)) {}

  bool Ok() const { return std::holds_alternative<T>(State); }
  explicit operator bool() const { return Ok(); }
  const T &Value() const & { return std::get<T>(State); }
  T &Value() & { return std::get<T>(State); }
  T &&Value() && { return std::get<T>(std::move(State)); }
  const T *operator->() const { return &Value(); }
  T *operator->() { return &Value(); }
  const T &operator*() const & { return Value(); }
  // The reason for a failure; empty on success.
  const std::string &Message() const {
    static const std::string None;
    return Ok() ? None : std::get<Error>(State).Message;
  }

 private:
  std::variant<T, Error> State;
};

}  // namespace support
