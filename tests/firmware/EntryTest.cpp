// The entry's start-up sequence as the platform sees it: the processor test,
// the order of the library start-up, the ready-to-boot event and the failure
// of its creation.
#include <gtest/gtest.h>

#include "EngineParam.h"
#include "sim/GuidUtil.h"
#include "sim/Platform.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using sim::Arena;
using sim::AccessKind;

bool DeviceRegisterRead(const sim::Platform &P) {
  for (const sim::MachineAccess &A : const_cast<sim::Platform &>(P).GetMachine().Accesses()) {
    if (A.Kind == AccessKind::MmioWrite && A.Address == 0xF00000B8) return true;
  }
  return false;
}

struct Entry : OnBothEngines {};

TEST_P(Entry, ProcessorTestChoosesThePath) {
  struct Case {
    uint32_t Eax, Ebx;
    bool RegisterPath;
  } Cases[] = {
      {0x00660F00, 0x20000000, true},  {0x00660FFF, 0x2FFFFFFF, true},  {0x0066FF00, 0x20000000, true},
      {0xF0660F00, 0x20000001, true},  {0x00660F00, 0x30000000, false}, {0x00660F00, 0x00000000, false},
      {0x00670F00, 0x20000000, false}, {0x00660E00, 0x20000000, false}, {0x00A20F12, 0x20000000, false},
  };
  for (const Case &C : Cases) {
    sim::PlatformConfig Config;
    Config.Machine.SignatureEax = C.Eax;
    Config.Machine.SignatureEbx = C.Ebx;
    sim::Platform P(Config, Factory());
    sim::EntryResult Entry = P.LoadImage();
    ASSERT_TRUE(Entry.Returned);
    EXPECT_EQ(Entry.Status, status::kSuccess);
    EXPECT_EQ(P.Log().CountOf("AddMemorySpace") > 0, !C.RegisterPath) << std::hex << C.Eax << " " << C.Ebx;
    P.SignalReadyToBoot();
    EXPECT_EQ(DeviceRegisterRead(P), C.RegisterPath) << std::hex << C.Eax << " " << C.Ebx;
  }
}

TEST_P(Entry, StartUpRunsInItsFixedOrderAndEndsWithTheReadyToBootEvent) {
  sim::Platform P({}, Factory());
  sim::EntryResult Entry = P.LoadImage();
  ASSERT_TRUE(Entry.Returned);
  const auto &Calls = P.Log().Calls();
  auto IndexOf = [&](std::string_view Name, size_t From = 0) {
    for (size_t I = From; I < Calls.size(); I++) {
      if (sim::GetServiceInfo(Calls[I].Id).Name == Name) return I;
    }
    return Calls.size();
  };
  size_t FirstPcdRead = IndexOf("Get64");
  size_t HeapInstall = IndexOf("InstallProtocolInterface");
  size_t FirstGcd = IndexOf("AddMemorySpace");
  ASSERT_LT(FirstPcdRead, HeapInstall) << "the S3 save library starts before the heap buffer list";
  ASSERT_LT(HeapInstall, FirstGcd) << "the heap buffer list exists before the window table is filled";
  const sim::CallRecord &Last = Calls.back();
  ASSERT_EQ(Last.Name(), "BootServices.CreateEventEx");
  EXPECT_EQ(Last.Args[0], EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Last.Args[1], TPL_NOTIFY);
  EXPECT_EQ(Last.Args[3], 0u);
  EXPECT_TRUE(sim::GuidEqual(*Arena::At<EFI_GUID>(Last.Args[4]), binding::kEventReadyToBootGuid));
  EXPECT_EQ(Last.Result, status::kSuccess);
}

