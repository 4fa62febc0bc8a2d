/*
 * Builds a simulated UEFI machine around driver images and runs their boot. The constructor sets
 * up the arena, engine and system table and queues publishers; the first lifecycle operation runs
 * those once, then images load and notifies fire. Control goes into image code through CallImage
 * and comes back through Dispatch, which logs the service call and answers it from an injected
 * failure, a modelled service or a default. A halt or driver fault unwinds as an exception to the
 * lifecycle operation, after which Ended makes later operations return at once.
 */
#include "Platform.h"

#include <cstdio>
#include <stdexcept>

#include "uefi/Protocol/Cpu.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace sim {

namespace {
// Set by the constructor and cleared by the destructor; it also enforces the single platform,
// since two of them would share the one Arena instance.
Platform *gCurrent = nullptr;
const EFI_GUID kReadyToBootGroup = binding::kEventReadyToBootGuid;
const EFI_GUID kAcpi20TableGuid = binding::kAcpi20TableGuid;
const EFI_GUID kCpuArchProtocolGuid = binding::kCpuArchProtocolGuid;
// Host stacks, heaps and shared objects live in the top of the user half.
constexpr uint64_t kHostAddressFloor = 0x700000000000ull;
constexpr uint64_t kHostAddressEnd = 0x800000000000ull;

void FillHeader(EFI_TABLE_HEADER &Header, uint64_t Signature, uint32_t Size) {
  Header.Signature = Signature;
  Header.Revision = EFI_SPECIFICATION_VERSION;
  Header.HeaderSize = Size;
  Header.CRC32 = 0;
  Header.Reserved = 0;
}
}  // namespace

Platform *Platform::Current() { return gCurrent; }

Platform::Platform(PlatformConfig Config, EngineFactory Factory)
    : Memory(&Arena::Instance()), Cpu(Config.Machine), DeviceRegisters(Config.DeviceRegisters) {
  if (gCurrent != nullptr) throw std::logic_error("only one simulated platform can live at a time");
  Memory->Reset();
  gCurrent = this;
  // The destructor does not run when a constructor throws, so the catch clears gCurrent itself;
  // otherwise no further platform could be made.
  try {
    CoreImage = ProtocolService.NewHandle();
    // The order matters here: the GCD needs the core's handle, and BuildSystemTable needs Runner
    // for its service slots.
    GcdService.emplace(Config.Gcd, Arena::At<void>(CoreImage));
    SetReuseFreedMemory(Config.ReuseFreedMemory);
    Runner = Factory(*this);
    BuildSystemTable();
    if (Config.DxeServicesTable) PublishDxeServices();
  } catch (...) {
    gCurrent = nullptr;
    throw;
  }
  AddPublisher([this] { DebugPrintSvc.Publish(); });
  AddPublisher([this] {
    PublishAcpiSdt(*this, AcpiService);
    if (const uint64_t Rsdp = AcpiService.BuildRsdp()) ConfigService->Publish(kAcpi20TableGuid, Rsdp);
  });
  AddPublisher([this] {
    // Firmware always hands over a CPU HOB, and the GCD map's width is its.
    if (!HobListService.HasCpu()) {
      HobListService.AddCpu(static_cast<uint8_t>(GcdService->Settings().MemoryWidth),
                            static_cast<uint8_t>(GcdService->Settings().IoWidth));
    }
    HobListService.Publish(*Memory, *ConfigService);
  });
  AddPublisher([this] { PcdService.Publish(); });
  AddPublisher([this] { PublishCpuArch(); });
  AddPublisher([this] { SmmService.Publish(); });
  AcpiService.SetFaultSink([this](std::string Message) { Calls.AddFault("AcpiSdt.GetAcpiTable", std::move(Message)); });
  DeviceRegisters.Attach(Cpu);
  // GCD allocations go to the pool without passing through Dispatch: they count against its budget
  // and planned failures but are not logged as service calls.
  GcdService->SetAllocator([this](size_t Size) -> void * {
    VOID *Buffer = nullptr;
    return EFI_ERROR(PoolService.AllocatePool(EfiBootServicesData, Size, &Buffer)) ? nullptr : Buffer;
  });
}

Platform::~Platform() {
  // The engine goes first, while Current() and the services it was built over still exist.
  Runner.reset();
  gCurrent = nullptr;
}

