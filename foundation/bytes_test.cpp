/*
 * Checks the byte order of fixed-width fields and the length limits of Pascal string fields.
 */
#include "foundation/bytes.h"

#include <gtest/gtest.h>

namespace crv {

TEST(Bytes, FieldsAreLittleEndian) {
  uint8_t b[8] = {};
  PutU16(b, 0x1234);
  PutU32(b + 2, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(b[2], 0xD4);
  EXPECT_EQ(b[5], 0xA1);
  EXPECT_EQ(GetU32(b + 2), 0xA1B2C3D4u);
}

TEST(Bytes, PascalStringIsCutZeroFilledAndCappedOnRead) {
  uint8_t b[6];
  PutPStr(b, 4, "abcdef");
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(GetPStr(b, 4), "abcd");
  // Written over "abcd", so b[2] would still hold 'b' if the rest were not zero filled.
  PutPStr(b, 4, "x");
  EXPECT_EQ(b[2], 0);
  b[0] = 200;  // a damaged length byte never reads past the field
  EXPECT_EQ(GetPStr(b, 4).size(), 4u);
}

}  // namespace crv
