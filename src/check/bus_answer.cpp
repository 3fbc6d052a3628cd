// busctl's JSON, read only as far as its answers about a unit need: objects,
// arrays, strings with their escapes, booleans and numbers. Anything else,
// or a type other than the one asked for, is no answer.

#include "bus_answer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Parses the JSON that busctl prints for one property and hands its value over as a C type. Each
// bus function runs the same path: openAnswer checks the type and moves to the data, a reader
// takes the value, and closeAnswer demands that nothing follows. They share this cursor: at moves
// forward through the text, and ok turns false at the first mismatch and is not set back, so steps
// can be chained and tested once at the end. Results may be half written on failure and count only
// when the function returns true.
struct Json {
    const char *at;
    bool ok;
};

void skipSpace(Json *j)
{
    j->at += strspn(j->at, " \t\r\n");
}

// For characters that must come next. A mismatch clears ok and leaves the cursor where it is, so
// it does not move past the closing NUL.
bool take(Json *j, char c)
{
    skipSpace(j);
    if (!j->ok || *j->at != c)
        return j->ok = false;
    ++j->at;
    return true;
}

// For characters that may come next: unlike take, a mismatch leaves ok as it was.
bool peek(Json *j, char c)
{
    skipSpace(j);
    return j->ok && *j->at == c;
}

// Writes the code as one to four bytes. U+00E9 is below 0x800 and becomes 0xc3 0xa9.
void putUtf8(uint32_t code, char *out, size_t *length, size_t room)
{
    char bytes[4];
    size_t n = 0;
    if (code < 0x80) {
        bytes[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
        bytes[n++] = static_cast<char>(0xc0 | (code >> 6));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        bytes[n++] = static_cast<char>(0xe0 | (code >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3f));
    } else {
        bytes[n++] = static_cast<char>(0xf0 | (code >> 18));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        bytes[n++] = static_cast<char>(0x80 | (code & 0x3f));
    }
    for (size_t i = 0; i < n; ++i) {
        // Bytes beyond the room are counted but not stored, so readString sees at its end that the
        // string was too long. The + 1 keeps a place for the NUL.
        if (*length + 1 < room)
            out[*length] = bytes[i];
        ++*length;
    }
}

bool hex4(const char *p, uint32_t *code)
{
    *code = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        // The closing NUL is no hex digit either, so an answer that ends early is not read past
        // its end.
        if (digit < 0)
            return false;
        *code = *code * 16 + static_cast<uint32_t>(digit);
    }
    return true;
}

// A string into out, NUL-ended. A string longer than out, or one holding a
// NUL, is no answer: a cut path or word would be another one.
bool readString(Json *j, char *out, size_t room)
{
    if (!take(j, '"'))
        return false;
    size_t length = 0;
    for (;;) {
        const char c = *j->at++;
        uint32_t code = static_cast<unsigned char>(c);
        // A NUL here means that the answer ended inside the string; JSON allows no other raw
        // control character either.
        if (c == '\0' || code < 0x20)
            return j->ok = false;
        if (c == '"')
            break;
        if (c == '\\') {
            const char e = *j->at++;
            const char *plain = strchr("\"\\/bfnrt", e);
            // strchr also finds the NUL that ends its list, so e needs a test of its own.
            if (e == '\0' || plain == nullptr) {
                if (e != 'u' || !hex4(j->at, &code))
                    return j->ok = false;
                j->at += 4;
                uint32_t low = 0;
                if (code >= 0xd800 && code < 0xdc00 && j->at[0] == '\\' && j->at[1] == 'u' &&
                    hex4(j->at + 2, &low) && low >= 0xdc00 && low < 0xe000) {
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    j->at += 6;
                }
                if (code == 0)
                    return j->ok = false;
                putUtf8(code, out, &length, room);
                continue;
            }
            code = static_cast<unsigned char>("\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
        }
        if (length + 1 < room)
            out[length] = static_cast<char>(code);
        ++length;
    }
    if (length + 1 > room)
        return j->ok = false;
    out[length] = '\0';
    return true;
}

bool readBool(Json *j, bool *value)
{
    skipSpace(j);
    if (strncmp(j->at, "true", 4) == 0) {
        *value = true;
        j->at += 4;
    } else if (strncmp(j->at, "false", 5) == 0) {
        *value = false;
        j->at += 5;
    } else {
        j->ok = false;
    }
    return j->ok;
}

// Takes any run of characters found in numbers without checking its form, as the values are not
// used.
bool skipNumber(Json *j)
{
    skipSpace(j);
    const size_t n = strspn(j->at, "-+0123456789.eE");
    if (n == 0)
        return j->ok = false;
    j->at += n;
    return true;
}

// Past the ',' between items; false at the list's end (its ']' taken).
bool nextItem(Json *j, bool first)
{
    if (peek(j, ']')) {
        ++j->at;
        return false;
    }
    // A missing comma clears ok, so the return below ends the caller's loop.
    if (!first)
        take(j, ',');
    return j->ok;
}

// One string more into a list of words.
bool addWord(Json *j, Words *words)
{
    constexpr int kMost = sizeof words->word / sizeof words->word[0];
    size_t used = 0;
    if (words->count > 0) {
        const char *last = words->word[words->count - 1];
        // Words lie one after another in text, each with its NUL. After "ab" at 0 and "c" at 3 the
        // next one starts at 3 + 1 + 1 = 5.
        used = static_cast<size_t>(last - words->text) + strlen(last) + 1;
    }
    if (words->count == kMost || used >= sizeof words->text) {
        words->cut = true;
        return j->ok = false;
    }
    if (!readString(j, words->text + used, sizeof words->text - used)) {
        words->cut = true;
        return false;
    }
    // Counted only once it is read whole, so a failed word does not show up in the list.
    words->word[words->count++] = words->text + used;
    return true;
}

bool readWords(Json *j, Words *words)
{
    *words = Words{};
    take(j, '[');
    for (bool first = true; j->ok && nextItem(j, first); first = false)
        addWord(j, words);
    return j->ok;
}

// Opens the answer, checks its type, and leaves the cursor at its data.
Json openAnswer(const char *answer, const char *type)
{
    Json j{answer, true};
    char key[16];
    char told[64];
    // Expects {"type":"s","data":...} with the keys in this order. The chain stops at the first
    // step that fails.
    if (!take(&j, '{') || !readString(&j, key, sizeof key) || strcmp(key, "type") != 0 ||
        !take(&j, ':') || !readString(&j, told, sizeof told) || strcmp(told, type) != 0 ||
        !take(&j, ',') || !readString(&j, key, sizeof key) || strcmp(key, "data") != 0)
        j.ok = false;
    take(&j, ':');
    return j;
}

bool closeAnswer(Json *j)
{
    take(j, '}');
    skipSpace(j);
    return j->ok && *j->at == '\0';
}

} // namespace

