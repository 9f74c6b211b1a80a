/** @file  The boot-order lists in SetupFormsDxe's own Advanced form set (black-box): both drivers'
           host images started POST by POST on one NV store with every Setup store at its default
           image. The lists are built into the real "Boot Options" form, a toggle reaches
           BootSequenceDxe through SetupFormsDxe's Callback and the dispatcher, and the user's
           re-ordering, saved by the browser, is applied at the next POST and kept at the ones
           after. **/
#include "BootOptionsFixture.h"
#include "BootOrderDispatch.h"
#include "SetupStoresFixture.h"
#include <HostHii.h>
#include <HostServices.h>
#include <BootOrderTriggers.h>
#include <SetupFormSet.h>

using namespace BootOptionsTest;
using namespace BootSequenceTest;

namespace {

const Bytes  kShell = Path ({ FileNode (u"\\EFI\\BOOT\\BOOTX64.EFI") });
const Bytes  kDiskA = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (0) });
const Bytes  kDiskB = Path ({ PciRootNode (), PciNode (0x17, 0), SataNode (1) });

class SetupFormsLists : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    ScriptBootOrderDispatcher ();
    QzHost::InstallDoubleEachPost (gSetupQuestionDispatchProtocolGuid, &QzHost::SetupQuestionDispatchDouble ());
    QzHost::InstallDoubleEachPost (gSettingTextProtocolGuid, &QzHost::SettingTextDouble ());
    QzHost::RegisterDiskMapSmmHandler ();
    PutSetupStores ();
    for (auto [Number, FilePath, Name] : { std::tuple<UINT16, Bytes, std::u16string> { 1, kShell, u"UEFI Shell" },
                                           { 2, kDiskA, u"Disk A" }, { 3, kDiskB, u"Disk B" } }) {
      PutVar (BootName (Number), gEfiGlobalVariableGuid,
              Concat ({ LoadOptionImage (LOAD_OPTION_ACTIVE, Name, FilePath), Trailer (0) }));
    }
    PutOrder (BOOT_ORDER_VARIABLE, { 1, 2, 3 });
  }

  // One POST: SetupFormsDxe, then BootSequenceDxe; the sync trigger; the page-build trigger.
  void RunPost ()
  {
    EFI_HANDLE  Image = nullptr;
    mDispatchHandlers.clear ();
    mDispatchCursor.clear ();
    ASSERT_EQ (QzHost::HostDxe ().LoadAndStartFile ("SetupFormsDxe", QZ_SETUP_FORMS_SO, &Image), EFI_SUCCESS);
    ASSERT_EQ (QzHost::HostDxe ().LoadAndStartFile ("BootSequenceDxe", QZ_BOOT_SEQUENCE_SO, &Image), EFI_SUCCESS);
    Install (gBootOrderSyncTriggerProtocolGuid);
    Install (gBootOrderPageBuildTriggerProtocolGuid);
  }
  static void Install (const EFI_GUID &Guid)
  {
    EFI_HANDLE  Handle = nullptr;
    ASSERT_EQ (Core ().InstallProtocol (&Handle, Guid, nullptr), EFI_SUCCESS);
  }
  static EFI_HII_HANDLE Advanced () { return QzHost::HostHii ().FindByGuid (gSetupAdvancedFormSetGuid); }

  // The texts of the UEFI ordered list's options, in IFR order, with their values.
  static std::vector<std::pair<std::u16string, UINT8>> UefiListOptions ()
  {
    std::vector<std::pair<std::u16string, UINT8>>  Out;
    bool                                           InList = false;
    for (const auto &Op : QzHost::FormOpcodes (Advanced (), gSetupAdvancedFormSetGuid, 2)) {
      if (Op.OpCode == EFI_IFR_ORDERED_LIST_OP) {
        UINT16  Question = (UINT16)(Op.Bytes[6] | (Op.Bytes[7] << 8));
        InList = (Question == 0x3107);
        EXPECT_TRUE (!InList || ((Op.Bytes[8] | (Op.Bytes[9] << 8)) == 9)) << "var store 9";
      } else if (InList && (Op.OpCode == EFI_IFR_ONE_OF_OPTION_OP)) {
        EFI_STRING_ID  Id = (EFI_STRING_ID)(Op.Bytes[2] | (Op.Bytes[3] << 8));
        Out.emplace_back (QzHost::HostHii ().String (Advanced (), Id, "en-US"), Op.Bytes[6]);
      } else if (InList && (Op.OpCode == EFI_IFR_END_OP)) {
        InList = false;
      }
    }
    return Out;
  }

  static EFI_HII_CONFIG_ACCESS_PROTOCOL *Access ()
  {
    auto  *List = QzHost::HostHii ().Find (Advanced ());
    return (List == nullptr) ? nullptr
                             : (EFI_HII_CONFIG_ACCESS_PROTOCOL *)Core ().Interface (List->DriverHandle, gEfiHiiConfigAccessProtocolGuid);
  }
};

