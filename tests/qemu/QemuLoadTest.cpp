// Project images inside stock OVMF by the two routes a platform has: the shell's `load`, and
// Driver#### options that the boot manager starts during POST (two boots on one vars file).
// The shim's @@SHIM lines show where each image starts relative to EndOfDxe and ReadyToBoot;
// a test-only driver writes a variable that the shell's dmpstore must then show.
#include "QemuRun.h"

#include <QemuTestGuids.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char  *const  mProbeGuid = "5119F973-D761-42BB-8679-17BD5F290587";
// Markers the shim installs from its configuration in these runs.
const char  *const  mEarlyMarker = "2C9BCC51-3E9D-4EFE-9BC3-E5823DE6F6C0";
const char  *const  mLateMarker  = "DC2811B4-9ADA-43E4-B3D0-A57906486B9B";

const std::string  mShimConfig = std::string ("# markers and protocols for the load tests\n") +
                                 "marker " + mEarlyMarker + " label=EarlyMarker\n" +
                                 "at ready-to-boot marker " + mLateMarker + " label=LateMarker\n" +
                                 "install NoSuchProtocol\n" +
                                 "install BootModeQuery mode=1\n" +
                                 "remove Everything\n";

std::string
ProbeHexDump ()
{
  const UINT8  Data[] = QZ_QEMU_PROBE_VARIABLE_DATA;
  std::string  Hex;
  for (size_t Index = 0; Index < sizeof (Data); Index++) {
    char  Byte[4];
    std::snprintf (Byte, sizeof (Byte), "%02X", Data[Index]);
    Hex += (Index == 0) ? "" : ((Index == 8) ? "-" : " ");
    Hex += Byte;
  }
  return Hex;
}

// Line index of the first event Name (optionally with Key=Value), or -1.
long
EventLine (const QEMU_LOG &Log, const std::string &Name, const std::string &Key = "", const std::string &Value = "")
{
  for (const LOG_EVENT &Event : Log.Events) {
    if ((Event.Name () == Name) && (Key.empty () || (Event.Get (Key) == Value))) {
      return (long)Event.Line;
    }
  }
  return -1;
}

// What every run shows about the shim: its configuration was read and applied as written.
void
ExpectShimConfigApplied (const QEMU_LOG &Log, const std::string &Describe)
{
  auto  Starts = Log.Find ("SHIM", "Shim.Start");
  ASSERT_EQ (Starts.size (), 1U) << Describe;
  EXPECT_EQ (Starts[0]->Get ("image"), "\\QzShimDxe.efi") << Describe;
  // Installed by OVMF at EndOfDxe: present at the shim's start on both routes.
  EXPECT_EQ (Starts[0]->Get ("smm-ready-to-lock"), "yes") << Describe;
  auto  Config = Log.Find ("SHIM", "Shim.Config");
  ASSERT_EQ (Config.size (), 1U) << Describe;
  EXPECT_EQ (Config[0]->Get ("path"), "\\QzShim.cfg");
  EXPECT_EQ (Config[0]->Get ("steps"), "4");
  EXPECT_EQ (Config[0]->Get ("errors"), "1");
  auto  Errors = Log.Find ("SHIM", "Shim.ConfigError");
  ASSERT_EQ (Errors.size (), 1U) << Describe;
  EXPECT_EQ (Errors[0]->Get ("line"), "6");

  // Entry steps in file order; the ready-to-boot one (if any) after them.
  auto  Installs = Log.Find ("SHIM", "Shim.Install");
  ASSERT_GE (Installs.size (), 3U) << Describe;
  EXPECT_EQ (Installs[0]->Get ("name"), "EarlyMarker");
  EXPECT_EQ (Installs[0]->Get ("guid"), mEarlyMarker);
  EXPECT_EQ (Installs[0]->Get ("point"), "entry");
  EXPECT_EQ (Installs[0]->Get ("status"), "Success");
  EXPECT_EQ (Installs[1]->Get ("name"), "NoSuchProtocol");
  EXPECT_EQ (Installs[1]->Get ("status"), "Not Found");
  EXPECT_EQ (Installs[2]->Get ("name"), "BootModeQuery");
  EXPECT_EQ (Installs[2]->Get ("guid"), "EAF1359E-6C1E-4D1D-AA77-796DDC8827D9");
  EXPECT_EQ (Installs[2]->Get ("status"), "Success");
}

