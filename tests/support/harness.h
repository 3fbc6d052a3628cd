// Helpers for tests that drive a built program: a scratch directory, a
// stand-in vcgencmd, a child process with its console captured, and a
// pseudo-terminal in place of the serial line.
#ifndef TEMPSERIAL_TEST_HARNESS_H
#define TEMPSERIAL_TEST_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

// The console once the serial line is open and the library set up.
constexpr const char *kStartedText =
    "\nSuccessfully opened serial port\nSuccessfully opened wiringPi";

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string path;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);

// One answer of the stand-in vcgencmd: what it prints on standard output and
// its exit status, after running the shell code in before (if any), where
// $dir is the folder the answers are kept in.
struct Answer {
    std::string text;
    int status;
    std::string before = "";
};

// Puts the project's stand-in vcgencmd (tests/standin) into dir/bin, to give
// answers[i] on its i-th call and the last one from then on, and throttled
// (where given) to "get_throttled". Returns the folder to put first on PATH.
// The answers are kept in dir/replies, laid out by tests/standin/install.
std::string installStandIn(const std::string &dir, const std::vector<Answer> &answers,
                           const std::string &throttled = "");

// A file or folder shown at another path.
struct Bind {
    std::string source;
    std::string target;
};

// Gives this test process, and every process it starts from then on,
// pseudo-terminals of their own: a devpts instance of the test's own, in a
// mount namespace of its own (and a user namespace of its own where the test
// is not root), mounted over /dev/pts, its ptmx over /dev/ptmx. Another
// test's program, run beside this one and trying its lost line's name again,
// can then never take this test's line, nor this test's program another's:
// the numbers are the test's alone, from 0, and go with it. Called first by
// the tests' main, while the process has no threads. Where the tests run
// under an emulator, which has threads of its own, an ordinary user's test
// is run again through unshare(1), which makes the user namespace before the
// emulator starts; argv is for that. Returns why the pseudo-terminals cannot
// be the test's own, or "".
std::string takeOwnPseudoTerminals(char **argv);

// What takeOwnPseudoTerminals returned ("" once they are the test's own;
// the reason before it was called). Every pseudo-terminal the harness makes
// needs it to be "".
std::string whyNoOwnPseudoTerminals();

// Where the test is not root, puts the test's own process in a user
// namespace of its own, where it stays who it was and may make mount
// namespaces (as root may), for binds. The processes it starts from then on
// are in it too, and so may look at each other's open files, which a
// process in a user namespace may not do to one outside. A test whose main
// took its own pseudo-terminals is in it already. Returns why it cannot, or
// "".
std::string enterOwnUserNamespace();

// Why a program cannot be given binds here, or "" where it can: as root, or
// once in a user namespace of the test's own.
std::string whyNoPrivateMounts();

// How a program is started, beyond its arguments.
struct Options {
    std::vector<std::string> env = {}; // "NAME=value" to set, "NAME" to unset
    std::vector<int> closed = {};      // descriptors it starts without
    // "stdout" or "stderr": $JOURNAL_STREAM names that stream's pipe, as
    // systemd names the journal's.
    std::string journal = "";
    // Run by root, the program gives up root for this user first: the line's
    // exclusive hold (TIOCEXCL) turns away only those who are not root.
    bool unprivileged = false;
    // Signals it is started with ignored, as nohup or a shell's background
    // job leaves them.
    std::vector<int> ignored = {};
    // A descriptor to be its standard output in place of the captured pipe
    // (a terminal, /dev/full, a pipe the test fills).
    int stdoutFd = -1;
    int stderrFd = -1; // the same for standard error
    // Fixtures it sees in place of system files, in a mount namespace of
    // its own: each source bound over its target, where the source exists.
    std::vector<Bind> binds = {};
    // Where not empty, a /proc of its own in that mount namespace, mounted
    // with these options (hidepid=...) and the source "none". Root only: a
    // user namespace may mount no /proc of a pid namespace it does not own.
    std::string procOptions = "";
};

// The user an unprivileged program runs as (nobody), and what it must be
// able to use: its scratch directory, made its own, and its line.
constexpr uid_t kUnprivilegedUser = 65534;
void handOver(const std::string &path);

// A copy of program in dir, for nobody to run: the build folder may be out
// of its reach (a clone in root's home, mode 0700). Hand dir over after.
std::string copyForNobody(const std::string &program, const std::string &dir);

// Why nobody cannot run program in cwd, or "" where it can: a scratch
// folder under a $TMPDIR of root's own is out of its reach too.
std::string whyNobodyCannotRun(const std::string &program, const std::string &cwd);

// Why this test cannot start programs as another user, or "" where it can.
std::string whyNoOtherUser();

// A running program with its standard output and error captured as they
// come. One still running when the object goes is killed and reaped.
struct Child {
    Child() = default;
    ~Child();
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string stdoutText;
    std::string stderrText;
    int status = -1; // wait status, once it has ended

private:
    void end();
};

// Whether target programs run under an emulator (qemu-user in a cross
// build), where posix_spawn cannot tell that a program failed to start: the
// child then just exits with status 127.
bool underEmulator();

// Starts a target program (through the cross-build emulator where there is
// one) in cwd, with binDir first on PATH.
Child launch(const std::vector<std::string> &argv, const std::string &cwd,
             const std::string &binDir, const Options &options = {});

// Collects console output until done() holds or timeoutMs passes; returns
// whether done() held.
bool collectUntil(Child &child, const std::function<bool()> &done, int timeoutMs);

// Takes the console output that has already come, waiting for nothing more.
void collectNow(Child &child);

// Whether the program is still running.
bool running(Child &child);

// Waits for the program to end by itself, killing it after timeoutMs;
// returns its wait status.
int waitForExit(Child &child, int timeoutMs);

// Stops the program with SIGTERM, as a user would, and returns its wait status.
int stop(Child &child);

// In a child the test forked, which runs code of the test's own: gives up
// the capabilities of the test's own user namespace (where it is in one), as
// every program the test starts has none, so that the user's programs may
// look at it as at any of their own (its open files, for --check).
void giveUpNamespaceCapabilities();

// Forks a process the test runs code of its own in (without the
// namespace's capabilities), owned as a launched
// program is: killed with everything below it and reaped when the owner
// goes, on every path (a failed assertion too). body runs in the child and
// must not return: it execs or _exits. Its console is the test's.
Child forkOwned(const std::function<void()> &body);

// A pseudo-terminal of the test's own devpts instance (takeOwnPseudoTerminals):
// the test holds the master side, the program opens the slave through its path.
struct Pty {
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    int master = -1;
    std::string slavePath;
};

// Reads what arrives on fd for up to timeoutMs, stopping early once count
// bytes have come.
std::vector<uint8_t> readBytes(int fd, size_t count, int timeoutMs);

// Whether the process is gone: no longer there, or a zombie.
bool processGone(pid_t pid);

// Waits up to timeoutMs for the process to have file open (through any of
// its descriptors, by the device or file the path names, not by its name).
bool awaitOpen(pid_t pid, const std::string &file, int timeoutMs);

// Kills the process and every process it started that is still below it,
// with their process groups (a tool the program runs has a group of its
// own), and reaps it.
void killTree(pid_t pid, int *status);

// The number in a file, such as a pid a stand-in left; -1 without one.
long numberIn(const std::string &path);

// Counts occurrences of needle in text.
size_t countOf(const std::string &text, const std::string &needle);

} // namespace harness

#endif
