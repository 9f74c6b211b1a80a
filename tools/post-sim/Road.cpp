/** @file  The road of one POST through the DXE drivers, as a table of steps over one POST result:
           the drivers' entries in the board's dispatch order, the arrival of the variable
           services, end of DXE and the SMM lock, then the platform's boot-device selection. Each
           POST's logs are taken from its core before a reset throws the core away; the report is
           formatted from them. **/
#include "PostSim.h"

#include <FullBootRequired.h>
#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <HostConsole.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <HostSmbios.h>
#include <ModuleGuids.h>
#include <OemSmbiosReady.h>
#include <BootOrderRecord.h>
#include <BootOrderTriggers.h>
#include <Protocol/DxeSmmReadyToLock.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Variable.h>
#include <Protocol/VariableWrite.h>
#include <QzVariables.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace QzPost {

using namespace QzHost;

namespace {

struct STEP {
  const char  *Name;
  void        (*Run) (const Board &Board, const Options &Options, PostResult &Result);
};

void
DispatchDrivers (const Board &Board, const Options &Options, PostResult &Result)
{
  std::vector<BoardImage>  Order = Board.Dispatch;
  if (Options.Reverse) {
    std::reverse (Order.begin (), Order.end ());
  }
  DxeCore  &Core = HostDxe ().Core ();
  for (auto &Image : Order) {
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
    if (!EFI_ERROR (Status)) {
      Status = Core.StartImageHandle (Handle);
    }
    Result.Images.push_back ({ Image.Name, Status });
  }
}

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

void
EndOfDxe (const Board &, const Options &, PostResult &)
{
  DxeCore     &Core  = HostDxe ().Core ();
  EFI_HANDLE  Handle = nullptr;
  Core.SignalEndOfDxe ();
  Core.InstallProtocol (&Handle, gEfiDxeSmmReadyToLockProtocolGuid, nullptr);
}

void
BootDeviceSelection (const Board &, const Options &, PostResult &Result)
{
  // The platform calls the fast-boot attempt when a driver offers one; the board's boot manager
  // is not modelled beyond that.
  Result.Steps.push_back (std::string ("boot-device selection: ") +
                          (HostDxe ().Core ().HasProtocol (gFullBootRequiredProtocolGuid) ? "full boot required"
                                                                                          : "no full boot required"));
}

const STEP  mRoad[] = {
  { "dispatch the drivers",       DispatchDrivers },
  { "variable services arrive",   VariableServices },
  { "boot-order sync trigger",    BootOrderSync },
  { "end of DXE and SMM lock",    EndOfDxe },
  { "boot-device selection",      BootDeviceSelection },
};

std::string
Hex (uint64_t Value, int Digits = 0)
{
  char  Text[32];
  std::snprintf (Text, sizeof (Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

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
      Line += "not a record (" + std::to_string (Var->Data.size ()) + " bytes)";
    } else {
      BOOT_ORDER_RECORD  Record;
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

void
Collect (PostResult &Result, size_t WritesBefore)
{
  CollectBootOrders (Result);
  DxeCore  &Core = HostDxe ().Core ();
  auto     &Writes = HostDxe ().Variables ().Writes ();
  Result.Writes.assign (Writes.begin () + (ptrdiff_t)std::min (WritesBefore, Writes.size ()), Writes.end ());
  for (auto &Install : Core.InstallLog ()) {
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
  for (auto &Record : HostSmbios ().Records ()) {
    std::string  Text = "type " + std::to_string (Record.Type ()) + ", handle " + Hex (Record.Handle, 4);
    for (auto &S : Record.Strings ()) {
      Text += ", \"" + S + "\"";
    }
    Result.Smbios.push_back (Text);
  }
  Result.Faults = Core.Faults ();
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
  Board.Apply (!Loaded);
  Run.NvSource = Loaded ? "NV store loaded from " + Options.NvFile
               : Options.Fresh ? std::string ("board defaults (FRESH=1)")
               : Options.NvFile.empty () ? std::string ("board defaults")
                                         : "board defaults (no NV store at " + Options.NvFile + " yet)";

  for (unsigned Number = 1; Number <= std::max (1u, Options.MaxPosts); Number++) {
    PostResult  Result;
    Result.Number = Number;
    size_t  WritesBefore = HostDxe ().Variables ().Writes ().size ();
    PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
      try {
        for (auto &Step : mRoad) {
          Result.Steps.push_back (Step.Name);
          Step.Run (Board, Options, Result);
        }
      } catch (...) {
        Collect (Result, WritesBefore);
        throw;
      }
      Collect (Result, WritesBefore);
    });
    if (!Outcome.Fault.empty ()) {
      Result.Faults.push_back ("POST stopped: " + Outcome.Fault);
    }
    Result.Reset        = Outcome.Reset;
    Result.ResetRequest = Outcome.Request;
    Run.Posts.push_back (std::move (Result));
    if (!Outcome.Reset) {
      break;
    }
  }
  if (!Options.NvFile.empty ()) {
    std::filesystem::create_directories (std::filesystem::path (Options.NvFile).parent_path ());
    HostDxe ().Variables ().SaveNv (Options.NvFile);
  }
  return Run;
}

std::string
FormatReport (const Board &Board, const Options &Options, const RunResult &Run)
{
  static const char *const  ResetNames[] = { "cold", "warm", "shutdown", "platform-specific" };
  std::ostringstream        Out;

  Out << "POST report: board " << Board.Name << ", dispatch order " << (Options.Reverse ? "reversed" : "as listed")
      << "\nNV store at start: " << Run.NvSource << "\n";
  for (auto &Post : Run.Posts) {
    Out << "\n== POST " << Post.Number << "\n";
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
    for (auto &Leak : Post.Leaks) {
      Out << "leak: " << Leak << "\n";
    }
    for (auto &Fault : Post.Faults) {
      Out << "FAULT: " << Fault << "\n";
    }
    if (Post.Reset) {
      Out << "reset: " << ResetNames[std::min<unsigned> ((unsigned)Post.ResetRequest.Type, 3)] << " ("
          << Post.ResetRequest.Cause << ", status " << StatusText (Post.ResetRequest.Status) << ")\n";
    } else {
      Out << "end of POST: no reset\n";
    }
  }
  return Out.str ();
}

}  // namespace QzPost
