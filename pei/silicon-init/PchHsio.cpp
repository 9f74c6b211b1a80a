/** @file  HSIO lane programming before memory (see PchHsio.h). The table is chosen by the PCH
           stepping and written row by row; a per-lane row is written only when a lane of its PHY
           port is owned by the function the row is for. Owns the stepping-to-table map and the
           de-emphasis values. **/
#include "SiliconInitPeiInternal.h"
#include "PchLib.h"
#include "PchHsio.h"
#include <DebugLog.h>
#include <PchHobs.h>

// Each LOS register packs eight 4-bit lane-owner codes. Counted from nibble 0 of LOS1, nibbles 8
// to 15 are in LOS2, 16 to 23 in LOS3 and 24 to 31 in LOS4.
#define FIA_PCR_LOS1              0x250
#define FIA_PCR_LOS2              0x254
#define FIA_PCR_LOS3              0x258
#define FIA_PCR_LOS4              0x25C

// Offset bits 15:14 = 2 with a non-zero lane block in bits 13:9: a per-lane register.
#define HSIO_OFFSET_LANE_SPACE(Offset)  ((((Offset) >> 14) & 3) == 2)
// Block 0 of the lane space is not per-lane: 0x8108 gives (0x8108 >> 9) & 0x1F = 0, so a row there
// is written without an owner test, while 0x8200 gives block 1 and is tested.
#define HSIO_OFFSET_LANE_BLOCK(Offset)  (((Offset) >> 9) & 0x1F)

// These offsets are relative to HSIO_LANE_INFO.RegisterBase and must be added to it; alone they do
// not address a lane.
#define HSIO_LANE_REG_CONTROL     0x000
#define HSIO_LANE_REG_PCIE_CFG    0x004
#define HSIO_LANE_REG_PCIE_TX     0x0DC
#define HSIO_LANE_REG_FIXUP       0x13C
#define HSIO_LAST_FIXUP_LANE      34

#define HSIO_DEEMPHASIS_CONTROL   0x8108
#define HSIO_DEEMPHASIS_LOAD      0x810C
#define HSIO_GEN2_COMMON_STATUS   0x0038
#define HSIO_GEN2_COMMON_CONTROL  0x8238
#define HSIO_GEN2_COMMON_VALUE    0x7A

#define LPC_REG_DEVICE_ID         0x02

// Config-block fields.
#define HSIO_CFG_FLAGS            28        // bit 0: check the table version against the ME
#define PCIE_CFG_FLAGS            28        // bits 3:2 = 01: the HSIO table did not match the ME
#define PCIE_LANE_CFG_DEEMPHASIS  220       // index into mDeEmphasis; 0xFF: none

typedef struct {
  UINT8                 FirstStepping;
  UINT8                 LastStepping;
  CONST HSIO_TABLE_ROW  *Rows;
  UINT16                RowCount;
  UINT16                Version;
} HSIO_TABLE_CHOICE;

// Stepping ranges are inclusive and must not overlap, because the first match wins. The codes are
// those GetPchStepping returns; its unknown code 65 lies outside every range. ARRAY_SIZE works
// here because PchHsio.h declares the tables with explicit bounds.
STATIC CONST HSIO_TABLE_CHOICE  mHsioTables[] = {
  { 1,  2,  mHsioTableHGen1A,  ARRAY_SIZE (mHsioTableHGen1A),  0xEFD0 },
  { 3,  4,  mHsioTableHGen1B,  ARRAY_SIZE (mHsioTableHGen1B),  0xC602 },
  { 35, 36, mHsioTableLpGen1A, ARRAY_SIZE (mHsioTableLpGen1A), 0x954D },
  { 37, 38, mHsioTableLpGen1B, ARRAY_SIZE (mHsioTableLpGen1B), 0x1AEC },
  { 64, 64, mHsioTableHGen2,   ARRAY_SIZE (mHsioTableHGen2),   0x2D00 },
};

// Entry i = floor (20 * i / 3): the de-emphasis steps of the PCIe transmitter.
STATIC CONST UINT8  mDeEmphasis[21] = {
  0x00, 0x06, 0x0D, 0x14, 0x1A, 0x21, 0x28, 0x2E, 0x35, 0x3C, 0x42, 0x49, 0x50, 0x56, 0x5D, 0x64, 0x6A, 0x71, 0x78,
  0x7E, 0x85,
};

// LP device ids whose PCIe lanes take the lane fix-ups (every generation-2 PCH does too).
STATIC CONST UINT16  mPcieLaneFixupIds[] = { 0x9D4B, 0x9D4E, 0x9D50, 0xA152, 0xA153, 0xA154, 0xA156 };

