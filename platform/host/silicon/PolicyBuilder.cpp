/** @file  CONFIG_BLOCK_TABLE builder (see PolicyBuilder.h). **/
#include "PolicyBuilder.h"

#include <stdexcept>
#include <string>

namespace QzHost {

namespace {

// Lays out configuration blocks as one contiguous table whose headers carry the lengths and the
// block count. Blocks are added first and their fields written into separate byte vectors; Build
// then sums the sizes, writes the headers around the data and copies the image into aligned
// storage. BlockAddress points into that storage, so it needs a Build first, and a field set
// afterwards reaches the table only through another Build.
void Put16 (uint8_t *At, uint16_t Value)
{
  memcpy (At, &Value, 2);
}

void Put32 (uint8_t *At, uint32_t Value)
{
  memcpy (At, &Value, 4);
}

}  // namespace

size_t
PolicyBuilder::AddBlock (const EFI_GUID &Guid, uint16_t Size, uint32_t Revision)
{
  if (Size < kBlockHeaderSize) {
    throw std::invalid_argument ("a config block holds at least its 28-byte header");
  }
  mBlocks.push_back ({ Guid, Revision, std::vector<uint8_t> (Size, 0) });
  return mBlocks.size () - 1;
}

size_t
PolicyBuilder::Find (const EFI_GUID &Guid) const
{
  for (size_t Index = 0; Index < mBlocks.size (); Index++) {
    if (memcmp (&mBlocks[Index].Guid, &Guid, sizeof (EFI_GUID)) == 0) {
      return Index;
    }
  }
  throw std::out_of_range ("no config block with this GUID in the policy");
}

PolicyBuilder &
PolicyBuilder::SetBytes (size_t BlockIndex, uint32_t Offset, const void *Data, size_t Size)
{
  Block  &B = mBlocks.at (BlockIndex);
  // Offsets below 28 would touch the header, which Build fills in. The 64-bit sum keeps a large
  // offset from wrapping: a 40-byte block takes a 4-byte field at 36 but not at 37.
  if ((Offset < kBlockHeaderSize) || ((uint64_t)Offset + Size > B.Data.size ())) {
    throw std::out_of_range ("config block field at +" + std::to_string (Offset) + " (" + std::to_string (Size) +
                             " bytes) is outside the block's data (" + std::to_string (B.Data.size ()) + " bytes)");
  }
  memcpy (B.Data.data () + Offset, Data, Size);
  return *this;
}

VOID *
PolicyBuilder::Build (size_t SpareBytes, uint8_t Fill)
{
  size_t  Used = kTableHeaderSize;
  for (auto &B : mBlocks) {
    Used += B.Data.size ();
  }
  // Tests the real size, even when an override will replace the length.
  if (Used > 0xFFFF) {
    throw std::length_error ("the config block table exceeds its 16-bit used length");
  }
  mImage.assign (Used + SpareBytes, Fill);
  std::fill (mImage.begin (), mImage.begin () + Used, 0);
  uint8_t  *Table = mImage.data ();
  // Table header: shaped like a GUID HOB; only the used length and the count are read.
  Put16 (Table + 0, 0x0004);
  Put16 (Table + 2, mHasUsedOverride ? mUsedOverride : (uint16_t)Used);
  Put32 (Table + 24, 1);
  Put16 (Table + 30, mHasCountOverride ? mCountOverride : (uint16_t)mBlocks.size ());
  Put32 (Table + 32, (uint32_t)(Used + SpareBytes));

  size_t  Offset = kTableHeaderSize;
  for (auto &B : mBlocks) {
    uint8_t  *At = Table + Offset;
    memcpy (At, B.Data.data (), B.Data.size ());
    Put16 (At + 0, 0x0004);
    Put16 (At + 2, B.HasOverride ? B.LengthOverride : (uint16_t)B.Data.size ());
    Put32 (At + 4, 0);
    memcpy (At + 8, &B.Guid, sizeof (EFI_GUID));
    Put32 (At + 24, B.Revision);
    // Advances by the real size, so an overridden length does not move the next block.
    Offset += B.Data.size ();
  }

  // Rounds up to whole 8-byte words, so 92 bytes take 12; the word array gives the alignment a
  // byte vector does not promise.
  size_t  Words = (mImage.size () + 7) / 8;
  mStorage     = std::make_unique<uint64_t[]> (Words == 0 ? 1 : Words);
  mStorageSize = mImage.size ();
  memcpy (mStorage.get (), mImage.data (), mImage.size ());
  return mStorage.get ();
}

uint8_t *
PolicyBuilder::BlockAddress (size_t BlockIndex)
{
  if (!mStorage || (BlockIndex >= mBlocks.size ())) {
    throw std::out_of_range ("no built block with this index");
  }
  size_t  Offset = kTableHeaderSize;
  for (size_t Index = 0; Index < BlockIndex; Index++) {
    Offset += mBlocks[Index].Data.size ();
  }
  return (uint8_t *)mStorage.get () + Offset;
}

}  // namespace QzHost
