/** @file  Installation of memory: the range list from the memory map, the resource HOBs, the SMRAM
           reservation and the ACPI variable HOB, the pattern tests of installed memory and of the
           first page, the memory-type size the PEI area must leave, InstallPeiMemory with the
           capsule hand-over, and the memory-info and log HOBs. Owns no state. **/
#include "MemoryInitInternal.h"
#include "SiliconInitPeiInternal.h"

#include <DebugLog.h>
#include <GuidLib.h>
#include <HwAccess.h>
#include <Guid/AcpiVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/SmramMemoryReserve.h>
#include <Ppi/Capsule.h>

// Turns the finished memory map into what the PEI core and later phases see: a range list, HOBs
// and installed PEI memory. InstallSystemMemory drives most of it: it lists the ranges, picks and
// tests the PEI area, describes the rest and then calls InstallPeiMemory. Its decisions travel in
// one INSTALL_PLAN on the stack, which the static helpers read and extend. The memory map and the
// host bridge registers must be set beforehand, since both are read here. SMRAM takes two passes:
// a HOB built from the ranges, then, after installation, a replacement with 4 KB split off.
#define MB                       0x100000ull
#define FOUR_GB                  0x100000000ull
// The tested attribute is not part of this value; callers OR it in separately, so a range that
// fails its test can lose just that bit.
#define RESOURCE_ATTRIBUTES      0x3C03
#define TEST_PATTERN             0x5A5A5A5A
#define SMRAM_STATE_TSEG         0x0A
#define SMRAM_STATE_LEGACY       0x02

// Appends one entry and advances *Used. A zero length or a full array is dropped without a report,
// so a region of size 0 leaves no entry. BuildMemoryRanges makes at most 11 additions, which fit
// in the 16 entries.
STATIC VOID
AddRange (
  IN OUT MEMORY_RANGE  *Ranges,
  IN OUT UINT8         *Used,
  IN     UINT64        PhysicalStart,
  IN     UINT64        CpuStart,
  IN     UINT64        Length,
  IN     UINT32        Type
  )
{
  if ((*Used >= MEMORY_RANGE_CAPACITY) || (Length == 0)) {
    return;
  }
  Ranges[*Used].Reserved      = 0;
  Ranges[*Used].PhysicalStart = PhysicalStart;
  Ranges[*Used].CpuStart      = CpuStart;
  Ranges[*Used].Length        = Length;
  Ranges[*Used].Type          = Type;
  (*Used)++;
}

// Sets bit 3 of the byte at 0x88 by read-modify-write, so the register's other bits keep their
// values.
STATIC VOID
SetTsegEnable (
  IN MEMORY_INIT_CONTEXT  *Context
  )
{
  MEMORY_PLATFORM_CALL_TABLE  *Table   = Context->Inputs.CallTable;
  UINT32                      Address = Context->Inputs.PciExpressBase + Table->GetPciExpressOffset (0, 0, 0, 0x88);

  Table->WriteMmio8 (Address, (UINT8)(Table->ReadMmio8 (Address) | BIT3));
}

