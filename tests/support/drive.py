"""Runs the real tempserial through a number of readings, the way a board
would: a pseudo-terminal as its serial line, a stand-in vcgencmd first on
PATH, a scratch working directory. Shared by the cost benchmark and CI's
memory and package checks, which is why it lives with the tests' support
rather than with either."""

import ctypes
import grp
import os
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time

# The program's line: a link in its working directory to the pseudo-terminal,
# named on its command line.
LINK_NAME = "tempserial-tty"
FRAME = bytes([0x26, 0x30, 0x03])
# The console after two readings of the stand-in's answer.
TWO_READINGS_TEXT = ("\nSuccessfully opened serial port\nSuccessfully opened wiringPi"
                     "\nCORE TEMPERATURE: 48.3\nCORE TEMPERATURE: 48.3")


def two_readings_fault(run):
    """What is wrong with a run_program result of two readings, or None."""
    if run["stdout"] != TWO_READINGS_TEXT:
        return f"unexpected console text: {run['stdout']!r} {run['stderr']!r}"
    if run["frames"] != [FRAME, FRAME]:
        return f"unexpected frames: {run['frames']}"
    return None


def cpu_clock_of(pid):
    """The CPU-time clock of another process (its threads, not its children)."""
    return ((~pid) << 3) | 2


class CpuGroup:
    """A control group of its own for the program, whose CPU count covers
    the program and every child it starts, to the microsecond: precise per
    reading where a process's own accounting of its children is not (they
    are only counted once waited for, and /proc shows them in 10 ms ticks).
    Needs root and a writable cgroup file system; absent otherwise."""

    def __init__(self):
        name = f"tempserial-bench-{os.getpid()}"
        self.path = None
        for base, counter, scale in (("/sys/fs/cgroup", "cpu.stat", 1e-6),
                                     ("/sys/fs/cgroup/cpuacct", "cpuacct.usage", 1e-9)):
            if not os.path.exists(os.path.join(base, counter if base.endswith("cpuacct") else "cgroup.controllers")):
                continue
            try:
                os.mkdir(os.path.join(base, name))
            except OSError:
                continue
            self.path, self.counter, self.scale = os.path.join(base, name), counter, scale
            break

    def add(self, pid):
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(pid))

    def seconds(self):
        with open(os.path.join(self.path, self.counter)) as f:
            text = f.read()
        if self.counter == "cpu.stat":
            text = next(line.split()[1] for line in text.splitlines() if line.startswith("usage_usec"))
        return int(text) * self.scale

    def close(self):
        if self.path:
            try:
                os.rmdir(self.path)
            except OSError:
                pass


# The repository: two folders up from tests/support.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN_INSTALL = os.path.join(ROOT, "tests", "standin", "install")


class Scratch:
    """A working directory and a folder for vcgencmd, first on PATH: the
    project's stand-in answering 48.3, or the given program."""

    def __init__(self, tool=None):
        self.path = tempfile.mkdtemp(prefix="tempserial-bench-")
        self.work = os.path.join(self.path, "work")
        self.bin = os.path.join(self.path, "bin")
        os.mkdir(self.work)
        if tool is None:
            answers = os.path.join(self.path, "answers")
            subprocess.run(["sh", STANDIN_INSTALL, self.bin, answers, "--answer", "temp=48.3'C\n"],
                           check=True)
        else:
            os.mkdir(self.bin)
            shutil.copy(tool, os.path.join(self.bin, "vcgencmd"))
        # Its lock files in a folder of its own, never the system's /run/lock.
        locks = os.path.join(self.path, "locks")
        os.mkdir(locks)
        self.env = dict(os.environ, PATH=self.bin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                        TEMPSERIAL_LOCK_DIR=locks)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


