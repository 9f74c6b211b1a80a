/** @file  The probes of QzShimProbeApp, one per protocol of the shim. Each records its checks
           with the test kit; the argument is the text after "Name=" on the command line. **/
#pragma once
#include <Uefi.h>

// Splits Text in place at ':' into at most Max parts; returns how many.
UINTN ProbeSplit (IN OUT CHAR16 *Text, OUT CHAR16 **Parts, IN UINTN Max);

VOID ProbeBiosInfo (IN CHAR16 *Expected);
VOID ProbeCurrentLanguage (IN CHAR16 *Expected);
VOID ProbeCryptoService (IN CHAR16 *SizeText);
VOID ProbeSettingText (IN CHAR16 *Argument);
VOID ProbePopup (IN CHAR16 *Expected);
VOID ProbeUiSession (VOID);
VOID ProbeDialogSuppression (IN CHAR16 *Expected);
VOID ProbeAudioAlert (VOID);
VOID ProbeFactoryMode (IN CHAR16 *Expected);
VOID ProbePlatformMode (IN CHAR16 *Expected);
VOID ProbePlatformFeature (VOID);

VOID ProbePcdNumber (IN CHAR16 *Argument);
VOID ProbePcdText (IN CHAR16 *Argument);
VOID ProbePcdDialogActive (IN CHAR16 *Expected);
VOID ProbePcdUnknown (IN CHAR16 *TokenText);
VOID ProbePcdFirmware (VOID);
