/** @file  The simulated machine that host builds of module code run on: one virtual clock, the
           I/O-port, MMIO and PCI configuration models, MSRs, CPUID, control registers, the
           interrupt flag, the IDTR, sparse physical memory, CMOS/RTC, the PM timer, the reset
           control port 0xCF9 and the POST-code ports, and the QZ_HOST_ACCESS_TABLE that module
           code reaches them through. Shared by the PEI (host32) and DXE (host64) simulations.

           There is one machine per process (HostMachine ()). A test starts with Clear (), builds
           its board on the empty machine, and inspects the models afterwards. Everything here is
           host code: exceptions carry resets and modelling faults out through module frames
           (module code is built with unwind tables).

           API rule: members are added, never renamed or removed. **/
#pragma once
#include <UefiBaseType.h>
#include <HwAccess.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace QzHost {

//
// Resets and faults.
//
// What comes back to its reset value, by kind: every kind resets the core well (registers,
// CPU state, TSC). Global and PowerOn () also reset the resume well. Physical memory survives
// Warm and S3 only. CMOS and the RTC survive everything but Clear () / RemoveCmosBattery ().
enum class ResetKind : uint8_t {
  Warm,      // 0xCF9 bit 2 without bit 3 (host reset, DRAM kept)
  Cold,      // 0xCF9 bits 2 and 3 (power-cycle reset, DRAM lost)
  Global,    // 0xCF9 with PMC 0xAC bit 20 set (PCH and ME reset, resume well lost too)
  PowerOff,  // S5 entered through PM1_CNT SLP_EN, or a shutdown request
  S3,        // S3 entered through PM1_CNT SLP_EN; the next run is a resume (DRAM kept)
};
const char *ResetKindName (ResetKind Kind);

// Thrown by the model that resets the machine (0xCF9, PM1_CNT, the watchdog). The harness
// catches it, looks at the models as the reset left them, then calls Machine::Reset (Kind).
class ResetEscape : public std::exception {
 public:
  ResetEscape (ResetKind Kind, std::string Cause);
  const char *what () const noexcept override { return Message.c_str (); }
  ResetKind    Kind;
  std::string  Cause;    // which register did it, e.g. "0xCF9 <- 0x0E"
  std::string  Message;
};

// An access to something nothing models (an unclaimed port, MMIO address, MSR or CPUID leaf,
// a write to an absent PCI function, a strict register file's undefined bytes). The message
// names the kind of access and the address; it fails the test that caused it.
class UnmodelledAccess : public std::runtime_error {
 public:
  explicit UnmodelledAccess (const std::string &What) : std::runtime_error (What) {}
};

// The code under test looks stuck: the access budget ran out, or CpuDeadLoop was reached with
// nothing scheduled that could end it.
class RunawayLoop : public std::runtime_error {
 public:
  explicit RunawayLoop (const std::string &What) : std::runtime_error (What) {}
};

// A failed ASSERT in module code (the access table's AssertFailed). It unwinds to the test,
// which fails with the file, line and expression unless it expected the assertion.
class ModuleAssert : public std::runtime_error {
 public:
  explicit ModuleAssert (const std::string &What) : std::runtime_error (What) {}
};

// Power well of a register: which resets bring it back to its reset value (see ResetKind).
enum class Well : uint8_t { Core, Resume, Rtc };

// Access kinds, for costs on the virtual clock and for messages.
enum class AccessKind : uint8_t { Io, Mmio, Pci, Msr, Cpuid, ControlRegister, Tsc, Pause, Physical, Count };

