// Text between the code pages of the Windows console and file functions and
// UTF-16, which the system's own calls take (Windows only: included by the
// Windows layers, never by shared code).
#pragma once

#include <windows.h>

#include <string>

/// The code page in which the runtime's file functions (fopen) read names.
UINT file_code_page();

/// @p text, in @p code_page, as UTF-16; "" when it cannot be converted.
std::wstring widen(const std::string& text, UINT code_page);

/// @p text as @p code_page; "" when it cannot be converted.
std::string narrow(const std::wstring& text, UINT code_page);

/// @p path in UTF-16, read in the code page that fopen uses for its names.
std::wstring wide_path(const std::string& path);
