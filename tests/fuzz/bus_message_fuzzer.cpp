// Feeds arbitrary bytes to the D-Bus reply reader: the message's length as
// its first 16 bytes give it, the message read from exactly that many bytes,
// and each value reader over its body. What is read lies inside the message;
// the texts end inside their fields; a list holds no more words than it has
// room for, each inside its text. The calls the check sends are read back
// as messages of their own length.

#include "bus_message.h"
#include "fuzz_input.h"

#include <algorithm>
#include <climits>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>

namespace {

void checkWords(const Words &words)
{
    if (words.count < 0 || static_cast<size_t>(words.count) > std::size(words.word))
        fail("%d words", words.count);
    for (int i = 0; i < words.count; ++i)
        if (words.word[i] < words.text || words.word[i] >= words.text + sizeof words.text ||
            memchr(words.word[i], '\0', sizeof words.text - (words.word[i] - words.text)) ==
                nullptr)
            fail("word %d lies outside its text", i);
}

template <size_t N> void checkEnded(const char (&text)[N], const char *what)
{
    if (memchr(text, '\0', N) == nullptr)
        fail("%s has no end", what);
}

void readValues(const BusMessage &message)
{
    char value[64];
    value[0] = '\0';
    busString(message, value, sizeof value);
    checkEnded(value, "the string");
    bool flag = false;
    busBool(message, &flag);
    unsigned long long number = 0;
    busNumber(message, &number);
    static Words strings;
    strings = Words{};
    busStrings(message, &strings);
    checkWords(strings);
    static BusFiles files;
    files = BusFiles{};
    busFiles(message, &files);
    checkWords(files.paths);
    static Words argv;
    argv = Words{};
    char path[PATH_MAX];
    path[0] = '\0';
    busCommand(message, path, sizeof path, &argv);
    checkEnded(path, "the command's path");
    checkWords(argv);
}

void readBytes(const uint8_t *data, size_t size)
{
    const size_t length = messageLength(data, size);
    if (length > kMostMessage)
        fail("a message of %zu bytes", length);
    if (length == 0 || length > size)
        return;
    const std::vector<uint8_t> bytes(data, data + length);
    BusMessage message{};
    if (!readMessage(bytes.data(), bytes.size(), &message))
        return;
    if (message.body < bytes.data() || message.bodyLength > length ||
        message.body + message.bodyLength > bytes.data() + length)
        fail("the body lies outside the message");
    checkEnded(message.signature, "the signature");
    checkEnded(message.errorName, "the error's name");
    readValues(message);
}

void readCallBack(FuzzedDataProvider *input)
{
    std::string property = input->ConsumeRandomLengthString(300);
    property.erase(std::remove(property.begin(), property.end(), '\0'), property.end());
    const auto serial = input->ConsumeIntegral<uint32_t>();
    std::vector<uint8_t> call(1024);
    const size_t length =
        input->ConsumeBool()
            ? encodeHello(serial, call.data(), call.size())
            : encodePropertyGet(serial, "org.freedesktop.systemd1",
                                "/org/freedesktop/systemd1/unit/tempserial_2eservice",
                                "org.freedesktop.systemd1.Service", property.c_str(), call.data(),
                                call.size());
    if (length == 0)
        return;
    call.resize(length);
    BusMessage message{};
    if (messageLength(call.data(), length) != length || !readMessage(call.data(), length, &message))
        fail("a call of %zu bytes does not read back", length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readBytes(data, size);
    FuzzedDataProvider input(data, size);
    readCallBack(&input);
    return 0;
}
