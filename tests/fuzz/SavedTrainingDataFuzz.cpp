/** @file  Fuzz target: the saved training data the platform hands back (a stored image outside the
           module). The first byte picks whether the target fixes the image's Size and CRC-32 up,
           so that arbitrary contents also reach the restore steps; the rest is the image. What
           must hold: the image is accepted exactly when its Size is 6247 and its CRC matches;
           restoring an accepted image copies a DIMM record only when its saved Status is 1 or 2,
           and every controller register it writes lies inside MCHBAR. **/
#include <FuzzInput.h>

#include "MemoryInitInternal.h"

#include <memory>

using namespace QzFuzz;

namespace {

constexpr uint32_t  kMchBar   = 0xFED10000;
constexpr uint32_t  kMchSize  = 0x8000;
constexpr uint32_t  kHpetBase = 0xFED00000;
uint32_t            mHpet     = 0;
uint32_t            mMchWrites = 0;

UINT32 EFIAPI ReadMmio32 (UINT32 Address)
{
  if (Address == kHpetBase + 0xF0) {
    return mHpet += 64;        // a running HPET
  }
  FUZZ_CHECK ((Address >= kMchBar) && (Address + 4 <= kMchBar + kMchSize), "a read outside MCHBAR");
  return 0;                    // every busy bit clear
}

VOID EFIAPI WriteMmio32 (UINT32 Address, UINT32 Value)
{
  FUZZ_CHECK ((Address >= kMchBar) && (Address + 4 <= kMchBar + kMchSize), "a write outside MCHBAR");
  mMchWrites++;
}

UINT64 EFIAPI GetTimeStamp (MEMORY_INIT_CONTEXT *) { static UINT64 Now; return ++Now; }
VOID EFIAPI CopyMemory (VOID *Destination, CONST VOID *Source, UINT32 Length) { std::memmove (Destination, Source, Length); }
VOID EFIAPI SetMemory (VOID *Buffer, UINT32 Length, UINT8 Value) { std::memset (Buffer, Value, Length); }
UINT64 EFIAPI MultiplyU64 (UINT64 A, UINT32 B) { return A * B; }
UINT64 EFIAPI DivideU64 (UINT64 A, UINT64 B, UINT64 *Remainder)
{
  FUZZ_CHECK (B != 0, "a division by zero");
  if (Remainder != NULL) {
    *Remainder = A % B;
  }
  return A / B;
}

// The CRC-32 of IEEE 802.3, bit by bit, as the reference.
uint32_t ReferenceCrc (const uint8_t *Data, size_t Length)
{
  uint32_t  Crc = 0xFFFFFFFF;
  for (size_t Index = 0; Index < Length; Index++) {
    Crc ^= Data[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) ? (0xEDB88320 ^ (Crc >> 1)) : (Crc >> 1);
    }
  }
  return ~Crc;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  bool       FixUp = In.Bool ();
  UINT8      TwoPoint = In.U8 () & 3;
  Bytes      Image = In.Rest ();
  Image.resize (MEMORY_INIT_SAVE_DATA_SIZE);
  uint32_t   Field;
  if (FixUp) {
    Field = MEMORY_INIT_SAVE_DATA_SIZE;
    std::memcpy (Image.data (), &Field, 4);
    Field = ReferenceCrc (Image.data () + 8, MEMORY_INIT_SAVE_DATA_SIZE - 8);
    std::memcpy (Image.data () + 4, &Field, 4);
  }
  uint32_t  StoredSize, StoredCrc;
  std::memcpy (&StoredSize, Image.data (), 4);
  std::memcpy (&StoredCrc, Image.data () + 4, 4);
  bool  Expected = (StoredSize == MEMORY_INIT_SAVE_DATA_SIZE) &&
                   (StoredCrc == ReferenceCrc (Image.data () + 8, MEMORY_INIT_SAVE_DATA_SIZE - 8));
  // The image in a buffer of exactly its size.
  std::unique_ptr<uint8_t[]>  Exact (new uint8_t[MEMORY_INIT_SAVE_DATA_SIZE]);
  std::memcpy (Exact.get (), Image.data (), MEMORY_INIT_SAVE_DATA_SIZE);
  BOOLEAN  Valid = IsSavedImageValid ((CONST MEMORY_INIT_SAVE_DATA *)Exact.get ());
  FUZZ_CHECK (Valid == Expected, "an image was judged against its Size and CRC wrongly");
  if (!Valid) {
    return 0;
  }

  auto  Context = std::make_unique<MEMORY_INIT_CONTEXT> ();
  auto  Cache   = std::make_unique<MEMORY_INIT_REGISTER_CACHE> ();
  MEMORY_PLATFORM_CALL_TABLE  Table = {};
  std::memset (Context.get (), 0, sizeof (*Context));
  std::memset (Cache.get (), 0, sizeof (*Cache));
  Table.ReadMmio32   = ReadMmio32;
  Table.WriteMmio32  = WriteMmio32;
  Table.GetTimeStamp = GetTimeStamp;
  Table.CopyMemory   = CopyMemory;
  Table.SetMemory    = SetMemory;
  Table.MultiplyU64  = MultiplyU64;     // the ratio of the restored rate
  Table.DivideU64    = DivideU64;
  Context->RegisterCache         = Cache.get ();
  Context->Inputs.CallTable      = &Table;
  Context->Inputs.MchBar         = kMchBar;
  Context->Inputs.HpetBase       = kHpetBase;
  Context->Inputs.Config.TwoPointMode = TwoPoint;
  Cache->Pass = (TwoPoint == 3) ? 0 : 1;
  std::memcpy (&Context->SaveData, Exact.get (), MEMORY_INIT_SAVE_DATA_SIZE);
  UINT8  Config[MEMORY_INIT_CONFIG_SIZE] = {};
  (void)IsSavedDataCompatible (Context.get (), Config, MEM_MODE_FAST);

  FUZZ_CHECK (RestoreTrainingDataStep (Context.get ()) == 0, "the record restore failed");
  for (uint32_t Channel = 0; Channel < MEM_CHANNELS; Channel++) {
    for (uint32_t Dimm = 0; Dimm < MEM_SLOTS; Dimm++) {
      const DIMM_OUTPUT_RECORD  &Saved = Context->SaveData.Channels[Channel].Dimms[Dimm];
      const DIMM_OUTPUT_RECORD  &Now   = Context->Outputs.Channels[Channel].Dimms[Dimm];
      uint32_t                  Status;
      std::memcpy (&Status, &Saved, 4);
      bool  Whole = (Status == 1) || (Status == 2);
      FUZZ_CHECK (std::memcmp (&Now, &Saved, Whole ? sizeof (Saved) : 4) == 0, "a DIMM record was not restored as saved");
      if (!Whole) {
        FUZZ_CHECK (std::memcmp ((const uint8_t *)&Now + 4, Bytes (sizeof (Now) - 4).data (), sizeof (Now) - 4) == 0,
                    "an unused DIMM record took more than its Status");
      }
    }
  }
  mMchWrites = 0;
  FUZZ_CHECK (RestoreMcRegistersStep (Context.get ()) == 0, "the register restore failed");
  FUZZ_CHECK (mMchWrites == SAVED_COMMON_REGISTERS + SAVED_PASS_REGISTERS + 1, "not every dumped register was written back");
  return 0;
}
