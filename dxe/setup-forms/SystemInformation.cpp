/** @file  The System Information texts: once per boot, when the platform installs its trigger,
           the SMBIOS table and a few variables are turned into the value strings of the Main
           form set through the platform's setting-text service. SMBIOS records are read only
           inside their formatted area and string set. **/
#include "SetupFormsInternal.h"
#include <ImageEntry.h>
#include <PrintLib.h>
#include <HwAccess.h>
#include <BootExecution.h>
#include <SettingText.h>
#include <Protocol/Smbios.h>

// Walks the SMBIOS table from an event callback, FillSystemInformation, and posts texts by numeric
// setting id. Processor and cache records are only collected in one INFO_CONTEXT during that walk,
// and the cache texts are formatted after it, when both sides are known. Texts from variables
// follow, then two more walks for the memory slots. The CPU flag bytes build up in the context and
// are written out whole, while the SETUP_MEM_FLAGS variable is shared by several helpers that each
// read it, change their own byte and write it back. A NULL text leaves a setting as it was; an
// empty text replaces it.
#define SMBIOS_STRING_SET_MAX   0xFFFF   // bound of a structure's string set
#define INFO_TEXT_CHARS         128
#define ASSET_TAG_SPLIT_CHARS   50
#define FEATURE_BYTE_LINE_CHARS 50
#define FEATURE_BYTE_LINES      5
#define FEATURE_BYTE_MAX_CHARS  250
#define ASSET_TAG_FIELD_CHARS   81
#define BUILD_ID_MAX_CHARS      56
#define BIOS_TEXT_MAX_CHARS     100
#define CACHE_TEXT_MAX_CHARS    48
#define MUD_UUID_AT             374
#define MSR_MICROCODE_SIGNATURE 0x8B
#define MEMORY_SLOTS_PER_ARRAY  8
#define MEMORY_DEVICES_COUNTED  16

typedef struct {
  SMBIOS_HANDLE  Handle;
  // Zero-based as in SMBIOS: 0 is L1, 1 is L2 and 2 is L3.
  UINT16         Level;        // Cache Configuration bits 1:0
  UINT8          SystemType;   // 0x11
  // Kept in raw SMBIOS form, where bit 15 selects units of 64 KB instead of 1 KB;
  // FormatSizeWithUnit decodes it.
  UINT16         Installed;    // 0x09
} CACHE_ENTRY;

// Room for one cache of a kind per processor; SortCache drops further records once Count reaches
// 2.
typedef struct {
  CACHE_ENTRY  Entry[2];
  UINTN        Count;
} CACHE_LIST;

// Cpu holds borrowed pointers into the SMBIOS table, which are not freed here. In CpuFlags, bytes
// 0 and 1 mark the processors found, and bytes 2-3 and 4-5 take the device counts of the two
// memory arrays.
typedef struct {
  SETTING_TEXT_PROTOCOL    *Text;
  EFI_SMBIOS_TABLE_HEADER  *Cpu[2];
  UINTN                    CpuCount;
  CACHE_LIST               L3, L2, L1Data, L1Other;
  UINT8                    CpuFlags[QZ_CPU_FLAGS_SIZE];
} INFO_CONTEXT;

// A field past the formatted area reads as 0, so a short record from an older SMBIOS level needs
// no version check by the callers.
STATIC UINT8
RecordByte (
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINTN                          Offset
  )
{
  return (Offset < Record->Length) ? ((CONST UINT8 *)Record)[Offset] : 0;
}

STATIC UINT16
RecordWord (
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINTN                          Offset
  )
{
  // Both bytes must lie inside the record, or the result is 0 and not half a value. With Length
  // 0x0C, a word at 0x0B is refused because 0x0C is not below 0x0C. Reading by bytes also copes
  // with fields at odd offsets, such as the cache configuration at 5.
  return (Offset + 1 < Record->Length) ? (UINT16)(RecordByte (Record, Offset) | (RecordByte (Record, Offset + 1) << 8)) : 0;
}

STATIC UINT32
RecordDword (
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINTN                          Offset
  )
{
  // The high word is widened before the shift, so its top bit does not land in the sign bit of an
  // int.
  return (Offset + 3 < Record->Length) ? (UINT32)RecordWord (Record, Offset) | ((UINT32)RecordWord (Record, Offset + 2) << 16) : 0;
}