# From <sched.h> and <sys/mount.h>.
CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_NOSUID, MS_NOEXEC, MS_BIND, MS_REC, MS_PRIVATE = 0x2, 0x8, 0x1000, 0x4000, 0x40000
_own_terminals = False


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def own_pseudo_terminals():
    """Gives this process, and every program it starts from then on,
    pseudo-terminals of their own, as the tests' harness gives each test
    (tests/support/harness.h): a devpts instance of its own over /dev/pts,
    its ptmx over /dev/ptmx, in a mount namespace of its own (and a user
    namespace of its own where it is not root). A program run beside this
    one that keeps trying a lost line's name can then never take this run's
    line. Called while the process has no threads; raises OSError, saying
    why, where the kernel refuses."""
    global _own_terminals
    if _own_terminals:
        return
    libc = ctypes.CDLL(None, use_errno=True)

    def call(what, result):
        if result != 0:
            error = ctypes.get_errno()
            raise OSError(error, f"no pseudo-terminals of this run's own: {what}: {os.strerror(error)}")

    uid, gid = os.geteuid(), os.getegid()
    options = "newinstance,ptmxmode=0666,mode=0620"
    if uid != 0:
        call("the kernel gives this user no user namespace of its own (run it as root, or allow "
             "them: sysctl kernel.unprivileged_userns_clone=1)", libc.unshare(CLONE_NEWUSER))
        _write("/proc/self/setgroups", "deny")
        _write("/proc/self/uid_map", f"{uid} {uid} 1")
        _write("/proc/self/gid_map", f"{gid} {gid} 1")
    else:
        try:
            options += f",gid={grp.getgrnam('tty').gr_gid}"
        except KeyError:
            pass
    call("no mount namespace of its own", libc.unshare(CLONE_NEWNS))
    call("its mounts cannot be made its own", libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None))
    call("no devpts instance of its own on /dev/pts",
         libc.mount(b"devpts", b"/dev/pts", b"devpts", MS_NOSUID | MS_NOEXEC, options.encode()))
    call("its ptmx cannot be put over /dev/ptmx",
         libc.mount(b"/dev/pts/ptmx", b"/dev/ptmx", None, MS_BIND, None))
    _own_terminals = True


def end_program(pid, grace=20.0):
    """Stops the program as a user would (SIGTERM), kills it (and its process
    group) where it has not ended in grace seconds, and reaps it. Returns
    its wait status and rusage."""
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            break
        if time.monotonic() > deadline:
            os.killpg(pid, signal.SIGKILL)
            _, status, usage = os.wait4(pid, 0)
            break
        time.sleep(0.02)
    return status, usage


def read_frame(master, deadline):
    got = b""
    while len(got) < 3:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no frame on the line")
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            got += os.read(master, 3 - len(got))
    return got


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run_program(argv, scratch, readings, between=None, timeout_per_reading=15.0):
    """Starts argv, with the line's path added, in scratch.work and waits for
    the given number of frames.
    between, if given, is called after each frame but the last, while the
    program sleeps. Returns a dict: the program's own CPU seconds at each
    frame, and its group's (program and children) where a control group can
    be had, its peak RSS (KiB), the rusage of the whole run (program and
    children), its console, its wait status."""
    own_pseudo_terminals()
    master, slave = os.openpty()
    link = os.path.join(scratch.work, LINK_NAME)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    # Held open so that reading the master waits for the program instead of
    # failing before it has opened the line.
    out = open(os.path.join(scratch.path, "stdout"), "w+b")
    err = open(os.path.join(scratch.path, "stderr"), "w+b")
    # A group of its own, as a shell gives a job: killed as one if it must be.
    child = subprocess.Popen(argv + [link], cwd=scratch.work, env=scratch.env, stdout=out, stderr=err,
                             process_group=0)
    clock = cpu_clock_of(child.pid)
    group = CpuGroup()
    result = {"self_cpu_at_frame": [], "group_cpu_at_frame": [], "frames": []}
    try:
        if group.path:
            group.add(child.pid)
        for _ in range(readings):
            frame = read_frame(master, time.monotonic() + timeout_per_reading)
            result["frames"].append(frame)
            result["self_cpu_at_frame"].append(time.clock_gettime(clock))
            if group.path:
                result["group_cpu_at_frame"].append(group.seconds())
            if between and len(result["frames"]) < readings:
                between()
        result["peak_rss_kib"] = peak_rss_kib(child.pid)
        result["self_cpu_end"] = time.clock_gettime(clock)
    finally:
        status, usage = end_program(child.pid)  # Popen's own calls would reap it first
        child.returncode = status
        os.close(master)
        os.close(slave)
        group.close()
    result["status"] = status
    result["usage"] = usage
    out.seek(0)
    err.seek(0)
    result["stdout"] = out.read().decode(errors="replace")
    result["stderr"] = err.read().decode(errors="replace")
    return result


def bare_command_runner(scratch, runner):
    """A function that runs the bare command once through runner (bench/bare.c:
    libc's system() with the command line) in the scratch working directory,
    and returns the CPU seconds the command took, the shell and the tool
    included."""

    def run_once():
        done = subprocess.run([runner], cwd=scratch.work, env=scratch.env, check=True,
                              stdout=subprocess.PIPE, text=True)
        return int(done.stdout) * 1e-6

    return run_once


def cpu_seconds():
    """This process's CPU time and its waited-for children's."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime
