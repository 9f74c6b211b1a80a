/** @file  The shared fixture of the boot-execution tests (BootExecutionFixture.h). **/
#include "BootExecutionFixture.h"
#include "TestDoubles.h"

#include <cstdio>

#include <Guid/EventGroup.h>
#include <Protocol/StatusCode.h>
#include <Protocol/SimpleTextOut.h>

namespace BootExecTest {

// Writes each value low byte first whatever the host's byte order, so the result can be compared
// with raw variable data. U16 ({ 0x1234 }) gives 34 12, and an empty list gives an empty buffer.
Bytes
U16 (std::initializer_list<UINT16> Values)
{
  Bytes  Out;
  for (UINT16 Value : Values) {
    Out.push_back ((uint8_t)Value);
    Out.push_back ((uint8_t)(Value >> 8));
  }
  return Out;
}

// Same byte order as U16 for one 32-bit value: 0x0A becomes 0A 00 00 00. The casts cut off the
// higher bits, and the braced list would not compile without them because it forbids narrowing.
Bytes
U32 (UINT32 Value)
{
  return { (uint8_t)Value, (uint8_t)(Value >> 8), (uint8_t)(Value >> 16), (uint8_t)(Value >> 24) };
}

// Joins the parts in list order with no padding or length in between. An empty part adds nothing,
// so callers can pass optional data without testing it first.
Bytes
Concat (std::initializer_list<Bytes> Parts)
{
  Bytes  Out;
  for (const Bytes &Part : Parts) {
    Out.insert (Out.end (), Part.begin (), Part.end ());
  }
  return Out;
}

// Appends a two-byte terminator even to an empty string, which therefore becomes 00 00.
// UsbWwidNode depends on that fixed size when it cuts the terminator off again.
Bytes
Utf16z (const std::u16string &Text)
{
  Bytes  Out;
  for (char16_t Char : Text) {
    Out.push_back ((uint8_t)Char);
    Out.push_back ((uint8_t)(Char >> 8));
  }
  Out.push_back (0);
  Out.push_back (0);
  return Out;
}

std::vector<UINT16>
ReadU16 (const Bytes &Data)
{
  std::vector<UINT16>  Out;
  // Comparing Index + 1 instead of subtracting from size () keeps an empty buffer from wrapping
  // around. An odd last byte is ignored: three bytes give one value.
  for (size_t Index = 0; Index + 1 < Data.size (); Index += 2) {
    Out.push_back ((UINT16)(Data[Index] | (Data[Index + 1] << 8)));
  }
  return Out;
}

std::string
Hex (const Bytes &Data)
{
  std::string  Out;
  // Two digits and the terminator take three of these bytes.
  char         Byte[4];
  for (uint8_t Value : Data) {
    std::snprintf (Byte, sizeof (Byte), "%02X", Value);
    Out += Byte;
  }
  return Out;
}

// Goes to the store object directly and not through the runtime services table, so a test's own
// setup does not pass through the SetVariable entry that TraceBootServices replaces.
void
PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes)
{
  Store ().Put (Name, Guid, Attributes, Data);
}

bool
HasVar (const std::u16string &Name, const EFI_GUID &Guid)
{
  return Store ().Find (Name, Guid) != nullptr;
}

// A missing variable and an existing one without data both come back empty; HasVar tells the two
// apart.
Bytes
GetVar (const std::u16string &Name, const EFI_GUID &Guid)
{
  const auto  *Var = Store ().Find (Name, Guid);
  return (Var == nullptr) ? Bytes () : Var->Data;
}

void
PutOrder (const std::u16string &Name, std::initializer_list<UINT16> Numbers)
{
  PutVar (Name, gEfiGlobalVariableGuid, U16 (Numbers));
}

// A missing order variable reads as an empty list, the same as one that exists but holds no
// numbers.
std::vector<UINT16>
GetOrder (const std::u16string &Name)
{
  return ReadU16 (GetVar (Name, gEfiGlobalVariableGuid));
}

