// ovmfboot: boots one EFI application of ours on OVMF under QEMU and writes
// what it printed on the debug console to standard output.
//
//   ovmfboot [--code FILE [--vars FILE]] [--memory SIZE] [--timeout SECONDS]
//            [--serial FILE] APPLICATION.efi
//
// Exit status: the application's debug-exit value; 124 when the timeout ended
// QEMU; 130 when a signal (SIGINT, SIGTERM, SIGHUP) did; 2 on a bad command
// line or when QEMU could not be started.
#include <charconv>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "QemuSession.h"

namespace {

const char *const kUsage =
    "usage: ovmfboot [--code FILE [--vars FILE]] [--memory SIZE] [--timeout SECONDS] [--serial FILE] APPLICATION.efi\n";

struct Arguments {
  ovmf::QemuOptions Qemu;
  int TimeoutSeconds = 60;
  std::string SerialOut;
};

Arguments Parse(const std::vector<std::string> &Args) {
  Arguments A;
  std::string Application;
  bool OwnCode = false, OwnVars = false;
  for (size_t I = 0; I < Args.size(); I++) {
    const std::string &Arg = Args[I];
    auto Value = [&]() -> const std::string & {
      if (I + 1 >= Args.size()) throw support::RunnerError(Arg + ": needs a value");
      return Args[++I];
    };
    if (Arg == "--code") {
      A.Qemu.Ovmf.Code = Value();
      OwnCode = true;
    } else if (Arg == "--vars") {
      A.Qemu.Ovmf.VarsTemplate = std::filesystem::path(Value());
      OwnVars = true;
    } else if (Arg == "--memory") {
      A.Qemu.Memory = Value();
    } else if (Arg == "--serial") {
      A.SerialOut = Value();
      A.Qemu.CaptureSerial = true;
    } else if (Arg == "--timeout") {
      const std::string &T = Value();
      auto [End, Error] = std::from_chars(T.data(), T.data() + T.size(), A.TimeoutSeconds);
      if (Error != std::errc() || End != T.data() + T.size() || A.TimeoutSeconds <= 0 || A.TimeoutSeconds > 3600) {
        throw support::RunnerError("--timeout: '" + T + "' is not a number of seconds from 1 to 3600");
      }
    } else if (!Arg.empty() && Arg[0] == '-') {
      throw support::RunnerError("unknown option " + Arg);
    } else if (!Application.empty()) {
      throw support::RunnerError("one application only (" + Application + ", " + Arg + ")");
    } else {
      Application = Arg;
    }
  }
  if (Application.empty()) throw support::RunnerError("no application given");
  if (OwnVars && !OwnCode) throw support::RunnerError("--vars goes with --code");
  if (OwnCode && !OwnVars) A.Qemu.Ovmf.VarsTemplate.reset();
  A.Qemu.Esp = {{ovmf::kRemovableBootPath, Application}};
  return A;
}

}  // namespace

extern "C" void OnSignal(int) { support::InterruptWaits(); }

int main(int Argc, char **Argv) {
  // Interrupted or terminated, the session still ends QEMU and removes its files.
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(Signal, OnSignal);
  Arguments A;
  try {
    A = Parse(std::vector<std::string>(Argv + 1, Argv + Argc));
  } catch (const support::RunnerError &E) {
    std::cerr << "ovmfboot: " << E.what() << "\n" << kUsage;
    return 2;
  }
  try {
    const ovmf::QemuResult R = ovmf::BootOnce(A.Qemu, std::chrono::seconds(A.TimeoutSeconds));
    std::cout << R.Debugcon << std::flush;
    if (!A.SerialOut.empty()) std::ofstream(A.SerialOut, std::ios::binary) << R.Serial;
    if (support::WaitsInterrupted()) {
      std::cerr << "ovmfboot: interrupted; QEMU ended\n";
      return 130;
    }
    if (R.TimedOut) {
      std::cerr << "ovmfboot: timed out after " << A.TimeoutSeconds << " s\n";
      return 124;
    }
    if (!R.DebugExit) {
      std::cerr << "ovmfboot: QEMU ended without a debug-exit:\n" << R.Stderr;
      return 2;
    }
    return static_cast<int>(*R.DebugExit & 0xFF);
  } catch (const support::RunnerError &E) {
    std::cerr << "ovmfboot: " << E.what() << "\n";
    return 2;
  }
}
