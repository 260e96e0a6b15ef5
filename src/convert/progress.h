// The progress of long work: once a file has taken more than a second, one
// line on standard error's terminal, redrawn in place at most ten times a
// second (the file, how much of it was read, the rate, the time left), and
// erased before any other line is written and when the file is done, so
// that nothing of it stays on the screen. Never through a pipe or a file.
#pragma once

#include <cstdint>
#include <string>

/// Lets the line be drawn (@p on, the default) or never (-q).
void enable_progress(bool on);

/// One file's progress, from its making to its end. A second one made while
/// one lives (on the same thread) takes over until it goes.
class ProgressLine {
 public:
  /// Starts counting for the input named @p name, of @p total bytes (-1
  /// when its length is not known).
  ProgressLine(const std::string& name, std::int64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  /// @p bytes_read of the input have been read (by the pass under way: a
  /// second pass over a staging copy starts again from 0).
  void update(std::uint64_t bytes_read);

 private:
  std::string name_;
  std::int64_t total_;
  std::int64_t started_;         ///< steady-clock milliseconds
  std::int64_t last_drawn_ = 0;  ///< when the line was last drawn; 0 never
  ProgressLine* outer_;          ///< the line this one took over from
};

/// Tells the calling thread's progress line that @p bytes_read of its input
/// have been read (for a copy loop outside the codec's pipes).
void progress_read(std::uint64_t bytes_read);

/// Erases the progress line if one is drawn; the next update draws it again.
void erase_progress_line();
