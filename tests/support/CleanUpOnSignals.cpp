// Every test binary ends its children and removes its scratch folders when a
// signal (SIGINT, SIGTERM, SIGHUP) ends it, as the runner does.
#include "support/SignalCleanup.h"

namespace {

const bool kInstalled = (support::EndCleanlyOnSignals(), true);

}  // namespace
