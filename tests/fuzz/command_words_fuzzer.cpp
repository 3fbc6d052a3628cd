// Feeds arbitrary bytes, as a process's /proc/PID/cmdline has them (words
// ended by NULs), to the program's command-line reader, which --check reads
// a running service's words with: what it reads points into the words it
// was given, the caller's list of them is left in its order, and the same
// words read twice read the same (getopt's state is set afresh).

#include "command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The built-in device, which serial_report.cpp defines for the program.
extern const char *const kDefaultSerialDevice;
const char *const kDefaultSerialDevice = "/dev/ttyAMA0";

namespace {

bool within(const char *p, const std::vector<std::string> &words)
{
    return std::any_of(words.begin(), words.end(), [p](const std::string &word) {
        return p >= word.c_str() && p <= word.c_str() + word.size();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = {"tempserial"};
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](std::string &word) { return &word[0]; });
    const std::vector<char *> before = argv;
    const int argc = static_cast<int>(words.size());
    const CommandLineWords first = parseCommandLine(argc, argv.data());
    const CommandLineWords second = parseCommandLine(argc, argv.data());
    if (argv != before) {
        fprintf(stderr, "the caller's list of words was reordered\n");
        abort();
    }
    if ((first.device != kDefaultSerialDevice && !within(first.device, words)) ||
        (first.zoneFile != nullptr && !within(first.zoneFile, words))) {
        fprintf(stderr, "a word read that is none of the words\n");
        abort();
    }
    if (first.asks != second.asks || first.device != second.device ||
        first.zoneFile != second.zoneFile || first.thermal != second.thermal ||
        first.check != second.check || first.usageError != second.usageError) {
        fprintf(stderr, "the same words read twice read otherwise\n");
        abort();
    }
    return 0;
}
