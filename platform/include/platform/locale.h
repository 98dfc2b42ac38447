// The user's locale: language identifiers and the date and time texts of a locale. The layer
// carries its own tables for English (United States) and French (France); the user's language
// comes from LC_ALL, LC_MESSAGES or LANG, the first one set, as the C library reads them.
#pragma once

#include "platform/wintypes.h"

using LCTYPE = DWORD;

#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0c
#define LANG_GERMAN 0x07
#define LANG_ITALIAN 0x10
#define LANG_SPANISH 0x0a
#define LANG_DUTCH 0x13
#define LANG_PORTUGUESE 0x16
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_FRENCH 0x01
#define SORT_DEFAULT 0x0
#define MAKELCID(lang, sort) ((static_cast<DWORD>(static_cast<WORD>(sort)) << 16) | static_cast<WORD>(lang))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LANGID LANGID_ENGLISH_US = 0x0409;
constexpr LANGID LANGID_FRENCH_FRANCE = 0x040c;

constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x00000020;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x00001003;
// Monday is 1, Sunday 7.
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x0000002A;
constexpr LCTYPE LOCALE_SDAYNAME7 = 0x00000030;
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x00000031;
constexpr LCTYPE LOCALE_SABBREVDAYNAME7 = 0x00000037;
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x00000038;
constexpr LCTYPE LOCALE_SMONTHNAME12 = 0x00000043;
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x00000044;
constexpr LCTYPE LOCALE_SABBREVMONTHNAME12 = 0x0000004F;

// The user's language: French for a French locale name ("fr", "fr_FR.UTF-8", ...), the language
// of a few other common names, and English (United States) for "C", "POSIX" or nothing set.
LANGID GetUserDefaultLangID();
LCID GetUserDefaultLCID();
LANGID GetSystemDefaultLangID();
LCID GetSystemDefaultLCID();

// The text of one locale item in UTF-8. French locales read the French table, every other locale
// the English (United States) one. With size 0 the result is the size needed (NUL included) and
// nothing is written. Returns the characters written, NUL included, or 0 with the last error:
// ERROR_INSUFFICIENT_BUFFER when the text does not fit, ERROR_INVALID_PARAMETER for an unknown
// item, a negative size or a null buffer with a size.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);

// Tests: makes every user and system default above answer this locale; 0 goes back to the
// environment.
void SetUserLocaleOverride(LCID locale);

class ScopedUserLocale {
public:
    explicit ScopedUserLocale(LCID locale) { SetUserLocaleOverride(locale); }
    ~ScopedUserLocale() { SetUserLocaleOverride(0); }
    ScopedUserLocale(const ScopedUserLocale&) = delete;
    ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;
};
