/** @file  Handle database of the simulated core: protocol notifies, OpenProtocol rules, the
           locate services and the driver model. **/
#include <gtest/gtest.h>

#include "HostDxe.h"
#include "HostDriverBinding.h"

#include <cstring>
#include <string>
#include <vector>

using namespace QzHost;

namespace {

// The tests count on the platform installing neither GUID itself; one expects exactly one handle
// with mGuidB right after installing it once.
constexpr EFI_GUID  mGuidA = { 0xA0A0A0A0, 0x1, 0x2, { 1, 2, 3, 4, 5, 6, 7, 8 } };
constexpr EFI_GUID  mGuidB = { 0xB0B0B0B0, 0x1, 0x2, { 1, 2, 3, 4, 5, 6, 7, 8 } };

// Counts signals, not handles fetched, so it also rises for an interface that is removed before
// anyone looks it up.
UINTN       mNotifyCount = 0;
bool        mSawBWithA   = false;
EFI_HANDLE  mLastHandle  = nullptr;

VOID EFIAPI
CountNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  mNotifyCount++;
}

// Notify on A that checks B is already on the same handle (InstallMultiple installs both first).
VOID EFIAPI
CheckBNotify (IN EFI_EVENT Event, IN VOID *Context)
{
  EFI_BOOT_SERVICES  *Bs = HostDxe ().Core ().BootServices ();
  EFI_HANDLE         Handle;
  UINTN              Size = sizeof (Handle);
  VOID               *Interface;
  // Context is the address of the registration variable, not its value: the event has to exist
  // before RegisterProtocolNotify can hand the value out. Each call yields one new handle, and the
  // loop ends when none is left.
  while (!EFI_ERROR (Bs->LocateHandle (ByRegisterNotify, nullptr, *(VOID **)Context, &Size, &Handle))) {
    // Looks for B at the moment A's notify runs, which is what shows whether signalling waited for
    // the whole batch.
    mSawBWithA = !EFI_ERROR (Bs->HandleProtocol (Handle, &mGuidB, &Interface));
    mLastHandle = Handle;
  }
}

