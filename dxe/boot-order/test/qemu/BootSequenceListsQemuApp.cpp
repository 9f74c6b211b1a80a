/** @file  BootSequenceListsQemuApp: checks inside stock OVMF the boot-order lists that BootSequenceDxe
           built into the fake Advanced form set at ready-to-boot. The app exports the form set's
           package list from OVMF's HII database, walks form 2's opcodes and checks the UEFI ordered
           list (question 0x3107, store 9, offset 2, 25 containers) with one option per record entry
           whose text is its Boot#### description, and the legacy hint line (OVMF has no CSM). **/
#include <Uefi.h>
#include <UefiHii.h>
#include <ImageEntry.h>
#include <BaseMemoryLib.h>
#include <MemoryAllocationLib.h>
#include <StringLib.h>
#include <HiiLib.h>
#include <TestKit.h>
#include <QzVariables.h>
#include <BootOrderRecord.h>
#include <SetupFormSet.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/HiiDatabase.h>

// The entry exports the package list into a pool buffer. WalkPackageList steps through its
// packages and hands each form package to WalkForms, which records what it meets in one LIST_SEEN.
// CheckUefiList then compares that result with the boot-order record and the Boot#### variables,
// turning string ids into text through the same HII handle. The walkers only add to LIST_SEEN, so
// it must be zeroed before the walk.
#define MAX_OPTIONS  BOOT_ORDER_MAX_ENTRIES
// The extended opcode of a GUID label (the firmware core's label opcodes).
#define IFR_EXTEND_OP_LABEL  0

// What form 2 holds between the list labels.
typedef struct {
  BOOLEAN        ListFound;
  UINT16         QuestionId, VarStoreId, VarOffset;
  UINT8          Length, MaxContainers;
  // Counts every option met, so it can exceed MAX_OPTIONS; the two arrays below hold only the
  // first MAX_OPTIONS of them.
  UINTN          OptionCount;
  EFI_STRING_ID  OptionText[MAX_OPTIONS];
  UINT8          OptionValue[MAX_OPTIONS];
  BOOLEAN        HintFound;
  EFI_STRING_ID  HintPrompt;
} LIST_SEEN;

// Little-endian and read bytewise, because opcodes are packed and a field may sit at an odd
// address: bytes 07 31 give 0x3107.
STATIC UINT16 Word (IN CONST UINT8 *At) { return (UINT16)(At[0] | (At[1] << 8)); }

// The label number of a GUID label opcode, or -1.
STATIC INTN
LabelOf (
  IN CONST UINT8  *Op
  )
{
  // A 2-byte opcode header and a 16-byte GUID put the extended opcode at offset 18 and the label
  // number at 19 and 20, hence the minimum of 21. The INTN result keeps -1 apart from every 16-bit
  // label.
  return ((Op[0] == EFI_IFR_GUID_OP) && ((Op[1] & 0x7F) >= 21) && (Op[18] == IFR_EXTEND_OP_LABEL)) ? (INTN)Word (Op + 19) : -1;
}

