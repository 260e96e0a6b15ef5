#include "cli/options.h"

#include <getopt.h>  // getopt_long, optind, optarg, optopt, opterr

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/image_index.h"

namespace {

// ---- The table of options ----------------------------------------------------

// What an option stands for.
enum OptionKind {
  OPTION_OPERATION,     // one of the operations
  OPTION_OUTPUT,        // -o OUT
  OPTION_STDOUT,        // -c: the same as -o -
  OPTION_FORCE,         // -f
  OPTION_KEEP,          // -k: inputs are always kept, so it changes nothing
  OPTION_QUIET,         // -q
  OPTION_VERBOSE,       // -v
  OPTION_KEEP_PARTIAL,  // --keep-partial
  OPTION_MIN_PACKED,    // --min-packed N
  OPTION_SMALLEST,      // --smallest
  OPTION_JOBS,          // -j N
};

// getopt_long's value for an option without a short form.
constexpr int LONG_ONLY_KEEP_PARTIAL = 256;
constexpr int LONG_ONLY_MIN_PACKED = 257;
constexpr int LONG_ONLY_SMALLEST = 258;
constexpr int LONG_ONLY_REBUILD = 259;

struct OptionEntry {
  // Also what getopt_long returns for the row, so it must be unique and differ from 1, '?', ':'
  // and -1, which the scan loop takes for a FILE, a refusal or the end.
  int value;              // the short option's character, or a LONG_ONLY_* value
  const char* long_name;  // without its "--"
  bool takes_argument;
  OptionKind kind;
  Operation operation;  // for OPTION_OPERATION
};

constexpr OptionEntry OPTIONS[] = {
    {'2', "1172", false, OPTION_OPERATION, OPERATION_PACK_1172},
    {'3', "1173", false, OPTION_OPERATION, OPERATION_PACK_1173},
    {'d', "unpack", false, OPTION_OPERATION, OPERATION_UNPACK},
    {'t', "test", false, OPTION_OPERATION, OPERATION_TEST},
    {'l', "list", false, OPTION_OPERATION, OPERATION_LIST},
    {'s', "scan", false, OPTION_OPERATION, OPERATION_SCAN},
    {'x', "extract", false, OPTION_OPERATION, OPERATION_EXTRACT},
    {LONG_ONLY_REBUILD, "rebuild", false, OPTION_OPERATION, OPERATION_REBUILD},
    {'h', "help", false, OPTION_OPERATION, OPERATION_HELP},
    {'V', "version", false, OPTION_OPERATION, OPERATION_VERSION},
    {'o', "output", true, OPTION_OUTPUT, OPERATION_NONE},
    {'c', "stdout", false, OPTION_STDOUT, OPERATION_NONE},
    {'f', "force", false, OPTION_FORCE, OPERATION_NONE},
    {'k', "keep", false, OPTION_KEEP, OPERATION_NONE},
    {'q', "quiet", false, OPTION_QUIET, OPERATION_NONE},
    {'v', "verbose", false, OPTION_VERBOSE, OPERATION_NONE},
    {LONG_ONLY_KEEP_PARTIAL, "keep-partial", false, OPTION_KEEP_PARTIAL, OPERATION_NONE},
    {LONG_ONLY_MIN_PACKED, "min-packed", true, OPTION_MIN_PACKED, OPERATION_NONE},
    {LONG_ONLY_SMALLEST, "smallest", false, OPTION_SMALLEST, OPERATION_NONE},
    {'j', "jobs", true, OPTION_JOBS, OPERATION_NONE},
};
constexpr std::size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

// The leading '-' hands every FILE back in place, in order, whatever
// POSIXLY_CORRECT says; the ':' tells a missing argument from an unknown
// option.
std::string short_options() {
  // With the table as it stands the result is "-:23dtlhVo:cfkqv"; the colon after 'o' marks its
  // argument.
  std::string text = "-:";
  for (const OptionEntry& entry : OPTIONS) {
    // Values from 256 up don't fit a char; cast to one, they would add a bogus short option.
    if (entry.value < LONG_ONLY_KEEP_PARTIAL) {
      text += static_cast<char>(entry.value);
      if (entry.takes_argument) {
        text += ':';
      }
    }
  }
  return text;
}

std::vector<option> long_options() {
  std::vector<option> table;
  for (const OptionEntry& entry : OPTIONS) {
    // The null flag pointer makes getopt_long return the row's value instead of storing it and
    // returning 0.
    table.push_back({entry.long_name, entry.takes_argument ? required_argument : no_argument,
                     nullptr, entry.value});
  }
  // getopt_long has no length parameter: it stops at this all-zero row.
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

const OptionEntry* option_by_value(int value) {
  for (const OptionEntry& entry : OPTIONS) {
    if (entry.value == value) {
      return &entry;
    }
  }
  return nullptr;
}

// ---- Usage errors from the scan ----------------------------------------------

// Why getopt_long refused the long option @p word ("--name" or
// "--name=value"), in our own words and from our own table: getopt's own
// messages are switched off, and they differ between C libraries.
std::string long_option_error(const std::string& word) {
  const std::size_t equals = word.find('=');
  // Without a '=', equals is npos and the whole word is taken. For "--output=x" typed is
  // "--output" and name is "output".
  const std::string typed = word.substr(0, equals);
  const std::string name = typed.substr(2);
  std::vector<const OptionEntry*> candidates;
  // An empty name is a prefix of every long name, so without this test the answer would be a list
  // of the whole table as ambiguous.
  if (name.empty()) {
    return "unknown option " + word;  // "--=x": no name at all
  }
  for (const OptionEntry& entry : OPTIONS) {
    if (name == entry.long_name) {
      // An exact name beats longer ones it begins: "--keep=x" is about --keep alone, though "keep"
      // also starts "keep-partial".
      candidates.assign(1, &entry);
      break;
    }
    // Comparing only the typed length accepts a cut name. "--ver" gathers version and verbose, and
    // after sorting the message lists --verbose, --version.
    if (std::strncmp(entry.long_name, name.c_str(), name.size()) == 0) {
      candidates.push_back(&entry);
    }
  }
  if (candidates.empty()) {
    return "unknown option " + typed;
  }
  if (candidates.size() > 1) {
    std::vector<std::string> names;
    for (const OptionEntry* entry : candidates) {
      names.push_back(std::string("--") + entry->long_name);
    }
    std::sort(names.begin(), names.end());
    std::string text = "option " + typed + " is ambiguous: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += (i == 0 ? "" : ", ") + names[i];
    }
    return text;
  }
  const std::string full = std::string("--") + candidates[0]->long_name;
  // The name is settled here, so the refusal can only be about the argument: absent where the row
  // wants one, or given where it wants none.
  if (candidates[0]->takes_argument) {
    return "option " + full + " needs an argument";
  }
  return "option " + full + " takes no argument";
}

// Why getopt_long refused a short option in @p word, given its result and
// optopt.
std::string short_option_error(const std::string& word, int result, int option_character) {
  // A byte above 0x7F may arrive negative or positive, depending on whether char is signed, and
  // may be just a piece of a UTF-8 character; alone it would garble the message.
  if (option_character <= 0 || option_character > 0x7F) {
    return "unknown option " + word;  // no character to name: the word it came in
  }
  const std::string typed = std::string("-") + static_cast<char>(option_character);
  const OptionEntry* entry = option_by_value(option_character);
  if (result == ':' || (entry != nullptr && entry->takes_argument)) {
    return "option " + typed + " needs an argument";
  }
  return "unknown option " + typed;
}

// ---- What the options say together -------------------------------------------

bool writes_output(Operation operation) {
  return operation_mode(operation) != Mode::MODE_UNSET;
}

// -o and -f: the conversions' output, the folder of an extraction, or the
// rebuilt image.
bool names_output(Operation operation) {
  return writes_output(operation) || operation == OPERATION_EXTRACT ||
         operation == OPERATION_REBUILD;
}

// The words as the user gave each option, for messages ("-o", "--output").
struct OptionWords {
  std::string operation;
  std::string output;
  std::string force;
  std::string keep;
  std::string verbose;
  std::string keep_partial;
  std::string min_packed;
  std::string smallest;
};

// A --min-packed N: decimal digits only, at least 1, within 64 bits.
// A decimal number of digits alone, as -j and --min-packed take it: no sign,
// no blank, no other base; false for anything else or more than 64 bits.
bool parse_decimal(const char* text, std::uint64_t& value) {
  value = 0;
  if (*text == '\0') {
    return false;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return false;
    }
    const auto digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  return true;
}

bool parse_min_packed(const char* text, std::uint64_t& value) {
  return parse_decimal(text, value) && value >= 1;
}

std::string check_combination(const CommandLine& line, const OptionWords& words,
                              bool other_option) {
  if (line.operation == OPERATION_NONE) {
    return "no operation given: one of -2, -3, -d, -t, -l, -s, -x, --rebuild, -h and -V is needed";
  }
  const bool alone = line.operation == OPERATION_HELP || line.operation == OPERATION_VERSION;
  if (alone && (other_option || !line.files.empty())) {
    return words.operation + " takes no other option and no FILE";
  }
  if (alone) {
    return "";
  }
  const bool extracting = line.operation == OPERATION_EXTRACT;
  // -c is standard output, which an extraction's folder cannot be.
  const bool standard_output_option = words.output == "-c" || words.output == "--stdout";
  if (line.has_output &&
      (!names_output(line.operation) || (extracting && standard_output_option))) {
    return words.output + (standard_output_option ? " goes only with -2, -3 and -d"
                                                  : " goes only with -2, -3, -d, -x and --rebuild");
  }
  if (line.force && !names_output(line.operation)) {
    return words.force + " goes only with -2, -3, -d, -x and --rebuild";
  }
  const bool rebuilding = line.operation == OPERATION_REBUILD;
  if (rebuilding && line.has_output && standard_output_option) {
    return words.output + " goes only with -2, -3 and -d";
  }
  if (rebuilding && !words.keep.empty()) {
    return words.keep + " goes only with -2, -3, -d, -t, -l, -s and -x";
  }
  if (line.keep_partial && line.operation != OPERATION_UNPACK) {
    return words.keep_partial + " goes only with -d";
  }
  if (line.smallest && line.operation != OPERATION_PACK_1172 &&
      line.operation != OPERATION_PACK_1173) {
    // A rebuild already packs each edit every way it can, so the option
    // would add nothing there: say so, as one might expect it to help.
    return std::string(rebuilding ? "--rebuild already tries every packer; " : "") +
           words.smallest + " goes only with -2 and -3";
  }
  if (line.verbose && (line.operation == OPERATION_LIST || line.operation == OPERATION_SCAN)) {
    return words.verbose + " goes only with -2, -3, -d, -t, -x and --rebuild";
  }
  if (line.has_min_packed && line.operation != OPERATION_SCAN && !extracting) {
    return words.min_packed + " goes only with -s and -x";
  }
  if (rebuilding && line.files.size() != 1) {
    return "--rebuild takes one FOLDER, the one -x made";
  }
  if (rebuilding && !line.has_output && !line.force) {
    return "--rebuild needs -f to replace the image, or -o OUT to write another file";
  }
  if (rebuilding && line.has_output && line.output == STANDARD_STREAM_NAME) {
    return "--rebuild writes a file: " + words.output + " cannot name standard output ('-')";
  }
  if (rebuilding && line.files[0] == STANDARD_STREAM_NAME) {
    return "--rebuild reads a FOLDER: standard input ('-') is none";
  }
  if (line.has_output && line.files.size() > 1) {
    return words.output + " names the output of a single FILE";
  }
  if (line.has_output && line.output.empty()) {
    return words.output + " needs the name of the output";
  }
  std::size_t standard_inputs = 0;
  for (const std::string& file : line.files) {
    standard_inputs += file == STANDARD_STREAM_NAME ? 1u : 0u;
  }
  if (extracting && (standard_inputs > 0 || line.files.empty())) {
    return "-x extracts from an image file: standard input ('-') is none";
  }
  if (extracting && line.has_output && line.output == STANDARD_STREAM_NAME) {
    return "-x writes a folder: " + words.output + " cannot name standard output ('-')";
  }
  if (standard_inputs > 1) {
    return "standard input ('-') can be read only once";
  }
  std::string index_name;
  if (extracting && line.has_output && !index_name_of(line.files[0], line.output, index_name)) {
    return words.output + " " + line.output + ": its index names " + line.files[0] +
           " from the folder's parent, which does not hold it";
  }
  if (writes_output(line.operation) && !line.has_output && line.files.size() > 1 &&
      standard_inputs > 0) {
    return "standard input ('-') has no name to derive the output's from: name it with -o";
  }
  return "";
}

// Works on a copy of the line; the other fields keep what was scanned so far, so error has to be
// looked at before them.
CommandLine failed(CommandLine line, const std::string& error) {
  line.error = error;
  return line;
}

}  // namespace

