// The appender and layout classes the factory can make by class name.
#pragma once

#include "logging/appender_skeleton.h"
#include "logging/layout_skeleton.h"

// NULL for a class name outside the tables (compared ignoring case).
CAppenderSkeleton* MakeAppenderOfClass(const char* className, const char* appenderName, int threshold);
CLayoutSkeleton* MakeLayoutOfClass(const char* className);
