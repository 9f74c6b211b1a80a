/** @file  Comp targets and codes on the memory fixture: scripted code registers stand for the comp
           engine, the target registers and their cached images are checked field by field. **/
#include "MemoryTrainingInternal.h"
#include "MemoryInitTestSupport.h"

#include <DramEyeModel.h>

namespace {

// Channel 0 is the one populated channel, so the tests can tell a write to its registers from one
// to channel 1. The engine flag is off, so a code placed in a register stays there until a call
// reads it.
class CompHelpersTest : public MemoryInitTest::MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    QzHost::DramEyeModel ().CompEngine = false;        // the scripted codes stand for the engine
    Ctx ().Outputs.Channels[0].Status = 2;             // channel 1 absent
    Mch ().Set (0x3A04, 4, 32);                        // a termination code in mid-range
  }
  MEMORY_INIT_REGISTER_CACHE &Cache () { return *Ctx ().RegisterCache; }
  uint32_t Target (int Index) { return (uint32_t)Mch ().Get (Index ? 0x3A18 : 0x3A14, 4); }
};

// Each row targets one type: the value must land in its field of the target register and of the
// kept image, and the return value must be that type's code, cut out of its code register.
TEST_F (CompHelpersTest, EachTypeWritesItsFieldAndReadsItsCode)
{
  // Negative values are stored in two's complement of the field width: -1 becomes 0xF in type 2's
  // four bits, and -16 becomes 16 in type 7's five. The rows for types 6 and 8 set code bits above
  // the fifth, so 0xC7 must come back as 0x07 and 0x3F as 0x1F.
  struct { UINT8 Type; INT8 Value; int Image; UINT32 Field; UINT16 CodeRegister; UINT32 CodeValue; UINT8 Code; } Cases[] = {
    { 1, 5, 0, 5u << 11, 0x3A00, 0x2A, 0x2A },          { 2, -1, 0, 0xFu << 20, 0x3A08, 0x15u << 12, 0x15 },
    { 3, 7, 0, 7u << 24, 0x3A0C, 0x3Fu << 12, 0x3F },   { 4, 9, 0, 9u << 28, 0x3A10, 0x21u << 11, 0x21 },
    { 5, 17, 1, 17u, 0x3A00, 0x13u << 20, 0x13 },       { 6, 30, 1, 30u << 5, 0x3A08, 0xC7, 0x07 },
    { 7, -16, 1, 16u << 10, 0x3A0C, 0x10, 0x10 },       { 8, 3, 1, 3u << 15, 0x3A10, 0x3F, 0x1F },
  };
  for (auto &Row : Cases) {
    Build (QzHost::DefaultBoard ());
    // Switched off again after Build and before the code is scripted, so that each row reads the
    // code it placed itself.
    QzHost::DramEyeModel ().CompEngine = false;
    // Bits outside the fields under test. Because the register must equal base plus field exactly,
    // a write that disturbs its neighbours fails.
    Cache ().CompTargetImage0 = 0x00000007;
    Cache ().CompTargetImage1 = 0x80000000;
    Mch ().Set (Row.CodeRegister, 4, Row.CodeValue);
    EXPECT_EQ (SetCompTarget (&Ctx (), Row.Type, Row.Value, FALSE, TRUE), Row.Code) << (int)Row.Type;
    UINT32  Base = Row.Image ? 0x80000000u : 0x7u;
    EXPECT_EQ (Target (Row.Image), Base | Row.Field) << (int)Row.Type;
    EXPECT_EQ (Row.Image ? Cache ().CompTargetImage1 : Cache ().CompTargetImage0, Base | Row.Field) << (int)Row.Type;
    EXPECT_EQ (Mch ().Get (0x5F08, 4) & BIT8, 0u) << "the comp cycle ran to its end";
  }
  // Type 10 is past the highest type used here, 9, and yields 0 instead of a code.
  EXPECT_EQ (SetCompTarget (&Ctx (), 10, 1, FALSE, TRUE), 0);
}

TEST_F (CompHelpersTest, WithoutKeepTheImagesStay)
{
  Cache ().CompTargetImage1 = 0x1;
  // Type 5's field starts at bit 0, so the register goes to 9 while the image, not kept, stays at
  // 1.
  SetCompTarget (&Ctx (), 5, 9, FALSE, FALSE);
  EXPECT_EQ (Target (1), 9u);
  EXPECT_EQ (Copy (Cache ().CompTargetImage1), 1u);
  // Had this write started from the register, the 9 left there would survive. Starting from the
  // image gives 1.
  SetCompTarget (&Ctx (), 6, 0, FALSE, TRUE);          // a kept write starts again from the kept image
  EXPECT_EQ (Target (1), 1u);
}

