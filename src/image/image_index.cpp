/*
 * Turns an extraction's index into JSON text and back, and judges the names and numbers in it.
 * Writing joins text pieces by hand, while reading goes through the JSON library's tree. Reading
 * has two stages: parse_index settles the shape and the file names, then index_fault checks the
 * numbers against each other and the image's size. The name functions work on text alone and never
 * look at the disk. No state is shared between calls; results come back through return values and
 * output parameters.
 */
#include "image/image_index.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "format/formats.h"
#include "format/offset_text.h"
#include "fs/files.h"

namespace {

std::string hex32(std::uint32_t value) {
  // Eight digits and the ending NUL; the zero padding matters, since parse_hex32 takes exactly
  // eight digits.
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

bool parse_hex32(const nlohmann::json& value, std::uint32_t& out) {
  if (!value.is_string()) {
    return false;
  }
  const std::string text = value.get<std::string>();
  if (text.size() != 8) {
    return false;
  }
  out = 0;
  for (const char c : text) {
    // Upper-case digits give -1 and are refused, so a value has one spelling only. "0001f400"
    // reads as 0x1F400, each digit shifting the earlier ones up by four bits.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return false;
    }
    out = out * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Why an index is refused, in a phrase after "not an index of an
// extraction: ".
struct Refusal {
  std::string* why;
  // Always returns false, so that a parser can store the reason and fail in one return statement.
  // A null why drops the reason.
  bool operator()(const std::string& text) const {
    if (why != nullptr) {
      *why = text;
    }
    return false;
  }
};

std::string quoted(const char* key) {
  return std::string("\"") + key + "\"";
}

bool parse_count(const nlohmann::json& object, const char* key, std::uint64_t& out,
                 const Refusal& refuse, const std::string& where = "") {
  const auto found = object.find(key);
  if (found == object.end()) {
    return refuse("the key " + quoted(key) + " is missing" + where);
  }
  // The library holds a whole number from 0 up to the 64-bit limit as unsigned. A negative number,
  // a fraction or a larger value is still a number, and so is reported as out of range; a text
  // such as "12" is reported as not a number.
  if (!found->is_number_unsigned()) {
    return refuse(found->is_number() ? quoted(key) + " is out of range" + where
                                     : quoted(key) + " is not a number" + where);
  }
  out = found->get<std::uint64_t>();
  return true;
}

bool parse_text(const nlohmann::json& object, const char* key, std::string& out,
                const Refusal& refuse, const std::string& where = "") {
  const auto found = object.find(key);
  if (found == object.end()) {
    return refuse("the key " + quoted(key) + " is missing" + where);
  }
  if (!found->is_string()) {
    return refuse(quoted(key) + " is not a text" + where);
  }
  out = found->get<std::string>();
  return true;
}

bool parse_crc(const nlohmann::json& object, std::uint32_t& out, const Refusal& refuse,
               const std::string& where = "") {
  const auto found = object.find("crc32");
  if (found == object.end()) {
    return refuse("the key \"crc32\" is missing" + where);
  }
  if (!parse_hex32(*found, out)) {
    return refuse("\"crc32\" is not 8 lower-case hex digits" + where);
  }
  return true;
}

// The separators of a path the user gave on this system.
bool is_separator(char c) {
  // strchr also finds the NUL that ends the list, so a NUL in the path has to be ruled out
  // separately.
  return std::strchr(path_separators(), c) != nullptr && c != '\0';
}

// A drive, "C:", as Windows begins a path with.
bool is_drive(const std::string& part) {
  // Only the first two characters count, so "C:game.img" is a drive as well; the cast is needed
  // because isalpha is undefined for negative char values.
  return part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

// The parts of @p path, with empty and "." parts dropped; @p rooted says
// whether it begins at a root or a drive.
std::vector<std::string> path_parts(const std::string& path, bool& rooted) {
  std::vector<std::string> parts;
  rooted = !path.empty() && is_separator(path[0]);
  std::string part;
  // Runs one step past the end so that the last part is stored too. "./a//b/" gives "a" and "b";
  // ".." is kept, for the callers to judge.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (!parts.empty() && is_drive(parts[0])) {
    rooted = true;
  }
  return parts;
}

}  // namespace

std::string container_file_name(std::uint64_t offset, InputKind kind) {
  return offset_text(offset) + "." + describe(kind).name + ".bin";
}

namespace {

// @p text as a JSON string, as the JSON library's dump writes it: UTF-8 as
// it is, the quote, the backslash and the control characters escaped.
std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would
        // otherwise be negative, pass as control characters and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string index_text_head(const ImageIndex& index) {
  // Ends right after the "containers" key, so the text is not complete JSON until the list's
  // pieces follow. Numbers are written bare and checksums as quoted hex, the forms that
  // parse_count and parse_crc demand.
  return "{\n  \"tavrelo_index\": 1,\n  \"image\": {\n    \"name\": " +
         json_string(index.image_name) + ",\n    \"size\": " + std::to_string(index.image_size) +
         ",\n    \"crc32\": \"" + hex32(index.image_crc32) +
         "\"\n  },\n  \"min_packed\": " + std::to_string(index.min_packed) +
         ",\n  \"scan_rule\": " + std::to_string(index.scan_rule) + ",\n  \"containers\": ";
}

std::string index_text_entry(const IndexedContainer& container) {
  return "    {\n      \"offset\": " + std::to_string(container.offset) +
         ",\n      \"format\": \"" + describe(container.kind).name +
         "\",\n      \"slot\": " + std::to_string(container.slot) +
         ",\n      \"unpacked\": " + std::to_string(container.unpacked) + ",\n      \"crc32\": \"" +
         hex32(container.crc32) + "\",\n      \"file\": " + json_string(container.file) + "\n    }";
}

std::string index_text(const ImageIndex& index) {
  // The same pieces an extraction writes as it goes: one description of the
  // text, and no JSON tree (whose destruction allocates, and so may end the
  // process when memory has run out).
  std::string text = index_text_head(index);
  if (index.containers.empty()) {
    return text + INDEX_TEXT_NONE;
  }
  text += INDEX_TEXT_OPEN;
  for (std::size_t i = 0; i < index.containers.size(); ++i) {
    text += index_text_entry(index.containers[i]);
    // The last entry is followed by the closing piece instead of a comma, since JSON allows no
    // comma before the closing bracket.
    text += i + 1 < index.containers.size() ? INDEX_TEXT_BETWEEN : INDEX_TEXT_CLOSE;
  }
  return text;
}

// Stops at the first thing wrong and ignores keys it does not know. It checks types, the version,
// the rule's range, the format and the file names; whether slots fit the image or overlap is left
// to index_fault, so a caller that relies on those numbers needs both calls.
bool parse_index(const std::string& text, ImageIndex& index, std::string* why) {
  const Refusal refuse{why};
  // With exceptions turned off, bad text gives a discarded value instead of throwing.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    return refuse("not JSON");
  }
  if (!root.is_object()) {
    return refuse("not a JSON object");
  }
  const auto version = root.find("tavrelo_index");
  if (version == root.end()) {
    return refuse("the key \"tavrelo_index\" is missing");
  }
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() != 1) {
    return refuse("\"tavrelo_index\" is not 1");
  }
  const auto image = root.find("image");
  if (image == root.end()) {
    return refuse("the key \"image\" is missing");
  }
  if (!image->is_object()) {
    return refuse("\"image\" is not an object");
  }
  const auto containers = root.find("containers");
  if (containers == root.end()) {
    return refuse("the key \"containers\" is missing");
  }
  if (!containers->is_array()) {
    return refuse("\"containers\" is not a list");
  }
  // Filled apart from the caller's index and copied over only at the end, so a refusal midway
  // leaves that index as it was.
  ImageIndex read;
  if (!parse_text(*image, "name", read.image_name, refuse, " in \"image\"") ||
      !parse_count(*image, "size", read.image_size, refuse, " in \"image\"") ||
      !parse_crc(*image, read.image_crc32, refuse, " in \"image\"") ||
      !parse_count(root, "min_packed", read.min_packed, refuse)) {
    return false;
  }
  // The struct starts with the current rule, so the older one must be set here before the optional
  // key is looked for; otherwise an index without the key would pass for one made under rule 2.
  read.scan_rule = 1;
  if (root.contains("scan_rule") && !parse_count(root, "scan_rule", read.scan_rule, refuse)) {
    return false;
  }
  if (read.scan_rule < 1 || read.scan_rule > CURRENT_SCAN_RULE) {
    return refuse("\"scan_rule\" is out of range");
  }
  std::size_t number = 0;
  for (const nlohmann::json& entry : *containers) {
    const std::string where = " in container " + std::to_string(++number);
    if (!entry.is_object()) {
      return refuse("container " + std::to_string(number) + " is not an object");
    }
    IndexedContainer container;
    std::string format;
    if (!parse_count(entry, "offset", container.offset, refuse, where) ||
        !parse_text(entry, "format", format, refuse, where)) {
      return false;
    }
    // The format must be known before the file's name is checked, because the expected name is
    // built from the offset and this kind.
    if (!format_named(format.c_str(), container.kind)) {
      return refuse(std::string("\"format\" is not ") + format_names_text() + where);
    }
    if (!parse_count(entry, "slot", container.slot, refuse, where) ||
        !parse_count(entry, "unpacked", container.unpacked, refuse, where) ||
        !parse_crc(entry, container.crc32, refuse, where) ||
        !parse_text(entry, "file", container.file, refuse, where)) {
      return false;
    }
    // Only the name this offset and format are given: nothing else in or
    // outside the folder can be taken for one of its files.
    const std::string own_name = container_file_name(container.offset, container.kind);
    if (container.file != own_name) {
      return refuse("\"file\" is not " + own_name + where);
    }
    read.containers.push_back(container);
  }
  index = read;
  return true;
}

