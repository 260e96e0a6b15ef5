// Which packer makes a container held whole in memory: the packers in the
// order they are tried, the input each is tried on, how a tie is settled,
// and whether the first packing taken or the smallest of all is kept. The
// caller says whether it takes a packing where it goes (a slot of an image,
// the rule of a scan); --smallest takes every one. Nothing is printed.
#pragma once

#include <cstddef>
#include <functional>

#include "pack/buffer_packers.h"

/// Which packing choose_packing keeps of those the caller takes.
enum PackAim {
  /// zlib's level 9 when it is taken, the one packer whose bytes are the
  /// same on every machine; else the smallest of the others.
  PACK_AIM_LEVEL_9_FIRST,
  /// The smallest of all.
  PACK_AIM_SMALLEST,
};

/// Whether the caller takes @p container where it is to go. It is handed
/// each packing as it is made, those larger than one kept already too. It
/// may first make the packing one that decodes to the same bytes (empty
/// stored blocks ahead, put_empty_stored_blocks): the bytes it leaves are
/// those compared and kept.
using PackingTaken = std::function<bool(PackedContainer& container)>;

/// What choose_packing kept.
struct PackingChoice {
  /// The packing kept; packed is false when none was taken.
  PackedContainer kept;
  /// A packer had no memory: kept is the one of the others (if any), and a
  /// caller that wanted every packer tried may refuse it.
  bool no_memory = false;
};

/// Packs the @p length bytes at @p data into @p format by the packers in
/// order (PackMethod's), each on its own, and keeps of those @p taken takes
/// (all, when it is empty) the one @p aim says; on a tie in size the one
/// tried first. zopfli, at about 0.25 MB/s, is tried on more than
/// ZOPFLI_INPUT_LIMIT bytes only for PACK_AIM_LEVEL_9_FIRST and only when
/// no other packing was taken. At most two containers are held at a time.
PackingChoice choose_packing(const unsigned char* data, std::size_t length, InputKind format,
                             PackAim aim, const PackingTaken& taken = PackingTaken());