//
// A register file: Size bytes with per-byte reset values, read-only and write-1-to-clear masks
// and power wells; hooks on the registers that need behaviour; operations with busy bits.
//
// What the CPU may touch is declared, as on silicon:
//  - Define declares a register with the access widths it accepts (kWidth1 | kWidth2 | ...;
//    0: its own width only). An access of another width that touches it fails the test.
//  - Storage declares a range that is plain read/write storage by design (HSIO lane blocks, GPIO
//    communities, ...), with the widths it accepts (default any).
//  - Every CPU access must be naturally aligned (offset a multiple of its width).
//  - A strict file (the default) fails every access that touches a byte neither defined nor
//    declared storage, naming the file and the offset. SetStrict (false) makes undefined bytes
//    plain storage of any width (for scratch files in tests, never for a model of silicon).
// Backdoor Get/Set bypass all of this.
//
// Busy operations (AddBusy, SelfClearing): a CPU write that sets a trigger bit starts one; its
// busy bits read as set until DelayNs of virtual time have passed, and only then do its results
// appear (the Complete hook runs, busy clears, done bits set). A CPU write to the trigger, status
// or a guarded register while it runs fails the test with the register's name. SetStuck (true)
// keeps every operation of the file busy, so a time-out path can be reached.
//
class RegisterFile {
 public:
  // Access-width masks: the widths themselves are distinct bits.
  static constexpr uint32_t kWidth1 = 1, kWidth2 = 2, kWidth4 = 4, kWidth8 = 8;
  static constexpr uint32_t kAnyWidth = kWidth1 | kWidth2 | kWidth4 | kWidth8;

  // Before a read that overlaps [Offset, Offset + Width): may update the stored value (a counter,
  // a completion). Reads the file through Get/Set.
  using ReadHook  = std::function<void (RegisterFile &File, uint32_t Offset)>;
  // After a write that overlapped the register has been stored (masks applied). Old is the
  // register before, Written what the CPU wrote merged over Old for the bytes it did not touch.
  using WriteHook = std::function<void (RegisterFile &File, uint32_t Offset, uint64_t Old, uint64_t Written)>;

  RegisterFile (std::string Name, uint32_t Size);

  // A register of Width (1, 2, 4, 8) bytes at Offset, accepting the access widths of Widths
  // (0: Width only). A register defined again over an old one replaces it.
  RegisterFile &Define (uint32_t Offset, uint32_t Width, uint64_t ResetValue, uint64_t ReadOnlyMask = 0,
                        uint64_t W1cMask = 0, Well PowerWell = Well::Core, uint32_t Widths = 0);
  // Size bytes from Offset that are plain read/write storage by design (reset value 0, core well).
  RegisterFile &Storage (uint32_t Offset, uint32_t Size, uint32_t Widths = kAnyWidth);
  // The name faults give for the register at Offset (default: its offset).
  RegisterFile &Label (uint32_t Offset, std::string Name);
  // One read and one write hook per register offset; a later call for the same offset replaces it.
  RegisterFile &OnRead (uint32_t Offset, uint32_t Width, ReadHook Hook);
  RegisterFile &OnWrite (uint32_t Offset, uint32_t Width, WriteHook Hook);

  // An operation with a busy bit (see above). Trigger and status registers that are not defined
  // yet are defined as plain registers of their width with reset value 0.
  struct BusyOperation {
    std::string           Name;                 // named in faults ("SBI message", "pcode mailbox")
    uint32_t              TriggerOffset = 0;
    uint32_t              TriggerWidth  = 4;
    uint64_t              TriggerMask   = 0;    // a CPU write setting one of these bits starts it
    uint32_t              StatusOffset  = 0;
    uint32_t              StatusWidth   = 4;
    uint64_t              BusyMask      = 0;    // set while it runs
    uint64_t              DoneMask      = 0;    // clear while it runs, set when it completes
    uint64_t              DelayNs       = 0;
    std::vector<uint32_t> Guarded;              // further registers not to be written while busy
    // At the starting write (may return another delay than DelayNs; 0 keeps DelayNs).
    std::function<uint64_t (RegisterFile &File)> Start;
    // When the time has passed, before busy clears: the results appear here.
    std::function<void (RegisterFile &File)>     Complete;
  };
  RegisterFile &AddBusy (BusyOperation Operation);
  // Bits of BusyMask that the CPU sets clear themselves DelayNs of virtual time later, setting
  // DoneMask then (AddBusy with the register as trigger and status).
  RegisterFile &SelfClearing (uint32_t Offset, uint32_t Width, uint64_t BusyMask, uint64_t DelayNs,
                              uint64_t DoneMask = 0);
  void SetStuck (bool Stuck) { mStuck = Stuck; }
  bool Stuck () const { return mStuck; }
  // TRUE while an operation whose status register is StatusOffset runs.
  bool Busy (uint32_t StatusOffset) const;
  // Completes the operations whose time has passed (CPU accesses do this on their own; models
  // and tests that look through Get call it first).
  void Settle ();
  // Undefined bytes fail as unmodelled (default) or act as plain storage.
  void SetStrict (bool Strict) { mStrict = Strict; }
  bool Strict () const { return mStrict; }