// Walks one form package: inside form 2, the opcodes after label 4 and after label 3.
STATIC VOID
WalkForms (
  IN  CONST UINT8  *Package,
  IN  UINTN        Size,
  OUT LIST_SEEN    *Seen
  )
{
  EFI_FORM_ID  Form      = 0;
  INTN         After     = -1;     // the last label passed in form 2
  BOOLEAN      InList    = FALSE;

  // Both header bytes of an opcode must lie inside the package before its length can be read.
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_HEADER); Offset + 2 <= Size;) {
    CONST UINT8  *Op    = Package + Offset;
    // The top bit of the length byte is the scope flag: 0x8F is a 15-byte opcode that opens a
    // scope.
    UINTN        Length = Op[1] & 0x7F;
    // A length of 0 would keep the loop at the same offset forever, and one past the end would let
    // the field reads below leave the package.
    if ((Length < 2) || (Offset + Length > Size)) {
      TestKitCheck ("Forms.Walkable", FALSE, "opcode at %u runs past the package", (UINT32)Offset);
      return;
    }
    if ((Op[0] == EFI_IFR_FORM_OP) && (Length >= 4)) {
      Form = Word (Op + 2);
    } else if ((Form == 2) && (LabelOf (Op) >= 0)) {
      // A later label replaces this one, so a list or text counts only when label 4 or 3 is the
      // nearest label before it.
      After = LabelOf (Op);
    } else if ((Form == 2) && (After == 4) && (Op[0] == EFI_IFR_ORDERED_LIST_OP) && (Length >= 15)) {
      Seen->ListFound     = TRUE;
      Seen->Length        = (UINT8)Length;
      Seen->QuestionId    = Word (Op + 6);
      Seen->VarStoreId    = Word (Op + 8);
      Seen->VarOffset     = Word (Op + 10);
      Seen->MaxContainers = Op[13];
      // The options follow as separate opcodes inside the list's scope; this flag ties them to the
      // list until the first END opcode.
      InList              = TRUE;
    } else if (InList && (Op[0] == EFI_IFR_ONE_OF_OPTION_OP) && (Length >= 7)) {
      if (Seen->OptionCount < MAX_OPTIONS) {
        Seen->OptionText[Seen->OptionCount]  = Word (Op + 2);
        Seen->OptionValue[Seen->OptionCount] = Op[6];
      }
      // Counted even when the arrays are full, so that surplus options still fail the comparison
      // with the record's count.
      Seen->OptionCount++;
    } else if (InList && (Op[0] == EFI_IFR_END_OP)) {
      InList = FALSE;
    } else if ((Form == 2) && (After == 3) && (Op[0] == EFI_IFR_TEXT_OP) && (Length >= 8) && !Seen->HintFound) {
      Seen->HintFound  = TRUE;
      Seen->HintPrompt = Word (Op + 2);
    }
    Offset += Length;
  }
}

// The form packages of the exported list.
STATIC VOID
WalkPackageList (
  IN  CONST UINT8  *List,
  IN  UINTN        Size,
  OUT LIST_SEEN    *Seen
  )
{
  for (UINTN Offset = sizeof (EFI_HII_PACKAGE_LIST_HEADER); Offset + sizeof (EFI_HII_PACKAGE_HEADER) <= Size;) {
    UINT32  Header;
    // Copied out because a package need not start on a 4-byte boundary. The low 24 bits are the
    // length, header included, and the high 8 bits the type.
    CopyMem (&Header, List + Offset, sizeof (Header));
    UINTN  Length = Header & 0xFFFFFF;
    UINT8  Type   = (UINT8)(Header >> 24);
    if ((Length < sizeof (EFI_HII_PACKAGE_HEADER)) || (Offset + Length > Size) || (Type == EFI_HII_PACKAGE_END)) {
      return;
    }
    if (Type == EFI_HII_PACKAGE_FORMS) {
      WalkForms (List + Offset, Length, Seen);
    }
    Offset += Length;
  }
}

// The description of Boot#### as a pool copy, NULL when unreadable.
STATIC CHAR16 *
OptionDescription (
  IN UINT16  Number
  )
{
  CHAR16  Name[16] = u"Boot0000";
  UINT8   Data[1024];
  // The two bytes held back stay zero, so a description that fills the buffer still ends in a NUL.
  UINTN   Size = sizeof (Data) - 2;

  for (UINTN Digit = 0; Digit < 4; Digit++) {
    // The lowest hex digit goes to the last place: 0x001A gives Boot001A.
    Name[7 - Digit] = u"0123456789ABCDEF"[(Number >> (4 * Digit)) & 0xF];
  }
  ZeroMem (Data, sizeof (Data));
  // A load option has 4 bytes of attributes and a 2-byte path length before its description, so 8
  // bytes is the least that holds an empty one. A variable larger than the buffer also ends here.
  if (EFI_ERROR (gRT->GetVariable (Name, (EFI_GUID *)&gEfiGlobalVariableGuid, NULL, &Size, Data)) || (Size < 8)) {
    return NULL;
  }
  return (CHAR16 *)AllocateCopyPool (StrSize ((CHAR16 *)(Data + 6)), Data + 6);
}

