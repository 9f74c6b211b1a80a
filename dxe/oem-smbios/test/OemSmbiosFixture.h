/** @file  Fixture of the OemSmbiosDxe tests: the driver's host image run on the simulated
           platform, POST after POST, with the board's PCDs, the manufacturing variables and the
           doubles of the outside services; the records it added read back from the simulated
           SMBIOS table. Host test code. **/
#pragma once
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostServices.h>
#include <HostSmbios.h>

#include <cstring>
#include <string>
#include <vector>

#include <BiosVersionPcds.h>
#include <ManufacturingData.h>
#include <OemSmbiosReady.h>
#include "OemSmbiosDoubles.h"

namespace OemSmbiosTest {

using Bytes = std::vector<uint8_t>;

inline constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Token space the test board files its PCDs under (the driver uses token numbers only).
inline constexpr EFI_GUID kBoardPcdSpace = { 0x3E1D7B40, 0x52C6, 0x4C1A, { 0x9A, 0x0E, 0x61, 0x2B, 0x8F, 0x47, 0xD3, 0x95 } };

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }

inline EFI_GUID MakeGuid (UINT32 A, UINT16 B, UINT16 C, std::initializer_list<UINT8> D)
{
  EFI_GUID  G = { A, B, C, { 0 } };
  size_t    Index = 0;
  for (UINT8 Byte : D) {
    G.Data4[Index++] = Byte;
  }
  return G;
}
inline Bytes GuidBytes (const EFI_GUID &Guid)
{
  Bytes  B (sizeof (EFI_GUID));
  std::memcpy (B.data (), &Guid, sizeof (EFI_GUID));
  return B;
}
inline const Bytes kUnassignedUuid (16, 0xFF);

// UCS-2 text in a field of Chars characters: the text, then zeros (no NUL when it fills it).
inline void PutText (void *Field, size_t Chars, const std::u16string &Text)
{
  std::memset (Field, 0, Chars * sizeof (CHAR16));
  std::memcpy (Field, Text.data (), std::min (Text.size (), Chars) * sizeof (CHAR16));
}
inline Bytes Ucs2Bytes (const std::u16string &Text, size_t Size)
{
  Bytes  B (Size, 0);
  std::memcpy (B.data (), Text.data (), std::min (Text.size () * sizeof (CHAR16), Size));
  return B;
}

struct MACHINE_DATA_TEXTS {
  std::u16string  Serial   = u"SN12345";
  std::u16string  Sku      = u"SKU-9";
  std::u16string  Family   = u"Qz Family";
  std::u16string  BoardCt  = u"CT0042";
  std::u16string  Product  = u"Qz Book 14";
};
inline const EFI_GUID kMachineUuid = MakeGuid (0x12345678, 0x9ABC, 0xDEF0, { 0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8 });

inline Bytes MachineData (const MACHINE_DATA_TEXTS &Texts = {}, const Bytes &Uuid = GuidBytes (kMachineUuid))
{
  MACHINE_UNIQUE_DATA  Data;
  PutText (Data.SerialNumber, MUD_SERIAL_NUMBER_CHARS, Texts.Serial);
  PutText (Data.SkuNumber, MUD_SKU_NUMBER_CHARS, Texts.Sku);
  PutText (Data.ProductFamily, MUD_PRODUCT_FAMILY_CHARS, Texts.Family);
  PutText (Data.SystemBoardCtNumber, MUD_SYSTEM_BOARD_CT_NUMBER_CHARS, Texts.BoardCt);
  PutText (Data.ProductName, MUD_PRODUCT_NAME_CHARS, Texts.Product);
  std::memcpy (&Data.Uuid, Uuid.data (), sizeof (EFI_GUID));
  Bytes  B (sizeof (Data));
  std::memcpy (B.data (), &Data, sizeof (Data));
  return B;
}

inline void PutVar (const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = kNvBsRt)
{
  Store ().Put (Name, Guid, Attributes, Data);
}
inline Bytes GetVar (const std::u16string &Name, const EFI_GUID &Guid)
{
  const auto  *Var = Store ().Find (Name, Guid);
  return (Var == nullptr) ? Bytes () : Var->Data;
}
inline void PutMachineData (const Bytes &Data) { PutVar (MACHINE_UNIQUE_DATA_VARIABLE_NAME, gFactoryDataVariableGuid, Data); }
inline Bytes StoredMachineData () { return GetVar (MACHINE_UNIQUE_DATA_VARIABLE_NAME, gFactoryDataVariableGuid); }
inline size_t MachineDataWrites () { return Store ().SetCount (MACHINE_UNIQUE_DATA_VARIABLE_NAME); }
inline void PutAssetTag (const std::u16string &Asset, const std::u16string &Owner = u"OWNER")
{
  ASSET_TAG_DATA  Tags;
  PutText (Tags.AssetTrackingNumber, ASSET_TAG_TEXT_CHARS, Asset);
  PutText (Tags.OwnershipTag, ASSET_TAG_TEXT_CHARS, Owner);
  Bytes  B (sizeof (Tags));
  std::memcpy (B.data (), &Tags, sizeof (Tags));
  PutVar (ASSET_TAG_DATA_VARIABLE_NAME, gQzVendorVariableGuid, B);
}
inline void PutFactoryText (const std::u16string &Name, const std::u16string &Text, size_t Size)
{
  PutVar (Name, gFactoryDataVariableGuid, Ucs2Bytes (Text, Size));
}

// One record the driver added: its formatted bytes (handle bytes included) and its strings.
struct RECORD {
  SMBIOS_HANDLE             Handle;
  Bytes                     All;          // formatted area and string set
  Bytes                     Formatted;
  std::vector<std::string>  Strings;
  UINT8 Type () const { return Formatted[0]; }
  // String n (1-based) as the record names it at Offset; "" for 0, "<bad>" past the set.
  std::string StringAt (size_t Offset) const
  {
    UINT8  Number = Formatted.at (Offset);
    if (Number == 0) {
      return "";
    }
    return (Number <= Strings.size ()) ? Strings[Number - 1] : "<bad>";
  }
};

