// Controls of a dialog, bound to their window by id (DDX_Control). Programmatic changes raise no
// notification, as with the original controls, except that setting an edit's text raises
// EN_CHANGE.
#pragma once

#include "ui/wnd.h"

// A drop-down list. A list whose template says "sorted" keeps its items in ascending order
// without regard to case: AddString inserts in place; InsertString puts the item where asked.
class CComboBox : public CWnd {
public:
    // Index of the new item, CB_ERR when the window is gone.
    int AddString(LPCSTR text);
    // index -1 appends.
    int InsertString(int index, LPCSTR text);
    // Items left, CB_ERR for a bad index.
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    // -1 when nothing is selected.
    int GetCurSel() const;
    // -1 clears the selection and returns CB_ERR; a bad index clears it too and returns CB_ERR.
    int SetCurSel(int index);
    // CB_ERR for a bad index.
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
};

class CSliderCtrl : public CWnd {
public:
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE);
    void GetRange(int& minimum, int& maximum) const;
    int GetRangeMin() const;
    int GetRangeMax() const;
    void SetTicFreq(int frequency);
    // Kept within the range.
    void SetPos(int position);
    int GetPos() const;
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Kept within the range; returns the previous position.
    int SetPos(int position);
    int GetPos() const;
};

// Push buttons, check boxes and radio buttons.
class CButton : public CWnd {
public:
    int GetCheck() const;
    // A radio button is set alone: the others of its group keep their state.
    void SetCheck(int check);
};

// A one-line edit; a template may make it digits-only, which refuses other typing.
class CEdit : public CWnd {};

// A link: a click opens the prefix followed by the URL (or, without a URL, the window text) with
// the desktop's opener, started with an argument vector.
class CMFCLinkCtrl : public CButton {
public:
    void SetURL(LPCSTR url);
    CString GetURL() const;
    void SetURLPrefix(LPCSTR prefix);
    CString GetURLPrefix() const;
    void SetTooltip(LPCSTR tooltip);
    void SizeToContent(BOOL vertical = FALSE, BOOL horizontal = FALSE);
};

// A push button with a text colour and a drawing style (cosmetic).
class CMFCButton : public CButton {
public:
    enum FlatStyle { BUTTONSTYLE_3D, BUTTONSTYLE_FLAT, BUTTONSTYLE_SEMIFLAT, BUTTONSTYLE_NOBORDERS };

    void SetTextColor(COLORREF color);
    void SetFaceColor(COLORREF color, BOOL redraw = TRUE);

    FlatStyle m_nFlatStyle = BUTTONSTYLE_SEMIFLAT;
};
