/** @file  Walks HOB lists built in a buffer with the generic HOB macros of Pi/PiHob.h. **/
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PiPei.h"

namespace {

// Checks the HOB macros against lists laid out by hand in a byte vector. The append helpers build
// a list front to back, and each test closes it with an end HOB before reading it through the
// macros. One parameterized suite walks mixed HOB types by their lengths, the other checks where a
// GUID HOB's data starts and what size is reported. This GUID is the name stamped into each GUID
// HOB and compared afterwards.
constexpr EFI_GUID  mTestHobGuid = { 0x12345678, 0x9abc, 0xdef0, { 1, 2, 3, 4, 5, 6, 7, 8 } };

// Appends a HOB of Type and Length (header included) whose body is Fill bytes.
VOID
AppendHob (std::vector<UINT8> &List, UINT16 Type, UINT16 Length, UINT8 Fill)
{
  // Kept as an offset because the resize below may move the buffer.
  size_t                  Start  = List.size ();
  EFI_HOB_GENERIC_HEADER  Header = { Type, Length, 0 };

  // Length must be at least the 8 header bytes, or the copy below runs past the new end.
  List.resize (Start + Length, Fill);
  std::memcpy (&List[Start], &Header, sizeof (Header));
}

// Appends a GUID HOB carrying DataSize bytes 0xA0, 0xA1, ...; its length is padded to 8.
VOID
AppendGuidHob (std::vector<UINT8> &List, UINTN DataSize)
{
  size_t  Start  = List.size ();
  // For 13 data bytes, 24 + 13 = 37 is rounded up to 40.
  UINT16  Length = (UINT16)ALIGN_VALUE (sizeof (EFI_HOB_GUID_TYPE) + DataSize, 8);

  // The zero fill is what the padding behind the data keeps.
  AppendHob (List, EFI_HOB_TYPE_GUID_EXTENSION, Length, 0);
  std::memcpy (&List[Start + OFFSET_OF (EFI_HOB_GUID_TYPE, Name)], &mTestHobGuid, sizeof (EFI_GUID));
  for (UINTN Index = 0; Index < DataSize; Index++) {
    List[Start + sizeof (EFI_HOB_GUID_TYPE) + Index] = (UINT8)(0xA0 + Index);
  }
}

// Types and Lengths run in parallel, so both need the same number of entries.
struct HOB_WALK_CASE {
  const char           *Label;
  std::vector<UINT16>  Types;     // HOBs before the end HOB
  std::vector<UINT16>  Lengths;
};

class HobWalkTest : public ::testing::TestWithParam<HOB_WALK_CASE> {};

TEST_P (HobWalkTest, VisitsEveryHobInOrderAndStopsAtTheEnd)
{
  const HOB_WALK_CASE  &Case = GetParam ();
  std::vector<UINT8>   List;

  for (size_t Index = 0; Index < Case.Types.size (); Index++) {
    AppendHob (List, Case.Types[Index], Case.Lengths[Index], 0xCC);
  }
  size_t  EndOffset = List.size ();
  AppendHob (List, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER), 0);
  List.push_back (0x5A);   // sentinel behind the end HOB

  EFI_PEI_HOB_POINTERS  Hob;
  std::vector<UINT16>   Seen;

  Hob.Raw = List.data ();
  while (!END_OF_HOB_LIST (Hob)) {
    // Bounds the walk if the end HOB is missed, and keeps the Lengths index below in range.
    ASSERT_LT (Seen.size (), Case.Types.size ()) << "walked past the end HOB";
    Seen.push_back (GET_HOB_TYPE (Hob));
    EXPECT_EQ (GET_HOB_LENGTH (Hob), Case.Lengths[Seen.size () - 1]);
    Hob.Raw = (UINT8 *)GET_NEXT_HOB (Hob);
  }
  EXPECT_EQ (Seen, Case.Types);
  // The walk rests on the end HOB itself, not behind it; for OnlyEnd that is offset 0.
  EXPECT_EQ ((size_t)(Hob.Raw - List.data ()), EndOffset);
  EXPECT_EQ (List.back (), 0x5A);
}

