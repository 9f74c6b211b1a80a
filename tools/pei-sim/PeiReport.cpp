/** @file  Capturing, printing and handing off what a PEI POST left (see PeiReport.h). **/
#include "PeiReport.h"

#include <HostMachine.h>
#include <MemoryInitHobs.h>
#include <Guid/AcpiVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Guid/SmramMemoryReserve.h>
#include <Ppi/Capsule.h>
#include <Ppi/EndOfPeiPhase.h>
#include <Ppi/MasterBootMode.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/Smbus2.h>
#include <Ppi/Stall.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace QzHost;

namespace {

// Turns the state a simulated PEI POST leaves behind into text, for reading and for a later
// consumer. CapturePost copies PPIs, notifies, HOBs, POST codes and memory figures out of the
// PeiCore and the host machine into a PostRecord, rendering GUIDs and HOBs as strings on the way.
// PrintPost then lays out one record for a reader, while WriteHandoff condenses the POSTs of each
// boot into a block of plain fact lines. Both work from the records alone, so neither needs the
// PeiCore any more.
std::string Hex (uint64_t Value, int Digits = 0)
{
  char  Text[32];
  // Digits is a minimum width, not a limit: the value 5 with 4 digits gives 0x0005, and a longer
  // value is still printed whole.
  snprintf (Text, sizeof (Text), "0x%0*llX", Digits, (unsigned long long)Value);
  return Text;
}

// The names stand in the order of the UEFI memory type numbers, so the type is the index: 7 gives
// "conventional". A number past the table gives "?".
const char *MemoryTypeName (uint32_t Type)
{
  static const char  *Names[] = { "reserved", "loader code", "loader data", "BS code", "BS data", "RT code", "RT data",
                                  "conventional", "unusable", "ACPI reclaim", "ACPI NVS", "MMIO", "MMIO port",
                                  "PAL code", "persistent" };
  return Type < sizeof (Names) / sizeof (Names[0]) ? Names[Type] : "?";
}

// Indexed by the HOB resource type, so the order of the names must follow that numbering: 0 is
// system memory, 5 is reserved memory.
const char *ResourceTypeName (uint32_t Type)
{
  static const char  *Names[] = { "system memory", "MMIO", "I/O", "firmware device", "MMIO port", "reserved memory",
                                  "reserved I/O" };
  return Type < sizeof (Names) / sizeof (Names[0]) ? Names[Type] : "?";
}

bool IsZero (const EFI_GUID &Guid)
{
  static const EFI_GUID  Zero = {};
  return memcmp (&Guid, &Zero, sizeof (Guid)) == 0;
}

// Gives one line per HOB. The leading label is padded to 13 columns in each case, the default one
// included, so that the details line up in the printed list.
std::string DescribeHob (const EFI_PEI_HOB_POINTERS &Hob)
{
  switch (GET_HOB_TYPE (Hob)) {
    case EFI_HOB_TYPE_HANDOFF: {
      auto  *Phit = Hob.HandoffInformationTable;
      return "handoff      boot mode " + Hex (Phit->BootMode, 2) + ", temporary RAM " + Hex (Phit->EfiMemoryBottom) +
             "-" + Hex (Phit->EfiMemoryTop);
    }
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      auto  &D = Hob.MemoryAllocation->AllocDescriptor;
      std::string  Text = "allocation   " + std::string (MemoryTypeName (D.MemoryType)) + " " +
                          Hex (D.MemoryBaseAddress) + " +" + Hex (D.MemoryLength);
      // An allocation with an all-zero name is shown without one, rather than with a row of zeros.
      return IsZero (D.Name) ? Text : Text + " " + GuidName (D.Name);
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      auto  *R = Hob.ResourceDescriptor;
      return "resource     " + std::string (ResourceTypeName (R->ResourceType)) + " " + Hex (R->PhysicalStart) + " +" +
             Hex (R->ResourceLength) + " attributes " + Hex (R->ResourceAttribute);
    }
    case EFI_HOB_TYPE_GUID_EXTENSION:
      return "GUID         " + GuidName (Hob.Guid->Name) + ", " + std::to_string (GET_GUID_HOB_DATA_SIZE (Hob.Raw)) +
             " data bytes";
    case EFI_HOB_TYPE_CPU:
      return "CPU          " + std::to_string (Hob.Cpu->SizeOfMemorySpace) + "-bit memory, " +
             std::to_string (Hob.Cpu->SizeOfIoSpace) + "-bit I/O";
    case EFI_HOB_TYPE_FV:
      return "FV           " + Hex (Hob.FirmwareVolume->BaseAddress) + " +" + Hex (Hob.FirmwareVolume->Length);
    default:
      return "type " + Hex (GET_HOB_TYPE (Hob), 4) + "  " + std::to_string (GET_HOB_LENGTH (Hob)) + " bytes";
  }
}

}  // namespace