// Walks the containers once in their stored order and returns the first fault. Gaps between slots
// are fine; a slot may begin exactly where the one before it ends.
std::string index_fault(const ImageIndex& index) {
  if (index.min_packed == 0) {
    return "\"min_packed\" is out of range";
  }
  std::uint64_t free_from = 0;  // the first offset after the slots so far
  std::size_t number = 0;
  for (const IndexedContainer& container : index.containers) {
    const std::string where = " in container " + std::to_string(++number);
    // The least a container of its format can be: its header, a byte of
    // DEFLATE data, and zlib's check value.
    const FormatDescription& format = describe(container.kind);
    if (container.slot < format.least_length()) {
      return "\"slot\" is out of range" + where;
    }
    if (container.unpacked == 0 || !format.length_fits(container.unpacked)) {
      return "\"unpacked\" is out of range" + where;
    }
    // The offset is compared first so that the subtraction cannot wrap below zero, and adding
    // offset and slot, which could overflow, is avoided. With an image of 1000 bytes and an offset
    // of 900, a slot of 100 fits and one of 101 is refused.
    if (container.offset > index.image_size ||
        container.slot > index.image_size - container.offset) {
      return "the slot of container " + std::to_string(number) + " lies past the image's end";
    }
    // Cannot hold for the first container, as free_from is still 0, so number - 1 always names a
    // real one.
    if (container.offset < free_from) {
      return "the slots of containers " + std::to_string(number - 1) + " and " +
             std::to_string(number) + " overlap or are out of order";
    }
    // Cannot overflow: the check above keeps this sum within the image's size.
    free_from = container.offset + container.slot;
  }
  return "";
}

