/*
 * Loads language tables of numbered text labels and answers label lookups for the program's
 * windows. CI18NLabelsInstance holds one language: LoadI18NLabels reads "id,text" lines from a
 * language file, a resource, or a resource of the default language, optionally over a substitute
 * language's resource. It unescapes each text into an owned slot and guards labels used as printf
 * formats against file texts that take other arguments. CI18NLabels keeps a list of instances and
 * a current index under a shared mutex: lookups take a shared lock, while selecting, configuring
 * and removing take an exclusive one. Texts handed out stay allocated after a reload or a removal,
 * because old tables are retired and removed instances are kept rather than freed.
 */
#include "foundation/i18nlabels.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/fileex.h"
#include "foundation/fileutil.h"
#include "foundation/respe.h"
#include "foundation/tokenizer.h"
#include "foundation/errortext.h"
#include "logging/log_factory.h"
#include "logging/logger.h"
#include "platform/opened_folder.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/locale.h"
#include "platform/winerror.h"

// The program-wide label set.
CI18NLabels g_Labels;

namespace {

using Instance = CI18NLabels::CI18NLabelsInstance;

// Marks a slot not yet filled and serves as FindLabelIndex's "not found".
constexpr UINT kEmptyId = 0xFFFFFFFF;
// Sizes the per-thread buffer. "[UnknownLabelId:4294967295]" is 27 characters, so every unknown id
// fits, and a stripped label is cut to 39 bytes.
constexpr size_t kBufferSize = 40;
// A comma at index 10 at most allows up to 10 digits before it, enough for any UINT.
constexpr int kMaxIdTextLength = 10;
// The number of bytes of the id text put in front of a label when ids are shown.
constexpr int kShownIdLength = 7;
constexpr const char* kResourceType = "I18N";

// Labels the program passes to a printf-style format: a text from a language file may only
// replace them when it takes the same arguments.
constexpr UINT kFormatLabelIds[] = {1201, 1202, 1203, 2023};

// Set once by the InitLoggers functions and read with acquire, so lookups on other threads see
// either null or a fully created logger. Every use checks for null.
std::atomic<CLogger*> s_setLogger{nullptr};
std::atomic<CLogger*> s_instanceLogger{nullptr};

// The texts of ids not found and of stripped labels. One per thread, so that the pipe server's
// lookups never write into the text the dialog is reading.
thread_local char t_buffer[kBufferSize];

CLogger* SetLog() { return s_setLogger.load(std::memory_order_acquire); }
CLogger* InstanceLog() { return s_instanceLogger.load(std::memory_order_acquire); }

// Length of the UTF-8 character that starts with `lead` (1 for a byte that starts none).
size_t CharLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

// Appends characters of `src` (skipping those in `skip`) while they fit in `limit` bytes; a
// character is never cut.
size_t CopyWholeChars(char* dest, size_t limit, const char* src, size_t srcLength, const char* skip) {
    size_t out = 0;
    for (size_t i = 0; i < srcLength && src[i] != '\0';) {
        size_t n = CharLength(static_cast<unsigned char>(src[i]));
        if (n > srcLength - i) n = srcLength - i;
        if (n == 1 && skip && std::strchr(skip, src[i])) {
            ++i;
            continue;
        }
        if (out + n > limit) break;
        std::memcpy(dest + out, src + i, n);
        out += n;
        i += n;
    }
    dest[out] = '\0';
    return out;
}

// The text lives in this thread's buffer and is overwritten by the next unknown or stripped lookup
// on the same thread.
const char* UnknownLabel(UINT id) {
    std::snprintf(t_buffer, kBufferSize, "[UnknownLabelId:%u]", id);
    return t_buffer;
}

char* DuplicateText(const char* text) {
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// "%u" is the one place the LANGID goes; the rest of the pattern (the program's folder among it)
// is taken as it is, never read as a format.
CString FileNameOf(const CString& pattern, WORD langID) {
    std::string path = pattern.str();
    size_t at = path.rfind("%u");
    if (at != std::string::npos) path.replace(at, 2, std::to_string(langID));
    return CString(path);
}

// The arguments a printf-style text takes, one letter group per conversion; "!" for a
// conversion we do not accept from outside ("%n", positional arguments, a cut-off conversion).
std::string ConversionsOf(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        std::string conv;
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        while (*p && (std::strchr("0123456789", *p) || *p == '*' || *p == '.' || *p == '$')) {
            if (*p == '*') conv += '*';
            if (*p == '$') conv += '!';
            ++p;
        }
        while (*p && std::strchr("hlLqjzt", *p)) conv += *p++;
        if (*p == '\0' || *p == 'n') {
            out += "!|";
            // A '%' at the very end adds "!" and ends the scan there, so the loop's ++p never
            // steps past the terminator.
            if (*p == '\0') break;
            continue;
        }
        conv += *p;
        out += conv + "|";
    }
    return out;
}

// The id of a line of the label format, or false when the line is not a label.
bool SplitLabelLine(const CString& line, UINT& id, CString& idText, int& comma) {
    if (line.GetLength() < 2 || line[0] == '#') return false;
    comma = line.Find(',');
    if (comma < 0 || comma > kMaxIdTextLength) return false;
    idText = line.Left(comma);
    id = static_cast<UINT>(WinAtol(idText));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CI18NLabelsInstance

Instance::CI18NLabelsInstance() {
    // The label GetLabelAt returns for an index past the table. Its text belongs to this instance
    // and is freed only by the destructor.
    m_defaultLabel.text = new char[30];
    std::snprintf(m_defaultLabel.text, 30, "%s", "[OutOfBoundIndex]");
}

// Frees the current table, every retired table, and the default label's text.
Instance::~CI18NLabelsInstance() {
    ReleaseAll();
    delete[] m_defaultLabel.text;
}

// Delegating first gives the members their empty state, so the assignment's ReleaseAll has nothing
// foreign to free.
Instance::CI18NLabelsInstance(const CI18NLabelsInstance& other) : CI18NLabelsInstance() { *this = other; }

// A deep copy: every text is duplicated, so the two instances never free the same buffer. The
// source's retired tables are not copied. m_count is set after AllocLabels, which resets it to 0.
Instance& Instance::operator=(const CI18NLabelsInstance& other) {
    if (this == &other) return *this;
    ReleaseAll();
    m_pattern = other.m_pattern;
    m_defaultLangID = other.m_defaultLangID;
    m_langID = other.m_langID;
    m_requestedLangID = other.m_requestedLangID;
    m_source = other.m_source;
    m_lastError = other.m_lastError;
    if (other.m_table) {
        AllocLabels(other.m_tableSize);
        for (UINT i = 0; i < other.m_tableSize; ++i) {
            m_table[i].id = other.m_table[i].id;
            m_table[i].text = other.m_table[i].text ? DuplicateText(other.m_table[i].text) : nullptr;
        }
    }
    m_count = other.m_count;
    return *this;
}

Instance::CI18NLabelsInstance(CI18NLabelsInstance&& other) noexcept : CI18NLabelsInstance() {
    *this = std::move(other);
}

// The table pointers and the retired list move over, and `other` is left with no table, a count of
// 0 and nothing retired, so its destructor frees nothing that now belongs here.
Instance& Instance::operator=(CI18NLabelsInstance&& other) noexcept {
    if (this == &other) return *this;
    ReleaseAll();
    m_pattern = std::move(other.m_pattern);
    m_defaultLangID = other.m_defaultLangID;
    m_langID = other.m_langID;
    m_requestedLangID = other.m_requestedLangID;
    m_count = other.m_count;
    m_table = other.m_table;
    m_tableSize = other.m_tableSize;
    m_source = std::move(other.m_source);
    m_lastError = std::move(other.m_lastError);
    m_retired = std::move(other.m_retired);
    other.m_table = nullptr;
    other.m_tableSize = 0;
    other.m_count = 0;
    other.m_retired.clear();
    return *this;
}

void Instance::InitLoggers() {
    // The logger is looked up only while none is stored.
    if (!InstanceLog())
        s_instanceLogger.store(CLogFactory::GetLogger(CI18NLabels::kInstanceLoggerName),
                               std::memory_order_release);
}

// The table is kept in m_retired instead of being freed, so text pointers that GetLabel handed out
// before a reload stay valid until ReleaseAll.
void Instance::RetireTable() {
    if (m_table) m_retired.push_back({m_table, m_tableSize});
    m_table = nullptr;
    m_tableSize = 0;
    m_count = 0;
}

// The only place retired tables are freed, which happens on assignment and destruction.
void Instance::ReleaseAll() {
    FreeLabels();
    for (Table& t : m_retired) {
        for (UINT i = 0; i < t.size; ++i) delete[] t.slots[i].text;
        delete[] t.slots;
    }
    m_retired.clear();
}

void Instance::FreeLabels() {
    if (m_table) {
        for (UINT i = 0; i < m_tableSize; ++i) delete[] m_table[i].text;
        delete[] m_table;
    }
    m_table = nullptr;
    m_tableSize = 0;
    m_count = 0;
}

// A request for 0 slots still allocates one, so m_table is not null. m_tableSize keeps the
// requested count, so that slot is never read. Every slot starts empty with no text.
UINT Instance::AllocLabels(UINT slots) {
    FreeLabels();
    m_table = new TLangMessage[slots ? slots : 1];
    m_tableSize = slots;
    for (UINT i = 0; i < slots; ++i) m_table[i] = {kEmptyId, nullptr};
    return slots;
}

// A linear search returning the first filled slot with this id. An id stored twice answers with
// its earlier slot.
UINT Instance::FindLabelIndex(UINT id) const {
    // Only filled slots: slots fill in order, and an empty one has no text to give.
    for (UINT i = 0; i < m_count && i < m_tableSize; ++i)
        if (m_table[i].id == id && m_table[i].text) return i;
    return kEmptyId;
}

// A copy of the slot is returned, so its text pointer still belongs to this instance.
TLangMessage Instance::GetLabelAt(UINT index) const {
    if (index >= m_tableSize) return m_defaultLabel;
    return m_table[index];
}

// With `strip`, '&' and ':' are removed. For example, "&Open:" gives "Open". The stripped text
// sits in the per-thread buffer, cut to 39 bytes on a character boundary, while an unstripped text
// points into the table.
const char* Instance::GetLabel(UINT id, BOOL strip) const {
    UINT index = FindLabelIndex(id);
    if (index == kEmptyId) return UnknownLabel(id);
    const char* text = m_table[index].text;
    if (!strip) return text;
    CopyWholeChars(t_buffer, kBufferSize - 1, text, std::strlen(text), "&:");
    return t_buffer;
}

// Stops at CR or LF, so a CR LF line ending never reaches the label. \n, \r and \t become control
// characters, and any other escaped character stands for itself, for example "\," gives ",". The
// output is never longer than the input.
void Instance::UnescapeLabelText(char* dest, const char* src) {
    char* out = dest;
    for (const char* p = src; *p && *p != '\r' && *p != '\n'; ++p) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        char next = p[1];
        if (next == '\0' || next == '\r' || next == '\n') {
            *out++ = '\\';  // a backslash at the end of the line stays
            continue;
        }
        ++p;
        switch (next) {
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            default: *out++ = next; break;
        }
    }
    *out = '\0';
}

// Unescaping never lengthens the text, so length+1 bytes hold it. When ids are shown, up to 7 more
// id bytes go in front of it, which the 12 extra bytes cover.
char* Instance::MakeLabelText(const CString& idText, const char* text, BOOL showIds) {
    size_t length = std::strlen(text);
    char* stored = new char[length + (showIds ? 12 : 1)];
    size_t shown = 0;
    if (showIds)
        shown = CopyWholeChars(stored, kShownIdLength, idText, static_cast<size_t>(idText.GetLength()), nullptr);
    UnescapeLabelText(stored + shown, text);
    return stored;
}

// Takes ownership of `text` and frees whatever the slot held before.
void Instance::StoreText(UINT slot, char* text) {
    delete[] m_table[slot].text;
    m_table[slot].text = text;
}

// Mode 0 fills slots in line order. Any other mode only replaces the texts of ids already in the
// table; unknown ids are logged as warnings and dropped. Bad lines set m_lastError and make the
// result FALSE, but parsing goes on with the next line.
BOOL Instance::ParseTexts(const CTokenizer& lines, int mode, BOOL showIds) {
    BOOL result = TRUE;
    CLogger* log = InstanceLog();
    for (int i = 0; i < lines.GetCount(); ++i) {
        // A 1-based line number, as shown in the error message.
        UINT n = static_cast<UINT>(i) + 1;
        CString line = lines.GetAt(i);
        if (line.GetLength() < 2 || line[0] == '#') continue;
        UINT id = 0;
        CString idText;
        int comma = 0;
        if (!SplitLabelLine(line, id, idText, comma)) {
            m_lastError.Format("Bad file format or not recognized at line %u: '%s'", n, line.GetString());
            if (log && log->IsErrorEnabled()) log->Error(m_lastError);
            result = FALSE;
            continue;
        }
        char* text = MakeLabelText(idText, line.GetString() + comma + 1, showIds);
        if (mode == 0) {
            if (m_count >= m_tableSize) {  // more labels than lines cannot happen; stay inside
                delete[] text;
                continue;
            }
            m_table[m_count].id = id;
            StoreText(m_count, text);
            ++m_count;
            if (log && log->IsTraceEnabled()) log->TraceF("Adding label-Id:%u, text:'%s'", id, text);
            continue;
        }
        UINT index = FindLabelIndex(id);
        if (index == kEmptyId) {
            if (log && log->IsWarnEnabled()) log->WarnF("ID %u text not found", id);
            delete[] text;
            continue;
        }
        StoreText(index, text);
        if (log && log->IsTraceEnabled()) log->TraceF("Overloading label-Id:%u, text:'%s'", id, text);
    }
    return result;
}

namespace {

// Far more than the labels of any language take.
constexpr size_t kMaxLabelFileBytes = 4u << 20;

}  // namespace

// On success, `texts` receives a NUL-terminated copy that the caller frees with delete[], and
// m_source names the file.
BOOL Instance::LoadTextsFromFile(const char* path, char*& texts) {
    CLogger* log = InstanceLog();
    if (log && log->IsInfoEnabled()) log->InfoF("Loading texts from file '%s'...", path);
    // A label file beside the program steers what every window says: it is read only when it is
    // the user's or root's, with one name, in a folder no other user can change, without blocking
    // and up to a bound.
    std::string content, why;
    if (!ReadSteeringFile(path, kMaxLabelFileBytes, SteeringOwner::UserOrRoot, content, &why)) {
        m_lastError.Format("Unable to open lang file '%s' (%s)", path, why.c_str());
        if (log && log->IsErrorEnabled()) log->Error(m_lastError);
        return FALSE;
    }
    char* buffer = new char[content.size() + 1];
    std::memcpy(buffer, content.data(), content.size());
    buffer[content.size()] = '\0';
    texts = buffer;
    m_source = path;
    if (log && log->IsInfoEnabled()) log->InfoF("Texts loaded from file '%s'.", path);
    return TRUE;
}

// The resource bytes are copied and terminated, since the resource itself has no terminator. On
// success, m_source becomes "InternalFile: <langID>". A failure only logs at info level and leaves
// m_lastError alone.
BOOL Instance::LoadTextsFromResource(WORD langID, char*& texts) {
    CLogger* log = InstanceLog();
    if (log && log->IsInfoEnabled()) log->InfoF("Loading texts from resource '%u'...", langID);
    CResPEResource res(langID, kResourceType, nullptr);
    if (!res.Load() || !res.Lock()) {
        if (log && log->IsInfoEnabled())
            log->InfoF("Unable to load text labels from resource '%u' (%s)", langID, Win32ErrorText(::GetLastError()));
        return FALSE;
    }
    DWORD size = res.GetSize();
    texts = new char[static_cast<size_t>(size) + 1];
    std::memcpy(texts, res.GetData(), size);
    texts[size] = '\0';
    m_source.Format("InternalFile: %u", langID);
    if (log && log->IsInfoEnabled()) log->InfoF("Texts loaded from resource '%u'.", langID);
    return TRUE;
}

// A language file may be edited by anyone; a label the program uses as a format takes the
// built-in text whenever the file's text would take other arguments.
void Instance::KeepFormatLabelsSafe(WORD substituteLangID, BOOL showIds) {
    WORD candidates[] = {m_langID, substituteLangID, static_cast<WORD>(m_defaultLangID + 1024)};
    for (UINT id : kFormatLabelIds) {
        UINT index = FindLabelIndex(id);
        if (index == kEmptyId) continue;
        CString idText;
        idText.Format("%u", id);
        // The whole stored text counts, an id shown before it included.
        const char* current = m_table[index].text;
        std::string builtIn;
        bool found = false;
        for (WORD lang : candidates) {
            CString texts;
            if (found || lang == 0 || !CResPEResource::CopyResource(texts, lang, kResourceType, nullptr)) continue;
            CTokenizer lines(texts, '\n', FALSE, FALSE, 0);
            for (int i = 0; i < lines.GetCount() && !found; ++i) {
                CString line = lines.GetAt(i), lineIdText;
                UINT lineId = 0;
                int comma = 0;
                if (!SplitLabelLine(line, lineId, lineIdText, comma) || lineId != id) continue;
                std::string unescaped(static_cast<size_t>(line.GetLength()) + 1, '\0');
                UnescapeLabelText(unescaped.data(), line.GetString() + comma + 1);
                builtIn = unescaped.c_str();
                found = true;
            }
        }
        if (ConversionsOf(current) == ConversionsOf(builtIn.c_str())) continue;
        CLogger* log = InstanceLog();
        if (log && log->IsWarnEnabled())
            log->WarnF("Label-Id:%u of '%s' does not take the arguments of the built-in text, which is used instead",
                       id, m_source.GetString());
        if (!found) builtIn = UnknownLabel(id);
        // MakeLabelText unescapes again, so backslashes and line breaks are escaped back first.
        // The backslash goes first so the backslashes added for \n and \r are not doubled.
        CString escaped(builtIn);
        escaped.Replace("\\", "\\\\");
        escaped.Replace("\n", "\\n");
        escaped.Replace("\r", "\\r");
        StoreText(index, MakeLabelText(idText, escaped, showIds));
    }
}

// Returns the number of labels loaded, 0 when the substitute resource is missing, and -1 when no
// texts are found at all. Both failures return before RetireTable, so the previous labels stay in
// use. With a substitute, every line of the substitute gets a slot, and the main texts then
// replace the ones whose ids they share.
int Instance::LoadI18NLabels(WORD langID, WORD substituteLangID, BOOL showIds) {
    CLogger* log = InstanceLog();
    DWORD start = GetTickCount();
    m_requestedLangID = langID;
    // 0xFFFF asks for the user's language. The low 10 bits keep the primary language and 0x400
    // sets sublanguage 1, so for example 0x0809 becomes 0x0409.
    if (langID == 0xFFFF) langID = static_cast<WORD>((GetUserDefaultLangID() & 0x3FF) + 0x400);
    if (log && log->IsInfoEnabled())
        log->InfoF("Loading labels for LangID:%u (SubstituteLangID:%u)...", langID, substituteLangID);

    // Both buffers came from new[], and unique_ptr<char[]> frees them on every return below.
    std::unique_ptr<char[]> substitute, main;
    char* texts = nullptr;
    if (substituteLangID != 0) {
        if (!LoadTextsFromResource(substituteLangID, texts)) {
            m_lastError.Format("Unable to find substitution texts wih LangID %u in internal files.", substituteLangID);
            return 0;
        }
        substitute.reset(texts);
    }

    bool fromFile = false;
    if (!m_pattern.IsEmpty()) {
        CString path = FileNameOf(m_pattern, langID);
        if (log && log->IsDebugEnabled()) log->DebugF("Lang file is '%s'...", path.GetString());
        // Testing for the file first lets a missing file fall back to the resources without
        // logging an error.
        if (IsFileExisting(path) && LoadTextsFromFile(path, texts)) {
            main.reset(texts);
            fromFile = true;
        }
    }
    if (!fromFile) {
        if (LoadTextsFromResource(langID, texts)) {
            main.reset(texts);
        } else {
            // The default language with sublanguage 1. m_langID then records this language, not
            // the one asked for.
            langID = static_cast<WORD>(m_defaultLangID + 1024);
            if (LoadTextsFromResource(langID, texts)) main.reset(texts);
        }
    }
    if (!main) {
        m_lastError = "Unable to load texts for labels.";
        if (log && log->IsErrorEnabled()) log->Error(m_lastError);
        return -1;
    }

    if (log && log->IsInfoEnabled()) log->InfoF("Labels loaded from %s.", m_source.GetString());
    // The substitute's lines set the slots and their order. Without a substitute, the main texts
    // fill them directly.
    CTokenizer baseLines(substitute ? substitute.get() : main.get(), '\n', FALSE, FALSE, 0);
    if (log && log->IsDebugEnabled()) log->DebugF("%u lines in texts", static_cast<UINT>(baseLines.GetCount()));
    CTokenizer mainLines(static_cast<const char*>(nullptr), '\n', FALSE, FALSE, 0);
    if (substitute) {
        mainLines.Split(main.get(), '\n');
        if (log && log->IsDebugEnabled())
            log->DebugF("%u lines in overloaded texts", static_cast<UINT>(mainLines.GetCount()));
    }

    // m_langID is the language whose texts were loaded, which may be the fallback, while
    // m_requestedLangID keeps the one asked for.
    m_langID = langID;
    RetireTable();
    AllocLabels(static_cast<UINT>(baseLines.GetCount()));
    ParseTexts(baseLines, 0, showIds);
    if (substitute) ParseTexts(mainLines, 1, showIds);
    // Only texts read from a file are checked against the built-in formats.
    if (fromFile) KeepFormatLabelsSafe(substituteLangID, showIds);

    if (log && log->IsInfoEnabled()) log->InfoF("LoadI18NLabels spent %ums", GetTickCount() - start);
    return static_cast<int>(m_count);
}

// ---------------------------------------------------------------------------------------------
// CI18NLabels

CI18NLabels::CI18NLabels() = default;
CI18NLabels::~CI18NLabels() = default;

// The set's logger is created once and the instance logger is set up as well, so one call prepares
// both.
void CI18NLabels::InitLoggers() {
    if (!SetLog()) s_setLogger.store(CLogFactory::GetLogger(kLoggerName), std::memory_order_release);
    CI18NLabelsInstance::InitLoggers();
}

// An empty instance with no table, so its GetLabel answers with the unknown-label text.
CI18NLabels::CI18NLabelsInstance& CI18NLabels::DefaultInstance() {
    static CI18NLabelsInstance instance;
    return instance;
}

// -1 stands for the current instance. Any index outside the list gives nullptr.
const CI18NLabels::CI18NLabelsInstance* CI18NLabels::Find(int index) const {
    if (index == -1) index = m_current;
    if (index < 0 || index >= m_instances.GetSize()) return nullptr;
    return &m_instances[index];
}

// With index -1 the value becomes the set's default, given to instances created later, and is
// written into every existing instance. An index out of range is ignored.
void CI18NLabels::SetDefaultLangID(WORD primaryLangID, int index) {
    std::unique_lock lock(m_lock);
    if (index != -1) {
        if (index >= 0 && index < m_instances.GetSize()) m_instances[index].m_defaultLangID = primaryLangID;
        return;
    }
    m_defaultLangID = primaryLangID;
    for (auto& instance : m_instances) instance.m_defaultLangID = primaryLangID;
}

// Follows the same index rule as SetDefaultLangID.
void CI18NLabels::SetFileNamePattern(const char* pattern, int index) {
    std::unique_lock lock(m_lock);
    if (index != -1) {
        if (index >= 0 && index < m_instances.GetSize()) m_instances[index].m_pattern = pattern;
        return;
    }
    m_pattern = pattern;
    for (auto& instance : m_instances) instance.m_pattern = pattern;
}

// Matches either the loaded or the requested language and reloads it each time it is selected. A
// new instance starts from the set's pattern and default language and is loaded in place after
// being added.
int CI18NLabels::SelectLanguage(WORD langID, WORD substituteLangID, BOOL showIds) {
    std::unique_lock lock(m_lock);
    // An instance asked for this language before is reused even when a fallback gave it other
    // texts, so that selecting a language without texts does not add an instance each time.
    for (int i = 0; i < m_instances.GetSize(); ++i) {
        if (m_instances[i].m_langID != langID && m_instances[i].m_requestedLangID != langID) continue;
        m_current = static_cast<WORD>(i);
        return m_instances[i].LoadI18NLabels(langID, substituteLangID, showIds);
    }
    CLogger* log = SetLog();
    if (log && log->IsInfoEnabled()) log->InfoF("Creating a new I18NLabel instance for langId:%u...", langID);
    CI18NLabelsInstance instance;
    instance.m_pattern = m_pattern;
    instance.m_defaultLangID = m_defaultLangID;
    int index = m_instances.Add(instance);
    m_current = static_cast<WORD>(index);
    return m_instances[index].LoadI18NLabels(langID, substituteLangID, showIds);
}

// Selects the first instance whose default language matches. It does not check the loaded
// language.
BOOL CI18NLabels::SetCurrentLangID(WORD primaryLangID) {
    std::unique_lock lock(m_lock);
    for (int i = 0; i < m_instances.GetSize(); ++i) {
        if (m_instances[i].m_defaultLangID != primaryLangID) continue;
        m_current = static_cast<WORD>(i);
        return TRUE;
    }
    return FALSE;
}

// The pointer outlives the shared lock: reloads retire tables and removals keep the instance, so a
// table text stays allocated. A stripped or unknown text is in the per-thread buffer.
const char* CI18NLabels::GetLabel(UINT id, BOOL strip) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(-1);
    return instance ? instance->GetLabel(id, strip) : "[LangIndexOutOfBound]";
}