/**
  String Number of a string set as a new UCS-2 pool string; number 0 gives an empty string.
  @retval EFI_NOT_FOUND  the set holds no such string, or it runs past its bound.
**/
EFI_STATUS
GetSmbiosString (
  IN  CONST UINT8  *StringArea,
  IN  UINT8        Number,
  OUT CHAR16       **Out
  )
{
  UINTN  At = 0;
  UINTN  Length;
  UINTN  Index;

  *Out = NULL;
  if (StringArea == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Number != 0) {
    for (Index = 1; ; Index++) {
      // The limit shrinks as At advances. The check below keeps At + Length below the bound, so At
      // can reach the bound but not pass it, and the subtraction cannot wrap.
      Length = AsciiStrnLenS ((CONST CHAR8 *)&StringArea[At], SMBIOS_STRING_SET_MAX - At);
      // An empty string here is the end of the set. For the bytes "AB", NUL, "C", NUL, NUL, number
      // 2 is found at offset 3, while number 3 reaches offset 5, sees length 0 and is not found.
      if ((Length == 0) || (At + Length >= SMBIOS_STRING_SET_MAX)) {
        return EFI_NOT_FOUND;
      }
      if (Index == Number) {
        break;
      }
      At += Length + 1;
    }
  } else {
    Length = 0;
  }
  *Out = (CHAR16 *)AllocateZeroPool ((Length + 1) * sizeof (CHAR16));
  if (*Out == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Each byte is widened to one UCS-2 character; the zeroed allocation already supplies the ending
  // NUL.
  for (Index = 0; Index < Length; Index++) {
    (*Out)[Index] = StringArea[At + Index];
  }
  return EFI_SUCCESS;
}

// The string a formatted-area byte at Offset names, or NULL.
STATIC CHAR16 *
RecordString (
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINTN                          Offset
  )
{
  CHAR16  *Text;

  // Without this check RecordByte would give 0, number 0 would yield an empty string, and a field
  // the record does not have would blank its setting.
  if (Offset >= Record->Length) {
    return NULL;
  }
  // The string set begins directly behind the formatted area. The caller owns the returned copy.
  return EFI_ERROR (GetSmbiosString ((CONST UINT8 *)Record + Record->Length, RecordByte (Record, Offset), &Text)) ? NULL : Text;
}

STATIC VOID
Post (
  IN INFO_CONTEXT  *Context,
  IN UINT32        SettingId,
  IN CONST CHAR16  *Text
  )
{
  // NULL stands for "no value", so whatever the setting shows already stays.
  if (Text != NULL) {
    Context->Text->SetSettingText (SettingId, (CHAR16 *)Text);
  }
}

STATIC VOID
PostString (
  IN INFO_CONTEXT                   *Context,
  IN UINT32                         SettingId,
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINTN                          Offset
  )
{
  CHAR16  *Text = RecordString (Record, Offset);

  Post (Context, SettingId, Text);
  FreePool (Text);
}

// Writes Text into the HII string a setting id maps to.
STATIC VOID
SetSettingString (
  IN UINT32        SettingId,
  IN CONST CHAR16  *Text
  )
{
  EFI_HII_HANDLE  Handle;
  EFI_STRING_ID   StringId;

  // A setting id that maps to no string is passed over silently.
  if (!EFI_ERROR (GetSettingStringId (SettingId, &Handle, &StringId))) {
    HiiSetString (Handle, StringId, (EFI_STRING)Text, NULL);
  }
}

STATIC VOID
ReadFlags (
  IN  CONST CHAR16  *Name,
  OUT UINT8         *Flags,
  IN  UINTN         Size
  )
{
  UINTN  Read = Size;

  // A missing variable or one of another size counts as all flags clear, so callers do not work on
  // a partly filled buffer.
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, NULL, &Read, Flags)) || (Read != Size)) {
    ZeroMem (Flags, Size);
  }
}

STATIC VOID
WriteFlags (
  IN CONST CHAR16  *Name,
  IN UINT8         *Flags,
  IN UINTN         Size
  )
{
  // The variable is replaced as a whole. Callers that own just one byte must therefore start from
  // ReadFlags, or they would wipe the bytes set by the others.
  gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, SETUP_FLAG_VARIABLE_ATTRIBUTES, Size, Flags);
}

