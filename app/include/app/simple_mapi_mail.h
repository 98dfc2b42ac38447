// One mail with file attachments through Simple MAPI. The mail library ("MAPI32.DLL") is loaded at
// run time, so the program starts and scans without a mail client; only mailing then fails.
#pragma once

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/mapi.h"
#include "platform/wintypes.h"

class CSimpleMapiMail {
public:
    // Loads the library; a missing library is reported by Init, not here.
    CSimpleMapiMail();
    // Frees the library once, however many times Init ran.
    ~CSimpleMapiMail();
    CSimpleMapiMail(const CSimpleMapiMail&) = delete;
    CSimpleMapiMail& operator=(const CSimpleMapiMail&) = delete;

    // TRUE when the library and its three entry points are there. An object already loaded keeps
    // the reference it holds. errorText (may be NULL) receives the failure text.
    BOOL Init(CString* errorText);
    BOOL AddAttachment(CString path);
    BOOL AddRecipient(CString name);
    // Hands the message to the library; TRUE on success and when the user closed the compose
    // window without sending. On failure errorText (may be NULL) receives "!MapiError: <text>".
    BOOL Send(const char* subject, const char* noteText, CString* errorText, BOOL dialog);
    BOOL Unload();
    ULONG GetLastResult() const { return m_nLastResult; }
    // Why the last Send failed, in the mail library's words (the mail command's exit and what it
    // means); empty after a success or when the library does not say.
    const CString& GetLastReason() const { return m_strLastReason; }
    // Whether the last Send returned FALSE only because the program is ending (StopWaits): the
    // composer, when it opened, stays with the user, and nothing failed.
    bool EndedByStop() const { return m_bEnding; }
    // The text of a result code. Codes without a name are formatted into a buffer that the next
    // such call on the same thread overwrites.
    const char* GetErrorText(ULONG code) const;
    const char* GetLastErrorText() const { return GetErrorText(m_nLastResult); }

    // The program is ending: every Send waiting for the mail program returns (failed; the mail
    // program stays open for the user), and every later Send fails without starting one. Safe
    // from any thread.
    static void StopWaits();
    // A new run of the program's window starts: mails wait for their composers again. The stop
    // belonged to the run that ended (the program has one run; a test may have several).
    static void ResumeWaits();

private:
    bool Load();
    bool IsLoaded() const { return m_hMapi != nullptr; }

    LPMAPILOGON m_pfnLogon = nullptr;
    LPMAPISENDMAIL m_pfnSendMail = nullptr;
    LPMAPILOGOFF m_pfnLogoff = nullptr;
    LHANDLE m_hSession = 0;
    HMODULE m_hMapi = nullptr;
    CStringArray m_arrAttachments;
    CStringArray m_arrRecipients;
    ULONG m_nLastResult = SUCCESS_SUCCESS;
    // Optional: only the project's own mail library has them.
    LPLUMIDEXMAPILASTREASON m_pfnLastReason = nullptr;
    LPLUMIDEXMAPISTOPWAITS m_pfnStopWaits = nullptr;
    CString m_strLastReason;
    bool m_bEnding = false;
};