// Matches the given language or the same primary language with sublanguage 1. When neither is
// found, the first instance answers.
const char* CI18NLabels::GetLabelByLangID(WORD langID, UINT id, BOOL strip) const {
    std::shared_lock lock(m_lock);
    if (m_instances.IsEmpty()) return "[LangIndexOutOfBound]";
    WORD withSublanguage = static_cast<WORD>(langID + 1024);
    for (const auto& instance : m_instances)
        if (instance.m_langID == langID || instance.m_langID == withSublanguage) return instance.GetLabel(id, strip);
    return m_instances[0].GetLabel(id, strip);
}

// Unlike Find, a negative index never means the current instance here.
const char* CI18NLabels::GetLabelByIndex(int index, UINT id, BOOL strip) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = index >= 0 ? Find(index) : nullptr;
    return instance ? instance->GetLabel(id, strip) : "[LangIndexOutOfBound]";
}

const char* CI18NLabels::GetLangLabel(int index) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    // Answers with the text of label 0 of that instance.
    return instance ? instance->GetLabel(0, FALSE) : "[IndexOutOfBound]";
}

CI18NLabels::CI18NLabelsInstance& CI18NLabels::GetInstance(int index) {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    // Outside the list, the shared empty default instance is returned.
    return instance ? const_cast<CI18NLabelsInstance&>(*instance) : DefaultInstance();
}

