// The fixture that the end-to-end tests share: a scratch folder of the
// test's own, the built tool run in it, and what the run left there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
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
  /// run(), with the fault injector (tests/faults) loaded into the tool and
  /// the faults of @p recipe ("FUNCTION:N:FAULT,...") injected; false in
  /// @p injected where the system has no injector (the test then skips).
  RunResult run_under_faults(const std::vector<std::string>& args, const std::string& recipe,
                             bool& injected) const {
    injected = !std::string(faults_library()).empty();
    if (!injected) {
      return RunResult{};
    }
    ScopedEnvironment preload("LD_PRELOAD", faults_library());
    ScopedEnvironment faults("TAVRELO_FAULTS", recipe.c_str());
    // A sanitized tool would refuse to start with the injector loaded first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    ScopedEnvironment asan_setting("ASAN_OPTIONS", asan_options.c_str());
    return run(args);
  }
  /// The fault injector's file; empty where there is none.
  static const char* faults_library() {
#ifdef TAVRELO_FAULTS_LIBRARY
    return TAVRELO_FAULTS_LIBRARY;
#else
    return "";
#endif
  }
  /// What the file @p name in the scratch folder holds.
  Bytes file(const std::string& name) const {
    return read_file(dir.file(name));
  }
  /// Puts @p data into the file @p name in the scratch folder.
  void put(const std::string& name, const Bytes& data) const {
    write_file(dir.file(name), data);
  }
  /// Whether the scratch folder holds something named @p name.
  bool exists(const std::string& name) const {
    return file_exists(dir.file(name));
  }

  ScratchDir dir;
};
