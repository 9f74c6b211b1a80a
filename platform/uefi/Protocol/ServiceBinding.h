/** @file  Service binding protocol: the common shape of every network service binding (create and
           destroy children). Each service has its own GUID. **/
#pragma once
#include "../UefiBaseType.h"

struct EFI_SERVICE_BINDING_PROTOCOL;
typedef struct EFI_SERVICE_BINDING_PROTOCOL EFI_SERVICE_BINDING_PROTOCOL;

// *ChildHandle NULL creates a new handle; otherwise the child protocol is added to that handle.
typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD) (IN EFI_SERVICE_BINDING_PROTOCOL *This,
                                                               IN OUT EFI_HANDLE *ChildHandle);
typedef EFI_STATUS (EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD) (IN EFI_SERVICE_BINDING_PROTOCOL *This,
                                                                IN EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD   CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD  DestroyChild;
};
static_assert (OFFSET_OF (EFI_SERVICE_BINDING_PROTOCOL, DestroyChild) == sizeof (VOID *), "sb DestroyChild");
static_assert (sizeof (EFI_SERVICE_BINDING_PROTOCOL) == 2 * sizeof (VOID *), "sb size");
