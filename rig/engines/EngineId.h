// The engines a boot runs on, by identity; what each is and does is the
// engine table (Engines.h).
#pragma once

namespace engines {

enum class EngineId { Host, Image, Ovmf };

}  // namespace engines
