/*
 * Parses a line-based text dialog template into a DialogTemplate. Each line is checked for length
 * and UTF-8, then split by LineParser into bare words, key=value options and quoted texts. The
 * first word picks a directive: DIALOG, CAPTION, STYLE, EXSTYLE, FONT or CONTROL. The first
 * failure stops parsing and leaves "line N: reason" in the caller's error string.
 * LoadDialogTemplate reads an RT_DIALOG resource and puts its id in front of any error.
 */
#include <cstring>
#include <string_view>

#include "platform/resources.h"
#include "ui/dialog_template.h"

// Returns the first control with this id, or nullptr if there is none. The parser rejects repeated
// ids other than IDC_STATIC, so other ids match at most once.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
    for (const ControlTemplate& c : controls) {
        if (c.id == controlId) return &c;
    }
    return nullptr;
}

namespace {

// The per-line limit in bytes, checked before tokenizing.
constexpr size_t kMaxLine = 4096;

struct Token {
    std::string key;    // text before '=' of a key=value option, else empty
    std::string value;  // the word, or the unquoted text
    // Set for texts read from quotes, so a quoted "group" never counts as the bare option group.
    bool quoted = false;
};

// Works on one line and writes failures into the caller's error string, tagged with the 1-based
// line number.
class LineParser {
public:
    LineParser(std::string_view line, int number, CString& error) : m_line(line), m_number(number), m_error(error) {}

    // Spaces, tabs and carriage returns separate tokens. A closing quote also ends a token, so
    // "a""b" yields two texts.
    bool Tokens(std::vector<Token>& out) {
        size_t at = 0;
        while (at < m_line.size()) {
            if (m_line[at] == ' ' || m_line[at] == '\t' || m_line[at] == '\r') {
                ++at;
                continue;
            }
            Token token;
            if (m_line[at] != '"') {
                const size_t start = at;
                while (at < m_line.size() && m_line[at] != ' ' && m_line[at] != '\t' && m_line[at] != '\r' &&
                       m_line[at] != '"') {
                    ++at;
                }
                std::string word(m_line.substr(start, at - start));
                // The word splits at its first '=': url=x gives key "url" and value "x".
                const size_t eq = word.find('=');
                if (eq != std::string::npos) {
                    token.key = word.substr(0, eq);
                    word = word.substr(eq + 1);
                    // A key followed straight by a quote, as in url="a b", takes the quoted text
                    // as its value, spaces included.
                    if (word.empty() && at < m_line.size() && m_line[at] == '"') {
                        if (!Quoted(at, token.value)) return false;
                        token.quoted = true;
                        out.push_back(token);
                        continue;
                    }
                }
                // A quote touching the end of a word, as in ab"c", is an error rather than a new
                // token.
                if (at < m_line.size() && m_line[at] == '"') return Fail("a quote inside a word");
                token.value = word;
            } else {
                if (!Quoted(at, token.value)) return false;
                token.quoted = true;
            }
            out.push_back(token);
        }
        return true;
    }

    // Returns false so callers can write return p.Fail(...) and stop in one step.
    bool Fail(const char* what) {
        m_error.Format("line %d: %s", m_number, what);
        return false;
    }

private:
    bool Quoted(size_t& at, std::string& text) {
        ++at;  // opening quote
        while (at < m_line.size()) {
            const char ch = m_line[at++];
            if (ch == '"') {
                // The length check runs once, when the text is complete.
                if (text.size() > kMaxTemplateText) return Fail("text too long");
                return true;
            }
            if (ch != '\\') {
                text += ch;
                continue;
            }
            if (at >= m_line.size()) break;
            const char esc = m_line[at++];
            if (esc == 'n') {
                text += '\n';
            } else if (esc == '"' || esc == '\\') {
                text += esc;
            } else {
                return Fail("unknown escape in a text");
            }
        }
        return Fail("unterminated text");
    }

    std::string_view m_line;
    int m_number;
    CString& m_error;
};

// Accepts plain decimal with an optional leading '-' and no '+' or spaces. "007" reads as 7, while
// "-" alone and "" fail. The 11-character cap bounds the digits before the range check.
bool ParseNumber(const std::string& word, long minimum, long maximum, int& out) {
    if (word.empty() || word.size() > 11) return false;
    size_t i = word[0] == '-' ? 1 : 0;
    if (i == word.size()) return false;
    long value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        value = value * 10 + (word[i] - '0');
    }
    if (word[0] == '-') value = -value;
    if (value < minimum || value > maximum) return false;
    out = static_cast<int>(value);
    return true;
}