// Text of up to 50 characters is not written here, because the caller has already posted it whole.
// Longer text goes out in two halves, the first to IdA and the second to IdB.
VOID
SplitAssetTagText (
  IN CONST CHAR16  *Text,
  IN UINT32        IdA,
  IN UINT32        IdB
  )
{
  UINT8   Flags[SETUP_MEM_FLAGS_SIZE];
  UINTN   Length = StrLen (Text);
  UINTN   Cut;
  CHAR16  *First;

  ReadFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
  Flags[OFFSET_OF (SETUP_MEM_FLAGS, AssetTagSecondLine)] = 0;
  if (Length > ASSET_TAG_SPLIT_CHARS) {
    Flags[OFFSET_OF (SETUP_MEM_FLAGS, AssetTagSecondLine)] = 1;
    // Rounding up gives the odd character to the first half: 51 characters are cut at 26, into 26
    // and 25.
    Cut   = (Length + 1) / 2;
    First = (CHAR16 *)AllocateCopyPool ((Cut + 1) * sizeof (CHAR16), Text);
    if (First != NULL) {
      // The copy took one character beyond the cut, and the NUL goes over it. The second half
      // needs no copy since it runs to the end of Text.
      First[Cut] = u'\0';
      SetSettingString (IdB, &Text[Cut]);
      SetSettingString (IdA, First);
      FreePool (First);
    }
  }
  WriteFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
}

VOID
SplitFeatureByteText (
  IN CONST CHAR16  *Text,
  IN CONST UINT32  Ids[FEATURE_BYTE_LINES]
  )
{
  UINT8   Flags[SETUP_MEM_FLAGS_SIZE];
  UINTN   Length = StrLen (Text);
  UINTN   Lines;
  UINTN   Line;
  UINTN   At;
  CHAR16  *Copy;

  ReadFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
  // A text that fits on one line, even an empty one, only has its line count recorded; the caller
  // posts the text itself.
  if (Length <= FEATURE_BYTE_LINE_CHARS) {
    Flags[OFFSET_OF (SETUP_MEM_FLAGS, FeatureByteLines)] = 1;
  } else {
    // Rounds up to the lines needed, but no more than there are ids: 122 characters give (122 +
    // 49) / 50 = 3 lines.
    Lines = MIN ((Length + FEATURE_BYTE_LINE_CHARS - 1) / FEATURE_BYTE_LINE_CHARS, (UINTN)FEATURE_BYTE_LINES);
    Copy  = (CHAR16 *)AllocateCopyPool ((Length + 1) * sizeof (CHAR16), Text);
    if (Copy != NULL) {
      // From the last line to the first, cutting the text behind each.
      for (Line = Lines, At = Length; Line > 0; Line--) {
        // Spreads the length evenly, with the remainder going one character each to the first
        // lines. 122 characters on 3 lines are 41, 41 and 40, so the loop sets At to 82, 41 and 0.
        UINTN  Take = Length / Lines + ((Line - 1 < Length % Lines) ? 1 : 0);
        At -= MIN (Take, At);
        SetSettingString (Ids[Line - 1], &Copy[At]);
        // This NUL ends the line before, which the next pass passes on from the same buffer.
        Copy[At] = u'\0';
      }
      FreePool (Copy);
    }
    Flags[OFFSET_OF (SETUP_MEM_FLAGS, FeatureByteLines)] = (UINT8)Lines;
  }
  WriteFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
}

VOID
FormatSizeWithUnit (
  OUT CHAR16  Out[12],
  IN  INT16   CacheSize
  )
{
  STATIC CONST CHAR16  *Units[] = { u" KB", u" MB", u" GB" };
  // The unsigned cast stops sign extension when bit 15 is set. 0x8200 is 0x200 units of 64 KB, or
  // 32768 KB, which the loop below turns into "32 MB"; 0x0200 is plainly 512 KB.
  UINT32               Size     = ((UINT16)CacheSize & 0x8000) ? ((UINT16)CacheSize & 0x7FFF) * 64U : (UINT16)CacheSize;
  UINTN                Unit     = 0;

  // Zero divides evenly by 1024, so without this exit it would climb to the last unit and read "0
  // GB".
  if (Size == 0) {
    UnicodeSPrint (Out, 12 * sizeof (CHAR16), u"0");
    return;
  }
  // Moves up a unit only when nothing is lost: 1024 becomes "1 MB", but 1536 stays "1536 KB".
  while (((Size % 1024) == 0) && (Unit + 1 < ARRAY_SIZE (Units))) {
    Size /= 1024;
    Unit++;
  }
  UnicodeSPrint (Out, 12 * sizeof (CHAR16), u"%d%s", Size, Units[Unit]);
}

