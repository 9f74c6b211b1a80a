/** @file  RECOVERY_SESSION_TOKEN: the 32 bytes the platform's OS-recovery SMM handler issues to
           RecoveryAgentDxe. The boot-execution library keeps it in mSessionToken (zero in every
           other driver) and hands it to a started image whose load options are exactly one of the
           two 2-byte tags below, as a 34-byte TOKEN_OPTIONAL_DATA. The token is a secret: the copy
           handed to an image is wiped as soon as that image returns. **/
#pragma once
#include <Uefi.h>

#define RECOVERY_SESSION_TOKEN_SIZE  32

typedef struct {
  UINT8  Bytes[RECOVERY_SESSION_TOKEN_SIZE];
} RECOVERY_SESSION_TOKEN;

// Load options of exactly these 2 bytes ask for the token.
#define SESSION_TOKEN_TAG_RECOVERY_AGENT  0x00F0
#define SESSION_TOKEN_TAG_F11_RECOVERY    0x0F11

#pragma pack(push, 1)
typedef struct {
  UINT16                  Tag;
  RECOVERY_SESSION_TOKEN  Token;
} TOKEN_OPTIONAL_DATA;
#pragma pack(pop)

static_assert (sizeof (RECOVERY_SESSION_TOKEN) == 32, "RECOVERY_SESSION_TOKEN is 32 bytes");
static_assert (sizeof (TOKEN_OPTIONAL_DATA) == 34, "the token load options are 34 bytes");
static_assert (OFFSET_OF (TOKEN_OPTIONAL_DATA, Token) == 2, "the token follows the tag");

// The driver's token (filled by RecoveryAgentDxe only) and the copy handed to a started image.
extern RECOVERY_SESSION_TOKEN  mSessionToken;
extern TOKEN_OPTIONAL_DATA     mTokenOptionalData;
