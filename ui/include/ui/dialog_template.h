// Dialog templates: the program's dialog resources (type 5), text files compiled into the
// resource table. Positions and sizes are dialog units. One directive per line:
//
//   DIALOG width height            size of the client area
//   CAPTION "text"
//   STYLE flag|flag...             window styles (WS_*, DS_*)
//   EXSTYLE flag|flag...           WS_EX_TOPMOST
//   FONT points "face"
//   CONTROL kind id x y width height ["text"] [option...]
//
// Kinds: button, defbutton, checkbox, radio, groupbox, static, icon, edit, combo, slider,
// progress, link, mfcbutton. Id: a number 0-65535, or -1 for controls nobody addresses.
// Options: group, tabstop, disabled, hidden, sorted (combo), digits (edit), autoticks (slider),
// border, icon=N (icon), url="..." and prefix="..." (link). Texts are UTF-8 in double quotes with
// \" \\ and \n escapes. '#' starts a comment line.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "ui/winuser.h"

enum class ControlKind {
    Button,
    DefButton,
    CheckBox,
    Radio,
    GroupBox,
    Static,
    Icon,
    Edit,
    Combo,
    Slider,
    Progress,
    Link,
    MfcButton,
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = IDC_STATIC;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string text;
    bool group = false;
    bool tabStop = false;
    bool disabled = false;
    bool hidden = false;
    bool sorted = false;
    bool digitsOnly = false;
    bool autoTicks = false;
    bool border = false;
    UINT iconId = 0;
    std::string url;
    std::string prefix;
};

struct DialogTemplate {
    UINT id = 0;
    int width = 0;
    int height = 0;
    std::string caption;
    DWORD style = 0;
    DWORD exStyle = 0;
    int fontPoints = 8;
    std::string fontFace;
    std::vector<ControlTemplate> controls;  // in tab order

    const ControlTemplate* Find(int controlId) const;
};

// Limits that keep a damaged template from costing more than it could ever show.
constexpr size_t kMaxTemplateBytes = 256 * 1024;
constexpr size_t kMaxTemplateControls = 512;
constexpr size_t kMaxTemplateText = 1024;
constexpr int kMaxDialogUnits = 4096;

// Parses a template's text. FALSE with `error` naming the line and the fault for anything
// malformed: unknown directives or kinds, numbers out of range, a duplicate id, a control outside
// the dialog, a missing DIALOG line.
bool ParseDialogTemplate(const char* text, size_t size, DialogTemplate& out, CString& error);

// The template of the program's own resources with this id (resource type 5).
bool LoadDialogTemplate(UINT id, DialogTemplate& out, CString& error);
