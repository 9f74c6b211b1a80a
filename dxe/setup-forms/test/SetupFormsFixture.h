/** @file  Fixture of the SetupFormsDxe host-image tests: a fresh POST with every Setup store at its
           default image, the platform's services as doubles (a question dispatcher that keeps the
           registered handlers and hands them out with EFI_VOLUME_FULL while more follow, the exit
           actions, the defaults service, the platform data) and the factory-data and jumper SMM
           handlers, which check that a text lies in a communication region and ends there. **/
#pragma once
#include <gtest/gtest.h>
#include <HostDxe.h>
#include <HostHii.h>
#include <HostMachine.h>
#include <HostServices.h>
#include <HostDoubles.h>
#include <HostStandardDoubles.h>
#include <HostUiDoubles.h>
#include <HostCredentialDoubles.h>
#include <HostSmbios.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ModuleGuids.h>
#include <QzVariables.h>
#include <SetupVariables.h>
#include <SetupFormSet.h>
#include <SetupQuestionDispatch.h>
#include <SetupServices.h>
#include <InfoPublishTrigger.h>
#include "SetupStoresFixture.h"

namespace SetupFormsTest {

using Bytes = std::vector<uint8_t>;

inline QzHost::DxeCore &Core () { return QzHost::HostDxe ().Core (); }
inline QzHost::FakeVariableStore &Store () { return QzHost::HostDxe ().Variables (); }

inline Bytes GetVar (const std::u16string &Name, const EFI_GUID &Guid)
{
  const auto  *Var = Store ().Find (Name, Guid);
  return (Var == nullptr) ? Bytes () : Var->Data;
}

inline Bytes Ucs2 (const std::u16string &Text, size_t Size)
{
  Bytes  Out (Size, 0);
  std::memcpy (Out.data (), Text.data (), std::min (Size, Text.size () * 2));
  return Out;
}

inline std::u16string TextOf (const Bytes &Data, size_t At = 0, size_t Chars = SIZE_MAX)
{
  std::u16string  Out;
  for (size_t I = At; (I < At + Chars) && (2 * I + 1 < Data.size ()); I++) {
    char16_t  C = (char16_t)(Data[2 * I] | (Data[2 * I + 1] << 8));
    if (C == 0) {
      break;
    }
    Out += C;
  }
  return Out;
}

// The platform's question dispatcher.
struct FakeDispatcher {
  std::vector<std::pair<UINTN, QUESTION_HANDLER>>  Registered;   // in order
  std::map<UINTN, size_t>                          Cursor;
  bool                                             Installed = true;
  SETUP_QUESTION_DISPATCH_PROTOCOL                 Protocol;
};
FakeDispatcher &Dispatcher ();

// What the factory-data SMM handler saw.
struct FactoryMessage {
  UINT64          Function;
  std::u16string  Text;
  bool            TextInRegion;   // NUL-ended inside one region
  UINT64          StatusSent;
  UINTN           Length;
};

// The platform services around the driver, set up before StartDriver; reset by SetUp.
struct PlatformDoubles {
  bool                         Dispatcher = true;
  bool                         ExitActions = true;
  BOOLEAN                      SaveAndExitAnswer = FALSE;
  BOOLEAN                      OptionRomAnswer = FALSE;
  size_t                       SaveAndExitCalls = 0;
  size_t                       OptionRomCalls = 0;
  bool                         PlatformDataInstalled = true;
  Bytes                        PlatformData = Bytes (32, 0);
  bool                         Defaults = true;
  std::vector<std::string>     DefaultsCalls;      // "factory", "custom", "save", "security"
  std::vector<UINT32>          DefaultsKinds;      // the request's argument kind
  std::vector<Bytes>           DefaultsData;       // the request's data over PcdDefaultsRequestDataSize
  EFI_STATUS                   SecurityAnswer = EFI_SUCCESS;   // what "security" answers
  bool                         PlatformModeInstalled = true;
  BOOLEAN                      PlatformModeActive = FALSE;
  bool                         SettingText = true;
  std::vector<std::pair<UINT32, std::u16string>>  Texts;   // SetSettingText calls
  std::vector<FactoryMessage>  FactoryMessages;
  EFI_STATUS                   FactoryAnswer = EFI_SUCCESS;
  std::function<void (UINT64)> OnFactory;          // what the handler does besides answering
  UINT8                        JumperPresent = 0;
  UINT8                        JumperRemoved = 0;   // the answer to command 1
  std::vector<UINT8>           JumperCommands;
};
PlatformDoubles &Platform ();

// The last text posted for a setting id ("<none>" when none was).
std::u16string PostedText (UINT32 SettingId);

class SetupFormsRun : public ::testing::Test {
 protected:
  void SetUp () override;
  void TearDown () override;

  // Starts the driver's host image in the current POST.
  EFI_STATUS StartDriver ();
  // Next POST on the same NV store and CMOS.
  void NextPost ();

  // The ConfigAccess of a registered form set.
  static EFI_HII_CONFIG_ACCESS_PROTOCOL *Access (const EFI_GUID &FormSet);
  static EFI_HII_HANDLE HiiHandleOf (const EFI_GUID &FormSet) { return QzHost::HostHii ().FindByGuid (FormSet); }
  static std::u16string Header (const EFI_GUID &FormSet, const EFI_GUID &Guid, const std::u16string &Name);
  // ExtractConfig / RouteConfig of FormSet's access with a config string.
  static EFI_STATUS Extract (const EFI_GUID &FormSet, const std::u16string &Request, std::u16string *Results = nullptr);
  static EFI_STATUS Route (const EFI_GUID &FormSet, const std::u16string &Config);
  // One callback of FormSet's access.
  static EFI_STATUS Call (const EFI_GUID &FormSet, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT64 Value = 0);
  static size_t NotifiesOn (const EFI_GUID &Guid);

};

}  // namespace SetupFormsTest
