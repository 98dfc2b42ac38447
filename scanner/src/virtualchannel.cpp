/*
 * CVirtualChannel talks to a scanner client program on the user's device over a virtual channel.
 * Each command opens the channel and asks the client type, which picks the Windows pipe names or
 * the Linux paths. It writes a request whose first 12 bytes hold the blank-padded command name,
 * reads the reply into the fixed m_answer buffer, and closes the channel. In an answer, a 32-bit
 * value at offset 8 is read as a version, count or result, and records start at offset 12. State
 * is kept between calls: LoadScannerList must fill m_scanners and m_scannerCount before GetScanner
 * or GetScannerEntry can use an index. GetScanner fills m_model, and Scan sends m_params.
 */
#include "scanner/virtualchannel.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/file_appender.h"
#include "logging/log_factory.h"
#include "logging/log_level.h"
#include "logging/logger.h"
#include "logging/logger_utility.h"
#include "logging/value_texts.h"
#include "platform/byte_records.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log_text.h"
#include "platform/winerror.h"
#include "scanner/placeholders.h"
#include "scanner/settings.h"
#include "vchannel/vclogger.h"

using scanner::ScannerEntry;
using scanner::ScannerModel;
using scanner::ScanStatus;

namespace {

// Width of the command field at the start of every request.
constexpr size_t kCommandSize = 12;
// Offset in an answer where the records begin, after the 12-byte header.
constexpr size_t kAnswerPayload = 12;
// A SCAN request is always sent at this size: command, parameters, then zeros.
constexpr size_t kScanRequestSize = 2048;
// Longest install folder accepted before the program path is appended.
constexpr size_t kMaxInstallDir = 259;
constexpr DWORD kLaunchWaitMs = 1000;
// With two reads per second of TimeoutRefresh, an idle refresh waits about that many seconds.
constexpr DWORD kRefreshEmptyWaitMs = 500;

const char kWindowsRequest[] = "\\\\.\\pipe\\LumidexReq";
const char kWindowsAnswer[] = "\\\\.\\pipe\\LumidexAns";
const char kLinuxRequest[] = "%HOME%/dscan/work/pipereq";
const char kLinuxAnswer[] = "%HOME%/dscan/work/pipeans";

// A request buffer: zeroed, the command name padded with blanks to 12 characters.
template <size_t N>
void StartRequest(BYTE (&request)[N], const char* command) {
    // Zeroed first, then the first 12 bytes are blanked and the name copied over them. "SCAN"
    // gives "SCAN" plus 8 blanks, followed by zeros. A name longer than 12 is cut. N must be at
    // least 12.
    std::memset(request, 0, N);
    size_t n = std::strlen(command);
    std::memset(request, ' ', kCommandSize);
    std::memcpy(request, command, n < kCommandSize ? n : kCommandSize);
}

}  // namespace

const char* const CVirtualChannel::kClientProgramKey = "Software\\WOW6432Node\\Havrel\\Lumidex\\LumidexClient";
const char* const CVirtualChannel::kInstallDirValue = "InstallDir";

CVirtualChannel::CVirtualChannel(const char* loggerName, int channelLogLevel) {
    scanner::SetTextField(m_params.name, sizeof m_params.name, "");
    m_params.dpi = 300;
    m_params.source = scanner::kSourceFlatbed;
    m_params.mode = scanner::kModeColor;
    m_params.type = scanner::kTypeJpeg;
    m_params.x_pos = 0;
    m_params.y_pos = 0;
    m_params.compression = 9;
    m_params.spare = 8;
    m_pLogger = CLogFactory::GetLogger(loggerName);

    // The program's own log says why a LogDir is not used; with no log folder at all the channel
    // log is not written anywhere, rather than at the root or in the working folder.
    const FolderSetting logFolder = GetLogFolder();
    if (logFolder.folder.IsEmpty())
        std::fprintf(stderr, "lumidex: no channel log: %s\n", logFolder.error.GetString());
    else
        vclogger_open(KORVCHAN, ExpandPathVariables(LogFileNameIn(logFolder, "LumidexVChan", GetSessionId())));
    // Bounded like the program's own log, with its settings (a limit of 0 keeps its default).
    const ULONGLONG maxBytes = LogMaxFileSizeBytes(CUSRSettings::GetLMLogMaxFileSize());
    // The backup index is clamped to INT_MAX so the DWORD setting fits the int parameter.
    vclogger_set_rollover(KORVCHAN, maxBytes ? maxBytes : CRollingFileAppender::kDefaultMaxFileSize,
                          static_cast<int>(std::min<DWORD>(CUSRSettings::GetLMLogMaxBackupIndex(), INT_MAX)));
    KORVCHAN->level = static_cast<uint64_t>(channelLogLevel);
}