// The board of the tests: PCD definitions a POST starts from.
struct BOARD {
  UINT16  BoardId = 0x8A5F;
  bool    Pcds    = true;    // define the driver's PCDs at all
};

class OemSmbiosFixture : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    OemSmbiosDoubles::Reset ();
    QzHost::HostImageFile  File;
    File.Name         = "OemSmbiosDxe";
    File.SharedObject = QZ_OEM_SMBIOS_SO;
    mPath             = QzHost::DevicePathAppend (QzHost::DevicePathEnd (), QzHost::FilePathNode (u"\\OemSmbiosDxe.efi"));
    QzHost::HostDxe ().RegisterFile (mPath, File);
  }

  // Defines the board's PCDs; must come before the POST's core exists (the first Core ()).
  static void DefineBoard (const BOARD &Board = {})
  {
    using Kind = QzHost::FakePcdStore::Kind;
    auto  &Pcds = QzHost::HostPcdDefaults ();
    Pcds.Reset ();
    if (!Board.Pcds) {
      return;
    }
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_BOARD_ID, "PcdBoardId", Kind::Uint16, Board.BoardId);
    Pcds.Define (kBoardPcdSpace, PCD_TOKEN_BIOS_BUILD_TEXT, "PcdBiosBuildText", Kind::Pointer, Bytes (2, 0),
                 PCD_BIOS_BUILD_TEXT_SIZE);
    Pcds.Define (kBoardPcdSpace, PCD_TOKEN_MANUFACTURER_TEXT, "PcdManufacturerText", Kind::Pointer, Bytes (2, 0), 64);
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_BIOS_MAJOR_VERSION, "PcdBiosMajorVersion", Kind::Uint16, 0);
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_BIOS_MINOR_VERSION, "PcdBiosMinorVersion", Kind::Uint16, 0);
    Pcds.DefineNumber (kBoardPcdSpace, PCD_TOKEN_BIOS_VERSION, "PcdBiosVersion", Kind::Uint32, 0);
  }

  // One POST: the doubles installed, the driver loaded and started. Returns the entry's status.
  EFI_STATUS RunDriver ()
  {
    EFI_BOOT_SERVICES  *Bs = Core ().BootServices ();
    OemSmbiosDoubles::Install ();
    mImage = nullptr;
    EFI_STATUS  Status = Bs->LoadImage (FALSE, Core ().CoreImageHandle (), (EFI_DEVICE_PATH_PROTOCOL *)mPath.data (),
                                        nullptr, 0, &mImage);
    EXPECT_EQ (Status, EFI_SUCCESS);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    return Bs->StartImage (mImage, nullptr, nullptr);
  }

  // The end of this POST: a cold reset; NV variables survive, the next Core () is a new POST.
  static void NextPost () { QzHost::HostDxe ().ResetInto (EfiResetCold); }

  // The records the driver added in this POST, in the order it added them.
  std::vector<RECORD> Records () const
  {
    std::vector<RECORD>  Out;
    for (const auto &R : QzHost::HostSmbios ().Records ()) {
      if (R.Producer != mImage) {
        continue;
      }
      RECORD  Record;
      Record.Handle    = R.Handle;
      Record.All       = R.Bytes;
      Record.Formatted = Bytes (R.Bytes.begin (), R.Bytes.begin () + R.Bytes[1]);
      Record.Strings   = R.Strings ();
      Out.push_back (Record);
    }
    return Out;
  }
  RECORD RecordOfType (UINT8 Type) const
  {
    for (const RECORD &R : Records ()) {
      if (R.Type () == Type) {
        return R;
      }
    }
    ADD_FAILURE () << "no record of type " << (int)Type;
    return RECORD { 0, Bytes (32, 0), Bytes (32, 0), {} };
  }
  // Pool the driver still holds (it keeps nothing once its entry returns).
  static size_t DriverLeaks () { return Core ().Leaks ("OemSmbiosDxe").size (); }

  static std::u16string PcdText (const std::string &Name)
  {
    const auto  *Pcd = QzHost::HostPcd (Name);
    if (Pcd == nullptr) {
      return u"<undefined>";
    }
    std::u16string  Text;
    for (size_t Index = 0; Index + 1 < Pcd->Value.size (); Index += 2) {
      char16_t  C = (char16_t)(Pcd->Value[Index] | (Pcd->Value[Index + 1] << 8));
      if (C == 0) {
        break;
      }
      Text += C;
    }
    return Text;
  }
  static bool PcdWasSet (const std::string &Name)
  {
    for (const auto &Set : QzHost::HostPcdSets ()) {
      if (Set.Name == Name) {
        return true;
      }
    }
    return false;
  }

  QzHost::DevicePathBytes  mPath;
  EFI_HANDLE               mImage = nullptr;
};

// A record as the tests expect it: formatted bytes, then each string with its NUL, then a NUL.
inline Bytes WithStrings (Bytes Formatted, const std::vector<std::string> &Strings)
{
  for (const std::string &Text : Strings) {
    Formatted.insert (Formatted.end (), Text.begin (), Text.end ());
    Formatted.push_back (0);
  }
  if (Strings.empty ()) {
    Formatted.push_back (0);
  }
  Formatted.push_back (0);
  return Formatted;
}
// The record with its handle bytes cleared, since the protocol picks the handle.
inline Bytes WithoutHandle (Bytes All)
{
  All[2] = 0;
  All[3] = 0;
  return All;
}

}  // namespace OemSmbiosTest