bool is_plain_relative_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos ||
      name.find('\\') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    // A leading, doubled or ending '/' shows up as an empty part. A drive matters only at the
    // start, so "a/C:" passes here.
    if (part.empty() || part == "." || part == ".." || (start == 0 && is_drive(part))) {
      return false;
    }
    if (end == std::string::npos) {
      return true;
    }
    start = end + 1;
  }
}

bool is_valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      // The leads left out below are continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could
      // only begin overlong forms, and those from 0xF5, which lie past 0x10FFFF.
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) {
      return false;  // cut short
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) {
        return false;
      }
      // Each further byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
      point = (point << 6) | (next & 0x3Fu);
    }
    const std::uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    // Catches what the lead byte alone cannot: E0 80 80 gives 0, below the 0x800 that three bytes
    // must reach, and ED A0 80 gives the surrogate 0xD800.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// Image "work/roms/game.img" with folder "work/parts" gives the parent "work" and the name
// "roms/game.img". Parts are compared exactly as spelled, so two spellings of one place do not
// match. On false, name is left unchanged.
bool index_name_of(const std::string& image, const std::string& folder, std::string& name) {
  bool image_rooted = false;
  bool folder_rooted = false;
  const std::vector<std::string> image_parts = path_parts(image, image_rooted);
  std::vector<std::string> parent = path_parts(folder, folder_rooted);
  if (parent.empty() || parent.back() == "..") {
    return false;  // no folder's name to take away: "." or "..", whose parent is not named
  }
  parent.pop_back();
  // One path from a root and one from the current folder cannot be compared by text, and at least
  // one part must remain after the parent to serve as the name.
  if (image_rooted != folder_rooted || image_parts.size() <= parent.size()) {
    return false;
  }
  for (std::size_t i = 0; i < parent.size(); ++i) {
    if (image_parts[i] != parent[i]) {
      return false;
    }
  }
  std::string joined;
  for (std::size_t i = parent.size(); i < image_parts.size(); ++i) {
    const std::string& part = image_parts[i];
    // The index is read on any system: '\\' never belongs in its names.
    if (part == ".." || is_drive(part) || part.find('\\') != std::string::npos) {
      return false;
    }
    joined += (joined.empty() ? "" : "/") + part;
  }
  name = joined;
  return true;
}
