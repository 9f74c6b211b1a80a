/** @file  The simulated DXE platform: the firmware core of one POST (handle database, events and
           TPL, timers on the machine's virtual clock, pool and pages, images, configuration
           tables, watchdog), the runtime services (variable store, time, reset) and the harness
           that runs a POST and carries a reset over into the next one.

           Lifetime: DxePlatform (HostDxe ()) lives for the process and holds what survives a
           reset: the NV variable store, the monotonic count, the files a test registered. A
           DxeCore is one POST; a reset throws it away whole (handles, events, TPL, pool, images)
           and the next POST gets a new one. CMOS and the RTC live in the machine and survive too.

           Host code: the C++ library and exceptions are used freely. Module code reaches all of
           this only through the system table and the access table the core publishes.

           A test fixture: SetUp calls HostPlatformReset (), builds the board it needs on the fakes
           (HostDxe ().Variables (), HostStorage (), HostConsole (), HostPcdDefaults (), HostSmm (),
           HostHobs (), InstallDoubleEachPost, HostMachine ()), then takes HostDxe ().Core (): the
           first POST starts with the platform's services installed. A driver runs either as its
           host image (RegisterFile + LoadImage/StartImage, or tools/post-sim's board) or linked
           white-box with gBS/gRT/gST set to the core's tables. HostDxe ().RunPost (Body) catches a
           reset or a core fault; ResetInto (Type) starts the next POST by hand. The test then
           checks the fakes' state: variables and their write log, InstallLog, HostScreenLines,
           HostSmbios, HostStatusCodes, HostSmmMessages, HostCallLog, Leaks and FreedBuffers.

           The core fails where firmware fails, with a CoreFault naming the rule (RunPost puts it
           in PostOutcome.Fault): a service above its TPL ceiling (TplCeilingOf), FreePool of a
           pointer it never gave out or already took back, pool written after FreePool (checked
           by later allocations and at the end of RunPost), use of a closed event, memory
           services from an ExitBootServices notify, and a SetVariable of a global variable that
           breaks the UEFI rules (GlobalVariableRuleBroken). Pool is 8-byte aligned
           only. A fixture that plays a damaged OS write uses Variables ().Put. **/
#pragma once
#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace QzHost {

// Misuse of a core service that a real firmware core ASSERTs on or hangs at (RaiseTPL to a lower
// TPL, a boot service after ExitBootServices, a pool overrun, WaitForEvent that can never end).
class CoreFault : public std::runtime_error {
 public:
  explicit CoreFault (const std::string &What) : std::runtime_error (What) {}
};

// Thrown by ResetSystem (and the watchdog); the POST harness catches it.
struct SystemReset {
  EFI_RESET_TYPE        Type   = EfiResetCold;
  EFI_STATUS            Status = EFI_SUCCESS;
  std::vector<uint8_t>  Data;
  std::string           Cause;     // "ResetSystem", "watchdog", "0xCF9 <- 0x0E", ...
};
class SystemResetEscape : public std::exception {
 public:
  explicit SystemResetEscape (SystemReset Reset) : Request (std::move (Reset)) {}
  const char *what () const noexcept override { return "system reset"; }
  SystemReset  Request;
};

//
// Small helpers shared by the simulation and its tests.
//
bool        GuidEqual (const EFI_GUID &A, const EFI_GUID &B);
struct GuidLess { bool operator() (const EFI_GUID &A, const EFI_GUID &B) const; };
std::string GuidText (const EFI_GUID &Guid);                  // 8-4-4-4-12, upper case
// Name given with NameGuid, else the text form.
std::string GuidName (const EFI_GUID &Guid);
void        NameGuid (const EFI_GUID &Guid, const std::string &Name);
std::string Narrow (const std::u16string &Text);               // UCS-2 to UTF-8
std::u16string Widen (const std::string &Text);                // ASCII/UTF-8 (BMP) to UCS-2
std::string StatusText (EFI_STATUS Status);                    // "Not Found", "Success", ...
// Device paths as byte strings (End node included).
using DevicePathBytes = std::vector<uint8_t>;
size_t      DevicePathSize (const EFI_DEVICE_PATH_PROTOCOL *Path);   // with the End node; 0 if malformed
DevicePathBytes DevicePathCopy (const EFI_DEVICE_PATH_PROTOCOL *Path);
DevicePathBytes DevicePathAppend (const DevicePathBytes &Path, const DevicePathBytes &Node);   // Node without End
DevicePathBytes DevicePathNode (uint8_t Type, uint8_t SubType, const void *Body, size_t BodySize);
DevicePathBytes DevicePathEnd ();
DevicePathBytes FilePathNode (const std::u16string &Path);
DevicePathBytes VendorNode (uint8_t Type, const EFI_GUID &Guid);
DevicePathBytes FvFileNode (const EFI_GUID &FileGuid);
std::string     DevicePathDump (const EFI_DEVICE_PATH_PROTOCOL *Path);  // "01/01(6 bytes)/..." for messages

