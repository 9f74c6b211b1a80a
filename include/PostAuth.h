/** @file  POST_AUTH_PROTOCOL and POST_AUTH2_PROTOCOL, installed together on one handle by
           PostAuthDxe: administrator authentication at POST and on request of other firmware,
           the power-on password flow, the OS-requested password confirmation and command
           authentication. The version-2 table holds the same first seven slots followed by three
           more. Members are called without an interface pointer. **/
#pragma once
#include <Uefi.h>
#include <CredentialStore.h>

inline constexpr EFI_GUID gPostAuthProtocolGuid  = { 0xA930F125, 0xC24E, 0x4E80, { 0xAB, 0x2A, 0x10, 0x9C, 0x7F, 0x9C, 0x19, 0x53 } };
inline constexpr EFI_GUID gPostAuth2ProtocolGuid = { 0x356F0B71, 0xD78E, 0x4196, { 0x8C, 0xCF, 0xD1, 0x07, 0xD0, 0xD1, 0x51, 0xBC } };

// Signalled (a NULL interface installed and uninstalled on a new handle) when POST
// authentication has locked the system.
inline constexpr EFI_GUID gSystemLockedSignalGuid = { 0x90F739BE, 0xA242, 0x4ABC, { 0xBC, 0x7D, 0xD7, 0x84, 0x91, 0xCB, 0xBE, 0x91 } };

/**
  Slots 0, 1, 5: the administrator check. Succeeds at once in platform mode and when no
  administrator exists.

  @retval EFI_SUCCESS             the administrator is (or already was) authenticated.
  @retval EFI_ABORTED             Esc (slot 1 only).
  @retval EFI_SECURITY_VIOLATION  three wrong entries (slots 1 and 5 without a lock).
  @retval other                   a service the check needs could not be located.
**/
typedef EFI_STATUS (EFIAPI *POST_AUTH_ADMIN) (VOID);

// Slot 2: the power-on authentication; slot 3: the power-on password the OS asked for.
typedef EFI_STATUS (EFIAPI *POST_AUTH_POWER_ON) (VOID);

// Slot 4: TRUE when no administrator exists or the store says the administrator is
// authenticated.
typedef BOOLEAN (EFIAPI *POST_AUTH_IS_ADMIN_AUTHENTICATED) (VOID);

/**
  Slot 6: the administrator check that hands the accepted entry to the caller. Secret receives
  at most *SecretSize bytes of it; *SecretSize is set to the bytes written (0 when none). The
  caller owns and zeroes its copy.
**/
typedef EFI_STATUS (EFIAPI *POST_AUTH_ADMIN_GET_SECRET) (OUT VOID *Secret, IN OUT UINT16 *SecretSize);

/**
  What AuthenticateForCommand hands each entry to: Secret is SecretBytes long and is zeroed by
  the caller after the call; IsAdmin tells whether it was typed for the administrator.

  @retval EFI_SUCCESS  the entry is accepted.
  @retval other        a failed attempt.
**/
typedef EFI_STATUS (EFIAPI *POST_AUTH_COMMAND_CALLBACK) (IN VOID *Context, IN CHAR16 *Secret, IN UINTN SecretBytes,
                                                         IN BOOLEAN IsAdmin);

/**
  Slot 7: prompts the administrator (AdminOnly) or a chosen power-on user and hands each entry
  to Verify. Never locks the system.

  @retval EFI_SUCCESS  Verify accepted an entry.
  @retval EFI_ABORTED  Esc.
  @retval other        the last Verify error after three rejections, or a locate status.
**/
typedef EFI_STATUS (EFIAPI *POST_AUTH_FOR_COMMAND) (IN BOOLEAN AdminOnly, IN POST_AUTH_COMMAND_CALLBACK Verify,
                                                    IN VOID *Context);

// Slot 8: the administrator check that prompts even when the administrator is authenticated.
typedef EFI_STATUS (EFIAPI *POST_AUTH_REVERIFY_ADMIN) (IN BOOLEAN AllowEscape);

