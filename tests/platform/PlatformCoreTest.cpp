// The simulated DXE core's contract: events and TPLs, the protocol database
// and pool memory behave as the real core does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "uefi/Guids.h"
#include "uefi/Protocol/Cpu.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using sim::Arena;
using Platform = HostPlatform;

// Checks the simulated core service by service: events and task priority levels (TPLs), the
// protocol database, the pool, and then the CPU, PCD, SMM communication and machine models. Tests
// drive a Platform through its services or through Dispatch() and compare the returned status, the
// order in which notifies ran and the faults in the platform's log. Arena::At and Arena::AddressOf
// convert between the model's 64-bit addresses and host pointers; many addresses here are mere
// labels that are compared and never read. Event tests share a fixture that records notifies in
// Order, while the others build their own Platform or Machine.
const EFI_GUID kGroup = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kProtocol = {0xaaaaaaaa, 0xbbbb, 0xcccc, {8, 7, 6, 5, 4, 3, 2, 1}};

struct EventsTest : ::testing::Test {
  Platform P;
  // Bound to the events of P, so P has to be declared before it.
  sim::Events &E = P.GetEvents();
  std::vector<std::string> Order;
  // Creates an event whose notify appends Name to Order and checks its TPL. It joins kGroup unless
  // told otherwise, so signalling one such event runs all open members; tests of a single event
  // pass nullptr.
  uint64_t Member(const std::string &Name, EFI_TPL Tpl, const EFI_GUID *Group = &kGroup) {
    return E.CreatePlatformEvent(EVT_NOTIFY_SIGNAL, Tpl,
                                 [this, Name, Tpl](uint64_t) {
                                   Order.push_back(Name);
                                   EXPECT_EQ(E.CurrentTpl(), Tpl) << "a notify runs at its own TPL";
                                 },
                                 Group);
  }
};

TEST_F(EventsTest, GroupRunsHigherTplFirstThenNewestFirst) {
  Member("A", TPL_CALLBACK);
  Member("B", TPL_NOTIFY);
  Member("C", TPL_CALLBACK);
  uint64_t S = Member("S", TPL_CALLBACK);
  EXPECT_EQ(E.SignalEvent(Arena::At<void>(S)), status::kSuccess);
  // Only S was signalled, but the whole group runs: B first for its higher TPL, then the
  // callback-level events from the newest, S, back to the oldest, A.
  EXPECT_EQ(Order, (std::vector<std::string>{"B", "S", "C", "A"}));
}

TEST_F(EventsTest, NotifyAtOrBelowTheCallerWaitsForRestoreTpl) {
  uint64_t Event = Member("X", TPL_CALLBACK, nullptr);
  // Raises to exactly the event's own TPL: a notify needs a level above the current one to run at
  // once, so an equal level is enough to hold it back.
  EFI_TPL Old = E.RaiseTPL(TPL_CALLBACK);
  E.SignalEvent(Arena::At<void>(Event));
  // The event is still pending from the first signal, so this one adds nothing to the queue.
  E.SignalEvent(Arena::At<void>(Event));
  EXPECT_TRUE(Order.empty());
  E.RestoreTPL(Old);
  EXPECT_EQ(Order, std::vector<std::string>{"X"}) << "two signals, one notify";
  EXPECT_EQ(E.CurrentTpl(), Old);
}

TEST_F(EventsTest, ClosedEventNeverRunsAndASecondCloseIsAFault) {
  uint64_t Event = Member("X", TPL_CALLBACK, nullptr);
  // Keeps the notify pending, so that the close below has to take an already queued notify away
  // and not just prevent later ones.
  EFI_TPL Old = E.RaiseTPL(TPL_NOTIFY);
  E.SignalEvent(Arena::At<void>(Event));
  EXPECT_EQ(E.CloseEvent(Arena::At<void>(Event)), status::kSuccess);
  E.RestoreTPL(Old);
  EXPECT_TRUE(Order.empty());
  EXPECT_EQ(E.CloseEvent(Arena::At<void>(Event)), status::kInvalidParameter);
  // Must stop here on a mismatch, as the next line reads the first entry; the count also shows
  // that the first, valid close recorded nothing.
  ASSERT_EQ(P.Log().Faults().size(), 1u);
  EXPECT_EQ(P.Log().Faults()[0].Message, "event closed twice");
}

