/** @file  Device-path text of the base library: the text forms of the nodes the drivers meet, the
           way back to bytes, and the protocol taking over when it is installed. **/
#include <gtest/gtest.h>

#include "HostStorage.h"
#include <DevicePathTextLib.h>
#include <ImageEntry.h>
#include <Protocol/DevicePathToText.h>

#include <cstring>

using namespace QzHost;

namespace {

// Checks device-path conversion in both directions. Each table row pairs a binary path with its
// exact text; the parameterised test converts the bytes to text, then the text to bytes, and
// compares both results. A separate test installs a stub protocol to show that the library prefers
// it, then removes it and passes a malformed path to the library's own code. gBS must point at the
// current core's boot services before the library is called, and the tests free what it returns
// through FreePool.
constexpr EFI_GUID  mPart = { 0x5A1E0001, 0x7B3C, 0x4D2E, { 0x8F, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01 } };

DevicePathBytes
HardDrive (UINT32 Number, UINT64 Start, UINT64 Size, bool Gpt)
{
  HARDDRIVE_DEVICE_PATH  Node = {};
  Node.PartitionNumber = Number, Node.PartitionStart = Start, Node.PartitionSize = Size;
  if (Gpt) {
    // A GUID fills all 16 signature bytes; the MBR branch sets the first 4 and leaves the others
    // zero.
    std::memcpy (Node.Signature, &mPart, 16);
    Node.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER, Node.SignatureType = SIGNATURE_TYPE_GUID;
  } else {
    UINT32  Signature = 0x0D15CDA7;
    std::memcpy (Node.Signature, &Signature, 4);
    Node.MBRType = MBR_TYPE_PCAT, Node.SignatureType = SIGNATURE_TYPE_MBR;
  }
  // Passes only the body, from byte 4 on, since DevicePathNode builds the 4-byte header from the
  // type and subtype.
  return DevicePathNode (MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, (uint8_t *)&Node + 4, sizeof (Node) - 4);
}

struct TEXT_CASE { const char *Label; DevicePathBytes Path; const char16_t *Text; };

class DevicePathTextTest : public ::testing::TestWithParam<TEXT_CASE> {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    gBS = HostDxe ().Core ().BootServices ();
  }
  // Clears the global so that no pointer to this test's core is left behind for the next one.
  void TearDown () override { gBS = nullptr; }
};

TEST_P (DevicePathTextTest, WritesTheTextFormAndReadsItBack)
{
  auto    &Case = GetParam ();
  CHAR16  *Text = ConvertDevicePathToText ((const EFI_DEVICE_PATH_PROTOCOL *)Case.Path.data (), FALSE, FALSE);
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string (Text), Case.Text);
  gBS->FreePool (Text);
  EFI_DEVICE_PATH_PROTOCOL  *Back = ConvertTextToDevicePath (Case.Text);
  ASSERT_NE (Back, nullptr);
  // Compares every byte, so a field lost or changed on the way through text fails even if the text
  // looked right.
  EXPECT_EQ (DevicePathCopy (Back), Case.Path);
  gBS->FreePool (Back);
}

const uint8_t  mMac[6] = { 0x00, 0x1B, 0x21, 0x3A, 0x4C, 0x5D };
const uint8_t  mOdd[3] = { 0xAB, 0xCD, 0xEF };

// Partition start and size are given in decimal in the MBR row but print in hex: 63 becomes 0x3f
// and 40000 becomes 0x9c40. The vendor row's 17 bytes are a 16-byte GUID plus one data byte, 42. A
// node without a text form of its own falls back to Path(type,subtype,data).
const TEXT_CASE  mTextCases[] = {
  { "SataDisk", MakePath ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) }), u"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x1,0xffff,0x0)" },
  { "GptFile", MakePath ({ PciRootNode (), PciNode (0x1D, 4), NvmeNode (1), HardDrive (1, 0x800, 0x32000, true),
                           FilePathNode (u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi") }),
    u"PciRoot(0x0)/Pci(0x1d,0x4)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(1,GPT,5a1e0001-7b3c-4d2e-8f10-223344556601,0x800,0x32000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi" },
  { "MbrPartition", MakePath ({ PciRootNode (), PciNode (0x14, 0), UsbNode (2, 0), HardDrive (2, 63, 40000, false) }),
    u"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/HD(2,MBR,0x0d15cda7,0x3f,0x9c40)" },
  { "Nic", MakePath ({ PciRootNode (1), PciNode (0x1F, 6), MacNode (mMac) }), u"PciRoot(0x1)/Pci(0x1f,0x6)/MAC(001b213a4c5d,0x1)" },
  { "FirmwareFile", MakePath ({ FvFileNode (mPart) }), u"FvFile(5a1e0001-7b3c-4d2e-8f10-223344556601)" },
  { "VendorWithData", DevicePathAppend (DevicePathEnd (), DevicePathNode (HARDWARE_DEVICE_PATH, HW_VENDOR_DP,
      [] { std::vector<uint8_t> B ((const uint8_t *)&mPart, (const uint8_t *)&mPart + 16); B.push_back (0x42); return B; } ().data (), 17)),
    u"VenHw(5a1e0001-7b3c-4d2e-8f10-223344556601,42)" },
  { "UnknownNode", DevicePathAppend (DevicePathEnd (), DevicePathNode (0x05, 0x01, mOdd, 3)), u"Path(5,1,abcdef)" },
};
INSTANTIATE_TEST_SUITE_P (Nodes, DevicePathTextTest, ::testing::ValuesIn (mTextCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

CHAR16  mFromProtocol[] = u"FROM-PROTOCOL";

// The caller releases the text with FreePool, so it has to be a pool copy and not the static
// array. sizeof covers the terminator: 14 characters, 28 bytes.
CHAR16 *EFIAPI
ProtocolPathToText (CONST EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, BOOLEAN)
{
  auto  *Out = (CHAR16 *)HostDxe ().Core ().CoreAllocate (sizeof (mFromProtocol));
  std::memcpy (Out, mFromProtocol, sizeof (mFromProtocol));
  return Out;
}

TEST (DevicePathTextProtocol, TheInstalledProtocolIsUsedWhenPresent)
{
  HostPlatformReset ();
  gBS = HostDxe ().Core ().BootServices ();
  // The same function fills both members, so the result does not depend on which one the library
  // calls.
  static EFI_DEVICE_PATH_TO_TEXT_PROTOCOL  Protocol = { ProtocolPathToText, ProtocolPathToText };
  EFI_HANDLE  Handle = nullptr;
  HostDxe ().Core ().InstallProtocol (&Handle, gEfiDevicePathToTextProtocolGuid, &Protocol);
  DevicePathBytes  Path = MakePath ({ PciRootNode () });
  CHAR16  *Text = ConvertDevicePathToText ((const EFI_DEVICE_PATH_PROTOCOL *)Path.data (), FALSE, FALSE);
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string (Text), u"FROM-PROTOCOL");
  gBS->FreePool (Text);
  // A malformed path gives NULL from the library's own code.
  HostDxe ().Core ().UninstallProtocol (Handle, gEfiDevicePathToTextProtocolGuid, &Protocol);
  // The first node gives its length as 2, less than its own 4-byte header, so the path cannot be
  // walked. The stub is uninstalled beforehand because it ignores its input and would still return
  // text.
  uint8_t  Broken[] = { 0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00 };
  EXPECT_EQ (ConvertDevicePathToText ((const EFI_DEVICE_PATH_PROTOCOL *)Broken, FALSE, FALSE), nullptr);
  gBS = nullptr;
}

}  // namespace
