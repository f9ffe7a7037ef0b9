// The record layout the engine's generated tables are written in (facesdk/engine/tables): the
// tables target includes this header alone, and links nothing of the engine.
#pragma once

#include <cstdint>

// A constant descriptor of one packed blob (the layout: facesdk/base/lzw_pack.h).
struct ModelBlob {
    uint64_t size;        // packed length in bytes; informational, never read
    const uint8_t *blob;  // the packed blob
};
