// The image engine's shadow memory, on a deliberately faulty image: a read or
// write of freed pool, a pool red zone or header, the guard after the HOB
// list or unmapped memory ends the call with a driver fault that names the
// access, its address and the instruction; accesses inside a buffer go on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engines/image/ImageEngine.h"
#include "engines/image/ImageSymbols.h"
#include "sim/Platform.h"

#ifdef DWDXE_MISBEHAVINGIMAGE_EFI

namespace {

// One booted platform with the faulty image loaded as its driver. The constructor body fills Entry
// only after P exists, and Call looks up symbols in Entry.Image, so it depends on that load having
// run.
struct MisbehavingImage {
  MisbehavingImage() : P({}, image::ImageEngineFactory(Paths())) { Entry = P.LoadImage(sim::ImageKind::Driver); }
  // Static because the constructor calls it while P is still being initialised. Both image kinds
  // name the same file.
  static image::ImagePaths Paths() {
    image::ImagePaths Images;
    Images.Driver = Images.S3SaveLibOnly = DWDXE_MISBEHAVINGIMAGE_EFI;
    return Images;
  }
  // Resolves the routine by its symbol and runs it with one argument. An unknown name throws
  // std::runtime_error, which the DriverFault handler below doesn't catch, so a misspelt routine
  // can't pass for the expected fault.
  uint64_t Call(const char *Routine, uint64_t Argument) {
    auto Found = image::FindImageSymbol(Entry.Image, Routine);
    if (!Found) throw std::runtime_error(Found.Message());
    return P.GetEngine().Call(*Found, {Argument});
  }
  // The newest entry of the pool's block list. The list must not be empty, since back() on an
  // empty one is undefined.
  uint64_t LastBuffer() { return P.GetPool().Blocks().back().Address; }
  sim::Platform P;
  sim::EntryResult Entry;
};

TEST(ImageEngineShadow, AnInBoundsAccessGoesThrough) {
  MisbehavingImage M;
  ASSERT_TRUE(M.Entry.Returned);
  // A driver fault would leave Call as an exception, so getting 0x5A back also shows that no
  // access was stopped.
  EXPECT_EQ(M.Call("WriteAndReadLastByte", sim::Arena::AddressOf(M.P.SystemTable())), 0x5Au);
}

TEST(ImageEngineShadow, AnAccessTheDriverMustNotMakeIsAFaultWithRipAndAddress) {
  struct Case {
    const char *Routine;
    std::function<uint64_t(MisbehavingImage &)> Argument;
    sim::FaultAccess Access;
    // Evaluated in the catch block, after the call, so LastBuffer() sees the blocks as the routine
    // left them; Argument is evaluated before it.
    std::function<uint64_t(MisbehavingImage &)> Address;
    const char *Words;
  };
  auto Table = [](MisbehavingImage &M) { return sim::Arena::AddressOf(M.P.SystemTable()); };
  // Address plus size is the first byte past the HOB list. It serves as both the argument and the
  // expected fault address.
  auto HobGuard = [](MisbehavingImage &M) { return M.P.GetHobList().Address() + M.P.GetHobList().Size(); };
  const Case Cases[] = {
      {"ReadAfterFree", Table, sim::FaultAccess::Read, [](MisbehavingImage &M) { return M.LastBuffer() + 4; },
       "read of freed pool: 1 bytes"},
      {"WritePastTheEnd", Table, sim::FaultAccess::Write, [](MisbehavingImage &M) { return M.LastBuffer() + 16; },
       "write to a pool red zone: 1 bytes"},
      {"ReadBeforeTheStart", Table, sim::FaultAccess::Read, [](MisbehavingImage &M) { return M.LastBuffer() - 1; },
       "read of a pool header: 1 bytes"},
      {"ReadByteAt", HobGuard, sim::FaultAccess::Read, HobGuard, "read of the guard after the HOB list: 1 bytes"},
      {"ReadByteAt", [](MisbehavingImage &) { return 0x100000000ull; }, sim::FaultAccess::Read,
       [](MisbehavingImage &) { return 0x100000000ull; }, "read of unmapped memory: 1 bytes"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Words);
    MisbehavingImage M;
    M.P.Publish();
    try {
      M.Call(C.Routine, C.Argument(M));
      ADD_FAILURE() << "no fault";
    } catch (const sim::DriverFault &F) {
      EXPECT_EQ(F.Access, C.Access);
      EXPECT_EQ(F.Address, C.Address(M));
      EXPECT_NE(F.Detail.find(C.Words), std::string::npos) << F.Detail;
      // The instruction must lie in the image's half-open range, from Base up to but not including
      // Base + Size.
      EXPECT_GE(F.Rip, M.Entry.Image.Base);
      EXPECT_LT(F.Rip, M.Entry.Image.Base + M.Entry.Image.Size);
    }
  }
}

}  // namespace

#endif
