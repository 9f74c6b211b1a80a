/** @file  FindConfigBlock: the lookup of a config block by GUID in the policy's config-block table.
           The table is built outside the module, so every block header and length is checked
           against the table's used length before it is read or returned. **/
#include <SiliconPolicy.h>
#include <BaseMemoryLib.h>

// Table header fields, read a byte at a time: the platform may place the table anywhere.
#define TABLE_USED_LENGTH_OFFSET   2
#define TABLE_BLOCK_COUNT_OFFSET   30
#define BLOCK_LENGTH_OFFSET        2
#define BLOCK_GUID_OFFSET          8

STATIC
UINT16
ReadUnaligned16 (
  IN CONST UINT8  *Bytes
  )
{
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

EFI_STATUS
FindConfigBlock (
  IN  CONST CONFIG_BLOCK_TABLE  *Table,
  IN  CONST EFI_GUID            *Guid,
  OUT VOID                      **Block
  )
{
  CONST UINT8  *Base;
  CONST UINT8  *Header;
  UINT32       Offset;
  UINT32       UsedLength;
  UINT32       BlockCount;
  UINT32       BlockLength;

  if ((Table == NULL) || (Guid == NULL) || (Block == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  Base       = (CONST UINT8 *)Table;
  UsedLength = ReadUnaligned16 (Base + TABLE_USED_LENGTH_OFFSET);
  BlockCount = ReadUnaligned16 (Base + TABLE_BLOCK_COUNT_OFFSET);
  Offset     = sizeof (CONFIG_BLOCK_TABLE);
  for (UINT32 Index = 0; Index < BlockCount; Index++) {
    if (Offset + sizeof (CONFIG_BLOCK_ENTRY_HEADER) > UsedLength) {
      break;
    }
    Header      = Base + Offset;
    BlockLength = ReadUnaligned16 (Header + BLOCK_LENGTH_OFFSET);
    // A block shorter than its header would make the walk stand still; one that runs past the
    // used length holds fields nobody wrote. Neither is trusted, nor anything after it.
    if ((BlockLength < sizeof (CONFIG_BLOCK_ENTRY_HEADER)) || (Offset + BlockLength > UsedLength)) {
      break;
    }
    if (CompareMem (Header + BLOCK_GUID_OFFSET, Guid, sizeof (EFI_GUID)) == 0) {
      *Block = (VOID *)Header;
      return EFI_SUCCESS;
    }
    Offset += BlockLength;
  }
  return EFI_NOT_FOUND;
}