Mode operation_mode(Operation operation) {
  switch (operation) {
    case OPERATION_PACK_1172:
      return Mode::MODE_PACK_1172;
    case OPERATION_PACK_1173:
      return Mode::MODE_PACK_1173;
    case OPERATION_UNPACK:
      return Mode::MODE_UNPACK;
    default:
      return Mode::MODE_UNSET;
  }
}

bool is_option_mode(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    // Must come before the next test, which "--" would pass as well. So "a -d" starts the option
    // mode, but "a -- -d" does not.
    if (word == "--") {
      return false;
    }
    if (word.size() > 1 && word[0] == '-') {
      return true;
    }
  }
  return false;
}

CommandLine parse_command_line(const std::vector<std::string>& words) {
  // getopt_long wants a writable argv with the program's name first.
  std::vector<std::string> storage;
  storage.reserve(words.size() + 1);
  storage.push_back("tavrelo");
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) {
    argv.push_back(&word[0]);
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  const std::string shorts = short_options();
  const std::vector<option> longs = long_options();

  // 0 starts every C library's getopt afresh, the state of an earlier
  // command line forgotten.
  optind = 0;
  opterr = 0;
  CommandLine line;
  OptionWords given;
  bool other_option = false;  // any option but the operation
  for (;;) {
    // The word being scanned, also in the middle of a bundle.
    const int scanned = optind < 1 ? 1 : optind;
    int long_index = -1;
    const int result = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &long_index);
    if (result == -1) {
      break;
    }
    if (result == 1) {
      line.files.push_back(optarg);
      continue;
    }
    if (result == '?' || result == ':') {
      const std::string word = scanned < argc ? storage[static_cast<std::size_t>(scanned)] : "";
      return failed(line, word.compare(0, 2, "--") == 0 ? long_option_error(word)
                                                        : short_option_error(word, result, optopt));
    }
    const OptionEntry* entry =
        long_index >= 0 && static_cast<std::size_t>(long_index) < OPTION_COUNT
            ? &OPTIONS[long_index]
            : option_by_value(result);
    if (entry == nullptr) {
      return failed(line, "unknown option");  // getopt_long returned what it was not given
    }
    const std::string typed = long_index >= 0 ? std::string("--") + entry->long_name
                                              : std::string("-") + static_cast<char>(result);
    other_option = other_option || entry->kind != OPTION_OPERATION;
    switch (entry->kind) {
      case OPTION_OPERATION:
        if (line.operation != OPERATION_NONE) {
          return failed(line, "one operation at a time: " + given.operation + " and " + typed);
        }
        line.operation = entry->operation;
        given.operation = typed;
        break;
      case OPTION_OUTPUT:
      case OPTION_STDOUT:
        if (line.has_output) {
          return failed(line, "the output is named twice: " + given.output + " and " + typed);
        }
        line.has_output = true;
        line.output = entry->kind == OPTION_OUTPUT ? optarg : STANDARD_STREAM_NAME;
        given.output = typed;
        break;
      case OPTION_FORCE:
        line.force = true;
        given.force = typed;
        break;
      case OPTION_KEEP:
        given.keep = typed;
        break;
      case OPTION_QUIET:
        line.quiet = true;
        break;
      case OPTION_VERBOSE:
        line.verbose = true;
        given.verbose = typed;
        break;
      case OPTION_KEEP_PARTIAL:
        line.keep_partial = true;
        given.keep_partial = typed;
        break;
      case OPTION_MIN_PACKED:
        if (!parse_min_packed(optarg, line.min_packed)) {
          return failed(line, typed + " needs a decimal number of 1 or more, not '" +
                                  std::string(optarg) + "'");
        }
        line.has_min_packed = true;
        given.min_packed = typed;
        break;
      case OPTION_JOBS: {
        std::uint64_t jobs = 0;
        if (!parse_decimal(optarg, jobs) || jobs > MAX_JOBS) {
          return failed(line, typed + " needs a decimal number from 0 to " +
                                  std::to_string(MAX_JOBS) + ", not '" + std::string(optarg) + "'");
        }
        line.jobs = static_cast<std::size_t>(jobs);
        break;
      }
      case OPTION_SMALLEST:
        line.smallest = true;
        given.smallest = typed;
        break;
    }
  }
  // What follows "--".
  for (int next = optind; next < argc; ++next) {
    line.files.push_back(storage[static_cast<std::size_t>(next)]);
  }

  line.error = check_combination(line, given, other_option);
  if (!line.error.empty() || line.operation == OPERATION_HELP ||
      line.operation == OPERATION_VERSION) {
    return line;
  }
  // A filter, as every compressor is one: standard input in, and for a
  // conversion standard output out.
  if (line.files.empty()) {
    line.files.push_back(STANDARD_STREAM_NAME);
    line.no_file_given = true;
  }
  if (writes_output(line.operation) && !line.has_output && line.files.size() == 1 &&
      line.files[0] == STANDARD_STREAM_NAME) {
    line.has_output = true;
    line.output = STANDARD_STREAM_NAME;
  }
  return line;
}

