// Feeds tempserial-monitor's command-line reader argument lists built from
// the input (words cut at NUL bytes, their start steered towards the
// options' names and the formats) and checks what it makes of them: a
// program to run has its device from the list and a format only where a
// word names it; an exit is 0 after --help or --version on standard
// output, 2 after a usage error on standard error.

#include "fuzz_input.h"
#include "monitor_command_line.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool isOneOf(const char *at, const std::vector<std::string> &words)
{
    return std::any_of(words.begin(), words.end(),
                       [at](const std::string &word) { return at == word.data(); });
}

bool startsWith(const std::string &text, const char *start)
{
    return text.compare(0, strlen(start), start) == 0;
}

bool names(const std::vector<std::string> &words, const std::string &format)
{
    return std::any_of(words.begin() + 1, words.end(), [&format](const std::string &word) {
        return word == format ||
               (word.size() > format.size() && word.compare(word.size() - format.size() - 1,
                                                            std::string::npos, "=" + format) == 0);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> words{"tempserial-monitor"};
    while (input.remaining_bytes() > 0 && words.size() < 8) {
        std::string word = input.PickValueInArray({"", "-", "--", "--format", "--format=", "--f",
                                                   "--help", "--version", "--h", "--v", "--x", "-f",
                                                   "/dev/", "plain", "csv", "json"});
        word += input.ConsumeRandomLengthString(24);
        words.push_back(word.substr(0, word.find('\0')));
    }
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](std::string &word) { return &word[0]; });
    const auto argc = static_cast<int>(words.size());

    std::string said;
    std::string complaint;
    const char *device = nullptr;
    Format format = Format::plain;
    const CommandLineResult result = readCapturing(
        &said, &complaint, [&] { return readCommandLine(argc, argv.data(), &device, &format); });

    if (result.run) {
        if (device == nullptr || !isOneOf(device, words) ||
            (format == Format::csv && !names(words, "csv")) ||
            (format == Format::json && !names(words, "json")) || !said.empty() ||
            !complaint.empty())
            fail("a monitor to run, read wrong");
    } else if (result.exitStatus == 0) {
        if (!startsWith(said, "Usage: tempserial-monitor ") &&
            !startsWith(said, "tempserial-monitor "))
            fail("an exit with 0 without help or version: \"%s\"", said.c_str());
    } else if (result.exitStatus == kUsageStatus) {
        if (!startsWith(complaint, "tempserial-monitor: ") ||
            complaint.find("\nUsage: tempserial-monitor [--format plain|csv|json] DEVICE\n") ==
                std::string::npos ||
            !said.empty())
            fail("a usage error told as \"%s\"", complaint.c_str());
    } else {
        fail("exit status %d", result.exitStatus);
    }
    return 0;
}
