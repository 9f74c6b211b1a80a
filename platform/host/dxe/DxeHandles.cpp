/** @file  The handle database of the simulated core: protocol install, reinstall and uninstall,
           OpenProtocol with its attribute rules and open information, protocol notifies with
           their per-registration queue of new interfaces, the locate services, and
           ConnectController/DisconnectController over driver-binding protocols. As in the
           reference firmware, a registration's walk (LocateHandle ByRegisterNotify, LocateProtocol
           with a registration) starts at the protocol's first interface, while its event is
           signalled only for interfaces installed after it.

           Like a real core, each service holds the database lock at TPL_NOTIFY, so a notify that a
           change signals runs when the service returns, after the whole change (all interfaces of
           one InstallMultipleProtocolInterfaces call) is in place. **/
#include "DxeInternal.h"
#include "HostDriverBinding.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace QzHost {

namespace {

constexpr uint64_t  kHandleMagic = 0x48414E444C455F51ull;   // "Q_HANDLE"
constexpr uint64_t  kNotifyMagic = 0x5052544E4F544946ull;

// The database lock: TPL_NOTIFY for the length of a service.
// While an exception (a reset) unwinds through a service, nothing is dispatched on the way out.
class ProtocolLock {
 public:
  // The count of exceptions in flight is noted at entry, not just whether one exists. A service
  // may be entered while an older exception is already unwinding, and that must not be mistaken
  // for one thrown inside this lock's own scope.
  explicit ProtocolLock (DxeCore &Core)
    : mCore (Core), mOld (Core.RaiseTpl (TPL_NOTIFY)), mUncaught (std::uncaught_exceptions ()) {}
  // Restoring the TPL can run pending notifies, and those may throw, for example on a reset.
  // Without noexcept(false) such an exception would end the process, because destructors are
  // noexcept by default.
  ~ProtocolLock () noexcept (false)
  {
    if (std::uncaught_exceptions () > mUncaught) {
      // The level is written straight into the core, because RestoreTpl would dispatch the events
      // that became due. That would run notify code in the middle of unwinding.
      mCore.mTpl = mOld;
    } else {
      mCore.RestoreTpl (mOld);
    }
  }
 private:
  DxeCore  &mCore;
  EFI_TPL  mOld;
  int      mUncaught;
};

// Bits that mark an interface as held by a driver or by an exclusive user. A reinstall is refused
// while an open with either bit remains.
constexpr UINT32  kOpenByDriverMask = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Compares the whole value rather than testing bits, so the one combination accepted is BY_DRIVER
// with EXCLUSIVE. GET_PROTOCOL with TEST_PROTOCOL (0x02 | 0x04 = 0x06) is refused, and so is 0.
// OpenProtocolCore relies on this when it later switches on the exact value.
bool
ValidOpenAttributes (UINT32 Attributes)
{
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return true;
    default:
      return false;
  }
}

// Declared ahead because the uninstall, reinstall and exclusive-open paths stop and restart
// drivers, while the driver-model code that does so is defined further down in this same unnamed
// namespace.
EFI_STATUS ConnectControllerCore (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE *DriverImages,
                                  EFI_DEVICE_PATH_PROTOCOL *Remaining, bool Recursive);
EFI_STATUS DisconnectControllerCore (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child);

}  // namespace

//
// Lookups.
//
DxeCore::HandleRecord *
DxeCore::FindHandle (EFI_HANDLE Handle) const
{
  // The handle is used as a map key and is not dereferenced, so a null, stale or made-up value
  // yields nullptr instead of a bad read. Code that takes a handle from a caller relies on this
  // for its validity check.
  auto  It = mHandles.find (Handle);
  return It == mHandles.end () ? nullptr : It->second.get ();
}

bool
DxeCore::IsHandle (EFI_HANDLE Handle) const
{
  return FindHandle (Handle) != nullptr;
}

// Accepts a null record, so it can be chained directly onto FindHandle; an unknown handle and a
// missing protocol then give the same nullptr. The result points into the record's protocol list,
// so installing on or uninstalling from that handle can invalidate it. Look the entry up again
// after running any driver code.
DxeCore::ProtocolEntry *
DxeCore::FindProtocol (HandleRecord *Record, const EFI_GUID &Guid) const
{
  if (Record == nullptr) {
    return nullptr;
  }
  for (auto &Entry : Record->Protocols) {
    if (GuidEqual (Entry.Guid, Guid)) {
      return &Entry;
    }
  }
  return nullptr;
}

std::vector<EFI_HANDLE>
DxeCore::Handles () const
{
  return mHandleOrder;
}

std::vector<EFI_HANDLE>
DxeCore::HandlesWith (const EFI_GUID &Protocol) const
{
  // Interfaces in the order they were installed (a reinstall moves one to the end), as a real
  // core keeps its per-protocol lists.
  std::vector<std::pair<uint64_t, EFI_HANDLE>>  Found;
  std::vector<EFI_HANDLE>                       Out;

  for (EFI_HANDLE Handle : mHandleOrder) {
    ProtocolEntry  *Entry = FindProtocol (FindHandle (Handle), Protocol);
    if (Entry != nullptr) {
      Found.emplace_back (Entry->Serial, Handle);
    }
  }
  // Pairs sort by serial first, and serials are unique, so the handle value does not decide the
  // order. With serials 3 on handle X and 5 on handle Y the result is X, Y; once X is reinstalled
  // and gets serial 9 it becomes Y, X.
  std::sort (Found.begin (), Found.end ());
  for (auto &Item : Found) {
    Out.push_back (Item.second);
  }
  return Out;
}

std::vector<EFI_GUID>
DxeCore::ProtocolsOn (EFI_HANDLE Handle) const
{
  std::vector<EFI_GUID>  Out;
  HandleRecord           *Record = FindHandle (Handle);

  if (Record != nullptr) {
    for (auto &Entry : Record->Protocols) {
      Out.push_back (Entry.Guid);
    }
  }
  return Out;
}

