// The Windows API without the rarely used parts, and without the min and max
// macros that would break std::min and std::max; the UTF-8/UTF-16
// conversions and the system's error texts, as text and as a Status.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "status.h"

namespace listitem::win32 {

// The tool keeps text as UTF-8; the wide system calls take UTF-16.
inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                            text.data(), size, nullptr, nullptr);
    return text;
}

// Bytes that are not UTF-8 give nothing (strict) or U+FFFD (otherwise).
inline std::wstring to_wide(std::string_view text, bool strict = false) {
    if (text.empty()) return {};
    DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                            wide.data(), size);
    return wide;
}

// The system's text for an error, one line (UTF-8).
inline std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        result = to_utf8(std::wstring_view(text, length));
        LocalFree(text);
        // The system's texts end in a line end; the message must stay one line.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' '))
            result.pop_back();
    }
    if (result.empty()) result = "system error " + std::to_string(code);
    return result;
}

// A path given as UTF-8 in the wide form the system calls take; a
// failure for one that is empty or not UTF-8.
inline Status to_wide_path(std::string_view path, std::wstring& wide) {
    wide.clear();
    if (path.empty()) return Status::failure("the name is empty");
    wide = to_wide(path, true);
    if (wide.empty()) return Status::failure("the name is not valid UTF-8");
    return {};
}

// The system's words for `code`, by default the last error.
inline Status failure(DWORD code = GetLastError()) { return Status::failure(error_text(code)); }

}  // namespace listitem::win32
#endif
