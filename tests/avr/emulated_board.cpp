// An emulated ATmega328P at 16 MHz running a firmware, its UART0 bridged to a
// pseudo-terminal of its own: the tests' stand-in for an Arduino on the other
// end of the serial line.
//
//   emulated_board FIRMWARE.elf
//
// Prints "line: /dev/pts/N", the bridge's pseudo-terminal, on standard output
// once the board runs, and runs until SIGTERM or SIGINT.
//
// The pseudo-terminal comes from this process's /dev/ptmx, so a test that
// gave itself a devpts instance of its own gives it to its board too, and the
// board leaves no file behind: simavr's own bridge (the uart_pty part) also
// makes a link /tmp/simavr-uart0, one name for every board on the machine,
// left pointing nowhere when the board stops and kept by the first user who
// made it.

#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int)
{
    stopping = 1;
}

// The library's own lines would mix with the line's name on standard output.
void quiet(avr_t *, const int, const char *, va_list) {}

// The bridge between UART0 and the pseudo-terminal's master side, all of it
// run on the emulation's own thread: bytes the firmware sends are written to
// the master as they come, and what the other side wrote is read at each
// tick and handed to the UART while it has room (between its XON and XOFF).
struct Bridge {
    avr_t *avr = nullptr;
    avr_irq_t *input = nullptr;
    int master = -1;
    bool room = false;
    std::deque<uint8_t> toBoard;
    std::string fromBoard;

    ~Bridge()
    {
        if (master >= 0)
            close(master);
    }

    void feed()
    {
        while (room && !toBoard.empty()) {
            const uint8_t byte = toBoard.front();
            toBoard.pop_front();
            // Raising the input may call offRoom() before it returns.
            avr_raise_irq(input, byte);
        }
    }

    // Where the other side is not open, or is full, what the board sends is
    // lost, as on a wire nobody listens to; a full side keeps the rest for
    // the next tick.
    void flush()
    {
        while (!fromBoard.empty()) {
            const ssize_t n = write(master, fromBoard.data(), fromBoard.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                fromBoard.clear();
            if (n <= 0)
                return;
            fromBoard.erase(0, static_cast<size_t>(n));
        }
    }

    void take()
    {
        uint8_t buf[256];
        // No more than the UART can use soon: the rest waits in the kernel.
        while (toBoard.size() < sizeof buf) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return;
            toBoard.insert(toBoard.end(), buf, buf + n);
        }
    }
};

void sent(avr_irq_t *, uint32_t value, void *param)
{
    auto *bridge = static_cast<Bridge *>(param);
    bridge->fromBoard.push_back(static_cast<char>(value));
    bridge->flush();
}

void onRoom(avr_irq_t *, uint32_t, void *param)
{
    auto *bridge = static_cast<Bridge *>(param);
    bridge->room = true;
    bridge->feed();
}

void offRoom(avr_irq_t *, uint32_t value, void *param)
{
    static_cast<Bridge *>(param)->room = value == 0;
}

// A byte takes 87 us at 115200 baud: a few at each tick keep the line full.
constexpr uint32_t tickUs = 200;

avr_cycle_count_t tick(avr_t *avr, avr_cycle_count_t when, void *param)
{
    auto *bridge = static_cast<Bridge *>(param);
    bridge->take();
    bridge->feed();
    bridge->flush();
    return when + avr_usec_to_cycles(avr, tickUs);
}

// A pseudo-terminal whose other side is raw at 115200 baud, as a USB-serial
// adapter's line is; its master side does not block. -1 with errno set where
// none can be had.
int openLine(std::string &name)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return -1;
    termios tio{};
    const char *slave = nullptr;
    // Set through the master, which Linux applies to the other side, before
    // anyone opens it: no echo of what the board sends, no line editing.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || (slave = ptsname(master)) == nullptr ||
        tcgetattr(master, &tio) != 0) {
        const int saved = errno;
        close(master);
        errno = saved;
        return -1;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    if (tcsetattr(master, TCSANOW, &tio) != 0) {
        const int saved = errno;
        close(master);
        errno = saved;
        return -1;
    }
    name = slave;
    return master;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: emulated_board FIRMWARE.elf\n");
        return 2;
    }
    avr_global_logger_set(quiet);
    elf_firmware_t firmware{};
    if (elf_read_firmware(argv[1], &firmware) != 0) {
        fprintf(stderr, "emulated_board: cannot read %s\n", argv[1]);
        return 1;
    }
    strcpy(firmware.mmcu, "atmega328p");
    firmware.frequency = 16000000;
    avr_t *avr = avr_make_mcu_by_name(firmware.mmcu);
    if (avr == nullptr || avr_init(avr) != 0) {
        fprintf(stderr, "emulated_board: no %s in this simavr\n", firmware.mmcu);
        return 1;
    }
    avr_load_firmware(avr, &firmware);

    Bridge bridge;
    std::string line;
    bridge.master = openLine(line);
    if (bridge.master < 0) {
        fprintf(stderr, "emulated_board: no pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    bridge.avr = avr;
    // The UART's own copy of each line it sends goes to simavr's log, which
    // is silenced above: not worth its formatting.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~AVR_UART_FLAG_STDIO;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    const auto uart = [avr](int irq) {
        return avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), irq);
    };
    bridge.input = uart(UART_IRQ_INPUT);
    avr_irq_register_notify(uart(UART_IRQ_OUTPUT), sent, &bridge);
    avr_irq_register_notify(uart(UART_IRQ_OUT_XON), onRoom, &bridge);
    avr_irq_register_notify(uart(UART_IRQ_OUT_XOFF), offRoom, &bridge);
    avr_cycle_timer_register_usec(avr, tickUs, tick, &bridge);

    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    printf("line: %s\n", line.c_str());
    fflush(stdout);

    int state = cpu_Running;
    while (stopping == 0 && state != cpu_Done && state != cpu_Crashed)
        state = avr_run(avr);
    return state == cpu_Crashed ? 1 : 0;
}