// Slot 9: asks the user at the console to accept (F1) or reject the OS-requested password of
// Pending. TRUE only when accepted.
typedef BOOLEAN (EFIAPI *POST_AUTH_CONFIRM_OS_REQUEST) (IN CREDENTIAL_USER_RECORD *Pending);

typedef struct {
  POST_AUTH_ADMIN                   AuthenticateAdmin;              // slot 0
  POST_AUTH_ADMIN                   AuthenticateAdminCancelable;    // slot 1
  POST_AUTH_POWER_ON                AuthenticateAtPowerOn;          // slot 2
  POST_AUTH_POWER_ON                ProcessPendingPowerOnPassword;  // slot 3
  POST_AUTH_IS_ADMIN_AUTHENTICATED  IsAdminAuthenticated;           // slot 4
  POST_AUTH_ADMIN                   VerifyAdmin;                    // slot 5
  POST_AUTH_ADMIN_GET_SECRET        AuthenticateAdminGetSecret;     // slot 6
} POST_AUTH_PROTOCOL;

typedef struct {
  POST_AUTH_ADMIN                   AuthenticateAdmin;              // slot 0
  POST_AUTH_ADMIN                   AuthenticateAdminCancelable;    // slot 1
  POST_AUTH_POWER_ON                AuthenticateAtPowerOn;          // slot 2
  POST_AUTH_POWER_ON                ProcessPendingPowerOnPassword;  // slot 3
  POST_AUTH_IS_ADMIN_AUTHENTICATED  IsAdminAuthenticated;           // slot 4
  POST_AUTH_ADMIN                   VerifyAdmin;                    // slot 5
  POST_AUTH_ADMIN_GET_SECRET        AuthenticateAdminGetSecret;     // slot 6
  POST_AUTH_FOR_COMMAND             AuthenticateForCommand;         // slot 7
  POST_AUTH_REVERIFY_ADMIN          ReverifyAdmin;                  // slot 8
  POST_AUTH_CONFIRM_OS_REQUEST      ConfirmOsPasswordRequest;       // slot 9
} POST_AUTH2_PROTOCOL;

static_assert (sizeof (POST_AUTH_PROTOCOL) == 7 * sizeof (VOID *), "POST_AUTH_PROTOCOL holds slots 0-6");
static_assert (OFFSET_OF (POST_AUTH_PROTOCOL, IsAdminAuthenticated) == 4 * sizeof (VOID *), "IsAdminAuthenticated is slot 4");
static_assert (OFFSET_OF (POST_AUTH_PROTOCOL, VerifyAdmin) == 5 * sizeof (VOID *), "VerifyAdmin is slot 5");
static_assert (OFFSET_OF (POST_AUTH_PROTOCOL, AuthenticateAdminGetSecret) == 6 * sizeof (VOID *), "slot 6");
static_assert (sizeof (POST_AUTH2_PROTOCOL) == 10 * sizeof (VOID *), "POST_AUTH2_PROTOCOL holds slots 0-9");
static_assert (OFFSET_OF (POST_AUTH2_PROTOCOL, VerifyAdmin) == 5 * sizeof (VOID *), "VerifyAdmin is slot 5");
static_assert (OFFSET_OF (POST_AUTH2_PROTOCOL, AuthenticateAdminGetSecret) == 6 * sizeof (VOID *), "slot 6");
static_assert (OFFSET_OF (POST_AUTH2_PROTOCOL, AuthenticateForCommand) == 7 * sizeof (VOID *), "slot 7");
static_assert (OFFSET_OF (POST_AUTH2_PROTOCOL, ReverifyAdmin) == 8 * sizeof (VOID *), "ReverifyAdmin is slot 8");
static_assert (OFFSET_OF (POST_AUTH2_PROTOCOL, ConfirmOsPasswordRequest) == 9 * sizeof (VOID *), "slot 9");
