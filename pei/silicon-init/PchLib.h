/** @file  The PCH library of SiliconInitPei: identification, private configuration registers (PCR)
           and sideband messages, ACPI/PWRM/LPC decoding, PSF function disable and routing, the
           PCIe root-port map, HSIO lane owners, the HPET base and GPIO pads. Plain register access
           with fixed addresses; callers decide what to program. Nothing here caches: every answer
           is read from the hardware at the call, because the module runs in place. **/
#pragma once
#include <PiPei.h>
#include <HwAccess.h>

//
// Fixed PCI locations (bus 0) and the sideband window.
//
#define PCH_LPC_DEVICE        31
#define PCH_LPC_FUNCTION      0
#define PCH_P2SB_FUNCTION     1
#define PCH_PMC_FUNCTION      2
#define PCH_SMBUS_FUNCTION    4
#define PCH_SPI_FUNCTION      5

#define PCH_PCI(Function, Register)  PCI_LIB_ADDRESS (0, 31, (Function), (Register))
#define PCH_LPC_REG(Register)        PCH_PCI (PCH_LPC_FUNCTION, (Register))
#define PCH_P2SB_REG(Register)       PCH_PCI (PCH_P2SB_FUNCTION, (Register))
#define PCH_PMC_REG(Register)        PCH_PCI (PCH_PMC_FUNCTION, (Register))

#define PCH_SIDEBAND_WINDOW_BASE     0xFD000000U
#define PCH_SIDEBAND_WINDOW_LENGTH   0x01800000U
#define PCH_PCR_ADDRESS(Pid, Offset) (PCH_SIDEBAND_WINDOW_BASE + ((UINT32)(Pid) << 16) + (UINT32)(Offset))
#define PCH_PWRM_BASE                0xFE000000U
#define PCH_HPET_BASE                0xFED00000U
#define PCH_INTEL_VENDOR_ID          0x8086

// Port ids.
#define PID_HSIO_A8   0xA8
#define PID_HSIO_A9   0xA9
#define PID_HSIO_B0   0xB0
#define PID_HSIO_E9   0xE9
#define PID_HSIO_EA   0xEA
#define PID_GPIO      0xAF
#define PID_DEBUG     0xB8
#define PID_PSF1      0xBA
#define PID_PSF2      0xBB
#define PID_PSF3      0xBC
#define PID_ITSS      0xC4
#define PID_PSTH      0xC7
#define PID_FIA       0xCF
#define PID_DMI       0xEF

// DMI PCRs used by the decoding functions.
#define DMI_PCR_DECODE_LOCK       0x2234    // bit 31: decoding locked
#define DMI_PCR_LPC_GEN_IO_RANGE  0x2730    // + 4 × range index
#define DMI_PCR_PWRM_RANGE        0x27AC
#define DMI_PCR_PWRM_TARGET       0x27B0
#define DMI_PCR_ACPI_RANGE        0x27B4
#define DMI_PCR_ACPI_TARGET       0x27B8

//
// Identification.
//
#define PCH_SERIES_H              1
#define PCH_SERIES_LP             2
#define PCH_SERIES_UNKNOWN        3
#define PCH_GENERATION_1          1
#define PCH_GENERATION_2          2
#define PCH_GENERATION_UNKNOWN    3
#define PCH_STEPPING_UNKNOWN      65

UINT8    GetPchSeries (VOID);
UINT8    GetPchGeneration (VOID);
UINT8    GetPchStepping (VOID);
BOOLEAN  IsPchSupported (VOID);
UINT8    GetPchMaxPciePortNum (VOID);
UINT8    GetPchMaxSataPortNum (VOID);
UINT8    GetPchPcieControllerCount (VOID);