TEST_F(EventsTest, CreateEventValidatesLikeTheCore) {
  EFI_EVENT Event = nullptr;
  // A made-up address that must never be called; this test only creates events and signals none of
  // them.
  auto Notify = reinterpret_cast<EFI_EVENT_NOTIFY>(0x1000);
  struct Case {
    UINT32 Type;
    EFI_TPL Tpl;
    EFI_EVENT_NOTIFY Fn;
    // A group makes the difference for EVT_SIGNAL_EXIT_BOOT_SERVICES: with one the call is
    // refused, though the same type without a group can be created. Type 0 has no notify, so its
    // null function and TPL 0 are accepted.
    const EFI_GUID *Group;
    EFI_STATUS Expected;
  } Cases[] = {
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, &kGroup, status::kSuccess},
      {EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify, nullptr, status::kSuccess},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Notify, nullptr, status::kInvalidParameter},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, status::kInvalidParameter},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, Notify, nullptr, status::kInvalidParameter},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, Notify, &kGroup, status::kInvalidParameter},
      {0, 0, nullptr, nullptr, status::kSuccess},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(E.CreateEventEx(C.Type, C.Tpl, C.Fn, nullptr, C.Group, &Event), C.Expected) << std::hex << C.Type;
  }
  EXPECT_EQ(E.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, nullptr), status::kInvalidParameter);
}

TEST_F(EventsTest, ANotifyMayCloseItsOwnEventAndLeavesLaterSignals) {
  uint64_t Event = 0;
  Event = E.CreatePlatformEvent(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
      [&](uint64_t Self) {
        Order.push_back("self");
        // Closes the event while its own notify is running, so the dispatcher must not rely on the
        // event still being open afterwards.
        EXPECT_EQ(E.CloseEvent(Arena::At<void>(Self)), status::kSuccess);
      },
      &kGroup);
  uint64_t Other = Member("other", TPL_CALLBACK);
  E.SignalEvent(Arena::At<void>(Other));
  E.SignalEvent(Arena::At<void>(Other));
  // The newer event runs first, giving "other" and then "self"; the second signal finds "self"
  // closed and runs "other" alone.
  EXPECT_EQ(Order, (std::vector<std::string>{"other", "self", "other"}));
  // A closed event can still be found and is only marked, which lets a later use of its handle be
  // recognised.
  EXPECT_TRUE(E.Find(Event)->Closed);
}

TEST_F(EventsTest, EverySignalTypeNotifiesAgainOnceItsNotifyHasRun) {
  for (UINT32 Type : {EVT_NOTIFY_SIGNAL, EVT_TIMER | EVT_NOTIFY_SIGNAL, EVT_SIGNAL_EXIT_BOOT_SERVICES,
                      EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE}) {
    unsigned Runs = 0;
    uint64_t Event = E.CreatePlatformEvent(Type, TPL_CALLBACK, [&](uint64_t) { Runs++; }, nullptr);
    ASSERT_NE(Event, 0u) << std::hex << Type;
    E.SignalEvent(Arena::At<void>(Event));
    E.SignalEvent(Arena::At<void>(Event));
    // The TPL is not raised here, so each notify has run before SignalEvent() returns and the
    // event is no longer pending when the second signal comes. Under a raised TPL the two signals
    // would have become one.
    EXPECT_EQ(Runs, 2u) << std::hex << Type;
  }
}

