/** @file  PostAuthQemuApp: runs PostAuthDxe's shared helpers and challenge code inside stock OVMF:
           renders three challenges and the shim's store challenge as QR bitmaps, writes each to
           the volume the application was loaded from (the host decodes them), and shows one
           message box through the shim's popup, which the host answers with Enter. Each step is
           one check of the in-firmware test kit. **/
#include <Uefi.h>
#include <AuthUiHelpers.h>
#include <BaseMemoryLib.h>
#include <BootExecution.h>
#include <DriverUtilities.h>
#include <ImageEntry.h>
#include <MemoryAllocationLib.h>
#include <Protocol/EdidActive.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <TestKit.h>
#include "PostAuthQemuStrings.h"
#include "ResponseChallenge.h"

// Two alphanumeric and byte-mode challenges; a byte challenge of version 40 is built at run time.
#define QEMU_ALNUM_CHALLENGE   "QZ-7Q2X 9K$LM:0042/ZZ"
#define QEMU_BYTES_CHALLENGE   "challenge{n=0x5f3a, user=admin}"
#define QEMU_V40_FILL          2900

STATIC EFI_STATUS
WriteFile (IN CONST CHAR16 *Name, IN CONST VOID *Data, IN UINTN Size)
{
  EFI_LOADED_IMAGE_PROTOCOL  *Self;
  EFI_FILE_PROTOCOL          *Root;
  EFI_FILE_PROTOCOL          *File;
  EFI_STATUS                 Status;

  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  Root   = EFI_ERROR (Status) ? NULL : OpenVolumeRoot (Self->DeviceHandle);
  if (Root == NULL) {
    return EFI_NOT_FOUND;
  }
  Status = Root->Open (Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR (Status)) {
    Status = File->Write (File, &Size, (VOID *)Data);   // Write takes a non-const buffer it only reads
    File->Close (File);
  }
  Root->Close (Root);
  return Status;
}

// Renders Length bytes of Text and writes the bitmap to Name.
STATIC VOID
RenderToFile (IN CONST CHAR8 *Check, IN CONST CHAR8 *Text, IN UINTN Length, IN CONST CHAR16 *Name)
{
  VOID        *Bmp  = NULL;
  UINTN       Size  = 0;
  EFI_STATUS  Status;

  Status = RenderChallengeQr (Text, Length, &Bmp, &Size);
  if (!EFI_ERROR (Status)) {
    Status = WriteFile (Name, Bmp, Size);
    FreePool (Bmp);
  }
  TestKitCheck (Check, !EFI_ERROR (Status), "%r, %u bytes", Status, (UINT32)Size);
}

STATIC VOID
RenderStoreChallenge (VOID)
{
  CREDENTIAL_STORE_PROTOCOL  *Store;
  CREDENTIAL_USER_RECORD     Admin;
  UINTN                      Size  = sizeof (Admin);
  UINTN                      Count = 0;
  VOID                       *Image = NULL;
  UINTN                      ImageSize = 0;
  DIALOG_IMAGE_DESCRIPTOR    *Descriptor = NULL;
  EFI_STATUS                 Status;

  Status = GetCredentialStore ((VOID **)&Store);
  if (!TestKitCheck ("Store.Located", !EFI_ERROR (Status), "%r", Status)) {
    return;
  }
  Status = Store->FindUser (CREDENTIAL_USER_LOCAL_TOLVAR, u"", &Size, &Admin, &Count);
  if (!TestKitCheck ("Store.FindUser", !EFI_ERROR (Status) && (Count == 1), "%r, count %u", Status, (UINT32)Count)) {
    return;
  }
  Status = GetResponseCodeChallenge (&Admin, &Image, &ImageSize, &Descriptor);
  if (TestKitCheck ("Store.Challenge", !EFI_ERROR (Status) && (Descriptor->Image == Image) && (Descriptor->Kind == 1),
                    "%r", Status)) {
    Status = WriteFile (u"qr-store.bmp", Image, ImageSize);
    TestKitExpectStatus ("Store.Written", Status, EFI_SUCCESS);
    FreePool (Image);
    FreePool (Descriptor);
  }
}

STATIC UINTN
CountEdidHandles (VOID)
{
  EFI_HANDLE  *Handles = NULL;
  UINTN       Count    = 0;

  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiEdidActiveProtocolGuid, NULL, &Count, &Handles))) {
    return 0;
  }
  FreePool (Handles);
  return Count;
}

STATIC EFI_STATUS
AddStrings (VOID)
{
  EFI_HII_DATABASE_PROTOCOL  *Hii;
  EFI_HII_HANDLE             Handle;
  EFI_STATUS                 Status;

  Status = gBS->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, NULL, (VOID **)&Hii);
  if (!EFI_ERROR (Status)) {
    Status = Hii->NewPackageList (Hii, (CONST EFI_HII_PACKAGE_LIST_HEADER *)gPostAuthQemuHiiPackageList, gImageHandle,
                                  &Handle);
  }
  return Status;
}

/**
  Runs the renders and the message box.

  @retval EFI_SUCCESS  every check passed.
  @retval EFI_ABORTED  at least one failed.
**/
EFI_STATUS
EFIAPI
PostAuthQemuEntry (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN       XScale = 0;
  UINTN       YScale = 0;
  CHAR8       *Long;
  EFI_STATUS  Status;

  TestKitBegin ("PostAuth");
  TestKitExpectStatus ("Strings.Added", AddStrings (), EFI_SUCCESS);
  // The detail tells whether OVMF offered an EDID at all (it decides the aspect).
  Status = GetQrPixelAspect (&XScale, &YScale);
  TestKitCheck ("Aspect", !EFI_ERROR (Status) && (((XScale == 1) && (YScale == 1)) || ((XScale == 3) && (YScale == 4))),
                "%r, x=%u y=%u, EDID handles %u", Status, (UINT32)XScale, (UINT32)YScale, (UINT32)CountEdidHandles ());
  RenderToFile ("Render.Alphanumeric", QEMU_ALNUM_CHALLENGE, sizeof (QEMU_ALNUM_CHALLENGE) - 1, u"qr-alnum.bmp");
  RenderToFile ("Render.Bytes", QEMU_BYTES_CHALLENGE, sizeof (QEMU_BYTES_CHALLENGE) - 1, u"qr-bytes.bmp");
  Long = (CHAR8 *)AllocatePool (QEMU_V40_FILL + 3);
  if (TestKitCheck ("Render.Version40Buffer", Long != NULL, "pool")) {
    SetMem (Long, QEMU_V40_FILL, 'q');
    CopyMem (Long + QEMU_V40_FILL, "end", 3);
    RenderToFile ("Render.Version40", Long, QEMU_V40_FILL + 3, u"qr-v40.bmp");
    FreePool (Long);
  }
  RenderStoreChallenge ();
  TestKitExpectStatus ("MessageBox.Enter",
                       ShowMessageBox (STR_QEMU_TITLE, FALSE, FALSE, STR_QEMU_OK, 2, STR_QEMU_LINE1, STR_QEMU_LINE2),
                       EFI_SUCCESS);
  return (TestKitEnd () == 0) ? EFI_SUCCESS : EFI_ABORTED;
}
