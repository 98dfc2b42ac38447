// The parse of XML configuration texts into logger and appender records, which the factory then
// applies (CLogFactory::Configure). Several texts parsed into one configurator merge: a later text
// adds to or overrides what the earlier ones gave.
#pragma once

#include "logging/xml_reader.h"
#include "platform/carray.h"
#include "platform/cstring.h"

struct CNodeParam {
    CString name;
    CString value;
};
using CNodeParamArray = CArray<CNodeParam>;

struct CLayoutConfiguration {
    CString className;  // empty: no layout
    CNodeParamArray params;
};

struct CLoggerConfiguration {
    CString name;
    int threshold = 600;
    CStringArray appenderRefs;
    int additivity = 1;
};

struct CAppenderConfiguration {
    CString name;
    CString className;
    int threshold = 900;
    CLayoutConfiguration layout;
    CNodeParamArray params;
};

using CLoggerConfigurationArray = CArray<CLoggerConfiguration>;
using CAppenderConfigurationArray = CArray<CAppenderConfiguration>;

class CLogConfigurator {
public:
    BOOL Load(const char* text);
    BOOL ParseRoot();
    BOOL ParseCategories();
    BOOL ParseAppenders();

    static BOOL ParsePriority(const CXmlNode* node, int& threshold);
    static BOOL ParseAppenderRefs(const CXmlNode* node, CStringArray& refs);
    static BOOL ParseParams(const CXmlNode* node, CNodeParamArray& params);

    void Dump(CString& out) const;

    // Look-ups by name ignore case.
    const CAppenderConfiguration* GetAppenderConfiguration(const char* name) const;
    const CLoggerConfiguration* GetLoggerConfigurationAt(int index) const;
    const CLoggerConfiguration* GetLoggerConfiguration(const char* name) const;
    int GetLoggerConfigurationCount() const { return m_loggers.GetSize(); }
    int GetAppenderConfigurationCount() const { return m_appenders.GetSize(); }

    const CString& GetError() const { return m_strError; }

private:
    void MergeLogger(const CLoggerConfiguration& record);
    const CXmlNode* Root() const { return m_parser.GetRoot(); }

    CString m_strError;
    CXmlParser m_parser;  // holds the root node of the last parsed text
    CLoggerConfigurationArray m_loggers;
    CAppenderConfigurationArray m_appenders;
};
