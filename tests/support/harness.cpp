/*
 * Runs a program under test as a child process with a chosen environment, folder, mounts and user,
 * and gathers what it prints. launch forks the child and returns a Child that owns the pid and the
 * read ends of two pipes; the collecting functions read those through pump and drain, and killTree
 * ends a child that outlives its deadline. Pty works only after takeOwnPseudoTerminals has
 * succeeded, as both share the reason text in ownPseudoTerminalsWhy. The functions that answer
 * with a reason return an empty string when all is well. Set-up errors throw in the parent, while
 * a forked child reports its own by exit code.
 */
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Set by the build for cross builds: the emulator command that runs a target
// binary, its words separated by '|'.
#ifndef TEMPSERIAL_TARGET_LAUNCHER
#define TEMPSERIAL_TARGET_LAUNCHER ""
#endif

// What puts the project's stand-in vcgencmd in place, set by the build.
#ifndef TEMPSERIAL_STANDIN_INSTALL
#define TEMPSERIAL_STANDIN_INSTALL "tests/standin/install"
#endif

namespace harness {
namespace {

// Takes errno as it stands on entry, so a call made between the failure and this one could change
// the reason that is reported.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// Splitting at '|' lets a word hold spaces. Empty words are dropped: "emu|-L||/lib" gives "emu",
// "-L" and "/lib".
std::vector<std::string> launcherWords()
{
    std::vector<std::string> words;
    std::stringstream list(TEMPSERIAL_TARGET_LAUNCHER);
    for (std::string word; std::getline(list, word, '|');)
        if (!word.empty())
            words.push_back(word);
    return words;
}

} // namespace

bool underEmulator()
{
    return !launcherWords().empty();
}

namespace {

// The result points into the strings of words, which must outlive it and stay unchanged until the
// exec. It has one entry more than words, the null that ends an argv or envp: two words give three
// entries.
std::vector<char *> pointers(std::vector<std::string> &words)
{
    std::vector<char *> out(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), out.begin(),
                   [](std::string &w) { return w.data(); });
    return out;
}

// "A=b=c" gives "A". Without a '=' the whole entry is the name, which is how a bare "TZ" among the
// settings matches an inherited "TZ=UTC".
std::string nameOf(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// The test's environment with binDir first on PATH, then the options' own
// settings, each replacing or removing the entry of its name.
std::vector<std::string> childEnvironment(const std::string &binDir,
                                          const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    const char *path = getenv("PATH");
    env.push_back("PATH=" + binDir + ":" + (path ? path : "/usr/bin:/bin"));
    // The inherited PATH is left out because its value is already part of the entry made above;
    // two PATH entries would leave it to the reader which one counts.
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "PATH=", 5) != 0)
            env.emplace_back(*e);
    // Settings apply in order, so the last of a name wins: "A=1" then "A=2" leaves only "A=2". A
    // PATH among them replaces the one built above, binDir included.
    for (const std::string &setting : extra) {
        env.erase(
            std::remove_if(env.begin(), env.end(),
                           [&](const std::string &e) { return nameOf(e) == nameOf(setting); }),
            env.end());
        // A bare name has done its work with the erase; "A=" is still added and sets an empty
        // value.
        if (setting.find('=') != std::string::npos)
            env.push_back(setting);
    }
    return env;
}