// Of the (at most two) entries of a list, the last that matches.
STATIC UINT16
CacheSizeOf (
  IN CONST CACHE_LIST  *List,
  IN SMBIOS_HANDLE     Handle,
  IN BOOLEAN           ByType,
  IN UINT8             SystemType
  )
{
  UINT16  Size = 0;
  UINTN   Index;

  for (Index = 0; Index < List->Count; Index++) {
    // A processor record names a single L1 cache, though data and instruction caches have records
    // of their own. ByType lets the one not named be found by level and system type; L2 and L3
    // match by handle alone.
    if ((List->Entry[Index].Handle == Handle) ||
        (ByType && (List->Entry[Index].Level == 0) && (List->Entry[Index].SystemType == SystemType)))
    {
      Size = List->Entry[Index].Installed;
    }
  }
  return Size;
}

VOID
FormatCacheSizes (
  IN INFO_CONTEXT  *Context
  )
{
  CHAR16  L1[12], L2[12], L3[12];
  CHAR16  Text[CACHE_TEXT_MAX_CHARS + 1];
  UINTN   Cpu;

  // Runs after the table walk, since a cache record may come later in the table than the processor
  // that refers to it.
  for (Cpu = 0; Cpu < Context->CpuCount; Cpu++) {
    CONST EFI_SMBIOS_TABLE_HEADER  *Record = Context->Cpu[Cpu];
    SMBIOS_HANDLE                  L1Handle = RecordWord (Record, 0x1A);
    // L1 is shown as the sum of both kinds: 32 KB of data and 32 KB of instructions give "64 KB".
    // System type 4 is data and 3 is instruction.
    FormatSizeWithUnit (L1, (INT16)(CacheSizeOf (&Context->L1Data, L1Handle, TRUE, 4) +
                                    CacheSizeOf (&Context->L1Other, L1Handle, TRUE, 3)));
    FormatSizeWithUnit (L2, (INT16)CacheSizeOf (&Context->L2, RecordWord (Record, 0x1C), FALSE, 0));
    FormatSizeWithUnit (L3, (INT16)CacheSizeOf (&Context->L3, RecordWord (Record, 0x1E), FALSE, 0));
    UnicodeSPrint (Text, sizeof (Text), u"%s / %s / %s", L1, L2, L3);
    // 42 and 43 are the cache ids that GetCpuSettingIds returns in Ids[4].
    Post (Context, (UINT32)(42 + Cpu), Text);
  }
}

// Setting ids of processor Cpu: Type, Stepping, Speed, Cores, Cache, Microcode.
BOOLEAN
GetCpuSettingIds (
  IN  UINTN   Cpu,
  OUT UINT32  Ids[6]
  )
{
  UINT32  Base;

  if (Cpu > 1) {
    return FALSE;
  }
  // The ids of the two processors are interleaved. Processor 0 gets 44, 48, 46, 117, 42 and 50;
  // processor 1 gets each of these plus one.
  Base   = 44 + (UINT32)Cpu;
  Ids[0] = Base;
  Ids[1] = Base + 4;
  Ids[2] = Base + 2;
  Ids[3] = Base + 73;
  Ids[4] = Base - 2;
  Ids[5] = Base + 6;
  return TRUE;
}