CVirtualChannel::~CVirtualChannel() = default;

void CVirtualChannel::SetVChanLogLevel(int level) { KORVCHAN->level = static_cast<uint64_t>(level); }

// Any type but Linux, including 0 and MacOS, uses the Windows pipe names.
const char* CVirtualChannel::RequestPipe(int clientType) {
    return clientType == kClientLinux ? kLinuxRequest : kWindowsRequest;
}

const char* CVirtualChannel::AnswerPipe(int clientType) {
    return clientType == kClientLinux ? kLinuxAnswer : kWindowsAnswer;
}

void CVirtualChannel::Log(int level, const char* format, ...) const {
    // The threshold is checked before formatting, so an unused level costs nothing; with no logger
    // nothing is written.
    if (!m_pLogger || m_pLogger->GetThreshold() < level) return;
    va_list args;
    va_start(args, format);
    m_pLogger->LogV(level, format, args);
    va_end(args);
}

bool CVirtualChannel::IsStarted(bool toStandardOutput) {
    if (IsApiStarted()) return true;
    // GetStatus and GetLogFile pass true, so the message goes to standard output instead of the
    // log.
    if (toStandardOutput) std::printf("KorVChan api not started\n");
    else Log(LOGLEVEL_ERROR, "KorVChan api not started");
    return false;
}

bool CVirtualChannel::OpenChannel(bool secondTry) {
    if (ChannelOpen(static_cast<DWORD>(-1))) return true;
    // The second try closes a channel that may be left open, then opens once more.
    if (secondTry) {
        ChannelClose();
        if (ChannelOpen(static_cast<DWORD>(-1))) return true;
    }
    Log(LOGLEVEL_ERROR, "Channel not open : %d", static_cast<int>(GetLastError()));
    return false;
}

int CVirtualChannel::AskClientType(int level, bool* queried) {
    std::string version;
    int type = 0;
    bool ok = GetKorClientVersion(version, nullptr, &type) != 0;
    if (queried) *queried = ok;
    // A failed query counts as type 0 and is logged as unknown at error level, whatever level was
    // asked. queried tells the two cases apart, since a successful query can also return an
    // unknown type.
    if (!ok) type = 0;
    switch (type) {
    case kClientWindows:
        Log(level, "Client type = Windows");
        break;
    case kClientLinux:
        Log(level, "Client type = Linux");
        break;
    case kClientMacOS:
        Log(level, "Client type = MacOS");
        break;
    default:
        Log(LOGLEVEL_ERROR, "Client type unknown");
        break;
    }
    return type;
}

bool CVirtualChannel::SendRequest(int clientType, const void* request, size_t length, PipeTexts texts) {
    // The request pipe is opened write-only for each request, written once with the whole buffer,
    // and closed whether or not the write succeeded. texts picks only the log wording.
    const char* pipe = RequestPipe(clientType);
    std::string handle;
    if (!OpenPipeWROnly(pipe, 0, handle)) {
        int error = static_cast<int>(GetLastError());
        switch (texts) {
        case PipeTexts::Scanner:
            Log(LOGLEVEL_ERROR, "Error openFile (%s): %d", pipe, error);
            break;
        case PipeTexts::Status:
            Log(LOGLEVEL_ERROR, "Error openFile : %d", error);
            break;
        case PipeTexts::Scan:
        case PipeTexts::Refresh:
            Log(LOGLEVEL_ERROR, "Error openFile");
            break;
        case PipeTexts::Plain:
            Log(LOGLEVEL_ERROR, "Error openPipe : %d", error);
            break;
        }
        return false;
    }
    bool written = WritePipe(handle.c_str(), request, length) != 0;
    if (!written) {
        int error = static_cast<int>(GetLastError());
        if (texts == PipeTexts::Scan) Log(LOGLEVEL_ERROR, "Error write pipe");
        else if (texts == PipeTexts::Refresh) Log(LOGLEVEL_ERROR, "Error Write Pipe");
        else Log(LOGLEVEL_ERROR, "Error writePipe : %d", error);
    }
    ClosePipe(handle.c_str());
    return written;
}

