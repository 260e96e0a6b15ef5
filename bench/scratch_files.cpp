/*
 * Small helpers that prepare folders and move whole files between disk and memory, ending the
 * process with status 1 where a folder or a write fails.
 */
#include "scratch_files.h"

#include <sys/stat.h>  // mkdir

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

void give_up(const std::string& what) {
  std::fprintf(stderr, "tavrelo_bench: %s\n", what.c_str());
  std::exit(1);
}

void make_dir(const std::string& path) {
  // An existing path is accepted, so repeated runs can share folders.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    give_up(path + ": cannot create the folder");
  }
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Stream errors stick, so this one test also catches a failed open or write.
  if (!out.flush()) {
    give_up(path + ": cannot write");
  }
}
