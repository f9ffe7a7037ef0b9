// The correction engine library's entry points as the platform found them: one pointer per entry
// point of engine_abi.h, null when the library or the name is missing. The platform fills the
// table when it loads its libraries (vizoruv/platform/libraries.h); the engine calls of this
// folder (engine_params.h) read it and check each pointer before the call.
#pragma once

#include "vizoruv/platform/engine_abi.h"

struct EngineEntryPoints {
#define VXL_ENTRY_FIELD(name) PFN_##name name = nullptr;
    VXL_ENGINE_ENTRY_POINTS(VXL_ENTRY_FIELD)
#undef VXL_ENTRY_FIELD
};
