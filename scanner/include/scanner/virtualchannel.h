// The session's client of the scanner protocol. The scanner program on the user's device reads
// requests from a request pipe and writes answers into an answer pipe; this class reaches both
// through the channel command protocol, one complete exchange per command (the channel is opened
// and closed around each), and keeps the records the rest of the application works on: the scan
// parameters, the selected scanner's capabilities, the device's scanner list and the scan state.
//
// No lock is held: callers on different threads must not overlap.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/opened_folder.h"
#include "platform/wintypes.h"
#include "scanner/records.h"
#include "vchannel/korvchanapi.h"

class CLogger;

class CVirtualChannel : public CKorVChanApi {
public:
    // Client types from the client's version answer.
    static constexpr int kClientWindows = 1;
    static constexpr int kClientLinux = 81;
    static constexpr int kClientMacOS = 82;
    // The protocol version this client speaks.
    static constexpr DWORD kProtocolVersion = 3;
    // Every answer must fit this buffer.
    static constexpr size_t kAnswerSize = 1012;
    // The device may list at most this many scanners.
    static constexpr DWORD kMaxScanners = 10;

    static const char* const kClientProgramKey;
    static const char* const kInstallDirValue;

    CVirtualChannel(const char* loggerName, int channelLogLevel);
    ~CVirtualChannel();

    void SetVChanLogLevel(int level);

    // Commands: each a complete exchange with the device's scanner program.
    BOOL CheckProtocol(int attempt);
    int GetClientType();
    int GetModels(BYTE first, BYTE wanted, BYTE mask);
    int LoadScannerList(BYTE mask);
    BOOL GetScanner(int index);
    BOOL RefreshList(BYTE mask);
    BOOL Scan();
    BOOL GetStatus(scanner::ScanStatus& status);
    BOOL GetLogFile(const char* localPath);
    // Where a page goes, and so how it is named and made there.
    enum class PageFolderKind {
        // The work folder: the device's name, a page of an earlier scan replaced, owner-only.
        Work,
        // A folder of one scan's own (MakePageFolder): the program's own name for the page
        // (OwnPageName), owner-only.
        Own,
        // The user's save folder: the device's name, else the next free one of "name (2).ext",
        // "name (3).ext" and so on (a file there is never replaced), with the user's own rights.
        Save,
    };
    // The user's save folder `folder`, reached one level at a time and held in `save`: its levels
    // may be anyone's and shared with others, but no link another user controls is followed (a
    // link of another user's, or one in a folder another user can change). Missing levels are
    // made, owner-only. FALSE with the level and the reason in `why`.
    static BOOL OpenSaveFolder(const char* folder, COpenedFolder& save, std::string* why);
    // The work folder (GetWorkFolder: a stored one that is no full folder, or that another user
    // could change, gives way to the default with a WARN line), reached one level at a time as a
    // folder of the program's own, its missing levels made owner-only, and held in `work`. FALSE,
    // logged, when there is none.
    BOOL OpenWorkFolder(COpenedFolder& work);
    // Copies page `pageIndex` of the scan whose files the device names with `pattern` (see
    // pagepattern.h) into the held `folder`, named and made as `kind` says. The page is made,
    // written and, when the copy fails, removed through the held folder alone: a level of its path
    // swapped for a link since the folder was reached changes nothing.
    BOOL GetPage(const char* pattern, DWORD pageIndex, COpenedFolder& folder, PageFolderKind kind);
    // The same for one page alone, its folder reached for it: `saveFolder` as OpenSaveFolder
    // reaches it, or without one the work folder as OpenWorkFolder does.
    BOOL GetPage(const char* pattern, DWORD pageIndex, const char* saveFolder);
    // Makes a new folder in the work folder (OpenWorkFolder, held in `work`) for the pages of one
    // scan that no other scan may touch: owner-only, named `prefix` followed by six letters or
    // digits, a name no entry there had. `made` holds it open; its pages go in through it.
    BOOL MakePageFolder(const char* prefix, COpenedFolder& work, COpenedFolder& made);

    // Records, without any exchange.
    scanner::ScanParameters GetScanParameters() const { return m_params; }
    scanner::ScannerModel GetScannerModel() const { return m_model; }
    int GetScannerCount() const { return m_scannerCount; }
    // FALSE for an index outside the list: `entry` then gets entry 0, or an empty entry when
    // the list is empty.
    BOOL GetScannerEntry(int index, scanner::ScannerEntry& entry) const;
    scanner::ScanState GetScanState() const { return m_state; }

    void SetName(const char* name);
    void SetDPI(WORD dpi);
    void SetPagesRequested(WORD pages);
    void SetSource(BYTE source);
    void SetMode(BYTE mode);
    void SetType(int choice);
    void SetTLPos(WORD x, WORD y);
    void SetExtentPos(WORD x, WORD y);
    void SetPageSize(BYTE code);
    void SetBrightness(short value);
    void SetContrast(short value);
    void SetJPegQuality(BYTE quality);
    void SetCompression(BYTE compression);

    void ResetScanState() { m_state.Reset(); }
    void SetScanPageCount(BYTE pages) { m_state.SetPageCount(pages); }
    void SetPageFetched(BYTE page) { m_state.SetPageFetched(page); }
    void SetPageFailed() { m_state.SetPageFailed(); }
    void EndScanState() { m_state.End(); }

    // Keeps the resolutions of 100 dpi and more, in ascending order, and moves the default.
    static void NormalizeDpiList(scanner::ScannerModel& model);
    static void DumpScanner(const scanner::ScannerModel& model, FILE* out = stdout);

    // The pipe names of a client type.
    static const char* RequestPipe(int clientType);
    static const char* AnswerPipe(int clientType);

private:
    // How a command reports failures of the pipe steps (each command has its own texts).
    enum class PipeTexts { Plain, Scanner, Status, Scan, Refresh };
    enum class ReadResult { Complete, Silent, Failed };

    void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    bool IsStarted(bool toStandardOutput);
    bool OpenChannel(bool secondTry);
    int AskClientType(int level, bool* queried);
    bool SendRequest(int clientType, const void* request, size_t length, PipeTexts texts);
    ReadResult ReadAnswer(int clientType, PipeTexts texts, bool silentWhenEmpty, bool logChunks);
    bool LaunchClientProgram();
    void WindowsPause(int clientType);
    void ClearModelChoices();
    DWORD AnswerU32(size_t offset) const;
    // FALSE, logged, when the answer ended before `length` bytes.
    bool AnswerHolds(size_t length, const char* command) const;
    // The page fetch (virtualchannel_page.cpp).
    bool WorkFolderPath(std::string& path);
    bool FitsPath(const std::string& path) const;
    bool WalkPageFolder(const std::string& path, bool saving, COpenedFolder& folder);
    bool PageNames(const char* pattern, DWORD pageIndex, bool ownName, std::string& remote, std::string& name);
    int FreePageName(COpenedFolder& folder, const std::string& name, std::string& taken);
    BOOL FetchPage(const std::string& remote, const std::string& name, COpenedFolder& folder, PageFolderKind kind);

    scanner::ScanParameters m_params;
    scanner::ScannerModel m_model;
    std::vector<scanner::ScannerEntry> m_scanners;
    scanner::ScanState m_state;
    int m_scannerCount = 0;
    CLogger* m_pLogger = nullptr;

    BYTE m_answer[kAnswerSize] = {};
    size_t m_answerLength = 0;
    bool m_lastChunkEmpty = false;
};
