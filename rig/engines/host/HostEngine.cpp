/*
 * Runs the driver as native code from shared objects loaded into this process. Load copies a
 * module, opens the copy, binds it to the platform's machine operations and records its address
 * range; Call then enters it through the fault trap. The driver's calls come back by two routes:
 * service calls through the thunks into Platform::Dispatch, and hardware accesses through the
 * operations table into the platform's Machine. Modules stay open until the engine is destroyed,
 * even after Unload.
 */
#include "HostEngine.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "sim/AsanPoison.h"
#include "HostAddressGuard.h"
#include "HostFaultTrap.h"
#include "hostlib/HostMachine.h"
#include "support/ScratchDir.h"

namespace host {

using sim::Engine;
using sim::ImageKind;
using sim::LoadedImage;
using sim::Machine;
using sim::Platform;
using sim::ServiceId;

namespace {

using Thunk = uint64_t(__attribute__((ms_abi)) *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                  uint64_t);

// One EFIAPI entry per service. Every thunk takes the most arguments any
// service has; the dispatcher reads only the service's own count, so the
// slots a caller did not pass are never used.
template <size_t Id>
uint64_t __attribute__((ms_abi)) HostThunk(uint64_t A0, uint64_t A1, uint64_t A2, uint64_t A3, uint64_t A4,
                                          uint64_t A5, uint64_t A6) {
  // A thunk has only the caller's arguments and no context pointer, so it finds the platform
  // through Platform::Current(). That must be the platform whose driver is running.
  const uint64_t Args[sim::kMaxServiceArgs] = {A0, A1, A2, A3, A4, A5, A6};
  return Platform::Current()->Dispatch(static_cast<ServiceId>(Id), Args);
}

template <size_t... Id>
constexpr std::array<Thunk, sizeof...(Id)> MakeThunks(std::index_sequence<Id...>) {
  return {&HostThunk<Id>...};
}
// Entry N is HostThunk<N>, so a ServiceId's value is its index here and also the id that the thunk
// dispatches.
const auto kThunks = MakeThunks(std::make_index_sequence<sim::kServiceCount>{});

Machine &MachineOf(void *Context) { return static_cast<Platform *>(Context)->GetMachine(); }

// The initialisers are positional and have to follow the member order of HOST_MACHINE_OPS. The
// context is null in this shared constant; a copy gets its platform before use.
const HOST_MACHINE_OPS kMachineOps = {
    nullptr,
    [](void *C, HOST_CPUID_REGISTERS *R) {
      sim::CpuidRegisters Regs{R->Rax, R->Rbx, R->Rcx, R->Rdx, R->Rsi};
      MachineOf(C).Cpuid(Regs);
      *R = {Regs.Rax, Regs.Rbx, Regs.Rcx, Regs.Rdx, Regs.Rsi};
    },
    [](void *C, uint32_t Index) { return MachineOf(C).ReadMsr(Index); },
    [](void *C, uint32_t Index, uint64_t Value) { MachineOf(C).WriteMsr(Index, Value); },
    [](void *C) { return MachineOf(C).ReadTsc(); },
    [](void *C) { MachineOf(C).Pause(); },
    [](void *C, uint16_t Port, unsigned Width) { return MachineOf(C).IoRead(Port, Width); },
    [](void *C, uint16_t Port, unsigned Width, uint32_t Value) { MachineOf(C).IoWrite(Port, Width, Value); },
    [](void *C, uint64_t Address, unsigned Width) { return MachineOf(C).MmioRead(Address, Width); },
    [](void *C, uint64_t Address, unsigned Width, uint32_t Value) { MachineOf(C).MmioWrite(Address, Width, Value); },
};

struct Range {
  // Base starts at the highest address and End at 0, so the first segment's min and max replace
  // both.
  uint64_t Base = ~0ull, End = 0;
  std::vector<std::pair<uint64_t, uint64_t>> Writable;  // the module data: start, size
};

// Called by dl_iterate_phdr for each loaded object: 0 goes on to the next, 1 stops the search.
// Objects are told apart by path, which works because each load opens a copy at a path of its own.
int FindModuleRange(dl_phdr_info *Info, size_t, void *Data) {
  auto *Query = static_cast<std::pair<std::string, Range> *>(Data);
  if (Info->dlpi_name == nullptr || Query->first != Info->dlpi_name) return 0;
  for (int I = 0; I < Info->dlpi_phnum; I++) {
    const ElfW(Phdr) &Ph = Info->dlpi_phdr[I];
    if (Ph.p_type != PT_LOAD) continue;
    // Segment addresses are relative to where the loader put the object. With dlpi_addr
    // 0x7f0000000000 and p_vaddr 0x1000, the segment starts at 0x7f0000001000.
    uint64_t Start = Info->dlpi_addr + Ph.p_vaddr;
    Query->second.Base = std::min(Query->second.Base, Start);
    Query->second.End = std::max(Query->second.End, Start + Ph.p_memsz);
    if ((Ph.p_flags & PF_W) != 0) Query->second.Writable.emplace_back(Start, Ph.p_memsz);
  }
  return 1;
}

class HostEngine final : public Engine {
 public:
  HostEngine(Platform &Owner, HostModulePaths Modules) : P(Owner), Paths(std::move(Modules)), Ops(kMachineOps) {
    Ops.Context = &P;
  }
  ~HostEngine() override {
    // The loader's own bookkeeping must find unloaded modules' data unpoisoned.
    for (const auto &[Start, Size] : Freed) sim::UnpoisonArena(Start, Size);
    for (void *Handle : Opened) dlclose(Handle);
  }

