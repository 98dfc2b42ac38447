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

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // The close box and Alt+F4 do nothing: OK (once the scan has finished) or Escape end the box.
    void OnClose() override;
    void OnCenterOnParent();

    DECLARE_MESSAGE_MAP()

private:
    void StepNow();
    void FinishNow(const CString& text);
};
