/** @file  PCD store and PCD access helpers, status codes, SMM communication with the region table,
           the HOB list and the DXE services table of the simulated platform. **/
#include <gtest/gtest.h>

#include "HostServices.h"
#include <Guid/DxeServices.h>
#include <Guid/PiSmmCommunicationRegionTable.h>
#include <ConfigurationTableLib.h>
#include <HobLib.h>
#include <ImageEntry.h>
#include <PcdLib.h>
#include <Protocol/SmmCommunication.h>
#include <Protocol/StatusCode.h>

#include <cstring>

using namespace QzHost;

namespace {

// The two GUIDs differ only in the last digit of the first field, so a lookup that compares less
// than the whole value would confuse them. Both are reused across the tests as PCD token space,
// caller ID, SMM handler and HOB name.
constexpr EFI_GUID  mSpace   = { 0x41A5E0C2, 0x1B7D, 0x4E39, { 0x8C, 0x02, 0x6D, 0x9F, 0x13, 0x55, 0xA0, 0x7E } };
constexpr EFI_GUID  mHandler = { 0x41A5E0C3, 0x1B7D, 0x4E39, { 0x8C, 0x02, 0x6D, 0x9F, 0x13, 0x55, 0xA0, 0x7E } };

// Each test begins from a reset platform with three PCDs under mSpace: tokens 5, 6 and 7. Tests
// that need other inputs, such as HOBs or an SMM handler, reset again, set those up first and then
// call Bind.
class PlatformServicesTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    HostPcdDefaults ().DefineNumber (mSpace, 5, "PcdDialogActive", FakePcdStore::Kind::Boolean, 0);
    HostPcdDefaults ().DefineNumber (mSpace, 6, "PcdFastBootSataPortMask", FakePcdStore::Kind::Uint32, 0x0F);
    HostPcdDefaults ().Define (mSpace, 7, "PcdBiosVersion", FakePcdStore::Kind::Pointer, { 'v', '1', 0 }, 16);
    Bind ();
  }
  // Points the global service tables at the current core. It must run again after every reset,
  // before library code uses gBS, gRT or gST.
  void Bind ()
  {
    DxeCore  &Core = HostDxe ().Core ();
    gBS = Core.BootServices ();
    gRT = Core.RuntimeServices ();
    gST = Core.SystemTable ();
  }
  void TearDown () override { gBS = nullptr, gRT = nullptr, gST = nullptr; }
};

TEST_F (PlatformServicesTest, PcdsStartEachPostAtTheirDefaults)
{
  EXPECT_EQ (LibPcdGet32 (6), 0x0Fu);
  EXPECT_EQ (LibPcdSetBoolS (5, TRUE), EFI_SUCCESS);
  EXPECT_EQ (LibPcdSetEx32S (&mSpace, 6, 0x30), EFI_SUCCESS);
  EXPECT_TRUE (LibPcdGetExBool (&mSpace, 5));
  EXPECT_EQ (LibPcdSet8S (6, 1), EFI_INVALID_PARAMETER);    // a 32-bit PCD
  // The PCD holds at most 16 bytes, so a 20-byte write is refused and Size comes back as 16, the
  // limit.
  UINTN  Size = 20;
  EXPECT_EQ (LibPcdSetPtrS (7, &Size, "01234567890123456789"), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Size, 16u);
  // Size has to be set again because the refused call left 16 in it; 3 covers 'v', '2' and the
  // terminating null.
  Size = 3;
  EXPECT_EQ (LibPcdSetPtrS (7, &Size, "v2"), EFI_SUCCESS);
  EXPECT_STREQ ((const char *)LibPcdGetPtr (7), "v2");
  EXPECT_EQ (HostPcdNumber ("PcdFastBootSataPortMask"), 0x30u);
  // Refused writes are logged too: three succeeded and two failed, and index 2 is the 8-bit write
  // to token 6.
  ASSERT_EQ (HostPcdSets ().size (), 5u);
  EXPECT_EQ (HostPcdSets ()[2].Status, EFI_INVALID_PARAMETER);

  // A cold reset discards the values set above, so both PCDs read as their defaults again.
  HostDxe ().ResetInto (EfiResetCold);
  Bind ();
  EXPECT_FALSE (LibPcdGetBool (5));
  EXPECT_EQ (LibPcdGet32 (6), 0x0Fu);
  EXPECT_THROW (LibPcdGet16 (6), CoreFault);      // read with the wrong width
  EXPECT_THROW (LibPcdGet8 (99), CoreFault);      // not a PCD of this board
}

TEST_F (PlatformServicesTest, StatusCodesAreRecordedWithCallerAndData)
{
  auto  *Codes = (EFI_STATUS_CODE_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiStatusCodeRuntimeProtocolGuid);
  ASSERT_NE (Codes, nullptr);
  // The header is 20 bytes (two 16-bit sizes and a 16-byte GUID) and announces 4 bytes of payload,
  // hence the 24 recorded bytes.
  struct { EFI_STATUS_CODE_DATA Header; UINT32 Extra; } Data = { { 20, 4, mSpace }, 0xDEADBEEF };
  Codes->ReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002, 0, &mHandler, &Data.Header);
  ASSERT_EQ (HostStatusCodes ().size (), 1u);
  EXPECT_TRUE (GuidEqual (HostStatusCodes ()[0].CallerId, mHandler));
  EXPECT_EQ (HostStatusCodes ()[0].Value, 0x03058002u);
  EXPECT_EQ (HostStatusCodes ()[0].Data.size (), 24u);
}

