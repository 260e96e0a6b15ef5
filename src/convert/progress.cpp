#include "convert/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/stream_pipes.h"
#include "convert/messages.h"
#include "process/interrupts.h"
#include "process/terminal.h"

namespace {

constexpr std::int64_t QUIET_START_MS = 1000;  // short work shows nothing
constexpr std::int64_t REDRAW_MS = 100;        // at most ten times a second
constexpr std::int64_t RATE_AFTER_MS = 500;    // a pass younger than this shows no rate yet

bool progress_enabled = true;

// The calling thread's innermost line, and the line a ProgressFeed gave it.
thread_local ProgressLine* current = nullptr;
thread_local ProgressLine* fed_into = nullptr;
thread_local bool fed = false;

std::int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProgressSeams seams;

std::int64_t raw_now() {
  return seams.now_ms != nullptr ? seams.now_ms() : system_now_ms();
}
bool line_available() {
  return seams.available != nullptr ? seams.available() : terminal_line_available();
}
std::size_t line_columns() {
  return seams.columns != nullptr ? seams.columns() : terminal_columns();
}
void draw_line(const std::string& text) {
  if (seams.draw != nullptr) {
    seams.draw(text);
  } else {
    draw_terminal_line(text);
  }
}
void erase_line() {
  if (seams.erase != nullptr) {
    seams.erase();
  } else {
    erase_terminal_line();
  }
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

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// What every line shares: the one on the screen, the pauses, the waits and
// the thread that redraws a wait. Lock order: the streams' lock (messages)
// first, then this one.
struct ProgressBoard {
  std::mutex lock;
  ProgressLine* top = nullptr;  ///< the line that draws
  bool drawn = false;           ///< a line stands on the terminal
  int pauses = 0;               ///< ProgressPause objects alive
  std::int64_t paused_since = 0;
  std::int64_t paused_total = 0;  ///< milliseconds spent in pauses that ended
  int waits = 0;                  ///< ProgressWait objects alive
  const char* waiting_on = nullptr;
  std::int64_t wait_started = 0;
  std::thread ticker;
  std::condition_variable tick;
  bool stop_ticker = false;

  // The clock with the pauses taken out (lock held).
  std::int64_t work_now() const {
    const std::int64_t now = raw_now();
    return now - paused_total - (pauses > 0 ? now - paused_since : 0);
  }

  // Draws @p line's text (both locks held).
  void draw(ProgressLine& line, std::int64_t now) {
    line.last_drawn_ = now;
    const std::string text = fitted_progress_line(line.name_, line.figures(now), line_columns());
    // What standard output holds must reach the screen before the line is
    // drawn over the cursor's line.
    std::fflush(stdout);
    end_output_line();
    draw_line(text);
    drawn = true;
  }

  void erase() {
    if (drawn) {
      drawn = false;
      erase_line();
    }
  }

  // Redraws the waiting line every tick until told to stop.
  void run_ticker() {
    const WorkerSignals leave_interrupts_to_the_run;
    for (;;) {
      {
        std::unique_lock<std::mutex> held(lock);
        tick.wait_for(held, std::chrono::milliseconds(seams.wait_tick_ms),
                      [this] { return stop_ticker; });
        if (stop_ticker) {
          return;
        }
      }
      with_streams_held([this] {
        const std::lock_guard<std::mutex> held(lock);
        if (top != nullptr && waits > 0 && pauses == 0 && progress_enabled && line_available()) {
          const std::int64_t now = work_now();
          if (now - top->work_started_ >= QUIET_START_MS) {
            draw(*top, now);
          }
        }
      });
    }
  }
};

namespace {

ProgressBoard& board() {
  static ProgressBoard shared;
  return shared;
}

}  // namespace

void set_progress_seams(const ProgressSeams& given) {
  seams = given;
}

void enable_progress(bool on) {
  progress_enabled = on;
}

void progress_read(std::uint64_t bytes_read) {
  if (current != nullptr) {
    current->update(bytes_read);
  }
}

ProgressLine* progress_line_here() {
  return current;
}

void progress_phase(const char* what, std::int64_t total) {
  if (current != nullptr) {
    current->phase(what, total);
  }
}

void progress_count(std::uint64_t done, std::uint64_t of, const char* noun) {
  if (current != nullptr) {
    current->count(done, of, noun);
  }
}

ProgressLine::ProgressLine(const std::string& name, std::int64_t total)
    : name_(shown(name)), parent_(nullptr), outer_(current), total_(total) {
  ProgressBoard& shared = board();
  {
    const std::lock_guard<std::mutex> held(shared.lock);
    work_started_ = shared.work_now();
    pass_started_ = work_started_;
    if (current != nullptr) {
      parent_ = current;
    } else if (fed) {
      parent_ = fed_into;
    } else if (shared.top == nullptr) {
      shared.top = this;
      on_top_ = true;
    }
  }
  current = this;
  set_read_progress(progress_read);
}

ProgressLine::~ProgressLine() {
  current = outer_;
  if (current == nullptr) {
    set_read_progress(nullptr);
  }
  ProgressBoard& shared = board();
  const std::lock_guard<std::mutex> held(shared.lock);
  if (shared.top == this) {
    shared.top = nullptr;
    shared.erase();
  }
}

void ProgressLine::update(std::uint64_t bytes_read) {
  ProgressBoard& shared = board();
  if (parent_ != nullptr) {
    // Counted into the line above, once however many passes read it.
    if (bytes_read > most_read_) {
      parent_->add(bytes_read - most_read_);
      most_read_ = bytes_read;
    }
    return;
  }
  if (!on_top_) {
    return;  // made while another line stood for the run, and under none
  }
  if (bytes_read < last_read_) {
    // A new pass: its rate is its own.
    const std::lock_guard<std::mutex> held(shared.lock);
    pass_started_ = shared.work_now();
    pass_base_ = fed_.load();
  }
  last_read_ = bytes_read;
  own_ = bytes_read;
  draw_if_due(false);
}

void ProgressLine::phase(const char* what, std::int64_t total) {
  {
    const std::lock_guard<std::mutex> held(board().lock);
    phase_ = what;
    total_ = total;
    own_ = 0;
    fed_ = 0;
    counted_ = 0;
    count_of_ = 0;
    last_read_ = 0;
    // most_read_ stays: what a line under another has counted into it
    // stays counted, whatever step it reads for next.
    pass_started_ = board().work_now();
    pass_base_ = 0;
  }
  draw_if_due(false);
}

void ProgressLine::count(std::uint64_t done, std::uint64_t of, const char* noun) {
  count_noun_ = noun;
  count_of_ = of;
  counted_ = done;
  draw_if_due(false);
}

void ProgressLine::add(std::uint64_t bytes) {
  fed_ += bytes;
  draw_if_due(false);
}

void ProgressLine::draw_if_due(bool waiting_tick) {
  ProgressBoard& shared = board();
  if (!on_top_ || !progress_enabled || !line_available()) {
    return;
  }
  // Cheap looks first, without a lock: most updates draw nothing.
  const std::int64_t now = raw_now();
  if (now - work_started_ < QUIET_START_MS ||
      (!waiting_tick && last_drawn_ != 0 && now - last_drawn_ < REDRAW_MS)) {
    return;
  }
  with_streams_held([&] {
    const std::lock_guard<std::mutex> held(shared.lock);
    if (shared.top != this || shared.pauses > 0) {
      return;
    }
    const std::int64_t work = shared.work_now();
    if (work - work_started_ < QUIET_START_MS ||
        (!waiting_tick && last_drawn_ != 0 && work - last_drawn_ < REDRAW_MS)) {
      return;
    }
    shared.draw(*this, work);
  });
}

std::string ProgressLine::figures(std::int64_t now) const {
  const ProgressBoard& shared = board();
  std::vector<std::string> parts;
  if (phase_ != nullptr) {
    parts.emplace_back(phase_);
  }
  if (count_of_ > 0) {
    const char* noun = count_noun_;
    parts.push_back(std::to_string(counted_.load()) + " of " + std::to_string(count_of_.load()) +
                    (noun != nullptr ? std::string(" ") + noun : std::string()));
  }
  const std::uint64_t done = own_ + fed_;
  const std::int64_t total = total_;
  const bool waiting = shared.waits > 0 && shared.waiting_on != nullptr;
  if (total > 0 && (done > 0 || !waiting)) {
    const double part = static_cast<double>(done) / static_cast<double>(total);
    char share[32];
    std::snprintf(share, sizeof share, "%.0f%%", (part > 1 ? 1 : part) * 100);
    parts.push_back(std::string(share) + " of " + shown_length(static_cast<double>(total)));
  } else if (done > 0 || (phase_ == nullptr && !waiting)) {
    parts.push_back(shown_length(static_cast<double>(done)) + (phase_ == nullptr ? " read" : ""));
  }
  if (waiting) {
    parts.emplace_back(shared.waiting_on);
    parts.push_back(shown_seconds(static_cast<double>(now - shared.wait_started) / 1000) +
                    " so far");
  } else if (now - pass_started_ >= RATE_AFTER_MS && done >= pass_base_ &&
             (phase_ == nullptr || done > pass_base_)) {
    const double seconds = static_cast<double>(now - pass_started_) / 1000;
    const double rate = static_cast<double>(done - pass_base_) / seconds;
    parts.push_back(shown_length(rate) + "/s");
    if (total > 0 && rate > 0 && static_cast<double>(total) > static_cast<double>(done)) {
      const double left = (static_cast<double>(total) - static_cast<double>(done)) / rate;
      parts.push_back(shown_seconds(left) + " left");
    }
  }
  std::string text;
  for (const std::string& part : parts) {
    text += (text.empty() ? "" : ", ") + part;
  }
  return text;
}

ProgressFeed::ProgressFeed(ProgressLine* line) : outer_(fed_into), outer_fed_(fed) {
  fed_into = line;
  fed = true;
}

ProgressFeed::~ProgressFeed() {
  fed_into = outer_;
  fed = outer_fed_;
}

ProgressWait::ProgressWait(const char* what) {
  if (what == nullptr || !progress_enabled || !line_available()) {
    return;
  }
  ProgressBoard& shared = board();
  const std::lock_guard<std::mutex> held(shared.lock);
  counted_ = true;
  shared.waiting_on = what;
  shared.wait_started = shared.work_now();
  if (shared.waits++ == 0) {
    shared.stop_ticker = false;
    shared.ticker = std::thread([&shared] { shared.run_ticker(); });
  }
}

ProgressWait::~ProgressWait() {
  if (!counted_) {
    return;
  }
  ProgressBoard& shared = board();
  std::thread ending;
  {
    const std::lock_guard<std::mutex> held(shared.lock);
    if (--shared.waits == 0) {
      shared.waiting_on = nullptr;
      shared.stop_ticker = true;
      ending = std::move(shared.ticker);
    }
  }
  if (ending.joinable()) {
    shared.tick.notify_all();
    ending.join();
  }
}

ProgressPause::ProgressPause() {
  ProgressBoard& shared = board();
  const std::lock_guard<std::mutex> held(shared.lock);
  if (shared.pauses++ == 0) {
    shared.paused_since = raw_now();
    shared.erase();
  }
}

ProgressPause::~ProgressPause() {
  ProgressBoard& shared = board();
  const std::lock_guard<std::mutex> held(shared.lock);
  if (--shared.pauses == 0) {
    shared.paused_total += raw_now() - shared.paused_since;
  }
}

void erase_progress_line() {
  ProgressBoard& shared = board();
  const std::lock_guard<std::mutex> held(shared.lock);
  shared.erase();
}

std::string fitted_progress_line(const std::string& name, const std::string& figures,
                                 std::size_t columns) {
  // One column short of the width, so that the terminal never wraps.
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::string whole = name + ": " + figures;
  if (whole.size() <= room) {
    return whole;
  }
  static const std::string CUT = "...";
  const std::size_t after_name = figures.size() + 2;
  // A name needs a few characters on each side of the cut to say anything.
  if (room < after_name + CUT.size() + 4) {
    return figures.substr(0, room);
  }
  const std::size_t kept = room - after_name - CUT.size();
  std::size_t head = (kept + 1) / 2;
  std::size_t tail_start = name.size() - (kept - head);
  // Never a character cut in two: the head ends and the tail starts on the
  // first byte of one.
  while (head > 0 && continuation_byte(name[head])) {
    --head;
  }
  while (tail_start < name.size() && continuation_byte(name[tail_start])) {
    ++tail_start;
  }
  return name.substr(0, head) + CUT + name.substr(tail_start) + ": " + figures;
}
