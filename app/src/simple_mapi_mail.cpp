#include "app/simple_mapi_mail.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/dynlib.h"

namespace {

// How the mail library words a mail command it refused to run (never started).
constexpr const char* kCommandNotRun = " is not run: ";
constexpr const char* kInitFailed = "!MapiError: Unable to initialise MAPI send.";
constexpr ULONG kNotPlacedInText = 0xFFFFFFFFu;

// Indexed by result code; 7 has no name of its own.
constexpr const char* kResultTexts[] = {
    "MAPI Sucsess",
    "MAPI User abort",
    "MAPI General Failure",
    "MAPI Logon failure",
    "MAPI Disk full",
    "MAPI Insufficient memory",
    "MAPI Access denied",
    nullptr,
    "MAPI Too many sessions",
    "MAPI Too many files",
    "MAPI Too may recipients",
    "MAPI Attachment not found",
    "MAPI Attachment Open failure",
    "MAPI Attachment Write failure",
    "MAPI Unknown recipient",
    "MAPI Bad ReciYype",
    "MAPI No messages",
    "MAPI Invalid message",
    "MAPI Text too large",
    "MAPI Invalid session",
    "MAPI Type not supported",
    "MAPI Ambiguous recipient",
    "MAPI Message in use",
    "MAPI Network failure",
    "MAPI Invalid edit fields",
    "MAPI Invalid recipient(s)",
    "MAPI not supported",
};
static_assert(std::size(kResultTexts) == MAPI_E_NOT_SUPPORTED + 1);

// A result without a name comes from the mail library, not from the system: reading it as a
// system error code would show the text of an unrelated failure, so the last field says only
// that the code is not known.
constexpr const char* kUnknownResult = "unknown MAPI result";

template <typename F>
F Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

constexpr const char* kEnding = "the program is ending";

// The stop entry points of the loaded libraries. A library is taken off before it is freed, and
// StopWaits calls them under the same lock, so it never calls into a library being unloaded.
struct StopRegistry {
    std::mutex lock;
    std::vector<LPLUMIDEXMAPISTOPWAITS> loaded;
    std::atomic<bool> stopped{false};
};

StopRegistry& Stops() {
    static StopRegistry registry;
    return registry;
}

}  // namespace

void CSimpleMapiMail::StopWaits() {
    StopRegistry& stops = Stops();
    std::lock_guard<std::mutex> guard(stops.lock);
    stops.stopped = true;
    for (LPLUMIDEXMAPISTOPWAITS stop : stops.loaded) stop();
}

void CSimpleMapiMail::ResumeWaits() {
    StopRegistry& stops = Stops();
    std::lock_guard<std::mutex> guard(stops.lock);
    stops.stopped = false;
}

CSimpleMapiMail::CSimpleMapiMail() {
    m_arrAttachments.RemoveAll();
    m_arrRecipients.RemoveAll();
    Load();
}

CSimpleMapiMail::~CSimpleMapiMail() { Unload(); }

bool CSimpleMapiMail::Load() {
    m_hMapi = LoadLibraryA("MAPI32.DLL");
    if (!m_hMapi) return false;
    m_pfnLogon = Resolve<LPMAPILOGON>(m_hMapi, "MAPILogon");
    m_pfnLogoff = Resolve<LPMAPILOGOFF>(m_hMapi, "MAPILogoff");
    m_pfnSendMail = Resolve<LPMAPISENDMAIL>(m_hMapi, "MAPISendMail");
    m_pfnLastReason = Resolve<LPLUMIDEXMAPILASTREASON>(m_hMapi, "LumidexMapiLastReason");
    if (!m_pfnLogon || !m_pfnLogoff || !m_pfnSendMail) {
        Unload();
        return false;
    }
    if (auto stop = Resolve<LPLUMIDEXMAPISTOPWAITS>(m_hMapi, "LumidexMapiStopWaits")) {
        StopRegistry& stops = Stops();
        std::lock_guard<std::mutex> guard(stops.lock);
        stops.loaded.push_back(stop);
        m_pfnStopWaits = stop;
        // Loaded while the program was already ending.
        if (stops.stopped.load()) stop();
    }
    return true;
}

BOOL CSimpleMapiMail::Init(CString* errorText) {
    // The constructor's reference is the one the destructor gives back; a second load would
    // leave the library mapped after the object is gone.
    if (IsLoaded() || Load()) return TRUE;
    if (errorText) *errorText = kInitFailed;
    return FALSE;
}

