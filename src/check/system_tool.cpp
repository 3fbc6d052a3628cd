// A system tool's output, into a memory file, so that no pipe's size and no
// buffer of the check's bounds what the tool may say.

#include "system_tool.h"

#include "owned_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Looks a tool up by name, runs it through runChild with its standard output going to an anonymous
// memory file, and reads that file back once the child has ended. runSystemTool joins these steps
// and returns a ToolRun; succeeded and whyFailed judge that value alone and run nothing. Standard
// output is kept only when the child ended by itself, the start of standard error also after a
// time limit or a stop.
std::string findTool(const char *name)
{
    const char *entries = getenv("PATH");
    std::string path = entries != nullptr ? entries : "";
    path += ":/usr/bin:/bin";
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string entry = path.substr(at, end - at);
        at = end + 1;
        // An empty or relative entry would make the result depend on the current directory.
        if (entry.empty() || entry[0] != '/')
            continue;
        std::string candidate = entry + "/" + name;
        struct stat st {};
        // access alone would accept a directory too, where X_OK means it may be searched.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string readAll(int fd)
{
    std::string text;
    char chunk[65536];
    // The child wrote through the same open file description, so the offset stands where its
    // output ended; without the seek, read would find nothing.
    if (lseek(fd, 0, SEEK_SET) != 0)
        return text;
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR);) {
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

ToolRun runSystemTool(const char *name, const std::vector<std::string> &args)
{
    ToolRun run{{ChildEnd::cannotStart, 0, ENOENT, 0}, "", ""};
    const std::string path = findTool(name);
    if (path.empty())
        return run;
    // MFD_CLOEXEC closes this descriptor in the child at exec; the copy on its standard output
    // stays open.
    const OwnedDescriptor output(memfd_create(name, MFD_CLOEXEC));
    if (!output.valid()) {
        run.result.error = errno;
        return run;
    }
    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    // posix_spawn takes the words as char *, and writes none of them.
    std::vector<char *> argv(words.size() + 1, nullptr);
    // These pointers lead into words, which must stay unchanged until runChild returns. The extra
    // last element stays nullptr and ends argv.
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](const std::string &word) { return const_cast<char *>(word.c_str()); });
    char errors[512];
    // Comes before the new child starts: it reaps any child that has ended, and would otherwise
    // take the status runChild waits for.
    reapLeftChildren();
    run.result =
        runChild(path.c_str(), argv.data(), output.get(), kToolLimitMs, errors, sizeof errors);
    run.errors = errors;
    if (run.result.end == ChildEnd::ended)
        run.output = readAll(output.get());
    return run;
}

bool succeeded(const ToolRun &run)
{
    // Only with ended does status hold a wait status, so end is tested first.
    return run.result.end == ChildEnd::ended && WIFEXITED(run.result.status) &&
           WEXITSTATUS(run.result.status) == 0;
}

std::string whyFailed(const char *name, const ToolRun &run)
{
    const std::string firstLine = run.errors.substr(0, run.errors.find('\n'));
    switch (run.result.end) {
    case ChildEnd::cannotStart:
        return std::string("cannot run ") + name + ": " + strerror(run.result.error);
    case ChildEnd::timedOut:
        return std::string(name) + " did not answer within " + std::to_string(kToolLimitMs / 1000) +
               " s";
    case ChildEnd::stopped: return std::string(name) + " was stopped";
    case ChildEnd::ended: break;
    }
    // The tool's own words say more than its status: errors "a\nb" from systemctl gives
    // "systemctl: a".
    if (!firstLine.empty())
        return std::string(name) + ": " + firstLine;
    if (WIFEXITED(run.result.status))
        return std::string(name) + " exited with status " +
               std::to_string(WEXITSTATUS(run.result.status));
    return std::string(name) + " was ended by signal " +
           std::to_string(WTERMSIG(run.result.status));
}
