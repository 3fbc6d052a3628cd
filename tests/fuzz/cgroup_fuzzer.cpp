// Two ways into the reader of /proc/PID/cgroup, chosen by the first byte.
// Arbitrary text: the unit it names ends inside its room and is a piece of
// the text, and a user's unit is never told without a unit. Control groups
// as systemd makes them (the unified hierarchy's "0::" line, or version 1's
// lines with "name=systemd"): the unit is the first service or scope below
// the slices, counting from the root, the same again below a user's manager
// (user@UID.service), none for a login session's scope.

#include "fuzz_input.h"
#include "processes.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

void readArbitraryGroups(FuzzedDataProvider *input)
{
    const std::string text = input->ConsumeRemainingBytesAsString();
    InputStream groups(text);
    Process p{1, false, false, Tie::descriptor, false, "?", "", false};
    readUnitFrom(groups.get(), &p);
    const size_t length = strnlen(p.unit, sizeof p.unit);
    if (length == sizeof p.unit || (p.userUnit && length == 0) ||
        (length > 0 && text.find(p.unit) == std::string::npos))
        fail("unit \"%.*s\" (a user's: %d)", static_cast<int>(length), p.unit, p.userUnit ? 1 : 0);
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void readSystemdsGroups(FuzzedDataProvider *input)
{
    std::string path;
    std::string unit;
    bool userUnit = false;
    bool decided = false;
    for (int n = input->ConsumeIntegralInRange(0, 7); n > 0; --n) {
        const std::string part = input->PickValueInArray<std::string>(
            {"system.slice", "user.slice", "user-1000.slice", "system-tempserial.slice",
             "machine.slice", "app.slice", "tempserial@ttyAMA0.service", "tempserial.service",
             "serial-getty@ttyAMA0.service", "getty@tty1.service", "user@1000.service",
             "session-3.scope", "init.scope", "systemd-nspawn@bookworm.service",
             "docker-4f3a.scope", "payload", "init", ".service", "x.service.d"});
        path += "/" + part;
        const bool unitPart = endsWith(part, ".service") || endsWith(part, ".scope");
        if (decided || !unitPart)
            continue;
        if (part.compare(0, 5, "user@") == 0 && endsWith(part, ".service")) {
            userUnit = true;
            continue;
        }
        decided = true;
        if (part.compare(0, 8, "session-") != 0 || !endsWith(part, ".scope"))
            unit = part;
    }
    if (path.empty())
        path = "/";
    std::string text;
    if (input->ConsumeBool()) {
        text = "0::" + path + "\n";
    } else {
        for (const char *controller : {"12:pids:", "11:memory:", "3:cpu,cpuacct:"})
            if (input->ConsumeBool())
                text += controller + path + "\n";
        text += "1:name=systemd:" + path + "\n";
    }
    if (input->ConsumeBool())
        text += "0::/other.slice/other.service\n";
    InputStream groups(text);
    Process p{1, false, false, Tie::descriptor, false, "?", "", false};
    readUnitFrom(groups.get(), &p);
    if (unit != p.unit || (userUnit && !unit.empty()) != p.userUnit)
        fail("unit \"%s\" (a user's: %d), read \"%s\" (%d), from\n%s", unit.c_str(),
             userUnit ? 1 : 0, p.unit, p.userUnit ? 1 : 0, text.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool())
        readSystemdsGroups(&input);
    else
        readArbitraryGroups(&input);
    return 0;
}
