/** @file  The PEG Gen3 software preset search: every searching port tries a list of presets on all
           its lanes, each lane is scored by an error-counter margin sweep (a timing step injected
           until the errors cross the threshold), and the best preset per lane is kept and
           remembered for the next boot with the same card. Link recovery of the search and the
           per-lane coefficients live here too. All register access goes through the operation
           tables; every wait and every walk is bounded. Owns no state. **/
#include "SiliconInitPeiInternal.h"
#include "SystemAgentLib.h"
#include "SystemAgentPeg.h"
#include "PchLib.h"
#include <DebugLog.h>
#include <BaseMemoryLib.h>
#include <SiliconPolicy.h>

#define PCIE_CFG_PORT_FLAGS       32
#define PCIE_CFG_MORE_FLAGS       36
#define PCIE_CFG_ENDPOINT_PRESETS 70
#define PCIE_CFG_DWELL            110
#define PCIE_CFG_THRESHOLD        116
#define PCIE_CFG_OFFSET_DWELL     118
#define PCIE_CFG_OFFSET_THRESHOLD 120

#define ERROR_COUNTER_DEVICE      PCI_LIB_ADDRESS (0, 7, 0, 0)
#define ERROR_COUNTER_BAR         0xFED85000U
#define DEVEN_ERROR_COUNTERS      BIT14
#define ERROR_COUNT               12            // the count word of a counter block
#define MARGIN_ROUNDS             30
#define MARGIN_STEPS              25            // injection steps 0-24
#define RECOVER_TRIES             3
#define PEG_EQ_CONTROL            0xDD8

// The offset check: a bundle's two offset codes (selects 49 and 50, through one access
// bundle register: bits 5:0 the select, bits 27:16 the code, bit 31 writes it), each moved by OFFSET_SWING units either way through a table of OFFSET_ENTRIES
// codes, OFFSET_UNITS_PER_POSITION apart, centred on the current code.
#define OFFSET_ACCESS_REG         0x914
#define OFFSET_CODE_WRITE         BIT31
#define OFFSET_ENTRIES            89
#define OFFSET_UNITS_PER_POSITION 10
#define OFFSET_SWING              170
#define OFFSET_PASS_SCORE         3000
#define SECOND_SCORE_FLOOR        400

// The candidate presets, best-known first.
STATIC CONST UINT8  mCandidates[] = { 7, 8, 3, 5, 0, 1, 2, 6, 9 };

// Timing injection: {a (bundle 0x90C bits 16:11), b (bundle 0x900 bits 17:10), c (bundle 0x900 bit 28)}.
typedef struct {
  UINT8  A;
  UINT8  B;
  UINT8  C;
} TIMING_STEP;

STATIC CONST TIMING_STEP  mTimingSteps[MARGIN_STEPS] = {
  { 0, 0, 0 },
  { 1, 0x28, 0 }, { 2, 0x3C, 0 }, { 3, 0x44, 0 }, { 4, 0x68, 0 }, { 5, 0x7B, 0 }, { 7, 0x90, 0 },
  { 8, 0xA8, 0 }, { 8, 0xBB, 0 }, { 0x0B, 0xD5, 0 }, { 0x0C, 0xDD, 0 }, { 0x0B, 0xEE, 0 }, { 0x0F, 0x86, 1 },
  { 0x11, 0x93, 1 }, { 0x0E, 0x99, 1 }, { 0x11, 0xA8, 1 }, { 0x10, 0xB1, 1 }, { 0x14, 0xBF, 1 }, { 0x13, 0xC6, 1 },
  { 0x14, 0xCD, 1 }, { 0x16, 0xD8, 1 }, { 0x18, 0xE3, 1 }, { 0x1D, 0xF3, 1 }, { 0x18, 0xF6, 1 }, { 0x17, 0xF8, 1 },
};

#define PEG_BASE  0xF0008000U

