/** @file  Fuzz target: the SPD images of the four DIMM slots (outside input from removable
           modules) through the field decoders, ValidateSpd and the whole SPD step with its timing
           calculators, then the controller timing registers. The first two bytes choose the
           options (profile, processor, rank and ratio flags, a disabled slot, the command rate)
           and the capability registers; then come up to four 512-byte images. What must hold:
           every decoder reads only its 512-byte image (each runs on an exact-size copy); the step
           returns one of its statuses; a used DIMM's record describes a module the controller
           can drive; a successful step leaves a populated channel and a table rate; every
           register written lies in MCHBAR. **/
#include <FuzzInput.h>

#include "MemoryTimings.h"

#include <memory>

using namespace QzFuzz;

namespace {

constexpr uint32_t  kMchBar  = 0xFED10000;
constexpr uint32_t  kMchSize = 0x8000;
constexpr uint32_t  kPcie    = 0xF0000000;
uint32_t            mCapid[3];

UINT32 EFIAPI ReadMmio32 (UINT32 Address)
{
  if ((Address >= kPcie + 0xE4) && (Address <= kPcie + 0xEC)) {
    return mCapid[(Address - kPcie - 0xE4) / 4];
  }
  FUZZ_CHECK ((Address >= kMchBar) && (Address + 4 <= kMchBar + kMchSize), "a read outside MCHBAR");
  return 0;
}

VOID EFIAPI WriteMmio32 (UINT32 Address, UINT32 Value)
{
  FUZZ_CHECK ((Address >= kMchBar) && (Address + 4 <= kMchBar + kMchSize), "a write outside MCHBAR");
}

UINT32 EFIAPI PciExpressOffset (UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Register)
{
  return ((UINT32)Bus << 20) | ((UINT32)Device << 15) | ((UINT32)Function << 12) | Register;
}

UINT64 EFIAPI MultiplyU64 (UINT64 A, UINT32 B) { return A * B; }
UINT64 EFIAPI DivideU64 (UINT64 A, UINT64 B, UINT64 *Remainder)
{
  FUZZ_CHECK (B != 0, "a division by zero");
  if (Remainder != NULL) {
    *Remainder = A % B;
  }
  return A / B;
}
VOID EFIAPI CopyMemory (VOID *Destination, CONST VOID *Source, UINT32 Length) { std::memmove (Destination, Source, Length); }
VOID EFIAPI SetMemory (VOID *Buffer, UINT32 Length, UINT8 Value) { std::memset (Buffer, Value, Length); }

bool PowerOfTwo (uint32_t V) { return (V != 0) && ((V & (V - 1)) == 0); }

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  uint8_t    Options = In.U8 ();
  uint8_t    Capid   = In.U8 ();
  Bytes      Images[4];
  for (auto &Image : Images) {
    Image = In.TakeBytes (SPD_IMAGE_SIZE);
    Image.resize (SPD_IMAGE_SIZE);
  }
  mCapid[0] = (Capid & 0x80) ? BIT3 : 0;
  mCapid[1] = ((uint32_t)(Capid & 0x07) << 4) | ((uint32_t)((Capid >> 3) & 0x07) << 21);
  mCapid[2] = ((uint32_t)(Capid & 0x07) << 17) | ((uint32_t)(Capid & 0x07) << 14);

  auto  Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
  auto  Cache   = std::make_unique<MEMORY_INIT_REGISTER_CACHE> ();
  MEMORY_PLATFORM_CALL_TABLE  Table = {};
  std::memset (Context.get (), 0, sizeof (*Context));
  std::memset (Cache.get (), 0, sizeof (*Cache));
  Table.ReadMmio32          = ReadMmio32;
  Table.WriteMmio32         = WriteMmio32;
  Table.GetPciExpressOffset = PciExpressOffset;
  Table.MultiplyU64         = MultiplyU64;
  Table.DivideU64           = DivideU64;
  Table.CopyMemory          = CopyMemory;
  Table.SetMemory           = SetMemory;
  MEMORY_INIT_INPUTS  &Inputs = Context->Inputs;
  Context->RegisterCache     = Cache.get ();
  Inputs.CallTable           = &Table;
  Inputs.MchBar              = kMchBar;
  Inputs.PciExpressBase      = kPcie;
  Inputs.CpuFamily           = (Options & 0x04) ? 0x806E0 : 0x906E0;
  Inputs.SteppingCode        = (Options & 0x04) ? 10 : 9;
  Inputs.Config.TimingProfile = Options & 0x03;
  Inputs.Config.Flags        = ((Options & 0x08) ? BIT31 : 0) | ((Options & 0x10) ? BIT4 : 0) | BIT27 | BIT28;
  Inputs.Config.CommandRate  = (Options >> 6) & 3;
  Inputs.Config.CustomRatio  = (Options & 0x20) ? 8 : 0;
  Context->Outputs.ClockValue = 0;