TEST_F (PlatformServicesTest, SmmMessagesReachTheScriptedHandlerInARegion)
{
  HostPlatformReset ();
  // The handler sees only the message, without the communicate header, and its writes land in the
  // caller's buffer: Data[0] changes from 0xEE to 1.
  HostSmm ().RegisterHandler (mHandler, [] (uint8_t *Data, UINTN *Length, UINTN Capacity) {
    EXPECT_EQ (*Length, 8u);
    std::memcpy (Data, "\x01\x00\x00\x00", 4);      // the handler's status field
    return EFI_SUCCESS;
  });
  Bind ();
  auto  *Table = (EDKII_PI_SMM_COMMUNICATION_REGION_TABLE *)HostSmmRegionTable ();
  ASSERT_NE (Table, nullptr);
  EXPECT_EQ (Table->NumberOfEntries, 5u);
  EXPECT_EQ (Table->DescriptorSize, 40u);
  VOID  *Published = nullptr;
  ASSERT_EQ (EfiGetSystemConfigurationTable (&gEdkiiPiSmmCommunicationRegionTableGuid, &Published), EFI_SUCCESS);
  EXPECT_EQ (Published, Table);
  EFI_MEMORY_DESCRIPTOR  Entry1;
  // Descriptors follow the 16-byte table header at a stride of DescriptorSize, so the second entry
  // starts at offset 56.
  std::memcpy (&Entry1, (uint8_t *)Table + 16 + 40, sizeof (Entry1));
  EXPECT_EQ (Entry1.Type, (UINT32)EfiConventionalMemory);

  auto  *Smm    = (EFI_SMM_COMMUNICATION_PROTOCOL *)HostDxe ().Core ().FirstInterface (gEfiSmmCommunicationProtocolGuid);
  auto  *Buffer = (uint8_t *)(uintptr_t)Entry1.PhysicalStart;
  auto  *Header = (EFI_SMM_COMMUNICATE_HEADER *)Buffer;
  Header->HeaderGuid    = mHandler;
  Header->MessageLength = 8;
  std::memset (Header->Data, 0xEE, 8);
  UINTN  Size = SMM_COMMUNICATE_HEADER_SIZE + 8;
  ASSERT_EQ (Smm->Communicate (Smm, Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ (Header->Data[0], 1);
  ASSERT_EQ (HostSmmMessages ().size (), 1u);
  EXPECT_TRUE (HostSmmMessages ()[0].InRegion);

  uint8_t  Outside[64] = {};
  auto     *Other = (EFI_SMM_COMMUNICATE_HEADER *)Outside;
  Other->HeaderGuid    = mSpace;
  Other->MessageLength = 4;
  // The message is logged even though no handler takes it, which is why index 1 exists below.
  EXPECT_EQ (Smm->Communicate (Smm, Outside, nullptr), EFI_NOT_FOUND);     // no handler for this GUID
  EXPECT_FALSE (HostSmmMessages ()[1].InRegion);
  // A 100-byte message cannot fit in the 64-byte buffer. The GUID still has no handler, so this
  // result shows that the size is checked before the handler is looked up.
  Other->MessageLength = 100;
  Size = sizeof (Outside);
  EXPECT_EQ (Smm->Communicate (Smm, Outside, &Size), EFI_BAD_BUFFER_SIZE);
}

TEST_F (PlatformServicesTest, HobListCarriesBootModeAndGuidHobs)
{
  HostPlatformReset ();
  HostHobs ().BootMode = 0x20;
  HostHobs ().AddGuidHob (mSpace, { 1, 2, 3 });
  // Placed between the two mSpace HOBs so that the search has to skip a foreign GUID.
  HostHobs ().AddGuidHob (mHandler, { 9 });
  HostHobs ().AddGuidHob (mSpace, { 4 });
  Bind ();
  EXPECT_EQ (GetBootModeHob (), 0x20u);
  EFI_PEI_HOB_POINTERS  Hob;
  Hob.Raw = (UINT8 *)GetFirstGuidHob (&mSpace);
  ASSERT_NE (Hob.Raw, nullptr);
  EXPECT_EQ (GET_HOB_TYPE (Hob), EFI_HOB_TYPE_GUID_EXTENSION);
  // HOB lengths are multiples of 8, so the data size may include padding: 24 header bytes plus 3
  // of data round up to 32, giving 8.
  EXPECT_GE (GET_GUID_HOB_DATA_SIZE (Hob.Raw), 3);
  EXPECT_EQ (((uint8_t *)GET_GUID_HOB_DATA (Hob.Raw))[2], 3);
  // The search includes the HOB it is given, so it must start at the next one or it would find the
  // same HOB again.
  Hob.Raw = (UINT8 *)GetNextGuidHob (&mSpace, GET_NEXT_HOB (Hob));
  ASSERT_NE (Hob.Raw, nullptr);
  EXPECT_EQ (((uint8_t *)GET_GUID_HOB_DATA (Hob.Raw))[0], 4);
  EXPECT_EQ (GetNextGuidHob (&mSpace, GET_NEXT_HOB (Hob)), nullptr);

  EFI_DXE_SERVICES  *Ds = nullptr;
  ASSERT_EQ (EfiGetSystemConfigurationTable (&gEfiDxeServicesTableGuid, (VOID **)&Ds), EFI_SUCCESS);
  EXPECT_EQ (Ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  // The call is counted even though it finds nothing to dispatch.
  EXPECT_EQ (Ds->Dispatch (), EFI_NOT_FOUND);
  EXPECT_EQ (HostDispatchCount (), 1u);
}

}  // namespace
