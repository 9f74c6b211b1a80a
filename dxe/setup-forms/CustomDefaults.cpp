/** @file  "Save Custom Defaults": the browser's current data of every buffer var store of every
           form set in the HII database goes into a volatile "_CUSTOM_BS" copy, then the
           platform's defaults service saves those copies. The package lists walked here are
           other drivers' too: every length in them is checked before it is followed. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <UefiIfr.h>
#include <Protocol/HiiDatabase.h>

#define PACKAGE_LIST_HEADER_SIZE   20   // GUID, UINT32 length
#define PACKAGE_HEADER_SIZE        4    // UINT24 length, UINT8 type
#define OPCODE_HEADER_SIZE         2
#define VARSTORE_NAME_AT           22   // GUID 2..17, id 18, size 20, ASCII name

// Puts the 24-bit little-endian length together byte by byte, so the package may start at any
// address and the type in the fourth byte stays out. For example, 34 12 00 gives 0x1234.
STATIC UINT32
PackageLength (
  IN CONST UINT8  *Package
  )
{
  return (UINT32)Package[0] | ((UINT32)Package[1] << 8) | ((UINT32)Package[2] << 16);
}

// The opcodes of the first forms package, from its FORM_SET opcode to the package end, as an
// offset and a length into Exported. EFI_NOT_FOUND when there is none, EFI_VOLUME_CORRUPTED when
// a length does not fit.
STATIC EFI_STATUS
FindFormSetOpcodes (
  IN  CONST UINT8  *Exported,
  IN  UINTN        Size,
  OUT UINTN        *Offset,
  OUT UINTN        *Length
  )
{
  UINTN   ListEnd;
  UINTN   At;
  UINTN   End;
  UINTN   Op;
  UINT32  Declared;

  if ((Exported == NULL) || (Size < PACKAGE_LIST_HEADER_SIZE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  CopyMem (&Declared, Exported + 16, sizeof (Declared));
  // The smaller of the two sizes bounds the walk, so neither a large declared length nor a short
  // buffer leads past the data.
  ListEnd = MIN ((UINTN)Declared, Size);
  for (At = PACKAGE_LIST_HEADER_SIZE; At + PACKAGE_HEADER_SIZE <= ListEnd; At = End) {
    // The loop condition keeps At below ListEnd, so the subtraction cannot wrap. The minimum of 4
    // makes every step move forward; a length of 0 would loop for ever.
    if ((PackageLength (&Exported[At]) < PACKAGE_HEADER_SIZE) || (PackageLength (&Exported[At]) > ListEnd - At)) {
      return EFI_VOLUME_CORRUPTED;
    }
    End = At + PackageLength (&Exported[At]);
    if (Exported[At + 3] == EFI_HII_PACKAGE_END) {
      break;
    }
    // Packages of other types are stepped over, and so is a forms package that has a header but no
    // opcodes.
    if ((Exported[At + 3] != EFI_HII_PACKAGE_FORMS) || (End - At <= PACKAGE_HEADER_SIZE)) {
      continue;
    }
    // The low 7 bits of the second byte are the opcode's length and the top bit is its scope flag:
    // 0xA7 means 39 bytes with a scope opened.
    for (Op = At + PACKAGE_HEADER_SIZE; Op + OPCODE_HEADER_SIZE <= End; Op += Exported[Op + 1] & 0x7F) {
      if (((Exported[Op + 1] & 0x7F) < OPCODE_HEADER_SIZE) || ((Exported[Op + 1] & 0x7FU) > End - Op)) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Exported[Op] == EFI_IFR_FORM_SET_OP) {
        *Offset = Op;
        *Length = End - Op;
        return EFI_SUCCESS;
      }
    }
    // The first forms package with opcodes decides the result; later ones are not looked at. Op
    // stops short of End when a single byte is left over, too little for an opcode header.
    return (Op == End) ? EFI_NOT_FOUND : EFI_VOLUME_CORRUPTED;
  }
  return EFI_NOT_FOUND;
}

STATIC SETUP_VAR_STORE_RECORD *
FindRecord (
  IN LIST_ENTRY      *List,
  IN CONST EFI_GUID  *Guid,
  IN CONST CHAR16    *Name
  )
{
  LIST_ENTRY  *Node;

  for (Node = GetFirstNode (List); !IsNull (List, Node); Node = GetNextNode (List, Node)) {
    // The cast holds only while Link is the first member of the record.
    SETUP_VAR_STORE_RECORD  *Record = (SETUP_VAR_STORE_RECORD *)Node;
    if (CompareGuid (&Record->Guid, Guid) && (StrCmp (Record->Name, Name) == 0)) {
      return Record;
    }
  }
  return NULL;
}

// Checks every opcode first, so that a malformed list adds nothing.
STATIC EFI_STATUS
CollectVarStoreOpcodes (
  IN     CONST UINT8  *Opcodes,
  IN     UINTN        Length,
  IN OUT LIST_ENTRY   *List
  )
{
  SETUP_VAR_STORE_RECORD  *Record;
  CHAR16                  *Name;
  EFI_GUID                Guid;
  UINT16                  StoreSize;
  UINTN                   Op;
  UINTN                   OpLength;
  UINTN                   Chars;
  UINTN                   Index;
  BOOLEAN                 Check;

  // Two passes over the same opcodes: the first, with Check set, only validates; the second
  // repeats the tests and adds records. An error in the middle is thus met before List has been
  // touched.
  for (Check = TRUE; ; Check = FALSE) {
    for (Op = 0; Op + OPCODE_HEADER_SIZE <= Length; Op += OpLength) {
      OpLength = Opcodes[Op + 1] & 0x7F;
      if ((OpLength < OPCODE_HEADER_SIZE) || (OpLength > Length - Op)) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Opcodes[Op] != EFI_IFR_VARSTORE_OP) {
        continue;
      }
      if (OpLength <= VARSTORE_NAME_AT) {
        return EFI_VOLUME_CORRUPTED;
      }
      // The name must end with a NUL inside its own opcode. An opcode of 28 bytes leaves 6 for the
      // name: Setup and its NUL give 5 and pass, while 6 characters without a NUL give 6 and are
      // refused, as is an empty name.
      Chars = AsciiStrnLenS ((CONST CHAR8 *)&Opcodes[Op + VARSTORE_NAME_AT], OpLength - VARSTORE_NAME_AT);
      if ((Chars == OpLength - VARSTORE_NAME_AT) || (Chars == 0)) {
        return EFI_VOLUME_CORRUPTED;
      }
      if (Check) {
        continue;
      }
      Name = (CHAR16 *)AllocateZeroPool ((Chars + 1) * sizeof (CHAR16));
      // Out of memory drops this one store and the pass goes on; the function still returns
      // EFI_SUCCESS.
      if (Name == NULL) {
        continue;
      }
      for (Index = 0; Index < Chars; Index++) {
        Name[Index] = Opcodes[Op + VARSTORE_NAME_AT + Index];
      }
      // Opcodes follow each other without padding, so the GUID and the size are copied out instead
      // of being read through a pointer that may be unaligned.
      CopyMem (&Guid, &Opcodes[Op + 2], sizeof (Guid));
      CopyMem (&StoreSize, &Opcodes[Op + 20], sizeof (StoreSize));
      // A store declared by several form sets is kept once, with the size of its first
      // declaration.
      if (FindRecord (List, &Guid, Name) != NULL) {
        FreePool (Name);
        continue;
      }
      Record = (SETUP_VAR_STORE_RECORD *)AllocateZeroPool (sizeof (*Record));
      if (Record == NULL) {
        FreePool (Name);
        continue;
      }
      CopyGuid (&Record->Guid, &Guid);
      // The record owns the name from here on; FreeSetupVarStores frees both.
      Record->Name = Name;
      Record->Size = StoreSize;
      InsertTailList (List, &Record->Link);
    }
    if (Op != Length) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (!Check) {
      return EFI_SUCCESS;
    }
  }
}

// Runs the same two steps on a package list the caller already holds, without asking the HII
// database. List is unchanged when an error is returned.
EFI_STATUS
CollectVarStoresOfList (
  IN     CONST UINT8  *Exported,
  IN     UINTN        Size,
  IN OUT LIST_ENTRY   *List
  )
{
  UINTN       Offset;
  UINTN       Length;
  EFI_STATUS  Status;

  Status = FindFormSetOpcodes (Exported, Size, &Offset, &Length);
  return EFI_ERROR (Status) ? Status : CollectVarStoreOpcodes (&Exported[Offset], Length, List);
}

// Asks for the size with an empty buffer first, then exports into a buffer of that size. The
// caller frees Exported after success; on failure it is NULL.
STATIC EFI_STATUS
ExportPackageList (
  IN  EFI_HII_HANDLE  Handle,
  OUT UINT8           **Exported,
  OUT UINTN           *Size
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database = NULL;
  EFI_STATUS                 Status;

  *Exported = NULL;
  *Size     = 0;
  Status    = gBS->LocateProtocol ((EFI_GUID *)&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Database->ExportPackageLists (Database, Handle, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  *Exported = (UINT8 *)AllocateZeroPool (*Size);
  if (*Exported == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ExportPackageLists (Database, Handle, Size, (EFI_HII_PACKAGE_LIST_HEADER *)*Exported);
  if (EFI_ERROR (Status)) {
    FreePoolAndNull ((VOID **)Exported);
  }
  return Status;
}

// Returns a copy of the opcodes alone, so the whole exported list can be freed here. The caller
// frees FormOpcodes after success.
EFI_STATUS
ExportFormSetPackage (
  IN  EFI_HII_HANDLE  Handle,
  OUT UINTN           *Size,
  OUT VOID            **FormOpcodes
  )
{
  UINT8       *Exported;
  UINTN       ExportedSize;
  UINTN       Offset;
  UINTN       Length;
  EFI_STATUS  Status;

  *FormOpcodes = NULL;
  *Size        = 0;
  Status       = ExportPackageList (Handle, &Exported, &ExportedSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = FindFormSetOpcodes (Exported, ExportedSize, &Offset, &Length);
  if (!EFI_ERROR (Status)) {
    *FormOpcodes = AllocateCopyPool (Length, &Exported[Offset]);
    *Size        = Length;
    Status       = (*FormOpcodes == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  FreePool (Exported);
  return Status;
}

// Frees the records, their names and the list head itself, so List must have come from the pool,
// as it does in CollectSetupVarStores, and is gone afterwards.
VOID
FreeSetupVarStores (
  IN LIST_ENTRY  *List
  )
{
  if (List == NULL) {
    return;
  }
  while (!IsListEmpty (List)) {
    SETUP_VAR_STORE_RECORD  *Record = (SETUP_VAR_STORE_RECORD *)GetFirstNode (List);
    RemoveEntryList (&Record->Link);
    FreePool (Record->Name);
    FreePool (Record);
  }
  FreePool (List);
}

// Gathers the stores of all package lists into one list without duplicates, to be released with
// FreeSetupVarStores. NULL means that the list head could not be allocated; an empty list means
// that no store was found.
LIST_ENTRY *
CollectSetupVarStores (
  VOID
  )
{
  LIST_ENTRY      *List = (LIST_ENTRY *)AllocateZeroPool (sizeof (LIST_ENTRY));
  EFI_HII_HANDLE  *Handles;
  VOID            *Opcodes;
  UINTN           Size;
  UINTN           Index;

  if (List == NULL) {
    return NULL;
  }
  InitializeListHead (List);
  // A NULL filter asks for every package list in the database; the array ends with a NULL handle.
  Handles = HiiGetHiiHandles (NULL);
  for (Index = 0; (Handles != NULL) && (Handles[Index] != NULL); Index++) {
    // Lists that hold no form set, such as strings only, end up here as well and are passed over
    // without a warning.
    if (EFI_ERROR (ExportFormSetPackage (Handles[Index], &Size, &Opcodes))) {
      continue;
    }
    if (EFI_ERROR (CollectVarStoreOpcodes ((CONST UINT8 *)Opcodes, Size, List))) {
      LOG_WARN ("package list %p: malformed forms, its stores skipped\n", Handles[Index]);
    }
    FreePool (Opcodes);
  }
  FreePool (Handles);
  return List;
}

// Returns a pool string that the caller frees, or NULL. With the suffix _CUSTOM_BS, Setup becomes
// Setup_CUSTOM_BS.
CHAR16 *
BuildCustomDefaultsName (
  IN CONST CHAR16  *StoreName
  )
{
  UINTN   Chars;
  CHAR16  *Name;

  if (StoreName == NULL) {
    return NULL;
  }
  Chars = StrLen (StoreName) + StrLen (SETUP_CUSTOM_DEFAULTS_SUFFIX) + 1;
  Name  = (CHAR16 *)AllocateZeroPool (Chars * sizeof (CHAR16));
  if (Name != NULL) {
    StrCpyS (Name, Chars, StoreName);
    StrCatS (Name, Chars, SETUP_CUSTOM_DEFAULTS_SUFFIX);
  }
  return Name;
}

// The order matters: the copies have to be written before the defaults service is called, because
// it saves what they hold. One store that fails is left out and does not stop the others.
VOID
CaptureCustomDefaults (
  VOID
  )
{
  STATIC DEFAULTS_SERVICE_REQUEST  Request;
  DEFAULTS_SERVICE_PROTOCOL        *Service = NULL;
  LIST_ENTRY                       *List    = CollectSetupVarStores ();
  LIST_ENTRY                       *Node;
  UINT8                            *Buffer;
  CHAR16                           *Name;
  EFI_STATUS                       Status;

  // Without a list the loop is skipped, yet the service is still called below.
  for (Node = (List != NULL) ? GetFirstNode (List) : NULL; (List != NULL) && !IsNull (List, Node);
       Node = GetNextNode (List, Node))
  {
    SETUP_VAR_STORE_RECORD  *Record = (SETUP_VAR_STORE_RECORD *)Node;
    if (Record->Size == 0) {
      continue;
    }
    Buffer = (UINT8 *)AllocateZeroPool (Record->Size);
    if (Buffer == NULL) {
      continue;
    }
    // A store the browser does not hold (not in the form set it shows) is skipped.
    if (HiiGetBrowserData (&Record->Guid, Record->Name, Record->Size, Buffer)) {
      Name = BuildCustomDefaultsName (Record->Name);
      if (Name != NULL) {
        // The copy keeps the store's GUID and differs in name only, so the store's own variable is
        // not touched.
        Status = gRT->SetVariable (Name, &Record->Guid, SETUP_CUSTOM_DEFAULTS_ATTRIBUTES, Record->Size, Buffer);
        if (EFI_ERROR (Status)) {
          LOG_WARN ("%s not captured: %r\n", Name, Status);
        }
        FreePool (Name);
      }
    }
    FreePool (Buffer);
  }
  FreeSetupVarStores (List);

  // The service is optional: where it or its save function is absent, the copies are written and
  // nothing more happens.
  if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gDefaultsServiceProtocolGuid, NULL, (VOID **)&Service)) &&
      (Service != NULL) && (Service->SaveCustomDefaults != NULL))
  {
    SetDefaultsRequestData (&Request, NULL, 0);
    Service->SaveCustomDefaults (&Request);
  }
}