// *Table is filled only on TRUE, so callers must test the result before using it. Example: an H
// generation-1 PCH with revision id 0x31 has stepping 4, which selects mHsioTableHGen1B with
// version 0xC602.
BOOLEAN
GetHsioTable (
  OUT HSIO_TABLE  *Table
  )
{
  UINT8  Stepping;
  UINTN  Index;

  Stepping = GetPchStepping ();
  for (Index = 0; Index < ARRAY_SIZE (mHsioTables); Index++) {
    if ((Stepping >= mHsioTables[Index].FirstStepping) && (Stepping <= mHsioTables[Index].LastStepping)) {
      Table->Rows     = mHsioTables[Index].Rows;
      Table->RowCount = mHsioTables[Index].RowCount;
      Table->Version  = mHsioTables[Index].Version;
      return TRUE;
    }
  }
  return FALSE;
}

/** TRUE when one of the lane-owner nibbles First..Last of Register equals Code. **/
STATIC
BOOLEAN
AnyOwnerNibble (
  IN UINT32  Register,
  IN UINT8   First,
  IN UINT8   Last,
  IN UINT8   Code
  )
{
  // Both ends are included and Last must not exceed 7, or the shift would leave the 32-bit
  // register. Example: 0x00200000 with Code 2 matches at nibble 5.
  for (UINT8 Nibble = First; Nibble <= Last; Nibble++) {
    if (((Register >> (4 * Nibble)) & 0xF) == Code) {
      return TRUE;
    }
  }
  return FALSE;
}

// The test is per PHY port, not per lane: one matching lane lets the row through. Counting nibbles
// across LOS1 to LOS4, H maps 0-5 to EA, 6-13 to E9, 14-21 to A9 and 22-29 to A8; LP maps 0-5 to
// EA, 6-9 to E9 and 10-15 to A9.
BOOLEAN
CheckHsioLaneOwner (
  IN UINT8   Pid,
  IN UINT8   Code,
  IN UINT8   Series,
  IN UINT32  Los1,
  IN UINT32  Los2,
  IN UINT32  Los3,
  IN UINT32  Los4
  )
{
  BOOLEAN  H  = (BOOLEAN)(Series == PCH_SERIES_H);
  BOOLEAN  Lp = (BOOLEAN)(Series == PCH_SERIES_LP);

  switch (Pid) {
    case PID_HSIO_A8:
      // On LP this port passes for any owner code; only H consults the LOS values.
      return (BOOLEAN)(Lp || (H && (AnyOwnerNibble (Los3, 6, 7, Code) || AnyOwnerNibble (Los4, 0, 5, Code))));
    case PID_HSIO_A9:
      if (Lp) {
        return AnyOwnerNibble (Los2, 2, 7, Code);
      }
      return (BOOLEAN)(H && (AnyOwnerNibble (Los2, 6, 7, Code) || AnyOwnerNibble (Los3, 0, 5, Code)));
    case PID_HSIO_B0:
      // No LOS register is consulted here: rows marked for PCIe pass and rows for other owners are
      // dropped.
      return (BOOLEAN)(Code == HSIO_LANE_OWNER_PCIE);
    case PID_HSIO_E9:
      if (Lp) {
        return (BOOLEAN)(AnyOwnerNibble (Los1, 6, 7, Code) || AnyOwnerNibble (Los2, 0, 1, Code));
      }
      return (BOOLEAN)(H && (AnyOwnerNibble (Los1, 6, 7, Code) || AnyOwnerNibble (Los2, 0, 5, Code)));
    case PID_HSIO_EA:
      return (BOOLEAN)((H || Lp) && AnyOwnerNibble (Los1, 0, 5, Code));
    default:
      return TRUE;
  }
}

