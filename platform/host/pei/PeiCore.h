/** @file  The simulated PEI foundation for host32 tests and the PEI runner: EFI_PEI_SERVICES with
           the PPI database (install order, instances, NOTIFY_CALLBACK and NOTIFY_DISPATCH), the
           boot mode, the HOB list with pool allocations in it, pages, InstallPeiMemory,
           ReportStatusCode and ResetSystem2; and the IA-32 convention that the services pointer
           sits in the 4 bytes below the IDT base (the machine's IDTR).

           Memory handed to the code under test is host memory: one "temporary RAM" arena holds
           the HOB list (growing up) and the pages (growing down), as a PHIT describes it. One
           PeiCore exists at a time; it installs the machine's access table for module code. **/
#pragma once
#include <PiPei.h>
#include <Pi/PiHob.h>
#include <HwAccess.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace QzHost {

class PeiCore {
 public:
  struct Options {
    uint32_t       TemporaryRamSize = 512 * 1024;   // HOBs, pool and pages
    EFI_BOOT_MODE  BootMode         = BOOT_WITH_FULL_CONFIGURATION;
  };

  PeiCore ();
  explicit PeiCore (const Options &Settings);
  ~PeiCore ();
  PeiCore (const PeiCore &) = delete;
  PeiCore &operator= (const PeiCore &) = delete;

  // What a PEIM's entry receives.
  CONST EFI_PEI_SERVICES **Services () { return (CONST EFI_PEI_SERVICES **)&mServicesPointer; }
  // The core that owns a services pointer (the one in the IDT slot included).
  static PeiCore *FromServices (CONST EFI_PEI_SERVICES **Services);
  static PeiCore *Current () { return mCurrent; }

  // A dispatch point: runs every NOTIFY_DISPATCH notify for each matching PPI it has not yet
  // seen, in registration order, until nothing new is delivered. Returns the number of calls.
  size_t Dispatch ();

  // --- the PPI database as the code under test left it
  struct PpiEntry {
    CONST EFI_PEI_PPI_DESCRIPTOR  *Descriptor;
    EFI_GUID                      Guid;
    VOID                          *Interface;
    uint64_t                      Sequence;     // install order; a reinstall keeps the position
    uint32_t                      Generation;   // bumped by ReInstallPpi
  };
  const std::vector<PpiEntry> &Ppis () const { return mPpis; }
  VOID *FindPpi (const EFI_GUID &Guid, size_t Instance = 0) const;
  size_t PpiCount (const EFI_GUID &Guid) const;
  struct NotifyEntry {
    CONST EFI_PEI_NOTIFY_DESCRIPTOR  *Descriptor;
    EFI_GUID                         Guid;
    bool                             Dispatch;   // NOTIFY_DISPATCH (else NOTIFY_CALLBACK)
  };
  const std::vector<NotifyEntry> &Notifies () const { return mNotifies; }

  // --- HOBs: walking helpers over the live list (PHIT first, END_OF_HOB_LIST excluded)
  VOID *HobList () const { return mPhit; }
  std::vector<EFI_PEI_HOB_POINTERS> Hobs (uint16_t Type = 0) const;   // 0: every type but pool
  // Data of the Instance-th GUID HOB named Guid, or NULL; Size receives the data size.
  VOID *FindGuidHob (const EFI_GUID &Guid, size_t Instance = 0, size_t *Size = nullptr) const;

  // --- recorded services
  struct InstalledMemory { uint64_t Base; uint64_t Length; };
  const std::vector<InstalledMemory> &InstalledMemoryCalls () const { return mInstalledMemory; }
  struct StatusCode {
    EFI_STATUS_CODE_TYPE   Type;
    EFI_STATUS_CODE_VALUE  Value;
    UINT32                 Instance;
    bool                   HasCallerId;
    EFI_GUID               CallerId;
    std::vector<uint8_t>   Data;          // the whole EFI_STATUS_CODE_DATA, header included
  };
  const std::vector<StatusCode> &StatusCodes () const { return mStatusCodes; }
  EFI_BOOT_MODE BootMode () const;
  uint32_t PoolBytesUsed () const;        // HOB space in use, the peak is the same (nothing frees)
  uint32_t PageBytesUsed () const;

  // --- fault injection: the next Count allocations (pool, pages, CreateHob) fail with
  // EFI_OUT_OF_RESOURCES after Skip successful ones.
  void FailAllocations (uint32_t Count, uint32_t Skip = 0) { mFailCount = Count; mFailSkip = Skip; }
  // The next InstallPeiMemory returns Status and installs nothing.
  void FailInstallPeiMemory (EFI_STATUS Status) { mInstallFailure = Status; }