TEST_F (CompHelpersTest, TerminationRangeFollowsTheCode)
{
  // The range bit has hysteresis. When clear, it is set at code 15 but not at 16; when set, it
  // holds up to 48 and is cleared at 49. Code 30 lies between the limits and leaves it as it was.
  struct { UINT32 Code; BOOLEAN RangeBefore, RangeAfter; } Cases[] = {
    { 15, FALSE, TRUE }, { 16, FALSE, FALSE }, { 48, TRUE, TRUE }, { 49, TRUE, FALSE }, { 30, TRUE, TRUE },
  };
  for (auto &Row : Cases) {
    SetUp ();
    // BIT3 is the range bit, and BIT26 of the channel's data control image must agree with it
    // beforehand. BIT10 belongs to neither and has to survive.
    Cache ().CompTargetImage0 = (Row.RangeBefore ? BIT3 : 0) | BIT10;
    Cache ().Channels[0].DataControl0Image = Row.RangeBefore ? BIT26 : 0;
    // The register holds two six-bit codes, at bits 0 and 26. Their difference, 5 in each row,
    // goes into the target register at bit 4.
    Mch ().Set (0x3A04, 4, (Row.Code + 5) << 26 | Row.Code);
    EXPECT_EQ (SetCompTarget (&Ctx (), 0, -2, TRUE, TRUE), Row.Code);
    // The 0x1E at bit 15 is the value -2 in five bits.
    UINT32  Expected = (Row.RangeAfter ? BIT3 : 0) | BIT10 | 5u << 4 | 0x1Eu << 15;
    EXPECT_EQ (Target (0), Expected) << Row.Code;
    EXPECT_EQ (Copy (Cache ().CompTargetImage0), Expected) << Row.Code;
    if (Row.RangeBefore != Row.RangeAfter) {
      EXPECT_EQ (Mch ().Get (0x3080, 4), Row.RangeAfter ? BIT26 : 0u) << Row.Code;
      EXPECT_EQ (Mch ().Get (0x3180, 4), 0u) << "the absent channel is not written";
    }
  }
  // Type 9 sets the range directly; the code difference wraps modulo 64.
  Mch ().Set (0x3A04, 4, 2u << 26 | 40);
  // 2 - 40 is -38, which becomes 26 in the six-bit field. BIT10 is still set from the last row's
  // image.
  EXPECT_EQ (SetCompTarget (&Ctx (), 9, 1, FALSE, TRUE), 40);
  EXPECT_EQ (Target (0) & (BIT3 | BIT10 | 0x3F0), BIT3 | BIT10 | (26u << 4));
  EXPECT_EQ (Mch ().Get (0x3080, 4) & BIT26, BIT26);
}

TEST_F (CompHelpersTest, CodeSelectors)
{
  Mch ().Set (0x3A00, 4, 0x2Au | 0x11u << 9 | 0x0Du << 20 | 0x33u << 26);
  Mch ().Set (0x3A04, 4, 0x28u | 0x30u << 26);
  Mch ().Set (0x3A08, 4, 0x05u | 0x20u << 12 | 0x22u << 18);
  Mch ().Set (0x3A0C, 4, 0x01u << 12 | 0x02u << 18);
  Mch ().Set (0x3A10, 4, 0x03u << 11 | 0x04u << 17);
  // COMP_CODE_FARTHER does not favour one position: setting 4 yields its second code, 0x30, while
  // settings 0, 3, 24, 25 and 31 yield their first. Setting 7 has no code and gives 0.
  struct { UINT8 Setting, First, Second, Farther; } Cases[] = {
    { 0, 0x2A, 0x11, 0x2A }, { 3, 0x2A, 0x11, 0x2A }, { 1, 0x0D, 0x0D, 0x0D }, { 2, 0x33, 0x33, 0x33 },
    { 4, 0x28, 0x30, 0x30 }, { 20, 0x0A, 0x0A, 0x0A }, { 21, 0x4, 0x4, 0x4 }, { 24, 1, 2, 1 }, { 25, 3, 4, 3 },
    { 28, 5, 5, 5 }, { 31, 0x20, 0x22, 0x20 }, { 7, 0, 0, 0 },
  };
  for (auto &Row : Cases) {
    EXPECT_EQ (GetCompCode (&Ctx (), Row.Setting, COMP_CODE_FIRST), Row.First) << (int)Row.Setting;
    EXPECT_EQ (GetCompCode (&Ctx (), Row.Setting, COMP_CODE_SECOND), Row.Second) << (int)Row.Setting;
    EXPECT_EQ (GetCompCode (&Ctx (), Row.Setting, COMP_CODE_FARTHER), Row.Farther) << (int)Row.Setting;
  }
  // On a mobile processor, setting 4 returns its first code, 0x28, when asked for the second, not
  // 0x30.
  Ctx ().Inputs.MobileCpu = 1;
  EXPECT_EQ (GetCompCode (&Ctx (), 4, COMP_CODE_SECOND), 0x28);
}

