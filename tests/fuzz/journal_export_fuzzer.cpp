// Feeds arbitrary bytes to the reader of the journal's export format: every
// entry it reads, written out again in the format's sized form (which holds
// any value), reads back the same, and no read goes past the input (an
// exact-size copy, under the address sanitizer).

#include "journal_export.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    memcpy(bytes.get(), data, size);
    const std::vector<JournalEntry> entries = parseJournalExport(std::string(bytes.get(), size));
    std::string again;
    for (const JournalEntry &entry : entries) {
        for (const auto &field : entry.fields) {
            if (field.first.empty() || field.first.find_first_of("=\n") != std::string::npos) {
                fprintf(stderr, "a field without a name, or with '=' or a newline in it\n");
                abort();
            }
            again += field.first + "\n";
            uint64_t length = field.second.size();
            for (int i = 0; i < 8; ++i, length >>= 8)
                again += static_cast<char>(length & 0xff);
            again += field.second + "\n";
        }
        again += "\n";
    }
    const std::vector<JournalEntry> reread = parseJournalExport(again);
    bool same = reread.size() == entries.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
        same = reread[i].fields == entries[i].fields;
    if (!same) {
        fprintf(stderr, "written out and read again, the entries differ\n");
        abort();
    }
    return 0;
}
