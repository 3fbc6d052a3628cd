// tempserial --check: a line per condition, never opening the line.

#include "program_fixture.h"

#include <algorithm>
#include <regex>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

namespace {

using harness::operator<<;

using namespace programtest;

struct CheckCase {
    const char *what;
    // Sets the scene: the line, the tool, what else runs. Returns the
    // arguments after --check.
    std::function<std::vector<std::string>(class Check &)> scene;
    int status;
    std::vector<std::string> lines;       // each a pattern a line of the report begins with
    std::vector<std::string> absent = {}; // patterns no line of it may begin with
};

class Check : public Program, public ::testing::WithParamInterface<CheckCase> {
public:
    using Program::line;
    using Program::pty;
    using Program::scratch;
    using Program::work;
    ~Check() override
    {
        for (const pid_t pid : holders) {
            int status = 0;
            harness::killTree(pid, &status);
        }
    }
    // A program that has the line open with no lock, as cat or a terminal
    // program has, run as the file command (named as it is). Returns once it
    // runs as the command with the line open.
    pid_t holdLine(const std::string &command = "/bin/sleep")
    {
        int ran[2];
        if (pipe2(ran, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe2: " << strerror(errno);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0)
                _exit(126);
            execl(command.c_str(), "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        // The pipe's end closes when the child has run the command (or ended).
        close(ran[1]);
        char none = 0;
        while (read(ran[0], &none, 1) < 0 && errno == EINTR) {
        }
        close(ran[0]);
        if (!harness::awaitOpen(pid, pty->slavePath, 60000))
            ADD_FAILURE() << "the test's holder " << pid << " never had " << pty->slavePath
                          << " open: the scene was not set";
        return pid;
    }
    // A program that opens the line now and then, as a braille display's
    // driver does: closed when the check first looks, then open for a
    // second, once, 1.5 s on; or, where atOnce, open at once and for good.
    // It never forks while it has the line open: a shell's child, forked
    // then, holds the line too until it closes it, and the check may see it.
    pid_t openLineNowAndThen(bool atOnce = false)
    {
        const std::string path = pty->slavePath;
        const pid_t pid = fork();
        if (pid == 0) {
            harness::giveUpNamespaceCapabilities();
            if (atOnce) {
                // Kept open across the exec: the sleep holds it.
                if (open(path.c_str(), O_RDWR | O_NOCTTY) < 0)
                    _exit(126);
                execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
                _exit(127);
            }
            usleep(1500000);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            usleep(1000000);
            close(fd);
            execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        othersOpens = 1;
        return pid;
    }
    // A program that keeps the line by a lock file alone, as minicom and cu
    // do: a sleep whose pid is in the line's lock file.
    void holdByLockFile()
    {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
        for (int i = 0; i < 500 && harness::readFile(comm) != "sleep\n"; ++i)
            usleep(10000);
        harness::writeFile(lockFileFor(pty->slavePath), "  " + std::to_string(pid) + "\n");
    }
    // A running copy of the program on the line, in a folder of its own.
    // Its first reading hangs, so that it sends nothing meanwhile.
    void runCopy()
    {
        const std::string elsewhere = scratch / "other";
        std::filesystem::create_directories(elsewhere);
        other =
            harness::launch({PROGRAM, line}, elsewhere,
                            harness::installStandIn(scratch / "hung", {{"", 0, "exec sleep 600"}}));
        harness::collectUntil(
            other, [&] { return other.stdoutText.find("wiringPi") != std::string::npos; },
            kFirstReadingMs);
    }
    // A process of the test's that starts as a session's leader with the
    // line as its controlling terminal, then runs as command (named as it
    // is): keeping the line open (as login does, and a child of its, as
    // child names it, where child is given), or with no descriptor of it left.
    pid_t leadSessionOnLine(const std::string &command, bool keepOpen,
                            const std::string &child = "")
    {
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int fd = open(pty->slavePath.c_str(), O_RDWR);
            if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
                _exit(126);
            if (!child.empty() && fork() == 0) {
                execl(child.c_str(), "sleep", "600", static_cast<char *>(nullptr));
                _exit(127);
            }
            if (!keepOpen)
                close(fd);
            execl(command.c_str(), "sleep", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        holders.push_back(pid);
        // The leader has the line as its terminal once its session has it.
        for (int i = 0; i < 6000 && !hasTerminal(pid, command); ++i)
            usleep(10000);
        return pid;
    }
    // Whether pid runs command now, with a controlling terminal.
    static bool hasTerminal(pid_t pid, const std::string &command)
    {
        const std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        const std::string name = std::filesystem::path(command).filename().string();
        if (close == std::string::npos ||
            stat.find("(" + name.substr(0, 15) + ")") == std::string::npos)
            return false;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        long group = 0;
        long session = 0;
        long terminal = 0;
        fields >> state >> parent >> group >> session >> terminal;
        return terminal != 0;
    }
    // Shows the check process pid as one of unit, by its control group, in the
    // check's mount namespace.
    void inUnit(pid_t pid, const std::string &unit)
    {
        const std::string group = scratch / ("cgroup-" + std::to_string(pid));
        harness::writeFile(group, "0::/system.slice/" + unit + "\n");
        options.binds.push_back({group, "/proc/" + std::to_string(pid) + "/cgroup"});
    }
    // A name for a program of the test's own: /bin/sleep, called name.
    std::string sleepAs(const std::string &name)
    {
        std::string named = scratch / ("named/" + name);
        std::filesystem::create_directories(scratch / "named");
        std::filesystem::create_symlink("/bin/sleep", named);
        return named;
    }
    void answerThrottled(const std::string &answer)
    {
        bin = harness::installStandIn(scratch / "tool", {k483}, answer);
    }
    std::string bin;
    std::string program = PROGRAM;
    std::string skipWhy; // set by a scene this user cannot set
    harness::Options options;
    harness::Child other;
    std::vector<pid_t> holders;
    pid_t expectedHolder = -1;
    std::vector<std::string> expectedText; // exact text the report must hold
    int stopWith = 0;                      // a signal sent once the report has begun
    int othersOpens = 0;                   // the opens of the line the scene makes
    // What the scene does once the check watches the line, if anything.
    std::function<void(Check &)> whileWatched;
};

// Waits for the check to watch the line: once it has an inotify descriptor
// with a watch on it.
bool awaitWatch(pid_t pid, int timeoutMs)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        // Not the test's own watch, which its child has until it runs the check.
        if (harness::readFile(proc + "/cmdline").find(std::string("--check\0", 8)) ==
            std::string::npos) {
            usleep(10000);
            continue;
        }
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
            std::error_code unread;
            if (std::filesystem::read_symlink(fd.path(), unread).string() == "anon_inode:inotify" &&
                harness::readFile(proc + "/fdinfo/" + fd.path().filename().string())
                        .find("inotify wd:") != std::string::npos)
                return true;
        }
        usleep(10000);
    }
    return false;
}

// Counts the opens of the line's device, the link's target, from an inotify
// watch set before the check: the check must not open the line.
struct OpenCounter {
    explicit OpenCounter(const std::string &path)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch = inotify_add_watch(fd, path.c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(fd); }
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;
    int opens() const
    {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            for (char *at = buf; at < buf + n;) {
                const auto *event = reinterpret_cast<inotify_event *>(at);
                count += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    }
    int fd = -1;
    int watch = -1;
};

// tempserial --check: a line per condition, each "ok" or "problem", the
// status 0 only when all that the program needs holds. It sends nothing on
// the line, changes none of its settings and never opens it.
TEST_P(Check, SaysWhetherTheProgramCanRunAndWhatToDo)
{
    const CheckCase &c = GetParam();
    // As udev leaves a board's UART: the services' group may use it. A user
    // who may not give the line to root:dialout lets everyone use it, as
    // near as it can come.
    const group *dialout = getgrnam("dialout");
    if (geteuid() == 0 && dialout != nullptr) {
        ASSERT_EQ(chown(pty->slavePath.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(chmod(pty->slavePath.c_str(), 0660), 0);
    } else {
        ASSERT_EQ(chmod(pty->slavePath.c_str(), 0666), 0);
    }
    bin = harness::installStandIn(scratch / "tool", {k483});
    const std::string tmp = scratch / "tmp";
    std::filesystem::create_directories(tmp);
    options.env.push_back("TMPDIR=" + tmp);
    const std::vector<std::string> args = c.scene(*this);
    if (!skipWhy.empty())
        GTEST_SKIP() << skipWhy;
    const std::string noMounts =
        options.binds.empty() && options.procOptions.empty() ? "" : harness::whyNoPrivateMounts();
    if (!noMounts.empty())
        GTEST_SKIP() << noMounts << ", to show it the system's files";
    std::vector<std::string> argv = {program, "--check"};
    argv.insert(argv.end(), args.begin(), args.end());
    {
        // Set once the scene is set, and let go of: an open line is held.
        const int slave = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios before{};
        if (slave >= 0 && tcgetattr(slave, &before) == 0) {
            cfsetspeed(&before, B9600);
            tcsetattr(slave, TCSANOW, &before);
        }
        if (slave >= 0)
            close(slave);
    }
    const OpenCounter opens(pty->slavePath);
    harness::Child report = harness::launch(argv, work, bin, options);
    if (whileWatched) {
        ASSERT_TRUE(awaitWatch(report.pid, 60000)) << "the check never watched the line";
        whileWatched(*this);
    }
    if (stopWith != 0) {
        // Once the tool runs, which hangs.
        const std::string calls = scratch / "tool/replies/calls";
        for (int i = 0; i < 6000 && !std::filesystem::exists(calls); ++i)
            usleep(10000);
        usleep(200000);
        kill(report.pid, stopWith);
    }
    const int status = harness::waitForExit(report, 60000);
    if (stopWith != 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stopWith) << status;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the scratch folder was left behind";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << status << "\n"
            << report.stdoutText << report.stderrText;
    }
    // Sessions on a pseudo-terminal of the line's number that the check may
    // not tell from its line (other tests', the terminal the tests run in,
    // where this user may not look into their processes) are named as
    // possibly on it: outside this scene, unless the case is about them.
    const bool aboutTerminals =
        std::any_of(c.lines.begin(), c.lines.end(), [](const std::string &l) {
            return l.find("possibly on it") != std::string::npos;
        });
    const std::string seen =
        aboutTerminals ? report.stdoutText
                       : std::regex_replace(report.stdoutText,
                                            std::regex("; possibly on it: [^\n]*\\(its controlling "
                                                       "terminal is pts/[0-9]+, of this or "
                                                       "another devpts instance\\)"),
                                            "");
    for (const std::string &expected : c.lines)
        EXPECT_TRUE(std::regex_search("\n" + seen, std::regex("\n" + expected)))
            << expected << "\n"
            << report.stdoutText;
    for (const std::string &unwanted : c.absent)
        EXPECT_FALSE(std::regex_search("\n" + seen, std::regex("\n" + unwanted)))
            << unwanted << "\n"
            << report.stdoutText;
    for (const std::string &text : expectedText)
        EXPECT_NE(report.stdoutText.find(text), std::string::npos) << text << "\n"
                                                                   << report.stdoutText;
    std::istringstream lines(report.stdoutText);
    for (std::string text; std::getline(lines, text);)
        EXPECT_TRUE(text.rfind("ok ", 0) == 0 || text.rfind("problem ", 0) == 0) << text;
    EXPECT_EQ(report.stdoutText.find('\x1b'), std::string::npos) << report.stdoutText;
    if (stopWith == 0) {
        EXPECT_EQ(harness::countOf(report.stdoutText, "\nproblem ") +
                          (report.stdoutText.rfind("problem ", 0) == 0 ? 1 : 0) >
                      0,
                  c.status != 0)
            << report.stdoutText;
    }
    EXPECT_EQ(report.stderrText, "");
    // Named by its pid (its name is the emulator's in a cross build).
    const pid_t holder = other.pid > 0 ? other.pid : expectedHolder;
    if (holder > 0) {
        EXPECT_NE(report.stdoutText.find(", pid " + std::to_string(holder) + ")"),
                  std::string::npos)
            << report.stdoutText;
    }
    EXPECT_EQ(opens.opens(), othersOpens) << "the check opened the line";
    if (!pty)
        return;
    EXPECT_EQ(harness::readBytes(pty->master, 1, 300), Bytes{});
    const int slave = open(pty->slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios after{};
    if (slave >= 0 && tcgetattr(slave, &after) == 0) {
        EXPECT_EQ(cfgetospeed(&after), B9600);
    }
    if (slave >= 0)
        close(slave);
    EXPECT_FALSE(std::filesystem::exists(work + "/data.txt"));
}

std::vector<std::string> lineOnly(Check &t)
{
    return {t.line};
}

// The stand-in's answer to get_throttled.
std::function<std::vector<std::string>(Check &)> throttled(const std::string &bits)
{
    return [bits](Check &t) {
        t.answerThrottled("throttled=" + bits);
        return lineOnly(t);
    };
}

// The check run as nobody, the line handed to it with the mode given. It
// needs root, and a scratch folder that nobody can reach.
void lineFor(Check &t, mode_t mode, const char *groupName)
{
    t.skipWhy = harness::whyNoOtherUser();
    if (!t.skipWhy.empty())
        return;
    t.options.unprivileged = true;
    t.program = harness::copyForNobody(PROGRAM, t.scratch / "program");
    harness::handOver(t.scratch.path);
    t.skipWhy = harness::whyNobodyCannotRun(t.program, t.work);
    const group *owner = getgrnam(groupName);
    if (owner != nullptr) {
        chown(t.pty->slavePath.c_str(), 0, owner->gr_gid);
        chmod(t.pty->slavePath.c_str(), mode);
    }
}

// A serial port's node in place of the line (the number of the first 8250,
// 4:64, which the check never opens), root's and the group's given, with the
// mode given: the access a UART has, which no pseudo-terminal can show.
// Making a node needs root.
void uartNode(Check &t, mode_t mode, const char *groupName)
{
    if (!t.skipWhy.empty())
        return;
    if (geteuid() != 0) {
        t.skipWhy = "needs root, to make a serial port's node";
        return;
    }
    const std::string node = t.scratch / "uart";
    const group *owner = getgrnam(groupName);
    if (mknod(node.c_str(), S_IFCHR | mode, makedev(4, 64)) != 0 || owner == nullptr ||
        chown(node.c_str(), 0, owner->gr_gid) != 0 || chmod(node.c_str(), mode) != 0) {
        t.skipWhy = "cannot make a serial port's node here: " + std::string(strerror(errno));
        return;
    }
    std::filesystem::remove(t.line);
    std::filesystem::create_symlink(node, t.line);
}

// Shows the check, in a mount namespace of its own, the fixture folder's
// etc-default in place of /etc/default, its systemd-system in place of
// /etc/systemd/system and its cmdline in place of /proc/cmdline, each where
// the fixture has it: the files that tell the services' options and the
// kind of system. Where no namespace can be had, the case is skipped.
std::string systemFixture(Check &t)
{
    t.skipWhy = harness::enterOwnUserNamespace();
    std::string fixture = t.scratch / "system";
    std::filesystem::create_directories(fixture + "/etc-default");
    std::filesystem::create_directories(fixture + "/systemd-system");
    t.options.binds = {{fixture + "/etc-default", "/etc/default"},
                       {fixture + "/systemd-system", "/etc/systemd/system"},
                       {fixture + "/cmdline", "/proc/cmdline"}};
    return fixture;
}

// The services' options where systemd is not the service manager (a
// container, a chroot): a file that would give the service a zone, which
// the check does not take for what the service reads. Where systemd runs,
// a folder of the test's own over /run/systemd makes a system without it,
// for the program alone (a mount namespace of its own).
std::vector<std::string> optionsWithoutSystemd(Check &t)
{
    const std::string fixture = systemFixture(t);
    if (access("/run/systemd/system", F_OK) == 0) {
        std::filesystem::create_directories(t.scratch / "run-systemd");
        t.options.binds.push_back({t.scratch / "run-systemd", "/run/systemd"});
    }
    harness::writeFile(t.scratch / "temp", "51234\n");
    harness::writeFile(fixture + "/etc-default/tempserial",
                       "TEMPSERIAL_OPTIONS=--thermal=" + t.scratch / "temp" + "\n");
    return lineOnly(t);
}

// Advice to root names no sudo; anyone else is told sudo where it is needed.
const std::string kSudo = geteuid() == 0 ? "" : "sudo ";

// How a login prompt goes: by its unit where systemd runs, else by its pid.
const std::string kLoginAdvice =
    access("/run/systemd/system", F_OK) == 0
        ? kSudo + "systemctl disable --now serial-getty@pts-[0-9]+\\.service"
        : "take it off the line where this system's init starts it, then kill [0-9]+";

// The power line where get_throttled's answer is not understood.
const std::string kPowerNotTold = "ok power: whether the supply and the cooling keep up cannot be "
                                  "told without vcgencmd get_throttled \\(it answered ";

// The held line of a line nobody holds. Another user's processes are out of
// an ordinary user's sight.
const std::string kNoOtherHolder = "ok held: no other program holds .*, nor opened it in 6 s";

INSTANTIATE_TEST_SUITE_P(
    Boards, Check,
    ::testing::Values(
        CheckCase{"all_well",
                  lineOnly,
                  0,
                  {"ok access: ", kNoOtherHolder,
                   "ok console: ", "ok login: ", "ok board: ", "ok reading: 48\\.3, from vcgencmd",
                   "ok power: no under-voltage or throttling since boot \\(throttled=0x0\\)"}},
        CheckCase{"no_device",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      return lineOnly(t);
                  },
                  1,
                  {"problem device: .* does not exist", "ok access: cannot be checked",
                   "ok held: cannot be checked", "ok reading: 48\\.3"}},
        // sysfs tells of ports that this /dev may not have (a container's):
        // only a node that is there is offered.
        CheckCase{"no_device_where_the_ports_have_no_node",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      t.skipWhy = harness::enterOwnUserNamespace();
                      harness::writeFile(t.scratch / "not-a-node", "");
                      std::error_code error;
                      for (const auto &tty :
                           std::filesystem::directory_iterator("/sys/class/tty", error)) {
                          const std::string name = tty.path().filename().string();
                          if (std::filesystem::exists(tty.path() / "device") &&
                              std::filesystem::exists("/dev/" + name) &&
                              harness::readFile(tty.path() / "type") != "0\n")
                              t.options.binds.push_back({t.scratch / "not-a-node", "/dev/" + name});
                      }
                      if (t.options.binds.empty() && t.skipWhy.empty())
                          t.skipWhy = "this system has no serial port whose node could be hidden";
                      return lineOnly(t);
                  },
                  1,
                  {"problem device: .* does not exist, and no serial line has a device node "
                   "here: the kernel has /dev/"},
                  {".*the serial lines here"}},
        CheckCase{"a_name_that_says_ok",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      return std::vector<std::string>{t.scratch / "x\nok forged"};
                  },
                  1,
                  {"problem device: .*/x\\\\x0aok forged does not exist"},
                  {"ok forged"}},
        // A name is text, never a format: a '%' in it is shown as it is.
        CheckCase{"a_link_with_a_format_in_its_name",
                  [](Check &t) {
                      const std::string named = t.scratch / "l%n%s%99999999d";
                      std::filesystem::create_symlink(t.pty->slavePath, named);
                      return std::vector<std::string>{named};
                  },
                  0,
                  {"ok device: .*/l%n%s%99999999d, a link to /dev/pts/",
                   "ok access: [^ ]+ may read and write .*/l%n%s%99999999d\n",
                   "ok held: no other program holds .*/l%n%s%99999999d, nor opened it"}},
        CheckCase{"a_missing_device_with_a_format_in_its_name",
                  [](Check &t) {
                      return std::vector<std::string>{t.scratch / "gone%n%s"};
                  },
                  1,
                  {"problem device: .*/gone%n%s does not exist"}},
        CheckCase{"not_a_terminal",
                  [](Check &t) {
                      std::filesystem::remove(t.line);
                      std::filesystem::create_symlink("/dev/null", t.line);
                      return lineOnly(t);
                  },
                  1,
                  {"problem device: .* is not a serial line"}},
        CheckCase{"held_by_a_running_copy",
                  [](Check &t) {
                      t.runCopy();
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\([^,]+, pid [0-9]+\\): "
                   "stop it first"}},
        CheckCase{"held_by_another_users_copy",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      if (!t.skipWhy.empty())
                          return lineOnly(t);
                      t.runCopy(); // root's
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\([^,]+, pid [0-9]+\\): "
                   "stop it first: sudo kill [0-9]+\n"}},
        CheckCase{"held_without_a_lock",
                  [](Check &t) {
                      t.expectedHolder = t.holdLine();
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(sleep, pid [0-9]+\\): stop it "
                   "first: kill [0-9]+\n"}},
        CheckCase{"held_by_a_lock_file",
                  [](Check &t) {
                      t.holdByLockFile();
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(sleep, pid [0-9]+, by its lock "
                   "file [^)]*/LCK\\.\\.[0-9]+\\): stop it first: kill [0-9]+\n"}},
        CheckCase{"held_now_and_then",
                  [](Check &t) {
                      t.expectedHolder = t.openLineNowAndThen();
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\([^,;]+, pid [0-9]+\\): stop it "
                   "first: kill [0-9]+\n"}},
        // The line's own service holding it changes nothing of the rest: a
        // program that opens it meanwhile is named.
        CheckCase{"opened_beside_its_own_service",
                  [](Check &t) {
                      t.skipWhy = harness::enterOwnUserNamespace();
                      t.runCopy();
                      t.inUnit(t.other.pid, "tempserial@pts-0.service");
                      t.othersOpens = 1;
                      // The line opened by a program already running as itself,
                      // not by a child of the test's before it has become one.
                      t.whileWatched = [](Check &c) {
                          c.expectedHolder = c.openLineNowAndThen(true);
                      };
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\((sh|sleep), pid [0-9]+\\): stop it "
                   "first: kill [0-9]+; beside it, its own service tempserial@pts-0\\.service "
                   "\\([^,]+, pid [0-9]+\\)\n"}},
        CheckCase{"beside_its_own_service_as_far_as_this_user_may_look",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      if (!t.skipWhy.empty())
                          return lineOnly(t);
                      t.runCopy(); // root's, seen by its lock
                      t.inUnit(t.other.pid, "tempserial@pts-0.service");
                      t.holdLine();
                      return lineOnly(t);
                  },
                  0,
                  {"ok held: .* is in use by its own service, tempserial@pts-0\\.service \\([^,]+, "
                   "pid [0-9]+\\), and no other program holds it, nor opened it in 6 s, as far as this "
                   "user may look: the open files of [0-9]+ process(es)? of other users cannot be "
                   "seen: sudo tempserial --check "}},
        // An open too short for a look at /proc to catch is still said.
        CheckCase{"opened_and_closed_while_watched",
                  [](Check &t) {
                      t.othersOpens = 1;
                      t.whileWatched = [](Check &c) {
                          close(open(c.pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
                      };
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: no other program holds .* now, but a program opened it and "
                   "closed it again within 6 s, too soon to be named"}},
        CheckCase{"gone_while_watched",
                  [](Check &t) {
                      t.whileWatched = [](Check &c) { c.pty.reset(); };
                      return lineOnly(t);
                  },
                  1,
                  {"ok device: ", "problem device: .* went away while it was checked",
                   "ok access: cannot be checked: the device went away"},
                  {"problem access", "ok held: no other"}},
        // A shell that login started on the line: the login's, whose prompt's
        // unit ends it, and not a process to kill.
        CheckCase{"a_login_session_on_the_line",
                  [](Check &t) {
                      t.leadSessionOnLine(t.sleepAs("login"), true, t.sleepAs("sh"));
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\((login|sh), pid [0-9]+; (login|sh), "
                   "pid [0-9]+\\): stop them first: the login line below says how\n",
                   "problem login: a login session \\((login|sh), pid [0-9]+; (login|sh), pid "
                   "[0-9]+\\) is on pts/[0-9]+: " +
                       kLoginAdvice},
                  {"ok login"}},
        // Its controlling terminal is a pseudo-terminal of the line's number,
        // which may be another devpts instance's.
        CheckCase{"a_session_whose_terminal_is_the_line",
                  [](Check &t) {
                      t.leadSessionOnLine(t.sleepAs("sleep"), false);
                      return lineOnly(t);
                  },
                  0,
                  // Other tests' sessions on their own instances' pts/0 are
                  // named too: the number cannot tell them apart.
                  {"ok held: no other program holds .*; possibly on it: ([^;()]+, pid [0-9]+; )*"
                   "sleep, pid [0-9]+(; [^;()]+, pid [0-9]+)* \\(its controlling terminal is "
                   "pts/[0-9]+, of this or another devpts instance\\)"}},
        // A lock of an open file description names no process (-1 in
        // /proc/locks): whoever has that file open holds the line.
        CheckCase{"locked_by_an_open_file_out_of_sight",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      if (!t.skipWhy.empty())
                          return lineOnly(t);
                      const pid_t pid = fork();
                      if (pid == 0) {
                          const int fd = open(t.pty->slavePath.c_str(), O_RDWR | O_NOCTTY);
                          struct flock lock {};
                          lock.l_type = F_WRLCK;
                          lock.l_whence = SEEK_SET;
                          if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0)
                              _exit(126);
                          execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
                          _exit(127);
                      }
                      t.holders.push_back(pid);
                      harness::awaitOpen(pid, t.pty->slavePath, 60000);
                      for (int i = 0; i < 6000 && harness::readFile("/proc/locks").find("OFDLCK") ==
                                                      std::string::npos;
                           ++i)
                          usleep(10000);
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(an open file that holds a lock on "
                   "it, of a process out of sight\\): stop it first: sudo tempserial --check "}},
        CheckCase{"held_by_a_program_with_an_escape_for_a_name",
                  [](Check &t) {
                      const std::string named = t.scratch / "sl\x1b]2;x\ap";
                      std::filesystem::create_symlink("/bin/sleep", named);
                      t.expectedHolder = t.holdLine(named);
                      return lineOnly(t);
                  },
                  1,
                  {"problem held: another program holds .* \\(sl\\\\x1b\\]2;x\\\\x07p, pid "}},
        CheckCase{"held_where_this_user_cannot_see",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      t.holdLine();
                      return lineOnly(t);
                  },
                  0,
                  {"ok held: no other program holds .*, as far as this user may look: the open "
                   "files of [0-9]+ process(es)? of other users cannot be seen: sudo tempserial "
                   "--check "}},
        // Where /proc hides other users' processes, not even their number
        // can be told: said, whatever the mount's source is called.
        CheckCase{"held_where_proc_hides_other_users",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      t.holdLine();
                      t.options.procOptions = "hidepid=ptraceable";
                      return lineOnly(t);
                  },
                  0,
                  {"ok held: no other program holds .*, as far as this user may look: /proc hides "
                   "the processes of other users \\(hidepid\\): sudo tempserial --check "}},
        CheckCase{"no_vcgencmd",
                  [](Check &t) {
                      t.options.env.push_back("PATH=/usr/bin:/bin");
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: vcgencmd is not on PATH: it comes with Raspberry Pi OS",
                   "ok power: whether the supply and the cooling keep up cannot be told"}},
        CheckCase{"no_firmware_device",
                  [](Check &t) {
                      t.bin = harness::installStandIn(t.scratch / "tool",
                                                      {{"VCHI initialization failed\n", 255}});
                      return lineOnly(t);
                  },
                  1,
                  {access("/dev/vcio", F_OK) != 0
                       ? "problem reading: .*VCHI initialization failed.*: there is no /dev/vcio "
                         "here .* --thermal reads the kernel's sensor instead"
                       : "problem reading: .*VCHI initialization failed"},
                  {".*usermod -aG video root"}},
        CheckCase{"thermal_zone",
                  [](Check &t) {
                      harness::writeFile(t.scratch / "temp", "51234\n");
                      return std::vector<std::string>{"--thermal=" + (t.scratch / "temp"), t.line};
                  },
                  0,
                  {"ok reading: 51\\.2, from "}},
        CheckCase{"thermal_zone_named_from_the_working_directory",
                  [](Check &t) {
                      harness::writeFile(t.work + "/zone", "47900\n");
                      return std::vector<std::string>{"--thermal=zone", t.line};
                  },
                  0,
                  {"ok reading: 47\\.9, from zone"}},
        CheckCase{"thermal_zone_that_is_a_fifo",
                  [](Check &t) {
                      mkfifo((t.scratch / "fifo").c_str(), 0600);
                      return std::vector<std::string>{"--thermal=" + (t.scratch / "fifo"), t.line};
                  },
                  1,
                  {"problem reading: .*fifo is a FIFO, not a regular file"}},
        CheckCase{"a_reading_no_frame_carries",
                  [](Check &t) {
                      t.bin = harness::installStandIn(t.scratch / "tool", {{"temp=130.0'C\n", 0}});
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: 130\\.0, from vcgencmd( \\(.*\\))?: a frame carries -128 to "
                   "127 degrees"}},
        CheckCase{
            "stopped_while_reading",
            [](Check &t) {
                t.bin = harness::installStandIn(t.scratch / "tool", {{"", 0, "exec sleep 600"}});
                t.stopWith = SIGTERM;
                return lineOnly(t);
            },
            0,
            {"ok device: ", "ok board: "},
            {"problem reading"}},
        CheckCase{"under_voltage_now",
                  throttled("0x50005"),
                  1,
                  {"problem power: under-voltage, throttled for the supply now "
                   "\\(throttled=0x50005\\): the supply gives too little"}},
        CheckCase{"under_voltage_since_boot",
                  throttled("0x50000"),
                  0,
                  {"ok power: not now, but since boot under-voltage, throttled for the supply "
                   "\\(throttled=0x50000\\): the supply gives too little"}},
        // Anything but throttled=0x and one to eight hex digits is not
        // understood, and so tells nothing either way.
        CheckCase{"power_answer_minus_one", throttled("-1"), 0, {kPowerNotTold}},
        CheckCase{"power_answer_overflowing", throttled("0x150005000"), 0, {kPowerNotTold}},
        CheckCase{"power_answer_with_a_sign", throttled("+0x8"), 0, {kPowerNotTold}},
        CheckCase{"power_answer_with_a_space", throttled(" 0x5"), 0, {kPowerNotTold}},
        CheckCase{"power_answer_with_junk_after", throttled("0x0\nx"), 0, {kPowerNotTold}},
        CheckCase{"power_answer_too_long",
                  throttled("0x" + std::string(60, '0') + "5"),
                  0,
                  {kPowerNotTold}},
        CheckCase{"too_hot_now",
                  throttled("0x8000c"),
                  1,
                  {"problem power: throttled for heat, at its soft temperature limit now "
                   "\\(throttled=0x8000c\\): the cooling does not keep up"}},
        // What the services read is systemd's to tell; where it is not
        // the service manager the check does not guess.
        CheckCase{"the_services_options_without_systemd",
                  optionsWithoutSystemd,
                  0,
                  {"ok reading: 48\\.3, from vcgencmd \\(what tempserial@pts-[0-9]+\\.service "
                   "reads cannot be told: systemd is not this system's service manager\\)"}},
        CheckCase{"debian_image_without_vcgencmd",
                  [](Check &t) {
                      const std::string fixture = systemFixture(t);
                      harness::writeFile(fixture + "/etc-default/raspi-firmware",
                                         "#CONSOLES=\"auto\"\n");
                      t.options.env.push_back("PATH=/usr/bin:/bin");
                      return lineOnly(t);
                  },
                  1,
                  {"problem reading: vcgencmd is not on PATH, and Debian's images have none: "
                   "--thermal reads the kernel's sensor"},
                  {".*raspi-utils-core"}},
        CheckCase{
            "console_and_login_on_the_line_under_debian",
            [](Check &t) {
                const std::string fixture = systemFixture(t);
                harness::writeFile(fixture + "/etc-default/raspi-firmware", "CONSOLES=\"auto\"\n");
                harness::writeFile(fixture + "/cmdline",
                                   "root=LABEL=RASPIROOT console=" + t.pty->slavePath.substr(5) +
                                       ",115200 rw\n");
                const std::string getty = t.scratch / "agetty";
                std::filesystem::create_symlink("/bin/sleep", getty);
                t.expectedHolder = t.holdLine(getty);
                return lineOnly(t);
            },
            1,
            {"problem console: the kernel's console is on pts/[0-9]+ "
             "\\(console=pts/[0-9]+,115200\\): "
             "take it out of CONSOLES= in /etc/default/raspi-firmware",
             "problem login: a login prompt \\(agetty, pid [0-9]+\\) is on pts/[0-9]+: once the "
             "console is off the line \\(above\\), " +
                 kLoginAdvice,
             "problem held: .*\\(agetty, pid [0-9]+\\): stop it first: the login line below says "
             "how"},
            {".*raspi-config"}},
        CheckCase{"a_serial_port_left_root_tty_by_a_terminal_program",
                  [](Check &t) {
                      uartNode(t, 0620, "tty");
                      return lineOnly(t);
                  },
                  1,
                  {"ok access: root may read and write ",
                   "problem access: the service \\(groups dialout and video\\) may not read and "
                   "write .* \\(group tty, mode 0620\\): udevadm trigger .*/uart, or a reboot"},
                  {".*usermod -aG tty"}},
        // No service is given a pseudo-terminal: whoever opened its other
        // side has it, and no udev rule gives it a group.
        CheckCase{"a_pseudo_terminal_left_root_tty_by_a_terminal_program",
                  [](Check &t) {
                      // Root's, where root runs the test; else the user's own, in
                      // the group its pseudo-terminals get.
                      const group *tty = getgrnam("tty");
                      if (tty != nullptr)
                          chown(t.pty->slavePath.c_str(),
                                geteuid() == 0 ? 0 : static_cast<uid_t>(-1), tty->gr_gid);
                      chmod(t.pty->slavePath.c_str(), 0620);
                      return lineOnly(t);
                  },
                  0,
                  {"ok access: "},
                  {"problem access", ".*udevadm trigger"}},
        CheckCase{"a_pseudo_terminal_of_another_user",
                  [](Check &t) {
                      lineFor(t, 0620, "tty");
                      return lineOnly(t);
                  },
                  1,
                  {"problem access: .* is a pseudo-terminal of root's \\(group tty, mode 0620\\), "
                   "which lets nobody not read and write it: run it as root, or root gives it to "
                   "nobody"},
                  {".*udevadm trigger"}},
        CheckCase{"no_access",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      uartNode(t, 0660, "dialout");
                      return lineOnly(t);
                  },
                  1,
                  {"problem access: .* belongs to group dialout, and nobody is not in it: sudo "
                   "usermod -aG dialout nobody"}},
        CheckCase{"readable_but_not_writable",
                  [](Check &t) {
                      lineFor(t, 0666, "dialout");
                      uartNode(t, 0644, "dialout");
                      return lineOnly(t);
                  },
                  1,
                  {"problem access: .* is root:dialout, mode 0644, which lets nobody not read and "
                   "write it .*: sudo udevadm trigger "}}),
    harness::CaseName());

} // namespace
