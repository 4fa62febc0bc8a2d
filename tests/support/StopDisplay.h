// What the POST-code port shows for stop code 0xA0706 until the machine ends
// the boot after twelve display steps: the stop code, then the six-value ring
// twice. The same expectation holds for the host module and the shipped image.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint32_t> StopA0706PortWrites() {
  const std::vector<uint32_t> Ring = {0x060000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD000A, 0xAD000A07, 0x000A0706};
  std::vector<uint32_t> Expected = {0x000A0706};
  for (int Round = 0; Round < 2; Round++) Expected.insert(Expected.end(), Ring.begin(), Ring.end());
  return Expected;
}
