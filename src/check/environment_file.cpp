// systemd's reading of an environment file and of $NAME in ExecStart=, as
// systemd 252 (Debian 12, Raspberry Pi OS Bookworm) does them.

#include "environment_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Finds one variable's value in the text of an environment file, and splits a command line's value
// into words. The first job is a state machine that goes through the text once, a character at a
// time, collecting a key and a value in fixed buffers and handing each finished pair to a common
// step that compares the name. The second strips quotes and backslashes and packs the words one
// after another, each NUL-ended, into a single text with pointers to their starts. Another
// function appends ready-made words to such a list in the same layout, and both mark the list as
// cut when it runs out of room.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNewline(char c)
{
    return c == '\n' || c == '\r';
}

// The characters a backslash in double quotes stands for, as in the shell.
bool needsEscape(char c)
{
    return c == '"' || c == '\\' || c == '`' || c == '$';
}

// A variable's name, as systemd keeps it: letters, digits and '_', not
// beginning with a digit.
bool isVariableName(const char *key)
{
    if (*key == '\0' || (*key >= '0' && *key <= '9'))
        return false;
    return strspn(key, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
           strlen(key);
}

// A string that grows to its room and then only notes that it was cut.
struct Text {
    char *at;
    size_t room;
    size_t length;
    void add(char c)
    {
        // One place is kept for the NUL, so length stays at most room - 1 and the text is ended
        // after every character.
        if (length + 1 < room)
            at[length++] = c;
        at[length < room ? length : room - 1] = '\0';
    }
    // Shortens only: an end at or past the present length changes nothing.
    void cutAt(size_t end)
    {
        if (end < length) {
            length = end;
            at[length] = '\0';
        }
    }
};

// Adds c, noting where the whitespace that ends the text so far begins
// (SIZE_MAX: none), so that it can be cut off at the end.
void addNotingSpace(Text *t, size_t *spaceFrom, char c)
{
    // For "a  b  " the mark is set at 1, cleared by the b and set again at 4, so cutting there
    // leaves "a  b".
    if (!isSpace(c))
        *spaceFrom = SIZE_MAX;
    else if (*spaceFrom == SIZE_MAX)
        *spaceFrom = t->length;
    t->add(c);
}

} // namespace

bool environmentFileValue(const char *text, const char *name, char *value, size_t valueLen)
{
    enum State {
        preKey,
        key,
        preValue,
        plain,
        plainEscape,
        singleQuoted,
        doubleQuoted,
        doubleQuotedEscape,
        comment,
        commentEscape,
    } state = preKey;
    char keyText[256];
    char valueText[1024];
    Text k{keyText, sizeof keyText, 0};
    Text v{valueText, sizeof valueText, 0};
    keyText[0] = valueText[0] = '\0';
    size_t keySpace = SIZE_MAX;   // where the key's trailing whitespace begins
    size_t valueSpace = SIZE_MAX; // the same for an unquoted value
    bool found = false;
    // Finishes one assignment and empties both buffers for the next. plainValue says whether the
    // value ended unquoted, where trailing whitespace is dropped.
    const auto push = [&](bool plainValue) {
        // Makes "NAME =x" set NAME.
        if (keySpace != SIZE_MAX)
            k.cutAt(keySpace);
        if (plainValue && valueSpace != SIZE_MAX)
            v.cutAt(valueSpace);
        // A later assignment of the same name overwrites an earlier one, so the last one counts.
        // value is untouched while the name has not been found.
        if (isVariableName(keyText) && strcmp(keyText, name) == 0) {
            snprintf(value, valueLen, "%s", valueText);
            found = true;
        }
        k = Text{keyText, sizeof keyText, 0};
        v = Text{valueText, sizeof valueText, 0};
        keyText[0] = valueText[0] = '\0';
    };
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        switch (state) {
        case preKey:
            if (c == '#' || c == ';') {
                state = comment;
            } else if (!isSpace(c)) {
                state = key;
                keySpace = SIZE_MAX;
                k.add(c);
            }
            break;
        case key:
            // A line that ends before any '=' assigns nothing and is forgotten.
            if (isNewline(c)) {
                state = preKey;
                k = Text{keyText, sizeof keyText, 0};
                keyText[0] = '\0';
            } else if (c == '=') {
                state = preValue;
                valueSpace = SIZE_MAX;
            } else {
                addNotingSpace(&k, &keySpace, c);
            }
            break;
        case preValue:
            // Reached right after '=' or after a closing quote. "NAME=" therefore gives an empty
            // value that counts as found, and the whitespace inside "x " in quotes is kept.
            if (isNewline(c)) {
                state = preKey;
                push(false);
            } else if (c == '\'') {
                state = singleQuoted;
            } else if (c == '"') {
                state = doubleQuoted;
            } else if (c == '\\') {
                state = plainEscape;
            } else if (!isSpace(c)) {
                state = plain;
                v.add(c);
            }
            break;
        case plain:
            if (isNewline(c)) {
                state = preKey;
                push(true);
            } else if (c == '\\') {
                state = plainEscape;
                // Whitespace before a backslash is no longer trailing: "a \" continued by "b" on
                // the next line gives "a b".
                valueSpace = SIZE_MAX;
            } else {
                addNotingSpace(&v, &valueSpace, c);
            }
            break;
        case plainEscape:
            // An escaped newline is a continuation, eaten whole.
            state = plain;
            if (!isNewline(c))
                v.add(c);
            break;
        case singleQuoted:
            // After the closing quote the state is preValue again, so a further quoted part is
            // joined on: "a"'b' gives ab. A backslash or newline within single quotes is an
            // ordinary character.
            if (c == '\'')
                state = preValue;
            else
                v.add(c);
            break;
        case doubleQuoted:
            if (c == '"')
                state = preValue;
            else if (c == '\\')
                state = doubleQuotedEscape;
            else
                v.add(c);
            break;
        case doubleQuotedEscape:
            state = doubleQuoted;
            // The backslash goes where it escapes something: \$ gives $. Before another character,
            // such as t, both stay, and before a line feed both vanish.
            if (needsEscape(c)) {
                v.add(c);
            } else if (c != '\n') {
                v.add('\\');
                v.add(c);
            }
            break;
        case comment:
            if (c == '\\')
                state = commentEscape;
            else if (isNewline(c))
                state = preKey;
            break;
        case commentEscape:
            // systemd 252 goes on with the comment on the next line.
            state = comment;
            break;
        }
    }
    // The end of the text ends an assignment as a newline would, so a last line without one still
    // counts. A comment or a key without '=' has nothing to hand over.
    if (state != preKey && state != key && state != comment && state != commentEscape)
        push(state == plain);
    return found;
}