uint64_t Platform::BuildServiceTable(ServiceTable Table, size_t Size) {
  uint64_t Base = Memory->CarvePlatform(Size, 16);
  for (size_t Index = 0; Index < kServiceCount; Index++) {
    ServiceId Id = static_cast<ServiceId>(Index);
    const ServiceInfo &Info = GetServiceInfo(Id);
    // SlotOffset counts from the table's start, header included; the caller fills the header and
    // data members afterwards.
    if (Info.Table == Table) *Arena::At<uint64_t>(Base + Info.SlotOffset) = Runner->ServiceSlot(Id);
  }
  return Base;
}

void Platform::BuildSystemTable() {
  System = Arena::At<EFI_SYSTEM_TABLE>(Memory->CarvePlatform(sizeof(EFI_SYSTEM_TABLE), 16));
  FillHeader(System->Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE));
  auto *Boot = Arena::At<EFI_BOOT_SERVICES>(BuildServiceTable(ServiceTable::BootServices, sizeof(EFI_BOOT_SERVICES)));
  FillHeader(Boot->Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES));
  auto *Runtime =
      Arena::At<EFI_RUNTIME_SERVICES>(BuildServiceTable(ServiceTable::RuntimeServices, sizeof(EFI_RUNTIME_SERVICES)));
  FillHeader(Runtime->Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES));
  System->BootServices = Boot;
  System->RuntimeServices = Runtime;
  ConfigService = std::make_unique<ConfigurationTables>(*this, System);
}

void Platform::PublishDxeServices() {
  auto *Dxe = Arena::At<DXE_SERVICES>(BuildServiceTable(ServiceTable::DxeServices, sizeof(DXE_SERVICES)));
  FillHeader(Dxe->Hdr, DXE_SERVICES_SIGNATURE, sizeof(DXE_SERVICES));
  // FillHeader stamped the UEFI specification revision; this table carries its own.
  Dxe->Hdr.Revision = DXE_SERVICES_REVISION;
  ConfigService->Publish(binding::kDxeServicesTableGuid, Arena::AddressOf(Dxe));
}

// The CPU architectural protocol is in the database whenever the GCD has one
// to call, as the core requires before it dispatches any other driver.
void Platform::PublishCpuArch() {
  if (!GcdService->Settings().CpuArchPresent) return;
  const uint64_t Interface = BuildServiceTable(ServiceTable::CpuArch, sizeof(EFI_CPU_ARCH_PROTOCOL));
  auto *Cpu = Arena::At<EFI_CPU_ARCH_PROTOCOL>(Interface);
  Cpu->NumberOfTimers = 1;
  Cpu->DmaBufferAlignment = 4;
  InstallProtocol(kCpuArchProtocolGuid, Interface);
}

void Platform::PublishOnce() {
  if (Published) return;
  // Set before the loop because publishers such as PcdDatabase::Publish call InstallProtocol,
  // which comes back here; set later, it would recurse.
  Published = true;
  for (auto &Publisher : Publishers) Publisher();
}

// Instructions are charged to the phase that ran them, relying on each TakeInstructionCount to
// start a new count. If entry runs 100, triggers a notify that runs 30, then runs 20 more, the 100
// are booked before the notify opens and the 20 at the end: entry 120, notify 30. OpenPhases keeps
// indices because PhaseLog can reallocate during nested calls.
uint64_t Platform::CallImage(const std::string &Label, uint64_t Function, std::initializer_list<uint64_t> Args) {
  if (!OpenPhases.empty()) PhaseLog[OpenPhases.back()].Instructions += Runner->TakeInstructionCount();
  PhaseLog.push_back({Label, Function, 0});
  OpenPhases.push_back(PhaseLog.size() - 1);
  auto Finish = [&] {
    PhaseLog[OpenPhases.back()].Instructions += Runner->TakeInstructionCount();
    OpenPhases.pop_back();
  };
  uint64_t Result = 0;
  try {
    Result = Runner->Call(Function, Args);
  } catch (const DriverFault &Fault) {
    // The innermost phase is the one that faulted.
    if (!FaultSeen) FaultSeen = DriverFaultRecord{Fault, Label, Function};
    Finish();
    throw;
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  return Result;
}

EntryResult Platform::LoadImage(ImageKind Kind) {
  EntryResult Result;
  if (Ended()) return Result;
  try {
    PublishOnce();
    Result.ImageHandle = ProtocolService.NewImageHandle();
    Result.Image = Runner->Load(Kind);
    // Recorded before the entry runs, so ReachableFrom and DescribeAddress know the image's
    // addresses while it executes.
    Images.push_back(Result.Image);
    Result.Status = CallImage("entry", Result.Image.Entry, {Result.ImageHandle, Arena::AddressOf(System)});
    Result.Returned = true;
    if (EFI_ERROR(Result.Status)) {
      UnloadImage(Images.back());
      Result.Image.Unloaded = true;
    }
  } catch (const MachineHalted &) {
    Result.Returned = false;
  } catch (const DriverFault &) {
    Result.Returned = false;
  }
  EntryLog.push_back(Result);
  return Result;
}

uint64_t Platform::InstallProtocol(const EFI_GUID &Protocol, uint64_t Interface) {
  if (Ended()) return 0;
  EFI_HANDLE Handle = nullptr;
  try {
    PublishOnce();
    // If a notify stops the boot, the handle has not been written back yet and 0 is returned,
    // although the interface is already in the database.
    ProtocolService.InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Arena::At<void>(Interface));
  } catch (const MachineHalted &) {
  } catch (const DriverFault &) {
  }
  return Arena::AddressOf(Handle);
}

