/** @file  The road of one POST through the DXE drivers, as a table of steps over one POST result:
           the drivers' entries in the board's dispatch order, the arrival of the variable
           services, end of DXE and the SMM lock, then the platform's boot-device selection. Each
           POST's logs are taken from its core before a reset throws the core away; the report is
           formatted from them. **/
#include "PostSim.h"

#include <FastBoot.h>
#include <FullBootRequired.h>
#include <Guid/EventGroup.h>
#include <Guid/HobList.h>
#include <Pi/PiHob.h>
#include <Guid/GlobalVariable.h>
#include <HostConsole.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <HostSmbios.h>
#include <HostStorage.h>
#include <ModuleGuids.h>
#include <OemSmbiosReady.h>
#include <PostAuth.h>
#include <BootOrderRecord.h>
#include <BootOrderTriggers.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Variable.h>
#include <Protocol/VariableWrite.h>
#include <QzVariables.h>

#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace QzPost {

using namespace QzHost;

namespace {

// Runs a board through one or more simulated boots and turns what happened into a text report.
// RunBoard prepares the variable store, then for each POST snapshots the store, walks the steps of
// mRoad inside RunPost and has Collect copy the logs into a PostResult while the core still
// exists. CountNvWrites then replays the logged writes over the snapshot, and FormatReport prints
// from the collected results. The steps act on one shared core and variable store, so their order
// matters.
std::string
Hex (uint64_t Value, int Digits = 0)
{
  char  Text[32];
  std::snprintf (Text, sizeof (Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// One entry of mRoad. The common signature lets RunBoard call the steps in one loop; a step that
// needs no board or options leaves those parameters unnamed.
struct STEP {
  const char  *Name;
  void        (*Run) (const Board &Board, const Options &Options, PostResult &Result);
};

// Goes on after a failure, so Result.Images gets one entry for each dispatch entry, in the order
// used: the load status if loading failed, otherwise the start status.
void
DispatchDrivers (const Board &Board, const Options &Options, PostResult &Result)
{
  // A copy, because Reverse turns the order round and the board is const.
  std::vector<BoardImage>  Order = Board.Dispatch;
  if (Options.Reverse) {
    std::reverse (Order.begin (), Order.end ());
  }
  DxeCore  &Core = HostDxe ().Core ();
  for (auto &Image : Order) {
    // Without a shared object there is nothing to load; FormatReport prints this status as "not
    // built".
    if (Image.SharedObject.empty ()) {
      Result.Images.push_back ({ Image.Name, EFI_NOT_FOUND });
      continue;
    }
    HostImageFile  File;
    File.Name         = Image.Name;
    File.SharedObject = Image.SharedObject;
    DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), FilePathNode (Widen (Image.Name + ".efi")));
    EFI_HANDLE       Handle = nullptr;
    EFI_STATUS       Status = Core.LoadImageFile (File, &Handle, Path);
    // Starting needs the handle from a successful load; after a failed one Status keeps the load
    // error.
    if (!EFI_ERROR (Status)) {
      Status = Core.StartImageHandle (Handle);
    }
    Result.Images.push_back ({ Image.Name, Status });
  }
}

// Puts both architectural protocols on one handle with a null interface: their arrival is the
// message. The drivers' entry points have already run by then, so a driver that needs variables
// meets them late.
void
VariableServices (const Board &, const Options &, PostResult &)
{
  DxeCore     &Core   = HostDxe ().Core ();
  EFI_HANDLE  Handle  = nullptr;
  Core.InstallProtocol (&Handle, gEfiVariableArchProtocolGuid, nullptr);
  Core.InstallProtocol (&Handle, gEfiVariableWriteArchProtocolGuid, nullptr);
}

// The platform's boot-order sync trigger: BootSequenceDxe keeps the boot lists when it arrives.
void
BootOrderSync (const Board &, const Options &, PostResult &)
{
  EFI_HANDLE  Handle = nullptr;
  HostDxe ().Core ().InstallProtocol (&Handle, gBootOrderSyncTriggerProtocolGuid, nullptr);
}

// Signals end of DXE before it installs the ready-to-lock protocol, the order the PI specification
// gives, so end-of-DXE handlers run before the lock is announced.
void
EndOfDxe (const Board &, const Options &, PostResult &)
{
  DxeCore     &Core  = HostDxe ().Core ();
  EFI_HANDLE  Handle = nullptr;
  Core.SignalEndOfDxe ();
  Core.InstallProtocol (&Handle, gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
}

// A Boot#### option's parts (attributes, description, device path, optional data); false when the
// bytes are no load option.
struct LoadOptionParts {
  UINT32                Attributes = 0;
  std::u16string        Description;
  DevicePathBytes       Path;
  std::vector<uint8_t>  OptionalData;
};

// The layout is 4 bytes of attributes, 2 of path length, a null-terminated UCS-2 description, the
// path, then optional data to the end. For 14 bytes with description "A" and path length 4, the
// description takes bytes 6 to 9, the path bytes 10 to 13, and OptionalData is empty. On false,
// Out may be partly filled.
bool
ParseLoadOption (const std::vector<uint8_t> &Data, LoadOptionParts &Out)
{
  // Eight bytes is the least that holds the attributes, the path length and the terminator of an
  // empty description.
  if (Data.size () < 8) {
    return false;
  }
  UINT16  PathLength;
  std::memcpy (&Out.Attributes, Data.data (), 4);
  std::memcpy (&PathLength, Data.data () + 4, 2);
  size_t  At = 6;
  Out.Description.clear ();
  for (; At + 1 < Data.size (); At += 2) {
    char16_t  Char = (char16_t)(Data[At] | (Data[At + 1] << 8));
    if (Char == 0) {
      break;
    }
    Out.Description += Char;
  }
  // Steps over the terminator. If none was found, At is at the end or one byte before it, so this
  // carries it past the end and the next check rejects the data.
  At += 2;
  // The first test guards the subtraction, which would wrap round in size_t if At were past the
  // end.
  if ((At > Data.size ()) || (PathLength > Data.size () - At)) {
    return false;
  }
  Out.Path.assign (Data.begin () + (ptrdiff_t)At, Data.begin () + (ptrdiff_t)(At + PathLength));
  if (DevicePathSize ((const EFI_DEVICE_PATH_PROTOCOL *)Out.Path.data ()) != Out.Path.size ()) {
    return false;
  }
  Out.OptionalData.assign (Data.begin () + (ptrdiff_t)(At + PathLength), Data.end ());
  return true;
}

// The firmware core's boot manager, as far as a full boot needs it: BootOrder's active options in
// turn, BootCurrent set, ReadyToBoot, the image loaded from the option's path and started with
// the option's data as its load options. The loader's shutdown unwinds from StartImage.
void
BootManagerBoot (PostResult &Result)
{
  DxeCore     &Core  = HostDxe ().Core ();
  auto        &Vars  = HostDxe ().Variables ();
  const auto  *Order = Vars.Find (u"BootOrder", gEfiGlobalVariableGuid);
  // BootOrder is an array of 16-bit numbers, low byte first. A missing variable gives no passes,
  // and an odd last byte is ignored.
  for (size_t At = 0; (Order != nullptr) && (At + 1 < Order->Data.size ()); At += 2) {
    UINT16           Number = (UINT16)(Order->Data[At] | (Order->Data[At + 1] << 8));
    // Bytes 0A 00 give number 10 and the name Boot000A: Hex pads to four digits and substr drops
    // the 0x.
    std::string      Name   = "Boot" + Hex (Number, 4).substr (2);
    const auto       *Var   = Vars.Find (Widen (Name), gEfiGlobalVariableGuid);
    LoadOptionParts  Option;
    if ((Var == nullptr) || !ParseLoadOption (Var->Data, Option) || !(Option.Attributes & LOAD_OPTION_ACTIVE)) {
      Result.Steps.push_back ("  " + Name + ": " + (Var == nullptr ? "absent" : "skipped (inactive or malformed)"));
      continue;
    }
    // BootCurrent is set before ReadyToBoot is signalled, so that handlers of that event can read
    // which option is being booted.
    Vars.Put (u"BootCurrent", gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
              { (uint8_t)Number, (uint8_t)(Number >> 8) });
    Core.SignalReadyToBoot ();
    EFI_HANDLE  Image  = nullptr;
    // TRUE marks the request as coming from the boot manager; with no source buffer the image has
    // to be found through the path.
    EFI_STATUS  Status = Core.BootServices ()->LoadImage (TRUE, Core.CoreImageHandle (),
                                                          (EFI_DEVICE_PATH_PROTOCOL *)Option.Path.data (), nullptr, 0, &Image);
    Result.Steps.push_back ("  " + Name + " \"" + Narrow (Option.Description) + "\": LoadImage " + StatusText (Status));
    if (EFI_ERROR (Status)) {
      Vars.Erase (u"BootCurrent", gEfiGlobalVariableGuid);
      continue;
    }
    EFI_LOADED_IMAGE_PROTOCOL  *Loaded = (EFI_LOADED_IMAGE_PROTOCOL *)Core.Interface (Image, gEfiLoadedImageProtocolGuid);
    // The image gets a pointer to Option's own buffer, not a copy. Option lives to the end of this
    // pass, which covers StartImage.
    if ((Loaded != nullptr) && !Option.OptionalData.empty ()) {
      Loaded->LoadOptions     = Option.OptionalData.data ();
      Loaded->LoadOptionsSize = (UINT32)Option.OptionalData.size ();
    }
    Status = Core.BootServices ()->StartImage (Image, nullptr, nullptr);
    // Reached only when the image hands control back; when it unwinds instead, BootCurrent stays
    // set.
    Result.Steps.push_back ("  " + Name + ": StartImage returned " + StatusText (Status));
    Vars.Erase (u"BootCurrent", gEfiGlobalVariableGuid);
  }
}

// The platform asks for the power-on password before it boots; without it nothing boots.
bool
PowerOnAuthentication (PostResult &Result)
{
  auto  *Auth = (POST_AUTH_PROTOCOL *)HostDxe ().Core ().FirstInterface (gPostAuthProtocolGuid);
  // No protocol means no password step, so booting goes on; only an error status from the driver
  // stops it.
  if (Auth == nullptr) {
    Result.Steps.push_back ("  power-on authentication: no POST_AUTH_PROTOCOL");
    return true;
  }
  EFI_STATUS  Status = Auth->AuthenticateAtPowerOn ();
  Result.Steps.push_back ("  power-on authentication: " + StatusText (Status));
  Result.PowerOnAuth = StatusText (Status);
  return !EFI_ERROR (Status);
}

// A failed authentication returns before either boot path is touched. The boot manager runs only
// if the fast-boot attempt comes back or there is no fast-boot driver.
void
BootDeviceSelection (const Board &, const Options &, PostResult &Result)
{
  if (!PowerOnAuthentication (Result)) {
    Result.Steps.push_back ("  not booting: the power-on authentication failed");
    return;
  }
  // The platform first offers the fast-boot driver its attempt (it boots through the
  // boot-execution library and returns only when nothing booted), then boots BootOrder.
  DxeCore  &Core = HostDxe ().Core ();
  // Only recorded in the steps here; AttemptFastBoot is called whichever way it stands.
  bool     Full = Core.HasProtocol (gFullBootRequiredProtocolGuid);
  Result.Steps.push_back (std::string ("  ") + (Full ? "full boot required" : "no full boot required"));
  auto  *Fast = (FAST_BOOT_PROTOCOL *)Core.FirstInterface (gFastBootProtocolGuid);
  if (Fast != nullptr) {
    Result.Steps.push_back ("  fast-boot attempt");
    EFI_STATUS  Status = Fast->AttemptFastBoot ();
    Result.Steps.push_back ("  fast-boot attempt returned " + StatusText (Status));
  }
  Result.Steps.push_back ("  boot manager: BootOrder");
  BootManagerBoot (Result);
}

// The drivers start before the protocols and events they may wait for arrive, and boot selection
// is last because a successful boot does not come back. RunBoard logs each name before it runs the
// step, so the steps show where a POST stopped.
const STEP  mRoad[] = {
  { "dispatch the drivers",       DispatchDrivers },
  { "variable services arrive",   VariableServices },
  { "boot-order sync trigger",    BootOrderSync },
  { "end of DXE and SMM lock",    EndOfDxe },
  { "boot-device selection",      BootDeviceSelection },
};

// A UCS-2 variable as quoted text, its controls written as escapes; "(absent)" without it.
std::string
VariableText (const std::u16string &Name)
{
  const auto  *Var = HostDxe ().Variables ().Find (Name, gQzVendorVariableGuid);
  if (Var == nullptr) {
    return "(absent)";
  }
  std::u16string  Text;
  for (size_t At = 0; At + 1 < Var->Data.size (); At += 2) {
    char16_t  Char = (char16_t)(Var->Data[At] | (Var->Data[At + 1] << 8));
    if (Char == 0) {
      break;
    }
    // A line feed becomes a backslash and an n, and so on, which keeps the value on one line of
    // the report.
    Text += (Char == u'\n') ? u"\\n" : (Char == u'\r') ? u"\\r" : (Char == u'\t') ? u"\\t" : std::u16string (1, Char);
  }
  return "\"" + Narrow (Text) + "\"";
}

// The two boot-order records, BootOrder, the texts and the disk maps as they stand.
void
CollectBootOrders (PostResult &Result)
{
  auto  &Vars = HostDxe ().Variables ();
  for (const char16_t *Name : { u"QZ_UefiBootOrder", u"QZ_LegacyBootOrder" }) {
    const auto   *Var  = Vars.Find (Name, gQzVendorVariableGuid);
    std::string  Line = Narrow (Name) + ": ";
    if (Var == nullptr) {
      Line += "(absent)";
    } else if ((Var->Data.size () != sizeof (BOOT_ORDER_RECORD)) || ((Var->Data[0] | (Var->Data[1] << 8)) > BOOT_ORDER_MAX_ENTRIES)) {
      // The size is tested first, so the first two bytes are read only from data of a whole
      // record's length.
      Line += "not a record (" + std::to_string (Var->Data.size ()) + " bytes)";
    } else {
      BOOT_ORDER_RECORD  Record;
      // Copied out of the byte vector so that the fields are read from a properly aligned record.
      std::memcpy (&Record, Var->Data.data (), sizeof (Record));
      Line += "list " + std::string (Record.ListEnabled ? "enabled" : "disabled") + ", " +
              (Record.UserOrdered ? "user-ordered" : "default order") + ", entries:";
      for (UINTN Index = 0; Index < Record.Count; Index++) {
        Line += " " + Hex (BootOrderRecordNumber (&Record, Index), 4).substr (2) + (Record.EntryEnabled[Index] ? "" : " (disabled)");
      }
    }
    Result.BootOrders.push_back (Line);
  }
  const auto   *Order = Vars.Find (u"BootOrder", gEfiGlobalVariableGuid);
  std::string  Line  = "BootOrder:";
  if (Order == nullptr) {
    Line += " (absent)";
  }
  for (size_t At = 0; (Order != nullptr) && (At + 1 < Order->Data.size ()); At += 2) {
    Line += " " + Hex ((UINT16)(Order->Data[At] | (Order->Data[At + 1] << 8)), 4).substr (2);
  }
  Result.BootOrders.push_back (Line);
  for (const char16_t *Name : { u"UEFI_STRING_MARSHAL", u"LEGACY_STRING_MARSHAL", u"QZ_Disk0MapForUefiBootOrder",
                                u"QZ_Disk0MapForLegacyBootOrder" })
  {
    Result.BootOrders.push_back (Narrow (Name) + ": " + VariableText (Name));
  }
}

// The memory map as the DXE core's HOB list gives it to the drivers (what PEI handed over).
void
CollectMemoryMap (PostResult &Result)
{
  auto  *Hob = (const uint8_t *)HostDxe ().Core ().ConfigurationTable (gEfiHobListGuid);
  // HOBs lie one after another and each gives its own length, so adding HobLength leads to the
  // next. A missing list counts as empty.
  for (; Hob != nullptr;) {
    auto  *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    // A length of zero would keep the walk on the same HOB for good, so a length below the header
    // size ends it just as the end marker does.
    if ((Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) || (Header->HobLength < sizeof (*Header))) {
      break;
    }
    if (Header->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto  *R = (const EFI_HOB_RESOURCE_DESCRIPTOR *)Hob;
      // Every resource descriptor is counted, but only system memory adds to the byte total.
      Result.ResourceHobs++;
      Result.SystemMemoryBytes += (R->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) ? R->ResourceLength : 0;
    } else if (Header->HobType == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      Result.AllocationHobs++;
    }
    Hob += Header->HobLength;
  }
}

// Must run inside the RunPost callback, both on the normal way out and on an unwinding one,
// because the core does not outlive the POST. WritesBefore is the length of the write log before
// the POST and so picks out this POST's writes.
void
Collect (PostResult &Result, size_t WritesBefore)
{
  CollectMemoryMap (Result);
  CollectBootOrders (Result);
  DxeCore  &Core = HostDxe ().Core ();
  auto     &Writes = HostDxe ().Variables ().Writes ();
  // With 10 writes logged before and 13 now, entries 10 to 12 are copied; min keeps the start
  // inside a log that has become shorter.
  Result.Writes.assign (Writes.begin () + (ptrdiff_t)std::min (WritesBefore, Writes.size ()), Writes.end ());
  for (auto &Install : Core.InstallLog ()) {
    // Leaves out installs logged under the caller "platform", since the report lists those of the
    // drivers.
    if (Install.Caller != "platform") {
      Result.Installs.push_back (Install);
    }
  }
  for (auto &Code : HostStatusCodes ()) {
    Result.StatusCodes.push_back ("type " + Hex (Code.Type) + " value " + Hex (Code.Value, 8) +
                                  (Code.HasCaller ? " from " + GuidName (Code.CallerId) : std::string ()));
  }
  for (auto &Line : HostScreenLines ()) {
    if (!Line.empty ()) {
      Result.Screen.push_back (Line);
    }
  }
  std::istringstream  Transcript (HostTranscript ());
  for (std::string Line; std::getline (Transcript, Line);) {
    // getline removes only the LF of a CR LF line end.
    while (!Line.empty () && (Line.back () == '\r')) {
      Line.pop_back ();
    }
    // rfind at position 0 is a starts-with test. LoaderShutdown takes a non-empty Loader list as
    // proof that the loader ran.
    if (Line.rfind ("QzOsLoader: ", 0) == 0) {
      Result.Loader.push_back (Line);
    }
  }
  for (auto &Record : HostSmbios ().Records ()) {
    std::string  Text = "type " + std::to_string (Record.Type ()) + ", handle " + Hex (Record.Handle, 4);
    for (auto &S : Record.Strings ()) {
      Text += ", \"" + S + "\"";
    }
    Result.Smbios.push_back (Text);
  }
  Result.Faults = Core.Faults ();
  // Per image, first counts the live buffers and second adds up their bytes: buffers of 64 and 100
  // bytes print as 2 buffers, 164 bytes. Allocations without a caller name are left out.
  std::map<std::string, std::pair<size_t, size_t>>  ByImage;
  for (auto &Allocation : Core.LiveAllocations ()) {
    if (!Allocation.Caller.empty ()) {
      ByImage[Allocation.Caller].first++;
      ByImage[Allocation.Caller].second += Allocation.Size;
    }
  }
  for (auto &[Image, Counts] : ByImage) {
    Result.Leaks.push_back (Image + ": " + std::to_string (Counts.first) + " buffers, " + std::to_string (Counts.second) +
                            " bytes still allocated");
  }
}

// Gives readable names to GUIDs the report may show. RunBoard calls it before the first POST
// because Collect already formats status codes with GuidName.
void
NameKnownGuids ()
{
  NameGuid (gEfiGlobalVariableGuid, "EFI global variable");
  NameGuid (gQzVendorVariableGuid, "Qz vendor variable");
  NameGuid (gFullBootRequiredProtocolGuid, "FULL_BOOT_REQUIRED_PROTOCOL");
  NameGuid (gOemSmbiosReadyProtocolGuid, "gOemSmbiosReadyProtocolGuid");
  NameGuid (gEfiLoadedImageProtocolGuid, "EFI_LOADED_IMAGE_PROTOCOL");
  NameGuid (gEfiLoadedImageDevicePathProtocolGuid, "EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL");
  NameGuid (gBootSequenceHiiPackageListGuid, "BootSequenceDxe");
  NameGuid (gRecoveryAgentModuleGuid, "RecoveryAgentDxe");
  NameGuid (gBriskBootModuleGuid, "BriskBootDxe");
  NameGuid (gRecoveryBootModuleGuid, "RecoveryBootDxe");
  NameGuid (gNoticeUiStringPackageListGuid, "NoticeUiDxe");
  NameGuid (gPostAuthStringPackageGuid, "PostAuthDxe");
  NameGuid (gSetupStringPackageGuid, "SetupFormsDxe");
  NameGuid (gOemSmbiosPackageListGuid, "OemSmbiosDxe");
}

}  // namespace

namespace {

using VariableImage = std::map<std::pair<std::u16string, std::string>, std::pair<UINT32, std::vector<uint8_t>>>;

// Copies attributes and data, so later writes do not alter the snapshot. CountNvWrites has to
// build its keys the same way, from name and GUID text, or it would find nothing.
VariableImage
StoreSnapshot ()
{
  VariableImage  Out;
  for (auto &Var : HostDxe ().Variables ().All ()) {
    Out[{ Var.Name, GuidText (Var.Guid) }] = { Var.Attributes, Var.Data };
  }
  return Out;
}

// Replays the POST's successful writes over the store as it stood before the POST: the NV writes
// (NV data written, an NV variable deleted, or a deletion of nothing) and those among them that
// left the store as it was.
void
CountNvWrites (VariableImage Store, PostResult &Result)
{
  // Store is this function's own copy and changes with the writes, so each is compared with what
  // its predecessors left. Example: a non-volatile variable holding 01 is written with the same
  // data and attributes, deleted, then deleted again with attributes 0. NvWrites becomes 3,
  // NvBytes 1 and UnchangedNvWrites 2.
  for (auto &W : Result.Writes) {
    // A failed write is neither counted nor replayed.
    if (EFI_ERROR (W.Status)) {
      continue;
    }
    auto  Key = std::make_pair (W.Name, GuidText (W.Guid));
    auto  It  = Store.find (Key);
    bool  Nv  = (W.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    bool  Unchanged = false;
    if (W.Data.empty () && !(W.Attributes & EFI_VARIABLE_APPEND_WRITE)) {
      // A deletion need not repeat the variable's attributes, so the stored ones decide whether it
      // is an NV write. With nothing stored, it counts if the caller gave the non-volatile bit or
      // no attributes at all.
      Nv        = (It == Store.end ()) ? Nv || (W.Attributes == 0) : (It->second.first & EFI_VARIABLE_NON_VOLATILE) != 0;
      Unchanged = It == Store.end ();
      if (It != Store.end ()) {
        Store.erase (It);
      }
    } else if (W.Attributes & EFI_VARIABLE_APPEND_WRITE) {
      if (It != Store.end ()) {
        It->second.second.insert (It->second.second.end (), W.Data.begin (), W.Data.end ());
      }
    } else {
      // Compared before the next line replaces the stored value; a change of attributes alone also
      // counts as a change.
      Unchanged  = (It != Store.end ()) && (It->second.first == W.Attributes) && (It->second.second == W.Data);
      Store[Key] = { W.Attributes, W.Data };
    }
    if (!Nv) {
      continue;
    }
    Result.NvWrites++;
    Result.NvBytes += W.Data.size ();
    // NvNames holds each name once, while UnchangedNames gets an entry for each unchanged write.
    if (std::find (Result.NvNames.begin (), Result.NvNames.end (), Narrow (W.Name)) == Result.NvNames.end ()) {
      Result.NvNames.push_back (Narrow (W.Name));
    }
    if (Unchanged) {
      Result.UnchangedNvWrites++;
      Result.UnchangedNames.push_back (Narrow (W.Name) + (W.Data.empty () ? " (deletion of nothing)" : ""));
    }
  }
}

// The product is formed in double, so the factor of 1e9 cannot overflow clock_t. At 1,000,000
// ticks a second, 2,500,000 ticks give 2,500,000,000 ns.
uint64_t
CpuNs ()
{
  return (uint64_t)((double)std::clock () * 1e9 / CLOCKS_PER_SEC);
}

// Needs Loader from Collect and the reset fields RunBoard fills in after RunPost. A shutdown
// without loader output does not count, so RunBoard then goes on to the next POST of the same boot
// if MaxPosts allows.
bool
LoaderShutdown (const PostResult &Post)
{
  return Post.Reset && !Post.Loader.empty () && (Post.ResetRequest.Type == EfiResetShutdown);
}

// Puts what PEI handed over for this boot into the HOB list the next core publishes.
void
ApplyPeiBoot (const Options &Options, unsigned Boot)
{
  FakeHobList  &Hobs = HostHobs ();
  // Nothing from the previous boot carries over; without PEI data the list stays empty and the
  // mode is full configuration.
  Hobs.ClearHobs ();
  Hobs.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (Options.Pei.Boots.empty ()) {
    return;
  }
  // Boot counts from 1, and the last entry serves for boots beyond the list: with two entries,
  // boot 3 gives min(3, 2) - 1 = 1, the second entry. Boot must not be 0, or the index would wrap.
  const PeiBoot  &Pei = Options.Pei.Boots[std::min<size_t> (Boot, Options.Pei.Boots.size ()) - 1];
  Hobs.BootMode = Pei.BootMode;
  for (auto &Hob : Pei.Hobs) {
    Hobs.AddHob (Hob);
  }
}

}  // namespace

// Runs at least one boot of at least one POST. The inner loop repeats while the firmware resets
// and ends at a loader's shutdown, a POST without a reset, or MaxPosts. If boot 1 resets once
// before its loader shuts down and boot 2 goes straight through, the POSTs are numbered 1, 2 and 3
// and belong to boots 1, 1 and 2.
RunResult
RunBoard (const Board &Board, const Options &Options)
{
  RunResult  Run;
  HostPlatformReset ();
  NameKnownGuids ();
  bool  Loaded = false;
  if (!Options.Fresh && !Options.NvFile.empty () && std::filesystem::exists (Options.NvFile)) {
    Loaded = HostDxe ().Variables ().LoadNv (Options.NvFile);
  }
  // The second argument is true when no NV store was loaded: the run is fresh, there is no file,
  // or LoadNv gave false.
  Board.Apply (Board, !Loaded);
  Run.NvSource = Loaded ? "NV store loaded from " + Options.NvFile
               : Options.Fresh ? std::string ("board defaults (FRESH=1)")
               : Options.NvFile.empty () ? std::string ("board defaults")
                                         : "board defaults (no NV store at " + Options.NvFile + " yet)";

  unsigned  Number = 0;
  for (unsigned Boot = 1; Boot <= std::max (1u, Options.Boots); Boot++) {
    // Done once per boot, so every POST after a reset within it starts from the same boot mode and
    // HOBs.
    ApplyPeiBoot (Options, Boot);
    for (unsigned Post = 1; Post <= std::max (1u, Options.MaxPosts); Post++) {
      PostResult  Result;
      Result.Number   = ++Number;
      Result.Boot     = Boot;
      Result.BootMode = HostHobs ().BootMode;
      ScriptBoardKeys (Board);
      // The snapshot and the counters are read before RunPost, because only the differences belong
      // to this POST.
      VariableImage  Before   = StoreSnapshot ();
      size_t    WritesBefore = HostDxe ().Variables ().Writes ().size ();
      uint64_t  Cpu = CpuNs (), Clock = HostMachine ().NowNs (), Accesses = HostMachine ().AccessCount ();
      size_t    PoolPeak = 0;
      PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
        try {
          for (auto &Step : mRoad) {
            Result.Steps.push_back (Step.Name);
            Step.Run (Board, Options, Result);
          }
        } catch (...) {
          // A POST cut short arrives here as an exception. The logs are taken while the core
          // exists, then the exception goes on to RunPost, which reports it in Outcome.
          Collect (Result, WritesBefore);
          PoolPeak = HostDxe ().Core ().PoolPeakBytes ();
          throw;
        }
        Collect (Result, WritesBefore);
        PoolPeak = HostDxe ().Core ().PoolPeakBytes ();
      });
      if (!Outcome.Fault.empty ()) {
        Result.Faults.push_back ("POST stopped: " + Outcome.Fault);
      }
      Result.Reset        = Outcome.Reset;
      Result.ResetRequest = Outcome.Request;
      Result.PoolPeak     = PoolPeak;
      Result.HostCpuNs    = CpuNs () - Cpu;
      Result.VirtualNs    = HostMachine ().NowNs () - Clock;
      Result.Accesses     = HostMachine ().AccessCount () - Accesses;
      CountNvWrites (std::move (Before), Result);
      // LoaderShutdown reads Reset, ResetRequest and Loader, so this follows their assignment and
      // comes before Result is moved away.
      bool  Ended = !Outcome.Reset || LoaderShutdown (Result);
      Run.Posts.push_back (std::move (Result));
      if (Ended) {
        break;
      }
    }
    if (!Run.Posts.back ().Reset) {
      break;   // the POST neither reset nor reached a loader that shut down: nothing follows
    }
  }
  // Fresh runs are saved too, so their result replaces the file and a later run can start from it.
  if (!Options.NvFile.empty ()) {
    std::filesystem::create_directories (std::filesystem::path (Options.NvFile).parent_path ());
    HostDxe ().Variables ().SaveNv (Options.NvFile);
  }
  return Run;
}

// Works from Run and touches no core, since the cores are gone by now. Status codes, leaks and
// faults appear only when there are some; the other sections keep their heading when empty.
std::string
FormatReport (const Board &Board, const Options &Options, const RunResult &Run)
{
  static const char *const  ResetNames[] = { "cold", "warm", "shutdown", "platform-specific" };
  std::ostringstream        Out;

  Out << "POST report: board " << Board.Name << ", dispatch order " << (Options.Reverse ? "reversed" : "as listed")
      << "\nNV store at start: " << Run.NvSource << "\n";
  for (auto &Post : Run.Posts) {
    char  Mode[8];
    std::snprintf (Mode, sizeof (Mode), "0x%02X", Post.BootMode);
    Out << "\n== POST " << Post.Number << " (boot " << Post.Boot << ", boot mode " << Mode << " from PEI)\n";
    // The shift divides by 1,048,576, dropping any rest: 0x40000000 bytes print as 1024 MiB.
    Out << "memory map from PEI: " << Post.ResourceHobs << " resource HOBs (" << (Post.SystemMemoryBytes >> 20)
        << " MiB system memory), " << Post.AllocationHobs << " allocation HOBs\n";
    Out << "images:\n";
    for (auto &Image : Post.Images) {
      Out << "  " << Image.Name << ": "
          << (Image.Status == EFI_NOT_FOUND ? std::string ("not built") : StatusText (Image.Status)) << "\n";
    }
    Out << "road:\n";
    for (auto &Step : Post.Steps) {
      Out << "  " << Step << "\n";
    }
    Out << "variables written (" << Post.Writes.size () << "):\n";
    for (auto &W : Post.Writes) {
      Out << "  " << Narrow (W.Name) << " (" << GuidName (W.Guid) << ") attributes " << Hex (W.Attributes)
          << ", " << W.Data.size () << " bytes: " << StatusText (W.Status)
          << (W.Caller.empty () ? std::string () : ", by " + W.Caller) << "\n";
    }
    Out << "boot order at the end of the POST:\n";
    for (auto &Line : Post.BootOrders) {
      Out << "  " << Line << "\n";
    }
    Out << "protocols installed by the drivers (" << Post.Installs.size () << "):\n";
    for (auto &I : Post.Installs) {
      const char  *Kind = (I.What == DxeCore::Install::Kind::Install) ? "installed"
                        : (I.What == DxeCore::Install::Kind::Reinstall) ? "reinstalled" : "uninstalled";
      Out << "  " << GuidName (I.Protocol) << " " << Kind << (I.Caller.empty () ? "" : " by " + I.Caller)
          << (I.Interface == nullptr ? " (NULL interface)" : "") << "\n";
    }
    if (!Post.StatusCodes.empty ()) {
      Out << "status codes:\n";
      for (auto &Code : Post.StatusCodes) {
        Out << "  " << Code << "\n";
      }
    }
    Out << "screen:" << (Post.Screen.empty () ? " (blank)" : "") << "\n";
    for (auto &Line : Post.Screen) {
      Out << "  | " << Line << "\n";
    }
    Out << "SMBIOS records (" << Post.Smbios.size () << "):\n";
    for (auto &Record : Post.Smbios) {
      Out << "  " << Record << "\n";
    }
    Out << "OS loader:" << (Post.Loader.empty () ? " not reached" : "") << "\n";
    for (auto &Line : Post.Loader) {
      Out << "  " << Line << "\n";
    }
    for (auto &Leak : Post.Leaks) {
      Out << "leak: " << Leak << "\n";
    }
    for (auto &Fault : Post.Faults) {
      Out << "FAULT: " << Fault << "\n";
    }
    if (Post.Reset) {
      // UEFI numbers the reset types 0 cold, 1 warm, 2 shutdown and 3 platform-specific, the order
      // of ResetNames; min keeps a larger value inside the array.
      Out << "reset: " << ResetNames[std::min<unsigned> ((unsigned)Post.ResetRequest.Type, 3)] << " ("
          << Post.ResetRequest.Cause << ", status " << StatusText (Post.ResetRequest.Status) << ")\n";
    } else {
      Out << "end of POST: no reset\n";
    }
  }
  return Out.str ();
}

}  // namespace QzPost