CVirtualChannel::ReadResult CVirtualChannel::ReadAnswer(int clientType, PipeTexts texts, bool silentWhenEmpty,
                                                        bool logChunks) {
    // Buffer, length and empty flag are reset first, so nothing from an earlier answer survives.
    std::memset(m_answer, 0, sizeof m_answer);
    m_answerLength = 0;
    m_lastChunkEmpty = false;
    std::string handle;
    if (!OpenPipeRDOnly(AnswerPipe(clientType), 0, handle)) {
        int error = static_cast<int>(GetLastError());
        if (texts == PipeTexts::Status || texts == PipeTexts::Scanner) Log(LOGLEVEL_ERROR, "Error openFile : %d", error);
        else if (texts == PipeTexts::Refresh || texts == PipeTexts::Scan) Log(LOGLEVEL_ERROR, "Error openFile");
        else Log(LOGLEVEL_ERROR, "Error openPipe : %d", error);
        return ReadResult::Failed;
    }
    // Time of the last non-empty chunk; the reply timeout counts from here.
    ULONGLONG lastByte = GetTickCount64();
    VCEmptyReadPause pause;
    for (;;) {
        if (logChunks) Log(LOGLEVEL_DEBUG, "Enter loop to read pipe");
        BYTE* data = nullptr;
        ULONGLONG size = 0;
        int endOfData = 0;
        if (!ReadPipe(handle.c_str(), &data, &size, &endOfData)) {
            int error = static_cast<int>(GetLastError());
            if (texts == PipeTexts::Status)
                Log(LOGLEVEL_ERROR, "Error ReadPipe : %d (%s)", error, GetLastErrorText().c_str());
            else if (texts == PipeTexts::Refresh) Log(LOGLEVEL_ERROR, "Error ReadPipe");
            else Log(LOGLEVEL_ERROR, "Error ReadPipe : %d", error);
            std::free(data);
            ClosePipe(handle.c_str());
            return ReadResult::Failed;
        }
        // GetStatus reads an empty final chunk as busy.
        m_lastChunkEmpty = size == 0;
        // CheckProtocol passes silentWhenEmpty: an empty chunk from a Windows client means the
        // client program is not answering, which leads it to launch that program.
        if (size == 0 && silentWhenEmpty && clientType == kClientWindows) {
            std::free(data);
            ClosePipe(handle.c_str());
            return ReadResult::Silent;
        }
        // The answer buffer has a fixed size: a longer answer is refused, never written past it.
        if (size > kAnswerSize - m_answerLength) {
            Log(LOGLEVEL_ERROR, "Answer too long : more than %u bytes", static_cast<unsigned>(kAnswerSize));
            std::free(data);
            ClosePipe(handle.c_str());
            return ReadResult::Failed;
        }
        // The check above keeps m_answerLength + size within kAnswerSize. It is written as a
        // subtraction because m_answerLength never exceeds kAnswerSize, so it cannot wrap.
        if (size) std::memcpy(m_answer + m_answerLength, data, static_cast<size_t>(size));
        m_answerLength += static_cast<size_t>(size);
        std::free(data);
        if (endOfData) break;
        // Each non-empty chunk restarts both the timeout clock and the growing pause between empty
        // reads.
        if (size) {
            lastByte = GetTickCount64();
            pause.Reset();
        } else if (ReplyTimeoutElapsed(lastByte)) {
            // Empty chunks that never end the answer: nobody on the device is writing it.
            Log(LOGLEVEL_ERROR, "No answer received for %u seconds", static_cast<unsigned>(GetReplyTimeout()));
            ClosePipe(handle.c_str());
            return ReadResult::Failed;
        } else if (!PauseUnlessCancelled(pause.Next())) {
            Log(LOGLEVEL_ERROR, "Stopped while waiting for the answer");
            ClosePipe(handle.c_str());
            return ReadResult::Failed;
        }
    }
    ClosePipe(handle.c_str());
    return ReadResult::Complete;
}

