/*
 * Checks is_valid_shortcut_name on names that meet the rule, including other scripts and names
 * that merely resemble device names, and on names that each break one part of it.
 */
#include <gtest/gtest.h>

#include "shortcuts/shortcut_name.h"

namespace corvane::shortcuts {
namespace {

TEST(ShortcutName, AcceptsNamesOfEveryAllowedKind) {
  // Only an exact device name before the first dot is refused, so CONSOLE, COM10, LPT0 and CON
  // followed by more words all pass.
  for (const char* name : {
           "Corvane", "AB", "123456789012345678901234567890", "Acme Pharma (India) Ltd.", "R&D - O'Neil",
           "Müller Chemie", "ÆØÅ Labs",
           "औषधि",                  // Devanagari letters and vowel signs
           "कॉर्वेन फ़ार्मा",        // with virama and nukta
           "ఔషధ సంస్థ",             // Telugu
           "१२",                    // Devanagari digits
           "CONSOLE", "CON Pharma", "COM10", "LPT0", "Auxil.Pharma-x",  // not device names
       }) {
    EXPECT_TRUE(is_valid_shortcut_name(name)) << name;
  }
}

TEST(ShortcutName, RefusesNamesThatBreakTheRule) {
  struct Case { std::string name; const char* why; };
  // Device names are refused in any letter case, before a dot and after trimming spaces.
  const std::vector<Case> cases = {
      {"", "empty"},
      {"A", "one character"},
      {"क", "one Devanagari character"},
      {"1234567890123456789012345678901", "31 characters"},
      {std::string(31, 'a'), "31 letters"},
      {" Corvane", "leading space"},
      {"Corvane ", "trailing space"},
      {".-.-", "no letter or digit"},
      {"।।", "Devanagari danda only"},
      {"CON", "device name"},
      {"con", "device name, lower case"},
      {"cOn.txt", "device name before the dot"},
      {" nul .x", "device name after trimming"},
      {"Com1", "COM1"},
      {"lpt9.Pharma", "LPT9"},
      {"Aux.Pharma", "AUX before the dot"},
      {"Acme/Pharma", "slash"},
      {"Acme_Pharma", "underscore"},
      {"Acme\tPharma", "tab"},
      {"Acme:Pharma", "colon"},
      {"Acme\xC2\xA0Pharma", "no-break space"},
      {"Acme😀", "emoji"},
      {"Ac\xFFme", "invalid UTF-8"},
      {"Ac\xED\xA0\x80me", "encoded surrogate"},
      {std::string("Ac\0me", 5), "NUL"},
      {"Ωmega\xE2\x80\x8B", "zero-width space"},
  };
  for (const auto& c : cases) EXPECT_FALSE(is_valid_shortcut_name(c.name)) << c.why;
  // 30 Devanagari letters are accepted; 31 are not.
  std::string thirty;
  // Length counts scalar values, not bytes: each क is 3 UTF-8 bytes, so 30 of them make 90 bytes
  // and still pass.
  for (int i = 0; i < 30; ++i) thirty += "क";
  EXPECT_TRUE(is_valid_shortcut_name(thirty));
  EXPECT_FALSE(is_valid_shortcut_name(thirty + "क"));
}

}  // namespace
}  // namespace corvane::shortcuts
