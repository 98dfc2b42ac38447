// A language file beside the program ("<id>,<text>" lines with \t \n \\ escapes) as anyone may
// have edited it: its lines are split as LoadI18NLabels splits them, read into a label table, read
// again over it, and every label is fetched as stored and with its mnemonics stripped.
#include <cstdint>
#include <string>

#include "foundation/i18nlabels.h"
#include "foundation/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));  // the file is read as one C string
    const BOOL showIds = !text.empty() && (text.back() & 1);

    CTokenizer lines(text.c_str(), '\n', FALSE, FALSE, 0);
    CI18NLabels::CI18NLabelsInstance labels;
    labels.AllocLabels(static_cast<UINT>(lines.GetCount()));
    labels.ParseTexts(lines, 0, showIds);
    labels.ParseTexts(lines, 1, showIds);
    for (UINT i = 0; i < labels.m_count; ++i) {
        UINT id = labels.GetLabelAt(i).id;
        labels.GetLabel(id, FALSE);
        labels.GetLabel(id, TRUE);
    }
    CI18NLabels::CI18NLabelsInstance copy(labels);
    copy.GetLabelAt(copy.m_count);

    // The unescaped text is never longer than the line it came from.
    for (int i = 0; i < lines.GetCount(); ++i) {
        CString line = lines.GetAt(i);
        std::string out(static_cast<size_t>(line.GetLength()) + 1, '\x7f');
        CI18NLabels::CI18NLabelsInstance::UnescapeLabelText(out.data(), line.GetString());
    }

    // Split at a separator text and with quotes kept whole: the same tokens joined give the text.
    CTokenizer pieces(text.c_str(), "\r\n", TRUE, FALSE, '"');
    std::string joined;
    for (int i = 0; i < pieces.GetCount(); ++i) joined += pieces.GetAt(i).GetString();
    if (joined != text) __builtin_trap();
    return 0;
}