// Compares the list with the saved record position by position, so a wrong order fails as well as
// a wrong text.
STATIC VOID
CheckUefiList (
  IN EFI_HII_HANDLE    Handle,
  IN CONST LIST_SEEN   *Seen
  )
{
  BOOT_ORDER_RECORD  Record;
  UINTN              Size = sizeof (Record);

  if (!TestKitCheck ("UefiList.Found", Seen->ListFound, "no ordered list after label 4")) {
    return;
  }
  TestKitCheck ("UefiList.Question", Seen->QuestionId == 0x3107, "question 0x%x", Seen->QuestionId);
  TestKitCheck ("UefiList.VarStore", Seen->VarStoreId == 9, "var store %u", Seen->VarStoreId);
  TestKitCheck ("UefiList.Offset", Seen->VarOffset == 2, "offset %u", Seen->VarOffset);
  TestKitCheck ("UefiList.MaxContainers", Seen->MaxContainers == 25, "%u containers", Seen->MaxContainers);
  TestKitCheck ("UefiList.Length", Seen->Length == 15, "%u bytes", Seen->Length);
  // The exact size and the bounded count are settled before any entry of the record is used.
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)UEFI_BOOT_ORDER_VARIABLE, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Size, &Record)) ||
      (Size != sizeof (Record)) || (Record.Count > BOOT_ORDER_MAX_ENTRIES))
  {
    TestKitCheck ("UefiList.Record", FALSE, "QZ_UefiBootOrder unreadable");
    return;
  }
  TestKitCheck ("UefiList.OneOptionPerEntry", Seen->OptionCount == Record.Count, "%u options for %u entries",
                (UINT32)Seen->OptionCount, Record.Count);
  // Record.Count, at most MAX_OPTIONS by now, keeps the index inside the option arrays when
  // OptionCount is larger.
  for (UINTN Index = 0; (Index < Seen->OptionCount) && (Index < Record.Count); Index++) {
    CHAR16  *Expected = OptionDescription (BootOrderRecordNumber (&Record, Index));
    CHAR16  *Text     = HiiGetString (Handle, Seen->OptionText[Index], "en-US");
    TestKitCheck ("UefiList.OptionText", (Expected != NULL) && (Text != NULL) && (StrCmp (Expected, Text) == 0),
                  "option %u reads \"%s\", Boot%04x is \"%s\"", (UINT32)Index, (Text != NULL) ? Text : u"<none>",
                  BootOrderRecordNumber (&Record, Index), (Expected != NULL) ? Expected : u"<none>");
    TestKitCheck ("UefiList.OptionValue", Seen->OptionValue[Index] == Record.Order[Index], "option %u value %u", (UINT32)Index,
                  Seen->OptionValue[Index]);
    FreePool (Expected);
    FreePool (Text);
  }
}

/**
  Runs the checks.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
BootSequenceListsQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HII_DATABASE_PROTOCOL  *Database = NULL;
  EFI_HII_HANDLE             *Handles;
  UINT8                      *List = NULL;
  UINTN                      Size  = 0;
  LIST_SEEN                  Seen;
  CHAR16                     *Hint;

  TestKitBegin ("BootSequenceLists");
  Handles = HiiGetHiiHandles (&gSetupAdvancedFormSetGuid);
  if (TestKitCheck ("Advanced.Registered", Handles != NULL, "no package list of the Advanced form set") &&
      !EFI_ERROR (TestKitLocate ("Located.HiiDatabase", &gEfiHiiDatabaseProtocolGuid, FALSE, (VOID **)&Database)))
  {
    // The call without a buffer is expected to fail and leave the needed size in Size for the
    // allocation.
    TestKitExpectStatus ("Advanced.ExportSize", Database->ExportPackageLists (Database, Handles[0], &Size, NULL), EFI_BUFFER_TOO_SMALL);
    List = (UINT8 *)AllocateZeroPool (Size);
    if ((List != NULL) &&
        TestKitExpectStatus ("Advanced.Export", Database->ExportPackageLists (Database, Handles[0], &Size,
                                                                              (EFI_HII_PACKAGE_LIST_HEADER *)List), EFI_SUCCESS))
    {
      ZeroMem (&Seen, sizeof (Seen));
      WalkPackageList (List, Size, &Seen);
      CheckUefiList (Handles[0], &Seen);
      // Checked whatever CheckUefiList found, so one run reports on both lists.
      TestKitCheck ("LegacyHint.Found", Seen.HintFound, "no text line after label 3");
      Hint = Seen.HintFound ? HiiGetString (Handles[0], Seen.HintPrompt, "en-US") : NULL;
      TestKitCheck ("LegacyHint.Text",
                    (Hint != NULL) && (StrCmp (Hint, u"         Enable legacy boot, save settings & exit, then return to setup.") == 0),
                    "the hint reads \"%s\"", (Hint != NULL) ? Hint : u"<none>");
      if (Hint != NULL) {
        FreePool (Hint);
      }
    }
    if (List != NULL) {
      FreePool (List);
    }
  }
  if (Handles != NULL) {
    FreePool (Handles);
  }
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
