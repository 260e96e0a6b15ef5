// The one conversion every door calls: one input into one committed output.
// It opens the source and reads its first bytes, recognises it, opens the
// destination only once decoding can work, codes, and commits or abandons
// the output so that nothing of the user's is lost. A door hands it a
// policy (what an existing output gets, how to ask for another name, what
// a failed unpacking leaves) and reports the result it gets back; every
// failure is told here, in the door's words where they differ.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "convert/source.h"
#include "format/formats.h"
#include "fs/files.h"

/// The files a run has written, which no later conversion of the run may
/// replace: two inputs leading to one output would silently lose the
/// first one's result. Conversions running at once may share one.
class RunOutputs {
 public:
  /// @p refusal is the phrase that names an earlier result in a message
  /// ("was written by an earlier FILE of this run").
  explicit RunOutputs(const char* refusal) : refusal_(refusal) {}

  /// Whether the file at @p identity is one of them.
  bool holds(const FileIdentity& identity) const;
  /// Adds the regular file at @p path (a device or a FIFO written twice
  /// replaces nothing).
  void add(const std::string& path);
  /// See the constructor.
  const char* refusal() const { return refusal_; }

 private:
  const char* refusal_;
  mutable std::mutex lock_;  ///< for conversions running at once
  std::vector<FileIdentity> written_;
};

/// What a regular file at the output's name gets.
enum class ExistingOutput {
  Refused,       ///< refused: "already exists (-f replaces it)"
  Replaced,      ///< replaced in one step
  KeptAsBackup,  ///< replaced; kept first as NAME~ when its bytes differ from the result
};

/// What a failed unpacking leaves at the output's name (where no file
/// stood: a file that stood there always stays as it was).
enum class FailedUnpacking {
  LeavesNothing,  ///< nothing, so that no build takes it for a result
  KeepsSalvage,   ///< what was decoded, when anything was, so that it can be salvaged
};

/// How a door's answer to a question of the conversion came out.
enum class Answer {
  Given,    ///< answered
  Skipped,  ///< the user chose to leave this input alone
  None,     ///< no answer can be had (end of input): the run is to end
};

/// The door's part of a conversion.
struct ConversionPolicy {
  ExistingOutput existing = ExistingOutput::Refused;        ///< see ExistingOutput
  FailedUnpacking failed = FailedUnpacking::LeavesNothing;  ///< see FailedUnpacking
  /// "-" as the output's name is standard output.
  bool standard_output = false;
  /// The output may be the input's own file once the input has been
  /// staged: the dialogue packs plain data into its own name.
  bool may_replace_staged_input = false;
  /// The input's length is wanted (-v): what cannot be measured is staged.
  bool measure_input = false;
  /// An unpacking takes the CRC-32 of what it writes, as it writes it
  /// (ConversionResult::output_crc32).
  bool crc_of_output = false;
  /// Outputs are added to the run's (only worth asking while more follow).
  bool remember_outputs = true;
  /// A salvage kept where no file stood counts as one of the run's outputs.
  bool remember_salvage = false;
  /// Asked for another name when @p name cannot be used (@p why says why,
  /// in a phrase after "NAME: "); null makes a refused name a failure,
  /// told as such.
  std::function<Answer(const std::string& name, const std::string& why, std::string& next)>
      ask_output_name;
  /// Asked what to make of plain data, once it is staged, when the mode is
  /// MODE_UNSET; sets the target (a packing, or MODE_UNPACK).
  std::function<Answer(Mode& target)> choose_target;
  /// Text told instead of the usual line when no staging file can be made
  /// for plain data (null: the usual line).
  const char* staging_failure_text = nullptr;
  /// Called once a packing has coded, before the output is committed.
  std::function<void(std::uint64_t plain_length, std::uint64_t compressed_length)> packed;
};

/// What a door asks of one conversion.
struct ConversionRequest {
  /// MODE_UNPACK, a packing target, or MODE_UNSET: by the input's first
  /// bytes (a container or a 0x78 0xDA stream is unpacked; plain data goes
  /// to the policy's choose_target).
  Mode mode = Mode::MODE_UNSET;
  /// The output's name; empty for the one derived from the input's.
  std::string output;
  /// The output's name in messages and in the result, when it is to differ
  /// from output: a file written into a folder under a temporary name,
  /// which takes its own name once it is whole. Empty: the name written.
  std::string shown_output;
  /// Packing: the smallest of the packers rather than zlib's level 9.
  bool smallest = false;
};

