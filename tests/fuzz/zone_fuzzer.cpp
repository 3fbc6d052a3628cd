// Feeds arbitrary text to the reader of a kernel thermal zone's
// temperature and checks its verdict and value against an independent
// statement of the grammar: an optional '-', digits whose value is at most
// 10^9 millidegrees, then a newline or the end; the reading rounded to the
// tenth, half away from zero, a zero reading without a sign.

#include "fuzz_input.h"
#include "temperature_answer.h"

#include <regex>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    InputStream zone(text);
    TemperatureReading got{-1, -1, false};
    Cause fault{};
    const bool parsed = parseMillidegrees(zone.get(), &got, &fault);

    static const std::regex grammar("^(-?)0*([0-9]{1,10})(\n|$)");
    std::smatch m;
    const bool matched = std::regex_search(text, m, grammar);
    const bool valid = matched && std::stoll(m[2].str()) <= 1000000000;
    if (parsed != valid)
        fail("the reader %s it (%s)", parsed ? "takes" : "refuses", parsed ? "" : fault.text);
    if (!valid)
        return 0;
    const long long tenths = (std::stoll(m[2].str()) + 50) / 100;
    const bool negative = m[1].length() == 1 && tenths != 0;
    if (got.negative != negative || got.whole != (negative ? -1 : 1) * (tenths / 10) ||
        got.tenths != tenths % 10)
        fail("read as %d.%d (negative %d)", got.whole, got.tenths, got.negative ? 1 : 0);
    return 0;
}
