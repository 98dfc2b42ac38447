/*
 * Turns a logging event into one line of text by a conversion pattern. Format walks the pattern,
 * copies plain characters and resolves backslash escapes and '%%'. It hands each '%' specifier to
 * ParseSpecifier and AppendConversion, which pads the value through AppendPadded. Date conversions
 * go through FormatDateTimeAt, which picks the ISO layout, a named layout, or a letter pattern
 * read by FormatDatePattern and FormatDateField. ParseFormattingInfo, PadString, FormatCategory
 * and GetMonthName give the same readings to other callers.
 */
#include "logging/pattern_layout.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "logging/log_level.h"
#include "logging/logger_utility.h"
#include "logging/value_texts.h"

BOOL CPatternLayout::SetParam(const char* name, const char* value) {
    // Only the name ConversionPattern is taken, in any letter case; any other name returns FALSE
    // and leaves the pattern as it was.
    if (!name || strcasecmp(name, "ConversionPattern") != 0) return FALSE;
    m_strPattern = value;
    return TRUE;
}

CString CPatternLayout::GetParam(const char* name) const {
    if (name && strcasecmp(name, "ConversionPattern") == 0) return m_strPattern;
    return CString();
}

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One specifier as Format reads it: the same reading as ParseFormattingInfo, with the option left
// in the pattern instead of copied out.
struct Specifier {
    char conversion = 0;
    std::string_view option;
    bool rightJustify = true;
    int width = 0;
};

// The number of characters consumed after the '%', 0 for a specifier that cannot be completed.
int ParseSpecifier(const char* text, Specifier& item) {
    constexpr int kModifierMax = 49;
    char modifier[kModifierMax + 1];
    int used = 0;
    int pos = 0;
    // Everything before the first letter is the modifier. Only its first 49 characters are kept,
    // so a longer run still stops at the letter but reads a cut width.
    while (text[pos] && !IsLetter(text[pos])) {
        if (used < kModifierMax) modifier[used++] = text[pos];
        ++pos;
    }
    modifier[used] = '\0';
    if (!text[pos]) {
        item.conversion = 0;
        return 0;
    }
    item.conversion = text[pos++];
    // A leading '-' left-justifies and is skipped before the number is read: '-10' gives width 10
    // left-justified, and '10' gives width 10 right-justified.
    item.rightJustify = !(used > 0 && modifier[0] == '-');
    item.width = TextToLong(item.rightJustify ? modifier : modifier + 1);
    // A width is padding, and a configuration file may ask for any: past this many characters it
    // would only cost memory on every record. Longer values are still written whole.
    if (item.width > kMaxPatternWidth) item.width = kMaxPatternWidth;
    // An option in braces may follow the letter: for 'c{2}' the option is '2' and 4 characters are
    // consumed. A '{' with no '}' fails the whole specifier, though the conversion letter is
    // already set.
    if (text[pos] == '{') {
        const char* close = strchr(text + pos + 1, '}');
        if (!close) return 0;
        item.option = std::string_view(text + pos + 1, static_cast<size_t>(close - (text + pos + 1)));
        pos = static_cast<int>(close - text) + 1;
    }
    return pos;
}

// Appends the value padded to the specifier's width; nothing is ever cut.
void AppendPadded(std::string& out, std::string_view value, const Specifier& item) {
    // Pad is zero when the width is zero or the value is already at least that long.
    size_t pad = item.width > 0 && static_cast<size_t>(item.width) > value.size()
                     ? static_cast<size_t>(item.width) - value.size()
                     : 0;
    if (item.rightJustify) out.append(pad, ' ');
    out.append(value);
    if (!item.rightJustify) out.append(pad, ' ');
}

// Appends the value a conversion character stands for; false for a character outside the table.
bool AppendConversion(std::string& out, const CLoggingEvent& event, const Specifier& item) {
    char number[kIsoDateTimeSize];
    switch (item.conversion) {
        case 'M': AppendPadded(out, GetExeFileName().str(), item); return true;
        case 'N': AppendPadded(out, "\n", item); return true;
        case 'O': AppendPadded(out, CLoggerUtility::GetEnvVar("COMPUTERNAME").str(), item); return true;
        case 'a': AppendPadded(out, event.m_strAppenderName.str(), item); return true;
        case 'b': AppendPadded(out, event.m_strAppenderClassName.str(), item); return true;
        case 'c':
            if (item.option.empty()) AppendPadded(out, event.m_strCategory.str(), item);
            else AppendPadded(out, FormatCategory(event.m_strCategory, CString(item.option)).str(), item);
            return true;
        // The time is read when the record is formatted, not taken from the event.
        case 'd': {
            SYSTEMTIME now;
            GetLocalTime(&now);
            if (item.option.empty()) {
                AppendPadded(out, std::string_view(number, FormatIsoDateTime(now, number)), item);
            } else {
                AppendPadded(out, FormatDateTimeAt(CString(item.option), now).str(), item);
            }
            return true;
        }
        case 'm': AppendPadded(out, event.m_strMessage.str(), item); return true;
        case 'n': AppendPadded(out, "\r\n", item); return true;
        case 'p': AppendPadded(out, GetLevelName(event.m_nLevel), item); return true;
        case 'r': {
            int n = std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(event.m_dwElapsed));
            AppendPadded(out, std::string_view(number, static_cast<size_t>(n)), item);
            return true;
        }
        case 't': AppendPadded(out, event.m_strThreadName.str(), item); return true;
        case 'u': AppendPadded(out, CLoggerUtility::GetEnvVar("USERNAME").str(), item); return true;
        default: return false;
    }
}

}  // namespace