  uint64_t ServiceSlot(ServiceId Id) override {
    return reinterpret_cast<uint64_t>(kThunks[static_cast<size_t>(Id)]);
  }

  LoadedImage Load(ImageKind Kind) override {
    // Any kind other than Driver is loaded as the S3 library image, here and in the choice of the
    // entry name.
    const std::string &Source = Kind == ImageKind::Driver ? Paths.Driver : Paths.S3SaveLibOnly;
    const char *EntryName = Kind == ImageKind::Driver ? "DeviceWindowEntryPoint" : "KelS3SaveLibImageEntry";
    const support::ScratchDir Dir("dwdxe-module");
    const std::string Copy = PrivateCopy(Source, Dir);
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
    // driver call. RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void *Handle = dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr) throw std::runtime_error("cannot open host module " + Source + ": " + dlerror());
    // Recorded before the checks below, so that the destructor closes the module even when one of
    // them throws.
    Opened.push_back(Handle);
    std::pair<std::string, Range> Query{Copy, {}};
    dl_iterate_phdr(FindModuleRange, &Query);
    auto Bind = reinterpret_cast<void (*)(const HOST_MACHINE_OPS *)>(dlsym(Handle, "HostMachineBind"));
    void *Entry = dlsym(Handle, EntryName);
    if (Bind == nullptr || Entry == nullptr) throw std::runtime_error("host module lacks its entry: " + Source);
    // The module is given the address of this engine's table, not of a temporary, and must be
    // bound before its entry runs, since its hardware accesses go through that table.
    Bind(&Ops);
    LoadedImage Image;
    Image.Entry = reinterpret_cast<uint64_t>(Entry);
    Image.Base = Query.second.Base;
    // If no loaded object matched the path, End is still 0 and the size becomes 0, where a plain
    // subtraction would wrap around.
    Image.Size = Query.second.End > Query.second.Base ? Query.second.End - Query.second.Base : 0;
    Image.Path = Source;
    Trap.AddModule(Image.Base, Image.Size);
    Data[Image.Base] = Query.second.Writable;
    return Image;
  }

  // The module stays mapped (nothing runs it again); its data is poisoned
  // where the sanitizer is built in, so a read through a pointer left behind
  // is reported as the use after free it is.
  void Unload(const LoadedImage &Image) override {
    // An image whose base was never recorded yields an empty list, so nothing is poisoned. Freed
    // remembers each range for the destructor.
    for (const auto &[Start, Size] : Data[Image.Base]) {
      sim::PoisonArena(Start, Size);
      Freed.emplace_back(Start, Size);
    }
  }

  uint64_t Call(uint64_t Function, std::initializer_list<uint64_t> Args) override {
    // Checked before the copy, which would otherwise write past A. Arguments not given are passed
    // as 0.
    if (Args.size() > 4) throw std::invalid_argument("host engine calls take at most four arguments");
    uint64_t A[4] = {0, 0, 0, 0};
    size_t I = 0;
    for (uint64_t Arg : Args) A[I++] = Arg;
    return Trap.Call(Function, A);
  }

 private:
  // dlopen hands out one instance per path: a private copy per load gives a
  // fresh instance of the module data every time.
  static std::string PrivateCopy(const std::string &Source, const support::ScratchDir &Dir) {
    // The copy keeps the file name of the source; only the directory differs from load to load.
    const std::filesystem::path Copy = Dir.Path() / std::filesystem::path(Source).filename();
    std::error_code Error;
    std::filesystem::copy_file(Source, Copy, Error);
    if (Error) throw std::runtime_error("cannot copy host module " + Source + ": " + Error.message());
    return Copy.string();
  }

  Platform &P;
  HostModulePaths Paths;
  HOST_MACHINE_OPS Ops;
  std::vector<void *> Opened;
  std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> Data;  // by module base
  std::vector<std::pair<uint64_t, uint64_t>> Freed;
  // Members are destroyed after the destructor's body and in reverse order, so the low addresses
  // stay reserved until the modules are closed and Trap is gone.
  LowAddressGuard Guard;  // while the driver can run
  HostFaultTrap Trap;
};

}  // namespace

const HOST_MACHINE_OPS *HostMachineOpsFor(Platform &P) {
  // There is one table for the process. A second call with another platform redirects every
  // pointer handed out before, so only the latest platform is served.
  static HOST_MACHINE_OPS Ops;
  Ops = kMachineOps;
  Ops.Context = &P;
  return &Ops;
}

std::unique_ptr<Engine> MakeHostEngine(Platform &P, HostModulePaths Paths) {
  return std::make_unique<HostEngine>(P, std::move(Paths));
}

sim::EngineFactory HostEngineFactory(HostModulePaths Paths) {
  // The paths are captured by copy, so the factory can be kept and called repeatedly after the
  // argument is gone.
  return [Paths](Platform &P) { return MakeHostEngine(P, Paths); };
}

HostModulePaths HostModulePaths::Default() {
#ifndef DWDXE_HOST_DRIVER_MODULE
// Only the driver's macro is tested, so a build that defines it has to define the S3 library's
// macro as well.
#define DWDXE_HOST_DRIVER_MODULE ""
#define DWDXE_HOST_S3LIB_MODULE ""
#endif
  return {sim::ImagePaths::Resolve(DWDXE_HOST_DRIVER_MODULE, DWDXE_HOST_S3LIB_MODULE, "DWDXE_MODULE_DIR",
                              "DeviceWindowDxe_host.so", "KelS3SaveLibImage_host.so")};
}

}  // namespace host
