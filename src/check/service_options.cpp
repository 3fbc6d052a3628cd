// The services' options, read as systemd reads them: EnvironmentFile= outranks
// Environment=, an empty EnvironmentFile= drops the files named before it,
// and the template's drop-ins come before the instance's.

#include "service_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kEnvironmentFile = "/etc/default/tempserial";
constexpr const char *kUnitFolders[] = {"/etc/systemd/system", "/run/systemd/system"};
constexpr const char *kVariable = "TEMPSERIAL_OPTIONS=";

// A value as the environment file or Environment= gives it: quotes taken off.
std::string unquoted(std::string value)
{
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

// The last TEMPSERIAL_OPTIONS= of an environment file, if it sets it.
bool optionsInFile(const char *path, std::string *options)
{
    FILE *f = fopen(path, "re");
    bool found = false;
    char line[512];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        const char *start = line + strspn(line, " \t");
        if (strncmp(start, kVariable, strlen(kVariable)) == 0) {
            *options = unquoted(start + strlen(kVariable));
            found = true;
        }
    }
    if (f != nullptr)
        fclose(f);
    return found;
}

struct Settings {
    std::vector<std::string> files; // EnvironmentFile=, in order
    std::string environment;        // Environment=TEMPSERIAL_OPTIONS=
    std::string environmentFrom;
    bool ownSettings = false; // a drop-in of the unit's own says something
};

// Environment= takes words, each NAME=value, quoted or not.
void takeEnvironment(const std::string &words, const std::string &from, Settings *s)
{
    for (size_t at = 0; at < words.size();) {
        at = words.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        const bool quoted = words[at] == '"' || words[at] == '\'';
        const size_t skip = quoted ? 1 : 0;
        const size_t end = quoted ? words.find(words[at], at + 1) : words.find(' ', at);
        const std::string word =
            words.substr(at + skip, (end == std::string::npos ? words.size() : end) - at - skip);
        if (word.rfind(kVariable, 0) == 0) {
            s->environment = word.substr(strlen(kVariable));
            s->environmentFrom = from;
        }
        at = end == std::string::npos ? words.size() : end + 1;
    }
}

void readDropIn(const std::string &path, bool own, Settings *s)
{
    FILE *f = fopen(path.c_str(), "re");
    char line[1024];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        std::string text = line;
        text.erase(text.find_last_not_of(" \t\n") + 1);
        if (text.rfind("EnvironmentFile=", 0) == 0) {
            std::string file = text.substr(strlen("EnvironmentFile="));
            if (file.empty())
                s->files.clear();
            else
                s->files.push_back(file[0] == '-' ? file.substr(1) : file);
            s->ownSettings = s->ownSettings || own;
        } else if (text.rfind("Environment=", 0) == 0) {
            takeEnvironment(text.substr(strlen("Environment=")), path, s);
            s->ownSettings = s->ownSettings || own;
        }
    }
    if (f != nullptr)
        fclose(f);
}

// The drop-ins of a unit, by name, in the folders systemd reads them from.
std::vector<std::string> dropIns(const std::string &unit)
{
    std::vector<std::string> found;
    for (const char *folder : kUnitFolders) {
        std::string dir = folder;
        dir += "/" + unit + ".d";
        DIR *d = opendir(dir.c_str());
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
            const std::string name = e->d_name;
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0)
                continue;
            std::string path = dir;
            path += '/';
            path += name;
            found.push_back(path);
        }
        if (d != nullptr)
            closedir(d);
    }
    std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
        return a.substr(a.rfind('/')) < b.substr(b.rfind('/'));
    });
    return found;
}

Settings settingsOf(const std::string &unit)
{
    Settings s;
    s.files.push_back(kEnvironmentFile);
    const size_t at = unit.find('@');
    if (at != std::string::npos)
        for (const std::string &path : dropIns(unit.substr(0, at + 1) + ".service"))
            readDropIn(path, false, &s);
    for (const std::string &path : dropIns(unit))
        readDropIn(path, true, &s);
    return s;
}

bool enabled(const std::string &unit)
{
    return access(("/etc/systemd/system/multi-user.target.wants/" + unit).c_str(), F_OK) == 0;
}

// A name under /dev as a unit's instance names it: '/' as '-', and what
// would be read back otherwise as \xNN, as systemd-escape --path writes it.
std::string instanceOf(const char *device)
{
    const char *name = strncmp(device, "/dev/", 5) == 0 ? device + 5 : device;
    std::string instance;
    for (const char *c = name; *c != '\0'; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                           (*c >= '0' && *c <= '9') || *c == '_' || *c == ':' ||
                           (*c == '.' && c != name);
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(*c));
        instance += *c == '/' ? std::string("-")
                    : plain   ? std::string(1, *c)
                              : std::string(escaped);
    }
    return "tempserial@" + instance + ".service";
}

} // namespace

ServiceOptions findServiceOptions(const char *device, const char *resolved,
                                  const char *builtInDevice)
{
    // A name outside /dev (a link of the user's) names no instance.
    std::vector<std::string> units;
    if (strncmp(device, "/dev/", 5) == 0)
        units.push_back(instanceOf(device));
    if (units.empty() || instanceOf(resolved) != units[0])
        units.push_back(instanceOf(resolved));
    char builtIn[PATH_MAX];
    if (realpath(builtInDevice, builtIn) != nullptr && strcmp(builtIn, resolved) == 0)
        units.emplace_back("tempserial.service");
    std::string chosen = units[0];
    Settings settings = settingsOf(chosen);
    for (const std::string &unit : units) {
        Settings s = settingsOf(unit);
        if (enabled(unit) || s.ownSettings) {
            chosen = unit;
            settings = s;
            break;
        }
    }
    ServiceOptions found{};
    snprintf(found.unit, sizeof found.unit, "%s", chosen.c_str());
    std::string options = settings.environment;
    std::string from = settings.environmentFrom;
    for (const std::string &file : settings.files)
        if (optionsInFile(file.c_str(), &options))
            from = file;
    snprintf(found.options, sizeof found.options, "%s", options.c_str());
    snprintf(found.from, sizeof found.from, "%s", from.c_str());
    for (size_t at = 0; at < options.size();) {
        const size_t end = std::min(options.find(' ', at), options.size());
        const std::string word = options.substr(at, end - at);
        if (word == "--thermal" || word.rfind("--thermal=", 0) == 0) {
            found.thermal = true;
            snprintf(found.zone, sizeof found.zone, "%s",
                     word.size() > 10 ? word.c_str() + 10 : "");
        }
        at = end + 1;
    }
    return found;
}
