// Windows: a watched folder's file removed by the console's handler, which
// runs on a thread of its own and may allocate.
#include <windows.h>  // DeleteFileW

#include <string>

#include "fs/wide_text_win32.h"
#include "process/removable_folder.h"

void remove_prepared_file_in(const void* folder, const char* name) {
  const std::wstring path =
      std::wstring(static_cast<const wchar_t*>(folder)) + L"\\" + widen(name, file_code_page());
  DeleteFileW(path.c_str());
}