DWORD CVirtualChannel::AnswerU32(size_t offset) const {
    DWORD value = 0;
    // If the four bytes cannot be read, value stays 0.
    CByteReader(m_answer, sizeof m_answer).U32(offset, value);
    return value;
}

// The answer buffer is zeroed before it is read, so an answer that ends early would read as a
// valid record of zeros: a finished scan without pages, a model without resolutions, blank
// scanners. It is refused instead.
bool CVirtualChannel::AnswerHolds(size_t length, const char* command) const {
    if (m_answerLength >= length) return true;
    Log(LOGLEVEL_ERROR, "Answer of %s too short : %u bytes, %u expected", command,
        static_cast<unsigned>(m_answerLength), static_cast<unsigned>(length));
    return false;
}

// The pause applies to Windows clients only. Its length comes from WaitCommand, which the settings
// cap at 5000 ms.
void CVirtualChannel::WindowsPause(int clientType) {
    // The command has succeeded: a cancelled pause only ends sooner.
    if (clientType == kClientWindows) PauseUnlessCancelled(CUSRSettings::GetWaitCommand());
}

// Each round that gets no answer waits 1 s and starts the next. The program is launched only in
// the round where attempt is 0, so a caller starting above 0 never launches it. The loop stops
// once attempt+1 exceeds TimeoutExec: starting at 0 with 400, rounds 0 to 400 run, 401 in all.
BOOL CVirtualChannel::CheckProtocol(int attempt) {
    for (;; ++attempt) {
        Log(LOGLEVEL_DEBUG, "CheckProtocol");
        if (!IsStarted(false)) return FALSE;
        if (!OpenChannel(true)) return FALSE;
        bool queried = false;
        int type = AskClientType(LOGLEVEL_INFO, &queried);
        if (!queried) {
            Log(LOGLEVEL_ERROR, "Error to get client version");
            ChannelClose();
            return FALSE;
        }
        Log(LOGLEVEL_INFO, "Send command : PROTOCOL");
        BYTE request[kCommandSize];
        StartRequest(request, "PROTOCOL");
        if (!SendRequest(type, request, sizeof request, PipeTexts::Plain)) {
            ChannelClose();
            return FALSE;
        }
        ReadResult read = ReadAnswer(type, PipeTexts::Plain, true, false);
        if (read == ReadResult::Failed) {
            ChannelClose();
            return FALSE;
        }
        if (read == ReadResult::Complete) {
            // The channel is closed before the version at bytes 8 to 11 is checked, so a mismatch
            // leaves nothing open.
            ChannelClose();
            DWORD version = AnswerU32(8);
            if (version != kProtocolVersion) {
                Log(LOGLEVEL_ERROR, "Version client protocol (%u) not supported. Protocol : %u",
                    static_cast<unsigned>(version), static_cast<unsigned>(kProtocolVersion));
                return FALSE;
            }
            WindowsPause(type);
            return TRUE;
        }
        // The scanner program does not answer: start it once, then give it time.
        Log(LOGLEVEL_DEBUG, "Launch LumidexClient");
        if (attempt == 0 && !LaunchClientProgram()) {
            ChannelClose();
            return FALSE;
        }
        ChannelClose();
        if (!PauseUnlessCancelled(kLaunchWaitMs)) {
            Log(LOGLEVEL_NOTICE, "CheckProtocol given up after %d attempt(s): no more waiting for the device", attempt + 1);
            return FALSE;
        }
        if (static_cast<DWORD>(attempt) + 1 > CUSRSettings::GetTimeoutExec()) return FALSE;
    }
}