TEST_F (CompHelpersTest, TargetsFromOhms)
{
  // With the resistors at 100, type 0 at 50 ohms needs no adjustment. A lower target gives a
  // positive field (40 gives 5) and a higher one a negative field (60 gives 0x1C, which is -4 in
  // five bits). The mobile flag and the processor family each change the result for the same ohms.
  struct { UINT8 Type; UINT16 Ohms; UINT8 Mobile; UINT32 Family; int Image; UINT32 Field; } Cases[] = {
    { 0, 50, 0, 0, 0, 0 },               { 0, 25, 0, 0, 0, 15u << 15 },   { 0, 40, 0, 0, 0, 5u << 15 },
    { 0, 60, 0, 0, 0, 0x1Cu << 15 },     { 0, 50, 1, 0, 0, 15u << 15 },   { 1, 40, 0, 0, 0, 4u << 11 },
    { 1, 40, 0, 0x906E0, 0, 0xDu << 11 }, { 2, 10, 0, 0, 0, 7u << 20 },    { 4, 0, 0, 0, 0, 7u << 28 },
  };
  for (auto &Row : Cases) {
    SetUp ();
    Ctx ().Inputs.CompResistors[0] = Ctx ().Inputs.CompResistors[1] = Ctx ().Inputs.CompResistors[2] = 100;
    Ctx ().Inputs.MobileCpu = Row.Mobile;
    Ctx ().Inputs.CpuFamily = Row.Family;
    EXPECT_EQ (SetCompTargetFromOhms (&Ctx (), Row.Type, Row.Ohms), 0u);
    // Only the type's own field is compared, because a type 0 write also updates the range bit and
    // the code difference in the same register.
    UINT32  Mask = Row.Type == 0 ? 0x1Fu << 15 : Row.Type == 1 ? 0xFu << 11 : Row.Type == 2 ? 0xFu << 20 : 0xFu << 28;
    EXPECT_EQ (Target (Row.Image) & Mask, Row.Field) << (int)Row.Type << " at " << Row.Ohms;
  }
  // No reference resistor and a zero target: nothing to divide by, nothing written.
  SetUp ();
  Mch ().Set (0x3A14, 4, 0xABCD);
  EXPECT_EQ (SetCompTargetFromOhms (&Ctx (), 3, 0), 1u);
  EXPECT_EQ (Target (0), 0xABCDu);
  EXPECT_EQ (SetCompTargetFromOhms (&Ctx (), 5, 40), 1u);
}

TEST_F (CompHelpersTest, SlewTargetsAndCodes)
{
  // The field is roughly inverse to the slew: for type 5, going from 40 to 60 lowers it from 14 to
  // 9.
  struct { UINT16 Clock; UINT8 Type, Slew; UINT32 Field; } Targets[] = {
    { 1250, 6, 100, 28 }, { 1250, 5, 40, 14 }, { 1250, 5, 60, 9 }, { 1250, 8, 50, 11 }, { 1250, 7, 69, 8 },
  };
  for (auto &Row : Targets) {
    SetUp ();
    Ctx ().Outputs.ClockValue = Row.Clock;
    EXPECT_EQ (SetSlewCompTarget (&Ctx (), Row.Type, Row.Slew), 0u);
    // Types 5 to 8 have adjacent five-bit fields, so type 7 starts at bit 10.
    UINT8  Shift = (UINT8)((Row.Type - 5) * 5);
    EXPECT_EQ ((Target (1) >> Shift) & 0x1F, Row.Field) << (int)Row.Type << " slew " << (int)Row.Slew;
  }
  // Type 4 lies in the other target register and has no slew target; a slew of 0 is refused as
  // well.
  EXPECT_EQ (SetSlewCompTarget (&Ctx (), 4, 50), 1u);
  EXPECT_EQ (SetSlewCompTarget (&Ctx (), 6, 0), 1u);
  // A slew of 0 gives 255 whatever the clock. The codes are not monotonic in the slew: at 1250
  // they run 25, 8, 9 for slews 10, 18 and 20.
  struct { UINT16 Clock; UINT8 Slew, Expected; } Codes[] = {
    { 1250, 10, 25 }, { 1250, 18, 8 }, { 1250, 20, 9 }, { 1250, 0, 255 }, { 0, 1, 0 }, { 0, 16, 7 }, { 0, 0, 255 },
  };
  for (auto &Row : Codes) {
    Ctx ().Outputs.ClockValue = Row.Clock;
    EXPECT_EQ (GetSlewCode (&Ctx (), Row.Slew), Row.Expected) << Row.Clock << " slew " << (int)Row.Slew;
  }
}

}  // namespace

