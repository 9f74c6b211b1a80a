/** @file  What the BootSequenceDxe fuzz targets drop at the end of an input: the driver keeps its
           class state, numbered names and boot-list cache for the boot, and an input's boot ends
           with the input. Include after BootSequenceInternal.h. **/
#pragma once

namespace QzFuzz {

inline void
ReleaseBootSequenceState ()
{
  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    FreePlainEntries (mClassState[Kind].PlainEntries, mClassState[Kind].PlainCount);
    FreePoolAndNull ((VOID **)&mClassState[Kind].ClassEntries);
  }
  ResetOrderTextState ();
  // The boot-list cache is this POST's pool: dropped by a reload that finds nothing.
  for (const char16_t *Name : { u"QZ_LegacyBootOrder", u"QZ_UefiBootOrder", u"QZ_BootOptions" }) {
    gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)&gQzVendorVariableGuid, 0, 0, nullptr);
  }
  LoadBootListCache (TRUE);

  for (UINTN Kind = 0; Kind < CLASS_KIND_COUNT; Kind++) {
    LIST_ENTRY  *List = mClassState[Kind].ModuleList;
    while ((List != nullptr) && !IsListEmpty (List)) {
      LIST_ENTRY  *Link = GetFirstNode (List);
      RemoveEntryList (Link);
      FreePool (BASE_CR (Link, BOOT_CLASS_NODE, Link));
    }
    FreePoolAndNull ((VOID **)&mClassState[Kind].ModuleList);
  }
}

}  // namespace QzFuzz