// Boot option variables are named with four uppercase hexadecimal digits, so number 10 gives
// Boot000A and not Boot0010.
std::u16string
BootName (UINT16 Number)
{
  char  Text[16];
  std::snprintf (Text, sizeof (Text), "Boot%04X", Number);
  return QzHost::Widen (Text);
}

// Body is what follows the node header; the type and subtype are passed on separately and must not
// be repeated in it.
Bytes
Node (uint8_t Type, uint8_t SubType, const Bytes &Body)
{
  return QzHost::DevicePathNode (Type, SubType, Body.data (), Body.size ());
}

// The body is two 32-bit fields, the hardware ID and then the unique ID, both low byte first; the
// unique ID is 0.
Bytes PciRootNode () { return Node (ACPI_DEVICE_PATH, ACPI_DP, { 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0 }); }
// The node stores the function before the device, the reverse of the parameters: PciNode (0x17, 0)
// has the body 00 17.
Bytes PciNode (uint8_t Device, uint8_t Function) { return Node (HARDWARE_DEVICE_PATH, HW_PCI_DP, { Function, Device }); }
// The words are the controller port, the port multiplier port and the logical unit. 0xFFFF in the
// second one marks a disk attached directly to the controller.
Bytes SataNode (UINT16 Port) { return Node (MESSAGING_DEVICE_PATH, MSG_SATA_DP, U16 ({ Port, 0xFFFF, 0 })); }
Bytes UsbNode (uint8_t Port, uint8_t Interface) { return Node (MESSAGING_DEVICE_PATH, MSG_USB_DP, { Port, Interface }); }
// With its four-byte header this is the 27-byte form of the node. The addresses stay zero, because
// the tests need the node's presence in a path and not its contents.
Bytes Ipv4Node () { return Node (MESSAGING_DEVICE_PATH, MSG_IPv4_DP, Bytes (23, 0)); }
Bytes FileNode (const std::u16string &Name) { return QzHost::FilePathNode (Name); }
Bytes FvFileNode (const EFI_GUID &File) { return QzHost::FvFileNode (File); }

Bytes
UsbClassNode (UINT16 Vendor, UINT16 Product, uint8_t Class, uint8_t SubClass, uint8_t Protocol)
{
  return Node (MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, Concat ({ U16 ({ Vendor, Product }), { Class, SubClass, Protocol } }));
}

Bytes
UsbWwidNode (UINT16 Interface, UINT16 Vendor, UINT16 Product, const std::u16string &Serial, bool WithNul)
{
  Bytes  Text = Utf16z (Serial);
  if (!WithNul) {
    // Utf16z has always added two bytes, so the subtraction cannot wrap even when the serial
    // number is empty.
    Text.resize (Text.size () - 2);
  }
  return Node (MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, Concat ({ U16 ({ Interface, Vendor, Product }), Text }));
}

Bytes
MemMapNode (UINT64 Start)
{
  Bytes  Body = U32 (EfiMemoryMappedIO);
  // The end address is inclusive and covers 1 MiB: a start of 0xFF800000 is paired with
  // 0xFF8FFFFF.
  for (UINT64 Value : { Start, Start + 0xFFFFF }) {
    for (int Shift = 0; Shift < 64; Shift += 8) {
      Body.push_back ((uint8_t)(Value >> Shift));
    }
  }
  return Node (HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Body);
}

// Offsets count from after the four-byte node header: partition number at 0, start at 4, size at
// 12, signature at 20, then the two type bytes. The fields are low byte first, so 0x08 at offset 5
// reads as 0x800. Only the low byte of Partition is stored, so callers stay below 256.
Bytes
HdNode (UINT32 Partition, uint8_t GuidByte)
{
  Bytes  Body (38, 0);
  Body[0]  = (uint8_t)Partition;
  Body[5]  = 0x08;    // start 0x800
  Body[14] = 0x10;    // size 0x100000
  for (int Index = 0; Index < 16; Index++) {
    // Sixteen consecutive values make up the signature, so a different GuidByte is enough to get a
    // different partition.
    Body[20 + Index] = (uint8_t)(GuidByte + Index);
  }
  Body[36] = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Body[37] = SIGNATURE_TYPE_GUID;
  return Node (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body);
}

