// Two ways into the reader of the services' environment files, chosen by
// the first byte. Arbitrary text: the value it gives fits its room, and the
// words the value splits into lie inside their text, no more than it has
// room for. A file of comments and one assignment, its value in single
// quotes (which systemd takes as they are): the value read back is the one
// written, and words written with single spaces between them split back
// into the same words.

#include "environment_file.h"
#include "fuzz_input.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>

namespace {

constexpr size_t kRoom = 256;

void checkWords(const Words &words)
{
    if (words.count < 0 || static_cast<size_t>(words.count) > std::size(words.word))
        fail("%d words", words.count);
    for (int i = 0; i < words.count; ++i)
        if (words.word[i] < words.text || words.word[i] >= words.text + sizeof words.text ||
            memchr(words.word[i], '\0',
                   sizeof words.text - static_cast<size_t>(words.word[i] - words.text)) == nullptr)
            fail("word %d lies outside its text", i);
}

void readArbitraryFile(FuzzedDataProvider *input)
{
    const std::string text = input->ConsumeRemainingBytesAsString();
    const std::vector<char> file = nulEnded(text.data(), text.size());
    char value[kRoom + 1];
    value[kRoom] = 'x';
    if (!environmentFileValue(file.data(), "TEMPSERIAL_OPTIONS", value, kRoom))
        return;
    if (value[kRoom] != 'x' || memchr(value, '\0', kRoom) == nullptr)
        fail("the value does not fit its room");
    // Made in place: a copy's words would point into the text it was copied from.
    const Words words = splitAsExecStart(value);
    checkWords(words);
}

// Words of the characters an option or a path is made of.
std::vector<std::string> plainWords(FuzzedDataProvider *input)
{
    std::vector<std::string> words;
    for (int n = input->ConsumeIntegralInRange(0, 6); n > 0; --n) {
        std::string word;
        for (int length = input->ConsumeIntegralInRange(1, 12); length > 0; --length)
            word += input->PickValueInArray({'-', '=', '/', '.', '_', 'a', 'Z', '0', '9', 't'});
        words.push_back(word);
    }
    return words;
}

void readWrittenFile(FuzzedDataProvider *input)
{
    const std::vector<std::string> words = plainWords(input);
    std::string value;
    for (const std::string &word : words)
        value += (value.empty() ? "" : " ") + word;
    std::string file;
    for (int n = input->ConsumeIntegralInRange(0, 3); n > 0; --n) {
        std::string comment = input->ConsumeRandomLengthString(40);
        comment.erase(std::remove_if(comment.begin(), comment.end(),
                                     [](char c) { return c == '\n' || c == '\r' || c == '\0'; }),
                      comment.end());
        // A backslash at a comment's end would join the next line to it.
        while (!comment.empty() && comment.back() == '\\')
            comment.pop_back();
        file += (input->ConsumeBool() ? "#" : ";") + comment + "\n";
    }
    file += "TEMPSERIAL_OPTIONS='" + value + "'\n";
    char read[kRoom];
    if (!environmentFileValue(file.c_str(), "TEMPSERIAL_OPTIONS", read, sizeof read) ||
        value != read)
        fail("\"%s\" read back as \"%s\" from\n%s", value.c_str(), read, file.c_str());
    const Words split = splitAsExecStart(read);
    checkWords(split);
    if (std::vector<std::string>(split.word, split.word + split.count) != words)
        fail("\"%s\" split into %d words", read, split.count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        readWrittenFile(&input);
    else
        readArbitraryFile(&input);
    return 0;
}
