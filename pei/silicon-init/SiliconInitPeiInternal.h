/** @file  Internal interfaces of SiliconInitPei: the module state record, the PEI-services and HOB
           helpers, POST codes, the sleep-state tests, the reset and watchdog internals, the steps
           of the pre-memory sequence and the PCH work done before any policy exists. **/
#pragma once
#include <PiPei.h>
#include <Pi/PiHob.h>
#include <SiliconPolicy.h>

//
// Module state. The module executes in place, so nothing it changes may live in a global: the
// entry creates this record in a GUID HOB and every later call finds it again there.
//
inline constexpr EFI_GUID gSiliconInitPeiStateHobGuid = { 0x7B2560A4, 0xC276, 0x462B, { 0xB3, 0xA6, 0xAE, 0x42, 0x1A, 0x21, 0xCE, 0x7A } };

#define SILICON_INIT_PEI_STATE_SIGNATURE  SIGNATURE_32 ('S', 'I', 'P', 'S')

typedef struct {
  UINT32   Signature;
  UINT16   SmbusIoBase;          // cached at entry; 0 until a valid base was read
  BOOLEAN  WatchdogKnownReset;   // set by WatchdogAllowKnownReset; FALSE at start
  UINT8    Reserved;
} SILICON_INIT_PEI_STATE;

/**
  Finds the state record, creating it with its initial values when it does not exist yet.

  @retval the record, or NULL when it neither exists nor can be created.
**/
SILICON_INIT_PEI_STATE *CreateSiliconInitPeiState (IN CONST EFI_PEI_SERVICES **PeiServices);

/** Caches the SMBus I/O base in the state record when PCI 0:31:4 register 0x20 holds one. **/
VOID CacheSmbusIoBase (IN OUT SILICON_INIT_PEI_STATE *State);

/** The first GUID HOB with Guid and at least DataSize data bytes, or NULL; stops at a malformed HOB. **/
EFI_HOB_GUID_TYPE *FindGuidHob (IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_GUID *Guid, IN UINTN DataSize);

/** The state record created at entry, or NULL when there is none. **/
SILICON_INIT_PEI_STATE *GetSiliconInitPeiState (VOID);

/** The PEI services table pointer that the PEI foundation keeps below the IDT. **/
CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer (VOID);

/** Builds a GUID HOB holding a copy of Size bytes of Data; NULL when it cannot be built. **/
VOID *BuildGuidDataHob (IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_GUID *Guid, IN CONST VOID *Data,
                        IN UINTN Size);

/** The data of the first GUID HOB with Guid and at least Size data bytes, or NULL. **/
/** The boot mode the PEI core reports (full configuration when it cannot). **/
EFI_BOOT_MODE CurrentBootMode (VOID);
VOID *FindGuidHobData (IN CONST EFI_PEI_SERVICES **PeiServices, IN CONST EFI_GUID *Guid, IN UINTN Size);

/** The policy's block with Guid, or NULL after logging that the block named Name is missing
    (the work it drives is skipped). **/
VOID *FindStepConfigBlock (IN CONST CONFIG_BLOCK_TABLE *Policy, IN CONST EFI_GUID *Guid, IN CONST CHAR8 *Name);

/** Builds a resource descriptor HOB and a memory-allocation HOB for an MMIO range. **/
EFI_STATUS BuildMmioResourceHobs (IN CONST EFI_PEI_SERVICES **PeiServices, IN EFI_PHYSICAL_ADDRESS Base,
                                  IN UINT64 Length);

//
// POST codes: the high byte to port 0x81, then the low byte to port 0x80.
//
VOID PostCode (IN UINT16 Code);

//
// Sleep state.
//
VOID    PresetSleepTypeS5 (VOID);
BOOLEAN IsResumeFromS3OrS4 (VOID);

//
// Reset and watchdog.
//
EFI_STATUS NotifyResetCallbacks (IN UINT32 ResetType);
EFI_STATUS PowerOffSystem (VOID);
EFI_STATUS PerformGlobalReset (VOID);
EFI_STATUS ResetForConfigChange (IN UINT32 Type);
EFI_STATUS InstallResetPpis (IN CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS InstallWatchdogPpis (IN CONST EFI_PEI_SERVICES **PeiServices);
VOID       WatchdogFixupAtEntry (VOID);
EFI_STATUS GetWatchdogControlPort (OUT UINT16 *Port);

EFI_STATUS EFIAPI WatchdogReloadAndStart (IN UINT32 Seconds);
BOOLEAN    EFIAPI WatchdogGetTimeoutStatus (VOID);
VOID       EFIAPI WatchdogDisable (VOID);
VOID       EFIAPI WatchdogAllowKnownReset (VOID);
BOOLEAN    EFIAPI WatchdogIsRequired (VOID);
BOOLEAN    EFIAPI WatchdogIsEnabled (VOID);
EFI_STATUS EFIAPI PrepareWatchdogForReset (IN UINT32 ResetType);

// ResetType of ResetForConfigChange.
#define CONFIG_CHANGE_RESET_WARM  1
#define CONFIG_CHANGE_RESET_COLD  3

//
// PCH work before any policy exists.
//
VOID InitPchBeforePolicy (IN CONST EFI_PEI_SERVICES **PeiServices);

// Size of the pool block that carries the SPI PPI descriptor and the SPI controller instance.
#define SPI_PPI_BLOCK_SIZE            104
#define SPI_CONTROLLER_INSTANCE_SIZE  92
#define SPI_INSTANCE_INTERFACE_OFFSET 8

//
// Steps that later parts of the module fill in.
//
EFI_STATUS InitSpiInstance (IN OUT VOID *Instance);
EFI_STATUS InitPchEarly (VOID);
UINT32     InitPchPreMem (IN CONFIG_BLOCK_TABLE *Policy);
EFI_STATUS ConfigureMeDevices (VOID);
EFI_STATUS InstallHeciAccessPpi (VOID);
EFI_STATUS InitCpuPreMem (IN CONFIG_BLOCK_TABLE *Policy);
EFI_STATUS InitSystemAgentPreMem (VOID);
EFI_STATUS RegisterMemoryInitNotify (VOID);
EFI_STATUS SendMeGlobalResetRequest (VOID);

//
// Processor, ME and TXT functions that memory initialisation calls.
//
UINT32     GetCpuFamilyModel (VOID);                      // CPUID(1).EAX & 0x0FFF0FF0
UINT32     GetCpuStepping (VOID);                         // CPUID(1).EAX & 0xF
VOID       ProgramPrmrr (IN UINT32 Base, IN UINT32 Size);
EFI_STATUS CheckCpuReplacedWithMe (OUT UINT8 *Replaced);
EFI_STATUS SendDramInitDoneToMe (IN UINT8 MemoryStatus, IN UINT32 Value);
UINT32     GetGetsecCapabilities (VOID);
EFI_STATUS LaunchBiosAcmAfterMemoryInit (VOID);

//
// Entry points (SiliconInitPei.cpp).
//
EFI_STATUS EFIAPI SiliconInitPeiEntryPoint (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI RunPreMemSiliconInit (IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        IN VOID *Ppi);