STATIC VOID
PostProcessor (
  IN INFO_CONTEXT                   *Context,
  IN EFI_SMBIOS_TABLE_HEADER        *Record
  )
{
  UINT8   Support[PLATFORM_SUPPORT_SIZE];
  UINTN   Size = sizeof (Support);
  UINT32  Ids[6];
  UINT64  Microcode;
  CHAR16  Text[INFO_TEXT_CHARS];
  UINTN   Cpu = Context->CpuCount;

  // Processors are numbered in table order, and a third or later one is ignored, which keeps the
  // two-entry arrays in bounds.
  if ((Cpu >= 2) || !GetCpuSettingIds (Cpu, Ids)) {
    return;
  }
  // Remembered for FormatCacheSizes, which needs the cache handles in this record.
  Context->Cpu[Cpu] = Record;
  Context->CpuCount++;
  Context->CpuFlags[Cpu] = 1;
  PostString (Context, Ids[0], Record, 0x10);
  // The low four bits of the processor ID field are the stepping from the CPUID signature.
  UnicodeSPrint (Text, sizeof (Text), u"%02x", RecordByte (Record, 8) & 0x0F);
  Post (Context, Ids[1], Text);
  UnicodeSPrint (Text, sizeof (Text), u"%4d MHz", RecordWord (Record, 0x16));
  Post (Context, Ids[2], Text);
  UnicodeSPrint (Text, sizeof (Text), u"%2d", RecordByte (Record, 0x23));
  Post (Context, Ids[3], Text);
  // If the support variable is absent or has another size, the microcode setting is left alone.
  if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)PLATFORM_SUPPORT_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                    &Size, Support)) &&
      (Size == sizeof (Support)))
  {
    if (Support[PLATFORM_SUPPORT_ME_FIRMWARE] != 0) {
      // The signature register is loaded by CPUID 1 after it is cleared.
      AsmWriteMsr64 (MSR_MICROCODE_SIGNATURE, 0);
      AsmCpuid (1, NULL, NULL, NULL, NULL);
      // The revision is in the upper 32 bits, hence the shift before printing.
      Microcode = AsmReadMsr64 (MSR_MICROCODE_SIGNATURE);
      UnicodeSPrint (Text, sizeof (Text), u"%08x", (UINT32)(Microcode >> 32));
    } else {
      UnicodeSPrint (Text, sizeof (Text), u"%016lx", AsmReadMsr64 (MSR_MICROCODE_SIGNATURE));
    }
    Post (Context, Ids[5], Text);
  }
}

STATIC VOID
SortCache (
  IN INFO_CONTEXT                   *Context,
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record
  )
{
  CACHE_ENTRY  Entry;
  CACHE_LIST   *List;

  Entry.Handle     = Record->Handle;
  Entry.Level      = RecordWord (Record, 5) & 0x3;
  Entry.SystemType = RecordByte (Record, 0x11);
  Entry.Installed  = RecordWord (Record, 9);
  // Everything that is neither L3 nor L2 goes to the L1 lists, where only system type 4 counts as
  // data.
  List = (Entry.Level == 2) ? &Context->L3 : (Entry.Level == 1) ? &Context->L2 :
         (Entry.SystemType == 4) ? &Context->L1Data : &Context->L1Other;
  if (List->Count < ARRAY_SIZE (List->Entry)) {
    List->Entry[List->Count++] = Entry;
  }
}

STATIC VOID
PostBattery (
  IN INFO_CONTEXT                   *Context,
  IN CONST EFI_SMBIOS_TABLE_HEADER  *Record,
  IN UINT32                         SettingId
  )
{
  CHAR16  Text[INFO_TEXT_CHARS];
  UINT16  Date = RecordWord (Record, 0x12);

  // The date packs the year since 1980 in bits 15:9, the month in 8:5 and the day in 4:0. 0x5A6F
  // gives 45, 3 and 15, shown as 2025/03/15.
  UnicodeSPrint (Text, sizeof (Text), u"%05d %04d/%02d/%02d", RecordWord (Record, 0x10), (Date >> 9) + 1980,
                 (Date >> 5) & 0x0F, Date & 0x1F);
  Post (Context, SettingId, Text);
}

// A bounded, NUL-ended copy of a text field of Chars characters at the start of a variable.
STATIC CHAR16 *
ReadTextVariable (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINTN           Chars
  )
{
  VOID    *Data = NULL;
  UINTN   Size  = 0;
  CHAR16  *Text;

  if (EFI_ERROR (GetVariableAlloc (Name, Guid, &Data, &Size))) {
    return NULL;
  }
  // The smaller of the stored size and the field size is the limit, because the data may be
  // shorter than the field, continue with other fields or lack a NUL. The caller owns the result,
  // which is NULL if the variable cannot be read.
  Text = BoundedTextCopy (Data, MIN (Size, Chars * sizeof (CHAR16)));
  FreePool (Data);
  return Text;
}

