// A configuration shaped like the one the program ships (same appender, layout, category and root),
// for tests that need a realistic one.
#pragma once

inline const char* BuiltInLoggingConfig() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<logger:configuration replace=\"false\">\r\n"
           "\r\n"
           "    <appender name=\"DEFAULT_APPENDER\" class=\"RollingFileAppender\">\r\n"
           "        <param name=File value=\"*[NoFileNameSet]*\" />\r\n"
           "        <layout class=\"PatternLayout\">\r\n"
           "            <param name=ConversionPattern value=\"%d [%-5p][%8t] %m %n\" />\r\n"
           "        </layout>\r\n"
           "    </appender>\r\n"
           "\r\n"
           "    <category name=\"net.havrel.Lumidex\" additivity=\"false\">\r\n"
           "        <priority value=\"info\" />\r\n"
           "        <appender-ref ref=\"DEFAULT_APPENDER\" />\r\n"
           "    </category>\r\n"
           "\r\n"
           "    <root>\r\n"
           "        <priority value=\"error\" />\r\n"
           "    </root>\r\n"
           "\r\n"
           "</logger:configuration>\r\n";
}
