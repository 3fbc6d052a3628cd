// What `systemctl show` prints of units, read by key: "KEY=VALUE" lines in
// systemd's own order (not the order asked), a key given once a line where
// it has several values (EnvironmentFiles=), and a blank line between units.
#ifndef TEMPSERIAL_CHECK_UNIT_PROPERTIES_H
#define TEMPSERIAL_CHECK_UNIT_PROPERTIES_H

#include <string>
#include <utility>
#include <vector>

struct UnitProperties {
    std::vector<std::pair<std::string, std::string>> lines;

    // The key's last value, or "" where it has none.
    std::string value(const std::string &key) const;
    // Each line's value of the key, in order.
    std::vector<std::string> values(const std::string &key) const;
};

// The units of text, in the order systemctl was given them. Pure.
std::vector<UnitProperties> parseUnitProperties(const std::string &text);

// The file of an EnvironmentFiles= line ("/etc/default/x (ignore_errors=yes)").
std::string environmentFilePath(const std::string &line);

// The paths of a list such as DropInPaths=: split at spaces, a path that
// systemctl quoted (one with a space) taken whole, its quotes and escapes off.
std::vector<std::string> splitPathList(const std::string &list);

#endif
