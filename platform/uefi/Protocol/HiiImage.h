/** @file  HII image protocol: images of image packages by id, and drawing them. **/
#pragma once
#include "../UefiServiceTables.h"
#include "../UefiHii.h"

// Declares the table that stores images under an id within a package list and draws them. NewImage
// hands out the id, which GetImage, SetImage and DrawImageId then take together with the same
// package list handle. DrawImage skips the lookup and draws pixels the caller already holds.
inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = {
  0x31a6406a, 0x6bdf, 0x4e46, { 0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20 }
};

typedef UINT32 EFI_HII_DRAW_FLAGS;
#define EFI_HII_DRAW_FLAG_CLIP              0x00000001
// This is a mask over the two force bits, 0x10 | 0x20 = 0x30, not a mode of its own. Mask first,
// then compare: flags 0x11 & 0x30 give 0x10, forced transparency, with clipping still set in bit
// 0.
#define EFI_HII_DRAW_FLAG_TRANSPARENT       0x00000030
#define EFI_HII_DRAW_FLAG_DEFAULT           0x00000000
#define EFI_HII_DRAW_FLAG_FORCE_TRANS       0x00000010
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE      0x00000020
#define EFI_HII_DIRECT_TO_SCREEN_DRAW       0x00000080

struct EFI_HII_IMAGE_PROTOCOL;
typedef struct EFI_HII_IMAGE_PROTOCOL EFI_HII_IMAGE_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_HII_NEW_IMAGE) (IN CONST EFI_HII_IMAGE_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                OUT EFI_IMAGE_ID *ImageId, IN CONST EFI_IMAGE_INPUT *Image);
// Image->Bitmap is pool the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_IMAGE) (IN CONST EFI_HII_IMAGE_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                IN EFI_IMAGE_ID ImageId, OUT EFI_IMAGE_INPUT *Image);
// Replaces the image under an existing id, so users of that id see the new one.
typedef EFI_STATUS (EFIAPI *EFI_HII_SET_IMAGE) (IN CONST EFI_HII_IMAGE_PROTOCOL *This, IN EFI_HII_HANDLE PackageList,
                                                IN EFI_IMAGE_ID ImageId, IN CONST EFI_IMAGE_INPUT *Image);
// As with text drawing, a NULL *Blt asks for a newly allocated image that the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_HII_DRAW_IMAGE) (IN CONST EFI_HII_IMAGE_PROTOCOL *This, IN EFI_HII_DRAW_FLAGS Flags,
                                                 IN CONST EFI_IMAGE_INPUT *Image, IN OUT EFI_IMAGE_OUTPUT **Blt,
                                                 IN UINTN BltX, IN UINTN BltY);
typedef EFI_STATUS (EFIAPI *EFI_HII_DRAW_IMAGE_ID) (IN CONST EFI_HII_IMAGE_PROTOCOL *This, IN EFI_HII_DRAW_FLAGS Flags,
                                                    IN EFI_HII_HANDLE PackageList, IN EFI_IMAGE_ID ImageId,
                                                    IN OUT EFI_IMAGE_OUTPUT **Blt, IN UINTN BltX, IN UINTN BltY);

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE      NewImage;
  EFI_HII_GET_IMAGE      GetImage;
  EFI_HII_SET_IMAGE      SetImage;
  EFI_HII_DRAW_IMAGE     DrawImage;
  EFI_HII_DRAW_IMAGE_ID  DrawImageId;
};
// DrawImageId is last, at index 4: byte 32 on a 64-bit build.
static_assert (OFFSET_OF (EFI_HII_IMAGE_PROTOCOL, GetImage) == 1 * sizeof (VOID *), "hii image GetImage");
static_assert (OFFSET_OF (EFI_HII_IMAGE_PROTOCOL, DrawImageId) == 4 * sizeof (VOID *), "hii image DrawImageId");
static_assert (sizeof (EFI_HII_IMAGE_PROTOCOL) == 5 * sizeof (VOID *), "hii image size");