/**
  Builds the list of memory ranges below 4 GB from the memory map.

  @retval EFI_SUCCESS           *Count ranges were written.
  @retval EFI_BUFFER_TOO_SMALL  the capacity in *Count is below 16.
**/
EFI_STATUS
BuildMemoryRanges (
  IN     MEMORY_INIT_CONTEXT  *Context,
  OUT    MEMORY_RANGE         *Ranges,
  IN OUT UINT8                *Count
  )
{
  CONST MEMORY_MAP_RECORD  *Map     = &Context->Outputs.MemoryMap;
  UINT8                    Legacy   = Context->Inputs.Config.LegacySmramOptions & 3;
  UINT8                    Used     = 0;
  UINT64                   PrmrrEnd = 0;
  UINT64                   CarveOut;

  // On entry *Count is the room in Ranges, on success the number used. Requiring the full capacity
  // here lets AddRange check against the constant instead of the caller's size.
  if (*Count < MEMORY_RANGE_CAPACITY) {
    return EFI_BUFFER_TOO_SMALL;
  }
  AddRange (Ranges, &Used, 0, 0, 0xA0000, MEMORY_RANGE_SYSTEM);
  if (Legacy == 0) {
    AddRange (Ranges, &Used, 0xA0000, 0xA0000, 0x60000, MEMORY_RANGE_RESERVED);
  } else {
    // Both cases describe the same physical 128 KB at 0xA0000. With option bit 0 set the CPU
    // address equals the physical one; with the value 2 it is 0xFEDA0000. BuildSmramHob tells the
    // two apart by CpuStart.
    AddRange (Ranges, &Used, 0xA0000, ((Legacy & 1) != 0) ? 0xA0000 : 0xFEDA0000, 0x20000, MEMORY_RANGE_LEGACY_SMRAM);
  }
  // Without this guard a low top under 1 MB would wrap the unsigned subtraction into a huge system
  // range.
  if (Map->LowTopBytes > MB) {
    AddRange (Ranges, &Used, MB, MB, Map->LowTopBytes - MB, MEMORY_RANGE_SYSTEM);
  }
  if (Context->Outputs.AuxRegionsEnabled != 0) {
    // Bases are in MB, so 4096 means 4 GB. A region the map placed at or above that does not
    // belong in this list.
    if (Map->AuxRegion2Base < 4096) {
      AddRange (Ranges, &Used, Map->AuxRegion2Base * MB, Map->AuxRegion2Base * MB, Map->AuxRegion2Size * MB, MEMORY_RANGE_RESERVED);
    }
    if (Map->AuxRegion1Base < 4096) {
      AddRange (Ranges, &Used, Map->AuxRegion1Base * MB, Map->AuxRegion1Base * MB, Map->AuxRegion1Size * MB, MEMORY_RANGE_RESERVED);
    }
  }
  if (Context->Inputs.PrmrrMb != 0) {
    AddRange (Ranges, &Used, Map->PrmrrBase * MB, Map->PrmrrBase * MB, Context->Inputs.PrmrrMb * MB, MEMORY_RANGE_PRMRR);
    // PrmrrEnd stays 0 when there is no PRMRR, and the gap test further down relies on that.
    PrmrrEnd = (Map->PrmrrBase + (UINT64)Context->Inputs.PrmrrMb) * MB;
  }
  // The carve-out ends where TSEG begins, so its base is derived from TsegBase; the comparison
  // keeps that subtraction from wrapping.
  if ((Context->Inputs.CarveOutMb != 0) && (Map->TsegBase >= Context->Inputs.CarveOutMb)) {
    CarveOut = (Map->TsegBase - (UINT64)Context->Inputs.CarveOutMb) * MB;
    AddRange (Ranges, &Used, CarveOut, CarveOut, Context->Inputs.CarveOutMb * MB, MEMORY_RANGE_RESERVED);
    UpdateCarveOutBases (Context->Inputs.PeiServices, Context->Inputs.CarveOutMb, CarveOut);
    // Aligning PRMRR down and then TSEG up can leave a hole between them, which is given back as
    // system memory. Example in MB: TSEG size 8, carve-out 4, PRMRR 128, TSEG base 2000 before
    // alignment. PRMRR lands at 1792, TSEG first moves to 1924 and is then rounded to 1928. PRMRR
    // ends at 1920 and the carve-out starts at 1924, so 4 MB are returned.
    if ((PrmrrEnd != 0) && (PrmrrEnd < CarveOut)) {
      AddRange (Ranges, &Used, PrmrrEnd, PrmrrEnd, CarveOut - PrmrrEnd, MEMORY_RANGE_SYSTEM);
    }
  }
  // TSEG must come after the legacy SMRAM entry: the SMRAM HOB keeps this order, and
  // UpdateSmramReserveHob splits whichever region is last.
  if (Context->Inputs.TsegSizeMb != 0) {
    AddRange (Ranges, &Used, Map->TsegBase * MB, Map->TsegBase * MB, Context->Inputs.TsegSizeMb * MB, MEMORY_RANGE_TSEG);
    SetTsegEnable (Context);
  }
  if (Map->GttMb != 0) {
    AddRange (Ranges, &Used, Map->GttBase * MB, Map->GttBase * MB, Map->GttMb * MB, MEMORY_RANGE_RESERVED);
  }
  if (Map->GraphicsMb != 0) {
    AddRange (Ranges, &Used, Map->GraphicsBase * MB, Map->GraphicsBase * MB, Map->GraphicsMb * MB, MEMORY_RANGE_RESERVED);
  }
  *Count = Used;
  return EFI_SUCCESS;
}

