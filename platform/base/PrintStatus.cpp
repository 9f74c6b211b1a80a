/** @file  The names %r prints for the EFI_STATUS values of UefiBaseType.h. The table holds its
           texts inline (no pointers), so it needs no relocation in an image. **/
#include "PrintInternal.h"

// Turns a status into its display text by a linear search of a constant table, and reports a value
// without an entry as NULL. OutputStatus in the print core calls it for %r and falls back to a
// hexadecimal number on NULL.
typedef struct {
  EFI_STATUS  Status;
  // The longest text, "Warning Buffer Too Small", takes 24 characters and a terminator. A text of
  // more than 27 characters does not compile as an initializer in C++, so a longer name needs a
  // larger array.
  CHAR8       Name[28];
} STATUS_NAME;

// Entries are found by value and not by position, so a new one can go anywhere; if a value stood
// twice, the first entry would win.
STATIC CONST STATUS_NAME  mStatusNames[] = {
  { EFI_SUCCESS,                "Success"                  },
  { EFI_LOAD_ERROR,             "Load Error"               },
  { EFI_INVALID_PARAMETER,      "Invalid Parameter"        },
  { EFI_UNSUPPORTED,            "Unsupported"              },
  { EFI_BAD_BUFFER_SIZE,        "Bad Buffer Size"          },
  { EFI_BUFFER_TOO_SMALL,       "Buffer Too Small"         },
  { EFI_NOT_READY,              "Not Ready"                },
  { EFI_DEVICE_ERROR,           "Device Error"             },
  { EFI_WRITE_PROTECTED,        "Write Protected"          },
  { EFI_OUT_OF_RESOURCES,       "Out of Resources"         },
  { EFI_VOLUME_CORRUPTED,       "Volume Corrupted"         },
  { EFI_VOLUME_FULL,            "Volume Full"              },
  { EFI_NO_MEDIA,               "No Media"                 },
  { EFI_MEDIA_CHANGED,          "Media changed"            },
  { EFI_NOT_FOUND,              "Not Found"                },
  { EFI_ACCESS_DENIED,          "Access Denied"            },
  { EFI_NO_RESPONSE,            "No Response"              },
  { EFI_NO_MAPPING,             "No mapping"               },
  { EFI_TIMEOUT,                "Time out"                 },
  { EFI_NOT_STARTED,            "Not started"              },
  { EFI_ALREADY_STARTED,        "Already started"          },
  { EFI_ABORTED,                "Aborted"                  },
  { EFI_ICMP_ERROR,             "ICMP Error"               },
  { EFI_TFTP_ERROR,             "TFTP Error"               },
  { EFI_PROTOCOL_ERROR,         "Protocol Error"           },
  { EFI_INCOMPATIBLE_VERSION,   "Incompatible Version"     },
  { EFI_SECURITY_VIOLATION,     "Security Violation"       },
  { EFI_CRC_ERROR,              "CRC Error"                },
  { EFI_END_OF_MEDIA,           "End of Media"             },
  { EFI_END_OF_FILE,            "End of File"              },
  { EFI_INVALID_LANGUAGE,       "Invalid Language"         },
  { EFI_COMPROMISED_DATA,       "Compromised Data"         },
  { EFI_IP_ADDRESS_CONFLICT,    "IP Address Conflict"      },
  { EFI_HTTP_ERROR,             "HTTP Error"               },
  { EFI_WARN_UNKNOWN_GLYPH,     "Warning Unknown Glyph"    },
  { EFI_WARN_DELETE_FAILURE,    "Warning Delete Failure"   },
  { EFI_WARN_WRITE_FAILURE,     "Warning Write Failure"    },
  { EFI_WARN_BUFFER_TOO_SMALL,  "Warning Buffer Too Small" },
  { EFI_WARN_STALE_DATA,        "Warning Stale Data"       },
  { EFI_WARN_FILE_SYSTEM,       "Warning File System"      },
  { EFI_WARN_RESET_REQUIRED,    "Warning Reset Required"   },
};

// The result points into the table itself: it stays valid while the image is loaded, and the
// caller must neither change nor free it.
CONST CHAR8 *
QzStatusName (
  IN EFI_STATUS  Status
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mStatusNames); Index++) {
    // The whole value is compared, error bit included. EFI_LOAD_ERROR and EFI_WARN_UNKNOWN_GLYPH
    // both carry the code 1 and differ only in that bit.
    if (mStatusNames[Index].Status == Status) {
      return mStatusNames[Index].Name;
    }
  }
  // With no name, %r prints at least eight hex digits, so a status of 0x7F appears as 0000007F.
  return NULL;
}
