/** @file  The two helpers of the boot-execution library that NoticeUiDxe links: the USB host
           controller connection and the cached factory-mode service. **/
#pragma once
#include <Uefi.h>

/**
  Connects every USB host controller (PCI class 0x0C, subclass 0x03) recursively.

  @retval EFI_SUCCESS  nothing failed on the last controller.
  @retval other        the status of the last step on the last handle.
**/
EFI_STATUS ConnectUsbHostControllers (VOID);

/**
  FACTORY_MODE_PROTOCOL, located once and cached.

  @retval EFI_SUCCESS            *Interface is the service.
  @retval EFI_INVALID_PARAMETER  Interface is NULL.
  @retval other                  LocateProtocol's status.
**/
EFI_STATUS GetFactoryModeProtocol (OUT VOID **Interface);
