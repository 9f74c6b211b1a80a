/** @file  FindConfigBlock: the lookup of a config block by GUID in the policy's config-block table.
           The table is built outside the module, so every block header and length is checked
           against the table's used length before it is read or returned. **/
#include <SiliconPolicy.h>
#include <BaseMemoryLib.h>

EFI_STATUS
FindConfigBlock (
  IN  CONST CONFIG_BLOCK_TABLE  *Table,
  IN  CONST EFI_GUID            *Guid,
  OUT VOID                      **Block
  )
{
  CONST UINT8  *Header;
  UINT32       Offset;
  UINT32       UsedLength;
  UINT32       BlockLength;

  if ((Table == NULL) || (Guid == NULL) || (Block == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  UsedLength = Table->UsedLength;
  Offset     = sizeof (CONFIG_BLOCK_TABLE);
  for (UINT32 Index = 0; Index < Table->BlockCount; Index++) {
    if (Offset + sizeof (CONFIG_BLOCK_ENTRY_HEADER) > UsedLength) {
      break;
    }
    // Blocks of odd lengths put the next header at any address: read it by bytes.
    Header      = (CONST UINT8 *)Table + Offset;
    BlockLength = ConfigBlockRead16 (Header, OFFSET_OF (CONFIG_BLOCK_ENTRY_HEADER, BlockLength));
    // A block shorter than its header would make the walk stand still; one that runs past the
    // used length holds fields nobody wrote. Neither is trusted, nor anything after it.
    if ((BlockLength < sizeof (CONFIG_BLOCK_ENTRY_HEADER)) || (Offset + BlockLength > UsedLength)) {
      break;
    }
    if (CompareMem (Header + OFFSET_OF (CONFIG_BLOCK_ENTRY_HEADER, Guid), Guid, sizeof (EFI_GUID)) == 0) {
      *Block = (VOID *)Header;
      return EFI_SUCCESS;
    }
    Offset += BlockLength;
  }
  return EFI_NOT_FOUND;
}