//
// The variable store: the runtime variable services with the attribute rules and limits of the
// reference firmware, as measured with QueryVariableInfo in Debian's OVMF (4 MiB flash):
//   NV store 0x3FF9C bytes usable, an NV variable up to 0x8400 bytes;
//   volatile store 0x7FFE4 bytes usable, a volatile variable up to 0x40000 bytes;
// where a variable takes a 0x3C-byte header, its name and its data, rounded up to 4 bytes.
// NV variables persist across POSTs; volatile ones are dropped at reset. After ExitBootServices
// variables without RT are hidden and read-only.
//
class FakeVariableStore {
 public:
  struct Variable {
    std::u16string        Name;
    EFI_GUID              Guid;
    UINT32                Attributes;
    std::vector<uint8_t>  Data;
  };
  struct Write {          // every SetVariable call, in order
    std::u16string        Name;
    EFI_GUID              Guid;
    UINT32                Attributes;
    std::vector<uint8_t>  Data;
    EFI_STATUS            Status;
    uint64_t              TimeNs;
    std::string           Caller;   // image that made the call
  };
  static constexpr uint64_t kStoreSize             = 0x3FF9C;   // usable NV bytes
  static constexpr uint64_t kVolatileStoreSize     = 0x7FFE4;   // usable volatile bytes
  static constexpr uint64_t kMaxVariableSize       = 0x8400;    // header + name + data, NV
  static constexpr uint64_t kMaxVolatileVariableSize = 0x40000; // header + name + data, volatile
  static constexpr uint64_t kVariableHeader        = 0x3C;

  void Reset ();                   // empty store, no faults, default limits, boot-services time
  void DropVolatile ();            // what a reset does
  // Backdoor: stores without any check (board defaults, firmware-owned variables).
  void Put (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, std::vector<uint8_t> Data);
  bool Erase (const std::u16string &Name, const EFI_GUID &Guid);
  const Variable *Find (const std::u16string &Name, const EFI_GUID &Guid) const;
  std::vector<Variable> All () const;
  // Faults: the next matching Set (any name when Name is empty) fails with Status and changes nothing.
  void FailNextSet (EFI_STATUS Status, const std::u16string &Name = u"");
  void FailNextGet (EFI_STATUS Status, const std::u16string &Name = u"");
  // Limits of the NV store (usable bytes, largest variable); tests shrink them to fill the store.
  void SetStoreSize (uint64_t Bytes) { mStoreSize = Bytes; }
  void SetMaxVariableSize (uint64_t Bytes) { mMaxVariableSize = Bytes; }
  // Queries.
  const std::vector<Write> &Writes () const { return mWrites; }
  size_t SetCount (const std::u16string &Name) const;
  void   ClearWriteLog () { mWrites.clear (); }
  // Persistence of the NV part (a small private format).
  bool SaveNv (const std::string &Path) const;
  bool LoadNv (const std::string &Path);