/** Bytes the memory-type information HOB asks DXE to keep (its pages up to type 15, plus 16 pages); 0 without it. **/
VOID
GetMemoryTypeInformationSize (
  IN  CONST EFI_PEI_SERVICES  **PeiServices,
  OUT UINT32                  *Size
  )
{
  EFI_HOB_GUID_TYPE                  *Hob = FindGuidHob (PeiServices, &gEfiMemoryTypeInformationGuid, 0);
  CONST EFI_MEMORY_TYPE_INFORMATION  *Entry;
  UINT32                             Entries;
  UINT32                             Index;
  UINT32                             Pages = 0;

  *Size = 0;
  if (Hob == NULL) {
    return;
  }
  // The entry count comes from the HOB's length, so a list without a type 15 terminator still ends
  // at the HOB's end.
  Entries = (Hob->Header.HobLength - sizeof (EFI_HOB_GUID_TYPE)) / sizeof (EFI_MEMORY_TYPE_INFORMATION);
  Entry   = (CONST EFI_MEMORY_TYPE_INFORMATION *)(Hob + 1);
  for (Index = 0; Index < Entries; Index++) {
    if (Entry[Index].Type == 15) {
      break;
    }
    Pages += Entry[Index].NumberOfPages;
  }
  // A list that adds up to zero pages yields 0, not the 16 extra pages. With 150 pages the result
  // is (150 + 16) * 4096 = 0xA6000 bytes.
  if (Pages != 0) {
    *Size = (Pages + 16) * 4096;
  }
}