Bytes
BbsNode (UINT16 DeviceType)
{
  // The last part is a single zero byte, the terminator of an empty description. Parentheses
  // matter here: Bytes { 1, 0 } would be two bytes.
  return Node (BBS_DEVICE_PATH, BBS_BBS_DP, Concat ({ U16 ({ DeviceType, 0 }), Bytes (1, 0) }));
}

// Nodes must come without an end node, since one is appended here. An empty list gives a path that
// consists of the end node alone.
Bytes
Path (std::initializer_list<Bytes> Nodes)
{
  Bytes  Out = Concat (Nodes);
  Bytes  End = QzHost::DevicePathEnd ();
  Out.insert (Out.end (), End.begin (), End.end ());
  return Out;
}

Bytes
PathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path)
{
  return (Path == nullptr) ? Bytes () : QzHost::DevicePathCopy (Path);
}

// The copy comes from the current POST's pool, so StartPost must have run. Unlike the result of Dp
// (), which points into the vector, it stays valid after Path is gone.
EFI_DEVICE_PATH_PROTOCOL *
PoolPath (const Bytes &Path)
{
  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Path.size (), Path.data ());
}

// Fills the record in memory and stores no variable. The option always gets a signed trailer; a
// test that needs an unsigned one clears Signature afterwards.
EFI_STATUS
MakeOption (LOAD_OPTION_RECORD *Option, UINTN Number, const std::u16string &Description, const Bytes &FilePath,
            const Bytes &OptionalData, UINT32 ExtAttributes, UINT32 Attributes)
{
  LOAD_OPTION_TRAILER  TrailerWords = { ExtAttributes, LOAD_OPTION_TRAILER_SIGNATURE };
  // Empty optional data is passed as a null pointer with size 0, because data () of an empty
  // vector need not be null.
  return InitializeLoadOption (Option, Number, LOAD_OPTION_TYPE_BOOT, Attributes, Description.c_str (), Dp (FilePath),
                               OptionalData.empty () ? nullptr : OptionalData.data (), (UINT32)OptionalData.size (),
                               &TrailerWords);
}

Bytes
OptionVariable (UINT32 Attributes, const std::u16string &Description, const Bytes &FilePath, const Bytes &OptionalData,
                bool WithTrailer, UINT32 ExtAttributes)
{
  // Only the path has a length field; optional data is whatever follows it. With the description
  // "OS" (six bytes with its terminator) the path starts at offset 4 + 2 + 6 = 12.
  Bytes  Image = Concat ({ U32 (Attributes), U16 ({ (UINT16)FilePath.size () }), Utf16z (Description), FilePath, OptionalData });
  if (WithTrailer) {
    // The eight trailer bytes go at the very end, behind the optional data, with the signature
    // last.
    Image = Concat ({ Image, U32 (ExtAttributes), U32 (LOAD_OPTION_TRAILER_SIGNATURE) });
  }
  return Image;
}

BOOT_ORDER_RECORD
MakeRecord (std::initializer_list<UINT16> Numbers, UINT8 ListEnabled, std::initializer_list<UINT8> Enabled)
{
  BOOT_ORDER_RECORD  Record;
  size_t             Index = 0;

  // PutBootLists stores the record as raw bytes, so unused slots and padding have to be zero
  // rather than stack contents.
  std::memset (&Record, 0, sizeof (Record));
  Record.Count       = (UINT16)Numbers.size ();
  Record.ListEnabled = ListEnabled;
  for (UINT16 Number : Numbers) {
    SetBootOrderRecordNumber (&Record, Index, Number);
    // Positions count from 1: the numbers { 2, 5 } get the orders 1 and 2.
    Record.Order[Index]        = (UINT8)(Index + 1);
    Record.EntryEnabled[Index] = 1;
    Index++;
  }
  Index = 0;
  // Overrides the default of 1 from the front, and entries beyond the list stay enabled.
  // MakeRecord ({ 2, 5 }, 1, { 1, 0 }) disables 5 alone. Enabled should not be longer than
  // Numbers.
  for (UINT8 Value : Enabled) {
    Record.EntryEnabled[Index++] = Value;
  }
  return Record;
}