TEST(ProtocolsTest, InstallSignalsRegisteredNotifiesBeforeTheHandleIsWritten) {
  Platform P;
  sim::Protocols &DB = P.GetProtocols();
  EFI_HANDLE Handle = nullptr;
  void *Registration = nullptr;
  std::vector<uint64_t> Seen;
  uint64_t Event = P.GetEvents().CreatePlatformEvent(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
      [&](uint64_t) {
        EXPECT_EQ(Handle, nullptr) << "the handle is written back after the notifies ran";
        void *Interface = nullptr;
        // One signal can stand for several new interfaces, so the notify asks until nothing is
        // left; each successful call moves the registration's cursor on by one.
        while (DB.LocateProtocol(&kProtocol, Registration, &Interface) == status::kSuccess) {
          Seen.push_back(Arena::AddressOf(Interface));
        }
        EXPECT_EQ(Interface, nullptr);
      },
      nullptr);
  EFI_HANDLE Early = nullptr;
  // Installed before the registration exists, so it causes no signal, but the first walk still has
  // to find it.
  ASSERT_EQ(DB.InstallProtocolInterface(&Early, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x1111)),
            status::kSuccess);
  ASSERT_EQ(DB.RegisterProtocolNotify(&kProtocol, Arena::At<void>(Event), &Registration), status::kSuccess);
  EXPECT_TRUE(Seen.empty()) << "registering does not signal";
  // The notify runs inside this call, before the new handle is stored; a driver's notify therefore
  // cannot count on the installer's handle variable.
  ASSERT_EQ(DB.InstallProtocolInterface(&Handle, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x2222)),
            status::kSuccess);
  EXPECT_NE(Handle, nullptr);
  EXPECT_EQ(Seen, (std::vector<uint64_t>{0x1111, 0x2222})) << "the cursor starts at the oldest interface";
}

TEST(ProtocolsTest, LocateAndInstallErrors) {
  Platform P;
  sim::Protocols &DB = P.GetProtocols();
  // Starts as a non-null value so that the check after the failed lookup shows the pointer being
  // cleared.
  void *Interface = Arena::At<void>(1);
  EXPECT_EQ(DB.LocateProtocol(&kProtocol, nullptr, &Interface), status::kNotFound);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(DB.LocateProtocol(nullptr, nullptr, &Interface), status::kInvalidParameter);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(DB.InstallProtocolInterface(nullptr, &kProtocol, EFI_NATIVE_INTERFACE, nullptr), status::kInvalidParameter);
  EXPECT_EQ(DB.InstallProtocolInterface(&Handle, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x10)),
            status::kSuccess);
  // A handle holds a protocol at most once, even if the interface is a different one; the same
  // protocol on a second handle is fine, as the next install shows.
  EXPECT_EQ(DB.InstallProtocolInterface(&Handle, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x20)),
            status::kInvalidParameter);
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(DB.InstallProtocolInterface(&Second, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x30)),
            status::kSuccess);
  EXPECT_EQ(DB.LocateProtocol(&kProtocol, nullptr, &Interface), status::kSuccess);
  EXPECT_EQ(Arena::AddressOf(Interface), 0x10u) << "the oldest interface";
}

TEST(ProtocolsTest, ARegistrationWalksItsOwnProtocolAndDiesWithItsEvent) {
  Platform P;
  sim::Protocols &DB = P.GetProtocols();
  const EFI_GUID Other = {0x12345678, 0x1234, 0x1234, {1, 1, 1, 1, 1, 1, 1, 1}};
  EFI_HANDLE A = nullptr, B = nullptr;
  DB.InstallProtocolInterface(&A, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x100));
  DB.InstallProtocolInterface(&B, &Other, EFI_NATIVE_INTERFACE, Arena::At<void>(0x200));
  // The notify does nothing: the event is needed only because a registration is tied to one.
  uint64_t Event = P.GetEvents().CreatePlatformEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](uint64_t) {}, nullptr);
  void *Registration = nullptr;
  DB.RegisterProtocolNotify(&kProtocol, Arena::At<void>(Event), &Registration);
  void *Interface = nullptr;
  // Asks for Other, which is installed at 0x200, and must still get 0x100, since a registration
  // decides which protocol is searched.
  EXPECT_EQ(DB.LocateProtocol(&Other, Registration, &Interface), status::kSuccess);
  EXPECT_EQ(Arena::AddressOf(Interface), 0x100u) << "the registration's protocol, not the GUID passed";
  P.GetEvents().CloseEvent(Arena::At<void>(Event));
  // Closing the event ends the registration: the lookup finds nothing and records a fault,
  // although the interface at 0x100 is still installed.
  EXPECT_EQ(DB.LocateProtocol(&kProtocol, Registration, &Interface), status::kNotFound);
  ASSERT_EQ(P.Log().Faults().size(), 1u);
  EXPECT_EQ(P.Log().Faults()[0].Message, "registration of a closed event");
}