//
// Link recovery (root slots 12 and 19 and what they report).
//
STATIC
EFI_STATUS
ReportLinkRecovery (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Speed,
  IN UINT8         Width
  )
{
  Ops->ApplyPresetAndRetrain (Ops, Port);
  if ((Ops->GetNegotiatedWidth (Ops, Port) < Width) || (Ops->GetCurrentSpeed (Ops, Port) < Speed)) {
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RecoverPortLink (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Speed,
  IN UINT8         Width
  )
{
  if (EFI_ERROR (Ops->EnsureLinkWidth (Ops, Port, Width))) {
    return ReportLinkRecovery (Ops, Port, Speed, Width);
  }
  if (Ops->GetCurrentSpeed (Ops, Port) < Speed) {
    Ops->RetrainPortLink (Ops, Port);
    if (EFI_ERROR (Ops->WaitEqAndL0 (Ops, Port)) || (Ops->GetCurrentSpeed (Ops, Port) < Speed)) {
      return ReportLinkRecovery (Ops, Port, Speed, Width);
    }
  }
  if (!EFI_ERROR (Ops->WaitEqAndL0 (Ops, Port))) {
    return EFI_SUCCESS;
  }
  Ops->RetrainPortLink (Ops, Port);
  if (!EFI_ERROR (Ops->WaitEqAndL0 (Ops, Port))) {
    return EFI_SUCCESS;
  }
  return ReportLinkRecovery (Ops, Port, Speed, Width);
}

//
// Coefficients (root slots 27 and 28).
//
VOID
EFIAPI
ApplyPortCoefficients (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN CONST UINT8   *Presets
  )
{
  PEG_CONTROLLER_OPS  *Ctl = Ops->Controller;
  UINT8               Fs;
  UINT8               Lane;
  UINT8               Pre;
  UINT8               Cursor;
  UINT8               Post;

  if (Port->TargetSpeed < 3) {
    return;
  }
  Fs = Ctl->ReadFullSwing (Ctl, Port->Function);
  for (Lane = 0; Lane < Port->LaneCount; Lane++) {
    PresetToCoefficients (Presets[Lane], Fs, &Pre, &Cursor, &Post);
    Ctl->WriteCoefficients (Ctl, Port->Lanes[Lane], Pre, Cursor, Post);
  }
  Ops->SetTargetSpeed (Ops, Port, 1);
  Ops->RetrainPortLink (Ops, Port);
  Ops->WaitEqAndL0 (Ops, Port);
  for (Lane = 0; Lane < Port->LaneCount; Lane++) {
    Ctl->SetLanePresetField (Ctl, Port->Lanes[Lane], Presets[Lane]);
  }
  Ops->SetTargetSpeed (Ops, Port, 3);
  PegModify32 (Port->ConfigBase + 0xD98, 0, BIT0);
  Ops->RetrainPortLink (Ops, Port);
}

VOID
EFIAPI
SetAllLanesPreset (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Preset
  )
{
  UINT8  Presets[16];

  SetMem (Presets, sizeof (Presets), Preset);
  Ops->ApplyPortCoefficients (Ops, Port, Presets);
}

//
// Error counters (root slots 22-25): device 0:7:0 decodes four counter blocks while the search
// runs; counter n counts the errors of PEG port n.
//
EFI_STATUS
EFIAPI
OpenErrorCounters (
  IN PEG_ROOT_OPS  *Ops
  )
{
  UINT32  Counter;
  UINTN   Block;

  PciWrite32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN), PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN)) | DEVEN_ERROR_COUNTERS);
  if (PciRead16 (ERROR_COUNTER_DEVICE) == 0xFFFF) {
    return EFI_NOT_FOUND;
  }
  PciWrite32 (ERROR_COUNTER_DEVICE + 0x10, ERROR_COUNTER_BAR);
  PciWrite16 (ERROR_COUNTER_DEVICE + 0x04, (UINT16)(PciRead16 (ERROR_COUNTER_DEVICE + 0x04) | BIT1));
  for (Counter = 0; Counter < 4; Counter++) {
    Block = ERROR_COUNTER_BAR + 0x10 * Counter;
    MmioWrite32 (Block + 0, 0x40000);
    MmioWrite32 (Block + 4, 0);
    MmioWrite32 (Block + 8, 0xFF000000U);
    MmioWrite32 (Block + 12, 0);
  }
  for (Counter = 0; Counter < 4; Counter++) {
    MmioWrite32 (ERROR_COUNTER_BAR + 0x10 * Counter + 4, 0xA100 + Counter);
  }
  PchMicroSecondDelay (1000);
  for (Counter = 0; Counter < 4; Counter++) {
    MmioWrite32 (ERROR_COUNTER_BAR + 0x10 * Counter, 0x22100 + Counter);
  }
  return EFI_SUCCESS;
}

