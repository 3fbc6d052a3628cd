// systemctl show's output, read strictly by key.

#include "unit_properties.h"

// Turns systemctl's text into values in two steps: parseUnitProperties cuts it into units, each a
// list of key and value pairs in printed order, and the lookups scan that list from the start at
// each call. environmentFilePath and splitPathList then take apart single values that have a form
// of their own. None of them reports an error; a missing key gives an empty result.
std::string UnitProperties::value(const std::string &key) const
{
    std::string found;
    for (const auto &line : lines) {
        if (line.first == key)
            found = line.second;
    }
    return found;
}

std::vector<std::string> UnitProperties::values(const std::string &key) const
{
    std::vector<std::string> found;
    for (const auto &line : lines) {
        if (line.first == key)
            found.push_back(line.second);
    }
    return found;
}

std::vector<UnitProperties> parseUnitProperties(const std::string &text)
{
    std::vector<UnitProperties> units;
    // Whether the next pair joins the last unit or starts a new one; several blank lines in a row
    // thus make no empty unit.
    bool open = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // The first '=' ends the key, so "Environment=A=b" gives "Environment" and "A=b".
        const size_t sign = line.find('=');
        if (line.empty() || sign == 0 || sign == std::string::npos) {
            // A line that is no KEY=VALUE ends the unit as a blank line does.
            open = false;
            continue;
        }
        if (!open)
            units.emplace_back();
        open = true;
        units.back().lines.emplace_back(line.substr(0, sign), line.substr(sign + 1));
    }
    return units;
}

std::string environmentFilePath(const std::string &line)
{
    const size_t suffix = line.rfind(" (ignore_errors=");
    return suffix == std::string::npos ? line : line.substr(0, suffix);
}

std::vector<std::string> splitPathList(const std::string &list)
{
    std::vector<std::string> paths;
    for (size_t at = 0; at < list.size();) {
        if (list[at] == ' ') {
            ++at;
            continue;
        }
        std::string path;
        // A quote counts only at the start of a path; further on in an unquoted one it is an
        // ordinary character.
        const char quote = list[at] == '"' || list[at] == '\'' ? list[at] : '\0';
        if (quote != '\0')
            ++at;
        for (; at < list.size() && (quote != '\0' ? list[at] != quote : list[at] != ' '); ++at) {
            // Takes the character after the backslash as it stands, so that \" does not end the
            // path.
            if (list[at] == '\\' && quote == '"' && at + 1 < list.size())
                ++at;
            path += list[at];
        }
        if (quote != '\0' && at < list.size())
            ++at;
        paths.push_back(path);
    }
    return paths;
}