bool CVirtualChannel::LaunchClientProgram() {
    std::string handle;
    // InstallDir is read through the channel's registry calls, from the key of the 32-bit view.
    if (!OpenRegistry(HKEY_LOCAL_MACHINE_ROOT, kClientProgramKey, kInstallDirValue, 0, handle)) {
        Log(LOGLEVEL_ERROR, "Error to read %s %s", kClientProgramKey, kInstallDirValue);
        return false;
    }
    BYTE* data = nullptr;
    ULONGLONG size = 0;
    int endOfData = 0;
    if (!GetRegistry(handle.c_str(), &data, &size, &endOfData)) {
        Log(LOGLEVEL_ERROR, "Error to Get %s\\%s", kClientProgramKey, kInstallDirValue);
        std::free(data);
        CloseRegistry(handle.c_str());
        return false;
    }
    CloseRegistry(handle.c_str());
    // The value is taken by its size and cut at its terminator; a folder that does not leave
    // room for the program's path is refused.
    std::string installDir = data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    std::free(data);
    // The value is cut at its first NUL. It is refused if more than 259 characters remain, or if
    // it did not arrive in one piece, shown by endOfData being unset.
    installDir = installDir.substr(0, installDir.find('\0'));
    if (installDir.size() > kMaxInstallDir || !endOfData) {
        Log(LOGLEVEL_ERROR, "Error to Get %s\\%s : value too long", kClientProgramKey, kInstallDirValue);
        return false;
    }
    std::string program = installDir + "\\32-bit\\LumidexClient.exe";
    if (!ExecuteCommandEx(program.c_str(), "-ch", installDir.c_str(), 0, 1)) {
        Log(LOGLEVEL_ERROR, "Error to execute %s", LogText(program).c_str());
        return false;
    }
    return true;
}

// No IsStarted check is made here; 0 means the channel or the query failed.
int CVirtualChannel::GetClientType() {
    if (!OpenChannel(false)) return 0;
    std::string version;
    int type = 0;
    if (!GetKorClientVersion(version, nullptr, &type)) {
        Log(LOGLEVEL_ERROR, "Error to get client version");
        ChannelClose();
        return 0;
    }
    ChannelClose();
    return type;
}

// The request is 15 bytes: command, first index, number wanted and mask. The answer holds the
// total count at offset 8, then record i, which is scanner first+i, from offset 12. Returns the
// count, or -1 on failure.
int CVirtualChannel::GetModels(BYTE first, BYTE wanted, BYTE mask) {
    Log(LOGLEVEL_DEBUG, "GetModels start:%d nbScanners:%d, driverType:%d", first, wanted, mask);
    if (!IsStarted(false)) return -1;
    if (!OpenChannel(false)) return -1;
    int type = AskClientType(LOGLEVEL_DEBUG, nullptr);
    Log(LOGLEVEL_INFO, "Send command : GETLISTSCAN");
    BYTE request[15];
    StartRequest(request, "GETLISTSCAN");
    request[12] = first;
    request[13] = wanted;
    request[14] = mask;
    bool ok = SendRequest(type, request, sizeof request, PipeTexts::Plain) &&
              ReadAnswer(type, PipeTexts::Plain, false, false) == ReadResult::Complete;
    ChannelClose();
    if (!ok) return -1;

    DWORD count = AnswerU32(8);
    Log(LOGLEVEL_DEBUG, "Nb scanner = %d", static_cast<int>(count));
    // An impossible count is treated as 0, so nothing is stored and 0 is returned.
    if (count > kMaxScanners) {
        Log(LOGLEVEL_ERROR, "Error to read scanner");
        count = 0;
    }
    // The records that must be present: min(wanted, count-first), capped by what fits in the
    // buffer. With count 5, first 4 and wanted 2, one record is needed, so the answer must hold 12
    // + ScannerEntry::kSize bytes.
    const size_t records = std::min<size_t>(count > first ? std::min<size_t>(wanted, count - first) : 0,
                                            (kAnswerSize - kAnswerPayload) / ScannerEntry::kSize);
    if (!AnswerHolds(kAnswerPayload + ScannerEntry::kSize * records, "GETLISTSCAN")) return -1;
    // Resizing keeps the entries read by earlier pages, so successive calls fill one list.
    m_scanners.resize(count);
    for (size_t i = 0; i < wanted; ++i) {
        size_t index = first + i;
        if (index >= count) break;
        size_t offset = kAnswerPayload + ScannerEntry::kSize * i;
        // Only records that lie inside the answer buffer can be taken.
        if (offset + ScannerEntry::kSize > kAnswerSize) break;
        ScannerEntry& entry = m_scanners[index];
        entry.Read(m_answer + offset, kAnswerSize - offset);
        Log(LOGLEVEL_DEBUG, "Read name=%s vendor=%s model=%s", LogText(entry.name).c_str(),
            LogText(entry.vendor).c_str(), LogText(entry.model).c_str());
    }
    WindowsPause(type);
    return static_cast<int>(count);
}