TEST(ProtocolsTest, UninstallTakesTheInstalledInterfaceOffAndFreesAnEmptiedHandle) {
  Platform P;
  sim::Protocols &DB = P.GetProtocols();
  const EFI_GUID Other = {0x12345678, 0x1234, 0x1234, {1, 1, 1, 1, 1, 1, 1, 1}};
  EFI_HANDLE A = nullptr, B = nullptr, C = nullptr;
  DB.InstallProtocolInterface(&A, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x100));
  DB.InstallProtocolInterface(&B, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x200));
  DB.InstallProtocolInterface(&C, &kProtocol, EFI_NATIVE_INTERFACE, Arena::At<void>(0x300));
  DB.InstallProtocolInterface(&C, &Other, EFI_NATIVE_INTERFACE, Arena::At<void>(0x400));
  uint64_t Event = P.GetEvents().CreatePlatformEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](uint64_t) {}, nullptr);
  void *Registration = nullptr;
  DB.RegisterProtocolNotify(&kProtocol, Arena::At<void>(Event), &Registration);
  void *Interface = nullptr;
  // The two lookups move the cursor onto 0x200, the interface removed below, so the removal hits
  // the very entry the registration stands on.
  ASSERT_EQ(DB.LocateProtocol(&kProtocol, Registration, &Interface), status::kSuccess);  // 0x100
  ASSERT_EQ(DB.LocateProtocol(&kProtocol, Registration, &Interface), status::kSuccess);  // 0x200

  // Handle, protocol and interface must all match. The refused calls here must leave B as it is,
  // or the valid uninstall after them would fail.
  EXPECT_EQ(DB.UninstallProtocolInterface(B, &kProtocol, Arena::At<void>(0x999)), status::kNotFound)
      << "another interface";
  EXPECT_EQ(DB.UninstallProtocolInterface(B, &Other, Arena::At<void>(0x200)), status::kNotFound) << "another protocol";
  EXPECT_EQ(DB.UninstallProtocolInterface(B, nullptr, Arena::At<void>(0x200)), status::kInvalidParameter);
  EXPECT_EQ(DB.UninstallProtocolInterface(Arena::At<void>(0x1234), &kProtocol, Arena::At<void>(0x200)),
            status::kInvalidParameter);
  ASSERT_EQ(DB.UninstallProtocolInterface(B, &kProtocol, Arena::At<void>(0x200)), status::kSuccess);
  ASSERT_EQ(DB.LocateProtocol(&kProtocol, Registration, &Interface), status::kSuccess);
  EXPECT_EQ(Arena::AddressOf(Interface), 0x300u) << "the registration goes on behind the removed interface";
  // The interface at 0x200 was the only one on B, so the handle went with it: the answer is now
  // kInvalidParameter for the handle and no longer kNotFound for the interface.
  EXPECT_EQ(DB.UninstallProtocolInterface(B, &kProtocol, Arena::At<void>(0x200)), status::kInvalidParameter)
      << "the emptied handle is gone";
  // B still holds the old handle value; as it is not null, it is taken as an existing handle and
  // refused, not replaced by a new one.
  EXPECT_EQ(DB.InstallProtocolInterface(&B, &Other, EFI_NATIVE_INTERFACE, nullptr), status::kInvalidParameter);

  ASSERT_EQ(DB.UninstallProtocolInterface(C, &kProtocol, Arena::At<void>(0x300)), status::kSuccess);
  ASSERT_EQ(DB.HandleProtocol(C, &Other, &Interface), status::kSuccess) << "a handle with a protocol left stays";
  // A handle made for an image is exempt from the clean-up: it outlives its last protocol, so the
  // second install below can use it again.
  EFI_HANDLE Image = Arena::At<void>(DB.NewImageHandle());
  DB.InstallProtocolInterface(&Image, &kProtocol, EFI_NATIVE_INTERFACE, nullptr);
  ASSERT_EQ(DB.UninstallProtocolInterface(Image, &kProtocol, nullptr), status::kSuccess);
  EXPECT_EQ(DB.InstallProtocolInterface(&Image, &kProtocol, EFI_NATIVE_INTERFACE, nullptr), status::kSuccess)
      << "an image's handle stays";
  EXPECT_EQ(DB.LocateProtocol(&kProtocol, nullptr, &Interface), status::kSuccess);
  EXPECT_EQ(Arena::AddressOf(Interface), 0x100u);
}

