#include "cli/options.h"

#include <cstring>

namespace {

// An option word in its short and long form, and what it stands for.
enum OptionKind {
  OPTION_OPERATION,  // one of the operations
  OPTION_OUTPUT,     // -o: takes the next word
  OPTION_FORCE,      // -f
  OPTION_VERBOSE,    // -v
};

struct OptionWord {
  const char* short_form;
  const char* long_form;
  OptionKind kind;
  Operation operation;  // for OPTION_OPERATION
};

constexpr OptionWord OPTION_WORDS[] = {
    {"-2", "--1172", OPTION_OPERATION, OPERATION_PACK_1172},
    {"-3", "--1173", OPTION_OPERATION, OPERATION_PACK_1173},
    {"-d", "--unpack", OPTION_OPERATION, OPERATION_UNPACK},
    {"-t", "--test", OPTION_OPERATION, OPERATION_TEST},
    {"-l", "--list", OPTION_OPERATION, OPERATION_LIST},
    {"-h", "--help", OPTION_OPERATION, OPERATION_HELP},
    {"-V", "--version", OPTION_OPERATION, OPERATION_VERSION},
    {"-o", "--output", OPTION_OUTPUT, OPERATION_NONE},
    {"-f", "--force", OPTION_FORCE, OPERATION_NONE},
    {"-v", "--verbose", OPTION_VERBOSE, OPERATION_NONE},
};

constexpr const char* OUTPUT_EQUALS = "--output=";

const OptionWord* find_option(const std::string& word) {
  for (const OptionWord& option : OPTION_WORDS) {
    if (word == option.short_form || word == option.long_form) {
      return &option;
    }
  }
  if (word.compare(0, std::strlen(OUTPUT_EQUALS), OUTPUT_EQUALS) == 0) {
    for (const OptionWord& option : OPTION_WORDS) {
      if (option.kind == OPTION_OUTPUT) {
        return &option;
      }
    }
  }
  return nullptr;
}

bool writes_output(Operation operation) {
  return operation == OPERATION_PACK_1172 || operation == OPERATION_PACK_1173 ||
         operation == OPERATION_UNPACK;
}

CommandLine failed(CommandLine line, const std::string& error) {
  line.error = error;
  return line;
}

// What the words say, once they have been sorted into options and FILEs.
std::string check_combination(const CommandLine& line, const std::string& operation_word,
                              const std::string& output_word, const std::string& force_word,
                              const std::string& verbose_word) {
  if (line.operation == OPERATION_NONE) {
    return "no operation given: one of -2, -3, -d, -t, -l, -h and -V is needed";
  }
  const bool alone = line.operation == OPERATION_HELP || line.operation == OPERATION_VERSION;
  if (alone && (line.has_output || line.force || line.verbose || !line.files.empty())) {
    return operation_word + " takes no other option and no FILE";
  }
  if (alone) {
    return "";
  }
  if (line.has_output && !writes_output(line.operation)) {
    return output_word + " goes only with -2, -3 and -d";
  }
  if (line.force && !writes_output(line.operation)) {
    return force_word + " goes only with -2, -3 and -d";
  }
  if (line.verbose && line.operation == OPERATION_LIST) {
    return verbose_word + " goes only with -2, -3, -d and -t";
  }
  if (line.files.empty()) {
    return "no FILE given";
  }
  if (line.has_output && line.files.size() > 1) {
    return output_word + " names the output of a single FILE";
  }
  if (line.has_output && line.output.empty()) {
    return output_word + " needs the name of the output";
  }
  std::size_t standard_inputs = 0;
  for (const std::string& file : line.files) {
    standard_inputs += file == STANDARD_STREAM_NAME ? 1u : 0u;
  }
  if (standard_inputs > 1) {
    return "standard input ('-') can be read only once";
  }
  if (writes_output(line.operation) && !line.has_output) {
    for (const std::string& file : line.files) {
      if (file == STANDARD_STREAM_NAME) {
        return "standard input ('-') has no name to derive the output's from: name it with -o";
      }
    }
  }
  return "";
}

}  // namespace

bool is_option(const std::string& word) {
  return find_option(word) != nullptr;
}

CommandLine parse_command_line(const std::vector<std::string>& words) {
  CommandLine line;
  std::string operation_word;
  std::string output_word;
  std::string force_word;
  std::string verbose_word;
  std::size_t next = 0;
  for (; next < words.size(); ++next) {
    const std::string& word = words[next];
    if (word == "--") {
      ++next;
      break;
    }
    const OptionWord* option = find_option(word);
    if (option == nullptr && word.size() > 1 && word[0] == '-') {
      // A mistyped option must not be taken for a FILE (and its neighbours
      // done without it); a name that begins with a dash goes after "--".
      return failed(line, "unknown option " + word + " (a FILE named so goes after --)");
    }
    if (option == nullptr) {
      break;  // the first FILE
    }
    switch (option->kind) {
      case OPTION_OPERATION:
        if (line.operation != OPERATION_NONE) {
          return failed(line, "one operation at a time: " + operation_word + " and " + word);
        }
        line.operation = option->operation;
        operation_word = word;
        break;
      case OPTION_OUTPUT:
        if (line.has_output) {
          return failed(line, "the output is named twice: " + output_word + " and " + word);
        }
        output_word = word;
        if (word.compare(0, std::strlen(OUTPUT_EQUALS), OUTPUT_EQUALS) == 0) {
          output_word = "--output";
          line.output = word.substr(std::strlen(OUTPUT_EQUALS));
        } else if (next + 1 < words.size()) {
          line.output = words[++next];
        } else {
          return failed(line, word + " needs the name of the output");
        }
        line.has_output = true;
        break;
      case OPTION_FORCE:
        line.force = true;
        force_word = word;
        break;
      case OPTION_VERBOSE:
        line.verbose = true;
        verbose_word = word;
        break;
    }
  }
  line.files.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  line.error = check_combination(line, operation_word, output_word, force_word, verbose_word);
  return line;
}

const char* usage_text() {
  return "Usage: tavrelo [FILE]                      the dialogue: unpack, or pick a target\n"
         "       tavrelo -2 [-o OUT] [-f] [-v] FILE...  pack each FILE into NAME.1172\n"
         "       tavrelo -3 [-o OUT] [-f] [-v] FILE...  pack each FILE into NAME.1173\n"
         "       tavrelo -d [-o OUT] [-f] [-v] FILE...  unpack each FILE into NAME.bin\n"
         "       tavrelo -t [-v] FILE...                test that each FILE is whole\n"
         "       tavrelo -l FILE...                     list the format and lengths\n"
         "       tavrelo -h | --help                    show this text\n"
         "       tavrelo -V | --version                 show the version\n"
         "\n"
         "  -2, --1172         pack into the 1172 format (GE,BK, etc...)\n"
         "  -3, --1173         pack into the 1173 format (Perfect Dark)\n"
         "  -d, --unpack       unpack a 1172 or 1173 container or a zlib stream\n"
         "  -t, --test         unpack without writing: is each FILE whole?\n"
         "  -l, --list         format, stored and unpacked length, ratio, name\n"
         "  -o, --output OUT   name the output of a single FILE; - is standard output\n"
         "  -f, --force        replace an output that exists already\n"
         "  -v, --verbose      one line per FILE on standard error\n"
         "\n"
         "A FILE named - is standard input. Options come before the first FILE,\n"
         "and -- ends them. Nothing is asked and nothing waits.\n"
         "Exit status: 0 all went well, 1 a FILE failed, 2 a usage error.\n";
}
