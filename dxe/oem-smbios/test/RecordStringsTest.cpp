/** @file  The string builders and the record assembly of OemSmbiosDxe, linked straight into the
           test (white-box). **/
#include <gtest/gtest.h>
#include <HostDxe.h>

#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include "../OemSmbiosInternal.h"
#include <Protocol/Smbios.h>

#include <string>
#include <vector>

namespace {

// Gives RunDxeImageEntry an entry point to call; the tests then call the driver's functions
// directly.
EFI_STATUS EFIAPI NoEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

class RecordStringsTest : public ::testing::Test {
 protected:
  // The reset comes first so that each test starts from a fresh host platform, and the core's
  // handle and system table are fetched only after it.
  void SetUp () override
  {
    HostPlatformReset ();
    QzHost::DxeCore  &Core = QzHost::HostDxe ().Core ();
    RunDxeImageEntry (Core.CoreImageHandle (), Core.SystemTable (), NULL, NoEntry);
  }
  // The result of Call as a std::string, the pool freed; "<status>" when it failed.
  template <typename CALL>
  static std::string Take (CALL Call)
  {
    // A non-null marker, so a failing builder has to clear the output itself. One that returned
    // early and left *Out alone would fail the null check below.
    CHAR8       *Out   = (CHAR8 *)1;
    EFI_STATUS  Status = Call (&Out);
    if (EFI_ERROR (Status)) {
      EXPECT_EQ (Out, nullptr);
      return "<" + QzHost::StatusText (Status) + ">";
    }
    // The text is copied before its pool is freed; the returned string does not refer to the
    // builder's buffer.
    std::string  Text (Out);
    FreePool (Out);
    return Text;
  }
};

struct FIELD_CASE {
  const char      *Label;
  const char16_t  *Field;     // nullptr: no field
  // Counted by hand because several fields contain embedded NULs, where a string length function
  // would stop early.
  size_t          FieldChars; // characters of the buffer handed in (no NUL added)
  // The limit given to the builder, in characters. 0 means no limit, so such a field must contain
  // a NUL: "Qz", NUL, "X" with 0 gives "Qz".
  UINTN           Length;
  const char      *Expected;
};
void PrintTo (const FIELD_CASE &Case, std::ostream *Out) { *Out << Case.Label; }


class FieldStringTest : public RecordStringsTest, public ::testing::WithParamInterface<FIELD_CASE> {};

TEST_P (FieldStringTest, AsciiCopy)
{
  const FIELD_CASE       &Case = GetParam ();
  std::vector<char16_t>  Buffer;
  if (Case.Field != nullptr) {
    Buffer.assign (Case.Field, Case.Field + Case.FieldChars);
    // With FullField the buffer is ABCDEX and the limit 5, so reading one character too many would
    // give "ABCDEX" instead of "ABCDE".
    Buffer.push_back (u'X');   // what follows the field; must never be copied
  }
  const char16_t  *Field = (Case.Field == nullptr) ? nullptr : Buffer.data ();
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return GetMudFieldString (Field, Case.Length, Out); }), Case.Expected);
}

const FIELD_CASE  mFieldCases[] = {
  { "NullField", nullptr, 0, 33, " " },
  { "NullFieldLengthZero", nullptr, 0, 0, " " },
  { "EmptyText", u"\0abc", 4, 33, " " },
  { "ShortText", u"SN1\0\0", 5, 5, "SN1" },
  { "FullField", u"ABCDE", 5, 5, "ABCDE" },
  { "UnboundedStopsAtNul", u"Qz\0X", 4, 0, "Qz" },
  { "NonAscii", u"a\u0100\u00FFz", 4, 4, "a??z" },
  { "NonAsciiOnly", u"\u4E2D", 1, 1, "?" },
};
INSTANTIATE_TEST_SUITE_P (Fields, FieldStringTest, ::testing::ValuesIn (mFieldCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (RecordStringsTest, FieldStringNeedsAnOutput)
{
  // Called without Take, which passes a valid output pointer.
  EXPECT_EQ (GetMudFieldString (u"x", 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (RecordStringsTest, FieldStringOutOfPool)
{
  QzHost::HostDxe ().Core ().FailAllocation (1);
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return GetMudFieldString (u"abc", 3, Out); }), "<Out of Resources>");
  // The failure is used up by one allocation, so it is armed again. This call shows that the
  // single space for a null field is pool memory too, and so can be freed like any other result.
  QzHost::HostDxe ().Core ().FailAllocation (1);
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return GetMudFieldString (nullptr, 0, Out); }), "<Out of Resources>");
}

