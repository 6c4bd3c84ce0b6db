#pragma once
// The event engine for the harnesses that run a relay endpoint: made once
// for the process, on the thread that runs every input, and kept until exit.

#include "platform/qt/engine/QtEngine.h"

namespace velunor::fuzz {

inline void EnsureEngine() {
    static qtplat::CoreEngineScope* const engine = new qtplat::CoreEngineScope();
    (void)engine;
}

}  // namespace velunor::fuzz