// A nullptr result can mean an unknown handle, a missing protocol, or a protocol that was
// installed with a null interface. Use FindProtocol where these must be told apart.
VOID *
DxeCore::Interface (EFI_HANDLE Handle, const EFI_GUID &Protocol) const
{
  ProtocolEntry  *Entry = FindProtocol (FindHandle (Handle), Protocol);
  return Entry == nullptr ? nullptr : Entry->Interface;
}

// First means the lowest serial, hence the interface installed or reinstalled longest ago, not the
// one on the oldest handle. This is the same choice LocateProtocol makes without a registration.
VOID *
DxeCore::FirstInterface (const EFI_GUID &Protocol) const
{
  auto  Found = HandlesWith (Protocol);
  return Found.empty () ? nullptr : Interface (Found.front (), Protocol);
}

// Queues the serial for each registration on this GUID and signals its event. The entry must
// already carry that serial in the database, since NextForRegistration later searches for it and
// drops serials it cannot find. Callers hold the ProtocolLock, which keeps the signalled notify
// from running in the middle of their change.
void
DxeCore::NotifyProtocol (const EFI_GUID &Guid, uint64_t Serial)
{
  for (auto &Entry : mNotifies) {
    if (GuidEqual (Entry.second->Guid, Guid)) {
      Entry.second->Pending.push_back (Serial);
      SignalEvent (Entry.second->Event);
    }
  }
}

// Only erases the records in which this handle is the agent, across all handles. No driver is
// stopped, so this is for an agent that is going away, not a replacement for
// DisconnectControllerCore.
void
DxeCore::ForgetOpensBy (EFI_HANDLE Agent)
{
  for (auto &Handle : mHandles) {
    for (auto &Entry : Handle.second->Protocols) {
      auto  &Opens = Entry.Opens;
      Opens.erase (std::remove_if (Opens.begin (), Opens.end (),
                                   [Agent] (const OpenEntry &Open) { return Open.Agent == Agent; }),
                   Opens.end ());
    }
  }
}

