#pragma once
// A document with lists as word processors write them (list tables, \ls and
// \ilvl, \listtext labels; the override table without \*, as LibreOffice
// writes it): a numbered list with a lettered second level, a plain
// paragraph, a bulleted list and an upper-roman list that starts at 4.

namespace richedit::testing {

inline constexpr char kListFixture[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}}"
    "{\\*\\listtable"
    "{\\list\\listtemplateid1{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext \\'02\\'00.;}"
    "{\\levelnumbers\\'01;}\\fi-283\\li709}{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext \\'02\\'01.;}"
    "{\\levelnumbers\\'01;}\\fi-283\\li1418}\\listid7}"
    "{\\list\\listtemplateid2{\\listlevel\\levelnfc23\\levelstartat1{\\leveltext \\'01\\u8226 ?;}"
    "{\\levelnumbers;}\\fi-283\\li709}\\listid8}"
    "{\\list\\listtemplateid3{\\listlevel\\levelnfc1\\levelstartat4{\\leveltext \\'02\\'00.;}"
    "{\\levelnumbers\\'01;}\\fi-283\\li709}\\listid9}}"
    "{\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}"
    "{\\listoverride\\listid8\\listoverridecount0\\ls2}{\\listoverride\\listid9\\listoverridecount0\\ls3}}"
    "\\pard{\\listtext\\pard\\plain 1.\\tab}\\ilvl0\\ls1\\li709\\fi-283 one\\par"
    "\\pard{\\listtext\\pard\\plain 2.\\tab}\\ilvl0\\ls1\\li709\\fi-283 two\\par"
    "\\pard{\\listtext\\pard\\plain a.\\tab}\\ilvl1\\ls1\\li1418\\fi-283 sub a\\par"
    "\\pard{\\listtext\\pard\\plain b.\\tab}\\ilvl1\\ls1\\li1418\\fi-283 sub b\\par"
    "\\pard{\\listtext\\pard\\plain 3.\\tab}\\ilvl0\\ls1\\li709\\fi-283 three\\par"
    "\\pard{\\listtext\\pard\\plain a.\\tab}\\ilvl1\\ls1\\li1418\\fi-283 sub again\\par"
    "\\pard plain\\par"
    "\\pard{\\listtext\\pard\\plain \\u8226\\'95\\tab}\\ls2\\li709\\fi-283 dot\\par"
    "\\pard{\\listtext\\pard\\plain IV.\\tab}\\ls3\\li709\\fi-283 four\\par"
    "\\pard{\\listtext\\pard\\plain V.\\tab}\\ls3\\li709\\fi-283 five\\par}";

// The labels other readers show for the fixture's paragraphs.
inline const char* const kListFixtureLabels[] = {
    "1. one", "2. two", "a. sub a", "b. sub b", "3. three", "a. sub again", "plain",
    "\xe2\x80\xa2 dot", "IV. four", "V. five"};

}  // namespace richedit::testing