/**
  Writes 0x5A5A5A5A at every step of the range (256 KB for levels 1 and 2, 4 bytes for level 3)
  and reads it all back.

  @retval EFI_SUCCESS       every value read back.
  @retval EFI_DEVICE_ERROR  *FailAddress is the first that did not.
**/
EFI_STATUS
TestMemoryRange (
  OUT UINT64  *FailAddress,
  IN  UINT32  TestLevel,
  IN  UINT64  Base,
  IN  UINT64  Length
  )
{
  UINT64  Step = (TestLevel == 3) ? 4 : 0x40000;
  UINT64  Address;

  // The range is overwritten and not restored, so it must hold nothing that is still needed. The
  // bound keeps each 4-byte access inside the range; a length below 4 touches nothing and counts
  // as a pass. A 1 MB range at step 0x40000 is probed at 4 addresses.
  for (Address = Base; Address + 4 <= Base + Length; Address += Step) {
    MmioWrite32 ((UINTN)Address, TEST_PATTERN);
  }
  // Reading starts after the last write, so early locations must hold their value while the rest
  // of the range is written.
  for (Address = Base; Address + 4 <= Base + Length; Address += Step) {
    if (MmioRead32 ((UINTN)Address) != TEST_PATTERN) {
      *FailAddress = Address;
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

/** Warm-boot check of physical 0..0xFFF that leaves every byte as it was. @retval 1 a mismatch. **/
UINT32
TestFirstPage (
  VOID
  )
{
  UINTN  Address;
  UINT8  Kept;
  UINT32 Read;

  for (Address = 0; Address < 0x1000; Address++) {
    Kept = MmioRead8 (Address);
    // The pattern is the low byte of the address, so neighbouring bytes differ: 0x1FE gets 0xFE
    // and 0x1FF gets 0xFF. One byte at a time is changed and put back before the next is touched.
    MmioWrite8 (Address, (UINT8)Address);
    for (Read = 0; Read < 10; Read++) {
      if (MmioRead8 (Address) != (UINT8)Address) {
        return 1;
      }
    }
    MmioWrite8 (Address, Kept);
    for (Read = 0; Read < 10; Read++) {
      if (MmioRead8 (Address) != Kept) {
        return 1;
      }
    }
  }
  return 0;
}

/**
  Splits 4 KB off the last SMRAM region (allocated, for the S3 resume code), and drops the
  regions below 1 MB. The old HOB's GUID is zeroed so that only the new one is found.

  @retval EFI_SUCCESS    the new HOB is built.
  @retval EFI_NOT_FOUND  there is no SMRAM HOB.
  @retval other          CreateHob's error.
**/
EFI_STATUS
UpdateSmramReserveHob (
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  EFI_HOB_GUID_TYPE               *OldHob = FindGuidHob (PeiServices, &gEfiSmmPeiSmramMemoryReserveGuid, 8);
  EFI_HOB_GUID_TYPE               *NewHob;
  EFI_SMRAM_HOB_DESCRIPTOR_BLOCK  *Old;
  EFI_SMRAM_HOB_DESCRIPTOR_BLOCK  *New;
  EFI_SMRAM_DESCRIPTOR            *Last;
  UINT32                          Count;
  UINT32                          Index;
  UINT32                          Kept;
  EFI_STATUS                      Status;

  if (OldHob == NULL) {
    return EFI_NOT_FOUND;
  }
  Old   = (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK *)(OldHob + 1);
  Count = Old->NumberOfSmmReservedRegions;
  // The 8 bytes are the block header in front of the descriptors. A region count larger than the
  // HOB can hold is treated as no HOB, which keeps the copy below from reading past its end.
  if (OldHob->Header.HobLength < sizeof (EFI_HOB_GUID_TYPE) + 8 + Count * sizeof (EFI_SMRAM_DESCRIPTOR)) {
    return EFI_NOT_FOUND;
  }
  // Room for one more descriptor than before, because the split adds one. The old HOB is still
  // untouched here, so a failure leaves the previous SMRAM description valid.
  Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                      (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + 8 + (Count + 1) * sizeof (EFI_SMRAM_DESCRIPTOR)),
                                      (VOID **)&NewHob);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  CopyGuid (&NewHob->Name, &gEfiSmmPeiSmramMemoryReserveGuid);
  New = (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK *)(NewHob + 1);
  CopyMem (New, Old, 8 + Count * sizeof (EFI_SMRAM_DESCRIPTOR));
  if (Count != 0) {
    Last = &New->Descriptor[Count - 1];
    // The copy is made before Last is changed, so the upper part keeps the original region state.
    // A region at 0x7B000000 of 8 MB becomes 0x7B000000 with 0x1000 bytes, allocated, and
    // 0x7B001000 with 0x7FF000 bytes. The last region must be at least 4 KB long or its size would
    // wrap.
    CopyMem (Last + 1, Last, sizeof (*Last));
    Last->PhysicalSize        = 0x1000;
    Last->RegionState        |= EFI_ALLOCATED;
    Last[1].PhysicalStart    += 0x1000;
    Last[1].CpuStart         += 0x1000;
    Last[1].PhysicalSize     -= 0x1000;
    Count++;
  }
  // Compacts in place; Kept is at most Index, so an entry not yet examined is not overwritten.
  // Order is preserved, which leaves the split pair at the end when it lies above 1 MB. Entries of
  // size 0 are kept.
  for (Index = 0, Kept = 0; Index < Count; Index++) {
    if ((New->Descriptor[Index].PhysicalSize != 0) && (New->Descriptor[Index].PhysicalStart < MB)) {
      continue;
    }
    if (Kept != Index) {
      CopyMem (&New->Descriptor[Kept], &New->Descriptor[Index], sizeof (EFI_SMRAM_DESCRIPTOR));
    }
    Kept++;
  }
  New->NumberOfSmmReservedRegions = Kept;
  // Done last, once the replacement is complete, so that a search by GUID finds a usable HOB at
  // each point.
  ZeroMem (&OldHob->Name, sizeof (EFI_GUID));
  return EFI_SUCCESS;
}

// Creates one resource HOB and fills its body; the zero owner GUID means that no owner is named.
STATIC EFI_STATUS
BuildResourceHob (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN UINT32                  Type,
  IN UINT32                  Attributes,
  IN UINT64                  Start,
  IN UINT64                  Length
  )
{
  EFI_HOB_RESOURCE_DESCRIPTOR  *Hob;
  EFI_STATUS                   Status;

  Status = (*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, (UINT16)sizeof (*Hob), (VOID **)&Hob);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ZeroMem (&Hob->Owner, sizeof (Hob->Owner));
  Hob->ResourceType      = Type;
  Hob->ResourceAttribute = Attributes;
  Hob->PhysicalStart     = Start;
  Hob->ResourceLength    = Length;
  return EFI_SUCCESS;
}

// Everything InstallSystemMemory decides before it builds HOBs.
typedef struct {
  MEMORY_RANGE   Ranges[MEMORY_RANGE_CAPACITY];
  // Set to the array's capacity before BuildMemoryRanges runs, and to the number of filled entries
  // afterwards.
  UINT8          Count;
  UINT64         Requested;       // R
  UINT32         TypeInfoSize;    // M
  INT32          PeiRange;        // index of the range holding the PEI area, or -1
  // Meaningful when PeiRange is not -1.
  UINT64         PeiBase;         // P
  // 0 skips the pattern tests; other values go to TestMemoryRange, where 3 selects the 4-byte
  // step.
  UINT32         TestLevel;
  // Stays 0 on S3 resume. On other boots it is set even at test level 0, and a failed range test
  // clears it for that range alone.
  UINT32         Tested;          // EFI_RESOURCE_ATTRIBUTE_TESTED or 0
  // The largest system range left once the PEI area is taken out; it is offered to the capsule PPI
  // as working space.
  UINT64         CapsuleBase;
  UINT64         CapsuleLength;
} INSTALL_PLAN;

// The PEI area: the last R bytes of the highest system range below 4 GB that holds them.
STATIC VOID
ChoosePeiArea (
  IN OUT INSTALL_PLAN  *Plan
  )
{
  UINT8   Index;
  UINT64  End;

  Plan->PeiRange = -1;
  for (Index = 0; Index < Plan->Count; Index++) {
    End = Plan->Ranges[Index].PhysicalStart + Plan->Ranges[Index].Length;
    // A range that ends within the last byte below 4 GB or higher is passed over. The length check
    // also guarantees that End minus Requested stays inside the range.
    if ((Plan->Ranges[Index].Type != MEMORY_RANGE_SYSTEM) || (End >= FOUR_GB - 1) || (Plan->Ranges[Index].Length < Plan->Requested)) {
      continue;
    }
    // The highest start wins, whatever the list order. A range from 1 MB to 0x7B000000 with a
    // request of 0x4000000 gives a PEI base of 0x77000000; a 4 MB gap above PRMRR would be too
    // small and is ignored.
    if ((Plan->PeiRange < 0) || (Plan->Ranges[Index].PhysicalStart > Plan->Ranges[Plan->PeiRange].PhysicalStart)) {
      Plan->PeiRange = Index;
      Plan->PeiBase  = End - Plan->Requested;
    }
  }
}

// Maps the boot mode to a level: full configuration gives 1, with diagnostics 3, anything else 0.
// A flash update thus gets 0, and the capsule data in memory is not overwritten by a pattern test.
// PlatformConfig must not be NULL; the caller checks.
STATIC UINT32
ChooseTestLevel (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN EFI_BOOT_MODE        BootMode,
  IN CONST VOID           *PlatformConfig
  )
{
  UINT32  Level = (BootMode == BOOT_WITH_FULL_CONFIGURATION) ? 1 : (BootMode == BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS) ? 3 : 0;

  // Retained contents would be destroyed by the test, so it is skipped unless option bit 1 asks
  // for it anyway.
  if ((IsDramContentRetained (Context) == 1) && ((ConfigBlockRead8 (PlatformConfig, MEM_PLATFORM_OPTIONS_OFFSET) & BIT1) == 0)) {
    Level = 0;
  }
  return Level;
}

// One HOB per system or reserved range below 4 GB; SMRAM ranges are collected in the SMRAM HOB.
STATIC EFI_STATUS
DescribeRanges (
  IN     MEMORY_INIT_CONTEXT     *Context,
  IN     CONST EFI_PEI_SERVICES  **PeiServices,
  IN     EFI_BOOT_MODE           BootMode,
  IN OUT INSTALL_PLAN            *Plan
  )
{
  MEMORY_RANGE  *Range;
  UINT64        Length;
  UINT64        Fail;
  UINT32        Tested;
  UINT8         Index;

  for (Index = 0; Index < Plan->Count; Index++) {
    Range = &Plan->Ranges[Index];
    if (BootMode == BOOT_ON_S3_RESUME) {
      continue;      // the OS owns this memory: nothing below 4 GB is described again
    }
    if (Range->Type != MEMORY_RANGE_SYSTEM) {
      // TSEG and legacy SMRAM pass through here too and get a reserved HOB in addition to their
      // SMRAM entry. PRMRR alone carries memory attributes; the others get 0.
      BuildResourceHob (PeiServices, EFI_RESOURCE_MEMORY_RESERVED,
                        (Range->Type == MEMORY_RANGE_PRMRR) ? (RESOURCE_ATTRIBUTES | Plan->Tested) : 0, Range->PhysicalStart, Range->Length);
      continue;
    }
    // The PEI area is the top of its range and already has its own HOB and test, so just the part
    // below it is left. If the request takes the whole range, Length is 0 and no second HOB is
    // built.
    Length = Range->Length - ((Index == Plan->PeiRange) ? Plan->Requested : 0);
    // The strict comparison keeps the first of two equally long ranges.
    if (Length > Plan->CapsuleLength) {
      Plan->CapsuleBase   = Range->PhysicalStart;
      Plan->CapsuleLength = Length;
    }
    Tested = Plan->Tested;
    // A failure here is not fatal, unlike one in the PEI area: the range is still reported, but
    // without the tested attribute.
    if ((Plan->TestLevel != 0) && (Length != 0) && EFI_ERROR (TestMemoryRange (&Fail, Plan->TestLevel, Range->PhysicalStart, Length))) {
      LOG_ERROR ("memory test failed at 0x%lx\n", Fail);
      Tested = 0;
    }
    if (Length != 0) {
      BuildResourceHob (PeiServices, EFI_RESOURCE_SYSTEM_MEMORY, RESOURCE_ATTRIBUTES | Tested, Range->PhysicalStart, Length);
    }
  }
  return EFI_SUCCESS;
}

// Builds the first SMRAM HOB from the TSEG and legacy ranges. It also runs on S3 resume, where the
// other ranges below 4 GB are skipped.
STATIC EFI_STATUS
BuildSmramHob (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN INSTALL_PLAN            *Plan
  )
{
  EFI_HOB_GUID_TYPE               *Hob;
  EFI_SMRAM_HOB_DESCRIPTOR_BLOCK  *Block;
  EFI_SMRAM_DESCRIPTOR            *Descriptor;
  UINT32                          Count = 0;
  UINT8                           Index;

  for (Index = 0; Index < Plan->Count; Index++) {
    // Legacy SMRAM seen by the CPU at 0xA0000 is left out. The fill loop below must use the same
    // condition, or it would write more descriptors than were allocated.
    if (((Plan->Ranges[Index].Type == MEMORY_RANGE_TSEG) || (Plan->Ranges[Index].Type == MEMORY_RANGE_LEGACY_SMRAM)) &&
        (Plan->Ranges[Index].CpuStart != 0xA0000)) {
      Count++;
    }
  }
  // With no region to report, the HOB still holds one zeroed descriptor and a count of 0. Each
  // descriptor takes 32 bytes after the 8-byte header.
  if (EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                            (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + 8 + 32 * ((Count == 0) ? 1 : Count)),
                                            (VOID **)&Hob))) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyGuid (&Hob->Name, &gEfiSmmPeiSmramMemoryReserveGuid);
  Block = (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK *)(Hob + 1);
  ZeroMem (Block, 8 + 32 * ((Count == 0) ? 1 : Count));
  Block->NumberOfSmmReservedRegions = Count;
  Descriptor = Block->Descriptor;
  for (Index = 0; Index < Plan->Count; Index++) {
    MEMORY_RANGE  *Range = &Plan->Ranges[Index];
    if (((Range->Type != MEMORY_RANGE_TSEG) && (Range->Type != MEMORY_RANGE_LEGACY_SMRAM)) || (Range->CpuStart == 0xA0000)) {
      continue;
    }
    Descriptor->PhysicalStart = Range->PhysicalStart;
    Descriptor->CpuStart      = Range->CpuStart;
    // The 128 KB legacy range keeps its own length. TSEG is reported without its reserved part: 8
    // MB with 1 MB reserved gives 0x700000.
    Descriptor->PhysicalSize  = (Range->Length < MB) ? Range->Length :
                                (UINT64)(Context->Inputs.TsegSizeMb - Context->Inputs.TsegReservedMb) * MB;
    Descriptor->RegionState   = (Range->Type == MEMORY_RANGE_TSEG) ? SMRAM_STATE_TSEG : SMRAM_STATE_LEGACY;
    Descriptor++;
  }
  return EFI_SUCCESS;
}