UINT32
EFIAPI
ReadErrorCount (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port
  )
{
  return MmioRead32 (ERROR_COUNTER_BAR + 0x10 * Port->Function + ERROR_COUNT);
}

/** Applies injection step Step (0 removes it) to the lanes of Port in LaneMask (bit = port lane). **/
VOID
EFIAPI
InjectTimingStep (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT16        LaneMask,
  IN UINT8         Step
  )
{
  CONST TIMING_STEP  *Row;
  UINT8              Lane;
  UINTN              Bundle;

  Row = &mTimingSteps[(Step < MARGIN_STEPS) ? Step : 0];
  for (Lane = 0; Lane < Port->LaneCount; Lane++) {
    if ((LaneMask & (1U << Lane)) == 0) {
      continue;
    }
    PegModify32 (PEG_BASE + 0xA00 + 0x10 * Port->Lanes[Lane], BIT10, 0);
    Bundle = Port->Lanes[Lane] / 2;
    PegModify32 (PEG_BASE + 0x900 + 0x20 * Bundle, (0xFFU << 10) | BIT28, ((UINT32)Row->B << 10) | ((UINT32)Row->C << 28));
    PegModify32 (PEG_BASE + 0x90C + 0x20 * Bundle, 0x3FU << 11, (UINT32)Row->A << 11);
    if (Step != 0) {
      PegModify32 (PEG_BASE + 0xA00 + 0x10 * Port->Lanes[Lane], 0, BIT10);
    }
  }
}

VOID
EFIAPI
CloseErrorCounters (
  IN PEG_ROOT_OPS  *Ops
  )
{
  UINT32  Counter;

  if (PciRead16 (ERROR_COUNTER_DEVICE) != 0xFFFF) {
    for (Counter = 0; Counter < 4; Counter++) {
      MmioWrite32 (ERROR_COUNTER_BAR + 0x10 * Counter, 0);
      MmioWrite32 (ERROR_COUNTER_BAR + 0x10 * Counter + 4, 0);
      MmioWrite32 (ERROR_COUNTER_BAR + 0x10 * Counter + 8, 0);
    }
    PciWrite16 (ERROR_COUNTER_DEVICE + 0x04, (UINT16)(PciRead16 (ERROR_COUNTER_DEVICE + 0x04) & ~BIT1));
    PciWrite32 (ERROR_COUNTER_DEVICE + 0x10, 0);
  }
  PciWrite32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN), PciRead32 (SA_HOST_BRIDGE_REG (SA_REG_DEVEN)) & ~DEVEN_ERROR_COUNTERS);
}

//
// Margining.
//
UINT32
CountErrorsAfterDwell (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT32        DwellUs
  )
{
  UINT32  Before;

  Before = Ops->ReadErrorCount (Ops, Port);
  PchMicroSecondDelay (DwellUs);
  return Ops->ReadErrorCount (Ops, Port) - Before;
}

BOOLEAN
CheckLinkChanged (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Speed,
  IN UINT8         Width
  )
{
  return (BOOLEAN)((Ops->GetCurrentSpeed (Ops, Port) != Speed) || (Ops->GetNegotiatedWidth (Ops, Port) != Width));
}

/** The link brought back to Speed and Width: up to three tries, 10 ms apart. **/
STATIC
EFI_STATUS
RecoverLinkWithRetries (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT8         Speed,
  IN UINT8         Width
  )
{
  UINTN       Try;
  EFI_STATUS  Status;

  Status = EFI_SUCCESS;
  for (Try = 0; Try < RECOVER_TRIES; Try++) {
    Status = Ops->RecoverPortLink (Ops, Port, Speed, Width);
    if (!EFI_ERROR (Status)) {
      break;
    }
    PchMicroSecondDelay (10000);
  }
  return Status;
}

/** Step 0, then the link recovered. **/
STATIC
EFI_STATUS
EndInjection (
  IN PEG_ROOT_OPS  *Ops,
  IN PEG_PORT      *Port,
  IN UINT16        LaneMask,
  IN UINT8         Speed,
  IN UINT8         Width
  )
{
  Ops->InjectTimingStep (Ops, Port, LaneMask, 0);
  return RecoverLinkWithRetries (Ops, Port, Speed, Width);
}

