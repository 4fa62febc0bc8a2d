// The kernel the operating system boot uses unless told otherwise: Debian's
// cloud kernel as scripts/setup.sh installs it (linux-image-cloud-amd64).
#pragma once

#include <filesystem>
#include <optional>

namespace dwos {

// The newest /boot/vmlinuz-*-cloud-amd64 by version; none when there is none.
std::optional<std::filesystem::path> DefaultKernel(const std::filesystem::path &Boot = "/boot");

}  // namespace dwos
