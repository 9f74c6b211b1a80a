/** @file  Probes of QzStandardGuidsApp for HII, SMBIOS and the PCD protocols (see
           StandardGuidProbes.cpp). Holds no state. **/
#include "StandardGuidsInternal.h"
#include <BaseMemoryLib.h>
#include <ConfigurationTableLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <TestKit.h>
#include <IndustryStandard/SmBios.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>
#include <Protocol/Pcd.h>
#include <Protocol/PiPcd.h>
#include <Protocol/Smbios.h>

// The HII handles of every package list (pool the caller frees), or NULL.
STATIC EFI_HII_HANDLE *
HiiHandles (OUT UINTN *Count, OUT EFI_STATUS *FirstStatus)
{
  // The usual two-call pattern: the first ListPackageLists passes no buffer and must answer
  // EFI_BUFFER_TOO_SMALL with the size, the second fills a buffer of that size. FirstStatus keeps
  // the answer to the size query even when a later step fails, so a caller has to look at Count or
  // the returned pointer to learn whether handles arrived.
  EFI_HII_DATABASE_PROTOCOL  *Database;
  UINTN                      Size    = 0;
  EFI_HII_HANDLE             *Handles;

  *Count       = 0;
  *FirstStatus = EFI_NOT_FOUND;
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Database))) {
    return NULL;
  }
  *FirstStatus = Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, NULL);
  // Any answer but "too small" means there is nothing to fetch, and a size that is not a whole
  // number of handles cannot be a handle array. With 8-byte handles, 24 bytes pass and later give
  // a Count of 3, while 20 bytes are refused.
  if ((*FirstStatus != EFI_BUFFER_TOO_SMALL) || (Size == 0) || ((Size % sizeof (EFI_HII_HANDLE)) != 0)) {
    return NULL;
  }
  Handles = (EFI_HII_HANDLE *)AllocateZeroPool (Size);
  if ((Handles == NULL) ||
      EFI_ERROR (Database->ListPackageLists (Database, EFI_HII_PACKAGE_TYPE_ALL, NULL, &Size, Handles)))
  {
    FreePool (Handles);
    return NULL;
  }
  *Count = Size / sizeof (EFI_HII_HANDLE);
  return Handles;
}

// AllSet starts FALSE when HiiHandles delivered nothing, so an empty list fails the check although
// the loop never runs. The status tested is that of the size query, which is why the expected
// value is an error code.
VOID
ProbeHiiDatabase (VOID)
{
  UINTN           Count;
  EFI_STATUS      First;
  EFI_HII_HANDLE  *Handles = HiiHandles (&Count, &First);
  BOOLEAN         AllSet   = Count > 0;

  for (UINTN Index = 0; Index < Count; Index++) {
    AllSet = AllSet && (Handles[Index] != NULL);
  }
  TestKitCheck ("HiiDatabase.ListPackageLists", (First == EFI_BUFFER_TOO_SMALL) && AllSet,
                "size query %r, %u package lists", First, (UINT32)Count);
  if (Handles != NULL) {
    FreePool (Handles);
  }
}

// Passes as soon as one package list yields string 1, since a list need not hold strings at all. A
// list whose languages or text do not fit the fixed buffers is skipped, not counted as a failure
// of the probe.
VOID
ProbeHiiString (VOID)
{
  EFI_HII_STRING_PROTOCOL  *Strings;
  UINTN                    Count;
  EFI_STATUS               First;
  EFI_HII_HANDLE           *Handles;
  UINTN                    Read = 0;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiStringProtocolGuid, NULL, (VOID **)&Strings))) {
    return;
  }
  Handles = HiiHandles (&Count, &First);
  // String 1 of each package list, in the first language it has.
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR8   Languages[64];
    // Both sizes are in/out arguments, so they are declared inside the loop and start at the full
    // buffer size for each package list.
    UINTN   LanguagesSize = sizeof (Languages);
    CHAR16  Text[128];
    UINTN   TextSize      = sizeof (Text);
    if (EFI_ERROR (Strings->GetLanguages (Strings, Handles[Index], Languages, &LanguagesSize))) {
      continue;
    }
    // GetString takes a single language, but GetLanguages returns a ';'-separated list. Turning
    // the separators into terminators leaves the first entry as the string: "en-US;fr-FR" is then
    // read as "en-US".
    for (UINTN C = 0; C < LanguagesSize; C++) {
      if (Languages[C] == ';') {
        Languages[C] = '\0';
      }
    }
    // Guarantees a terminator within the array, whatever was written to it.
    Languages[sizeof (Languages) - 1] = '\0';
    // TextSize now counts bytes including the terminator, so the last character sits at TextSize /
    // 2 - 1: for "OK", 6 bytes, that is index 2. The test for at least one character comes first
    // because a size of 0 would make the index wrap around.
    if (!EFI_ERROR (Strings->GetString (Strings, Languages, Handles[Index], 1, Text, &TextSize, NULL)) &&
        (TextSize >= sizeof (CHAR16)) && (Text[TextSize / sizeof (CHAR16) - 1] == 0))
    {
      Read++;
    }
  }
  TestKitCheck ("HiiString.GetString", Read > 0, "string 1 read from %u of %u package lists", (UINT32)Read,
                (UINT32)Count);
  if (Handles != NULL) {
    FreePool (Handles);
  }
}