// Pages through the list two at a time. With a count of 5 it asks for first 0, 2 and 4, stopping
// when first+2 reaches the count. A failure returns -1 at once, because 0+2 is at least -1.
// m_scannerCount holds the last reply's count.
int CVirtualChannel::LoadScannerList(BYTE mask) {
    int first = 0;
    for (;;) {
        int count = GetModels(static_cast<BYTE>(first), 2, mask);
        m_scannerCount = count;
        if (first + 2 >= count) return count;
        first += 2;
    }
}

// A failed GetScanner leaves no resolutions or source flags from the previous model.
void CVirtualChannel::ClearModelChoices() {
    m_model.dpi_count = 0;
    m_model.source_flags = 0;
}

BOOL CVirtualChannel::GetScanner(int index) {
    Log(LOGLEVEL_DEBUG, "GetScanner %d", index);
    if (!IsStarted(false)) return FALSE;
    if (index < 0) {
        Log(LOGLEVEL_ERROR, "num scanner <0");
        ClearModelChoices();
        return FALSE;
    }
    // The index must lie within both the reported count and the entries actually stored.
    if (index >= m_scannerCount || static_cast<size_t>(index) >= m_scanners.size()) {
        Log(LOGLEVEL_ERROR, "Error num (%d) Scanner max : %d", index, m_scannerCount);
        ClearModelChoices();
        return FALSE;
    }
    if (!OpenChannel(false)) {
        ClearModelChoices();
        return FALSE;
    }
    bool queried = false;
    int type = AskClientType(LOGLEVEL_DEBUG, &queried);
    if (!queried) {
        Log(LOGLEVEL_ERROR, "Error to get Client Type");
        ChannelClose();
        ClearModelChoices();
        return FALSE;
    }
    Log(LOGLEVEL_INFO, "Send command : GETSCANNER");
    BYTE request[kCommandSize + 64];
    StartRequest(request, "GETSCANNER");
    // The stored 64-byte name is sent raw after the command.
    std::memcpy(request + kCommandSize, m_scanners[index].name, 64);
    bool ok = SendRequest(type, request, sizeof request, PipeTexts::Scanner) &&
              ReadAnswer(type, PipeTexts::Scanner, false, true) == ReadResult::Complete;
    ChannelClose();
    if (!ok) {
        ClearModelChoices();
        return FALSE;
    }
    // A nonzero result at offset 8 means the client found no such scanner.
    if (AnswerU32(8) != 0) {
        ClearModelChoices();
        Log(LOGLEVEL_ERROR, "No scanner found");
        return FALSE;
    }
    if (!AnswerHolds(kAnswerPayload + ScannerModel::kSize, "GETSCANNER")) {
        ClearModelChoices();
        return FALSE;
    }
    // Read clamps dpi_count, so the loop below stays inside dpi; the default resolution is logged
    // in brackets.
    m_model.Read(m_answer + kAnswerPayload, ScannerModel::kSize);
    for (int i = 0; i < m_model.dpi_count; ++i) {
        if (i == m_model.dpi_index) Log(LOGLEVEL_DEBUG, "dpi(%d):[%d]", i, m_model.dpi[i]);
        else Log(LOGLEVEL_DEBUG, "dpi(%d):%d", i, m_model.dpi[i]);
    }
    WindowsPause(type);
    Log(LOGLEVEL_INFO, "Answer of GETSCANNER received");
    return TRUE;
}

