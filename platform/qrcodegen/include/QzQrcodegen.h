/** @file  qrcodegen for module code: the library's C header, with C linkage. **/
#pragma once

extern "C" {
#include <qrcodegen.h>
}
