/*
 * Maps a zlib status to a string literal, so callers have nothing to free.
 */
#include "codec/status_text.h"

#include <zlib.h>

const char* codec_status_text(int code) {
  switch (code) {
    case Z_VERSION_ERROR:
      return "zlib version mismatch!\n";
    case Z_MEM_ERROR:
      return "out of memory\n";
    case Z_DATA_ERROR:
      return "invalid or incomplete deflate data\n";
    case Z_STREAM_ERROR:
      return "invalid compression level\n";
    default:
      // Not null: compression_failure_reason builds a std::string from it.
      return "";
  }
}