/**
  The timing margin of the lanes in LaneMask in hundredths of a step (0-2500): walks the injection
  steps from the last result until the error count after the dwell crosses the threshold, and
  repeats until two results in a row lie within 100 of the one before. *LostLink is set when the
  link could not be brought back to Speed and Width.
**/
UINT32
MarginSweepTiming (
  IN  PEG_ROOT_OPS  *Ops,
  IN  PEG_PORT      *Port,
  IN  UINT16        LaneMask,
  IN  UINT32        DwellUs,
  IN  UINT32        Threshold,
  OUT BOOLEAN       *LostLink
  )
{
  UINT8               Speed;
  UINT8               Width;
  UINTN               Round;
  INT32               Step;
  INT32               Direction;
  UINT32              Count;
  UINT32              Previous;
  UINT32              Result;
  UINT32              LastResult;
  UINTN               Close;

  Speed      = Ops->GetCurrentSpeed (Ops, Port);
  Width      = Ops->GetNegotiatedWidth (Ops, Port);
  *LostLink  = FALSE;
  Result     = 0;
  LastResult = 0;
  Close      = 0;
  for (Round = 0; Round < MARGIN_ROUNDS; Round++) {
    Step = (Round == 0) ? 0 : MAX ((INT32)(LastResult / 100) - 1, 0);
    Ops->InjectTimingStep (Ops, Port, LaneMask, (UINT8)Step);
    Count = CountErrorsAfterDwell (Ops, Port, DwellUs);
    if (Count < Threshold) {
      Direction = 1;
    } else if (Step > 0) {
      Direction = -1;
    } else {
      Direction = 0;
      Result    = 0;
    }
    Previous = Count;
    while (Direction != 0) {
      if ((Step + Direction) >= MARGIN_STEPS) {
        Result = 2500;
        break;
      }
      if ((Step + Direction) < 0) {
        Result = 0;
        break;
      }
      if (CheckLinkChanged (Ops, Port, Speed, Width)) {
        Result = (Step > 0) ? (UINT32)(Step - 1) * 100 : 0;
        if (Direction < 0) {
          // The link gave way on the way down: measure again from this step upwards.
          Direction = 1;
          EndInjection (Ops, Port, LaneMask, Speed, Width);
          Ops->InjectTimingStep (Ops, Port, LaneMask, (UINT8)Step);
          Previous = CountErrorsAfterDwell (Ops, Port, DwellUs);
          if (CheckLinkChanged (Ops, Port, Speed, Width)) {
            break;
          }
          continue;
        }
        break;
      }
      Step += Direction;
      Ops->InjectTimingStep (Ops, Port, LaneMask, (UINT8)Step);
      Count = CountErrorsAfterDwell (Ops, Port, DwellUs);
      if ((Direction > 0) && (Count >= Threshold)) {
        Result = InterpolateMargin (Threshold, Count, Previous, Step);
        break;
      }
      if ((Direction < 0) && (Count < Threshold)) {
        Result = InterpolateMargin (Threshold, Previous, Count, Step + 1);
        break;
      }
      Previous = Count;
    }
    if (EFI_ERROR (EndInjection (Ops, Port, LaneMask, Speed, Width))) {
      *LostLink = TRUE;
      return Result;
    }
    if (Round > 0) {
      Close = ((Result > LastResult ? Result - LastResult : LastResult - Result) <= 100) ? Close + 1 : 0;
      if (Close >= 2) {
        break;
      }
    }
    LastResult = Result;
  }
  return Result;
}

typedef struct {
  INT8    Position;
  UINT16  Code;
} OFFSET_ENTRY;

STATIC
INT32
OffsetCodeUnits (
  IN UINT16  Code
  )
{
  INT32  Units;

  Units = (INT32)(Code & 0xF) * 15 + (INT32)((Code >> 4) & 7) * 40 + (INT32)((Code >> 7) & 0xF) * 80;
  return ((Code & BIT11) != 0) ? -Units : Units;
}

