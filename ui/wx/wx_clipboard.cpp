// The platform's clipboard calls reach the toolkit's clipboard here. The toolkit allows the main
// thread only, so a call from another thread is carried over to it and waited for; a user
// interface that has shut down answers as a desktop without a clipboard.
#include "wx_clipboard.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "platform/clipboard.h"
#include "platform/winerror.h"
#include "ui/thread.h"

namespace ui::detail {
namespace {

class WxClipboardProvider : public IClipboardProvider {
public:
    BOOL Open() override {
        return OnMain(ERROR_ACCESS_DENIED, [] { return wxTheClipboard->Open(); });
    }
    BOOL Clear() override {
        return OnMain(ERROR_CLIPBOARD_NOT_OPEN, [] {
            wxTheClipboard->Clear();
            return true;
        });
    }
    BOOL SetText(const std::string& text) override {
        return OnMain(ERROR_CLIPBOARD_NOT_OPEN, [&text] {
            if (!wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size()))))
                return false;
            // Hands the text to the desktop's clipboard keeper, so it outlives the program.
            wxTheClipboard->Flush();
            return true;
        });
    }
    void Close() override {
        OnMain(ERROR_CLIPBOARD_NOT_OPEN, [] {
            if (wxTheClipboard->IsOpened()) wxTheClipboard->Close();
            return true;
        });
    }

private:
    template <class Fn>
    // `refusal` is the error of a call the toolkit turned down.
    static BOOL OnMain(DWORD refusal, Fn fn) {
        bool done = false;
        if (!ui::SendToMainThread([&] { done = fn(); })) {
            SetLastError(ERROR_REQUIRES_INTERACTIVE_WINDOWSTATION);
            return FALSE;
        }
        if (!done) SetLastError(refusal);
        return done ? TRUE : FALSE;
    }
};

WxClipboardProvider g_provider;

}  // namespace

void InstallWxClipboard() { RegisterClipboardProvider(&g_provider); }

void RemoveWxClipboard() { RegisterClipboardProvider(nullptr); }

}  // namespace ui::detail
