// The progress of long work: once the work has taken more than a second,
// one line on standard error's terminal, redrawn in place at most ten times
// a second (what is worked on, the step under way, how much of it is done,
// the rate, the time left), and erased before any other line is written
// and when the work is done, so that nothing of it stays on the screen.
// Never through a pipe or a file.
//
// One line stands for the whole run: the first ProgressLine made while no
// other lives draws it; lines made under it (on its thread, or on a thread
// that a ProgressFeed hands it to) draw nothing and count their bytes into
// it instead, so that the containers of an image, or the FILEs of -j, show
// as one line. Time spent waiting for the user (ProgressPause) is not
// counted, and a step that gives no progress of its own (ProgressWait)
// shows its name and the time it has taken so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

/// Lets the line be drawn (@p on, the default) or never (-q).
void enable_progress(bool on);

/// A piece of work's progress, from its making to its end.
class ProgressLine {
 public:
  /// Starts counting for the work named @p name, of @p total bytes (-1
  /// when its length is not known).
  ProgressLine(const std::string& name, std::int64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// @p bytes_read of the work have been read by the pass under way (a
  /// second pass over a staging copy starts again from 0, and the rate
  /// with it).
  void update(std::uint64_t bytes_read);

  /// Starts the step @p what ("packing", "copying"), of @p total bytes (-1:
  /// not measured in bytes), counted from 0 and timed from now; the line
  /// names it before its figures.
  void phase(const char* what, std::int64_t total);

  /// @p done of @p of pieces of the step are done ("12 of 337 files", with
  /// @p noun "files"). May be called from any thread.
  void count(std::uint64_t done, std::uint64_t of, const char* noun);

  /// Counts @p bytes more as done in the step under way, as lines made
  /// under this one do. May be called from any thread.
  void add(std::uint64_t bytes);

 private:
  friend class ProgressFeed;
  friend class ProgressWait;
  friend struct ProgressBoard;

  // Draws the line if it is the one on the screen and it is time to.
  void draw_if_due(bool waiting_tick);
  // The line's text after its name, as it stands now.
  std::string figures(std::int64_t now) const;

  std::string name_;
  ProgressLine* parent_;                     ///< the line this one counts into; null for none
  ProgressLine* outer_;                      ///< the calling thread's line before this one
  bool on_top_ = false;                      ///< this is the line that draws (set when made)
  std::uint64_t most_read_ = 0;              ///< a line under another: the most read in any pass
  std::uint64_t last_read_ = 0;              ///< the pass under way: its bytes read so far
  std::int64_t work_started_;                ///< clock milliseconds, pauses excluded
  std::int64_t pass_started_;                ///< when the pass (or step) under way began
  std::uint64_t pass_base_ = 0;              ///< bytes counted done when it began
  std::atomic<std::int64_t> last_drawn_{0};  ///< when it was last drawn; 0 never
  const char* phase_ = nullptr;              ///< the step named, or none
  std::atomic<std::int64_t> total_;
  std::atomic<std::uint64_t> own_{0};  ///< bytes of the pass under way
  std::atomic<std::uint64_t> fed_{0};  ///< bytes added by lines under it, and add()
  std::atomic<std::uint64_t> counted_{0};
  std::atomic<std::uint64_t> count_of_{0};
  std::atomic<const char*> count_noun_{nullptr};
};

/// Tells the calling thread's progress line that @p bytes_read of its input
/// have been read (for a copy loop outside the codec's pipes).
void progress_read(std::uint64_t bytes_read);

/// The calling thread's line (the innermost it made), or null: for work
/// that goes on in other threads and counts into it (add(), count()).
ProgressLine* progress_line_here();

/// Starts the step @p what of the calling thread's line (see
/// ProgressLine::phase); nothing when it has none.
void progress_phase(const char* what, std::int64_t total);

/// Sets the count of the calling thread's line (see ProgressLine::count).
void progress_count(std::uint64_t done, std::uint64_t of, const char* noun);

/// While it lives, the lines that the calling thread makes count into
/// @p line (null: into nothing, drawing nothing): for a thread that does a
/// part of @p line's work.
class ProgressFeed {
 public:
  explicit ProgressFeed(ProgressLine* line);
  ~ProgressFeed();
  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

 private:
  ProgressLine* outer_;
  bool outer_fed_;
};

/// While it lives, the line shows @p what (a packer's name: "zopfli 15")
/// and the time the step has taken so far, redrawn every second: for a
/// call that gives no progress of its own until it returns. Null: nothing.
class ProgressWait {
 public:
  explicit ProgressWait(const char* what);
  ~ProgressWait();
  ProgressWait(const ProgressWait&) = delete;
  ProgressWait& operator=(const ProgressWait&) = delete;

 private:
  bool counted_ = false;  ///< this wait was taken into account
};

/// While it lives, the user is being asked something: the line is erased
/// and not drawn, and the time is not counted as work.
class ProgressPause {
 public:
  ProgressPause();
  ~ProgressPause();
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
};

/// Erases the progress line if one is drawn; the next update draws it again.
void erase_progress_line();

/// The line as drawn in @p columns columns: @p name, ": " and @p figures,
/// the name shortened in its middle ("long...name") so that all of it fits
/// in one column less than the width; the figures are never cut unless they
/// alone are wider than that.
std::string fitted_progress_line(const std::string& name, const std::string& figures,
                                 std::size_t columns);

/// What the progress reads and draws with: the system's clock and terminal
/// by default; tests give their own (null fields: the system's).
struct ProgressSeams {
  std::int64_t (*now_ms)() = nullptr;          ///< a steady clock in milliseconds
  bool (*available)() = nullptr;               ///< a line can be drawn
  std::size_t (*columns)() = nullptr;          ///< the terminal's width now
  void (*draw)(const std::string&) = nullptr;  ///< draws a line in place
  void (*erase)() = nullptr;                   ///< erases it
  int wait_tick_ms = 1000;                     ///< how often a ProgressWait redraws
};

/// Puts @p seams in place (see ProgressSeams); for tests.
void set_progress_seams(const ProgressSeams& seams);