STATIC VOID
FillMemorySlotStrings (
  IN INFO_CONTEXT         *Context,
  IN EFI_SMBIOS_PROTOCOL  *Smbios
  )
{
  EFI_SMBIOS_HANDLE        Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  SMBIOS_HANDLE            Arrays[2] = { 0xFFFF, 0xFFFF };
  UINTN                    ArrayCount = 0;
  UINTN                    InArray[2] = { 0, 0 };
  UINTN                    Devices = 0;
  UINTN                    Which;
  UINTN                    Slot;
  UINT32                   Gb;
  UINT16                   Size;
  CHAR16                   Value[INFO_TEXT_CHARS];
  CHAR16                   *Maker;
  CHAR16                   *Label;

  // The arrays get a walk of their own, because a device can be assigned to one only when both
  // handles are known, whatever the table order.
  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Handle, NULL, &Record, NULL))) {
    if ((Record->Type == 16) && (ArrayCount < 2)) {
      Arrays[ArrayCount] = Record->Handle;
      Size = RecordWord (Record, 13);
      // Array 0 stores its device count in bytes 2-3 and array 1 in bytes 4-5.
      CopyMem (&Context->CpuFlags[2 + 2 * ArrayCount], &Size, sizeof (Size));
      ArrayCount++;
      WriteFlags (QZ_CPU_FLAGS_VARIABLE_NAME, Context->CpuFlags, sizeof (Context->CpuFlags));
    }
  }

  Handle = SMBIOS_HANDLE_PI_RESERVED;
  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Handle, NULL, &Record, NULL))) {
    // The counter is reached only for type 17 records, so the limit of 16 counts memory devices
    // and not all records.
    if ((Record->Type != 17) || (Devices++ >= MEMORY_DEVICES_COUNTED)) {
      continue;
    }
    // Slots count within the device's own array, as QzCpuFlags counts its lines.
    Which = (RecordWord (Record, 4) == Arrays[0]) ? 0 : 1;
    // The modulo keeps Slot within 0..7, so an id cannot run into the range of the other array.
    Slot  = InArray[Which]++ % MEMORY_SLOTS_PER_ARRAY;
    Size  = RecordWord (Record, 0x0C);
    // The size is in MB unless bit 15 is set: 0x4000 is 16384 MB, or 16 GB. 0xFFFF means unknown,
    // and 0x7FFF sends the reader to the extended size at 0x1C, also in MB. Sizes in KB units and
    // those below 1 GB come out as 0.
    Gb    = (Size == 0xFFFF) ? 0 : (Size == 0x7FFF) ? (RecordDword (Record, 0x1C) >> 10) :
            (Size & 0x8000) ? 0 : (UINT32)(Size >> 10);
    if (Gb == 0) {
      UnicodeSPrint (Value, sizeof (Value), u"Empty");
    } else {
      UnicodeSPrint (Value, sizeof (Value), u"%d GB", Gb);
      Maker = RecordString (Record, 0x17);
      if ((Maker != NULL) && (StrCmp (Maker, u"0000") != 0)) {
        CHAR16  Sized[INFO_TEXT_CHARS];
        // The value is copied first because UnicodeSPrint must not read an argument from the
        // buffer it is writing.
        StrCpyS (Sized, ARRAY_SIZE (Sized), Value);
        UnicodeSPrint (Value, sizeof (Value), u"%s %s", Sized, Maker);
      }
      FreePool (Maker);
    }
    Label = RecordString (Record, 0x10);
    // Labels use 53-60 for array 0 and 61-68 for array 1, and values use 69-76 and 77-84. The
    // third device of array 1 has Slot 2 and so fills 63 and 79.
    Post (Context, (UINT32)((Which == 0 ? 53 : 61) + Slot), Label);
    Post (Context, (UINT32)((Which == 0 ? 69 : 77) + Slot), Value);
    FreePool (Label);
  }
}

