// The input of a conversion: opening it, staging a copy of what must be
// read more than once or measured first, and reading its first bytes to
// tell what it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "fs/files.h"
#include "fs/owned_file.h"

/// The name used for standard input as a FILE and standard output as an
/// output's name.
constexpr const char* STANDARD_STREAM_NAME = "-";

/// An opened input, at its first byte: a file the tool opened (owned,
/// closed when this goes) or standard input (borrowed, never closed), and
/// the staging copy it may have been given, which is then what is read.
class Source {
 public:
  Source() = default;
  Source(Source&&) = default;
  Source& operator=(Source&&) = default;

  /// Opens the file @p path for reading in binary mode, letting go of any
  /// input held before; @p name names it in messages. False (errno set)
  /// when it cannot be opened; a folder counts as one that cannot (EISDIR)
  /// when @p refuse_folder, as the dialogue asks.
  bool open(const std::string& path, const std::string& name, bool refuse_folder = false);
  /// Reads the file open as @p file (borrowed: only read through a stream
  /// of this input's own, never opened again by name) from its byte
  /// @p offset, as an input of @p length bytes (what lies beyond is never
  /// asked for: a container inside an image, whose stream ends where its
  /// slot does); @p name names it in messages. Several inputs may read one
  /// file at once. False (errno set) when it cannot be had.
  bool open_slice(std::FILE* file, std::uint64_t offset, std::uint64_t length,
                  const std::string& name);
  /// Takes standard input, switched to binary mode, named "-".
  void open_standard_input();
  /// Reads @p stream (borrowed: never closed here), named @p name.
  void open_stream(std::FILE* stream, const std::string& name);
  /// Lets go of the input and its staging copy; standard input stays open.
  void close();

  /// What is read: the staging copy when there is one (borrowed).
  std::FILE* stream() const { return staged_ ? staged_.get() : stream_; }
  /// The name in messages.
  const std::string& name() const { return name_; }
  bool is_standard_input() const { return standard_input_; }
  bool is_staged() const { return static_cast<bool>(staged_); }
  /// Opened by open_at: a part of a file, beyond which nothing is read.
  bool is_slice() const { return slice_length_ >= 0; }
  /// The file opened, which no output may replace: kept once it is staged
  /// or closed. Asked of the system on first use.
  const FileIdentity& identity() const;
  /// Its length, known without reading it: a staging copy's, or that of a
  /// regular file that reports one; -1 for what must be read to its end.
  std::int64_t measured_length() const;

  /// Copies the input whole into a staging file, which is read from then on
  /// (from its first byte); the input itself is let go. @p first holds the
  /// bytes already read from its start (none, or its first bytes). Reports
  /// a failure under the input's name and returns false; when
  /// @p creation_failure is given, a staging file that cannot be made is
  /// told by that text alone.
  bool stage(const unsigned char* first, std::size_t first_count,
             const char* creation_failure = nullptr);

  /// Stages the input, before anything is read of it, when its length is
  /// not known without reading it: standard input, a pipe, a FIFO, a file
  /// that reports none. True when it needs no staging or was staged;
  /// false when staging failed (reported).
  bool stage_unless_measured();

 private:
  OwnedFile owned_;                      ///< the file opened, or empty for standard input
  std::FILE* stream_ = nullptr;          ///< owned_, or standard input
  OwnedFile staged_;                     ///< the staging copy, when there is one
  std::uint64_t staged_length_ = 0;      ///< its length
  std::string name_;                     ///< see name()
  bool standard_input_ = false;          ///< see is_standard_input()
  std::int64_t slice_length_ = -1;       ///< open_slice's length; -1 for a whole file
  mutable FileIdentity identity_;        ///< see identity()
  mutable bool identity_taken_ = false;  ///< identity_ holds what the system said
};

/// A recognised input: what its first bytes say, and the stream the
/// inflater reads when it is unpacked.
struct Recognised {
  InputKind kind = KIND_PLAIN;                     ///< as unpacking by name sees it
  bool guessed = false;                            ///< a zlib stream by its header check alone
  unsigned char first[SIGNATURE_LENGTH] = {0, 0};  ///< its first bytes, zero where it has none
  std::size_t first_count = 0;                     ///< how many it has
  PrefixedSource source;                           ///< for the inflater, once prepared
  unsigned char game_header[MAX_GAME_HEADER_LENGTH] = {};  ///< a container's header

  /// Plain data as the dialogue sees it: only the three signatures count.
  bool plain_for_dialogue() const { return kind == KIND_PLAIN || guessed; }
};

/// Reads the first bytes of @p source and tells what it is. Reports a read
/// failure and returns false.
bool recognise(const Source& source, Recognised& recognised);

/// Goes on reading a recognised @p source past a container's game header
/// and sets recognised.source up for the inflater. Reports a read failure
/// and returns false.
bool prepare_for_unpacking(const Source& source, Recognised& recognised);
