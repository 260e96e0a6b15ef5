// The work the benchmark times: packing plain data into a 1172 container and
// unpacking it again, once through zlib's own calls alone and once through
// tavrelo's pipes as a run uses them; and whole runs of the tool, whose peak
// memory it measures.
// Every function returns false after writing a message to standard error.
#pragma once

#include <cstddef>
#include <string>

#include "codec/stream_pipes.h"
#include "mixed_data.h"

/// Buffer size of the zlib-alone file-to-file runs: large enough that the
/// buffers cost nothing measurable.
constexpr std::size_t LARGE_BUFFER = 1024 * 1024;

/// How the zlib-alone runs frame the DEFLATE data: FRAMING_RAW_DEFLATE is
/// the container's own bytes with no check value computed, FRAMING_ZLIB the
/// zlib wrapper, whose Adler-32 is computed over every byte.
using Framing = StreamFraming;

// ---- zlib alone --------------------------------------------------------------

/// Packs @p plain into a 1172 container in memory: one deflate call at level
/// 9 with zlib's defaults, the zlib header replaced and the check value cut.
bool zlib_pack_in_memory(const Bytes& plain, Bytes& container);

/// The same, file to file, through LARGE_BUFFER buffers.
bool zlib_pack_file(const std::string& plain_path, const std::string& container_path,
                    Framing framing);

/// Unpacks the 1172 @p container in memory (zlib wrapper) into @p plain,
/// which receives @p plain_length bytes.
bool zlib_unpack_in_memory(const Bytes& container, std::size_t plain_length, Bytes& plain);

/// The same, file to file, through LARGE_BUFFER buffers.
bool zlib_unpack_file(const std::string& container_path, const std::string& plain_path,
                      Framing framing);

// ---- tavrelo -----------------------------------------------------------------

/// Stages @p plain_path and packs the staging copy into @p container_path
/// (1172), as a packing run does after key 2. The statistics line goes to
/// standard output.
bool tool_pack(const std::string& plain_path, const std::string& container_path);

/// Unpacks the 1172 file @p container_path into @p plain_path the way an
/// unpacking run prepares and decodes it, and checks that it was whole.
bool tool_unpack(const std::string& container_path, const std::string& plain_path);

/// How one run of the tool's executable went.
struct ProcessRun {
  bool ok = false;        ///< started, and exited with status 0
  long peak_rss_kib = 0;  ///< the peak resident memory of the tool itself, in KiB
};

/// Runs @p tool with @p input as its only argument and @p keys as all of its
/// standard input; output goes to /dev/null, errors to @p error_log. The
/// child is traced (exec and exit only) so that its own peak can be read.
ProcessRun run_tool_process(const std::string& tool, const std::string& input,
                            const std::string& keys, const std::string& error_log);
