/*
 * Each object owns one anonymous mmap block from constructor to destructor. A move hands the block
 * over and leaves the source with a null base and zero length, so no block is unmapped twice.
 */
#include "IdentityMemory.h"

#include <sys/mman.h>

#include <stdexcept>
#include <utility>

namespace image {

// mmap refuses a length of zero, so a size of 0 is taken as 1 and becomes one page of 0x1000
// bytes.
IdentityMemory::IdentityMemory(size_t Size) : Length(PageRoundUp(Size == 0 ? 1 : Size)) {
  Base = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (Base == MAP_FAILED) {
    Base = nullptr;
    throw std::runtime_error("no identity-mapped memory below 2 GiB for the emulated CPU");
  }
}

IdentityMemory::~IdentityMemory() {
  if (Base) munmap(Base, Length);
}

IdentityMemory::IdentityMemory(IdentityMemory &&Other) noexcept
    : Base(std::exchange(Other.Base, nullptr)), Length(std::exchange(Other.Length, 0)) {}

IdentityMemory &IdentityMemory::operator=(IdentityMemory &&Other) noexcept {
  if (this != &Other) {
    if (Base) munmap(Base, Length);
    Base = std::exchange(Other.Base, nullptr);
    Length = std::exchange(Other.Length, 0);
  }
  return *this;
}

}  // namespace image