//
// PCR and sideband.
//
EFI_STATUS  PchPcrRead (IN UINT8 Pid, IN UINT16 Offset, IN UINTN Size, OUT UINT32 *Data);
EFI_STATUS  PchPcrWrite (IN UINT8 Pid, IN UINT16 Offset, IN UINTN Size, IN UINT32 Data);
EFI_STATUS  PchPcrRead32 (IN UINT8 Pid, IN UINT16 Offset, OUT UINT32 *Data);
EFI_STATUS  PchPcrWrite32 (IN UINT8 Pid, IN UINT16 Offset, IN UINT32 Data);
EFI_STATUS  PchPcrAndThenOr32 (IN UINT8 Pid, IN UINT16 Offset, IN UINT32 AndData, IN UINT32 OrData);
EFI_STATUS  PchPcrAndThenOr16 (IN UINT8 Pid, IN UINT16 Offset, IN UINT16 AndData, IN UINT16 OrData);
EFI_STATUS  PchPcrAndThenOr8 (IN UINT8 Pid, IN UINT16 Offset, IN UINT8 AndData, IN UINT8 OrData);
EFI_STATUS  EnableItssMasterMessage (VOID);

// Sideband opcodes accepted by PchSbiExecute.
#define PCH_SBI_MEM_READ       0x00
#define PCH_SBI_MEM_WRITE      0x01
#define PCH_SBI_PCI_CFG_READ   0x04
#define PCH_SBI_PCI_CFG_WRITE  0x05
#define PCH_SBI_PRIVATE_READ   0x06
#define PCH_SBI_PRIVATE_WRITE  0x07
#define PCH_SBI_GPIO_LOCK      0x13
// *Response before the message completes: no response received.
#define PCH_SBI_RESPONSE_NONE  4

EFI_STATUS  PchSbiExecute (IN UINT8 Pid, IN UINT32 Offset, IN UINT8 Opcode, IN UINT16 Fid,
                           IN OUT UINT32 *Data, OUT UINT8 *Response);
EFI_STATUS  P2sbIsVisible (OUT BOOLEAN *Visible);
VOID        P2sbHide (VOID);
EFI_STATUS  ReadHpetConfig (OUT UINT8 *Value);
EFI_STATUS  GetHpetBase (OUT UINT32 *Base);

//
// Cycle decoding.
//
EFI_STATUS  PchAcpiBaseGet (OUT UINT16 *Base);
EFI_STATUS  PchAcpiBaseSet (IN UINT16 Base);
EFI_STATUS  PchPwrmBaseGet (OUT UINT32 *Base);
EFI_STATUS  PchPwrmBaseSet (VOID);
EFI_STATUS  LpcGenericIoRangeSet (VOID);

//
// Delays on the ACPI PM timer (nothing when the ACPI base is not programmed).
//
VOID        PchPmTimerWait (IN UINT16 AcpiBase, IN UINT32 Ticks);
VOID        PchMicroSecondDelay (IN UINT32 MicroSeconds);

//
// PSF.
//
EFI_STATUS  PsfDisableDevice (IN UINT8 Index);
EFI_STATUS  PsfDisableHeciFunction (IN UINT8 Index);
EFI_STATUS  PsfEnableHeciFunction (IN UINT8 Index);
EFI_STATUS  PsfDisableSecondaryDevice (IN UINT8 Index);
EFI_STATUS  PsfDisableBaDevice (VOID);
EFI_STATUS  PsfDisableRootPort (IN UINT8 Port);
EFI_STATUS  PsfSetRootPortFunctionNumbers (VOID);
EFI_STATUS  PsfSetRootPortGrantCounts (IN UINT8 Controller, IN UINT8 LaneConfig);

//
// PCIe root ports and HSIO lanes.
//
typedef struct {
  UINT8   Device;          // PCI device of the controller's root ports
  UINT8   Pid;             // controller port id
  UINT8   FirstPort;       // index of its first root port
} PCH_PCIE_CONTROLLER_INFO;

typedef struct {
  UINT8   PhyPort;         // HSIO PHY port id that owns the lane
  UINT16  RegisterBase;    // start of the lane's register block in that port
} HSIO_LANE_INFO;