// Looks the GUID up by its text form and falls back to that text when it has no entry. The literal
// keys must therefore be spelt exactly as GuidText writes a GUID, or the lookup misses and the
// bare GUID is shown. The table is built once, on the first call.
std::string
GuidName (const EFI_GUID &Guid)
{
  static const std::map<std::string, std::string>  Names = {
    { PeiCore::GuidText (gEfiPeiReset2PpiGuid), "EFI_PEI_RESET2_PPI" },
    { PeiCore::GuidText (gEfiPeiResetPpiGuid), "EFI_PEI_RESET_PPI" },
    { PeiCore::GuidText (gEfiPeiMasterBootModePpiGuid), "EFI_PEI_MASTER_BOOT_MODE_PPI" },
    { PeiCore::GuidText (gEfiPeiMemoryDiscoveredPpiGuid), "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI" },
    { PeiCore::GuidText (gEfiEndOfPeiSignalPpiGuid), "EFI_PEI_END_OF_PEI_PHASE_PPI" },
    { PeiCore::GuidText (gEfiPeiSmbus2PpiGuid), "EFI_PEI_SMBUS2_PPI" },
    { PeiCore::GuidText (gEfiPeiStallPpiGuid), "EFI_PEI_STALL_PPI" },
    { PeiCore::GuidText (gEfiPeiCapsulePpiGuid), "EFI_PEI_CAPSULE_PPI" },
    { PeiCore::GuidText (gEfiSecPlatformInformationPpiGuid), "EFI_SEC_PLATFORM_INFORMATION_PPI" },
    { "C133FE57-17C7-4B09-8B3C-97C189D0AB8D", "PRE_MEM_SILICON_POLICY_PPI" },
    { "AEBFFA01-7EDC-49FF-8D88-CB848C5E8670", "pre-memory bypass PPI" },
    { "17865DC0-0B8B-4DA8-8B42-7C46B85CCA4D", "RESET_NOTIFY_PPI" },
    { "433E0F9F-05AE-410A-A0C3-BF298ECB25AC", "CHIPSET_RESET_PPI" },
    { "F38D1338-AF7A-4FB6-91DB-1A9C2183570D", "WATCHDOG_CONTROL_PPI" },
    { "DADE7CE3-6971-4B75-825E-0EE0EB17722D", "SPI_FLASH_ACCESS_PPI" },
    { "D14319E2-407A-9580-8DE5-51A8FFC6D7D7", "HECI_ACCESS_PPI" },
    { "45DC3106-EF67-4C71-B0F0-97159C7DBB7C", "ME DRAM-init-done-sent PPI" },
    { "9ECAFD30-29E2-42F6-BAF3-8B7DB8FE1F22", "TXT check-done signal PPI" },
    { "38CDD10B-767D-4F6E-A744-67EE1DFE2FA5", "TXT check-start signal PPI" },
    { "BE644001-E7D4-48B1-B096-8BA047BC7AE7", "BSP_BIST_HOB" },
    { "5B2C6E3A-91D4-4F27-A83E-6C0BD94712F5", "TPM-initialisation-done PPI" },
    { "1E3C8F52-6B07-4A9D-9521-C47E0AB3586F", "TPM-initialised PPI" },
    { "C1392859-1F65-446E-B3F5-8435FCC7D1C4", "HSIO_VERSION_HOB" },
    { "440AB2E5-A3EA-466F-8496-DFB13B752995", "PEG_EQ_RESULT_HOB" },
    { "1E94F097-5ACD-4089-B2E3-B9A5C879A70C", "PTT_INIT_STATE_HOB" },
    { "E07D0BDA-BF90-46A9-B00E-B2C44A0ED6D0", "SA_INIT_INFO_HOB" },
    { "707BE83E-0BF6-40A5-BE64-34C03AA0B8E2", "SMBUS_ARP_MAP_HOB" },
    { "762FA2E6-EA3B-41C8-8C52-63766D7039E0", "SYSTEM_AGENT_DATA_HOB" },
    { "2986883F-88E0-48D0-4B82-20C26948DDAC", "TXT_INFO_HOB" },
    { PeiCore::GuidText (gMemoryInitSaveDataHobGuid), "saved training data HOB" },
    { PeiCore::GuidText (gMemoryInfoHobGuid), "MEMORY_INFO_HOB" },
    { PeiCore::GuidText (gMemoryInitLogHobGuid), "MEMORY_INIT_LOG_HOB" },
    { PeiCore::GuidText (gEfiSmmPeiSmramMemoryReserveGuid), "SMRAM reservation HOB" },
    { PeiCore::GuidText (gEfiAcpiVariableGuid), "ACPI variable HOB" },
    { PeiCore::GuidText (gEfiMemoryTypeInformationGuid), "memory type information HOB" },
  };
  std::string  Text = PeiCore::GuidText (Guid);
  auto         It   = Names.find (Text);
  return It == Names.end () ? Text : It->second;
}

