/** @file  Driver utilities: the variable reader, pointer slots, buffer helpers, protocol notifies
           and signals, and the library constructors of BootSequenceDxe's build. **/
#include "BootOptionsFixture.h"
#include <PlatformFeature.h>
#include <LegacyBootOptions.h>
#include <HiiLib.h>

using namespace BootOptionsTest;

namespace {

// Serves as variable namespace, protocol GUID and package list GUID in turn. The signal test has a
// GUID of its own, so that notifies registered for one do not react to the other.
inline constexpr EFI_GUID kTestGuid   = { 0x6A1B2C3D, 0x1111, 0x4222, { 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66 } };
inline constexpr EFI_GUID kSignalGuid = { 0x6A1B2C3D, 0x2222, 0x4222, { 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77 } };

// Size of the live pool buffer at Address, 0 when there is none.
size_t PoolSize (const void *Address)
{
  for (const auto &Allocation : Core ().LiveAllocations ()) {
    // Only the start address of an allocation matches. A freed buffer is no longer in the list,
    // and the tests rely on the resulting 0 as proof that it was released.
    if (Allocation.Address == Address) {
      return Allocation.Size;
    }
  }
  return 0;
}

class DriverUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

//
// GetVariableAlloc
//
struct SIZE_CASE {
  const char  *Label;
  // Without a printer GoogleTest dumps the raw bytes of the parameter, including the label's
  // pointer value, into its messages.
  friend void PrintTo (const SIZE_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  size_t      DataSize;
  size_t      BufferSize;
};

class GetVariableAllocSizes : public ::testing::TestWithParam<SIZE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

TEST_P (GetVariableAllocSizes, BufferHoldsDataThenZeroes)
{
  const SIZE_CASE  &Case = GetParam ();
  Bytes            Data (Case.DataSize);
  VOID             *Buffer;
  UINTN            Size;

  for (size_t Index = 0; Index < Data.size (); Index++) {
    Data[Index] = (uint8_t)(0xA0 + Index);   // no zero byte can hide a missing terminator
  }
  PutVar (u"Probe", kTestGuid, Data);

  ASSERT_EQ (GetVariableAlloc (u"Probe", &kTestGuid, &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, Case.DataSize);
  EXPECT_EQ (PoolSize (Buffer), Case.BufferSize);
  EXPECT_EQ (std::memcmp (Buffer, Data.data (), Data.size ()), 0);
  // At least four zero bytes follow the data, enough to end a CHAR16 string even if the variable
  // has an odd number of bytes.
  for (size_t Index = Case.DataSize; Index < Case.BufferSize; Index++) {
    ASSERT_EQ (((uint8_t *)Buffer)[Index], 0) << "byte " << Index;
  }
  FreePoolAndNull (&Buffer);
}

// The buffer is the larger of 512 bytes and the data size plus 4. 507 + 4 = 511 and 508 + 4 = 512
// still fit the minimum, 509 + 4 = 513 is the first size above it, and 600 gives 604.
INSTANTIATE_TEST_SUITE_P (Sizes, GetVariableAllocSizes, ::testing::Values (
  SIZE_CASE { "Bytes3",   3,   512 },
  SIZE_CASE { "Bytes507", 507, 512 },
  SIZE_CASE { "Bytes508", 508, 512 },
  SIZE_CASE { "Bytes509", 509, 513 },
  SIZE_CASE { "Bytes600", 600, 604 }), CaseName<SIZE_CASE>);

TEST_F (DriverUtilitiesTest, GetVariableAllocMissingLeavesNothing)
{
  // Buffer and Size start with values that are neither null nor zero, so the checks below prove
  // that a failed call clears both outputs.
  VOID   *Buffer = (VOID *)&Buffer;
  UINTN  Size    = 77;

  EXPECT_EQ (GetVariableAlloc (u"Absent", &kTestGuid, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ (Buffer, nullptr);
  EXPECT_EQ (Size, 0u);
  EXPECT_EQ (GetVariableAlloc (nullptr, &kTestGuid, &Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Size, 0u);
  // NoticeUiDxe's form has no size but the same buffer.
  PutVar (u"Short", kTestGuid, { 'h', 0, 'i', 0 });
  ASSERT_EQ (GetVariableAlloc (u"Short", &kTestGuid, &Buffer), EFI_SUCCESS);
  EXPECT_EQ (std::u16string ((const char16_t *)Buffer), u"hi");
  EXPECT_EQ (PoolSize (Buffer), 512u);
  FreePoolAndNull (&Buffer);
}

// A variable that another agent rewrites bigger between the size probe and the read.
EFI_GET_VARIABLE  mRealGetVariable;
int               mGetCalls;

// The real service answers first and the variable is replaced afterwards, so the first call still
// reports 600 bytes. State is kept in globals because the service table takes a plain function
// pointer.
EFI_STATUS EFIAPI GrowingGetVariable (CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
  EFI_STATUS  Status = mRealGetVariable (Name, Guid, Attributes, DataSize, Data);
  if (++mGetCalls == 1) {
    // 900 bytes exceed the 604 allocated for the probed 600. A new size that fitted the spare
    // bytes would not make the second read fail.
    Store ().Put (u"Grows", kTestGuid, kNvBsRt, Bytes (900, 0x5A));
  }
  return Status;
}

TEST_F (DriverUtilitiesTest, GetVariableAllocVariableGrowsBetweenProbeAndRead)
{
  VOID   *Buffer = nullptr;
  UINTN  Size    = 5;
  size_t Live;

  PutVar (u"Grows", kTestGuid, Bytes (600, 0x11));
  // The original pointer has to be saved before the table entry is overwritten, since the hook
  // calls through it.
  mRealGetVariable  = Core ().RuntimeServices ()->GetVariable;
  mGetCalls         = 0;
  Core ().RuntimeServices ()->GetVariable = GrowingGetVariable;
  // Counted after the variable is stored and right before the call, so a difference can only come
  // from what GetVariableAlloc leaves behind.
  Live = Core ().LiveAllocations ().size ();

  // A non-fatal check, so that a mismatch does not skip the next line, which puts the real service
  // back.
  EXPECT_EQ (GetVariableAlloc (u"Grows", &kTestGuid, &Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  Core ().RuntimeServices ()->GetVariable = mRealGetVariable;
  // One probe and one read: a variable that grew in between is reported to the caller and not
  // tried again.
  EXPECT_EQ (mGetCalls, 2);
  EXPECT_EQ (Buffer, nullptr);
  EXPECT_EQ (Size, 0u);
  EXPECT_EQ (Core ().LiveAllocations ().size (), Live) << "the buffer of the failed read is freed";
}

TEST_F (DriverUtilitiesTest, GetVariableAllocOutOfPool)
{
  VOID   *Buffer = nullptr;
  UINTN  Size    = 5;

  PutVar (u"Any", kTestGuid, { 1, 2, 3 });
  // Armed after PutVar, so that the failure meets the pool request of GetVariableAlloc and not one
  // made while storing the variable.
  Core ().FailAllocation (1);
  EXPECT_EQ (GetVariableAlloc (u"Any", &kTestGuid, &Buffer, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Buffer, nullptr);
  EXPECT_EQ (Size, 0u);
}

//
// Pointer slots and buffers
//
TEST_F (DriverUtilitiesTest, AllocateZeroPoolToSlotRefusesWhatItCannotFill)
{
  // A slot has to be null before it is filled. Refusing a filled one keeps the old buffer from
  // being lost, so callers release it with FreePoolAndNull first, which also makes the slot usable
  // again.
  VOID  *Slot = nullptr;
  VOID  *Old;

  EXPECT_EQ (AllocateZeroPoolToSlot (nullptr, 16), EFI_INVALID_PARAMETER);
  EXPECT_EQ (AllocateZeroPoolToSlot (&Slot, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Slot, nullptr);

  ASSERT_EQ (AllocateZeroPoolToSlot (&Slot, 24), EFI_SUCCESS);
  ASSERT_NE (Slot, nullptr);
  EXPECT_EQ (PoolSize (Slot), 24u);
  EXPECT_TRUE (std::all_of ((uint8_t *)Slot, (uint8_t *)Slot + 24, [] (uint8_t Byte) { return Byte == 0; }));

  // Keeps the address, because FreePoolAndNull clears the slot and the release could not be
  // checked through it.
  Old = Slot;
  EXPECT_EQ (AllocateZeroPoolToSlot (&Slot, 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Slot, Old) << "a filled slot keeps its buffer";

  FreePoolAndNull (&Slot);
  EXPECT_EQ (Slot, nullptr);
  EXPECT_EQ (PoolSize (Old), 0u);
  FreePoolAndNull (&Slot);       // empty slot: nothing
  FreePoolAndNull (nullptr);     // no slot: nothing

  Core ().FailAllocation (1);
  EXPECT_EQ (AllocateZeroPoolToSlot (&Slot, 8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Slot, nullptr);
}

struct EQUAL_CASE {
  const char  *Label;
  friend void PrintTo (const EQUAL_CASE &Case, std::ostream *Out) { *Out << Case.Label; }
  int         First;     // 0 NULL, 1 buffer A, 2 buffer B (same bytes as A), 3 buffer C (differs)
  UINTN       Size1;
  int         Second;
  UINTN       Size2;
  BOOLEAN     Expected;
};

class IsBufferEqualCases : public ::testing::TestWithParam<EQUAL_CASE> {};

TEST_P (IsBufferEqualCases, Compares)
{
  // A and B hold the same bytes at different addresses, so the EqualBytes case can succeed only by
  // comparing contents.
  static const uint8_t  A[4] = { 1, 2, 3, 4 };
  static const uint8_t  B[4] = { 1, 2, 3, 4 };
  static const uint8_t  C[4] = { 1, 2, 3, 5 };
  const void            *Buffers[] = { nullptr, A, B, C };
  const EQUAL_CASE      &Case = GetParam ();

  EXPECT_EQ (IsBufferEqual (Buffers[Case.First], Case.Size1, Buffers[Case.Second], Case.Size2), Case.Expected);
}

// Two null pointers are equal whatever the sizes say, here 5 and 7. Otherwise the sizes must
// match, and two sizes of zero make even different buffers equal. A and C differ only in the
// fourth byte, so they are equal over 3 bytes and unequal over 4.
INSTANTIATE_TEST_SUITE_P (Cases, IsBufferEqualCases, ::testing::Values (
  EQUAL_CASE { "BothNullAnySizes",   0, 5, 0, 7, TRUE },
  EQUAL_CASE { "OneNull",            1, 4, 0, 4, FALSE },
  EQUAL_CASE { "SizesDiffer",        1, 4, 2, 3, FALSE },
  EQUAL_CASE { "BothSizesZero",      1, 0, 3, 0, TRUE },
  EQUAL_CASE { "SameBuffer",         3, 4, 3, 4, TRUE },
  EQUAL_CASE { "EqualBytes",         1, 4, 2, 4, TRUE },
  EQUAL_CASE { "LastByteDiffers",    1, 4, 3, 4, FALSE },
  EQUAL_CASE { "PrefixEqual",        1, 3, 3, 3, TRUE }), CaseName<EQUAL_CASE>);

TEST (CopyMemBounded, CopiesTheSmallerSizeOrNothing)
{
  uint8_t  Source[6] = { 1, 2, 3, 4, 5, 6 };
  uint8_t  Target[8];

  // 0xEE does not occur in Source, so each byte that was not written can be told from a copied
  // one.
  auto Reset = [&] () { std::memset (Target, 0xEE, sizeof (Target)); };

  Reset ();
  EXPECT_EQ (CopyMemBounded (Target, 4, Source, 6), Target);
  EXPECT_EQ (Bytes (Target, Target + 8), (Bytes { 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE })) << "stops at the destination size";

  Reset ();
  CopyMemBounded (Target, 8, Source, 6);
  EXPECT_EQ (Bytes (Target, Target + 8), (Bytes { 1, 2, 3, 4, 5, 6, 0xEE, 0xEE })) << "stops at the source size";

  Reset ();
  CopyMemBounded (Target, 0, Source, 6);
  CopyMemBounded (Target, 8, nullptr, 6);
  CopyMemBounded (Target, 8, Source, 0);
  EXPECT_EQ (Bytes (Target, Target + 8), Bytes (8, 0xEE)) << "a zero size or a NULL source copies nothing";

  EXPECT_EQ (CopyMemBounded (nullptr, 8, Source, 6), nullptr) << "a NULL destination is refused, not written";
  // Source and destination may be the same buffer; the data stays as it was and the destination is
  // returned as usual.
  EXPECT_EQ (CopyMemBounded (Source, 6, Source, 6), Source);
  EXPECT_EQ (Source[5], 6);
}

//
// Notifies and signals
//
int      mNotifyCount;
EFI_TPL  mNotifyTpl;
VOID     *mNotifyContext;

// The TPL has to be recorded inside the notify, because it is back at the caller's level once the
// install returns. The count is shared by several tests, and each one sets it to zero before it
// registers.
VOID EFIAPI CountingNotify (EFI_EVENT Event, VOID *Context)
{
  mNotifyCount++;
  mNotifyTpl     = Core ().CurrentTpl ();
  mNotifyContext = Context;
}

TEST_F (DriverUtilitiesTest, AddProtocolNotifyFiresOnlyForLaterInstalls)
{
  EFI_HANDLE  First  = nullptr;
  EFI_HANDLE  Second = nullptr;
  // Only the address is used, to recognise the context when it comes back, so it needs no value.
  int         Context;
  VOID        *Registration = nullptr;

  // A handle that carries the protocol before registration. Its install goes unreported, so code
  // that also needs existing instances has to look for them itself.
  ASSERT_EQ (Core ().InstallProtocol (&First, kTestGuid, nullptr), EFI_SUCCESS);
  mNotifyCount = 0;
  ASSERT_EQ (AddProtocolNotify (&kTestGuid, TPL_NOTIFY, CountingNotify, &Context, &Registration), EFI_SUCCESS);
  EXPECT_NE (Registration, nullptr);
  EXPECT_EQ (mNotifyCount, 0) << "an installed protocol does not fire the new notify";

  // The null handle makes the core create a new one, so this is a fresh install and not a second
  // one on First.
  ASSERT_EQ (Core ().InstallProtocol (&Second, kTestGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ (mNotifyCount, 1);
  EXPECT_EQ (mNotifyContext, &Context);
  EXPECT_EQ (mNotifyTpl, (EFI_TPL)TPL_CALLBACK) << "BootSequenceDxe's build ignores the requested TPL";

  // The GUID and the notify function are required, while the context and the registration pointer
  // may be null, as the signal test shows.
  EXPECT_EQ (AddProtocolNotify (nullptr, TPL_CALLBACK, CountingNotify, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (AddProtocolNotify (&kTestGuid, TPL_CALLBACK, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

bool mSignalSeenInstalled;

VOID EFIAPI SignalListener (EFI_EVENT Event, VOID *Context)
{
  mNotifyCount++;
  // Checked during the notify, as this is the only moment at which the protocol can be seen; the
  // test finds it gone after the signal returns.
  mSignalSeenInstalled = Core ().HasProtocol (kSignalGuid);
}

TEST_F (DriverUtilitiesTest, SignalProtocolGuidRunsListenersInsideAndLeavesNothing)
{
  mNotifyCount = 0;
  // The listener is registered before the first signal. The signal leaves no protocol behind, so a
  // listener that comes later has nothing to find.
  ASSERT_EQ (AddProtocolNotify (&kSignalGuid, TPL_CALLBACK, SignalListener, nullptr, nullptr), EFI_SUCCESS);

  SignalProtocolGuid (&kSignalGuid);
  EXPECT_EQ (mNotifyCount, 1) << "the listener ran before SignalProtocolGuid returned";
  EXPECT_TRUE (mSignalSeenInstalled);
  EXPECT_FALSE (Core ().HasProtocol (kSignalGuid));

  // A second round shows that the temporary install can be repeated and that the registration
  // outlives the first signal.
  SignalProtocolGuid (&kSignalGuid);
  EXPECT_EQ (mNotifyCount, 2) << "every signal reaches the listener";
}

//
// Constructors
//
TEST_F (DriverUtilitiesTest, ConstructorsSetTheGlobalsOfThisBuild)
{
  // No setup of its own: the values checked here are already in place when StartPost returns.
  EXPECT_EQ (gST, Core ().SystemTable ());
  EXPECT_EQ (gBS, Core ().BootServices ());
  EXPECT_EQ (gRT, Core ().RuntimeServices ());
  EXPECT_EQ (mLegacyBootHook, &BootLegacyOption) << "BootSequenceDxe carries the legacy hooks";
  EXPECT_EQ (mLegacyRefreshHook, &RefreshLegacyBootOptions);
}

TEST_F (DriverUtilitiesTest, PlatformFeatureArrivesThroughTheRetryNotify)
{
  static int  Feature;
  EFI_HANDLE  Handle = nullptr;
  bool        Armed  = false;

  EXPECT_EQ (mPlatformFeature, nullptr);
  for (const auto &Entry : Core ().mEvents) {
    // The null check comes first because the context is read as a string on the next line.
    if ((Entry.second->Notify == RetryLocateServiceNotify) && (Entry.second->Context != nullptr)) {
      Armed = std::u16string ((const char16_t *)Entry.second->Context) == u"BootSequenceDxe";
    }
  }
  EXPECT_TRUE (Armed) << "the retry notify carries the driver's base name";

  // The install itself fires the notify, so the pointer is already set when the call returns.
  ASSERT_EQ (Core ().InstallProtocol (&Handle, gPlatformFeatureProtocolGuid, &Feature), EFI_SUCCESS);
  EXPECT_EQ ((VOID *)mPlatformFeature, (VOID *)&Feature);
}

TEST_F (DriverUtilitiesTest, PlatformFeatureAlreadyInstalledIsLocatedAtOnce)
{
  static int  Feature;
  EFI_HANDLE  Handle = nullptr;

  ASSERT_EQ (Core ().InstallProtocol (&Handle, gPlatformFeatureProtocolGuid, &Feature), EFI_SUCCESS);
  RunLibraryConstructors (Core ().CoreImageHandle (), Core ().SystemTable ());
  EXPECT_EQ ((VOID *)mPlatformFeature, (VOID *)&Feature);
}

//
// HII strings
//
void Put16 (Bytes &Out, uint16_t Value) { Out.push_back ((uint8_t)Value); Out.push_back ((uint8_t)(Value >> 8)); }

// A string package of one language: ids 1.. in order, an empty text leaves the id out.
Bytes StringPackage (const char *Language, const std::vector<std::u16string> &Texts)
{
  // The first four bytes are kept free for the package header, which needs the total length and is
  // written last.
  Bytes   Out (4);
  // The header ends with the language code and its terminator. The language field starts at offset
  // 46, so "en-US" with its 6 bytes gives 52. The value is stored twice, as header size and as
  // offset of the string blocks, because the blocks follow directly.
  size_t  HeaderSize = OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + std::strlen (Language) + 1;
  Out = Concat ({ Out, U32 ((UINT32)HeaderSize), U32 ((UINT32)HeaderSize) });
  // Zero-fills the fields between the two sizes and the language code, so that the code lands at
  // its proper offset.
  Out.resize (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language), 0);
  Out.insert (Out.end (), Language, Language + std::strlen (Language) + 1);
  for (const auto &Text : Texts) {
    if (Text.empty ()) {
      // A skip block with count 1 uses up the id without giving it a text. Leaving the block out
      // would move all later texts to lower ids.
      Out.insert (Out.end (), { EFI_HII_SIBT_SKIP1, 1 });
      continue;
    }
    Out.push_back (EFI_HII_SIBT_STRING_UCS2);
    for (char16_t Char : Text) {
      Put16 (Out, Char);
    }
    Put16 (Out, 0);
  }
  Out.push_back (EFI_HII_SIBT_END);
  // The length takes the low 24 bits and the package type the top 8, so a package has to stay
  // below 16 MB.
  UINT32  Header = (UINT32)Out.size () | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy (Out.data (), &Header, 4);
  return Out;
}

TEST_F (DriverUtilitiesTest, HiiStringFallsBackToEnglish)
{
  // The array starts with its own total length, counting these four bytes too, and the value is
  // filled in below once both packages are joined. The French package skips id 2, which only the
  // English one defines.
  Bytes  Array = Concat ({ Bytes (4), StringPackage ("en-US", { u"One", u"Two only in English" }), StringPackage ("fr-FR", { u"Un", u"" }) });
  UINT32 Length = (UINT32)Array.size ();

  std::memcpy (Array.data (), &Length, 4);
  // The language is set before the lookups and stored with its terminator, as PlatformLang is a
  // null-terminated ASCII string.
  PutVar (u"PlatformLang", gEfiGlobalVariableGuid, { 'f', 'r', '-', 'F', 'R', 0 }, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_NON_VOLATILE);
  // The last null ends the variable argument list of package arrays.
  EFI_HII_HANDLE  Handle = HiiAddPackages (&kTestGuid, nullptr, Array.data (), nullptr);
  ASSERT_NE (Handle, nullptr);

  struct { EFI_STRING_ID Id; const char16_t *Expected; } Cases[] = {
    { 1, u"Un" },                    // the platform language has it
    { 2, u"Two only in English" },   // only en-US has it
    { 3, nullptr },                  // nobody has it
  };
  for (const auto &Case : Cases) {
    CHAR16  *Text = HiiGetStringWithFallback (Handle, Case.Id);
    if (Case.Expected == nullptr) {
      EXPECT_EQ (Text, nullptr) << "id " << Case.Id;
    } else {
      // Fatal, unlike the check for the missing id, because the next line builds a string from the
      // pointer.
      ASSERT_NE (Text, nullptr) << "id " << Case.Id;
      EXPECT_EQ (std::u16string (Text), Case.Expected);
    }
    FreePool (Text);
  }
}

}  // namespace