  // Each decoder on an exact-size copy of each image: a read past byte 511 is caught.
  for (auto &Image : Images) {
    std::unique_ptr<uint8_t[]>  Exact (new uint8_t[SPD_IMAGE_SIZE]);
    std::memcpy (Exact.get (), Image.data (), SPD_IMAGE_SIZE);
    DIMM_OUTPUT_RECORD  Record = {};
    for (uint32_t Index = 0; Index < SPD_DECODER_COUNT; Index++) {
      if (!mSpdFieldDecoders[Index] (Context.get (), Exact.get (), &Record)) {
        break;
      }
    }
  }
  Context->Outputs.Lpddr3DensityFlag = 0;

  for (uint32_t Slot = 0; Slot < 4; Slot++) {
    DIMM_INPUT_RECORD  &Dimm = Inputs.ChannelInputs[Slot / 2].Dimms[Slot % 2];
    std::memcpy (Dimm.Spd, Images[Slot].data (), SPD_IMAGE_SIZE);
    Dimm.Status = ((Options & 0x20) && (Slot == 1)) ? 1 : 0;
  }
  UINT32  Status = ProcessSpdStep (Context.get ());
  FUZZ_CHECK ((Status == 0) || (Status == MEM_STATUS_FATAL) || (Status == MEM_STATUS_DDR_TYPE_MISMATCH) ||
              (Status == MEM_STATUS_UNSUPPORTED) || (Status == MEM_STATUS_INVALID_PARAMETER), "an unknown step status");
  MEMORY_INIT_OUTPUTS  &O = Context->Outputs;
  bool  AnyPopulated = false;
  for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (uint32_t Slot = 0; Slot < MEM_SLOTS; Slot++) {
      const DIMM_OUTPUT_RECORD  &D = O.Channels[Channel].Dimms[Slot];
      uint32_t  DimmStatus = D.Status;
      FUZZ_CHECK (DimmStatus <= 3, "a DIMM status out of range");
      if (DimmStatus != 2) {
        continue;
      }
      uint32_t  SizeMb = D.SizeMb, Rows = D.RowCount;
      uint16_t  Columns = D.ColumnCount;
      FUZZ_CHECK ((SizeMb >= 1024) && (SizeMb <= 32768), "a used DIMM of an impossible size");
      FUZZ_CHECK ((D.RankCount == 1) || (D.RankCount == 2), "a used DIMM with more than two ranks");
      FUZZ_CHECK (PowerOfTwo (D.DeviceWidth) && (D.DeviceWidth >= 4) && (D.DeviceWidth <= 32), "a device width");
      FUZZ_CHECK (D.BusWidth == 64, "a bus width");
      FUZZ_CHECK ((Columns == 1024) || (Columns == 2048) || (Columns == 4096), "a column count");
      FUZZ_CHECK (PowerOfTwo (Rows) && (Rows >= 4096) && (Rows <= 131072), "a row count");
    }
    if (O.Channels[Channel].Status == 2) {
      AnyPopulated = true;
      FUZZ_CHECK (O.Channels[Channel].RankPresentMask != 0, "a populated channel without ranks");
    }
  }
  if (Status != 0) {
    return 0;
  }
  uint32_t  ControllerStatus = O.ControllerStatus, Rate = O.DataRate;
  FUZZ_CHECK (AnyPopulated && (ControllerStatus == 2), "success without a populated channel");
  FUZZ_CHECK (DataRateToClockPeriod (Rate) != 2500000 || Rate == 800, "a data rate outside the table");
  ProgramMcTimings (Context.get ());
  ProgramMcMiscTimings (Context.get ());
  (void)LateTimingUpdateStep (Context.get ());
  return 0;
}
