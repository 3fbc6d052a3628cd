// Two ways into the reader of /proc/locks, chosen by the first byte: an
// arbitrary table, which it must read no further than its end, counting no
// more holders than it has lines and filling no more than it was given
// room for; and a table written as the kernel writes it (POSIX, FLOCK,
// OFDLCK and LEASE locks, takers still waiting behind "->"), where it must
// name exactly the holders of the node's locks, in their order.

#include "fuzz_input.h"
#include "line_sharing.h"

#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kRoom = 3;

void readArbitraryTable(FuzzedDataProvider *input)
{
    const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
    const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
    struct stat node {};
    node.st_dev = makedev(major, minor);
    node.st_ino = input->ConsumeIntegral<ino_t>();
    const std::string table = input->ConsumeRemainingBytesAsString();
    InputStream locks(table);
    long pids[kRoom + 1];
    const long untouched = -12345;
    std::fill(std::begin(pids), std::end(pids), untouched);
    const int count = lockHoldersIn(locks.get(), node, pids, kRoom);
    const auto lines = static_cast<size_t>(std::count(table.begin(), table.end(), '\n')) + 1;
    if (count < 0 || static_cast<size_t>(count) > lines || pids[kRoom] != untouched)
        fail("%d holders in %zu lines", count, lines);
}

struct Row {
    dev_t device;
    unsigned long long inode;
    long pid;
    bool waiting;
};

void readKernelsTable(FuzzedDataProvider *input)
{
    std::string table;
    std::vector<Row> rows;
    for (int id = 1, n = input->ConsumeIntegralInRange(0, 10); id <= n; ++id) {
        const unsigned int major = input->ConsumeIntegralInRange<unsigned int>(0, 0xfff);
        const unsigned int minor = input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff);
        const char *kind = input->PickValueInArray({"POSIX ", "FLOCK ", "OFDLCK", "LEASE "});
        const bool ofd = strcmp(kind, "OFDLCK") == 0;
        // An open file's lock has no process; a lock of a process outside
        // this pid namespace shows 0.
        const long pid = ofd ? -1 : input->ConsumeIntegralInRange<long>(0, 4194304);
        const unsigned long long inode = input->ConsumeIntegral<unsigned long long>();
        const int waiting = input->ConsumeIntegralInRange(0, 2);
        char line[160];
        snprintf(line, sizeof line, "%d: %*s%s %s %s %ld %02x:%02x:%llu %s\n", id,
                 waiting == 0 ? 0 : 3 * waiting, waiting == 0 ? "" : "-> ", kind,
                 input->ConsumeBool() ? "ADVISORY " : "MANDATORY",
                 input->ConsumeBool() ? "WRITE" : "READ ", pid, major, minor, inode,
                 input->PickValueInArray({"0 EOF", "0 0", "100 199", "1073741824 EOF"}));
        table += line;
        rows.push_back(Row{makedev(major, minor), inode, pid, waiting != 0});
    }
    struct stat node {};
    if (!rows.empty() && input->ConsumeBool()) {
        const Row &chosen = rows[input->ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
        node.st_dev = chosen.device;
        node.st_ino = chosen.inode;
    } else {
        node.st_dev = makedev(input->ConsumeIntegralInRange<unsigned int>(0, 0xfff),
                              input->ConsumeIntegralInRange<unsigned int>(0, 0xfffff));
        node.st_ino = input->ConsumeIntegral<ino_t>();
    }
    std::vector<long> expected;
    for (const Row &row : rows)
        if (!row.waiting && row.device == node.st_dev && row.inode == node.st_ino &&
            row.pid != getpid())
            expected.push_back(row.pid);
    InputStream locks(table);
    long pids[kRoom] = {};
    const int count = lockHoldersIn(locks.get(), node, pids, kRoom);
    const size_t filled = std::min(expected.size(), static_cast<size_t>(kRoom));
    if (count != static_cast<int>(expected.size()) ||
        !std::equal(pids, pids + filled, expected.begin()))
        fail("%d holders read, %zu held, in\n%s", count, expected.size(), table.c_str());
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
