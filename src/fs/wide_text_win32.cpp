/*
 * Converts text between a code page and UTF-16 by calling the system twice, first to measure, then
 * to fill a string of that length.
 */
#include "fs/wide_text_win32.h"

UINT file_code_page() {
  return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

std::wstring widen(const std::string& text, UINT code_page) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  // Empty text ends here too: the call refuses a size of 0 and returns 0.
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::string narrow(const std::wstring& text, UINT code_page) {
  const int size = static_cast<int>(text.size());
  // A character the code page lacks becomes the system's default character and does not fail the
  // conversion.
  const int length =
      WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string narrowed(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, &narrowed[0], length, nullptr, nullptr);
  return narrowed;
}

std::wstring wide_path(const std::string& path) {
  return widen(path, file_code_page());
}
