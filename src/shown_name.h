// File names as messages show them: a control character in a name is
// written out (\n, \t, \x1b), so that one message stays one line and no
// name can forge another message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace listitem {

inline std::string shown_name(std::string_view name) {
    constexpr std::string_view hex = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
        const bool c1 = byte == 0xc2 && i + 1 < name.size() &&
                        (static_cast<unsigned char>(name[i + 1]) & 0xe0) == 0x80;
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\r') {
            shown += "\\r";
#ifndef _WIN32
        } else if (byte == '\\') {
            // Written out too, so that a shown name says which it was; on
            // Windows it is the folder separator, and no name holds a
            // control character.
            shown += "\\\\";
#endif
        } else if (byte < 0x20 || byte == 0x7f || c1) {
            for (int k = 0; k < (c1 ? 2 : 1); ++k) {
                const auto b = static_cast<unsigned char>(name[i + static_cast<std::size_t>(k)]);
                shown += "\\x";
                shown += hex[b >> 4];
                shown += hex[b & 0xf];
            }
            if (c1) ++i;
        } else {
            shown += name[i];
        }
    }
    return shown;
}

// A file as messages name it: the standard stream "-" stands for (`stream`,
// "standard input" or "standard output"), any other name shown as above.
inline std::string shown_file(std::string_view name, std::string_view stream) {
    return name == "-" ? std::string(stream) : shown_name(name);
}

}  // namespace listitem
