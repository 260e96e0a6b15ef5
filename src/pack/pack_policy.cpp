#include "pack/pack_policy.h"

#include <utility>

namespace {

/// Every packer, in the order tried.
constexpr PackMethod METHODS_IN_ORDER[] = {
    PACK_METHOD_ZLIB_9,        PACK_METHOD_ZLIB_9_FILTERED,
    PACK_METHOD_ZLIB_9_RLE,    PACK_METHOD_ZLIB_9_HUFFMAN_ONLY,
    PACK_METHOD_LIBDEFLATE_12, PACK_METHOD_ZOPFLI_15};

/// Whether @p method is too slow for @p length bytes to be tried before
/// the last resort.
bool too_slow(PackMethod method, std::size_t length) {
  return method == PACK_METHOD_ZOPFLI_15 && length > ZOPFLI_INPUT_LIMIT;
}

}  // namespace

PackingChoice choose_packing(const unsigned char* data, std::size_t length, InputKind format,
                             PackAim aim, const PackingTaken& taken) {
  PackingChoice choice;
  bool passed_slow = false;  // a packer left for the last resort
  // Packs by @p method, keeping the packing when it is taken and smaller
  // than the one kept. A packer without memory loses nothing of the
  // others: one taken before stays, and the next may still be taken.
  const auto try_method = [&](PackMethod method) {
    PackedContainer candidate = pack_in_memory(data, length, format, method);
    if (!candidate.packed) {
      choice.no_memory = true;
      return;
    }
    if (taken && !taken(candidate)) {
      return;
    }
    // Only a strictly smaller packing replaces one of a packer tried earlier.
    if (!choice.kept.packed || candidate.bytes.size() < choice.kept.bytes.size()) {
      choice.kept = std::move(candidate);
    }
  };
  for (const PackMethod method : METHODS_IN_ORDER) {
    if (too_slow(method, length)) {
      passed_slow = true;
      continue;
    }
    try_method(method);
    if (aim == PACK_AIM_LEVEL_9_FIRST && method == PACK_METHOD_ZLIB_9 && choice.kept.packed) {
      return choice;
    }
  }
  if (aim == PACK_AIM_LEVEL_9_FIRST && passed_slow && !choice.kept.packed) {
    for (const PackMethod method : METHODS_IN_ORDER) {
      if (too_slow(method, length)) {
        try_method(method);
      }
    }
  }
  return choice;
}
