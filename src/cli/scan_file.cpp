#include "cli/scan_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "cli/list_row.h"
#include "convert/messages.h"
#include "convert/progress.h"
#include "convert/source.h"
#include "format/offset_text.h"
#include "fs/positional_read.h"
#include "image/image_scan.h"

namespace {

// The offset column: "0x" and at least eight upper-case hex digits, as wide
// as "offset" is padded in the header.
constexpr const char* OFFSET_HEADER = "%-10s  ";
constexpr std::size_t OFFSET_ROOM = 24;  // "offset" padded, two spaces, with room to spare

/// Opens the image @p name ("-" is standard input) where it lies: the file
/// itself when it can be read at any offset, else (standard input, a pipe, a
/// FIFO, a character device) a staging copy of it. Its length goes to
/// @p length. Reports a failure.
bool open_image(const std::string& name, Source& image, std::uint64_t& length) {
  if (name == STANDARD_STREAM_NAME) {
    image.open_standard_input();
  } else if (!image.open(name, name)) {
    report_errno(name, "cannot open", errno);
    return false;
  }
  const std::int64_t measured = image.is_standard_input() ? -1 : positional_length(image.stream());
  if (measured >= 0) {
    length = static_cast<std::uint64_t>(measured);
    return true;
  }
  // What cannot be read where it lies is copied first, as packing copies
  // standard input; a folder fails here, as its read does.
  if (!image.stage(nullptr, 0)) {
    return false;
  }
  length = static_cast<std::uint64_t>(image.measured_length());
  return true;
}

}  // namespace

std::string scan_row(const std::string& name, const FoundContainer& container) {
  const std::string ratio =
      std::to_string(pack_percentage(container.slot, container.unpacked)) + "%";
  return offset_text(container.offset) + "  " +
         list_columns(describe(container.kind).name, std::to_string(container.slot),
                      std::to_string(container.unpacked), ratio, name, "") +
         "\n";
}

void print_scan_header() {
  char offset[OFFSET_ROOM];
  std::snprintf(offset, sizeof offset, OFFSET_HEADER, "offset");
  list_row("%s%s", offset,
           list_columns("format", "stored", "unpacked", "ratio", "name", "").c_str());
}

bool scan_file(const CommandLine& line, const std::string& name) {
  Source image;
  std::uint64_t length = 0;
  if (!open_image(name, image, length)) {
    return false;
  }
  ScanSettings settings;
  settings.min_packed = line.min_packed;
  ProgressLine progress(name, static_cast<std::int64_t>(length));
  TrackedImageReader reader(image.stream());
  // A standard output that fails takes every row after it: the scan stops,
  // and the run's end tells why.
  const ScanOutcome outcome =
      scan_image(reader, length, settings, [&](const FoundContainer& container) {
        std::string row = scan_row(name, container);
        row.pop_back();  // list_row ends the line itself
        list_row("%s", row.c_str());
        return !std::ferror(stdout);
      });
  switch (outcome.status) {
    case SCAN_DONE:
      return true;
    case SCAN_READ_FAILED:
      report_read_error(name, "error reading input", outcome.error_number);
      return false;
    case SCAN_NO_MEMORY:
      report(name, "out of memory");
      return false;
    case SCAN_STOPPED:
      break;
  }
  return false;
}