/** The code nearest below Units in magnitude (largest field first), saturating at the widest code. **/
STATIC
UINT16
OffsetUnitsCode (
  IN INT32  Units
  )
{
  UINT32  Left;
  UINT32  High;
  UINT32  Mid;
  UINT32  Low;

  Left  = (UINT32)((Units < 0) ? -Units : Units);
  High  = MIN (Left / 80, 15U);
  Left -= High * 80;
  Mid   = MIN (Left / 40, 7U);
  Left -= Mid * 40;
  Low   = MIN (Left / 15, 15U);
  return (UINT16)(Low | (Mid << 4) | (High << 7) | ((Units < 0) ? BIT11 : 0));
}

STATIC
UINT16
ReadOffsetCode (
  IN UINTN  Bundle,
  IN UINT8  Select
  )
{
  MmioWrite32 (PEG_BASE + OFFSET_ACCESS_REG + 0x20 * Bundle, Select);
  return (UINT16)((MmioRead32 (PEG_BASE + OFFSET_ACCESS_REG + 0x20 * Bundle) >> 16) & 0xFFF);
}

STATIC
VOID
WriteOffsetCode (
  IN UINTN   Bundle,
  IN UINT8   Select,
  IN UINT16  Code
  )
{
  MmioWrite32 (PEG_BASE + OFFSET_ACCESS_REG + 0x20 * Bundle, Select | ((UINT32)(Code & 0xFFF) << 16) | OFFSET_CODE_WRITE);
}

/** Position 0 holds the current code itself, so restoring through the table is exact. **/
STATIC
VOID
BuildOffsetTable (
  IN  UINT16        Current,
  OUT OFFSET_ENTRY  *Table
  )
{
  INT32  Position;

  for (Position = -(OFFSET_ENTRIES / 2); Position <= OFFSET_ENTRIES / 2; Position++) {
    OFFSET_ENTRY  *Entry = &Table[Position + OFFSET_ENTRIES / 2];
    Entry->Position = (INT8)Position;
    Entry->Code     = (Position == 0) ? Current
                                      : OffsetUnitsCode (OffsetCodeUnits (Current) + Position * OFFSET_UNITS_PER_POSITION);
  }
}

STATIC
VOID
ApplyOffsetPosition (
  IN UINTN               Bundle,
  IN OFFSET_ENTRY        (*Tables)[OFFSET_ENTRIES],
  IN INT32               Position
  )
{
  WriteOffsetCode (Bundle, 49, Tables[0][Position + OFFSET_ENTRIES / 2].Code);
  WriteOffsetCode (Bundle, 50, Tables[1][Position + OFFSET_ENTRIES / 2].Code);
}

/**
  The offset score of each lane of Port: 3000 when moving both offset codes of its bundle by the
  swing either way keeps the errors after the dwell below the threshold and the link as it was,
  else 0. *LostLink is set when the link could not be brought back afterwards.
**/
VOID
MarginCheckOffset (
  IN  PEG_ROOT_OPS  *Ops,
  IN  PEG_PORT      *Port,
  IN  UINT32        DwellUs,
  IN  UINT32        Threshold,
  OUT INT32         *Scores,
  OUT BOOLEAN       *LostLink
  )
{
  OFFSET_ENTRY  Tables[2][OFFSET_ENTRIES];
  UINT8         Speed;
  UINT8         Width;
  UINT8         Lane;
  UINTN         Bundle;
  UINT32        Up;
  UINT32        Down;
  BOOLEAN       Changed;

  Speed     = Ops->GetCurrentSpeed (Ops, Port);
  Width     = Ops->GetNegotiatedWidth (Ops, Port);
  *LostLink = FALSE;
  for (Lane = 0; Lane < Port->LaneCount; Lane++) {
    Bundle = Port->Lanes[Lane] / 2;
    BuildOffsetTable (ReadOffsetCode (Bundle, 49), Tables[0]);
    BuildOffsetTable (ReadOffsetCode (Bundle, 50), Tables[1]);
    ApplyOffsetPosition (Bundle, Tables, OFFSET_SWING / OFFSET_UNITS_PER_POSITION);
    Up      = CountErrorsAfterDwell (Ops, Port, DwellUs);
    Changed = CheckLinkChanged (Ops, Port, Speed, Width);
    ApplyOffsetPosition (Bundle, Tables, -(OFFSET_SWING / OFFSET_UNITS_PER_POSITION));
    Down    = CountErrorsAfterDwell (Ops, Port, DwellUs);
    Changed = (BOOLEAN)(Changed || CheckLinkChanged (Ops, Port, Speed, Width));
    Scores[Lane] = ((Up < Threshold) && (Down < Threshold) && !Changed) ? OFFSET_PASS_SCORE : 0;
    ApplyOffsetPosition (Bundle, Tables, 0);
    if (EFI_ERROR (RecoverLinkWithRetries (Ops, Port, Speed, Width))) {
      *LostLink = TRUE;
      return;
    }
  }
}

