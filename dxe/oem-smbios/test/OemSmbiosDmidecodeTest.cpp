/** @file  The SMBIOS table of a simulated POST, dumped and decoded by dmidecode, an independent
           reader of the format: the maker's records must come out with their fields. **/
#include "OemSmbiosFixture.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

using namespace OemSmbiosTest;

namespace {

// Runs the driver against prepared factory variables, saves the resulting SMBIOS table to a
// temporary file and has the dmidecode tool print it as text. The text is cut into sections by
// title, and whole lines are compared inside a section, so a serial number found under the chassis
// cannot satisfy the check for the system. Error output is merged into the captured text, so a
// tool that cannot run shows its message in the failed expectations.
std::string
Dmidecode (const std::string &DumpPath)
{
  std::string  Command = "dmidecode --from-dump '" + DumpPath + "' 2>&1";
  FILE         *Pipe   = popen (Command.c_str (), "r");
  std::string  Output;
  char         Line[512];
  if (Pipe == nullptr) {
    return "popen failed";
  }
  while (fgets (Line, sizeof (Line), Pipe) != nullptr) {
    Output += Line;
  }
  pclose (Pipe);
  return Output;
}

// The lines of the first section whose title is Title, up to the next blank line.
std::vector<std::string>
Section (const std::string &Output, const std::string &Title)
{
  std::istringstream        In (Output);
  std::string               Line;
  std::vector<std::string>  Lines;
  bool                      Inside = false;
  while (std::getline (In, Line)) {
    if (!Inside) {
      // The title must be the whole line, so the "Handle 0x..." line that dmidecode prints before
      // it is passed over.
      Inside = (Line == Title);
      continue;
    }
    if (Line.empty ()) {
      break;
    }
    // Fields are indented by a tab.
    Lines.push_back (Line.substr (Line.find_first_not_of ('\t')));
  }
  return Lines;
}

bool
Has (const std::vector<std::string> &Lines, const std::string &Line)
{
  return std::find (Lines.begin (), Lines.end (), Line) != Lines.end ();
}

class DmidecodeTest : public OemSmbiosFixture {
 protected:
  void SetUp () override
  {
    OemSmbiosFixture::SetUp ();
    DefineBoard ();
  }
};

TEST_F (DmidecodeTest, DecodesTheMakersRecords)
{
  // The driver reads its variables and the current language only while its entry point runs, so
  // all inputs must be in place before RunDriver.
  PutMachineData (MachineData ());
  PutAssetTag (u"ASSET-77");
  PutFactoryText (FACTORY_CONFIG_VARIABLE_NAME, u"AB CD", FACTORY_CONFIG_SIZE);
  PutFactoryText (BUILD_ID_VARIABLE_NAME, u"BLD 1.0", BUILD_ID_SIZE);
  OemSmbiosDoubles::CurrentLanguage ().Installed = true;
  // The protocol's index counts from 0 and the record's from 1: index 3 is stored as 4, and string
  // 4 of the list is itIT.
  OemSmbiosDoubles::CurrentLanguage ().Index     = 3;
  ASSERT_EQ (RunDriver (), EFI_SUCCESS);

  char  Path[] = "/tmp/oem-smbios-dump-XXXXXX";
  // mkstemp writes the chosen name over the X's, which is why Path is a writable array and not a
  // pointer to a literal.
  int   Fd     = mkstemp (Path);
  ASSERT_GE (Fd, 0);
  close (Fd);
  ASSERT_TRUE (QzHost::HostSmbios ().SaveDump (Path));
  std::string  Output = Dmidecode (Path);
  // Removed before the output is checked, since a failing ASSERT leaves the test body at once.
  unlink (Path);

  ASSERT_EQ (Output.find ("No SMBIOS nor DMI entry point found"), std::string::npos) << Output;
  EXPECT_EQ (Output.find ("Invalid"), std::string::npos) << Output;
  // dmidecode prints this where a record names a string number beyond its string set.
  EXPECT_EQ (Output.find ("<BAD INDEX>"), std::string::npos) << Output;

  auto  Bios = Section (Output, "BIOS Information");
  EXPECT_TRUE (Has (Bios, "Vendor: Qz")) << Output;
  EXPECT_TRUE (Has (Bios, "Version: QZBIOS Ver. 01.02.03")) << Output;
  EXPECT_TRUE (Has (Bios, "Release Date: 07/04/2023")) << Output;
  EXPECT_TRUE (Has (Bios, "Address: 0xF0000")) << Output;
  EXPECT_TRUE (Has (Bios, "ROM Size: 8 MB")) << Output;
  EXPECT_TRUE (Has (Bios, "BIOS Revision: 2.3")) << Output;

  auto  System = Section (Output, "System Information");
  EXPECT_TRUE (Has (System, "Manufacturer: Qz")) << Output;
  EXPECT_TRUE (Has (System, "Product Name: Qz Book 14")) << Output;
  EXPECT_TRUE (Has (System, "Version: TWQRN")) << Output;
  EXPECT_TRUE (Has (System, "Serial Number: SN12345")) << Output;
  // The GUID's first three fields lie little-endian in the record, 12345678 as 78 56 34 12, and
  // dmidecode swaps them back when printing.
  EXPECT_TRUE (Has (System, "UUID: 12345678-9abc-def0-8192-a3b4c5d6e7f8")) << Output;
  EXPECT_TRUE (Has (System, "Wake-up Type: Power Switch")) << Output;
  EXPECT_TRUE (Has (System, "SKU Number: SKU-9")) << Output;
  EXPECT_TRUE (Has (System, "Family: Qz Family")) << Output;

  auto  Board = Section (Output, "Base Board Information");
  EXPECT_TRUE (Has (Board, "Manufacturer: Qz")) << Output;
  // Four lower-case digits from FormatLowerHex16, taken from the top nibble down: 8, a, 5, f.
  EXPECT_TRUE (Has (Board, "Product Name: 8a5f")) << Output;
  EXPECT_TRUE (Has (Board, "Serial Number: CT0042")) << Output;
  EXPECT_TRUE (Has (Board, "Board is a hosting board")) << Output;
  EXPECT_TRUE (Has (Board, "Type: Motherboard")) << Output;

  auto  Chassis = Section (Output, "Chassis Information");
  EXPECT_TRUE (Has (Chassis, "Manufacturer: Qz")) << Output;
  // Type, boot-up state and security status come from fixed template bytes, 0x01, 0x03 and 0x03.
  EXPECT_TRUE (Has (Chassis, "Type: Other")) << Output;
  EXPECT_TRUE (Has (Chassis, "Serial Number: SN12345")) << Output;
  EXPECT_TRUE (Has (Chassis, "Asset Tag: ASSET-77")) << Output;
  EXPECT_TRUE (Has (Chassis, "Boot-up State: Safe")) << Output;
  EXPECT_TRUE (Has (Chassis, "Security Status: None")) << Output;

  auto  Oem = Section (Output, "OEM Strings");
  // The closing semicolon is part of the string, added by BuildTaggedString after tag and value.
  EXPECT_TRUE (Has (Oem, "String 1: FBYTE#AB CD;")) << Output;
  EXPECT_TRUE (Has (Oem, "String 2: BUILDID#BLD 1.0;")) << Output;
  EXPECT_TRUE (Has (Oem, "String 3: EDK2_1")) << Output;
  EXPECT_TRUE (Has (Oem, "String 4: Buff=2")) << Output;

  auto  Language = Section (Output, "BIOS Language Information");
  EXPECT_TRUE (Has (Language, "Language Description Format: Abbreviated")) << Output;
  EXPECT_TRUE (Has (Language, "Installable Languages: 15")) << Output;
  EXPECT_TRUE (Has (Language, "Currently Installed Language: itIT")) << Output;
}

}  // namespace