TEST(PoolTest, RunningOutOfMemoryIsAStatusNotAnEnd) {
  Platform P;
  sim::Pool &Pool = P.GetPool();
  void *Buffer = nullptr;
  // Lifts the budget out of the way, so the size of the arena alone decides when memory runs out.
  Pool.SetBudget(~0ull);
  EFI_STATUS Status = status::kSuccess;
  for (int Round = 0; Round < 8 && Status == status::kSuccess; Round++) {
    Status = Pool.AllocatePool(EfiBootServicesData, 96ull << 20, &Buffer);
    // The buffer is freed in each round, so at most 96 MiB is in use at a time; the arena still
    // runs out because the default setting does not hand freed memory out again.
    if (Status == status::kSuccess) EXPECT_EQ(Pool.FreePool(Buffer), status::kSuccess);
  }
  EXPECT_EQ(Status, status::kOutOfResources) << "freed buffers are not reused, so the arena runs out";
  // The failed request must not have used up what was left: a small one still fits.
  ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 64, &Buffer), status::kSuccess);
  Pool.SetBudget(16);
  EXPECT_EQ(Pool.AllocatePool(EfiBootServicesData, 1ull << 40, &Buffer), status::kOutOfResources)
      << "a budget below what is in use refuses everything";
}

TEST(PoolTest, TypesSizesAndMisuse) {
  Platform P;
  sim::Pool &Pool = P.GetPool();
  void *Buffer = nullptr;
  // The running core's answers: free-memory types and the gap below the OEM
  // range are refused, every other type is pool.
  for (uint32_t Bad : {7u, 14u, 0x10u, 0x11u, 0x6FFFFFFFu}) {
    EXPECT_EQ(Pool.AllocatePool(static_cast<EFI_MEMORY_TYPE>(Bad), 8, &Buffer), status::kInvalidParameter) << Bad;
  }
  for (uint32_t Good : {0u, 6u, 8u, 13u, 15u, 0x70000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(Pool.AllocatePool(static_cast<EFI_MEMORY_TYPE>(Good), 8, &Buffer), status::kSuccess) << Good;
  }
  EXPECT_EQ(Pool.AllocatePool(EfiBootServicesData, 8, nullptr), status::kInvalidParameter);
  void *A = nullptr, *B = nullptr;
  // Size 0 is a valid request and must give a pointer of its own that can be told apart from other
  // buffers.
  ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 0, &A), status::kSuccess);
  // An odd size of 3 checks that the 8-byte alignment comes from the pool and not from the size
  // requested.
  ASSERT_EQ(Pool.AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x80000000u), 3, &B), status::kSuccess);
  EXPECT_NE(A, nullptr);
  EXPECT_NE(A, B);
  EXPECT_EQ(Arena::AddressOf(B) % 8, 0u);
  EXPECT_LT(Arena::AddressOf(B), 0x100000000ull);
  // The size is 41 short of 1 << 64, so adding a header or rounding up could wrap to a small
  // number and seem to fit.
  EXPECT_EQ(Pool.AllocatePool(EfiRuntimeServicesData, ~0ull - 40, &Buffer), status::kOutOfResources);
  EXPECT_EQ(Pool.FreePool(B), status::kSuccess);
  EXPECT_EQ(Pool.FreePool(B), status::kInvalidParameter);
  EXPECT_EQ(Pool.FreePool(Arena::At<void>(Arena::AddressOf(A) + 4)), status::kInvalidParameter);
  EXPECT_EQ(Pool.FreePool(nullptr), status::kInvalidParameter);
  // One fault for each bad free: the repeated one, the one 4 bytes into A and the null one. The
  // refused allocations above are plain statuses and count for nothing here.
  EXPECT_EQ(P.Log().Faults().size(), 3u);
  // Makes the second request of this type from here on fail, once: the first and third succeed.
  Pool.FailAllocation(EfiACPIReclaimMemory, 2);
  EXPECT_EQ(Pool.AllocatePool(EfiACPIReclaimMemory, 8, &Buffer), status::kSuccess);
  EXPECT_EQ(Pool.AllocatePool(EfiACPIReclaimMemory, 8, &Buffer), status::kOutOfResources);
  EXPECT_EQ(Pool.AllocatePool(EfiACPIReclaimMemory, 8, &Buffer), status::kSuccess);
  EXPECT_EQ(Pool.AllocatePool(EfiBootServicesData, 8, &Buffer), status::kSuccess);
}

