// Label sets: the user-interface texts of one or more languages, addressed by label id and
// selected by LANGID. Texts come from the program's own "I18N" resources, one per LANGID, or from
// a language file beside the program that takes a resource's place.
#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "platform/carray.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

class CLogger;
class CTokenizer;

// One label; an empty slot has id 0xFFFFFFFF and no text.
struct TLangMessage {
    UINT id;
    char* text;
};
static_assert(sizeof(void*) != 8 || sizeof(TLangMessage) == 16);

class CI18NLabels {
public:
    // The labels of one language.
    class CI18NLabelsInstance {
    public:
        CI18NLabelsInstance();
        ~CI18NLabelsInstance();
        CI18NLabelsInstance(const CI18NLabelsInstance& other);
        CI18NLabelsInstance& operator=(const CI18NLabelsInstance& other);
        CI18NLabelsInstance(CI18NLabelsInstance&& other) noexcept;
        CI18NLabelsInstance& operator=(CI18NLabelsInstance&& other) noexcept;

        // Label count; 0 when the substitute's resource is missing, -1 when no texts are found.
        // A failed load keeps the labels loaded before.
        int LoadI18NLabels(WORD langID, WORD substituteLangID, BOOL showIds);
        const char* GetLabel(UINT id, BOOL strip) const;

        // Heap texts (delete[]), NUL-terminated.
        BOOL LoadTextsFromFile(const char* path, char*& texts);
        BOOL LoadTextsFromResource(WORD langID, char*& texts);
        // mode 0 adds every label, mode 1 replaces the text of labels already present.
        BOOL ParseTexts(const CTokenizer& lines, int mode, BOOL showIds);
        UINT AllocLabels(UINT slots);
        void FreeLabels();
        UINT FindLabelIndex(UINT id) const;
        BOOL HasLabel(WORD id) const { return FindLabelIndex(id) != 0xFFFFFFFF; }
        TLangMessage GetLabelAt(UINT index) const;

        // Copies one label text applying the escapes of the format, stopping at CR, LF or NUL.
        // `dest` holds at least strlen(src) + 1 bytes; the result is never longer than `src`.
        static void UnescapeLabelText(char* dest, const char* src);

        static void InitLoggers();

        CString m_pattern;
        WORD m_defaultLangID = 9;
        WORD m_langID = 0xFFFF;
        UINT m_count = 0;
        TLangMessage m_defaultLabel{0xFFFFFFFF, nullptr};
        TLangMessage* m_table = nullptr;
        UINT m_tableSize = 0;
        CString m_source = "[SourceNotDefined]";
        CString m_lastError;
        // The LANGID last asked for, which a fallback may have turned into another.
        WORD m_requestedLangID = 0xFFFF;

    private:
        struct Table {
            TLangMessage* slots;
            UINT size;
        };
        void RetireTable();
        void ReleaseAll();
        void StoreText(UINT slot, char* text);
        void KeepFormatLabelsSafe(WORD substituteLangID, BOOL showIds);
        static char* MakeLabelText(const CString& idText, const char* text, BOOL showIds);

        // Tables replaced by a reload: another thread may still hold one of their texts.
        std::vector<Table> m_retired;
    };

    CI18NLabels();
    ~CI18NLabels();
    CI18NLabels(const CI18NLabels&) = delete;
    CI18NLabels& operator=(const CI18NLabels&) = delete;

    // An index of -1 means the current instance.
    void SetDefaultLangID(WORD primaryLangID, int index = -1);
    void SetFileNamePattern(const char* pattern, int index = -1);
    int SelectLanguage(WORD langID, WORD substituteLangID = 0, BOOL showIds = FALSE);
    BOOL SetCurrentLangID(WORD primaryLangID);

    const char* GetLabel(UINT id, BOOL strip = FALSE) const;
    const char* GetLabelByLangID(WORD langID, UINT id, BOOL strip = FALSE) const;
    const char* GetLabelByIndex(int index, UINT id, BOOL strip = FALSE) const;
    const char* GetLangLabel(int index = -1) const;
    CI18NLabelsInstance& GetInstance(int index = -1);
    CString GetSource(int index = -1) const;
    CString GetLastError(int index = -1) const;
    UINT GetLabelCount(int index = -1) const;
    WORD GetLangID(int index = -1) const;
    int GetInstanceCount() const;
    int GetCurrentIndex() const;

    BOOL RemoveLanguage(WORD langID);
    BOOL CompareWith(const CI18NLabels& other, CString& report) const;
    static BOOL CompareLanguages(WORD langA, WORD langB, CString& report);
    static BOOL ExtractLanguageFile(const char* path, WORD langID, CString& error);

    // The loggers of the sets and of their instances, which exist once InitLoggers has run.
    static constexpr const char* kLoggerName = "net.havrel.common.i18nlabels";
    static constexpr const char* kInstanceLoggerName = "net.havrel.common.i18nlabels.i18nlabelsinstance";
    static void InitLoggers();

private:
    const CI18NLabelsInstance* Find(int index) const;
    static CI18NLabelsInstance& DefaultInstance();

    CArray<CI18NLabelsInstance, const CI18NLabelsInstance&> m_instances;
    WORD m_current = 0;
    CString m_pattern;
    WORD m_defaultLangID = 9;

    // Lookups (the pipe server's thread among them) share it; a language switch takes it alone.
    mutable std::shared_mutex m_lock;
    // Removed instances: a text handed out before the removal may still be in use.
    std::vector<std::unique_ptr<CI18NLabelsInstance>> m_removed;
};

extern CI18NLabels g_Labels;