  // As the CPU sees it: widths, alignment and definitions checked, operations completed, hooks
  // run, masks applied, writes logged when the log is on.
  uint64_t Read (uint32_t Offset, uint32_t Width);
  void     Write (uint32_t Offset, uint32_t Width, uint64_t Value);
  // Backdoor for models and tests: no checks, hooks, masks or log.
  uint64_t Get (uint32_t Offset, uint32_t Width) const;
  void     Set (uint32_t Offset, uint32_t Width, uint64_t Value);
  // Writes the reset value into every byte whose well the reset kind clears; operations stop.
  void     Reset (ResetKind Kind);
  void     PowerOn ();   // core and resume wells to reset values
  bool     IsDefined (uint32_t Offset) const;   // a register's or a storage range's byte
  // The name of the register at Offset as faults give it ("SBISTAT (0xD8)" or "0xD8").
  std::string RegisterName (uint32_t Offset) const;

  struct LoggedWrite { uint32_t Offset; uint32_t Width; uint64_t Value; uint64_t TimeNs; };
  void EnableWriteLog (bool Enable) { mLogWrites = Enable; }
  const std::vector<LoggedWrite> &WriteLog () const { return mWriteLog; }
  void ClearWriteLog () { mWriteLog.clear (); }
  // Every CPU read and write in order (posting reads and write sequences are checked on it).
  struct LoggedAccess { bool Write; uint32_t Offset; uint32_t Width; uint64_t Value; uint64_t TimeNs; };
  void EnableAccessLog (bool Enable) { mLogAccesses = Enable; }
  const std::vector<LoggedAccess> &AccessLog () const { return mAccessLog; }
  void ClearAccessLog () { mAccessLog.clear (); }

  const std::string &Name () const { return mName; }
  uint32_t Size () const { return (uint32_t)mValue.size (); }

 private:
  struct Hook { uint32_t Width; ReadHook OnRead; WriteHook OnWrite; };
  struct Register { uint32_t Width; uint32_t Widths; std::string Label; };
  struct StorageRange { uint32_t Size; uint32_t Widths; };
  struct Operation { BusyOperation Rule; uint64_t DueNs; bool Pending; };
  void CheckRange (uint32_t Offset, uint32_t Width, const char *What) const;
  void CheckAccess (uint32_t Offset, uint32_t Width, const char *What) const;
  void CheckNotBusy (uint32_t Offset, uint32_t Width, uint64_t Value) const;
  const Register *FindRegister (uint32_t Offset, uint32_t *Start) const;
  const StorageRange *FindStorage (uint32_t Offset) const;
  void RunCompletions ();

  std::string                     mName;
  std::vector<uint8_t>            mValue, mReset, mReadOnly, mW1c;
  std::vector<uint8_t>            mWell;       // Well per byte
  std::vector<bool>               mDefined;
  std::map<uint32_t, Register>    mRegisters;  // by offset
  std::map<uint32_t, StorageRange> mStorage;   // by offset
  std::map<uint32_t, Hook>        mHooks;
  std::vector<Operation>          mOperations;
  std::vector<LoggedWrite>        mWriteLog;
  std::vector<LoggedAccess>       mAccessLog;
  bool                            mLogAccesses = false;
  bool                            mStuck     = false;
  bool                            mStrict    = true;
  bool                            mLogWrites = false;
  bool                            mCompleting = false;
};

