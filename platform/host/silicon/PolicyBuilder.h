/** @file  Builds the CONFIG_BLOCK_TABLE that is the interface of the pre-memory silicon policy PPI:
           a 36-byte table header (used length at +2, block count at +30) followed by the blocks
           back to back, each with a 28-byte header (length at +2, GUID at +8, revision at +24)
           and its fields at byte offsets counted from the block start. Tests can also bend the
           headers to make malformed tables. **/
#pragma once
#include <UefiBaseType.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace QzHost {

class PolicyBuilder {
 public:
  static constexpr uint32_t kTableHeaderSize = 36;
  static constexpr uint32_t kBlockHeaderSize = 28;

  // Appends a zero-filled block of Size bytes (header included); returns its index.
  size_t AddBlock (const EFI_GUID &Guid, uint16_t Size, uint32_t Revision = 1);
  // Index of the first block with Guid; throws std::out_of_range when there is none.
  size_t Find (const EFI_GUID &Guid) const;
  size_t BlockCount () const { return mBlocks.size (); }
  // Drops a block (a policy without it); later blocks move up one index.
  void RemoveBlock (size_t Block) { mBlocks.erase (mBlocks.begin () + (long)Block); }

  // Field writes at block offsets; a write outside the block throws std::out_of_range.
  PolicyBuilder &SetBytes (size_t Block, uint32_t Offset, const void *Data, size_t Size);
  template <typename T> PolicyBuilder &Set (size_t Block, uint32_t Offset, T Value)
  {
    return SetBytes (Block, Offset, &Value, sizeof (T));
  }
  template <typename T> PolicyBuilder &Set (const EFI_GUID &Guid, uint32_t Offset, T Value)
  {
    return SetBytes (Find (Guid), Offset, &Value, sizeof (T));
  }
  // A pointer field: as wide as a pointer of this build (4 bytes in host32).
  PolicyBuilder &SetPointer (const EFI_GUID &Guid, uint32_t Offset, const void *Pointer)
  {
    UINTN  Value = (UINTN)Pointer;
    return SetBytes (Find (Guid), Offset, &Value, sizeof (Value));
  }

  // Header overrides for malformed tables (applied by Build on top of the computed values).
  void OverrideBlockLength (size_t Block, uint16_t Length) { mBlocks.at (Block).LengthOverride = Length; mBlocks[Block].HasOverride = true; }
  void OverrideUsedLength (uint16_t Length) { mUsedOverride = Length; mHasUsedOverride = true; }
  void OverrideBlockCount (uint16_t Count) { mCountOverride = Count; mHasCountOverride = true; }

  // The table, built into a buffer this builder owns (8-byte aligned, valid until the next Build
  // or the builder's end). Spare bytes after the used length are left as the fill byte.
  VOID *Build (size_t SpareBytes = 0, uint8_t Fill = 0);
  const std::vector<uint8_t> &Bytes () const { return mImage; }
  // Start of a block inside the last built table.
  uint8_t *BlockAddress (size_t Block);

 private:
  struct Block {
    EFI_GUID              Guid;
    uint32_t              Revision;
    std::vector<uint8_t>  Data;          // whole block, header bytes included
    bool                  HasOverride = false;
    uint16_t              LengthOverride = 0;
  };
  std::vector<Block>           mBlocks;
  std::vector<uint8_t>         mImage;
  std::unique_ptr<uint64_t[]>  mStorage;
  size_t                       mStorageSize = 0;
  bool                         mHasUsedOverride = false, mHasCountOverride = false;
  uint16_t                     mUsedOverride = 0, mCountOverride = 0;
};

}  // namespace QzHost
