// Text from outside the program (a device's name, a process's name, what the
// firmware tool said) as it may be shown on a console: every byte that is
// not printable ASCII, and '"' and '\', written as \xNN, so that no escape
// sequence reaches a terminal and no newline starts a line of its own.
#ifndef TEMPSERIAL_SHOWN_TEXT_H
#define TEMPSERIAL_SHOWN_TEXT_H

#include <cstddef>

// Room for length bytes shown: four characters each, and the NUL.
constexpr size_t shownSize(size_t length)
{
    return 4 * length + 1;
}

// Writes the first length bytes of text (a NUL among them too) into shown,
// as many as fit whole. Returns the number of bytes of text taken.
size_t showText(const char *text, size_t length, char *shown, size_t shownLen);

// A name (a path, a command) shown, for a message: the first kShownNameMax
// bytes of it, which is more than any device or process name needs.
constexpr size_t kShownNameMax = 1024;
struct ShownName {
    char text[shownSize(kShownNameMax)];
};
ShownName shown(const char *name);

#endif
