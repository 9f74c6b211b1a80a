/** @file  Where SiliconInitPei keeps what it must change: the state record in a GUID HOB (the
           module runs in place, so it has no writable globals), the PEI services pointer that the
           PEI foundation keeps below the IDT, and the resource and allocation HOBs of MMIO ranges
           the module reserves. **/
#include "SiliconInitPeiInternal.h"
#include <HwAccess.h>
#include <GuidLib.h>
#include <BaseMemoryLib.h>

/**
  The PEI services table pointer. On IA-32 the PEI foundation stores it in the pointer-sized cell
  just below the IDT base, so functions called without PeiServices (PPI members without an
  interface argument) can still reach the services.
**/
CONST EFI_PEI_SERVICES **
GetPeiServicesTablePointer (
  VOID
  )
{
  IA32_DESCRIPTOR  Idtr;

  AsmReadIdtr (&Idtr);
  return *(CONST EFI_PEI_SERVICES ***)(Idtr.Base - sizeof (UINTN));
}

/** The first GUID HOB with Guid and at least DataSize data bytes, or NULL. Stops at a malformed HOB. **/
EFI_HOB_GUID_TYPE *
FindGuidHob (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN CONST EFI_GUID          *Guid,
  IN UINTN                   DataSize
  )
{
  VOID                    *HobList;
  EFI_HOB_GENERIC_HEADER  *Hob;

  if (((*PeiServices)->GetHobList (PeiServices, &HobList) != EFI_SUCCESS) || (HobList == NULL)) {
    return NULL;
  }
  for (Hob = (EFI_HOB_GENERIC_HEADER *)HobList; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    if (Hob->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    if ((Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) && (Hob->HobLength >= sizeof (EFI_HOB_GUID_TYPE) + DataSize) &&
        CompareGuid (&((EFI_HOB_GUID_TYPE *)Hob)->Name, Guid)) {
      return (EFI_HOB_GUID_TYPE *)Hob;
    }
  }
  return NULL;
}

STATIC
SILICON_INIT_PEI_STATE *
FindSiliconInitPeiState (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_HOB_GUID_TYPE       *Hob;
  SILICON_INIT_PEI_STATE  *State;

  Hob = FindGuidHob (PeiServices, &gSiliconInitPeiStateHobGuid, sizeof (SILICON_INIT_PEI_STATE));
  if (Hob == NULL) {
    return NULL;
  }
  State = (SILICON_INIT_PEI_STATE *)(Hob + 1);
  return (State->Signature == SILICON_INIT_PEI_STATE_SIGNATURE) ? State : NULL;
}

SILICON_INIT_PEI_STATE *
CreateSiliconInitPeiState (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  SILICON_INIT_PEI_STATE  *State;
  EFI_HOB_GUID_TYPE       *Hob;

  State = FindSiliconInitPeiState (PeiServices);
  if (State != NULL) {
    return State;
  }
  if (EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                            (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + sizeof (SILICON_INIT_PEI_STATE)),
                                            (VOID **)&Hob))) {
    return NULL;
  }
  CopyGuid (&Hob->Name, &gSiliconInitPeiStateHobGuid);
  State                     = (SILICON_INIT_PEI_STATE *)(Hob + 1);
  State->Signature          = SILICON_INIT_PEI_STATE_SIGNATURE;
  State->SmbusIoBase        = 0;
  State->WatchdogKnownReset = FALSE;
  State->Reserved           = 0;
  return State;
}

SILICON_INIT_PEI_STATE *
GetSiliconInitPeiState (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;

  PeiServices = GetPeiServicesTablePointer ();
  return (PeiServices != NULL) ? FindSiliconInitPeiState (PeiServices) : NULL;
}

/**
  Reserves an MMIO range: a resource descriptor HOB (memory-mapped I/O, present | initialised |
  uncacheable) and a memory-allocation HOB of type EfiMemoryMappedIO.

  @retval EFI_SUCCESS  both HOBs were built.
  @retval other        the CreateHob status of the HOB that could not be built.
**/
EFI_STATUS
BuildMmioResourceHobs (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_PHYSICAL_ADDRESS    Base,
  IN UINT64                  Length
  )
{
  EFI_HOB_RESOURCE_DESCRIPTOR  *Resource;
  EFI_HOB_MEMORY_ALLOCATION    *Allocation;
  EFI_STATUS                   Status;

  Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                      (UINT16)sizeof (EFI_HOB_RESOURCE_DESCRIPTOR), (VOID **)&Resource);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  SetMem (&Resource->Owner, sizeof (Resource->Owner), 0);
  Resource->ResourceType      = EFI_RESOURCE_MEMORY_MAPPED_IO;
  Resource->ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;
  Resource->PhysicalStart     = Base;
  Resource->ResourceLength    = Length;

  Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                      (UINT16)sizeof (EFI_HOB_MEMORY_ALLOCATION), (VOID **)&Allocation);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  SetMem (&Allocation->AllocDescriptor, sizeof (Allocation->AllocDescriptor), 0);
  Allocation->AllocDescriptor.MemoryBaseAddress = Base;
  Allocation->AllocDescriptor.MemoryLength      = Length;
  Allocation->AllocDescriptor.MemoryType        = EfiMemoryMappedIO;
  return EFI_SUCCESS;
}

/**
  Caches the SMBus I/O base (PCI 0:31:4 register 0x20, bits 15:5). A register that reads 0 or
  0xFFFF (not programmed, or the controller absent) leaves the cached value as it was.
**/
VOID
CacheSmbusIoBase (
  IN OUT SILICON_INIT_PEI_STATE  *State
  )
{
  UINT16  Value;

  Value = (UINT16)PciRead32 (PCI_LIB_ADDRESS (0, 31, 4, 0x20));
  if ((Value != 0) && (Value != 0xFFFF)) {
    State->SmbusIoBase = (UINT16)(Value & 0xFFE0);
  }
}
