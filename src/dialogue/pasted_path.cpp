/*
 * Derives file names from a typed line by text alone, without asking the file system: one reading
 * strips blanks and quotes, the other undoes shell escapes.
 */
#include "dialogue/pasted_path.h"

namespace {

std::string without_trailing_blanks(const std::string& line) {
  const std::size_t last = line.find_last_not_of(" \t");
  return line.substr(0, last == std::string::npos ? 0 : last + 1);
}

}  // namespace

std::string pasted_path(const std::string& line) {
  std::string path = without_trailing_blanks(line);
  // The size check keeps a lone quote, both first and last character, from passing as a pair.
  if (path.size() >= 2 && (path.front() == '\'' || path.front() == '"') &&
      path.back() == path.front()) {
    path = path.substr(1, path.size() - 2);
  }
  return path;
}

std::string unescaped_path(const std::string& line, const char* home) {
  std::string path;
  std::size_t next = 0;
  if (line.compare(0, 2, "~/") == 0 && home != nullptr && *home != '\0') {
    path = home;
    if (path.back() != '/') {
      path.push_back('/');
    }
    next = 2;
  }
  // Trailing blanks go, but not an escaped one: "name\ " names "name ".
  std::size_t kept = path.size();
  for (; next < line.size(); ++next) {
    const bool escaped = line[next] == '\\' && next + 1 < line.size();
    if (escaped) {
      ++next;
    }
    path.push_back(line[next]);
    if (escaped || (line[next] != ' ' && line[next] != '\t')) {
      kept = path.size();
    }
  }
  // Cuts the unescaped blanks at the end: "a", an escaped blank and a plain one give kept 2 of 3
  // characters.
  path.resize(kept);
  return path;
}
