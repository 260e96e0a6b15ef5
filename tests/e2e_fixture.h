// The fixture that the end-to-end tests share: a scratch folder of the
// test's own, the built tool run in it, and what the run left there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

/// A test that runs the built tool in a scratch folder of its own.
class EndToEndTest : public ::testing::Test {
 protected:
  /// Runs the tool with @p args in the scratch folder, @p input as its
  /// standard input.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const RunLimits& limits = RunLimits{}) const {
    return run_tool(args, input, dir.path(), limits);
  }
  /// What the file @p name in the scratch folder holds.
  Bytes file(const std::string& name) const { return read_file(dir.file(name)); }
  /// Puts @p data into the file @p name in the scratch folder.
  void put(const std::string& name, const Bytes& data) const { write_file(dir.file(name), data); }
  /// Whether the scratch folder holds something named @p name.
  bool exists(const std::string& name) const { return file_exists(dir.file(name)); }

  ScratchDir dir;
};
