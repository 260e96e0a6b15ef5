// The index of an extraction (index.json): what the folder's files were cut
// from, so that a later run can tell whether they were edited and find the
// image again. Written and read with nlohmann-json; keys in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.h"

/// The index's file name in an extraction folder.
constexpr const char* INDEX_FILE_NAME = "index.json";

/// The index a rebuild writes in full before it places the image, and puts
/// in the index's place once the image stands: found by a later run, it
/// says that a rebuild was interrupted between the two.
constexpr const char* PENDING_INDEX_FILE_NAME = "index.json.pending";

/// The scan's rule that an index was made under: 2 takes containers on
/// strong evidence before those on weak evidence; an index without the key
/// "scan_rule" was made under 1, which took them in offset order alone.
constexpr std::uint64_t CURRENT_SCAN_RULE = 2;

/// One container's entry.
struct IndexedContainer {
  std::uint64_t offset = 0;
  InputKind kind = KIND_PLAIN;  ///< one of CONTAINER_KINDS
  std::uint64_t slot = 0;
  std::uint64_t unpacked = 0;  ///< the length of its file
  std::uint32_t crc32 = 0;     ///< zlib's CRC-32 of its file
  std::string file;            ///< its file's name in the folder
};

/// What an index says.
struct ImageIndex {
  std::string image_name;  ///< relative to the folder's parent, '/'-separated, UTF-8
  std::uint64_t image_size = 0;
  std::uint32_t image_crc32 = 0;
  std::uint64_t min_packed = 0;
  std::uint64_t scan_rule = CURRENT_SCAN_RULE;  ///< see CURRENT_SCAN_RULE
  std::vector<IndexedContainer> containers;     ///< in order of offset
};

/// The file name of a container's bytes: its offset_text, the format and ".bin"
/// ("0x0001F400.1172.bin").
std::string container_file_name(std::uint64_t offset, InputKind kind);

/// The text of index.json for @p index: two-space indented, with its line
/// end. The image's name must be valid UTF-8 (see is_valid_utf8).
std::string index_text(const ImageIndex& index);

/// index_text's text in pieces, for an index too large to hold whole (an
/// extraction of a million containers writes it as it goes; index_text puts
/// the same pieces together), built without a JSON tree:
/// index_text_head(index) (its containers passed over), then
/// INDEX_TEXT_NONE for no containers, or INDEX_TEXT_OPEN, the entries
/// (index_text_entry) with INDEX_TEXT_BETWEEN between them, and
/// INDEX_TEXT_CLOSE. The image's name must be valid UTF-8.
std::string index_text_head(const ImageIndex& index);
std::string index_text_entry(const IndexedContainer& container);
constexpr const char* INDEX_TEXT_NONE = "[]\n}\n";
constexpr const char* INDEX_TEXT_OPEN = "[\n";
constexpr const char* INDEX_TEXT_BETWEEN = ",\n";
constexpr const char* INDEX_TEXT_CLOSE = "\n  ]\n}\n";

/// Reads an index's text back. False for anything that is not an index in
/// this shape, or that names a file which no extraction makes (a name with
/// a folder in it, say): such an index may not decide what is removed.
/// @p why, when given, receives what is wrong ("not JSON", "the key
/// \"slot\" is missing in container 3").
bool parse_index(const std::string& text, ImageIndex& index, std::string* why = nullptr);

/// What makes a parsed index unusable for putting files back, "" when
/// nothing does: a slot past the image's end, slots overlapping or out of
/// order, a slot too small for its format, an unpacked length no container
/// of its format can have, a min_packed of 0.
std::string index_fault(const ImageIndex& index);

/// Whether @p name (an index's image name) is a plain relative path:
/// '/'-separated, with no empty, "." or ".." part, no drive, no '\\' and
/// no NUL, so that it can lead nowhere outside the folder it is read from.
bool is_plain_relative_name(const std::string& name);

/// Whether @p text is valid UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(const std::string& text);

/// The image's name as the index gives it: @p image's path relative to the
/// parent folder of @p folder, '/'-separated, with no empty, "." or ".."
/// part, no drive and no '\'. False when it cannot be named so (the image
/// lies above or beside the folder's parent in another tree). Judged from
/// the names alone, as the user gave them.
bool index_name_of(const std::string& image, const std::string& folder, std::string& name);