namespace {

// Reads a little-endian number byte by byte, so the address needs no alignment. It starts at the
// highest byte: 34 12 becomes 0x12 and then 0x1234. Bytes may be at most 4, as more would shift
// the top ones out of the result.
uint32_t Le (const uint8_t *At, int Bytes)
{
  uint32_t  Value = 0;
  for (int Index = Bytes - 1; Index >= 0; Index--) {
    Value = (Value << 8) | At[Index];
  }
  return Value;
}

// The DIMM entries of MEMORY_INFO_HOB, read by offset as a later phase reads them.
void CaptureDimms (PeiCore &Core, PostRecord &Post)
{
  size_t         Size = 0;
  const uint8_t  *Info = (const uint8_t *)Core.FindGuidHob (gMemoryInfoHobGuid, 0, &Size);
  // Without a HOB of full size no DIMM lines are written at all, which differs from the "absent"
  // line that an empty slot gets.
  if ((Info == nullptr) || (Size < sizeof (MEMORY_INFO_HOB))) {
    return;
  }
  static const char  *Types[] = { "DDR4", "DDR3", "LPDDR3" };
  const char         *Type    = Info[3] < 3 ? Types[Info[3]] : "unknown";
  for (uint32_t Channel = 0; Channel < 2; Channel++) {
    for (uint32_t Slot = 0; Slot < 2; Slot++) {
      // Channel records lie 309 bytes apart from offset 51, and the slot entries start 171 bytes
      // into a record, 61 bytes apart. Channel 0 slot 0 is thus at 222, and channel 1 slot 1 at 51
      // + 309 + 171 + 61 = 592.
      const uint8_t  *Dimm = Info + 51 + 309 * Channel + 3 + 168 + 61 * Slot;
      char           Line[256];
      // A slot counts as filled only if its first byte is 2 and its size is not zero; both
      // conditions are needed.
      if ((Dimm[0] != 2) || (Le (Dimm + 2, 4) == 0)) {
        snprintf (Line, sizeof (Line), "dimm %u %u absent", Channel, Slot);
      } else {
        // Serial number: identity bytes 5-8 (DDR4 SPD 325-328; DDR3 SPD 122-125).
        std::string  Part ((const char *)Dimm + 8, strnlen ((const char *)Dimm + 8, 20));
        // The field is at most 20 bytes and need not end in a null, hence strnlen above. Only the
        // padding at the end is cut; blanks inside the part number stay.
        while (!Part.empty () && Part.back () == ' ') {
          Part.pop_back ();
        }
        // The serial number is put together with its first byte highest, unlike the little-endian
        // size and manufacturer: bytes 12 34 56 78 print as 0x12345678. Type, rate and ecc come
        // from the head of the HOB and so are the same for each DIMM.
        snprintf (Line, sizeof (Line), "dimm %u %u size-mb %u type %s rate %u ranks %u ecc %u manufacturer 0x%04X serial 0x%08X part %s",
                  Channel, Slot, Le (Dimm + 2, 4), Type, Le (Info + 6, 2), Dimm[28], Info[13], Le (Dimm + 6, 2),
                  (uint32_t)(Dimm[32 + 5] << 24 | Dimm[32 + 6] << 16 | Dimm[32 + 7] << 8 | Dimm[32 + 8]), Part.c_str ());
      }
      Post.Dimms.push_back (Line);
    }
  }
}

}  // namespace

