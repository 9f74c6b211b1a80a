/** @file  The PEG ports' records and the two operation tables the PEG driver works through: a
           generic PCIe root-port table and the system agent's PEG-controller table. Both hold
           run-time data (BARs, the policy), so InitPegPorts builds them on its stack per call. **/
#pragma once
#include <PiPei.h>
#include <HwAccess.h>

// Port indices run from 0 to 2, as PEG_PORT.Function records, so an array of this size holds one
// record for each function.
#define PEG_PORTS_MAX  3

// One PEG port (60 bytes, in an array on the driver's stack).
typedef struct {
  UINT8   Bus;                 // +0  0
  UINT8   Device;              // +1  1
  UINT8   Function;            // +2  the port index 0-2
  UINT8   Reserved0;
  // This is the memory-mapped configuration address: each device takes 0x8000 bytes and each
  // function 0x1000, so device 1, function 2 lands at 0xF000A000. Register offsets are added
  // straight to it.
  UINT32  ConfigBase;          // +4  0xF0008000 + 0x1000 × function
  // Offset from ConfigBase to the PCIe capability. The standard's link registers are counted from
  // there, so Link Status at +0x12 is read at ConfigBase + 0xB2 when this holds 0xA0.
  UINT8   CapOffset;           // +8  PCIe capability (0xA0)
  UINT8   LaneCount;           // +9
  // Uses the PCIe speed encoding: 1 is 2.5 GT/s, 2 is 5 GT/s and 3 is 8 GT/s. That is why a port
  // barred from Gen3 stops at 2.
  UINT8   MaxSpeed;            // +10 policy, else 3; at most 2 without Gen3
  // A separate byte from LaneCount and LaneCountThird. Nothing in the type ties the three
  // together, so code that changes one must decide about the others.
  UINT8   LaneCountAgain;      // +11
  UINT8   Lanes[16];           // +12 physical lane numbers
  // One byte plus the three reserved ones fill 28 to 31, which puts the 32-bit EndpointId on its
  // natural boundary at 32.
  UINT8   LinkUp;              // +28
  UINT8   Reserved1[3];
  // A configuration read that no device answers returns all ones, so 0xFFFFFFFF cannot be a real
  // card and can stand for an empty slot.
  UINT32  EndpointId;          // +32 vendor/device of the card on bus 1 (all ones: none)
  UINT8   EndpointSpeed;       // +36
  UINT8   EndpointWidth;       // +37
  // The slower side sets the goal: a card that reaches 2 behind a port that reaches 3 gives 2.
  UINT8   TargetSpeed;         // +38 min (endpoint, port)
  // Same rule for width: an x8 card on a 16-lane port gives 8.
  UINT8   TargetWidth;         // +39 min (endpoint, lane count)
  UINT16  One;                 // +40
  UINT8   Zero;                // +42
  UINT8   LaneCountThird;      // +43
  // The array ends at 44 + 16 = 60, a multiple of 4, so the compiler adds no tail padding and
  // records in an array lie exactly 60 bytes apart.
  UINT8   LanesAgain[16];      // +44
} PEG_PORT;

// PEG_EQ_RESULT_HOB data.
#define PEG_EQ_ENDPOINT_IDS   0
// The identifiers before this offset have 12 bytes, room for three 32-bit values. The presets run
// up to the presence byte at 28, which leaves 16 bytes, one for each possible lane.
#define PEG_EQ_LANE_PRESETS   12
#define PEG_EQ_PRESENCE       28
#define PEG_EQ_DOWN_MASK      29

/** Read-modify-write of a 32-bit register: the Clear bits cleared, the Set bits set. **/
inline VOID
PegModify32 (
  IN UINTN   Address,
  IN UINT32  Clear,
  IN UINT32  Set
  )
{
  // Clear is applied before Set, so a bit named in both ends up set. With 0xFF in the register,
  // Clear 0xF0 and Set 0x30 write 0x3F. The write happens even if nothing changes, and status bits
  // that are cleared by writing 1 get their read value back, so name them in Clear when they must
  // survive.
  MmioWrite32 (Address, (MmioRead32 (Address) & ~Clear) | Set);
}