CString CI18NLabels::GetSource(int index) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    return instance ? instance->m_source : CString();
}

CString CI18NLabels::GetLastError(int index) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    return instance ? instance->m_lastError : CString("[IndexOutOfBound]");
}

UINT CI18NLabels::GetLabelCount(int index) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    // 0xFFFFFFFF tells "no such instance" apart from an instance with 0 labels.
    return instance ? instance->m_count : 0xFFFFFFFF;
}

WORD CI18NLabels::GetLangID(int index) const {
    std::shared_lock lock(m_lock);
    const CI18NLabelsInstance* instance = Find(index);
    return instance ? instance->m_langID : 0;
}

int CI18NLabels::GetInstanceCount() const {
    std::shared_lock lock(m_lock);
    return m_instances.GetSize();
}

int CI18NLabels::GetCurrentIndex() const {
    std::shared_lock lock(m_lock);
    return m_current;
}

BOOL CI18NLabels::RemoveLanguage(WORD langID) {
    std::unique_lock lock(m_lock);
    for (int i = 0; i < m_instances.GetSize(); ++i) {
        if (m_instances[i].m_langID != langID) continue;
        // The instance moves to m_removed rather than being destroyed, so texts it handed out stay
        // valid. When the current one is removed, m_current keeps its number, which then names the
        // next instance, or none if it was the last.
        m_removed.push_back(std::make_unique<CI18NLabelsInstance>(std::move(m_instances[i])));
        m_instances.RemoveAt(i);
        // The current language stays current when another one goes.
        if (i < m_current) --m_current;
        return TRUE;
    }
    return FALSE;
}