// Joins two 32-bit reads into one address and drops the bits below 1 MB. A low half of 0x7FC00001
// and a high half of 2 give 0x27FC00000.
STATIC UINT64
HostBridgeBoundary (
  IN MEMORY_INIT_CONTEXT  *Context,
  IN UINT16               Register
  )
{
  UINT64  Value = PciExpressRead32 (Context, 0, 0, 0, Register) | ((UINT64)PciExpressRead32 (Context, 0, 0, 0, Register + 4) << 32);

  return Value & 0x7FFFF00000ull;      // bits 38:20
}

// Memory above 4 GB up to TOUUD: a HOB per 4 GB and one for the rest.
STATIC VOID
DescribeHighMemory (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  // Read back from the registers that ProgramMemoryMap writes, so the map must be programmed
  // before this runs.
  UINT64   Touud   = HostBridgeBoundary (Context, 0xA8);
  UINT64   Tom     = HostBridgeBoundary (Context, 0xA0);
  BOOLEAN  Split   = (Context->Inputs.Config.Flags & MEM_CONFIG_FLAG_SPLIT_HIGH) != 0;
  UINT64   Start;
  UINT64   Length;

  // A TOUUD of 10 GB gives a 4 GB piece at 4 GB and a 2 GB piece at 8 GB; at or below 4 GB the
  // loop builds nothing. These pieces are not pattern tested and do not carry the tested
  // attribute.
  for (Start = FOUR_GB; Start < Touud; Start += Length) {
    Length = ((Touud - Start) > FOUR_GB) ? FOUR_GB : (Touud - Start);
    // With the split flag, a piece that ends above half of TOM, or is shorter than 4 GB, becomes
    // reserved. For a TOM of 16 GB and a TOUUD of 18 GB, just 4 to 8 GB stays system memory.
    if (Split && ((Start + Length > Tom / 2) || (Length < FOUR_GB))) {
      BuildResourceHob (PeiServices, EFI_RESOURCE_MEMORY_RESERVED, 0, Start, Length);
    } else {
      BuildResourceHob (PeiServices, EFI_RESOURCE_SYSTEM_MEMORY, RESOURCE_ATTRIBUTES, Start, Length);
    }
  }
}

