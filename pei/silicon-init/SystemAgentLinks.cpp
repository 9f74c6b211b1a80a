/** @file  Host-bridge locations, the processor check for PEG, the link analog front end that DMI
           and PEG share, the Gen3 preset arithmetic and the bounded register waits of the links.
           Owns no state. **/
#include "SystemAgentLib.h"
#include "PchLib.h"
#include "CpuMe.h"
#include <DebugLog.h>

#define CPU_SIGNATURE_MASK     0x0FFF0FF0U
#define PEG_CPU_SIGNATURE_A    0x000506E0U
#define PEG_CPU_SIGNATURE_B    0x000906E0U

UINTN
GetDmiBar (
  VOID
  )
{
  return (UINTN)(PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DMIBAR)) & ~1U);
}

UINTN
GetMchBar (
  VOID
  )
{
  return (UINTN)(PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_MCHBAR)) & ~1U);
}

UINT32
GetSaCpuSignature (
  VOID
  )
{
  UINT32  Eax = 0;

  AsmCpuid (1, &Eax, NULL, NULL, NULL);
  return Eax & CPU_SIGNATURE_MASK;
}

BOOLEAN
IsPegCapableCpu (
  IN UINT32  Signature
  )
{
  UINT16  DeviceId;

  if ((Signature != PEG_CPU_SIGNATURE_A) && (Signature != PEG_CPU_SIGNATURE_B)) {
    return FALSE;
  }
  // Host bridges with device-id bits 2:1 = 10b are the mobile dies, which have no PEG.
  DeviceId = PciRead16 (SA_HOST_BRIDGE_REG (0x02));
  return (BOOLEAN)(((DeviceId >> 1) & 3) != 2);
}

BOOLEAN
WaitRegister16 (
  IN UINTN         Address,
  IN UINT16        Mask,
  IN UINT16        Want,
  IN UINT32        BudgetUs,
  IN CONST CHAR8   *Name
  )
{
  UINT32  Polls;
  UINT16  Value;

  for (Polls = 0; ; Polls++) {
    Value = MmioRead16 (Address);
    if ((Value & Mask) == Want) {
      return TRUE;
    }
    if (Polls >= BudgetUs / DMI_WAIT_POLL_US) {
      break;
    }
    PchMicroSecondDelay (DMI_WAIT_POLL_US);
  }
  LOG_WARN ("%a: still 0x%04x after %u us, going on\n", Name, Value, BudgetUs);
  return FALSE;
}

//
// Analog front end. One row per register: bundle registers repeat every 0x20 (one per two lanes),
// lane registers every 0x10, the others are written once. The values are this firmware's choice
// (closing note): conservative receiver and transmitter settings that differ for DMI and PEG.
//
#define AFE_ONCE    0
#define AFE_BUNDLE  1
#define AFE_LANE    2

typedef struct {
  UINT16  Offset;
  UINT8   Kind;
  UINT8   DmiOnly;
  UINT32  AndMask;
  UINT32  OrDmi;
  UINT32  OrPeg;
} LINK_AFE_ROW;

STATIC CONST LINK_AFE_ROW  mLinkAfeRows[] = {
  { 0x904, AFE_BUNDLE, 0, ~0x0000003FU, 0x0000001A, 0x0000001C },
  { 0x908, AFE_BUNDLE, 0, ~0x000F0000U, 0x00050000, 0x00060000 },
  { 0x90C, AFE_BUNDLE, 0, ~0x000003FFU, 0x00000155, 0x0000012A },
  { 0x91C, AFE_BUNDLE, 0, ~0x07000000U, 0x03000000, 0x04000000 },
  { 0xA00, AFE_LANE,   0, ~0x0000000FU, 0x00000005, 0x00000006 },
  { 0xA04, AFE_LANE,   0, ~0x00000F00U, 0x00000300, 0x00000400 },
  { 0x70C, AFE_LANE,   0, ~0x000000F0U, 0x00000020, 0x00000030 },
  { 0x808, AFE_LANE,   0, ~0x00000003U, 0x00000001, 0x00000002 },
  { 0xC04, AFE_ONCE,   1, ~0x00000700U, 0x00000200, 0 },
  { 0xC08, AFE_ONCE,   1, ~0x0000001FU, 0x0000000C, 0 },
  { 0x25C, AFE_ONCE,   1, ~0x00000001U, 0x00000001, 0 },
};

// PEG's seven receiver constants at 0xDC0-0xDD8 (this firmware's choice).
STATIC CONST UINT32  mPegAfeConstants[7] = {
  0x0A0A0A0A, 0x14141414, 0x00C80064, 0x03E80190, 0x00000F0F, 0x00003030, 0x0000000A
};