// Both names are declared before either structure because the tables refer to each other:
// controller slots take a PEG_ROOT_OPS pointer and the root table holds a PEG_CONTROLLER_OPS
// pointer.
typedef struct _PEG_ROOT_OPS        PEG_ROOT_OPS;
typedef struct _PEG_CONTROLLER_OPS  PEG_CONTROLLER_OPS;

// The system agent's PEG controller: four data fields, then 22 slots in order.
struct _PEG_CONTROLLER_OPS {
  UINT64  Dmibar;
  UINTN   MchBar;
  UINT32  SaValue52;
  VOID    *PcieConfig;
  // Each slot receives its own table as the first argument, which is how an implementation gets at
  // the BARs and the policy without global data. Callers must pass the table they took the pointer
  // from.
  BOOLEAN (EFIAPI *IsGen3Allowed)(PEG_CONTROLLER_OPS *Ctl);                                              // 0
  VOID    (EFIAPI *ProgramPegAfe)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Ports, UINTN Count);                // 1
  VOID    (EFIAPI *ProgramLinkAfe)(PEG_CONTROLLER_OPS *Ctl, CONST UINT8 *Settings, UINT8 Count, UINT8 Flag);  // 2
  // The Gen3 decision comes in as an argument, so it has to be settled before this call; FALSE
  // means the limit of 2 described at PEG_PORT.MaxSpeed.
  VOID    (EFIAPI *SetPortSpeeds)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Ports, UINTN Count, BOOLEAN Gen3);  // 3
  VOID    (EFIAPI *SetLaneField)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Ports, UINTN Count, UINT8 Value);    // 4
  VOID    (EFIAPI *ClearEnabledPortBit)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Ports, UINTN Count);          // 5
  VOID    (EFIAPI *SetPortRegister25CBit9)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Port, BOOLEAN On);         // 6
  // The controller table has no pointer back to the root-port table, so operations that also need
  // link control (this one and slots 10, 14 and 15) take Root as an extra argument.
  VOID    (EFIAPI *RunHardwareEqualisation)(PEG_CONTROLLER_OPS *Ctl, PEG_ROOT_OPS *Root, PEG_PORT *Ports, UINTN Count);  // 7
  UINT8   (EFIAPI *ReadFullSwing)(PEG_CONTROLLER_OPS *Ctl, UINT8 Group);                                 // 8
  // In PCIe Gen3 the three coefficients share one budget, the full swing: with a full swing of 40,
  // a pre-cursor of 4 and a post-cursor of 6 leave 30 for the cursor.
  VOID    (EFIAPI *WriteCoefficients)(PEG_CONTROLLER_OPS *Ctl, UINT8 Lane, UINT8 Pre, UINT8 Cursor, UINT8 Post);  // 9
  VOID    (EFIAPI *RetrainPortsAtGen3)(PEG_CONTROLLER_OPS *Ctl, PEG_ROOT_OPS *Root, PEG_PORT *Ports, UINTN Count);  // 10
  VOID    (EFIAPI *SetLanePresetField)(PEG_CONTROLLER_OPS *Ctl, UINT8 Lane, UINT8 Preset);               // 11
  VOID    (EFIAPI *PowerDownUnusedPortLanes)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Port);                   // 12
  VOID    (EFIAPI *PowerDownUnusedBundles)(PEG_CONTROLLER_OPS *Ctl);                                     // 13
  VOID    (EFIAPI *SetPortWidth)(PEG_CONTROLLER_OPS *Ctl, PEG_ROOT_OPS *Root, PEG_PORT *Port, UINT8 Width);  // 14
  VOID    (EFIAPI *FinalizeActivePort)(PEG_CONTROLLER_OPS *Ctl, PEG_ROOT_OPS *Root, PEG_PORT *Port);     // 15
  VOID    (EFIAPI *PowerDownPorts)(PEG_CONTROLLER_OPS *Ctl, UINT8 Mask);                                 // 16
  VOID    (EFIAPI *ProgramPowerTimings)(PEG_CONTROLLER_OPS *Ctl, UINT8 Flags);                           // 17
  VOID    (EFIAPI *SetBundleBit17)(PEG_CONTROLLER_OPS *Ctl, PEG_PORT *Port, BOOLEAN On);                 // 18
  VOID    (EFIAPI *ClearPortL1Bits)(PEG_CONTROLLER_OPS *Ctl);                                            // 19
  VOID    (EFIAPI *ClearPchPhyBit)(PEG_CONTROLLER_OPS *Ctl);                                             // 20
  BOOLEAN (EFIAPI *IsGt2HaloGraphics)(PEG_CONTROLLER_OPS *Ctl);                                          // 21
};