namespace {

// Unlike the fixture above, both channels are populated, with two ranks and eight byte lanes each,
// since recentring works from the lanes' offsets and the command mean from both channels.
class CompRecentringTest : public MemoryInitTest::MemoryInitFixture {
 protected:
  void SetUp () override
  {
    MemoryInitFixture::SetUp ();
    QzHost::DramEyeModel ().CompEngine = false;        // scripted codes; DriveCodes turns the engine on
    Ctx ().Outputs.ByteLanes = 8;
    for (int c = 0; c < 2; c++) {
      Ctx ().Outputs.Channels[c].Status          = 2;
      Ctx ().Outputs.Channels[c].RankPresentMask = 0x3;
    }
  }
  // The model's comp engine: the drive code follows the type-1 target as Base + Slope x field.
  void DriveCodes (int Base, int Slope)
  {
    QzHost::DramEyeModel ().CompEngine = true;
    QzHost::DramEyeModel ().Comp[1]    = { Base, Slope };
    // Gives the register the codes for a field of 0, so a read before the first comp cycle already
    // fits the model.
    Mch ().Set (0x3A00, 4, (uint32_t)Base | (uint32_t)(Base + 1) << 9);
  }
  void Offsets (int Value)
  {
    for (int c = 0; c < 2; c++) {
      for (int b = 0; b < 8; b++) {
        // Six-bit two's complement, so a negative offset can be given too.
        Ctx ().Outputs.Channels[c].DataOffsetCompShadow[b] = (uint32_t)Value & 0x3F;
      }
    }
  }
};

TEST_F (CompRecentringTest, TheTargetMovesUntilTheOffsetsCentre)
{
  // Each target step moves the code by 4, so an offset of 8 takes two steps: field 2 and code 30 +
  // 2 x 4 = 38.
  DriveCodes (30, 4);
  Offsets (8);
  EXPECT_EQ (RecenterCompTarget (&Ctx (), 0), 38);
  EXPECT_EQ ((Ctx ().RegisterCache->CompTargetImage0 >> 11) & 0xF, 2u);
  // Offsets centred already: nothing moves.
  Offsets (0);
  EXPECT_EQ (RecenterCompTarget (&Ctx (), 0), 38);
}

TEST_F (CompRecentringTest, ACodeOutOfRangeStopsTheSearch)
{
  // One step gives 56 and a second would give 62. The field must return to 1 along with the code,
  // or the kept image would no longer match the result.
  DriveCodes (50, 6);
  Offsets (8);
  EXPECT_EQ (RecenterCompTarget (&Ctx (), 0), 56) << "62 is past 60: the step before it is kept";
  EXPECT_EQ ((Ctx ().RegisterCache->CompTargetImage0 >> 11) & 0xF, 1u);
}

TEST_F (CompRecentringTest, CommandCompMean)
{
  CONST INT32  Values[2] = { 5, 8 };
  CONST UINT8  Codes[2]  = { 22, 15 };
  // This is the live type 2 code. Each channel's offset is its entry in Codes minus this: 22 - 20
  // = 2 and 15 - 20 = -5.
  Mch ().Set (0x3A08, 4, 20u << 12);
  // One channel: the mean comes back and no offset register is written.
  Ctx ().Outputs.Channels[1].Status = 0;
  // Logging starts after the code is scripted, so an empty log proves that the call itself wrote
  // nothing.
  Board->SystemAgent ().EnableWriteLog (true);
  EXPECT_EQ (ApplyCommandCompMean (&Ctx (), 0x3, Values, Codes, OPT_CMD_DRIVE), 5);
  EXPECT_TRUE (Board->SystemAgent ().WriteLog ().empty ());
  Ctx ().Outputs.Channels[1].Status = 2;
  // With two channels the return value is the comp code, no longer the mean, which goes into the
  // type 2 target field.
  EXPECT_EQ (ApplyCommandCompMean (&Ctx (), 0x3, Values, Codes, OPT_CMD_DRIVE), 20);
  EXPECT_EQ ((Ctx ().RegisterCache->CompTargetImage0 >> 20) & 0xF, 7u) << "mean of 5 and 8, rounded";
  // The channel's offset is written twice, into the four-bit fields at bits 9 and 13.
  EXPECT_EQ (Mch ().Get (0x1404, 4), 2u << 9 | 2u << 13);
  EXPECT_EQ (Mch ().Get (0x1B04, 4), 0xBu << 9 | 0xBu << 13) << "-5 in four bits";
}

}  // namespace