TEST_P(Entry, FailedEventCreationRunsTheDestructorAndReturnsItsStatus) {
  sim::Platform P({}, Factory());
  // The first CreateEventEx is the S3 save library's CloseTable event, the
  // second the entry's ready-to-boot event.
  P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);
  sim::EntryResult Entry = P.LoadImage();
  ASSERT_TRUE(Entry.Returned);
  EXPECT_EQ(Entry.Status, status::kOutOfResources);
  const auto &Calls = P.Log().Calls();
  size_t Failed = 0;
  for (size_t I = 0; I < Calls.size(); I++) {
    if (Calls[I].Injected) Failed = I;
  }
  std::vector<std::string> After;
  for (size_t I = Failed + 1; I < Calls.size(); I++) After.push_back(Calls[I].Name());
  EXPECT_EQ(After, (std::vector<std::string>{"BootServices.CloseEvent", "BootServices.CloseEvent",
                                              "BootServices.UninstallProtocolInterface"}));
  EXPECT_EQ(P.Log().Calls().back().Result, status::kSuccess);
  EXPECT_TRUE(P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid).empty())
      << "the heap buffer list protocol lived in the image the core unloads";
  EXPECT_TRUE(P.Log().Faults().empty()) << "nothing points into the unloaded image";
}

// An image that joined the S3 save record another image created has no
// event of the library's: when its entry fails, the destructor closes none,
// and the other image's events go on to close the table at ready-to-boot.
TEST_P(Entry, AFailedEntryOfAnImageThatJoinedTheS3RecordClosesNoLibraryEvent) {
  sim::Platform P({}, Factory());
  ASSERT_EQ(P.LoadImage(sim::ImageKind::S3SaveLibOnly).Status, status::kSuccess);
  // The first CreateEventEx was that image's CloseTable event; the driver's
  // first is its ready-to-boot event.
  P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);
  const size_t Before = P.Log().Calls().size();
  sim::EntryResult Entry = P.LoadImage();
  ASSERT_TRUE(Entry.Returned);
  EXPECT_EQ(Entry.Status, status::kOutOfResources);
  std::vector<std::string> Closing;
  for (size_t I = Before; I < P.Log().Calls().size(); I++) {
    const std::string Name = P.Log().Calls()[I].Name();
    if (Name == "BootServices.CloseEvent" || Name == "BootServices.UninstallProtocolInterface") Closing.push_back(Name);
  }
  EXPECT_EQ(Closing, (std::vector<std::string>{"BootServices.UninstallProtocolInterface"}));
  P.SignalReadyToBoot();
  EXPECT_EQ(P.GetSmmCommunication().Receipts().size(), 1u) << "the first image handed the table off";
  EXPECT_TRUE(P.Log().Faults().empty());
}

// The core unloads an image whose entry failed. A later image of the driver
// then builds and installs its own heap buffer list, and the boot goes on.
TEST_P(Entry, ALaterLoadAfterAFailedEntryFindsNothingOfTheUnloadedImage) {
  for (bool ListJoined : {false, true}) {
    sim::Platform P({}, Factory());
    P.GetHobList().AddHeapBuffer({.Handle = 0x77, .Payload = {1, 2, 3}});
    if (ListJoined) {
      auto *Other = Arena::At<HeapBufferListProtocol>(P.GetArena().CarvePlatform(sizeof(HeapBufferListProtocol)));
      *Other = {1, {&Other->BufferList, &Other->BufferList}};
      P.InstallProtocol(binding::kHeapBufferListProtocolGuid, Arena::AddressOf(Other));
    }
    P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);
    ASSERT_EQ(P.LoadImage().Status, status::kOutOfResources);
    sim::EntryResult Second = P.LoadImage();
    ASSERT_TRUE(Second.Returned);
    EXPECT_EQ(Second.Status, status::kSuccess);
    const auto Lists = P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid);
    ASSERT_EQ(Lists.size(), 1u);
    EXPECT_EQ(Lists[0].Interface >= Second.Image.Base && Lists[0].Interface < Second.Image.Base + Second.Image.Size,
              !ListJoined)
        << "the second image's own list, unless another image's list was there to join";
    P.SignalReadyToBoot();
    EXPECT_FALSE(P.Ended());
    EXPECT_TRUE(P.Log().Faults().empty());
  }
}

DWDXE_ON_BOTH_ENGINES(Entry);

}  // namespace