// The probe application's two calls reached the shim and were logged with their results.
void
ExpectBootModeQueryCalls (const QEMU_LOG &Log, const std::string &Describe)
{
  ASSERT_EQ (KitVerdict (Log, "ShimProbe"), "") << Describe;
  std::vector<std::string>  Statuses;
  for (const LOG_EVENT *Call : Log.Find ("SHIM", "BootModeQuery.QueryBootMode")) {
    if ((long)Call->Line > (long)Log.Suite ("ShimProbe")->BeginLine) {
      EXPECT_EQ (Call->Get ("mode"), "1");
      Statuses.push_back (Call->Get ("status"));
    }
  }
  EXPECT_EQ (Statuses, (std::vector<std::string>{ "Success", "Invalid Parameter" })) << Describe;
}

// dmpstore shows the variable the test-only driver wrote, with its bytes.
void
ExpectProbeVariableShown (const QEMU_LOG &Log, const std::string &Describe)
{
  long  Header = Log.FindLine (std::string ("Variable NV+RT+BS '") + mProbeGuid + ":QzQemuProbe' DataSize = 0x09");
  ASSERT_NE (Header, -1) << Describe;
  EXPECT_EQ (Log.FindLine ("00000000: " + ProbeHexDump (), (size_t)Header + 1), Header + 1) << Describe;
  auto  Writes = Log.Find ("PROBE", "VarWriter.SetVariable");
  ASSERT_EQ (Writes.size (), 1U) << Describe;
  EXPECT_EQ (Writes[0]->Get ("status"), "Success");
  EXPECT_LT ((long)Writes[0]->Line, Header + 1);
}

const std::string  mDumpProbe = std::string ("dmpstore QzQemuProbe -guid ") + mProbeGuid;
const std::string  mCheckImages = "fs0:\\QzImageCheckApp.efi QzShimDxe.efi QzVarWriterDxe.efi BootSequenceDxe.efi";
const std::string  mCheckMarkers = std::string ("fs0:\\QzProtocolCheckApp.efi +") + mEarlyMarker + " +" + mLateMarker;
const std::string  mProbeShim    = "fs0:\\QzShimProbeApp.efi BootModeQuery=1";

QEMU_RUN_OPTIONS
LoadRunOptions (const std::string &Name)
{
  QEMU_RUN_OPTIONS  Options;
  Options.Name   = Name;
  Options.Images = { "QzShimDxe", "QzVarWriterDxe", "BootSequenceDxe", "QzImageCheckApp", "QzProtocolCheckApp",
                     "QzShimProbeApp" };
  Options.Files  = { { mShimConfig, "QzShim.cfg" } };
  return Options;
}