// Writes exactly 23 characters and a NUL and returns 23. Fields too wide for their digit counts go
// through snprintf with the same layout instead of having their high digits dropped.
size_t FormatIsoDateTime(const SYSTEMTIME& t, char* out) {
    // "%04d-%02d-%02d %02d:%02d:%02d,%03d" written out: it is part of every line of the log.
    auto digits = [](unsigned value, int count, char* at) {
        // Writes exactly count digits from right to left, zero-filled: 7 with count 2 gives '07'.
        for (int i = count - 1; i >= 0; --i) {
            at[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    if (t.wYear > 9999 || t.wMonth > 99 || t.wDay > 99 || t.wHour > 99 || t.wMinute > 99 || t.wSecond > 99 ||
        t.wMilliseconds > 999)
        return static_cast<size_t>(std::snprintf(out, kIsoDateTimeSize, "%04d-%02d-%02d %02d:%02d:%02d,%03d", t.wYear,
                                                 t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
    digits(t.wYear, 4, out);
    out[4] = '-';
    digits(t.wMonth, 2, out + 5);
    out[7] = '-';
    digits(t.wDay, 2, out + 8);
    out[10] = ' ';
    digits(t.wHour, 2, out + 11);
    out[13] = ':';
    digits(t.wMinute, 2, out + 14);
    out[16] = ':';
    digits(t.wSecond, 2, out + 17);
    out[19] = ',';
    digits(t.wMilliseconds, 3, out + 20);
    out[23] = '\0';
    return 23;
}

// Returns FALSE at the first specifier that cannot be read or whose letter has no conversion; text
// then holds what was built up to that point. 'R' is read and dropped, writing nothing.
BOOL CPatternLayout::Format(const CLoggingEvent& event, CString& out) {
    std::string& text = out.str();
    text.clear();
    const char* pattern = m_strPattern.GetString();
    size_t length = static_cast<size_t>(m_strPattern.GetLength());
    for (size_t i = 0; i < length; ++i) {
        char c = pattern[i];
        if (c == '\\') {
            // A lone backslash at the end has nothing to escape: the text ends there.
            if (i + 1 >= length) break;
            // A doubled backslash gives one backslash, backslash-n gives CR LF and backslash-N
            // gives LF. Any other escaped character is dropped along with its backslash.
            char next = pattern[++i];
            if (next == '\\') {
                text += '\\';
            } else if (next == 'n') {
                text += "\r\n";
            } else if (next == 'N') {
                text += '\n';
            }
            continue;
        }
        if (c != '%') {
            text += c;
            continue;
        }
        if (i + 1 < length && pattern[i + 1] == '%') {
            text += '%';
            ++i;
            continue;
        }
        Specifier item;
        // consumed counts the characters after the '%'. Adding it leaves i on the specifier's last
        // character, and the loop's ++i moves past it: for '%-10m', consumed is 4.
        int consumed = ParseSpecifier(pattern + i + 1, item);
        if (consumed == 0) return FALSE;
        if (item.conversion != 'R' && !AppendConversion(text, event, item)) return FALSE;
        i += static_cast<size_t>(consumed);
    }
    return TRUE;
}

int ParseFormattingInfo(const char* text, CFormattingInfo& info) {
    if (!text) return 0;
    Specifier item;
    int consumed = ParseSpecifier(text, item);
    // Stored before the failure check, so the letter is set even when 0 is returned for a missing
    // '}'.
    info.conversion = item.conversion;
    if (consumed == 0) return 0;
    info.rightJustify = item.rightJustify ? 1 : 0;
    info.minWidth = item.width;
    info.option = CString(item.option);
    return consumed;
}

CString PadString(const char* text, BOOL rightJustify, int width) {
    CString value(text);
    // A value already as wide as width, or wider, is returned unchanged.
    if (width <= value.GetLength()) return value;
    CString spaces(' ', width - value.GetLength());
    return rightJustify ? spaces + value : value + spaces;
}

// Keeps the last n dot-separated parts of the name. For 'a.b.c' with '2', the scan from the end
// meets the dot at 3 (n becomes 1) and the dot at 1 (n becomes 0), and returns 'b.c'. A count
// above the number of dots returns the whole name, a count of 0 or less returns an empty string,
// and a leading dot is never counted.
CString FormatCategory(const char* loggerName, const char* option) {
    CString name(loggerName);
    if (!option || !*option) return name;
    LONG n = TextToLong(option);
    if (n <= 0) return CString();
    for (int i = name.GetLength() - 1; i >= 1; --i) {
        if (name[i] == '.' && --n == 0) return name.Mid(i + 1);
    }
    return name;
}

const char* GetMonthName(int month, BOOL longName) {
    static const char* const kLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    static const char* const kShort[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May.", "Jun.",
                                         "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
    // Months outside 1 to 12 give a marker text instead of indexing past the tables.
    if (month < 1 || month > 12) return "[UnknownMonth]";
    return longName ? kLong[month - 1] : kShort[month - 1];
}

// count is the run length of the letter and sets the zero-filled width: 'dd' on day 5 gives '05'.
// 'y' with two letters or fewer prints the year minus 2000, so 2024 gives '24'. 'M' with three
// letters gives the short name, and with four or more the long name. 'h' maps hour 0 to 12 and
// hour 13 to 1. Any other character is written once, whatever its run length.
void FormatDateField(CString& out, const SYSTEMTIME& time, char letter, int count) {
    auto number = [&](int value) { out.AppendFormat("%0*d", count, value); };
    switch (letter) {
        case 'y': number(count <= 2 ? time.wYear - 2000 : time.wYear); break;
        case 'M':
            if (count <= 2) {
                number(time.wMonth);
            } else {
                CString name = GetMonthName(time.wMonth, count >= 4);
                if (name.GetLength() < count) out += CString('0', count - name.GetLength());
                out += name;
            }
            break;
        case 'd': number(time.wDay); break;
        case 'H': number(time.wHour); break;
        case 'h': number(time.wHour % 12 == 0 ? 12 : time.wHour % 12); break;
        case 'm': number(time.wMinute); break;
        case 's': number(time.wSecond); break;
        case 'S': number(time.wMilliseconds); break;
        case 'a': out += time.wHour <= 11 ? "AM" : "PM"; break;
        default: out += letter; break;
    }
}

namespace {

// Reads the pattern as runs of one repeated character and hands each run to FormatDateField when
// it ends. A quote starts literal text that lasts up to the next quote, and two quotes inside it
// give one, so "HH' o''clock'" at hour 9 gives "09 o'clock".
CString FormatDatePattern(const char* pattern, const SYSTEMTIME& time) {
    CString out;
    char letter = 0;
    int count = 0;
    bool quoted = false;
    for (const char* p = pattern; *p; ++p) {
        char c = *p;
        if (quoted) {
            if (c == '\'' && p[1] == '\'') {
                out += '\'';
                ++p;
            } else if (c == '\'') {
                quoted = false;
            } else {
                out += c;
            }
            continue;
        }
        if (c == letter) {
            ++count;
            continue;
        }
        if (count > 0) FormatDateField(out, time, letter, count);
        if (c == '\'') {
            quoted = true;
            // count is cleared so the run before the quote is not written again when the quote
            // closes. letter stays, so the same letter after the quote starts a new run from 1.
            count = 0;
        } else {
            letter = c;
            count = 1;
        }
    }
    if (count > 0) FormatDateField(out, time, letter, count);
    return out;
}

}  // namespace

CString FormatDateTimeAt(const char* format, const SYSTEMTIME& t) {
    CString out;
    // A missing or empty format and 'ISO8601' give the ISO layout. Two other names give fixed
    // layouts, all three names matching in any letter case, and anything else is read as a letter
    // pattern.
    if (!format || !*format || strcasecmp(format, "ISO8601") == 0) {
        char text[kIsoDateTimeSize];
        out = CString(text, static_cast<int>(FormatIsoDateTime(t, text)));
    } else if (strcasecmp(format, "YY_MM_dd_HH_mm_ss") == 0) {
        out.Format("%02d-%02d-%02d %02d:%02d:%02d", t.wYear - 2000, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    } else if (strcasecmp(format, "ABSOLUTE") == 0) {
        out.Format("%02d:%02d:%02d,%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    } else {
        out = FormatDatePattern(format, t);
    }
    return out;
}

CString FormatDateTime(const char* format) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatDateTimeAt(format, now);
}
