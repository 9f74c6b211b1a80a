/** @file  The provisioning of one recovery source as the run holds it: the public key and the
           ASCII credentials and URL. The strings are secrets: wiped before they are freed. **/
#pragma once
#include <Uefi.h>

#define RECOVERY_PUBLIC_KEY_SIZE  256

typedef struct {
  UINT8  PublicKey[RECOVERY_PUBLIC_KEY_SIZE];   // RSA modulus, big-endian
  CHAR8  *UserName;                             // NULL counts as empty
  CHAR8  *Password;
  CHAR8  *Url;
} RECOVERY_PROVISIONING;
static_assert (sizeof (VOID *) != 8 || sizeof (RECOVERY_PROVISIONING) == 280, "RECOVERY_PROVISIONING is 280 bytes");