// The core's pool hands freed memory out again (last freed first, within a
// pool type and size class); the model does so only when told, so that by
// default a stale pointer or handle never names someone else's memory.
TEST(PoolTest, FreedMemoryComesBackOnlyWhenReuseIsOn) {
  for (bool Reuse : {false, true}) {
    sim::PlatformConfig C;
    C.ReuseFreedMemory = Reuse;
    Platform P(C);
    sim::Pool &Pool = P.GetPool();
    void *A = nullptr, *B = nullptr, *Again = nullptr, *Other = nullptr, *Bigger = nullptr, *Last = nullptr;
    ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 40, &A), status::kSuccess);
    ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 40, &B), status::kSuccess);
    ASSERT_EQ(Pool.FreePool(A), status::kSuccess);
    ASSERT_EQ(Pool.FreePool(B), status::kSuccess);
    // This request and the next come while A and B are both free, so each has the chance to take
    // one of them and must not: one has another type, the other is too large for the class.
    ASSERT_EQ(Pool.AllocatePool(EfiRuntimeServicesData, 40, &Other), status::kSuccess);
    ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 200, &Bigger), status::kSuccess);
    ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 96, &Again), status::kSuccess);  // the class of 40 holds 96
    // Takes what is left in the class after B went to the request before it, so the free list is
    // last in, first out: A was freed first and comes back second.
    ASSERT_EQ(Pool.AllocatePool(EfiBootServicesData, 8, &Last), status::kSuccess);
    EXPECT_EQ(Again == B, Reuse) << "the last buffer freed comes back first";
    EXPECT_EQ(Last == A, Reuse);
    for (void *Fresh : {Other, Bigger}) EXPECT_TRUE(Fresh != A && Fresh != B) << "another type or size class";
    std::memset(Again, 0x5A, 96);  // the whole of a reused buffer is the caller's
    // B was first handed out for 40 bytes; the record must show the new size, or the bytes from 40
    // to 95 would count as outside the buffer.
    EXPECT_EQ(Pool.Find(Arena::AddressOf(Again))->Size, 96u);
    EXPECT_EQ(Pool.FreePool(Again), status::kSuccess);
    EXPECT_EQ(Pool.FreePool(Again), status::kInvalidParameter) << "a double free is still one";
  }
}

