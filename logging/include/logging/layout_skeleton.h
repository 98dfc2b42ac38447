// Base of every layout: turns an event into the text an appender writes, and may give the header
// and footer an appender writes when it opens and closes its destination.
#pragma once

#include "logging/logging_event.h"
#include "platform/cstring.h"

class CLayoutSkeleton {
public:
    virtual ~CLayoutSkeleton() = default;
    virtual const char* GetLayoutClassName() const { return "SkeletonLayout"; }
    virtual BOOL SetParam(const char* name, const char* value);
    virtual CString GetParam(const char* name) const;
    virtual BOOL GetHeader(CString& out, const char* appenderClassName, const char* appenderName);
    virtual BOOL GetFooter(CString& out, const char* appenderClassName, const char* appenderName);
    virtual BOOL Format(const CLoggingEvent& event, CString& out);
};