// Reads names joined by '|', such as WS_POPUP|WS_CAPTION. Each name must be in the table for the
// same kind of style, so WS_EX_TOPMOST is accepted only by EXSTYLE. An empty name, as in
// "WS_POPUP|" or "", matches nothing and fails.
bool ParseFlags(const std::string& word, bool extended, DWORD& out) {
    static const struct {
        const char* name;
        DWORD value;
        bool extended;
    } kFlags[] = {
        {"WS_POPUP", WS_POPUP, false},         {"WS_CAPTION", WS_CAPTION, false},
        {"WS_SYSMENU", WS_SYSMENU, false},     {"WS_VISIBLE", WS_VISIBLE, false},
        {"WS_MINIMIZEBOX", WS_MINIMIZEBOX, false}, {"DS_MODALFRAME", DS_MODALFRAME, false},
        {"DS_CENTER", DS_CENTER, false},       {"DS_SETFONT", DS_SETFONT, false},
        {"DS_FIXEDSYS", DS_FIXEDSYS, false},   {"WS_EX_TOPMOST", WS_EX_TOPMOST, true},
    };
    // Starting from zero means a second STYLE line replaces the first instead of adding to it.
    out = 0;
    size_t start = 0;
    // When the last name ends at the word's end, start becomes size + 1 and the loop stops.
    while (start <= word.size()) {
        size_t bar = word.find('|', start);
        if (bar == std::string::npos) bar = word.size();
        const std::string name = word.substr(start, bar - start);
        bool known = false;
        for (const auto& f : kFlags) {
            if (name == f.name && f.extended == extended) {
                out |= f.value;
                known = true;
            }
        }
        if (!known) return false;
        start = bar + 1;
    }
    return true;
}

