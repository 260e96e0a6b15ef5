/*
 * Collects one line of standard input, of whatever length, byte by byte.
 */
#include "dialogue/typed_line.h"

#include <cstdio>

bool read_typed_line(std::string& line) {
  std::fflush(stdout);
  line.clear();
  int c = 0;
  while ((c = std::getc(stdin)) != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
  }
  // A last line without a line end still counts if it holds any character.
  if (c == EOF && (std::ferror(stdin) || line.empty())) {
    line.clear();
    return false;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}