/**
  Margins the ports with a link: Type 0 sweeps each lane on its own, Type 1 all lanes of a port at
  once, Type 2 checks the offset codes. Scores[port][lane] receives the results. EFI_DEVICE_ERROR when a port lost its link width
  or speed on the way (the caller keeps no result then).
**/
EFI_STATUS
EFIAPI
MarginPorts (
  IN  PEG_ROOT_OPS  *Ops,
  IN  PEG_PORT      *Ports,
  IN  UINTN         Count,
  IN  UINT8         Searching,
  IN  UINT8         Type,
  OUT INT32         (*Scores)[16]
  )
{
  CONST UINT8  *Pcie = (CONST UINT8 *)Ops->Controller->PcieConfig;
  UINTN        Index;
  UINT8        Lane;
  UINT32       Result;
  BOOLEAN      Lost;
  UINT32       Dwell;
  UINT32       Threshold;

  Dwell     = ConfigBlockRead16 (Pcie, PCIE_CFG_DWELL);
  Threshold = ConfigBlockRead16 (Pcie, PCIE_CFG_THRESHOLD);
  for (Index = 0; Index < Count; Index++) {
    PEG_PORT  *Port = &Ports[Index];
    if (((Searching & (1U << Index)) == 0) || !Port->LinkUp || (Port->LaneCount > 16)) {
      continue;
    }
    if (Type == 2) {
      MarginCheckOffset (Ops, Port, ConfigBlockRead16 (Pcie, PCIE_CFG_OFFSET_DWELL),
                         ConfigBlockRead16 (Pcie, PCIE_CFG_OFFSET_THRESHOLD), Scores[Index], &Lost);
      if (Lost) {
        LOG_WARN ("PEG 0:1.%u: link lost while checking the offsets\n", Port->Function);
        return EFI_DEVICE_ERROR;
      }
      continue;
    }
    if (Type == 1) {
      Result = MarginSweepTiming (Ops, Port, (UINT16)((1U << Port->LaneCount) - 1), Dwell, Threshold, &Lost);
      for (Lane = 0; Lane < Port->LaneCount; Lane++) {
        Scores[Index][Lane] = (INT32)Result;
      }
      if (Lost) {
        return EFI_DEVICE_ERROR;
      }
      continue;
    }
    for (Lane = 0; Lane < Port->LaneCount; Lane++) {
      Scores[Index][Lane] = (INT32)MarginSweepTiming (Ops, Port, (UINT16)(1U << Lane), Dwell, Threshold, &Lost);
      if (Lost) {
        LOG_WARN ("PEG 0:1.%u: link lost while margining lane %u\n", Port->Function, Lane);
        return EFI_DEVICE_ERROR;
      }
    }
  }
  return EFI_SUCCESS;
}

//
// The search.
//
STATIC
BOOLEAN
SavedEntryApplies (
  IN CONST UINT8     *PegEq,
  IN CONST PEG_PORT  *Port
  )
{
  UINT32  Saved;

  CopyMem (&Saved, PegEq + PEG_EQ_ENDPOINT_IDS + 4 * Port->Function, sizeof (Saved));
  return (BOOLEAN)((Saved != 0) && (Saved != 0xFFFFFFFFU) && (Saved == Port->EndpointId));
}