void Platform::SignalReadyToBoot() {
  if (Ended()) return;
  try {
    PublishOnce();
    // The event's own notify does nothing; signalling one member of the group is what triggers the
    // driver's events in it.
    uint64_t Event = EventService.CreatePlatformEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, [](uint64_t) {},
                                                      &kReadyToBootGroup);
    EventService.SignalEvent(Arena::At<void>(Event));
    EventService.CloseEvent(Arena::At<void>(Event));
  } catch (const MachineHalted &) {
  } catch (const DriverFault &) {
  }
}

void Platform::RunNotify(uint64_t Function, uint64_t Event, uint64_t Context) {
  const LoadedImage *Image = ImageAt(Function);
  if (Image != nullptr && Image->Unloaded) {
    // The core would jump into freed pages.
    Calls.AddFault("SignalEvent", "notify function " + DescribeAddress(Function) + " lies in an unloaded image");
    return;
  }
  CallImage("notify " + DescribeAddress(Function), Function, {Event, Context});
}

uint64_t Platform::Dispatch(ServiceId Id, const uint64_t *Args) {
  const ServiceInfo &Info = GetServiceInfo(Id);
  std::optional<EFI_GUID> Guid;
  // The GUID is read only when all 16 bytes lie in known memory, so a bad pointer leaves the log
  // entry without a GUID rather than crashing the host.
  if (const auto At = GuidArgument(Id); At && ReachableFrom(Args[*At]) >= sizeof(EFI_GUID)) {
    Guid = *Arena::At<EFI_GUID>(Args[*At]);
  }
  size_t Index = Calls.Begin(Id, Args, Info.Arity, Depth, Guid);
  uint64_t Result;
  bool Injected = false;
  bool Unsupported = false;
  // A planned failure replaces the service entirely, so none of its side effects happen.
  if (auto Planned = Injector.Check(Id)) {
    Result = *Planned;
    Injected = true;
  } else if (ServiceInvoker Invoke = GetServiceInvoker(Id)) {
    Depth++;
    try {
      Result = Invoke(*this, Args);
    } catch (...) {
      Depth--;
      throw;
    }
    Depth--;
  } else {
    // A member without a status (a getter, a VOID service) has no way to say
    // it is not modelled: it answers 0, and the call is recorded.
    Result = AnswersStatus(Id) ? status::kUnsupported : 0;
    Unsupported = true;
  }
  Calls.End(Index, Result, Injected, Unsupported);
  return Result;
}

uint64_t Platform::ReachableFrom(uint64_t Address) const {
  // Subtracting the base before comparing avoids overflow in base plus size. An image at 0x1000 of
  // size 0x200 gives 0x10 for address 0x11F0.
  if (Address >= Arena::kBase && Address - Arena::kBase < Arena::kSize) return Arena::kBase + Arena::kSize - Address;
  for (const LoadedImage &Image : Images) {
    if (Address >= Image.Base && Address - Image.Base < Image.Size) return Image.Base + Image.Size - Address;
  }
  return 0;
}

// Names only the image index or "local", since load addresses and host stacks can differ between
// engines and would make equal traces look different. Anything else prints as hex.
std::string Platform::DescribeAddress(uint64_t Address) const {
  for (size_t Index = 0; Index < Images.size(); Index++) {
    const LoadedImage &Image = Images[Index];
    if (Address >= Image.Base && Address - Image.Base < Image.Size) return "image" + std::to_string(Index);
  }
  if (Address >= Arena::kEngineBase && Arena::Instance().Contains(Address)) return "local";
  if (Address >= kHostAddressFloor && Address < kHostAddressEnd) return "local";
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Address));
  return Text;
}

}  // namespace sim