/// How a conversion ended.
enum class Outcome {
  Converted,  ///< the whole result reached its name
  Failed,     ///< told; the output's name holds what it held, or the salvage
  Skipped,    ///< the user left the input alone: nothing written
  Abandoned,  ///< no answer to a question: nothing more can be done in this run
};

/// What a conversion did, for the door to tell.
struct ConversionResult {
  Outcome outcome = Outcome::Failed;
  Mode mode = Mode::MODE_UNSET;     ///< what was done
  std::string output;               ///< the output's name, as messages give it
  std::uint64_t input_length = 0;   ///< bytes read: the container, or the plain data
  std::uint64_t output_length = 0;  ///< bytes written: the plain data, or the container
  std::uint32_t output_crc32 = 0;   ///< an unpacking under crc_of_output: zlib's CRC-32 of them
  /// A failed unpacking whose salvage took the output's name: the bytes kept.
  std::uint64_t salvaged = 0;
  /// A packing: the packer that made the container ("level 9", "zopfli 15").
  const char* packer = nullptr;

  bool converted() const { return outcome == Outcome::Converted; }
};

/// Opens the file @p name ("-" is standard input) and converts it; a file
/// that cannot be opened is told ("cannot open: REASON") and fails.
ConversionResult convert_file(const std::string& name, const ConversionRequest& request,
                              const ConversionPolicy& policy, RunOutputs& outputs);

/// Converts @p source, already opened (the dialogue asks for its name).
ConversionResult convert_source(Source& source, const ConversionRequest& request,
                                const ConversionPolicy& policy, RunOutputs& outputs);

/// Writes @p bytes as the file @p path, whole or not at all: through the
/// output the conversions use, so that an interruption or a failure leaves
/// nothing half written. Tells nothing: false (errno set) on failure.
bool write_whole_file(const std::string& path, const std::string& bytes);

/// Writes the file @p path whole or not at all, as write_whole_file does,
/// from the pieces that @p next gives one at a time: it is called with an
/// empty @p piece until it returns false, and each piece it fills is
/// written, so that a large file is never held whole.
bool write_whole_file_in_pieces(const std::string& path,
                                const std::function<bool(std::string& piece)>& next);

/// What a look at an input without writing anything found (-t, -l).
struct Inspection {
  bool opened = false;              ///< the input was read (a failure is told otherwise)
  InputKind kind = KIND_PLAIN;      ///< what it is; plain when it does not unpack
  bool whole = false;               ///< it decoded whole
  std::uint64_t stored = 0;         ///< its length (measure only)
  std::uint64_t unpacked = 0;       ///< bytes it decodes to
  bool length_field_known = false;  ///< a whole 1173: the field below was read
  std::uint32_t length_field = 0;   ///< its length field
  /// A test found the length field at odds with the data (told already).
  bool length_field_wrong = false;
  /// A whole input: the bytes of its container (header, stream and a zlib
  /// stream's check value).
  std::uint64_t container_length = 0;
  /// A whole regular file: the bytes after its container when they are
  /// more than padding or a check value (over 4 KiB, not one run of 0x00 or
  /// 0xFF), which a test warns of; 0 otherwise, and for standard input and
  /// pipes, which are never read past the container.
  std::uint64_t following = 0;
};

/// Decodes the file @p name ("-" is standard input) without keeping what it
/// holds. With @p measure (a listing) its length is taken first (staging
/// what cannot be measured), and a stream that merely passes zlib's header
/// check but does not decode is plain data, told as nothing; otherwise
/// plain data is told as a failure ("not a 1172 or 1173 container or a
/// zlib stream") and so is whatever does not decode whole, and a 1173
/// whose length field is not the data's (its low 24 bits).
Inspection inspect_file(const std::string& name, bool measure);

/// "the container's 1515 bytes are followed by 65536 more" ("the zlib
/// stream's" for a zlib stream: its format's noun): an input that goes on well past what it holds,
/// as the unpacking's warning and the listing's note say it.
std::string followed_by_more(InputKind kind, std::uint64_t container_length,
                             std::uint64_t following);