STATIC VOID
FillSystemIdSettings (
  IN INFO_CONTEXT  *Context
  )
{
  UINT8     *Mud = NULL;
  UINTN     MudSize = 0;
  EFI_GUID  Override;
  UINTN     Size = sizeof (Override);
  BOOLEAN   Posted = FALSE;
  UINT8     Flags[SETUP_MEM_FLAGS_SIZE];
  CHAR16    Text[40];

  // The 16-byte UUID starts at byte 374, so the variable must hold at least 390 bytes.
  if (!EFI_ERROR (GetVariableAlloc (u"QZ_MUD", &gFactoryDataVariableGuid, (VOID **)&Mud, &MudSize)) &&
      (MudSize >= MUD_UUID_AT + sizeof (EFI_GUID)))
  {
    UnicodeSPrint (Text, sizeof (Text), u"%g", (EFI_GUID *)&Mud[MUD_UUID_AT]);
    Post (Context, 8, Text);
  }
  FreePool (Mud);
  if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"E83D2AA9", (EFI_GUID *)&gFactoryDataVariableGuid, NULL, &Size, &Override)) &&
      (Size == sizeof (Override)) && !IsUnassignedUuid (&Override))
  {
    UnicodeSPrint (Text, sizeof (Text), u"%g", &Override);
    Post (Context, 121, Text);
    Posted = TRUE;
  }
  // Read again here because the split helpers have changed other bytes of this variable earlier in
  // the same run.
  ReadFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
  Flags[OFFSET_OF (SETUP_MEM_FLAGS, UuidOverridePresent)] = (UINT8)(QueryPlatformMode () || Posted);
  WriteFlags (SETUP_MEM_FLAGS_VARIABLE_NAME, Flags, sizeof (Flags));
}

STATIC VOID
PostBornOnDate (
  IN INFO_CONTEXT  *Context
  )
{
  CHAR8   Digits[BORN_ON_DATE_DIGITS];
  UINTN   Size = sizeof (Digits);
  CHAR16  Text[16];
  UINTN   Index;
  BOOLEAN Valid;

  Valid = (BOOLEAN)(!EFI_ERROR (gRT->GetVariable ((CHAR16 *)BORN_ON_DATE_VARIABLE_NAME, (EFI_GUID *)&gBornOnDateVariableGuid,
                                                  NULL, &Size, Digits)) &&
                    (Size == sizeof (Digits)));
  // The digits have no NUL and are printed one by one, so each must be checked; the first that is
  // not a digit selects the zero date.
  for (Index = 0; Valid && (Index < sizeof (Digits)); Index++) {
    Valid = (BOOLEAN)((Digits[Index] >= '0') && (Digits[Index] <= '9'));
  }
  if (Valid) {
    // Stored YYYYMMDD, shown MM/DD/YYYY.
    UnicodeSPrint (Text, sizeof (Text), u"%c%c/%c%c/%c%c%c%c", Digits[4], Digits[5], Digits[6], Digits[7], Digits[0],
                   Digits[1], Digits[2], Digits[3]);
  } else {
    UnicodeSPrint (Text, sizeof (Text), u"00/00/0000");
  }
  Post (Context, 38, Text);
}

STATIC VOID
PostBiosInstallDate (
  IN INFO_CONTEXT  *Context
  )
{
  EFI_TIME  Time;
  UINTN     Size = sizeof (Time);
  CHAR16    Text[16];

  // With no stored date, the current time is saved and becomes the install date that later boots
  // read back. If the clock cannot be read, nothing is stored and the next boot tries again.
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)BIOS_INSTALL_DATE_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, NULL,
                                   &Size, &Time)) ||
      (Size != sizeof (Time)))
  {
    if (EFI_ERROR (gRT->GetTime (&Time, NULL))) {
      return;
    }
    gRT->SetVariable ((CHAR16 *)BIOS_INSTALL_DATE_VARIABLE_NAME, (EFI_GUID *)&gQzVendorVariableGuid, SETUP_VARIABLE_ATTRIBUTES,
                      sizeof (Time), &Time);
  }
  UnicodeSPrint (Text, sizeof (Text), u"%02d/%02d/%04d", Time.Month, Time.Day, Time.Year);
  Post (Context, 39, Text);
}