BOOL CSimpleMapiMail::AddAttachment(CString path) {
    m_arrAttachments.Add(path);
    return TRUE;
}

BOOL CSimpleMapiMail::AddRecipient(CString name) {
    m_arrRecipients.Add(name);
    return TRUE;
}

BOOL CSimpleMapiMail::Unload() {
    if (m_pfnStopWaits) {
        StopRegistry& stops = Stops();
        std::lock_guard<std::mutex> guard(stops.lock);
        auto entry = std::find(stops.loaded.begin(), stops.loaded.end(), m_pfnStopWaits);
        if (entry != stops.loaded.end()) stops.loaded.erase(entry);
        m_pfnStopWaits = nullptr;
    }
    if (m_hMapi) FreeLibrary(m_hMapi);
    m_hMapi = nullptr;
    m_pfnLogon = nullptr;
    m_pfnSendMail = nullptr;
    m_pfnLogoff = nullptr;
    m_pfnLastReason = nullptr;
    m_arrAttachments.RemoveAll();
    m_arrRecipients.RemoveAll();
    return TRUE;
}

BOOL CSimpleMapiMail::Send(const char* subject, const char* noteText, CString* errorText, BOOL dialog) {
    m_strLastReason.Empty();
    m_bEnding = false;
    if (!IsLoaded()) {
        m_nLastResult = MAPI_E_AMBIGUOUS_RECIPIENT;
        // The caller shows this text in its error box; an untouched text would show nothing.
        if (errorText) *errorText = kInitFailed;
        return FALSE;
    }
    m_hSession = 0;
    if (Stops().stopped.load()) {
        m_nLastResult = MAPI_E_FAILURE;
        m_bEnding = true;
        m_strLastReason = kEnding;
        if (errorText) errorText->Format("!MapiError: %s", GetErrorText(m_nLastResult));
        return FALSE;
    }

    // The library reads the message and writes nothing into it.
    std::vector<MapiRecipDesc> recips(static_cast<size_t>(m_arrRecipients.GetSize()), MapiRecipDesc{});
    for (size_t i = 0; i < recips.size(); ++i) {
        recips[i].ulRecipClass = MAPI_TO;
        recips[i].lpszName = const_cast<LPSTR>(m_arrRecipients[static_cast<int>(i)].GetString());
    }
    std::vector<MapiFileDesc> files(static_cast<size_t>(m_arrAttachments.GetSize()), MapiFileDesc{});
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].nPosition = kNotPlacedInText;
        files[i].lpszPathName = const_cast<LPSTR>(m_arrAttachments[static_cast<int>(i)].GetString());
    }

    MapiMessage message{};
    message.lpszSubject = const_cast<LPSTR>(subject);
    message.lpszNoteText = const_cast<LPSTR>(noteText);
    message.nRecipCount = static_cast<ULONG>(recips.size());
    message.lpRecips = recips.empty() ? nullptr : recips.data();
    message.nFileCount = static_cast<ULONG>(files.size());
    message.lpFiles = files.empty() ? nullptr : files.data();

    m_nLastResult = m_pfnSendMail(m_hSession, 0, &message, dialog ? MAPI_DIALOG : 0, 0);
    if (m_nLastResult == SUCCESS_SUCCESS || m_nLastResult == MAPI_USER_ABORT) return TRUE;
    // The library gives a wait it stopped up as a general failure; it stops one only when told to.
    m_bEnding = m_pfnStopWaits && m_nLastResult == MAPI_E_FAILURE && Stops().stopped.load();
    if (m_pfnLastReason) {
        char reason[512] = {};
        m_pfnLastReason(reason, sizeof reason);
        reason[sizeof reason - 1] = '\0';
        m_strLastReason = reason;
    }
    if (errorText) {
        errorText->Format("!MapiError: %s", GetErrorText(m_nLastResult));
        // A mail command the library would not run is the user's to mend: the box names it and why.
        if (m_strLastReason.Find(kCommandNotRun) >= 0) *errorText += "\n" + m_strLastReason;
    }
    return FALSE;
}

const char* CSimpleMapiMail::GetErrorText(ULONG code) const {
    if (code < std::size(kResultTexts) && kResultTexts[code]) return kResultTexts[code];
    // Sized for the longest code; snprintf still cuts at the end should the text ever grow.
    thread_local char text[96];
    std::snprintf(text, sizeof(text), "MAPI %d (%08lXh) (%s)", static_cast<int>(code),
                  static_cast<unsigned long>(code), kUnknownResult);
    return text;
}