BOOL CVirtualChannel::RefreshList(BYTE mask) {
    Log(LOGLEVEL_DEBUG, "RefreshList");
    Log(LOGLEVEL_INFO, "IsVdpApi: %d", IsVDP());
    if (IsVDP()) Log(LOGLEVEL_INFO, "Client Protocol: %s", GetClientProtocolString());
    if (!IsStarted(false)) return FALSE;
    if (!OpenChannel(false)) return FALSE;
    const DWORD refreshSeconds = CUSRSettings::GetTimeoutRefresh();
    // The long rebuild gets its own reply timeout. finish closes the channel and restores
    // TimeoutVC on every exit path.
    SetReplyTimeout(refreshSeconds);
    auto finish = [this](BOOL result) {
        ChannelClose();
        SetReplyTimeout(CUSRSettings::GetTimeoutVC());
        return result;
    };
    int type = AskClientType(LOGLEVEL_DEBUG, nullptr);
    Log(LOGLEVEL_INFO, "Send command : REFRESHLIST");
    char request[32];
    // The request is text without its NUL: mask 3 gives "REFRESHLIST 3", 13 bytes.
    int length = std::snprintf(request, sizeof request, "%s%d", "REFRESHLIST ", mask);
    if (!SendRequest(type, request, static_cast<size_t>(length), PipeTexts::Refresh)) return finish(FALSE);

    std::string handle;
    if (!OpenPipeRDOnly(AnswerPipe(type), 0, handle)) {
        Log(LOGLEVEL_ERROR, "Error openFile");
        return finish(FALSE);
    }
    // The rebuild takes long: read on until a complete answer arrives or the reads run out.
    const ULONGLONG reads = 2ull * refreshSeconds;
    for (ULONGLONG n = 0; n < reads; ++n) {
        BYTE* data = nullptr;
        ULONGLONG size = 0;
        int endOfData = 0;
        if (!ReadPipe(handle.c_str(), &data, &size, &endOfData)) {
            std::free(data);
            Log(LOGLEVEL_ERROR, "Error ReadPipe");
            ClosePipe(handle.c_str());
            return finish(FALSE);
        }
        std::free(data);
        if (size == 0) {
            if (PauseUnlessCancelled(kRefreshEmptyWaitMs)) continue;
            Log(LOGLEVEL_NOTICE, "RefreshList given up: no more waiting for the device");
            ClosePipe(handle.c_str());
            return finish(FALSE);
        }
        // A non-empty chunk without endOfData is followed by another read at once, and it still
        // counts toward the limit.
        if (endOfData) {
            ClosePipe(handle.c_str());
            // The channel is closed and the timeout restored before the Windows pause.
            finish(TRUE);
            WindowsPause(type);
            Log(LOGLEVEL_INFO, "Answer of REFRESHLIST received");
            return TRUE;
        }
    }
    Log(LOGLEVEL_ERROR, "Refresh timeout");
    ClosePipe(handle.c_str());
    return finish(FALSE);
}

// Only sends the request; no answer is read here, and progress is asked through GetStatus.
BOOL CVirtualChannel::Scan() {
    Log(LOGLEVEL_DEBUG, "scan");
    if (!IsStarted(false)) return FALSE;
    if (!OpenChannel(false)) return FALSE;
    int type = AskClientType(LOGLEVEL_DEBUG, nullptr);
    Log(LOGLEVEL_INFO, "Send command : SCAN");
    static_assert(kCommandSize + scanner::ScanParameters::kSize <= kScanRequestSize);
    BYTE request[kScanRequestSize];
    StartRequest(request, "SCAN");
    m_params.Write(request + kCommandSize);
    bool ok = SendRequest(type, request, sizeof request, PipeTexts::Scan);
    ChannelClose();
    if (!ok) return FALSE;
    WindowsPause(type);
    Log(LOGLEVEL_INFO, "end of send SCAN");
    return TRUE;
}

