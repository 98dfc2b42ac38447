// Ids of the program's texts in the label set (resources/labels/<language>.lng), and the language
// the label set falls back to.
#pragma once

#include "platform/wintypes.h"

// English (United States): the language of the built-in labels, and the one shown in place of a
// language that has no labels.
constexpr WORD kLangIdEnglishUs = 1033;

// Captions and menus.
constexpr UINT kLabelConfirmation = 101;
constexpr UINT kLabelError = 102;
constexpr UINT kLabelAboutMenu = 201;
constexpr UINT kLabelQuitMenu = 501;
constexpr UINT kLabelQuitQuestion = 1001;
constexpr UINT kLabelSaveBeforeQuit = 1002;

// The about box: formats taking the web address, the support address and the product name.
constexpr UINT kLabelAboutWebSite = 1201;
constexpr UINT kLabelAboutContact = 1202;
constexpr UINT kLabelAboutTitle = 1203;

// Items of the mode, language, source and resolution lists.
constexpr UINT kLabelModeColor = 2001;
constexpr UINT kLabelModeGray = 2002;
constexpr UINT kLabelModeAuto = 2003;
constexpr UINT kLabelLanguageFrench = 2021;
constexpr UINT kLabelLanguageEnglish = 2022;
// A format taking the name of the user's own language.
constexpr UINT kLabelLanguageDefault = 2023;
constexpr UINT kLabelSourceAuto = 2030;
constexpr UINT kLabelSourceFlat = 2031;
constexpr UINT kLabelSourceFeeder = 2032;
constexpr UINT kLabelSourceDuplexer = 2033;
constexpr UINT kLabelDpiAuto = 2066;

// Texts of the main dialog's controls.
constexpr UINT kLabelSettings = 2004;
constexpr UINT kLabelLanguage = 2020;
constexpr UINT kLabelDevices = 2050;
constexpr UINT kLabelScanner = 2051;
constexpr UINT kLabelRefreshList = 2052;
constexpr UINT kLabelDriver = 2053;
constexpr UINT kLabelWia = 2054;
constexpr UINT kLabelTwain = 2055;
constexpr UINT kLabelCompression = 2060;
constexpr UINT kLabelJpeg = 2061;
constexpr UINT kLabelPng = 2062;
constexpr UINT kLabelRaw = 2063;
constexpr UINT kLabelMode = 2080;
constexpr UINT kLabelDpi = 2081;
constexpr UINT kLabelLogFolder = 2082;
// "Scan": the scan group's title, also the caption of the scan's message boxes.
constexpr UINT kLabelScan = 2100;
constexpr UINT kLabelSaveIn = 2101;
constexpr UINT kLabelMailTo = 2102;
constexpr UINT kLabelScanButton = 2103;
constexpr UINT kLabelViewFolder = 2104;
constexpr UINT kLabelSave = 2200;
constexpr UINT kLabelClose = 2201;
// The first line of a box that refuses a Save.
constexpr UINT kLabelSettingsNotSaved = 2210;
// What a folder the user typed must be (Save in, the log folder).
constexpr UINT kLabelFullFolderNeeded = 2211;
// The fields named in a box that refuses what was typed in them, each with its colon as its
// language writes it.
constexpr UINT kLabelSaveInField = 2212;
constexpr UINT kLabelMailToField = 2213;
// Why a recipient the user typed is refused.
constexpr UINT kLabelRecipientOption = 2214;
constexpr UINT kLabelRecipientMailto = 2215;
// What a log folder must be besides: one no other user can change.
constexpr UINT kLabelFolderOfOwnNeeded = 2216;
// Why the Scan click refuses a save folder: the walk to it refuses a level, named on the next line.
constexpr UINT kLabelFolderNotReached = 2217;
constexpr UINT kLabelNoScanner = 3001;
constexpr UINT kLabelLogFiles = 3200;
constexpr UINT kLabelLogDirectory = 3201;
constexpr UINT kLabelOpenLogDirectory = 3202;
constexpr UINT kLabelTrace = 3203;
constexpr UINT kLabelTraceNote = 3204;

// The scan and its progress box.
constexpr UINT kLabelMailed = 2105;
constexpr UINT kLabelScanError = 2106;
constexpr UINT kLabelBoxTitle = 3400;
constexpr UINT kLabelBoxText = 3401;
constexpr UINT kLabelScanFailed = 3402;
constexpr UINT kLabelScanCompleted = 3403;
constexpr UINT kLabelAbandonScan = 3404;

// Errors of the channel and of the scanner list.
constexpr UINT kLabelNoChannel = 3500;
constexpr UINT kLabelListError = 3501;
