// Two ways into the reader of /proc/tty/drivers, chosen by the first byte:
// an arbitrary table, which it must read no further than its end, leaving a
// type that fits its room; and a table written as the kernel writes it
// ("serial   /dev/ttyS   4 64-95 serial"), where it must give the type of
// the first driver whose major and minors hold the device, or "".

#include "fuzz_input.h"
#include "line_checks.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/sysmacros.h>

namespace {

constexpr size_t kRoom = 12;

void readArbitraryTable(FuzzedDataProvider *input)
{
    const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
    const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
    InputStream drivers(input->ConsumeRemainingBytesAsString());
    char type[kRoom + 1];
    type[kRoom] = 'x';
    ttyDriverTypeIn(drivers.get(), makedev(major, minor), type, kRoom);
    if (type[kRoom] != 'x' || memchr(type, '\0', kRoom) == nullptr)
        fail("the type does not fit its room");
}

void readKernelsTable(FuzzedDataProvider *input)
{
    std::string table;
    std::string expected;
    bool found = false;
    const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 300);
    const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 1100000);
    for (int n = input->ConsumeIntegralInRange(0, 10); n > 0; --n) {
        const unsigned int itsMajor =
            input->ConsumeBool() ? major : input->ConsumeIntegralInRange<unsigned int>(0, 300);
        const unsigned int first = input->ConsumeIntegralInRange<unsigned int>(0, 1100000);
        const unsigned int last = input->ConsumeBool()
                                      ? first
                                      : input->ConsumeIntegralInRange<unsigned int>(first, 1100000);
        const std::string type =
            input->PickValueInArray({"serial", "pty:slave", "pty:master", "system:/dev/tty",
                                     "system:console", "system:vtmaster", "console", "system"});
        const std::string minors = first == last
                                       ? std::to_string(first)
                                       : std::to_string(first) + "-" + std::to_string(last);
        char line[160];
        snprintf(line, sizeof line, "%-20s /dev/%-8s %3u %7s %s\n",
                 input->PickValueInArray({"serial", "ttyAMA", "pty_slave", "/dev/tty", "unknown"}),
                 input->PickValueInArray({"ttyS", "ttyAMA", "pts", "tty", "console", "vc/0"}),
                 itsMajor, minors.c_str(), type.c_str());
        table += line;
        if (!found && itsMajor == major && minor >= first && minor <= last) {
            found = true;
            expected = type.substr(0, kRoom - 1);
        }
    }
    InputStream drivers(table);
    char type[kRoom];
    ttyDriverTypeIn(drivers.get(), makedev(major, minor), type, sizeof type);
    if (expected != type)
        fail("%u:%u is \"%s\", read \"%s\", in\n%s", major, minor, expected.c_str(), type,
             table.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        readKernelsTable(&input);
    else
        readArbitraryTable(&input);
    return 0;
}