const char* usage_text() {
  return "Usage: tavrelo [FILE...]      the dialogue: unpack each FILE, or pick a target\n"
         "       tavrelo OPERATION [OPTION]... [FILE]...   the option mode, for scripts\n"
         "Operations, exactly one:\n"
         "  -2, --1172         pack each FILE into NAME.1172 (GE,BK, etc...)\n"
         "  -3, --1173         pack each FILE into NAME.1173 (Perfect Dark)\n"
         "  -d, --unpack       unpack a 1172 or 1173 container or a zlib stream\n"
         "  -t, --test         unpack without writing: is each FILE whole?\n"
         "  -l, --list         format, stored and unpacked length, ratio, name\n"
         "  -s, --scan         list the containers inside each FILE (an image), by offset\n"
         "  -x, --extract      unpack them into FILE.extracted/, with an index.json\n"
         "      --rebuild      put -x's edited files back: one FOLDER; -f or -o OUT\n"
         "  -h, --help         show this text\n"
         "  -V, --version      show the version\n"
         "Options:\n"
         "  -o, --output=OUT   name the output (-x: the folder) of a single FILE;\n"
         "                     - is standard output\n"
         "  -c, --stdout       the same as -o -\n"
         "  -f, --force        replace an output that exists already\n"
         "  -k, --keep         accepted: the inputs are always kept\n"
         "  -q, --quiet        no warning lines (errors are still told)\n"
         "  -v, --verbose      one line per FILE on standard error\n"
         "      --keep-partial keep what a failed unpacking could decode\n"
         "      --min-packed=N -s, -x take a 1172 container whose first block is not\n"
         "                     dynamic only with N bytes of DEFLATE data or more (64)\n"
         // "libdeflate 12" is never followed by a word: lintian takes
         // "deflate", a number and a word for a copy of zlib linked in.
         "  -j, --jobs=N       N jobs at once (0: a core each), the same results as -j 1\n"
         "      --smallest     -2, -3: smallest of zlib 9, libdeflate 12, zopfli 15\n"
         "                     (zopfli: 0.25 MB/s, to 8 MiB); memory 3x FILE + 60 MiB\n"
         "FILE - is standard input, and so it is with no FILE; a conversion of it goes\n"
         "to standard output unless -o names the output.\n"
         "The ratio (-l, -s, -v) is the packed length's share of the plain one.\n"
         "Options may come anywhere; -- ends them. Nothing is asked, nothing waits.\n"
         "Exit status: 0 all went well, 1 a FILE failed, 2 a usage error.\n";
}