// The table is indexed by the status without its top bit, the one that marks an error. The
// EFI_ERROR test keeps warnings out: warning 1 would otherwise read as EFI_LOAD_ERROR. Warnings
// and codes past the table are shown in hex, while error 14 gives EFI_NOT_FOUND.
std::string
StatusText (EFI_STATUS Status)
{
  static const char  *Errors[] = { "EFI_SUCCESS", "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
                                   "EFI_BAD_BUFFER_SIZE", "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR",
                                   "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",
                                   "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND" };
  UINTN  Code = Status & ~MAX_BIT;
  if ((Status == EFI_SUCCESS) || (EFI_ERROR (Status) && Code < sizeof (Errors) / sizeof (Errors[0]))) {
    return Errors[Code];
  }
  return Hex (Status);
}

// FirstPostCode is the position in the host machine's list of POST codes where this POST begins;
// earlier codes are skipped. The number, label, entry status, reset, virtual time, access count
// and stack figures are not filled in here, so the caller has to set them before the record is
// printed or handed off.
PostRecord
CapturePost (PeiCore &Core, size_t FirstPostCode)
{
  PostRecord  Post;
  Post.BootMode = Core.BootMode ();
  for (auto &Entry : Core.Ppis ()) {
    Post.Ppis.push_back (GuidName (Entry.Guid) + (Entry.Generation ? " (reinstalled)" : ""));
  }
  for (auto &Notify : Core.Notifies ()) {
    Post.Notifies.push_back (std::string (Notify.Dispatch ? "dispatch " : "callback ") + GuidName (Notify.Guid));
  }
  for (auto &Hob : Core.Hobs ()) {
    Post.Hobs.push_back (DescribeHob (Hob));
    // The memory map repeats these two HOB kinds with bare type numbers in place of names, because
    // WriteHandoff copies the lines unchanged as facts for a program to read.
    if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      auto  *R = Hob.ResourceDescriptor;
      Post.MemoryMap.push_back ("resource " + std::to_string (R->ResourceType) + " " + Hex (R->ResourceAttribute) + " " +
                                Hex (R->PhysicalStart) + " " + Hex (R->ResourceLength));
    } else if (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_MEMORY_ALLOCATION) {
      auto  &D = Hob.MemoryAllocation->AllocDescriptor;
      Post.MemoryMap.push_back ("allocation " + std::to_string (D.MemoryType) + " " + Hex (D.MemoryBaseAddress) + " " +
                                Hex (D.MemoryLength));
    }
  }
  auto      &Codes = HostMachine ().PostCodes ();
  // Memory initialisation runs from its first checkpoint (0xDD00) to its last: a step's 0xDDxx,
  // the end (0x0055) or the failed first-page check (0x00D5).
  uint64_t  MemoryFirst = 0, MemoryLast = 0;
  // Both flags stay set once raised. A second 0xDD00 therefore does not restart the measurement,
  // and no step is recorded after the end code.
  bool      InMemory    = false, Ended = false;
  for (size_t Index = FirstPostCode; Index < Codes.size (); Index++) {
    uint16_t  Code = Codes[Index].Code;
    Post.PostCodes.push_back (Code);
    if (!InMemory && (Code == 0xDD00)) {
      InMemory    = true;
      MemoryFirst = Codes[Index].TimeNs;
    }
    if (InMemory && (((Code & 0xFF00) == 0xDD00) || (Code == 0x0055) || (Code == 0x00D5))) {
      MemoryLast = Codes[Index].TimeNs;
    }
    // The breakdown: each code from 0xDD00 up to the end code, with the time until the next code.
    Ended = Ended || (InMemory && ((Code == 0x0055) || (Code == 0x00D5)));
    // The end code gets no step, and neither does the last code in the list, which has no
    // successor to measure against. With 0xDD00 at 100 ns, 0xDD10 at 400 and 0x0055 at 900, the
    // steps are 300 and 500 ns and the total below is 800.
    if (InMemory && !Ended && (Index + 1 < Codes.size ())) {
      Post.MemoryInitSteps.push_back ({ Code, Codes[Index + 1].TimeNs - Codes[Index].TimeNs });
    }
  }
  // Both times are still 0 if 0xDD00 was not seen, so the duration is then 0.
  Post.MemoryInitNs = MemoryLast - MemoryFirst;
  for (auto &Code : Core.StatusCodes ()) {
    Post.StatusCodes.push_back ("type " + Hex (Code.Type, 8) + " value " + Hex (Code.Value, 8) +
                                (Code.HasCallerId ? " from " + GuidName (Code.CallerId) : std::string ()));
  }
  CaptureDimms (Core, Post);
  Post.InstalledMemory = Core.InstalledMemoryCalls ();
  Post.PoolBytes       = Core.PoolBytesUsed ();
  Post.PageBytes       = Core.PageBytesUsed ();
  return Post;
}