#define MSR_LINK_AFE       0x791
#define MSR_LINK_AFE_DMI   0x0000001AU
#define MSR_LINK_AFE_PEG   0x0000001CU
#define AFE_SETTING_SHIFT  6
#define AFE_SETTING_MASK   (0xFU << AFE_SETTING_SHIFT)

VOID
ProgramLinkAfe (
  IN UINTN        Base,
  IN UINTN        MchBar,
  IN CONST UINT8  *Settings,
  IN UINT8        Count,
  IN UINT8        Flag,
  IN UINT8        IsDmi
  )
{
  UINTN   Index;
  UINTN   Unit;
  UINTN   Units;
  UINT8   Lanes;
  UINTN   Address;
  UINT32  Or;

  Lanes = IsDmi ? 4 : 16;
  for (Index = 0; Index < ARRAY_SIZE (mLinkAfeRows); Index++) {
    CONST LINK_AFE_ROW  *Row = &mLinkAfeRows[Index];
    if (Row->DmiOnly && !IsDmi) {
      continue;
    }
    Units = (Row->Kind == AFE_BUNDLE) ? Lanes / 2 : (Row->Kind == AFE_LANE) ? Lanes : 1;
    Or    = IsDmi ? Row->OrDmi : Row->OrPeg;
    for (Unit = 0; Unit < Units; Unit++) {
      Address = Base + Row->Offset + Unit * ((Row->Kind == AFE_BUNDLE) ? 0x20 : 0x10);
      MmioWrite32 (Address, (MmioRead32 (Address) & Row->AndMask) | Or);
    }
  }
  if (!IsDmi) {
    for (Index = 0; Index < ARRAY_SIZE (mPegAfeConstants); Index++) {
      MmioWrite32 (Base + 0xDC0 + Index * 4, mPegAfeConstants[Index]);
    }
  }
  // Desktop and high-performance mobile processors take the bundle's receiver setting through
  // MSR 0x791 as well: bits 63:32 the value, bits 15:8 the link (1 DMI, 2 PEG), bits 7:0 the
  // bundle (this firmware's values, with the rows above).
  if ((GetCpuSku () == CPU_SKU_DESKTOP) || (GetCpuSku () == CPU_SKU_HIGH_PERF_MOBILE)) {
    for (Unit = 0; Unit < (UINTN)(Lanes / 2); Unit++) {
      AsmWriteMsr64 (MSR_LINK_AFE, ((UINT64)(IsDmi ? MSR_LINK_AFE_DMI : MSR_LINK_AFE_PEG) << 32) |
                                   ((IsDmi ? 1U : 2U) << 8) | (UINT32)Unit);
    }
  }
  // The per-bundle setting; a value above 15 ends the list.
  if (Settings != NULL) {
    for (Unit = 0; Unit < Count && Unit < (UINTN)(Lanes / 2); Unit++) {
      if (Settings[Unit] > 15) {
        break;
      }
      Address = Base + 0x910 + Unit * 0x20;
      MmioWrite32 (Address, (MmioRead32 (Address) & ~AFE_SETTING_MASK) | ((UINT32)Settings[Unit] << AFE_SETTING_SHIFT));
    }
  }
}

//
// Gen3 presets: pre-cursor and post-cursor in thousandths of the full swing.
//
typedef struct {
  UINT16  Pre;
  UINT16  Post;
} GEN3_PRESET;

STATIC CONST GEN3_PRESET  mGen3Presets[10] = {
  { 0, 250 }, { 0, 167 }, { 0, 200 }, { 0, 125 }, { 0, 0 },
  { 100, 0 }, { 125, 0 }, { 100, 200 }, { 125, 125 }, { 166, 0 },
};

VOID
PresetToCoefficients (
  IN  UINT8  Preset,
  IN  UINT8  Fs,
  OUT UINT8  *Pre,
  OUT UINT8  *Cursor,
  OUT UINT8  *Post
  )
{
  CONST GEN3_PRESET  *Row;
  UINT32             PreValue;
  UINT32             PostValue;

  Row       = &mGen3Presets[(Preset < ARRAY_SIZE (mGen3Presets)) ? Preset : 7];
  PreValue  = ((UINT32)Fs * Row->Pre + 500) / 1000;
  PostValue = ((UINT32)Fs * Row->Post + 500) / 1000;
  *Pre      = (UINT8)PreValue;
  *Post     = (UINT8)PostValue;
  *Cursor   = (UINT8)(Fs - PreValue - PostValue);
}