TEST_F (SetupFormsLists, UserOrderSavedInSetupHoldsOverThePosts)
{
  // POST 1: the record is built from BootOrder, the list from the record.
  RunPost ();
  EXPECT_EQ (RecordNumbers (GetRecord (UEFI_BOOT_ORDER_VARIABLE)), (std::vector<UINT16> { 1, 2, 3 }));
  using Options = std::vector<std::pair<std::u16string, UINT8>>;
  EXPECT_EQ (UefiListOptions (), (Options { { u"UEFI Shell", 1 }, { u"Disk A", 2 }, { u"Disk B", 3 } }));

  // In Setup: a toggle reaches BootSequenceDxe through SetupFormsDxe's Callback and the
  // dispatcher (CHANGING and CHANGED, one inversion); then the user moves Disk B first and saves.
  auto  &Browser = QzHost::HostFormBrowser ();
  ASSERT_EQ (Browser.Open (Advanced (), gSetupAdvancedFormSetGuid, 2), EFI_SUCCESS);
  auto  *Access = SetupFormsLists::Access ();
  ASSERT_NE (Access, nullptr);
  EFI_IFR_TYPE_VALUE          Value   = {};
  EFI_BROWSER_ACTION_REQUEST  Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Value.u16 = 2;
  EXPECT_EQ (Access->Callback (Access, EFI_BROWSER_ACTION_CHANGING, 0x3107, EFI_IFR_TYPE_BUFFER, &Value, &Request), EFI_UNSUPPORTED);
  EXPECT_EQ (Access->Callback (Access, EFI_BROWSER_ACTION_CHANGED, 0x3107, EFI_IFR_TYPE_BUFFER, &Value, &Request), EFI_SUCCESS);
  auto  *Copy = Browser.FindStore (gQzVendorVariableGuid, UEFI_BOOT_ORDER_VARIABLE);
  ASSERT_NE (Copy, nullptr);
  EXPECT_EQ (Copy->Edit[80], 0) << "entry 2 off in the browser's copy";
  EXPECT_EQ (Copy->Edit[79], 1);

  Bytes  Order (25, 0);
  Order[0] = 3, Order[1] = 1, Order[2] = 2;
  ASSERT_EQ (Browser.EditBytes (0x3107, Order), EFI_SUCCESS);
  ASSERT_EQ (Browser.Save (), EFI_SUCCESS);
  Browser.Close ();
  BOOT_ORDER_RECORD  Saved = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (Bytes (Saved.Order, Saved.Order + 3), (Bytes { 3, 1, 2 })) << "the browser saved the new order";
  EXPECT_EQ (RecordNumbers (Saved), (std::vector<UINT16> { 1, 2, 3 })) << "not applied before the next POST";

  // POST 2: the pending order makes a full boot that applies it; the list follows.
  QzHost::HostDxe ().ResetInto (EfiResetCold);
  RunPost ();
  BOOT_ORDER_RECORD  Applied = GetRecord (UEFI_BOOT_ORDER_VARIABLE);
  EXPECT_EQ (RecordNumbers (Applied), (std::vector<UINT16> { 3, 1, 2 }));
  EXPECT_EQ (Bytes (Applied.Order, Applied.Order + 3), (Bytes { 1, 2, 3 }));
  EXPECT_EQ (Applied.UserOrdered, 1);
  EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { 3, 1, 2 }));
  EXPECT_EQ (UefiListOptions (), (Options { { u"Disk B", 1 }, { u"UEFI Shell", 2 }, { u"Disk A", 3 } }));

  // POST 3 and 4: the user's order stays.
  for (int Post = 3; Post <= 4; Post++) {
    QzHost::HostDxe ().ResetInto (EfiResetCold);
    RunPost ();
    EXPECT_EQ (RecordNumbers (GetRecord (UEFI_BOOT_ORDER_VARIABLE)), (std::vector<UINT16> { 3, 1, 2 })) << "POST " << Post;
    EXPECT_EQ (GetOrder (BOOT_ORDER_VARIABLE), (std::vector<UINT16> { 3, 1, 2 })) << "POST " << Post;
    EXPECT_EQ (UefiListOptions (), (Options { { u"Disk B", 1 }, { u"UEFI Shell", 2 }, { u"Disk A", 3 } })) << "POST " << Post;
  }
}

}  // namespace
