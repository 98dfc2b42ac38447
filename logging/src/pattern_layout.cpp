#include "logging/pattern_layout.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "logging/log_level.h"
#include "logging/logger_utility.h"

BOOL CPatternLayout::SetParam(const char* name, const char* value) {
    if (!name || strcasecmp(name, "ConversionPattern") != 0) return FALSE;
    m_strPattern = value;
    return TRUE;
}

CString CPatternLayout::GetParam(const char* name) const {
    if (name && strcasecmp(name, "ConversionPattern") == 0) return m_strPattern;
    return CString();
}

namespace {

// The value a conversion character stands for; false for a character outside the table.
bool ConversionValue(const CLoggingEvent& event, const CFormattingInfo& info, CString& value) {
    switch (info.conversion) {
        case 'M': value = GetExeFileName(); return true;
        case 'N': value = "\n"; return true;
        case 'O': value = CLoggerUtility::GetEnvVar("COMPUTERNAME"); return true;
        case 'a': value = event.m_strAppenderName; return true;
        case 'b': value = event.m_strAppenderClassName; return true;
        case 'c': value = FormatCategory(event.m_strCategory, info.option); return true;
        case 'd': value = FormatDateTime(info.option); return true;
        case 'm': value = event.m_strMessage; return true;
        case 'n': value = "\r\n"; return true;
        case 'p': value = GetLevelName(event.m_nLevel); return true;
        case 'r': value.Format("%lu", static_cast<unsigned long>(event.m_dwElapsed)); return true;
        case 't': value = event.m_strThreadName; return true;
        case 'u': value = CLoggerUtility::GetEnvVar("USERNAME"); return true;
        default: return false;
    }
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

BOOL CPatternLayout::Format(const CLoggingEvent& event, CString& out) {
    out.Empty();
    const char* pattern = m_strPattern.GetString();
    size_t length = static_cast<size_t>(m_strPattern.GetLength());
    for (size_t i = 0; i < length; ++i) {
        char c = pattern[i];
        if (c == '\\') {
            // A lone backslash at the end has nothing to escape: the text ends there.
            if (i + 1 >= length) break;
            char next = pattern[++i];
            if (next == '\\') {
                out += '\\';
            } else if (next == 'n') {
                out += "\r\n";
            } else if (next == 'N') {
                out += '\n';
            }
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < length && pattern[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        CFormattingInfo info;
        int consumed = ParseFormattingInfo(pattern + i + 1, info);
        if (consumed == 0) return FALSE;
        if (info.conversion != 'R') {
            CString value;
            if (!ConversionValue(event, info, value)) return FALSE;
            out += PadString(value, info.rightJustify, info.minWidth);
        }
        i += static_cast<size_t>(consumed);
    }
    return TRUE;
}

int ParseFormattingInfo(const char* text, CFormattingInfo& info) {
    if (!text) return 0;
    int pos = 0;
    CString modifier;
    while (text[pos] && !IsLetter(text[pos])) {
        if (modifier.GetLength() < 49) modifier += text[pos];
        ++pos;
    }
    if (!text[pos]) {
        info.conversion = 0;
        return 0;
    }
    info.conversion = text[pos++];
    if (modifier.GetLength() > 0 && modifier[0] == '-') {
        info.rightJustify = 0;
        info.minWidth = TextToLong(modifier.GetString() + 1);
    } else {
        info.rightJustify = 1;
        info.minWidth = TextToLong(modifier);
    }
    // A width is padding, and a configuration file may ask for any: past this many characters it
    // would only cost memory on every record. Longer values are still written whole.
    if (info.minWidth > kMaxPatternWidth) info.minWidth = kMaxPatternWidth;
    if (text[pos] == '{') {
        const char* close = strchr(text + pos + 1, '}');
        if (!close) return 0;
        info.option = CString(text + pos + 1, static_cast<int>(close - (text + pos + 1)));
        pos = static_cast<int>(close - text) + 1;
    }
    return pos;
}

CString PadString(const char* text, BOOL rightJustify, int width) {
    CString value(text);
    if (width <= value.GetLength()) return value;
    CString spaces(' ', width - value.GetLength());
    return rightJustify ? spaces + value : value + spaces;
}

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
    if (month < 1 || month > 12) return "[UnknownMonth]";
    return longName ? kLong[month - 1] : kShort[month - 1];
}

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
    if (!format || !*format || strcasecmp(format, "ISO8601") == 0) {
        out.Format("%04d-%02d-%02d %02d:%02d:%02d,%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                   t.wMilliseconds);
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