// The result is tag, text and a closing semicolon. Empty text is kept empty here, unlike in
// GetMudFieldString, so "BUILDID#" gives "BUILDID#;". Null inputs are refused, and Take checks
// that the output is cleared then as well.
TEST_F (RecordStringsTest, TaggedString)
{
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (u"FBYTE#", u"AB", Out); }), "FBYTE#AB;");
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (u"BUILDID#", u"", Out); }), "BUILDID#;");
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (u"T#", u"\u0100", Out); }), "T#?;");
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (nullptr, u"AB", Out); }), "<Invalid Parameter>");
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (u"FBYTE#", nullptr, Out); }), "<Invalid Parameter>");
  EXPECT_EQ (BuildTaggedString (u"FBYTE#", u"AB", nullptr), EFI_INVALID_PARAMETER);
  QzHost::HostDxe ().Core ().FailAllocation (1);
  EXPECT_EQ (Take ([&] (CHAR8 **Out) { return BuildTaggedString (u"FBYTE#", u"AB", Out); }), "<Out of Resources>");
}

TEST_F (RecordStringsTest, LowerHex)
{
  struct { UINT16 Value; const char *Text; } Cases[] = {
    { 0x8A5F, "8a5f" }, { 0x0001, "0001" }, { 0xABCD, "abcd" }, { 0x0000, "0000" },
  };
  for (const auto &Case : Cases) {
    // Four digits and a NUL fill indexes 0 to 4; index 5 holds the sentinel that reveals a write
    // past them. Small values keep their leading zeros, so 0x0001 gives "0001".
    CHAR8  Text[6];
    Text[5] = 0x7E;    // sentinel
    FormatLowerHex16 (Case.Value, Text);
    EXPECT_STREQ (Text, Case.Text);
    EXPECT_EQ (Text[5], 0x7E);
  }
}

TEST_F (RecordStringsTest, AppendKeepsTheListContiguous)
{
  // The extra slot leaves room for the null that ends a full list, and the zero fill makes the
  // list start out empty.
  CHAR8  *List[OEM_SMBIOS_MAX_STRINGS + 1] = {};
  AppendTextString (List, u"one", 0);
  AppendRecordString (List, nullptr);              // a builder that failed adds nothing
  QzHost::HostDxe ().Core ().FailAllocation (1);
  AppendTextString (List, u"lost", 0);
  // Goes to index 1, right behind "one": the two failed appends left no hole. A null in between
  // would end the list early for anything that counts up to the first null.
  AppendTextString (List, u"two", 0);
  ASSERT_EQ (CountRecordStrings (List), 2U);
  EXPECT_STREQ (List[0], "one");
  EXPECT_STREQ (List[1], "two");
  // Releases the strings and clears the list, but not the array, which is on the stack here.
  FreeRecordStrings (List);
  EXPECT_EQ (List[0], nullptr);
  EXPECT_EQ (CountRecordStrings (List), 0U);
}

//
// One row's record as AddRecordRow hands it to EFI_SMBIOS_PROTOCOL.Add.
//
struct ADD_CALL {
  const EFI_SMBIOS_PROTOCOL  *This;
  EFI_HANDLE                 Producer;
  // Kept by value, because RecordingAdd overwrites the caller's handle on success.
  EFI_SMBIOS_HANDLE          HandleIn;
  std::vector<uint8_t>       Record;    // formatted area and string set, both NULs included
};
// Shared at file scope because Add is a plain function pointer with no context argument. Both
// variables outlive a test, so each test that uses them sets them before its call.
std::vector<ADD_CALL>  mAddCalls;
EFI_STATUS             mAddStatus = EFI_SUCCESS;

// The string set of a structure ends at its first double NUL.
std::vector<uint8_t>
StructureBytes (const EFI_SMBIOS_TABLE_HEADER *Record)
{
  const UINT8  *Bytes = (const UINT8 *)Record;
  // The search starts behind the formatted area, where two zero bytes in a row are ordinary data,
  // as in a header whose handle is 0.
  size_t       End    = Record->Length;
  // The record must really end in a double NUL, or the scan runs past its buffer. For "a" and "bc"
  // behind 5 formatted bytes, End stops at 9 and 11 bytes are returned.
  while (!((Bytes[End] == 0) && (Bytes[End + 1] == 0))) {
    End++;
  }
  return std::vector<uint8_t> (Bytes, Bytes + End + 2);
}

EFI_STATUS EFIAPI
RecordingAdd (IN CONST EFI_SMBIOS_PROTOCOL *This, IN EFI_HANDLE ProducerHandle, IN OUT EFI_SMBIOS_HANDLE *SmbiosHandle,
              IN EFI_SMBIOS_TABLE_HEADER *Record)
{
  mAddCalls.push_back ({ This, ProducerHandle, *SmbiosHandle, StructureBytes (Record) });
  // The handle is assigned only on success; a failing Add leaves the caller's value as it was.
  if (!EFI_ERROR (mAddStatus)) {
    *SmbiosHandle = 0x0042;
  }
  return mAddStatus;
}

struct ADD_ROW_CASE {
  const char                *Label;
  std::vector<const char *> Strings;
  UINTN                     StringCount;   // strings the template names
  EFI_STATUS                AddStatus;
  EFI_STATUS                Expected;
  std::vector<uint8_t>      Record;        // what Add receives; empty: Add is not called
};
void PrintTo (const ADD_ROW_CASE &Case, std::ostream *Out) { *Out << Case.Label; }

