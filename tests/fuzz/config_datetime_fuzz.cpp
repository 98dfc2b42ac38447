// A date and time as text ("2025/04/08 14:03:07", "2025-04-08T14:03:07") read from a file or a
// setting: CDateTimeValue takes it, prints it in every format it has, and reads its own text form
// back to the same value.
#include <cstdint>
#include <string>

#include "foundation/datetimevalue.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ManualClock clock;
    clock.SetUtcOffsetMinutes(120);
    SYSTEMTIME now{2025, 4, 2, 8, 14, 3, 7, 45};
    clock.SetLocal(now);
    ScopedClock scoped(&clock);

    CDateTimeValue value(text.c_str());
    for (DWORD mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 20u, 50u, 51u, 52u, 53u})
        value.Format(mode, "+");
    value.nameLanguage = CDateTimeValue::NAMES_FRENCH;
    value.Format(8, nullptr);
    value.FormatLocalePattern(text.c_str());
    value.GetSeconds();
    value.GetDayOfYear();
    FILETIME ft{};
    value.ToFileTime(&ft);
    SYSTEMTIME st{};
    value.ToSystemTime(&st);
    value.GetLocal();
    value.GetUTC();

    // The text form reads back to the value it came from.
    CString once = value.GetText();
    CDateTimeValue back(once.GetString());
    if (back.GetText() != once) __builtin_trap();
    return 0;
}