// The generic root-port table: slot 0 links to the controller, then 29 operations (slot 17 is
// empty).
struct _PEG_ROOT_OPS {
  // The way from a generic port operation to the system agent's registers. Both tables live on the
  // stack of InitPegPorts, so neither this pointer nor a table address may be kept after that call
  // returns.
  PEG_CONTROLLER_OPS  *Controller;                                                                       // 0
  VOID       (EFIAPI *DetectPortLinks)(PEG_ROOT_OPS *Ops, PEG_PORT *Ports, UINTN Count);                 // 1
  // Takes a configuration address instead of a PEG_PORT, so the search is not tied to a port
  // record.
  UINT8      (EFIAPI *FindPcieCapability)(PEG_ROOT_OPS *Ops, UINTN Config);                              // 2
  BOOLEAN    (EFIAPI *IsPortLinkUp)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                                  // 3
  BOOLEAN    (EFIAPI *IsSlotPresent)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                                 // 4
  VOID       (EFIAPI *SetLinkDisable)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN On);                    // 5
  VOID       (EFIAPI *RetrainPortLink)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                               // 6
  UINT8      (EFIAPI *GetNegotiatedWidth)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                            // 7
  UINT8      (EFIAPI *GetCurrentSpeed)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                               // 8
  UINT8      (EFIAPI *GetTargetSpeed)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                                // 9
  VOID       (EFIAPI *SetTargetSpeed)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT8 Speed);                   // 10
  EFI_STATUS (EFIAPI *AssertSlotReset)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN Assert);               // 11
  EFI_STATUS (EFIAPI *RecoverPortLink)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT8 Speed, UINT8 Width);     // 12
  BOOLEAN    (EFIAPI *IsPegPresent)(PEG_ROOT_OPS *Ops);                                                  // 13
  UINTN      (EFIAPI *GetPegPorts)(PEG_ROOT_OPS *Ops, PEG_PORT *Ports, UINTN Capacity);                  // 14
  VOID       (EFIAPI *ProgramPortPresets)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, CONST UINT8 *RootPresets,
                                          CONST UINT8 *EndpointPresets, CONST UINT8 *Hints);             // 15
  VOID       (EFIAPI *SetEqControlBit15)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN On);                 // 16
  // Keeps WaitEqAndL0 at slot 18 and the later slots at their numbers. As a plain data pointer it
  // cannot be called by accident.
  VOID       *Reserved17;                                                                                // 17
  EFI_STATUS (EFIAPI *WaitEqAndL0)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                                   // 18
  EFI_STATUS (EFIAPI *ApplyPresetAndRetrain)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                         // 19
  EFI_STATUS (EFIAPI *EnsureLinkWidth)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT8 Width);                  // 20
  EFI_STATUS (EFIAPI *SetGpio)(PEG_ROOT_OPS *Ops, UINT32 Pad, UINT32 Value);                             // 21
  EFI_STATUS (EFIAPI *OpenErrorCounters)(PEG_ROOT_OPS *Ops);                                            // 22
  UINT32     (EFIAPI *ReadErrorCount)(PEG_ROOT_OPS *Ops, PEG_PORT *Port);                                // 23
  VOID       (EFIAPI *InjectTimingStep)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT16 LaneMask, UINT8 Step); // 24
  VOID       (EFIAPI *CloseErrorCounters)(PEG_ROOT_OPS *Ops);                                            // 25
  VOID       (EFIAPI *SetPresetOverrideEnable)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, BOOLEAN Enable);       // 26
  VOID       (EFIAPI *ApplyPortCoefficients)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, CONST UINT8 *Presets);   // 27
  VOID       (EFIAPI *SetAllLanesPreset)(PEG_ROOT_OPS *Ops, PEG_PORT *Port, UINT8 Preset);               // 28
  // Scores points to rows of 16 values, so Scores[1] starts 64 bytes after Scores[0]. A caller
  // must pass a two-dimensional array with exactly that row length.
  EFI_STATUS (EFIAPI *MarginPorts)(PEG_ROOT_OPS *Ops, PEG_PORT *Ports, UINTN Count, UINT8 Searching,
                                   UINT8 Type, INT32 (*Scores)[16]);                                     // 29
};