// Both lists are empty but switched on, and the CD-ROM and USB switches keep the 1 from their
// member initialisers, so a test changes just the setting it is about.
BOOT_LISTS
DefaultBootLists ()
{
  BOOT_LISTS  Lists;
  Lists.Uefi   = MakeRecord ({});
  Lists.Legacy = MakeRecord ({});
  return Lists;
}

// Call this before the code under test first reads the lists: the library keeps loaded records in
// a cache, and nothing here refreshes it.
void
PutBootLists (const BOOT_LISTS &Lists)
{
  BOOT_OPTION_SETTINGS  Settings = { 0, 0, 0, 0, Lists.CdromBoot, Lists.UsbStorageBoot };
  const auto            *Uefi    = (const uint8_t *)&Lists.Uefi;
  const auto            *Legacy  = (const uint8_t *)&Lists.Legacy;
  const auto            *Raw     = (const uint8_t *)&Settings;

  PutVar (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes (Uefi, Uefi + sizeof (BOOT_ORDER_RECORD)));
  PutVar (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid, Bytes (Legacy, Legacy + sizeof (BOOT_ORDER_RECORD)));
  PutVar (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid, Bytes (Raw, Raw + sizeof (Settings)));
}

// Belongs in StartPost's BeforeCore, which runs after the platform reset and before the new core
// is first asked for.
void
DefineBootPcds (const BOOT_PCDS &Pcds)
{
  using Kind = QzHost::FakePcdStore::Kind;
  auto  &Defaults = QzHost::HostPcdDefaults ();
  Defaults.DefineNumber (kPlatformPcdSpace, PCD_TOKEN_UPDATE_MEMORY_TYPE_INFO, "PcdUpdateMemoryTypeInfo", Kind::Boolean,
                         Pcds.UpdateMemoryTypeInfo);
  Defaults.DefineNumber (kPlatformPcdSpace, PCD_TOKEN_FAST_BOOT_USB_CONNECTED, "PcdFastBootUsbConnected", Kind::Boolean,
                         Pcds.FastBootUsbConnected);
  Defaults.DefineNumber (kPlatformPcdSpace, PCD_TOKEN_FACTORY_MODE_ENABLE, "PcdFactoryModeEnable", Kind::Boolean,
                         Pcds.FactoryModeEnable);
  // This token number belongs to a different token space from the three above.
  Defaults.DefineNumber (gQzMemoryTypePcdTokenSpaceGuid, PCD_TOKEN_COLD_RESET_ON_MEMORY_TYPE_CHANGE,
                         "PcdColdResetOnMemoryTypeChange", Kind::Boolean, Pcds.ColdResetOnTypeChange);
}

bool
PcdBool (const std::string &Name)
{
  return QzHost::HostPcdNumber (Name) != 0;
}

namespace {

// StartPost needs just the library constructors to run; the tests then call the library's
// functions themselves.
EFI_STATUS EFIAPI NoModuleEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; }

size_t  mReadyToBootCount;

// Counts the signal and also traces it, so a test can check where it falls among the service
// calls.
VOID EFIAPI
CountReadyToBootNotify (EFI_EVENT Event, VOID *Context)
{
  mReadyToBootCount++;
  Trace ().push_back ("ReadyToBoot");
}

