// OemSmbiosDxe inside stock OVMF: loaded by the shell after the QEMU shim (BIOS info, current
// language, random bytes, setting text and the board's PCDs, from its configuration) and the
// factory-variable writer, two boots on one vars file. The shell's smbiosview must show the six
// records byte for byte (read back from its hex dumps) and decode their fields; the UUID drawn in
// the first boot must come back in the second without a new draw; the board's PCDs are answered
// by the shim's store, never by OVMF's database.
#include "QemuRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct STRUCTURE {
  unsigned     Type   = 0;
  unsigned     Handle = 0;
  Bytes        All;                       // formatted area and string set, from the hex dump
  std::vector<std::string>  Decoded;      // smbiosview's field lines after the dump
};

// Every structure smbiosview printed, once per handle (it prints each table's copy).
std::vector<STRUCTURE>
ParseSmbiosview (const QEMU_LOG &Log)
{
  std::vector<STRUCTURE>  Out;
  std::map<unsigned, bool>  Seen;
  const auto              &Lines = Log.Lines;
  for (size_t Index = 0; Index < Lines.size (); Index++) {
    unsigned  Type, Handle;
    if (std::sscanf (Lines[Index].c_str (), "Type=%u, Handle=0x%x", &Type, &Handle) != 2) {
      continue;
    }
    STRUCTURE  S;
    S.Type   = Type;
    S.Handle = Handle;
    unsigned  Length = 0;
    size_t    Line   = Index + 1;
    for (; Line < Lines.size () && Lines[Line].rfind ("=====", 0) != 0; Line++) {
      const std::string  &Text = Lines[Line];
      if (std::sscanf (Text.c_str (), "Index=%*u,Length=0x%x", &Length) == 1) {
        continue;
      }
      if ((S.All.size () < Length) && (Text.size () > 10) && (Text[8] == ':')) {
        // "00000010: 00 51 7A 00 38 61 35 66-00 20 00 43 54 2D 51 45  *.Qz.8a5f. .CT-QE*"
        std::string  Hex = Text.substr (10, Text.find ('*') == std::string::npos ? std::string::npos
                                                                                  : Text.find ('*') - 10);
        for (char &C : Hex) {
          C = (C == '-') ? ' ' : C;
        }
        std::istringstream  In (Hex);
        std::string         Byte;
        while ((In >> Byte) && (S.All.size () < Length)) {
          S.All.push_back ((uint8_t)std::strtoul (Byte.c_str (), nullptr, 16));
        }
        continue;
      }
      if (S.All.size () == Length) {
        S.Decoded.push_back (Text);
      }
    }
    Index = Line;
    if (!Seen[Handle]) {
      Seen[Handle] = true;
      Out.push_back (S);
    }
  }
  return Out;
}

Bytes
WithStrings (Bytes Formatted, const std::vector<std::string> &Strings)
{
  for (const std::string &Text : Strings) {
    Formatted.insert (Formatted.end (), Text.begin (), Text.end ());
    Formatted.push_back (0);
  }
  Formatted.push_back (0);
  return Formatted;
}

// The structure of Type whose bytes, handle aside, are Expected; nullptr when none is.
const STRUCTURE *
FindRecord (const std::vector<STRUCTURE> &All, unsigned Type, const Bytes &Expected)
{
  for (const STRUCTURE &S : All) {
    if ((S.Type != Type) || (S.All.size () != Expected.size ())) {
      continue;
    }
    Bytes  Masked = S.All;
    Masked[2]     = 0;
    Masked[3]     = 0;
    if (Masked == Expected) {
      return &S;
    }
  }
  return nullptr;
}

std::string
Dump (const std::vector<STRUCTURE> &All, unsigned Type)
{
  std::string  Text;
  for (const STRUCTURE &S : All) {
    if (S.Type != Type) {
      continue;
    }
    char  Head[32];
    std::snprintf (Head, sizeof (Head), "\nhandle 0x%X:", S.Handle);
    Text += Head;
    for (uint8_t B : S.All) {
      char  Hex[4];
      std::snprintf (Hex, sizeof (Hex), " %02X", B);
      Text += Hex;
    }
  }
  return Text;
}

bool
Decodes (const STRUCTURE *S, const std::string &Line)
{
  if (S == nullptr) {
    return false;
  }
  for (const std::string &D : S->Decoded) {
    if (D == Line) {
      return true;
    }
  }
  return false;
}

// Bytes in upper-case hex, in order, as the shim's random-bytes line prints them.
std::string
HexText (const Bytes &B)
{
  std::string  Text;
  for (uint8_t Byte : B) {
    char  Hex[4];
    std::snprintf (Hex, sizeof (Hex), "%02X", Byte);
    Text += Hex;
  }
  return Text;
}

