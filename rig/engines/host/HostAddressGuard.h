// The host engine's view of the platform's address space: the driver runs as
// native code, so an address outside the arena reaches whatever the host
// process has there. Reserving the free parts of the low 4 GiB (outside the
// arena) without access makes a driver access there fault, as it does on the
// image engine, where only the arena is mapped. What the process had mapped
// there already (a sanitizer's shadow of low memory) stays reachable.
//
// The reservation lasts while a guard lives (each host engine holds one) and
// is given back when the last guard ends, so that the process can map low
// memory again afterwards (the emulated CPU's identity memory needs it).
#pragma once

#include <cstdint>

namespace host {

class LowAddressGuard {
 public:
  LowAddressGuard();  // the first guard of the process reserves
  ~LowAddressGuard();  // the last one gives the reservation back
  LowAddressGuard(const LowAddressGuard &) = delete;
  LowAddressGuard &operator=(const LowAddressGuard &) = delete;

  // The bytes the guards hold reserved.
  uint64_t Reserved() const;
};

}  // namespace host
