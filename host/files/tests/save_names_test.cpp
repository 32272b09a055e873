/*
 * Table tests of the save name rules through their public functions: default names, the
 * 150-character limit, the extension checks, filter names and the extension added to a chosen
 * path.
 */
#include "files/save_names.h"

#include <gtest/gtest.h>

namespace corvane::files {
namespace {

using bridge::ErrorCode;

TEST(SaveNames, DefaultNameIsMadeSafeAndGetsARequestedExtension) {
  struct Case {
    std::string requested;
    std::vector<std::string> extensions;
    std::string proposed;
  };
  // Worth tracing: " lpt1 .tar.docx" is judged on its trimmed stem before the first dot; "COM10"
  // is five characters and is kept; "photo.png" gets ".jpg" added; "  minutes . . " loses trailing
  // dots and spaces; " ._. " is only filler.
  const std::vector<Case> cases = {
      {"CON.docx", {"docx"}, "Corvane export.docx"},
      {"con", {"docx"}, "Corvane export.docx"},
      {" lpt1 .tar.docx", {"docx"}, "Corvane export.docx"},
      {"COM10.docx", {"docx"}, "COM10.docx"},
      {"CONSOLE.docx", {"docx"}, "CONSOLE.docx"},
      {"report", {"docx"}, "report.docx"},
      {"Report.DOCX", {"docx"}, "Report.DOCX"},
      {"photo.jpeg", {"jpg", "jpeg"}, "photo.jpeg"},
      {"photo.png", {"jpg", "jpeg"}, "photo.png.jpg"},
      {"a/b:c*d?e\"f<g>h|i\\j", {"txt"}, "a_b_c_d_e_f_g_h_i_j.txt"},
      {"line\nbreak\x7f", {"txt"}, "line_break_.txt"},
      {"  minutes . . ", {"md"}, "minutes.md"},
      {"", {"pdf"}, "Corvane export.pdf"},
      {" ._. ", {"pdf"}, "Corvane export.pdf"},
      {"\t\u00a0", {"pdf"}, "Corvane export.pdf"},
      {"r\u00e9sum\u00e9 \u0928\u092e\u0938\u094d\u0924\u0947", {"pdf"}, "r\u00e9sum\u00e9 \u0928\u092e\u0938\u094d\u0924\u0947.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_file_name(c.requested, c.extensions), c.proposed) << c.requested;
}

TEST(SaveNames, DefaultNameKeepsAtMost150Characters) {
  std::string long_name;
  // 200 characters of two bytes each; 150 are kept, 300 bytes, plus ".txt" makes 304.
  for (int i = 0; i < 200; ++i) long_name += "\u00e9";  // two bytes each
  const std::string proposed = default_file_name(long_name, {"txt"});
  EXPECT_EQ(proposed.size(), 150u * 2 + 4);
  EXPECT_TRUE(proposed.ends_with(".txt"));
}

TEST(SaveNames, ExtensionsAreNormalisedDeduplicatedAndLimited) {
  // Normalising gives docx, docx, pdf, pdf, md, and duplicates keep their first place.
  auto ok = check_save_extensions({"..DOCX", "docx", "Pdf", ".pdf", "md"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"docx", "pdf", "md"}));

  // One bad entry refuses the whole list, and eleven copies are refused even though they would
  // reduce to one.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"exe"},
      {"docx", "doc"},
      {""},
      {"pd f"},
      std::vector<std::string>(11, "pdf"),
  };
  for (const auto& extensions : refused) {
    auto r = check_save_extensions(extensions);
    ASSERT_FALSE(r) << extensions.size();
    EXPECT_TRUE(r.error().is(ErrorCode::NotAllowed));
  }
  EXPECT_TRUE(check_save_extensions(std::vector<std::string>(10, "pdf")));
}

TEST(SaveNames, FilterNameCountsCharactersAndRefusesControls) {
  EXPECT_TRUE(check_filter_name("Word document"));
  EXPECT_TRUE(check_filter_name(std::string(64, 'a')));
  std::string sixty_four_wide;
  // 64 two-byte characters are 128 bytes yet pass, since the limit counts characters.
  for (int i = 0; i < 64; ++i) sixty_four_wide += "\u00e9";
  EXPECT_TRUE(check_filter_name(sixty_four_wide));
  // U+0085 is a C1 control and 0xFF never starts valid UTF-8, so both are refused.
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("tab\there"),
                                std::string("c1 \u0085 control"), std::string("bad \xff utf8")}) {
    EXPECT_FALSE(check_filter_name(bad)) << bad;
  }
}

TEST(SaveNames, ChosenPathGetsTheFirstExtensionWhenItLacksOne) {
  EXPECT_EQ(with_save_extension("/home/u/minutes", {"docx"}), "/home/u/minutes.docx");
  EXPECT_EQ(with_save_extension("/home/u/minutes.DOCX", {"docx"}), "/home/u/minutes.DOCX");
  // The dot in the folder "u.d" is ignored; only the file name counts.
  EXPECT_EQ(with_save_extension("/home/u.d/minutes", {"jpg", "jpeg"}), "/home/u.d/minutes.jpg");
  EXPECT_EQ(with_save_extension("/home/u/minutes.jpeg", {"jpg", "jpeg"}), "/home/u/minutes.jpeg");
  // A file name that is not valid UTF-8 is returned unchanged, without an extension.
  EXPECT_EQ(with_save_extension("/home/u/bad\xff", {"txt"}), "/home/u/bad\xff");
}

}  // namespace
}  // namespace corvane::files
