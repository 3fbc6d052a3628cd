// Feeds arbitrary answers to the reader of vcgencmd get_throttled's answer
// and checks its verdict against an independent statement of its grammar,
// "throttled=0x", one to eight hex digits, at most a newline, and the
// value and its shown form against the digits.

#include "board_checks.h"
#include "fuzz_input.h"

#include <regex>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<char> answer = nulEnded(data, size);
    const std::string text(answer.data());
    static const std::regex grammar("throttled=0x([0-9a-fA-F]{1,8})\n?");
    std::smatch m;
    const bool valid = std::regex_match(text, m, grammar);
    unsigned long bits = 0;
    char value[16];
    const bool read = readThrottled(answer.data(), &bits, value, sizeof value);
    if (read != valid)
        fail("the reader %s \"%s\"", read ? "takes" : "refuses", text.c_str());
    if (read && (bits != std::stoul(m[1].str(), nullptr, 16) || "0x" + m[1].str() != value))
        fail("\"%s\" read as %lx, shown as %s", text.c_str(), bits, value);
    return 0;
}