// Returns without recording a check when the protocol is not installed. The exported configuration
// is one pool string that the caller has to free, and its first element must be a "GUID=" header.
VOID
ProbeHiiConfigRouting (VOID)
{
  EFI_HII_CONFIG_ROUTING_PROTOCOL  *Routing;
  EFI_STRING                       Results = NULL;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiConfigRoutingProtocolGuid, NULL, (VOID **)&Routing))) {
    return;
  }
  EFI_STATUS  Status = Routing->ExportConfig (Routing, &Results);
  TestKitCheck ("HiiConfigRouting.ExportConfig", !EFI_ERROR (Status) && (Results != NULL) &&
                (StrnCmp (Results, u"GUID=", 5) == 0), "%r, %u characters", Status,
                (Results == NULL) ? 0U : (UINT32)StrLen (Results));
  if (Results != NULL) {
    FreePool (Results);
  }
}

// Asks for the first record of type 0, the BIOS information. The reserved start handle tells
// GetNext to begin at the front of the table, and the Type argument restricts the search.
VOID
ProbeSmbios (VOID)
{
  EFI_SMBIOS_PROTOCOL      *Smbios;
  EFI_SMBIOS_HANDLE        Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TYPE          Type   = 0;
  EFI_SMBIOS_TABLE_HEADER  *Record = NULL;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios))) {
    return;
  }
  // GetNext replaces Handle with that of the record it found, so the check can compare it with the
  // handle stored in the record's own header.
  EFI_STATUS  Status = Smbios->GetNext (Smbios, &Handle, &Type, &Record, NULL);
  TestKitCheck ("Smbios.GetNextType0", !EFI_ERROR (Status) && (Record != NULL) && (Record->Type == 0) &&
                (Record->Length >= 0x12) && (Record->Handle == Handle), "%r, type %u, length %u", Status,
                (Record == NULL) ? 0xFFU : Record->Type, (Record == NULL) ? 0U : Record->Length);
  TestKitCheck ("Smbios.Version", Smbios->MajorVersion >= 2, "%u.%u", Smbios->MajorVersion, Smbios->MinorVersion);
}

// The configuration table is looked up without using the status: Entry stays NULL when there is no
// such table, and the checks start from that.
VOID
ProbeSmbios3Table (VOID)
{
  CONST SMBIOS_TABLE_3_0_ENTRY_POINT  *Entry = NULL;

  EfiGetSystemConfigurationTable (&gEfiSmbios3TableGuid, (VOID **)&Entry);
  BOOLEAN  Ok = (Entry != NULL) && (CompareMem (Entry->AnchorString, "_SM3_", 5) == 0) &&
                (Entry->EntryPointLength == sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT)) && (Entry->TableAddress != 0);
  // The bytes of the entry point must add up to 0 modulo 256; for instance 0xF0 + 0x20 is 0x110,
  // kept as 0x10. The sum is taken only when the anchor, length and address are right, so a Sum of
  // 0 proves nothing by itself and is tested together with Ok.
  UINT8  Sum = 0;
  for (UINTN Index = 0; Ok && (Index < sizeof (SMBIOS_TABLE_3_0_ENTRY_POINT)); Index++) {
    Sum = (UINT8)(Sum + ((CONST UINT8 *)Entry)[Index]);
  }
  TestKitCheck ("Smbios3Table.EntryPoint", Ok && (Sum == 0), "anchor, length %u, checksum sum %u",
                (Entry == NULL) ? 0U : Entry->EntryPointLength, Sum);
}

// The 32-bit entry point has two anchors, neither of them terminated, hence the byte compares of 4
// and 5 characters. Its length must be 31 bytes; unlike ProbeSmbios3Table, no checksum is taken.
VOID
ProbeSmbiosTable (VOID)
{
  CONST SMBIOS_TABLE_ENTRY_POINT  *Entry = NULL;

  EfiGetSystemConfigurationTable (&gEfiSmbiosTableGuid, (VOID **)&Entry);
  TestKitCheck ("SmbiosTable.EntryPoint", (Entry != NULL) && (CompareMem (Entry->AnchorString, "_SM_", 4) == 0) &&
                (CompareMem (Entry->IntermediateAnchorString, "_DMI_", 5) == 0) && (Entry->EntryPointLength == 0x1F) &&
                (Entry->TableAddress != 0), "anchors, length %u, version %u.%u",
                (Entry == NULL) ? 0U : Entry->EntryPointLength, (Entry == NULL) ? 0U : Entry->MajorVersion,
                (Entry == NULL) ? 0U : Entry->MinorVersion);
}

// A NULL Space asks for the first token space. The check looks at the status alone, not at the
// GUID that comes back.
VOID
ProbePcd (VOID)
{
  PCD_PROTOCOL     *Pcd;
  CONST EFI_GUID   *Space = NULL;

  if (EFI_ERROR (gBS->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **)&Pcd))) {
    return;
  }
  EFI_STATUS  Status = Pcd->GetNextTokenSpace (&Space);
  TestKitCheck ("Pcd.GetNextTokenSpace", Status == EFI_SUCCESS, "%r", Status);
}

// The same question as in ProbePcd, put to the PI-defined protocol, which has its own GUID and its
// own structure type, so the two interfaces cannot be swapped.
VOID
ProbePiPcd (VOID)
{
  EFI_PCD_PROTOCOL  *Pcd;
  CONST EFI_GUID    *Space = NULL;

  if (EFI_ERROR (gBS->LocateProtocol (&gEfiPcdProtocolGuid, NULL, (VOID **)&Pcd))) {
    return;
  }
  EFI_STATUS  Status = Pcd->GetNextTokenSpace (&Space);
  TestKitCheck ("PiPcd.GetNextTokenSpace", Status == EFI_SUCCESS, "%r", Status);
}