// The boot-option library's boot-list cache outlives a POST in this one process (a real image
// starts fresh at every POST): while the POST's core still owns the pool, the cache is dropped by
// a reload that finds nothing.
void
DropBootListCacheNow ()
{
  // Before the first POST there is no core, and gBS may point to a table other than the current
  // core's. Reloading then would use services that do not belong to the cached records.
  if (!QzHost::HostDxe ().HasCore () || (gBS != Core ().BootServices ())) {
    return;
  }
  // The variables must be gone before the reload, or it would fill the cache again. After a test
  // ends, these three are therefore no longer in the store.
  Store ().Erase (LEGACY_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  Store ().Erase (UEFI_BOOT_ORDER_VARIABLE, gQzVendorVariableGuid);
  Store ().Erase (BOOT_OPTION_SETTINGS_VARIABLE, gQzVendorVariableGuid);
  LoadBootListCache (TRUE);
}

// Covers the last POST of a test, which no further StartPost call in that test cleans up.
class DropBootListCache : public ::testing::EmptyTestEventListener {
  void OnTestEnd (const ::testing::TestInfo &) override { DropBootListCacheNow (); }
};

// Initialising this constant registers the listener before the tests run. gtest takes ownership of
// the listener and deletes it.
const bool  mDropBootListCacheRegistered = [] {
  ::testing::UnitTest::GetInstance ()->listeners ().Append (new DropBootListCache);
  return true;
} ();

}  // namespace

void
StartPost (const std::function<void ()> &BeforeCore)
{
  // A test may start several POSTs: the previous one's cached records go with its pool.
  DropBootListCacheNow ();
  // Must follow the cache drop, which still needs the previous core's services and pool.
  HostPlatformReset ();
  if (BeforeCore) {
    BeforeCore ();
  }
  QzHost::HostMachine ().ClearSerialOutput ();
  // These library globals outlive a POST in this process, so without the reset they would still
  // point to protocols of the previous core.
  mUiSession   = NULL;
  mPopup       = NULL;
  mFactoryMode = NULL;
  std::memset (&mSessionToken, 0, sizeof (mSessionToken));
  std::memset (&mTokenOptionalData, 0, sizeof (mTokenOptionalData));
  TargetRuns ().clear ();
  Trace ().clear ();
  mReadyToBootCount = 0;
  ResetTestDoubles ();
  // Comes last, so that the constructors meet the new core with globals, doubles and trace already
  // cleared.
  RunDxeImageEntry (Core ().CoreImageHandle (), Core ().SystemTable (), RunLibraryConstructors, NoModuleEntry);
}

Bytes
PeImage (UINT16 Machine, UINT16 Subsystem, const std::string &Tag)
{
  // Headers only, with no sections or code: 0x80 for the DOS part, 4 for the signature, 20 for the
  // file header and 240 for the optional header, 392 bytes in all. What runs is the entry given to
  // RegisterBootTarget.
  Bytes  Image (0x80 + 4 + 20 + 240, 0);
  Image[0]    = 'M';
  Image[1]    = 'Z';
  // Offset of the PE signature, whose last two bytes stay zero.
  Image[0x3C] = 0x80;
  Image[0x80] = 'P';
  Image[0x81] = 'E';
  Image[0x84] = (uint8_t)Machine;
  Image[0x85] = (uint8_t)(Machine >> 8);
  Image[0x84 + 16] = 240;                     // SizeOfOptionalHeader
  Image[0x98] = 0x0B;                         // PE32+ magic
  Image[0x99] = 0x02;
  // The optional header begins at 0x80 + 4 + 20 = 0x98, and the subsystem lies 68 bytes into it.
  Image[0x98 + 68] = (uint8_t)Subsystem;
  Image[0x98 + 69] = (uint8_t)(Subsystem >> 8);
  Image.insert (Image.end (), Tag.begin (), Tag.end ());
  return Image;
}

std::vector<TARGET_RUN> &
TargetRuns ()
{
  static std::vector<TARGET_RUN>  Runs;
  return Runs;
}

