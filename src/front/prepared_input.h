// Turning an open, recognised input into the stream the inflater reads.
#pragma once

#include <cstdio>

#include "codec/stream_pipes.h"
#include "format/formats.h"

/// Reads past the game header of @p input (which stands at its first byte)
/// for a container, and returns @p input with 0x78 0xDA in front of the rest,
/// so that the inflater sees an ordinary zlib stream; a zlib stream is
/// returned as it is. A file shorter than its header simply reaches its end.
/// The caller checks @p input's error indicator afterwards.
PrefixedSource prepare_recognised_input(std::FILE* input, InputKind kind);
