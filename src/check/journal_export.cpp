// The journal's export format, read strictly.

#include "journal_export.h"

#include <algorithm>
#include <cstdint>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Returns the first match, so a key that an entry repeats gives its earliest value.
Fields::const_iterator find(const Fields &fields, const std::string &key)
{
    return std::find_if(fields.begin(), fields.end(),
                        [&key](const Fields::value_type &f) { return f.first == key; });
}

} // namespace

bool JournalEntry::has(const std::string &key) const
{
    return find(fields, key) != fields.end();
}

std::string JournalEntry::field(const std::string &key) const
{
    const auto found = find(fields, key);
    return found != fields.end() ? found->second : "";
}

namespace {

// A binary field's value after its name's line: the length, the bytes and
// a newline. Returns false where bytes end first.
bool readSizedValue(const std::string &bytes, size_t *at, std::string *value)
{
    // The caller's offset is at most bytes.size(), so this subtraction cannot wrap.
    if (bytes.size() - *at < 8)
        return false;
    uint64_t length = 0;
    // From the last byte down, since the lowest comes first: 5, 1 and six zeros give 261.
    for (int i = 7; i >= 0; --i)
        length = length << 8 | static_cast<unsigned char>(bytes[*at + static_cast<size_t>(i)]);
    *at += 8;
    // Compared with what remains, not added to the offset, so a huge length cannot overflow; >=
    // keeps room for the newline: with 5 bytes left, 4 is the longest value.
    if (length >= bytes.size() - *at || bytes[*at + length] != '\n')
        return false;
    *value = bytes.substr(*at, length);
    *at += length + 1;
    return true;
}

} // namespace

std::vector<JournalEntry> parseJournalExport(const std::string &bytes)
{
    std::vector<JournalEntry> entries;
    bool open = false;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            // Only closes the entry; the next field makes a new one, so repeated blank lines add
            // no empty entries.
            open = false;
            continue;
        }
        // Splits at the first sign: "A=b=c" is key A, value "b=c".
        const size_t sign = line.find('=');
        std::string key = line.substr(0, sign);
        std::string value;
        if (key.empty())
            break;
        if (sign != std::string::npos)
            value = line.substr(sign + 1);
        else if (!readSizedValue(bytes, &at, &value))
            break;
        if (!open)
            entries.emplace_back();
        open = true;
        entries.back().fields.emplace_back(std::move(key), std::move(value));
    }
    // After a break, the fields already read of the unfinished entry stay in it.
    return entries;
}
