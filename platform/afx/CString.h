#pragma once
// A UTF-8 string with the few operations of the class library's string
// that programs here use: loading from the resource table, emptiness,
// conversion to a C string.
//
// Threads: LoadString on the main thread (which registers and reads the
// resource table); otherwise a plain value, any thread.

#include <string>

#include "platform/win/Types.h"

namespace afx {

class CString : public std::string {
public:
    CString() = default;
    CString(const char* text) : std::string(text != nullptr ? text : "") {}
    CString(std::string text) : std::string(std::move(text)) {}

    // Loads the string `id` of the program's resources; FALSE (and the
    // string emptied) when there is none.
    win::BOOL LoadString(win::UINT id);
    win::BOOL IsEmpty() const { return empty() ? win::TRUE : win::FALSE; }
    int GetLength() const { return static_cast<int>(size()); }
    const char* GetString() const { return c_str(); }
    operator const char*() const { return c_str(); }
};

}  // namespace afx