  // The services (the runtime table calls these).
  EFI_STATUS Get (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS GetNextName (UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
  EFI_STATUS Set (const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, const VOID *Data,
                  const std::string &Caller = "");
  EFI_STATUS Query (UINT32 Attributes, UINT64 *MaxStorage, UINT64 *Remaining, UINT64 *MaxVariable);
  void SetAtRuntime (bool AtRuntime) { mAtRuntime = AtRuntime; }
  bool AtRuntime () const { return mAtRuntime; }

 private:
  using Key = std::pair<std::u16string, std::vector<uint8_t>>;   // name, GUID bytes
  static Key MakeKey (const std::u16string &Name, const EFI_GUID &Guid);
  EFI_STATUS SetChecked (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, UINTN DataSize,
                         const UINT8 *Data);
  uint64_t Used (bool NonVolatile) const;
  bool Visible (const Variable &Var) const;

  std::map<Key, Variable>  mVars;
  std::vector<Key>         mOrder;       // creation order, the order GetNextVariableName walks
  std::vector<Write>       mWrites;
  struct Fault { EFI_STATUS Status; std::u16string Name; };
  std::vector<Fault>       mSetFaults, mGetFaults;
  uint64_t mStoreSize       = kStoreSize;
  uint64_t mMaxVariableSize = kMaxVariableSize;
  bool     mAtRuntime       = false;
};

// The rule of the UEFI specification that a write of a global variable (BootOrder, Boot####,
// Key####, ...) breaks, "" when it keeps them all. The core's SetVariable faults on a broken
// rule while boot services last; the store itself, like the reference firmware, accepts it.
std::string GlobalVariableRuleBroken (const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes,
                                      const std::vector<uint8_t> &Data);

//
// One loaded host image (a DXE driver's shared object or a host callback).
//
using HostEntry = std::function<EFI_STATUS (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)>;

// A file the simulated LoadImage can find: by device path, or as an in-memory buffer. The
// security verdict is what the platform's image verification says about it.
struct HostImageFile {
  std::string       Name;          // for reports: "BriskBootDxe"
  std::string       SharedObject;  // path of a host .so (a private copy is loaded per LoadImage)
  HostEntry         Entry;         // or a host callback standing in for the image
  EFI_STATUS        Verdict = EFI_SUCCESS;   // EFI_SUCCESS, EFI_SECURITY_VIOLATION or EFI_ACCESS_DENIED
  bool              Application = false;
};

//
// The core of one POST.
//
class DxeCore {
 public:
  DxeCore ();
  ~DxeCore ();
  DxeCore (const DxeCore &) = delete;
  DxeCore &operator= (const DxeCore &) = delete;

  EFI_SYSTEM_TABLE      *SystemTable () { return &mSt; }
  EFI_BOOT_SERVICES     *BootServices () { return &mBs; }
  EFI_RUNTIME_SERVICES  *RuntimeServices () { return &mRt; }
  // The core's own image handle: the agent of HandleProtocol and the parent of harness loads.
  EFI_HANDLE CoreImageHandle () const { return mCoreImage; }

  // ---- handle database queries
  std::vector<EFI_HANDLE> Handles () const;                        // creation order
  std::vector<EFI_HANDLE> HandlesWith (const EFI_GUID &Protocol) const;
  std::vector<EFI_GUID>   ProtocolsOn (EFI_HANDLE Handle) const;
  VOID *Interface (EFI_HANDLE Handle, const EFI_GUID &Protocol) const;   // NULL when absent
  VOID *FirstInterface (const EFI_GUID &Protocol) const;
  bool  HasProtocol (const EFI_GUID &Protocol) const { return !HandlesWith (Protocol).empty (); }
  bool  IsHandle (EFI_HANDLE Handle) const;
  struct Install {        // every install, reinstall and uninstall, in order
    enum class Kind { Install, Reinstall, Uninstall } What;
    EFI_HANDLE   Handle;
    EFI_GUID     Protocol;
    VOID         *Interface;
    uint64_t     TimeNs;
    std::string  Caller;
  };
  const std::vector<Install> &InstallLog () const { return mInstallLog; }
  // Installs (and at once uninstalls, for a signal) on behalf of the platform, with the real
  // notify semantics. Returns the status of the install.
  EFI_STATUS InstallProtocol (EFI_HANDLE *Handle, const EFI_GUID &Protocol, VOID *Interface);
  EFI_STATUS UninstallProtocol (EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);

  // ---- events
  EFI_TPL  CurrentTpl () const { return mTpl; }
  void     SignalGroup (const EFI_GUID &Group);       // signals every event of the group
  void     SignalEndOfDxe ();
  void     SignalReadyToBoot ();
  size_t   OpenEventCount () const;
  uint64_t TimerTickNs () const { return kTimerTickNs; }
  static constexpr uint64_t kTimerTickNs = 10000000;   // a periodic timer of 0 fires every 10 ms

  // ---- pool and pages
  struct Allocation { VOID *Address; size_t Size; EFI_MEMORY_TYPE Type; uint64_t Serial; std::string Caller; bool Pages; };
  struct Freed { size_t Size; bool Zeroed; uint64_t Serial; std::string Caller; std::vector<uint8_t> Contents; };
  std::vector<Allocation> LiveAllocations () const;        // what is not freed yet
  std::vector<Allocation> Leaks (const std::string &Caller) const;
  const std::vector<Freed> &FreedBuffers () const { return mFreed; }
  // Freed buffers that still held Pattern when they were freed (a secret not zeroed first).
  size_t FreedContaining (const void *Pattern, size_t Size) const;
  // Allocation faults: the Nth allocation from now (1 = the next) fails with EFI_OUT_OF_RESOURCES;
  // FailAllocationsFrom makes it and every later one fail.
  void FailAllocation (uint64_t Nth);
  void FailAllocationsFrom (uint64_t Nth);
  void ClearAllocationFaults ();
  uint64_t AllocationCount () const { return mAllocSerial; }
  // Pool bytes in use at the worst moment of this POST (pages not counted).
  size_t   PoolPeakBytes () const { return mPoolPeak; }
  // Faults when a buffer freed in this POST was written after FreePool (RunPost checks it at the
  // end of every POST, the allocations check the newest freed buffers as they go).
  void CheckQuarantine () const;

  // ---- images
  EFI_STATUS LoadImageFile (const HostImageFile &File, EFI_HANDLE *ImageHandle,
                            const DevicePathBytes &Path = {});
  EFI_STATUS StartImageHandle (EFI_HANDLE ImageHandle);
  std::string ImageName (EFI_HANDLE ImageHandle) const;
  std::vector<EFI_HANDLE> Images () const;
  // Which image a code address belongs to ("" for the core/test binary).
  std::string ImageOfAddress (const void *Address) const;

  // ---- configuration tables
  VOID *ConfigurationTable (const EFI_GUID &Guid) const;

  // ---- watchdog and boot phase
  uint64_t WatchdogDeadlineNs () const { return mWatchdogDeadlineNs; }   // 0 when disarmed
  bool     BootServicesExited () const { return mExited; }

  // ---- faults that do not stop the run (leaks at unload, dangling pointers); the report lists them
  const std::vector<std::string> &Faults () const { return mFaults; }
  void AddFault (const std::string &Text) { mFaults.push_back (Text); }

  // Internal state; the services live in DxeHandles.cpp, DxeEvents.cpp, DxeMemory.cpp,
  // DxeImages.cpp, DxeRuntime.cpp.
  struct OpenEntry { EFI_HANDLE Agent; EFI_HANDLE Controller; UINT32 Attributes; UINT32 OpenCount; };
  struct ProtocolEntry { EFI_GUID Guid; VOID *Interface; uint64_t Serial; std::vector<OpenEntry> Opens; };
  struct HandleRecord { uint64_t Magic; uint64_t Serial; std::vector<ProtocolEntry> Protocols; };
  struct NotifyRecord { uint64_t Magic; EFI_GUID Guid; EFI_EVENT Event; std::vector<uint64_t> Pending; };
  struct EventRecord {
    uint64_t          Magic;
    UINT32            Type;
    EFI_TPL           NotifyTpl;
    EFI_EVENT_NOTIFY  Notify;
    VOID              *Context;
    bool              HasGroup;
    EFI_GUID          Group;
    UINTN             SignalCount;
    bool              Queued;
    bool              TimerArmed;
    uint64_t          TimerDueNs;
    uint64_t          TimerPeriodNs;
    uint64_t          Serial;
  };
  struct ImageRecord {
    EFI_HANDLE                  Handle;
    std::string                 Name;
    EFI_LOADED_IMAGE_PROTOCOL   *LoadedImage;
    DevicePathBytes             FilePath, FullPath;
    void                        *Dl;
    std::string                 TempPath;
    uintptr_t                   Base, End;
    EFI_IMAGE_ENTRY_POINT       EntryPoint;
    HostEntry                   Callback;
    EFI_STATUS                  LoadStatus;
    bool                        Started;
    bool                        Application;
    std::vector<uint8_t>        ExitData;
  };

  // Used by the services (public for the service files, not for tests).
  HandleRecord *FindHandle (EFI_HANDLE Handle) const;
  EventRecord  *FindEvent (EFI_EVENT Event) const;
  EventRecord  *LiveEvent (EFI_EVENT Event, const char *Service) const;   // faults on a closed event
  ProtocolEntry *FindProtocol (HandleRecord *Record, const EFI_GUID &Guid) const;
  ImageRecord  *FindImage (EFI_HANDLE Handle);
  EFI_TPL  RaiseTpl (EFI_TPL New);
  void     RestoreTpl (EFI_TPL Old);
  EFI_STATUS SignalEvent (EFI_EVENT Event);
  void     QueueNotify (EventRecord *Event);
  void     RescheduleTimers ();
  uint64_t NextTimerDueNs () const;          // earliest armed timer deadline, 0 when none
  void     TimerInterrupt ();
  void     NotifyProtocol (const EFI_GUID &Guid, uint64_t Serial);
  // A boot service's entry: faults after ExitBootServices and above the service's TPL ceiling.
  void     CheckBootServices (const char *Service) const;
  void     CheckTpl (const char *Service) const;
  std::string CallerOf (const void *ReturnAddress) const;
  // Pool for buffers the core hands out, charged to the image that asked for them.
  VOID    *CoreAllocate (size_t Size, const std::string &Caller = "");
  void     ForgetOpensBy (EFI_HANDLE Agent);

  std::map<EFI_HANDLE, std::unique_ptr<HandleRecord>>  mHandles;
  std::vector<EFI_HANDLE>                              mHandleOrder;
  std::map<VOID *, std::unique_ptr<NotifyRecord>>      mNotifies;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>>    mEvents;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>>    mClosedEvents;   // tombstones, kept for the POST
  std::vector<std::vector<EventRecord *>>              mQueues;     // per TPL
  std::map<EFI_HANDLE, std::unique_ptr<ImageRecord>>   mImages;
  std::vector<EFI_HANDLE>                              mImageStack; // images being started
  std::vector<void *>                                  mZombieImages; // unloaded but still referenced
  std::vector<Install>                                 mInstallLog;
  std::map<VOID *, Allocation>                         mAllocations;
  struct Quarantined { uint8_t *Raw; size_t Size; std::string Caller; std::string FreedBy; };
  std::vector<Quarantined>                             mQuarantine;   // freed pool, oldest first
  std::map<VOID *, std::string>                        mQuarantined;  // freed buffer -> who freed it
  size_t                                               mQuarantineBytes = 0;
  size_t                                               mQuarantineCursor = 0;
  std::vector<std::pair<void *, size_t>>               mFreedPages;   // reserved without access
  bool                                                 mInExitNotify = false;
  std::vector<Freed>                                   mFreed;
  std::vector<EFI_CONFIGURATION_TABLE>                 mConfigTables;
  std::vector<std::string>                             mFaults;
  std::vector<EFI_GUID *>                              mGuidStorage;
  // Per-POST state of the platform services (HII, SMBIOS, ...), by name.
  std::map<std::string, std::shared_ptr<void>>         mServices;
  uint64_t mSerial          = 1;
  uint64_t mAllocSerial     = 0;
  size_t   mPoolBytes       = 0;
  size_t   mPoolPeak        = 0;
  uint64_t mFailFrom        = 0;      // allocation serial from which all fail (0 = none)
  std::set<uint64_t> mFailAt;
  EFI_TPL  mTpl             = TPL_APPLICATION;
  bool     mTimerPending    = false;
  uint64_t mTimerEventId    = 0;
  uint64_t mWatchdogDeadlineNs = 0;
  uint64_t mWatchdogEventId = 0;
  bool     mExited          = false;
  bool     mDispatching     = false;
  uint64_t mMapKey          = 1;
  uint64_t mMonotonicLow    = 0;
  EFI_HANDLE mCoreImage     = nullptr;
  int      mImageCount      = 0;

 private:
  void BuildTables ();
  EFI_SYSTEM_TABLE      mSt;
  EFI_BOOT_SERVICES     mBs;
  EFI_RUNTIME_SERVICES  mRt;
  friend class DxePlatform;
};

//
// The platform: survives resets and owns the current core.
//
struct PostOutcome {
  bool         Reset = false;     // the POST ended in a reset
  SystemReset  Request;
  std::string  Fault;             // a CoreFault or unmodelled access that stopped the POST, or
                                  // pool written after it was freed (found as the POST ended)
};

class DxePlatform {
 public:
  // Everything back to a fresh process: empty variable store, no files, no core, the machine
  // cleared with its core models and the RTC at its default.
  void Reset ();
  // The current POST's core (a new one is made when there is none).
  DxeCore &Core ();
  bool     HasCore () const { return (bool)mCore; }
  // Throws away the current core as a reset does: images unloaded, volatile variables dropped,
  // the machine reset with Kind. NV store, CMOS and RTC survive.
  void     ResetInto (EFI_RESET_TYPE Type);
  // Runs Body on the current core; a reset or a core fault unwinds to here. After a reset the
  // core is thrown away (the next Core () is the next POST).
  PostOutcome RunPost (const std::function<void ()> &Body);
  // Hooks run on every new core before anything else: models install their protocols here.
  void     OnNewCore (std::function<void (DxeCore &)> Hook) { mNewCoreHooks.push_back (std::move (Hook)); }

  FakeVariableStore &Variables () { return mVariables; }

  // Files LoadImage can find.
  void RegisterFile (const DevicePathBytes &Path, HostImageFile File);
  // Registers the host image SharedObject as \<Name>.efi, loads and starts it; EFI_SUCCESS and
  // its handle in *Image, or the first failing status of LoadImage or StartImage.
  EFI_STATUS LoadAndStartFile (const char *Name, const char *SharedObject, EFI_HANDLE *Image);
  void RegisterBuffer (const std::vector<uint8_t> &Contents, HostImageFile File);
  const HostImageFile *FindFile (const EFI_DEVICE_PATH_PROTOCOL *Path) const;
  const HostImageFile *FindBuffer (const void *Buffer, size_t Size) const;
  void SetVerdict (const DevicePathBytes &Path, EFI_STATUS Verdict);

  // Monotonic count: the high half counts POSTs.
  uint32_t MonotonicHigh () const { return mMonotonicHigh; }
  uint32_t BumpMonotonicHigh () { return ++mMonotonicHigh; }
  int16_t  TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  uint8_t  Daylight = 0;

  uint64_t PostCount () const { return mPostCount; }
  std::vector<SystemReset> Resets;          // every reset, in order

 private:
  std::string QuarantineFault () const;   // "" when the current POST freed nothing it wrote later
  std::unique_ptr<DxeCore>  mCore;
  FakeVariableStore         mVariables;
  std::vector<std::pair<DevicePathBytes, HostImageFile>>       mFiles;
  std::vector<std::pair<std::vector<uint8_t>, HostImageFile>>  mBuffers;
  std::vector<std::function<void (DxeCore &)>>                 mNewCoreHooks;
  uint32_t mMonotonicHigh = 0;
  uint64_t mPostCount     = 0;
};

DxePlatform &HostDxe ();

// The highest TPL a core service may be called at (TPL_HIGH_LEVEL for a service without a limit).
EFI_TPL TplCeilingOf (const std::string &Service);

}  // namespace QzHost

// Resets the machine and every DXE fake (test SetUp).
void HostPlatformReset ();
