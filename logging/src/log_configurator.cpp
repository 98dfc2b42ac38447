/*
 * Reads an XML logging configuration into two lists, logger records and appender records. A later
 * Load merges into these lists unless its root element asks for them to be replaced. Load parses
 * the text, then ParseRoot, ParseCategories and ParseAppenders read their elements in turn, using
 * ParsePriority, ParseAppenderRefs and ParseParams as shared readers. Loggers and appenders are
 * matched by name without regard to case, both when merging and in the lookup getters. Dump writes
 * both lists as text, and m_strError holds the reason the last Load failed.
 */
#include "logging/log_configurator.h"

#include "logging/log_level.h"
#include "platform/crt.h"

namespace {

// A missing attribute is false; the comparison ignores case, so active="FALSE" also counts.
bool ValueIs(const CXmlNode* node, const char* attribute, const char* word) {
    const char* value = node->GetAttribute(attribute);
    return value && WinStricmp(value, word) == 0;
}

CString AttributeOrEmpty(const CXmlNode* node, const char* attribute) {
    const char* value = node->GetAttribute(attribute);
    return value ? CString(value) : CString();
}

bool ListsRef(const CStringArray& refs, const CString& ref) {
    for (const CString& r : refs)
        if (r.CompareNoCase(ref) == 0) return true;
    return false;
}

}  // namespace

BOOL CLogConfigurator::Load(const char* text) {
    m_strError.Empty();
    // On a parse failure the lists keep what earlier loads put there.
    if (!m_parser.Parse(text)) {
        m_strError.Format("Load XML file stream:%s", m_parser.GetError().GetString());
        return FALSE;
    }
    // active="false" accepts the text but applies nothing from it.
    if (ValueIs(Root(), "active", "false")) return TRUE;
    // replace="true" drops everything from earlier loads before this text's elements are read;
    // otherwise the two merge.
    if (ValueIs(Root(), "replace", "true")) {
        m_loggers.RemoveAll();
        m_appenders.RemoveAll();
    }
    // Evaluation stops at the first failure. ParseCategories and ParseAppenders always return
    // TRUE, so after a good parse only a missing or repeated root element makes Load fail.
    return ParseRoot() && ParseCategories() && ParseAppenders();
}

BOOL CLogConfigurator::ParseRoot() {
    if (!Root()) {
        m_strError = "unable to find root configuration in XML stream";
        return FALSE;
    }
    std::vector<const CXmlNode*> roots = Root()->GetChildren("root");
    if (roots.empty()) {
        m_strError = "unable to find root configuration in XML stream";
        return FALSE;
    }
    // Exactly one root element is allowed.
    if (roots.size() > 1) {
        m_strError = "more than one root configuration defined in XML stream";
        return FALSE;
    }
    CLoggerConfiguration record;
    record.name = "root";
    record.threshold = 600;
    record.additivity = 0;
    // The result is not checked, so a missing or unknown priority keeps threshold 600; additivity
    // 0 is fixed for the root.
    ParsePriority(roots[0], record.threshold);
    ParseAppenderRefs(roots[0], record.appenderRefs);
    MergeLogger(record);
    return TRUE;
}

BOOL CLogConfigurator::ParseCategories() {
    if (!Root()) return TRUE;
    for (const CXmlNode* category : Root()->GetChildren("category")) {
        CLoggerConfiguration record;
        record.name = AttributeOrEmpty(category, "name");
        // Additivity is off only for "false" in any case; an absent or any other value leaves it
        // on.
        record.additivity = ValueIs(category, "additivity", "false") ? 0 : 1;
        record.threshold = 600;
        ParsePriority(category, record.threshold);
        ParseAppenderRefs(category, record.appenderRefs);
        MergeLogger(record);
    }
    return TRUE;
}

// With an existing "App" holding refs {A}, a new "app" with refs {a, B} gives name "app", the new
// threshold and additivity, and refs {A, B}. Refs are only ever added, never removed by a later
// load.
void CLogConfigurator::MergeLogger(const CLoggerConfiguration& record) {
    CLoggerConfiguration* target = nullptr;
    for (CLoggerConfiguration& existing : m_loggers)
        if (existing.name.CompareNoCase(record.name) == 0) target = &existing;
    if (!target) {
        CLoggerConfiguration fresh;
        fresh.name = record.name;
        m_loggers.Add(fresh);
        // The pointer is taken after Add, so it points at the stored copy.
        target = &m_loggers[m_loggers.GetSize() - 1];
    }
    target->name = record.name;
    target->threshold = record.threshold;
    target->additivity = record.additivity;
    for (const CString& ref : record.appenderRefs)
        if (!ListsRef(target->appenderRefs, ref)) target->appenderRefs.Add(ref);
}

