// The command line of the option mode: which words start it, and what they
// ask for. Pure rules over the argument words; nothing is opened or printed.
#pragma once

#include <string>
#include <vector>

/// What an option-mode run does.
enum Operation {
  OPERATION_NONE,       ///< none given yet (a usage error if it stays so)
  OPERATION_PACK_1172,  ///< -2, --1172: pack each FILE into NAME.1172
  OPERATION_PACK_1173,  ///< -3, --1173: pack each FILE into NAME.1173
  OPERATION_UNPACK,     ///< -d, --unpack: unpack each FILE into NAME.bin
  OPERATION_TEST,       ///< -t, --test: is each FILE whole? nothing written
  OPERATION_LIST,       ///< -l, --list: format and lengths of each FILE
  OPERATION_HELP,       ///< -h, --help: the usage text
  OPERATION_VERSION,    ///< -V, --version: the version
};

/// The words of an option-mode command line, sorted out.
struct CommandLine {
  Operation operation = OPERATION_NONE;  ///< what to do
  bool has_output = false;               ///< -o was given
  std::string output;                    ///< -o's word: the output's name, "-" for standard output
  bool force = false;                    ///< -f: an existing output may be replaced
  bool verbose = false;                  ///< -v: one line per file on standard error
  std::vector<std::string> files;        ///< the FILEs, in order; "-" is standard input
  std::string error;  ///< why the words are not a valid command; empty if they are
};

/// The name used for standard input as a FILE and standard output as -o's word.
constexpr const char* STANDARD_STREAM_NAME = "-";

/// True when @p word is one of the option mode's options (long forms and
/// --output=OUT included). Only such a first argument starts the option mode;
/// anything else keeps the dialogue.
bool is_option(const std::string& word);

/// Sorts out @p words (the arguments after the program's name). Options are
/// words of their own and come before the first FILE; every word from the
/// first FILE on, or after "--", is a FILE. On a usage error the result's
/// error says what is wrong, in a phrase that fits after "Tavrelo: ".
CommandLine parse_command_line(const std::vector<std::string>& words);

/// The usage text for --help, with its line end; at most 24 lines.
const char* usage_text();
