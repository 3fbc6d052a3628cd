// D-Bus messages, as far as asking systemd for a unit's properties needs:
// the calls the check sends (Hello, Properties.Get) and the replies it
// reads, whose one value is a variant of the types below. The wire format
// of the D-Bus specification, either byte order. Pure: bytes in, values out.
#ifndef TEMPSERIAL_CHECK_BUS_MESSAGE_H
#define TEMPSERIAL_CHECK_BUS_MESSAGE_H

#include "environment_file.h"

#include <cstddef>
#include <cstdint>

// A call into out; returns its length, or 0 where it does not fit.
size_t encodeHello(uint32_t serial, uint8_t *out, size_t room);
size_t encodePropertyGet(uint32_t serial, const char *destination, const char *path,
                         const char *interface, const char *property, uint8_t *out, size_t room);

// How long the message that begins at data is, once its first 16 bytes are
// there (0 before); 0 also for what is no message. At most kMostMessage.
constexpr size_t kMostMessage = 1u << 20;
size_t messageLength(const uint8_t *data, size_t length);

constexpr uint8_t kMethodReturn = 2;
constexpr uint8_t kError = 3;

struct BusMessage {
    uint8_t type;
    uint32_t replySerial; // 0 where it answers no call
    char errorName[128];  // with kError
    char signature[64];   // its body's
    const uint8_t *body;
    size_t bodyLength;
    bool bigEndian;
};

// Reads a whole message (messageLength's bytes). Returns false for what is
// not one.
bool readMessage(const uint8_t *data, size_t length, BusMessage *message);

// The value of a Get's reply, a variant: each reader checks its type.
// "s" (and "o"): a string.
bool busString(const BusMessage &reply, char *value, size_t valueLen);
// "b".
bool busBool(const BusMessage &reply, bool *value);
// "u" (and "t").
bool busNumber(const BusMessage &reply, unsigned long long *value);
// "as": each string NUL-ended in strings.text.
bool busStrings(const BusMessage &reply, Words *strings);

// "a(sb)": EnvironmentFiles, each a path and whether a failure to read it
// is ignored (named with '-').
struct BusFiles {
    Words paths;
    bool ignoreErrors[sizeof Words::word / sizeof Words::word[0]];
};
bool busFiles(const BusMessage &reply, BusFiles *files);

// "a(sasbttttuii)": ExecStart=, the first command's path and its argument
// list as systemd keeps them (specifiers filled in, $NAME not yet); path ""
// where there is none.
bool busCommand(const BusMessage &reply, char *path, size_t pathLen, Words *argv);

#endif