BOOL CLogConfigurator::ParseAppenders() {
    if (!Root()) return TRUE;
    for (const CXmlNode* node : Root()->GetChildren("appender")) {
        CAppenderConfiguration record;
        record.name = AttributeOrEmpty(node, "name");
        record.className = AttributeOrEmpty(node, "class");
        record.threshold = 900;
        // As for loggers, the default threshold of 900 stays when the priority is missing or
        // unknown.
        ParsePriority(node, record.threshold);
        if (const CXmlNode* layout = node->GetChild("layout")) {
            record.layout.className = AttributeOrEmpty(layout, "class");
            ParseParams(layout, record.layout.params);
        }
        // These are the appender element's own param children; params inside the layout went to
        // the layout list above.
        ParseParams(node, record.params);

        CAppenderConfiguration* target = nullptr;
        for (CAppenderConfiguration& existing : m_appenders)
            if (existing.name.CompareNoCase(record.name) == 0) target = &existing;
        if (!target) {
            // A name not yet listed is stored as read.
            m_appenders.Add(record);
            continue;
        }
        // Parameters of another class would only be refused by the new one, or worse, mean
        // something else to it.
        if (target->className.CompareNoCase(record.className) != 0) target->params.RemoveAll();
        if (target->layout.className.CompareNoCase(record.layout.className) != 0) target->layout.params.RemoveAll();
        target->name = record.name;
        target->className = record.className;
        target->threshold = record.threshold;
        target->layout.className = record.layout.className;
        // Parameters are appended after those kept, so a name given in two loads is listed twice,
        // the later value last.
        for (const CNodeParam& p : record.layout.params) target->layout.params.Add(p);
        for (const CNodeParam& p : record.params) target->params.Add(p);
    }
    return TRUE;
}

// Returns TRUE with no priority child. Returns FALSE, leaving threshold untouched, when the child
// lacks a value or ParseLevel gives LOGLEVEL_UNDEFINED.
BOOL CLogConfigurator::ParsePriority(const CXmlNode* node, int& threshold) {
    const CXmlNode* priority = node ? node->GetChild("priority") : nullptr;
    if (!priority) return TRUE;
    const char* value = priority->GetAttribute("value");
    if (!value) return FALSE;
    int level = ParseLevel(value);
    if (level == LOGLEVEL_UNDEFINED) return FALSE;
    threshold = level;
    return TRUE;
}

BOOL CLogConfigurator::ParseAppenderRefs(const CXmlNode* node, CStringArray& refs) {
    if (!node) return TRUE;
    for (const CXmlNode* ref : node->GetChildren("appender-ref"))
        if (const char* name = ref->GetAttribute("ref")) refs.Add(name);
    return TRUE;
}

BOOL CLogConfigurator::ParseParams(const CXmlNode* node, CNodeParamArray& params) {
    if (!node) return TRUE;
    for (const CXmlNode* param : node->GetChildren("param")) {
        const char* name = param->GetAttribute("name");
        const char* value = param->GetAttribute("value");
        // A param needs both attributes, or it is dropped.
        if (name && value) params.Add(CNodeParam{name, value});
    }
    return TRUE;
}

void CLogConfigurator::Dump(CString& out) const {
    out.Empty();
    // Writes counts, then each logger with its refs, then each appender with its own and its
    // layout's params, the parameter names padded to 20 characters.
    out.AppendFormat("Loggers(%u):\r\n", static_cast<unsigned>(m_loggers.GetSize()));
    out += "-----------\r\n";
    for (const CLoggerConfiguration& logger : m_loggers) {
        out.AppendFormat("Logger: %s, threshold:%s, additivity:%s\r\n", logger.name.GetString(),
                         GetLevelName(logger.threshold), logger.additivity ? "yes" : "no");
        for (const CString& ref : logger.appenderRefs) out.AppendFormat("      appender-ref: %s\r\n", ref.GetString());
    }
    out.AppendFormat("Appenders(%u):\r\n", static_cast<unsigned>(m_appenders.GetSize()));
    out += "-------------\r\n";
    for (const CAppenderConfiguration& appender : m_appenders) {
        out.AppendFormat("Appender name: %s, class:%s, threshold:%s, layout:%s\r\n", appender.name.GetString(),
                         appender.className.GetString(), GetLevelName(appender.threshold),
                         appender.layout.className.IsEmpty() ? "[NoLayout]" : appender.layout.className.GetString());
        for (const CNodeParam& p : appender.params)
            out.AppendFormat("   appender-param: %-20s value:%s\r\n", p.name.GetString(), p.value.GetString());
        for (const CNodeParam& p : appender.layout.params)
            out.AppendFormat("   layout-param  : %-20s value:%s\r\n", p.name.GetString(), p.value.GetString());
    }
}

// Returns a pointer into the list, or null for a null or unknown name.
const CAppenderConfiguration* CLogConfigurator::GetAppenderConfiguration(const char* name) const {
    if (!name) return nullptr;
    for (const CAppenderConfiguration& a : m_appenders)
        if (a.name.CompareNoCase(name) == 0) return &a;
    return nullptr;
}

const CLoggerConfiguration* CLogConfigurator::GetLoggerConfigurationAt(int index) const {
    if (index < 0 || index >= m_loggers.GetSize()) return nullptr;
    return &m_loggers[index];
}

const CLoggerConfiguration* CLogConfigurator::GetLoggerConfiguration(const char* name) const {
    if (!name) return nullptr;
    for (const CLoggerConfiguration& l : m_loggers)
        if (l.name.CompareNoCase(name) == 0) return &l;
    return nullptr;
}