class DxeHandlesTest : public ::testing::Test {
 protected:
  void SetUp () override
  {
    HostPlatformReset ();
    mNotifyCount = 0;
    mSawBWithA   = false;
    Bs           = HostDxe ().Core ().BootServices ();
  }
  // Handle is passed by value and updated by the install. With the default null the core makes a
  // new handle and this returns it; a handle passed in gains the protocol instead.
  EFI_HANDLE Install (const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr)
  {
    EXPECT_EQ (Bs->InstallProtocolInterface (&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
  // Empties the registration: every successful call moves its position on, so a second Drain
  // without new installs returns nothing.
  std::vector<EFI_HANDLE> Drain (VOID *Registration)
  {
    std::vector<EFI_HANDLE>  Out;
    EFI_HANDLE               Handle;
    UINTN                    Size = sizeof (Handle);
    while (Bs->LocateHandle (ByRegisterNotify, nullptr, Registration, &Size, &Handle) == EFI_SUCCESS) {
      Out.push_back (Handle);
      // LocateHandle uses Size for both input and output, so it is set again to offer room for one
      // handle.
      Size = sizeof (Handle);
    }
    return Out;
  }
  EFI_BOOT_SERVICES  *Bs = nullptr;
  // Only the addresses matter. They serve as distinct interface pointers, and no test reads the
  // values behind them.
  int                mA = 1, mB = 2, mC = 3;
};

// Measured in OVMF: the notify is not signalled for an interface installed before the
// registration, but the registration's walk starts at the first interface and so returns it.
TEST_F (DxeHandlesTest, ProtocolNotifyFiresOnlyForInstallsAfterRegistration)
{
  EFI_HANDLE  Before = Install (mGuidA, &mA);
  EFI_EVENT   Event;
  VOID        *Registration;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ (Bs->RegisterProtocolNotify (&mGuidA, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ (mNotifyCount, 0u);
  VOID  *Found = nullptr;
  ASSERT_EQ (Bs->LocateProtocol (&mGuidA, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ (Found, &mA);
  // The registration keeps its own position. The first lookup used up the one interface there was,
  // although that is still installed.
  EXPECT_EQ (Bs->LocateProtocol (&mGuidA, Registration, &Found), EFI_NOT_FOUND);

  EFI_HANDLE  After = Install (mGuidA, &mB);
  EFI_HANDLE  Third = Install (mGuidA, &mC);
  // Two installs after the registration give two signals; the install of Before is not among them.
  EXPECT_EQ (mNotifyCount, 2u);
  EXPECT_EQ (Drain (Registration), (std::vector<EFI_HANDLE> { After, Third }));      // one handle per call
  // With Third gone, &mC is on no handle, so when the lookup below returns &mC it can only mean
  // the reinstalled interface on Before.
  ASSERT_EQ (Bs->UninstallProtocolInterface (Third, &mGuidA, &mC), EFI_SUCCESS);

  // A reinstall is new to the registration; an interface gone before it was fetched is not.
  ASSERT_EQ (Bs->ReinstallProtocolInterface (Before, &mGuidA, &mA, &mC), EFI_SUCCESS);
  EFI_HANDLE  Gone = Install (mGuidA, &mA);
  ASSERT_EQ (Bs->UninstallProtocolInterface (Gone, &mGuidA, &mA), EFI_SUCCESS);
  // The reinstall made it three and the install of Gone four. Removing Gone takes no signal back;
  // it only leaves nothing to fetch.
  EXPECT_EQ (mNotifyCount, 4u);
  ASSERT_EQ (Bs->LocateProtocol (&mGuidA, Registration, &Found), EFI_SUCCESS);
  EXPECT_EQ (Found, &mC);
  EXPECT_EQ (Bs->LocateProtocol (&mGuidA, Registration, &Found), EFI_NOT_FOUND);

  // Closing the event ends the registration.
  Bs->CloseEvent (Event);
  Install (mGuidA, &mB);
  EXPECT_EQ (mNotifyCount, 4u);
}

TEST_F (DxeHandlesTest, InstallMultipleSignalsAfterEveryInterfaceIsInPlace)
{
  EFI_EVENT   Event;
  // Static because its address is the notify context and the event is left open when the test body
  // ends.
  static VOID *Registration;
  Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CheckBNotify, &Registration, &Event);
  Bs->RegisterProtocolNotify (&mGuidA, Event, &Registration);

  EFI_HANDLE  Handle = nullptr;
  // A is listed before B on purpose: if the core signalled after each install, A's notify would
  // run before B was on the handle and mSawBWithA would stay false.
  ASSERT_EQ (Bs->InstallMultipleProtocolInterfaces (&Handle, &mGuidA, &mA, &mGuidB, &mB, nullptr), EFI_SUCCESS);
  EXPECT_TRUE (mSawBWithA);
  EXPECT_EQ (mLastHandle, Handle);

  // A failing batch leaves nothing behind and the handle as it was.
  EFI_HANDLE  Other = nullptr;
  // A handle can hold a GUID only once, so the second mGuidB fails after the first has gone in.
  // That first one has to be rolled back.
  EXPECT_EQ (Bs->InstallMultipleProtocolInterfaces (&Other, &mGuidB, &mB, &mGuidB, &mC, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Other, nullptr);
  // The one handle left is the one from the successful batch above.
  EXPECT_EQ (HostDxe ().Core ().HandlesWith (mGuidB).size (), 1u);
}

TEST_F (DxeHandlesTest, SecondHandleWithTheSameDevicePathIsRefused)
{
  DevicePathBytes  Path = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, mGuidA));
  EFI_HANDLE       First = nullptr, Second = nullptr;
  ASSERT_EQ (Bs->InstallMultipleProtocolInterfaces (&First, &gEfiDevicePathProtocolGuid, Path.data (), nullptr), EFI_SUCCESS);
  // A device path names one device, so a second handle with the same path is refused, and with a
  // status that differs from the one for a repeated GUID.
  EXPECT_EQ (Bs->InstallMultipleProtocolInterfaces (&Second, &gEfiDevicePathProtocolGuid, Path.data (), nullptr),
             EFI_ALREADY_STARTED);
}

TEST_F (DxeHandlesTest, LocateHandleSizesAndErrors)
{
  EFI_HANDLE  H1 = Install (mGuidA, &mA), H2 = Install (mGuidA, &mB);
  EFI_HANDLE  Buffer[4] = {};
  // Room for one handle while two match, to force the size error first.
  UINTN       Size      = sizeof (EFI_HANDLE);

  EXPECT_EQ (Bs->LocateHandle (ByProtocol, &mGuidA, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  // Size now holds the bytes needed for both handles, and the next call passes it on unchanged.
  // The buffer must still be untouched.
  EXPECT_EQ (Size, 2 * sizeof (EFI_HANDLE));
  EXPECT_EQ (Buffer[0], nullptr);
  ASSERT_EQ (Bs->LocateHandle (ByProtocol, &mGuidA, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Buffer[0], H1);
  EXPECT_EQ (Buffer[1], H2);
  Size = sizeof (Buffer);
  EXPECT_EQ (Bs->LocateHandle (ByProtocol, &mGuidB, nullptr, &Size, Buffer), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->LocateHandle (ByProtocol, nullptr, nullptr, &Size, Buffer), EFI_INVALID_PARAMETER);
  // A registration must be one that RegisterProtocolNotify gave out; the address of an int is
  // rejected rather than followed.
  EXPECT_EQ (Bs->LocateHandle (ByRegisterNotify, nullptr, &mA, &Size, Buffer), EFI_INVALID_PARAMETER);

  UINTN       Count  = 0;
  EFI_HANDLE  *Found = nullptr;
  ASSERT_EQ (Bs->LocateHandleBuffer (ByProtocol, &mGuidA, nullptr, &Count, &Found), EFI_SUCCESS);
  EXPECT_EQ (Count, 2u);
  // LocateHandleBuffer allocates the array from pool, and the caller has to free it.
  EXPECT_EQ (Bs->FreePool (Found), EFI_SUCCESS);
}

TEST_F (DxeHandlesTest, LocateDevicePathPicksTheLongestPrefixAndAdvances)
{
  DevicePathBytes  Root  = DevicePathAppend (DevicePathEnd (), VendorNode (HARDWARE_DEVICE_PATH, mGuidA));
  DevicePathBytes  Child = DevicePathAppend (Root, VendorNode (HARDWARE_DEVICE_PATH, mGuidB));
  // The three paths nest: Root is a prefix of Child, and Child of File. Both handles match File,
  // and the longer one must win.
  DevicePathBytes  File  = DevicePathAppend (Child, FilePathNode (u"\\EFI\\BOOT\\BOOTX64.EFI"));
  EFI_HANDLE       RootHandle = nullptr, ChildHandle = nullptr;
  Bs->InstallMultipleProtocolInterfaces (&RootHandle, &gEfiDevicePathProtocolGuid, Root.data (), &mGuidA, &mA, nullptr);
  Bs->InstallMultipleProtocolInterfaces (&ChildHandle, &gEfiDevicePathProtocolGuid, Child.data (), nullptr);

  // LocateDevicePath moves Path past the matched part, so it is pointed back at the start of File
  // before every further lookup.
  auto        *Path = (EFI_DEVICE_PATH_PROTOCOL *)File.data ();
  EFI_HANDLE  Device = nullptr;
  ASSERT_EQ (Bs->LocateDevicePath (&gEfiDevicePathProtocolGuid, &Path, &Device), EFI_SUCCESS);
  EXPECT_EQ (Device, ChildHandle);
  // Child.size () includes its end node of 4 bytes, which File does not have at that place. Taking
  // it off gives the offset of the file node, the part left unmatched.
  EXPECT_EQ ((uint8_t *)Path - File.data (), (ptrdiff_t)(Child.size () - 4));

  // Only handles with the protocol asked for count.
  Path = (EFI_DEVICE_PATH_PROTOCOL *)File.data ();
  // Only RootHandle carries mGuidA, so the longer match on ChildHandle is passed over.
  ASSERT_EQ (Bs->LocateDevicePath (&mGuidA, &Path, &Device), EFI_SUCCESS);
  EXPECT_EQ (Device, RootHandle);
  Path = (EFI_DEVICE_PATH_PROTOCOL *)File.data ();
  // mGuidB occurs inside the path as a vendor node, but no handle has it as a protocol, and that
  // is what counts.
  EXPECT_EQ (Bs->LocateDevicePath (&mGuidB, &Path, &Device), EFI_NOT_FOUND);
}

//
// OpenProtocol attribute rules.
//
struct OPEN_CASE {
  const char  *Label;
  UINT32      First;          // attributes of the first open (by agent 1)
  bool        SameAgent;      // second open by agent 1 (else agent 2)
  UINT32      Second;
  // Result of the second open only; the first open must succeed in every row.
  EFI_STATUS  Expected;
};

class DxeOpenProtocolTest : public DxeHandlesTest, public ::testing::WithParamInterface<OPEN_CASE> {};

TEST_P (DxeOpenProtocolTest, SecondOpenFollowsTheAttributeRules)
{
  auto        &Case      = GetParam ();
  EFI_HANDLE  Handle     = Install (mGuidA, &mA);
  // The agents are plain handles without a driver binding. The core therefore has no Stop to call
  // on them, which the ExclusiveOverUnstoppableDriver row relies on.
  EFI_HANDLE  Agent1     = Install (mGuidB, &mB);
  EFI_HANDLE  Agent2     = Install (mGuidB, &mC);
  VOID        *Interface = nullptr;

  ASSERT_EQ (Bs->OpenProtocol (Handle, &mGuidA, &Interface, Agent1, Handle, Case.First), EFI_SUCCESS);
  EXPECT_EQ (Bs->OpenProtocol (Handle, &mGuidA, &Interface, Case.SameAgent ? Agent1 : Agent2, Handle, Case.Second),
             Case.Expected);
  // Checked for refused rows too: a failed second open must not clear the pointer that the first
  // one returned.
  EXPECT_EQ (Interface, &mA);
}

// A second BY_DRIVER open is told apart by agent: the same one gets EFI_ALREADY_STARTED, another
// EFI_ACCESS_DENIED. GET_PROTOCOL claims nothing, so it can stand beside a driver in either order.
const OPEN_CASE  mOpenCases[] = {
  { "ByDriverTwiceSameAgent",       EFI_OPEN_PROTOCOL_BY_DRIVER, true,  EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED },
  { "ByDriverTwiceOtherAgent",      EFI_OPEN_PROTOCOL_BY_DRIVER, false, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED },
  { "GetProtocolBesideByDriver",    EFI_OPEN_PROTOCOL_BY_DRIVER, false, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS },
  { "ByDriverAfterExclusive",       EFI_OPEN_PROTOCOL_EXCLUSIVE, false, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED },
  { "ExclusiveOverUnstoppableDriver", EFI_OPEN_PROTOCOL_BY_DRIVER, false, EFI_OPEN_PROTOCOL_EXCLUSIVE, EFI_ACCESS_DENIED },
  { "ByDriverBesideGetProtocol",    EFI_OPEN_PROTOCOL_GET_PROTOCOL, false, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_SUCCESS },
  { "UnknownAttributes",            EFI_OPEN_PROTOCOL_GET_PROTOCOL, false, 0x40, EFI_INVALID_PARAMETER },
};
INSTANTIATE_TEST_SUITE_P (Attributes, DxeOpenProtocolTest, ::testing::ValuesIn (mOpenCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (DxeHandlesTest, OpenInformationCountsAndUninstallRespectsDrivers)
{
  EFI_HANDLE  Handle = Install (mGuidA, &mA);
  EFI_HANDLE  Agent  = Install (mGuidB, &mB);
  VOID        *Interface;
  Bs->OpenProtocol (Handle, &mGuidA, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  Bs->OpenProtocol (Handle, &mGuidA, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The two equal opens above merge into one entry with a count of 2. This one differs in
  // controller and attributes, so it gets its own entry and the total is 2, not 3.
  Bs->OpenProtocol (Handle, &mGuidA, &Interface, Agent, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Entries = nullptr;
  UINTN                                Count   = 0;
  ASSERT_EQ (Bs->OpenProtocolInformation (Handle, &mGuidA, &Entries, &Count), EFI_SUCCESS);
  // Fatal, because the checks below index both entries.
  ASSERT_EQ (Count, 2u);
  EXPECT_EQ (Entries[0].OpenCount, 2u);
  EXPECT_EQ (Entries[1].Attributes, (UINT32)EFI_OPEN_PROTOCOL_BY_DRIVER);
  Bs->FreePool (Entries);

  // The agent has no driver binding, so it cannot be stopped: the interface stays.
  EXPECT_EQ (Bs->UninstallProtocolInterface (Handle, &mGuidA, &mA), EFI_ACCESS_DENIED);
  EXPECT_EQ (Bs->CloseProtocol (Handle, &mGuidA, Agent, Handle), EFI_SUCCESS);
  // The remaining opens by Agent were made with a null controller, so they do not match Handle and
  // there is nothing left to close.
  EXPECT_EQ (Bs->CloseProtocol (Handle, &mGuidA, Agent, Handle), EFI_NOT_FOUND);
  // The GET_PROTOCOL opens are still on record, but only the driver's claim kept the interface in
  // place.
  EXPECT_EQ (Bs->UninstallProtocolInterface (Handle, &mGuidA, &mA), EFI_SUCCESS);
  EXPECT_FALSE (HostDxe ().Core ().IsHandle (Handle));    // the last protocol took the handle with it
  EXPECT_EQ (Bs->HandleProtocol (Handle, &mGuidA, &Interface), EFI_INVALID_PARAMETER);
}

//
// Driver model: a bus driver that makes one child per controller, and a leaf driver.
//
struct BUS_DRIVER {
  // Must stay the first member: the core passes only a pointer to Binding, and BusOf casts it back
  // to the whole struct.
  EFI_DRIVER_BINDING_PROTOCOL  Binding;
  // Points to a vector that both drivers share, so the order of steps across bus and leaf can be
  // compared.
  std::vector<std::string>     *Trace;
  std::vector<EFI_HANDLE>      Children;
};

BUS_DRIVER  *BusOf (EFI_DRIVER_BINDING_PROTOCOL *This) { return (BUS_DRIVER *)This; }

EFI_STATUS EFIAPI
BusSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID  *Interface;
  // TEST_PROTOCOL asks whether mGuidA is there without returning an interface, so Supported has
  // nothing to close afterwards.
  EFI_STATUS  Status = HostDxe ().Core ().BootServices ()->OpenProtocol (
    Controller, &mGuidA, &Interface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  return EFI_ERROR (Status) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
BusStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  EFI_BOOT_SERVICES  *Bs = HostDxe ().Core ().BootServices ();
  VOID               *Interface;
  // The BY_DRIVER open is the claim on the controller. When the bus already holds it, this fails
  // and Start leaves before it makes a second child.
  EFI_STATUS  Status = Bs->OpenProtocol (Controller, &mGuidA, &Interface, This->DriverBindingHandle, Controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Static, as the child's interface pointer has to stay valid after Start returns.
  static int  ChildInterface = 7;
  EFI_HANDLE  Child          = nullptr;
  Bs->InstallProtocolInterface (&Child, &mGuidB, EFI_NATIVE_INTERFACE, &ChildInterface);
  // Records Child as a child of Controller. Through this open the core finds it when it connects
  // recursively, and passes it to BusStop.
  Bs->OpenProtocol (Controller, &mGuidA, &Interface, This->DriverBindingHandle, Child,
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  // BusStop does not remove the entry, so a test can still ask whether the old handle exists.
  BusOf (This)->Children.push_back (Child);
  BusOf (This)->Trace->push_back ("bus-start");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
BusStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children)
{
  EFI_BOOT_SERVICES  *Bs = HostDxe ().Core ().BootServices ();
  // Stopping takes two calls: one with the children, which leaves the controller claimed, and then
  // one with a count of 0, which releases it.
  if (Count != 0) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // The link is closed while the child is still a handle. mGuidB is its only protocol, so the
      // uninstall below makes the handle itself disappear.
      Bs->CloseProtocol (Controller, &mGuidA, This->DriverBindingHandle, Children[Index]);
      VOID  *Interface;
      // Uninstalling needs the exact interface pointer as well as the GUID, so it is looked up
      // first.
      Bs->HandleProtocol (Children[Index], &mGuidB, &Interface);
      Bs->UninstallProtocolInterface (Children[Index], &mGuidB, Interface);
    }
    BusOf (This)->Trace->push_back ("bus-stop-children-" + std::to_string (Count));
    return EFI_SUCCESS;
  }
  // Gives up the BY_DRIVER open from BusStart. Without this the core could not remove mGuidA from
  // the controller.
  Bs->CloseProtocol (Controller, &mGuidA, This->DriverBindingHandle, Controller);
  BusOf (This)->Trace->push_back ("bus-stop");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LeafSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID  *Interface;
  // mGuidB is only on the children the bus makes, so the leaf turns down the controller itself.
  return HostDxe ().Core ().BootServices ()->OpenProtocol (Controller, &mGuidB, &Interface, This->DriverBindingHandle,
                                                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI
LeafStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *)
{
  VOID  *Interface;
  EFI_STATUS  Status = HostDxe ().Core ().BootServices ()->OpenProtocol (
    Controller, &mGuidB, &Interface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // Traced only when the claim succeeds, so a repeated Start leaves no entry.
  if (!EFI_ERROR (Status)) {
    BusOf (This)->Trace->push_back ("leaf-start");
  }
  return Status;
}

EFI_STATUS EFIAPI
LeafStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *)
{
  // Releases the claim from LeafStart, which would otherwise keep mGuidB on the child and block
  // the bus from removing it.
  HostDxe ().Core ().BootServices ()->CloseProtocol (Controller, &mGuidB, This->DriverBindingHandle, Controller);
  BusOf (This)->Trace->push_back ("leaf-stop");
  return EFI_SUCCESS;
}

TEST_F (DxeHandlesTest, ConnectRecursivelyStartsBusAndLeafAndUninstallStopsThem)
{
  std::vector<std::string>  Trace;
  BUS_DRIVER  Bus  = { { BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr }, &Trace, {} };
  BUS_DRIVER  Leaf = { { LeafSupported, LeafStart, LeafStop, 0x20, nullptr, nullptr }, &Trace, {} };
  for (BUS_DRIVER *Driver : { &Bus, &Leaf }) {
    // The handle is known only after the install, and has to be filled in before connecting,
    // because Supported and Start use it as their agent when they open protocols.
    Driver->Binding.DriverBindingHandle = Install (gEfiDriverBindingProtocolGuid, &Driver->Binding);
  }
  EFI_HANDLE  Controller = Install (mGuidA, &mA);

  // Recursive, so after the bus starts on the controller the core goes on to the new child, where
  // the leaf finds mGuidB.
  ASSERT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ (Trace, (std::vector<std::string> { "bus-start", "leaf-start" }));
  ASSERT_EQ (Bus.Children.size (), 1u);
  // Connecting again starts nothing new: the bus already holds the controller.
  Trace.clear ();
  Bs->ConnectController (Controller, nullptr, nullptr, FALSE);
  EXPECT_TRUE (Trace.empty ());

  // Uninstalling the controller's protocol stops the bus driver, children first.
  ASSERT_EQ (Bs->UninstallProtocolInterface (Controller, &mGuidA, &mA), EFI_SUCCESS);
  // The leaf has to let go of the child before the bus can remove it, and BusStop writes its
  // children entry only after its loop, so leaf-stop comes first. The final bus-stop is the call
  // without children.
  EXPECT_EQ (Trace, (std::vector<std::string> { "leaf-stop", "bus-stop-children-1", "bus-stop" }));
  EXPECT_FALSE (HostDxe ().Core ().IsHandle (Bus.Children[0]));
}

TEST_F (DxeHandlesTest, ConnectWithNoDriverIsNotFound)
{
  EFI_HANDLE  Controller = Install (mGuidA, &mA);
  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->ConnectController (nullptr, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
}

// A recursive connect reports the controller's own result and still connects its children.
TEST_F (DxeHandlesTest, RecursiveConnectReachesChildrenWhenNothingNewStartsOnTheController)
{
  std::vector<std::string>  Trace;
  BUS_DRIVER  Bus  = { { BusSupported, BusStart, BusStop, 0x10, nullptr, nullptr }, &Trace, {} };
  BUS_DRIVER  Leaf = { { LeafSupported, LeafStart, LeafStop, 0x20, nullptr, nullptr }, &Trace, {} };
  Bus.Binding.DriverBindingHandle = Install (gEfiDriverBindingProtocolGuid, &Bus.Binding);
  EFI_HANDLE  Controller = Install (mGuidA, &mA);
  // Not recursive, and the leaf is not installed yet, so the bus makes its child and nothing
  // connects to it.
  ASSERT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ (Bus.Children.size (), 1u);

  // The bus's second Start fails (it already holds the controller); the leaf supports only the child.
  Leaf.Binding.DriverBindingHandle = Install (gEfiDriverBindingProtocolGuid, &Leaf.Binding);
  Trace.clear ();
  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  // No bus-start here, since that driver's claim was refused. The leaf did start, but on the
  // child, so it does not count towards the result for the controller.
  EXPECT_EQ (Trace, (std::vector<std::string> { "leaf-start" }));
}

//
// ConnectController's result over drivers whose Supported and Start succeed or fail as a row says.
//
struct SCRIPTED_DRIVER {
  // First member for the same reason as in BUS_DRIVER: the scripted functions cast the binding
  // pointer to the whole struct.
  EFI_DRIVER_BINDING_PROTOCOL  Binding;
  EFI_STATUS                   SupportedStatus;
  EFI_STATUS                   StartStatus;
  UINTN                        Starts;
};

EFI_STATUS EFIAPI
ScriptedSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *)
{
  return ((SCRIPTED_DRIVER *)This)->SupportedStatus;
}

EFI_STATUS EFIAPI
ScriptedStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *)
{
  ((SCRIPTED_DRIVER *)This)->Starts++;
  // Opens nothing on the controller, so the returned status is all the core has to tell a
  // connected driver from a failed one.
  return ((SCRIPTED_DRIVER *)This)->StartStatus;
}

EFI_STATUS EFIAPI
ScriptedStop (EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *)
{
  return EFI_SUCCESS;
}

struct SCRIPT {
  EFI_STATUS  Supported;
  // Not reached when Supported is an error; such rows expect 0 starts.
  EFI_STATUS  Start;
  UINTN       ExpectedStarts;
};

// The platform's own drivers (the partition driver) are installed too and support none of the
// controllers here.
struct CONNECT_CASE {
  const char           *Label;
  std::vector<SCRIPT>  Drivers;       // installed in this order; the first has the highest version
  bool                 EndNode;       // RemainingDevicePath is an end node (else NULL)
  EFI_STATUS           Expected;
};

class DxeConnectTest : public DxeHandlesTest, public ::testing::WithParamInterface<CONNECT_CASE> {};

TEST_P (DxeConnectTest, ResultSaysWhetherADriverWasConnected)
{
  auto                          &Case = GetParam ();
  // Sized once and never grown, because the core keeps pointers to the bindings inside the
  // elements and a reallocation would leave them dangling.
  std::vector<SCRIPTED_DRIVER>  Drivers (Case.Drivers.size ());
  for (size_t Index = 0; Index < Drivers.size (); Index++) {
    // Versions fall with the index, 0x100 then 0xFF, and the core tries higher versions first. The
    // order of a row is therefore the order of the attempts.
    Drivers[Index] = { { ScriptedSupported, ScriptedStart, ScriptedStop, (UINT32)(0x100 - Index), nullptr, nullptr },
                       Case.Drivers[Index].Supported, Case.Drivers[Index].Start, 0 };
    Drivers[Index].Binding.DriverBindingHandle = Install (gEfiDriverBindingProtocolGuid, &Drivers[Index].Binding);
  }
  EFI_HANDLE       Controller = Install (mGuidA, &mA);
  DevicePathBytes  End        = DevicePathEnd ();
  auto             *Remaining = Case.EndNode ? (EFI_DEVICE_PATH_PROTOCOL *)End.data () : nullptr;

  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, Remaining, FALSE), Case.Expected);
  for (size_t Index = 0; Index < Drivers.size (); Index++) {
    // Counting starts shows more than the status does: a driver that fails or succeeds must not
    // keep the next one from being tried.
    EXPECT_EQ (Drivers[Index].Starts, Case.Drivers[Index].ExpectedStarts) << "driver " << Index;
  }
}

// Without an end node, one successful Start is enough for EFI_SUCCESS, wherever it stands in the
// row, and the error of a failing Start is not passed on: none started gives EFI_NOT_FOUND.
const CONNECT_CASE  mConnectCases[] = {
  { "NoDriver",                  {},                                                            false, EFI_NOT_FOUND },
  { "NoDriverSupports",          { { EFI_UNSUPPORTED, EFI_SUCCESS, 0 } },                       false, EFI_NOT_FOUND },
  { "OneDriverWhoseStartFails",  { { EFI_SUCCESS, EFI_DEVICE_ERROR, 1 } },                      false, EFI_NOT_FOUND },
  { "OneDriverStarts",           { { EFI_SUCCESS, EFI_SUCCESS, 1 } },                           false, EFI_SUCCESS },
  { "FailingThenSucceeding",     { { EFI_SUCCESS, EFI_DEVICE_ERROR, 1 }, { EFI_SUCCESS, EFI_SUCCESS, 1 } }, false, EFI_SUCCESS },
  { "SucceedingThenFailing",     { { EFI_SUCCESS, EFI_SUCCESS, 1 }, { EFI_SUCCESS, EFI_DEVICE_ERROR, 1 } }, false, EFI_SUCCESS },
  { "EveryStartFails",           { { EFI_SUCCESS, EFI_DEVICE_ERROR, 1 }, { EFI_SUCCESS, EFI_OUT_OF_RESOURCES, 1 } },
                                 false, EFI_NOT_FOUND },
  // An end node still reaches the drivers, and connecting none of them is then no failure.
  { "EndNodeOneDriverStarts",    { { EFI_SUCCESS, EFI_SUCCESS, 1 } },                           true,  EFI_SUCCESS },
  { "EndNodeStartFails",         { { EFI_SUCCESS, EFI_DEVICE_ERROR, 1 } },                      true,  EFI_SUCCESS },
  { "EndNodeNoDriverSupports",   { { EFI_UNSUPPORTED, EFI_SUCCESS, 0 } },                       true,  EFI_SUCCESS },
  { "EndNodeNoDriverOfTheRow",   {},                                                            true,  EFI_SUCCESS },
};
INSTANTIATE_TEST_SUITE_P (Drivers, DxeConnectTest, ::testing::ValuesIn (mConnectCases),
                          [] (const auto &Info) { return std::string (Info.param.Label); });

TEST_F (DxeHandlesTest, ConnectWithNoDriverBindingInTheSystemIsNotFoundEvenForAnEndNode)
{
  // Takes out the platform's own drivers too, which the table above leaves installed. That is the
  // difference from the EndNodeNoDriverOfTheRow row.
  for (EFI_HANDLE Handle : HostDxe ().Core ().HandlesWith (gEfiDriverBindingProtocolGuid)) {
    VOID  *Binding;
    ASSERT_EQ (Bs->HandleProtocol (Handle, &gEfiDriverBindingProtocolGuid, &Binding), EFI_SUCCESS);
    ASSERT_EQ (Bs->UninstallProtocolInterface (Handle, &gEfiDriverBindingProtocolGuid, Binding), EFI_SUCCESS);
  }
  EFI_HANDLE       Controller = Install (mGuidA, &mA);
  DevicePathBytes  End        = DevicePathEnd ();
  // An end node excuses finding no willing driver, but not having no driver binding at all, so the
  // result is the same as for the call without one.
  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, (EFI_DEVICE_PATH_PROTOCOL *)End.data (), FALSE), EFI_NOT_FOUND);
  EXPECT_EQ (Bs->ConnectController (Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
}

}  // namespace