void
PrintPost (FILE *Out, const PostRecord &Post)
{
  // The joined label is a temporary string that lives until the end of this whole statement, so
  // its c_str stays valid for the call. Storing that pointer for later use would leave it
  // dangling.
  fprintf (Out, "--- PEI POST %u, boot mode 0x%02X%s\n", Post.Number, Post.BootMode,
           Post.Label.empty () ? "" : (", " + Post.Label).c_str ());
  fprintf (Out, "entry returned: %s\n", Post.EntryStatus.c_str ());
  fprintf (Out, "PPIs installed (%zu, in install order):\n", Post.Ppis.size ());
  for (auto &Line : Post.Ppis) {
    fprintf (Out, "  %s\n", Line.c_str ());
  }
  fprintf (Out, "notifies registered (%zu):\n", Post.Notifies.size ());
  for (auto &Line : Post.Notifies) {
    fprintf (Out, "  %s\n", Line.c_str ());
  }
  fprintf (Out, "HOBs (%zu, pool blocks not listed):\n", Post.Hobs.size ());
  for (auto &Line : Post.Hobs) {
    fprintf (Out, "  %s\n", Line.c_str ());
  }
  fprintf (Out, "POST codes (%zu):", Post.PostCodes.size ());
  for (size_t Index = 0; Index < Post.PostCodes.size (); Index++) {
    // Index 0 also starts a new line, so the codes stand in rows of 16 below the heading. The line
    // break that ends the last row comes from the next fprintf.
    fprintf (Out, "%s%04X", (Index % 16 == 0) ? "\n  " : " ", Post.PostCodes[Index]);
  }
  fprintf (Out, "\nstatus codes (%zu):\n", Post.StatusCodes.size ());
  for (auto &Line : Post.StatusCodes) {
    fprintf (Out, "  %s\n", Line.c_str ());
  }
  if (Post.InstalledMemory.empty ()) {
    fprintf (Out, "installed memory: none\n");
  }
  for (auto &Memory : Post.InstalledMemory) {
    fprintf (Out, "installed memory: 0x%llX +0x%llX\n", (unsigned long long)Memory.Base, (unsigned long long)Memory.Length);
  }
  fprintf (Out, "reset: %s\n", Post.Reset ? Post.Reset->c_str () : "none");
  fprintf (Out, "virtual time: %.3f ms (memory initialisation %.3f ms); hardware accesses: %llu\n", Post.VirtualNs / 1e6,
           Post.MemoryInitNs / 1e6, (unsigned long long)Post.Accesses);
  // With no steps there is nothing to break down, so the comparison with the power-up floor is
  // left out too.
  if (!Post.MemoryInitSteps.empty ()) {
    // Benchmark: where memory initialisation's virtual time goes, code by code.
    fprintf (Out, "memory initialisation by POST code, virtual ms until the next code:");
    for (size_t Index = 0; Index < Post.MemoryInitSteps.size (); Index++) {
      fprintf (Out, "%s%04X %.3f", (Index % 8 == 0) ? "\n  " : "  ", Post.MemoryInitSteps[Index].Code,
               Post.MemoryInitSteps[Index].Ns / 1e6);
    }
    fprintf (Out, "\n");
    // The cast to double keeps the fraction: one and a half times the floor prints as 1.5 x, where
    // integer division would give 1.
    fprintf (Out, "memory initialisation against the DDR4 power-up floor (%.3f ms): %.1f x\n", kDdr4PowerUpFloorNs / 1e6,
             (double)Post.MemoryInitNs / (double)kDdr4PowerUpFloorNs);
  }
  fprintf (Out, "peak stack: %zu of %zu bytes; HOB and pool space: %u bytes; pages: %u bytes; serial output: %zu bytes\n",
           Post.PeakStack, Post.StackSize, Post.PoolBytes, Post.PageBytes, Post.SerialBytes);
  // A peak equal to the budget is still within it. Going over adds a line to the report and has no
  // other effect here.
  if (Post.PeakStack > kPeiStackBudget) {
    fprintf (Out, "stack budget exceeded: peak %zu bytes, budget %zu bytes\n", Post.PeakStack, kPeiStackBudget);
  }
}