//
// One PCI function: a 4 KB configuration space. AddPciFunction defines the standard header
// (IDs and class read-only, status write-1-to-clear); Bar () makes a BAR size-probeable.
//
class PciFunction {
 public:
  PciFunction (uint8_t Bus, uint8_t Device, uint8_t Function, std::string Name);
  // BAR Index (0..5) decoding Size bytes (a power of two); Is64 uses Index and Index + 1.
  PciFunction &Bar (uint32_t Index, uint64_t Size, bool Io = false, bool Is64 = false, bool Prefetchable = false);
  uint64_t BarAddress (uint32_t Index) const;   // programmed address, flag bits masked off
  bool MemoryEnabled () const { return (Config.Get (0x04, 2) & 0x2) != 0; }
  bool IoEnabled () const { return (Config.Get (0x04, 2) & 0x1) != 0; }

  uint8_t       Bus, Device, Function;
  RegisterFile  Config;
  bool          Hidden = false;   // reads give all ones, writes still land (P2SB hide)
};

//
// CMOS (bank 1 at 0x70/0x71 with the RTC, bank 2 at 0x72/0x73). The RTC runs on the virtual
// clock while register A selects the 32.768 kHz divider (0x2x) and register B's SET bit is clear.
//
struct RtcTime {
  uint16_t Year   = 2024;   // 2000..2099
  uint8_t  Month  = 1;      // 1..12
  uint8_t  Day    = 1;      // 1..31
  uint8_t  Hour   = 0;
  uint8_t  Minute = 0;
  uint8_t  Second = 0;
  bool operator== (const RtcTime &) const = default;
};

class CmosRtc {
 public:
  explicit CmosRtc (const uint64_t &NowNs);
  void     SetTime (const RtcTime &Time);   // as if the RTC had been set at this virtual instant
  RtcTime  Time () const;                   // current time on the virtual clock
  // Backdoor to a cell: Bank 1 or 2, Index 0..127. Bank-1 cells 0..13 are the RTC registers
  // (time in the format register B selects, register C is not cleared by this read).
  uint8_t  Cell (uint32_t Bank, uint32_t Index) const;
  void     SetCell (uint32_t Bank, uint32_t Index, uint8_t Value);
  bool     UpdateInProgress () const;       // register A bit 7 as the CPU would see it now
  void     RemoveBattery ();                // all cells to power-on defaults, RTC to 2024-01-01
  uint8_t  Index (uint32_t Bank) const { return Bank == 2 ? mIndex2 : mIndex1; }
  // Port reads take no virtual time, so no update ever falls between two of them. On request
  // one does: after Reads more port reads of time registers (0-9) the clock moves on to its
  // next second, with the update cycle just begun (register A bit 7 set); with Repeat, again
  // after every Reads reads. Reads 0 turns it off.
  void     RollOverAfterReads (uint32_t Reads, bool Repeat = false);

  // Port model (used by the machine's 0x70-0x73 handlers).
  uint8_t  PortRead (uint16_t Port);
  void     PortWrite (uint16_t Port, uint8_t Value);

 private:
  uint64_t Seconds () const;     // seconds since 2000-01-01 00:00:00 now
  void     SetSeconds (uint64_t Seconds);
  bool     Running () const;
  uint8_t  ReadRtcRegister (uint32_t Index) const;
  void     WriteRtcRegister (uint32_t Index, uint8_t Value);

  uint8_t   mBank1[128];
  uint8_t   mBank2[128];
  uint8_t   mIndex1 = 0, mIndex2 = 0;
  uint64_t  mBaseSeconds = 0;    // RTC seconds at mBaseNs
  uint64_t  mBaseNs      = 0;
  uint32_t  mRollOverEvery = 0;  // RollOverAfterReads: 0 off
  uint32_t  mRollOverLeft  = 0;
  bool      mRollOverRepeat = false;
  const uint64_t &mNowNs;
};

