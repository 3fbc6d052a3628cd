// What systemd makes of the services' options: an environment file read with
// the grammar systemd.exec(5) documents, and a variable's value split into
// words as an unquoted $NAME in ExecStart= is. Pure: text in, text out.
#ifndef TEMPSERIAL_CHECK_ENVIRONMENT_FILE_H
#define TEMPSERIAL_CHECK_ENVIRONMENT_FILE_H

#include <cstddef>

// The value an environment file's text gives name (its last assignment), as
// systemd 252 reads the file: whitespace around the key and the value taken
// off, '#' and ';' comments only where a line begins with them, single and
// double quotes, backslash-newline continuations, no C escapes ("\x41" is
// "x41"); a line whose key is no variable's name ("export NAME") is
// dropped. Returns false where it gives none.
bool environmentFileValue(const char *text, const char *name, char *value, size_t valueLen);

// The words of a value, each NUL-ended in text.
struct Words {
    char text[4096];
    const char *word[64];
    int count;
    bool cut; // more than fits
};

// Adds the length bytes at word as the last word; false (and cut) where
// they do not fit.
bool addWord(Words *words, const char *word, size_t length);

// Splits value into words as systemd does for "$NAME" alone as a word of
// ExecStart=: at whitespace, quotes taken off (--thermal='/etc/z A' is one
// word), a backslash keeping the character after it.
Words splitAsExecStart(const char *value);

#endif
