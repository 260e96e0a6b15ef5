/*
 * Picks a constant string by status, consulting the library's code only for a failed set-up, so
 * callers never free the result.
 */
#include "codec/status_text.h"

#include <zlib.h>

const char* codec_status_text(CodecStatus status, int library_code) {
  switch (status) {
    case CodecStatus::NoMemory:
      return "out of memory";
    case CodecStatus::DataError:
      return "invalid or incomplete deflate data";
    case CodecStatus::SetupFailed:
      switch (library_code) {
        case Z_VERSION_ERROR:
          return "zlib version mismatch!";
        case Z_MEM_ERROR:
          return "out of memory";
        case Z_STREAM_ERROR:
          return "invalid compression level";
        default:
          return "";
      }
    // Listed without a default, so a compiler can warn when a new CodecStatus lacks a case.
    case CodecStatus::Ok:
    case CodecStatus::ReadFailed:
    case CodecStatus::WriteFailed:
      break;
  }
  return "";
}
