/** @file  SMBIOS protocol of the simulated platform, judged by dmidecode reading its dump. **/
#include <gtest/gtest.h>

#include "HostSmbios.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// Builds two raw SMBIOS records, adds them through the protocol's function pointers and checks the
// result by status codes and by what dmidecode prints. The fixture resets the simulated platform
// and looks the protocol up again before each test. WithStrings turns a formatted area into a full
// record: each string gets its own zero and one more zero closes the set, so "ab" becomes 61 62 00
// 00. Without strings the set is still two zero bytes.
std::vector<uint8_t>
WithStrings (std::vector<uint8_t> Formatted, const std::vector<std::string> &Strings)
{
  for (auto &Text : Strings) {
    Formatted.insert (Formatted.end (), Text.begin (), Text.end ());
    Formatted.push_back (0);
  }
  if (Strings.empty ()) {
    Formatted.push_back (0);
  }
  Formatted.push_back (0);
  return Formatted;
}

// Type 0 (SMBIOS 3.0 length 0x1A): vendor, version, release date.
std::vector<uint8_t>
BiosRecord ()
{
  // The second byte must equal the number of bytes listed here, 0x1A = 26, because the strings
  // begin right after them. Strings are referred to by position, counted from 1.
  std::vector<uint8_t>  F = { 0, 0x1A, 0xFE, 0xFF, 1, 2, 0x00, 0xF0, 3, 0xFF,
                              0x80, 0x98, 0x8B, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x03, 0x0D, 1, 7, 0xFF, 0xFF, 0x10, 0x00 };
  return WithStrings (F, { "Qz Systems", "Q77 Ver. 01.07.00", "06/15/2026" });
}

// Type 1 (length 0x1B): manufacturer, product, version, serial, UUID, wake-up, SKU, family.
std::vector<uint8_t>
SystemRecord ()
{
  std::vector<uint8_t>  F = { 1, 0x1B, 0xFE, 0xFF, 1, 2, 3, 4 };
  for (int Index = 0; Index < 16; Index++) {
    F.push_back ((uint8_t)(0x10 + Index));
  }
  // 8 bytes, 16 UUID bytes and these 3 make 27 = 0x1B, the length in the header.
  F.insert (F.end (), { 6, 5, 6 });
  return WithStrings (F, { "Qz Systems", "Brisk 9000", "1.0", "SN-0042", "SKU-7", "Brisk" });
}

std::string
Dmidecode (const std::string &DumpPath)
{
  // Error output is merged in, so a failed start of the tool shows up in the messages of the
  // failing checks.
  std::string  Command = "dmidecode --from-dump '" + DumpPath + "' 2>&1";
  FILE         *Pipe   = popen (Command.c_str (), "r");
  std::string  Output;
  char         Line[512];
  while ((Pipe != nullptr) && (fgets (Line, sizeof (Line), Pipe) != nullptr)) {
    Output += Line;
  }
  if (Pipe != nullptr) {
    pclose (Pipe);
  }
  return Output;
}

class SmbiosTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    Smbios = (EFI_SMBIOS_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiSmbiosProtocolGuid);
    ASSERT_NE (Smbios, nullptr);
  }
  // Handle is passed in as the wish and returned as the protocol left it. The default, the
  // reserved value, asks for a free handle.
  EFI_SMBIOS_HANDLE Add (std::vector<uint8_t> Record, EFI_STATUS Expected = EFI_SUCCESS,
                         EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED)
  {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method returns a
    // handle.
    EXPECT_EQ (Smbios->Add (Smbios, nullptr, &Handle, (EFI_SMBIOS_TABLE_HEADER *)Record.data ()), Expected);
    return Handle;
  }
  EFI_SMBIOS_PROTOCOL  *Smbios = nullptr;
};

TEST_F (SmbiosTest, DumpIsDecodedByDmidecode)
{
  Add (BiosRecord ());
  EFI_SMBIOS_HANDLE  System = Add (SystemRecord ());
  // String 4 is the serial. It grows from 7 to 26 characters, so the SKU and family checks below
  // also prove that the strings behind it survived.
  UINTN  Serial = 4;
  ASSERT_EQ (Smbios->UpdateString (Smbios, &System, &Serial, (CHAR8 *)"SN-0099-LONGER-THAN-BEFORE"), EFI_SUCCESS);

  std::string  Path = testing::TempDir () + "/smbios-dump.bin";
  ASSERT_TRUE (HostSmbios ().SaveDump (Path));
  std::string  Output = Dmidecode (Path);
  std::remove (Path.c_str ());
  EXPECT_EQ (Output.find ("No SMBIOS nor DMI entry point found"), std::string::npos) << Output;
  EXPECT_EQ (Output.find ("Invalid"), std::string::npos) << Output;
  EXPECT_NE (Output.find ("SMBIOS 3.0"), std::string::npos) << Output;
  for (const char *Field : { "Vendor: Qz Systems", "Version: Q77 Ver. 01.07.00", "Release Date: 06/15/2026",
                             "Product Name: Brisk 9000", "Serial Number: SN-0099-LONGER-THAN-BEFORE",
                             "SKU Number: SKU-7", "Family: Brisk", "End Of Table" }) {
    EXPECT_NE (Output.find (Field), std::string::npos) << Field << "\n" << Output;
  }
}

TEST_F (SmbiosTest, HandlesStringsAndWalkFollowTheProtocolRules)
{
  EFI_SMBIOS_HANDLE  Bios = Add (BiosRecord ());
  Add (BiosRecord (), EFI_ALREADY_STARTED, Bios);
  Add ({ 0, 3, 0, 0, 0, 0 }, EFI_INVALID_PARAMETER);          // formatted area shorter than its header
  EFI_SMBIOS_HANDLE  System = Add (SystemRecord ());
  EXPECT_NE (Bios, System);

  // String numbers start at 1 and the record has six, so 0 and 7 are the nearest misses on either
  // side.
  UINTN  Number = 0;
  EXPECT_EQ (Smbios->UpdateString (Smbios, &System, &Number, (CHAR8 *)"x"), EFI_NOT_FOUND);
  Number = 7;
  EXPECT_EQ (Smbios->UpdateString (Smbios, &System, &Number, (CHAR8 *)"x"), EFI_NOT_FOUND);

  EFI_SMBIOS_HANDLE         Walk = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER   *Record = nullptr;
  EFI_SMBIOS_TYPE           Type = 1;
  ASSERT_EQ (Smbios->GetNext (Smbios, &Walk, &Type, &Record, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Walk, System);
  // The walk goes on from the handle in Walk. With no second type 1 record it ends and puts the
  // reserved value back, ready for a new walk.
  EXPECT_EQ (Smbios->GetNext (Smbios, &Walk, &Type, &Record, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (Walk, SMBIOS_HANDLE_PI_RESERVED);

  ASSERT_EQ (Smbios->Remove (Smbios, Bios), EFI_SUCCESS);
  EXPECT_EQ (Smbios->Remove (Smbios, Bios), EFI_NOT_FOUND);
  // Two successful adds less one removal leave one record, so the rejected adds stored nothing.
  EXPECT_EQ (HostSmbios ().Records ().size (), 1u);
  EXPECT_NE (HostDxe ().Core ().ConfigurationTable (gEfiSmbios3TableGuid), nullptr);
}

}  // namespace
