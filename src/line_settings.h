// The settings of the line that this program owns: the speed both ways, the
// character frame, flow control, input and output processing, the local
// modes. Another program on the line (a getty at each prompt, a terminal
// program, stty) may change them while the program holds it; they are
// compared before each frame with what the open left, and set back.
#ifndef TEMPSERIAL_LINE_SETTINGS_H
#define TEMPSERIAL_LINE_SETTINGS_H

#include <cstddef>
#include <termios.h>

// What another program changed, one bit a kind.
enum SettingsChange : unsigned {
    kSpeedChanged = 1U << 0,        // either way
    kFrameChanged = 1U << 1,        // character size, parity, stop bits
    kHardwareFlowChanged = 1U << 2, // RTS/CTS
    kSoftwareFlowChanged = 1U << 3, // XON/XOFF
    kInputProcessingChanged = 1U << 4,
    kOutputProcessingChanged = 1U << 5, // 0x0a sent as 0x0d 0x0a, among others
    kLocalModesChanged = 1U << 6,       // echo, line editing, signals
    kModemLinesChanged = 1U << 7,       // CLOCAL, CREAD
};

// The kinds in which now differs from own, comparing only the bits this
// program sets: a driver keeps only part of the structure, so the rest may
// differ from what was asked without anyone's doing. Pure.
unsigned settingsChanges(const termios &own, const termios &now);

// now with own's bits put back, and nothing else of it changed. Pure.
termios withOwnSettings(const termios &own, const termios &now);

// The changed kinds as they stand in now ("9600 baud, output processing
// on"), into text of size bytes. Pure.
void describeChanges(const termios &now, unsigned changes, char *text, size_t size);

// own as the program sets it ("115200 8N1, raw"), into text. Pure.
void describeOwnSettings(const termios &own, char *text, size_t size);

#endif
