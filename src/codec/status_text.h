// The words for a codec status. The codec prints nothing; the layers above
// put these texts into their messages.
#pragma once

#include "codec/stream_pipes.h"

/// The fixed text for @p status, without a line end, or "" for a status
/// that has none (Ok, ReadFailed and WriteFailed, which name a file's
/// failure instead, and a set-up code without words of its own):
/// "zlib version mismatch!" (SetupFailed with Z_VERSION_ERROR),
/// "out of memory" (NoMemory), "invalid or incomplete deflate data"
/// (DataError), "invalid compression level" (SetupFailed with
/// Z_STREAM_ERROR). @p library_code is the set-up's code.
const char* codec_status_text(CodecStatus status, int library_code);