//
// The machine.
//
class Machine {
 public:
  using PortReadFn  = std::function<uint64_t (uint16_t Port, uint32_t Width)>;
  using PortWriteFn = std::function<void (uint16_t Port, uint32_t Width, uint64_t Value)>;
  using MmioReadFn  = std::function<uint64_t (uint64_t Offset, uint32_t Width)>;   // Offset from the region base
  using MmioWriteFn = std::function<void (uint64_t Offset, uint32_t Width, uint64_t Value)>;
  using MsrReadFn   = std::function<uint64_t (uint32_t Index, uint64_t Stored)>;
  using MsrWriteFn  = std::function<void (uint32_t Index, uint64_t Old, uint64_t Written)>;

  // --- lifecycle
  // An empty machine: no models, clock at 0, memory empty, CMOS at power-on defaults. The core
  // models (0xCF8/0xCFC, ECAM at 0xF0000000, 0xCF9, 0x70-0x73, 0x80/0x81, PM timer at 0x1808)
  // are mapped again at once.
  void Clear ();
  // G3 to S0: every register file's core and resume wells to reset values, memory lost.
  void PowerOn ();
  // Apply a reset (normally the one a ResetEscape carried). Logs survive.
  void Reset (ResetKind Kind);
  // Models with state beyond their register files reset it here (called by PowerOn/Reset;
  // PowerOn passes ResetKind::Global).
  void OnReset (std::function<void (ResetKind)> Hook);
  // Register files that PowerOn/Reset bring back to reset values (PCI functions are included
  // automatically).
  void AddResettable (RegisterFile *File);
  void RemoveResettable (RegisterFile *File);
  std::vector<ResetKind> ResetHistory () const { return mResetHistory; }

  // --- virtual clock (nanoseconds). Every access costs time; nothing sleeps.
  uint64_t NowNs () const { return mNowNs; }
  void     AdvanceNs (uint64_t Ns);
  void     AdvanceUs (uint64_t Us) { AdvanceNs (Us * 1000); }
  // Runs Fn once the clock reaches AtNs (inside the access that crosses it). Returns an id.
  uint64_t Schedule (uint64_t AtNs, std::function<void ()> Fn);
  void     Cancel (uint64_t Id);
  void     SetAccessCost (AccessKind Kind, uint64_t Ns);
  uint64_t AccessCost (AccessKind Kind) const { return mCost[(size_t)Kind]; }

  // --- runaway guard
  void     SetAccessLimit (uint64_t Limit) { mAccessLimit = Limit; }    // default 100,000,000
  uint64_t AccessCount () const { return mAccessCount; }
  void     RestartAccessBudget () { mAccessCount = 0; }

  // --- I/O ports (Count ports from First; overlapping ranges are a setup error)
  void MapPorts (uint16_t First, uint32_t Count, std::string Name, PortReadFn Read, PortWriteFn Write);
  // Ports backed by a register file (port First is offset 0); the file must outlive the mapping.
  void MapPorts (uint16_t First, RegisterFile &File);
  void UnmapPorts (uint16_t First);
  bool PortMapped (uint16_t Port) const;

  // --- MMIO regions (overlapping regions are a setup error)
  void MapMmio (uint64_t Base, uint64_t Size, std::string Name, MmioReadFn Read, MmioWriteFn Write);
  void MapMmio (uint64_t Base, RegisterFile &File);
  void UnmapMmio (uint64_t Base);
  bool MmioMapped (uint64_t Address) const;

  // --- PCI configuration (one model behind ECAM, 0xCF8/0xCFC and the access table)
  // Adds a function with VID/DID/revision/class/header type set read-only and the command and
  // status registers defined. Returns a reference that stays valid until Clear ().
  PciFunction &AddPciFunction (uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t VendorId,
                               uint16_t DeviceId, uint32_t ClassCode, uint8_t Revision = 0,
                               uint8_t HeaderType = 0, std::string Name = "");
  PciFunction *FindPciFunction (uint8_t Bus, uint8_t Device, uint8_t Function);
  void RemovePciFunction (uint8_t Bus, uint8_t Device, uint8_t Function);
  // Address in the PCI_LIB_ADDRESS layout (Bus << 20 | Device << 15 | Function << 12 | Register).
  uint64_t PciRead (uint64_t Address, uint32_t Width);
  void     PciWrite (uint64_t Address, uint32_t Width, uint64_t Value);
  // The ECAM window: default 0xF0000000 with 64 buses (64 MB, so the fixed MMIO above stays
  // free). Buses beyond the window are still reached through the table and 0xCF8.
  void     SetEcamBase (uint64_t Base);
  void     SetEcamWindow (uint64_t Base, uint32_t Buses);
  uint64_t EcamBase () const { return mEcamBase; }
  // Writes to absent functions fail as unmodelled (default) or are dropped.
  void     SetStrictPciWrites (bool Strict) { mStrictPciWrites = Strict; }

