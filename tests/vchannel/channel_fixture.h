// Shared set-up of the channel tests: which loopback libraries exist, their control functions,
// and the lines the channel logger records receive.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "support/loopback_control.h"
#include "support/temp_dir.h"
#include "vchannel/vclogger.h"

constexpr const char* kWtsLib = "libwtsapi32.so";
constexpr const char* kCtxLib = "libwfapi64.so";
constexpr const char* kVdpLib = "libvdp_rdpvcbridge.so";

// Makes exactly the named loopback libraries findable by name.
class LibrarySet {
public:
    explicit LibrarySet(const std::vector<std::string>& present) {
        std::string bin = LoopbackControl::ProgramFolder();
        for (const std::string& lib : present)
            EXPECT_EQ(::symlink((bin + "/" + lib).c_str(), (m_libs / lib).c_str()), 0) << lib;
        ::setenv("LUMIDEX_LIBRARY_PATH", m_libs.path().c_str(), 1);
        SetProgramLibraryFolder(m_nothing.path().c_str());
    }
    ~LibrarySet() {
        ::unsetenv("LUMIDEX_LIBRARY_PATH");
        SetProgramLibraryFolder(nullptr);
    }
    const TempDir& Folder() const { return m_libs; }

private:
    TempDir m_libs;
    TempDir m_nothing;
};

// Collects "LEVEL message" lines of one record at TRACE for the life of the object.
class LogCapture {
public:
    explicit LogCapture(vclogger_t* record) : m_record(record), m_level(record->level) {
        record->level = VCLOG_TRACE;
        record->callback = [](vclogger_t*, int level, const char* text, void* ctx) {
            static_cast<LogCapture*>(ctx)->m_lines.push_back(std::string(vclogger_level_name_ex(level, true)) +
                                                            " " + text);
        };
        record->callback_context = this;
    }
    ~LogCapture() {
        m_record->callback = nullptr;
        m_record->callback_context = nullptr;
        m_record->level = m_level;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    bool Has(const std::string& line) const {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    bool HasPrefix(const std::string& prefix) const {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    }
    void Clear() { m_lines.clear(); }

private:
    vclogger_t* m_record;
    uint64_t m_level;
    std::vector<std::string> m_lines;
};

inline std::string U16(WORD v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string U32(DWORD v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// Control of all three libraries, reset on entry and on exit.
struct Loopbacks {
    LoopbackControl wts{kWtsLib};
    LoopbackControl ctx{kCtxLib};
    LoopbackControl vdp{kVdpLib};
};
