/** @file  Fuzz target: FindConfigBlock over a config-block table the platform built (outside the
           module). Built in both fuzz trees, as the PEI module's 32-bit pointers and the 64-bit
           host see it. A block it returns must be the first block of the walk with the GUID, and
           lie whole inside the table's used length and the bytes given. **/
#include <SiliconPolicy.h>
#include <FuzzInput.h>

#include <algorithm>

using namespace QzFuzz;

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size)
{
  FuzzInput  In (Data, Size);
  EFI_GUID   Guid;
  Bytes      GuidBytes = In.TakeBytes (sizeof (Guid));
  GuidBytes.resize (sizeof (Guid));
  std::memcpy (&Guid, GuidBytes.data (), sizeof (Guid));
  // The table: its header and blocks as given, in a buffer of exactly the size its builder
  // allocated: the header and the used length it claims, no more (the used length is the only
  // bound the table carries, so the lookup may trust it that far, and not a byte further).
  Bytes  Table = In.Rest ();
  Table.resize (std::max (Table.size (), sizeof (CONFIG_BLOCK_TABLE)));
  Table.resize (std::max (sizeof (CONFIG_BLOCK_TABLE), (size_t)((const CONFIG_BLOCK_TABLE *)Table.data ())->UsedLength));
  auto  *Header = (const CONFIG_BLOCK_TABLE *)Table.data ();

  // The walk from the table's definition.
  size_t  Used     = Header->UsedLength;
  size_t  Expected = 0;
  size_t  Offset   = sizeof (CONFIG_BLOCK_TABLE);
  for (unsigned Index = 0; Index < Header->BlockCount; Index++) {
    if (Offset + sizeof (CONFIG_BLOCK_ENTRY_HEADER) > Used) {
      break;
    }
    size_t  Length = Table[Offset + 2] | (Table[Offset + 3] << 8);
    if ((Length < sizeof (CONFIG_BLOCK_ENTRY_HEADER)) || (Offset + Length > Used)) {
      break;
    }
    if (std::memcmp (Table.data () + Offset + 8, &Guid, sizeof (Guid)) == 0) {
      Expected = Offset;
      break;
    }
    Offset += Length;
  }

  VOID        *Block = (VOID *)&Block;
  EFI_STATUS  Status = FindConfigBlock (Header, &Guid, &Block);
  if (Expected == 0) {
    FUZZ_CHECK (Status == EFI_NOT_FOUND, "a block the walk does not reach was returned");
    FUZZ_CHECK (Block == (VOID *)&Block, "*Block changed on a failed lookup");
    return 0;
  }
  FUZZ_CHECK (Status == EFI_SUCCESS, "the first block with the GUID was not found");
  FUZZ_CHECK ((const uint8_t *)Block == Table.data () + Expected, "another block than the first with the GUID");
  size_t  Length = ((const uint8_t *)Block)[2] | (((const uint8_t *)Block)[3] << 8);
  FUZZ_CHECK (Expected + Length <= Used && Expected + Length <= Table.size (), "the block runs past the table");
  return 0;
}