// Writes the board name, a block per boot and two closing figures. Each boot must hold at least
// one POST, because its last one supplies the boot mode, memory map and DIMMs. An empty list of
// boots leaves just the lines around the blocks.
bool
WriteHandoff (const std::string &Path, const SimBoard &Board, const std::vector<BootRecord> &Boots, uint64_t HostCpuNs)
{
  FILE  *Out = fopen (Path.c_str (), "w");
  if (Out == nullptr) {
    return false;
  }
  fprintf (Out, "# PEI hand-off of the simulated board, written by pei-sim; one fact per line, a block per boot.\n");
  fprintf (Out, "board %s\n", Board.Description ().Name.c_str ());
  for (size_t Index = 0; Index < Boots.size (); Index++) {
    const BootRecord  &Boot = Boots[Index];
    const PostRecord  &Last = Boot.Posts.back ();
    uint64_t          VirtualNs = 0, Accesses = 0;
    size_t            PeakStack = 0;
    // Time and accesses add up over all POSTs of the boot, while the stack figure is the highest
    // single peak: peaks of 4000 and 6000 bytes give 6000.
    for (auto &Post : Boot.Posts) {
      VirtualNs += Post.VirtualNs;
      Accesses  += Post.Accesses;
      PeakStack  = std::max (PeakStack, Post.PeakStack);
    }
    fprintf (Out, "boot %zu %s\n", Index + 1, Boot.Label.c_str ());
    fprintf (Out, "posts %zu\n", Boot.Posts.size ());
    fprintf (Out, "boot-mode 0x%02X\n", Last.BootMode);
    // The reset that led to the last POST is recorded in the one before it. With three POSTs that
    // is Posts[1]; a single POST has no predecessor, hence the size check.
    fprintf (Out, "last-reset %s\n", Boot.Posts.size () > 1 ? Boot.Posts[Boot.Posts.size () - 2].ResetKind.c_str () : "none");
    for (auto &Memory : Last.InstalledMemory) {
      fprintf (Out, "memory-installed 0x%llX 0x%llX\n", (unsigned long long)Memory.Base, (unsigned long long)Memory.Length);
    }
    // Resource and allocation HOBs: type, attributes, start and length (allocations: type, base, length).
    for (auto &Line : Last.MemoryMap) {
      fprintf (Out, "%s\n", Line.c_str ());
    }
    // The DIMMs as memory initialisation reported them in MEMORY_INFO_HOB (the facts of SMBIOS type 17).
    for (auto &Line : Last.Dimms) {
      fprintf (Out, "%s\n", Line.c_str ());
    }
    fprintf (Out, "figure virtual-ns %llu\n", (unsigned long long)VirtualNs);
    // Taken from the last POST alone, unlike the virtual time above, which covers the POSTs before
    // a reset as well.
    fprintf (Out, "figure memory-init-ns %llu\n", (unsigned long long)Last.MemoryInitNs);
    fprintf (Out, "figure accesses %llu\n", (unsigned long long)Accesses);
    fprintf (Out, "figure peak-stack %zu\n", PeakStack);
    fprintf (Out, "figure stack-size %zu\n", Last.StackSize);
    fprintf (Out, "figure hob-bytes %u\n", Last.PoolBytes);
    fprintf (Out, "figure page-bytes %u\n", Last.PageBytes);
  }
  fprintf (Out, "power-up-floor-ns %llu\n", (unsigned long long)kDdr4PowerUpFloorNs);
  fprintf (Out, "host-cpu-ns %llu\n", (unsigned long long)HostCpuNs);
  // Closing writes out whatever is still buffered, so a write that fails at this point, as on a
  // full disk, is returned as false.
  return fclose (Out) == 0;
}
