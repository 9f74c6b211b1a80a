/** @file  The shared UI and driver helpers: the boot-execution contracts of the variable reader,
           the pool slots and the bounded copy on RecoveryAgentDxe's link, the platform-mode, UI
           session and popup lookups, the module's own strings, a volume's root and the largest
           graphics mode. **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"
#include <HostConsole.h>
#include <HostHii.h>
#include <HostStorage.h>
#include <HiiLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Popup.h>
#include <ManufacturingData.h>

using namespace BootExecTest;

namespace {

inline constexpr EFI_GUID kTestVendor = { 0x1EC7DED5, 0x9A81, 0x45EE, { 0x89, 0x88, 0xE8, 0x62, 0x43, 0xC7, 0xB6, 0x8B } };

// Size of the live pool allocation at Address (0 when there is none).
size_t
AllocationSize (const void *Address)
{
  for (const auto &Allocation : Core ().LiveAllocations ()) {
    if (Allocation.Address == Address) {
      return Allocation.Size;
    }
  }
  return 0;
}

// EfiMaxMemoryType is the bound of the enum and not a usable pool type, so an address that isn't
// live can't match either type the tests expect.
EFI_MEMORY_TYPE
AllocationType (const void *Address)
{
  for (const auto &Allocation : Core ().LiveAllocations ()) {
    if (Allocation.Address == Address) {
      return Allocation.Type;
    }
  }
  return EfiMaxMemoryType;
}

// Tests on this fixture start from a plain StartPost; one that needs devices or a fresh state
// calls StartPost again in its body.
class HelpersTest : public ::testing::Test {
 protected:
  void SetUp () override { StartPost (); }
};

struct VARIABLE_CASE {
  const char  *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (VARIABLE_CASE)
  int         StoredSize;       // -1: missing
  // Status is the expected result, and BufferSize is the expected size of the pool allocation, not
  // of the variable. An error row never reaches the BufferSize check, so its 0 is only filler.
  EFI_STATUS  Status;
  size_t      BufferSize;
};

class GetVariableAllocTest : public ::testing::TestWithParam<VARIABLE_CASE> {
 protected:
  void SetUp () override { StartPost (); }
};

// Checks that the returned buffer holds the variable followed by at least four zero bytes, while
// Size reports only the stored length. The allocation size is looked up in the core's live
// allocations, so it is the size actually requested from the pool.
TEST_P (GetVariableAllocTest, BufferHasRoomAndZeroTail)
{
  const VARIABLE_CASE  &Case = GetParam ();
  if (Case.StoredSize >= 0) {
    PutVar (u"Probe", kTestVendor, Bytes ((size_t)Case.StoredSize, 0xA5));
  }

  // Both outputs start with non-zero junk, so the error branch proves that a failed read resets
  // them to null and 0 instead of leaving them alone.
  VOID   *Data = (VOID *)0x1;
  UINTN  Size  = 77;
  ASSERT_EQ (GetVariableAlloc (u"Probe", &kTestVendor, &Data, &Size), Case.Status);
  if (EFI_ERROR (Case.Status)) {
    EXPECT_EQ (Data, nullptr);
    EXPECT_EQ (Size, 0U);
    return;
  }
  EXPECT_EQ (Size, (UINTN)Case.StoredSize);
  EXPECT_EQ (AllocationSize (Data), Case.BufferSize);
  // From here on the name Bytes means this pointer and hides the byte container used above.
  const auto  *Bytes = (const uint8_t *)Data;
  // Successful rows need a StoredSize of at least 1, because Size - 1 would wrap at zero.
  EXPECT_EQ (Bytes[Size - 1], 0xA5);
  // For the 508-byte row this reads bytes 508 to 511, the very end of the 512-byte buffer; for 600
  // it reads 600 to 603 of 604.
  for (size_t Index = Size; Index < Size + 4; Index++) {
    EXPECT_EQ (Bytes[Index], 0) << "byte " << Index;
  }
  FreePool (Data);
}

// The expected buffer is the stored size plus 4, but no less than 512: 507 + 4 = 511 is raised to
// 512, 508 + 4 is exactly 512, and 600 + 4 gives 604.
const VARIABLE_CASE  mVariableCases[] = {
  { "Small10", 10, EFI_SUCCESS, 512 },
  { "Edge507", 507, EFI_SUCCESS, 512 },
  { "Edge508", 508, EFI_SUCCESS, 512 },
  { "Large600", 600, EFI_SUCCESS, 604 },
  { "Missing", -1, EFI_NOT_FOUND, 0 },
};
INSTANTIATE_TEST_SUITE_P (Sizes, GetVariableAllocTest, ::testing::ValuesIn (mVariableCases), CaseName<VARIABLE_CASE>);

TEST_F (HelpersTest, PoolSlotsRefuseFilledAndNullSlots)
{
  // Both allocators have the same signature, so one loop holds them to the same refusals.
  for (auto Allocate : { AllocateZeroPoolToSlot, AllocateRuntimeZeroPoolToSlot }) {
    VOID  *Owned = AllocatePool (8);
    VOID  *Slot  = Owned;
    EXPECT_EQ (Allocate (&Slot, 16), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Slot, Owned) << "a filled slot keeps its buffer";
    EXPECT_EQ (Allocate (nullptr, 16), EFI_INVALID_PARAMETER);
    // The slot is emptied first so that the zero size is the only remaining reason to refuse.
    Slot = nullptr;
    EXPECT_EQ (Allocate (&Slot, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Slot, nullptr);
    FreePool (Owned);
  }
}

TEST_F (HelpersTest, PoolSlotsGiveZeroedPoolOfTheirType)
{
  VOID  *Boot    = nullptr;
  VOID  *Runtime = nullptr;

  ASSERT_EQ (AllocateZeroPoolToSlot (&Boot, 24), EFI_SUCCESS);
  ASSERT_EQ (AllocateRuntimeZeroPoolToSlot (&Runtime, 24), EFI_SUCCESS);
  EXPECT_EQ (AllocationType (Boot), EfiBootServicesData);
  EXPECT_EQ (AllocationType (Runtime), EfiRuntimeServicesData);
  EXPECT_EQ (Bytes ((uint8_t *)Runtime, (uint8_t *)Runtime + 24), Bytes (24, 0));
  FreePool (Boot);
  FreePool (Runtime);

  Core ().FailAllocation (1);
  // The slot still holds the address freed above, and a filled slot is refused with
  // EFI_INVALID_PARAMETER. It must be null for the failed allocation to be what gets reported.
  Runtime = nullptr;
  EXPECT_EQ (AllocateRuntimeZeroPoolToSlot (&Runtime, 24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Runtime, nullptr);
}

TEST_F (HelpersTest, CopyMemBoundedCopiesTheSmallerSizeOrNothing)
{
  // Copied is how many leading bytes of Dst should change. It is the smaller of the two sizes, or
  // 0 when a pointer is null, a size is zero, or both pointers are the same buffer.
  struct { const char *Label; size_t DstSize; bool NullDst; size_t SrcSize; bool NullSrc; bool Same; size_t Copied; } Cases[] = {
    { "SourceShorter", 8, false, 3, false, false, 3 },
    { "DestinationShorter", 2, false, 6, false, false, 2 },
    { "NullDestination", 8, true, 3, false, false, 0 },
    { "NullSource", 8, false, 3, true, false, 0 },
    { "ZeroDestination", 0, false, 3, false, false, 0 },
    { "ZeroSource", 8, false, 0, false, false, 0 },
    { "SameBuffer", 8, false, 8, false, true, 0 },
  };
  for (const auto &Case : Cases) {
    // One byte longer than the largest DstSize, so Dst[8] is a guard that must keep 0xEE in every
    // row.
    uint8_t  Dst[9];
    uint8_t  Src[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    std::memset (Dst, 0xEE, sizeof (Dst));
    CopyMemBounded (Case.NullDst ? nullptr : (Case.Same ? (VOID *)Src : Dst), Case.DstSize,
                    Case.NullSrc ? nullptr : Src, Case.SrcSize);
    // In the DestinationShorter row bytes 0 and 1 become 1 and 2, and bytes 2 to 8 must still be
    // 0xEE.
    for (size_t Index = 0; Index < sizeof (Dst); Index++) {
      EXPECT_EQ (Dst[Index], (Index < Case.Copied) ? Src[Index] : 0xEE) << Case.Label << " byte " << Index;
    }
    // The SameBuffer row passes Src as the destination too, so Dst alone would not show a change
    // made there.
    EXPECT_EQ (Src[0], 1) << Case.Label;
  }
}

TEST_F (HelpersTest, PlatformModeIsWhatTheProtocolSays)
{
  EXPECT_FALSE (QueryPlatformMode ()) << "absent";
  InstallPlatformMode (true);
  EXPECT_TRUE (QueryPlatformMode ());
  // Starting again drops the first protocol instance and its recorded calls, which is why the
  // count below is 1 although the test has queried the mode more often.
  StartPost ();
  InstallPlatformMode (false);
  EXPECT_FALSE (QueryPlatformMode ());
  EXPECT_EQ (QzHost::HostDouble ("PLATFORM_MODE_PROTOCOL").CallCount ("IsPlatformModeActive"), 1U);
}

// Uses no fixture because each row starts its own POST with its own PCD value. Factory mode needs
// the PCD on, the variable present and long enough to hold the flag, and the flag set.
TEST (FactoryModeTest, NeedsByte19AndThePcd)
{
  struct {
    const char  *Label;
    int         Size;       // FactoryConfigFlags size; -1: missing
    uint8_t     Byte19;
    bool        Pcd;
    bool        Active;
  } const  Cases[] = {
    { "FlagAndPcd", FACTORY_CONFIG_FLAGS_SIZE, 1, true, true },
    { "PcdOff", FACTORY_CONFIG_FLAGS_SIZE, 1, false, false },
    { "FlagOff", FACTORY_CONFIG_FLAGS_SIZE, 0, true, false },
    { "Missing", -1, 1, true, false },
    // 19 bytes end before the flag.
    { "TooShort", 19, 1, true, false },
    { "JustLongEnough", 20, 1, true, true },
  };
  for (const auto &Case : Cases) {
    StartPost ([&] { DefineBootPcds ({ .FactoryModeEnable = Case.Pcd }); });
    if (Case.Size >= 0) {
      // The flag is written into a full-size image which is then cut to the row's size. At 19
      // bytes index 19 is gone, so the flag is lost; at 20 it is the last byte kept.
      Bytes  Flags (FACTORY_CONFIG_FLAGS_SIZE, 0);
      Flags[OFFSET_OF (FACTORY_CONFIG_FLAGS, FactoryMode)] = Case.Byte19;
      Flags.resize ((size_t)Case.Size, Case.Byte19);
      PutVar (FACTORY_CONFIG_FLAGS_VARIABLE_NAME, gFactoryDataVariableGuid, Flags);
    }
    EXPECT_EQ (IsFactoryModeActive (), Case.Active ? TRUE : FALSE) << Case.Label;
  }
}

TEST_F (HelpersTest, UiSessionCarriesTheModuleGuidAndWaitsForTheService)
{
  // This pair runs before the service is installed. Together with the pair below it shows that a
  // failed lookup is not remembered, since the later calls do reach the service.
  BeginUiSession ();
  EndUiSession ();
  EXPECT_TRUE (QzHost::HostCallLog ().empty ()) << "nothing happens without the service";

  InstallUiSession ();
  BeginUiSession ();
  EndUiSession ();
  auto  Calls = QzHost::HostDouble ("UI_SESSION_PROTOCOL").Calls ();
  ASSERT_EQ (Calls.size (), 2U) << "a service that appeared later is found";
  EXPECT_EQ (Calls[0].Member, "BeginSession");
  EXPECT_EQ (Calls[1].Member, "EndSession");
  // The recorded argument is an address, so it is turned back into a pointer and the GUID behind
  // it is compared by value.
  for (const auto &Call : Calls) {
    EXPECT_TRUE (QzHost::GuidEqual (*(const EFI_GUID *)(uintptr_t)Call.Args[0], gRecoveryAgentModuleGuid));
  }
}

TEST_F (HelpersTest, PopupIsCachedOnceFound)
{
  // A recognisable non-null value, so that a write on the not-found path would show.
  VOID  *Interface = (VOID *)0x5A;
  EXPECT_EQ (GetPopupProtocol (&Interface), EFI_NOT_FOUND);
  EXPECT_EQ (Interface, (VOID *)0x5A) << "untouched when absent";
  EXPECT_EQ (GetPopupProtocol (nullptr), EFI_INVALID_PARAMETER);

  VOID  *Table = InstallPopup ();
  ASSERT_EQ (GetPopupProtocol (&Interface), EFI_SUCCESS);
  EXPECT_EQ (Interface, Table);
  EFI_HANDLE  Handle = Core ().HandlesWith (gPopupProtocolGuid)[0];
  // With the protocol gone from the handle database, a later success can only come from the
  // pointer remembered by the first successful lookup.
  ASSERT_EQ (Core ().UninstallProtocol (Handle, gPopupProtocolGuid, Table), EFI_SUCCESS);
  Interface = nullptr;
  EXPECT_EQ (GetPopupProtocol (&Interface), EFI_SUCCESS) << "the cache is never cleared";
  EXPECT_EQ (Interface, Table);
}

// A string package of Language with strings 1.. in order.
Bytes
StringPackage (const char *Language, const std::vector<std::u16string> &Texts)
{
  // The header ends with the language name and its terminator, so its size varies: "en-US" adds
  // six bytes to the fixed part.
  size_t  HeaderSize = OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language) + std::strlen (Language) + 1;
  Bytes   Out (OFFSET_OF (EFI_HII_STRING_PACKAGE_HDR, Language), 0);
  // Offset 4 holds the header size and offset 8 the offset of the string blocks. They are equal
  // because the blocks follow the language name directly.
  std::memcpy (Out.data () + 4, U32 ((UINT32)HeaderSize).data (), 4);
  std::memcpy (Out.data () + 8, U32 ((UINT32)HeaderSize).data (), 4);
  Out.insert (Out.end (), Language, Language + std::strlen (Language) + 1);
  // The blocks carry no ids; a string's id is its position, counted from 1, so the order of Texts
  // decides what GetModuleString finds.
  for (const auto &Text : Texts) {
    Out.push_back (EFI_HII_SIBT_STRING_UCS2);
    Bytes  Chars = Utf16z (Text);
    Out.insert (Out.end (), Chars.begin (), Chars.end ());
  }
  Out.push_back (EFI_HII_SIBT_END);
  // The length goes in the low 24 bits and the package type in the top 8. It can only be filled in
  // now, because it covers the end block as well.
  UINT32  Header = (UINT32)Out.size () | ((UINT32)EFI_HII_PACKAGE_STRINGS << 24);
  std::memcpy (Out.data (), &Header, 4);
  return Out;
}

TEST_F (HelpersTest, ModuleStringInPlatformLanguageWithEnglishFallback)
{
  PutVar (u"PlatformLang", gEfiGlobalVariableGuid, { 'd', 'e', '-', 'D', 'E', 0 });
  EXPECT_EQ (GetModuleString (0, 1), nullptr) << "before the module's strings are added";

  Bytes  English = StringPackage ("en-US", { u"Secure Boot", u"English only" });
  Bytes  German  = StringPackage ("de-DE", { u"Sicherer Start" });
  // HiiAddPackages expects the array to begin with a 32-bit length that counts its own four bytes,
  // hence the 4 added to both packages.
  Bytes  Array   = Concat ({ U32 ((UINT32)(4 + English.size () + German.size ())), English, German });
  ASSERT_NE (HiiAddPackages (&gRecoveryAgentModuleGuid, nullptr, Array.data (), nullptr), nullptr);

  // Id 1 exists in both languages, so the German text shows that PlatformLang decides. Each
  // returned string is a pool buffer that the caller frees.
  CHAR16  *Text = GetModuleString (123, 1);
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string ((const char16_t *)Text), u"Sicherer Start");
  FreePool (Text);
  // The German package has no id 2, so the lookup has to fall back to the English one.
  Text = GetModuleString (0, 2);
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string ((const char16_t *)Text), u"English only");
  FreePool (Text);
}

TEST_F (HelpersTest, OpenVolumeRootOnlyOnFileSystems)
{
  StartPost ([] {
    auto  Volume = QzHost::HostStorage ().AddVolume (QzHost::MakePath ({ QzHost::PciRootNode (), QzHost::PciNode (2, 0) }));
    Volume->AddFile (u"\\hello.txt", { 'h', 'i' });
  });
  EXPECT_EQ (OpenVolumeRoot (nullptr), nullptr);
  // A valid handle that carries no file system, as opposed to the null handle above.
  EXPECT_EQ (OpenVolumeRoot (Core ().CoreImageHandle ()), nullptr) << "no file system on the handle";

  auto  Volumes = Core ().HandlesWith (gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ (Volumes.size (), 1U);
  EFI_FILE_PROTOCOL  *Root = OpenVolumeRoot (Volumes[0]);
  ASSERT_NE (Root, nullptr);
  EFI_FILE_PROTOCOL  *File = nullptr;
  // Opening a file that was added to this volume shows that the returned protocol is really its
  // root directory.
  EXPECT_EQ (Root->Open (Root, &File, (CHAR16 *)u"hello.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  File->Close (File);
  Root->Close (Root);
}

struct GOP_CASE {
  const char                                *Label;
  BOOT_EXEC_CASE_PRINTS_LABEL (GOP_CASE)
  std::vector<std::pair<UINT32, UINT32>>    Modes;
  // An index into Modes, which lists width and height pairs in mode-number order.
  UINT32                                    Expected;
};

class SetGopLargestModeTest : public ::testing::TestWithParam<GOP_CASE> {};

EFI_GRAPHICS_OUTPUT_PROTOCOL *
ConsoleGop ()
{
  return (EFI_GRAPHICS_OUTPUT_PROTOCOL *)Core ().Interface (Core ().SystemTable ()->ConsoleOutHandle,
                                                            gEfiGraphicsOutputProtocolGuid);
}

TEST_P (SetGopLargestModeTest, KeepsTheLexicographicallyLargestMode)
{
  const GOP_CASE  &Case = GetParam ();
  StartPost ([&Case] { QzHost::HostConsole ().SetGraphicsModes (Case.Modes); });
  auto    *Gop   = ConsoleGop ();
  ASSERT_NE (Gop, nullptr);
  // Counted after StartPost, so any difference at the end comes from SetGopLargestMode alone.
  size_t  Before = Core ().LiveAllocations ().size ();

  SetGopLargestMode ();
  EXPECT_EQ (Gop->Mode->Mode, Case.Expected);
  EXPECT_EQ (Core ().LiveAllocations ().size (), Before) << "every mode-information buffer is freed";
}

// Width is compared first and height only breaks ties: 1920x1080 beats 1600x1200 despite having
// fewer lines, and 1280x1024 beats the other 1280-wide modes. A later mode must be strictly larger
// to win, so of the two 1024x768 modes index 1 stays.
const GOP_CASE  mGopCases[] = {
  { "WidthBeatsArea", { { 1600, 1200 }, { 1920, 1080 }, { 800, 600 } }, 1 },
  { "EqualWidthMoreLines", { { 1280, 720 }, { 1280, 1024 }, { 1280, 800 } }, 1 },
  { "FullEqualityKeepsEarlier", { { 640, 480 }, { 1024, 768 }, { 1024, 768 } }, 1 },
  { "CurrentIsLargest", { { 1920, 1080 }, { 1024, 768 } }, 0 },
};
INSTANTIATE_TEST_SUITE_P (Modes, SetGopLargestModeTest, ::testing::ValuesIn (mGopCases), CaseName<GOP_CASE>);

}  // namespace