  // --- MSRs (an undefined index fails as unmodelled)
  void     DefineMsr (uint32_t Index, uint64_t ResetValue, uint64_t ReadOnlyMask = 0, Well PowerWell = Well::Core,
                      MsrReadFn Read = nullptr, MsrWriteFn Write = nullptr);
  uint64_t Msr (uint32_t Index) const;           // backdoor
  void     SetMsr (uint32_t Index, uint64_t Value);
  bool     MsrDefined (uint32_t Index) const;
  uint64_t ReadMsr (uint32_t Index);             // as the CPU
  void     WriteMsr (uint32_t Index, uint64_t Value);

  // --- CPUID (an undefined leaf fails as unmodelled)
  static constexpr uint32_t kAnySubleaf = 0xFFFFFFFFu;
  void SetCpuid (uint32_t Leaf, uint32_t Subleaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx);
  void ClearCpuid ();
  void Cpuid (uint32_t Leaf, uint32_t Subleaf, uint32_t Registers[4]);
  // Called after each CPUID the CPU executes (what a leaf loads as a side effect, such as the
  // microcode signature MSR on leaf 1); dropped with the CPUID table.
  using CpuidHook = std::function<void (uint32_t Leaf, uint32_t Subleaf)>;
  void OnCpuid (CpuidHook Hook) { mCpuidHooks.push_back (std::move (Hook)); }
  // Leaves 0, 1, 0xB and 0x80000000/0x80000008 of a processor with this CPUID(1).EAX signature
  // (e.g. 0x906EA), Cores cores and Threads threads per core.
  void SetProcessor (uint32_t Signature, uint32_t Cores = 4, uint32_t Threads = 2, uint32_t ApicId = 0);

  // --- control registers 0, 2, 3, 4. After a reset they hold what SEC hands to PEI: CR0 =
  // 0x00000031 (PE, ET, NE), the rest 0. Also the TSC, the interrupt flag (clear) and the IDTR.
  uint64_t ControlRegister (uint32_t Number) const;
  void     SetControlRegister (uint32_t Number, uint64_t Value);
  void     SetTscFrequency (uint64_t Hz) { mTscHz = Hz; }   // default 2,400,000,000
  uint64_t Tsc () const;
  bool     InterruptFlag () const { return mInterruptFlag; }
  void     SetInterruptFlag (bool Enable) { mInterruptFlag = Enable; }
  IA32_DESCRIPTOR Idtr () const { return mIdtr; }
  // GETSEC[CAPABILITIES] (EAX result); raises #UD, an unmodelled access, while CR4.SMXE is clear.
  // Module code reaches it once the access table has a member for it.
  void     SetGetsecCapabilities (uint32_t Capabilities) { mGetsecCapabilities = Capabilities; }
  uint32_t GetsecCapabilities () const;
  void     SetIdtr (const IA32_DESCRIPTOR &Idtr) { mIdtr = Idtr; }
  // GETSEC[ENTERACCS]: #UD (unmodelled) without CR4.SMXE, #GP with caching off (CR0.CD or NW),
  // CR0.NE clear, a base not 4 KB aligned or a size not a non-zero multiple of 64, or when the
  // hook a model set faults it (other processors not in wait-for-SIPI). Otherwise the launch and
  // what it hands the ACM (registers, CR0/CR4, IF, the variable MTRRs and their default type) are
  // recorded and the call returns, as the ACM's exit would.
  struct AcmLaunch {
    uint32_t Ebx = 0, Ecx = 0, Esi = 0;
    uint64_t Cr0 = 0, Cr4 = 0;
    bool     InterruptFlag = false;
    uint64_t MtrrDefType = 0;
    std::vector<std::pair<uint64_t, uint64_t>> Mtrrs;   // base, mask of every variable pair
    uint64_t TimeNs = 0;
  };
  void     GetsecEnteraccs (uint32_t Ebx, uint32_t Ecx, uint32_t Esi);
  const std::vector<AcmLaunch> &AcmLaunches () const { return mAcmLaunches; }
  // A model's part of the launch, run before it is recorded: it throws UnmodelledAccess with its
  // reason when the launch must fault, else plays the ACM's effect for Function (empty: none).
  void     SetEnteraccsHook (std::function<void (uint32_t Function)> Hook) { mEnteraccsHook = std::move (Hook); }

