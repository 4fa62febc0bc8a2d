// A machine saved and loaded again with QEMU's migration over QMP: the
// processor, the memory and every device's state in one stream, written to
// or read from a file the rig opens and hands QEMU (getfd, "fd:" URIs).
// Block devices are not in the stream: their files go beside it.
#pragma once

#include <filesystem>

#include "QmpClient.h"

namespace ovmf {

// Stops the machine and writes its state into File; throws qmp::QmpError
// when QEMU cannot (its reason).
void SaveMachine(qmp::QmpClient &Qmp, const std::filesystem::path &File);

// Loads a machine started with -incoming defer from the state open at Fd,
// leaving it stopped; throws qmp::QmpError when QEMU will not (a QEMU that
// cannot load a stream ends, closing its monitor).
void LoadMachine(qmp::QmpClient &Qmp, int Fd);

}  // namespace ovmf