// InitSystemAgentPreMem calls this only for a PEG-capable processor with a PCIe policy block,
// after the host-bridge BARs are programmed, and it does not look at the status.
EFI_STATUS InitPegPorts (IN VOID *SaPlatform, IN VOID *PcieConfig);
UINT8      PegEqMethod (IN CONST UINT8 *Pcie, IN UINTN Index);
// Has the signature of controller slot 17, and PowerDownPorts that of slot 16. Change prototype
// and slot together.
VOID EFIAPI ProgramPowerTimings (IN PEG_CONTROLLER_OPS *Ctl, IN UINT8 Flags);
VOID EFIAPI PowerDownPorts (IN PEG_CONTROLLER_OPS *Ctl, IN UINT8 Mask);

// The Gen3 preset search and its root-port operations (PegEqualization.cpp).
EFI_STATUS EFIAPI RecoverPortLink (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT8 Speed, IN UINT8 Width);
// The EFIAPI functions in this group match root-table slots 12, 22 to 25 and 27 to 29 in
// signature. The calling convention must stay, because a call through a slot passes its arguments
// the EFIAPI way.
VOID       EFIAPI ApplyPortCoefficients (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN CONST UINT8 *Presets);
VOID       EFIAPI SetAllLanesPreset (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT8 Preset);
EFI_STATUS EFIAPI OpenErrorCounters (IN PEG_ROOT_OPS *Ops);
UINT32     EFIAPI ReadErrorCount (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port);
VOID       EFIAPI InjectTimingStep (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT16 LaneMask, IN UINT8 Step);
VOID       EFIAPI CloseErrorCounters (IN PEG_ROOT_OPS *Ops);
EFI_STATUS EFIAPI MarginPorts (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Ports, IN UINTN Count, IN UINT8 Searching,
                               IN UINT8 Type, OUT INT32 (*Scores)[16]);
// From here on the helpers lack EFIAPI: they are called by name and do not fit a table slot as
// they stand.
UINT32     CountErrorsAfterDwell (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT32 DwellUs);
BOOLEAN    CheckLinkChanged (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT8 Speed, IN UINT8 Width);
VOID       MarginCheckOffset (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT32 DwellUs, IN UINT32 Threshold,
                              OUT INT32 *Scores, OUT BOOLEAN *LostLink);
UINT32     MarginSweepTiming (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Port, IN UINT16 LaneMask, IN UINT32 DwellUs,
                              IN UINT32 Threshold, OUT BOOLEAN *LostLink);
EFI_STATUS Gen3PresetSearchLoop (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Ports, IN UINTN Count, IN OUT UINT8 *PegEq,
                                 OUT UINT8 *Searched);
EFI_STATUS RunGen3PresetSearch (IN PEG_ROOT_OPS *Ops, IN PEG_PORT *Ports, IN UINTN Count, IN OUT UINT8 *PegEq,
                                IN OUT UINT8 *SaInitInfo);