VOID
EFIAPI
FillSystemInformation (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  STATIC CONST UINT32      FeatureIds[FEATURE_BYTE_LINES] = { 15, 16, 17, 18, 19 };
  EFI_SMBIOS_PROTOCOL      *Smbios = NULL;
  EFI_SMBIOS_HANDLE        Handle  = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER  *Record;
  INFO_CONTEXT             Info;
  CHAR16                   *Version;
  CHAR16                   *Date;
  CHAR16                   *Text;
  CHAR16                   Line[BIOS_TEXT_MAX_CHARS + 1];
  UINTN                    Batteries = 0;

  // The counts and flags must start at 0, as absent processors and arrays are never written
  // explicitly.
  ZeroMem (&Info, sizeof (Info));
  if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gEfiSmbiosProtocolGuid, NULL, (VOID **)&Smbios)) ||
      EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *)&gSettingTextProtocolGuid, NULL, (VOID **)&Info.Text)) ||
      (Smbios == NULL) || (Info.Text == NULL) || (Info.Text->SetSettingText == NULL))
  {
    // Closing the event on both ways out keeps the callback from running again, so a missing
    // protocol means no texts for this boot.
    gBS->CloseEvent (Event);
    return;
  }

  while (!EFI_ERROR (Smbios->GetNext (Smbios, &Handle, NULL, &Record, NULL))) {
    switch (Record->Type) {
      case 0:
        Version = RecordString (Record, 5);
        Date    = RecordString (Record, 8);
        Post (&Info, 40, Version);
        Post (&Info, 41, Date);
        // The combined line needs both parts; either one alone still reaches its own setting
        // above.
        if ((Version != NULL) && (Date != NULL)) {
          UnicodeSPrint (Line, sizeof (Line), u"%s  %s", Version, Date);
          Post (&Info, 1, Line);
        }
        FreePool (Version);
        FreePool (Date);
        break;
      case 1:
        PostString (&Info, 3, Record, 5);
        PostString (&Info, 4, Record, 7);
        PostString (&Info, 6, Record, 0x19);
        PostString (&Info, 21, Record, 0x1A);
        break;
      case 2:
        PostString (&Info, 9, Record, 7);
        PostString (&Info, 22, Record, 5);
        break;
      case 3:
        Text = RecordString (Record, 8);
        if (Text != NULL) {
          // The whole text goes out first, and the split then replaces it with two halves if it is
          // longer than 50 characters.
          Post (&Info, 10, Text);
          SplitAssetTagText (Text, 10, 11);
          FreePool (Text);
        }
        // The asset tracking number is the first field of QZ_TAGS, 81 characters at most.
        Text = ReadTextVariable (u"QZ_TAGS", &gQzVendorVariableGuid, ASSET_TAG_FIELD_CHARS);
        // Unlike most texts, a missing tracking number is posted as an empty string, so the
        // setting is cleared.
        Post (&Info, 12, (Text != NULL) ? Text : u"");
        SplitAssetTagText ((Text != NULL) ? Text : u"", 12, 13);
        FreePool (Text);
        break;
      case 4:
        PostProcessor (&Info, Record);
        break;
      case 7:
        SortCache (&Info, Record);
        break;
      case 17:
        if (RecordWord (Record, 0x15) != 0) {
          UnicodeSPrint (Line, sizeof (Line), u"%d MHz", RecordWord (Record, 0x20));
          Post (&Info, 52, Line);
        }
        break;
      case 19:
        // Both addresses are in KB and the end is inclusive, hence the + 1: 0 to 0xFFFFFF is
        // 0x1000000 KB, or 16384 MB.
        UnicodeSPrint (Line, sizeof (Line), u"%d MB", (RecordDword (Record, 8) - RecordDword (Record, 4) + 1) >> 10);
        Post (&Info, 14, Line);
        break;
      case 22:
        if (Batteries < 2) {
          PostBattery (&Info, Record, (UINT32)(28 + Batteries++));
        }
        break;
      default:
        break;
    }
  }
  // Stores the processor flags even if there is no memory array; FillMemorySlotStrings writes the
  // variable again for each array it finds.
  WriteFlags (QZ_CPU_FLAGS_VARIABLE_NAME, Info.CpuFlags, sizeof (Info.CpuFlags));
  FormatCacheSizes (&Info);

  Text = ReadTextVariable (u"FactoryConfig", &gFactoryDataVariableGuid, FEATURE_BYTE_MAX_CHARS);
  if (Text != NULL) {
    Post (&Info, 15, Text);
    SplitFeatureByteText (Text, FeatureIds);
    FreePool (Text);
  }
  Text = ReadTextVariable (u"BuildId", &gFactoryDataVariableGuid, BUILD_ID_MAX_CHARS);
  Post (&Info, 20, Text);
  FreePool (Text);

  PostBornOnDate (&Info);
  FillMemorySlotStrings (&Info, Smbios);
  PostBiosInstallDate (&Info);
  FillSystemIdSettings (&Info);
  gBS->CloseEvent (Event);
}
