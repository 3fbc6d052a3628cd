// Feeds a running service's command line, as the kernel keeps it in
// /proc/PID/cmdline (NUL-ended words, the last one's NUL possibly missing),
// to the comparison with the words a start would give it, against an
// independent statement: the words after the first differ from the
// arguments exactly when a restart is advised, and then runsWith shows
// them, joined by spaces, as far as they fit. The first byte chooses
// between arbitrary text and the arguments' own command line.

#include "fuzz_input.h"
#include "service_options.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// The kernel's words, the empty one after a last NUL not among them.
std::vector<std::string> wordsOfCommandLine(const std::string &text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\0', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool ownLine = input.ConsumeBool();
    Words args{};
    std::vector<std::string> given;
    for (int n = input.ConsumeIntegralInRange(0, 6); n > 0; --n) {
        std::string word = input.ConsumeRandomLengthString(40);
        word.erase(std::remove(word.begin(), word.end(), '\0'), word.end());
        if (!addWord(&args, word.data(), word.size()))
            fail("six short words do not fit");
        given.push_back(word);
    }
    std::string text;
    if (ownLine) {
        text = std::string("/usr/bin/tempserial") + '\0';
        for (const std::string &word : given)
            text += word + '\0';
    } else {
        text = input.ConsumeRemainingBytesAsString();
    }
    if (text.empty())
        return 0; // the caller reads no empty command line
    const std::vector<char> bytes = nulEnded(text.data(), text.size());
    ServiceOptions found{};
    compareCommandLine(bytes.data(), text.size(), args, &found);

    std::vector<std::string> words = wordsOfCommandLine(text);
    words.erase(words.begin());
    const bool differs = words != given;
    if (found.restart != differs)
        fail("a restart %s advised", found.restart ? "is" : "is not");
    if (ownLine && differs)
        fail("the arguments' own command line differs from them");
    if (!differs)
        return 0;
    std::string shown;
    for (size_t i = 0; i < words.size(); ++i)
        shown += (i > 0 ? " " : "") + words[i];
    shown.resize(std::min(shown.size(), sizeof found.runsWith - 1));
    if (shown != found.runsWith)
        fail("runs with \"%s\", shown \"%s\"", shown.c_str(), found.runsWith);
    return 0;
}
