// An emulated ATmega328P at 16 MHz running a firmware, its UART0 bridged to a
// pseudo-terminal by simavr's uart_pty part: the tests' stand-in for an
// Arduino on the other end of the serial line.
//
//   emulated_board FIRMWARE.elf
//
// Prints "line: /dev/pts/N", the bridge's pseudo-terminal, on standard output
// once the board runs, and runs until SIGTERM or SIGINT.

#include <sim_avr.h>
#include <sim_elf.h>
extern "C" {
#include <uart_pty.h>
}

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int)
{
    stopping = 1;
}

// The library's own lines would mix with the line's name on standard output.
void quiet(avr_t *, const int, const char *, va_list) {}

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

    // The bridge's link under /tmp is one name for every board on the
    // machine; the pseudo-terminal's own name is this board's alone. The
    // bridge announces both with printf, which would mix with ours.
    static uart_pty_t bridge;
    fflush(stdout);
    const int console = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    uart_pty_init(avr, &bridge);
    uart_pty_connect(&bridge, '0');
    fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    close(null);
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    printf("line: %s\n", bridge.port[0].slavename);
    fflush(stdout);

    int state = cpu_Running;
    while (stopping == 0 && state != cpu_Done && state != cpu_Crashed)
        state = avr_run(avr);
    // uart_pty_stop waits on its thread for ever: end the thread here.
    pthread_cancel(bridge.thread);
    pthread_join(bridge.thread, nullptr);
    return state == cpu_Crashed ? 1 : 0;
}
