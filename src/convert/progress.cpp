#include "convert/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "codec/stream_pipes.h"
#include "convert/messages.h"
#include "process/terminal.h"

namespace {

constexpr std::int64_t QUIET_START_MS = 1000;  // short work shows nothing
constexpr std::int64_t REDRAW_MS = 100;        // at most ten times a second

bool progress_enabled = true;
thread_local ProgressLine* current = nullptr;
// Whether a line stands on the terminal now (one terminal for the process).
std::atomic<bool> drawn{false};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string shown_seconds(double seconds) {
  char text[32];
  const auto whole = static_cast<long long>(seconds + 0.5);
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole % 3600 / 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", whole);
  }
  return text;
}

// "12.3 MiB", "512 bytes": a length as the progress line shows it.
std::string shown_length(double bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
    return text;
  }
  double value = bytes / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

void progress_read(std::uint64_t bytes_read) {
  if (current != nullptr) {
    current->update(bytes_read);
  }
}

void enable_progress(bool on) {
  progress_enabled = on;
}

ProgressLine::ProgressLine(const std::string& name, std::int64_t total)
    : name_(shown(name)), total_(total), started_(now_ms()), outer_(current) {
  current = this;
  set_read_progress(progress_read);
}

ProgressLine::~ProgressLine() {
  current = outer_;
  if (current == nullptr) {
    set_read_progress(nullptr);
  }
  erase_progress_line();
}

void ProgressLine::update(std::uint64_t bytes_read) {
  if (!progress_enabled || !terminal_line_available()) {
    return;
  }
  const std::int64_t now = now_ms();
  const std::int64_t elapsed = now - started_;
  if (elapsed < QUIET_START_MS || (last_drawn_ != 0 && now - last_drawn_ < REDRAW_MS)) {
    return;
  }
  last_drawn_ = now;
  const double seconds = static_cast<double>(elapsed) / 1000;
  const double rate = static_cast<double>(bytes_read) / seconds;
  std::string text = name_ + ": ";
  char share[32];
  if (total_ > 0) {
    const double part = static_cast<double>(bytes_read) / static_cast<double>(total_);
    std::snprintf(share, sizeof share, "%.0f%%", (part > 1 ? 1 : part) * 100);
    text += std::string(share) + " of " + shown_length(static_cast<double>(total_));
  } else {
    text += shown_length(static_cast<double>(bytes_read)) + " read";
  }
  text += ", " + shown_length(rate) + "/s";
  if (total_ > 0 && rate > 0 && static_cast<double>(total_) > static_cast<double>(bytes_read)) {
    const double left = (static_cast<double>(total_) - static_cast<double>(bytes_read)) / rate;
    text += ", " + shown_seconds(left) + " left";
  }
  // What standard output holds must reach the screen before the line is
  // drawn over the cursor's line.
  std::fflush(stdout);
  end_output_line();
  draw_terminal_line(text);
  drawn = true;
}

void erase_progress_line() {
  if (drawn) {
    drawn = false;
    erase_terminal_line();
  }
}