TEST_F(EventsTest, AClosedEventsHandleNamesTheNextEventOnlyWhenReuseIsOn) {
  for (bool Reuse : {false, true}) {
    // The fixture's platform serves both passes, so the setting is switched while it runs and not
    // through a configuration.
    P.SetReuseFreedMemory(Reuse);
    const uint64_t First = Member("first", TPL_CALLBACK);
    ASSERT_EQ(E.CloseEvent(Arena::At<void>(First)), status::kSuccess);
    // Given another TPL and name than the first event, so Order shows which of the two a signal
    // through the old handle reached.
    const uint64_t Next = Member("next", TPL_NOTIFY);
    EXPECT_EQ(Next == First, Reuse);
    // A signal through the stale handle reaches whatever event holds it now.
    EXPECT_EQ(E.SignalEvent(Arena::At<void>(First)), Reuse ? status::kSuccess : status::kInvalidParameter);
    EXPECT_EQ(Order, Reuse ? std::vector<std::string>{"next"} : std::vector<std::string>{});
    // Cleans up for the next pass: an event left open would stay in kGroup and run with the next
    // pass's signal.
    ASSERT_EQ(E.CloseEvent(Arena::At<void>(Next)), status::kSuccess);
    Order.clear();
  }
  // Two passes of two events each. In the second pass both events had the same handle and still
  // count separately.
  EXPECT_EQ(E.All().size(), 4u) << "every event created, the closed ones included";
}

TEST(CpuArchTest, TheInstanceTheGcdCallsIsInTheDatabase) {
  const EFI_GUID CpuArch = binding::kCpuArchProtocolGuid;
  for (bool Present : {true, false}) {
    sim::PlatformConfig C;
    C.Gcd.CpuArchPresent = Present;
    Platform P(C);
    P.Publish();
    VOID *Interface = nullptr;
    ASSERT_EQ(P.GetProtocols().LocateProtocol(&CpuArch, nullptr, &Interface),
              Present ? status::kSuccess : status::kNotFound);
    // The lookup failed as expected and there is no instance to examine.
    if (!Present) continue;
    const auto *Cpu = static_cast<const EFI_CPU_ARCH_PROTOCOL *>(Interface);
    EXPECT_EQ(Cpu->NumberOfTimers, 1u);
    EXPECT_EQ(Cpu->DmaBufferAlignment, 4u);
    // Its answers are the ones the GCD gets: whole pages only, no WB in the uncached hole.
    const struct {
      uint64_t Base, Length, Attributes;
      EFI_STATUS Expected;
    } Cases[] = {{0xFD000000, 0x1000, EFI_MEMORY_WB, status::kOutOfResources},
                 {0x100800, 0x800, EFI_MEMORY_WB, status::kUnsupported},
                 {0x100000, 0x1000, EFI_MEMORY_WB, status::kSuccess}};
    for (const auto &K : Cases) {
      // The arguments in the order of the protocol member: the instance itself, then base, length
      // and attributes.
      const uint64_t Args[4] = {Arena::AddressOf(Cpu), K.Base, K.Length, K.Attributes};
      EXPECT_EQ(P.Dispatch(sim::ServiceId::CpuArch_SetMemoryAttributes, Args), K.Expected) << std::hex << K.Base;
    }
    // Calls made through the protocol land in the same record the GCD keeps for its own, the
    // refused ones included.
    EXPECT_EQ(P.GetGcd().CpuArchCalls().size(), 3u);
  }
}

TEST(PcdTest, MembersWithoutAStatusNeverAnswerOne) {
  Platform P;
  P.GetPcds().Define(0x1234, 0x55);
  // Unsupported is the mark expected in the call log. It is the only sign for getters, whose
  // return value is the PCD value itself: a status there would be taken for data, so they answer
  // 0.
  struct Case {
    sim::ServiceId Member;
    uint64_t Token;
    uint64_t Expected;
    bool Unsupported;
  } Cases[] = {
      {sim::ServiceId::PcdProtocol_GetSize, 0x1234, sizeof(UINT64), false},
      {sim::ServiceId::PcdProtocol_GetSize, 0x4321, 0, false},  // unknown: a fault of the caller
      {sim::ServiceId::PcdProtocol_Get32, 0x1234, 0, true},     // not modelled, and no status to say so
      {sim::ServiceId::PcdProtocol_GetBool, 0x1234, 0, true},
      {sim::ServiceId::PcdProtocol_SetBool, 0x1234, status::kUnsupported, true},
  };
  for (const Case &C : Cases) {
    const uint64_t Args[3] = {C.Token, 0, 0};
    EXPECT_EQ(P.Dispatch(C.Member, Args), C.Expected) << sim::GetServiceInfo(C.Member).Name;
    EXPECT_EQ(P.Log().Calls().back().Unsupported, C.Unsupported) << sim::GetServiceInfo(C.Member).Name;
  }
  // Only the unknown token 0x4321 is blamed on the caller; calls the model does not support record
  // no fault.
  ASSERT_EQ(P.Log().Faults().size(), 1u);
  EXPECT_EQ(P.Log().Faults()[0].Service, "PcdProtocol.GetSize");
}