namespace {

//
// Install, reinstall, uninstall.
//
EFI_STATUS
InstallOne (DxeCore &Core, EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface, const std::string &Caller)
{
  if ((Handle == nullptr) || (Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Taken before the lookups and held to the return, so the notifies signalled at the end run only
  // once the entry, the log and *Handle are in place. When InstallMultipleProtocolInterfaces
  // already holds a lock, this one returns to TPL_NOTIFY and the notifies keep waiting for the
  // outer one.
  ProtocolLock            Lock (Core);
  DxeCore::HandleRecord   *Record = nullptr;

  if (*Handle != nullptr) {
    Record = Core.FindHandle (*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (Core.FindProtocol (Record, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    // The handle value is the address of its own record, which the map owns. It goes into both
    // mHandles and mHandleOrder; the two must hold the same set, since RemoveHandleIfEmpty expects
    // to find it in each.
    auto  New = std::make_unique<DxeCore::HandleRecord> ();
    New->Magic  = kHandleMagic;
    New->Serial = Core.mSerial++;
    Record      = New.get ();
    Core.mHandles[(EFI_HANDLE)Record] = std::move (New);
    Core.mHandleOrder.push_back ((EFI_HANDLE)Record);
    *Handle = (EFI_HANDLE)Record;
  }
  // Handles and interfaces draw from one counter. If mSerial is 7 when a new handle is made, the
  // handle gets 7, its first interface 8, and the counter stands at 9. Serials therefore show
  // relative order, not how many interfaces exist.
  uint64_t  Serial = Core.mSerial++;
  Record->Protocols.push_back ({ *Protocol, Interface, Serial, {} });
  Core.mInstallLog.push_back ({ DxeCore::Install::Kind::Install, *Handle, *Protocol, Interface,
                                HostMachine ().NowNs (), Caller });
  Core.NotifyProtocol (*Protocol, Serial);
  return EFI_SUCCESS;
}

// A handle exists only while it carries at least one protocol. Call this after an entry was
// erased, and use no record or entry pointer of that handle afterwards, because the record may be
// destroyed here.
void
RemoveHandleIfEmpty (DxeCore &Core, EFI_HANDLE Handle)
{
  DxeCore::HandleRecord  *Record = Core.FindHandle (Handle);

  if ((Record != nullptr) && Record->Protocols.empty ()) {
    Core.mHandleOrder.erase (std::find (Core.mHandleOrder.begin (), Core.mHandleOrder.end (), Handle));
    // Opens other handles hold with this one as agent or controller go with it.
    Core.ForgetOpensBy (Handle);
    for (auto &Other : Core.mHandles) {
      for (auto &Entry : Other.second->Protocols) {
        auto  &Opens = Entry.Opens;
        Opens.erase (std::remove_if (Opens.begin (), Opens.end (),
                                     [Handle] (const DxeCore::OpenEntry &Open) { return Open.Controller == Handle; }),
                     Opens.end ());
      }
    }
    // Destroying the record comes last, since the clean-up above walks mHandles and compares
    // against this handle. Opens left behind would name an agent or controller that no longer
    // exists.
    Core.mHandles.erase (Handle);
  }
}

// Disconnects the drivers that hold the interface BY_DRIVER. TRUE when none is left.
bool
DisconnectUsers (DxeCore &Core, EFI_HANDLE Handle, const EFI_GUID &Protocol)
{
  // Each round looks the entry up again, because a driver's Stop can close opens or even remove
  // the protocol or the handle. The limit ends the loop when disconnecting reports success but the
  // BY_DRIVER open stays; after 64 such rounds the interface counts as still held.
  for (int Round = 0; Round < 64; Round++) {
    DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), Protocol);
    if (Entry == nullptr) {
      return true;
    }
    EFI_HANDLE  Agent = nullptr;
    for (auto &Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Agent = Open.Agent;
        break;
      }
    }
    if (Agent == nullptr) {
      return true;
    }
    // The handle itself is passed as the controller, and only the one agent found is stopped, so
    // drivers using other protocols on the handle are left running unless that same agent manages
    // them too.
    if (EFI_ERROR (DisconnectControllerCore (Core, Handle, Agent, nullptr))) {
      return false;
    }
  }
  return false;
}

// Works in three steps: ask the drivers to let go, remove the entry under the lock if nothing
// holds it any more, and otherwise reconnect the drivers and report EFI_ACCESS_DENIED. The caller
// must name the exact interface pointer installed; a different pointer gives EFI_NOT_FOUND.
EFI_STATUS
UninstallOne (DxeCore &Core, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface, const std::string &Caller)
{
  if ((Protocol == nullptr) || (Core.FindHandle (Handle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
  if ((Entry == nullptr) || (Entry->Interface != Interface)) {
    return EFI_NOT_FOUND;
  }
  // Drivers are stopped outside the database lock, as their Stop may use any service.
  bool  Free     = DisconnectUsers (Core, Handle, *Protocol);
  bool  Denied   = false;
  {
    ProtocolLock  Lock (Core);
    // Looked up and compared again because a driver's Stop may have uninstalled or replaced this
    // very interface. The pointer from before DisconnectUsers may no longer be valid.
    Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
    if ((Entry == nullptr) || (Entry->Interface != Interface)) {
      return EFI_NOT_FOUND;
    }
    auto  &Opens = Entry->Opens;
    // Opens made by HandleProtocol, or with GET_PROTOCOL or TEST_PROTOCOL, do not hold an
    // interface in place, so they are dropped first. What is left is a driver, exclusive or
    // child-controller open, and a single one of those denies the uninstall. The dropped records
    // stay dropped even when the uninstall is denied.
    Opens.erase (std::remove_if (Opens.begin (), Opens.end (),
                                 [] (const DxeCore::OpenEntry &Open) {
                                   return (Open.Attributes & (EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL |
                                                              EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                                              EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) != 0;
                                 }),
                 Opens.end ());
    if (!Free || !Opens.empty ()) {
      Denied = true;
    } else {
      auto  &List = Core.FindHandle (Handle)->Protocols;
      // The entry's index is its distance from the start of the list. Entry and Opens are invalid
      // after this erase, so the log record below is built from the parameters instead.
      List.erase (List.begin () + (Entry - List.data ()));
      Core.mInstallLog.push_back ({ DxeCore::Install::Kind::Uninstall, Handle, *Protocol, Interface,
                                    HostMachine ().NowNs (), Caller });
      RemoveHandleIfEmpty (Core, Handle);
    }
  }
  if (Denied) {
    // Done after the lock's scope has closed, so the drivers' Supported and Start run at the
    // caller's TPL. Some drivers may have been stopped before the refusal, and this gives them the
    // chance to manage the handle again.
    ConnectControllerCore (Core, Handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
InstallProtocolInterface (IN OUT EFI_HANDLE *Handle, IN CONST EFI_GUID *Protocol, IN EFI_INTERFACE_TYPE InterfaceType,
                          IN VOID *Interface)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("InstallProtocolInterface");
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return InstallOne (Core, Handle, Protocol, Interface, QZ_CALLER ());
}

EFI_STATUS EFIAPI
UninstallProtocolInterface (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol, IN VOID *Interface)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("UninstallProtocolInterface");
  return UninstallOne (Core, Handle, Protocol, Interface, QZ_CALLER ());
}

// Swaps the interface in place, so the entry keeps its position on the handle and its remaining
// opens, but its new serial moves it to the end of the protocol's install order. OldInterface and
// NewInterface may be equal, which simply announces the same interface again.
EFI_STATUS EFIAPI
ReinstallProtocolInterface (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol, IN VOID *OldInterface,
                            IN VOID *NewInterface)
{
  DxeCore      &Core  = CurrentCore ();
  std::string  Caller = QZ_CALLER ();

  Core.CheckBootServices ("ReinstallProtocolInterface");
  if ((Protocol == nullptr) || (Core.FindHandle (Handle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
  if ((Entry == nullptr) || (Entry->Interface != OldInterface)) {
    return EFI_NOT_FOUND;
  }
  bool  Free   = DisconnectUsers (Core, Handle, *Protocol);
  bool  Denied = false;
  {
    ProtocolLock  Lock (Core);
    Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
    if ((Entry == nullptr) || (Entry->Interface != OldInterface)) {
      return EFI_NOT_FOUND;
    }
    // Only driver and exclusive opens block a reinstall. Unlike in UninstallOne, a
    // BY_CHILD_CONTROLLER open does not, and the plain lookup opens are kept as they are.
    bool  Held = std::any_of (Entry->Opens.begin (), Entry->Opens.end (), [] (const DxeCore::OpenEntry &Open) {
      return (Open.Attributes & kOpenByDriverMask) != 0;
    });
    if (!Free || Held) {
      Denied = true;
    } else {
      Entry->Interface = NewInterface;
      Entry->Serial    = Core.mSerial++;     // a reinstalled interface is new to every registration
      Core.mInstallLog.push_back ({ DxeCore::Install::Kind::Reinstall, Handle, *Protocol, NewInterface,
                                    HostMachine ().NowNs (), Caller });
      // The notifies signalled here run when this block closes the lock, thus before
      // ConnectControllerCore offers the new interface to the drivers.
      Core.NotifyProtocol (*Protocol, Entry->Serial);
    }
  }
  // Drivers that were using the old interface get the chance to start on the new one.
  ConnectControllerCore (Core, Handle, nullptr, nullptr, true);
  return Denied ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

// Takes pairs of GUID pointer and interface, ended by a null GUID, and installs all of them or
// none. The list is read completely before the lock is taken and before anything changes.
EFI_STATUS EFIAPI
InstallMultipleProtocolInterfaces (IN OUT EFI_HANDLE *Handle, ...)
{
  DxeCore      &Core  = CurrentCore ();
  std::string  Caller = QZ_CALLER ();
  VA_LIST      Args;
  std::vector<std::pair<const EFI_GUID *, VOID *>>  Pairs;

  Core.CheckBootServices ("InstallMultipleProtocolInterfaces");
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VA_START (Args, Handle);
  for (;;) {
    const EFI_GUID  *Guid = VA_ARG (Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID  *Interface = VA_ARG (Args, VOID *);
    Pairs.emplace_back (Guid, Interface);
  }
  VA_END (Args);

  // One lock around the whole loop. InstallOne's nested locks drop back only to TPL_NOTIFY, so a
  // notify signalled by the first pair first runs when the last pair is in place or everything has
  // been rolled back.
  ProtocolLock  Lock (Core);
  EFI_HANDLE    Original = *Handle;
  EFI_STATUS    Status   = EFI_SUCCESS;
  size_t        Done     = 0;

  for (; Done < Pairs.size (); Done++) {
    // A new handle may not carry a device path another handle already has.
    if ((Original == nullptr) && GuidEqual (*Pairs[Done].first, gEfiDevicePathProtocolGuid)) {
      // Tests Original rather than *Handle, because *Handle is already filled in once the first
      // pair is installed; a device path listed as a later pair is thus still checked. Two paths
      // are equal when total size and all bytes match, and a path of size 0 matches nothing.
      size_t  Size = DevicePathSize ((const EFI_DEVICE_PATH_PROTOCOL *)Pairs[Done].second);
      for (EFI_HANDLE Other : Core.HandlesWith (gEfiDevicePathProtocolGuid)) {
        auto  *Path = (const EFI_DEVICE_PATH_PROTOCOL *)Core.Interface (Other, gEfiDevicePathProtocolGuid);
        if ((Size != 0) && (DevicePathSize (Path) == Size) && (std::memcmp (Path, Pairs[Done].second, Size) == 0)) {
          Status = EFI_ALREADY_STARTED;
          break;
        }
      }
      if (EFI_ERROR (Status)) {
        break;
      }
    }
    Status = InstallOne (Core, Handle, Pairs[Done].first, Pairs[Done].second, Caller);
    if (EFI_ERROR (Status)) {
      break;
    }
  }
  if (EFI_ERROR (Status)) {
    // Done is the index of the pair that failed, so the pairs before it are removed in reverse: a
    // failure at index 2 removes 1, then 0. A new handle disappears with its last interface.
    // Serials already queued for registrations stay in their lists until NextForRegistration finds
    // them gone and skips them.
    while (Done-- > 0) {
      UninstallOne (Core, *Handle, Pairs[Done].first, Pairs[Done].second, Caller);
    }
    *Handle = Original;
  }
  return Status;
}

EFI_STATUS EFIAPI
UninstallMultipleProtocolInterfaces (IN EFI_HANDLE Handle, ...)
{
  DxeCore      &Core  = CurrentCore ();
  std::string  Caller = QZ_CALLER ();
  VA_LIST      Args;
  std::vector<std::pair<const EFI_GUID *, VOID *>>  Pairs;

  Core.CheckBootServices ("UninstallMultipleProtocolInterfaces");
  VA_START (Args, Handle);
  for (;;) {
    const EFI_GUID  *Guid = VA_ARG (Args, const EFI_GUID *);
    if (Guid == nullptr) {
      break;
    }
    VOID  *Interface = VA_ARG (Args, VOID *);
    Pairs.emplace_back (Guid, Interface);
  }
  VA_END (Args);

  ProtocolLock  Lock (Core);
  size_t        Done = 0;
  for (; Done < Pairs.size (); Done++) {
    // The first refusal ends the loop with Done at the pair that could not be removed. The pairs
    // before it are then installed again, last removed first. They get fresh serials, so
    // registrations on those protocols see them as new interfaces.
    if (EFI_ERROR (UninstallOne (Core, Handle, Pairs[Done].first, Pairs[Done].second, Caller))) {
      break;
    }
  }
  if (Done == Pairs.size ()) {
    return EFI_SUCCESS;
  }
  // Put back what was removed; the handle may be gone when everything on it was removed.
  EFI_HANDLE  Target = Core.IsHandle (Handle) ? Handle : nullptr;
  while (Done-- > 0) {
    InstallOne (Core, &Target, Pairs[Done].first, Pairs[Done].second, Caller);
  }
  return EFI_INVALID_PARAMETER;
}

//
// OpenProtocol and friends.
//
EFI_STATUS
OpenProtocolCore (DxeCore &Core, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes)
{
  if ((Protocol == nullptr) || !ValidOpenAttributes (Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  // TEST_PROTOCOL only asks whether the protocol is present, so it alone may pass a null
  // Interface. For it a non-null Interface keeps its value on success.
  if ((Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) && (Interface == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Core.FindHandle (Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each attribute needs its own parties to be live handles: a child open needs agent and
  // controller, and the controller may not be the opened handle itself; a driver open needs both;
  // a plain exclusive open needs only the agent. The lookup attributes accept any agent and
  // controller, null included.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!Core.IsHandle (Agent) || !Core.IsHandle (Controller) || (Handle == Controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!Core.IsHandle (Agent) || !Core.IsHandle (Controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!Core.IsHandle (Agent)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    default:
      break;
  }

  // An exclusive open first asks the drivers that hold the interface to let go (outside the lock).
  bool  Released = true;
  if (((Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) &&
      (Core.FindProtocol (Core.FindHandle (Handle), *Protocol) != nullptr)) {
    bool  HeldExclusive = false;
    // Drivers are not disturbed when someone already holds the interface exclusively, because the
    // request would be answered with EFI_ALREADY_STARTED or EFI_ACCESS_DENIED anyway.
    for (auto &Open : Core.FindProtocol (Core.FindHandle (Handle), *Protocol)->Opens) {
      HeldExclusive = HeldExclusive || ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0);
    }
    if (!HeldExclusive) {
      Released = DisconnectUsers (Core, Handle, *Protocol);
    }
  }
  // A driver's Stop may have removed the last protocol from the handle, and with it the handle, so
  // the earlier check no longer counts.
  if (!Core.IsHandle (Handle)) {
    return EFI_INVALID_PARAMETER;
  }

  ProtocolLock            Lock (Core);
  DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
  if (Entry == nullptr) {
    if (Interface != nullptr) {
      *Interface = nullptr;
    }
    return EFI_UNSUPPORTED;
  }
  if (Interface != nullptr) {
    *Interface = (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) ? *Interface : Entry->Interface;
  }

  bool  ByDriver = false, Exclusive = false, SameDriver = false, SameExclusive = false;
  for (auto &Open : Entry->Opens) {
    // Exact compares agent and attributes but not the controller. A driver repeating its own
    // BY_DRIVER open therefore gets EFI_ALREADY_STARTED, while another agent gets
    // EFI_ACCESS_DENIED.
    bool  Exact = (Open.Agent == Agent) && (Open.Attributes == Attributes);
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      ByDriver   = true;
      SameDriver = SameDriver || Exact;
    }
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) {
      Exclusive     = true;
      SameExclusive = SameExclusive || Exact;
    }
  }
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      // A BY_DRIVER open tolerates neither another driver nor an exclusive holder. If this agent
      // holds it as BY_DRIVER with EXCLUSIVE and now asks for plain BY_DRIVER, the attributes
      // differ, so the answer is EFI_ACCESS_DENIED.
      if (Exclusive || ByDriver) {
        return SameDriver ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (Exclusive) {
        return SameExclusive ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
      }
      // Reached when no one holds the interface exclusively. A driver that refused to stop, or
      // that opened the interface again after DisconnectUsers, still blocks the exclusive open.
      if (ByDriver || !Released) {
        return EFI_ACCESS_DENIED;
      }
      break;
    default:
      break;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  // Opens with the same agent, controller and attributes share one record and only raise its
  // count. Two HandleProtocol calls on one interface leave a single record with OpenCount 2,
  // whereas a different controller gets a record of its own.
  for (auto &Open : Entry->Opens) {
    if ((Open.Agent == Agent) && (Open.Controller == Controller) && (Open.Attributes == Attributes)) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Entry->Opens.push_back ({ Agent, Controller, Attributes, 1 });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
OpenProtocol (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol, OUT VOID **Interface OPTIONAL, IN EFI_HANDLE Agent,
              IN EFI_HANDLE Controller, IN UINT32 Attributes)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("OpenProtocol");
  return OpenProtocolCore (Core, Handle, Protocol, Interface, Agent, Controller, Attributes);
}

// Equals an open with BY_HANDLE_PROTOCOL in the name of the core image and without a controller.
// Such an open is never refused because of other holders, and UninstallOne discards it without
// asking anyone.
EFI_STATUS EFIAPI
HandleProtocol (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol, OUT VOID **Interface)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("HandleProtocol");
  return OpenProtocolCore (Core, Handle, Protocol, Interface, Core.CoreImageHandle (), nullptr,
                           EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI
CloseProtocol (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol, IN EFI_HANDLE Agent, IN EFI_HANDLE Controller)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("CloseProtocol");
  if ((Protocol == nullptr) || !Core.IsHandle (Handle) || !Core.IsHandle (Agent) ||
      ((Controller != nullptr) && !Core.IsHandle (Controller))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolLock            Lock (Core);
  DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t  Before = Entry->Opens.size ();
  auto    &Opens = Entry->Opens;
  // Removes the records of this agent and controller whatever their attributes and however high
  // their OpenCount, so one close undoes any number of equal opens. A null controller matches only
  // records made without one. EFI_NOT_FOUND means that no record matched.
  Opens.erase (std::remove_if (Opens.begin (), Opens.end (),
                               [Agent, Controller] (const DxeCore::OpenEntry &Open) {
                                 return (Open.Agent == Agent) && (Open.Controller == Controller);
                               }),
               Opens.end ());
  return Opens.size () == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
OpenProtocolInformation (IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol,
                         OUT EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, OUT UINTN *EntryCount)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("OpenProtocolInformation");
  if ((Protocol == nullptr) || (EntryBuffer == nullptr) || (EntryCount == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), *Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t  Count = Entry->Opens.size ();
  // Allocates room for at least one entry, so a protocol without opens still returns a buffer the
  // caller can free, together with a count of 0. The entries are copies, and later opens or closes
  // do not change them.
  auto    *Out  = (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *)Core.CoreAllocate (
                   (Count == 0 ? 1 : Count) * sizeof (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), QZ_CALLER ());
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; Index++) {
    const auto  &Open = Entry->Opens[Index];
    Out[Index] = { Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount };
  }
  *EntryBuffer = Out;
  *EntryCount  = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
ProtocolsPerHandle (IN EFI_HANDLE Handle, OUT EFI_GUID ***ProtocolBuffer, OUT UINTN *ProtocolBufferCount)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("ProtocolsPerHandle");
  DxeCore::HandleRecord  *Record = Core.FindHandle (Handle);
  if ((Record == nullptr) || (ProtocolBuffer == nullptr) || (ProtocolBufferCount == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  size_t  Count = Record->Protocols.size ();
  auto    *Out  = (EFI_GUID **)Core.CoreAllocate ((Count == 0 ? 1 : Count) * sizeof (EFI_GUID *), QZ_CALLER ());
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; Index++) {
    Out[Index] = &Record->Protocols[Index].Guid;
  }
  *ProtocolBuffer      = Out;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

//
// Notifies and locate services.
//
EFI_STATUS EFIAPI
RegisterProtocolNotify (IN CONST EFI_GUID *Protocol, IN EFI_EVENT Event, OUT VOID **Registration)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("RegisterProtocolNotify");
  if ((Protocol == nullptr) || (Registration == nullptr) || (Core.LiveEvent (Event, "RegisterProtocolNotify") == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolLock  Lock (Core);
  auto          Record = std::make_unique<DxeCore::NotifyRecord> ();
  Record->Magic = kNotifyMagic;
  Record->Guid  = *Protocol;
  Record->Event = Event;
  // The walk of ByRegisterNotify starts at the beginning of the protocol's interfaces, so those
  // already installed are returned too (the event is signalled only for later installs).
  for (EFI_HANDLE Handle : Core.HandlesWith (*Protocol)) {
    Record->Pending.push_back (Core.FindProtocol (Core.FindHandle (Handle), *Protocol)->Serial);
  }
  *Registration = Record.get ();
  // The record's address serves as both the registration token and the map key. std::move is only
  // a cast, so Record.get () in the subscript still returns the address; ownership passes in the
  // assignment that follows.
  Core.mNotifies[Record.get ()] = std::move (Record);
  return EFI_SUCCESS;
}

// Next interface new to a registration: its handle and entry, or NULL. Consume removes it.
EFI_HANDLE
NextForRegistration (DxeCore &Core, DxeCore::NotifyRecord *Notify, bool Consume, VOID **Interface)
{
  while (!Notify->Pending.empty ()) {
    uint64_t  Serial = Notify->Pending.front ();
    for (EFI_HANDLE Handle : Core.mHandleOrder) {
      DxeCore::ProtocolEntry  *Entry = Core.FindProtocol (Core.FindHandle (Handle), Notify->Guid);
      if ((Entry != nullptr) && (Entry->Serial == Serial)) {
        if (Consume) {
          Notify->Pending.erase (Notify->Pending.begin ());
        }
        if (Interface != nullptr) {
          *Interface = Entry->Interface;
        }
        return Handle;
      }
    }
    // Uninstalled (or reinstalled) since: not new any more.
    Notify->Pending.erase (Notify->Pending.begin ());
  }
  return nullptr;
}

// Search shared by LocateHandle and LocateHandleBuffer. For ByRegisterNotify it only peeks and
// hands the registration back through Notify; the caller must consume the item once the result has
// really been delivered. Notify stays null for the other search types.
EFI_STATUS
LocateHandleCore (DxeCore &Core, EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                  std::vector<EFI_HANDLE> &Found, DxeCore::NotifyRecord **Notify)
{
  *Notify = nullptr;
  switch (SearchType) {
    case AllHandles:
      Found = Core.mHandleOrder;
      break;
    case ByProtocol:
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      Found = Core.HandlesWith (*Protocol);
      break;
    case ByRegisterNotify: {
      auto  It = Core.mNotifies.find (SearchKey);
      if ((SearchKey == nullptr) || (It == Core.mNotifies.end ())) {
        return EFI_INVALID_PARAMETER;
      }
      *Notify = It->second.get ();
      // One handle at a time: the caller loops until EFI_NOT_FOUND.
      EFI_HANDLE  Next = NextForRegistration (Core, *Notify, false, nullptr);
      if (Next != nullptr) {
        Found.push_back (Next);
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return Found.empty () ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LocateHandle (IN EFI_LOCATE_SEARCH_TYPE SearchType, IN CONST EFI_GUID *Protocol OPTIONAL, IN VOID *SearchKey OPTIONAL,
              IN OUT UINTN *BufferSize, OUT EFI_HANDLE *Buffer)
{
  DxeCore                  &Core = CurrentCore ();
  std::vector<EFI_HANDLE>  Found;
  DxeCore::NotifyRecord    *Notify;

  Core.CheckBootServices ("LocateHandle");
  if ((BufferSize == nullptr) || ((*BufferSize > 0) && (Buffer == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolLock  Lock (Core);
  EFI_STATUS    Status = LocateHandleCore (Core, SearchType, Protocol, SearchKey, Found, &Notify);
  if (Status == EFI_NOT_FOUND) {
    *BufferSize = 0;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN  Needed = Found.size () * sizeof (EFI_HANDLE);
  // The needed size is reported and nothing is consumed, so a retry with a larger buffer sees the
  // same handle. Three handles of 8 bytes need 24, and that is also the size returned on success.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (Buffer, Found.data (), Needed);
  *BufferSize = Needed;
  if (Notify != nullptr) {
    // Removes the item that LocateHandleCore peeked at. Both steps happen under the same lock, so
    // it is still the front of the queue.
    NextForRegistration (Core, Notify, true, nullptr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LocateHandleBuffer (IN EFI_LOCATE_SEARCH_TYPE SearchType, IN CONST EFI_GUID *Protocol OPTIONAL,
                    IN VOID *SearchKey OPTIONAL, OUT UINTN *NoHandles, OUT EFI_HANDLE **Buffer)
{
  DxeCore                  &Core   = CurrentCore ();
  std::string              Caller = QZ_CALLER ();
  std::vector<EFI_HANDLE>  Found;
  DxeCore::NotifyRecord    *Notify;

  Core.CheckBootServices ("LocateHandleBuffer");
  if ((NoHandles == nullptr) || (Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer    = nullptr;
  ProtocolLock  Lock (Core);
  EFI_STATUS    Status = LocateHandleCore (Core, SearchType, Protocol, SearchKey, Found, &Notify);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  auto  *Out = (EFI_HANDLE *)Core.CoreAllocate (Found.size () * sizeof (EFI_HANDLE), Caller);
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy (Out, Found.data (), Found.size () * sizeof (EFI_HANDLE));
  *NoHandles = Found.size ();
  *Buffer    = Out;
  // Consumed only after the allocation succeeded, so running out of memory does not lose the
  // registration's next handle.
  if (Notify != nullptr) {
    NextForRegistration (Core, Notify, true, nullptr);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI
LocateProtocol (IN CONST EFI_GUID *Protocol, IN VOID *Registration OPTIONAL, OUT VOID **Interface)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("LocateProtocol");
  if ((Interface == nullptr) || (Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  ProtocolLock  Lock (Core);
  // With a registration, its own GUID decides what is searched; Protocol only has to be non-null.
  // Each successful call consumes one interface, so repeated calls walk through the pending ones
  // until EFI_NOT_FOUND.
  if (Registration != nullptr) {
    auto  It = Core.mNotifies.find (Registration);
    if (It == Core.mNotifies.end ()) {
      return EFI_NOT_FOUND;
    }
    return NextForRegistration (Core, It->second.get (), true, Interface) == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  auto  Found = Core.HandlesWith (*Protocol);
  if (Found.empty ()) {
    return EFI_NOT_FOUND;
  }
  *Interface = Core.Interface (Found.front (), *Protocol);
  return EFI_SUCCESS;
}

// Finds the handle that carries Protocol and whose device path is the longest leading part of the
// given path. On success *DevicePath is moved forward to the nodes that were not matched; on
// failure both outputs are left alone.
EFI_STATUS EFIAPI
LocateDevicePath (IN CONST EFI_GUID *Protocol, IN OUT EFI_DEVICE_PATH_PROTOCOL **DevicePath, OUT EFI_HANDLE *Device)
{
  DxeCore  &Core = CurrentCore ();

  Core.CheckBootServices ("LocateDevicePath");
  if ((Protocol == nullptr) || (DevicePath == nullptr) || (*DevicePath == nullptr) || (Device == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const uint8_t  *Source = (const uint8_t *)*DevicePath;
  size_t         Total   = DevicePathSize (*DevicePath);
  if (Total == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the first instance counts.
  size_t  SourceSize = 0;
  while ((SourceSize + 4 <= Total) && (Source[SourceSize] != END_DEVICE_PATH_TYPE)) {
    // Bytes 2 and 3 of a node hold its length, low byte first, so 0x0C and 0x00 mean 12. Nodes of
    // 12 and 6 bytes before the end node give a SourceSize of 18.
    SourceSize += (size_t)Source[SourceSize + 2] | ((size_t)Source[SourceSize + 3] << 8);
  }
  EFI_HANDLE  Best     = nullptr;
  size_t      BestSize = 0;
  bool        Matched  = false;
  for (EFI_HANDLE Handle : Core.HandlesWith (*Protocol)) {
    auto    *Path = (const EFI_DEVICE_PATH_PROTOCOL *)Core.Interface (Handle, gEfiDevicePathProtocolGuid);
    size_t  Size  = DevicePathSize (Path);
    if (Size < 4) {
      continue;
    }
    // The candidate's 4-byte end node is left out, as only its real nodes must match the start of
    // the source. A size below 4 cannot even hold that end node and was skipped above.
    Size -= 4;
    // Matched is kept apart from BestSize because a path consisting of just an end node matches
    // with size 0. A later handle must be strictly longer to win, so among equals the interface
    // installed first is kept. If 12 of 18 bytes match, the caller is left with the last 6 plus
    // the end node.
    if ((Size <= SourceSize) && (std::memcmp (Source, Path, Size) == 0) && (!Matched || (Size > BestSize))) {
      Best = Handle, BestSize = Size, Matched = true;
    }
  }
  if (!Matched) {
    return EFI_NOT_FOUND;
  }
  *Device     = Best;
  *DevicePath = (EFI_DEVICE_PATH_PROTOCOL *)(Source + BestSize);
  return EFI_SUCCESS;
}

//
// Driver model.
//
EFI_DRIVER_BINDING_PROTOCOL *
BindingOn (DxeCore &Core, EFI_HANDLE Handle)
{
  return (EFI_DRIVER_BINDING_PROTOCOL *)Core.Interface (Handle, gEfiDriverBindingProtocolGuid);
}

// Lists the controllers recorded in BY_CHILD_CONTROLLER opens on any protocol of the handle, for
// one agent or, with a null Agent, for all. A child that opened several protocols appears once.
// The result is a copy, so callers can run drivers while walking it.
std::vector<EFI_HANDLE>
ChildrenOf (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE Agent)
{
  std::vector<EFI_HANDLE>  Children;
  DxeCore::HandleRecord    *Record = Core.FindHandle (Controller);

  if (Record == nullptr) {
    return Children;
  }
  for (auto &Entry : Record->Protocols) {
    for (auto &Open : Entry.Opens) {
      if (((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) &&
          ((Agent == nullptr) || (Open.Agent == Agent)) &&
          (std::find (Children.begin (), Children.end (), Open.Controller) == Children.end ())) {
        Children.push_back (Open.Controller);
      }
    }
  }
  return Children;
}

// Offers the controller to the drivers in order: first those the caller named, in the caller's
// order, then the remaining ones by falling Version. Named handles without a driver binding are
// passed over.
EFI_STATUS
ConnectSingle (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *>  Order;

  if (DriverImages != nullptr) {
    for (size_t Index = 0; DriverImages[Index] != nullptr; Index++) {
      if (auto *Binding = BindingOn (Core, DriverImages[Index])) {
        Order.push_back (Binding);
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *>  Rest;
  for (EFI_HANDLE Handle : Core.HandlesWith (gEfiDriverBindingProtocolGuid)) {
    auto  *Binding = BindingOn (Core, Handle);
    if (std::find (Order.begin (), Order.end (), Binding) == Order.end ()) {
      Rest.push_back (Binding);
    }
  }
  // The sort must be stable so that drivers of equal version stay in install order. Versions 0x10,
  // 0x20 and 0x10 become 0x20 followed by the two 0x10 drivers in their former order.
  std::stable_sort (Rest.begin (), Rest.end (), [] (auto *A, auto *B) { return A->Version > B->Version; });
  Order.insert (Order.end (), Rest.begin (), Rest.end ());

  if (Order.empty ()) {
    return EFI_NOT_FOUND;       // no driver binding in the system
  }
  // A driver whose Supported succeeded is tried once; after each successful Start the walk begins
  // again, since a started driver can make others supported.
  bool  Connected = false, Started;
  do {
    Started = false;
    for (auto &Binding : Order) {
      if (Binding == nullptr) {
        continue;
      }
      if (!EFI_ERROR (Binding->Supported (Binding, Controller, Remaining))) {
        auto  *This = Binding;
        // Binding is a reference into Order, so this clears the driver's slot, whether or not
        // Start then succeeds. It also makes the outer loop finite: each further walk requires a
        // Start, and each Start uses up one slot. Drivers whose Supported failed keep their slot
        // and are asked again.
        Binding = nullptr;
        if (!EFI_ERROR (This->Start (This, Controller, Remaining))) {
          Connected = true;
          Started   = true;
          break;
        }
      }
    }
  } while (Started);
  if (Connected) {
    return EFI_SUCCESS;
  }
  // An end node asks the drivers to start without making children: connecting none is no failure.
  bool  EndNode = (Remaining != nullptr) && (((uint8_t *)Remaining)[0] == END_DEVICE_PATH_TYPE);
  return EndNode ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS
ConnectControllerCore (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE *DriverImages, EFI_DEVICE_PATH_PROTOCOL *Remaining,
                       bool Recursive)
{
  if (!Core.IsHandle (Controller)) {
    return EFI_INVALID_PARAMETER;
  }
  // The status is that of Controller itself; its children are connected whatever it is.
  EFI_STATUS  Status = ConnectSingle (Core, Controller, DriverImages, Remaining);
  if (Recursive) {
    // Children inherit neither the driver list nor the remaining path, both of which apply to the
    // given controller alone. A child that vanished in the meantime is turned away by the handle
    // check at the start of its own call.
    for (EFI_HANDLE Child : ChildrenOf (Core, Controller, nullptr)) {
      ConnectControllerCore (Core, Child, nullptr, nullptr, true);
    }
  }
  return Status;
}

// Stops the drivers that hold the controller BY_DRIVER, or just DriverImage, either completely or
// for one Child. If several stops fail, the last error is returned; if no driver matches, the
// result is EFI_SUCCESS.
EFI_STATUS
DisconnectControllerCore (DxeCore &Core, EFI_HANDLE Controller, EFI_HANDLE DriverImage, EFI_HANDLE Child)
{
  if (!Core.IsHandle (Controller) || ((DriverImage != nullptr) && !Core.IsHandle (DriverImage)) ||
      ((Child != nullptr) && !Core.IsHandle (Child))) {
    return EFI_INVALID_PARAMETER;
  }
  // The agents are collected before any of them is stopped, because Stop closes opens and would
  // change the lists being walked. An agent holding several protocols is entered once.
  std::vector<EFI_HANDLE>  Drivers;
  for (auto &Entry : Core.FindHandle (Controller)->Protocols) {
    for (auto &Open : Entry.Opens) {
      if (((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) && ((DriverImage == nullptr) || (Open.Agent == DriverImage)) &&
          (std::find (Drivers.begin (), Drivers.end (), Open.Agent) == Drivers.end ())) {
        Drivers.push_back (Open.Agent);
      }
    }
  }
  EFI_STATUS  Status = EFI_SUCCESS;
  for (EFI_HANDLE Agent : Drivers) {
    auto  *Binding = BindingOn (Core, Agent);
    // An earlier driver's Stop may have removed the controller, or the binding of this agent, so
    // both are checked again on each pass. The binding is looked up on the agent handle itself.
    if ((Binding == nullptr) || !Core.IsHandle (Controller)) {
      continue;
    }
    auto  Children = ChildrenOf (Core, Controller, Agent);
    bool  AllChildren = true;
    if (Child != nullptr) {
      // With children A and B, asking for A stops only A and leaves the driver on the controller.
      // If A is its only child, the driver has nothing left to serve and is stopped as well. A
      // driver that does not have this child is skipped.
      AllChildren = (Children.size () == 1) && (Children[0] == Child);
      if (std::find (Children.begin (), Children.end (), Child) == Children.end ()) {
        continue;
      }
      Children = { Child };
    }
    if (!Children.empty ()) {
      // Stop is called in two stages: first with the children to destroy, then with a count of 0
      // to release the controller itself. If the children cannot be stopped, the second call is
      // left out, as the driver still needs the controller for them.
      EFI_STATUS  Stop = Binding->Stop (Binding, Controller, Children.size (), Children.data ());
      if (EFI_ERROR (Stop)) {
        Status = Stop;
        continue;
      }
    }
    if (AllChildren) {
      EFI_STATUS  Stop = Binding->Stop (Binding, Controller, 0, nullptr);
      if (EFI_ERROR (Stop)) {
        Status = Stop;
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI
ConnectController (IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE *DriverImageHandle OPTIONAL,
                   IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL, IN BOOLEAN Recursive)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("ConnectController");
  return ConnectControllerCore (Core, ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != FALSE);
}

EFI_STATUS EFIAPI
DisconnectController (IN EFI_HANDLE ControllerHandle, IN EFI_HANDLE DriverImageHandle OPTIONAL,
                      IN EFI_HANDLE ChildHandle OPTIONAL)
{
  DxeCore  &Core = CurrentCore ();
  Core.CheckBootServices ("DisconnectController");
  return DisconnectControllerCore (Core, ControllerHandle, DriverImageHandle, ChildHandle);
}

}  // namespace

// Entry for the host's own code, which goes straight to InstallOne without the CheckBootServices
// call of the table service. The install log names its caller as "platform", which sets these
// entries apart from those made through the table.
EFI_STATUS
DxeCore::InstallProtocol (EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface)
{
  return InstallOne (*this, Handle, &Protocol, Interface, "platform");
}

EFI_STATUS
DxeCore::UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface)
{
  return UninstallOne (*this, Handle, &Protocol, Interface, "platform");
}

// Writes only the handle, protocol and driver-model slots; the rest of the table is left as it was
// and must be filled elsewhere.
void
FillHandleServices (EFI_BOOT_SERVICES &Bs)
{
  Bs.InstallProtocolInterface            = InstallProtocolInterface;
  Bs.ReinstallProtocolInterface          = ReinstallProtocolInterface;
  Bs.UninstallProtocolInterface          = UninstallProtocolInterface;
  Bs.HandleProtocol                      = HandleProtocol;
  Bs.RegisterProtocolNotify              = RegisterProtocolNotify;
  Bs.LocateHandle                        = LocateHandle;
  Bs.LocateDevicePath                    = LocateDevicePath;
  Bs.ConnectController                   = ConnectController;
  Bs.DisconnectController                = DisconnectController;
  Bs.OpenProtocol                        = OpenProtocol;
  Bs.CloseProtocol                       = CloseProtocol;
  Bs.OpenProtocolInformation             = OpenProtocolInformation;
  Bs.ProtocolsPerHandle                  = ProtocolsPerHandle;
  Bs.LocateHandleBuffer                  = LocateHandleBuffer;
  Bs.LocateProtocol                      = LocateProtocol;
  Bs.InstallMultipleProtocolInterfaces   = InstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
}

}  // namespace QzHost