TEST (QemuLoadTest, ShellLoadRunsTheEntriesAfterEndOfDxeAndReadyToBoot)
{
  QEMU_RUN_OPTIONS  Options = LoadRunOptions ("ShellLoad");
  Options.Startup = ShellScript ({
    "load fs0:\\QzShimDxe.efi", "load fs0:\\QzVarWriterDxe.efi", "load fs0:\\BootSequenceDxe.efi", mDumpProbe,
    mCheckImages,
    // The late marker waits for a ReadyToBoot that a shell-loaded shim never sees.
    std::string ("fs0:\\QzProtocolCheckApp.efi +") + mEarlyMarker + " -" + mLateMarker, mProbeShim,
    // A check that must fail: the kit reports it, the suite still ends.
    "fs0:\\QzImageCheckApp.efi NeverLoaded.efi",
    "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 1U);
  const QEMU_LOG  &Log = Result.Boots[0];

  for (const char *Image : { "QzShimDxe", "QzVarWriterDxe", "BootSequenceDxe" }) {
    EXPECT_NE (Log.FindLine (std::string ("Image 'FS0:\\") + Image + ".efi' loaded at "), -1) << Result.Describe ();
  }
  for (const std::string &Line : Log.Lines) {
    if (Line.rfind ("Image '", 0) == 0) {
      EXPECT_NE (Line.find (" - Success"), std::string::npos) << Line;
    }
  }
  ExpectShimConfigApplied (Log, Result.Describe ());
  ExpectProbeVariableShown (Log, Result.Describe ());
  // The shim sees the later images load, in order.
  long  Writer = EventLine (Log, "Event.ImageLoaded", "path", "\\QzVarWriterDxe.efi");
  long  Module = EventLine (Log, "Event.ImageLoaded", "path", "\\BootSequenceDxe.efi");
  EXPECT_LT (EventLine (Log, "Shim.Start"), Writer);
  EXPECT_LT (Writer, Module);
  // Both events of POST are long past when the shell runs.
  EXPECT_EQ (EventLine (Log, "Event.EndOfDxe"), -1) << Result.Describe ();
  EXPECT_EQ (EventLine (Log, "Event.ReadyToBoot"), -1) << Result.Describe ();

  ASSERT_EQ (Log.Suites.size (), 4U) << Result.Describe ();
  EXPECT_EQ (KitVerdict (Log, "ImageCheck"), "");
  EXPECT_EQ (KitVerdict (Log, "ProtocolCheck"), "");
  ExpectBootModeQueryCalls (Log, Result.Describe ());
  const KIT_SUITE  &Missing = Log.Suites[3];
  EXPECT_EQ (Missing.Name, "ImageCheck");
  EXPECT_TRUE (Missing.Ended);
  EXPECT_EQ (Missing.FailCount, 1);
  ASSERT_EQ (Missing.Tests.size (), 3U);
  EXPECT_EQ (Missing.Tests[2].Name, "Resident.NeverLoaded.efi");
  EXPECT_FALSE (Missing.Tests[2].Passed);
}

TEST (QemuLoadTest, DriverOptionsStartAfterEndOfDxeBeforeReadyToBoot)
{
  QEMU_RUN_OPTIONS  Options = LoadRunOptions ("DriverOptions");
  Options.Startup = ShellScript ({
    "bcfg driver add 0 fs0:\\QzShimDxe.efi \"Qz shim\"",
    "bcfg driver add 1 fs0:\\QzVarWriterDxe.efi \"Qz variable writer\"",
    "bcfg driver add 2 fs0:\\BootSequenceDxe.efi \"BootSequenceDxe\"",
    "reset -s" });
  Options.SecondStartup = ShellScript ({ mDumpProbe, mCheckImages, mCheckMarkers, mProbeShim, "reset -s" });
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();

  // The first boot only registers the options: nothing of ours runs.
  const QEMU_LOG  &First = Result.Boots[0];
  EXPECT_TRUE (First.Events.empty ()) << Result.Describe ();
  EXPECT_NE (First.FindLine ("bcfg: Add Driver0002 as 2"), -1) << Result.Describe ();

  const QEMU_LOG  &Log = Result.Boots[1];
  ExpectShimConfigApplied (Log, Result.Describe ());
  ExpectProbeVariableShown (Log, Result.Describe ());
  EXPECT_EQ (KitVerdict (Log, "ImageCheck"), "") << Result.Describe ();
  EXPECT_EQ (KitVerdict (Log, "ProtocolCheck"), "") << Result.Describe ();
  ExpectBootModeQueryCalls (Log, Result.Describe ());

  // Where the drivers start in stock OVMF's POST: in DriverOrder, after EndOfDxe (the shim,
  // started first, never sees it), before the first ReadyToBoot; ReadyToBoot comes once per
  // boot option tried. BootSequenceDxe's repair of this full POST leaves the unbootable empty
  // disk out of BootOrder, so the shell may be the only option tried.
  long  Start        = EventLine (Log, "Shim.Start");
  long  Writer       = EventLine (Log, "Event.ImageLoaded", "path", "\\QzVarWriterDxe.efi");
  long  Module       = EventLine (Log, "Event.ImageLoaded", "path", "\\BootSequenceDxe.efi");
  long  ReadyToBoot1 = EventLine (Log, "Event.ReadyToBoot", "count", "1");
  long  Late         = EventLine (Log, "Shim.Install", "name", "LateMarker");
  long  Shell        = Log.FindLine ("UEFI Interactive Shell");
  ASSERT_NE (Start, -1) << Result.Describe ();
  EXPECT_LT (Start, Writer);
  EXPECT_LT (Writer, Module);
  EXPECT_LT (Module, ReadyToBoot1) << Result.Describe ();
  EXPECT_LT (ReadyToBoot1, Late);
  EXPECT_LT (Late, Shell) << Result.Describe ();
  EXPECT_EQ (EventLine (Log, "Event.EndOfDxe"), -1) << Result.Describe ();
  EXPECT_EQ (EventLine (Log, "Event.ReadyToBoot", "count", "3"), -1) << Result.Describe ();
  EXPECT_EQ (EventLine (Log, "Shim.Install", "point", "ready-to-boot"), Late);
}

}  // namespace