TEST(SmmCommunicationTest, ASizeBeyondTheBufferIsRefusedWithoutReadingPastIt) {
  Platform P;
  void *Buffer = nullptr;
  ASSERT_EQ(P.GetPool().AllocatePool(EfiRuntimeServicesData, 40, &Buffer), status::kSuccess);
  std::memset(Buffer, 0, 40);
  auto *This = Arena::At<const EFI_SMM_COMMUNICATION_PROTOCOL>(P.GetSmmCommunication().Interface());
  // 41 is the closest miss, one byte past the 40 allocated, and 4096 is far beyond it.
  for (UINTN Size : {UINTN{4096}, UINTN{41}}) {
    // A copy for each call, because the service takes the size by pointer.
    UINTN CommSize = Size;
    EXPECT_EQ(P.GetSmmCommunication().Communicate(This, Buffer, &CommSize), status::kBadBufferSize) << Size;
  }
  EXPECT_EQ(P.Log().Faults().size(), 2u);
}

TEST(MachineTest, AnMsrTheMachineLacksReadsZeroAndDropsWrites) {
  sim::Machine M;
  EXPECT_EQ(M.ReadMsr(0x1234), 0u);
  M.WriteMsr(0x1234, 0xABCD);
  EXPECT_EQ(M.ReadMsr(0x1234), 0u);
  // Every access is listed, repeats included: the reads before and after the write give two
  // entries, and the dropped write gives one in its own list.
  EXPECT_EQ(M.UndefinedMsrReads(), (std::vector<uint32_t>{0x1234, 0x1234}));
  EXPECT_EQ(M.UndefinedMsrWrites(), std::vector<uint32_t>{0x1234});
  // A register the machine does have keeps what is written, in contrast to the one above.
  M.WriteMsr(0xC0010058, 0x21);
  EXPECT_EQ(M.ReadMsr(0xC0010058), 0x21u);
}

TEST(MachineTest, HaltProbeAnswersOnlyTheProbeAndCpuidNeverTouchesRsi) {
  sim::MachineConfig Config;
  Config.HaltAnswer = 0x0100;
  sim::Machine M(Config);
  sim::CpuidRegisters Probe{0xBACCD00B, 2, 0xA0706, 0, 0xFFFF0000ull};
  M.Cpuid(Probe);
  // The answer 0x0100 lands in the low 16 bits and the upper part, 0xFFFF0000, is kept.
  EXPECT_EQ(Probe.Rsi, 0xFFFF0100ull);
  // Differs from the probe in its second value, 3 in place of 2, and that alone must be enough to
  // leave Rsi untouched.
  sim::CpuidRegisters Other{0xBACCD00B, 3, 0xA0706, 0, 0x77};
  M.Cpuid(Other);
  EXPECT_EQ(Other.Rsi, 0x77u);
  sim::CpuidRegisters Signature{0x80000001, 0, 0, 0, 0x99};
  M.Cpuid(Signature);
  // An ordinary leaf is answered from the configuration in Rax, and Rsi keeps the caller's value.
  EXPECT_EQ(Signature.Rax, Config.SignatureEax);
  EXPECT_EQ(Signature.Rsi, 0x99u);
}

}  // namespace