  // Descriptive name of a PPI GUID the simulation knows, else the GUID text.
  static std::string GuidText (const EFI_GUID &Guid);

 private:
  static EFI_STATUS EFIAPI InstallPpi (CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *);
  static EFI_STATUS EFIAPI ReInstallPpi (CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *,
                                         CONST EFI_PEI_PPI_DESCRIPTOR *);
  static EFI_STATUS EFIAPI LocatePpi (CONST EFI_PEI_SERVICES **, CONST EFI_GUID *, UINTN, EFI_PEI_PPI_DESCRIPTOR **,
                                      VOID **);
  static EFI_STATUS EFIAPI NotifyPpi (CONST EFI_PEI_SERVICES **, CONST EFI_PEI_NOTIFY_DESCRIPTOR *);
  static EFI_STATUS EFIAPI GetBootMode (CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE *);
  static EFI_STATUS EFIAPI SetBootMode (CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE);
  static EFI_STATUS EFIAPI GetHobList (CONST EFI_PEI_SERVICES **, VOID **);
  static EFI_STATUS EFIAPI CreateHob (CONST EFI_PEI_SERVICES **, UINT16, UINT16, VOID **);
  static EFI_STATUS EFIAPI FfsFindNextVolume (CONST EFI_PEI_SERVICES **, UINTN, EFI_PEI_FV_HANDLE *);
  static EFI_STATUS EFIAPI FfsFindNextFile (CONST EFI_PEI_SERVICES **, UINT8, CONST EFI_PEI_FV_HANDLE,
                                            EFI_PEI_FILE_HANDLE *);
  static EFI_STATUS EFIAPI FfsFindSectionData (CONST EFI_PEI_SERVICES **, UINT8, EFI_PEI_FILE_HANDLE, VOID **);
  static EFI_STATUS EFIAPI InstallPeiMemory (CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS, UINT64);
  static EFI_STATUS EFIAPI AllocatePages (CONST EFI_PEI_SERVICES **, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *);
  static EFI_STATUS EFIAPI AllocatePool (CONST EFI_PEI_SERVICES **, UINTN, VOID **);
  static VOID       EFIAPI CopyMem (VOID *, CONST VOID *, UINTN);
  static VOID       EFIAPI SetMem (VOID *, UINTN, UINT8);
  static EFI_STATUS EFIAPI ReportStatusCode (CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE,
                                             UINT32, CONST EFI_GUID *, CONST EFI_STATUS_CODE_DATA *);
  static EFI_STATUS EFIAPI ResetSystem (CONST EFI_PEI_SERVICES **);
  static VOID       EFIAPI ResetSystem2 (EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *);
  static EFI_STATUS EFIAPI FreePages (CONST EFI_PEI_SERVICES **, EFI_PHYSICAL_ADDRESS, UINTN);

  bool       AllocationFails ();
  EFI_STATUS NewHob (UINT16 Type, UINT16 Length, VOID **Hob);
  void       RunCallbacks (const PpiEntry &Entry);
  void       RunNotify (const NotifyEntry &Notify, const PpiEntry &Entry);

  static PeiCore  *mCurrent;

  EFI_PEI_SERVICES             mServices;
  EFI_PEI_SERVICES             *mServicesPointer;
  std::unique_ptr<uint8_t[]>   mRam;
  uint8_t                      *mRamBase = nullptr;
  uint32_t                     mRamSize  = 0;
  EFI_HOB_HANDOFF_INFO_TABLE   *mPhit    = nullptr;
  std::unique_ptr<uint8_t[]>   mIdt;                  // 4-byte services slot, then the IDT
  IA32_DESCRIPTOR              mSavedIdtr = {};
  const void                   *mSavedAccess = nullptr;

  std::vector<PpiEntry>        mPpis;
  uint64_t                     mNextSequence = 1;
  std::vector<NotifyEntry>     mNotifies;
  // (notify index, PPI sequence, generation) already delivered to a DISPATCH notify
  std::vector<std::tuple<size_t, uint64_t, uint32_t>> mDelivered;

  std::vector<InstalledMemory> mInstalledMemory;
  std::vector<StatusCode>      mStatusCodes;
  uint32_t                     mFailCount = 0, mFailSkip = 0;
  EFI_STATUS                   mInstallFailure = EFI_SUCCESS;
};

}  // namespace QzHost
