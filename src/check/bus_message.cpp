// The D-Bus wire format: every value aligned to its size from the message's
// start (the body starts on 8), strings with a 32-bit length and a NUL,
// signatures with an 8-bit one, arrays with their byte length, structs on 8.
// Calls are sent little-endian; replies are read in the order they name.

#include "bus_message.h"

#include <cstdio>
#include <cstring>

namespace {

// Header fields.
constexpr uint8_t kPath = 1;
constexpr uint8_t kInterface = 2;
constexpr uint8_t kMember = 3;
constexpr uint8_t kErrorName = 4;
constexpr uint8_t kReplySerial = 5;
constexpr uint8_t kDestination = 6;
constexpr uint8_t kSignature = 8;
// A message type, not a header field: it goes into the second byte of the message.
constexpr uint8_t kMethodCall = 1;
// Four single bytes, then the body's length, the serial and the fields' length, 32 bits each: 4 +
// 3 * 4 = 16. The first header field starts right here, already on a multiple of 8.
constexpr size_t kFixedHeader = 16;

// An output cursor over the caller's buffer. Once something does not fit, ok stays false and at
// stops moving, so a run of writes needs one check at its end.
struct Writer {
    uint8_t *out;
    size_t room;
    size_t at;
    bool ok;
};

void put(Writer *w, const void *bytes, size_t length)
{
    if (!w->ok || w->at + length > w->room) {
        w->ok = false;
        return;
    }
    memcpy(w->out + w->at, bytes, length);
    w->at += length;
}

void pad(Writer *w, size_t alignment)
{
    // Eight zeros are enough because the largest alignment asked for is 8.
    static const uint8_t zeros[8] = {};
    // At offset 13, aligned to 8, this adds (8 - 5) % 8 = 3 zeros; at 16 the outer remainder turns
    // 8 into 0, so nothing is added.
    put(w, zeros, (alignment - w->at % alignment) % alignment);
}

void putU32(Writer *w, uint32_t value)
{
    pad(w, 4);
    // Built by shifts, so the order is little-endian whatever the host's is, to match the 'l' that
    // encodeCall puts first.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    put(w, bytes, 4);
}

// Fills in a length whose place was reserved with a zero earlier. It leaves the cursor alone and
// does nothing after a failed write.
void setU32(Writer *w, size_t at, uint32_t value)
{
    if (w->ok && at + 4 <= w->room) {
        for (int i = 0; i < 4; ++i)
            w->out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void putString(Writer *w, const char *s)
{
    // The length leaves the NUL out although the NUL is sent: "Get" becomes 3, 0, 0, 0, then G, e,
    // t, NUL.
    putU32(w, static_cast<uint32_t>(strlen(s)));
    put(w, s, strlen(s) + 1);
}

void putSignature(Writer *w, const char *s)
{
    // One byte holds the length, so a signature is at most 255 characters; having no wider number
    // in it, it needs no padding.
    const uint8_t length = static_cast<uint8_t>(strlen(s));
    put(w, &length, 1);
    put(w, s, strlen(s) + 1);
}

// A header field whose value is a string of type ('s', 'o' or 'g').
void putField(Writer *w, uint8_t code, char type, const char *value)
{
    // A field is a struct of a code and a variant, so it starts on 8. The code takes 1 byte and
    // the one-letter signature 3, which leaves a string's length on a multiple of 4 without
    // padding.
    pad(w, 8);
    put(w, &code, 1);
    const char signature[2] = {type, '\0'};
    putSignature(w, signature);
    if (type == 'g')
        putSignature(w, value);
    else
        putString(w, value);
}

// A method call; body, where given, is its strings, with their signature.
size_t encodeCall(uint32_t serial, const char *destination, const char *path, const char *interface,
                  const char *member, const char *const *body, int count, uint8_t *out, size_t room)
{
    // The first four bytes are stored directly, not through put, so the room for them has to be
    // known beforehand.
    if (room < kFixedHeader)
        return 0;
    // Little-endian, a method call, no flags, version 1.
    out[0] = 'l';
    out[1] = kMethodCall;
    out[2] = 0;
    out[3] = 1;
    // Starts at 4, after the bytes stored above. Offsets in the writer are offsets in the message,
    // which is what pad's alignment counts from.
    Writer w{out, room, 4, true};
    putU32(&w, 0); // the body's length, below
    putU32(&w, serial);
    putU32(&w, 0); // the fields' length, below
    putField(&w, kPath, 'o', path);
    if (destination != nullptr)
        putField(&w, kDestination, 's', destination);
    putField(&w, kInterface, 's', interface);
    putField(&w, kMember, 's', member);
    // One 's' for each string of the body: a Get, with interface and property, has "ss". A call
    // without a body sends no signature field at all.
    char signature[8] = "";
    for (int i = 0; i < count && i < 7; ++i)
        signature[i] = 's';
    if (count > 0)
        putField(&w, kSignature, 'g', signature);
    // Taken before the padding, which does not belong to the fields' length: fields that end at
    // 126 give 126 - 16 = 110, and the body then starts at 128.
    setU32(&w, 12, static_cast<uint32_t>(w.at - kFixedHeader));
    pad(&w, 8);
    const size_t bodyStart = w.at;
    for (int i = 0; i < count; ++i)
        putString(&w, body[i]);
    // Counted from after the header's padding, including the padding between the body's own
    // strings.
    setU32(&w, 4, static_cast<uint32_t>(w.at - bodyStart));
    return w.ok ? w.at : 0;
}

// The reading counterpart of Writer. at never passes length, so length - at cannot wrap; a failed
// step clears ok, and the reads after it yield 0, false or nullptr.
struct Wire {
    const uint8_t *data;
    size_t length;
    size_t at;
    bool big;
    bool ok;
};

void align(Wire *r, size_t alignment)
{
    // Rounds up: 13 aligned to 8 is (13 + 7) / 8 * 8 = 16. Padding is skipped without looking at
    // its bytes.
    const size_t next = (r->at + alignment - 1) / alignment * alignment;
    if (next > r->length)
        r->ok = false;
    else
        r->at = next;
}

const uint8_t *take(Wire *r, size_t length)
{
    // Compared with what is left rather than as at + length, so a huge length from the message
    // cannot overflow the sum.
    if (!r->ok || length > r->length - r->at) {
        r->ok = false;
        return nullptr;
    }
    const uint8_t *at = r->data + r->at;
    r->at += length;
    return at;
}

// Reads a number of 4 or 8 bytes in the message's own byte order. A value that runs out of data
// gives 0 with ok false, so callers check ok before they believe a 0.
uint64_t number(Wire *r, size_t size)
{
    align(r, size);
    const uint8_t *b = take(r, size);
    uint64_t value = 0;
    // Byte i of the result comes from the far end in a big-endian message: 0, 0, 1, 2 gives 2 + (1
    // << 8) = 258.
    for (size_t i = 0; b != nullptr && i < size; ++i)
        value |= static_cast<uint64_t>(b[r->big ? size - 1 - i : i]) << (8 * i);
    return value;
}

uint32_t u32(Wire *r)
{
    return static_cast<uint32_t>(number(r, 4));
}

// A string of length bytes and its NUL, into out (nullptr: dropped). One
// longer than out, or holding a NUL, is no answer: a cut word is another.
bool textOf(Wire *r, size_t length, char *out, size_t room)
{
    const uint8_t *b = take(r, length);
    const uint8_t *nul = take(r, 1);
    if (b == nullptr || nul == nullptr || *nul != 0 || memchr(b, 0, length) != nullptr ||
        (out != nullptr && length + 1 > room))
        return r->ok = false;
    if (out != nullptr) {
        memcpy(out, b, length);
        out[length] = '\0';
    }
    return true;
}

bool readString(Wire *r, char *out, size_t room)
{
    const uint32_t length = u32(r);
    return r->ok && textOf(r, length, out, room);
}

// Like readString, but with a length of one byte and therefore no alignment before it.
bool readSignature(Wire *r, char *out, size_t room)
{
    const uint8_t *length = take(r, 1);
    return length != nullptr && textOf(r, *length, out, room);
}

// One more string into a list of words.
bool readWord(Wire *r, Words *words)
{
    // As large as the whole list's text, so a word too long for it would not have fitted the list
    // either. Being static, it is shared by all calls: not for two threads at once.
    static char word[sizeof words->text];
    if (!readString(r, word, sizeof word) || !addWord(words, word, strlen(word))) {
        words->cut = true;
        return r->ok = false;
    }
    return true;
}

// An array's end: its byte length, then padding to its elements' alignment.
size_t arrayEnd(Wire *r, size_t alignment)
{
    // The length does not count the padding before the first element, so the end is measured after
    // aligning. That padding is there even when the array is empty.
    const uint32_t length = u32(r);
    align(r, alignment);
    if (!r->ok || length > r->length - r->at) {
        r->ok = false;
        return r->at;
    }
    return r->at + length;
}

bool readWords(Wire *r, Words *words)
{
    *words = Words{};
    const size_t end = arrayEnd(r, 4);
    while (r->ok && r->at < end)
        readWord(r, words);
    // An element that runs past the array's stated end leaves at beyond end, and the list is
    // refused.
    return r->ok && r->at == end;
}

// Opens a reply's variant: its one value's type must be type, or orType
// where one is given (then isOr says which).
Wire openVariant(const BusMessage &reply, const char *type, const char *orType = nullptr,
                 bool *isOr = nullptr)
{
    // Offsets start again at 0 for the body, which keeps the alignment right because the body
    // begins on a multiple of 8. An error reply starts with ok false, so every reader below
    // refuses it.
    Wire r{reply.body, reply.bodyLength, 0, reply.bigEndian, reply.type == kMethodReturn};
    char told[64];
    if (strcmp(reply.signature, "v") != 0 || !readSignature(&r, told, sizeof told))
        r.ok = false;
    const bool other = r.ok && orType != nullptr && strcmp(told, orType) == 0;
    if (r.ok && !other && strcmp(told, type) != 0)
        r.ok = false;
    if (isOr != nullptr)
        *isOr = other;
    return r;
}

} // namespace

size_t encodeHello(uint32_t serial, uint8_t *out, size_t room)
{
    return encodeCall(serial, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "Hello", nullptr, 0, out, room);
}

size_t encodePropertyGet(uint32_t serial, const char *destination, const char *path,
                         const char *interface, const char *property, uint8_t *out, size_t room)
{
    const char *body[] = {interface, property};
    return encodeCall(serial, destination, path, "org.freedesktop.DBus.Properties", "Get", body, 2,
                      out, room);
}

size_t messageLength(const uint8_t *data, size_t length)
{
    if (length < kFixedHeader || (data[0] != 'l' && data[0] != 'B') || data[3] != 1)
        return 0;
    Wire r{data, length, 4, data[0] == 'B', true};
    // Body length at 4, fields' length at 12; the serial at 8 is skipped.
    const uint64_t body = u32(&r);
    r.at = 12;
    const uint64_t fields = u32(&r);
    // Summed in 64 bits, so two lengths near 4 GiB cannot wrap to a small total. With 110 bytes of
    // fields and a body of 15: 16 + 112 + 15 = 143.
    const uint64_t total = kFixedHeader + (fields + 7) / 8 * 8 + body;
    return total <= kMostMessage ? static_cast<size_t>(total) : 0;
}

bool readMessage(const uint8_t *data, size_t length, BusMessage *message)
{
    *message = BusMessage{};
    if (messageLength(data, length) != length)
        return false;
    Wire r{data, length, 1, data[0] == 'B', true};
    message->bigEndian = r.big;
    message->type = *take(&r, 1);
    r.at = 4;
    const uint32_t bodyLength = u32(&r);
    r.at = 12;
    const size_t fieldsEnd = arrayEnd(&r, 8);
    while (r.ok && r.at < fieldsEnd) {
        // Padding stands between fields but not after the last one within the fields' length, so
        // it is skipped here, at the start of each.
        align(&r, 8);
        const uint8_t *code = take(&r, 1);
        char type[8];
        if (code == nullptr || !readSignature(&r, type, sizeof type) || strlen(type) != 1)
            return false;
        switch (type[0]) {
        case 'u': {
            const uint32_t value = u32(&r);
            if (*code == kReplySerial)
                message->replySerial = value;
            break;
        }
        case 'g':
            // A signature under another code is still read, into nowhere, because the cursor must
            // get past it and its form is still checked.
            readSignature(&r, *code == kSignature ? message->signature : nullptr,
                          sizeof message->signature);
            break;
        case 's':
        case 'o':
            readString(&r, *code == kErrorName ? message->errorName : nullptr,
                       sizeof message->errorName);
            break;
        default: return false; // no header field has another type
        }
    }
    if (!r.ok || r.at != fieldsEnd)
        return false;
    align(&r, 8);
    // Points into data and is not a copy: the caller's buffer must stay as it is for as long as
    // the message is read.
    message->body = take(&r, bodyLength);
    message->bodyLength = bodyLength;
    return r.ok && r.at == length;
}

bool busString(const BusMessage &reply, char *value, size_t valueLen)
{
    // For "active" the body is 1, 's', NUL, one byte of padding, the length 6 in four bytes, then
    // six letters and a NUL: 15 bytes. Bytes left over after the value make the answer false.
    Wire r = openVariant(reply, "s", "o");
    return readString(&r, value, valueLen) && r.at == r.length;
}

bool busBool(const BusMessage &reply, bool *value)
{
    Wire r = openVariant(reply, "b");
    // A boolean takes four bytes on the wire, and a value other than 0 or 1 is refused.
    const uint32_t v = u32(&r);
    *value = v == 1;
    return r.ok && v <= 1 && r.at == r.length;
}

bool busNumber(const BusMessage &reply, unsigned long long *value)
{
    bool wide = false;
    // The type told decides the width: "u" is read as 4 bytes at offset 4, "t" as 8 bytes at
    // offset 8.
    Wire r = openVariant(reply, "u", "t", &wide);
    *value = number(&r, wide ? 8 : 4);
    return r.ok && r.at == r.length;
}

bool busStrings(const BusMessage &reply, Words *strings)
{
    Wire r = openVariant(reply, "as");
    return readWords(&r, strings) && r.at == r.length;
}

bool busFiles(const BusMessage &reply, BusFiles *files)
{
    *files = BusFiles{};
    Wire r = openVariant(reply, "a(sb)");
    const size_t end = arrayEnd(&r, 8);
    while (r.ok && r.at < end) {
        align(&r, 8);
        // Taken before readWord raises the count, so that the flag lands at the same index as its
        // path.
        const int index = files->paths.count;
        if (readWord(&r, &files->paths)) {
            const uint32_t ignore = u32(&r);
            files->ignoreErrors[index] = ignore == 1;
            r.ok = r.ok && ignore <= 1;
        }
    }
    return r.ok && r.at == end && r.at == r.length;
}

bool busCommand(const BusMessage &reply, char *path, size_t pathLen, Words *argv)
{
    *argv = Words{};
    *path = '\0';
    Wire r = openVariant(reply, "a(sasbttttuii)");
    const size_t end = arrayEnd(&r, 8);
    bool found = false;
    // Later commands are read through as well, though the first alone is kept: the end of the
    // array is reached, and checked, just by walking it.
    while (r.ok && r.at < end) {
        // (path, argv, ignore failure, four timestamps, pid, code, status)
        align(&r, 8);
        static char command[4096];
        static Words words;
        // Either reader clears r.ok when it fails, so leaving the loop here makes the result
        // false.
        if (!readString(&r, command, sizeof command) || !readWords(&r, &words))
            break;
        // This value and the seven after it are dropped, but reading them moves the cursor, with
        // its alignment, to the next struct.
        u32(&r);
        for (int i = 0; i < 4; ++i)
            number(&r, 8);
        for (int i = 0; i < 3; ++i)
            u32(&r);
        if (r.ok && !found) {
            found = true;
            snprintf(path, pathLen, "%s", command);
            *argv = words;
            // The copy's words point into the copy's own text.
            for (int i = 0; i < argv->count; ++i)
                argv->word[i] = argv->text + (words.word[i] - words.text);
        }
    }
    return r.ok && r.at == end && r.at == r.length;
}