EFI_STATUS
Gen3PresetSearchLoop (
  IN     PEG_ROOT_OPS  *Ops,
  IN     PEG_PORT      *Ports,
  IN     UINTN         Count,
  IN OUT UINT8         *PegEq,
  OUT    UINT8         *Searched
  )
{
  CONST UINT8  *Pcie = (CONST UINT8 *)Ops->Controller->PcieConfig;
  INT32        Best[PEG_PORTS_MAX][16];
  UINT8        Chosen[PEG_PORTS_MAX][16];
  INT32        Scores[PEG_PORTS_MAX][16];
  UINT8        SavedPresets[16];
  UINTN        Candidates;
  UINTN        Candidate;
  UINTN        Index;
  UINT8        Lane;
  UINT8        Searching;
  UINT8        Replaced;
  BOOLEAN      Reuse;
  BOOLEAN      Failed;
  UINT32       Flags32;
  UINT8        Presets[16];

  Flags32   = ConfigBlockRead32 (Pcie, PCIE_CFG_PORT_FLAGS);
  *Searched = 0;
  CopyMem (SavedPresets, PegEq + PEG_EQ_LANE_PRESETS, sizeof (SavedPresets));
  // 1. Whether the processor changed under the saved results.
  Replaced = 0;
  Reuse    = (BOOLEAN)((Flags32 & BIT28) == 0);
  if (Reuse && EFI_ERROR (CheckCpuReplacedWithMe (&Replaced))) {
    Replaced = 0;
  }
  // 2. Ports below Gen3 that target it are brought up first.
  for (Index = 0; Index < Count; Index++) {
    if (Ports[Index].LinkUp && (Ports[Index].TargetSpeed >= 3) && (Ops->GetCurrentSpeed (Ops, &Ports[Index]) < 3)) {
      Ops->ApplyPresetAndRetrain (Ops, &Ports[Index]);
    }
  }
  // 3. Which ports search.
  Searching = 0;
  for (Index = 0; Index < Count; Index++) {
    if ((PegEqMethod (Pcie, Ports[Index].Function) == 2) && Ports[Index].LinkUp && (Ports[Index].TargetSpeed >= 3) &&
        (!SavedEntryApplies (PegEq, &Ports[Index]) || (Replaced != 0) || !Reuse)) {
      Searching |= (UINT8)(1U << Index);
    }
    for (Lane = 0; Lane < 16; Lane++) {
      Best[Index][Lane]   = -1;
      Chosen[Index][Lane] = 7;
    }
  }

  // 4-5. The candidates on every searching port.
  Failed = FALSE;
  if (Searching != 0) {
    Candidates = (((Flags32 >> 29) & 7) == 1) ? ARRAY_SIZE (mCandidates) : 4;
    Ops->OpenErrorCounters (Ops);
    for (Index = 0; Index < Count; Index++) {
      Ops->SetPresetOverrideEnable (Ops, &Ports[Index], FALSE);
    }
    for (Candidate = 0; (Candidate < Candidates) && !Failed; Candidate++) {
      for (Index = 0; Index < Count; Index++) {
        if ((Searching & (1U << Index)) != 0) {
          Ops->SetAllLanesPreset (Ops, &Ports[Index], mCandidates[Candidate]);
        }
      }
      for (Index = 0; Index < Count; Index++) {
        if ((Searching & (1U << Index)) != 0) {
          Ops->WaitEqAndL0 (Ops, &Ports[Index]);
          Ops->RecoverPortLink (Ops, &Ports[Index], 3, Ports[Index].TargetWidth);
          if (Ops->GetCurrentSpeed (Ops, &Ports[Index]) >= 3) {
            UINT32  Errors = CountErrorsAfterDwell (Ops, &Ports[Index], ConfigBlockRead16 (Pcie, PCIE_CFG_DWELL));
            if (Errors != 0) {
              LOG_INFO ("PEG 0:1.%u: preset %u: %u errors before margining\n", Ports[Index].Function,
                        mCandidates[Candidate], Errors);
            }
          }
        }
      }
      SetMem (Scores, sizeof (Scores), 0xFF);
      if (EFI_ERROR (Ops->MarginPorts (Ops, Ports, Count, Searching, 0, Scores))) {
        Failed = TRUE;
        break;
      }
      if ((ConfigBlockRead32 (Pcie, PCIE_CFG_MORE_FLAGS) & (BIT0 | BIT1)) != 0) {
        // The offset check as a second score, for lanes with a timing margin worth keeping.
        INT32  Second[PEG_PORTS_MAX][16];
        SetMem (Second, sizeof (Second), 0);
        if (EFI_ERROR (Ops->MarginPorts (Ops, Ports, Count, Searching, 2, Second))) {
          Failed = TRUE;
          break;
        }
        for (Index = 0; Index < Count; Index++) {
          for (Lane = 0; Lane < 16; Lane++) {
            if (Scores[Index][Lane] >= SECOND_SCORE_FLOOR) {
              Scores[Index][Lane] += Second[Index][Lane];
            }
          }
        }
      }
      for (Index = 0; Index < Count; Index++) {
        for (Lane = 0; ((Searching & (1U << Index)) != 0) && (Lane < Ports[Index].LaneCount); Lane++) {
          if (Scores[Index][Lane] > Best[Index][Lane]) {      // a tie keeps the earlier candidate
            Best[Index][Lane]   = Scores[Index][Lane];
            Chosen[Index][Lane] = mCandidates[Candidate];
          }
        }
      }
    }
    Ops->CloseErrorCounters (Ops);
    for (Index = 0; Index < Count; Index++) {
      Ops->SetPresetOverrideEnable (Ops, &Ports[Index], TRUE);
    }
    if (Failed) {
      LOG_WARN ("PEG: preset search ended without a result\n");
      Searching = 0;
    }
  }

  // 6. The final preset per lane, and 7. programmed when a search ran.
  for (Index = 0; Index < Count; Index++) {
    PEG_PORT  *Port = &Ports[Index];
    for (Lane = 0; Lane < Port->LaneCount; Lane++) {
      UINT8  Physical = Port->Lanes[Lane];
      if ((Searching & (1U << Index)) != 0) {
        Presets[Lane] = Chosen[Index][Lane];
      } else if (Reuse && (Replaced == 0) && SavedEntryApplies (PegEq, Port) && (SavedPresets[Physical] <= 9)) {
        Presets[Lane] = SavedPresets[Physical];
      } else if (Pcie != NULL) {
        Presets[Lane] = Pcie[PCIE_CFG_ENDPOINT_PRESETS + Physical];
        Presets[Lane] = (Presets[Lane] > 9) ? 7 : Presets[Lane];
      } else {
        Presets[Lane] = 7;
      }
      if (!Failed) {
        PegEq[PEG_EQ_LANE_PRESETS + Physical] = Presets[Lane];
      }
    }
    if (Failed || (Searching != 0)) {
      Ops->SetLinkDisable (Ops, Port, TRUE);
      Ops->AssertSlotReset (Ops, Port, TRUE);
      Ops->ApplyPortCoefficients (Ops, Port, Presets);
    } else if (SavedEntryApplies (PegEq, Port) && Port->LinkUp && (Port->TargetSpeed >= 3) &&
               (PegEqMethod (Pcie, Port->Function) == 2)) {
      // The saved presets of this card: programmed without a search.
      Ops->ApplyPortCoefficients (Ops, Port, Presets);
      Ops->WaitEqAndL0 (Ops, Port);
    }
  }
  if (Failed || (Searching != 0)) {
    PchMicroSecondDelay (100);
    for (Index = 0; Index < Count; Index++) {
      Ops->SetLinkDisable (Ops, &Ports[Index], FALSE);
      Ops->AssertSlotReset (Ops, &Ports[Index], FALSE);
    }
    for (Index = 0; Index < Count; Index++) {
      Ops->WaitEqAndL0 (Ops, &Ports[Index]);
    }
  }
  *Searched = Searching;
  return Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS
RunGen3PresetSearch (
  IN     PEG_ROOT_OPS  *Ops,
  IN     PEG_PORT      *Ports,
  IN     UINTN         Count,
  IN OUT UINT8         *PegEq,
  IN OUT UINT8         *SaInitInfo
  )
{
  UINTN       Index;
  UINT8       Searched;
  EFI_STATUS  Status;

  if (PegEq == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = Gen3PresetSearchLoop (Ops, Ports, Count, PegEq, &Searched);
  for (Index = 0; Index < Count; Index++) {
    UINT32  Id = Ports[Index].LinkUp ? Ports[Index].EndpointId : 0xFFFFFFFFU;
    CopyMem (PegEq + PEG_EQ_ENDPOINT_IDS + 4 * Ports[Index].Function, &Id, sizeof (Id));
  }
  if (SaInitInfo != NULL) {
    SA_HOB_BYTE (SaInitInfo, SA_INIT_INFO_PEG) = (UINT8)(Searched != 0);
  }
  return Status;
}