// EFI_SUCCESS means the table may be programmed, including when no check was requested or the ME
// gave no answer. ProgramHsioTable does not repeat this check, so the decision has to be made
// before calling it.
EFI_STATUS
CheckHsioTableVersion (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  EFI_BOOT_MODE           BootMode;
  HSIO_TABLE              Table;
  CONFIG_BLOCK_TABLE      *Policy;
  VOID                    *Hsio;
  VOID                    *Pcie;
  HSIO_VERSION_HOB        *Hob;
  HSIO_VERSION_HOB        Record;
  UINT16                  MeVersion;

  PeiServices = GetPeiServicesTablePointer ();
  // S3 resume skips the check before any table, policy or ME access. If the boot mode cannot be
  // read, the full check runs.
  if (!EFI_ERROR ((*PeiServices)->GetBootMode (PeiServices, &BootMode)) && (BootMode == BOOT_ON_S3_RESUME)) {
    return EFI_SUCCESS;
  }
  if (!GetHsioTable (&Table)) {
    return EFI_UNSUPPORTED;
  }
  Policy = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gPreMemSiliconPolicyPpiGuid, 0, NULL, (VOID **)&Policy)) ||
      (Policy == NULL)) {
    return EFI_UNSUPPORTED;
  }
  Hsio = FindStepConfigBlock (Policy, &gHsioPreMemConfigGuid, "HSIO_PRE_MEM_CONFIG (version check)");
  // A missing HSIO block means the check was not requested, unlike a missing policy, which fails
  // above.
  if (Hsio == NULL) {
    return EFI_SUCCESS;
  }
  if ((ConfigBlockRead8 (Hsio, HSIO_CFG_FLAGS) & BIT0) == 0) {
    return EFI_SUCCESS;
  }

  // The HOB carries the ME's answer across calls, so a later call that finds it compares without
  // asking the ME again.
  Hob = (HSIO_VERSION_HOB *)FindGuidHobData (PeiServices, &gHsioVersionHobGuid, sizeof (HSIO_VERSION_HOB));
  if (Hob == NULL) {
    if (EFI_ERROR (GetHsioVersionFromMe (&MeVersion))) {
      return EFI_SUCCESS;                   // the ME cannot say: program the table
    }
    Record.Revision     = 1;
    Record.Reserved[0]  = 0;
    Record.Reserved[1]  = 0;
    Record.Reserved[2]  = 0;
    Record.MeVersion    = MeVersion;
    Record.TableVersion = Table.Version;
    Hob = (HSIO_VERSION_HOB *)BuildGuidDataHob (PeiServices, &gHsioVersionHobGuid, &Record, sizeof (Record));
    if (Hob == NULL) {
      return EFI_ABORTED;
    }
  }
  // The comparison uses the version just looked up; the HOB's TableVersion is only a record.
  if (Hob->MeVersion == Table.Version) {
    return EFI_SUCCESS;
  }
  // Tell the PEG code that the lanes run without their table.
  Pcie = FindStepConfigBlock (Policy, &gPciePreMemConfigGuid, "PCIE_PRE_MEM_CONFIG (HSIO mismatch mark)");
  ConfigBlockWrite8 (Pcie, PCIE_CFG_FLAGS, (UINT8)((ConfigBlockRead8 (Pcie, PCIE_CFG_FLAGS) & ~BIT3) | BIT2));
  LOG_ERROR ("HSIO table version 0x%04x, ME expects 0x%04x: lanes not programmed\n", Table.Version, Hob->MeVersion);
  return EFI_UNSUPPORTED;
}

// Row writes replace all 32 bits, whereas the fix-ups modify single bits. The fix-ups therefore
// come last; a later row for the same register would erase them.
VOID
ProgramHsioTable (
  VOID
  )
{
  HSIO_TABLE  Table;
  // LOS3 and LOS4 stay 0 unless the series is H. Zero nibbles would read as PCIe-owned, since that
  // owner code is 0, but the LP cases of CheckHsioLaneOwner use only LOS1 and LOS2.
  UINT32      Los[4] = { 0, 0, 0, 0 };
  UINT32      Value;
  UINT8       Series;
  UINTN       Index;

  if (!GetHsioTable (&Table)) {
    return;
  }
  Series = GetPchSeries ();
  PchPcrRead32 (PID_FIA, FIA_PCR_LOS1, &Los[0]);
  PchPcrRead32 (PID_FIA, FIA_PCR_LOS2, &Los[1]);
  if (Series == PCH_SERIES_H) {
    PchPcrRead32 (PID_FIA, FIA_PCR_LOS3, &Los[2]);
    PchPcrRead32 (PID_FIA, FIA_PCR_LOS4, &Los[3]);
  }
  for (Index = 0; Index < Table.RowCount; Index++) {
    CONST HSIO_TABLE_ROW  *Row = &Table.Rows[Index];

    if (HSIO_OFFSET_LANE_SPACE (Row->Offset) && (HSIO_OFFSET_LANE_BLOCK (Row->Offset) != 0) &&
        !CheckHsioLaneOwner (Row->PhyPort, Row->LaneOwner, Series, Los[0], Los[1], Los[2], Los[3])) {
      continue;
    }
    PchPcrWrite32 (Row->PhyPort, Row->Offset, Row->Value);
  }
  // Generation 2 has the single stepping 64, so this step only ever follows mHsioTableHGen2.
  if (GetPchGeneration () == PCH_GENERATION_2) {
    PchPcrRead32 (PID_HSIO_A8, HSIO_GEN2_COMMON_STATUS, &Value);
    PchPcrWrite32 (PID_HSIO_A8, HSIO_GEN2_COMMON_CONTROL, HSIO_GEN2_COMMON_VALUE);
  }
  ProgramHsioLaneFixups ();
  ProgramPcieLaneFixups ();
}

