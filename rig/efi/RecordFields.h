// A record's fields in their order, for code that goes through every field of
// it (the harness's output records and their reader, the SMM receipt):
// RECORD_FIELDS(A, B, C) in a struct gives it EachField(Visitor), which calls
// Visitor(A, B, C). Maybe<T> is a value that may be absent. Freestanding: no
// library.
#pragma once

namespace record {

template <class T>
struct Maybe {
  bool Present = false;
  T Value{};

  static constexpr Maybe Of(T V) { return Maybe{true, V}; }
  constexpr bool operator==(const Maybe &Other) const {
    return Present == Other.Present && (!Present || Value == Other.Value);
  }
  constexpr bool operator==(const T &Other) const { return Present && Value == Other; }
};

}  // namespace record

#define RECORD_FIELDS(...)                                   \
  template <class Visitor>                                   \
  void EachField(Visitor &&Visit) {                          \
    Visit(__VA_ARGS__);                                      \
  }                                                          \
  template <class Visitor>                                   \
  void EachField(Visitor &&Visit) const {                    \
    Visit(__VA_ARGS__);                                      \
  }