BOOL CVirtualChannel::GetStatus(ScanStatus& status) {
    Log(LOGLEVEL_DEBUG, "GetStatus");
    if (!IsStarted(true)) return FALSE;
    if (!OpenChannel(false)) return FALSE;
    int type = AskClientType(LOGLEVEL_DEBUG, nullptr);
    Log(LOGLEVEL_INFO, "Send command : GETSTATUS");
    BYTE request[kCommandSize];
    StartRequest(request, "GETSTATUS");
    // An unsent request has no answer: reading on would report a stale or empty chunk as busy.
    bool ok = SendRequest(type, request, sizeof request, PipeTexts::Status) &&
              ReadAnswer(type, PipeTexts::Status, false, false) == ReadResult::Complete;
    ChannelClose();
    if (!ok) return FALSE;
    // An empty answer means busy; any other must carry the whole status.
    if (!m_lastChunkEmpty && !AnswerHolds(kAnswerPayload + ScanStatus::kSize, "GETSTATUS")) return FALSE;
    status.Read(m_answer + kAnswerPayload, ScanStatus::kSize);
    if (m_lastChunkEmpty) status.status = scanner::kStatusBusy;
    Log(LOGLEVEL_DEBUG, "filename=%s", LogText(status.filename).c_str());
    Log(LOGLEVEL_DEBUG, "nb page=%d", status.nb_page);
    Log(LOGLEVEL_DEBUG, "progression=%d", status.progression);
    Log(LOGLEVEL_DEBUG, "status = %d", status.status);
    Log(LOGLEVEL_INFO, "Answer of GETSTATUS received");
    WindowsPause(type);
    return TRUE;
}

BOOL CVirtualChannel::GetLogFile(const char* localPath) {
    Log(LOGLEVEL_DEBUG, "GetLogFile");
    if (!IsStarted(true)) return FALSE;
    if (!OpenChannel(false)) return FALSE;
    int type = AskClientType(LOGLEVEL_DEBUG, nullptr);
    // Only the three known client types may fetch the file.
    if (type != kClientWindows && type != kClientLinux && type != kClientMacOS) {
        ChannelClose();
        return FALSE;
    }
    BYTE request[kCommandSize];
    StartRequest(request, "GETLOGFILE");
    if (!SendRequest(type, request, sizeof request, PipeTexts::Plain) ||
        ReadAnswer(type, PipeTexts::Plain, false, false) != ReadResult::Complete) {
        ChannelClose();
        return FALSE;
    }
    // Bytes 12-142 carry the path, terminated within them.
    std::string remote = scanner::TextField(reinterpret_cast<const char*>(m_answer + kAnswerPayload), ScanStatus::kSize);
    std::string error;
    // The channel stays open while the file is copied and is closed after; a null localPath is
    // passed as an empty text.
    bool copied = GetFile(remote.c_str(), localPath ? localPath : "", 0, 0, error) != 0;
    ChannelClose();
    if (!copied) {
        Log(LOGLEVEL_ERROR, "%s", LogText(error).c_str());
        return FALSE;
    }
    WindowsPause(type);
    return TRUE;
}

BOOL CVirtualChannel::GetScannerEntry(int index, ScannerEntry& entry) const {
    if (index >= 0 && index < m_scannerCount && static_cast<size_t>(index) < m_scanners.size()) {
        entry = m_scanners[index];
        return TRUE;
    }
    Log(LOGLEVEL_ERROR, "Error num (%d) Scanner max : %d", index, m_scannerCount);
    // Out of range, the entry gets the first scanner, or a default one if the list is empty, and
    // FALSE is returned.
    entry = m_scanners.empty() ? ScannerEntry() : m_scanners[0];
    return FALSE;
}
