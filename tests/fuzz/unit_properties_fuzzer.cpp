// Feeds arbitrary bytes to the reader of systemctl show's output and checks
// it against its own statement of the format: every property read is a
// KEY=VALUE line of the input, a unit a run of them; written out again as
// systemctl writes them, the units read back the same. The path lists and
// the environment files' lines of every value are read too, for the
// sanitizers' sake.

#include "unit_properties.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<UnitProperties> units = parseUnitProperties(text);
    std::string again;
    for (const UnitProperties &unit : units) {
        if (unit.lines.empty()) {
            fprintf(stderr, "an empty unit\n");
            abort();
        }
        for (const auto &line : unit.lines) {
            if (line.first.empty() || line.first.find_first_of("=\n") != std::string::npos ||
                line.second.find('\n') != std::string::npos ||
                text.find(line.first + "=" + line.second) == std::string::npos) {
                fprintf(stderr, "a property that is no line of the input\n");
                abort();
            }
            for (const std::string &path : splitPathList(line.second))
                (void)path.size();
            (void)environmentFilePath(line.second).size();
            again += line.first + "=" + line.second + "\n";
        }
        again += "\n";
    }
    const std::vector<UnitProperties> reread = parseUnitProperties(again);
    bool same = reread.size() == units.size();
    for (size_t i = 0; same && i < units.size(); ++i)
        same = reread[i].lines == units[i].lines;
    if (!same) {
        fprintf(stderr, "written out and read again, the units differ\n");
        abort();
    }
    return 0;
}
