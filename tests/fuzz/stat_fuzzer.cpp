// Two ways into the reader of /proc/PID/stat, chosen by the first byte:
// arbitrary text, which it must read no further than its end and accept
// only with a ')' in it; and a stat line written as the kernel writes it
// (any command name: spaces, ')' and newlines in it), whose state, session,
// controlling terminal and kernel-thread flag it must read back.

#include "fuzz_input.h"
#include "processes.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/sysmacros.h>

namespace {

void readArbitraryText(FuzzedDataProvider *input)
{
    const std::vector<uint8_t> bytes = input->ConsumeRemainingBytes<uint8_t>();
    const std::vector<char> text = nulEnded(bytes.data(), bytes.size());
    const ProcessStat st = parseProcessStat(text.data(), bytes.size());
    if (st.read && memchr(text.data(), ')', bytes.size()) == nullptr)
        fail("a stat without ')' was read");
}

// The kernel's encoding of a device number in tty_nr (new_encode_dev),
// printed as a signed int.
int ttyNumber(unsigned int major, unsigned int minor)
{
    return static_cast<int>((minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12));
}

void readKernelsLine(FuzzedDataProvider *input)
{
    std::string command = input->ConsumeRandomLengthString(64);
    command.erase(std::remove(command.begin(), command.end(), '\0'), command.end());
    const char state = input->PickValueInArray({'R', 'S', 'D', 'Z', 'T', 't', 'X', 'I', 'P'});
    const int parent = input->ConsumeIntegral<int>();
    const int group = input->ConsumeIntegral<int>();
    const int session = input->ConsumeIntegral<int>();
    const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
    const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
    const int foreground = input->ConsumeIntegral<int>();
    const unsigned int flags = input->ConsumeIntegral<unsigned int>();
    std::string line = "1234 (" + command + ") " + state + " " + std::to_string(parent) + " " +
                       std::to_string(group) + " " + std::to_string(session) + " " +
                       std::to_string(ttyNumber(major, minor)) + " " + std::to_string(foreground) +
                       " " + std::to_string(flags) +
                       " 116 0 0 0 0 0 0 0 20 0 1 0 29 4747264 368 18446744073709551615\n";
    const std::vector<char> text = nulEnded(line.data(), line.size());
    const ProcessStat st = parseProcessStat(text.data(), line.size());
    if (!st.read || st.state != state || st.session != session ||
        st.terminal != makedev(major, minor) || st.kernelThread != ((flags & 0x00200000u) != 0))
        fail("read back wrong from %s", line.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        readKernelsLine(&input);
    else
        readArbitraryText(&input);
    return 0;
}
