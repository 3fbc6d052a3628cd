// Receiver of tempserial's frames on an ATmega328P (Arduino Uno, Nano) at
// 16 MHz: reads UART0 at 115200 baud 8N1, decodes the frames, and writes each
// reading back on the UART as a line of text, "48.3\r\n" ("-5.0\r\n" below
// zero). A starting point for a fan controller, a display or a logger: what
// it does with a reading goes in sendReading.
//
// The CPU sleeps whenever it has nothing to do: a byte from the line or the
// millisecond tick wakes it.

#include "temperature_frame.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

namespace {

// 115200 baud from 16 MHz takes the UART's double speed: 16 MHz / (8 x (16 +
// 1)) is 117647 baud, 2.1 % fast, well within what 8N1 tolerates (and what
// every Arduino does at this speed).
constexpr uint32_t kClockHz = 16000000UL;
constexpr uint16_t kBaudDivisor = 16;
constexpr int32_t kBaudMade = static_cast<int32_t>(kClockHz / (8UL * (kBaudDivisor + 1)));
static_assert(kBaudMade - kSerialBaud < kSerialBaud / 40 &&
                  kSerialBaud - kBaudMade < kSerialBaud / 40,
              "the divisor must give the line's speed within 2.5 %");
// Timer 0 in CTC mode, 16 MHz / 64 / 250: one tick a millisecond.
constexpr uint8_t kTicksPerMs = 250;
// Room for the bytes that come while a reading goes out (about 0.6 ms, 7
// bytes at most); at 32, even noise at full speed is taken in time.
constexpr uint8_t kQueueSize = 32;

volatile uint32_t milliseconds;
volatile uint8_t queue[kQueueSize];
// When each byte came, the low 16 bits of the clock, taken in the receive
// interrupt: the decoder tells frames apart by the quiet between them, and a
// byte that waited in the queue while a reading went out must not seem to
// have come later than it did.
volatile uint16_t arrivedMs[kQueueSize];
volatile uint8_t queueHead;
volatile uint8_t queueTail;
// Slots whose byte came after one or more were lost (the queue full, the
// UART's overrun or framing error): the decoder starts again there, so that
// the bytes on either side of the gap are never read as one frame.
volatile uint32_t afterLoss;
volatile bool lossPending;
// Bytes lost since power-on, for a firmware that wants to show it.
volatile uint16_t bytesLost;

void setUpClock()
{
    TCCR0A = _BV(WGM01);
    TCCR0B = _BV(CS01) | _BV(CS00);
    OCR0A = kTicksPerMs - 1;
    TIMSK0 = _BV(OCIE0A);
}

void setUpLine()
{
    UCSR0A = _BV(U2X0);
    UBRR0 = kBaudDivisor;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

uint32_t now()
{
    const uint8_t state = SREG;
    cli();
    const uint32_t ms = milliseconds;
    SREG = state;
    return ms;
}

// Takes the next byte, when it came, and whether bytes were lost just before
// it.
bool takeByte(uint8_t *byte, uint32_t *atMs, bool *lostBefore)
{
    const uint8_t state = SREG;
    cli();
    const bool any = queueTail != queueHead;
    if (any) {
        *byte = queue[queueTail];
        // A byte waits in the queue for well under 65 s: its full time is
        // the clock less how long ago, by the low bits' difference.
        *atMs = milliseconds -
                static_cast<uint16_t>(static_cast<uint16_t>(milliseconds) - arrivedMs[queueTail]);
        *lostBefore = (afterLoss & (1UL << queueTail)) != 0;
        queueTail = static_cast<uint8_t>((queueTail + 1) % kQueueSize);
    }
    SREG = state;
    return any;
}

void put(char c)
{
    while ((UCSR0A & _BV(UDRE0)) == 0) {
    }
    UDR0 = static_cast<uint8_t>(c);
}

void sendReading(int16_t whole, uint8_t tenths)
{
    int16_t value = whole;
    if (value < 0) {
        put('-');
        value = static_cast<int16_t>(-value);
    }
    char digits[3];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<int16_t>(value / 10);
    } while (value != 0);
    while (count > 0)
        put(digits[--count]);
    put('.');
    put(static_cast<char>('0' + tenths));
    put('\r');
    put('\n');
}

// Sleeps unless a byte is already waiting. Interrupts come back on with the
// instruction before the sleep, which the CPU always runs first, so a byte
// that arrives in between still wakes it.
void sleepUntilWoken()
{
    cli();
    if (queueTail == queueHead) {
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}

} // namespace

ISR(TIMER0_COMPA_vect)
{
    milliseconds = milliseconds + 1;
}

ISR(USART_RX_vect)
{
    // The flags belong to the byte in UDR0, and are read before it: an
    // overrun lost bytes before this one, a framing error makes this one
    // garbage.
    const uint8_t flags = UCSR0A;
    const uint8_t byte = UDR0;
    const uint8_t next = static_cast<uint8_t>((queueHead + 1) % kQueueSize);
    if ((flags & _BV(DOR0)) != 0) {
        lossPending = true;
        bytesLost = static_cast<uint16_t>(bytesLost + 1);
    }
    if ((flags & _BV(FE0)) != 0 || next == queueTail) {
        lossPending = true;
        bytesLost = static_cast<uint16_t>(bytesLost + 1);
        return;
    }
    const uint32_t slot = 1UL << queueHead;
    afterLoss = lossPending ? (afterLoss | slot) : (afterLoss & ~slot);
    lossPending = false;
    queue[queueHead] = byte;
    arrivedMs[queueHead] = static_cast<uint16_t>(milliseconds);
    queueHead = next;
}

void sendReadings(const DecodeStep &step)
{
    for (uint8_t i = 0; i < step.readings; ++i)
        sendReading(step.reading[i].whole, step.reading[i].tenths);
}

int main()
{
    setUpClock();
    setUpLine();
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
    FrameDecoder decoder = newFrameDecoder();
    for (;;) {
        uint8_t byte;
        uint32_t atMs = 0;
        bool lostBefore = false;
        while (takeByte(&byte, &atMs, &lostBefore)) {
            // Bytes on either side of a loss are never read as one run.
            if (lostBefore)
                decoder = newFrameDecoder();
            sendReadings(decodeByte(&decoder, byte, atMs));
        }
        // The readings of a run come once the line has gone quiet after it;
        // the millisecond tick wakes the loop to see that it has.
        sendReadings(decodePause(&decoder, now()));
        sleepUntilWoken();
    }
}
