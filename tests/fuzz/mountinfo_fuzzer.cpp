// Feeds arbitrary mount tables to the reader of /proc/self/mountinfo and
// checks its verdict against an independent statement of what it looks
// for: the last line whose fifth field is /proc and whose type, after the
// first " - ", is proc; that line's super options, split at commas, name a
// hidepid that hides other users' processes.

#include "fuzz_input.h"
#include "processes.h"

#include <algorithm>
#include <string>

namespace {

std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool expectedVerdict(const std::string &table)
{
    bool hides = false;
    for (const std::string &whole : linesOf(table)) {
        const std::string line = asCString(whole);
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string> fields = wordsOf(line.substr(0, dash));
        const std::vector<std::string> after = wordsOf(line.substr(dash + 3));
        if (fields.size() < 5 || fields[4] != "/proc" || after.size() < 3 || after[0] != "proc")
            continue;
        hides = false;
        for (const std::string &option : split(after[2], ','))
            for (const char *hiding :
                 {"hidepid=2", "hidepid=invisible", "hidepid=4", "hidepid=ptraceable"})
                hides = hides || option == hiding;
    }
    return hides;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string table(reinterpret_cast<const char *>(data), size);
    InputStream mounts(table);
    const bool hides = mountsHideProcesses(mounts.get());
    if (hides != expectedVerdict(table))
        fail("the reader says /proc %s other users' processes", hides ? "hides" : "shows");
    return 0;
}
