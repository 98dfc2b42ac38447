/*
 * Lets the appender write into edit controls that have been registered under made-up window
 * handles. A registration stores the control in a map under a new handle, and the appender's HWND
 * parameter names which entry to write to. Each write looks the control up, drops the first line
 * when MaxLines is reached, adds the text with CRLF line ends and, if AutoScroll is set, scrolls.
 * Writing and unregistering take the same recursive mutex, so a control cannot be removed during a
 * write.
 */
#include "logging/editwindow_appender.h"

#include <strings.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "logging/crlf.h"
#include "logging/value_texts.h"

namespace {

// Recursive: a control may itself log while the appender writes to it.
std::recursive_mutex& RegistryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::map<HWND, ILogEditControl*>& Registry() {
    static std::map<HWND, ILogEditControl*> windows;
    return windows;
}

// Caller holds the registry mutex.
ILogEditControl* FindControl(HWND window) {
    if (!window) return nullptr;
    auto it = Registry().find(window);
    return it == Registry().end() ? nullptr : it->second;
}

}  // namespace

HWND RegisterLogEditWindow(ILogEditControl* control) {
    // Handles come from a counter that only goes up, so no handle is given out twice while the
    // process runs.
    static uintptr_t lastHandle = 0x10000;
    if (!control) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    // The counter is raised under the mutex, so two threads never get the same handle.
    HWND window = reinterpret_cast<HWND>(++lastHandle);
    Registry()[window] = control;
    return window;
}

void UnregisterLogEditWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    // Erasing a handle that is not registered does nothing.
    Registry().erase(window);
}

BOOL IsLogEditWindow(HWND window) {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    return FindControl(window) ? TRUE : FALSE;
}

CEditWindowAppender::CEditWindowAppender(const char* name, int threshold)
    : CAppenderSkeleton(name, threshold, APPENDER_KIND_EDITWINDOW) {}

CString CEditWindowAppender::GetAppenderParams() const {
    CString line;
    line.Format("MaxLines:%u, AutoScroll:%s", static_cast<UINT>(m_nMaxLines), BoolToText(m_bAutoScroll).GetString());
    return line;
}

BOOL CEditWindowAppender::SetParam(const char* name, const char* value) {
    if (CAppenderSkeleton::SetParam(name, value)) return TRUE;
    if (!name) return FALSE;
    if (strcasecmp(name, "HWND") == 0) {
        // Written as a signed number; widened with its sign as a handle is.
        m_hWnd = reinterpret_cast<HWND>(static_cast<intptr_t>(TextToLong(value)));
        return TRUE;
    }
    if (strcasecmp(name, "MaxLines") == 0) {
        // A negative MaxLines turns the trimming off.
        m_nMaxLines = TextToLong(value);
        return TRUE;
    }
    if (strcasecmp(name, "AutoScroll") == 0) {
        m_bAutoScroll = TextToBool(value);
        return TRUE;
    }
    return FALSE;
}

CString CEditWindowAppender::GetParam(const char* name) const {
    CString value = CAppenderSkeleton::GetParam(name);
    if (!value.IsEmpty() || !name) return value;
    if (strcasecmp(name, "MaxLines") == 0) return FormatUInt(static_cast<UINT>(m_nMaxLines));
    if (strcasecmp(name, "AutoScroll") == 0) return BoolToText(m_bAutoScroll);
    return CString();
}

// Open succeeds without writing a layout header, unlike the base Open.
BOOL CEditWindowAppender::Open(CString&) { return TRUE; }

void CEditWindowAppender::Write(const CString& text, const CLoggingEvent*) {
    // Held for the whole write, so the window cannot go away half-way through it.
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    ILogEditControl* control = FindControl(m_hWnd);
    if (!control) return;
    // The control is made read-only before the first write into it.
    if (!control->IsReadOnly()) control->SetReadOnly(TRUE);
    CString content = control->GetText();
    // Only one line is dropped per write, however many the new text adds. With a MaxLines of 3 and
    // 3 lines shown, the text up to the first "\n" goes. A MaxLines of 0 drops a line on every
    // write.
    if (m_nMaxLines >= 0 && control->GetLineCount() >= m_nMaxLines) {
        int firstLineEnd = content.Find('\n');
        if (firstLineEnd >= 0) content = content.Mid(firstLineEnd + 1);
    }
    content += ToCrLfLineEnds(text);
    control->SetText(content);
    // Scrolling by the full line count brings the last line into view.
    if (m_bAutoScroll) control->LineScroll(0, control->GetLineCount());
}