void
RegisterBootTarget (const Bytes &Image, const std::string &Name, EFI_STATUS Result, EFI_STATUS Verdict,
                    std::function<void ()> During)
{
  QzHost::HostImageFile  File;

  File.Name        = Name;
  File.Application = true;
  File.Verdict     = Verdict;
  // Captures by value, because the entry runs long after this function and its reference
  // parameters are gone.
  File.Entry       = [Name, Result, During] (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) -> EFI_STATUS {
    TARGET_RUN                 Run;
    EFI_LOADED_IMAGE_PROTOCOL  *Loaded = nullptr;

    Run.Name = Name;
    SystemTable->BootServices->HandleProtocol (ImageHandle, (EFI_GUID *)&gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    if (Loaded != nullptr) {
      Run.LoadOptionsNull = (Loaded->LoadOptions == nullptr);
      if (Loaded->LoadOptions != nullptr) {
        // Copied while the image runs, since the library may wipe or free the buffer once the
        // entry returns.
        Run.LoadOptions.assign ((const uint8_t *)Loaded->LoadOptions,
                                (const uint8_t *)Loaded->LoadOptions + Loaded->LoadOptionsSize);
      }
      Run.ParentNull = (Loaded->ParentHandle == nullptr);
    }
    const auto  *Current = Store ().Find (BOOT_CURRENT_VARIABLE, gEfiGlobalVariableGuid);
    if ((Current != nullptr) && (Current->Data.size () == 2)) {
      Run.HasBootCurrent = true;
      Run.BootCurrent    = (UINT16)(Current->Data[0] | (Current->Data[1] << 8));
    }
    // A deadline of 0 means the watchdog is off, and WatchdogLeftNs then keeps its 0; otherwise
    // the simulated time left is recorded.
    if (Core ().WatchdogDeadlineNs () != 0) {
      Run.WatchdogLeftNs = Core ().WatchdogDeadlineNs () - QzHost::HostMachine ().NowNs ();
    }
    Run.ReadyToBootSeen = mReadyToBootCount;
    const auto  *Copy = (const uint8_t *)&mTokenOptionalData;
    Run.TokenCopyAtEntry.assign (Copy, Copy + sizeof (mTokenOptionalData));
    TargetRuns ().push_back (Run);
    Trace ().push_back ("Entry " + Name);
    // Runs after the record is stored, so whatever During changes does not show up in it.
    if (During) {
      During ();
    }
    return Result;
  };
  QzHost::HostDxe ().RegisterBuffer (Image, File);
}

// Returns void because gtest's ASSERT macros need that; a failure ends this function but not the
// calling test.
void
CountReadyToBoot ()
{
  EFI_EVENT  Event;
  ASSERT_EQ (Core ().BootServices ()->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBootNotify, nullptr,
                                                     &gEfiEventReadyToBootGuid, &Event),
             EFI_SUCCESS);
}

size_t
ReadyToBootCount ()
{
  return mReadyToBootCount;
}