Words splitAsExecStart(const char *value)
{
    Words words{};
    Text out{words.text, sizeof words.text, 0};
    const char *p = value;
    for (;;) {
        while (isSpace(*p))
            ++p;
        if (*p == '\0')
            break;
        // Checked once another word is known to follow, so a list that is exactly full is not
        // marked as cut.
        if (words.count == static_cast<int>(sizeof words.word / sizeof words.word[0])) {
            words.cut = true;
            break;
        }
        const size_t start = out.length;
        char quote = '\0';
        for (; *p != '\0'; ++p) {
            const char c = *p;
            // Comes before the quote tests, so a backslash takes the next character literally even
            // within single quotes. One at the very end has nothing to escape and is kept.
            if (c == '\\' && p[1] != '\0') {
                out.add(*++p);
            } else if (quote != '\0') {
                // Quotes may open and close within a word: a"b c"d is the single word ab cd. The
                // other kind of quote inside is plain text, and an unclosed one runs to the end.
                if (c == quote)
                    quote = '\0';
                else
                    out.add(c);
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (isSpace(c)) {
                break;
            } else {
                out.add(c);
            }
        }
        words.word[words.count++] = words.text + start;
        // The text is full, so the last word may be incomplete; the list is marked rather than
        // continued.
        if (out.length + 1 >= sizeof words.text) {
            words.cut = true;
            break;
        }
        out.length += 1; // past the word's NUL
        // Ends the next word before it has characters: '' adds none, yet must be an empty string.
        words.text[out.length] = '\0';
    }
    return words;
}

bool addWord(Words *words, const char *word, size_t length)
{
    size_t used = 0;
    if (words->count > 0) {
        const char *last = words->word[words->count - 1];
        // The free place is worked out from the last word: with "ab" at 0 and "c" at 3 it is 3 + 1
        // + 1 = 5. This needs words without a NUL inside, or the next would overwrite the rest.
        used = static_cast<size_t>(last - words->text) + strlen(last) + 1;
    }
    // Refused whole: the words already there stay as they are and just cut is set.
    if (words->count == static_cast<int>(sizeof words->word / sizeof words->word[0]) ||
        used + length + 1 > sizeof words->text) {
        words->cut = true;
        return false;
    }
    memcpy(words->text + used, word, length);
    words->text[used + length] = '\0';
    words->word[words->count++] = words->text + used;
    return true;
}