namespace {

// Appends one line per label of `from` that `to` lacks, at most ten, then "..." once.
bool ReportMissing(const Instance& from, const Instance& to, CString& report) {
    bool identical = true;
    UINT shown = 0;
    for (UINT i = 0; i < from.m_count && i < from.m_tableSize; ++i) {
        if (to.HasLabel(static_cast<WORD>(from.m_table[i].id))) continue;
        identical = false;
        ++shown;
        if (shown <= 10)
            report.AppendFormat("LangID %u, %u id is missing\r\n", to.m_langID, from.m_table[i].id);
        else if (shown == 11)
            report += "...\r\n";
    }
    return identical;
}

}  // namespace

BOOL CI18NLabels::CompareWith(const CI18NLabels& other, CString& report) const {
    std::shared_lock lock(m_lock);
    std::shared_lock<std::shared_mutex> otherLock;
    // std::shared_mutex does not allow one thread to take a second shared lock on the same mutex,
    // so comparing a set with itself locks once.
    if (&other != this) otherLock = std::shared_lock<std::shared_mutex>(other.m_lock);
    const CI18NLabelsInstance* a = Find(-1);
    const CI18NLabelsInstance* b = other.Find(-1);
    if (!a) a = &DefaultInstance();
    if (!b) b = &DefaultInstance();
    bool identical = true;
    // Counts of 0 count as a difference even when both are 0, so two empty sets are never
    // identical.
    if (a->m_count == 0 || b->m_count == 0 || a->m_count != b->m_count) {
        identical = false;
        report.AppendFormat("Labels count differs: LangID %u: %u -- LangID %u: %u\r\n", a->m_langID, a->m_count,
                            b->m_langID, b->m_count);
    }
    report.AppendFormat("Labels LangID:%u count:%u\r\n", b->m_langID, b->m_count);
    if (!ReportMissing(*a, *b, report)) identical = false;
    report.AppendFormat("Labels LangID:%u count:%u\r\n", a->m_langID, a->m_count);
    if (!ReportMissing(*b, *a, report)) identical = false;
    return identical ? TRUE : FALSE;
}

