// Text from outside, made safe to show.

#include "shown_text.h"

#include <cstdio>
#include <cstring>

size_t showText(const char *text, size_t length, char *shown, size_t shownLen)
{
    size_t used = 0;
    size_t taken = 0;
    shown[0] = '\0';
    for (; taken < length; ++taken) {
        const auto c = static_cast<unsigned char>(text[taken]);
        const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        // The >= keeps a byte for the NUL: a newline needs four characters, so it fits a shownLen
        // of 5 but not 4, and no escape is cut in half.
        if (used + (plain ? 1 : 4) >= shownLen)
            break;
        used += static_cast<size_t>(
            snprintf(shown + used, shownLen - used, plain ? "%c" : "\\x%02x", c));
    }
    return taken;
}

ShownName shown(const char *name)
{
    ShownName s{};
    // Cannot run out of room: even 1024 escaped bytes fill exactly 4096 characters and the NUL.
    showText(name, strnlen(name, kShownNameMax), s.text, sizeof s.text);
    return s;
}