#define PCH_PORTS_PER_PCIE_CONTROLLER  4
#define HSIO_LANE_OWNER_PCIE           0
#define HSIO_LANE_OWNER_SATA           2

// Lane configuration of a controller (bits 15:14 of its first port's private register 0xFC).
#define PCIE_LANES_FOUR_X1             0
#define PCIE_LANES_X2_X1_X1            1
#define PCIE_LANES_TWO_X2              2
#define PCIE_LANES_ONE_X4              3

CONST PCH_PCIE_CONTROLLER_INFO *GetPcieControllerInfo (IN UINT8 Controller);
EFI_STATUS  ReadRootPortPrivateConfig (IN UINT8 Port, OUT UINT32 *Data);
UINT8       GetPcieControllerLaneConfig (IN UINT8 Controller);
EFI_STATUS  GetPcieRootPortDevFn (IN UINT8 Port, OUT UINT8 *Device, OUT UINT8 *Function);
UINTN       GetPcieRootPortConfigAddress (IN UINT8 Port);
UINT8       GetPchMaxHsioLane (VOID);
EFI_STATUS  GetLanePhyPort (IN UINT8 Lane, OUT HSIO_LANE_INFO *Info);
EFI_STATUS  GetLaneOwner (IN UINT8 Lane, OUT UINT8 *PhyPort, OUT UINT8 *Owner);
EFI_STATUS  GetSataPortLane (IN UINT8 SataPort, OUT UINT8 *Lane);
EFI_STATUS  GetPcieRootPortLane (IN UINT8 Port, OUT UINT8 *Lane);

//
// GPIO pads: bits 31:24 chipset id (1 H, 2 LP), 23:16 group index, 15:0 pad number.
//
#define GPIO_PAD(ChipsetId, Group, PadNumber) \
  ((UINT32)(((UINT32)(ChipsetId) << 24) | (((UINT32)(Group) & 0xFF) << 16) | ((UINT32)(PadNumber) & 0xFFFF)))
#define GPIO_PAD_CHIPSET(Pad)  ((UINT8)((Pad) >> 24))
#define GPIO_PAD_GROUP(Pad)    ((UINT8)((Pad) >> 16))
#define GPIO_PAD_NUMBER(Pad)   ((UINT16)(Pad))

typedef struct {
  UINT32  Community;          // +0  port id
  UINT32  PadOwnOffset;       // +4
  UINT32  HostOwnOffset;      // +8
  UINT32  GpiIsOffset;        // +12
  UINT32  GpiIeOffset;        // +16
  UINT32  GpiGpeStsOffset;    // +20
  UINT32  GpiGpeEnOffset;     // +24
  UINT32  SmiStsOffset;       // +28
  UINT32  SmiEnOffset;        // +32
  UINT32  NmiStsOffset;       // +36
  UINT32  NmiEnOffset;        // +40
  UINT32  PadCfgLockOffset;   // +44
  UINT32  PadCfgLockTxOffset; // +48
  UINT16  PadCfgOffset;       // +52
  UINT16  Reserved54;         // +54
  UINT32  PadCount;           // +56
} GPIO_GROUP_INFO;
static_assert (sizeof (GPIO_GROUP_INFO) == 60, "GPIO group rows are 60 bytes");
static_assert (OFFSET_OF (GPIO_GROUP_INFO, PadCfgOffset) == 52, "PAD_CFG base at +52");
static_assert (OFFSET_OF (GPIO_GROUP_INFO, PadCount) == 56, "pad count at +56");

BOOLEAN     GpioIsPadValid (IN UINT32 Pad);
EFI_STATUS  GpioGetPadOwnership (IN UINT32 Pad, OUT UINT8 *Ownership);
EFI_STATUS  GpioSetOutputValue (IN UINT32 Pad, IN UINT32 Value);
