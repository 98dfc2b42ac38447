// The scan progress box: a title, a text and a bar that advances one step per status poll, then
// the result text and an OK button the user closes it with.
//
// The box runs modally on the main thread while the scan runs on a worker. Step and Finish may be
// called from any thread at any time: they run on the main thread and do nothing while the box's
// window does not exist (not shown yet, or already closed). The caller blocks until the main
// thread has handled the call, so the main thread must be handling events meanwhile (the box's
// own loop, or ui::PumpUntil while it waits for the worker). The box object must outlive every
// call: the owner deletes it only after the scan's last Step or Finish has returned.
#pragma once

#include <functional>

#include "app/resource_ids.h"
#include "platform/cstring.h"
#include "ui/dialog.h"

class CProgressScanDlg : public CDialogEx {
public:
    explicit CProgressScanDlg(CWnd* pParent = nullptr);
    ~CProgressScanDlg() override;

    void Step();
    void Finish(CString text);

    int m_nPos = 0;
    CProgressCtrl m_progress;
    CString m_strTitle;
    CString m_strText;
    CWnd* m_pParent = nullptr;
    // Main thread: gives the scan up. Set by the owner when the scan may be abandoned: closing
    // the box (its close box or Escape) before the scan has finished asks the user, and on Yes
    // runs this; the scan's end then shows the failure in the box.
    std::function<void()> m_onAbandon;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // While the scan runs, the close box, Alt+F4 and Escape offer to give the scan up; once it has
    // finished, OK or Escape end the box and the close box does nothing.
    void OnClose() override;
    void OnCancel() override;
    void OnCenterOnParent();

    DECLARE_MESSAGE_MAP()

private:
    void StepNow();
    void FinishNow(const CString& text);
    void AskToAbandon();
    // Set by Finish: the scan is over, nothing is left to give up.
    bool m_bFinished = false;
};