/**
  Describes the memory, reserves SMRAM and installs PEI memory.

  @retval EFI_SUCCESS           memory is installed.
  @retval EFI_OUT_OF_RESOURCES  no system range below 4 GB holds the PEI request, the request
                                does not exceed the memory-type reserve, or the SMRAM HOB could
                                not be built.
  @retval EFI_DEVICE_ERROR      the PEI area failed its pattern test.
  @retval other                 InstallPeiMemory's error.
**/
EFI_STATUS
InstallSystemMemory (
  IN MEMORY_INIT_CONTEXT     *Context,
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN EFI_BOOT_MODE           BootMode,
  IN CONST VOID              *SaPlatform
  )
{
  INSTALL_PLAN         Plan;
  VOID                 *PlatformConfig = NULL;
  EFI_PEI_CAPSULE_PPI  *Capsule        = NULL;
  EFI_HOB_GUID_TYPE    *Smram;
  EFI_HOB_GUID_TYPE    *Acpi;
  UINT64               Base;
  UINT64               Length;
  UINT64               Fail;
  CONFIG_BLOCK_TABLE   *Policy;
  VOID                 *CapsuleBase;
  UINTN                CapsuleLength;
  EFI_STATUS           Status;

  ZeroMem (&Plan, sizeof (Plan));
  // BuildMemoryRanges reads this as the available room and refuses a smaller value.
  Plan.Count = MEMORY_RANGE_CAPACITY;
  BuildMemoryRanges (Context, Plan.Ranges, &Plan.Count);
  if (!EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy))) {
    FindConfigBlock (Policy, &gMemoryPlatformConfigGuid, &PlatformConfig);
  }
  // Without the config block the request is 0, which the check below turns into an error unless
  // this is an S3 resume.
  Plan.Requested = (PlatformConfig != NULL) ? ConfigBlockRead64 (PlatformConfig, MEM_PLATFORM_PEI_SIZE_OFFSET) : 0;
  GetMemoryTypeInformationSize (PeiServices, &Plan.TypeInfoSize);
  ChoosePeiArea (&Plan);
  // The request must exceed the memory-type reserve, since the installed length is their
  // difference and would otherwise be zero or wrap. S3 resume takes its area from SaPlatform and
  // needs neither condition.
  if ((BootMode != BOOT_ON_S3_RESUME) && ((Plan.PeiRange < 0) || (Plan.Requested <= Plan.TypeInfoSize))) {
    LOG_ERROR ("no memory below 4 GB for 0x%lx bytes of PEI memory\n", Plan.Requested);
    return EFI_OUT_OF_RESOURCES;
  }
  Plan.TestLevel = (PlatformConfig != NULL) ? ChooseTestLevel (Context, BootMode, PlatformConfig) : 0;
  if (BootMode != BOOT_ON_S3_RESUME) {
    (*PeiServices)->ReportStatusCode (PeiServices, EFI_PROGRESS_CODE, MEM_STATUS_CODE_MEMORY_TEST, 0, NULL, NULL);
    Plan.Tested = EFI_RESOURCE_ATTRIBUTE_TESTED;
    // Tested before its HOB is built and before the PEI core moves in, because the test overwrites
    // the area.
    if ((Plan.TestLevel != 0) && EFI_ERROR (TestMemoryRange (&Fail, Plan.TestLevel, Plan.PeiBase, Plan.Requested))) {
      LOG_ERROR ("PEI memory test failed at 0x%lx\n", Fail);
      return EFI_DEVICE_ERROR;
    }
  }
  if (BootMode == BOOT_ON_FLASH_UPDATE) {
    (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiCapsulePpiGuid, 0, NULL, (VOID **)&Capsule);
  }
  if (BootMode == BOOT_ON_S3_RESUME) {
    Base   = ConfigBlockRead64 (SaPlatform, SA_PLATFORM_S3_BASE_OFFSET);
    Length = ConfigBlockRead32 (SaPlatform, SA_PLATFORM_S3_LENGTH_OFFSET);
  } else {
    Base   = Plan.PeiBase;
    // The reserve stays free above the installed part, while the HOB covers the whole request. A
    // request of 0x4000000 with a reserve of 0xA6000 installs 0x3F5A000 bytes.
    Length = Plan.Requested - Plan.TypeInfoSize;
    BuildResourceHob (PeiServices, EFI_RESOURCE_SYSTEM_MEMORY, RESOURCE_ATTRIBUTES | Plan.Tested, Plan.PeiBase, Plan.Requested);
  }
  DescribeRanges (Context, PeiServices, BootMode, &Plan);
  Status = BuildSmramHob (Context, PeiServices, &Plan);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  DescribeHighMemory (Context, PeiServices);
  // Copied to locals of the types Coalesce takes by pointer; it replaces them with the place and
  // size of the joined capsule.
  CapsuleBase   = (VOID *)(UINTN)Plan.CapsuleBase;
  CapsuleLength = (UINTN)Plan.CapsuleLength;
  // Must follow DescribeRanges, which finds the working space, and come before InstallPeiMemory.
  // An error drops the capsule and the boot goes on.
  if ((Capsule != NULL) && (CapsuleLength != 0) &&
      EFI_ERROR (Capsule->Coalesce ((EFI_PEI_SERVICES **)PeiServices, &CapsuleBase, &CapsuleLength))) {
    Capsule = NULL;
  }
  Status = (*PeiServices)->InstallPeiMemory (PeiServices, Base, Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Runs after the installation and passes on the base and length that Coalesce returned, not the
  // original working space.
  if ((Capsule != NULL) && (CapsuleLength != 0)) {
    Capsule->CreateState ((EFI_PEI_SERVICES **)PeiServices, CapsuleBase, CapsuleLength);
  }
  if (!EFI_ERROR (UpdateSmramReserveHob (PeiServices))) {
    // Searched again because the update does not return the new HOB; the old one no longer matches
    // by GUID. Failures from here on do not change the result, since memory is already installed.
    Smram = FindGuidHob (PeiServices, &gEfiSmmPeiSmramMemoryReserveGuid, 8);
    EFI_SMRAM_HOB_DESCRIPTOR_BLOCK  *Block = (Smram != NULL) ? (EFI_SMRAM_HOB_DESCRIPTOR_BLOCK *)(Smram + 1) : NULL;
    if ((Block != NULL) && (Block->NumberOfSmmReservedRegions >= 2) &&
        !EFI_ERROR ((*PeiServices)->CreateHob (PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                               (UINT16)(sizeof (EFI_HOB_GUID_TYPE) + sizeof (EFI_SMRAM_DESCRIPTOR)), (VOID **)&Acpi))) {
      CopyGuid (&Acpi->Name, &gEfiAcpiVariableGuid);
      // The split leaves the allocated 4 KB piece second to last, hence the minimum of two regions
      // and the index. With counts of 2 and 3 this is descriptor 0 and 1.
      CopyMem (Acpi + 1, &Block->Descriptor[Block->NumberOfSmmReservedRegions - 2], sizeof (EFI_SMRAM_DESCRIPTOR));
    }
  }
  return EFI_SUCCESS;
}
