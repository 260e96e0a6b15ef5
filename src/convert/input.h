// The input of a conversion: opening it, reading its first bytes to tell
// what it is, handing a recognised file to the inflater, and staging a copy
// of what must be read more than once or measured first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "fs/files.h"
#include "fs/owned_file.h"

/// An input, open at its first byte: a file the tool opened (owned, closed
/// when this goes) or standard input (borrowed, never closed).
class InputFile {
 public:
  /// Opens the file @p name for reading in binary mode, letting go of any
  /// input held before. False (errno set) when it cannot be opened.
  bool open(const std::string& name);
  /// Takes standard input, switched to binary mode.
  void open_standard_input();
  /// Closes a file the tool opened; standard input is only let go.
  void close();

  /// The stream to read (borrowed); null when there is none.
  std::FILE* stream() const { return stream_; }
  /// The file behind the stream, which no output may replace.
  /// Asked of the system on first use, so that a run that needs it not
  /// pays for it; unknown once the input is closed.
  const FileIdentity& identity() const;

 private:
  OwnedFile owned_;                      ///< the file opened, or empty for standard input
  std::FILE* stream_ = nullptr;          ///< owned_, or standard input
  mutable FileIdentity identity_;        ///< see identity()
  mutable bool identity_taken_ = false;  ///< identity_ holds what the system said
};

/// The bytes that tell what a file is, as far as the file has them.
struct FirstBytes {
  unsigned char bytes[SIGNATURE_LENGTH] = {0, 0};  ///< zero where the file has none
  std::size_t got = 0;                             ///< how many were read
};

/// Reads the first bytes of @p input into @p first. On a read failure
/// reports it, naming @p name, and returns false.
bool read_first_bytes(const std::string& name, std::FILE* input, FirstBytes& first);

/// Goes on reading @p input, whose first bytes are @p first, as an input of
/// @p kind (not plain data) and sets @p source up for the inflater; see
/// prepare_recognised_input. On a read failure reports it, naming @p name,
/// and returns false.
/// @param game_header optional, room for MAX_GAME_HEADER_LENGTH bytes.
bool prepare_for_unpacking(const std::string& name, std::FILE* input, InputKind kind,
                           const FirstBytes& first, PrefixedSource& source,
                           unsigned char* game_header = nullptr);

/// The step at which staging failed.
enum StagingStep {
  STAGING_MEASURE,  ///< the input could not be measured
  STAGING_CREATE,   ///< no staging file could be made
  STAGING_WRITE,    ///< writing the staging file failed
  STAGING_READ,     ///< reading the input failed, or it ended early (error 0)
};

/// Why staging failed.
struct StagingFailure {
  StagingStep step = STAGING_READ;  ///< where
  int error_number = 0;             ///< errno of that step; 0 for an input that ended early
  std::string folder;               ///< STAGING_CREATE: where the file was to be made
};

/// A copy of an input in a staging file, positioned at its first byte.
struct StagedInput {
  OwnedFile file;            ///< the copy; vanishes when closed
  std::uint64_t length = 0;  ///< its length in bytes
};

/// Copies the whole of @p input (borrowed: it stays open) into a new
/// staging file. @p first holds the bytes already read from its start. A
/// file that can seek is copied from its first byte, whatever its position,
/// for exactly the length it has when measured; a pipe, a FIFO or a
/// terminal is copied to its end behind the bytes already read. Prints
/// nothing but the warning for a staging file whose name stays in the
/// temporary folder; on failure returns false with @p failure set.
bool stage_input(std::FILE* input, const FirstBytes& first, StagedInput& staged,
                 StagingFailure& failure);

/// Reports @p failure for the input named @p name, in one line:
/// "cannot create a temporary file in FOLDER: REASON", "error writing the
/// staging file: REASON" or "error reading input: REASON" ("the file ended
/// early").
void report_staging_failure(const std::string& name, const StagingFailure& failure);
