#include "HtmlSections.h"

#include "dxesim/Numbers.h"
#include "dxesim/StopCodeNames.h"
#include "ReportNames.h"

namespace report::html {

std::string StatusText(Status S) { return dxesim::StatusName(S.Value); }

std::string OwnerText(const Owner &O) {
  switch (O.Is) {
    case Owner::Kind::None: return "none";
    case Owner::Kind::Driver: return "the driver (load " + std::to_string(O.Load) + ")";
    case Owner::Kind::S3LibraryImage: return "the S3 save library image (load " + std::to_string(O.Load) + ")";
    case Owner::Kind::AnotherImage: return "another image";
    case Owner::Kind::DxeCore: return "the DXE core";
    case Owner::Kind::Handle: return "image handle " + support::Hex(O.Handle.Value);
  }
  return "?";
}

namespace {

std::string TypeWords(uint32_t Type) {
  const std::string Name = MemoryTypeName(Type);
  return Name.empty() ? "memory type " + std::to_string(Type) : Name;
}

}  // namespace

std::string MemoryText(const MemoryState &M) {
  struct Words {
    std::string operator()(const memory::NotPool &) const { return "not pool"; }
    std::string operator()(const memory::Pool &P) const {
      return std::string(P.Freed ? "freed " : "") + "pool of " + TypeWords(P.Type) + ", " + support::Hex(P.Size) + " bytes";
    }
    std::string operator()(const memory::Pages &P) const { return "pages of " + TypeWords(P.Type); }
    std::string operator()(const memory::HandedToSmm &) const { return "handed to SMM and freed (not read)"; }
  };
  return std::visit(Words{}, M);
}

std::string EndingText(const Ending &How) {
  struct Words {
    std::string operator()(const ending::Completed &) const { return "boot completed"; }
    std::string operator()(const ending::MachineStopped &S) const {
      return "the driver STOPPED THE MACHINE with stop code " + support::Hex(S.StopCode, 8) + ": " +
             dxesim::StopCodeMeaning(S.StopCode).value_or("not a stop code of the driver");
    }
    std::string operator()(const ending::DriverFaulted &F) const {
      return "the driver FAULTED: " + F.Fault.Access + (F.Fault.Touched ? " of " + support::Hex(F.Fault.Touched->Value) : "") +
             " at " + F.Fault.Where + " in the " + F.Fault.Phase;
    }
    std::string operator()(const ending::TimedOut &T) const { return "the boot TIMED OUT: " + T.Detail; }
    std::string operator()(const ending::HarnessGaveUp &H) const { return "the harness GAVE UP: " + H.Detail; }
    std::string operator()(const ending::NotReported &N) const { return "the boot's end was NOT REPORTED: " + N.Detail; }
  };
  return std::visit(Words{}, How);
}

std::string ResultText(const TraceResult &Result) {
  switch (Result.Is) {
    case TraceResult::Kind::Status: return StatusText({Result.Raw});
    case TraceResult::Kind::Value: return support::Hex(Result.Raw);
    case TraceResult::Kind::Nothing: return "-";
    case TraceResult::Kind::StoppedInside: return "the machine stopped inside";
  }
  return "?";
}

}  // namespace report::html
