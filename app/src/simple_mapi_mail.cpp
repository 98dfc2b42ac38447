#include "app/simple_mapi_mail.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/dynlib.h"

namespace {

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

}  // namespace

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
    if (m_pfnLogon && m_pfnLogoff && m_pfnSendMail) return true;
    Unload();
    return false;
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
    if (!IsLoaded()) {
        m_nLastResult = MAPI_E_AMBIGUOUS_RECIPIENT;
        // The caller shows this text in its error box; an untouched text would show nothing.
        if (errorText) *errorText = kInitFailed;
        return FALSE;
    }
    m_hSession = 0;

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
    if (m_pfnLastReason) {
        char reason[512] = {};
        m_pfnLastReason(reason, sizeof reason);
        reason[sizeof reason - 1] = '\0';
        m_strLastReason = reason;
    }
    if (errorText) errorText->Format("!MapiError: %s", GetErrorText(m_nLastResult));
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