bool busString(const char *answer, char *value, size_t valueLen)
{
    Json j = openAnswer(answer, "s");
    // An object path has a type of its own, "o", so the answer is read again from its start.
    if (!j.ok)
        j = openAnswer(answer, "o");
    return readString(&j, value, valueLen) && closeAnswer(&j);
}

bool busBool(const char *answer, bool *value)
{
    Json j = openAnswer(answer, "b");
    return readBool(&j, value) && closeAnswer(&j);
}

bool busNumber(const char *answer, unsigned long long *value)
{
    Json j = openAnswer(answer, "u");
    if (!j.ok)
        j = openAnswer(answer, "t");
    skipSpace(&j);
    const size_t digits = strspn(j.at, "0123456789");
    // The largest 64-bit value has 20 digits. A greater number of 20 digits passes here and is
    // caught by errno, which strtoull sets but does not clear. A sign is no digit, so negative
    // numbers are refused.
    if (!j.ok || digits == 0 || digits > 20)
        return false;
    errno = 0;
    *value = strtoull(j.at, nullptr, 10);
    j.at += digits;
    return errno == 0 && closeAnswer(&j);
}

bool busStrings(const char *answer, Words *strings)
{
    Json j = openAnswer(answer, "as");
    return readWords(&j, strings) && closeAnswer(&j);
}

bool busFiles(const char *answer, BusFiles *files)
{
    *files = BusFiles{};
    Json j = openAnswer(answer, "a(sb)");
    take(&j, '[');
    for (bool first = true; j.ok && nextItem(&j, first); first = false) {
        // Taken before addWord raises the count, so that the flag lands beside its own path.
        const int index = files->paths.count;
        if (take(&j, '[') && addWord(&j, &files->paths) && take(&j, ','))
            readBool(&j, &files->ignoreErrors[index]);
        take(&j, ']');
    }
    return closeAnswer(&j);
}

// Keeps the first command but parses all of them, so a malformed later one still makes the answer
// false. An empty list is a valid answer, with path "" and no words.
bool busCommand(const char *answer, char *path, size_t pathLen, Words *argv)
{
    *argv = Words{};
    *path = '\0';
    Json j = openAnswer(answer, "a(sasbttttuii)");
    take(&j, '[');
    bool found = false;
    for (bool first = true; j.ok && nextItem(&j, first); first = false) {
        // (path, argv, ignore failure, four timestamps, pid, code, status)
        Words words{};
        char command[4096];
        bool ignore = false;
        if (take(&j, '[') && readString(&j, command, sizeof command) && take(&j, ',') &&
            readWords(&j, &words) && take(&j, ',') && readBool(&j, &ignore)) {
            for (int i = 0; i < 7 && j.ok; ++i)
                take(&j, ',') && skipNumber(&j);
        }
        take(&j, ']');
        if (j.ok && !found) {
            found = true;
            snprintf(path, pathLen, "%s", command);
            *argv = words;
            // The copy's words point into the copy's own text.
            for (int i = 0; i < argv->count; ++i)
                argv->word[i] = argv->text + (words.word[i] - words.text);
        }
    }
    return closeAnswer(&j);
}
