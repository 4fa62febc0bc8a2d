// The simulated DXE platform: the facade tests and the runner drive. It owns
// the arena, the machine, every service and the engine that runs the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uefi/UefiSpec.h"
#include "AcpiTables.h"
#include "Arena.h"
#include "CallLog.h"
#include "ConfigurationTables.h"
#include "DebugPrintService.h"
#include "Engine.h"
#include "DeviceRegisterPair.h"
#include "DriverFault.h"
#include "Events.h"
#include "Gcd.h"
#include "HobList.h"
#include "InterruptHandlers.h"
#include "Machine.h"
#include "PcdDatabase.h"
#include "Pool.h"
#include "Protocols.h"
#include "Services.h"
#include "SmmCommunicationService.h"

namespace sim {


struct PlatformConfig {
  MachineConfig Machine;
  GcdConfig Gcd;
  bool DxeServicesTable = true;  // false: no DXE services table in the configuration table
  std::map<uint32_t, uint32_t> DeviceRegisters;  // behind the index/data pair at 0xF00000B8
  // true: freed pool and closed events' handles are handed out again, as the
  // core does; false (the model's choice): never, so a use after free shows.
  bool ReuseFreedMemory = false;
};

// What one image's entry did.
struct EntryResult {
  EFI_STATUS Status = 0;
  bool Returned = false;  // false when the machine stopped inside the entry
  uint64_t ImageHandle = 0;
  LoadedImage Image;
};

// Instructions executed by image code per phase (entry, each notification).
struct PhaseCount {
  std::string Label;      // "entry" or "notify <function>"
  uint64_t Function = 0;  // the image function the phase ran
  uint64_t Instructions = 0;
};

class Platform {
 public:
  Platform(PlatformConfig Config, EngineFactory Factory);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The platform whose services are being called (one lives at a time).
  static Platform *Current();

  Arena &GetArena() { return *Memory; }
  Machine &GetMachine() { return Cpu; }
  Events &GetEvents() { return EventService; }
  Protocols &GetProtocols() { return ProtocolService; }
  Pool &GetPool() { return PoolService; }
  ConfigurationTables &GetConfigurationTables() { return *ConfigService; }
  DebugPrintService &GetDebugPrint() { return DebugPrintSvc; }
  PcdDatabase &GetPcds() { return PcdService; }
  SmmCommunication &GetSmmCommunication() { return SmmService; }
  Gcd &GetGcd() { return *GcdService; }
  InterruptHandlers &GetInterruptHandlers() { return Interrupts; }
  // The DXE core's own image handle: the owner of the memory the core hands out.
  uint64_t CoreImageHandle() const { return CoreImage; }
  HobList &GetHobList() { return HobListService; }
  Acpi &GetAcpi() { return AcpiService; }
  DeviceRegisterPair &GetDeviceRegisters() { return DeviceRegisters; }
  CallLog &Log() { return Calls; }
  FailureInjector &Failures() { return Injector; }
  Engine &GetEngine() { return *Runner; }
  EFI_SYSTEM_TABLE *SystemTable() { return System; }

  // Switches the core's reuse of freed memory (PlatformConfig::ReuseFreedMemory).
  void SetReuseFreedMemory(bool On) {
    PoolService.SetReuse(On);
    EventService.SetReuse(On);
  }

  // Lifecycle operations. Each returns quietly once the machine has stopped.
  EntryResult LoadImage(ImageKind Kind = ImageKind::Driver);
  // Another component (or a platform service publishing itself) installs a
  // protocol on a new handle (notifies run).
  uint64_t InstallProtocol(const EFI_GUID &Protocol, uint64_t Interface = 0);
  // A boot manager signals ready-to-boot: create a member, signal it, close it.
  void SignalReadyToBoot();
  bool Halted() const { return Cpu.HaltedStopCode().has_value(); }
  std::optional<uint32_t> HaltStopCode() const { return Cpu.HaltedStopCode(); }
  // The driver faulted: the boot ended there.
  const std::optional<DriverFaultRecord> &DriverFaultSeen() const { return FaultSeen; }
  // The boot has ended: the machine stopped or the driver faulted.
  bool Ended() const { return Halted() || FaultSeen.has_value(); }
  const std::vector<EntryResult> &Entries() const { return EntryLog; }
  const std::vector<PhaseCount> &Phases() const { return PhaseLog; }

  // Runs before the first image is loaded: services publish what the
  // platform was told to provide (tables, protocols, the HOB list).
  void AddPublisher(std::function<void()> Publisher) { Publishers.push_back(std::move(Publisher)); }
  // Runs the publishers now (done by the first lifecycle operation otherwise).
  void Publish() { PublishOnce(); }

  // Engine side.
  uint64_t Dispatch(ServiceId Id, const uint64_t *Args);
  void RunNotify(uint64_t Function, uint64_t Event, uint64_t Context);
  // Builds a table of service slots in the arena (header space included in Size).
  uint64_t BuildServiceTable(ServiceTable Table, size_t Size);
  // The bytes from Address to the end of the memory the driver can reach
  // there (the arena or a loaded image); 0 where it reaches none.
  uint64_t ReachableFrom(uint64_t Address) const;
  // A stable description of an address for comparing traces across engines.
  std::string DescribeAddress(uint64_t Address) const;

 private:
  void BuildSystemTable();
  void PublishDxeServices();
  void PublishCpuArch();
  void PublishOnce();
  uint64_t CallImage(const std::string &Label, uint64_t Function, std::initializer_list<uint64_t> Args);
  // The core unloads an image whose entry returned an error; what the image
  // left pointing into itself is recorded as a fault.
  void UnloadImage(LoadedImage &Image);
  const LoadedImage *ImageAt(uint64_t Address) const;

  Arena *Memory;
  Machine Cpu;
  CallLog Calls;
  FailureInjector Injector;
  Events EventService{*this};
  Protocols ProtocolService{*this};
  Pool PoolService{*this};
  DebugPrintService DebugPrintSvc{*this};
  PcdDatabase PcdService{*this};
  SmmCommunication SmmService{*this};
  std::optional<Gcd> GcdService;  // made once the core's image handle exists
  InterruptHandlers Interrupts;
  uint64_t CoreImage = 0;
  Acpi AcpiService{[this](uint64_t Size, uint64_t Align) { return Memory->CarvePlatform(Size, Align); }};
  DeviceRegisterPair DeviceRegisters;
  HobList HobListService;
  std::unique_ptr<Engine> Runner;
  EFI_SYSTEM_TABLE *System = nullptr;
  std::unique_ptr<ConfigurationTables> ConfigService;
  std::vector<std::function<void()>> Publishers;
  bool Published = false;
  unsigned Depth = 0;
  std::vector<EntryResult> EntryLog;
  std::vector<PhaseCount> PhaseLog;
  std::vector<size_t> OpenPhases;  // the phases a nested call runs inside
  std::vector<LoadedImage> Images;
  std::optional<DriverFaultRecord> FaultSeen;
};

}  // namespace sim
