/** @file  The qrcodegen smoke function against Debian's library: symbol widths at the version
           boundaries, failures, and the fixed patterns every QR Code symbol carries. **/
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QrSmoke.h"

namespace {

struct QR_SMOKE_CASE {
  const char   *Label;
  std::string  Text;
  INT32        ExpectedSize;
  EFI_STATUS   Status;
};

// Byte mode at level LOW: version 1 holds 17 bytes, version 40 holds 2953.
const QR_SMOKE_CASE  mCases[] = {
  { "SmokeText", QR_SMOKE_TEXT, QR_SMOKE_SIZE, EFI_SUCCESS },
  { "SeventeenBytesFitVersion1", "abcdefghijklmnopq", 21, EFI_SUCCESS },
  { "EighteenBytesNeedVersion2", "abcdefghijklmnopqr", 25, EFI_SUCCESS },
  { "OtherWidthThanExpected", QR_SMOKE_TEXT, 25, EFI_INCOMPATIBLE_VERSION },
  { "TooLongForVersion40", std::string (3000, 'a'), 177, EFI_BAD_BUFFER_SIZE },
};

class QrSmokeTest : public ::testing::TestWithParam<QR_SMOKE_CASE> {};

TEST_P (QrSmokeTest, EncodesOrFails) {
  const QR_SMOKE_CASE   &Case = GetParam ();
  std::vector<UINT8>    QrCode (qrcodegen_BUFFER_LEN_MAX + 1, 0);
  QrCode.back () = 0xA5;

  EXPECT_EQ (QrSmokeEncode (Case.Text.c_str (), Case.ExpectedSize, QrCode.data ()), Case.Status);
  EXPECT_EQ (QrCode.back (), 0xA5);
}

INSTANTIATE_TEST_SUITE_P (Texts, QrSmokeTest, ::testing::ValuesIn (mCases),
                          [](const ::testing::TestParamInfo<QR_SMOKE_CASE> &Info) { return Info.param.Label; });

TEST (QrSmokeArguments, NullPointersAreRejected) {
  UINT8  QrCode[qrcodegen_BUFFER_LEN_MAX];
  EXPECT_EQ (QrSmokeEncode (NULL, QR_SMOKE_SIZE, QrCode), EFI_INVALID_PARAMETER);
  EXPECT_EQ (QrSmokeEncode (QR_SMOKE_TEXT, QR_SMOKE_SIZE, NULL), EFI_INVALID_PARAMETER);
}

// The three finder patterns (7x7: dark ring, light ring, dark 3x3 core) with their light
// separators, the timing patterns, and the buffer layout the library documents: the width in
// byte 0, module (x, y) at bit y * width + x of the following bytes, least significant bit first.
TEST (QrSmokeSymbol, FixedPatternsAndBufferLayout) {
  UINT8  QrCode[qrcodegen_BUFFER_LEN_MAX];
  ASSERT_EQ (QrSmokeEncode (QR_SMOKE_TEXT, QR_SMOKE_SIZE, QrCode), EFI_SUCCESS);
  const int  Size = qrcodegen_getSize (QrCode);

  const int  Corners[3][2] = { { 0, 0 }, { Size - 7, 0 }, { 0, Size - 7 } };
  for (const auto &Corner : Corners) {
    for (int Dy = -1; Dy <= 7; Dy++) {
      for (int Dx = -1; Dx <= 7; Dx++) {
        int   X = Corner[0] + Dx, Y = Corner[1] + Dy;
        if ((X < 0) || (Y < 0) || (X >= Size) || (Y >= Size)) {
          continue;
        }
        int   Ring = std::max (std::abs (Dx - 3), std::abs (Dy - 3));
        bool  Dark = (Ring <= 3) && (Ring != 2);
        EXPECT_EQ (qrcodegen_getModule (QrCode, X, Y), Dark) << "finder module (" << X << ", " << Y << ")";
      }
    }
  }
  for (int I = 8; I < Size - 8; I++) {
    EXPECT_EQ (qrcodegen_getModule (QrCode, I, 6), (I % 2) == 0) << "timing x " << I;
    EXPECT_EQ (qrcodegen_getModule (QrCode, 6, I), (I % 2) == 0) << "timing y " << I;
  }

  EXPECT_EQ (QrCode[0], Size);
  for (int Y = 0; Y < Size; Y++) {
    for (int X = 0; X < Size; X++) {
      int   Bit = Y * Size + X;
      bool  Raw = ((QrCode[1 + Bit / 8] >> (Bit % 8)) & 1) != 0;
      ASSERT_EQ (qrcodegen_getModule (QrCode, X, Y), Raw) << "(" << X << ", " << Y << ")";
    }
  }
  EXPECT_FALSE (qrcodegen_getModule (QrCode, -1, 0));
  EXPECT_FALSE (qrcodegen_getModule (QrCode, Size, 0));
}

}  // namespace