//
// The trace of a boot.
//
namespace {

// The replaced services, which the wrappers below call on to. They belong to the POST that was
// current when TraceBootServices ran.
EFI_IMAGE_LOAD          mLoadImage;
EFI_IMAGE_START         mStartImage;
EFI_IMAGE_UNLOAD        mUnloadImage;
EFI_SET_WATCHDOG_TIMER  mSetWatchdog;
EFI_SET_VARIABLE        mSetVariable;
EFI_REPORT_STATUS_CODE  mReportStatusCode;
EFI_TEXT_CLEAR_SCREEN   mClearScreen;

EFI_STATUS EFIAPI
TraceClearScreen (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This)
{
  Trace ().push_back ("ClearScreen");
  return mClearScreen (This);
}

EFI_STATUS EFIAPI
TraceLoadImage (BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *Buffer, UINTN Size,
                EFI_HANDLE *Image)
{
  EFI_STATUS  Status = mLoadImage (BootPolicy, Parent, Path, Buffer, Size, Image);
  // Traced after the call because the line includes the resulting status, as in "LoadImage boot
  // Success".
  Trace ().push_back (std::string ("LoadImage ") + (BootPolicy ? "boot " : "") + QzHost::StatusText (Status));
  return Status;
}

EFI_STATUS EFIAPI
TraceStartImage (EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData)
{
  // Two lines enclose the call, so whatever the image does while it runs is listed between them.
  Trace ().push_back ("StartImage");
  EFI_STATUS  Status = mStartImage (Image, ExitDataSize, ExitData);
  Trace ().push_back ("StartImage returned " + QzHost::StatusText (Status));
  return Status;
}

EFI_STATUS EFIAPI
TraceUnloadImage (EFI_HANDLE Image)
{
  Trace ().push_back ("UnloadImage");
  return mUnloadImage (Image);
}

EFI_STATUS EFIAPI
TraceSetWatchdog (UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data)
{
  Trace ().push_back ("SetWatchdogTimer " + std::to_string (Timeout));
  return mSetWatchdog (Timeout, Code, DataSize, Data);
}

EFI_STATUS EFIAPI
TraceSetVariable (CONST CHAR16 *Name, CONST EFI_GUID *Guid, UINT32 Attributes, UINTN Size, CONST VOID *Data)
{
  EFI_STATUS  Status = mSetVariable (Name, Guid, Attributes, Size, Data);
  // The size shows what kind of write it was: "SetVariable BootCurrent 2" stores a number and
  // "SetVariable BootCurrent 0" deletes it. The line is added even when the write fails.
  Trace ().push_back ("SetVariable " + QzHost::Narrow (Name) + " " + std::to_string (Size));
  return Status;
}

EFI_STATUS EFIAPI
TraceReportStatusCode (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                       EFI_STATUS_CODE_DATA *Data)
{
  char  Text[32];
  std::snprintf (Text, sizeof (Text), "StatusCode %08X", Value);
  Trace ().push_back (Text);
  return mReportStatusCode (Type, Value, Instance, CallerId, Data);
}

}  // namespace

// Call it once per POST, after the setup. A second call on the same tables would save the wrappers
// as the originals, and each would then call itself without end.
void
TraceBootServices ()
{
  EFI_BOOT_SERVICES     *Bs = Core ().BootServices ();
  EFI_RUNTIME_SERVICES  *Rt = Core ().RuntimeServices ();

  mLoadImage       = Bs->LoadImage;
  mStartImage      = Bs->StartImage;
  mUnloadImage     = Bs->UnloadImage;
  mSetWatchdog     = Bs->SetWatchdogTimer;
  mSetVariable     = Rt->SetVariable;
  Bs->LoadImage        = TraceLoadImage;
  Bs->StartImage       = TraceStartImage;
  Bs->UnloadImage      = TraceUnloadImage;
  Bs->SetWatchdogTimer = TraceSetWatchdog;
  Rt->SetVariable      = TraceSetVariable;
  auto  *StatusCode = (EFI_STATUS_CODE_PROTOCOL *)Core ().FirstInterface (gEfiStatusCodeRuntimeProtocolGuid);
  ASSERT_NE (StatusCode, nullptr);
  mReportStatusCode            = StatusCode->ReportStatusCode;
  StatusCode->ReportStatusCode = TraceReportStatusCode;
  mClearScreen                       = Core ().SystemTable ()->ConOut->ClearScreen;
  Core ().SystemTable ()->ConOut->ClearScreen = TraceClearScreen;
  // Already registers the ReadyToBoot listener; calling CountReadyToBoot as well would count each
  // signal twice.
  CountReadyToBoot ();
}

std::vector<std::string> &
Trace ()
{
  static std::vector<std::string>  Lines;
  return Lines;
}

long
TraceIndex (const std::string &Prefix)
{
  for (size_t Index = 0; Index < Trace ().size (); Index++) {
    // Searching backwards from position 0 can match only at the start of the line. "StartImage"
    // thus finds the call itself, which comes before "StartImage returned".
    if (Trace ()[Index].rfind (Prefix, 0) == 0) {
      return (long)Index;
    }
  }
  return -1;
}

}  // namespace BootExecTest
