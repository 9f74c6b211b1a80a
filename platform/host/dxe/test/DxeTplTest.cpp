/** @file  TPL ceilings of the core services: each service runs at its highest allowed TPL and
           faults one level above it, whoever calls it (a test, a driver, a notify). **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include <HostMachine.h>
#include <Guid/GlobalVariable.h>

#include <string>

using namespace QzHost;

namespace {

using ServiceCall = void (*) (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *Rt);

// The highest TPL as the UEFI specification's TPL-restrictions table gives it; each call is one
// the service answers (with any status) when the TPL is allowed.
struct CEILING_CASE { const char *Service; EFI_TPL Highest; ServiceCall Call; };

// An event of type EVT_NOTIFY_SIGNAL must have a notify function, so the rows that create one need
// something to pass.
VOID EFIAPI
NoNotify (IN EFI_EVENT Event, IN VOID *Context)
{
}

// Service is both the test's name and the start of the expected fault text, so it must match the
// name the core reports. Many calls pass null or otherwise unusable arguments: within the ceiling
// they end in an error status without changing much, and above it the TPL check has to come before
// the argument checks. TPL_HIGH_LEVEL - 1 is 30, which leaves 31 as the level that faults.
const CEILING_CASE  mCeilingCases[] = {
  { "AllocatePool", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      VOID  *Buffer = nullptr;
      Bs->AllocatePool (EfiBootServicesData, 8, &Buffer);
      // Shares the ceiling of AllocatePool, so cleaning up does not fault within the allowed TPL.
      // Above it the allocation has already thrown and this line is not reached.
      Bs->FreePool (Buffer);
    } },
  { "FreePool", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->FreePool (nullptr); } },
  { "AllocatePages", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      EFI_PHYSICAL_ADDRESS  Memory = 0;
      Bs->AllocatePages (AllocateAnyPages, EfiBootServicesData, 0, &Memory);
    } },
  { "FreePages", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->FreePages (0x1000, 1); } },
  { "GetMemoryMap", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      // A size of 0 gets a "buffer too small" answer, so the null pointers are enough.
      UINTN  Size = 0;
      Bs->GetMemoryMap (&Size, nullptr, nullptr, nullptr, nullptr);
    } },
  { "CreateEvent", TPL_HIGH_LEVEL - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      EFI_EVENT  Event = nullptr;
      // TPL_CALLBACK is the level the notify would run at; the level being tested is the one the
      // caller has raised to.
      Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, &Event);
    } },
  { "CreateEventEx", TPL_HIGH_LEVEL - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      EFI_EVENT  Event = nullptr;
      Bs->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NoNotify, nullptr, nullptr, &Event);
    } },
  { "CloseEvent", TPL_HIGH_LEVEL - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->CloseEvent (nullptr); } },
  { "CheckEvent", TPL_HIGH_LEVEL - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->CheckEvent (nullptr); } },
  { "SetTimer", TPL_HIGH_LEVEL - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->SetTimer (nullptr, TimerCancel, 0);
    } },
  { "GetVariable", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) {
      UINTN  Size = 0;
      Rt->GetVariable ((CHAR16 *)u"Timeout", &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
    } },
  { "GetNextVariableName", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) {
      // An empty name asks for the first variable, so the row does not depend on what the store
      // holds.
      CHAR16    Name[64] = {};
      UINTN     Size     = sizeof (Name);
      EFI_GUID  Guid     = {};
      Rt->GetNextVariableName (&Size, Name, &Guid);
    } },
  { "SetVariable", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) {
      static const EFI_GUID  Vendor = { 0x5a1e, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } };
      UINT8                  Byte   = 1;
      Rt->SetVariable ((CHAR16 *)u"Probe", &Vendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Byte);
    } },
  { "QueryVariableInfo", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) {
      UINT64  Max, Remaining, Largest;
      Rt->QueryVariableInfo (EFI_VARIABLE_BOOTSERVICE_ACCESS, &Max, &Remaining, &Largest);
    } },
  { "GetTime", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) { Rt->GetTime (nullptr, nullptr); } },
  { "SetTime", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *, EFI_RUNTIME_SERVICES *Rt) { Rt->SetTime (nullptr); } },
  { "LoadImage", TPL_CALLBACK - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      // Four bytes that are no image: at the allowed TPL the load ends in an error and leaves no
      // image behind.
      EFI_HANDLE  Image = nullptr;
      Bs->LoadImage (FALSE, HostDxe ().Core ().CoreImageHandle (), nullptr, (VOID *)"text", 4, &Image);
    } },
  { "StartImage", TPL_CALLBACK - 1, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->StartImage (nullptr, nullptr, nullptr);
    } },
  { "Exit", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->Exit (nullptr, EFI_SUCCESS, 0, nullptr); } },
  { "UnloadImage", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) { Bs->UnloadImage (nullptr); } },
  { "ConnectController", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->ConnectController (nullptr, nullptr, nullptr, FALSE);
    } },
  { "DisconnectController", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->DisconnectController (nullptr, nullptr, nullptr);
    } },
  { "ExitBootServices", TPL_APPLICATION, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->ExitBootServices (HostDxe ().Core ().CoreImageHandle (), 0);   // a stale map key
    } },
  { "SetWatchdogTimer", TPL_CALLBACK, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      // A timeout of 0 turns the watchdog off, so the row leaves no timer running.
      Bs->SetWatchdogTimer (0, 0, 0, nullptr);
    } },
  { "InstallConfigurationTable", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      Bs->InstallConfigurationTable (nullptr, nullptr);
    } },
  { "LocateProtocol", TPL_NOTIFY, [] (EFI_BOOT_SERVICES *Bs, EFI_RUNTIME_SERVICES *) {
      VOID  *Interface = nullptr;
      // This GUID names a variable namespace and not a protocol, so the search is expected to find
      // nothing, which still counts as an answer.
      Bs->LocateProtocol (&gEfiGlobalVariableGuid, nullptr, &Interface);
    } },
};

// Runs one service call at a raised TPL and reports the fault as text. FaultAt is called twice on
// the same core, first at the ceiling and then above it, so it must leave the TPL as it found it.
class DxeTplCeilingTest : public ::testing::TestWithParam<CEILING_CASE> {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    Bs = HostDxe ().Core ().BootServices ();
    Rt = HostDxe ().Core ().RuntimeServices ();
  }
  // The CoreFault text of Call at Tpl, "" when the call returned.
  std::string FaultAt (EFI_TPL Tpl, ServiceCall Call)
  {
    // Raised by the test itself, just as a driver would do it; the highest value used is 30 + 1 =
    // 31, which is TPL_HIGH_LEVEL.
    EFI_TPL      Old  = Bs->RaiseTPL (Tpl);
    std::string  Text;
    try {
      Call (Bs, Rt);
    } catch (const CoreFault &Fault) {
      Text = Fault.what ();
    }
    // Placed after the catch so that it runs on both ways out; otherwise a fault would leave the
    // core at the raised level.
    Bs->RestoreTPL (Old);
    return Text;
  }
  EFI_BOOT_SERVICES     *Bs = nullptr;
  EFI_RUNTIME_SERVICES  *Rt = nullptr;
};

TEST_P (DxeTplCeilingTest, ReturnsAtItsCeilingAndFaultsAbove)
{
  auto  &Case = GetParam ();
  // Just the absence of a fault counts here; the status of the service is ignored.
  EXPECT_EQ (FaultAt (Case.Highest, Case.Call), "");
  // One level up need not be a named TPL: for GetTime it is 8 + 1 = 9, for LoadImage 7 + 1 = 8.
  std::string  Above = FaultAt (Case.Highest + 1, Case.Call);
  EXPECT_NE (Above.find (std::string (Case.Service) + " called at "), std::string::npos) << Above;
  EXPECT_NE (Above.find ("the highest TPL it allows"), std::string::npos) << Above;
}

// Names each test after its service, so a service can have just one row in the table.
INSTANTIATE_TEST_SUITE_P (Services, DxeTplCeilingTest, ::testing::ValuesIn (mCeilingCases),
                          [] (const auto &Info) { return std::string (Info.param.Service); });

// Counts in Context after the service has returned, so a call that faults leaves the count
// unchanged.
VOID EFIAPI
SetVariableNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  static const EFI_GUID  Vendor = { 0x5a1e, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } };
  UINT8                  Byte   = 1;
  HostDxe ().Core ().RuntimeServices ()->SetVariable ((CHAR16 *)u"FromTimer", &Vendor,
                                                      EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Byte);
  *(int *)Context += 1;
}

// The common way a driver breaks the rule: work done from a timer notify at TPL_NOTIFY.
TEST (DxeTplNotifyTest, NotifyTimerCallingSetVariableFaultsTheCallbackTimerDoesNot)
{
  for (EFI_TPL Tpl : { (EFI_TPL)TPL_CALLBACK, (EFI_TPL)TPL_NOTIFY }) {
    // A fresh platform for each level, so that neither the variable nor a fault from the first
    // round reaches the second.
    HostPlatformReset ();
    int          Runs    = 0;
    PostOutcome  Outcome = HostDxe ().RunPost ([&] () {
      EFI_BOOT_SERVICES  *Bs    = HostDxe ().Core ().BootServices ();
      EFI_EVENT          Timer  = nullptr;
      // Tpl is the level the notify runs at, and the one thing that differs between the two
      // rounds. A failing ASSERT leaves just the lambda; the checks after RunPost then fail.
      ASSERT_EQ (Bs->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, Tpl, SetVariableNotify, &Runs, &Timer), EFI_SUCCESS);
      // The unit is 100 ns, so 10000 is 1 ms. The 2000 microseconds of Stall below go past it, and
      // a relative timer fires once, which gives Runs == 1.
      ASSERT_EQ (Bs->SetTimer (Timer, TimerRelative, 10000), EFI_SUCCESS);
      Bs->Stall (2000);
    });
    if (Tpl == TPL_CALLBACK) {
      EXPECT_EQ (Outcome.Fault, "");
      EXPECT_EQ (Runs, 1);
      // Found after RunPost has returned: a POST that ends without a reset keeps its volatile
      // variables.
      EXPECT_NE (HostDxe ().Variables ().Find (u"FromTimer", { 0x5a1e, 0x1, 0x2, { 3, 4, 5, 6, 7, 8, 9, 10 } }), nullptr);
    } else {
      // Compared in full, unlike in the table test, to pin down the wording with both TPLs given
      // by name.
      EXPECT_EQ (Outcome.Fault, "SetVariable called at TPL_NOTIFY: the highest TPL it allows is TPL_CALLBACK");
      // The fault left the notify inside SetVariable, before the increment.
      EXPECT_EQ (Runs, 0);
    }
  }
}

}  // namespace
