# Sourced by scripts/fuzz and scripts/test.d/30-fuzz, after they have set
# root: installs clang and its sanitizer runtimes where they are missing,
# builds the fuzz targets in build-fuzz and writes a fresh seed corpus there.
# Leaves fuzz_build, fuzz_seeds and fuzz_targets set, and the sanitizer
# options exported.

"$root/scripts/setup-deps" clang libclang-rt-14-dev
clang_compiler="$(command -v clang++ || command -v clang++-14)"

fuzz_build="$root/build-fuzz"
cmake -S "$root" -B "$fuzz_build" -DCMAKE_CXX_COMPILER="$clang_compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELO_BUILD_TESTS=OFF -DTAVRELO_BUILD_FUZZERS=ON >/dev/null
fuzz_targets=(input pack scan)
cmake --build "$fuzz_build" -j "$(nproc)" \
  --target tavrelo_fuzz_seeds "${fuzz_targets[@]/#/tavrelo_fuzz_}" >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

fuzz_seeds="$fuzz_build/seeds"
rm -rf "$fuzz_seeds"
"$fuzz_build/fuzz/tavrelo_fuzz_seeds" "$fuzz_seeds" >/dev/null
