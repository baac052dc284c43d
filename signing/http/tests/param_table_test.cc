/*
 * Applies single key and value pairs to a parameter table and checks which fields change and how
 * the text is converted. A key is matched by the entry names it contains, so one pair can set
 * several fields; the entry then decides the conversion, from number or hexadecimal color to
 * decoded text. setText keys differ, as they carry an item index and a field name in brackets.
 * Several tests keep one table across calls, so the order of the calls matters there.
 */
#include "signing/http/param_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::http {
namespace {

TEST(ParamTableTest, TableHoldsTheEntriesInTheirTryingOrder) {
  const std::vector<std::string_view> names = {
      "callback",      "nLogo",        "nPenwidth",  "nOrgX",    "nOrgY",     "width",       "height",     "nImageType",
      "nImageWidth",   "nImageHeight", "imgpath",    "pencolor", "backcolor", "bordercolor", "showDialog", "maxCandNum",
      "recognizeFlag", "fingerFap",    "sourceData", "initMode", "signMode",  "titleType",   "backPage",   "setText"};
  // ASSERT and not EXPECT, since the loop indexes both lists and a shorter table would be read
  // past its end.
  ASSERT_EQ(kParamTable.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(kParamTable[i].name, names[i]) << i;
}

TEST(ParamTableTest, KeySetsEveryEntryWhoseNameItContains) {
  session::RequestParams p;
  ApplyRequestParam(p, "nPenwidth", "3");
  EXPECT_EQ(p.nPenwidth, 3u);
  EXPECT_EQ(p.width, 3u);
  // The match goes one way: "width" does not contain "nPenwidth", so the pen width stays 3.
  ApplyRequestParam(p, "width", "700");
  EXPECT_EQ(p.nPenwidth, 3u);
  EXPECT_EQ(p.width, 700u);

  session::RequestParams q;
  ApplyRequestParam(q, "my_height_and_width", "250");
  EXPECT_EQ(q.width, 250u);
  EXPECT_EQ(q.height, 250u);
  ApplyRequestParam(q, "Width", "9");  // case-sensitive
  ApplyRequestParam(q, "nothing", "9");
  EXPECT_EQ(q.width, 250u);
}

TEST(ParamTableTest, ValuesAreConvertedByType) {
  session::RequestParams p;
  ApplyRequestParam(p, "pencolor", "0000FF");
  // Negative numbers wrap in unsigned fields: 2^32 - 5 is 0xFFFFFFFB.
  ApplyRequestParam(p, "width", "-5");
  ApplyRequestParam(p, "nOrgX", "-20.9");
  ApplyRequestParam(p, "fingerFap", "-1");
  ApplyRequestParam(p, "nLogo", "%E4%BD%A0+a");
  ApplyRequestParam(p, "backPage", "ab+cd%2Bef");
  ApplyRequestParam(p, "sourceData", "%41%42");
  // Read as hexadecimal digits, so 10100 becomes 0x10100 and not ten thousand one hundred.
  ApplyRequestParam(p, "titleType", "10100");
  EXPECT_EQ(p.pencolor, 0x0000FFu);
  EXPECT_EQ(p.width, 0xFFFFFFFBu);
  EXPECT_EQ(p.nOrgX, -20);
  EXPECT_EQ(static_cast<int32_t>(p.fingerFap), -1);
  EXPECT_EQ(p.nLogo, u"\u4F60 a");
  EXPECT_EQ(p.backPage, "ab cd+ef");
  EXPECT_EQ(p.sourceData, "AB");
  EXPECT_EQ(p.titleType, 0x10100u);
}

TEST(ParamTableTest, APenWidthAboveFifteenIsReadAsFifteen) {
  // A record keeps the level in 4 bits: one value in force for the drawing,
  // the records and the sign data's header alike.
  const struct {
    const char* value;
    uint32_t level, width;
  } cases[] = {{"0", 0, 0},   {"15", 15, 15}, {"16", 15, 16}, {"255", 15, 255}, {"-1", 15, 0xFFFFFFFF},
               {"3.7", 3, 3}, {"x", 0, 0}};
  for (const auto& c : cases) {
    session::RequestParams p;
    // -1 wraps to 0xFFFFFFFF before the cap applies, so it ends at 15 and not at 0.
    ApplyRequestParam(p, "nPenwidth", c.value);
    EXPECT_EQ(p.nPenwidth, c.level) << c.value;
    EXPECT_EQ(p.width, c.width) << c.value;  // the name holds "width", which takes the number as it is
  }
}

TEST(ParamTableTest, SetTextItemsTakeADecodedKeyWithIndexAndField) {
  session::RequestParams p;
  // The key decodes to setText[3][text_t]; the brackets arrive percent-encoded, as a form
  // submission sends them.
  ApplyRequestParam(p, "setText%5B3%5D%5Btext_t%5D", "%E4%BD%A0");
  EXPECT_EQ(p.setText.items[3].text, u"\u4F60");
  EXPECT_EQ(p.setText.highest_index, 3);

  ApplyRequestParam(p, "setText[1][text_x]", "15");
  ApplyRequestParam(p, "setText[1][text_y]", "-4px");
  ApplyRequestParam(p, "setText[5][text_x_text_y]", "7");  // the field name holds both
  EXPECT_EQ(p.setText.items[1].x, 15);
  EXPECT_EQ(p.setText.items[1].y, -4);
  EXPECT_EQ(p.setText.items[5].x, 7);
  EXPECT_EQ(p.setText.items[5].y, 7);
  EXPECT_EQ(p.setText.highest_index, 5);

  // Taken before the malformed keys: an index out of range or too long for an int, a missing index
  // or field, and an unclosed bracket must leave the items alone.
  const session::RequestParams before = p;
  for (const char* key : {"setText[100][text_x]", "setText[-1][text_x]", "setText", "setText[2]", "setText[2][text_x",
                          "setText[99999999999][text_x]"}) {
    ApplyRequestParam(p, key, "1");
    EXPECT_EQ(p.setText.highest_index, before.setText.highest_index) << key;
    for (int i = 0; i < session::kSetTextItemCount; ++i)
      EXPECT_EQ(p.setText.items[i].x, before.setText.items[i].x) << key;
  }
  // highest_index is a running maximum, so index 0 after index 5 leaves it at 5.
  ApplyRequestParam(p, "setText[0][other]", "1");  // a valid index without a known field still counts
  EXPECT_EQ(p.setText.highest_index, 5);
}

// A title and the pad texts keep what they can show; sign data and the
// background picture keep all the body carries.
TEST(ParamTableTest, TextsAreBoundedToTheirUse) {
  const std::string long_ascii(1 << 20, 'a');
  std::string long_utf8;
  while (long_utf8.size() < 2 * kShortTextLimit) long_utf8 += "\xE4\xBD\xA0";  // U+4F60, 3 bytes
  session::RequestParams p;
  ApplyRequestParam(p, "nLogo", long_ascii);
  EXPECT_EQ(p.nLogo.size(), kShortTextLimit);
  // The limit counts UTF-8 bytes here and the cut backs up to a whole character: a limit of 1000,
  // for example, would keep 333 characters or 999 bytes.
  ApplyRequestParam(p, "setText[2][text_t]", long_utf8);
  EXPECT_EQ(p.setText.items[2].text, std::u16string(kShortTextLimit / 3, u'\u4F60'));  // no half character
  ApplyRequestParam(p, "sourceData", long_ascii);
  ApplyRequestParam(p, "backPage", long_ascii);
  EXPECT_EQ(p.sourceData.size(), long_ascii.size());
  EXPECT_EQ(p.backPage.size(), long_ascii.size());
}

}  // namespace
}  // namespace qz::http