  // --- physical memory: sparse 4 KB pages over the RAM ranges; MMIO regions take precedence.
  void     AddRam (uint64_t Base, uint64_t Size);
  void     ClearRam ();                        // drop ranges and pages
  bool     IsRam (uint64_t Address, uint64_t Size) const;
  void     ReadPhysical (uint64_t Address, void *Buffer, uint64_t Size);
  void     WritePhysical (uint64_t Address, const void *Buffer, uint64_t Size);
  size_t   PageCount () const { return mPages.size (); }
  void     SetUnwrittenFill (uint8_t Value) { mFill = Value; }   // what never-written RAM reads as

  // --- MMIO as the CPU sees it (regions, then RAM)
  uint64_t MmioRead (uint64_t Address, uint32_t Width);
  void     MmioWrite (uint64_t Address, uint32_t Width, uint64_t Value);
  uint64_t IoRead (uint16_t Port, uint32_t Width);
  void     IoWrite (uint16_t Port, uint32_t Width, uint64_t Value);

  // --- core models
  CmosRtc &Cmos () { return mCmos; }
  struct PostCode { uint16_t Code; uint64_t TimeNs; };
  const std::vector<PostCode> &PostCodes () const { return mPostCodes; }
  void     ClearPostCodes () { mPostCodes.clear (); }
  // The POST-code ports 0x80/0x81 for a model that puts them behind its own decode (the PCH's
  // LPC generic ranges): a write or read as if it had reached them.
  void     PostCodePortWrite (uint16_t Port, uint32_t Width, uint64_t Value) { PostCodeWrite (Port, Width, Value); }
  uint64_t PostCodePortRead (uint16_t Port, uint32_t Width) const
  {
    return (Port == 0x80) ? mPostLatch & ((Width == 1) ? 0xFF : 0xFFFF) : mPostLatch >> 8;
  }
  uint32_t PmTimer () const;            // 24-bit count at 3,579,545 Hz
  void     MapPmTimer (uint16_t Port);  // default 0x1808 (moves the timer)
  // Reset control register 0xCF9 (bits 3 and 1 as last written).
  uint8_t  ResetControl () const { return mResetControl; }
  // Answers whether a 0xCF9 reset is global; default: PCI 0:31:2 register 0xAC bit 20.
  void     SetGlobalResetQuery (std::function<bool ()> Query) { mGlobalResetQuery = std::move (Query); }

  // COM1 (16550 at 0x3F8): always ready to transmit; what is written is kept here and, with
  // echo on, copied to stderr as it arrives.
  const std::string &SerialOutput () const { return mSerialOutput; }
  void     ClearSerialOutput () { mSerialOutput.clear (); }
  void     SetSerialEcho (bool Echo) { mSerialEcho = Echo; }

  // --- the access table module code calls through (forwards to HostMachine ())
  static const QZ_HOST_ACCESS_TABLE *AccessTable ();
  // CpuDeadLoop: runs the clock to the next scheduled event (a watchdog may reset); with nothing
  // scheduled it is a RunawayLoop.
  void DeadLoop ();
  void CountAccess (AccessKind Kind, uint64_t Address = 0);   // guard and clock for one access

