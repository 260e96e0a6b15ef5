#include "front/target_menu.h"

#include <zlib.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "codec/status_report.h"
#include "codec/stream_pipes.h"
#include "front/console.h"
#include "platform/files.h"

namespace {

std::FILE* give_up_staging(std::FILE* input, std::FILE* staging) {
  std::fclose(input);
  if (staging != nullptr) {
    std::fclose(staging);
  }
  return nullptr;
}

// The staging file has no name of its own: the message names what it holds.
void report_staging_write(const std::string& input_name, int error_number) {
  std::fprintf(stderr, "%s%s: error writing the staging file: %s\n", MESSAGE_PREFIX,
               input_name.c_str(), std::strerror(error_number));
}

}  // namespace

std::FILE* stage_input(std::FILE* input, const std::string& input_name,
                       const unsigned char* first_bytes, std::size_t got,
                       StagingReport staging_report) {
  // A file is measured, so that one that shrinks while it is copied is
  // noticed; what cannot seek is taken as it comes, to its end.
  const bool seekable = stream_is_seekable(input);
  std::int64_t length = COPY_TO_END;
  if (seekable) {
    const bool measured = seek_stream(input, 0, SEEK_END) && (length = tell_stream(input)) >= 0 &&
                          seek_stream(input, 0, SEEK_SET);
    if (!measured) {
      std::fprintf(stderr, "%s%s: error reading input: %s\n", MESSAGE_PREFIX, input_name.c_str(),
                   std::strerror(errno));
      return give_up_staging(input, nullptr);
    }
  }

  std::FILE* staging = open_staging_file();
  if (staging == nullptr) {
    report_staging_failure(staging_report, input_name.c_str(), errno);
    return give_up_staging(input, nullptr);
  }

  if (!seekable && got != 0 && std::fwrite(first_bytes, 1, got, staging) != got) {
    report_staging_write(input_name, errno);
    return give_up_staging(input, staging);
  }
  PipeOutcome copy;
  if (copy_stream(input, staging, length, &copy) != Z_OK) {
    if (copy.failed_side == PIPE_SIDE_DESTINATION) {
      report_staging_write(input_name, copy.error_number);
    } else {
      // Never run on past the end: a file that shrank while it was read is
      // as unusable as one that could not be read.
      const char* reason =
          copy.error_number != 0 ? std::strerror(copy.error_number) : "the file ended early";
      std::fprintf(stderr, "%s%s: error reading input: %s\n", MESSAGE_PREFIX, input_name.c_str(),
                   reason);
    }
    return give_up_staging(input, staging);
  }
  std::fclose(input);

  if (std::fflush(staging) != 0 || !seek_stream(staging, 0, SEEK_SET)) {
    report_staging_write(input_name, errno);
    std::fclose(staging);
    return nullptr;
  }
  return staging;
}

Mode choose_target(std::FILE* staging, bool* no_key) {
  *no_key = false;
  Mode mode = MODE_UNSET;
  while (mode == MODE_UNSET) {
    console_clear();
    std::fputs(TARGET_MENU_TEXT, stdout);
    std::fputs("\n", stdout);
    switch (console_read_key()) {
      case KEY_NONE:
        *no_key = true;
        std::fclose(staging);
        return MODE_UNSET;
      case ' ':
        std::fclose(staging);
        return MODE_UNSET;
      case '0':
        mode = MODE_UNPACK;
        break;
      case '2':
        mode = MODE_PACK_1172;
        break;
      case '3':
        mode = MODE_PACK_1173;
        break;
      default:
        break;  // not a choice: clear and ask again
    }
  }
  return mode;
}