// The shim's configuration for these boots: the platform the records are built from.
const std::string  mShimConfig =
  "install BiosInfo rom-size=0x2000000 family=QZBIOS version=1.2.3 date=2023-07-04 build-number=42\n"
  "install CurrentLanguage index=3\n"
  "install CryptoService\n"
  "install SettingText\n"
  "pcd 274 u16 0x8A5F name=PcdBoardId\n"
  "pcd 305 text \"\" max=10 name=PcdBiosBuildText\n"
  "pcd 306 text \"\" max=64 name=PcdManufacturerText\n"
  "pcd 319 u16 0 name=PcdBiosMajorVersion\n"
  "pcd 320 u16 0 name=PcdBiosMinorVersion\n"
  "pcd 347 u32 0 name=PcdBiosVersion\n";

const std::vector<std::string>  mLanguages = { "enUS", "deDE", "esES", "itIT", "frFR", "jaJP", "ptPT", "daDK",
                                               "svSE", "nlBE", "noNO", "fiFI", "zhCN", "zhTW", "ruRU" };

// The records of one boot, the UUID taken from the boot's own type-1 record.
void
ExpectRecords (const QEMU_LOG &Log, const Bytes &Uuid, const std::string &Describe)
{
  std::vector<STRUCTURE>  All = ParseSmbiosview (Log);

  // A 32 MiB ROM: 0xFF and 32 MB extended; release 02.03 from the minor and build fields.
  const STRUCTURE  *Bios = FindRecord (
    All, 0, WithStrings ({ 0x00, 0x1A, 0x00, 0x00, 0x01, 0x02, 0x00, 0xF0, 0x03, 0xFF, 0x80, 0x99, 0x09, 0x3C, 0x00, 0x00,
                           0x00, 0x00, 0x03, 0x0F, 0x02, 0x03, 0xFF, 0xFF, 0x20, 0x00 },
                         { "Qz", "QZBIOS Ver. 01.02.03", "07/04/2023" }));
  EXPECT_NE (Bios, nullptr) << Dump (All, 0) << "\n" << Describe;
  EXPECT_TRUE (Decodes (Bios, "Vendor: Qz"));
  EXPECT_TRUE (Decodes (Bios, "BiosVersion: QZBIOS Ver. 01.02.03"));
  EXPECT_TRUE (Decodes (Bios, "BiosReleaseDate: 07/04/2023"));

  Bytes  Type1 = { 0x01, 0x1B, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04 };
  Type1.insert (Type1.end (), Uuid.begin (), Uuid.end ());
  Type1.insert (Type1.end (), { 0x06, 0x05, 0x06 });
  const STRUCTURE  *System =
    FindRecord (All, 1, WithStrings (Type1, { "Qz", "Qz Virtual 14", "TWQRN", "QEMU-SN-0001", "SKU-QEMU", "Qz Family" }));
  EXPECT_NE (System, nullptr) << Dump (All, 1) << "\n" << Describe;
  EXPECT_TRUE (Decodes (System, "ProductName: Qz Virtual 14"));
  EXPECT_TRUE (Decodes (System, "SerialNumber: QEMU-SN-0001"));
  EXPECT_TRUE (Decodes (System, "System Wakeup Type: Power Switch"));

  const STRUCTURE  *Board = FindRecord (
    All, 2, WithStrings ({ 0x02, 0x11, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x01, 0x06, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00 },
                         { "Qz", "8a5f", " ", "CT-QEMU-7", " ", " " }));
  EXPECT_NE (Board, nullptr) << Dump (All, 2) << "\n" << Describe;
  EXPECT_TRUE (Decodes (Board, "ProductName: 8a5f"));
  EXPECT_TRUE (Decodes (Board, "Base Board Board Type: Motherboard"));

  const STRUCTURE  *Chassis = FindRecord (
    All, 3, WithStrings ({ 0x03, 0x18, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x03, 0x03, 0x03, 0x03, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 },
                         { "Qz", " ", "QEMU-SN-0001", "ASSET-QEMU" }));
  EXPECT_NE (Chassis, nullptr) << Dump (All, 3) << "\n" << Describe;
  EXPECT_TRUE (Decodes (Chassis, "AssetTag: ASSET-QEMU"));

  const STRUCTURE  *Oem = FindRecord (All, 11, WithStrings ({ 0x0B, 0x05, 0x00, 0x00, 0x04 },
                                                            { "FBYTE#3K 4X 7W;", "BUILDID#QEMU BUILD 7;", "EDK2_1", "Buff=2" }));
  EXPECT_NE (Oem, nullptr) << Dump (All, 11) << "\n" << Describe;

  Bytes  Type13 = { 0x0D, 0x16, 0x00, 0x00, 0x0F, 0x01 };
  Type13.insert (Type13.end (), 15, 0x00);
  Type13.push_back (0x04);    // index 3 + 1
  const STRUCTURE  *Language = FindRecord (All, 13, WithStrings (Type13, mLanguages));
  EXPECT_NE (Language, nullptr) << Dump (All, 13) << "\n" << Describe;
}

