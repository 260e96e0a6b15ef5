// The words for a codec status. The codec prints nothing; the layers above
// put these texts into their messages.
#pragma once

/// The fixed text for @p code, line end included, or "" for codes that have
/// none (Z_BUF_ERROR, Z_ERRNO, zero, positive and unknown codes):
/// "zlib version mismatch!\n" (-6), "out of memory\n" (-4),
/// "invalid or incomplete deflate data\n" (-3), "invalid compression level\n" (-2).
const char* codec_status_text(int code);
