// Every test binary boots OVMF with the saved machine states of its build
// tree (DWDXE_TEST_STATE_DIR, which ctest gives as DXESIM_STATE_DIR), never
// from the user's cache, also when it is run by hand.
#include <cstdlib>

namespace {

const bool kSet = (setenv("DXESIM_STATE_DIR", DWDXE_TEST_STATE_DIR, 0), true);

}  // namespace
