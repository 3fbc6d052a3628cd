// Feeds tempserial's command-line reader argument lists built from the
// input (words cut at NUL bytes, their start steered towards the options'
// names) and checks what it makes of them: a program to run has its device
// from the list or the built-in one, a zone from the list or the one it
// found, --check only where a word spells it; an exit is 0 after --help or
// --version on standard output, 2 after a usage error on standard error.

#include "command_line.h"
#include "fuzz_input.h"
#include "serial_report.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <getopt.h>

namespace {

bool inside(const char *at, const std::vector<std::string> &words)
{
    return std::any_of(words.begin(), words.end(), [at](const std::string &word) {
        return at >= word.data() && at <= word.data() + word.size();
    });
}

bool spellsCheck(const std::string &word)
{
    return word.size() >= 3 && std::string("--check").compare(0, word.size(), word) == 0;
}

bool startsWith(const std::string &text, const char *start)
{
    return text.compare(0, strlen(start), start) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> words{"tempserial"};
    while (input.remaining_bytes() > 0 && words.size() < 8) {
        std::string word =
            input.PickValueInArray({"", "-", "--", "--thermal", "--thermal=", "--check", "--help",
                                    "--version", "--c", "--t", "--h", "--v", "--x", "-c", "/dev/"});
        word += input.ConsumeRandomLengthString(24);
        words.push_back(word.substr(0, word.find('\0')));
    }
    std::vector<char *> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](std::string &word) { return &word[0]; });
    const auto argc = static_cast<int>(words.size());

    std::string said;
    std::string complaint;
    Settings settings{};
    const CommandLineResult result = readCapturing(
        &said, &complaint, [&] { return readCommandLine(argc, argv.data(), &settings); });

    if (result.run) {
        const bool spelt = std::any_of(words.begin() + 1, words.end(), spellsCheck);
        if ((settings.device != kDefaultSerialDevice && !inside(settings.device, words)) ||
            (settings.thermalZone != nullptr && settings.thermalZone != settings.zone &&
             !inside(settings.thermalZone, words)) ||
            (settings.check && !spelt) || !said.empty() || !complaint.empty())
            fail("a program to run, read wrong");
    } else if (result.exitStatus == 0) {
        if (!startsWith(said, "Usage: tempserial ") && !startsWith(said, "tempserial "))
            fail("an exit with 0 without help or version: \"%s\"", said.c_str());
    } else if (result.exitStatus == kUsageStatus) {
        if (!startsWith(complaint, "tempserial: ") ||
            complaint.find("\nUsage: tempserial [--thermal[=FILE]] [--check] [DEVICE]\n") ==
                std::string::npos ||
            !said.empty())
            fail("a usage error told as \"%s\"", complaint.c_str());
    } else {
        fail("exit status %d", result.exitStatus);
    }
    return 0;
}
