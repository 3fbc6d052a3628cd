// Unit names for advice.

#include "unit_name.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Makes unit names fit for printing: escapeInstance turns a path into an instance name in one
// pass, and quoteForShell puts single quotes around a name with characters outside its plain set.
void escapeInstance(const char *path, char *escaped, size_t escapedLen)
{
    size_t used = 0;
    while (*path == '/')
        ++path;
    // One step writes at most four characters and a NUL, so a path too long is cut between steps,
    // never inside an escape.
    for (const char *c = path; *c != '\0' && used + 5 < escapedLen; ++c) {
        if (*c == '/') {
            // A run of slashes gives one dash, a trailing run none: "/dev//pts/" becomes
            // "dev-pts".
            while (c[1] == '/')
                ++c;
            if (c[1] != '\0')
                escaped[used++] = '-';
        } else if (isalnum(static_cast<unsigned char>(*c)) != 0 || *c == ':' || *c == '_' ||
                   (*c == '.' && c != path)) {
            escaped[used++] = *c;
        } else {
            used += static_cast<size_t>(snprintf(escaped + used, escapedLen - used, "\\x%02x",
                                                 static_cast<unsigned char>(*c)));
        }
    }
    escaped[used] = '\0';
}

// Instance names carry escapes such as \x2d, which the shell would eat.
void quoteForShell(const char *word, char *quoted, size_t quotedLen)
{
    const bool plain = strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789@._:-+=") == strlen(word);
    snprintf(quoted, quotedLen, plain ? "%s" : "'%s'", word);
}
