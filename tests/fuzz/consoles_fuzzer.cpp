// Two ways into the reader of /proc/consoles, chosen by the first byte: an
// arbitrary table, which it must read no further than its end; and a table
// of consoles written as the kernel writes them ("ttyAMA0 -W- (EC p a)
// 204:64"), where it must find the device of any of them and no other.

#include "fuzz_input.h"
#include "line_sharing.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/sysmacros.h>

namespace {

void readArbitraryTable(FuzzedDataProvider *input)
{
    const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
    const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
    InputStream consoles(input->ConsumeRemainingBytesAsString());
    consoleOnDeviceIn(consoles.get(), makedev(major, minor));
}

void readKernelsTable(FuzzedDataProvider *input)
{
    std::string table;
    std::vector<dev_t> listed;
    for (int n = input->ConsumeIntegralInRange(0, 8); n > 0; --n) {
        const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
        const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
        const char *name = input->PickValueInArray({"ttyAMA", "ttyS", "tty", "ttyGS", "hvc"});
        char line[128];
        // The kernel's own form: the name padded to 21 columns, the flags,
        // then the device right-aligned in 4.
        snprintf(line, sizeof line, "%-21s%c%c%c (%s) %4u:%u\n",
                 (name + std::to_string(input->ConsumeIntegralInRange(0, 63))).c_str(),
                 input->ConsumeBool() ? 'R' : '-', input->ConsumeBool() ? 'W' : '-',
                 input->ConsumeBool() ? 'U' : '-',
                 input->PickValueInArray({"EC p a", "EC p  ", "E  p a", "    p a", "EC   a"}),
                 major, minor);
        table += line;
        listed.push_back(makedev(major, minor));
    }
    const dev_t device = !listed.empty() && input->ConsumeBool()
                             ? listed[input->ConsumeIntegralInRange<size_t>(0, listed.size() - 1)]
                             : makedev(input->ConsumeIntegralInRange<unsigned int>(0, 0xfff),
                                       input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff));
    const bool expected = std::find(listed.begin(), listed.end(), device) != listed.end();
    InputStream consoles(table);
    if (consoleOnDeviceIn(consoles.get(), device) != expected)
        fail("device %u:%u %s in\n%s", major(device), minor(device),
             expected ? "not found" : "found", table.c_str());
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
