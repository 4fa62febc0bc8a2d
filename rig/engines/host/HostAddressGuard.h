// The host engine's view of the platform's address space: the driver runs as
// native code, so an address outside the arena reaches whatever the host
// process has there. Reserving the free parts of the low 4 GiB (outside the
// arena) without access makes a driver access there fault, as it does on the
// image engine, where only the arena is mapped. What the process had mapped
// there already (a sanitizer's shadow of low memory) stays reachable.
#pragma once

#include <cstdint>

namespace host {

// Once per process; later calls do nothing. Returns the bytes reserved.
uint64_t GuardLowAddressSpace();

}  // namespace host
