// Resource and control ids of the program's dialogs, menus and icons.
#pragma once

#include "ui/winuser.h"

// Dialog templates and icons.
constexpr UINT IDD_MAIN_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDD_ABOUTBOX = 143;
constexpr UINT IDD_PROGRESS_SCAN = 146;

// Main dialog controls.
constexpr int IDC_GROUP_DEVICES = 1030;
// Ids within the main dialog are all distinct and are not listed in value order, so a new control
// must take a value that no line here uses.
constexpr int IDC_STATIC_SCANNER = 1003;
constexpr int IDC_COMBO_SCANNER = 1037;
constexpr int IDC_BUTTON_REFRESH = 1040;
constexpr int IDC_STATIC_DRIVERS = 1074;
constexpr int IDC_CHECK_WIA = 1071;
constexpr int IDC_CHECK_TWAIN = 1072;
constexpr int IDC_CHECK_TEST = 1073;
constexpr int IDC_GROUP_COMPRESSION = 1018;
// The three compression radios are consecutive (1015 JPEG, 1016 PNG, 1017 RAW), and ReadChoices
// maps them to compression 0, 1 and 2 in that order.
constexpr int IDC_RADIO_JPEG = 1015;
constexpr int IDC_RADIO_PNG = 1016;
constexpr int IDC_RADIO_RAW = 1017;
constexpr int IDC_SLIDER_QUALITY = 1011;
constexpr int IDC_EDIT_QUALITY = 1019;
constexpr int IDC_GROUP_SETTINGS = 1031;
constexpr int IDC_STATIC_MODE = 1008;
constexpr int IDC_COMBO_MODE = 1038;
constexpr int IDC_STATIC_DPI = 1028;
constexpr int IDC_COMBO_DPI = 1039;
constexpr int IDC_STATIC_SOURCE = 1042;
constexpr int IDC_COMBO_SOURCE = 1045;
constexpr int IDC_GROUP_SCAN = 1032;
constexpr int IDC_RADIO_SAVE = 1024;
constexpr int IDC_RADIO_MAIL = 1025;
constexpr int IDC_EDIT_SCANDIR = 1023;
constexpr int IDC_BUTTON_BROWSE_SCANDIR = 1022;
constexpr int IDC_EDIT_EMAIL = 1027;
constexpr int IDC_CHECK_VIEWFOLDER = 1063;
constexpr int IDC_BUTTON_SCAN = 1007;
constexpr int IDC_GROUP_LANGUAGE = 1034;
constexpr int IDC_COMBO_LANGUAGE = 1026;
constexpr int IDC_GROUP_LOG = 1041;
constexpr int IDC_STATIC_LOGDIR = 1035;
constexpr int IDC_EDIT_LOGDIR = 1029;
constexpr int IDC_BUTTON_BROWSE_LOGDIR = 1033;
constexpr int IDC_BUTTON_OPEN_LOGDIR = 1054;
constexpr int IDC_CHECK_TRACE = 1043;
constexpr int IDC_STATIC_TRACE_NOTE = 1044;
constexpr int IDC_BUTTON_SAVE = 1009;
constexpr int IDC_BUTTON_CLOSE = 1012;

// Commands of the tray menu and the system menu.
constexpr UINT ID_SCANNER_FIRST = 40000;
// The scanner commands span 100 ids, 40000 through 40099 inclusive, so no other command may take a
// value in that range.
constexpr UINT ID_SCANNER_LAST = 40099;
// These two tray commands lie well below the scanner range and cannot collide with it.
constexpr UINT ID_TRAY_ABOUT = 1055;
constexpr UINT ID_TRAY_QUIT = 1056;
// The tray icon's callback message.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 1234;

// About box and progress box controls.
constexpr int IDC_ABOUT_VERSION = 1058;
constexpr int IDC_ABOUT_COPYRIGHT = 1059;
constexpr int IDC_ABOUT_WEBSITE = 1060;
constexpr int IDC_ABOUT_CONTACT = 1061;
constexpr int IDC_ABOUT_ICON = 1062;
constexpr int IDC_PROGRESS_BAR = 1065;
// This is a command id rather than a control id, which is why it is typed UINT like the menu
// commands.
constexpr UINT ID_CENTER_ON_PARENT = 1066;
constexpr int IDC_PROGRESS_TEXT = 1067;