// The 16 UUID bytes of the type-1 record that carries the driver's platform code.
Bytes
RecordUuid (const QEMU_LOG &Log)
{
  for (const STRUCTURE &S : ParseSmbiosview (Log)) {
    if ((S.Type == 1) && (S.All.size () > 27) && Decodes (&S, "Version: TWQRN")) {
      return Bytes (S.All.begin () + 8, S.All.begin () + 24);
    }
  }
  return Bytes ();
}

TEST (OemSmbiosQemuTest, SmbiosviewShowsTheRecordsAndTheUuidIsKeptAcrossBoots)
{
  const std::vector<std::string>  Commands = {
    "load fs0:\\QzShimDxe.efi", "load fs0:\\OemSmbiosFactoryVarsDxe.efi", "load fs0:\\OemSmbiosDxe.efi",
    "smbiosview -t 0", "smbiosview -t 1", "smbiosview -t 2", "smbiosview -t 3", "smbiosview -t 11", "smbiosview -t 13",
    "dmpstore QZ_MUD -guid 20AB3EB1-3C8F-4A4C-B87E-372426066D97", "reset -s" };
  QEMU_RUN_OPTIONS  Options;
  Options.Name          = "OemSmbiosRecords";
  Options.Images        = { "QzShimDxe", "OemSmbiosFactoryVarsDxe", "OemSmbiosDxe" };
  Options.Files         = { { mShimConfig, "QzShim.cfg" } };
  Options.Startup       = ShellScript (Commands);
  Options.SecondStartup = ShellScript (Commands);
  Options.TimeoutSeconds = 120;
  QEMU_RUN_RESULT  Result = RunQemu (Options);
  ASSERT_EQ (Result.Status, 0) << Result.Describe ();
  ASSERT_EQ (Result.Boots.size (), 2U) << Result.Describe ();
  const QEMU_LOG  &First  = Result.Boots[0];
  const QEMU_LOG  &Second = Result.Boots[1];

  // First boot: the factory's QZ_MUD has no UUID yet; the driver draws one and keeps it.
  auto  Config = First.Find ("SHIM", "Shim.Config");
  ASSERT_EQ (Config.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Config[0]->Get ("errors"), "0") << Result.Describe ();
  for (const LOG_EVENT *Install : First.Find ("SHIM", "Shim.Install")) {
    EXPECT_EQ (Install->Get ("status"), "Success") << Install->Get ("name");
  }
  auto  Draws = First.Find ("SHIM", "CryptoService.GetRandomBytes");
  ASSERT_EQ (Draws.size (), 1U) << Result.Describe ();
  EXPECT_EQ (Draws[0]->Get ("size"), "16");
  EXPECT_EQ (Draws[0]->Get ("context"), "set") << "QZ_MUD's buffer goes with the draw";
  Bytes  Uuid = RecordUuid (First);
  ASSERT_EQ (Uuid.size (), 16U) << Result.Describe ();
  EXPECT_EQ (HexText (Uuid), Draws[0]->Get ("bytes"));
  ExpectRecords (First, Uuid, Result.Describe ());
  EXPECT_NE (First.FindLine ("Variable NV+RT+BS '20AB3EB1-3C8F-4A4C-B87E-372426066D97:QZ_MUD' DataSize = 0x186"), -1);

  // Second boot: the same UUID, no new draw.
  EXPECT_TRUE (Second.Find ("SHIM", "CryptoService.GetRandomBytes").empty ()) << Result.Describe ();
  EXPECT_EQ (RecordUuid (Second), Uuid) << Result.Describe ();
  ExpectRecords (Second, Uuid, Result.Describe ());

  // The board's PCDs came from the shim's store; no token reached OVMF's database unasked.
  for (const QEMU_LOG *Log : { &First, &Second }) {
    auto  BoardId = Log->Find ("SHIM", "Pcd.Get16");
    ASSERT_EQ (BoardId.size (), 1U) << Result.Describe ();
    EXPECT_EQ (BoardId[0]->Get ("token"), "274");
    EXPECT_EQ (BoardId[0]->Get ("value"), "0x8A5F");
    auto  BuildText = Log->Find ("SHIM", "SettingText.SetSettingText");
    ASSERT_EQ (BuildText.size (), 1U) << Result.Describe ();
    EXPECT_EQ (BuildText[0]->Get ("id"), "127");
    EXPECT_EQ (BuildText[0]->Get ("text"), "0042");
    for (const LOG_EVENT &Event : Log->Events) {
      if (((Event.Source == "Pcd") || (Event.Source == "PiPcd")) && (Event.Member != "Install")) {
        EXPECT_NE (Event.Get ("name"), "unknown") << Event.Name () << " token " << Event.Get ("token");
        EXPECT_EQ (Event.Get ("route"), "store") << Event.Name () << " token " << Event.Get ("token");
        EXPECT_EQ (Event.Get ("status"), "Success") << Event.Name () << " token " << Event.Get ("token");
      }
    }
    EXPECT_EQ (Log->FindLine ("ERROR: OemSmbios"), -1) << Result.Describe ();
  }
}

}  // namespace