// Kind names are matched exactly and case-sensitively.
bool ParseKind(const std::string& word, ControlKind& kind) {
    static const struct {
        const char* name;
        ControlKind kind;
    } kKinds[] = {
        {"button", ControlKind::Button},     {"defbutton", ControlKind::DefButton},
        {"checkbox", ControlKind::CheckBox}, {"radio", ControlKind::Radio},
        {"groupbox", ControlKind::GroupBox}, {"static", ControlKind::Static},
        {"icon", ControlKind::Icon},         {"edit", ControlKind::Edit},
        {"combo", ControlKind::Combo},       {"slider", ControlKind::Slider},
        {"progress", ControlKind::Progress}, {"link", ControlKind::Link},
        {"mfcbutton", ControlKind::MfcButton},
    };
    for (const auto& k : kKinds) {
        if (word == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// Template texts reach the toolkit as UTF-8; control characters other than tab have no place.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto ch = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (ch < 0x80) {
            // Carriage return passes as well as tab, because lines split on '\n' may keep a
            // trailing '\r'.
            if (ch < 0x20 && ch != '\t' && ch != '\r') return false;
        } else if (ch >= 0xC2 && ch <= 0xDF) {
            extra = 1;
        } else if (ch >= 0xE0 && ch <= 0xEF) {
            extra = 2;
        } else if (ch >= 0xF0 && ch <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // A lead byte whose continuation bytes would run past the end fails before any byte is
        // read beyond it. A final lone 0xC3 is one example.
        if (extra > text.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

bool ControlOption(LineParser& p, const Token& t, ControlTemplate& c) {
    const bool bare = t.key.empty() && !t.quoted;
    const std::string& v = t.value;
    // The assignment yields true, so each bare flag both sets its field and reports success.
    if (bare && v == "group") return c.group = true;
    if (bare && v == "tabstop") return c.tabStop = true;
    if (bare && v == "disabled") return c.disabled = true;
    if (bare && v == "hidden") return c.hidden = true;
    if (bare && v == "border") return c.border = true;
    if (bare && v == "sorted" && c.kind == ControlKind::Combo) return c.sorted = true;
    if (bare && v == "digits" && c.kind == ControlKind::Edit) return c.digitsOnly = true;
    if (bare && v == "autoticks" && c.kind == ControlKind::Slider) return c.autoTicks = true;
    // The icon id must be 1-65535 and is allowed only on icon controls.
    if (t.key == "icon" && c.kind == ControlKind::Icon) {
        int id = 0;
        if (!ParseNumber(v, 1, 65535, id)) return p.Fail("bad icon id");
        c.iconId = static_cast<UINT>(id);
        return true;
    }
    // url and prefix must be quoted and are allowed only on link controls.
    if (t.key == "url" && t.quoted && c.kind == ControlKind::Link) {
        c.url = v;
        return true;
    }
    if (t.key == "prefix" && t.quoted && c.kind == ControlKind::Link) {
        c.prefix = v;
        return true;
    }
    // Anything else fails, including a second unkeyed quoted text after the control's first.
    return p.Fail("unknown option for this control");
}

// Expects CONTROL, then kind, id, x, y, width and height, then an optional text and options.
bool ParseControl(LineParser& p, const std::vector<Token>& tokens, DialogTemplate& out) {
    if (tokens.size() < 7) return p.Fail("CONTROL needs a kind, an id, a position and a size");
    // A width of zero means no DIALOG line has been read yet.
    if (out.width == 0) return p.Fail("CONTROL before DIALOG");
    if (out.controls.size() >= kMaxTemplateControls) return p.Fail("too many controls");
    ControlTemplate c;
    if (!ParseKind(tokens[1].value, c.kind)) return p.Fail("unknown control kind");
    if (!ParseNumber(tokens[2].value, -1, 65535, c.id)) return p.Fail("bad control id");
    if (!ParseNumber(tokens[3].value, 0, kMaxDialogUnits, c.x) ||
        !ParseNumber(tokens[4].value, 0, kMaxDialogUnits, c.y) ||
        !ParseNumber(tokens[5].value, 1, kMaxDialogUnits, c.width) ||
        !ParseNumber(tokens[6].value, 1, kMaxDialogUnits, c.height)) {
        return p.Fail("bad control position or size");
    }
    // With a dialog 200 wide, x 150 and width 60 reach 210 and fail.
    if (c.x + c.width > out.width || c.y + c.height > out.height) return p.Fail("control outside the dialog");
    if (c.id != IDC_STATIC && out.Find(c.id)) return p.Fail("duplicate control id");
    size_t next = 7;
    // Only the first token after the size can be the control's text, and only if it is quoted with
    // no key.
    if (next < tokens.size() && tokens[next].quoted && tokens[next].key.empty()) c.text = tokens[next++].value;
    for (; next < tokens.size(); ++next) {
        if (!ControlOption(p, tokens[next], c)) return false;
    }
    // The control is added only after all its options pass, so a failed line adds nothing.
    out.controls.push_back(c);
    return true;
}

bool ParseLine(LineParser& p, const std::vector<Token>& tokens, DialogTemplate& out) {
    const std::string& directive = tokens[0].value;
    // The first token must be a bare word; a quoted text or key=value cannot start a line.
    if (tokens[0].quoted || !tokens[0].key.empty()) return p.Fail("a line must start with a directive");
    if (directive == "DIALOG") {
        // A non-zero width marks that DIALOG has already been read, so a second DIALOG fails.
        if (tokens.size() != 3 || out.width != 0) return p.Fail("DIALOG needs a width and a height, once");
        if (!ParseNumber(tokens[1].value, 1, kMaxDialogUnits, out.width) ||
            !ParseNumber(tokens[2].value, 1, kMaxDialogUnits, out.height)) {
            return p.Fail("bad dialog size");
        }
        return true;
    }
    if (directive == "CAPTION") {
        if (tokens.size() != 2 || !tokens[1].quoted) return p.Fail("CAPTION needs one text");
        // A later CAPTION line overwrites an earlier one.
        out.caption = tokens[1].value;
        return true;
    }
    if (directive == "STYLE" || directive == "EXSTYLE") {
        const bool extended = directive == "EXSTYLE";
        if (tokens.size() != 2 || !ParseFlags(tokens[1].value, extended, extended ? out.exStyle : out.style)) {
            return p.Fail("bad style");
        }
        return true;
    }
    if (directive == "FONT") {
        // The point size must be 1-72 and the face must be quoted.
        if (tokens.size() != 3 || !tokens[2].quoted || !ParseNumber(tokens[1].value, 1, 72, out.fontPoints)) {
            return p.Fail("FONT needs a size and a face");
        }
        out.fontFace = tokens[2].value;
        return true;
    }
    if (directive == "CONTROL") return ParseControl(p, tokens, out);
    return p.Fail("unknown directive");
}

}  // namespace

bool ParseDialogTemplate(const char* text, size_t size, DialogTemplate& out, CString& error) {
    // Resetting first means nothing from an earlier template is carried into this one.
    out = DialogTemplate{};
    if (!text || size == 0) {
        error = "empty template";
        return false;
    }
    if (size > kMaxTemplateBytes) {
        error = "template too large";
        return false;
    }
    std::string_view all(text, size);
    int number = 0;
    size_t start = 0;
    // A final line without '\n' is still parsed. A trailing '\n' adds no empty line, because start
    // then equals the size.
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        ++number;
        LineParser p(line, number, error);
        if (line.size() > kMaxLine) return p.Fail("line too long");
        if (!IsValidUtf8(line)) return p.Fail("not UTF-8 text");
        std::vector<Token> tokens;
        if (!p.Tokens(tokens)) return false;
        // Blank lines and lines starting with a bare '#' word are skipped. They have already
        // passed the UTF-8 and token checks, so a stray quote in a comment line still fails.
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].value.starts_with('#'))) continue;
        if (!ParseLine(p, tokens, out)) return false;
    }
    // A template with no DIALOG line is rejected even if every other line parsed.
    if (out.width == 0) {
        error = "no DIALOG line";
        return false;
    }
    return true;
}

bool LoadDialogTemplate(UINT id, DialogTemplate& out, CString& error) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_DIALOG);
    if (!found) {
        error.Format("dialog template %u not found", id);
        return false;
    }
    const DWORD size = SizeofResource(nullptr, found);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    if (!data) {
        error.Format("dialog template %u cannot be read", id);
        return false;
    }
    CString why;
    if (!ParseDialogTemplate(data, size, out, why)) {
        error.Format("dialog template %u: %s", id, why.GetString());
        return false;
    }
    // The id is set after parsing because ParseDialogTemplate resets the whole template.
    out.id = id;
    return true;
}
