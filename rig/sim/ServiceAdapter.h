// Turns a typed platform method into a dispatcher entry: arguments arrive as
// 64-bit register/stack values and are narrowed to the method's parameter
// types as the MS x64 convention allows (upper bits of narrow arguments are
// undefined, so they are dropped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace sim {

class Platform;

template <typename T>
T FromArg(uint64_t Value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(Value));
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(Value));
  } else {
    return static_cast<T>(Value);
  }
}

template <typename R>
uint64_t ToResult(R Value) {
  if constexpr (std::is_pointer_v<R>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Value));
  } else {
    return static_cast<uint64_t>(Value);
  }
}

// Each service class provides the object that serves it.
template <typename C>
C &ServiceObject(Platform &P);

template <auto Method>
struct ServiceAdapter;

template <typename C, typename R, typename... A, R (C::*Method)(A...)>
struct ServiceAdapter<Method> {
  static constexpr unsigned Arity = sizeof...(A);
  static uint64_t Invoke(Platform &P, const uint64_t *Args) {
    return Call(ServiceObject<C>(P), Args, std::index_sequence_for<A...>{});
  }

 private:
  template <std::size_t... I>
  static uint64_t Call(C &Object, const uint64_t *Args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      (Object.*Method)(FromArg<A>(Args[I])...);
      return 0;
    } else {
      return ToResult((Object.*Method)(FromArg<A>(Args[I])...));
    }
  }
};

// The arity of a table member's declared type (a slot of generic type: 4).
template <typename T>
struct SlotArity {
  static constexpr unsigned Value = 4;
};
template <typename R, typename... A>
struct SlotArity<R (*)(A...)> {
  static constexpr unsigned Value = sizeof...(A);
};
template <typename R, typename... A>
struct SlotArity<R(__attribute__((ms_abi)) *)(A...)> {
  static constexpr unsigned Value = sizeof...(A);
};

// Which arguments of a table member's declared type are addresses (bit n for
// argument n), and whether its result is one; a slot of generic type has no
// types, so every argument counts as one.
template <typename T>
struct SlotAddresses {
  static constexpr uint32_t Arguments = ~0u;
  static constexpr bool Result = false;
};
template <typename R, typename... A>
struct SlotAddresses<R(__attribute__((ms_abi)) *)(A...)> {
  static constexpr uint32_t Arguments = [] {
    uint32_t Mask = 0, Bit = 1;
    ((Mask |= std::is_pointer_v<A> ? Bit : 0, Bit <<= 1), ...);
    return Mask;
  }();
  static constexpr bool Result = std::is_pointer_v<R>;
};

}  // namespace sim
