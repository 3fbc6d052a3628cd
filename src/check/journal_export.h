// What `journalctl -o export` prints: entries of fields, a blank line
// between entries; a field "KEY=VALUE\n", or, where its value is not plain
// text, "KEY\n", its length as 64 bits little-endian, the bytes and "\n".
#ifndef TEMPSERIAL_CHECK_JOURNAL_EXPORT_H
#define TEMPSERIAL_CHECK_JOURNAL_EXPORT_H

#include <string>
#include <utility>
#include <vector>

struct JournalEntry {
    std::vector<std::pair<std::string, std::string>> fields;

    bool has(const std::string &key) const;
    // The field's value, or "" where the entry has none.
    std::string field(const std::string &key) const;
};

// The entries of bytes, in order; a field cut short or malformed ends the
// reading with the entries before it. Pure.
std::vector<JournalEntry> parseJournalExport(const std::string &bytes);

#endif