class AddRecordRowTest : public RecordStringsTest, public ::testing::WithParamInterface<ADD_ROW_CASE> {};

TEST_P (AddRecordRowTest, RecordHandedToAdd)
{
  const ADD_ROW_CASE   &Case = GetParam ();
  // An SMBIOS header of type 0x0B, length 5 and a two-byte handle, then one data byte. It is the
  // same for each case; the number of strings required comes from the row's StringCount.
  UINT8                Template[] = { 0x0B, 0x05, 0xAA, 0xBB, 0x02 };
  std::vector<CHAR8 *> Strings;
  for (const char *Text : Case.Strings) {
    Strings.push_back ((CHAR8 *)Text);
  }
  // Ends the list. It has to be the last push_back, since growing the vector could move the array
  // that Row points to.
  Strings.push_back (nullptr);
  OEM_SMBIOS_RECORD_ROW  Row = { Template, Strings.data (), nullptr, nullptr, Case.StringCount };
  EFI_SMBIOS_PROTOCOL    Smbios = {};
  Smbios.Add = RecordingAdd;
  mAddCalls.clear ();
  mAddStatus = Case.AddStatus;
  // An arbitrary non-null value that is only compared, to show that the producer handle is passed
  // on unchanged.
  EFI_HANDLE  Producer = (EFI_HANDLE)(uintptr_t)0x5150;

  EXPECT_EQ (AddRecordRow (&Smbios, Producer, &Row), Case.Expected);

  // Returns here because there is no recorded call to inspect when the record was held back.
  if (Case.Record.empty ()) {
    EXPECT_TRUE (mAddCalls.empty ());
    return;
  }
  ASSERT_EQ (mAddCalls.size (), 1U);
  EXPECT_EQ (mAddCalls[0].This, &Smbios);
  EXPECT_EQ (mAddCalls[0].Producer, Producer);
  // The protocol assigns the handle.
  EXPECT_EQ (mAddCalls[0].HandleIn, SMBIOS_HANDLE_PI_RESERVED);
  EXPECT_EQ (mAddCalls[0].Record, Case.Record);
  // The template is copied, not changed.
  EXPECT_EQ (Template[2], 0xAA);
}

// Fewer strings than StringCount gives EFI_NOT_READY before Add is reached, while surplus strings
// are still written out. "a" and "bc" take 2 and 3 bytes with their NULs, plus a final NUL: 5 + 6
// = 11 bytes. An error from Add is returned unchanged.
const ADD_ROW_CASE  mAddRowCases[] = {
  // Without strings the string set is two NULs.
  { "NoStrings", {}, 0, EFI_SUCCESS, EFI_SUCCESS, { 0x0B, 0x05, 0xAA, 0xBB, 0x02, 0x00, 0x00 } },
  { "TwoStrings", { "a", "bc" }, 2, EFI_SUCCESS, EFI_SUCCESS,
    { 0x0B, 0x05, 0xAA, 0xBB, 0x02, 'a', 0x00, 'b', 'c', 0x00, 0x00 } },
  { "MoreStringsThanNamed", { "a", "bc" }, 1, EFI_SUCCESS, EFI_SUCCESS,
    { 0x0B, 0x05, 0xAA, 0xBB, 0x02, 'a', 0x00, 'b', 'c', 0x00, 0x00 } },
  // A string the template names but the list lacks: the record is not added at all.
  { "StringMissing", { "a" }, 2, EFI_SUCCESS, EFI_NOT_READY, {} },
  { "AllStringsMissing", {}, 1, EFI_SUCCESS, EFI_NOT_READY, {} },
  { "AddFails", { "a" }, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
    { 0x0B, 0x05, 0xAA, 0xBB, 0x02, 'a', 0x00, 0x00 } },
};
INSTANTIATE_TEST_SUITE_P (Rows, AddRecordRowTest, ::testing::ValuesIn (mAddRowCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (RecordStringsTest, AddRecordRowOutOfPool)
{
  UINT8                  Template[] = { 0x0B, 0x05, 0x00, 0x00, 0x01 };
  CHAR8                  *Strings[] = { (CHAR8 *)"a", nullptr };
  OEM_SMBIOS_RECORD_ROW  Row = { Template, Strings, nullptr, nullptr, 1 };
  EFI_SMBIOS_PROTOCOL    Smbios = {};
  Smbios.Add = RecordingAdd;
  mAddCalls.clear ();
  mAddStatus = EFI_SUCCESS;
  // Armed right before the call, so it hits the buffer for the assembled record. The empty call
  // list then shows that this allocation comes before Add.
  QzHost::HostDxe ().Core ().FailAllocation (1);
  EXPECT_EQ (AddRecordRow (&Smbios, nullptr, &Row), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE (mAddCalls.empty ());
}

}  // namespace
