/** @file  The shim's display identification: EFI_EDID_ACTIVE_PROTOCOL on every Graphics Output
           handle that lacks one, with a 128-byte EDID whose picture size is
           horizontal-cm x vertical-cm (bytes 0x15 and 0x16; defaults 0 x 0, "not stated").
           OVMF's video driver offers no EDID, so this stands in for a panel's. Owns the EDID. **/
#include "ShimInternal.h"
#include "ShimSettings.h"
#include <BaseMemoryLib.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/EdidActive.h>
#include <Protocol/GraphicsOutput.h>
#include <QemuMarker.h>

#define SHIM_EDID_SIZE  128

STATIC UINT8                     mEdid[SHIM_EDID_SIZE];
STATIC EFI_EDID_ACTIVE_PROTOCOL  mEdidActive = { SHIM_EDID_SIZE, mEdid };

STATIC VOID
BuildEdid (IN UINT8 HorizontalCm, IN UINT8 VerticalCm)
{
  STATIC CONST UINT8  Header[] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
  UINT8               Sum      = 0;

  SetMem (mEdid, sizeof (mEdid), 0);
  CopyMem (mEdid, Header, sizeof (Header));
  mEdid[0x12] = 1;      // EDID 1.4
  mEdid[0x13] = 4;
  mEdid[0x15] = HorizontalCm;
  mEdid[0x16] = VerticalCm;
  for (UINTN Index = 0; Index < SHIM_EDID_SIZE - 1; Index++) {
    Sum = (UINT8)(Sum + mEdid[Index]);
  }
  mEdid[SHIM_EDID_SIZE - 1] = (UINT8)(0x100 - Sum);
}

EFI_STATUS
ShimInstallEdidActive (IN CONST SHIM_STEP *Step, IN CONST SHIM_PROTOCOL_ENTRY *Entry)
{
  STATIC CONST CHAR8  *CONST  Keys[] = { "horizontal-cm", "vertical-cm" };
  UINT64                      Horizontal;
  UINT64                      Vertical;
  EFI_HANDLE                  *Handles = NULL;
  UINTN                       Count    = 0;
  UINTN                       Given    = 0;
  VOID                        *Present;
  EFI_STATUS                  Status;
  QZ_MARKER_LINE              Line;

  if (!ShimStepKeysKnown (Step, Keys, ARRAY_SIZE (Keys)) || !ShimNumberParam (Step, "horizontal-cm", 255, 0, &Horizontal) ||
      !ShimNumberParam (Step, "vertical-cm", 255, 0, &Vertical)) {
    return EFI_INVALID_PARAMETER;
  }
  BuildEdid ((UINT8)Horizontal, (UINT8)Vertical);
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles);
  for (UINTN Index = 0; !EFI_ERROR (Status) && (Index < Count); Index++) {
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], Entry->Guid, &Present))) {
      Status = gBS->InstallProtocolInterface (&Handles[Index], Entry->Guid, EFI_NATIVE_INTERFACE, &mEdidActive);
      Given += EFI_ERROR (Status) ? 0 : 1;
    }
  }
  if (Handles != NULL) {
    FreePool (Handles);
  }
  MarkerBegin (&Line, "SHIM", "EdidActive", "Installed");
  MarkerAddDecimal (&Line, "gop-handles", Count);
  MarkerAddDecimal (&Line, "given", Given);
  MarkerEmit (&Line);
  return Status;
}