// Uses two local sets, leaving g_Labels and its current language untouched. Each side is loaded
// without a substitute or ids and must yield at least one label, otherwise `report` is replaced by
// the load error.
BOOL CI18NLabels::CompareLanguages(WORD langA, WORD langB, CString& report) {
    CI18NLabels a, b;
    struct {
        CI18NLabels& set;
        WORD lang;
    } sides[] = {{a, langA}, {b, langB}};
    for (auto& side : sides) {
        if (side.set.SelectLanguage(side.lang, 0, FALSE) > 0) continue;
        report.Format("Unable to load labels for langID:%u [%s]", side.lang, side.set.GetLastError(-1).GetString());
        return FALSE;
    }
    return a.CompareWith(b, report);
}

// Writes the resource text to `path` unchanged, creating or emptying the file first.
BOOL CI18NLabels::ExtractLanguageFile(const char* path, WORD langID, CString& error) {
    CString texts;
    if (!CResPEResource::CopyResource(texts, langID, kResourceType, nullptr)) {
        error.Format("LandID '%u' is not existing in exe file", langID);
        return FALSE;
    }
    CFileEx file;
    CFileException openError;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite, &openError)) {
        // The open error is moved into the thread's last error so Win32ErrorText can describe it.
        SetLastError(static_cast<DWORD>(openError.m_lOsError));
        error.Format("Unable to create file '%s' (%s)", path, Win32ErrorText(::GetLastError()));
        return FALSE;
    }
    try {
        file.Write(texts.GetString(), static_cast<UINT>(texts.GetLength()));
        file.Close();
    } catch (CFileException* e) {
        // A file cut short is no copy of the resource: say so rather than report success.
        SetLastError(static_cast<DWORD>(e->m_lOsError));
        e->Delete();
        file.Abort();
        error.Format("Unable to create file '%s' (%s)", path, Win32ErrorText(::GetLastError()));
        return FALSE;
    }
    return TRUE;
}
