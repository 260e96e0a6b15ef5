// The command line of the option mode: which words start it, and what they
// ask for. Pure rules over the argument words; nothing is opened or printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/source.h"
#include "format/formats.h"
#include "image/container_rule.h"

/// What an option-mode run does.
enum Operation {
  OPERATION_NONE,       ///< none given yet (a usage error if it stays so)
  OPERATION_PACK_1172,  ///< -2, --1172: pack each FILE into NAME.1172
  OPERATION_PACK_1173,  ///< -3, --1173: pack each FILE into NAME.1173
  OPERATION_UNPACK,     ///< -d, --unpack: unpack each FILE into NAME.bin
  OPERATION_TEST,       ///< -t, --test: is each FILE whole? nothing written
  OPERATION_LIST,       ///< -l, --list: format and lengths of each FILE
  OPERATION_SCAN,       ///< -s, --scan: the containers inside each FILE
  OPERATION_EXTRACT,    ///< -x, --extract: each FILE's containers into FILE.extracted/
  OPERATION_REBUILD,    ///< --rebuild: the image an extraction FOLDER came from, edits put back
  OPERATION_HELP,       ///< -h, --help: the usage text
  OPERATION_VERSION,    ///< -V, --version: the version
};

/// The words of an option-mode command line, sorted out.
struct CommandLine {
  Operation operation = OPERATION_NONE;  ///< what to do
  bool has_output = false;    ///< the output is named: by -o, -c, or standard output for a filter
  std::string output;         ///< the output's name, "-" for standard output
  bool force = false;         ///< -f: an existing output may be replaced
  bool verbose = false;       ///< -v: one line per file on standard error
  bool quiet = false;         ///< -q: no warning lines (errors are still told)
  bool keep_partial = false;  ///< --keep-partial: a failed unpacking keeps what it decoded
  /// --min-packed N: the least DEFLATE data of a 1172 container found in an
  /// image whose first block is fixed or stored.
  std::uint64_t min_packed = DEFAULT_MIN_PACKED;
  bool has_min_packed = false;  ///< --min-packed was given
  bool smallest = false;  ///< --smallest: the smallest of the packers rather than zlib's level 9
  /// -j N: how many conversions at once; 0 for one per core the process may
  /// run on; 1, one after another, unless given.
  std::size_t jobs = 1;
  /// No FILE was named: standard input is the only FILE (a filter). The run
  /// must refuse it when standard input is a terminal.
  bool no_file_given = false;
  std::vector<std::string> files;  ///< the FILEs, in order; "-" is standard input
  std::string error;               ///< why the words are not a valid command; empty if they are
};

/// The most -j takes.
constexpr std::size_t MAX_JOBS = 4096;

/// The conversion an operation asks for: MODE_UNPACK for -d, a packing
/// target for -2 and -3, MODE_UNSET for the others, which write nothing.
Mode operation_mode(Operation operation);

/// True when the words (the arguments after the program's name) are for the
/// option mode: one of them before any "--" begins with '-' and is more than
/// "-" alone. Anything else keeps the dialogue.
bool is_option_mode(const std::vector<std::string>& words);

/// Sorts out @p words (the arguments after the program's name) with
/// getopt_long: options may stand before, between and after the FILEs,
/// short ones may be bundled ("-dfv", "-oOUT"), a long one may be cut to
/// any prefix that names it alone, and "--" ends the options. FILEs keep
/// their order whatever POSIXLY_CORRECT says. With no FILE, standard input
/// is the input, and for an operation that writes, standard output the
/// output; so it is with "-" as the only FILE and no output named. On a
/// usage error the result's error says what is wrong, in a phrase that
/// fits after "Tavrelo: ". Uses getopt's global state (reset on each call),
/// so calls must not overlap.
CommandLine parse_command_line(const std::vector<std::string>& words);

/// The usage text for --help, with its line end; at most 32 lines.
const char* usage_text();