// Device and inode as "dev:ino", the form systemd gives JOURNAL_STREAM, which a program compares
// with an fstat of its own output.
std::string streamIdentity(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail("fstat");
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Does one read, of at most 4096 bytes. At end of file or on a real error it closes the descriptor
// and sets the caller's copy to -1, the mark by which the collecting loops know that a stream is
// finished.
void drain(int &fd, std::string &into)
{
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

// Waits up to ms for console output and takes what has come.
void pump(Child &child, int ms)
{
    // poll skips a negative descriptor and reports no events for it, so a stream that drain has
    // closed needs no special case here.
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    // A timeout and an interrupted poll look the same to the caller, which loops on its own
    // deadline.
    if (poll(fds, 2, ms) <= 0)
        return;
    // Tests for any event, not just POLLIN: a pipe whose writers have gone may report only a
    // hang-up, and drain must still run to see the end of file and close it.
    if (fds[0].revents != 0)
        drain(child.out, child.stdoutText);
    if (fds[1].revents != 0)
        drain(child.err, child.stderrText);
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever". Part of a millisecond
// rounds down to 0 and counts as expired.
int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

ScratchDir::ScratchDir()
{
    // A TMPDIR that is set but empty is treated as unset.
    const char *tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tempserial-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    path = pattern;
}

// Uses the error_code overloads so that clean-up throws nothing from a destructor. The owner's
// rights on the top folder come back first, since a test may have taken them away and the removal
// needs them.
ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        fail("write " + path);
}

// A file that cannot be opened gives an empty string rather than an error; processGone and
// numberIn build on that. Reading to the end without asking for a size also suits /proc files,
// which report a size of 0.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Returns the folder that launch takes as binDir. The answers become arguments of the install
// script in their order, each as its text, its status and, if set, its "before" command; they
// reach it through execv, so no shell quoting is needed.
std::string installStandIn(const std::string &dir, const std::vector<Answer> &answers,
                           const std::string &throttled)
{
    std::string bin = dir + "/bin";
    std::vector<std::string> words = {"/bin/sh", TEMPSERIAL_STANDIN_INSTALL, bin, dir + "/replies"};
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer &answer = answers[i];
        // A word of a command line holds no NUL, and at most 128 KiB.
        if (answer.text.size() > 65536 || answer.text.find('\0') != std::string::npos) {
            // Files count from 1, so the first answer, if it needs one, goes to "answer-1".
            const std::string file = dir + "/answer-" + std::to_string(i + 1);
            writeFile(file, answer.text);
            words.insert(words.end(), {"--answer-file", file});
        } else {
            words.insert(words.end(), {"--answer", answer.text});
        }
        words.insert(words.end(), {"--status", std::to_string(answer.status)});
        if (!answer.before.empty())
            words.insert(words.end(), {"--before", answer.before});
    }
    if (!throttled.empty())
        words.insert(words.end(), {"--throttled", throttled});
    std::vector<char *> argv = pointers(words);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        fail("cannot put the stand-in vcgencmd in " + bin);
    return bin;
}

// A status other than -1 means the child was already waited for, and its pid may belong to another
// process by now, so it is not killed again. The fields are left as they are: the callers either
// overwrite them at once or are destroying the object.
void Child::end()
{
    if (pid > 0 && status == -1)
        killTree(pid, &status);
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
}

Child::~Child()
{
    end();
}

// The assignment calls end() on this new object first, so the members must start out naming no
// process and no descriptor.
Child::Child(Child &&other) noexcept
{
    *this = std::move(other);
}

// Ends the process this object owns before taking over the other's. The other is left with -1
// throughout, so its destructor neither kills the child nor closes the pipes that moved. Without
// the self check, a self-move would kill the child.
Child &Child::operator=(Child &&other) noexcept
{
    if (this != &other) {
        end();
        pid = std::exchange(other.pid, -1);
        out = std::exchange(other.out, -1);
        err = std::exchange(other.err, -1);
        stdoutText = std::move(other.stdoutText);
        stderrText = std::move(other.stderrText);
        status = std::exchange(other.status, -1);
    }
    return *this;
}

namespace {

// Sends the text in a single write, as the kernel demands for the uid and gid maps; a short write
// counts as failure.
bool writeAll(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    return written;
}

// In a child, before it runs anything: a mount namespace of its own, where
// mounts are seen by it alone.
bool enterPrivateMounts()
{
    // Many systems mount / as shared, and then a new namespace still passes its mounts back.
    // Making the whole tree private stops that.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// For use in a forked child only, since the process stays in the new mount namespace. procOptions,
// such as "hidepid=2", go to a fresh proc mounted over /proc.
bool bindAll(const std::vector<Bind> &binds, const std::string &procOptions = "")
{
    if (!enterPrivateMounts())
        return false;
    // A bind whose source does not exist on this machine is skipped; one that exists but cannot be
    // mounted fails the whole call.
    for (const Bind &bind : binds)
        if (access(bind.source.c_str(), F_OK) == 0 &&
            mount(bind.source.c_str(), bind.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    return procOptions.empty() || mount("none", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                                        procOptions.c_str()) == 0;
}

// Runs check in a child and returns whether it exited 0.
bool inChild(const std::function<bool()> &check)
{
    // Whatever check does to the process, such as changing user or mounts, ends with the child. A
    // failed fork, a failed wait or a death by signal all count as false.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(check() ? 0 : 1);
    int status = 1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The user must change last: after setuid the process no longer has the right to drop groups or
// change its group.
bool becomeNobody()
{
    return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUser) == 0 &&
           setuid(kUnprivilegedUser) == 0;
}

} // namespace

namespace {

// Tells real root from a process that merely holds capabilities inside its own user namespace; the
// devpts mount and giveUpNamespaceCapabilities depend on it.
bool inOwnUserNamespace = false;
// Starts out non-empty, so that a Pty made before takeOwnPseudoTerminals has run throws this text.
// Empty means that the terminals are ready.
std::string ownPseudoTerminalsWhy =
    "the test's main did not take pseudo-terminals of the test's own "
    "(harness::takeOwnPseudoTerminals)";

// Set in the environment of a test run again through unshare(1), in the
// user and mount namespaces it made.
constexpr const char *kAgainMark = "TEMPSERIAL_TEST_IN_OWN_NAMESPACES";

// A user namespace of this process's own, where it stays who it was.
// Returns 0, or the error the kernel refused it with.
int unshareUser()
{
    // The ids are read before unshare, because in the new namespace they show as the overflow id
    // until the maps are written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // Without privileges the kernel accepts a gid map only after setgroups is denied, hence the
    // order. A map of "1000 1000 1" makes id 1000 inside stand for 1000 outside, for a range of
    // one id.
    if (unshare(CLONE_NEWUSER) == 0 && writeAll("/proc/self/setgroups", "deny") &&
        writeAll("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
        writeAll("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return 0;
    return errno;
}

// Runs this test again through unshare(1), under the same emulator: the
// user namespace is made before the emulator's threads start. Returns only
// where it cannot, with errno set.
void againThroughUnshare(char **argv)
{
    char self[4096];
    // readlink adds no terminating NUL, so one byte of the buffer is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    std::vector<std::string> words = {"unshare", "--map-user=" + std::to_string(geteuid()),
                                      "--map-group=" + std::to_string(getegid()), "--mount",
                                      // For the mounts; the programs the test
                                      // starts are given none (mountOwnDevpts).
                                      "--keep-caps", "--"};
    const std::vector<std::string> launcher = launcherWords();
    words.insert(words.end(), launcher.begin(), launcher.end());
    words.emplace_back(self);
    for (char **arg = argv + 1; *arg != nullptr; ++arg)
        words.emplace_back(*arg);
    std::vector<char *> pointed = pointers(words);
    // The mark must be in the environment before the exec, as that is how the second run learns
    // that its namespaces exist. If the exec fails it is removed again.
    setenv(kAgainMark, "1", 1);
    execvp(pointed[0], pointed.data());
    // unsetenv may change errno, and the caller prints the reason the exec failed.
    const int error = errno;
    unsetenv(kAgainMark);
    errno = error;
}

// A devpts instance of this process's own over /dev/pts, and its ptmx over
// /dev/ptmx, where glibc's posix_openpt and openpty look; in a mount
// namespace of its own, which every process it starts inherits.
std::string mountOwnDevpts()
{
    // ptmxmode is needed because a devpts instance gives its own ptmx no permissions by default,
    // and that node is about to stand in for /dev/ptmx.
    const std::string options = "newinstance,ptmxmode=0666,mode=0620";
    // As the system's own are: in group tty, where that group is this
    // namespace's to give (a user namespace of the test's own maps only the
    // test's group; a container's root may not have it mapped either).
    const group *tty = getgrnam("tty");
    const std::string inTty =
        tty != nullptr ? options + ",gid=" + std::to_string(tty->gr_gid) : options;
    if (!enterPrivateMounts())
        return std::string("the kernel gives this test no mount namespace of its own (") +
               strerror(errno) + "), where it mounts a devpts instance of its own";
    const auto devpts = [](const std::string &with) {
        // MS_NODEV is left out on purpose: terminals are device nodes and could not be opened
        // under it.
        return mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, with.c_str()) == 0;
    };
    // Only root outside a user namespace made here tries the mount with the tty group, falling
    // back to the plain options if that is refused; everyone else goes straight to the plain ones.
    // The bind comes second because its source exists only once the new instance is mounted.
    if (!((geteuid() == 0 && !inOwnUserNamespace && devpts(inTty)) || devpts(options)) ||
        mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0)
        return std::string("this test cannot mount a devpts instance of its own on /dev/pts (") +
               strerror(errno) + "; a container needs CAP_SYS_ADMIN for it)";
    // The capabilities unshare(1) kept for these mounts would pass on to
    // every program the test starts, as no ordinary user's program has them.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return std::string("cannot give up the capabilities kept for the mounts (") +
               strerror(errno) + ")";
    return "";
}

} // namespace

// Does nothing for root or on a repeated call. The process stays in the new namespace from then
// on.
std::string enterOwnUserNamespace()
{
    if (geteuid() == 0 || inOwnUserNamespace)
        return "";
    const int error = unshareUser();
    inOwnUserNamespace = error == 0;
    if (inOwnUserNamespace)
        return "";
    return std::string("the kernel gives this user no user namespace of its own (") +
           strerror(error) +
           "): allow them (sysctl kernel.unprivileged_userns_clone=1; on Ubuntu "
           "kernel.apparmor_restrict_unprivileged_userns=0), or run the tests as root";
}

// Call it early in main, before any thread starts, since the kernel gives a process with several
// threads no new user namespace. Under an emulator it may replace the process and start main again
// with the same arguments.
std::string takeOwnPseudoTerminals(char **argv)
{
    if (getenv(kAgainMark) != nullptr) {
        // Removed so that the programs the test starts do not inherit the mark.
        unsetenv(kAgainMark);
        inOwnUserNamespace = true;
    }
    std::string noUser;
    if (geteuid() != 0 && !inOwnUserNamespace) {
        const int error = unshareUser();
        inOwnUserNamespace = error == 0;
        // The emulator's threads are what the kernel refuses.
        if (error == EINVAL && underEmulator()) {
            // Returns only on failure, so what follows just words the reason.
            againThroughUnshare(argv);
            noUser = std::string("under the emulator, whose threads keep a process from a user "
                                 "namespace of its own, unshare(1) could not run the test in "
                                 "one (") +
                     strerror(errno) + "): install util-linux, or run the tests as root";
        } else {
            // After a success this returns an empty string at once, because the flag is set; after
            // a refusal it tries once more and words the error.
            noUser = enterOwnUserNamespace();
        }
    }
    // The mounts are attempted only when the user namespace is settled, as an ordinary user has no
    // right to them without it.
    ownPseudoTerminalsWhy = noUser.empty()
                                ? mountOwnDevpts()
                                : "no pseudo-terminals of this test's own, which keep other tests' "
                                  "programs off its lines, can be had: " +
                                      noUser;
    return ownPseudoTerminalsWhy;
}

std::string whyNoOwnPseudoTerminals()
{
    return ownPseudoTerminalsWhy;
}

std::string whyNoPrivateMounts()
{
    // The kinds of binds the tests make: a folder over one under /etc, a
    // file over one of /proc's.
    const bool works = inChild([] {
        // Each path is bound over itself, so the trial shows whether mounts work without changing
        // what is seen there.
        return bindAll({{"/etc/default", "/etc/default"}, {"/proc/cmdline", "/proc/cmdline"}});
    });
    if (works)
        return "";
    return "no mount namespace of its own can be had here";
}

// Gives the copy mode 0755 whatever the original's was, so that another user may run it. That user
// must also be able to enter dir, which whyNobodyCannotRun checks.
std::string copyForNobody(const std::string &program, const std::string &dir)
{
    std::filesystem::create_directories(dir);
    std::string copy = dir + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy;
}

std::string whyNobodyCannotRun(const std::string &program, const std::string &cwd)
{
    // The check has to run as nobody: root passes nearly every access test, and access goes by the
    // real user id, which setuid changes for root.
    if (inChild([&] {
            return becomeNobody() && access(program.c_str(), X_OK) == 0 &&
                   access(cwd.c_str(), W_OK | X_OK) == 0;
        }))
        return "";
    return "nobody cannot reach " + program + " or " + cwd +
           " (the scratch folders are made under $TMPDIR, else /tmp: one that only this user "
           "may enter keeps nobody out)";
}

std::string whyNoOtherUser()
{
    return geteuid() == 0 ? "" : "needs root, to run the program as another user (nobody)";
}

// Returns as soon as the child is forked, so a program that cannot be started shows only in the
// exit status: 124 for the mounts, 125 for the change of user, 126 for the folder, 127 for the
// exec.
Child launch(const std::vector<std::string> &argv, const std::string &cwd,
             const std::string &binDir, const Options &options)
{
    std::vector<std::string> words;
    const std::vector<std::string> launcher = launcherWords();
    words.insert(words.end(), launcher.begin(), launcher.end());
    words.insert(words.end(), argv.begin(), argv.end());
    int out[2];
    int err[2];
    // Close-on-exec makes the original pipe ends vanish from the program; the copies dup2 makes on
    // 1 and 2 do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe");
    std::vector<std::string> settings = options.env;
    // The identity of the pipe's write end, which is what the program finds when it checks its own
    // stream, so it believes that stream leads to the journal.
    if (!options.journal.empty())
        settings.push_back("JOURNAL_STREAM=" +
                           streamIdentity(options.journal == "stdout" ? out[1] : err[1]));
    // The strings and pointer arrays are built before the fork, so the child has only to pass them
    // to exec.
    std::vector<std::string> env = childEnvironment(binDir, settings);
    std::vector<char *> argp = pointers(words);
    std::vector<char *> envp = pointers(env);

    Child child;
    child.pid = fork();
    if (child.pid < 0)
        fail("fork");
    if (child.pid == 0) {
        // A group of its own, as a shell gives a job: a test can then send
        // Ctrl-C's SIGINT to the group without reaching itself.
        setpgid(0, 0);
        // With a descriptor of the test's own, nothing writes to the pipe, and the parent sees its
        // end once the child has run exec.
        dup2(options.stdoutFd >= 0 ? options.stdoutFd : out[1], STDOUT_FILENO);
        for (const int signal : options.ignored)
            ::signal(signal, SIG_IGN);
        dup2(options.stderrFd >= 0 ? options.stderrFd : err[1], STDERR_FILENO);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Comes after the dup2 calls, so a list holding 1 starts the program with no standard
        // output at all.
        for (const int fd : options.closed)
            close(fd);
        // Mounting needs privileges, so it must happen before the process becomes nobody.
        if ((!options.binds.empty() || !options.procOptions.empty()) &&
            !bindAll(options.binds, options.procOptions))
            _exit(124);
        if (options.unprivileged && geteuid() == 0 && !becomeNobody())
            _exit(125);
        // A bare program name is looked up on the test's own PATH; the one in envp, with binDir
        // first, serves the lookups the program itself makes.
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of file and
    // waitForExit would not return.
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Returns whether done() came true. It is asked once more when time runs out or both streams have
// closed, so output taken in the last round still counts.
bool collectUntil(Child &child, const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (msLeft(deadline) == 0 || (child.out < 0 && child.err < 0))
            return done();
        // Waits at most 100 ms at a time, so that a condition which does not depend on output,
        // such as a file appearing, is noticed too.
        pump(child, std::min(msLeft(deadline), 100));
    }
    return true;
}

void collectNow(Child &child)
{
    // Repeats until a round adds nothing, as one round takes at most 4096 bytes a stream. SIZE_MAX
    // makes sure that the first round happens.
    for (size_t before = SIZE_MAX; before != child.stdoutText.size() + child.stderrText.size();) {
        before = child.stdoutText.size() + child.stderrText.size();
        pump(child, 0);
    }
}

// Also collects the exit status, which the kernel hands out just once; it is kept in child.status,
// where -1 means not collected yet.
bool running(Child &child)
{
    if (child.status != -1)
        return false;
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.status = status;
        return false;
    }
    return true;
}

// Returns the raw wait status, to be read with WIFEXITED and its kin. A child killed at the
// deadline shows as ended by SIGKILL.
int waitForExit(Child &child, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads while it waits: a child that fills a pipe would otherwise block in its write and never
    // exit.
    while (running(child) && msLeft(deadline) > 0)
        pump(child, 20);
    if (running(child))
        killTree(child.pid, &child.status);
    // Whatever it wrote last is still in the pipes.
    while (child.out >= 0 || child.err >= 0)
        pump(child, 1000);
    return child.status;
}

// Allows 20 seconds after SIGTERM before waitForExit resorts to SIGKILL. For a child that has
// already ended it just returns the status.
int stop(Child &child)
{
    if (running(child))
        kill(child.pid, SIGTERM);
    return waitForExit(child, 20000);
}

// For children that run test code without an exec. Clearing the ambient set affects only programs
// started by exec; a plain fork keeps the capabilities held in the user namespace.
void giveUpNamespaceCapabilities()
{
    if (!inOwnUserNamespace)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call takes the 64 capability bits as two 32-bit halves; all zero clears the
    // effective, permitted and inheritable sets.
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0)
        _exit(123);
}

Child forkOwned(const std::function<void()> &body)
{
    Child child;
    child.pid = fork();
    if (child.pid < 0)
        fail("fork");
    // body is expected to exec or exit. If it returns, _exit ends the child without running the
    // exit handlers or flushing the buffers it copied from the test.
    if (child.pid == 0) {
        giveUpNamespaceCapabilities();
        body();
        _exit(127);
    }
    return child;
}

Pty::Pty()
{
    // On the machine's shared instance another test's program could take it.
    if (!ownPseudoTerminalsWhy.empty())
        throw std::runtime_error(ownPseudoTerminalsWhy);
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // launched programs from holding the master open.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        fail("posix_openpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        fail("ptsname_r");
    slavePath = name;
}

Pty::~Pty()
{
    if (master >= 0)
        close(master);
}

// May return fewer bytes than asked for when time runs out, so callers should check the size.
std::vector<uint8_t> readBytes(int fd, size_t count, int timeoutMs)
{
    std::vector<uint8_t> got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && msLeft(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, std::min(msLeft(deadline), 100)) <= 0)
            continue;
        if ((p.revents & POLLIN) == 0) {
            // A master whose slave nobody holds open reports a hang-up at once.
            usleep(10000);
            continue;
        }
        uint8_t buf[64];
        // Never takes more than is still wanted: with count 3, a fourth byte stays in the line for
        // the next call.
        const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// Does nothing unless run as root. Inside a folder lchown changes links themselves, so a link that
// points out of it does not give its target away.
void handOver(const std::string &path)
{
    if (geteuid() != 0)
        return;
    if (chown(path.c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0)
        fail("chown " + path);
    if (std::filesystem::is_directory(path) && !std::filesystem::is_symlink(path))
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
            if (lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedUser) != 0)
                fail("lchown " + entry.path().string());
}

bool processGone(pid_t pid)
{
    // A process that no longer exists gives an empty text, which holds no ')' and so counts as
    // gone. So does a zombie, which has ended but not been waited for.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold a ')', as in "42 (a) b) Z 1", so the last one is what marks
    // its end.
    const size_t end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end, 4, ") Z ") == 0 ||
           stat.compare(end, 4, ") X ") == 0;
}

// Compares device and inode instead of names, so the file is recognised under any path that leads
// to it. The do loop looks at least once, even with a timeout of 0.
bool awaitOpen(pid_t pid, const std::string &file, int timeoutMs)
{
    struct stat want {};
    if (stat(file.c_str(), &want) != 0)
        return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
            struct stat got {};
            if (stat(fd.path().c_str(), &got) == 0 && got.st_dev == want.st_dev &&
                got.st_ino == want.st_ino)
                return true;
        }
        usleep(10000);
    } while (msLeft(deadline) > 0);
    return false;
}

namespace {

// Every process below pid, from each process's parent in /proc.
std::vector<pid_t> descendantsOf(pid_t pid)
{
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readFile(entry.path() / "stat");
        const size_t end = stat.rfind(')');
        // After the command come the state and the parent.
        if (end != std::string::npos && end + 4 < stat.size())
            parents.emplace_back(static_cast<pid_t>(std::stol(name)),
                                 static_cast<pid_t>(strtol(stat.c_str() + end + 4, nullptr, 10)));
    }
    // The list grows while it is walked, so children of children are found too; it goes by index
    // because push_back may invalidate iterators. pid itself is only the seed and is taken out at
    // the end.
    std::vector<pid_t> below = {pid};
    for (size_t i = 0; i < below.size(); ++i)
        for (const auto &[child, parent] : parents)
            if (parent == below[i])
                below.push_back(child);
    below.erase(below.begin());
    return below;
}

} // namespace

void killTree(pid_t pid, int *status)
{
    // Stopped, it starts nothing more while what is below it is found.
    kill(pid, SIGSTOP);
    // Must come before the kill: once pid is dead its children get another parent and can no
    // longer be found from it.
    const std::vector<pid_t> below = descendantsOf(pid);
    kill(pid, SIGKILL);
    for (const pid_t p : below) {
        // The first call reaches the whole group if p leads one, as a job started by a shell does,
        // and simply fails if not; the second covers p itself.
        kill(-p, SIGKILL);
        kill(p, SIGKILL);
    }
    // Only pid is the test's own child to wait for; this fills in the caller's status and leaves
    // no zombie.
    waitpid(pid, status, 0);
}

// Gives -1 for a missing or empty file. A trailing newline is ignored, but text that does not
// start with a number makes stol throw.
long numberIn(const std::string &path)
{
    const std::string text = readFile(path);
    return text.empty() ? -1 : std::stol(text);
}

// Moves on by one character after each match, so overlapping ones count: "aa" is found twice in
// "aaa".
size_t countOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace harness