VOID
ProgramHsioLaneFixups (
  VOID
  )
{
  HSIO_LANE_INFO  Info;
  UINT32          Control;
  UINT32          Value;

  if (GetPchSeries () != PCH_SERIES_H) {
    return;
  }
  // For these four lanes, bit 29 of the fix-up register becomes the inverse of bit 31 of the
  // control register: control 0x80000000 clears it, control 0 sets it.
  for (UINT8 Lane = 14; Lane <= 17; Lane++) {
    if (EFI_ERROR (GetLanePhyPort (Lane, &Info)) ||
        EFI_ERROR (PchPcrRead32 (Info.PhyPort, (UINT16)(Info.RegisterBase + HSIO_LANE_REG_CONTROL), &Control))) {
      // Without a valid Control value the bit cannot be chosen, so the lane keeps its setting.
      continue;
    }
    PchPcrAndThenOr32 (Info.PhyPort, (UINT16)(Info.RegisterBase + HSIO_LANE_REG_FIXUP), ~(UINT32)BIT29,
                       ((Control & BIT31) == 0) ? BIT29 : 0);
    PchPcrRead32 (Info.PhyPort, (UINT16)(Info.RegisterBase + HSIO_LANE_REG_FIXUP), &Value);
  }
}

VOID
ProgramPcieLaneFixups (
  VOID
  )
{
  HSIO_LANE_INFO  Info;
  UINT16          DeviceId;
  BOOLEAN         Applies;
  UINT8           PhyPort;
  UINT8           Owner;

  DeviceId = PciRead16 (PCH_LPC_REG (LPC_REG_DEVICE_ID));
  // The generation alone is enough; otherwise the device id must be listed. The list holds
  // generation-1 H ids (0xA152 to 0xA154, 0xA156) as well as LP ids.
  Applies  = (BOOLEAN)(GetPchGeneration () == PCH_GENERATION_2);
  for (UINTN Index = 0; Index < ARRAY_SIZE (mPcieLaneFixupIds); Index++) {
    Applies = (BOOLEAN)(Applies || (DeviceId == mPcieLaneFixupIds[Index]));
  }
  if (!Applies) {
    return;
  }
  for (UINT8 Lane = 0; Lane <= HSIO_LAST_FIXUP_LANE; Lane++) {
    // Lanes this PCH does not have report no owner; they are skipped.
    if (EFI_ERROR (GetLaneOwner (Lane, &PhyPort, &Owner)) || (Owner != HSIO_LANE_OWNER_PCIE) ||
        EFI_ERROR (GetLanePhyPort (Lane, &Info))) {
      continue;
    }
    // Both updates only set bits, so the other bits survive and a repeated call changes nothing
    // more.
    PchPcrAndThenOr32 (Info.PhyPort, (UINT16)(Info.RegisterBase + HSIO_LANE_REG_PCIE_CFG), 0xFFFFFFFF, BIT15 | BIT14);
    PchPcrAndThenOr32 (Info.PhyPort, (UINT16)(Info.RegisterBase + HSIO_LANE_REG_PCIE_TX), 0xFFFFFFFF, BIT25);
  }
}

// The setting goes to a common register of port E9, not to single lanes. No policy block, or index
// 0xFF, leaves the hardware untouched.
VOID
ProgramPcieDeEmphasis (
  IN CONFIG_BLOCK_TABLE  *Policy
  )
{
  VOID    *Lanes;
  UINT8   Index;
  UINT32  Value;

  Lanes = FindStepConfigBlock (Policy, &gPcieLanePreMemConfigGuid, "PCIE_LANE_PRE_MEM_CONFIG");
  if (Lanes == NULL) {
    return;
  }
  Index = ConfigBlockRead8 (Lanes, PCIE_LANE_CFG_DEEMPHASIS);
  if (Index == 0xFF) {
    return;
  }
  // Indexes 21 to 254 are clamped to the last entry: 30 becomes 20, which selects 0x85 and puts
  // 0x00850000 into the control register.
  Index = MIN (Index, (UINT8)(ARRAY_SIZE (mDeEmphasis) - 1));
  // Order matters: bit 10 is cleared before the value in bits 23:16 changes, the load bit is set
  // once the new value is in place, and only then is bit 10 set again.
  PchPcrAndThenOr32 (PID_HSIO_E9, HSIO_DEEMPHASIS_CONTROL, ~(UINT32)BIT10, 0);
  PchPcrAndThenOr32 (PID_HSIO_E9, HSIO_DEEMPHASIS_CONTROL, ~(0xFFU << 16), (UINT32)mDeEmphasis[Index] << 16);
  PchPcrAndThenOr32 (PID_HSIO_E9, HSIO_DEEMPHASIS_LOAD, 0xFFFFFFFF, BIT0);
  PchPcrAndThenOr32 (PID_HSIO_E9, HSIO_DEEMPHASIS_CONTROL, 0xFFFFFFFF, BIT10);
  PchPcrRead32 (PID_HSIO_E9, HSIO_DEEMPHASIS_CONTROL, &Value);
}
