/*
 * Tests the fixed text fields of tagUSERRECORD through ZeroUserRecord, SetRecordText and
 * RecordText: a fresh record is all zero bytes, a text is stored only whole with room for its NUL,
 * and one that does not fit reads back as no value.
 */
#include <gtest/gtest.h>

#include "quillapi/UserRecord.h"

namespace quillapi {
namespace {

TEST(UserRecord, ZeroRecordIsAllZero) {
  const tagUSERRECORD r = ZeroUserRecord();
  // Every byte of the record is read, padding included.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

struct TextCase {
  std::string text;
  bool fits;
};

// Name is 20 bytes: 19 bytes and the NUL fit, 20 do not. A NUL inside the
// text would let its tail vanish, so such a text never fits either.
TEST(UserRecord, TextsThatDoNotFitAreMarkedNeverCut) {
  const TextCase cases[] = {
      {"", true},
      {"wang", true},
      {std::string(19, 'a'), true},
      {std::string(20, 'a'), false},
      {std::string(25, 'a'), false},
      {std::string("ab\0cd", 5), false},
      {std::string(19, 'a') + std::string(1, '\0'), false},
  };
  for (const TextCase& c : cases) {
    tagUSERRECORD r = ZeroUserRecord();
    EXPECT_EQ(SetRecordText(r.Name, c.text), c.fits) << c.text.size();
    std::optional<std::string> back = RecordText(r.Name);
    if (c.fits) {
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, c.text);
    } else {
      EXPECT_FALSE(back.has_value()) << "an overlong text must not read back as a shorter one";
    }
    // Neighbouring fields are untouched.
    EXPECT_EQ(r.Password[0], 0);
    // A refused text must not spill into the next field.
    EXPECT_EQ(r.UserID, 0);
  }
}

TEST(UserRecord, TwoLongNamesWithOneStartDoNotReadAlike) {
  tagUSERRECORD a = ZeroUserRecord(), b = ZeroUserRecord();
  // These 20-byte names share their first 19 bytes; cut to fit, they would read back as one name.
  SetRecordText(a.Name, std::string(19, 'x') + "1");
  SetRecordText(b.Name, std::string(19, 'x') + "2");
  EXPECT_FALSE(RecordText(a.Name).has_value());
  EXPECT_FALSE(RecordText(b.Name).has_value());
}

TEST(UserRecord, WideFieldsHoldTheirLength) {
  tagUSERRECORD r = ZeroUserRecord();
  // NewPassword takes 100 bytes but not 101.
  EXPECT_TRUE(SetRecordText(r.NewPassword, std::string(100, 'p')));
  EXPECT_FALSE(SetRecordText(r.NewPassword, std::string(101, 'p')));
  EXPECT_TRUE(SetRecordText(r.DepartmentName, std::string(99, 'd')));
  EXPECT_EQ(RecordText(r.DepartmentName)->size(), 99u);
}

}  // namespace
}  // namespace quillapi