const HOB_WALK_CASE  mHobWalkCases[] = {
  { "OnlyEnd", {}, {} },
  { "PhitResourceAllocation",
    { EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, EFI_HOB_TYPE_MEMORY_ALLOCATION },
    { sizeof (EFI_HOB_HANDOFF_INFO_TABLE), sizeof (EFI_HOB_RESOURCE_DESCRIPTOR), sizeof (EFI_HOB_MEMORY_ALLOCATION) } },
  { "UnusedHobIsStillWalked",
    { EFI_HOB_TYPE_UNUSED, EFI_HOB_TYPE_CPU },
    { 64, sizeof (EFI_HOB_CPU) } },
  { "ModuleAndFirmwareVolumes",
    { EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_FV, EFI_HOB_TYPE_FV2, EFI_HOB_TYPE_FV3 },
    { sizeof (EFI_HOB_MEMORY_ALLOCATION_MODULE), sizeof (EFI_HOB_FIRMWARE_VOLUME), sizeof (EFI_HOB_FIRMWARE_VOLUME2),
      sizeof (EFI_HOB_FIRMWARE_VOLUME3) } },
};

// The labels become test name suffixes, so they must be unique within the suite and free of
// spaces.
INSTANTIATE_TEST_SUITE_P (Lists, HobWalkTest, ::testing::ValuesIn (mHobWalkCases),
                          [] (const ::testing::TestParamInfo<HOB_WALK_CASE> &Info) { return Info.param.Label; });

struct GUID_HOB_CASE {
  const char  *Label;
  UINTN       DataSize;
  UINT16      ExpectedDataSize;   // HobLength is a multiple of 8, so the reported size includes the padding
};

class GuidHobDataTest : public ::testing::TestWithParam<GUID_HOB_CASE> {};

TEST_P (GuidHobDataTest, DataFollowsTheNameAndSizeExcludesTheHeader)
{
  const GUID_HOB_CASE  &Case = GetParam ();
  std::vector<UINT8>   List;

  AppendGuidHob (List, Case.DataSize);
  AppendHob (List, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof (EFI_HOB_GENERIC_HEADER), 0);

  // Taken only after the last append, since growing List could leave this pointer dangling.
  EFI_HOB_GUID_TYPE  *GuidHob = (EFI_HOB_GUID_TYPE *)List.data ();
  UINT8              *Data    = (UINT8 *)GET_GUID_HOB_DATA (GuidHob);

  // 24 is the 8-byte generic header plus the 16-byte GUID.
  EXPECT_EQ (Data, List.data () + 24);
  EXPECT_EQ (GET_GUID_HOB_DATA_SIZE (GuidHob), Case.ExpectedDataSize);
  EXPECT_EQ (std::memcmp (&GuidHob->Name, &mTestHobGuid, sizeof (EFI_GUID)), 0);
  for (UINTN Index = 0; Index < Case.DataSize; Index++) {
    EXPECT_EQ (Data[Index], (UINT8)(0xA0 + Index)) << "data byte " << Index;
  }

  EFI_PEI_HOB_POINTERS  Hob;
  // The union's members share one pointer, so setting Guid also sets the Raw view that is advanced
  // next.
  Hob.Guid = GuidHob;
  Hob.Raw  = (UINT8 *)GET_NEXT_HOB (Hob);
  EXPECT_TRUE (END_OF_HOB_LIST (Hob));
}

// Sizes on both sides of the 8-byte boundary: 13 bytes give a HOB of 40, and 40 - 24 reports 16.
const GUID_HOB_CASE  mGuidHobCases[] = {
  { "NoData",        0,  0  },
  { "OneByte",       1,  8  },
  { "EightBytes",    8,  8  },
  { "ThirteenBytes", 13, 16 },
};

INSTANTIATE_TEST_SUITE_P (Sizes, GuidHobDataTest, ::testing::ValuesIn (mGuidHobCases),
                          [] (const ::testing::TestParamInfo<GUID_HOB_CASE> &Info) { return Info.param.Label; });

}  // namespace