  Machine ();
  Machine (const Machine &) = delete;
  Machine &operator= (const Machine &) = delete;

 private:
  struct PortRange { uint16_t First; uint32_t Count; std::string Name; PortReadFn Read; PortWriteFn Write; };
  struct MmioRegion { uint64_t Base; uint64_t Size; std::string Name; MmioReadFn Read; MmioWriteFn Write; };
  struct MsrEntry { uint64_t Value, Reset, ReadOnly; Well PowerWell; MsrReadFn Read; MsrWriteFn Write; };
  struct Event { uint64_t AtNs; uint64_t Id; std::function<void ()> Fn; };

  void MapCoreModels ();
  void ResetCpu ();
  const PortRange *FindPort (uint16_t Port) const;
  const MmioRegion *FindMmio (uint64_t Address) const;
  uint8_t *Page (uint64_t PageNumber, bool Create);
  uint64_t PciConfigAddressRead (uint16_t Port, uint32_t Width);
  void     PciConfigAddressWrite (uint16_t Port, uint32_t Width, uint64_t Value);
  void     ResetControlWrite (uint8_t Value);
  void     PostCodeWrite (uint16_t Port, uint32_t Width, uint64_t Value);
  uint64_t SerialRead (uint16_t Port, uint32_t Width);
  void     SerialWrite (uint16_t Port, uint32_t Width, uint64_t Value);
  void     RunDueEvents ();

  uint64_t mNowNs = 0;
  uint64_t mCost[(size_t)AccessKind::Count];
  uint64_t mAccessCount = 0;
  uint64_t mAccessLimit = 100000000ull;
  AccessKind mLastKind = AccessKind::Io;
  uint64_t mLastAddress = 0;
  std::vector<Event> mEvents;
  uint64_t mNextEventId = 1;
  bool     mInEvents = false;

  std::map<uint16_t, PortRange>   mPorts;     // by first port
  std::map<uint64_t, MmioRegion>  mMmio;      // by base
  std::map<uint32_t, std::unique_ptr<PciFunction>> mPci;   // by Bus << 8 | Device << 3 | Function
  uint64_t mEcamBase = 0xF0000000ull;
  uint32_t mEcamBuses = 64;
  bool     mStrictPciWrites = true;
  uint32_t mConfigAddress = 0;               // 0xCF8

  std::map<uint32_t, MsrEntry> mMsrs;
  std::map<uint64_t, std::vector<uint32_t>> mCpuid;   // (Leaf << 32 | Subleaf) -> EAX..EDX
  std::vector<CpuidHook>                     mCpuidHooks;
  uint64_t mCr[5] = {};
  uint64_t mTscHz = 2400000000ull;
  uint64_t mTscBaseNs = 0;
  bool     mInterruptFlag = false;
  IA32_DESCRIPTOR mIdtr = {};
  uint32_t mGetsecCapabilities = 0;
  std::vector<AcmLaunch> mAcmLaunches;
  std::function<void (uint32_t)> mEnteraccsHook;

  std::vector<std::pair<uint64_t, uint64_t>> mRam;                    // base, size
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> mPages;              // by page number
  uint8_t  mFill = 0;

  CmosRtc  mCmos;
  std::vector<PostCode> mPostCodes;
  uint16_t mPostLatch = 0;
  uint16_t mPmTimerPort = 0x1808;
  uint64_t mPmTimerBaseNs = 0;
  uint8_t  mResetControl = 0;
  std::function<bool ()> mGlobalResetQuery;
  std::string mSerialOutput;
  bool     mSerialEcho = false;
  uint8_t  mUart[8] = {};          // IER, FCR, LCR, MCR, SCR and the divisor latch as written
  uint16_t mUartDivisor = 1;

  std::vector<std::function<void (ResetKind)>> mResetHooks;
  std::vector<RegisterFile *> mResettable;
  std::vector<ResetKind> mResetHistory;
};

// The machine of this process.
Machine &HostMachine ();

}  // namespace QzHost
